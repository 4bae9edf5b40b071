#include "compression/Lz77.h"

namespace pictoria {

static const char* const LZ77Error = "LZ77 decompression error.";

TLZ77Decoder::TLZ77Decoder(int InflateFlush, bool ResetPerBlock)
    : FInflateFlush(InflateFlush), FResetPerBlock(ResetPerBlock) {}

TLZ77Decoder::~TLZ77Decoder() {
  if (FActive) inflateEnd(&FStream);
}

void TLZ77Decoder::BeginDecoding() {
  if (FActive) {
    inflateEnd(&FStream);
    FActive = false;
  }
  FStream = z_stream{};
  FLastResult = inflateInit2(&FStream, 15);
  if (FLastResult < 0) RaiseCompressionError(LZ77Error);
  FActive = true;
}

void TLZ77Decoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                               std::int32_t UnpackedSize) {
  FStream.next_in = const_cast<Bytef*>(Source);
  FStream.avail_in = PackedSize > 0 ? static_cast<uInt>(PackedSize) : 0;
  if (FResetPerBlock) FLastResult = inflateReset(&FStream);
  if (FLastResult != Z_OK) return;
  FStream.next_out = Dest;
  FStream.avail_out = UnpackedSize > 0 ? static_cast<uInt>(UnpackedSize) : 0;
  FLastResult = inflate(&FStream, FInflateFlush);
  Source = FStream.next_in;
  Dest = FStream.next_out;
}

void TLZ77Decoder::EndDecoding() {
  if (!FActive) return;
  FActive = false;
  FLastResult = inflateEnd(&FStream);
  if (FLastResult < 0) RaiseCompressionError(LZ77Error);
}

} // namespace pictoria
