#include "compression/PhotoCd.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace pictoria {

namespace {

constexpr std::size_t SectorSize = 2048;
constexpr std::uint32_t RowHeader = 0xFFFFFE00; // 23 one bits and a zero, under HeaderMask
constexpr std::uint32_t HeaderMask = 0xFFFFFF00;

// A 32-bit window over the coded bits; its top bits are the next ones. Refilled a byte at a time from
// a sector buffer, which is read from the stream 2048 bytes at a time.
class TPCDBits {
public:
  explicit TPCDBits(TStream& Stream) : FStream(Stream) {}

  std::uint32_t Window() const { return FWindow; }

  // Drops N (at most 24) bits from the top and tops the window up again.
  void Advance(unsigned N) {
    FWindow <<= N;
    FAvailable -= static_cast<int>(N);
    while (FAvailable <= 24) {
      if (FPos == FSector.size()) {
        FStream.ReadBuffer(FSector.data(), static_cast<std::int64_t>(FSector.size()));
        FPos = 0;
      }
      FWindow |= std::uint32_t{FSector[FPos++]} << (24 - FAvailable);
      FAvailable += 8;
    }
  }

  // The next byte of the stream (the window's low byte after an 8-bit advance).
  unsigned NextByte() {
    Advance(8);
    return FWindow & 0xFF;
  }

  // Moves to the next row header: first by bytes to twelve one bits in the window's second and third
  // bytes, then by bits to the header itself.
  void Synchronise() {
    while ((FWindow & 0x00FFF000) != 0x00FFF000)
      Advance(8);
    while ((FWindow & HeaderMask) != RowHeader)
      Advance(1);
  }

private:
  TStream& FStream;
  std::array<std::uint8_t, SectorSize> FSector{};
  std::size_t FPos = SectorSize; // empty: the first advance reads a sector
  std::uint32_t FWindow = 0;
  int FAvailable = 32;
};

// A code table as a lookup by the window's top 16 bits: code length (0 when no entry matches) and delta.
struct TPCDLookup {
  std::uint8_t Length;
  std::int8_t Delta;
};
using TPCDTable = std::vector<TPCDLookup>;

// Reads one stored table: (entries - 1), then per entry (length - 1), a 16-bit big-endian code word and
// the key. False when a code is longer than 16 bits. Where codes overlap, the first entry wins.
bool ReadTable(TPCDBits& Bits, TPCDTable& Table) {
  struct TEntry {
    unsigned Length, Code;
    std::int8_t Key;
  };
  std::vector<TEntry> Entries(Bits.NextByte() + 1);
  for (TEntry& Entry : Entries) {
    Entry.Length = Bits.NextByte() + 1;
    if (Entry.Length > 16) return false;
    const unsigned High = Bits.NextByte();
    Entry.Code = (High << 8) | Bits.NextByte();
    Entry.Key = static_cast<std::int8_t>(Bits.NextByte());
  }
  Table.assign(std::size_t{1} << 16, TPCDLookup{0, 0});
  for (auto Entry = Entries.rbegin(); Entry != Entries.rend(); ++Entry) {
    const unsigned Span = 1u << (16 - Entry->Length);
    if (Entry->Code % Span != 0) continue; // bits below the code length: never matches
    std::fill_n(Table.begin() + Entry->Code, Span,
                TPCDLookup{static_cast<std::uint8_t>(Entry->Length), Entry->Key});
  }
  return true;
}

} // namespace

void TPCDDecoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*&, std::int32_t PackedSize,
                              std::int32_t UnpackedSize) {
  if (Source == nullptr || PackedSize <= 0 || UnpackedSize <= 0) return;
  std::uint8_t* const* Planes = reinterpret_cast<std::uint8_t* const*>(Source);
  const auto Stride = static_cast<std::size_t>(PackedSize);
  const auto StopRow = static_cast<std::uint32_t>(UnpackedSize);

  TPCDBits Bits(FSourceStream);
  std::array<TPCDTable, 3> Tables;
  const std::size_t TableCount = PackedSize <= 1536 ? 1 : 3;
  for (std::size_t I = 0; I < TableCount; ++I)
    if (!ReadTable(Bits, Tables[I])) return;

  Bits.Advance(16);
  Bits.Advance(16);
  Bits.Synchronise();
  const TPCDTable* Table = nullptr; // none before the first row header
  std::uint8_t* Target = nullptr;
  std::size_t Left = 0; // samples the current row header may still correct
  for (;;) {
    if ((Bits.Window() & HeaderMask) == RowHeader) {
      Bits.Advance(16);
      const std::uint32_t Row = (Bits.Window() >> 9) & 0x1FFF;
      if (Row == StopRow) return;
      Bits.Advance(8);
      const unsigned Plane = Bits.Window() >> 30;
      Bits.Advance(16);
      if (Plane == 1) throw EAbort("");
      const std::size_t Index = Plane == 0 ? 0 : Plane - 1;
      Table = Row < StopRow && !Tables[Index].empty() ? &Tables[Index] : nullptr;
      Target = Table ? Planes[Index] + (Plane == 0 ? Row : Row / 2) * Stride : nullptr;
      Left = Table ? Stride : 0;
      continue;
    }
    const TPCDLookup Code = Table ? (*Table)[Bits.Window() >> 16] : TPCDLookup{0, 0};
    if (Code.Length == 0) {
      Bits.Synchronise();
      continue;
    }
    if (Left > 0) {
      *Target = static_cast<std::uint8_t>(std::clamp(*Target + Code.Delta, 0, 255));
      ++Target;
      --Left;
    }
    Bits.Advance(Code.Length);
  }
}

} // namespace pictoria
