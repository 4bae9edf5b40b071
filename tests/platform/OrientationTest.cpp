// TBitmap::Reorient: every orientation, every pixel width, sizes with odd rows and padding.
#include "platform/Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace pictoria;

namespace {

std::uint32_t GetPixel(const TBitmap& B, int X, int Y) {
  const unsigned Bits = static_cast<unsigned>(PixelFormatBits(B.PixelFormat()));
  const std::uint8_t* Row = B.ScanLine(Y);
  if (Bits >= 8) {
    std::uint32_t V = 0;
    std::memcpy(&V, Row + std::size_t(X) * (Bits / 8), Bits / 8);
    return V;
  }
  const std::size_t Bit = std::size_t(X) * Bits;
  // Sub-byte pixels are packed from the high bits down, so for 4-bit X=3 the bit offset is 12,
  // giving byte 1 and shift 8-4-4=0, which is the low nibble.
  return (Row[Bit / 8] >> (8 - Bits - Bit % 8)) & ((1u << Bits) - 1);
}

void SetPixel(TBitmap& B, int X, int Y, std::uint32_t V) {
  const unsigned Bits = static_cast<unsigned>(PixelFormatBits(B.PixelFormat()));
  std::uint8_t* Row = B.ScanLine(Y);
  if (Bits >= 8) {
    std::memcpy(Row + std::size_t(X) * (Bits / 8), &V, Bits / 8);
    return;
  }
  const std::size_t Bit = std::size_t(X) * Bits;
  // Mask covers only the target pixel's bits, so neighbours in the same byte survive; for 1-bit
  // X=10 the byte is 1 and the shift is 8-1-2=5.
  const unsigned Shift = 8 - Bits - Bit % 8, Mask = ((1u << Bits) - 1) << Shift;
  Row[Bit / 8] = static_cast<std::uint8_t>((Row[Bit / 8] & ~Mask) | ((V << Shift) & Mask));
}

// The stored pixel that shows at (X, Y) of the upright image under Orientation (stored W x H).
std::uint32_t Expected(const TBitmap& Stored, int Orientation, int X, int Y) {
  const int W = Stored.Width(), H = Stored.Height();
  // Maps upright coordinates back into the stored image. For orientation 6 with stored 5 x 3, the
  // upright image is 3 x 5, and upright (0,0) reads stored (0,2), the bottom-left pixel.
  switch (Orientation) {
  case 2:
    return GetPixel(Stored, W - 1 - X, Y);
  case 3:
    return GetPixel(Stored, W - 1 - X, H - 1 - Y);
  case 4:
    return GetPixel(Stored, X, H - 1 - Y);
  case 5:
    return GetPixel(Stored, Y, X);
  case 6:
    return GetPixel(Stored, Y, H - 1 - X);
  case 7:
    return GetPixel(Stored, W - 1 - Y, H - 1 - X);
  case 8:
    return GetPixel(Stored, W - 1 - Y, X);
  // Orientation 1 and any out-of-range value read the same position.
  default:
    return GetPixel(Stored, X, Y);
  }
}

TEST(Orientation, EveryOrientationOfEveryPixelWidth) {
  const TPixelFormat Formats[] = {pf1bit, pf4bit, pf8bit, pf15bit, pf24bit, pf32bit};
  // Sides with common factors and without, and rows wider than one block of columns.
  const int Sizes[][2] = {{5, 3}, {1, 4}, {7, 1}, {9, 13}, {33, 2}, {64, 48}, {130, 6}, {12, 18}, {3, 70}};
  // Covers 6 formats, 9 sizes and orientations 0 to 9, so 540 cases, each reported by its own
  // trace.
  for (TPixelFormat F : Formats)
    for (const auto& S : Sizes)
      for (int O = 0; O <= 9; ++O) {
        SCOPED_TRACE("format " + std::to_string(F) + ", " + std::to_string(S[0]) + " x " +
                     std::to_string(S[1]) + ", orientation " + std::to_string(O));
        TBitmap Stored;
        Stored.SetPixelFormat(F);
        Stored.SetSize(S[0], S[1]);
        const unsigned Bits = static_cast<unsigned>(PixelFormatBits(F));
        // A 32-bit pixel takes the whole word, since shifting 1u by 32 is undefined.
        const std::uint32_t Mask = Bits >= 32 ? 0xFFFFFFFFu : (1u << Bits) - 1;
        // The multiplicative hash gives neighbouring pixels differing values, so a misplaced pixel
        // rarely matches by chance.
        for (int y = 0; y < S[1]; ++y)
          for (int x = 0; x < S[0]; ++x)
            SetPixel(Stored, x, y,
                     static_cast<std::uint32_t>((x * 7919 + y * 104729 + 13) * 2654435761u) & Mask);
        TBitmap Turned;
        // Turning a copy keeps Stored unchanged as the reference for Expected.
        Turned.Assign(Stored);
        Turned.Reorient(O);
        // Orientations 5 to 8 swap the axes, so width and height trade places.
        const bool Swapped = O >= 5 && O <= 8;
        ASSERT_EQ(Turned.Width(), Swapped ? S[1] : S[0]);
        ASSERT_EQ(Turned.Height(), Swapped ? S[0] : S[1]);
        ASSERT_EQ(Turned.PixelFormat(), F);
        for (int y = 0; y < Turned.Height(); ++y)
          for (int x = 0; x < Turned.Width(); ++x)
            ASSERT_EQ(GetPixel(Turned, x, y),
                      O >= 1 && O <= 8 ? Expected(Stored, O, x, y) : GetPixel(Stored, x, y))
                << "at " << x << ", " << y;
      }
}

TEST(Orientation, PaletteAndEmptyBitmapsAreKept) {
  TBitmap B;
  // A 0 x 0 bitmap must take the call and stay empty.
  B.Reorient(6); // nothing to turn
  EXPECT_EQ(B.Width(), 0);
  B.SetPixelFormat(pf8bit);
  B.SetPalette(TPalette({TPaletteEntry{1, 2, 3, 0}, TPaletteEntry{4, 5, 6, 0}}));
  B.SetSize(3, 2);
  // Orientation 8 swaps axes, so 3 x 2 becomes 2 x 3 while the two-entry palette is still
  // expected.
  B.Reorient(8);
  EXPECT_EQ(B.Width(), 2);
  EXPECT_EQ(B.Height(), 3);
  EXPECT_EQ(B.Palette().Count(), 2u);
}

} // namespace
