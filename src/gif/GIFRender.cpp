// Rendering GIF frames into bitmaps and masks, palettes, dithering and drawing.
#include "gif/GIFRender.h"

#include "gif/GIFImage.h"
#include "platform/Canvas.h"
#include "platform/Limits.h"
#include "platform/ScopeExit.h"

#include <algorithm>
#include <cstring>

namespace pictoria {

// Blue varies fastest, so r = 1, g = 2, b = 3 lands at index 36 + 12 + 3 = 51 with colour (51,
// 102, 153); the fourth field of every entry is 0.
TPalette Make216Palette() {
  std::vector<TPaletteEntry> Entries;
  Entries.reserve(216);
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        Entries.push_back(TPaletteEntry{static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                                        static_cast<std::uint8_t>(51 * b), 0});
  return TPalette(std::move(Entries));
}

// ---------------------------------------------------------------------------------------------------
// TDIBWriter

namespace {
// Stores V little-endian, low byte first, so 40 becomes the bytes 28 00 00 00 in hexadecimal.
void PutLong(std::uint8_t* P, std::uint32_t V) {
  P[0] = static_cast<std::uint8_t>(V);
  P[1] = static_cast<std::uint8_t>(V >> 8);
  P[2] = static_cast<std::uint8_t>(V >> 16);
  P[3] = static_cast<std::uint8_t>(V >> 24);
}
} // namespace

// Fills FHeader with the 40-byte information header and, for 8 bits, a colour table, then resizes
// and re-palettes the target. Only pf8bit and pf24bit with positive sizes get past the first two
// checks.
TDIBWriter::TDIBWriter(TBitmap& Target, const std::optional<TPalette>& Palette, int Height, int Width,
                       TPixelFormat Format)
    : FTarget(Target), FPixelFormat(Format), FHeight(Height), FWidth(Width) {
  if (Format != pf8bit && Format != pf24bit) throw GIFException(gifs::UnsupportedPixelFormat);
  if (Width <= 0 || Height <= 0) throw GIFException(gifs::InvalidDimensions);
  const bool Indexed = Format == pf8bit;
  const std::size_t PaletteCount = Palette ? Palette->Count() : 0;
  // For pf8bit the block is 40 + 1024 = 1064 zero bytes, so any field not written below keeps 0.
  FHeader.assign(Indexed ? 40 + 256 * 4 : 40, 0);
  std::uint8_t* H = FHeader.data();
  PutLong(H, 40);
  PutLong(H + 4, static_cast<std::uint32_t>(Width));
  PutLong(H + 8, static_cast<std::uint32_t>(Height)); // positive: rows stored bottom-up
  H[12] = 1;
  H[14] = Indexed ? 8 : 24;
  if (Indexed) {
    // The field at offset 32 always claims 256 colours; the one at 36 gets the palette's own
    // count.
    PutLong(H + 32, 256);
    PutLong(H + 36, static_cast<std::uint32_t>(PaletteCount));
  }
  // The target bitmap takes the colour table of all 256 entries; entries past the palette are black.
  std::vector<TPaletteEntry> Table;
  if (Indexed) {
    Table.resize(256);
    // At most 256 entries are copied, so a longer palette is cut off, and a missing palette leaves
    // the whole table black. The header keeps blue, green, red order while Table keeps red, green,
    // blue.
    for (std::size_t i = 0; i < PaletteCount && i < 256; ++i) {
      const TPaletteEntry& E = (*Palette)[i];
      std::uint8_t* Q = H + 40 + 4 * i;
      Q[0] = E.peBlue;
      Q[1] = E.peGreen;
      Q[2] = E.peRed;
      Table[i] = TPaletteEntry{E.peRed, E.peGreen, E.peBlue, 0};
    }
  }
  // Rows go straight into the target's scan lines: same row size, no intermediate block.
  FTarget.ReleaseImage();
  FTarget.SetPixelFormat(Format);
  try {
    FTarget.SetSize(Width, Height);
  } catch (const EOutOfMemory&) {
    throw EOutOfMemory(gifs::DIBOutOfMemory);
  }
  FTarget.SetPalette(TPalette(std::move(Table)));
}

// The target is held by reference, so every row call checks again that its size and format still
// match the writer's.
std::uint8_t* TDIBWriter::RowPointer(int Row) {
  if (FTarget.Width() != FWidth || FTarget.Height() != FHeight || FTarget.PixelFormat() != FPixelFormat)
    throw GIFException(gifs::NoDIB);
  return FTarget.ScanLine(Row);
}

// ---------------------------------------------------------------------------------------------------
// TFloydSteinbergDitherer

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int Width, const TColorLookup& Lookup)
    : TDitherEngine(Width, Lookup) {
  for (int c = 0; c < 3; ++c) {
    // Pos is Column + 1, so Pos - 1 and Pos + 1 stay inside 0 .. Width + 1 for every column.
    FErrors[c].assign(static_cast<std::size_t>(Width) + 2, 0);
    FNextErrors[c].assign(static_cast<std::size_t>(Width) + 2, 0);
  }
}

// The row error and the carry from the previous pixel are both in sixteenths and rounded by + 8;
// with row error 20 and carry 14 the correction is (20 + 14 + 8) / 16 = 2. Negative sums truncate
// toward zero: -9 gives (-9 + 8) / 16 = 0.
int TFloydSteinbergDitherer::DitherPixel(int Red, int Green, int Blue) {
  const std::size_t Pos = static_cast<std::size_t>(FColumn + 1);
  const int Values[3] = {Red, Green, Blue};
  int Corrected[3];
  for (int c = 0; c < 3; ++c) {
    int v = Values[c] + (FErrors[c][Pos] + FCarried[c] + 8) / 16;
    Corrected[c] = std::clamp(v, 0, 255);
  }
  TCubeColor Cube = FLookup.NearestIndex(Corrected[0], Corrected[1], Corrected[2]);
  const int CubeValues[3] = {Cube.Red, Cube.Green, Cube.Blue};
  for (int c = 0; c < 3; ++c) {
    int d = Corrected[c] - CubeValues[c];
    // The carry is replaced, not summed, because it only feeds the very next pixel along the
    // direction. The 3, 5 and 1 shares go behind, below and ahead in the next row.
    FCarried[c] = 7 * d;
    FNextErrors[c][Pos - FDirection] += 3 * d;
    FNextErrors[c][Pos] += 5 * d;
    FNextErrors[c][Pos + FDirection] += d;
  }
  // After the last pixel Column leaves 0 .. Width - 1, which is what ends the caller's row loop.
  FColumn += FDirection;
  return Cube.Index;
}

// The gathered errors become the current ones and the gather buffers are zeroed. The direction
// then flips, so with Width 10 even rows start at column 0 and odd rows at column 9.
void TFloydSteinbergDitherer::NextRow() {
  for (int c = 0; c < 3; ++c) {
    FErrors[c].swap(FNextErrors[c]);
    std::fill(FNextErrors[c].begin(), FNextErrors[c].end(), 0);
    FCarried[c] = 0;
  }
  FDirection = -FDirection;
  FColumn = FDirection > 0 ? 0 : FWidth - 1;
}

// ---------------------------------------------------------------------------------------------------
// Frames

TBitmap* TGIFSubImage::FrameBitmap() {
  // A cached bitmap is returned as is; an empty frame gives null and sends no progress notices.
  if (RenderedBitmap) return RenderedBitmap.get();
  if (IsEmptyFrame()) return nullptr;
  TGIFImage* Image = FOwnerImage;
  // Sends the closing notice with 100 on success or 0 on failure, and reports Changed if the
  // owner's palette was modified.
  auto Ending = [Image](bool Succeeded) {
    if (!Image) return;
    Image->Progress(Image, psEnding, Succeeded ? 100 : 0, Image->PaletteModified, TRect{},
                    gifs::ProgressRendering);
    if (Image->PaletteModified) Image->Changed();
  };
  if (Image) Image->Progress(Image, psStarting, 0, false, TRect{}, gifs::ProgressRendering);
  // The render functions clear MaskPending, so its old value is saved here to put back if
  // rendering does not finish.
  const bool WasPending = MaskPending;
  // On failure the next draw tries again, mask included.
  TScopeExit Failed([&] {
    MaskPending = WasPending;
    MaskHandle.reset();
    Ending(false);
  });
  try {
    // A frame without an owner is always rendered indexed.
    RenderedBitmap = Image && Image->UseDither() ? RenderDithered() : RenderIndexed();
  } catch (const EAbort&) {
    // A silent abort leaves the frame without a bitmap.
    Failed.Dismiss();
    MaskPending = WasPending;
    Ending(false);
    return nullptr;
  }
  Failed.Dismiss();
  Ending(true);
  return RenderedBitmap.get();
}

// If a mask is still owed, dropping the bitmap makes FrameBitmap render again and build it. The
// result is false when the transparent index never occurs, since no mask is then kept.
bool TGIFSubImage::EnsureMask() {
  if (MaskPending && HasTransparency) {
    RenderedBitmap.reset();
    FrameBitmap();
  }
  return MaskHandle != nullptr;
}

// The lookup order is the rendered bitmap's palette, then the cached FramePalette, then the cube
// when dithering, then the local table, then the owner's palette. The cube and local results are
// cached.
std::optional<TPalette> TGIFSubImage::FramePaletteHandle() {
  if (RenderedBitmap && !RenderedBitmap->Palette().Empty()) return RenderedBitmap->Palette();
  if (FramePalette) return FramePalette;
  if (FOwnerImage && FOwnerImage->UseDither()) {
    FramePalette = Make216Palette();
    return FramePalette;
  }
  if (LocalColors.Count() > 0) {
    FramePalette = LocalColors.MakePaletteHandle();
    return FramePalette;
  }
  return FOwnerImage ? FOwnerImage->GetPalette() : std::nullopt;
}

namespace {

// The mask bitmap of a frame, bit 1 = transparent, the leftmost pixel in the high bit.
std::unique_ptr<TBitmap> NewMask(int Width, int Height) {
  // Index 0 is black and index 1 white, so a set bit shows white.
  auto Mask = std::make_unique<TBitmap>();
  Mask->SetPixelFormat(pf1bit);
  Mask->SetSize(Width, Height);
  Mask->SetPalette(TPalette({TPaletteEntry{0, 0, 0, 0}, TPaletteEntry{255, 255, 255, 0}}));
  return Mask;
}

// Reports only at rows 0, 32, 64 and so on; row 64 of 256 gives MulDiv(64, 100, 256) = 25.
void RowProgressEvery32(TGIFImage* Image, int Row, int Height) {
  if (Image && Row % 32 == 0)
    Image->Progress(Image, psRunning, static_cast<std::uint8_t>(MulDiv(Row, 100, Height)), false, TRect{},
                    gifs::ProgressRendering);
}

} // namespace

std::unique_ptr<TBitmap> TGIFSubImage::RenderIndexed() {
  auto Bitmap = std::make_unique<TBitmap>();
  const int W = Width(), H = Height();
  TDIBWriter Writer(*Bitmap, FramePaletteHandle(), H, W, pf8bit);
  const bool Transparent = MaskPending && HasTransparency;
  // The flag is cleared before rendering starts; FrameBitmap puts it back if rendering fails.
  MaskPending = false;
  std::unique_ptr<TBitmap> Mask;
  const std::uint8_t TransIndex = TransparentIndex();
  bool AnySet = false;
  if (Transparent) Mask = NewMask(W, H);
  for (int r = 0; r < H; ++r) {
    RowProgressEvery32(FOwnerImage, r, H);
    const std::uint8_t* Src = Pixels.data() + std::size_t(r) * std::size_t(W);
    std::memcpy(Writer.RowPointer(r), Src, static_cast<std::size_t>(W));
    if (Transparent) {
      std::uint8_t* M = Mask->ScanLine(r);
      for (int x = 0; x < W; ++x)
        if (Src[x] == TransIndex) {
          // Pixel x goes to byte x >> 3 at bit 0x80 >> (x & 7); x = 10 sets 0x20 in byte 1.
          M[x >> 3] = static_cast<std::uint8_t>(M[x >> 3] | (0x80 >> (x & 7)));
          AnySet = true;
        }
    }
  }
  // The mask is kept only when some pixel matched the transparent index, which is what makes
  // EnsureMask return false otherwise.
  if (Transparent && AnySet) MaskHandle = std::move(Mask);
  Writer.Release();
  return Bitmap;
}

// Each source index is looked up in the active colour table and dithered onto the cube; an index
// past the table counts as black.
std::unique_ptr<TBitmap> TGIFSubImage::RenderDithered() {
  auto Bitmap = std::make_unique<TBitmap>();
  const int W = Width(), H = Height();
  TNetscapeColorLookup Lookup;
  TFloydSteinbergDitherer Ditherer(W, Lookup);
  TDIBWriter Writer(*Bitmap, FramePaletteHandle(), H, W, pf8bit);
  TGIFColorMap& Colors = ActiveColors();
  const bool Transparent = MaskPending && HasTransparency;
  MaskPending = false;
  std::unique_ptr<TBitmap> Mask;
  const std::uint8_t TransIndex = TransparentIndex();
  bool AnySet = false;
  if (Transparent) Mask = NewMask(W, H);
  for (int r = 0; r < H; ++r) {
    RowProgressEvery32(FOwnerImage, r, H);
    const std::uint8_t* Src = Pixels.data() + std::size_t(r) * std::size_t(W);
    std::uint8_t* Dst = Writer.RowPointer(r);
    std::uint8_t* M = Transparent ? Mask->ScanLine(r) : nullptr;
    // Transparent pixels are skipped, so the row is zeroed first to give them index 0. SkipPixel
    // leaves the carry untouched, so it passes on to the next opaque pixel.
    if (Transparent) std::memset(Dst, 0, static_cast<std::size_t>(W));
    // Walks the row in the ditherer's current direction until the column leaves 0 .. W - 1.
    while (Ditherer.Column() >= 0 && Ditherer.Column() < W) {
      int x = Ditherer.Column();
      std::uint8_t Index = Src[x];
      if (Transparent && Index == TransIndex) {
        M[x >> 3] = static_cast<std::uint8_t>(M[x >> 3] | (0x80 >> (x & 7)));
        AnySet = true;
        Ditherer.SkipPixel();
        continue;
      }
      int Red = 0, Green = 0, Blue = 0;
      if (Index < Colors.Count()) {
        const std::uint8_t* E = Colors.Entry(Index);
        Red = E[0];
        Green = E[1];
        Blue = E[2];
      }
      Dst[x] = static_cast<std::uint8_t>(Ditherer.DitherPixel(Red, Green, Blue));
    }
    Ditherer.NextRow();
  }
  if (Transparent && AnySet) MaskHandle = std::move(Mask);
  Writer.Release();
  return Bitmap;
}

// Scales the frame's place on the logical screen into R. With a screen 100 wide, a frame at Left
// 25 and 50 wide, and R from 0 to 200, the result runs from 50 to 150.
TRect TGIFSubImage::MapFrameRect(const TRect& R) const {
  const int W = FOwnerImage ? FOwnerImage->Width() : 0, H = FOwnerImage ? FOwnerImage->Height() : 0;
  const int RW = R.Right - R.Left, RH = R.Bottom - R.Top;
  return TRect{R.Left + MulDiv(Left(), RW, W), R.Top + MulDiv(Top(), RH, H),
               R.Left + MulDiv(Left() + Width(), RW, W), R.Top + MulDiv(Top() + Height(), RH, H)};
}

void TGIFSubImage::DrawSubImage(TCanvas& Canvas, const TRect& R, bool Transparent, bool Tiled) {
  const TRect Target = Tiled ? R : MapFrameRect(R);
  // Tiles repeat at the logical screen's size; a screen of size 0 gives no repetition along that axis.
  auto ForEachTile = [&](auto Draw) {
    const int StepX = FOwnerImage ? FOwnerImage->Width() : 0, StepY = FOwnerImage ? FOwnerImage->Height() : 0;
    for (int x = R.Left + Left(); x < R.Right; x += StepX) {
      for (int y = R.Top + Top(); y < R.Bottom; y += StepY) {
        Draw(TRect{x, y, x + Width(), y + Height()});
        if (StepY <= 0) break;
      }
      if (StepX <= 0) break;
    }
  };
  // Transparent drawing also needs the frame's transparency flag and a mask; EnsureMask may render
  // the frame to get one. Otherwise the frame is drawn opaque.
  if (Transparent && HasTransparency && EnsureMask()) {
    const TBitmap* Bitmap = FrameBitmap();
    if (!Bitmap) return;
    if (!Tiled)
      Canvas.StretchDrawBitmap(Target, *Bitmap, MaskHandle.get());
    else
      ForEachTile([&](const TRect& Tile) { Canvas.StretchDrawBitmap(Tile, *Bitmap, MaskHandle.get()); });
    return;
  }
  const TBitmap* Bitmap = FrameBitmap();
  if (!Bitmap) return;
  if (Tiled)
    ForEachTile([&](const TRect& Tile) { Canvas.StretchDrawBitmap(Tile, *Bitmap); });
  else
    Canvas.StretchDrawBitmap(Target, *Bitmap);
}

// ---------------------------------------------------------------------------------------------------
// The picture

bool TGIFImage::UseDither() const {
  // Only dfDither turns dithering on; when dfAutoDither is also set, AutoDitherActive decides.
  if (!(DrawFlags & dfDither)) return false;
  if (!(DrawFlags & dfAutoDither)) return true;
  return AutoDitherActive;
}

std::optional<TPalette> TGIFImage::GetPalette() {
  // GetPalette can ask frame 0, whose FramePaletteHandle may ask GetPalette again; the nested call
  // throws NoColorTable instead of recursing.
  if (InPaletteQuery) throw GIFException(gifs::NoColorTable);
  InPaletteQuery = true;
  TScopeExit EndQuery([this] { InPaletteQuery = false; });
  if (CompositeBitmap && !CompositeBitmap->Palette().Empty()) return CompositeBitmap->Palette();
  if (PaletteCache) return PaletteCache;
  if (UseDither()) {
    PaletteCache = Make216Palette();
    return PaletteCache;
  }
  if (ScreenHeader.GlobalColors.Count() > 0) {
    PaletteCache = ScreenHeader.GlobalColors.MakePaletteHandle();
    return PaletteCache;
  }
  if (FrameList.Count() > 0) return FrameList[0]->FramePaletteHandle();
  return std::nullopt;
}

void TGIFImage::Draw(TCanvas& Canvas, const TRect& R) const {
  // Drawing fills the frame caches; the picture's content does not change.
  const_cast<TGIFImage*>(this)->DoDraw(Canvas, R);
}

void TGIFImage::DoDraw(TCanvas& Canvas, const TRect& R) {
  // InDraw stops re-entrant drawing, for example from a progress handler while a frame renders.
  if (InDraw || FrameList.Count() == 0) return;
  InDraw = true;
  TScopeExit EndDraw([this] { InDraw = false; });
  // Several frames with dfAnimate would start an animation; this program cycles frames itself, so
  // frame 0 is drawn in both cases.
  FrameList[0]->DrawSubImage(Canvas, R, (DrawFlags & dfTransparent) != 0, (DrawFlags & dfTile) != 0);
}

namespace {

// Colours as the undithered rendering gives them: indices past the table are black, the transparent
// index has alpha 0.
using TFrameLut = std::uint8_t[256][4];
// Every alpha is 255 except at the transparent index. With a 16-colour table, entries 16 to 255
// come out as (0, 0, 0, 255).
void FrameLut(TGIFSubImage& F, TFrameLut& Lut) {
  std::memset(Lut, 0, sizeof(TFrameLut));
  TGIFColorMap& Colors = F.ActiveColors();
  for (int i = 0; i < 256; ++i) {
    if (i < Colors.Count()) {
      const std::uint8_t* E = Colors.Entry(i);
      Lut[i][0] = E[0];
      Lut[i][1] = E[1];
      Lut[i][2] = E[2];
    }
    Lut[i][3] = 255;
  }
  if (F.HasTransparency) std::memset(Lut[F.TransparentIndex()], 0, 4);
}

// Row y of frame F on a screen Width wide into Dst (Width x 4 bytes, cleared by the caller).
void FrameRow(const TGIFSubImage& F, const TFrameLut& Lut, int Width, int y, std::uint8_t* Dst) {
  const int FW = F.Width();
  // Columns past the screen's right edge are dropped; source row y - Top is read for screen row y.
  const int X0 = F.Left(), X1 = std::min(F.Left() + FW, Width);
  const std::uint8_t* Src = F.Pixels.data() + std::size_t(y - F.Top()) * std::size_t(FW);
  Dst += std::size_t(X0) * 4;
  for (int x = X0; x < X1; ++x, Dst += 4)
    std::memcpy(Dst, Lut[Src[x - X0]], 4);
}

} // namespace

TRGBAImage TGIFImage::RenderFrameOnScreen(int FrameIndex) const {
  TGIFSubImage& F = Frame(FrameIndex);
  const int W = Width(), H = Height();
  // The screen size is checked against the pixel limit before W x H x 4 bytes are allocated. Frame
  // rows past the screen's bottom are dropped through Y1.
  CheckPixelLimit(W, H);
  TRGBAImage Out;
  Out.Width = W;
  Out.Height = H;
  Out.Pixels.assign(std::size_t(W) * std::size_t(H) * 4, 0);
  if (F.IsEmptyFrame()) return Out;
  TFrameLut Lut;
  FrameLut(F, Lut);
  const int Y1 = std::min(F.Top() + F.Height(), H);
  for (int y = F.Top(); y < Y1; ++y)
    FrameRow(F, Lut, W, y, Out.Pixels.data() + std::size_t(y) * std::size_t(W) * 4);
  return Out;
}

void TGIFImage::RenderFrameRow(int FrameIndex, int Row, std::uint8_t* Out) const {
  TGIFSubImage& F = Frame(FrameIndex);
  const int W = Width();
  // Out must hold Width x 4 bytes; rows outside the frame's span stay transparent black.
  std::memset(Out, 0, std::size_t(std::max(W, 0)) * 4);
  if (F.IsEmptyFrame() || Row < F.Top() || Row >= std::min(F.Top() + F.Height(), Height())) return;
  TFrameLut Lut;
  FrameLut(F, Lut);
  FrameRow(F, Lut, W, Row, Out);
}

TRGBAImage TGIFImage::ToRGBA() const {
  // Only frame 0 is converted; an image without frames gives an empty TRGBAImage.
  if (FrameList.Count() == 0) return TRGBAImage{};
  return RenderFrameOnScreen(0);
}

} // namespace pictoria
