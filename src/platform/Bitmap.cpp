/*
 * Holds a packed, row-padded pixel image of 1 to 32 bits per pixel and converts it to 8-bit RGBA.
 * Size and format changes go through Allocate, which recomputes the row stride, replaces the
 * zeroed buffer, fills new 32-bit images opaque black unless that start is switched off, and drops
 * any partial-load band. Loaders write rows through ScanLine and may mark the rows they filled
 * with KeepPartialRows. RowToRGBA, ColumnsToRGBA and ToRGBA decode through ConvertPixels and show
 * rows outside that band as zeros. Assign, TakeImage and WidenTo32Bit replace or reshape the whole
 * image.
 */
#include "platform/Bitmap.h"

#include "platform/BitmapFile.h"
#include "platform/Canvas.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace pictoria {

// Registers the class by name with TGraphic as parent, a factory, and AcceptsWindowsBitmap as the
// test for whether a stream holds this kind of image.
const TGraphicClass TBitmap::Class{"TBitmap", &TGraphic::Class, &CreateGraphic<TBitmap>,
                                   &AcceptsWindowsBitmap};

// Storage bits per pixel, not colour depth: 15-bit pixels take a 16-bit word, and pfDevice is
// stored like 32-bit. Any other value gives 0, so a row of it has no bytes.
int PixelFormatBits(TPixelFormat Format) {
  switch (Format) {
  case pf1bit:
    return 1;
  case pf4bit:
    return 4;
  case pf8bit:
    return 8;
  case pf15bit:
  case pf16bit:
    return 16;
  case pf24bit:
    return 24;
  case pfDevice:
  case pf32bit:
    return 32;
  default:
    return 0;
  }
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

void TBitmap::SetPixelFormat(TPixelFormat Format) {
  // pfCustom and any value past it have no storage size, so they are refused before anything
  // changes.
  if (Format == pfCustom || Format > pfCustom) throw EInvalidOperation();
  if (Format == FPixelFormat) return;
  // Formats of equal storage size (pf15bit and pf16bit, pfDevice and pf32bit) keep the buffer, so
  // the same bytes are read with the new layout. Any other change reallocates and loses the
  // pixels.
  bool SameBits = PixelFormatBits(Format) == PixelFormatBits(FPixelFormat);
  FPixelFormat = Format;
  if (!SameBits) Allocate();
}

void TBitmap::SetSize(int NewWidth, int NewHeight) {
  // An unchanged size returns before the limit check and keeps the pixels. A caller that needs a
  // fresh buffer at the same size sets 0 x 0 first, as Assign does.
  if (NewWidth == FWidth && NewHeight == FHeight) return;
  CheckPixelLimit(NewWidth, NewHeight);
  FWidth = NewWidth;
  FHeight = NewHeight;
  Allocate();
}

void TBitmap::Allocate() {
  // A partial-load band describes the old pixels, so it is dropped with them.
  SetPartialRows(false);
  std::size_t Bits = static_cast<std::size_t>(PixelFormatBits(FPixelFormat));
  // Rows are padded to whole 32-bit words: a width of 3 at 24 bits is 72 bits, (72 + 31) / 32 = 3
  // words, 12 bytes.
  FRowBytes = ((static_cast<std::size_t>(FWidth) * Bits + 31) / 32) * 4;
  // The old buffer is freed before the new one is requested, so the two are never held at once. A
  // zero width or height leaves the buffer empty.
  FPixels = TPixelBuffer();
  if (FWidth > 0 && FHeight > 0) {
    try {
      // The buffer comes zeroed.
      FPixels = TPixelBuffer(FRowBytes * static_cast<std::size_t>(FHeight));
      // A new 32-bit image is opaque black: readers that leave the fourth byte alone get opaque pixels.
      // Whole pixels are stored (blue, green, red 0, then 255) so the loop is vectorised.
      if (Bits == 32 && FOpaqueStart) {
        std::uint8_t* P = FPixels.data();
        const std::size_t Count = FPixels.size() / 4;
        constexpr std::uint8_t Opaque[4] = {0, 0, 0, 255};
        std::uint32_t Pixel;
        std::memcpy(&Pixel, Opaque, 4);
        for (std::size_t i = 0; i < Count; ++i)
          std::memcpy(P + 4 * i, &Pixel, 4);
      }
    } catch (const std::bad_alloc&) {
      // On failure the image is left 0 x 0 with no pixels, so ScanLine rejects every row; the
      // pixel format is kept.
      FWidth = FHeight = 0;
      FRowBytes = 0;
      throw EOutOfMemory("Out of memory while creating a bitmap.");
    }
  }
}

void TBitmap::ReleaseImage() {
  FWidth = FHeight = 0;
  FRowBytes = 0;
  FPixels = TPixelBuffer();
  FPalette = TPalette();
  SetPartialRows(false);
  ColorFacts() = TColorFacts();
}

void TBitmap::KeepPartialRows(TRowBand Rows) noexcept {
  // The band is clipped to the image: First -2 and Count 5 in a 10-row image give First 0 and Last
  // 3. A negative Count counts as 0.
  const int First = std::clamp(Rows.First, 0, FHeight);
  const int Last = std::clamp(Rows.First + std::max(Rows.Count, 0), First, FHeight);
  if (Last == First || FPixels.empty()) return;
  // Rows above and below the band: whatever a row cut short or a 32-bit image's opaque start left
  // there is cleared.
  std::uint8_t* P = FPixels.data();
  // Clears the rows before First and from Last to the end, padding bytes included.
  std::memset(P, 0, static_cast<std::size_t>(First) * FRowBytes);
  std::memset(P + static_cast<std::size_t>(Last) * FRowBytes, 0,
              static_cast<std::size_t>(FHeight - Last) * FRowBytes);
  SetPartialRows(true, TRowBand{First, Last - First});
}

std::size_t TBitmap::RowDataBytes() const {
  // Width 3 at 4 bits gives (12 + 7) / 8 = 2 bytes, against a RowBytes of 4.
  return (static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(PixelFormatBits(FPixelFormat)) + 7) / 8;
}

std::uint8_t* TBitmap::ScanLine(int Row) {
  // A 0 x 0 image has no valid row, so any index throws.
  if (Row < 0 || Row >= FHeight) throw EInvalidGraphic("Scan line index out of range");
  return FPixels.data() + static_cast<std::size_t>(Row) * FRowBytes;
}

const std::uint8_t* TBitmap::ScanLine(int Row) const {
  if (Row < 0 || Row >= FHeight) throw EInvalidGraphic("Scan line index out of range");
  return FPixels.data() + static_cast<std::size_t>(Row) * FRowBytes;
}

TCanvas& TBitmap::Canvas() {
  // The canvas is made on first use, then kept and returned again on later calls.
  if (!FCanvas) FCanvas = std::make_unique<TCanvas>(*this);
  return *FCanvas;
}

void TBitmap::Assign(const TGraphic& Source) {
  if (&Source == this) return;
  if (const TBitmap* B = dynamic_cast<const TBitmap*>(&Source)) {
    FPixelFormat = B->FPixelFormat;
    FWidth = B->FWidth;
    FHeight = B->FHeight;
    FRowBytes = B->FRowBytes;
    FPixels = B->FPixels;
    FPalette = B->FPalette;
    FTransparentColor = B->FTransparentColor;
    SetTransparent(B->Transparent());
    SetPartialRows(B->PartialLoad(), B->PartialRows());
    return;
  }
  // Any other graphic is copied through its RGBA form.
  TRGBAImage Image = Source.ToRGBA();
  // The format is set directly so that no buffer is made for the old size. The size is zeroed so
  // that SetSize allocates even when the new size equals the old one.
  FPixelFormat = pf32bit;
  FWidth = FHeight = 0;
  SetSize(Image.Width, Image.Height);
  FPalette = TPalette();
  for (int y = 0; y < FHeight; ++y) {
    std::uint8_t* D = ScanLine(y);
    // The RGBA source has no row padding, so row y starts at y * width * 4 bytes.
    const std::uint8_t* S = Image.Pixels.data() + static_cast<std::size_t>(y) * FWidth * 4;
    for (int x = 0; x < FWidth; ++x, S += 4, D += 4) {
      D[0] = S[2];
      D[1] = S[1];
      D[2] = S[0];
      D[3] = S[3];
    }
  }
  SetTransparent(Source.Transparent());
}

void TBitmap::LoadFromStream(TStream& Stream) {
  LoadWindowsBitmap(*this, Stream);
}

void TBitmap::TakeImage(TBitmap& Source) {
  if (&Source == this) return;
  // The format is copied and Source keeps its own. Source's partial band moves here and is then
  // cleared on Source.
  FPixelFormat = Source.FPixelFormat;
  FWidth = std::exchange(Source.FWidth, 0);
  FHeight = std::exchange(Source.FHeight, 0);
  FRowBytes = std::exchange(Source.FRowBytes, 0);
  FPixels = std::exchange(Source.FPixels, {});
  FPalette = std::exchange(Source.FPalette, TPalette());
  SetPartialRows(Source.PartialLoad(), Source.PartialRows());
  Source.SetPartialRows(false);
}

void RGBAToBGRA(const std::uint8_t* Source, std::uint8_t* Target, std::size_t Count) {
  // All four bytes of a pixel are read before any is written, which is what lets Target equal
  // Source.
  for (std::size_t x = 0; x < Count * 4; x += 4) {
    const std::uint8_t Red = Source[x], Green = Source[x + 1], Blue = Source[x + 2], Alpha = Source[x + 3];
    Target[x] = Blue;
    Target[x + 1] = Green;
    Target[x + 2] = Red;
    Target[x + 3] = Alpha;
  }
}

void TBitmap::WidenTo32Bit() {
  if (FPixelFormat == pf32bit) return;
  if (FPixels.empty()) {
    FPixelFormat = pf32bit;
    FPalette = TPalette();
    return;
  }
  const std::size_t NewRowBytes = static_cast<std::size_t>(FWidth) * 4;
  std::vector<std::uint8_t> Row(NewRowBytes);
  FPixels.Grow(NewRowBytes * static_cast<std::size_t>(FHeight));
  // A widened row reaches only into rows at or below its own, which are done or copied out first.
  for (int y = FHeight - 1; y >= 0; --y) {
    // Row y is converted into the side buffer first, because its widened form overlaps its own old
    // bytes.
    RowToRGBA(y, Row.data());
    RGBAToBGRA(Row.data(), FPixels.data() + static_cast<std::size_t>(y) * NewRowBytes,
               static_cast<std::size_t>(FWidth));
  }
  // The stride and the palette change only now, because RowToRGBA in the loop still reads with the
  // old stride and indices.
  FPixelFormat = pf32bit;
  FRowBytes = NewRowBytes;
  FPalette = TPalette();
}

TRGBAImage TBitmap::ToRGBA() const {
  TRGBAImage Out;
  if (FWidth <= 0 || FHeight <= 0 || FPixels.empty()) return Out;
  Out.Width = FWidth;
  Out.Height = FHeight;
  // Output rows are unpadded, width * 4 bytes each.
  Out.Pixels.resize(static_cast<std::size_t>(FWidth) * FHeight * 4);
  for (int y = 0; y < FHeight; ++y)
    RowToRGBA(y, 0, FWidth, Out.Pixels.data() + static_cast<std::size_t>(y) * FWidth * 4);
  return Out;
}

namespace {

// Converts pixels of row S (of Format, with Palette) to 8-bit RGBA: Walk calls the converter it is
// given as Put(x, D) for each pixel x it wants, D being where that pixel's four bytes go.
template <class TWalk>
void ConvertPixels(TPixelFormat Format, const TPalette& Palette, const std::uint8_t* S, const TWalk& Walk) {
  // The palette as RGBA, one entry per index the format can hold, looked up per pixel.
  std::array<std::uint8_t, 256 * 4> Colours;
  // Only indexed formats fill the colour table; the other converters never read it.
  const unsigned Indexes = Format == pf1bit ? 2 : Format == pf4bit ? 16 : Format == pf8bit ? 256 : 0;
  for (unsigned i = 0; i < Indexes; ++i) {
    const TPaletteEntry E = Palette.EntryOrBlack(i);
    Colours[4 * i] = E.peRed;
    Colours[4 * i + 1] = E.peGreen;
    Colours[4 * i + 2] = E.peBlue;
    Colours[4 * i + 3] = 255;
  }
  auto PutIndex = [&](std::uint8_t* D, unsigned Index) { std::memcpy(D, &Colours[4 * Index], 4); };
  switch (Format) {
  case pf1bit:
    // Eight pixels per byte, first pixel in the high bit: x = 10 reads byte 1, bit 5.
    Walk([&](int x, std::uint8_t* D) { PutIndex(D, (S[x >> 3] >> (7 - (x & 7))) & 1); });
    break;
  case pf4bit:
    Walk([&](int x, std::uint8_t* D) { PutIndex(D, (x & 1) ? (S[x >> 1] & 0x0F) : (S[x >> 1] >> 4)); });
    break;
  case pf8bit:
    Walk([&](int x, std::uint8_t* D) { PutIndex(D, S[x]); });
    break;
  case pf15bit:
  case pf16bit:
    Walk([&](int x, std::uint8_t* D) {
      // Little-endian word: the low byte comes first.
      unsigned W = S[2 * x] | (S[2 * x + 1] << 8);
      unsigned R, G, B;
      if (Format == pf15bit) {
        R = (W >> 10) & 31;
        G = (W >> 5) & 31;
        B = W & 31;
        D[1] = static_cast<std::uint8_t>(G * 255 / 31);
      } else {
        R = (W >> 11) & 31;
        G = (W >> 5) & 63;
        B = W & 31;
        // A 6-bit green of 32 becomes 32 * 255 / 63 = 129.
        D[1] = static_cast<std::uint8_t>(G * 255 / 63);
      }
      // 5 and 6-bit levels are scaled to 8 bits (truncating), so 31 and 63 become 255.
      D[0] = static_cast<std::uint8_t>(R * 255 / 31);
      D[2] = static_cast<std::uint8_t>(B * 255 / 31);
      D[3] = 255;
    });
    break;
  case pf24bit:
    Walk([&](int x, std::uint8_t* D) {
      const std::uint8_t* P = S + 3 * static_cast<std::size_t>(x);
      D[0] = P[2];
      D[1] = P[1];
      D[2] = P[0];
      D[3] = 255;
    });
    break;
  default: // pf32bit, pfDevice
    Walk([&](int x, std::uint8_t* D) {
      const std::uint8_t* P = S + 4 * static_cast<std::size_t>(x);
      D[0] = P[2];
      D[1] = P[1];
      D[2] = P[0];
      D[3] = P[3];
    });
    break;
  }
}

} // namespace

void TBitmap::RowToRGBA(int Row, int X, int Count, std::uint8_t* Dest) const {
  // The test is written as Count > FWidth - X so that X + Count cannot overflow.
  if (X < 0 || Count < 0 || X > FWidth || Count > FWidth - X)
    throw EInvalidGraphic("Scan line index out of range");
  const std::uint8_t* S = ScanLine(Row);
  // Rows outside a partial load's band come out as transparent zeros without being decoded.
  if (PartialLoad() && !PartialRows().Holds(Row)) {
    std::memset(Dest, 0, static_cast<std::size_t>(Count) * 4);
    return;
  }
  const int End = X + Count;
  ConvertPixels(FPixelFormat, FPalette, S, [&](const auto& Put) {
    std::uint8_t* D = Dest;
    for (int x = X; x < End; ++x, D += 4)
      Put(x, D);
  });
}

void TBitmap::ColumnsToRGBA(int Row, std::span<const int> Columns, std::uint8_t* Dest) const {
  // The extremes start at 0, so one test on them checks every column before anything is written.
  int Least = 0, Most = 0;
  for (int x : Columns)
    Least = std::min(Least, x), Most = std::max(Most, x);
  if (Least < 0 || Most >= FWidth) throw EInvalidGraphic("Scan line index out of range");
  const std::uint8_t* S = ScanLine(Row);
  if (PartialLoad() && !PartialRows().Holds(Row)) {
    std::memset(Dest, 0, Columns.size() * 4);
    return;
  }
  // Columns may repeat or come in any order; each one fills the next four bytes of Dest.
  ConvertPixels(FPixelFormat, FPalette, S, [&](const auto& Put) {
    std::uint8_t* D = Dest;
    for (int x : Columns) {
      Put(x, D);
      D += 4;
    }
  });
}

} // namespace pictoria
