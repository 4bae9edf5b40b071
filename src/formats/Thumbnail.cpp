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
// How many pixels of a whole row convert in the time one pair of pixels is read on its own.
constexpr std::size_t PairCost = 8;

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

// Gives row Row as RGBA like TRGBARowSource; where Columns is not empty only those pixels need be filled.
using TSampleReader =
    std::function<const std::uint8_t*(int Row, std::uint8_t* Scratch, std::span<const int> Columns)>;

TRGBAImage DownscaleSampled(int Width, int Height, const TSampleReader& ReadRow, TSize To) {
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
  // Sums of alpha-weighted red, green, blue and of alpha, per output pixel: one row across, and the
  // output row being filled and the one after it.
  // In integers: a sum is at most 255 * 255 * the pixel limit.
  std::vector<std::uint64_t> Across(OutRow), Current(OutRow), Next(OutRow);
  std::vector<std::uint8_t> Scratch(static_cast<std::size_t>(Width) * 4);

  TRGBAImage Out;
  Out.Width = To.Width;
  Out.Height = To.Height;
  Out.Pixels.resize(OutRow * static_cast<std::size_t>(To.Height));
  const std::uint64_t Area = std::uint64_t(GridWidth) * std::uint64_t(GridHeight);
  int Filled = 0; // output rows finished
  for (int y = 0; y < GridHeight; ++y) {
    const std::uint8_t* Src = ReadRow(SourceRow[static_cast<std::size_t>(y)], Scratch.data(), Needed);
    std::fill(Across.begin(), Across.end(), 0);
    for (int x = 0; x < GridWidth; ++x) {
      const std::uint8_t* P = Src + static_cast<std::size_t>(SourceColumn[static_cast<std::size_t>(x)]) * 4;
      if (P[3] == 0) continue;
      const std::uint64_t A = P[3];
      const TShare& S = Columns[static_cast<std::size_t>(x)];
      std::uint64_t* D = &Across[static_cast<std::size_t>(S.Index) * 4];
      const std::uint64_t W0 = A * S.First;
      D[0] += P[0] * W0, D[1] += P[1] * W0, D[2] += P[2] * W0, D[3] += W0;
      if (S.Second) {
        const std::uint64_t W1 = A * S.Second;
        D[4] += P[0] * W1, D[5] += P[1] * W1, D[6] += P[2] * W1, D[7] += W1;
      }
    }
    const TShare& R = Rows[static_cast<std::size_t>(y)];
    for (std::size_t i = 0; i < OutRow; ++i) {
      Current[i] += Across[i] * R.First;
      Next[i] += Across[i] * R.Second;
    }
    // The row is finished once no later grid row reaches into it.
    const bool LastRow = y + 1 == GridHeight;
    if (LastRow || Rows[static_cast<std::size_t>(y) + 1].Index != Filled) {
      std::uint8_t* D = &Out.Pixels[static_cast<std::size_t>(Filled) * OutRow];
      for (std::size_t i = 0; i < OutRow; i += 4) {
        const std::uint64_t A = Current[i + 3];
        if (A > 0) {
          D[i] = ToByte(Current[i], A);
          D[i + 1] = ToByte(Current[i + 1], A);
          D[i + 2] = ToByte(Current[i + 2], A);
          D[i + 3] = ToByte(A, Area);
        } else {
          D[i] = D[i + 1] = D[i + 2] = D[i + 3] = 0;
        }
      }
      ++Filled;
      std::swap(Current, Next);
      std::fill(Next.begin(), Next.end(), 0);
    }
  }
  return Out;
}

} // namespace

TRGBAImage Downscale(int Width, int Height, const TRGBARowSource& ReadRow, TSize To) {
  return DownscaleSampled(
      Width, Height,
      [&](int Row, std::uint8_t* Scratch, std::span<const int>) { return ReadRow(Row, Scratch); }, To);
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
          // A whole row converts faster per pixel than pairs one by one: pairs only when they are few.
          if (Columns.empty() || Columns.size() * PairCost > static_cast<std::size_t>(B->Width())) {
            B->RowToRGBA(Row, Scratch);
          } else {
            // The columns come in pairs of neighbours.
            for (std::size_t i = 0; i + 1 < Columns.size(); i += 2)
              B->RowToRGBA(Row, Columns[i], 2, Scratch + static_cast<std::size_t>(Columns[i]) * 4);
          }
          return static_cast<const std::uint8_t*>(Scratch);
        },
        To);
  }
  // A GIF frame is read row by row off the logical screen, as a bitmap is.
  if (const auto* Gif = dynamic_cast<const TGIFImage*>(&G);
      Gif && !HasPages(G) && Frame >= 0 && Frame < Gif->FrameCount() && !Gif->Empty()) {
    CheckPixelLimit(Gif->Width(), Gif->Height());
    const TSize To = ThumbnailSize(Gif->Width(), Gif->Height(), Size);
    if (To.Width < Gif->Width() || To.Height < Gif->Height())
      return DownscaleSampled(
          Gif->Width(), Gif->Height(),
          [Gif, Frame](int Row, std::uint8_t* Scratch, std::span<const int>) {
            Gif->RenderFrameRow(Frame, Row, Scratch);
            return static_cast<const std::uint8_t*>(Scratch);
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
