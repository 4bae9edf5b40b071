#include "compression/Lzw.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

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
  for (unsigned Code = 0; Code < 256; ++Code)
    FTable[Code] = {0, 1, static_cast<std::uint8_t>(Code), static_cast<std::uint8_t>(Code)};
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
  FTotal = 0;
  FPreviousAt = 0;
  FPendingCode = 0;
  FPendingDone = 0;
  FStarted = false;
  FCompat = false;
  FEnded = false;
}

void TTIFFLZWDecoder::WriteSlice(unsigned Code, unsigned From, unsigned To, std::uint8_t* Out) const {
  // The chain runs from the last byte of the string to its first.
  unsigned Position = FTable[Code].Length;
  while (Position > To) {
    Code = FTable[Code].Prefix;
    --Position;
  }
  while (Position > From) {
    --Position;
    Out[Position - From] = FTable[Code].Suffix;
    Code = FTable[Code].Prefix;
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
    const unsigned Length = FTable[FPendingCode].Length;
    const unsigned Count = static_cast<unsigned>(std::min<std::size_t>(Length - FPendingDone, OutSize));
    WriteSlice(FPendingCode, FPendingDone, FPendingDone + Count, Out);
    Out += Count;
    FPendingDone = FPendingDone + Count == Length ? 0 : FPendingDone + Count;
  }

  // Output positions count from the start of the stream; Base is that of Dest.
  const std::uint64_t Base = FTotal;
  std::uint64_t PreviousAt = FPreviousAt;
  std::uint64_t Bits = FBits;
  unsigned BitCount = FBitCount;
  unsigned Width = FWidth;
  unsigned Next = FNext;
  int Previous = FPrevious;
  // The table size at which the codes widen (one entry early in standard data); none at full width.
  const auto WidenAt = [&] { return Width < MaxWidth ? (1u << Width) - Early : TableSize + 1; };
  unsigned Widen = WidenAt();
  // Adds the string of Previous followed by First, and widens the codes when the table reaches the
  // next size.
  const auto AddString = [&](unsigned First) {
    if (Next >= TableSize) return;
    const TString& Prior = FTable[static_cast<unsigned>(Previous)];
    FTable[Next] = {static_cast<std::uint16_t>(Previous), static_cast<std::uint16_t>(Prior.Length + 1),
                    static_cast<std::uint8_t>(First), Prior.First};
    FAt[Next] = PreviousAt;
    if (++Next >= Widen) {
      ++Width;
      Widen = WidenAt();
    }
  };
  while (Out != OutEnd) {
    if (BitCount < Width) {
      if (InEnd - In >= 8) {
        // Whole bytes from one 8-byte load.
        std::uint64_t Word;
        std::memcpy(&Word, In, 8);
        const unsigned Take = (63 - BitCount) / 8;
        if constexpr (LeastFirst) {
          if constexpr (std::endian::native == std::endian::big) Word = __builtin_bswap64(Word);
          Bits |= (Word & (~std::uint64_t{0} >> (64 - 8 * Take))) << BitCount;
        } else {
          if constexpr (std::endian::native == std::endian::little) Word = __builtin_bswap64(Word);
          Bits |= (Word & (~std::uint64_t{0} << (64 - 8 * Take))) >> BitCount;
        }
        In += Take;
        BitCount += 8 * Take;
      } else {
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

    if (Code < 256) {
      if (Previous >= 0) AddString(Code);
      PreviousAt = Base + static_cast<std::uint64_t>(Out - Dest);
      *Out++ = static_cast<std::uint8_t>(Code);
      Previous = static_cast<int>(Code);
      continue;
    }
    if (Code == ClearCode) {
      Next = FirstFree;
      Width = 9;
      Widen = WidenAt();
      Previous = -1;
      continue;
    }
    if (Code == EndCode) {
      FEnded = true;
      break;
    }
    // A string code needs a string before it (the first code after a clear is a single byte), and
    // is at most the string being defined; a full table holds every code.
    if (Previous < 0 || Code > Next) RaiseCompressionError(LZWError);
    // The new string is the previous one and the first byte of this one (of itself when this is the
    // string being defined).
    const bool Defining = Code == Next;
    AddString(Defining ? FTable[static_cast<unsigned>(Previous)].First : FTable[Code].First);
    Previous = static_cast<int>(Code);
    const std::uint64_t At = Base + static_cast<std::uint64_t>(Out - Dest);

    const unsigned Length = FTable[Code].Length;
    const auto Room = static_cast<std::size_t>(OutEnd - Out);
    if (Length <= Room && FAt[Code] >= Base) {
      // The string was written to this block before (the string being defined ends with the first
      // byte of this output): copied from there.
      const std::uint8_t* From = Dest + (FAt[Code] - Base);
      const unsigned Copied = Defining ? Length - 1 : Length;
      if (Copied <= 16 && Room >= 16) {
        // Short strings, the most common ones, move as 16 bytes at once: read before written, so
        // bytes of this output the copy reaches are scratch that later strings overwrite.
        std::uint8_t Chunk[16];
        std::memcpy(Chunk, From, 16);
        std::memcpy(Out, Chunk, 16);
      } else {
        std::memcpy(Out, From, Copied);
      }
      if (Defining) Out[Length - 1] = From[0];
      Out += Length;
    } else if (Length <= Room) {
      std::uint8_t* P = Out + Length;
      unsigned C = Code;
      while (C > 255) {
        *--P = FTable[C].Suffix;
        C = FTable[C].Prefix;
      }
      *--P = static_cast<std::uint8_t>(C);
      Out += Length;
    } else {
      WriteSlice(Code, 0, static_cast<unsigned>(Room), Out);
      Out = OutEnd;
      FPendingCode = Code;
      FPendingDone = static_cast<unsigned>(Room);
    }
    PreviousAt = At;
  }
  FTotal = Base + static_cast<std::uint64_t>(Out - Dest);
  FPreviousAt = PreviousAt;
  FBits = Bits;
  FBitCount = BitCount;
  FWidth = Width;
  FNext = Next;
  FPrevious = Previous;
  Source = In;
  Dest = Out;
}

} // namespace pictoria
