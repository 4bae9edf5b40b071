/*
 * Builds small cel images in memory with Cel and checks TAutodeskGraphic against them: sniffing
 * that must leave the stream position unchanged, decoding of an 8-bit indexed image with a 6-bit
 * palette, tolerance of short pixel data, the exact failure texts and, when present, real corpus
 * files. Each test makes its own graphic and stream.
 */
#include "graphics/readers/Autodesk.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A cel: header, 256-entry 6-bit palette (entry i = i mod 64, 63 - i mod 64, 7), then Pixels.
Bytes Cel(std::uint16_t Width, std::uint16_t Height, const Bytes& Pixels, std::uint8_t Compression = 0,
          std::uint16_t Magic = 0x9119) {
  // The header is 32 bytes with width and height as little-endian words at 2 and 4; the 768
  // palette bytes follow at offset 32, so header plus palette is 800 bytes.
  Bytes B(32, 0);
  B[0] = std::uint8_t(Magic);
  B[1] = std::uint8_t(Magic >> 8);
  B[2] = std::uint8_t(Width);
  B[3] = std::uint8_t(Width >> 8);
  B[4] = std::uint8_t(Height);
  B[5] = std::uint8_t(Height >> 8);
  // Byte 11 is the compression flag; a value of 1 makes AcceptsStream refuse the file.
  B[10] = 8;
  B[11] = Compression;
  // Entry 0 is stored as (0, 63, 7) and entry 63 as (63, 0, 7); times 4 they load as (0, 252, 28)
  // and (252, 0, 28).
  for (int i = 0; i < 256; ++i) {
    B.push_back(std::uint8_t(i % 64));
    B.push_back(std::uint8_t(63 - i % 64));
    B.push_back(7);
  }
  B.insert(B.end(), Pixels.begin(), Pixels.end());
  return B;
}

using TEvent = test::TNotification;

TEST(AutodeskGraphic, AcceptsStreamChecksMagicDepthAndCompressionAndRestoresThePosition) {
  // Cutting back to 32 bytes drops the palette, so a valid header alone must be refused.
  Bytes HeaderOnly = Cel(2, 2, {});
  HeaderOnly.resize(32);
  struct TCase {
    const char* Name;
    Bytes File;
    bool Expected;
  } Cases[] = {
      {"good", Cel(2, 2, Bytes(4)), true},
      {"wrong magic", Cel(2, 2, Bytes(4), 0, 0xAF12), false},
      {"compressed", Cel(2, 2, Bytes(4), 1), false},
      {"only a header", HeaderOnly, false},
  };
  for (const TCase& C : Cases) {
    // Two leading bytes place the cel at position 2, so sniffing must start there and seek back
    // there whether it accepts or refuses.
    Bytes File = Bytes{0xAA, 0xBB};
    File.insert(File.end(), C.File.begin(), C.File.end());
    TMemoryStream Stream(File);
    Stream.SetPosition(2);
    EXPECT_EQ(TAutodeskGraphic::AcceptsStream(Stream), C.Expected) << C.Name;
    EXPECT_EQ(Stream.Position(), 2) << C.Name;
  }
}

TEST(AutodeskGraphic, LoadsRowsTopDownWithTheSixBitPaletteShiftedLeft) {
  TAutodeskGraphic G;
  test::TNotificationRecorder Recorder(G);
  const auto& Events = Recorder.Events;
  Bytes File = Cel(3, 2, {0, 1, 63, 2, 3, 4});
  TMemoryStream Stream(File);
  G.LoadFromStream(Stream);

  ASSERT_EQ(G.PixelFormat(), pf8bit);
  ASSERT_EQ(G.Width(), 3);
  ASSERT_EQ(G.Height(), 2);
  ASSERT_EQ(G.Palette().Count(), 256u);
  EXPECT_EQ(G.Palette()[0], (TPaletteEntry{0, 252, 28, 0}));
  EXPECT_EQ(G.Palette()[63], (TPaletteEntry{252, 0, 28, 0}));
  EXPECT_EQ(Bytes(G.ScanLine(0), G.ScanLine(0) + 3), (Bytes{0, 1, 63}));
  EXPECT_EQ(Bytes(G.ScanLine(1), G.ScanLine(1) + 3), (Bytes{2, 3, 4}));
  EXPECT_EQ(G.Properties().ColorLayout, clIndexed);
  EXPECT_EQ(G.Properties().CompressionKind, icNone);

  // One running event per row: 0 for row 0 and 50 for row 1 of 2.
  std::vector<TEvent> Expected{{psStarting, 0, false, "Transfering..."},
                               {psRunning, 0, true, ""},
                               {psRunning, 50, true, ""},
                               {psEnding, 0, false, ""}};
  EXPECT_EQ(Events, Expected);
}

// Loading skips AcceptsStream's compression check, so the flagged rows are copied as stored.
TEST(AutodeskGraphic, CompressedHeaderIsStillReadAsRawRows) {
  TAutodeskGraphic G;
  Bytes File = Cel(2, 1, {9, 8}, 1);
  TMemoryStream Stream(File);
  G.LoadFromStream(Stream);
  EXPECT_EQ(Bytes(G.ScanLine(0), G.ScanLine(0) + 2), (Bytes{9, 8}));
}

// Three of six pixel bytes are present: row 0 gets 5, 6, row 1 gets 7 and a zero, and row 2 stays
// zero with no read error.
TEST(AutodeskGraphic, MissingPixelDataLeavesBlankRows) {
  TAutodeskGraphic G;
  Bytes File = Cel(2, 3, {5, 6, 7});
  TMemoryStream Stream(File);
  G.LoadFromStream(Stream);
  ASSERT_EQ(G.Height(), 3);
  EXPECT_EQ(Bytes(G.ScanLine(0), G.ScanLine(0) + 2), (Bytes{5, 6}));
  EXPECT_EQ(G.ScanLine(1)[1], 0);
  EXPECT_EQ(G.ScanLine(2)[0], 0);
}

TEST(AutodeskGraphic, FailureTexts) {
  Bytes Short = Cel(2, 2, {});
  Short.resize(32 + 100); // palette cut off
  struct TCase {
    const char* Name;
    Bytes File;
    std::string Message;
  } Cases[] = {
      {"wrong magic", Cel(2, 2, Bytes(4), 0, 0x1234),
       "Cannot load image. Invalid or unexpected Autodesk image format."},
      {"empty", Bytes{}, "Stream read error"},
      {"header cut off", Bytes{0x19, 0x91, 1, 0}, "Stream read error"},
      {"palette cut off", Short, "Stream read error"},
      {"no columns", Cel(0, 65535, {}), "Invalid image size 0 x 65535."},
      {"no rows", Cel(2, 0, {}), "Invalid image size 2 x 0."},
      {"too large", Cel(65535, 65535, {}),
       "Image too large: 65535 x 65535 pixels exceeds the limit of 268435456 pixels."},
  };
  // The 4-byte file has the right magic yet fails as a read error, so the whole header is read
  // before the magic is judged; the size cases carry no pixels, so sizes are checked before pixel
  // data.
  for (const TCase& C : Cases)
    EXPECT_EQ(test::LoadError<TAutodeskGraphic>(C.File), C.Message) << C.Name;
}

TEST(AutodeskGraphic, CorpusCelsLoadAndAnimatorProCelIsRefused) {
  std::string Dir = test::CorpusDir();
  // Without the corpus the test is skipped, not failed.
  if (Dir.empty()) GTEST_SKIP() << "corpus folder not present";
  struct TCase {
    const char* File;
    int Width, Height;
  } Cases[] = {{"CRSHAIR.CEL", 314, 146}, {"ZIN.CEL", 6, 6}, {"ZOUT.CEL", 6, 5}};
  for (const TCase& C : Cases) {
    TAutodeskGraphic G;
    G.LoadFromFile(Dir + "/cel/" + C.File);
    EXPECT_EQ(G.Width(), C.Width) << C.File;
    EXPECT_EQ(G.Height(), C.Height) << C.File;
    // 6-bit palette: every component is a multiple of 4.
    for (const TPaletteEntry& E : G.Palette().Entries())
      EXPECT_EQ((E.peRed | E.peGreen | E.peBlue) & 3, 0) << C.File;
  }
  // RED.CEL must be refused with the same text as a wrong magic.
  EXPECT_EQ(test::LoadError<TAutodeskGraphic>(test::ReadFileBytes(Dir + "/cel/RED.CEL")),
            "Cannot load image. Invalid or unexpected Autodesk image format.");
}

} // namespace
} // namespace pictoria
