#include "formats/Thumbnail.h"

#include "formats/Pages.h"
#include "gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Metafile.h"
#include "platform/Picture.h"

#include <algorithm>
#include <cmath>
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

std::uint8_t ToByte(double V) {
  return static_cast<std::uint8_t>(std::clamp(std::floor(V + 0.5), 0.0, 255.0));
}

} // namespace

TRGBAImage Downscale(int Width, int Height, const TRowReader& ReadRow, TSize To) {
  if (Width < 1 || Height < 1 || To.Width < 1 || To.Height < 1 || To.Width > Width || To.Height > Height)
    throw std::invalid_argument("Downscale needs a target no larger than the source");
  const std::vector<TShare> Columns = Shares(Width, To.Width);
  const std::vector<TShare> Rows = Shares(Height, To.Height);
  const std::size_t OutRow = static_cast<std::size_t>(To.Width) * 4;
  // Sums of alpha-weighted red, green, blue and of alpha, per output pixel: one row across, and the
  // output row being filled and the one after it.
  std::vector<double> Across(OutRow), Current(OutRow), Next(OutRow);
  std::vector<std::uint8_t> Scratch(static_cast<std::size_t>(Width) * 4);

  TRGBAImage Out;
  Out.Width = To.Width;
  Out.Height = To.Height;
  Out.Pixels.resize(OutRow * static_cast<std::size_t>(To.Height));
  const double Area = static_cast<double>(Width) * static_cast<double>(Height);
  int Filled = 0; // output rows finished
  for (int y = 0; y < Height; ++y) {
    const std::uint8_t* Src = ReadRow(y, Scratch.data());
    std::fill(Across.begin(), Across.end(), 0.0);
    for (int x = 0; x < Width; ++x) {
      const std::uint8_t* P = Src + static_cast<std::size_t>(x) * 4;
      if (P[3] == 0) continue;
      const double A = P[3];
      const TShare& S = Columns[static_cast<std::size_t>(x)];
      double* D = &Across[static_cast<std::size_t>(S.Index) * 4];
      const double W0 = A * S.First;
      D[0] += P[0] * W0, D[1] += P[1] * W0, D[2] += P[2] * W0, D[3] += W0;
      if (S.Second) {
        const double W1 = A * S.Second;
        D[4] += P[0] * W1, D[5] += P[1] * W1, D[6] += P[2] * W1, D[7] += W1;
      }
    }
    const TShare& R = Rows[static_cast<std::size_t>(y)];
    for (std::size_t i = 0; i < OutRow; ++i) {
      Current[i] += Across[i] * R.First;
      Next[i] += Across[i] * R.Second;
    }
    // The row is finished once no later source row reaches into it.
    const bool LastRow = y + 1 == Height;
    if (LastRow || Rows[static_cast<std::size_t>(y) + 1].Index != Filled) {
      std::uint8_t* D = &Out.Pixels[static_cast<std::size_t>(Filled) * OutRow];
      for (std::size_t i = 0; i < OutRow; i += 4) {
        const double A = Current[i + 3];
        if (A > 0) {
          D[i] = ToByte(Current[i] / A);
          D[i + 1] = ToByte(Current[i + 1] / A);
          D[i + 2] = ToByte(Current[i + 2] / A);
          D[i + 3] = ToByte(A / Area);
        } else {
          D[i] = D[i + 1] = D[i + 2] = D[i + 3] = 0;
        }
      }
      ++Filled;
      std::swap(Current, Next);
      std::fill(Next.begin(), Next.end(), 0.0);
    }
  }
  return Out;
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
  const auto* B = dynamic_cast<const TBitmap*>(&G);
  if (B && (Frame == 0 || HasPages(G))) {
    const TSize To = ThumbnailSize(B->Width(), B->Height(), Size);
    if (To.Width == B->Width() && To.Height == B->Height()) return B->ToRGBA();
    return Downscale(
        B->Width(), B->Height(),
        [B](int Row, std::uint8_t* Scratch) {
          B->RowToRGBA(Row, Scratch);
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
