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
  for (unsigned Code = 0; Code < 256; ++Code) {
    FLiterals[Code] = static_cast<std::uint8_t>(Code);
    FTable[Code] = {&FLiterals[Code], 1, 0, static_cast<std::uint8_t>(Code)};
  }
  BeginDecoding();
}

void TTIFFLZWDecoder::ResetTable() {
  // The first code after a clear adds no string: its slot is the end code's, never read.
  FNext = EndCode;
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

std::uint8_t TTIFFLZWDecoder::FirstByte(unsigned Code) const {
  while (Code >= 256)
    Code = FTable[Code].Prefix;
  return static_cast<std::uint8_t>(Code);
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

  std::uint64_t Bits = FBits;
  unsigned BitCount = FBitCount;
  unsigned Width = FWidth;
  unsigned Next = FNext;
  int Previous = FPrevious;
  // Where the string of Previous lies in this block (none yet), and its length.
  const std::uint8_t* PreviousAt = nullptr;
  unsigned PreviousLength = Previous >= 0 ? FTable[static_cast<unsigned>(Previous)].Length : 0;
  // Strings from FirstFresh on were added in this block and may be copied from their At; those of
  // 258 ... FirstFresh - 1 lie in earlier blocks and are followed along their prefixes. The first
  // string this block adds follows one written before it.
  unsigned FirstFresh = std::min(Next + 1, TableSize);
  // The table size at which the codes widen (one entry early in standard data); none at full width.
  const auto WidenAt = [&] { return Width < MaxWidth ? (1u << Width) - Early : TableSize + 1; };
  unsigned Widen = WidenAt();

  while (Out != OutEnd) {
    if (InEnd - In >= 8) {
      // Whole bytes from one 8-byte load. The bits of a byte only partly taken are loaded again by
      // the next refill at the same place, so they need no masking.
      std::uint64_t Word;
      std::memcpy(&Word, In, 8);
      if constexpr (LeastFirst) {
        if constexpr (std::endian::native == std::endian::big) Word = __builtin_bswap64(Word);
        Bits |= Word << BitCount;
      } else {
        if constexpr (std::endian::native == std::endian::little) Word = __builtin_bswap64(Word);
        Bits |= Word >> BitCount;
      }
      In += (63 - BitCount) >> 3;
      BitCount |= 56;
    } else if (BitCount < Width) {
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

    // The string this code adds, in the slot Next: the previous string and the first byte of this one
    // (of the previous one when this code is the string being added).
    TString& Added = FTable[Next];
    Added.At = PreviousAt;
    Added.Length = static_cast<std::uint16_t>(PreviousLength + 1);
    Added.Prefix = static_cast<std::uint16_t>(Previous);
    const unsigned Room = static_cast<unsigned>(std::min<std::size_t>(OutEnd - Out, TableSize));
    unsigned Length;
    if (Code - 256 >= FirstFresh - 256 && Code <= Next) {
      // A literal or a string of this block: copied from where it lies.
      const TString& String = FTable[Code];
      const std::uint8_t* const From = String.At;
      const std::uint8_t First = From[0];
      Length = String.Length;
      Added.Suffix = First;
      if (Length <= 16 && Room >= 16) {
        // Short strings, the most common ones, move as 16 bytes at once: read before written, so
        // bytes of this output the copy reaches are scratch that later strings overwrite.
        std::uint8_t Chunk[16];
        std::memcpy(Chunk, From, 16);
        std::memcpy(Out, Chunk, 16);
        // The string being added ends with its own first byte, which follows its source.
        if (Code == Next) Out[Length - 1] = First;
      } else if (Length + 15 <= Room) {
        // 16 bytes at a time from at least Length - 1 bytes back: the string being added reads its
        // last byte from the first chunk written.
        for (unsigned Done = 0; Done < Length; Done += 16) {
          std::uint8_t Chunk[16];
          std::memcpy(Chunk, From + Done, 16);
          std::memcpy(Out + Done, Chunk, 16);
        }
      } else if (Length <= Room) {
        for (unsigned I = 0; I < Length; ++I)
          Out[I] = From[I];
      } else {
        WriteSlice(Code, 0, Room, Out);
        FPendingCode = Code;
        FPendingDone = Room;
      }
    } else {
      if (Code == ClearCode) {
        Next = EndCode;
        Width = 9;
        Widen = WidenAt();
        Previous = -1;
        PreviousLength = 0;
        FirstFresh = FirstFree;
        continue;
      }
      if (Code == EndCode) {
        FEnded = true;
        break;
      }
      // A string code needs a string before it (the first code after a clear is a single byte), and
      // is at most the string being added; a full table holds every code.
      if (Previous < 0 || Code > Next) RaiseCompressionError(LZWError);
      // A string of an earlier block: followed along its prefixes.
      Added.Suffix = FirstByte(Code == Next ? static_cast<unsigned>(Previous) : Code);
      Length = FTable[Code].Length;
      WriteSlice(Code, 0, std::min(Length, Room), Out);
      if (Length > Room) {
        FPendingCode = Code;
        FPendingDone = Room;
      }
    }
    Previous = static_cast<int>(Code);
    PreviousAt = Out;
    PreviousLength = Length;
    Out += std::min(Length, Room);
    Next += Next < TableSize ? 1 : 0;
    if (Next >= Widen) {
      ++Width;
      Widen = WidenAt();
    }
  }
  // Unread bits past the count are dropped: the next block may start at a later place.
  if constexpr (LeastFirst)
    Bits &= BitCount == 0 ? 0 : ~std::uint64_t{0} >> (64 - BitCount);
  else
    Bits &= BitCount == 0 ? 0 : ~std::uint64_t{0} << (64 - BitCount);
  FBits = Bits;
  FBitCount = BitCount;
  FWidth = Width;
  FNext = Next;
  FPrevious = Previous;
  Source = In;
  Dest = Out;
}

} // namespace pictoria
