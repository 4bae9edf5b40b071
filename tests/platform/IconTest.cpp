// Icons: choice of the image, transparency from alpha or mask, PNG entries, damaged files, corpus.
#include "platform/Icon.h"
#include "formats/Registration.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/Picture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace pictoria;

namespace {

using TBytes = std::vector<std::uint8_t>;
// The text of the load error, or "no error".
constexpr auto LoadError = &test::LoadError<TIcon, EInvalidGraphic>;

// A bitmap entry: info header (height doubled), palette, XOR rows and AND mask rows, bottom-up.
TBytes MakeDib(int W, int H, int Bits, const TBytes& Pixels, const TBytes& Mask, int PaletteSize = 0) {
  TBytes B(40);
  test::Put32LE(B, 0, 40);
  test::Put32LE(B, 4, std::uint32_t(W));
  // Twice the height, for the colour rows followed by the mask rows; compression at byte 16 stays
  // zero unless a test patches it.
  test::Put32LE(B, 8, std::uint32_t(2 * H));
  test::Put16LE(B, 12, 1);
  test::Put16LE(B, 14, std::uint32_t(Bits));
  test::Put32LE(B, 32, std::uint32_t(PaletteSize));
  // Entry i is blue 40 i, green 0, red 255 - 40 i, stored blue first with a zero fourth byte.
  for (int i = 0; i < PaletteSize; ++i) {
    B.push_back(std::uint8_t(i * 40)); // blue
    B.push_back(0);
    B.push_back(std::uint8_t(255 - i * 40)); // red
    B.push_back(0);
  }
  B.insert(B.end(), Pixels.begin(), Pixels.end());
  // The mask follows the colour rows directly; an empty Mask leaves it out.
  B.insert(B.end(), Mask.begin(), Mask.end());
  return B;
}

// What the directory claims about an entry, which need not match the bitmap header in Data.
struct TEntry {
  std::uint8_t DirWidth, DirHeight;
  int DirBits;
  TBytes Data;
};

// The 6-byte header holds a reserved zero, type 1 and the count; each 16-byte directory entry gets
// its data's size and offset. Data is appended in entry order, so a single entry starts at 6 + 16
// = 22.
TBytes MakeIco(const std::vector<TEntry>& Entries) {
  TBytes B(6 + 16 * Entries.size());
  test::Put16LE(B, 2, 1);
  test::Put16LE(B, 4, std::uint32_t(Entries.size()));
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    std::size_t D = 6 + 16 * i;
    B[D] = Entries[i].DirWidth;
    B[D + 1] = Entries[i].DirHeight;
    test::Put16LE(B, D + 4, 1);
    test::Put16LE(B, D + 6, std::uint32_t(Entries[i].DirBits));
    test::Put32LE(B, D + 8, std::uint32_t(Entries[i].Data.size()));
    // B.size() is where this entry's data is about to be appended.
    test::Put32LE(B, D + 12, std::uint32_t(B.size()));
    B.insert(B.end(), Entries[i].Data.begin(), Entries[i].Data.end());
  }
  return B;
}

std::uint32_t Pixel(const TRGBAImage& I, int x, int y) {
  const std::uint8_t* P = &I.Pixels[(std::size_t(y) * I.Width + x) * 4];
  return (std::uint32_t(P[0]) << 24) | (P[1] << 16) | (P[2] << 8) | P[3];
}

// 2 x 2 24-bit: bottom row red, green; top row blue, white. Mask rows: bottom 01, top 10.
const TBytes Rgb2x2 = {0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0};
// Mask rows are padded to four bytes; 0x40 marks the second pixel of the bottom row, and 0x80 the
// first pixel of the top row.
const TBytes Mask2x2 = {0x40, 0, 0, 0, 0x80, 0, 0, 0};

// Bytes are blue 0x10, green 0x20, red 0x30, then alpha, so RGBA reads 0x302010 followed by the
// alpha.
TBytes Solid32(int W, int H, std::uint8_t Alpha) {
  TBytes P;
  for (int i = 0; i < W * H; ++i)
    P.insert(P.end(), {0x10, 0x20, 0x30, Alpha});
  return P;
}

TBytes EmptyMask(int W, int H) {
  // Each mask row is ceil(W / 32) × 4 bytes of zero bits, all opaque: 4 bytes per row for widths
  // up to 32.
  return TBytes(std::size_t(((W + 31) / 32) * 4 * H), 0);
}

} // namespace

TEST(Icon, AndMaskMakesPixelsTransparent) {
  TIcon Icon;
  test::LoadFromBytes(Icon, MakeIco({{2, 2, 24, MakeDib(2, 2, 24, Rgb2x2, Mask2x2)}}));
  EXPECT_TRUE(Icon.Transparent());
  // A 24-bit image with a mask is widened to 32 bits so the mask can become alpha.
  EXPECT_EQ(Icon.Bitmap().PixelFormat(), pf32bit);
  TRGBAImage I = Icon.ToRGBA();
  ASSERT_EQ(I.Width, 2);
  ASSERT_EQ(I.Height, 2);
  EXPECT_EQ(Pixel(I, 0, 1), 0xFF0000FFu);
  EXPECT_EQ(Pixel(I, 1, 1), 0x00FF0000u); // mask bit set: transparent, colour kept
  // In the top row, the set bit 0x80 makes the blue pixel transparent.
  EXPECT_EQ(Pixel(I, 0, 0), 0x0000FF00u);
  EXPECT_EQ(Pixel(I, 1, 0), 0xFFFFFFFFu);
}

TEST(Icon, ThirtyTwoBitImagesUseTheirAlphaUnlessItIsAllZero) {
  TIcon Icon;
  test::LoadFromBytes(Icon, MakeIco({{1, 1, 32, MakeDib(1, 1, 32, Solid32(1, 1, 0x80), {0x80, 0, 0, 0})}}));
  EXPECT_EQ(Pixel(Icon.ToRGBA(), 0, 0), 0x30201080u); // the mask is ignored

  test::LoadFromBytes(Icon, MakeIco({{2, 1, 32, MakeDib(2, 1, 32, Solid32(2, 1, 0), {0x40, 0, 0, 0})}}));
  // When every alpha is zero the mask decides: pixel 0 is opaque, and pixel 1, whose bit 0x40 is
  // set, is transparent.
  EXPECT_EQ(Pixel(Icon.ToRGBA(), 0, 0), 0x302010FFu);
  EXPECT_EQ(Pixel(Icon.ToRGBA(), 1, 0), 0x30201000u);
}

TEST(Icon, IndexedImagesWidenToTheirPaletteColours) {
  // Palette entry i: red 255 - 40 i, blue 40 i. Rows bottom-up, padded to 4 bytes.
  auto Colour = [](std::uint32_t i) { return ((255 - i * 40) << 24) | ((i * 40) << 8) | 0xFF; };
  // Read as RLE8, these bytes are a run of 2 × index 1, end of line, a run of 1 × index 2, then
  // end of bitmap; no mask follows.
  TBytes Rle = MakeDib(2, 2, 8, {2, 1, 0, 0, 1, 2, 0, 1}, {}, 3);
  Rle[16] = 1; // RLE8: bottom row two pixels of 1; top row one pixel of 2, then the end
  struct TCase {
    const char* Name;
    TBytes Dib;
    std::vector<std::uint32_t> Top, Bottom;
  } Cases[] = {
      {"8 bits", MakeDib(2, 2, 8, {1, 2, 0, 0, 0, 1, 0, 0}, EmptyMask(2, 2), 3), {0, 1}, {1, 2}},
      {"4 bits", MakeDib(2, 2, 4, {0x21, 0, 0, 0, 0x10, 0, 0, 0}, EmptyMask(2, 2), 3), {1, 0}, {2, 1}},
      {"1 bit", MakeDib(2, 2, 1, {0x40, 0, 0, 0, 0x80, 0, 0, 0}, EmptyMask(2, 2), 2), {1, 0}, {0, 1}},
      {"rows missing show entry 0", MakeDib(2, 2, 8, {1, 2, 0, 0}, {}, 3), {0, 0}, {1, 2}},
      {"RLE8", Rle, {2, 0}, {1, 1}},
  };
  // Top and Bottom list palette indices per column; the cases without a mask still come out
  // opaque.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TIcon Icon;
    // Every directory entry claims 8 bits, yet the 4-bit and 1-bit cases decode by the depth in
    // their own header.
    test::LoadFromBytes(Icon, MakeIco({{2, 2, 8, C.Dib}}));
    ASSERT_EQ(Icon.Bitmap().PixelFormat(), pf32bit);
    TRGBAImage I = Icon.ToRGBA();
    ASSERT_EQ(I.Width, 2);
    ASSERT_EQ(I.Height, 2);
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(Pixel(I, x, 0), Colour(C.Top[x])) << x;
      EXPECT_EQ(Pixel(I, x, 1), Colour(C.Bottom[x])) << x;
    }
  }
}

TEST(Icon, LargestThenDeepestImageIsShown) {
  std::vector<TEntry> Entries = {
      {2, 2, 24, MakeDib(2, 2, 24, Rgb2x2, Mask2x2)},
      {4, 4, 4, MakeDib(4, 4, 4, TBytes(16, 0x11), EmptyMask(4, 4), 2)},
      {4, 4, 32, MakeDib(4, 4, 32, Solid32(4, 4, 0xFF), EmptyMask(4, 4))},
      {64, 64, 32, MakeDib(1, 1, 32, Solid32(1, 1, 0xFF), EmptyMask(1, 1))}, // the directory lies
      {4, 4, 8, MakeDib(4, 4, 8, TBytes(16, 1), EmptyMask(4, 4), 2)},
  };
  TIcon Icon;
  test::LoadFromBytes(Icon, MakeIco(Entries));
  EXPECT_EQ(Icon.ImageCount(), 5);
  // Entry 2 wins: it is 4 x 4 like entries 1 and 4, and at 32 bits it is the deepest. Entry 3's
  // directory says 64 x 64, but its bitmap is 1 x 1 and it is not chosen.
  EXPECT_EQ(Icon.ImageIndex(), 2);
  EXPECT_EQ(Icon.Width(), 4);
  EXPECT_EQ(Pixel(Icon.ToRGBA(), 3, 3), 0x302010FFu);

  // A best image that cannot be decoded gives way to the next one.
  Entries[2].Data[14] = 7; // bit count 7
  test::LoadFromBytes(Icon, MakeIco(Entries));
  // Next among the 4 x 4 images is entry 4 at 8 bits, ahead of entry 1 at 4 bits.
  EXPECT_EQ(Icon.ImageIndex(), 4);
  // Entry 1 is red 255 - 40 = 0xD7 and blue 40 = 0x28.
  EXPECT_EQ(Pixel(Icon.ToRGBA(), 0, 0), 0xD70028FFu); // palette entry 1

  // When none decodes, the error of the best one is raised.
  EXPECT_EQ(LoadError(MakeIco({Entries[2]})), "Bitmap image is not valid: unsupported bit depth 7.");
}

namespace {

// Stands in for the PNG reader: a 3 x 1 image whose red values are the data's first bytes.
class TFakePng : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }
  int Width() const override { return 3; }
  int Height() const override { return 1; }
  // Reads the first three bytes of the entry's data, which here are the PNG signature's 0x89, 'P',
  // 'N'.
  void LoadFromStream(TStream& Stream) override { Stream.ReadBuffer(FHead, 3); }
  TRGBAImage ToRGBA() const override {
    return TRGBAImage{3, 1, {FHead[0], 1, 2, 3, FHead[1], 4, 5, 6, FHead[2], 7, 8, 9}};
  }

private:
  std::uint8_t FHead[3] = {};
};
// The class record names TGraphic as its parent and CreateGraphic<TFakePng> as its factory.
const TGraphicClass TFakePng::Class{"TFakePng", &TGraphic::Class, &CreateGraphic<TFakePng>, nullptr};

} // namespace

TEST(Icon, PngEntriesGoToTheRegisteredPngClass) {
  // The PNG signature followed by an IHDR chunk header giving width 3 and height 1.
  TBytes Png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                0,    0,   0,   3,   0,    0,    0,    1,    8, 6, 0, 0,  0,   0,   0,   0};
  TBytes Ico = MakeIco({{3, 1, 32, Png}});
  // No PNG class may be registered yet, so the first load reaches the error path.
  ASSERT_EQ(TPicture::FindGraphicClass("png"), nullptr);
  EXPECT_EQ(LoadError(Ico), "Icon image is PNG compressed, but no PNG reader is registered.");

  TPicture::RegisterFileFormat("png", "test", TFakePng::Class);
  TIcon Icon;
  test::LoadFromBytes(Icon, Ico);
  // Unregistering after the load still leaves ToRGBA working on the loaded image.
  TPicture::UnregisterGraphicClass(TFakePng::Class);
  TRGBAImage I = Icon.ToRGBA();
  ASSERT_EQ(I.Width, 3);
  // Red comes from 0x89; at column 2 it is 'N', 0x4E.
  EXPECT_EQ(Pixel(I, 0, 0), 0x89010203u);
  EXPECT_EQ(Pixel(I, 2, 0), 0x4E070809u);
}

TEST(Icon, DamagedFilesFailWithAClearMessage) {
  TBytes Good = MakeIco({{2, 2, 24, MakeDib(2, 2, 24, Rgb2x2, Mask2x2)}});
  TBytes WrongType = Good;
  // The type field is set to 3 instead of 1.
  WrongType[2] = 3;
  TBytes NoImages = {0, 0, 1, 0, 0, 0};
  TBytes ShortDirectory = Good;
  // Claims nine images while the file holds one directory entry.
  ShortDirectory[4] = 9;
  TBytes Outside = Good;
  Outside[18] = 0xF0; // offset far past the end
  EXPECT_EQ(LoadError({}), "Icon image is not valid.");
  EXPECT_EQ(LoadError(WrongType), "Icon image is not valid.");
  EXPECT_EQ(LoadError(NoImages), "Icon image is not valid: the file holds no images.");
  EXPECT_EQ(LoadError(ShortDirectory), "Icon image is not valid: the image directory is truncated.");
  EXPECT_EQ(LoadError(Outside), "Icon image is not valid: no image lies inside the file.");

  // A mask cut short leaves the rows it lacks opaque.
  TBytes Cut = Good;
  // Drops the last four bytes, which are the top row of the mask.
  Cut.resize(Cut.size() - 4);
  TIcon Icon;
  test::LoadFromBytes(Icon, Cut);
  // The top-left blue pixel is masked in the full file but opaque here; the bottom row's mask
  // still applies.
  EXPECT_EQ(Pixel(Icon.ToRGBA(), 0, 0), 0x0000FFFFu);
  EXPECT_EQ(Pixel(Icon.ToRGBA(), 1, 1), 0x00FF0000u);

  TMemoryStream Stream{std::span<const std::uint8_t>(Good)};
  EXPECT_TRUE(TIcon::AcceptsStream(Stream));
  TMemoryStream Bad{std::span<const std::uint8_t>(WrongType)};
  EXPECT_FALSE(TIcon::AcceptsStream(Bad));
}

TEST(Icon, AssignCopiesTheImage) {
  TIcon Icon;
  test::LoadFromBytes(Icon, MakeIco({{2, 2, 24, MakeDib(2, 2, 24, Rgb2x2, Mask2x2)}}));
  TPicture Picture;
  Picture.Assign(&Icon);
  // Assign gives the picture its own TIcon, with the same transparency and pixels as the source.
  ASSERT_NE(dynamic_cast<TIcon*>(Picture.Graphic()), nullptr);
  EXPECT_TRUE(Picture.Graphic()->Transparent());
  EXPECT_EQ(Picture.Graphic()->ToRGBA().Pixels, Icon.ToRGBA().Pixels);
}

TEST(Icon, MutatedFilesLoadOrFailCleanly) {
  TBytes Seed = MakeIco({{2, 2, 24, MakeDib(2, 2, 24, Rgb2x2, Mask2x2)},
                         {4, 4, 4, MakeDib(4, 4, 4, TBytes(16, 0x11), EmptyMask(4, 4), 2)},
                         {1, 1, 32, MakeDib(1, 1, 32, Solid32(1, 1, 0), {0x80, 0, 0, 0})}});
  // Bounds the image a mutated header may claim; it is set back to the default at the end.
  SetMaxPixels(1 << 20);
  // A fixed seed makes every run apply the same mutations.
  std::mt19937 Random(99);
  for (int Round = 0; Round < 1000; ++Round) {
    TBytes Bytes = Seed;
    for (int i = 0, n = 1 + int(Random() % 4); i < n; ++i)
      Bytes[Random() % Bytes.size()] = std::uint8_t(Random());
    // A quarter of the rounds also truncate the file to a random shorter length.
    if (Random() % 4 == 0) Bytes.resize(Random() % Bytes.size());
    TIcon Icon;
    try {
      test::LoadFromBytes(Icon, Bytes);
      (void)Icon.ToRGBA();
    } catch (const Exception&) {
    }
  }
  SetMaxPixels(DefaultMaxPixels);
}

TEST(Icon, CorpusFilesShowTheirBestImage) {
  std::string Dir = test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  TGraphicFormatsScope Formats; // PNG entries need the PNG reader
  // The references were made from the largest, deepest image too, which for the file with nine
  // images is not the first directory entry (32 x 32, 4 bits) but the sixth (48 x 48, 32 bits).
  struct TCase {
    const char* File;
    int Index, Count, Size;
  };
  const TCase Cases[] = {
      {"ico/bmp-24bpp-mask.ico", 0, 1, 32},  {"ico/bmp-32bpp-alpha.ico", 0, 1, 32},
      {"ico/png-32bpp-alpha.ico", 0, 1, 32}, {"ico/hopper.ico", 0, 1, 16},
      {"ico/smile.ico", 0, 2, 32},           {"ico/multiple_entries_with_different_bit_depth.ico", 5, 9, 48},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.File);
    std::string Path = Dir + "/" + C.File;
    // Corpus files that are absent are passed over.
    if (!std::filesystem::exists(Path)) continue;
    TIcon Icon;
    Icon.LoadFromFile(Path);
    // Index, count and size are checked before the pixels are compared with the PAM reference.
    EXPECT_EQ(Icon.ImageIndex(), C.Index);
    EXPECT_EQ(Icon.ImageCount(), C.Count);
    EXPECT_EQ(Icon.Width(), C.Size);
    EXPECT_EQ(Icon.Height(), C.Size);
    std::optional<TRGBAImage> Ref = test::ReadPAM(Path + ".ref.pam");
    ASSERT_TRUE(Ref);
    TRGBAImage I = Icon.ToRGBA();
    EXPECT_EQ(I.Width, Ref->Width);
    EXPECT_TRUE(I.Pixels == Ref->Pixels);
  }
}
