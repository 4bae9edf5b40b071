#include "compression/Lzw.h"

#include <algorithm>
#include <cstddef>

namespace pictoria {

namespace {

const char* const LZWError = "LZW decompression error.";

constexpr unsigned ClearCode = 256;
constexpr unsigned EndCode = 257;
constexpr unsigned FirstFree = 258;
constexpr unsigned MaxWidth = 12;

std::size_t BlockSize(std::int32_t Size) {
  return Size > 0 ? static_cast<std::size_t>(Size) : 0;
}

} // namespace

TTIFFLZWDecoder::TTIFFLZWDecoder() {
  for (unsigned Code = 0; Code < 256; ++Code) {
    FSuffix[Code] = static_cast<std::uint8_t>(Code);
    FFirst[Code] = static_cast<std::uint8_t>(Code);
    FLength[Code] = 1;
  }
  BeginDecoding();
}

void TTIFFLZWDecoder::ResetTable() {
  FNext = FirstFree;
  FWidth = 9;
  FPrevious = -1;
}

void TTIFFLZWDecoder::BeginDecoding() {
  ResetTable();
  FBits = 0;
  FBitCount = 0;
  FPendingCode = 0;
  FPendingDone = 0;
  FStarted = false;
  FCompat = false;
  FEnded = false;
}

void TTIFFLZWDecoder::WriteSlice(unsigned Code, unsigned From, unsigned To, std::uint8_t* Out) const {
  // The chain runs from the last byte of the string to its first.
  unsigned Position = FLength[Code];
  while (Position > To) {
    Code = FPrefix[Code];
    --Position;
  }
  while (Position > From) {
    --Position;
    Out[Position - From] = FSuffix[Code];
    Code = FPrefix[Code];
  }
}

void TTIFFLZWDecoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                                  std::int32_t UnpackedSize) {
  const std::size_t InSize = BlockSize(PackedSize);
  const std::size_t OutSize = BlockSize(UnpackedSize);
  if (!FStarted && InSize > 0) {
    FStarted = true;
    FCompat = InSize >= 2 && Source[0] == 0 && (Source[1] & 1) != 0;
  }
  if (FCompat)
    Decode<true>(Source, Dest, InSize, OutSize);
  else
    Decode<false>(Source, Dest, InSize, OutSize);
}

template <bool LeastFirst>
void TTIFFLZWDecoder::Decode(const std::uint8_t*& Source, std::uint8_t*& Dest, std::size_t InSize,
                             std::size_t OutSize) {
  if (FEnded) return;
  const std::uint8_t* In = Source;
  const std::uint8_t* const InEnd = In + InSize;
  std::uint8_t* Out = Dest;
  std::uint8_t* const OutEnd = Out + OutSize;
  // Standard data widens its codes one entry before the table fills the current width.
  constexpr unsigned Early = LeastFirst ? 0 : 1;

  if (FPendingDone != 0) {
    const unsigned Length = FLength[FPendingCode];
    const unsigned Count = static_cast<unsigned>(std::min<std::size_t>(Length - FPendingDone, OutSize));
    WriteSlice(FPendingCode, FPendingDone, FPendingDone + Count, Out);
    Out += Count;
    FPendingDone = FPendingDone + Count == Length ? 0 : FPendingDone + Count;
  }

  std::uint64_t Bits = FBits;
  unsigned BitCount = FBitCount;
  unsigned Width = FWidth;
  unsigned Next = FNext;
  int Previous = FPrevious;
  while (Out != OutEnd) {
    if (BitCount < Width) {
      while (BitCount <= 56 && In != InEnd) {
        if constexpr (LeastFirst)
          Bits |= std::uint64_t{*In} << BitCount;
        else
          Bits |= std::uint64_t{*In} << (56 - BitCount);
        ++In;
        BitCount += 8;
      }
      if (BitCount < Width) break;
    }
    unsigned Code;
    if constexpr (LeastFirst) {
      Code = static_cast<unsigned>(Bits & ((1u << Width) - 1));
      Bits >>= Width;
    } else {
      Code = static_cast<unsigned>(Bits >> (64 - Width));
      Bits <<= Width;
    }
    BitCount -= Width;

    if (Code == ClearCode) {
      Next = FirstFree;
      Width = 9;
      Previous = -1;
      continue;
    }
    if (Code == EndCode) {
      FEnded = true;
      break;
    }
    if (Previous < 0) {
      // The first code after a clear is a single byte.
      if (Code > 255) RaiseCompressionError(LZWError);
      *Out++ = static_cast<std::uint8_t>(Code);
      Previous = static_cast<int>(Code);
      continue;
    }
    // Code == Next is the string being defined; a full table holds every code.
    if (Code > Next) RaiseCompressionError(LZWError);
    if (Next < TableSize) {
      // The new string is the previous one and the first byte of this one (of itself when this is
      // the string being defined).
      const auto Prior = static_cast<unsigned>(Previous);
      FPrefix[Next] = static_cast<std::uint16_t>(Prior);
      FSuffix[Next] = Code == Next ? FFirst[Prior] : FFirst[Code];
      FFirst[Next] = FFirst[Prior];
      FLength[Next] = static_cast<std::uint16_t>(FLength[Prior] + 1);
      ++Next;
      if (Next + Early >= (1u << Width) && Width < MaxWidth) ++Width;
    }
    Previous = static_cast<int>(Code);

    if (Code < 256) {
      *Out++ = static_cast<std::uint8_t>(Code);
      continue;
    }
    const unsigned Length = FLength[Code];
    const auto Room = static_cast<std::size_t>(OutEnd - Out);
    if (Length <= Room) {
      std::uint8_t* P = Out + Length;
      unsigned C = Code;
      while (C > 255) {
        *--P = FSuffix[C];
        C = FPrefix[C];
      }
      *--P = static_cast<std::uint8_t>(C);
      Out += Length;
    } else {
      WriteSlice(Code, 0, static_cast<unsigned>(Room), Out);
      Out = OutEnd;
      FPendingCode = Code;
      FPendingDone = static_cast<unsigned>(Room);
    }
  }
  FBits = Bits;
  FBitCount = BitCount;
  FWidth = Width;
  FNext = Next;
  FPrevious = Previous;
  Source = In;
  Dest = Out;
}

} // namespace pictoria
