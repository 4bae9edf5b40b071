/*
 * Stream counterparts of the Load functions: each reads exactly the value's width into a small
 * local buffer through ReadBuffer, then decodes that buffer with the matching little- or
 * big-endian load.
 */
#include "platform/ByteOrder.h"

namespace pictoria {

namespace {

template <std::size_t N> struct TBytes {
  std::uint8_t B[N];
  explicit TBytes(TStream& Stream) { Stream.ReadBuffer(B, N); }
};

} // namespace

std::uint8_t ReadU8(TStream& Stream) {
  return TBytes<1>(Stream).B[0];
}
std::uint16_t ReadLE16(TStream& Stream) {
  return LoadLE16(TBytes<2>(Stream).B);
}
std::uint32_t ReadLE32(TStream& Stream) {
  return LoadLE32(TBytes<4>(Stream).B);
}
std::uint16_t ReadBE16(TStream& Stream) {
  return LoadBE16(TBytes<2>(Stream).B);
}
std::uint32_t ReadBE32(TStream& Stream) {
  return LoadBE32(TBytes<4>(Stream).B);
}

} // namespace pictoria
