#include "graphics/DorazadEr.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

using namespace pictoria;

namespace {

struct TProbe : TDorazadErGraphic {
  using TDorazadErGraphic::RowProgress;
};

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

TEST(DorazadEr, SwapAndDifferenceRoutines) {
  EXPECT_EQ(SwapLong(0x01020304u), 0x04030201u);
  std::array<std::uint8_t, 4> W{1, 2, 3, 4};
  SwapWords(W.data(), 2);
  EXPECT_EQ(W, (std::array<std::uint8_t, 4>{2, 1, 4, 3}));
  SwapLongs(W.data(), 1);
  EXPECT_EQ(W, (std::array<std::uint8_t, 4>{3, 4, 1, 2}));
  SwapWords(W.data(), 0);
  EXPECT_EQ(W, (std::array<std::uint8_t, 4>{3, 4, 1, 2}));

  std::vector<std::uint8_t> Row{0x10, 0x20, 0x30, 0x01, 0x01, 0x01, 0x02, 0x02, 0x02};
  UndoDifference3(Row.data(), 2);
  EXPECT_EQ(Row, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x11, 0x21, 0x31, 0x13, 0x23, 0x33}));
  std::vector<std::uint8_t> Wrap{0xFF, 0x02, 0x03};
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
  UpsamplePlane(1, 2, 2, C.data());
  EXPECT_EQ(C, (std::vector<std::uint8_t>{10, 10, 16, 16, 21, 21, 21, 21}));
}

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

} // namespace
