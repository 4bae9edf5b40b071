/*
 * Tests the PSP reader against files assembled byte by byte in memory. TPspFile holds the fields,
 * and Build writes them out in order: the signature and version, the general attribute block, an
 * optional palette block, the raw BeforeLayers bytes, a layer bank that nests one layer block per
 * layer and one channel block per channel, and finally Trailer. Load runs
 * TPSPGraphic::LoadFromStream, turns any Exception into an error text and records each psStarting
 * progress message. Tests compare pixels, pixel format, palette size, error texts and stage
 * sequences across versions, bit depths, compressions, skipped layers, truncated files, corpus
 * files and JPEG thumbnails.
 */
#include "graphics/readers/Psp.h"

#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "support/JpegFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <zlib.h>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------------
// Building Paint Shop Pro files in code

void Put16(Bytes& B, std::uint32_t V) {
  // Writes the low byte first (little-endian) and keeps only the low 16 bits of V, so 0x1234
  // becomes 34 12.
  B.push_back(static_cast<std::uint8_t>(V));
  B.push_back(static_cast<std::uint8_t>(V >> 8));
}
// Writes two little-endian halves, so 46 becomes 2E 00 00 00.
void Put32(Bytes& B, std::uint32_t V) {
  Put16(B, V & 0xFFFF);
  Put16(B, V >> 16);
}
void Append(Bytes& B, const Bytes& More) {
  B.insert(B.end(), More.begin(), More.end());
}

// Data is the plane exactly as it is stored, possibly compressed. An Uncompressed of 0 makes Build
// write Width * Height * 3 in the size field instead.
struct TChannel {
  std::uint16_t BitmapType = 0, ChannelType = 0;
  Bytes Data; // as stored
  std::uint32_t Uncompressed = 0;
};

struct TLayer {
  std::uint8_t Type = 0;
  std::vector<TChannel> Channels;
  bool ExtensionBlock = false; // an extension block before the bitmap counts (later versions)
};

// The defaults describe an uncompressed 4 x 2, 24-bit, version 5 file with no layers.
struct TPspFile {
  int Version = 5;
  std::int32_t Width = 4, Height = 2;
  std::uint16_t Depth = 24, Compression = 0;
  bool Grey = false;
  double Resolution = 72;
  std::uint8_t Metric = 1;
  std::vector<std::uint8_t> PaletteBGRA; // 4 bytes per entry; empty: no palette block
  // A nonzero PaletteCount both triggers the palette block and fills its count field. PaletteBGRA
  // may hold a different number of entries, which lets a test store more than a palette holds.
  std::uint32_t PaletteCount = 0;
  std::vector<TLayer> Layers;
  Bytes Trailer;      // bytes after the last block
  Bytes BeforeLayers; // blocks between the palette and the layers

  // A block header is "~BK", a zero byte, a 16-bit id, an extra 32-bit zero in version 3 only, and
  // then the body length. That makes the header 10 bytes in later versions and 14 in version 3.
  Bytes Block(std::uint16_t Id, const Bytes& Body) const {
    Bytes B = {'~', 'B', 'K', 0};
    Put16(B, Id);
    if (Version == 3) Put32(B, 0);
    Put32(B, static_cast<std::uint32_t>(Body.size()));
    Append(B, Body);
    return B;
  }

  Bytes Build() const {
    // The 27 signature bytes are zero-padded to 32, followed by the 16-bit major version and a
    // zero minor version.
    Bytes F(32, 0);
    std::memcpy(F.data(), "Paint Shop Pro Image File\n\x1a", 27);
    Put16(F, static_cast<std::uint32_t>(Version));
    Put16(F, 0);
    Bytes A;
    // The 46 covers the whole attribute body, including this length field:
    // 4+4+4+8+1+2+2+2+4+1+4+4+2+4 bytes.
    if (Version >= 4) Put32(A, 46);
    Put32(A, static_cast<std::uint32_t>(Width));
    Put32(A, static_cast<std::uint32_t>(Height));
    std::uint8_t R[8];
    // The resolution is copied as the raw bytes of the in-memory double, in host byte order.
    std::memcpy(R, &Resolution, 8);
    A.insert(A.end(), R, R + 8);
    A.push_back(Metric);
    Put16(A, Compression);
    Put16(A, Depth);
    Put16(A, 1);
    // The colour count is 2^Depth capped at 2^24, so 8 bits gives 256 and 24 bits gives 16777216.
    Put32(A, 1u << std::min<int>(Depth, 24));
    A.push_back(Grey ? 1 : 0);
    Put32(A, 0);
    Put32(A, 0);
    Put16(A, static_cast<std::uint32_t>(Layers.size()));
    Put32(A, 0);
    Append(F, Block(0, A));
    if (PaletteCount) {
      Bytes P;
      // From version 4 on, the palette body starts with its own length: 8 bytes for the length and
      // count fields, plus the entry bytes.
      if (Version >= 4) Put32(P, 8 + static_cast<std::uint32_t>(PaletteBGRA.size()));
      Put32(P, PaletteCount);
      Append(P, PaletteBGRA);
      Append(F, Block(2, P));
    }
    // Raw blocks such as the composite bank go here, between the palette and the layer bank.
    Append(F, BeforeLayers);
    Bytes Start;
    for (const TLayer& L : Layers) {
      Bytes Body;
      // Only the first info byte, the layer type, is set; the other 114 bytes stay zero.
      Bytes Info(115, 0);
      Info[0] = L.Type;
      // A version 3 layer has a fixed 256-byte name, the info bytes, then 1 and the channel count,
      // with no length prefix.
      if (Version == 3) {
        Append(Body, Bytes(256, 'n'));
        Append(Body, Info);
        Put16(Body, 1);
        Put16(Body, static_cast<std::uint32_t>(L.Channels.size()));
      } else {
        // 126 counts the length field, the 16-bit name length, the five name bytes and the info
        // bytes. The optional extension block comes after that span.
        Put32(Body, 4 + 2 + 5 + 115);
        Put16(Body, 5);
        Append(Body, Bytes{'L', 'a', 'y', 'e', 'r'});
        Append(Body, Info);
        if (L.ExtensionBlock) Append(Body, Block(33, Bytes(20, 0x55)));
        // An 8-byte chunk: its own length, then 1 and the channel count.
        Put32(Body, 8);
        Put16(Body, 1);
        Put16(Body, static_cast<std::uint32_t>(L.Channels.size()));
      }
      for (const TChannel& C : L.Channels) {
        Bytes Ch;
        // From version 4 on, the channel header starts with its length, 16 = 4+4+4+2+2.
        if (Version >= 4) Put32(Ch, 16);
        Put32(Ch, static_cast<std::uint32_t>(C.Data.size()));
        // The default ignores the real plane size: a 4 x 2 file writes 24 although each plane
        // holds 8 bytes.
        Put32(Ch, C.Uncompressed ? C.Uncompressed : std::uint32_t(Width) * std::uint32_t(Height) * 3);
        Put16(Ch, C.BitmapType);
        Put16(Ch, C.ChannelType);
        Append(Ch, C.Data);
        Append(Body, Block(5, Ch));
      }
      Append(Start, Block(4, Body));
    }
    // All layers go inside one layer bank block, and that block is written only when there is at
    // least one layer.
    if (!Layers.empty()) Append(F, Block(3, Start));
    Append(F, Trailer);
    return F;
  }
};

// The bitmap type defaults to 0; tests pass 1 for mask channels.
TChannel Plane(std::uint16_t ChannelType, Bytes Data, std::uint16_t BitmapType = 0) {
  TChannel C;
  C.ChannelType = ChannelType;
  C.BitmapType = BitmapType;
  C.Data = std::move(Data);
  return C;
}

// Starts lists the psStarting messages in the order they arrive. The image fields keep their
// defaults when the load throws.
struct TResult {
  bool Ok = false;
  std::string Error;
  TRGBAImage Image;
  TPixelFormat Format = pfDevice;
  std::size_t PaletteCount = 0;
  std::vector<std::string> Starts;
};

// Pass Graphic to set options on it, such as the wanted size, before loading; otherwise a local
// graphic is used.
TResult Load(const Bytes& File, TPSPGraphic* Graphic = nullptr) {
  TPSPGraphic Local;
  TPSPGraphic& G = Graphic ? *Graphic : Local;
  TResult R;
  G.OnProgress = [&](TGraphic*, TProgressStage S, std::uint8_t, bool, const TRect&, const std::string& M) {
    if (S == psStarting) R.Starts.push_back(M);
  };
  TMemoryStream Stream{std::span<const std::uint8_t>(File)};
  try {
    G.LoadFromStream(Stream);
    R.Ok = true;
    R.Image = G.ToRGBA();
    R.Format = G.PixelFormat();
    R.PaletteCount = G.Palette().Count();
  } catch (const Exception& E) {
    R.Error = E.Message();
  }
  return R;
}

// Drops every fourth byte, turning RGBA into packed RGB for comparison.
Bytes Rgb(const TRGBAImage& Image) {
  Bytes B;
  for (std::size_t i = 0; i < Image.Pixels.size(); i += 4)
    B.insert(B.end(), Image.Pixels.begin() + static_cast<std::ptrdiff_t>(i),
             Image.Pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
  return B;
}

// Builds one layer of three 8-byte planes (channel types 1, 2, 3) for the 4 x 2 image. The layer
// type is 0 in version 3 and 1 otherwise, since version 3 reads only type 0.
TPspFile RgbFile(int Version) {
  TPspFile F;
  F.Version = Version;
  F.Layers.push_back({Version == 3 ? std::uint8_t(0) : std::uint8_t(1),
                      {Plane(1, {1, 2, 3, 4, 5, 6, 7, 8}), Plane(2, {10, 20, 30, 40, 50, 60, 70, 80}),
                       Plane(3, {100, 101, 102, 103, 104, 105, 106, 107})}});
  return F;
}

// The three planes interleaved pixel by pixel: pixel 0 is (1, 10, 100) and pixel 7 is (8, 80,
// 107).
const Bytes RgbPixels = {1, 10, 100, 2, 20, 101, 3, 30, 102, 4, 40, 103,
                         5, 50, 104, 6, 60, 105, 7, 70, 106, 8, 80, 107};

// ---------------------------------------------------------------------------------------------------

TEST(PspHeader, SignatureVersionAndAttributes) {
  // With metric 2, a resolution of 100 is read as per centimetre, and 100 * 2.54 gives the 254 DPI
  // expected below.
  TPspFile F = RgbFile(5);
  F.Metric = 2;
  F.Resolution = 100;
  F.Compression = 2;
  Bytes File = F.Build();
  TMemoryStream Stream{std::span<const std::uint8_t>(File)};
  EXPECT_TRUE(TPSPGraphic::AcceptsStream(Stream));
  TPSPGraphic G;
  ASSERT_TRUE(G.ReadProperties(Stream, 0));
  const TImageProperties& P = G.Properties();
  EXPECT_EQ(P.FormatVersion, 5u);
  EXPECT_EQ(P.ImageWidth, 4);
  EXPECT_EQ(P.ImageHeight, 2);
  EXPECT_EQ(P.ColorLayout, clRGB);
  EXPECT_EQ(P.SampleBits, 8);
  EXPECT_EQ(P.SampleCount, 3);
  EXPECT_EQ(P.CompressionKind, icLZ77);
  EXPECT_FLOAT_EQ(P.DpiX, 254.0f);
  EXPECT_FLOAT_EQ(P.DpiY, 254.0f);

  Bytes Lower = File;
  // Lowercasing the 25 signature letters still passes AcceptsStream, which shows the check ignores
  // case.
  for (int i = 0; i < 25; ++i)
    Lower[i] = static_cast<std::uint8_t>(std::tolower(Lower[i]));
  TMemoryStream LowerStream{std::span<const std::uint8_t>(Lower)};
  EXPECT_TRUE(TPSPGraphic::AcceptsStream(LowerStream));
  // Version 2 is refused both by AcceptsStream and by a full load.
  F.Version = 2;
  Bytes Old = F.Build();
  TMemoryStream OldStream{std::span<const std::uint8_t>(Old)};
  EXPECT_FALSE(TPSPGraphic::AcceptsStream(OldStream));
  EXPECT_EQ(Load(Old).Error, "Cannot load image. Invalid or unexpected PSP image format.");
}

TEST(PspLoad, RgbLayersInEveryVersion) {
  for (int Version : {3, 4, 5, 10}) {
    TPspFile F = RgbFile(Version);
    // Version 10 also gets an extension block before the bitmap counts, to check that the reader
    // steps over it.
    F.Layers[0].ExtensionBlock = Version == 10;
    TResult R = Load(F.Build());
    ASSERT_TRUE(R.Ok) << Version << ": " << R.Error;
    EXPECT_EQ(R.Format, pf24bit);
    EXPECT_EQ(Rgb(R.Image), RgbPixels) << Version;
  }
}

TEST(PspLoad, FourChannelsGiveA32BitBitmapAndMasksDoNotReplaceTheImage) {
  TPspFile F = RgbFile(5);
  // A fourth channel with bitmap type 1 raises the format to pf32bit while the RGB values stay the
  // same.
  F.Layers[0].Channels.push_back(Plane(0, Bytes(8, 0xEE), 1)); // transparency mask
  TResult R = Load(F.Build());
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Format, pf32bit);
  EXPECT_EQ(Rgb(R.Image), RgbPixels);

  // Gray image: the mask is stored as a "composite" channel after the image.
  TPspFile G;
  G.Depth = 8;
  G.Grey = true;
  // Index 7 maps to palette grey 7 * 20 = 140; the mask plane of 9s must not overwrite it.
  G.Layers.push_back({1, {Plane(0, {0, 1, 2, 3, 4, 5, 6, 7}), Plane(0, Bytes(8, 9), 1)}});
  G.PaletteCount = 10;
  for (int i = 0; i < 10; ++i)
    G.PaletteBGRA.insert(G.PaletteBGRA.end(),
                         {std::uint8_t(i * 20), std::uint8_t(i * 20), std::uint8_t(i * 20), 0});
  R = Load(G.Build());
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Image.Pixels[4 * 7], 140);
}

TEST(PspLoad, IndexedImagesTakeThePaletteBlock) {
  TPspFile F;
  F.Version = 3;
  F.Depth = 8;
  F.PaletteCount = 300; // more entries than a palette holds
  for (int i = 0; i < 300; ++i)
    F.PaletteBGRA.insert(F.PaletteBGRA.end(), {std::uint8_t(i), 2, 3, 0});
  F.Layers.push_back({0, {Plane(0, {0, 1, 2, 3, 255, 254, 9, 8})}});
  TResult R = Load(F.Build());
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Format, pf8bit);
  EXPECT_EQ(R.PaletteCount, 256u);
  // Blue, green, red order in the file.
  EXPECT_EQ(Bytes(R.Image.Pixels.begin() + 4, R.Image.Pixels.begin() + 8), (Bytes{3, 2, 1, 255}));
  // Pixel 4 holds index 255, whose stored blue byte is 255, so the blue component is 255.
  EXPECT_EQ(R.Image.Pixels[4 * 4 + 2], 255);

  TPspFile One;
  One.Width = 10;
  // At 10 pixels per row, each 1-bit row takes 2 bytes read most significant bit first: row 0 is
  // 0x80 0x40 and row 1 is 0x01 0xFF.
  One.Depth = 1;
  One.PaletteCount = 2;
  One.PaletteBGRA = {0, 0, 255, 0, 0, 255, 0, 0};
  One.Layers.push_back({1, {Plane(0, {0x80, 0x40, 0x01, 0xFF})}});
  R = Load(One.Build());
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Format, pf1bit);
  EXPECT_EQ(R.Image.Pixels[0], 0); // pixel 0 set: entry 1 is green
  EXPECT_EQ(R.Image.Pixels[1], 255);
  EXPECT_EQ(R.Image.Pixels[4], 255);                  // pixel 1: entry 0 is red
  EXPECT_EQ(R.Image.Pixels[4 * 10 + 4 * 7 + 1], 255); // row 1, pixel 7 (byte 0x01)
}

TEST(PspLoad, FourBitRowsArePackedUnlessTheStoredSizeSaysOtherwise) {
  TPspFile F;
  F.Width = 4;
  F.Depth = 4;
  F.Grey = true;
  F.PaletteCount = 16;
  for (int i = 0; i < 16; ++i)
    F.PaletteBGRA.insert(F.PaletteBGRA.end(),
                         {std::uint8_t(i * 17), std::uint8_t(i * 17), std::uint8_t(i * 17), 0});
  // Packed rows are 2 bytes for 4 pixels, so row 1 starts with the nibble 4, which maps to grey 4
  // * 17 = 68.
  F.Layers.push_back({1, {Plane(0, {0x01, 0x23, 0x45, 0x67})}});
  TResult R = Load(F.Build());
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Format, pf4bit);
  EXPECT_EQ(R.Image.Pixels[4 * 4], 4 * 17);                            // row 1 starts with 4
  F.Layers[0].Channels[0].Data = {0x01, 0x23, 0xFF, 0x45, 0x67, 0xFF}; // rows of width div 2 + 1
  R = Load(F.Build());
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Image.Pixels[4 * 4], 4 * 17);
}

TEST(PspLoad, CompressedChannels) {
  TPspFile F = RgbFile(5);
  // Run-length: literal of 3, run of 5.
  F.Compression = 1;
  for (TChannel& C : F.Layers[0].Channels) {
    Bytes D = C.Data;
    // Each plane becomes a literal of 3 bytes followed by a run of 5 copies of byte 3, for 8
    // pixels. Pixel 7's green is therefore 40.
    C.Data = {3, D[0], D[1], D[2], 0x85, D[3]};
  }
  TResult R = Load(F.Build());
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Image.Pixels[4 * 7 + 1], 40);

  F = RgbFile(5);
  F.Compression = 2;
  for (TChannel& C : F.Layers[0].Channels) {
    // compress2 shrinks Size to the real output length, and 64 bytes are ample for an 8-byte
    // plane.
    uLongf Size = 64;
    Bytes Z(Size);
    compress2(Z.data(), &Size, C.Data.data(), static_cast<uLong>(C.Data.size()), 9);
    Z.resize(Size);
    C.Data = Z;
  }
  R = Load(F.Build());
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(Rgb(R.Image), RgbPixels);
}

TEST(PspLoad, RunLengthPacketsCarryOnAcrossRows) {
  // Channels of 4 x 2 expanded a row at a time: packets cut at the end of row 0 go on in row 1.
  struct TCase {
    const char* Name;
    Bytes Red;
    std::uint32_t Uncompressed;
    Bytes Expected;
  } Cases[] = {
      {"literal across rows", {6, 1, 2, 3, 4, 5, 6, 0x82, 9}, 0, {1, 2, 3, 4, 5, 6, 9, 9}},
      {"run across rows", {1, 7, 0x86, 8, 0x81, 3}, 0, {7, 8, 8, 8, 8, 8, 8, 3}},
      {"run without its value ends the data", {2, 1, 2, 0x83}, 0, {1, 2, 0, 0, 0, 0, 0, 0}},
      {"literal cut by the data", {7, 1, 2, 3, 4, 5}, 0, {1, 2, 3, 4, 5, 0, 0, 0}},
      {"output stops at the uncompressed size", {0x88, 5}, 5, {5, 5, 5, 5, 5, 0, 0, 0}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPspFile F = RgbFile(5);
    F.Compression = 1;
    F.Layers[0].Channels[0].Data = C.Red;
    F.Layers[0].Channels[0].Uncompressed = C.Uncompressed;
    // 0x88 expands to a run of 8 zeros, so only the red plane varies between cases.
    F.Layers[0].Channels[1].Data = {0x88, 0};
    F.Layers[0].Channels[2].Data = {0x88, 0};
    TResult R = Load(F.Build());
    ASSERT_TRUE(R.Ok) << R.Error;
    Bytes Red;
    for (std::size_t i = 0; i < R.Image.Pixels.size(); i += 4)
      Red.push_back(R.Image.Pixels[i]);
    EXPECT_EQ(Red, C.Expected);
  }
}

TEST(PspLoad, LayersOfOtherTypesAreSkipped) {
  TPspFile F = RgbFile(5);
  // Two type 2 layers come before the raster layer. Each of the three layers still adds a "Loading
  // data..." stage, even the ones that are skipped.
  TLayer Vector{2, {Plane(1, Bytes(8, 0xAA))}};
  F.Layers.insert(F.Layers.begin(), {Vector, Vector});
  TResult R = Load(F.Build());
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(Rgb(R.Image), RgbPixels);
  EXPECT_EQ(R.Starts, (std::vector<std::string>{"Preparing...", "Loading data...", "Loading data...",
                                                "Loading data...", "Transfering..."}));
  // Version 3 reads only type 0.
  F = RgbFile(3);
  F.Layers[0].Type = 1;
  R = Load(F.Build());
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(Rgb(R.Image), Bytes(24, 0)); // no suitable layer: a blank bitmap of the attribute size
}

TEST(PspLoad, BlockWalkEndsAtAForeignHeader) {
  TPspFile F = RgbFile(5);
  // Forty 'x' bytes do not begin with a block signature, so the block walk stops there and the
  // load still succeeds.
  F.Trailer = Bytes(40, 'x');
  TResult R = Load(F.Build());
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(Rgb(R.Image), RgbPixels);
}

TEST(PspErrors, FailureTexts) {
  TPspFile Jpeg = RgbFile(5);
  Jpeg.Compression = 3;
  TPspFile TwoBit = RgbFile(5);
  TwoBit.Depth = 2;
  TPspFile Huge = RgbFile(5);
  // Its expected text is empty, so only the failure itself is checked.
  Huge.Width = Huge.Height = 0x7FFFFFFF;
  TPspFile NoColumns = RgbFile(5);
  NoColumns.Width = 0;
  NoColumns.Height = 0x7FFFFFFF;
  Bytes Lying = RgbFile(5).Build();
  // The first channel's stored length claims 4 GB.
  std::size_t At = Lying.size() - 3 * (10 + 16 + 8) + 10 + 4;
  Lying[At] = Lying[At + 1] = Lying[At + 2] = Lying[At + 3] = 0xFF;
  Bytes Whole = RgbFile(5).Build();
  TPspFile Rle = RgbFile(5);
  Rle.Compression = 1;
  Bytes RleLying = Rle.Build();
  RleLying[At] = RleLying[At + 1] = RleLying[At + 2] = RleLying[At + 3] = 0xFF;
  struct TCase {
    const char* Name;
    Bytes File;
    std::string Message;
  } Cases[] = {
      {"JPEG channels", Jpeg.Build(),
       "Cannot load image. The compression scheme is not supported for PSP files."},
      {"2-bit", TwoBit.Build(), "Invalid color format in PSP file."},
      {"pixel limit", Huge.Build(), ""},
      {"no columns, 2^31 - 1 rows", NoColumns.Build(), "Invalid image size 0 x 2147483647."},
      {"packed length", RleLying, "Stream read error"},
      {"short file", Bytes(Whole.begin(), Whole.begin() + 60), "Stream read error"},
  };
  // An uncompressed channel reads only what its plane holds, whatever its stored length claims.
  EXPECT_EQ(Rgb(Load(Lying).Image), RgbPixels);
  for (const TCase& C : Cases) {
    TResult R = Load(C.File);
    EXPECT_FALSE(R.Ok) << C.Name;
    // An empty expected message means the case checks only that the load fails.
    if (!C.Message.empty()) {
      EXPECT_EQ(R.Error, C.Message) << C.Name;
    }
  }
}

TEST(PspErrors, TruncatedFilesNeverReadOutside) {
  // A deflated version 10 file with an extension block, so that truncation reaches every kind of
  // block.
  TPspFile F = RgbFile(10);
  F.Compression = 2;
  F.Layers[0].ExtensionBlock = true;
  for (TChannel& C : F.Layers[0].Channels) {
    uLongf Size = 64;
    Bytes Z(Size);
    compress2(Z.data(), &Size, C.Data.data(), static_cast<uLong>(C.Data.size()), 9);
    Z.resize(Size);
    C.Data = Z;
  }
  Bytes File = F.Build();
  SetMaxPixels(1 << 16); // flipped size bytes stay cheap
  // The outcomes are not checked; every prefix of the file, including the empty one, just has to
  // load or throw.
  for (std::size_t Cut = 0; Cut < File.size(); ++Cut)
    Load(Bytes(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(Cut)));
  // Starting at 36 keeps the signature and version intact while each later byte is inverted in
  // turn.
  for (std::size_t i = 36; i < File.size(); ++i) {
    Bytes Bad = File;
    Bad[i] ^= 0xFF;
    Load(Bad);
  }
  // The default limit is restored so that later tests see it.
  SetMaxPixels(DefaultMaxPixels);
}

// Skipped when no corpus folder is configured. The loaded images are kept by name for the
// cross-checks below.
TEST(PspCorpus, EveryFileLoads) {
  std::string Dir = test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  struct TCase {
    const char* Name;
    int Width, Height;
  } Cases[] = {{"00_multi_colors.psp", 64, 64}, {"01_quadrants.psp", 64, 64},
               {"06_game_hex.psp", 124, 107},   {"10_rle_comp.psp", 64, 64},
               {"11_version_six.psp", 64, 64},  {"256_layers_04.psp", 256, 256},
               {"Image3.psp", 64, 64},          {"PSP.psp", 8, 8}};
  std::map<std::string, TRGBAImage> Images;
  for (const TCase& C : Cases) {
    TResult R = Load(test::ReadFileBytes(Dir + "/psp/" + C.Name));
    ASSERT_TRUE(R.Ok) << C.Name << ": " << R.Error;
    EXPECT_EQ(R.Image.Width, C.Width) << C.Name;
    EXPECT_EQ(R.Image.Height, C.Height) << C.Name;
    Images[C.Name] = R.Image;
  }
  // The same picture stored plain, run-length encoded and in the version 4 format.
  EXPECT_EQ(Images["10_rle_comp.psp"].Pixels, Images["00_multi_colors.psp"].Pixels);
  EXPECT_EQ(Images["11_version_six.psp"].Pixels, Images["00_multi_colors.psp"].Pixels);
  // A deflate-compressed 8 x 8 white layer.
  EXPECT_EQ(Rgb(Images["PSP.psp"]), Bytes(8 * 8 * 3, 255));
}

} // namespace
} // namespace pictoria

namespace pictoria {
namespace {

// The image size is checked whatever the result; R.Error is printed only on a mismatch.
TEST(PspLoad, AWidthOfZeroWithAHugeHeightLoadsEmptyAtOnce) {
  TPspFile F = RgbFile(5);
  F.Width = 0;
  F.Height = 0x7FFFFFFF;
  TResult R = Load(F.Build());
  EXPECT_EQ(R.Image.Pixels.size(), 0u) << R.Error;
}

} // namespace
} // namespace pictoria

namespace pictoria {
namespace {

// The bank of composite images (block 16) of a file of version 4 on: the attributes of one image
// (Width x Height, compression 3 = JPEG, Type 1 = thumbnail), then its JPEG sub-block holding Jpeg.
Bytes CompositeBank(const TPspFile& F, std::uint32_t Width, std::uint32_t Height, std::uint16_t Type,
                    const Bytes& Jpeg) {
  // The bank body starts with its length, 8, and an image count of 1. The attribute sub-block
  // length 24 covers 4+4+4+2+2+2+4+2 bytes, and the JPEG sub-block header length 14 covers
  // 4+4+4+2.
  Bytes Body;
  Put32(Body, 8);
  Put32(Body, 1);
  Bytes A;
  Put32(A, 24);
  Put32(A, Width);
  Put32(A, Height);
  Put16(A, 24);
  Put16(A, 3);
  Put16(A, 1);
  Put32(A, 1u << 24);
  Put16(A, Type);
  Append(Body, F.Block(17, A));
  Bytes J;
  Put32(J, 14);
  Put32(J, static_cast<std::uint32_t>(Jpeg.size()));
  Put32(J, Width * Height * 3);
  Put16(J, 0);
  Append(J, Jpeg);
  Append(Body, F.Block(18, J));
  return F.Block(16, Body);
}

} // namespace

// A thumbnail load takes the JPEG thumbnail from the composite image bank when it holds the pixels
// asked for; otherwise, or when it cannot be read, the layer is loaded as always.
TEST(PspLoad, ThumbnailLoadsTakeTheBanksJpegThumbnailWhenItIsBigEnough) {
  // A uniform colour encoded at quality 95; the lossy result is checked with a tolerance of 6.
  auto Jpeg = [](int W, int H) {
    Bytes Green;
    for (int i = 0; i < W * H; ++i)
      Append(Green, {30, 200, 40});
    return test::CompressJpeg(W, H, 3, JCS_RGB, Green, 95);
  };
  struct TCase {
    const char* Name;
    int Version;
    std::uint32_t Width, Height;
    std::uint16_t Type;
    Bytes Data;
    int Wanted;
    bool Used;
  };
  // Bytes the JPEG decoder cannot decode into an image, as in the "cannot be read" case.
  const Bytes Broken = {0xFF, 0xD8, 0xFF, 0xC0, 0, 4, 1, 2};
  // A wanted size of 4 or 3 is met by the 4 x 2 thumbnail but not by a 2 x 1 one. A wanted size of
  // 0 always loads the layer.
  const TCase Cases[] = {
      {"big enough", 5, 4, 2, 1, Jpeg(4, 2), 4, true},
      {"also in version 4", 4, 4, 2, 1, Jpeg(4, 2), 3, true},
      {"the whole image wanted", 5, 4, 2, 1, Jpeg(4, 2), 0, false},
      {"smaller than asked", 5, 2, 1, 1, Jpeg(2, 1), 4, false},
      {"a composite, not a thumbnail", 5, 4, 2, 0, Jpeg(4, 2), 4, false},
      {"the size differs from its attributes", 5, 4, 2, 1, Jpeg(2, 1), 4, false},
      {"cannot be read", 5, 4, 2, 1, Broken, 4, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPspFile F = RgbFile(C.Version);
    // F is passed so the bank's block headers match the file version.
    F.BeforeLayers = CompositeBank(F, C.Width, C.Height, C.Type, C.Data);
    TPSPGraphic G;
    // The wanted size has to be set before the load, which is why Load accepts an existing
    // graphic.
    G.SetWantedSize(C.Wanted);
    const TResult R = Load(F.Build(), &G);
    ASSERT_TRUE(R.Ok) << R.Error;
    if (!C.Used) {
      EXPECT_EQ(Rgb(R.Image), RgbPixels);
      continue;
    }
    ASSERT_EQ(R.Image.Width, 4);
    ASSERT_EQ(R.Image.Height, 2);
    for (std::size_t i = 0; i < R.Image.Pixels.size(); i += 4) {
      EXPECT_NEAR(R.Image.Pixels[i], 30, 6);
      EXPECT_NEAR(R.Image.Pixels[i + 1], 200, 6);
      EXPECT_NEAR(R.Image.Pixels[i + 2], 40, 6);
    }
  }
  // The thumbnail flattens every layer where the image shown is the first one: a file of two layers
  // loads its layer.
  TPspFile Layered = RgbFile(5);
  // Two identical layers: even a valid, large enough thumbnail is passed over, and the layer is
  // loaded.
  Layered.Layers.push_back(Layered.Layers[0]);
  Layered.BeforeLayers = CompositeBank(Layered, 4, 2, 1, Jpeg(4, 2));
  TPSPGraphic G;
  G.SetWantedSize(4);
  const TResult R = Load(Layered.Build(), &G);
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(Rgb(R.Image), RgbPixels);
}

} // namespace pictoria
