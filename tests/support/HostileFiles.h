#pragma once
// Crafted files whose headers claim the largest image under a pixel limit while holding almost no
// data: one or more per reader. The tests load them under a small limit; scripts/measure-hostile
// writes them at the default limit (through make-hostile) and measures the tool on each.
#include <cstdint>
#include <string>
#include <vector>

namespace pictoria::test {

struct THostileFile {
  std::string Name;  // file name with the extension that selects the reader
  std::string Claim; // what the header claims, for people reading the measurements
  std::vector<std::uint8_t> Bytes;
};

std::vector<THostileFile> HostileFiles(std::uint64_t MaxPixels);

} // namespace pictoria::test
