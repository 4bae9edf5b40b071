/*
 * Builds PCX files from a THeader and raw data with Pcx and checks TPCXGraphic: which headers
 * AcceptsStream and ReadProperties take, how each plane and bit layout becomes a pixel format and
 * palette, run decoding across rows, damaged or oversized files and the notification order. Tests
 * reuse one graphic across loads, so each load must fully replace the previous image.
 */
#include "graphics/readers/Pcx.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Defaults describe a valid 2 x 2 image of one 8-bit plane, run-length encoded, with 2 bytes per
// line; tests change only the fields they need.
struct THeader {
  std::uint8_t Manufacturer = 10;
  std::uint8_t Version = 5;
  std::uint8_t Encoding = 1;
  std::uint8_t Bits = 8;
  // The bounds are inclusive, so width is XMax - XMin + 1 and height YMax - YMin + 1.
  std::uint16_t XMin = 0, YMin = 0, XMax = 1, YMax = 1;
  std::uint16_t HRes = 72, VRes = 96;
  Bytes ColorMap = Bytes(48, 0);
  std::uint8_t Planes = 1;
  std::uint16_t BytesPerLine = 2;
  std::uint16_t PaletteInfo = 1;
};

void PutWord(Bytes& B, std::size_t At, std::uint16_t V) {
  B[At] = std::uint8_t(V);
  B[At + 1] = std::uint8_t(V >> 8);
}

// The header is 128 bytes, with the 48-byte colour map at 16, planes at 65, bytes per line at 66
// and palette information at 68.
Bytes Pcx(const THeader& H, const Bytes& Data) {
  Bytes B(128, 0);
  B[0] = H.Manufacturer;
  B[1] = H.Version;
  B[2] = H.Encoding;
  B[3] = H.Bits;
  PutWord(B, 4, H.XMin);
  PutWord(B, 6, H.YMin);
  PutWord(B, 8, H.XMax);
  PutWord(B, 10, H.YMax);
  PutWord(B, 12, H.HRes);
  PutWord(B, 14, H.VRes);
  std::copy(H.ColorMap.begin(), H.ColorMap.end(), B.begin() + 16);
  B[65] = H.Planes;
  PutWord(B, 66, H.BytesPerLine);
  PutWord(B, 68, H.PaletteInfo);
  return test::Concat({B, Data});
}

using test::Concat;

TEST(PCXGraphic, AcceptsStream) {
  struct TCase {
    const char* Name;
    std::uint8_t Manufacturer, Version, Encoding;
    std::size_t DataBytes;
    bool Expected;
  };
  // Manufacturer 10 is taken with versions 5, 2 and 3 but not 4; 205 is refused here though
  // loading accepts it, and a header with no data byte is refused.
  const std::vector<TCase> Cases{
      {"valid", 10, 5, 1, 1, true},
      {"manufacturer 12", 12, 0, 0, 1, true},
      {"version 2", 10, 2, 1, 1, true},
      {"version 3", 10, 3, 1, 1, true},
      {"screen capture", 205, 5, 1, 1, false},
      {"version 4", 10, 4, 1, 1, false},
      {"encoding 2", 10, 5, 2, 1, false},
      {"header only", 10, 5, 1, 0, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    THeader H;
    H.Manufacturer = C.Manufacturer;
    H.Version = C.Version;
    H.Encoding = C.Encoding;
    Bytes File = Pcx(H, Bytes(C.DataBytes, 0));
    // Two leading bytes check that sniffing starts at the current position and restores it.
    File.insert(File.begin(), 2, 0xFF);
    TMemoryStream Stream(File);
    Stream.SetPosition(2);
    EXPECT_EQ(TPCXGraphic::AcceptsStream(Stream), C.Expected);
    EXPECT_EQ(Stream.Position(), 2);
  }
}

TEST(PCXGraphic, ReadProperties) {
  THeader H;
  H.XMin = 10;
  H.XMax = 19;
  H.YMin = 5;
  H.YMax = 7;
  H.Planes = 3;
  H.Encoding = 0;
  Bytes File = Pcx(H, {});
  TMemoryStream Stream(File);
  TPCXGraphic G;
  ASSERT_TRUE(G.ReadProperties(Stream, 0));
  const TImageProperties& P = G.Properties();
  // 19 - 10 + 1 = 10 columns and 7 - 5 + 1 = 3 rows; three 8-bit planes give 24-bit RGB, and
  // encoding 0 means no compression.
  EXPECT_EQ(P.ImageWidth, 10);
  EXPECT_EQ(P.ImageHeight, 3);
  EXPECT_EQ(P.SampleCount, 3);
  EXPECT_EQ(P.SampleBits, 8);
  EXPECT_EQ(P.PixelBits, 24);
  EXPECT_EQ(P.ColorLayout, clRGB);
  EXPECT_EQ(P.CompressionKind, icNone);
  EXPECT_EQ(P.DpiX, 72.0f);
  EXPECT_EQ(P.DpiY, 96.0f);

  // An unknown manufacturer makes ReadProperties return false rather than throw.
  H.Manufacturer = 7;
  File = Pcx(H, {});
  TMemoryStream Other(File);
  EXPECT_FALSE(G.ReadProperties(Other, 0));
}

TEST(PCXGraphic, OneBitAndTwoBit) {
  TPCXGraphic G;
  THeader H;
  H.Bits = 1;
  H.XMax = 9; // 10 pixels, 2 bytes per line
  H.YMax = 1;
  // A run that crosses from the first row into the second.
  test::LoadFromBytes(G, Pcx(H, {0xC3, 0xAA, 0x55}));
  EXPECT_EQ(G.PixelFormat(), pf1bit);
  ASSERT_EQ(G.Palette().Count(), 2u);
  EXPECT_EQ(G.Palette()[0], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(G.Palette()[1], (TPaletteEntry{255, 255, 255, 0}));
  // 0xC3 has both top bits set, so it is a run of 3 copies of 0xAA: two fill row 0, one starts row
  // 1, and 0x55 is a literal.
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{0xAA, 0xAA}));
  EXPECT_EQ(test::RowBytes(G, 1), (Bytes{0xAA, 0x55}));

  // Two bits per pixel become a 4-bit bitmap; the header colours are spread to match.
  H.Bits = 2;
  H.XMax = 3;
  H.YMax = 0;
  H.BytesPerLine = 1;
  H.ColorMap[3] = 200; // colour 1 is red
  test::LoadFromBytes(G, Pcx(H, {0x1B}));
  EXPECT_EQ(G.PixelFormat(), pf4bit);
  // 0x1B holds the 2-bit values 0, 1, 2, 3, widened to nibbles 0, 5, 10, 15, so value v lands at
  // palette index 5 * v.
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{0x05, 0xAF}));
  EXPECT_EQ(G.Palette()[5], (TPaletteEntry{200, 0, 0, 0}));
  // ToRGBA has four bytes per pixel, so byte 4 is pixel 1's red, taken from header colour 1 at
  // index 5.
  EXPECT_EQ((G.ToRGBA().Pixels[4]), 200);
}

TEST(PCXGraphic, SixteenColours) {
  TPCXGraphic G;
  THeader H;
  H.Bits = 1;
  H.Planes = 4;
  H.XMax = 7;
  H.YMax = 0;
  H.BytesPerLine = 1;
  for (int I = 0; I < 48; ++I)
    H.ColorMap[I] = static_cast<std::uint8_t>(I);
  // Plane k holds bit k of each pixel: pixels 0..7 get the values 1, 2, 4, 8, 15, 0, 3, 12.
  const Bytes Planes{0b10001010, 0b01001010, 0b00101001, 0b00011001};
  H.Encoding = 0;
  test::LoadFromBytes(G, Pcx(H, Planes));
  EXPECT_EQ(G.PixelFormat(), pf4bit);
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{0x12, 0x48, 0xF0, 0x3C}));
  ASSERT_EQ(G.Palette().Count(), 16u);
  // Entry k comes from colour map bytes 3k to 3k + 2, so entry 2 is 6, 7, 8.
  EXPECT_EQ(G.Palette()[2], (TPaletteEntry{6, 7, 8, 0}));

  // Gray palette information, and version 3 (the system's 16 colours).
  H.PaletteInfo = 2;
  test::LoadFromBytes(G, Pcx(H, Planes));
  // Gray palette information gives 16 even steps, 255 / 15 = 17 apart.
  EXPECT_EQ(G.Palette()[1], (TPaletteEntry{17, 17, 17, 0}));
  H.PaletteInfo = 1;
  H.Version = 3;
  test::LoadFromBytes(G, Pcx(H, Planes));
  // Version 3 ignores the header colours and uses a fixed 16-colour palette.
  EXPECT_EQ(G.Palette()[9], (TPaletteEntry{255, 0, 0, 0}));
  EXPECT_EQ(G.Palette()[7], (TPaletteEntry{192, 192, 192, 0}));

  // One plane of four bits.
  H = THeader{};
  H.Bits = 4;
  H.XMax = 2;
  H.YMax = 0;
  // One 4-bit plane is already nibble-packed and is copied unchanged.
  test::LoadFromBytes(G, Pcx(H, {0x12, 0x30}));
  EXPECT_EQ(G.PixelFormat(), pf4bit);
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{0x12, 0x30}));
}

TEST(PCXGraphic, EightBitPalettes) {
  TPCXGraphic G;
  THeader H;
  H.YMax = 0;
  Bytes Section(769, 0);
  Section[0] = 12;
  Section[1 + 3 * 7] = 100; // entry 7: red 100
  // The palette section is not pixel data: the data ends before it.
  Bytes File = Pcx(H, {7, 0xC1, 9});
  File.insert(File.end(), Section.begin(), Section.end());
  test::LoadFromBytes(G, File);
  EXPECT_EQ(G.PixelFormat(), pf8bit);
  // The palette section starts with marker 12, then 256 RGB triples.
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{7, 9}));
  ASSERT_EQ(G.Palette().Count(), 256u);
  EXPECT_EQ(G.Palette()[7], (TPaletteEntry{100, 0, 0, 0}));

  // Without the marker: gray with palette information 2, else no palette at all.
  H.PaletteInfo = 2;
  Bytes Gray = Pcx(H, {7, 0xC1, 9});
  Gray.insert(Gray.end(), 769, 0);
  test::LoadFromBytes(G, Gray);
  EXPECT_EQ(G.Palette()[9], (TPaletteEntry{9, 9, 9, 0}));
  H.PaletteInfo = 1;
  Bytes None = Pcx(H, {7, 0xC1, 9});
  None.insert(None.end(), 769, 0);
  test::LoadFromBytes(G, None);
  // With palette information 1 and no marker the bitmap keeps no palette, but the pixels still
  // load.
  EXPECT_TRUE(G.Palette().Empty());
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{7, 9}));
}

TEST(PCXGraphic, TrueColour) {
  TPCXGraphic G;
  THeader H;
  H.Planes = 3;
  H.YMax = 0;
  H.Encoding = 0;
  test::LoadFromBytes(G, Pcx(H, {10, 11, 20, 21, 30, 31}));
  EXPECT_EQ(G.PixelFormat(), pf24bit);
  EXPECT_TRUE(G.Palette().Empty());
  // The three planes of a row hold all reds, then greens, then blues; the bitmap interleaves them
  // per pixel as blue, green, red.
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{30, 20, 10, 31, 21, 11}));

  // Four 8-bit planes add alpha.
  H.Planes = 4;
  test::LoadFromBytes(G, Pcx(H, {10, 11, 20, 21, 30, 31, 0, 200}));
  EXPECT_EQ(G.PixelFormat(), pf32bit);
  // A fourth plane is alpha, stored after blue in each 32-bit pixel.
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{30, 20, 10, 0, 31, 21, 11, 200}));
}

TEST(PCXGraphic, ScreenCapturesAndForeignFiles) {
  THeader H;
  H.Manufacturer = 205;
  H.YMax = 0;
  TPCXGraphic G;
  // Manufacturer 205 loads like a normal PCX file.
  test::LoadFromBytes(G, Pcx(H, Concat({{1, 2}, Bytes(769, 0)})));
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{1, 2}));

  // A foreign file is refused with a clear message rather than shown as an empty picture.
  H.Manufacturer = 3;
  EXPECT_EQ(test::LoadError<TPCXGraphic>(Pcx(H, {1, 2})),
            "Cannot load image. Invalid or unexpected PCX or SCR image format.");
}

TEST(PCXGraphic, DamagedFiles) {
  THeader H;
  H.XMax = 3;
  H.YMax = 1;
  H.BytesPerLine = 4;
  // Data that ends early leaves zeros, compressed or not (the 769 bytes stand for the palette section).
  const Bytes NoPalette(769, 0);
  TPCXGraphic G;
  // 0xC5 is a run of 5 sixes: four fill row 0 and one starts row 1, whose other bytes stay zero.
  test::LoadFromBytes(G, Pcx(H, Concat({{0xC5, 6}, NoPalette})));
  EXPECT_EQ(test::RowBytes(G, 1), (Bytes{6, 0, 0, 0}));
  H.Encoding = 0;
  test::LoadFromBytes(G, Pcx(H, Concat({{1, 2, 3, 4, 5}, NoPalette})));
  // Uncompressed, five bytes fill row 0 and the first byte of row 1.
  EXPECT_EQ(test::RowBytes(G, 1), (Bytes{5, 0, 0, 0}));

  THeader Empty = H;
  Empty.XMin = 1;
  Empty.XMax = 0;
  // An image without columns is refused before its rows are walked.
  EXPECT_EQ(test::LoadError<TPCXGraphic>(Pcx(Empty, {1, 2, 3})).find("Invalid image size 0 x "), 0u);

  // 100 bytes are shorter than the 128-byte header.
  EXPECT_EQ(test::LoadError<TPCXGraphic>(Bytes(100, 10)), "Stream read error");
  THeader Bad = H;
  Bad.Planes = 3;
  Bad.Bits = 1;
  // One-bit samples are accepted only in the one- and four-plane layouts tested above; three or
  // two planes are refused.
  EXPECT_EQ(test::LoadError<TPCXGraphic>(Pcx(Bad, {})), "Invalid color format in PCX file.");
  Bad.Planes = 2;
  Bad.Bits = 1;
  EXPECT_EQ(test::LoadError<TPCXGraphic>(Pcx(Bad, {})), "Invalid color format in PCX file.");
  Bad = H;
  // Three bytes per line cannot hold four 8-bit pixels.
  Bad.BytesPerLine = 3; // too short for 4 pixels
  EXPECT_EQ(test::LoadError<TPCXGraphic>(Pcx(Bad, {})),
            "Cannot load image. Invalid or unexpected PCX or SCR image format.");
  // Both oversized layouts must raise EInvalidGraphic; their texts are not pinned.
  Bad.BytesPerLine = 65535;
  Bad.YMax = 65534;
  Bad.Planes = 1;
  EXPECT_THROW(test::LoadFromBytes(G, Pcx(Bad, {})), EInvalidGraphic);
  Bad = H;
  Bad.XMax = Bad.YMax = 65534;
  Bad.BytesPerLine = 65535;
  EXPECT_THROW(test::LoadFromBytes(G, Pcx(Bad, {})), EInvalidGraphic);
}

TEST(PCXGraphic, NotificationSequence) {
  THeader H;
  TPCXGraphic G;
  test::TNotificationRecorder Recorder(G);
  const auto& Seen = Recorder.Lines;
  // 0xC4 is a run of four ones, filling the whole 2 x 2 image.
  test::LoadFromBytes(G, Pcx(H, {0xC4, 1}));
  // A preparing stage starts and ends before the transfer, which then reports once per row, at 0
  // and 50 for two rows.
  EXPECT_EQ(Seen, (std::vector<std::string>{"0 0 - 0 Preparing...", "2 0 - 0 ", "0 0 - 0 Transfering...",
                                            "1 0 r 0 ", "1 50 r 1 ", "2 0 - 2 "}));
}

TEST(PCXGraphic, Corpus) {
  // A plane layout this reader has no pixel format for.
  test::CheckCorpusFolder<TPCXGraphic>("pcx", {}, {{"animals.pcx", "Invalid color format in PCX file."}});
}

} // namespace
} // namespace pictoria
