#include "compression/Thunder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace pictoria {

namespace {

// Deltas of the 2-bit fields (2 makes no pixel) and of the 3-bit fields (4 makes no pixel).
constexpr int TwoBitDeltas[4] = {0, 1, 0, -1};
constexpr int ThreeBitDeltas[8] = {0, 1, 2, 3, 0, -3, -2, -1};

// One output row of 4-bit pixels; pixels past its width are dropped.
class TNibbleRow {
public:
  TNibbleRow(std::uint8_t* Row, std::size_t Width) : FRow(Row), FWidth(Width) {}

  bool Full() const { return FCount == FWidth; }

  void Put(int Value) {
    FLast = static_cast<std::uint8_t>(Value & 15);
    if (FCount == FWidth) return;
    if (FCount % 2 != 0)
      FRow[FCount / 2] |= FLast;
    else
      FRow[FCount / 2] = static_cast<std::uint8_t>(FLast << 4);
    ++FCount;
  }

  void PutDelta(int Delta) { Put(FLast + Delta); }

  // The last pixel Count more times: whole bytes with one fill.
  void Repeat(std::size_t Count) {
    Count = std::min(Count, FWidth - FCount);
    if (Count == 0) return;
    if (FCount % 2 != 0) {
      FRow[FCount / 2] |= FLast;
      ++FCount;
      --Count;
    }
    const std::size_t Bytes = Count / 2;
    if (Bytes > 0) std::memset(FRow + FCount / 2, FLast * 0x11, Bytes);
    FCount += 2 * Bytes;
    if (Count % 2 != 0) {
      FRow[FCount / 2] = static_cast<std::uint8_t>(FLast << 4);
      ++FCount;
    }
  }

private:
  std::uint8_t* FRow;
  std::size_t FWidth;
  std::size_t FCount = 0;
  std::uint8_t FLast = 0;
};

// Decodes codes from In until the row is complete or the input ends; returns the next code.
const std::uint8_t* DecodeRow(const std::uint8_t* In, const std::uint8_t* InEnd, TNibbleRow& Row) {
  while (!Row.Full() && In != InEnd) {
    const unsigned Code = *In++;
    switch (Code >> 6) {
    case 0:
      Row.Repeat(Code & 63);
      break;
    case 1:
      for (int Shift = 4; Shift >= 0; Shift -= 2)
        if (const unsigned Field = (Code >> Shift) & 3; Field != 2) Row.PutDelta(TwoBitDeltas[Field]);
      break;
    case 2:
      for (int Shift = 3; Shift >= 0; Shift -= 3)
        if (const unsigned Field = (Code >> Shift) & 7; Field != 4) Row.PutDelta(ThreeBitDeltas[Field]);
      break;
    default:
      Row.Put(static_cast<int>(Code & 15));
      break;
    }
  }
  return In;
}

} // namespace

void TThunderDecoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                                  std::int32_t UnpackedSize) {
  if (FRowWidth <= 0 || PackedSize <= 0 || UnpackedSize <= 0) return;
  const std::uint8_t* In = Source;
  const std::uint8_t* InEnd = Source + PackedSize;
  const auto OutSize = static_cast<std::size_t>(UnpackedSize);
  const auto Width = static_cast<std::size_t>(FRowWidth);
  const std::size_t RowBytes = (Width + 1) / 2;
  for (std::size_t Offset = 0; Offset < OutSize && In != InEnd; Offset += RowBytes) {
    TNibbleRow Row(Dest + Offset, std::min(Width, (OutSize - Offset) * 2));
    In = DecodeRow(In, InEnd, Row);
  }
}

} // namespace pictoria
