// Turning a bitmap upright by its EXIF / TIFF orientation, in its own memory: flips move pixels within
// rows or swap rows; the quarter turns transpose the pixels in place (rows packed tight, transposed with
// a bounded scratch of column blocks and one row, rows padded again), then flip.
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <numeric>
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

// Scratch memory the blocked transposition may take; beyond it the cycle-following one is used.
constexpr std::size_t MaxScratchBytes = std::size_t(32) << 20;

template <std::size_t Bytes> struct TPixel { std::uint8_t V[Bytes]; };

// Transposes a tight run of M rows of N pixels into N rows of M where it lies, in three passes that each
// move pixels only within their column or within their row (a decomposition of Catanzaro, Keller and
// Garland): columns rotated, rows scattered, columns gathered. Columns are handled in blocks copied to
// Scratch, so every pass reads and writes memory in runs.
template <std::size_t Bytes>
void TransposeBlocked(std::uint8_t* Data, std::size_t M, std::size_t N, std::size_t Block,
                      std::vector<std::uint8_t>& Scratch) {
  using P = TPixel<Bytes>;
  P* A = reinterpret_cast<P*>(Data);
  const std::size_t C = std::gcd(M, N), B = N / C;
  P* S = reinterpret_cast<P*>(Scratch.data());
  // Column pass: pixel (R, X) of each block of columns comes from row Source(R, X) of the same column.
  auto Columns = [&](auto&& RowsOfBlock) {
    for (std::size_t X0 = 0; X0 < N; X0 += Block) {
      const std::size_t Width = std::min(Block, N - X0);
      for (std::size_t R = 0; R < M; ++R)
        std::memcpy(S + R * Width, A + R * N + X0, Width * Bytes);
      RowsOfBlock(X0, Width);
    }
  };
  // 1: column X rotated up by X / B.
  if (C > 1)
    Columns([&](std::size_t X0, std::size_t Width) {
      std::size_t Shift[128];
      for (std::size_t x = 0; x < Width; ++x)
        Shift[x] = (X0 + x) / B;
      for (std::size_t R = 0; R < M; ++R) {
        P* Out = A + R * N + X0;
        for (std::size_t x = 0; x < Width; ++x) {
          std::size_t From = R + Shift[x];
          if (From >= M) From -= M;
          Out[x] = S[From * Width + x];
        }
      }
    });
  // 2: in row R, the pixel of column J moves to column (J * M + (R + J / B) mod M) mod N.
  {
    P* Row = S;
    const std::size_t Step = M % N;
    for (std::size_t R = 0; R < M; ++R) {
      P* In = A + R * N;
      std::size_t JM = 0, Q = 0, InBand = 0; // J * M mod N, J / B, J mod B
      std::size_t I = R % N;                 // (R + Q) mod M, mod N
      for (std::size_t J = 0; J < N; ++J) {
        std::size_t To = JM + I;
        if (To >= N) To -= N;
        Row[To] = In[J];
        JM += Step;
        if (JM >= N) JM -= N;
        if (++InBand == B && J + 1 < N) {
          InBand = 0;
          ++Q;
          std::size_t Rotated = R + Q;
          if (Rotated >= M) Rotated -= M;
          I = Rotated % N;
        }
      }
      std::memcpy(In, Row, N * Bytes);
    }
  }
  // 3: final pixel (R, X) has linear index L = R * N + X and came from column J = L / M, row I = L mod M
  // of the stored image; after pass 1 it lay in row (I - J / B) mod M of column X.
  Columns([&](std::size_t X0, std::size_t Width) {
    for (std::size_t R = 0; R < M; ++R) {
      const std::size_t L = R * N + X0;
      std::size_t J = L / M, I = L % M, Q = J / B, InBand = J % B;
      P* Out = A + R * N + X0;
      for (std::size_t x = 0; x < Width; ++x) {
        const std::size_t From = I >= Q ? I - Q : I + M - Q; // Q < gcd(M, N) <= M
        Out[x] = S[From * Width + x];
        if (++I == M) {
          I = 0;
          if (++InBand == B) InBand = 0, ++Q;
        }
      }
    }
  });
}

// Transposes a tight Width x Height run of pixels into Height x Width where it lies.
void Transpose(std::uint8_t* Data, std::uint64_t Width, std::uint64_t Height, unsigned Bits) {
  const std::uint64_t N = Width * Height;
  if (N < 3 || Width == 1 || Height == 1) return; // a single row or column is its own transposition
  if (Bits >= 8) {
    const std::size_t Bytes = Bits / 8;
    // Blocks of columns as wide as two cache lines, narrower when the columns are very long.
    std::size_t Block = std::min<std::size_t>(Width, std::max<std::size_t>(1, 128 / Bytes));
    while (Block > 1 && Height * Block * Bytes > MaxScratchBytes)
      Block /= 2;
    if (Height * Block * Bytes <= MaxScratchBytes && Width * Bytes <= MaxScratchBytes) {
      std::vector<std::uint8_t> Scratch(std::max<std::size_t>(Height * Block, Width) * Bytes);
      switch (Bytes) {
      case 1:
        return TransposeBlocked<1>(Data, Height, Width, Block, Scratch);
      case 2:
        return TransposeBlocked<2>(Data, Height, Width, Block, Scratch);
      case 3:
        return TransposeBlocked<3>(Data, Height, Width, Block, Scratch);
      case 4:
        return TransposeBlocked<4>(Data, Height, Width, Block, Scratch);
      default:
        break;
      }
    }
  }
  // Sub-byte pixels and extreme shapes: the transposition followed cycle by cycle, one bit per pixel to
  // mark what moved.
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
