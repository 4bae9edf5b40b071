#include "graphics/readers/Cut.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A CUT file: header and the given encoded rows.
Bytes Cut(std::uint16_t Width, std::uint16_t Height, std::initializer_list<Bytes> Rows) {
  Bytes B{
      std::uint8_t(Width), std::uint8_t(Width >> 8), std::uint8_t(Height), std::uint8_t(Height >> 8), 0, 0};
  for (const Bytes& R : Rows)
    B.insert(B.end(), R.begin(), R.end());
  return B;
}

// One encoded row: the 2-byte length, the packets and the terminating zero.
Bytes Row(const Bytes& Packets) {
  Bytes B(2 + Packets.size() + 1); // sized at once; the last byte stays 0
  B[0] = std::uint8_t(Packets.size() + 1);
  std::copy(Packets.begin(), Packets.end(), B.begin() + 2);
  return B;
}

// A palette file declaring HighestIndex + 1 entries; entry i is (i, 255 - i, i / 2) in 16-bit values,
// laid out in 512-byte blocks.
Bytes PaletteFile(std::uint16_t HighestIndex, std::size_t Blocks) {
  Bytes B(512 * Blocks, 0);
  B[12] = std::uint8_t(HighestIndex);
  B[13] = std::uint8_t(HighestIndex >> 8);
  std::size_t Offset = 40, Block = 0;
  for (std::size_t i = 0; i <= HighestIndex && i < 256; ++i) {
    if (Offset > 506) {
      ++Block;
      Offset = 0;
    }
    if (Block >= Blocks) break;
    std::uint8_t* E = &B[512 * Block + Offset];
    E[0] = std::uint8_t(i);
    E[1] = 0x7F; // high bytes are ignored
    E[2] = std::uint8_t(255 - i);
    E[4] = std::uint8_t(i / 2);
    Offset += 6;
  }
  return B;
}

Bytes Line(const TCUTGraphic& G, int Y) {
  return Bytes(G.ScanLine(Y), G.ScanLine(Y) + G.Width());
}

struct TFiles {
  std::string Dir = test::MakeTempDir();
  ~TFiles() {
    std::error_code E;
    std::filesystem::remove_all(Dir, E);
  }
};

TEST(CUTGraphic, NeverAcceptsAStream) {
  Bytes File = Cut(2, 1, {Row({2, 1, 2})});
  TMemoryStream Stream(File);
  EXPECT_FALSE(TCUTGraphic::AcceptsStream(Stream));
  EXPECT_EQ(Stream.Position(), 0);
}

TEST(CUTGraphic, StreamLoadDecodesRowsWithAGrayRampAndReportsEachRow) {
  TCUTGraphic G;
  using TEvent = test::TNotification;
  test::TNotificationRecorder Recorder(G);
  const auto& Events = Recorder.Events;
  // Row 0: a literal of 2 and a run of 3; row 1: a run of 5.
  Bytes File = Cut(5, 2, {Row({2, 10, 20, 0x83, 30}), Row({0x85, 7})});
  TMemoryStream Stream(File);
  G.LoadFromStream(Stream);

  ASSERT_EQ(G.PixelFormat(), pf8bit);
  ASSERT_EQ(G.Width(), 5);
  ASSERT_EQ(G.Height(), 2);
  EXPECT_EQ(Line(G, 0), (Bytes{10, 20, 30, 30, 30}));
  EXPECT_EQ(Line(G, 1), (Bytes{7, 7, 7, 7, 7}));
  ASSERT_EQ(G.Palette().Count(), 256u);
  EXPECT_EQ(G.Palette()[0], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(G.Palette()[200], (TPaletteEntry{200, 200, 200, 0}));
  EXPECT_EQ(G.Properties().CompressionKind, icRLE);
  EXPECT_EQ(G.Properties().ColorLayout, clIndexed);

  std::vector<TEvent> Expected{{psStarting, 0, false, "Transfering..."},
                               {psRunning, 0, true, ""},
                               {psRunning, 50, true, ""},
                               {psEnding, 0, false, ""}};
  EXPECT_EQ(Events, Expected);
}

TEST(CUTGraphic, RowsStayInsideTheScanLineAndTheData) {
  // Row 0 claims 100 pixels of run for a 3-pixel image; row 1 runs out of data mid-packet; row 2 has none.
  Bytes File = Cut(3, 3, {Row({0x80 | 100, 9}), Bytes{4, 0, 3, 1, 2}});
  TCUTGraphic G;
  TMemoryStream Stream(File);
  G.LoadFromStream(Stream);
  EXPECT_EQ(Line(G, 0), (Bytes{9, 9, 9}));
  EXPECT_EQ(Line(G, 1), (Bytes{1, 2, 0}));
  EXPECT_EQ(Line(G, 2), (Bytes{0, 0, 0}));
}

TEST(CUTGraphic, LoadFromFileTakesColoursFromTheCompanionPaletteFile) {
  TFiles Files;
  Bytes File = Cut(3, 1, {Row({3, 0, 1, 255})});
  test::WriteFileBytes(Files.Dir + "/picture.cut", File);
  test::WriteFileBytes(Files.Dir + "/picture.pal", PaletteFile(255, 4));
  // A palette file of another name in the same folder is not used.
  test::WriteFileBytes(Files.Dir + "/other.pal", PaletteFile(1, 1));

  TCUTGraphic G;
  G.LoadFromFile(Files.Dir + "/picture.cut");
  ASSERT_EQ(G.Palette().Count(), 256u);
  // 78 entries in the first block, 85 in each of the next two, the last 8 at the start of the fourth.
  for (int i : {0, 1, 77, 78, 162, 163, 247, 248, 255})
    EXPECT_EQ(G.Palette()[i], (TPaletteEntry{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i / 2), 0}))
        << "entry " << i;
  EXPECT_EQ(G.ToRGBA().Pixels[8], 255); // pixel 2 is index 255: red 255
  EXPECT_TRUE(G.PaletteFileName().empty());

  // The same file loaded from a stream knows no palette file.
  TCUTGraphic S;
  TMemoryStream Stream(File);
  S.LoadFromStream(Stream);
  EXPECT_EQ(S.Palette()[1], (TPaletteEntry{1, 1, 1, 0}));
}

TEST(CUTGraphic, PaletteFilesAreCappedAndMissingOnesGiveGrays) {
  TFiles Files;
  Bytes File = Cut(1, 1, {Row({1, 5})});
  test::WriteFileBytes(Files.Dir + "/few.cut", File);
  test::WriteFileBytes(Files.Dir + "/few.pal", PaletteFile(9, 1));
  test::WriteFileBytes(Files.Dir + "/many.cut", File);
  test::WriteFileBytes(Files.Dir + "/many.pal", PaletteFile(4000, 4)); // declares 4001 entries
  test::WriteFileBytes(Files.Dir + "/none.cut", File);
  test::WriteFileBytes(Files.Dir + "/UPPER.CUT", File);
  test::WriteFileBytes(Files.Dir + "/UPPER.PAL", PaletteFile(9, 1));

  TCUTGraphic Few, Many, None, Upper;
  Upper.LoadFromFile(Files.Dir + "/UPPER.CUT");
  EXPECT_EQ(Upper.Palette().Count(), 10u); // the upper-case extension is found too
  Few.LoadFromFile(Files.Dir + "/few.cut");
  Many.LoadFromFile(Files.Dir + "/many.cut");
  None.LoadFromFile(Files.Dir + "/none.cut");
  EXPECT_EQ(Few.Palette().Count(), 10u);
  EXPECT_EQ(Few.Palette()[5], (TPaletteEntry{5, 250, 2, 0}));
  EXPECT_EQ(Many.Palette().Count(), 256u);
  EXPECT_EQ(Many.Palette()[255], (TPaletteEntry{255, 0, 127, 0}));
  EXPECT_EQ(None.Palette().Count(), 256u);
  EXPECT_EQ(None.Palette()[5], (TPaletteEntry{5, 5, 5, 0}));
}

TEST(CUTGraphic, FailureTexts) {
  TFiles Files;
  test::WriteFileBytes(Files.Dir + "/short.cut", Cut(1, 1, {Row({1, 5})}));
  Bytes Pal = PaletteFile(255, 4);
  Pal.resize(512 * 2); // the entries need four blocks
  test::WriteFileBytes(Files.Dir + "/short.pal", Pal);
  test::WriteFileBytes(Files.Dir + "/tiny.cut", Bytes{1, 0, 1});
  test::WriteFileBytes(Files.Dir + "/huge.cut", Cut(65535, 65535, {}));
  test::WriteFileBytes(Files.Dir + "/nocolumns.cut", Cut(0, 65535, {}));

  struct TCase {
    const char* File;
    std::string Message;
  } Cases[] = {
      {"short.cut", "Stream read error"},
      {"tiny.cut", "Stream read error"},
      {"nocolumns.cut", "Invalid image size 0 x 65535."},
      {"huge.cut", "Image too large: 65535 x 65535 pixels exceeds the limit of 268435456 pixels."},
  };
  for (const TCase& C : Cases) {
    TCUTGraphic G;
    try {
      G.LoadFromFile(Files.Dir + "/" + C.File);
      ADD_FAILURE() << C.File << " loaded";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), C.Message) << C.File;
    }
  }
}

} // namespace
} // namespace pictoria
