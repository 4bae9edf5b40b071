#pragma once
// Reads the first directory of a TIFF file just far enough to hand its strips to a decoder by hand.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace pictoria::test {

struct TTiffStrips {
  std::map<std::uint16_t, std::vector<std::uint32_t>> Tags; // SHORT and LONG tags
  std::vector<std::uint8_t> File;

  std::uint32_t Tag(std::uint16_t Id, std::uint32_t Default = 0) const {
    const auto It = Tags.find(Id);
    return It == Tags.end() || It->second.empty() ? Default : It->second[0];
  }
  std::size_t StripCount() const { return Tags.count(273) ? Tags.at(273).size() : 0; }
  // The coded bytes of strip I, cut at the end of the file.
  std::vector<std::uint8_t> Strip(std::size_t I) const {
    const std::size_t Offset = std::min<std::size_t>(Tags.at(273).at(I), File.size());
    const std::size_t Count = std::min<std::size_t>(Tags.at(279).at(I), File.size() - Offset);
    return {File.begin() + static_cast<std::ptrdiff_t>(Offset),
            File.begin() + static_cast<std::ptrdiff_t>(Offset + Count)};
  }
};

// Nothing when the bytes are not a TIFF file whose first directory lies inside them.
inline std::optional<TTiffStrips> ParseTiffStrips(std::vector<std::uint8_t> File) {
  if (File.size() < 8 || (File[0] != 'I' && File[0] != 'M') || File[1] != File[0]) return std::nullopt;
  const bool Big = File[0] == 'M';
  const auto Load = [&](std::size_t At, int Bytes) -> std::uint32_t {
    std::uint32_t Value = 0;
    for (int I = 0; I < Bytes; ++I) {
      const std::uint32_t Byte = At + I < File.size() ? File[At + I] : 0;
      Value |= Big ? Byte << (8 * (Bytes - 1 - I)) : Byte << (8 * I);
    }
    return Value;
  };
  const std::size_t Directory = Load(4, 4);
  if (Directory + 2 > File.size()) return std::nullopt;
  TTiffStrips Result;
  const std::uint32_t Count = Load(Directory, 2);
  for (std::uint32_t E = 0; E < Count; ++E) {
    const std::size_t Entry = Directory + 2 + 12 * std::size_t{E};
    const std::uint32_t Type = Load(Entry + 2, 2);
    const std::uint32_t Values = Load(Entry + 4, 4);
    if ((Type != 3 && Type != 4) || Values > (1u << 20)) continue;
    const int Size = Type == 3 ? 2 : 4;
    const std::size_t At = Size * Values <= 4 ? Entry + 8 : Load(Entry + 8, 4);
    std::vector<std::uint32_t>& Tag = Result.Tags[static_cast<std::uint16_t>(Load(Entry, 2))];
    for (std::uint32_t I = 0; I < Values; ++I)
      Tag.push_back(Load(At + std::size_t{I} * Size, Size));
  }
  if (Result.Tags[273].size() != Result.Tags[279].size()) return std::nullopt;
  Result.File = std::move(File);
  return Result;
}

} // namespace pictoria::test
