#pragma once
// Little- and big-endian loads from bytes and from streams. Every reader uses these; none defines
// its own.
#include "platform/Streams.h"

#include <cstdint>

namespace pictoria {

constexpr std::uint16_t LoadLE16(const std::uint8_t* P) {
  return static_cast<std::uint16_t>(P[0] | (P[1] << 8));
}
constexpr std::uint32_t LoadLE32(const std::uint8_t* P) {
  return std::uint32_t(P[0]) | (std::uint32_t(P[1]) << 8) | (std::uint32_t(P[2]) << 16) |
         (std::uint32_t(P[3]) << 24);
}
constexpr std::uint16_t LoadBE16(const std::uint8_t* P) {
  return static_cast<std::uint16_t>((P[0] << 8) | P[1]);
}
constexpr std::uint32_t LoadBE32(const std::uint8_t* P) {
  return (std::uint32_t(P[0]) << 24) | (std::uint32_t(P[1]) << 16) | (std::uint32_t(P[2]) << 8) |
         std::uint32_t(P[3]);
}
// Loads in the byte order a file declares (TIFF, for one, says so in its header).
constexpr std::uint16_t Load16(const std::uint8_t* P, bool BigEndian) {
  return BigEndian ? LoadBE16(P) : LoadLE16(P);
}
constexpr std::uint32_t Load32(const std::uint8_t* P, bool BigEndian) {
  return BigEndian ? LoadBE32(P) : LoadLE32(P);
}

// Reads exactly the value's bytes from the stream or raises EReadError.
std::uint8_t ReadU8(TStream& Stream);
std::uint16_t ReadLE16(TStream& Stream);
std::uint32_t ReadLE32(TStream& Stream);
std::uint16_t ReadBE16(TStream& Stream);
std::uint32_t ReadBE32(TStream& Stream);

} // namespace pictoria
