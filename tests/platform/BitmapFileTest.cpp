// Windows bitmap files: header versions, depths, RLE, bit fields, damaged files, and the corpus.
#include "platform/BitmapFile.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/Warnings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace pictoria;

namespace {

using TBytes = std::vector<std::uint8_t>;
// The text of the load error, or "no error".
constexpr auto LoadError = &test::LoadError<TBitmap, EInvalidGraphic>;

// Describes a test bitmap for MakeBmp. The defaults give a 2 x 2, 24-bit, uncompressed, bottom-up
// file with a 14-byte file header and a 40-byte info header, so each test changes only the fields
// it is about.
struct TBmp {
  // 12 selects the layout with 16-bit width, height, planes and bit count and 3-byte palette
  // entries. Any other size gets 32-bit width and height, and only sizes of 40 and up carry
  // compression and the colour count.
  std::uint32_t HeaderSize = 40;
  std::int32_t Width = 2;
  // A negative height marks rows stored top row first; a positive one marks them stored bottom row
  // first.
  std::int32_t Height = 2;
  int Bits = 24;
  std::uint32_t Compression = 0;
  std::uint32_t ClrUsed = 0;
  std::vector<std::uint32_t> Masks;                 // in the header (52+ bytes) or after a 40-byte header
  std::vector<std::array<std::uint8_t, 3>> Palette; // red, green, blue
  TBytes Pixels;
  bool FileHeader = true;
  std::optional<std::uint32_t> OffBits; // default: right after the palette
};

// Lays the bytes out in file order: file header, info header zero-filled to HeaderSize, masks that
// follow a 40-byte header, palette, then pixels. With the defaults that is 14 + 40 header bytes,
// no palette and 16 pixel bytes: a 70-byte file whose pixel offset is 54.
TBytes MakeBmp(const TBmp& S) {
  // The file header (when present) and the bitmap header, sized at once.
  const std::size_t H = S.FileHeader ? 14 : 0;
  TBytes B(H + S.HeaderSize);
  test::Put32LE(B, H, S.HeaderSize);
  if (S.HeaderSize == 12) {
    test::Put16LE(B, H + 4, std::uint32_t(S.Width));
    test::Put16LE(B, H + 6, std::uint32_t(S.Height));
    test::Put16LE(B, H + 8, 1);
    test::Put16LE(B, H + 10, std::uint32_t(S.Bits));
  } else {
    test::Put32LE(B, H + 4, std::uint32_t(S.Width));
    test::Put32LE(B, H + 8, std::uint32_t(S.Height));
    test::Put16LE(B, H + 12, 1);
    test::Put16LE(B, H + 14, std::uint32_t(S.Bits));
    // Header sizes from 16 to 39 stop after the bit count; the rest of their bytes stay zero.
    if (S.HeaderSize >= 40) {
      test::Put32LE(B, H + 16, S.Compression);
      test::Put32LE(B, H + 32, S.ClrUsed);
    }
    // Masks fill the header from byte 40, four bytes each, as many as fit: three at 52 bytes, four
    // at 56 and above. A 64-byte header keeps those bytes zero.
    if (S.HeaderSize >= 52 && S.HeaderSize != 64)
      for (std::size_t i = 0; i < S.Masks.size() && 40 + 4 * i + 4 <= S.HeaderSize; ++i)
        test::Put32LE(B, H + 40 + 4 * i, S.Masks[i]);
  }
  // Only a header of exactly 40 bytes takes its masks as separate words appended after it, before
  // the palette.
  if (S.HeaderSize == 40)
    for (std::uint32_t M : S.Masks) {
      B.resize(B.size() + 4);
      test::Put32LE(B, B.size() - 4, M);
    }
  // Entries are stored blue, green, red, plus a zero fourth byte, except with the 12-byte header,
  // whose entries are three bytes.
  for (auto& P : S.Palette) {
    B.push_back(P[2]);
    B.push_back(P[1]);
    B.push_back(P[0]);
    if (S.HeaderSize != 12) B.push_back(0);
  }
  // Taken before the pixels are appended, so by default the offset points at the first pixel byte;
  // OffBits can aim it elsewhere.
  std::uint32_t Off = S.OffBits ? *S.OffBits : std::uint32_t(B.size());
  B.insert(B.end(), S.Pixels.begin(), S.Pixels.end());
  // Filled last because the size field needs the finished length; the reserved bytes 6 to 9 stay
  // zero.
  if (S.FileHeader) {
    B[0] = 'B';
    B[1] = 'M';
    test::Put32LE(B, 2, std::uint32_t(B.size()));
    test::Put32LE(B, 10, Off);
  }
  return B;
}

// Any load error propagates as an exception; tests that expect a failure use LoadError instead.
std::unique_ptr<TBitmap> Load(const TBytes& Bytes) {
  TMemoryStream Stream{std::span<const std::uint8_t>(Bytes)};
  auto B = std::make_unique<TBitmap>();
  B->LoadFromStream(Stream);
  return B;
}

// RGBA of pixel (x, y) as 0xRRGGBBAA.
std::uint32_t Pixel(const TRGBAImage& I, int x, int y) {
  // ToRGBA rows run top to bottom with four bytes per pixel and no padding, so pixel (x, y) starts
  // at (y × Width + x) × 4.
  const std::uint8_t* P = &I.Pixels[(std::size_t(y) * I.Width + x) * 4];
  return (std::uint32_t(P[0]) << 24) | (P[1] << 16) | (P[2] << 8) | P[3];
}

// Collects warnings while alive.
struct TWarningCatcher {
  std::vector<std::string> Messages;
  TWarningHandler Previous;
  TWarningCatcher() {
    // The handler captures this, so warnings land in Messages until the destructor puts the
    // earlier handler back.
    Previous = SetWarningHandler([this](const std::string& M) { Messages.push_back(M); });
  }
  ~TWarningCatcher() { SetWarningHandler(Previous); }
};

// A 2 x 2 24-bit image, bottom row first: blue, green / red, white.
const TBytes Rgb2x2 = {0xFF, 0, 0,    0,    0xFF, 0,    0, 0,  // bottom: blue, green, padding
                       0,    0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}; // top: red, white

} // namespace

TEST(BitmapFile, EveryHeaderVersionGivesTheSameImage) {
  // Covers the 12-byte layout with 16-bit fields, the 16-byte one that ends after the bit count,
  // the plain 40-byte one, the sizes that carry masks, and the 64-byte one whose bytes past 40
  // stay zero.
  for (std::uint32_t Size : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    SCOPED_TRACE(Size);
    TBmp S;
    S.HeaderSize = Size;
    S.Pixels = Rgb2x2;
    auto B = Load(MakeBmp(S));
    EXPECT_EQ(B->PixelFormat(), pf24bit);
    TRGBAImage I = B->ToRGBA();
    ASSERT_EQ(I.Width, 2);
    ASSERT_EQ(I.Height, 2);
    // The height is positive, so the file's second row (red, white) becomes image row 0.
    EXPECT_EQ(Pixel(I, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel(I, 1, 0), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(I, 0, 1), 0x0000FFFFu);
    EXPECT_EQ(Pixel(I, 1, 1), 0x00FF00FFu);
  }
}

TEST(BitmapFile, BareInfoHeaderWithoutFileHeaderLoads) {
  TBmp S;
  S.Pixels = Rgb2x2;
  S.FileHeader = false;
  TBytes Bytes = MakeBmp(S);
  TMemoryStream Stream{std::span<const std::uint8_t>(Bytes)};
  // With no 'BM' signature, the bare info header alone has to be recognised.
  EXPECT_TRUE(AcceptsWindowsBitmap(Stream));
  EXPECT_EQ(Pixel(Load(Bytes)->ToRGBA(), 0, 0), 0xFF0000FFu);
  TBytes Text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!'};
  TMemoryStream TextStream{std::span<const std::uint8_t>(Text)};
  EXPECT_FALSE(AcceptsWindowsBitmap(TextStream));
  // A rejected probe leaves the stream where it was, so other readers can test the same bytes.
  EXPECT_EQ(TextStream.Position(), 0);
}

TEST(BitmapFile, IndexedDepthsKeepTheirPaletteAndTopDownRowsStayInOrder) {
  struct TCase {
    int Bits;
    TPixelFormat Format;
    TBytes Rows; // two rows of 4-byte stride, file order
  };
  // Pixels in file row 0: 1, 0, 2, 3 (only 0 and 1 for 1 bit); row 1: the reverse.
  const TCase Cases[] = {
      {1, pf1bit, {0x80, 0, 0, 0, 0x10, 0, 0, 0}},
      {2, pf4bit, {0x4B, 0, 0, 0, 0xE1, 0, 0, 0}},
      {4, pf4bit, {0x10, 0x23, 0, 0, 0x32, 0x01, 0, 0}},
      {8, pf8bit, {1, 0, 2, 3, 3, 2, 0, 1}},
  };
  // Index 0 is black, 1 red, 2 green and 3 blue; the 1-bit case takes only the first two.
  const std::vector<std::array<std::uint8_t, 3>> Palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // At 2 bits, 0x4B is 01 00 10 11, giving pixels 1, 0, 2, 3, and 0xE1 is 11 10 00 01, the
  // reverse; a 2-bit file is expected to load as pf4bit.
  for (const TCase& C : Cases)
    for (bool TopDown : {false, true}) {
      // Labels the case as bits × 10 + top-down, so 41 is the 4-bit top-down file.
      SCOPED_TRACE(C.Bits * 10 + TopDown);
      TBmp S;
      S.Width = 4;
      S.Height = TopDown ? -2 : 2;
      S.Bits = C.Bits;
      S.Palette.assign(Palette.begin(), Palette.begin() + (C.Bits == 1 ? 2 : 4));
      S.ClrUsed = std::uint32_t(S.Palette.size());
      S.Pixels = C.Rows;
      auto B = Load(MakeBmp(S));
      EXPECT_EQ(B->PixelFormat(), C.Format);
      // The palette keeps the number of entries stored in the file, not 2 to the power of the
      // depth.
      EXPECT_EQ(B->Palette().Count(), S.Palette.size());
      TRGBAImage I = B->ToRGBA();
      // In a bottom-up file, the first stored row is image row 1.
      int FileRow0 = TopDown ? 0 : 1;
      EXPECT_EQ(Pixel(I, 0, FileRow0), 0xFF0000FFu);
      EXPECT_EQ(Pixel(I, 1, FileRow0), 0x000000FFu);
      if (C.Bits > 1) {
        EXPECT_EQ(Pixel(I, 2, FileRow0), 0x00FF00FFu);
        // File row 1 holds 3, 2, 0, 1: its last pixel is index 1 (red) and its first is index 3
        // (blue).
        EXPECT_EQ(Pixel(I, 3, 1 - FileRow0), 0xFF0000FFu);
        EXPECT_EQ(Pixel(I, 0, 1 - FileRow0), 0x0000FFFFu);
      } else {
        // At 1 bit, file row 1 is 0x10, so only pixel 3 is set.
        EXPECT_EQ(Pixel(I, 3, 1 - FileRow0), 0xFF0000FFu);
      }
    }
}

TEST(BitmapFile, ShortAndOverlongColourTablesAreClampedToTheFile) {
  // Two palette entries for an 8-bit image: index 5 is outside and shows black.
  TBmp S;
  S.Bits = 8;
  S.Width = 2;
  S.Height = 1;
  S.Palette = {{10, 20, 30}, {40, 50, 60}};
  S.ClrUsed = 2;
  S.Pixels = {1, 5, 0, 0};
  auto B = Load(MakeBmp(S));
  EXPECT_EQ(B->Palette().Count(), 2u);
  // Index 1 is the second entry, 40, 50, 60, which is 0x28, 0x32, 0x3C.
  EXPECT_EQ(Pixel(B->ToRGBA(), 0, 0), 0x28323CFFu);
  EXPECT_EQ(Pixel(B->ToRGBA(), 1, 0), 0x000000FFu);

  // A colour count far beyond the file: only the entries before the pixels are read.
  S.ClrUsed = 0x7FFFFFFF;
  B = Load(MakeBmp(S));
  EXPECT_EQ(B->Palette().Count(), 2u);
  EXPECT_EQ(Pixel(B->ToRGBA(), 0, 0), 0x28323CFFu);

  // A bare header whose colour table would run past the end of the data.
  S.FileHeader = false;
  // At 8 bits, a count of zero asks for a full 256-entry table, and without a file header no pixel
  // offset bounds it.
  S.ClrUsed = 0;
  // Only the presence of a load error is checked, not its text.
  EXPECT_NE(LoadError(MakeBmp(S)), "no error");
}

TEST(BitmapFile, RLE8FollowsRunsEscapesAndStaysInsideTheImage) {
  TBmp S;
  S.Bits = 8;
  S.Compression = 1;
  S.Width = 4;
  S.Height = 3;
  S.Palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // Decoding starts at the bottom row, image row 2. After the absolute run the column is 3; the
  // delta moves it to column 4 and five rows up, past the top, so decoding stops there.
  S.Pixels = {
      6,    1,             // run of 6 red: clipped at the row end
      0,    0,             // end of line
      0,    3, 2, 3, 1, 0, // absolute: green, blue, red, padded to a word
      0,    2, 1, 5,       // delta: right 1, down 5 -> leaves the image
      0xFF, 2,             // never reached
  };
  TWarningCatcher Warnings;
  auto B = Load(MakeBmp(S));
  EXPECT_EQ(B->PixelFormat(), pf8bit);
  TRGBAImage I = B->ToRGBA();
  for (int x = 0; x < 4; ++x)
    EXPECT_EQ(Pixel(I, x, 2), 0xFF0000FFu) << x; // bottom row
  EXPECT_EQ(Pixel(I, 0, 1), 0x00FF00FFu);
  EXPECT_EQ(Pixel(I, 1, 1), 0x0000FFFFu);
  EXPECT_EQ(Pixel(I, 2, 1), 0xFF0000FFu);
  EXPECT_EQ(Pixel(I, 3, 1), 0x000000FFu); // skipped pixels keep index 0
  // Image row 0 is never reached and also keeps index 0.
  EXPECT_EQ(Pixel(I, 0, 0), 0x000000FFu);
  EXPECT_TRUE(Warnings.Messages.empty()); // a delta out of the image ends it

  // Data that stops early gives the rows decoded so far and a warning.
  S.Pixels = {4, 2};
  Warnings.Messages.clear();
  // Four green pixels fill the start of the bottom row, then the data ends with no end-of-bitmap
  // code.
  I = Load(MakeBmp(S))->ToRGBA();
  EXPECT_EQ(Pixel(I, 3, 2), 0x00FF00FFu);
  // The early end gives exactly one warning.
  EXPECT_EQ(Warnings.Messages.size(), 1u);
}

TEST(BitmapFile, RLE4AlternatesNibblesAndEndsAtEndOfBitmap) {
  TBmp S;
  S.Bits = 4;
  S.Compression = 2;
  S.Width = 5;
  S.Height = 2;
  S.Palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // Decoding starts at the bottom row; a run alternates the high and low nibble of its byte, so
  // 0x12 over five pixels gives 1, 2, 1, 2, 1.
  S.Pixels = {
      5, 0x12,             // red, green, red, green, red
      0, 0,                // end of line
      0, 3,    0x32, 0x10, // absolute: blue, green, red (2 bytes, already a word)
      0, 1,                // end of bitmap
      9, 0x33,             // ignored
  };
  TRGBAImage I = Load(MakeBmp(S))->ToRGBA();
  const std::uint32_t R = 0xFF0000FF, G = 0x00FF00FF, Bl = 0x0000FFFF, K = 0x000000FF;
  // Top-row columns 3 and 4 are never written and show entry 0, black.
  const std::uint32_t Bottom[5] = {R, G, R, G, R}, Top[5] = {Bl, G, R, K, K};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(Pixel(I, x, 1), Bottom[x]) << x;
    EXPECT_EQ(Pixel(I, x, 0), Top[x]) << x;
  }
}

TEST(BitmapFile, SixteenBitAndBitFieldImagesScaleEachChannel) {
  struct TCase {
    const char* Name;
    std::uint32_t HeaderSize;
    int Bits;
    std::uint32_t Compression;
    std::vector<std::uint32_t> Masks;
    TBytes Pixel; // one pixel, padded
    TPixelFormat Format;
    std::uint32_t Expected;
  };
  // A field is scaled as value × 255 / field maximum, rounded down. In '565 mid', the word 0x8410
  // gives red 16 → 16 × 255 / 31 = 131 (0x83), green 32 → 32 × 255 / 63 = 129 (0x81), and blue 16
  // → 0x83.
  const TCase Cases[] = {
      {"555 default", 40, 16, 0, {}, {0x1F, 0x7C, 0, 0}, pf24bit, 0xFF00FFFF}, // red 31, green 0, blue 31
      {"565 fields", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, {0xE0, 0x07, 0, 0}, pf24bit, 0x00FF00FF},
      {"565 mid", 40, 16, 3, {0xF800, 0x07E0, 0x001F}, {0x10, 0x84, 0, 0}, pf24bit, 0x838183FF},
      {"32 bgr", 40, 32, 0, {}, {1, 2, 3, 0}, pf32bit, 0x030201FF}, // fourth byte ignored
      {"32 rgba v5", 124, 32, 3, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {1, 2, 3, 0x80}, pf32bit, 0x01020380},
      {"alphabitfields",
       40,
       32,
       6,
       {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
       {1, 2, 3, 0x40},
       pf32bit,
       0x03020140},
      {"16 with alpha", 56, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x21, 0x83, 0, 0}, pf32bit, 0x33221188},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TBmp S;
    S.HeaderSize = C.HeaderSize;
    S.Bits = C.Bits;
    S.Compression = C.Compression;
    // With a 40-byte header the masks follow it; with 56 or 124 bytes they sit inside it.
    S.Masks = C.Masks;
    S.Width = 1;
    S.Height = 1;
    S.Pixels = C.Pixel;
    auto B = Load(MakeBmp(S));
    // Sixteen-bit images without an alpha field become pf24bit, while an alpha field gives
    // pf32bit. In '16 with alpha', 0x8321 splits into 3, 2, 1, 8, which scale to 0x33, 0x22, 0x11,
    // 0x88.
    EXPECT_EQ(B->PixelFormat(), C.Format);
    EXPECT_EQ(Pixel(B->ToRGBA(), 0, 0), C.Expected);
  }
}

TEST(BitmapFile, AlphaMaskWithOnlyZeroAlphaShowsOpaque) {
  TBmp S;
  S.HeaderSize = 108;
  S.Bits = 32;
  S.Compression = 3;
  S.Masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  S.Width = 2;
  S.Height = 1;
  S.Pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  TRGBAImage I = Load(MakeBmp(S))->ToRGBA();
  // Both pixels have alpha 0 under a full alpha mask, so alpha is set aside and they show at 255.
  EXPECT_EQ(Pixel(I, 0, 0), 0x030201FFu);
  EXPECT_EQ(Pixel(I, 1, 0), 0x060504FFu);
}

TEST(BitmapFile, DamagedFilesFailWithAClearMessage) {
  struct TCase {
    const char* Name;
    TBmp Layout;
    const char* Expected; // start of the message
  };
  TBmp Base;
  Base.Pixels = Rgb2x2;
  auto With = [&](auto Change) {
    TBmp S = Base;
    Change(S);
    return S;
  };
  const TCase Cases[] = {
      {"header size", With([](TBmp& S) { S.HeaderSize = 5000; }),
       "Bitmap image is not valid: unknown header size 5000."},
      {"bit count", With([](TBmp& S) { S.Bits = 7; }), "Bitmap image is not valid: unsupported bit depth 7"},
      {"zero width", With([](TBmp& S) { S.Width = 0; }), "Bitmap image is not valid: invalid image size"},
      {"zero height", With([](TBmp& S) { S.Height = 0; }), "Bitmap image is not valid: invalid image size"},
      {"rle8 depth", With([](TBmp& S) { S.Compression = 1; }), "Bitmap image is not valid: RLE8"},
      {"bitfields depth", With([](TBmp& S) { S.Compression = 3; }), "Bitmap image is not valid: bit fields"},
      {"jpeg", With([](TBmp& S) { S.Compression = 4; }),
       "Bitmaps with embedded JPEG data are not supported."},
      {"png", With([](TBmp& S) { S.Compression = 5; }), "Bitmaps with embedded PNG data are not supported."},
      {"compression", With([](TBmp& S) { S.Compression = 99; }),
       "Bitmap image is not valid: unknown compression"},
      {"too large", With([](TBmp& S) { S.Width = S.Height = 0x7FFFFFFF; }), "Image too large"},
      {"negative width", With([](TBmp& S) { S.Width = -5; }),
       "Bitmap image is not valid: invalid image size"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // rfind(prefix, 0) is 0 only when the message starts with the expected text; on failure the
    // full message is printed.
    EXPECT_EQ(LoadError(MakeBmp(C.Layout)).rfind(C.Expected, 0), 0u) << LoadError(MakeBmp(C.Layout));
  }
  TBytes Truncated = MakeBmp(Base);
  // 30 bytes: the 14-byte file header and only 16 of the 40 info-header bytes.
  Truncated.resize(30);
  EXPECT_EQ(LoadError(Truncated), "Bitmap image is not valid: the header is truncated.");
  // Neither a file header nor an info header, so the message carries no detail.
  EXPECT_EQ(LoadError(TBytes{'G', 'I', 'F', '8'}), "Bitmap image is not valid.");
}

TEST(BitmapFile, FailedLoadLeavesTheBitmapEmpty) {
  TBmp S;
  S.Pixels = Rgb2x2;
  TBytes Good = MakeBmp(S);
  S.Bits = 7;
  TBytes Bad = MakeBmp(S);
  TBitmap B;
  TMemoryStream GoodStream{std::span<const std::uint8_t>(Good)};
  B.LoadFromStream(GoodStream);
  TMemoryStream BadStream{std::span<const std::uint8_t>(Bad)};
  EXPECT_THROW(B.LoadFromStream(BadStream), EInvalidGraphic);
  // The failed load clears the image from the earlier good load instead of keeping it.
  EXPECT_TRUE(B.Empty());
}

TEST(BitmapFile, TruncatedPixelDataKeepsTheRowsPresentAndWarns) {
  TBmp S;
  S.Pixels = Rgb2x2;
  // Eight bytes are one padded 24-bit row of two pixels.
  S.Pixels.resize(8); // the bottom row only
  TWarningCatcher Warnings;
  TRGBAImage I = Load(MakeBmp(S))->ToRGBA();
  // The stored row is the bottom one, image row 1; row 0 comes out black and opaque.
  EXPECT_EQ(Pixel(I, 0, 1), 0x0000FFFFu);
  EXPECT_EQ(Pixel(I, 0, 0), 0x000000FFu);
  EXPECT_EQ(Warnings.Messages.size(), 1u);
}

TEST(BitmapFile, MutatedFilesNeverReadOutsideTheirData) {
  // Random byte changes to small files of every kind: they load or fail cleanly.
  std::vector<TBytes> Seeds;
  TBmp S;
  S.Pixels = Rgb2x2;
  Seeds.push_back(MakeBmp(S));
  S.Bits = 8;
  S.Compression = 1;
  S.Width = 4;
  S.Height = 3;
  S.Palette = {{0, 0, 0}, {255, 0, 0}};
  // RLE8: a run of 6 × index 1, end of line, absolute 1, 0, 1 with padding, a delta of right 1 and
  // down 1, then end of bitmap.
  S.Pixels = {6, 1, 0, 0, 0, 3, 1, 0, 1, 0, 0, 2, 1, 1, 0, 1};
  Seeds.push_back(MakeBmp(S));
  S.Bits = 4;
  S.Compression = 2;
  // The same stream, read as RLE4 at 4 bits.
  Seeds.push_back(MakeBmp(S));
  TBmp F;
  F.HeaderSize = 124;
  F.Bits = 16;
  F.Compression = 3;
  F.Masks = {0xF800, 0x07E0, 0x001F, 0};
  F.Pixels = {1, 2, 3, 4, 5, 6, 7, 8};
  Seeds.push_back(MakeBmp(F));
  TWarningCatcher Quiet;
  // Bounds the image a mutated header may claim.
  SetMaxPixels(1 << 20);
  // A fixed seed makes every run apply the same mutations.
  std::mt19937 Random(1234);
  for (const TBytes& Seed : Seeds)
    for (int Round = 0; Round < 400; ++Round) {
      TBytes Bytes = Seed;
      int Changes = 1 + int(Random() % 4);
      for (int i = 0; i < Changes; ++i)
        Bytes[Random() % Bytes.size()] = std::uint8_t(Random());
      // A quarter of the rounds also cut the file to a random shorter length, possibly empty.
      if (Random() % 4 == 0) Bytes.resize(Random() % Bytes.size());
      // Only the library's Exception is caught; anything else that escapes fails the test.
      try {
        (void)Load(Bytes)->ToRGBA();
      } catch (const Exception&) {
      }
    }
  SetMaxPixels(DefaultMaxPixels);
}

TEST(BitmapFile, CorpusFilesMatchTheirReferences) {
  std::string Dir = test::CorpusDir();
  // Without a corpus directory the test is skipped; files missing from it are passed over.
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  struct TCase {
    const char* File;
    TPixelFormat Format;
  };
  const TCase Cases[] = {
      {"bmp/pal1.bmp", pf1bit},     {"bmp/pal4.bmp", pf4bit},       {"bmp/pal4rle.bmp", pf4bit},
      {"bmp/pal8.bmp", pf8bit},     {"bmp/pal8rle.bmp", pf8bit},    {"bmp/pal8topdown.bmp", pf8bit},
      {"bmp/pal8os2.bmp", pf8bit},  {"bmp/rgb16-565.bmp", pf24bit}, {"bmp/rgb24.bmp", pf24bit},
      {"bmp/rgb32bf.bmp", pf32bit}, {"bmp/input.dib", pf24bit},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.File);
    std::string Path = Dir + "/" + C.File;
    if (!std::filesystem::exists(Path)) continue;
    TBitmap B;
    B.LoadFromFile(Path);
    EXPECT_EQ(B.PixelFormat(), C.Format);
    std::optional<TRGBAImage> Ref = test::ReadPAM(Path + ".ref.pam");
    ASSERT_TRUE(Ref);
    TRGBAImage I = B.ToRGBA();
    EXPECT_EQ(I.Width, Ref->Width);
    EXPECT_EQ(I.Height, Ref->Height);
    // Requires pixel-for-pixel equality with the PAM reference, compared in RGBA.
    EXPECT_TRUE(I.Pixels == Ref->Pixels);
  }
}
