/*
 * Checks the shared TDorazadErGraphic base: property reset and copying, byte swapping, undoing
 * byte differences, doubling a plane in place, and row progress. TRowsReader is a reader that
 * breaks at a chosen row. It is used to check that a load which throws keeps the rows finished
 * before the break as a partial image, and that this partial state follows the pixels through
 * Assign, TakeImage, Draw, a new load, ReleaseImage and a TPicture load.
 */
#include "graphics/DorazadEr.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

using namespace pictoria;

namespace {

// Exposes the protected RowProgress so the test can call it directly.
struct TProbe : TDorazadErGraphic {
  using TDorazadErGraphic::RowProgress;
};

// The base ReadProperties fails on an empty stream and resets the properties, leaving Gamma at
// 1.0. The base class also refuses that stream in AcceptsStream.
TEST(DorazadEr, BaseParseClearsEverythingButGamma) {
  TProbe G;
  G.Properties().ImageWidth = 5;
  G.Properties().StripRows = {1, 2};
  G.Properties().Flags.Include(ifTiled);
  TMemoryStream S;
  EXPECT_FALSE(G.ReadProperties(S, 0));
  EXPECT_EQ(G.Properties().ImageWidth, 0);
  EXPECT_TRUE(G.Properties().StripRows.empty());
  EXPECT_TRUE(G.Properties().Flags.Empty());
  EXPECT_FLOAT_EQ(G.Properties().Gamma, 1.0f);
  EXPECT_FALSE(TDorazadErGraphic::AcceptsStream(S));
}

// Assigning from another TDorazadErGraphic copies its properties and its pixels. Assigning from a
// plain TBitmap copies only size and pixel format and leaves the properties as they were.
TEST(DorazadEr, AssignCopiesPropertiesOnlyFromReaders) {
  TProbe A, B;
  A.Properties().ImageWidth = 7;
  A.Properties().JpegTableData = {1, 2, 3};
  A.SetPixelFormat(pf8bit);
  A.SetSize(2, 2);
  B.Assign(A);
  EXPECT_EQ(B.Properties().ImageWidth, 7);
  EXPECT_EQ(B.Properties().JpegTableData, (TByteArray{1, 2, 3}));
  EXPECT_EQ(B.Width(), 2);

  TBitmap Plain;
  Plain.SetPixelFormat(pf24bit);
  Plain.SetSize(3, 1);
  B.Assign(Plain);
  EXPECT_EQ(B.Properties().ImageWidth, 7);
  EXPECT_EQ(B.Width(), 3);
  EXPECT_EQ(B.PixelFormat(), pf24bit);
}

// SwapWords swaps each byte pair, SwapLongs reverses each 4-byte group, and a count of 0 changes
// nothing.
TEST(DorazadEr, SwapAndDifferenceRoutines) {
  EXPECT_EQ(SwapLong(0x01020304u), 0x04030201u);
  std::array<std::uint8_t, 4> W{1, 2, 3, 4};
  SwapWords(W.data(), 2);
  EXPECT_EQ(W, (std::array<std::uint8_t, 4>{2, 1, 4, 3}));
  SwapLongs(W.data(), 1);
  EXPECT_EQ(W, (std::array<std::uint8_t, 4>{3, 4, 1, 2}));
  SwapWords(W.data(), 0);
  EXPECT_EQ(W, (std::array<std::uint8_t, 4>{3, 4, 1, 2}));

  // Three-byte pixels: each byte after the first pixel gains the byte three before it. So 0x01 +
  // 0x10 = 0x11, then 0x02 + 0x11 = 0x13.
  std::vector<std::uint8_t> Row{0x10, 0x20, 0x30, 0x01, 0x01, 0x01, 0x02, 0x02, 0x02};
  UndoDifference3(Row.data(), 2);
  EXPECT_EQ(Row, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x11, 0x21, 0x31, 0x13, 0x23, 0x33}));
  std::vector<std::uint8_t> Wrap{0xFF, 0x02, 0x03};
  // The sums wrap modulo 256: 0x02 + 0xFF = 0x01, then 0x03 + 0x01 = 0x04. The count 2 is the
  // number of pixels after the first.
  UndoDifference1(Wrap.data(), 2);
  EXPECT_EQ(Wrap, (std::vector<std::uint8_t>{0xFF, 0x01, 0x04}));
  std::vector<std::uint8_t> Four{1, 2, 3, 4, 1, 1, 1, 1};
  UndoDifference4(Four.data(), 1);
  EXPECT_EQ(Four, (std::vector<std::uint8_t>{1, 2, 3, 4, 2, 3, 4, 5}));
}

TEST(DorazadEr, UndoDifferenceMatchesTheRunningSumOnEveryRowLength) {
  // Rows of every length around the 12- to 15-byte steps of the vector loops, each checked against
  // a running sum; the byte after the row must stay untouched.
  using TUndo = void (*)(std::uint8_t*, std::size_t);
  const std::pair<std::size_t, TUndo> Steps[] = {
      {1, UndoDifference1}, {3, UndoDifference3}, {4, UndoDifference4}};
  for (const auto& [Step, Undo] : Steps) {
    for (std::size_t Count = 0; Count <= 40; ++Count) {
      // Count + 1 pixels of Step bytes each. The extra byte at Row[Size] is the one that must stay
      // unchanged.
      const std::size_t Size = Step * (Count + 1);
      std::vector<std::uint8_t> Row(Size + 1);
      for (std::size_t i = 0; i < Row.size(); ++i)
        Row[i] = static_cast<std::uint8_t>(i * 37 + Count * 11 + 200);
      std::vector<std::uint8_t> Expected = Row;
      for (std::size_t i = Step; i < Size; ++i)
        Expected[i] = static_cast<std::uint8_t>(Expected[i] + Expected[i - Step]);
      Undo(Row.data(), Count);
      EXPECT_EQ(Row, Expected) << "step " << Step << ", " << Count << " pixels";
    }
  }
}

// A 2×2 plane in a stride of 4 becomes 4×4. Each row is filled with the source pixel and the mean
// with its right neighbour, and the last column repeats. Each odd row is the rounded mean of the
// rows above and below, so (50 + 125) / 2 rounds to 88, and the last row repeats.
TEST(DorazadEr, UpsamplePlaneDoublesInPlace) {
  const std::size_t Stride = 4;
  std::vector<std::uint8_t> B(Stride * 4, 0xEE);
  B[0] = 0;
  B[1] = 100;
  B[Stride] = 200;
  B[Stride + 1] = 50;
  UpsamplePlane(2, 2, Stride, B.data());
  EXPECT_EQ(
      B, (std::vector<std::uint8_t>{0, 50, 100, 100, 100, 88, 75, 75, 200, 125, 50, 50, 200, 125, 50, 50}));

  // Width 1: each row doubles its pixel, odd rows take the rounded mean.
  std::vector<std::uint8_t> C(2 * 4, 0);
  C[0] = 10;
  C[2] = 21;
  // The middle row is the rounded mean (10 + 21) / 2, which is 15.5 and rounds to 16.
  UpsamplePlane(1, 2, 2, C.data());
  EXPECT_EQ(C, (std::vector<std::uint8_t>{10, 10, 16, 16, 21, 21, 21, 21}));
}

// RowPercent(Row, Total) rounds Row·100/Total half up, so 199/200 gives 99.5 and becomes 100. A
// total of 0 gives 0. Each RowProgress call reports psRunning with a redraw request and a
// rectangle whose top is the row, and the progress area's bottom follows the last row reported.
TEST(DorazadEr, RowPercentagesRoundHalvesUpAndTheAreaMovesDown) {
  EXPECT_EQ(RowPercent(0, 100), 0);
  EXPECT_EQ(RowPercent(99, 100), 99);
  EXPECT_EQ(RowPercent(199, 200), 100);
  EXPECT_EQ(RowPercent(1, 3), 33);
  EXPECT_EQ(RowPercent(0, 0), 0);

  TProbe G;
  std::vector<std::pair<int, int>> Seen;
  G.OnProgress = [&](TGraphic*, TProgressStage Stage, std::uint8_t Percent, bool Redraw, const TRect& R,
                     const std::string&) {
    EXPECT_EQ(Stage, psRunning);
    EXPECT_TRUE(Redraw);
    Seen.push_back({Percent, R.Top});
  };
  G.RowProgress(0, 2);
  G.RowProgress(1, 2);
  EXPECT_EQ(Seen, (std::vector<std::pair<int, int>>{{0, 0}, {50, 1}}));
  EXPECT_EQ(G.ProgressArea().Bottom, 2);
}

// A reader of rows in order: the stream's first byte is the row at which the file breaks (255: never),
// the second the pixel format (8, 24 or 32 bits), the third 1 for rows stored bottom row first. Row n in
// file order is filled with n + 1; the row that breaks is half written first.
struct TRowsReader : TDorazadErGraphic {
  // The class descriptor lets TPicture register this reader for a file extension.
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  void LoadFromStream(TStream& Stream) override {
    std::uint8_t Head[3] = {};
    Stream.ReadBuffer(Head, 3);
    // The previous image is dropped before sizing, so a new load starts without the last one's
    // pixels or state.
    ReleaseImage();
    SetPixelFormat(Head[1] == 8 ? pf8bit : Head[1] == 24 ? pf24bit : pf32bit);
    SetSize(Width4, Height5);
    const bool BottomUp = Head[2] == 1;
    // The tests below expect that a throw out of this loop leaves PartialLoad true. They also
    // expect PartialRows to cover the finished rows and every other row to be zeroed.
    const TKeepDecodedRows Keep(*this, BottomUp);
    for (int n = 0; n < Height5; ++n) {
      // Maps file row n to a bitmap row, counting from the bottom when rows are stored bottom
      // first.
      std::uint8_t* Line = ScanLine(BottomUp ? Height5 - 1 - n : n);
      if (n == Head[0]) {
        // The breaking row is half filled with 0xEE before the throw, so the tests can check it
        // ends up zeroed.
        std::fill_n(Line, RowDataBytes() / 2, std::uint8_t(0xEE));
        throw EReadError();
      }
      std::fill_n(Line, RowDataBytes(), static_cast<std::uint8_t>(n + 1));
      // Progress is reported only after a row is complete.
      RowProgress(static_cast<std::uint32_t>(n), Height5);
    }
  }

  static constexpr int Width4 = 4;
  static constexpr int Height5 = 5;
};

// The parent is TDorazadErGraphic::Class, and instances are made through CreateGraphic.
const TGraphicClass TRowsReader::Class{"TRowsReader", &TDorazadErGraphic::Class, &CreateGraphic<TRowsReader>,
                                       nullptr};

// Builds the three control bytes that TRowsReader reads and loads them from memory.
void LoadRows(TGraphic& G, std::uint8_t BreakAt, std::uint8_t Bits, bool BottomUp) {
  std::vector<std::uint8_t> Bytes{BreakAt, Bits, static_cast<std::uint8_t>(BottomUp)};
  TMemoryStream S(Bytes);
  G.LoadFromStream(S);
}

// TRowBand holds the first bitmap row and a row count. Stored bottom first and breaking at file
// row 2, file rows 0 and 1 are bitmap rows 4 and 3, giving {3, 2}. A break before any row, and a
// complete load, are not partial.
TEST(DorazadEr, ALoadThatBreaksKeepsTheRowsFinishedBeforeIt) {
  struct Case {
    const char* Name;
    std::uint8_t BreakAt, Bits;
    bool BottomUp;
    bool Partial;
    TRowBand Rows;
  } Cases[] = {
      {"top row first, breaks in row 3", 3, 24, false, true, {0, 3}},
      {"bottom row first, breaks in row 2", 2, 8, true, true, {3, 2}},
      {"32 bits, breaks in the last row", 4, 32, false, true, {0, 4}},
      {"breaks before any row", 0, 24, false, false, {}},
      {"whole", 255, 32, true, false, {}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TRowsReader G;
    if (C.BreakAt == 255)
      LoadRows(G, C.BreakAt, C.Bits, C.BottomUp);
    else
      EXPECT_THROW(LoadRows(G, C.BreakAt, C.Bits, C.BottomUp), EReadError);
    EXPECT_EQ(G.PartialLoad(), C.Partial);
    EXPECT_EQ(G.PartialRows(), C.Rows);
    EXPECT_EQ(G.Width(), TRowsReader::Width4);
    ASSERT_EQ(G.Height(), TRowsReader::Height5);
    // Pixel contents are checked only for partial loads.
    if (!C.Partial) continue;
    const TRGBAImage Image = G.ToRGBA();
    for (int y = 0; y < G.Height(); ++y) {
      SCOPED_TRACE(y);
      const int FileRow = C.BottomUp ? G.Height() - 1 - y : y;
      const std::uint8_t* Line = G.ScanLine(y);
      // The RGBA value of column 1 in bitmap row y.
      const std::vector<std::uint8_t> Pixel = test::RGBAPixel(Image, 1, y);
      if (C.Rows.Holds(y)) {
        // The rows kept are as decoded (a 32-bit row's fourth byte too).
        EXPECT_EQ(Line[0], FileRow + 1);
        EXPECT_EQ(Pixel[3], C.Bits == 32 ? FileRow + 1 : 255);
      } else {
        // The others are zeros in memory (the half-written row too) and transparent.
        EXPECT_EQ(std::count(Line, Line + G.RowBytes(), 0), static_cast<long>(G.RowBytes()));
        EXPECT_EQ(Pixel, (std::vector<std::uint8_t>{0, 0, 0, 0}));
      }
    }
  }
}

// The partial state follows the pixels. Assign copies it with the row band, and TakeImage moves
// it, clearing it on the source. Drawing leaves rows that were never decoded showing the target,
// so row 4 keeps 0x77. A full load or ReleaseImage clears the state.
TEST(DorazadEr, APartialImageTravelsWithItsPixelsAndANewLoadStartsAfresh) {
  TRowsReader G;
  EXPECT_THROW(LoadRows(G, 2, 24, false), EReadError);
  ASSERT_TRUE(G.PartialLoad());

  TBitmap Copy;
  Copy.Assign(G);
  EXPECT_TRUE(Copy.PartialLoad());
  EXPECT_EQ(Copy.PartialRows(), (TRowBand{0, 2}));
  EXPECT_EQ(test::RGBAPixel(Copy.ToRGBA(), 0, 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));

  TBitmap Taken;
  Taken.TakeImage(Copy);
  EXPECT_TRUE(Taken.PartialLoad());
  EXPECT_FALSE(Copy.PartialLoad());

  // Drawn, the rows missing let the background show.
  TBitmap Target;
  Target.SetPixelFormat(pf32bit);
  Target.SetSize(4, 5);
  for (int y = 0; y < 5; ++y)
    std::fill_n(Target.ScanLine(y), Target.RowBytes(), std::uint8_t(0x77));
  G.Draw(Target.Canvas(), TRect{0, 0, 4, 5});
  EXPECT_EQ(Target.ScanLine(0)[0], 1);
  EXPECT_EQ(Target.ScanLine(4)[0], 0x77);

  LoadRows(G, 255, 24, false);
  EXPECT_FALSE(G.PartialLoad());
  EXPECT_EQ(test::RGBAPixel(G.ToRGBA(), 0, 4)[3], 255);
  Taken.ReleaseImage();
  EXPECT_FALSE(Taken.PartialLoad());
}

// With rows kept (break at 3), the picture keeps the graphic and its band even though the load
// throws. With no rows kept (break at 0), it keeps no graphic. The class is unregistered at the
// end so no other test sees the extension.
TEST(DorazadEr, ThePictureKeepsAGraphicThatKeptRowsWhenItsLoadFails) {
  TPicture::RegisterFileFormat("rowstest", "Rows in order", TRowsReader::Class);
  const std::string Dir = test::MakeTempDir();
  struct Case {
    std::uint8_t BreakAt;
    bool Kept;
  } Cases[] = {{3, true}, {0, false}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(int(C.BreakAt));
    const std::string Path = Dir + "/file" + std::to_string(C.BreakAt) + ".rowstest";
    test::WriteFileBytes(Path, {C.BreakAt, 24, 0});
    TPicture Picture;
    EXPECT_THROW(Picture.LoadFromFile(Path), EReadError);
    ASSERT_EQ(Picture.Graphic() != nullptr, C.Kept);
    if (C.Kept) {
      EXPECT_EQ(Picture.Graphic()->PartialRows(), (TRowBand{0, 3}));
    }
  }
  TPicture::UnregisterGraphicClass(TRowsReader::Class);
}

} // namespace
