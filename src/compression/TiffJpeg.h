#pragma once
// Decoder of the JPEG strips and tiles of TIFF compression 7, over libjpeg's IJG 6b interface.
#include "color/ImageProperties.h"
#include "compression/Decoder.h"

#include <cstdint>
#include <memory>

namespace pictoria {

struct TJpegState;

class TTIFFJPEGDecoder : public TDecoder {
public:
  // ImageInfo is read while decoding (size, layout, strips, sampling, tables); it must outlive the decoder.
  explicit TTIFFJPEGDecoder(TImageProperties& ImageInfo);
  ~TTIFFJPEGDecoder() override;
  TTIFFJPEGDecoder(const TTIFFJPEGDecoder&) = delete;
  TTIFFJPEGDecoder& operator=(const TTIFFJPEGDecoder&) = delete;

  // Creates the decompression object and reads the JPEGTables stream, when there is one.
  void BeginDecoding() override;
  // Decodes one strip of PackedSize bytes into UnpackedSize bytes of whole rows (blue, green, red).
  // Neither pointer is written back. In a tiled image (ifTiled) the block is one tile, and every tile
  // has the full tile size.
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  void EndDecoding() override;
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}

private:
  [[noreturn]] void RaiseLibraryError();
  void TakeTables();

  std::unique_ptr<TJpegState> FState;
  std::uint16_t FChromaH = 1;
  std::uint16_t FChromaV = 1;
  std::uint32_t FRowBytes = 0;
  const std::uint8_t* FTablesData = nullptr;
  std::int32_t FTablesSize = 0;
  TImageProperties* FImageInfo;
};

} // namespace pictoria
