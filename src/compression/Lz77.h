#pragma once
// Deflate decoder over zlib's inflate: TIFF deflate strips, PNG image data, Paint Shop Pro channels.
// Streams whose packed bytes and output are at hand whole (TIFF strips and tiles) are inflated in one
// call by libdeflate first.
#include "compression/Decoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <zlib.h>

struct libdeflate_decompressor;

namespace pictoria {

// CRC-32 (the one of zlib and PNG) of Count bytes continued from Crc (0 to start), through libdeflate's
// folding code, which is many times faster than zlib's table walk.
std::uint32_t Crc32(std::uint32_t Crc, const std::uint8_t* Data, std::size_t Count);
// Adler-32 (the check value of a zlib stream) of Count bytes continued from Adler (1 to start), through
// libdeflate's vector code.
std::uint32_t Adler32(std::uint32_t Adler, const std::uint8_t* Data, std::size_t Count);

class TLZ77Decoder : public TDecoder {
public:
  // InflateFlush is passed to every inflate call; ResetPerBlock makes every block its own zlib stream.
  TLZ77Decoder(int InflateFlush, bool ResetPerBlock);
  ~TLZ77Decoder() override;
  TLZ77Decoder(const TLZ77Decoder&) = delete;
  TLZ77Decoder& operator=(const TLZ77Decoder&) = delete;

  // Starts the inflater (zlib header, 15-bit window); raises "LZ77 decompression error." on failure.
  void BeginDecoding() override;
  // Inflates at most PackedSize bytes from Source into at most UnpackedSize bytes at Dest and writes
  // both pointers back advanced. Once the stream has ended or failed (without ResetPerBlock), later
  // blocks do nothing.
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  // Inflate no longer computes and compares the stream's Adler-32 (it still reads it): the caller does,
  // with Adler32 on the output and the four bytes the stream ends with. Call after BeginDecoding.
  void SkipCheckValue() { inflateValidate(&FStream, 0); }
  // Releases the inflater; raises "LZ77 decompression error." on failure.
  void EndDecoding() override;
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}

  // Inflates the whole zlib stream in Source into Dest in one call and returns the bytes written, or
  // -1 when the stream is broken, lacks its end or its checksum, or holds more than Dest takes; Dest is
  // then undefined and the stream is decoded again through BeginDecoding and DecodeBlock, which keep
  // what such a stream gives. Independent of the streaming state.
  std::ptrdiff_t InflateWhole(std::span<const std::uint8_t> Source, std::span<std::uint8_t> Dest);

  std::uint32_t InputLeft() const { return FStream.avail_in; }
  std::uint32_t OutputLeft() const { return FStream.avail_out; }
  std::int32_t LastResult() const { return FLastResult; }

private:
  struct TFreeWhole {
    void operator()(libdeflate_decompressor* D) const;
  };

  std::unique_ptr<libdeflate_decompressor, TFreeWhole> FWhole;
  z_stream FStream{};
  std::int32_t FLastResult = 0;
  int FInflateFlush;
  bool FResetPerBlock;
  bool FActive = false;
};

} // namespace pictoria
