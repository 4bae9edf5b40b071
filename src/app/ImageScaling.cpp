/*
 * Computes the size that fits an image in the view, and renders any rectangle of a scaled image by
 * box filtering. The source is read only through a row callback. RenderScaled maps each shown
 * pixel to spans of source columns and rows with SourceSpan, and sums each box per shown row. The
 * same mapping serves both ways: downscaling gives spans of several pixels that are averaged,
 * upscaling gives one-pixel spans that repeat.
 */
#include "app/ImageScaling.h"

#include <algorithm>
#include <vector>

namespace pictoria {

QSize FitSize(QSize Natural, QSize View) {
  if (Natural.isEmpty() || View.isEmpty()) return Natural;
  if (Natural.width() <= View.width() && Natural.height() <= View.height()) return Natural;
  const std::int64_t NW = Natural.width(), NH = Natural.height();
  const std::int64_t VW = View.width(), VH = View.height();
  // The tighter side fills the view; the other is rounded to nearest, which cannot pass the view.
  if (NW * VH >= NH * VW)
    return QSize(int(VW), int(std::max<std::int64_t>(1, (NH * VW * 2 + NW) / (NW * 2))));
  return QSize(int(std::max<std::int64_t>(1, (NW * VH * 2 + NH) / (NH * 2))), int(VH));
}

namespace {

// The source pixels [From, To) under shown pixel D of a side of DSize shown pixels and N source ones.
void SourceSpan(std::int64_t D, std::int64_t N, std::int64_t DSize, std::int64_t& From, std::int64_t& To) {
  // Floors D*N/DSize. The clamps give every shown pixel at least one source pixel: for N=3,
  // DSize=6, D=2 gives [1,2), and for N=6, DSize=2, D=1 gives [3,6).
  From = std::min(N - 1, D * N / DSize);
  To = std::clamp((D + 1) * N / DSize, From + 1, N);
}

} // namespace

QImage RenderScaled(const TRowReader& ReadRow, QSize Natural, QSize Display, const QRect& Area,
                    bool UseAlpha) {
  // An area wholly outside the displayed image gives a null image.
  const QRect R = Area & QRect(QPoint(0, 0), Display);
  if (R.isEmpty() || Natural.isEmpty()) return QImage();
  QImage Out(R.size(), UseAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
  // A failed allocation for a huge area yields a null image, which is returned as is.
  if (Out.isNull()) return Out;

  if (Display == Natural) {
    for (int y = 0; y < R.height(); ++y) {
      std::uint8_t* Row = Out.scanLine(y);
      ReadRow(R.y() + y, R.x(), R.width(), Row);
      // Overwrites the reader's fourth byte, so the RGBX output stays opaque.
      if (!UseAlpha)
        for (int x = 3; x < R.width() * 4; x += 4)
          Row[x] = 255;
    }
    return Out;
  }

  const std::int64_t NW = Natural.width(), NH = Natural.height();
  const std::int64_t DW = Display.width(), DH = Display.height();
  std::int64_t SrcLeft = 0, SrcEnd = 0, Unused = 0;
  // R.right() is the last shown column, inclusive. Each row reads only the source columns from the
  // first column's start to the last column's end.
  SourceSpan(R.left(), NW, DW, SrcLeft, Unused);
  SourceSpan(R.right(), NW, DW, Unused, SrcEnd);
  const int SrcCount = int(SrcEnd - SrcLeft);
  // The column span of each shown column, relative to SrcLeft.
  std::vector<int> ColFrom(std::size_t(R.width())), ColTo(std::size_t(R.width()));
  for (int x = 0; x < R.width(); ++x) {
    std::int64_t From = 0, To = 0;
    SourceSpan(R.left() + x, NW, DW, From, To);
    ColFrom[std::size_t(x)] = int(From - SrcLeft);
    ColTo[std::size_t(x)] = int(To - SrcLeft);
  }

  std::vector<std::uint8_t> Source(std::size_t(SrcCount) * 4);
  std::vector<std::uint64_t> Sums(std::size_t(R.width()) * 4);
  // -1 means no row is loaded yet. Spans never go backwards, so a row shared by successive shown
  // rows is read once.
  std::int64_t Loaded = -1;
  for (int y = 0; y < R.height(); ++y) {
    std::int64_t RowFrom = 0, RowTo = 0;
    SourceSpan(R.top() + y, NH, DH, RowFrom, RowTo);
    std::fill(Sums.begin(), Sums.end(), 0);
    for (std::int64_t Sy = RowFrom; Sy < RowTo; ++Sy) {
      // Upscaling shows one source row on several rows: it is read once.
      if (Sy != Loaded) {
        ReadRow(int(Sy), int(SrcLeft), SrcCount, Source.data());
        Loaded = Sy;
      }
      for (int x = 0; x < R.width(); ++x) {
        std::uint64_t* S = &Sums[std::size_t(x) * 4];
        for (int Sx = ColFrom[std::size_t(x)]; Sx < ColTo[std::size_t(x)]; ++Sx) {
          const std::uint8_t* P = &Source[std::size_t(Sx) * 4];
          if (UseAlpha) {
            S[0] += std::uint64_t(P[0]) * P[3];
            S[1] += std::uint64_t(P[1]) * P[3];
            S[2] += std::uint64_t(P[2]) * P[3];
          } else {
            S[0] += P[0];
            S[1] += P[1];
            S[2] += P[2];
          }
          S[3] += P[3];
        }
      }
    }
    std::uint8_t* Row = Out.scanLine(y);
    const std::uint64_t Rows = std::uint64_t(RowTo - RowFrom);
    for (int x = 0; x < R.width(); ++x) {
      const std::uint64_t* S = &Sums[std::size_t(x) * 4];
      // Count is the box area, never zero because each span holds at least one pixel.
      const std::uint64_t Count = Rows * std::uint64_t(ColTo[std::size_t(x)] - ColFrom[std::size_t(x)]);
      std::uint8_t* D = Row + std::size_t(x) * 4;
      if (UseAlpha) {
        // Colours weighted by their alpha, so transparent pixels lend no colour to the average.
        const std::uint64_t A = S[3];
        for (int c = 0; c < 3; ++c)
          D[c] = A ? std::uint8_t((S[c] + A / 2) / A) : 0;
        D[3] = std::uint8_t((A + Count / 2) / Count);
      } else {
        for (int c = 0; c < 3; ++c)
          D[c] = std::uint8_t((S[c] + Count / 2) / Count);
        D[3] = 255;
      }
    }
  }
  return Out;
}

} // namespace pictoria
