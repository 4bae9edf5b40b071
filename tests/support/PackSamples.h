#pragma once
// Samples as a file stores them, for fixtures of any sample width.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pictoria::test {

// Values packed most significant bit first (widths that are not whole bytes), or as Bits / 8 bytes
// each in the given byte order.
inline std::vector<std::uint8_t> PackSamples(const std::vector<std::uint64_t>& Values, unsigned Bits,
                                             bool BigEndian) {
  std::vector<std::uint8_t> Out;
  if (Bits % 8 == 0) {
    for (std::uint64_t V : Values)
      for (unsigned i = 0; i < Bits / 8; ++i)
        Out.push_back(static_cast<std::uint8_t>(V >> (8 * (BigEndian ? Bits / 8 - 1 - i : i))));
    return Out;
  }
  std::size_t Bit = 0;
  Out.assign((Values.size() * Bits + 7) / 8, 0);
  for (std::uint64_t V : Values)
    for (int i = static_cast<int>(Bits) - 1; i >= 0; --i, ++Bit)
      if (V >> i & 1) Out[Bit / 8] = static_cast<std::uint8_t>(Out[Bit / 8] | 0x80 >> (Bit % 8));
  return Out;
}

} // namespace pictoria::test
