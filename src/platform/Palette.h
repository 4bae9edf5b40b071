#pragma once
// A logical palette of up to 256 entries; a value that stands for the platform's palette handle.
#include "platform/Types.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pictoria {

struct TPaletteEntry {
  std::uint8_t peRed = 0;
  std::uint8_t peGreen = 0;
  std::uint8_t peBlue = 0;
  std::uint8_t peFlags = 0;
  bool operator==(const TPaletteEntry&) const = default;
};

class TPalette {
public:
  static constexpr std::size_t MaxEntries = 256;

  TPalette() = default;
  // Entries beyond 256 are dropped.
  explicit TPalette(std::vector<TPaletteEntry> Entries);

  std::size_t Count() const { return FEntries.size(); }
  bool Empty() const { return FEntries.empty(); }
  const TPaletteEntry& operator[](std::size_t Index) const { return FEntries[Index]; }
  const std::vector<TPaletteEntry>& Entries() const { return FEntries; }
  // The entry at Index, or black when Index is outside the palette.
  TPaletteEntry EntryOrBlack(std::size_t Index) const {
    return Index < FEntries.size() ? FEntries[Index] : TPaletteEntry{};
  }
  bool operator==(const TPalette&) const = default;

private:
  std::vector<TPaletteEntry> FEntries;
};

// The index of the entry closest to Color (squared RGB distance; the first of equals wins), 0 for an
// empty palette.
unsigned NearestPaletteIndex(const TPalette& Palette, TColor Color);

} // namespace pictoria
