/*
 * Deflate decoding runs along two independent paths, streaming blocks through zlib's inflate or
 * inflating a whole stream in one call through libdeflate. BeginDecoding must precede DecodeBlock;
 * it ends any earlier inflater before starting a fresh one. FActive records whether FStream holds
 * an inflater that EndDecoding or the destructor must release. FLastResult carries each inflate
 * result into the next block.
 */
#include "compression/Lz77.h"

#include <libdeflate.h>

namespace pictoria {

static const char* const LZ77Error = "LZ77 decompression error.";

std::uint32_t Crc32(std::uint32_t Crc, const std::uint8_t* Data, std::size_t Count) {
  // A zero Count returns the running value without calling libdeflate.
  return Count == 0 ? Crc : libdeflate_crc32(Crc, Data, Count);
}

std::uint32_t Adler32(std::uint32_t Adler, const std::uint8_t* Data, std::size_t Count) {
  return Count == 0 ? Adler : libdeflate_adler32(Adler, Data, Count);
}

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
  // Zeroing leaves zalloc, zfree and opaque null, so zlib uses its default allocator.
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
  // After Z_STREAM_END or an error, both pointers stay as passed.
  if (FLastResult != Z_OK) return;
  FStream.next_out = Dest;
  FStream.avail_out = UnpackedSize > 0 ? static_cast<uInt>(UnpackedSize) : 0;
  FLastResult = inflate(&FStream, FInflateFlush);
  Source = FStream.next_in;
  Dest = FStream.next_out;
}

void TLZ77Decoder::TFreeWhole::operator()(libdeflate_decompressor* D) const {
  libdeflate_free_decompressor(D);
}

std::ptrdiff_t TLZ77Decoder::InflateWhole(std::span<const std::uint8_t> Source,
                                          std::span<std::uint8_t> Dest) {
  if (!FWhole) {
    FWhole.reset(libdeflate_alloc_decompressor());
    if (!FWhole) return -1;
  }
  std::size_t Written = 0;
  const libdeflate_result Result = libdeflate_zlib_decompress(FWhole.get(), Source.data(), Source.size(),
                                                              Dest.data(), Dest.size(), &Written);
  // Written counts only on success.
  return Result == LIBDEFLATE_SUCCESS ? static_cast<std::ptrdiff_t>(Written) : -1;
}

void TLZ77Decoder::EndDecoding() {
  if (!FActive) return;
  FActive = false;
  FLastResult = inflateEnd(&FStream);
  if (FLastResult < 0) RaiseCompressionError(LZ77Error);
}

} // namespace pictoria
