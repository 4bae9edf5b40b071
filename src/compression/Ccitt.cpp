#include "compression/Ccitt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace pictoria {

namespace {

// The T.4 run-length code tables.
// clang-format off
// Terminating codes, runs 0 ... 63.
constexpr TCCITTCode WhiteTerminating[] = {
    {0b00110101, 8}, {0b000111, 6}, {0b0111, 4}, {0b1000, 4}, {0b1011, 4}, {0b1100, 4}, {0b1110, 4},
    {0b1111, 4}, {0b10011, 5}, {0b10100, 5}, {0b00111, 5}, {0b01000, 5}, {0b001000, 6}, {0b000011, 6},
    {0b110100, 6}, {0b110101, 6}, {0b101010, 6}, {0b101011, 6}, {0b0100111, 7}, {0b0001100, 7},
    {0b0001000, 7}, {0b0010111, 7}, {0b0000011, 7}, {0b0000100, 7}, {0b0101000, 7}, {0b0101011, 7},
    {0b0010011, 7}, {0b0100100, 7}, {0b0011000, 7}, {0b00000010, 8}, {0b00000011, 8}, {0b00011010, 8},
    {0b00011011, 8}, {0b00010010, 8}, {0b00010011, 8}, {0b00010100, 8}, {0b00010101, 8}, {0b00010110, 8},
    {0b00010111, 8}, {0b00101000, 8}, {0b00101001, 8}, {0b00101010, 8}, {0b00101011, 8}, {0b00101100, 8},
    {0b00101101, 8}, {0b00000100, 8}, {0b00000101, 8}, {0b00001010, 8}, {0b00001011, 8}, {0b01010010, 8},
    {0b01010011, 8}, {0b01010100, 8}, {0b01010101, 8}, {0b00100100, 8}, {0b00100101, 8}, {0b01011000, 8},
    {0b01011001, 8}, {0b01011010, 8}, {0b01011011, 8}, {0b01001010, 8}, {0b01001011, 8}, {0b00110010, 8},
    {0b00110011, 8}, {0b00110100, 8}
};
constexpr TCCITTCode BlackTerminating[] = {
    {0b0000110111, 10}, {0b010, 3}, {0b11, 2}, {0b10, 2}, {0b011, 3}, {0b0011, 4}, {0b0010, 4}, {0b00011, 5},
    {0b000101, 6}, {0b000100, 6}, {0b0000100, 7}, {0b0000101, 7}, {0b0000111, 7}, {0b00000100, 8},
    {0b00000111, 8}, {0b000011000, 9}, {0b0000010111, 10}, {0b0000011000, 10}, {0b0000001000, 10},
    {0b00001100111, 11}, {0b00001101000, 11}, {0b00001101100, 11}, {0b00000110111, 11}, {0b00000101000, 11},
    {0b00000010111, 11}, {0b00000011000, 11}, {0b000011001010, 12}, {0b000011001011, 12},
    {0b000011001100, 12}, {0b000011001101, 12}, {0b000001101000, 12}, {0b000001101001, 12},
    {0b000001101010, 12}, {0b000001101011, 12}, {0b000011010010, 12}, {0b000011010011, 12},
    {0b000011010100, 12}, {0b000011010101, 12}, {0b000011010110, 12}, {0b000011010111, 12},
    {0b000001101100, 12}, {0b000001101101, 12}, {0b000011011010, 12}, {0b000011011011, 12},
    {0b000001010100, 12}, {0b000001010101, 12}, {0b000001010110, 12}, {0b000001010111, 12},
    {0b000001100100, 12}, {0b000001100101, 12}, {0b000001010010, 12}, {0b000001010011, 12},
    {0b000000100100, 12}, {0b000000110111, 12}, {0b000000111000, 12}, {0b000000100111, 12},
    {0b000000101000, 12}, {0b000001011000, 12}, {0b000001011001, 12}, {0b000000101011, 12},
    {0b000000101100, 12}, {0b000001011010, 12}, {0b000001100110, 12}, {0b000001100111, 12}
};
// Make-up codes, runs 64 ... 1728 in steps of 64.
constexpr TCCITTCode WhiteMakeup[] = {
    {0b11011, 5}, {0b10010, 5}, {0b010111, 6}, {0b0110111, 7}, {0b00110110, 8}, {0b00110111, 8},
    {0b01100100, 8}, {0b01100101, 8}, {0b01101000, 8}, {0b01100111, 8}, {0b011001100, 9}, {0b011001101, 9},
    {0b011010010, 9}, {0b011010011, 9}, {0b011010100, 9}, {0b011010101, 9}, {0b011010110, 9},
    {0b011010111, 9}, {0b011011000, 9}, {0b011011001, 9}, {0b011011010, 9}, {0b011011011, 9},
    {0b010011000, 9}, {0b010011001, 9}, {0b010011010, 9}, {0b011000, 6}, {0b010011011, 9}
};
constexpr TCCITTCode BlackMakeup[] = {
    {0b0000001111, 10}, {0b000011001000, 12}, {0b000011001001, 12}, {0b000001011011, 12},
    {0b000000110011, 12}, {0b000000110100, 12}, {0b000000110101, 12}, {0b0000001101100, 13},
    {0b0000001101101, 13}, {0b0000001001010, 13}, {0b0000001001011, 13}, {0b0000001001100, 13},
    {0b0000001001101, 13}, {0b0000001110010, 13}, {0b0000001110011, 13}, {0b0000001110100, 13},
    {0b0000001110101, 13}, {0b0000001110110, 13}, {0b0000001110111, 13}, {0b0000001010010, 13},
    {0b0000001010011, 13}, {0b0000001010100, 13}, {0b0000001010101, 13}, {0b0000001011010, 13},
    {0b0000001011011, 13}, {0b0000001100100, 13}, {0b0000001100101, 13}
};
// Make-up codes of both colours, runs 1792 ... 2560.
constexpr TCCITTCode ExtendedMakeup[] = {
    {0b00000001000, 11}, {0b00000001100, 11}, {0b00000001101, 11}, {0b000000010010, 12}, {0b000000010011, 12},
    {0b000000010100, 12}, {0b000000010101, 12}, {0b000000010110, 12}, {0b000000010111, 12},
    {0b000000011100, 12}, {0b000000011101, 12}, {0b000000011110, 12}, {0b000000011111, 12}
};
// clang-format on

constexpr TCCITTCode EndOfLine{0b000000000001, 12};
// The other codes that start with eight 0 bits; they never occur in run data.
constexpr TCCITTCode InvalidCodes[] = {{0b000000001, 9}, {0b0000000001, 10}, {0b00000000001, 11}, {0, 12}};

enum TRunKind : std::uint8_t { rkTerminating, rkMakeup, rkEndOfLine, rkInvalid };

struct TRunEntry {
  std::uint16_t Value; // run length
  std::uint8_t Length; // code length in bits
  TRunKind Kind;
};

// Runs are looked up by the next 13 bits, the length of the longest code.
constexpr unsigned LookupBits = 13;
using TRunTable = std::array<TRunEntry, std::size_t{1} << LookupBits>;

// Every index that starts with the code's bits gets the code's entry.
constexpr void AddCode(TRunTable& Table, TCCITTCode Code, unsigned Value, TRunKind Kind) {
  const unsigned Shift = LookupBits - Code.Length;
  const auto First = static_cast<std::ptrdiff_t>(std::size_t{Code.Bits} << Shift);
  std::fill_n(Table.begin() + First, std::size_t{1} << Shift,
              TRunEntry{static_cast<std::uint16_t>(Value), Code.Length, Kind});
}

constexpr TRunTable BuildRunTable(bool White) {
  TRunTable Table{};
  // Both code sets cover every bit pattern; this default only keeps a table error harmless.
  Table.fill(TRunEntry{0, 1, rkInvalid});
  const TCCITTCode* Terminating = White ? WhiteTerminating : BlackTerminating;
  const TCCITTCode* Makeup = White ? WhiteMakeup : BlackMakeup;
  for (unsigned Run = 0; Run < 64; ++Run)
    AddCode(Table, Terminating[Run], Run, rkTerminating);
  for (unsigned I = 0; I < std::size(WhiteMakeup); ++I)
    AddCode(Table, Makeup[I], (I + 1) * 64, rkMakeup);
  for (unsigned I = 0; I < std::size(ExtendedMakeup); ++I)
    AddCode(Table, ExtendedMakeup[I], 1792 + I * 64, rkMakeup);
  AddCode(Table, EndOfLine, 0, rkEndOfLine);
  for (const TCCITTCode& Code : InvalidCodes)
    AddCode(Table, Code, 0, rkInvalid);
  return Table;
}

// Built while compiling: no start-up work and no first-use check on every run.
constexpr TRunTable WhiteRunTable = BuildRunTable(true);
constexpr TRunTable BlackRunTable = BuildRunTable(false);

const TRunTable& RunTable(bool White) {
  return White ? WhiteRunTable : BlackRunTable;
}

constexpr std::array<std::uint8_t, 256> ReversedBytes = [] {
  std::array<std::uint8_t, 256> Table{};
  for (unsigned Byte = 0; Byte < 256; ++Byte) {
    unsigned Reversed = 0;
    for (unsigned Bit = 0; Bit < 8; ++Bit)
      if (Byte & (1u << Bit)) Reversed |= 0x80u >> Bit;
    Table[Byte] = static_cast<std::uint8_t>(Reversed);
  }
  return Table;
}();

std::uint64_t ReverseBitsInBytes(std::uint64_t Word) {
  Word = ((Word >> 1) & 0x5555555555555555u) | ((Word & 0x5555555555555555u) << 1);
  Word = ((Word >> 2) & 0x3333333333333333u) | ((Word & 0x3333333333333333u) << 2);
  return ((Word >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((Word & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

// Coded bits, first bit first, through a 64-bit window whose top bits are the next ones. Bits past the
// end of the input read as 0 but are not counted.
class TFaxBits {
public:
  TFaxBits(const std::uint8_t* Data, std::size_t Size, bool Reverse)
      : FBegin(Data), FPos(Data), FEnd(Data + Size), FReverse(Reverse) {}

  // Afterwards the window holds at least 57 bits, or all the input that is left.
  void Refill() {
    if (FCount <= 56 && FEnd - FPos >= 8) {
      // Whole bytes from one 8-byte load.
      std::uint64_t Word;
      std::memcpy(&Word, FPos, 8);
      if constexpr (std::endian::native == std::endian::little) Word = __builtin_bswap64(Word);
      if (FReverse) Word = ReverseBitsInBytes(Word);
      const unsigned Take = (64 - FCount) / 8;
      FWindow |= (Word & (~std::uint64_t{0} << (64 - 8 * Take))) >> FCount;
      FCount += 8 * Take;
      FPos += Take;
      return;
    }
    while (FCount <= 56 && FPos != FEnd) {
      const std::uint8_t Byte = FReverse ? ReversedBytes[*FPos] : *FPos;
      ++FPos;
      FWindow |= std::uint64_t{Byte} << (56 - FCount);
      FCount += 8;
    }
  }

  // Valid bits in the window.
  unsigned Count() const { return FCount; }
  bool Exhausted() {
    Refill();
    return FCount == 0;
  }
  std::uint32_t Peek(unsigned N) const { return static_cast<std::uint32_t>(FWindow >> (64 - N)); }
  void Skip(unsigned N) {
    FWindow = N < 64 ? FWindow << N : 0;
    FCount -= N;
  }

  // The next bit; false when none is left.
  bool ReadBit() {
    Refill();
    if (FCount == 0) return false;
    const bool Bit = (FWindow >> 63) != 0;
    Skip(1);
    return Bit;
  }

  // Skips to the next multiple of Bits (8 or 16) counted from the start of the input.
  void Align(unsigned Bits) {
    Refill();
    const std::uint64_t Used = 8 * static_cast<std::uint64_t>(FPos - FBegin) - FCount;
    const auto Gap = static_cast<unsigned>((Bits - Used % Bits) % Bits);
    Skip(std::min(Gap, FCount));
  }

  // Reads past the next end-of-line: at least 11 zero bits (fill bits included) and the 1 after them.
  // False when the input ends first.
  bool SkipToEndOfLine() {
    unsigned Zeros = 0;
    for (;;) {
      Refill();
      if (FCount == 0) return false;
      const unsigned Lead = std::min(static_cast<unsigned>(std::countl_zero(FWindow)), FCount);
      Zeros = std::min(Zeros + Lead, 11u);
      if (Lead == FCount) {
        Skip(Lead);
        continue;
      }
      Skip(Lead + 1);
      if (Zeros == 11) return true;
      Zeros = 0;
    }
  }

private:
  const std::uint8_t* FBegin;
  const std::uint8_t* FPos;
  const std::uint8_t* FEnd;
  std::uint64_t FWindow = 0;
  unsigned FCount = 0;
  bool FReverse;
};

// Sets pixels X0 ... X1 - 1 of a row to black.
void FillBlack(std::uint8_t* Row, std::size_t X0, std::size_t X1) {
  if (X0 >= X1) return;
  const std::size_t First = X0 / 8;
  const std::size_t Last = (X1 - 1) / 8;
  const auto Head = static_cast<std::uint8_t>(0xFFu >> (X0 % 8));
  const auto Tail = static_cast<std::uint8_t>(0xFFu << (7 - (X1 - 1) % 8));
  if (First == Last) {
    Row[First] |= Head & Tail;
    return;
  }
  Row[First] |= Head;
  std::memset(Row + First + 1, 0xFF, Last - First - 1);
  Row[Last] |= Tail;
}

enum TRowEnd { reComplete, reCode, reInputEnd };

// Decodes the runs of one row, white first, into Row, which has room for Limit pixels (the row width,
// or fewer where the block ends inside the row). A run past the row width is cut there and completes
// the row. Stops also when the input ends, or at an end-of-line or invalid code: left unread, unless
// SkipCodes (modified Huffman), which reads such a code and switches the colour.
TRowEnd DecodeRow(TFaxBits& Bits, std::uint8_t* Row, std::size_t Limit, std::size_t RowWidth,
                  bool SkipCodes) {
  const TRunTable& WhiteTable = RunTable(true);
  const TRunTable& BlackTable = RunTable(false);
  std::size_t X = 0;
  std::size_t Run = 0; // make-up runs read so far
  bool White = true;
  // Writes the run read so far and switches the colour; true when the row is complete.
  const auto PutRun = [&] {
    const std::size_t End = Run >= RowWidth - X ? RowWidth : X + Run;
    if (!White) FillBlack(Row, std::min(X, Limit), std::min(End, Limit));
    X = End;
    Run = 0;
    White = !White;
    return X == RowWidth;
  };
  for (;;) {
    if (Bits.Count() < LookupBits) Bits.Refill();
    const TRunEntry Entry = (White ? WhiteTable : BlackTable)[Bits.Peek(LookupBits)];
    if (Entry.Length > Bits.Count()) {
      PutRun();
      return reInputEnd;
    }
    if (Entry.Kind == rkMakeup) {
      Run += Entry.Value;
      Bits.Skip(Entry.Length);
      continue;
    }
    if (Entry.Kind == rkTerminating) {
      Run += Entry.Value;
      Bits.Skip(Entry.Length);
    } else if (SkipCodes) {
      Bits.Skip(Entry.Length);
    } else {
      PutRun();
      return reCode;
    }
    if (PutRun()) return reComplete;
  }
}

// Reads one whole run (make-up codes and a terminating code) of the given colour for horizontal mode.
// reCode at an end-of-line or invalid code, which is left unread.
TRowEnd ReadRun(TFaxBits& Bits, bool White, std::size_t& Run) {
  const TRunTable& Table = RunTable(White);
  Run = 0;
  for (;;) {
    if (Bits.Count() < LookupBits) Bits.Refill();
    const TRunEntry Entry = Table[Bits.Peek(LookupBits)];
    if (Entry.Length > Bits.Count()) return reInputEnd;
    if (Entry.Kind == rkEndOfLine || Entry.Kind == rkInvalid) return reCode;
    Bits.Skip(Entry.Length);
    Run += Entry.Value;
    if (Entry.Kind == rkTerminating) return reComplete;
  }
}

// The two-dimensional mode codes, looked up by their next 7 bits.
enum TMode : std::uint8_t { mdPass, mdHorizontal, mdVertical, mdOther };

struct TModeEntry {
  TMode Mode;
  std::int8_t Offset; // vertical: a1 - b1
  std::uint8_t Length;
};

constexpr unsigned ModeBits = 7;

constexpr std::array<TModeEntry, 128> ModeTable = [] {
  std::array<TModeEntry, 128> Table{};
  const auto Add = [&Table](unsigned Code, unsigned Length, TMode Mode, int Offset) {
    const unsigned Shift = ModeBits - Length;
    for (unsigned I = 0; I < (1u << Shift); ++I)
      Table[(Code << Shift) | I] = {Mode, static_cast<std::int8_t>(Offset),
                                    static_cast<std::uint8_t>(Length)};
  };
  // 0000001 starts an extension (uncompressed mode), 0000000 an end-of-line: neither is a mode here.
  Add(0b0000000, 7, mdOther, 0);
  Add(0b0000001, 7, mdOther, 0);
  Add(0b1, 1, mdVertical, 0);
  Add(0b011, 3, mdVertical, 1);
  Add(0b010, 3, mdVertical, -1);
  Add(0b001, 3, mdHorizontal, 0);
  Add(0b0001, 4, mdPass, 0);
  Add(0b000011, 6, mdVertical, 2);
  Add(0b000010, 6, mdVertical, -2);
  Add(0b0000011, 7, mdVertical, 3);
  Add(0b0000010, 7, mdVertical, -3);
  return Table;
}();

// The changing elements of a row: the positions where the colour changes, white to black first,
// strictly increasing and at most the row width. Three copies of the width follow as sentinels. The
// buffer grows with the changes a row really has (each one costs a code read), never with the width.
using TChanges = std::vector<std::uint32_t>;

// Ends the changes of a row with the sentinels.
void CloseChanges(TChanges& Changes, std::uint32_t RowWidth) {
  Changes.insert(Changes.end(), 3, RowWidth);
}

// Paints the black spans of a row from its changes (without sentinels), clipped at Limit pixels.
void PaintRow(std::uint8_t* Row, const TChanges& Changes, std::size_t Count, std::size_t RowWidth,
              std::size_t Limit) {
  for (std::size_t I = 0; I < Count; I += 2) {
    const std::size_t End = I + 1 < Count ? Changes[I + 1] : RowWidth;
    FillBlack(Row, std::min<std::size_t>(Changes[I], Limit), std::min(End, Limit));
  }
}

// The changes of a decoded row of one bit per pixel.
void ChangesOfRow(const std::uint8_t* Row, std::uint32_t RowWidth, TChanges& Changes) {
  Changes.clear();
  bool Black = false;
  for (std::uint32_t X = 0; X < RowWidth;) {
    const std::uint8_t Byte = Row[X / 8];
    if (X % 8 == 0 && X + 8 <= RowWidth && Byte == (Black ? 0xFF : 0x00)) {
      X += 8;
      continue;
    }
    if (((Byte & (0x80u >> (X % 8))) != 0) != Black) {
      Changes.push_back(X);
      Black = !Black;
    }
    ++X;
  }
  CloseChanges(Changes, RowWidth);
}

// Decodes one two-dimensionally coded row against the changes of the row above (with sentinels) into
// Changes (with sentinels). Positions never leave 0 ... RowWidth: a mode that points outside is held
// at the row's edge or at the current position, so every mode consumes input and no row outruns its
// width. Stops at an end-of-line, extension or invalid code (left unread) and when the input ends.
TRowEnd DecodeRow2D(TFaxBits& Bits, const TChanges& Reference, TChanges& Changes, std::uint32_t RowWidth) {
  // Changes are strictly increasing and within the row; a change at the place of the last one
  // cancels it.
  TChanges& Out = Changes;
  Out.clear();
  const auto AddChange = [&](std::uint32_t X) {
    if (!Out.empty() && Out.back() == X)
      Out.pop_back();
    else
      Out.push_back(X);
  };
  std::int64_t A0 = -1; // before the first pixel
  std::size_t I = 0;    // search start for b1 in Reference
  TRowEnd End = reComplete;
  while (A0 < std::int64_t{RowWidth}) {
    if (Bits.Count() < LookupBits) Bits.Refill();
    const TModeEntry Entry = ModeTable[Bits.Peek(ModeBits)];
    if (Entry.Length > Bits.Count()) {
      End = reInputEnd;
      break;
    }
    if (Entry.Mode == mdOther) {
      End = reCode;
      break;
    }
    Bits.Skip(Entry.Length);
    if (Entry.Mode == mdHorizontal) {
      // Two runs from a0: its colour, then the other.
      const bool White = Out.size() % 2 == 0;
      std::size_t Run1 = 0, Run2 = 0;
      End = ReadRun(Bits, White, Run1);
      if (End == reComplete) End = ReadRun(Bits, !White, Run2);
      if (End != reComplete) break;
      const std::uint64_t Start = static_cast<std::uint64_t>(std::max<std::int64_t>(A0, 0));
      const auto A1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(Start + Run1, RowWidth));
      const auto A2 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{A1} + Run2, RowWidth));
      AddChange(A1);
      AddChange(A2);
      A0 = A2;
      continue;
    }
    // b1: the first change of the row above right of a0 whose colour is the opposite of a0's, that is
    // a change of the parity of the changes of this row so far.
    while (I > 0 && std::int64_t{Reference[I - 1]} > A0)
      --I;
    while (std::int64_t{Reference[I]} <= A0)
      ++I;
    if ((I ^ Out.size()) & 1) ++I;
    const std::uint32_t B1 = Reference[I];
    if (Entry.Mode == mdPass) {
      // a0 moves below b2; the colour stays.
      A0 = Reference[I + 1];
      continue;
    }
    const std::int64_t Low = std::max<std::int64_t>(A0, 0);
    const auto A1 = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(std::int64_t{B1} + Entry.Offset, Low, std::int64_t{RowWidth}));
    AddChange(A1);
    A0 = A1;
  }
  CloseChanges(Changes, RowWidth);
  return End;
}

std::size_t BlockSize(std::int32_t Size) {
  return Size > 0 ? static_cast<std::size_t>(Size) : 0;
}

} // namespace

TCCITTCode CCITTRunCode(bool White, std::uint32_t Run) {
  if (Run < 64) return (White ? WhiteTerminating : BlackTerminating)[Run];
  if (Run % 64 != 0 || Run > 2560) return {0, 0};
  const std::size_t Index = Run / 64 - 1; // 0 ... 39
  if (Index < std::size(WhiteMakeup)) return (White ? WhiteMakeup : BlackMakeup)[Index];
  return ExtendedMakeup[Index - std::size(WhiteMakeup)];
}

TCCITTDecoder::TCCITTDecoder(std::uint32_t FaxOptions, bool ReverseBits, bool RowsWordAligned,
                             std::uint32_t RowWidth)
    : FFaxOptions(FaxOptions), FReverseBits(ReverseBits), FRowsWordAligned(RowsWordAligned),
      FRowWidth(RowWidth) {}

void TCCITTFax3Decoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                                    std::int32_t UnpackedSize) {
  const std::size_t OutSize = BlockSize(UnpackedSize);
  if (OutSize > 0) std::memset(Dest, 0, OutSize);
  if (FRowWidth == 0) return;
  TFaxBits Bits(Source, BlockSize(PackedSize), FReverseBits);
  const std::size_t RowBytes = (std::size_t{FRowWidth} + 7) / 8;
  // Two-dimensional rows refer to the row above; above the first row lies a white one. One-dimensional
  // data needs no changes at all.
  TChanges& Reference = FReference;
  TChanges& Current = FCurrent;
  if (TwoDimensional()) {
    Reference.clear();
    CloseChanges(Reference, FRowWidth);
  }
  for (std::size_t Offset = 0; Offset < OutSize; Offset += RowBytes) {
    if (!Bits.SkipToEndOfLine()) break;
    const std::size_t Limit = std::min<std::size_t>(FRowWidth, (OutSize - Offset) * 8);
    // With two-dimensional coding, the bit after the end-of-line tags the row: 1 one-dimensional.
    if (TwoDimensional() && !Bits.ReadBit()) {
      const TRowEnd End = DecodeRow2D(Bits, Reference, Current, FRowWidth);
      PaintRow(Dest + Offset, Current, Current.size() - 3, FRowWidth, Limit);
      if (End == reInputEnd) break;
      std::swap(Reference, Current);
      continue;
    }
    if (DecodeRow(Bits, Dest + Offset, Limit, FRowWidth, false) == reInputEnd) break;
    if (TwoDimensional() && Limit == FRowWidth) ChangesOfRow(Dest + Offset, FRowWidth, Reference);
  }
}

void TCCITTMHDecoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                                  std::int32_t UnpackedSize) {
  const std::size_t OutSize = BlockSize(UnpackedSize);
  if (OutSize > 0) std::memset(Dest, 0, OutSize);
  if (FRowWidth == 0) return;
  TFaxBits Bits(Source, BlockSize(PackedSize), FReverseBits);
  const std::size_t RowBytes = (std::size_t{FRowWidth} + 7) / 8;
  for (std::size_t Offset = 0; Offset < OutSize && !Bits.Exhausted(); Offset += RowBytes) {
    const std::size_t Limit = std::min<std::size_t>(FRowWidth, (OutSize - Offset) * 8);
    if (DecodeRow(Bits, Dest + Offset, Limit, FRowWidth, true) == reInputEnd) break;
    Bits.Align(FRowsWordAligned ? 16 : 8);
  }
}

void TCCITTFax4Decoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                                    std::int32_t UnpackedSize) {
  const std::size_t OutSize = BlockSize(UnpackedSize);
  if (OutSize > 0) std::memset(Dest, 0, OutSize);
  if (FRowWidth == 0) return;
  TFaxBits Bits(Source, BlockSize(PackedSize), FReverseBits);
  const std::size_t RowBytes = (std::size_t{FRowWidth} + 7) / 8;
  TChanges& Reference = FReference;
  TChanges& Current = FCurrent;
  Reference.clear();
  CloseChanges(Reference, FRowWidth);
  for (std::size_t Offset = 0; Offset < OutSize; Offset += RowBytes) {
    const std::size_t Limit = std::min<std::size_t>(FRowWidth, (OutSize - Offset) * 8);
    const TRowEnd End = DecodeRow2D(Bits, Reference, Current, FRowWidth);
    PaintRow(Dest + Offset, Current, Current.size() - 3, FRowWidth, Limit);
    // The end of the data (end-of-line codes), or anything that is not a mode, ends the block.
    if (End != reComplete) break;
    std::swap(Reference, Current);
  }
}

} // namespace pictoria
