#pragma once
// Deflate decoder over zlib's inflate: TIFF deflate strips, PNG image data, Paint Shop Pro channels.
#include "compression/Decoder.h"

#include <cstdint>
#include <zlib.h>

namespace pictoria {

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
  // Releases the inflater; raises "LZ77 decompression error." on failure.
  void EndDecoding() override;
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}

  std::uint32_t InputLeft() const { return FStream.avail_in; }
  std::uint32_t OutputLeft() const { return FStream.avail_out; }
  std::int32_t LastResult() const { return FLastResult; }

private:
  z_stream FStream{};
  std::int32_t FLastResult = 0;
  int FInflateFlush;
  bool FResetPerBlock;
  bool FActive = false;
};

} // namespace pictoria
