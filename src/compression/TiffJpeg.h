#pragma once
// Decoder of the JPEG strips and tiles of TIFF compression 7 (and the streams of old-style JPEG,
// compression 6), over libjpeg's IJG 6b interface.
#include "color/ImageProperties.h"
#include "compression/Decoder.h"

#include <cstdint>
#include <memory>
#include <vector>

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
  // Decodes one strip of PackedSize bytes into UnpackedSize bytes of whole rows (blue, green, red;
  // gray and CMYK samples as they are).
  // Neither pointer is written back. In a tiled image (ifTiled) the block is one tile, and every tile
  // has the full tile size.
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  void EndDecoding() override;
  // A strip read a few rows at a time: StartBlock checks its header and starts it, ReadBlockRows
  // gives its next Rows rows (as DecodeBlock writes them; rows the data does not reach are zero), and
  // the next StartBlock or EndDecoding drops what is left of it.
  void StartBlock(const std::uint8_t* Source, std::int32_t PackedSize);
  void ReadBlockRows(std::uint8_t* Dest, std::size_t Rows);
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}

private:
  // Rows rows into Dest through the library's error guard; false when the library failed.
  bool TryReadRows(std::uint8_t* Dest, std::size_t Rows);
  [[noreturn]] void RaiseLibraryError();
  void TakeTables();

  std::unique_ptr<TJpegState> FState;
  std::uint16_t FChromaH = 1;
  std::uint16_t FChromaV = 1;
  std::uint32_t FRowBytes = 0;
  // CMYK samples of an Adobe stream are stored inverted.
  bool FInverted = false;
  // A row as the library delivers it, when that is wider than a row of the block.
  std::vector<std::uint8_t> FScratch;
  const std::uint8_t* FTablesData = nullptr;
  std::int32_t FTablesSize = 0;
  TImageProperties* FImageInfo;
};

} // namespace pictoria
