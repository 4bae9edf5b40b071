/*
 * Reads and writes single pixels in each pixel format of the target bitmap and builds the fills
 * and nearest-neighbour stretched copies on top of them. Every drawing method clips to the target
 * first. Targets of 24, 32 bits or device format get their bytes written in place. Indexed and
 * 15/16-bit targets go through SetPixel, which quantizes each colour to the palette or packed
 * word.
 */
#include "platform/Canvas.h"

#include "platform/Bitmap.h"

#include <algorithm>
#include <vector>

namespace pictoria {

void TCanvas::SetPixel(int X, int Y, TColor Color) {
  // Coordinates outside the bitmap are ignored, so callers may pass unclipped points.
  if (X < 0 || Y < 0 || X >= FTarget.Width() || Y >= FTarget.Height()) return;
  std::uint8_t* Row = FTarget.ScanLine(Y);
  std::uint8_t R = GetRValue(Color), G = GetGValue(Color), B = GetBValue(Color);
  switch (FTarget.PixelFormat()) {
  case pf1bit: {
    unsigned I = NearestPaletteIndex(FTarget.Palette(), Color) & 1;
    // Most significant bit first: X=10 lands in byte 1 with mask 0x80>>2 = 0x20.
    std::uint8_t Bit = static_cast<std::uint8_t>(0x80 >> (X & 7));
    Row[X >> 3] = I ? (Row[X >> 3] | Bit) : (Row[X >> 3] & ~Bit);
    break;
  }
  case pf4bit: {
    unsigned I = NearestPaletteIndex(FTarget.Palette(), Color) & 15;
    std::uint8_t& Byte = Row[X >> 1];
    // Even X uses the high nibble, odd X the low one.
    Byte = (X & 1) ? static_cast<std::uint8_t>((Byte & 0xF0) | I)
                   : static_cast<std::uint8_t>((Byte & 0x0F) | (I << 4));
    break;
  }
  case pf8bit:
    Row[X] = static_cast<std::uint8_t>(NearestPaletteIndex(FTarget.Palette(), Color));
    break;
  case pf15bit: {
    // Packed 5-5-5 in a little-endian word, dropping each channel's low three bits: R=255 becomes
    // 31.
    unsigned W = ((R >> 3) << 10) | ((G >> 3) << 5) | (B >> 3);
    Row[2 * X] = static_cast<std::uint8_t>(W);
    Row[2 * X + 1] = static_cast<std::uint8_t>(W >> 8);
    break;
  }
  case pf16bit: {
    // Packed 5-6-5; green keeps six bits.
    unsigned W = ((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3);
    Row[2 * X] = static_cast<std::uint8_t>(W);
    Row[2 * X + 1] = static_cast<std::uint8_t>(W >> 8);
    break;
  }
  case pf24bit:
    Row[3 * X] = B;
    Row[3 * X + 1] = G;
    Row[3 * X + 2] = R;
    break;
  // pf32bit and every remaining format take four bytes B, G, R with an opaque fourth byte.
  default:
    Row[4 * X] = B;
    Row[4 * X + 1] = G;
    Row[4 * X + 2] = R;
    Row[4 * X + 3] = 255;
    break;
  }
}

TColor TCanvas::Pixel(int X, int Y) const {
  if (X < 0 || Y < 0 || X >= FTarget.Width() || Y >= FTarget.Height()) return clNone;
  const std::uint8_t* Row = FTarget.ScanLine(Y);
  auto FromIndex = [&](unsigned I) {
    TPaletteEntry E = FTarget.Palette().EntryOrBlack(I);
    return RGBColor(E.peRed, E.peGreen, E.peBlue);
  };
  switch (FTarget.PixelFormat()) {
  case pf1bit:
    return FromIndex((Row[X >> 3] >> (7 - (X & 7))) & 1);
  case pf4bit:
    return FromIndex((X & 1) ? (Row[X >> 1] & 15) : (Row[X >> 1] >> 4));
  case pf8bit:
    return FromIndex(Row[X]);
  case pf15bit: {
    unsigned W = Row[2 * X] | (Row[2 * X + 1] << 8);
    // Channels are shifted back up without refilling the low bits, so a stored white reads as
    // 248,248,248, not 255.
    return RGBColor(static_cast<std::uint8_t>(((W >> 10) & 31) << 3),
                    static_cast<std::uint8_t>(((W >> 5) & 31) << 3),
                    static_cast<std::uint8_t>((W & 31) << 3));
  }
  case pf16bit: {
    unsigned W = Row[2 * X] | (Row[2 * X + 1] << 8);
    return RGBColor(static_cast<std::uint8_t>(((W >> 11) & 31) << 3),
                    static_cast<std::uint8_t>(((W >> 5) & 63) << 2),
                    static_cast<std::uint8_t>((W & 31) << 3));
  }
  case pf24bit:
    return RGBColor(Row[3 * X + 2], Row[3 * X + 1], Row[3 * X]);
  default:
    return RGBColor(Row[4 * X + 2], Row[4 * X + 1], Row[4 * X]);
  }
}

void TCanvas::FillRect(const TRect& R) {
  int Left = std::max(R.Left, 0), Top = std::max(R.Top, 0);
  int Right = std::min(R.Right, FTarget.Width()), Bottom = std::min(R.Bottom, FTarget.Height());
  for (int y = Top; y < Bottom; ++y)
    for (int x = Left; x < Right; ++x)
      SetPixel(x, y, FBrushColor);
}

void TCanvas::StretchDrawRGBA(const TRect& R, const TRGBAImage& Image, TDrawMode Mode) {
  if (R.IsEmpty() || Image.Width <= 0 || Image.Height <= 0) return;
  int Left = std::max(R.Left, 0), Top = std::max(R.Top, 0);
  int Right = std::min(R.Right, FTarget.Width()), Bottom = std::min(R.Bottom, FTarget.Height());
  bool Direct = FTarget.PixelFormat() == pf32bit || FTarget.PixelFormat() == pfDevice ||
                FTarget.PixelFormat() == pf24bit;
  int Step = FTarget.PixelFormat() == pf24bit ? 3 : 4;
  for (int y = Top; y < Bottom; ++y) {
    // Source row by integer scaling: with R 200 high, image 100 high and y-R.Top = 51, sy =
    // 5100/200 = 25.
    long sy = static_cast<long>(y - R.Top) * Image.Height / R.Height();
    const std::uint8_t* SrcRow = Image.Pixels.data() + static_cast<std::size_t>(sy) * Image.Width * 4;
    std::uint8_t* DstRow = FTarget.ScanLine(y);
    for (int x = Left; x < Right; ++x) {
      long sx = static_cast<long>(x - R.Left) * Image.Width / R.Width();
      const std::uint8_t* S = SrcRow + sx * 4;
      // dmCopy treats every pixel as opaque; only dmAlpha can skip a pixel or blend it.
      unsigned A = Mode == dmAlpha ? S[3] : 255;
      if (A == 0) continue;
      if (!Direct) {
        if (A == 255)
          SetPixel(x, y, RGBColor(S[0], S[1], S[2]));
        else {
          // Blending reads the current colour back, mixes in RGB and lets SetPixel quantize again.
          TColor Old = Pixel(x, y);
          auto Mix = [A](unsigned s, unsigned d) {
            // Rounded weighted mean: s=200, d=100, A=128 gives (25600+12700+127)/255 = 150.
            return static_cast<std::uint8_t>((s * A + d * (255 - A) + 127) / 255);
          };
          SetPixel(x, y,
                   RGBColor(Mix(S[0], GetRValue(Old)), Mix(S[1], GetGValue(Old)), Mix(S[2], GetBValue(Old))));
        }
        continue;
      }
      std::uint8_t* D = DstRow + static_cast<std::size_t>(x) * Step;
      if (A == 255) {
        // Source bytes are R,G,B,A; target bytes are B,G,R.
        D[0] = S[2];
        D[1] = S[1];
        D[2] = S[0];
        if (Step == 4) D[3] = 255;
      } else {
        auto Mix = [A](unsigned s, unsigned d) {
          return static_cast<std::uint8_t>((s * A + d * (255 - A) + 127) / 255);
        };
        D[0] = Mix(S[2], D[0]);
        D[1] = Mix(S[1], D[1]);
        D[2] = Mix(S[0], D[2]);
        // Alpha is composited as source over target: A=128 over 255 gives 128+127 = 255.
        if (Step == 4) D[3] = static_cast<std::uint8_t>(A + D[3] * (255 - A) / 255);
      }
    }
  }
}

void TCanvas::StretchDrawBitmap(const TRect& R, const TBitmap& Source, const TBitmap* Mask) {
  const int SrcWidth = Source.Width(), SrcHeight = Source.Height();
  if (R.IsEmpty() || SrcWidth <= 0 || SrcHeight <= 0) return;
  // A mask of the wrong format or too small is dropped, and the source is drawn unmasked.
  if (Mask && (Mask->PixelFormat() != pf1bit || Mask->Width() < SrcWidth || Mask->Height() < SrcHeight))
    Mask = nullptr;
  // Source colours as RGB triples: an 8-bit source through its palette, any other through RGBA.
  std::uint8_t Lut[256 * 3] = {};
  TRGBAImage Converted;
  const bool Indexed = Source.PixelFormat() == pf8bit;
  // 8-bit sources are read from their own scan lines through a 256-entry RGB table instead of a
  // full RGBA conversion.
  if (Indexed) {
    for (unsigned i = 0; i < 256; ++i) {
      TPaletteEntry E = Source.Palette().EntryOrBlack(i);
      Lut[3 * i] = E.peRed;
      Lut[3 * i + 1] = E.peGreen;
      Lut[3 * i + 2] = E.peBlue;
    }
  } else {
    Converted = Source.ToRGBA();
    // A conversion of unexpected size ends the draw without touching the target.
    if (Converted.Width != SrcWidth || Converted.Height != SrcHeight) return;
  }
  int Left = std::max(R.Left, 0), Top = std::max(R.Top, 0);
  int Right = std::min(R.Right, FTarget.Width()), Bottom = std::min(R.Bottom, FTarget.Height());
  if (Left >= Right || Top >= Bottom) return;
  const TPixelFormat Format = FTarget.PixelFormat();
  const bool Direct = Format == pf32bit || Format == pfDevice || Format == pf24bit;
  const int Step = Format == pf24bit ? 3 : 4;
  // The source column depends only on x, so it is computed once per draw rather than once per row.
  std::vector<int> Columns(static_cast<std::size_t>(Right - Left));
  for (int x = Left; x < Right; ++x)
    Columns[static_cast<std::size_t>(x - Left)] =
        static_cast<int>(static_cast<long long>(x - R.Left) * SrcWidth / R.Width());
  for (int y = Top; y < Bottom; ++y) {
    int sy = static_cast<int>(static_cast<long long>(y - R.Top) * SrcHeight / R.Height());
    const std::uint8_t* SrcRow =
        Indexed ? Source.ScanLine(sy) : Converted.Pixels.data() + static_cast<std::size_t>(sy) * SrcWidth * 4;
    const std::uint8_t* MaskRow = Mask ? Mask->ScanLine(sy) : nullptr;
    std::uint8_t* DstRow = FTarget.ScanLine(y);
    for (int x = Left; x < Right; ++x) {
      int sx = Columns[static_cast<std::size_t>(x - Left)];
      // A set mask bit, read most significant bit first, leaves that target pixel untouched.
      if (MaskRow && (MaskRow[sx >> 3] & (0x80 >> (sx & 7)))) continue;
      const std::uint8_t* C = Indexed ? Lut + 3 * SrcRow[sx] : SrcRow + 4 * sx;
      if (!Direct) {
        SetPixel(x, y, RGBColor(C[0], C[1], C[2]));
        continue;
      }
      std::uint8_t* D = DstRow + static_cast<std::size_t>(x) * Step;
      D[0] = C[2];
      D[1] = C[1];
      D[2] = C[0];
      // Copied pixels are opaque in a four-byte target.
      if (Step == 4) D[3] = 255;
    }
  }
}

} // namespace pictoria
