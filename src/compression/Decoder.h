#pragma once
// The decompressor interface every decoder derives from, and its exception.
#include "platform/Exceptions.h"

#include <cstdint>
#include <string>

namespace pictoria {

class EGraphicCompression : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const override { return "EGraphicCompression"; }
};

[[noreturn]] void RaiseCompressionError(const std::string& Message);

class TDecoder {
public:
  virtual ~TDecoder() = default;
  // Decodes one block: reads at most PackedSize bytes from Source and writes at most UnpackedSize
  // units into Dest. Each decoder states which of the two pointers it advances.
  virtual void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                           std::int32_t UnpackedSize) = 0;
  virtual void EndDecoding() {}
  virtual void BeginDecoding() {}
  virtual void EncodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t& FreeSize,
                           std::int32_t Count) = 0;
  virtual void BeginEncoding() {}
  virtual void EndEncoding() {}
};

} // namespace pictoria
