// Turning a bitmap upright by its EXIF / TIFF orientation, in its own memory: flips move pixels within
// rows or swap rows; the quarter turns transpose the pixels in place (rows packed tight, the transposition
// followed cycle by cycle with one bit per pixel to mark what moved, rows padded again), then flip.
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace pictoria {

namespace {

// Pixels of Bits bits addressed by their index in a bit stream, first pixel in the high bits.
struct TBitPixels {
  std::uint8_t* Data;
  unsigned Bits;

  std::uint32_t Get(std::uint64_t Index) const {
    if (Bits >= 8) {
      std::uint32_t V = 0;
      std::memcpy(&V, Data + Index * (Bits / 8), Bits / 8);
      return V;
    }
    const std::uint64_t Bit = Index * Bits;
    const unsigned Shift = 8 - Bits - static_cast<unsigned>(Bit % 8);
    return (Data[Bit / 8] >> Shift) & ((1u << Bits) - 1);
  }
  void Set(std::uint64_t Index, std::uint32_t V) const {
    if (Bits >= 8) {
      std::memcpy(Data + Index * (Bits / 8), &V, Bits / 8);
      return;
    }
    const std::uint64_t Bit = Index * Bits;
    const unsigned Shift = 8 - Bits - static_cast<unsigned>(Bit % 8);
    const unsigned Mask = ((1u << Bits) - 1) << Shift;
    std::uint8_t& B = Data[Bit / 8];
    B = static_cast<std::uint8_t>((B & ~Mask) | ((V << Shift) & Mask));
  }
};

// Mirrors the first Width pixels of a row.
void MirrorRow(std::uint8_t* Row, int Width, unsigned Bits) {
  const TBitPixels P{Row, Bits};
  for (std::uint64_t a = 0, b = static_cast<std::uint64_t>(Width) - 1; a < b; ++a, --b) {
    const std::uint32_t V = P.Get(a);
    P.Set(a, P.Get(b));
    P.Set(b, V);
  }
}

// Moves the pixels of the rows (RowBytes apart) to one tight run, or back when Spread is set.
void Repack(std::uint8_t* Data, std::uint64_t Width, std::uint64_t Height, std::size_t RowBytes,
            unsigned Bits, bool Spread) {
  const TBitPixels P{Data, Bits};
  const std::uint64_t PerRow = RowBytes * 8 / Bits; // pixel slots of a padded row
  if (Bits >= 8 && !Spread) {
    for (std::uint64_t y = 1; y < Height; ++y)
      std::memmove(Data + y * Width * (Bits / 8), Data + y * RowBytes, Width * (Bits / 8));
    return;
  }
  if (Bits >= 8) {
    for (std::uint64_t y = Height; y-- > 1;)
      std::memmove(Data + y * RowBytes, Data + y * Width * (Bits / 8), Width * (Bits / 8));
    return;
  }
  // Tight positions never lie behind padded ones, so packing runs forwards and spreading backwards.
  if (!Spread) {
    for (std::uint64_t y = 1; y < Height; ++y)
      for (std::uint64_t x = 0; x < Width; ++x)
        P.Set(y * Width + x, P.Get(y * PerRow + x));
  } else {
    for (std::uint64_t y = Height; y-- > 1;)
      for (std::uint64_t x = Width; x-- > 0;)
        P.Set(y * PerRow + x, P.Get(y * Width + x));
  }
}

// Transposes a tight Width x Height run of pixels into Height x Width where it lies.
void Transpose(std::uint8_t* Data, std::uint64_t Width, std::uint64_t Height, unsigned Bits) {
  const std::uint64_t N = Width * Height;
  if (N < 3 || Width == 1 || Height == 1) return; // a single row or column is its own transposition
  const TBitPixels P{Data, Bits};
  std::vector<std::uint64_t> Moved((N + 63) / 64);
  const std::uint64_t Last = N - 1;
  for (std::uint64_t Start = 1; Start < Last; ++Start) {
    if (Moved[Start / 64] & (std::uint64_t(1) << (Start % 64))) continue;
    // The pixel at k (row k / Width, column k % Width) belongs at k * Height mod (N - 1).
    std::uint32_t Carried = P.Get(Start);
    std::uint64_t k = Start;
    do {
      const std::uint64_t To =
          static_cast<std::uint64_t>((static_cast<unsigned __int128>(k) * Height) % Last);
      const std::uint32_t Next = P.Get(To);
      P.Set(To, Carried);
      Moved[To / 64] |= std::uint64_t(1) << (To % 64);
      Carried = Next;
      k = To;
    } while (k != Start);
  }
}

} // namespace

void TBitmap::Reorient(int Orientation) {
  if (Orientation < 2 || Orientation > 8 || FWidth <= 0 || FHeight <= 0 || FPixels.empty()) return;
  const unsigned Bits = static_cast<unsigned>(PixelFormatBits(FPixelFormat));
  if (Bits == 0) return;
  auto MirrorRows = [this, Bits] {
    for (int y = 0; y < FHeight; ++y)
      MirrorRow(ScanLine(y), FWidth, Bits);
  };
  auto FlipRows = [this] {
    std::vector<std::uint8_t> Row(FRowBytes);
    for (int a = 0, b = FHeight - 1; a < b; ++a, --b) {
      std::memcpy(Row.data(), ScanLine(a), FRowBytes);
      std::memcpy(ScanLine(a), ScanLine(b), FRowBytes);
      std::memcpy(ScanLine(b), Row.data(), FRowBytes);
    }
  };
  if (Orientation >= 5) {
    const std::uint64_t W = static_cast<std::uint64_t>(FWidth), H = static_cast<std::uint64_t>(FHeight);
    const std::size_t NewRowBytes = ((H * Bits + 31) / 32) * 4;
    Repack(FPixels.data(), W, H, FRowBytes, Bits, false);
    Transpose(FPixels.data(), W, H, Bits);
    if (NewRowBytes * W > FPixels.size()) FPixels.Grow(NewRowBytes * W);
    Repack(FPixels.data(), H, W, NewRowBytes, Bits, true);
    FWidth = static_cast<int>(H);
    FHeight = static_cast<int>(W);
    FRowBytes = NewRowBytes;
    // The padding of each row holds leftovers of the moves; it is cleared so rows compare whole.
    const std::size_t Data = RowDataBytes();
    for (int y = 0; y < FHeight; ++y) {
      std::uint8_t* Row = ScanLine(y);
      if (Bits < 8 && (static_cast<std::size_t>(FWidth) * Bits) % 8) {
        const unsigned Used = static_cast<unsigned>((static_cast<std::size_t>(FWidth) * Bits) % 8);
        Row[Data - 1] &= static_cast<std::uint8_t>(0xFF << (8 - Used));
      }
      std::fill(Row + Data, Row + FRowBytes, std::uint8_t(0));
    }
  }
  // What is left after the transposition (or of the orientation itself) is a mirror and / or a flip.
  switch (Orientation) {
  case 2:
  case 6:
    MirrorRows();
    break;
  case 3:
  case 7:
    MirrorRows();
    FlipRows();
    break;
  case 4:
  case 8:
    FlipRows();
    break;
  default:
    break;
  }
}

} // namespace pictoria
