// Scaling for the image view: fitting sizes, and rendering parts of a scaled image from source rows.
#include "app/ImageScaling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace pictoria {
namespace {

// An RGBA source of Width x Height that counts the rows read.
struct TSource {
  int Width = 0, Height = 0;
  std::vector<std::uint8_t> Pixels;
  std::vector<int> RowsRead;
  TSource(int W, int H) : Width(W), Height(H), Pixels(std::size_t(W) * std::size_t(H) * 4) {}
  std::uint8_t* At(int X, int Y) {
    return &Pixels[(std::size_t(Y) * std::size_t(Width) + std::size_t(X)) * 4];
  }
  void Set(int X, int Y, std::uint8_t R, std::uint8_t G, std::uint8_t B, std::uint8_t A = 255) {
    std::uint8_t* P = At(X, Y);
    P[0] = R;
    P[1] = G;
    P[2] = B;
    P[3] = A;
  }
  TRowReader Reader() {
    return [this](int Row, int X, int Count, std::uint8_t* Dest) {
      EXPECT_GE(Row, 0);
      EXPECT_LT(Row, Height);
      EXPECT_GE(X, 0);
      EXPECT_LE(X + Count, Width);
      RowsRead.push_back(Row);
      std::memcpy(Dest, At(X, Row), std::size_t(Count) * 4);
    };
  }
  QSize Size() const { return QSize(Width, Height); }
};

TEST(FitSize, ScalesDownOnlyAndKeepsTheAspect) {
  struct TCase {
    QSize Natural, View, Expected;
  };
  const TCase Cases[] = {
      {{3000, 2000}, {800, 500}, {750, 500}}, // height decides
      {{3000, 2000}, {600, 500}, {600, 400}}, // width decides
      {{2000, 3000}, {800, 500}, {333, 500}}, // 333.3 rounds down
      {{100, 50}, {800, 500}, {100, 50}},     // never scaled up
      {{800, 500}, {800, 500}, {800, 500}},   // exactly fits
      {{10000, 1}, {300, 300}, {300, 1}},     // a side never drops below one pixel
      {{1, 10000}, {300, 300}, {1, 300}},
      {{6000, 4000}, {1278, 719}, {1079, 719}}, // 1078.5 rounds half up
  };
  for (const TCase& C : Cases) {
    const QSize Got = FitSize(C.Natural, C.View);
    EXPECT_EQ(Got, C.Expected) << C.Natural.width() << "x" << C.Natural.height() << " in " << C.View.width()
                               << "x" << C.View.height();
    EXPECT_LE(Got.width(), std::max(C.View.width(), 1));
    EXPECT_LE(Got.height(), std::max(C.View.height(), 1));
  }
}

TEST(FitSize, AlwaysFitsBothSides) {
  // Every view of a range for a few awkward images: one side fills the view, the aspect is kept to
  // within rounding.
  for (const QSize Natural : {QSize(3000, 2000), QSize(6000, 4000), QSize(4001, 2999), QSize(7, 1900)})
    for (int VW = 50; VW < 1400; VW += 37)
      for (int VH = 40; VH < 900; VH += 53) {
        const QSize Got = FitSize(Natural, QSize(VW, VH));
        ASSERT_LE(Got.width(), VW);
        ASSERT_LE(Got.height(), VH);
        ASSERT_TRUE(Got.width() == std::min(VW, Natural.width()) ||
                    Got.height() == std::min(VH, Natural.height()));
        const double Aspect = double(Natural.width()) / Natural.height();
        // (A side held at its one-pixel minimum is the exception.)
        if (Got.width() > 1 && Got.height() > 1) {
          ASSERT_NEAR(Got.width(), Got.height() * Aspect, Aspect / 2 + 0.5);
        }
      }
}

TEST(RenderScaled, DownscalingAveragesEachBox) {
  // 4 x 2 to 2 x 1: each shown pixel is the rounded mean of a 2 x 2 box.
  TSource S(4, 2);
  S.Set(0, 0, 0, 0, 0);
  S.Set(1, 0, 10, 100, 255);
  S.Set(0, 1, 20, 100, 255);
  S.Set(1, 1, 31, 100, 255);
  for (int y = 0; y < 2; ++y)
    for (int x = 2; x < 4; ++x)
      S.Set(x, y, 200, 50, 7, 0); // the alpha of an opaque image does not count
  const QImage Out = RenderScaled(S.Reader(), S.Size(), QSize(2, 1), QRect(0, 0, 2, 1), false);
  ASSERT_EQ(Out.size(), QSize(2, 1));
  EXPECT_EQ(Out.pixelColor(0, 0), QColor(15, 75, 191)); // 61/4 = 15.25, 300/4, 765/4 = 191.25
  EXPECT_EQ(Out.pixelColor(1, 0), QColor(200, 50, 7, 255));
}

TEST(RenderScaled, UpscalingRepeatsPixelsAndReadsEachRowOnce) {
  TSource S(2, 2);
  S.Set(0, 0, 255, 0, 0);
  S.Set(1, 0, 0, 255, 0);
  S.Set(0, 1, 0, 0, 255);
  S.Set(1, 1, 255, 255, 255);
  const QImage Out = RenderScaled(S.Reader(), S.Size(), QSize(6, 6), QRect(0, 0, 6, 6), false);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const std::uint8_t* P = S.At(x / 3, y / 3);
      EXPECT_EQ(Out.pixelColor(x, y), QColor(P[0], P[1], P[2])) << x << "," << y;
    }
  EXPECT_EQ(S.RowsRead, (std::vector<int>{0, 1}));
}

TEST(RenderScaled, AlphaWeightsTheAverage) {
  // A transparent red pixel lends no colour: the mean of it and opaque blue is blue at half alpha.
  TSource S(2, 1);
  S.Set(0, 0, 255, 0, 0, 0);
  S.Set(1, 0, 0, 0, 255, 255);
  const QImage Out = RenderScaled(S.Reader(), S.Size(), QSize(1, 1), QRect(0, 0, 1, 1), true);
  EXPECT_EQ(Out.format(), QImage::Format_RGBA8888);
  EXPECT_EQ(Out.pixelColor(0, 0), QColor(0, 0, 255, 128));
  // Fully transparent stays transparent.
  TSource Clear(2, 2);
  EXPECT_EQ(RenderScaled(Clear.Reader(), Clear.Size(), QSize(1, 1), QRect(0, 0, 1, 1), true)
                .pixelColor(0, 0)
                .alpha(),
            0);
}

TEST(RenderScaled, NaturalSizeCopiesAndMakesOpaque) {
  TSource S(3, 2);
  S.Set(2, 1, 9, 8, 7, 0);
  const QImage Opaque = RenderScaled(S.Reader(), S.Size(), S.Size(), QRect(1, 1, 5, 5), false);
  ASSERT_EQ(Opaque.size(), QSize(2, 1)); // clipped to the image
  EXPECT_EQ(Opaque.pixelColor(1, 0), QColor(9, 8, 7, 255));
  EXPECT_EQ(RenderScaled(S.Reader(), S.Size(), S.Size(), QRect(2, 1, 1, 1), true).pixelColor(0, 0),
            QColor(9, 8, 7, 0));
  EXPECT_TRUE(RenderScaled(S.Reader(), S.Size(), S.Size(), QRect(5, 5, 2, 2), false).isNull());
}

TEST(RenderScaled, PartsJoinWithoutSeamsAndReadOnlyTheirRows) {
  // Painting in pieces gives the same pixels as painting at once, down and up.
  TSource S(37, 23);
  for (int y = 0; y < S.Height; ++y)
    for (int x = 0; x < S.Width; ++x)
      S.Set(x, y, std::uint8_t(x * 7), std::uint8_t(y * 11), std::uint8_t((x * y) & 0xFF));
  for (const QSize Display : {QSize(11, 7), QSize(20, 13), QSize(90, 61)}) {
    const QImage Whole = RenderScaled(S.Reader(), S.Size(), Display, QRect(QPoint(0, 0), Display), false);
    for (const QRect Part : {QRect(3, 2, 4, 3), QRect(0, Display.height() - 1, Display.width(), 1),
                             QRect(Display.width() - 2, 0, 2, Display.height())}) {
      S.RowsRead.clear();
      const QImage Piece = RenderScaled(S.Reader(), S.Size(), Display, Part, false);
      EXPECT_EQ(Piece, Whole.copy(Part))
          << Display.width() << " wide, part at " << Part.x() << "," << Part.y();
      // Only rows under the part are read, none twice.
      const std::set<int> Unique(S.RowsRead.begin(), S.RowsRead.end());
      EXPECT_EQ(Unique.size(), S.RowsRead.size());
      const int First = Part.top() * S.Height / Display.height();
      const int End = std::max((Part.bottom() + 1) * S.Height / Display.height(),
                               Part.bottom() * S.Height / Display.height() + 1);
      for (int Row : S.RowsRead) {
        EXPECT_GE(Row, First);
        EXPECT_LT(Row, End);
      }
    }
  }
}

} // namespace
} // namespace pictoria
