#include "formats/Thumbnail.h"

#include "formats/Pages.h"
#include "gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/Metafile.h"
#include "platform/Picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>

namespace pictoria {

namespace {

// How one source pixel (or row) splits between the output pixel it starts in and the next one. Source
// pixel i covers [i * To, (i + 1) * To) and output pixel j covers [j * From, (j + 1) * From) on a common
// scale, so every share is an exact integer and the shares of one output pixel add up to From.
struct TShare {
  int Index;
  std::uint32_t First;
  std::uint32_t Second;
};

std::vector<TShare> Shares(int From, int To) {
  std::vector<TShare> Result(static_cast<std::size_t>(From));
  for (int i = 0; i < From; ++i) {
    const std::uint64_t Start = static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(To);
    const std::uint64_t End = Start + static_cast<std::uint64_t>(To);
    const std::uint64_t Index = Start / static_cast<std::uint64_t>(From);
    const std::uint64_t Boundary = (Index + 1) * static_cast<std::uint64_t>(From);
    TShare& S = Result[static_cast<std::size_t>(i)];
    S.Index = static_cast<int>(Index);
    if (End <= Boundary) {
      S.First = static_cast<std::uint32_t>(To);
      S.Second = 0;
    } else {
      S.First = static_cast<std::uint32_t>(Boundary - Start);
      S.Second = static_cast<std::uint32_t>(End - Boundary);
    }
  }
  return Result;
}

// Source pixels averaged per output pixel across and down at most: a larger reduction averages an even
// sample of its area, so a thumbnail costs little next to the decode whatever the image's size.
constexpr int SamplesPerSide = 4;

// Sum / Weight rounded to the nearest byte (halves up), in exact integers.
std::uint8_t ToByte(std::uint64_t Sum, std::uint64_t Weight) {
  return static_cast<std::uint8_t>(std::min<std::uint64_t>((2 * Sum + Weight) / (2 * Weight), 255));
}

// The source pixels (columns or rows) averaged for a side of Source pixels shrunk to To: all of them
// up to a reduction of eight; beyond, SamplesPerSide pairs of neighbours per output pixel, evenly spread
// (a pair, not one pixel, so patterns of alternate pixels such as dithering average out).
std::vector<int> Samples(int Source, int To) {
  const std::int64_t Cells = std::int64_t(To) * SamplesPerSide;
  std::vector<int> At;
  if (2 * Cells >= Source) {
    At.resize(static_cast<std::size_t>(Source));
    for (int i = 0; i < Source; ++i)
      At[static_cast<std::size_t>(i)] = i;
    return At;
  }
  At.reserve(static_cast<std::size_t>(2 * Cells));
  for (std::int64_t k = 0; k < Cells; ++k) {
    const int X = static_cast<int>(std::min<std::int64_t>((2 * k + 1) * Source / (2 * Cells), Source - 2));
    At.push_back(X);
    At.push_back(X + 1);
  }
  return At;
}

// Gives row Row as RGBA like TRGBARowSource; where Columns is not empty, only those pixels, one after
// the other (pixel Columns[i] at 4 i).
using TSampleReader =
    std::function<const std::uint8_t*(int Row, std::uint8_t* Scratch, std::span<const int> Columns)>;

// Opaque says every pixel ReadRow gives has alpha 255: the sums then skip the alpha weighting, which
// changes no result (every output pixel's weights add up to the grid's area).
TRGBAImage DownscaleSampled(int Width, int Height, const TSampleReader& ReadRow, TSize To,
                            bool Opaque = false) {
  if (Width < 1 || Height < 1 || To.Width < 1 || To.Height < 1 || To.Width > Width || To.Height > Height)
    throw std::invalid_argument("Downscale needs a target no larger than the source");
  const std::vector<int> SourceColumn = Samples(Width, To.Width);
  const std::vector<int> SourceRow = Samples(Height, To.Height);
  const int GridWidth = static_cast<int>(SourceColumn.size());
  const int GridHeight = static_cast<int>(SourceRow.size());
  const std::span<const int> Needed =
      GridWidth == Width ? std::span<const int>() : std::span<const int>(SourceColumn);
  const std::vector<TShare> Columns = Shares(GridWidth, To.Width);
  const std::vector<TShare> Rows = Shares(GridHeight, To.Height);
  const std::size_t OutRow = static_cast<std::size_t>(To.Width) * 4;
  const std::size_t GridRow = static_cast<std::size_t>(GridWidth) * 4;
  // Per grid column, the sums of alpha-weighted red, green, blue and of alpha down the grid rows of
  // the output row being filled (and of the one after it, for a grid row split between the two); once
  // the output row is done they are spread across it. In integers: a sum is at most 255 * 255 * the
  // pixel limit.
  std::vector<std::uint64_t> Down(GridRow), DownNext(GridRow), Across(OutRow);
  std::vector<std::uint8_t> Scratch(static_cast<std::size_t>(Width) * 4);
  auto AddRow = [&](const std::uint8_t* Src, std::vector<std::uint64_t>& Sum, std::uint32_t Weight) {
    if (Opaque) {
      for (std::size_t j = 0; j < GridRow; ++j)
        Sum[j] += std::uint64_t(Src[j]) * Weight;
      return;
    }
    for (std::size_t j = 0; j < GridRow; j += 4) {
      const std::uint64_t W = std::uint64_t(Src[j + 3]) * Weight;
      Sum[j] += Src[j] * W, Sum[j + 1] += Src[j + 1] * W, Sum[j + 2] += Src[j + 2] * W, Sum[j + 3] += W;
    }
  };

  TRGBAImage Out;
  Out.Width = To.Width;
  Out.Height = To.Height;
  Out.Pixels.resize(OutRow * static_cast<std::size_t>(To.Height));
  const std::uint64_t Area = std::uint64_t(GridWidth) * std::uint64_t(GridHeight);
  int Filled = 0; // output rows finished
  for (int y = 0; y < GridHeight; ++y) {
    // Grid pixel i at Src + 4 i.
    const std::uint8_t* Src = ReadRow(SourceRow[static_cast<std::size_t>(y)], Scratch.data(), Needed);
    const TShare& R = Rows[static_cast<std::size_t>(y)];
    AddRow(Src, Down, R.First);
    if (R.Second) AddRow(Src, DownNext, R.Second);
    // The row is finished once no later grid row reaches into it.
    const bool LastRow = y + 1 == GridHeight;
    if (!LastRow && Rows[static_cast<std::size_t>(y) + 1].Index == Filled) continue;
    std::fill(Across.begin(), Across.end(), 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(GridWidth); ++i) {
      const TShare& S = Columns[i];
      const std::uint64_t* V = &Down[4 * i];
      std::uint64_t* D = &Across[static_cast<std::size_t>(S.Index) * 4];
      D[0] += V[0] * S.First, D[1] += V[1] * S.First, D[2] += V[2] * S.First, D[3] += V[3] * S.First;
      if (S.Second)
        D[4] += V[0] * S.Second, D[5] += V[1] * S.Second, D[6] += V[2] * S.Second, D[7] += V[3] * S.Second;
    }
    std::uint8_t* D = &Out.Pixels[static_cast<std::size_t>(Filled) * OutRow];
    for (std::size_t i = 0; i < OutRow; i += 4) {
      const std::uint64_t A = Across[i + 3];
      if (Opaque) {
        D[i] = ToByte(Across[i], Area);
        D[i + 1] = ToByte(Across[i + 1], Area);
        D[i + 2] = ToByte(Across[i + 2], Area);
        D[i + 3] = 255;
      } else if (A > 0) {
        D[i] = ToByte(Across[i], A);
        D[i + 1] = ToByte(Across[i + 1], A);
        D[i + 2] = ToByte(Across[i + 2], A);
        D[i + 3] = ToByte(A, Area);
      } else {
        D[i] = D[i + 1] = D[i + 2] = D[i + 3] = 0;
      }
    }
    ++Filled;
    std::swap(Down, DownNext);
    std::fill(DownNext.begin(), DownNext.end(), 0);
  }
  return Out;
}

// Moves the pixels at Columns of a whole RGBA row to the start of Scratch, one after the other.
const std::uint8_t* Gather(const std::uint8_t* Row, std::span<const int> Columns, std::uint8_t* Scratch) {
  if (Columns.empty()) return Row;
  // Columns ascend, so a pixel never lands on one still to be moved when Row is Scratch.
  for (std::size_t i = 0; i < Columns.size(); ++i)
    std::memmove(Scratch + 4 * i, Row + static_cast<std::size_t>(Columns[i]) * 4, 4);
  return Scratch;
}

} // namespace

TRGBAImage Downscale(int Width, int Height, const TRGBARowSource& ReadRow, TSize To) {
  return DownscaleSampled(
      Width, Height,
      [&](int Row, std::uint8_t* Scratch, std::span<const int> Columns) {
        return Gather(ReadRow(Row, Scratch), Columns, Scratch);
      },
      To);
}

TRGBAImage Downscale(const TRGBAImage& Image, TSize To) {
  const std::size_t RowBytes = static_cast<std::size_t>(Image.Width) * 4;
  return Downscale(
      Image.Width, Image.Height,
      [&](int Row, std::uint8_t*) { return Image.Pixels.data() + static_cast<std::size_t>(Row) * RowBytes; },
      To);
}

TRGBAImage FrameImage(const TGraphic& G, int Frame) {
  if (HasPages(G)) return G.ToRGBA(); // the page was chosen when loading
  if (const auto* Gif = dynamic_cast<const TGIFImage*>(&G)) {
    if (Frame >= Gif->FrameCount())
      throw EInvalidGraphic("Frame " + std::to_string(Frame) + " does not exist; the file has " +
                            std::to_string(Gif->FrameCount()) + " frame(s).");
    return Gif->RenderFrameOnScreen(Frame);
  }
  if (Frame != 0)
    throw EInvalidGraphic("Frame " + std::to_string(Frame) + " does not exist; the file has 1 frame.");
  return G.ToRGBA();
}

TRGBAImage ThumbnailOf(const TGraphic& G, int Frame, int Size) {
  if (const auto* M = dynamic_cast<const TMetafile*>(&G); M && Frame == 0) {
    const TSize To = ThumbnailSize(M->Width(), M->Height(), Size);
    return M->Render(To.Width, To.Height);
  }
  // A graphic that keeps its pixels in a bitmap (a JPEG, say) is read from that bitmap, row by row.
  const TBitmap* B = const_cast<TGraphic&>(G).PixelBitmap();
  if (B && (Frame == 0 || HasPages(G))) {
    const TSize To = ThumbnailSize(B->Width(), B->Height(), Size);
    if (To.Width == B->Width() && To.Height == B->Height()) return B->ToRGBA();
    return DownscaleSampled(
        B->Width(), B->Height(),
        [B](int Row, std::uint8_t* Scratch, std::span<const int> Columns) {
          if (Columns.empty())
            B->RowToRGBA(Row, Scratch);
          else
            B->ColumnsToRGBA(Row, Columns, Scratch);
          return static_cast<const std::uint8_t*>(Scratch);
        },
        To, B->PixelFormat() != pf32bit && B->PixelFormat() != pfDevice && !B->PartialLoad());
  }
  // A GIF frame is read row by row off the logical screen, as a bitmap is.
  if (const auto* Gif = dynamic_cast<const TGIFImage*>(&G);
      Gif && !HasPages(G) && Frame >= 0 && Frame < Gif->FrameCount() && !Gif->Empty()) {
    CheckPixelLimit(Gif->Width(), Gif->Height());
    const TSize To = ThumbnailSize(Gif->Width(), Gif->Height(), Size);
    if (To.Width < Gif->Width() || To.Height < Gif->Height())
      return DownscaleSampled(
          Gif->Width(), Gif->Height(),
          [Gif, Frame](int Row, std::uint8_t* Scratch, std::span<const int> Columns) {
            Gif->RenderFrameRow(Frame, Row, Scratch);
            return Gather(Scratch, Columns, Scratch);
          },
          To);
  }
  TRGBAImage Whole = FrameImage(G, Frame);
  const TSize To = ThumbnailSize(Whole.Width, Whole.Height, Size);
  if (To.Width == Whole.Width && To.Height == Whole.Height) return Whole;
  return Downscale(Whole, To);
}

TRGBAImage LoadThumbnail(const std::string& FileName, int Size) {
  TPicture Picture;
  Picture.LoadFromFile(FileName, Size);
  return ThumbnailOf(*Picture.Graphic(), 0, Size);
}

} // namespace pictoria
