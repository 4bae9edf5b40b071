#pragma once
// ThunderScan 4-bit gray decoder (TIFF compression 32809).
//
// DecodeBlock takes one strip: Source points at PackedSize bytes of codes, Dest at an output block of
// UnpackedSize bytes that receives consecutive rows of RowWidth pixels, each row ceil(RowWidth / 2) bytes,
// two pixels per byte, high nibble first. Neither pointer is written back. Nothing is read past PackedSize
// bytes or written past UnpackedSize bytes (negative sizes count as 0); a last row the block cuts short
// is decoded as far as it reaches.
//
// Every row starts fresh: last pixel 0, at the first byte of its row. Its codes follow those of the
// previous row in the input; nothing else carries over from row to row or from block to block, so one
// decoder serves every strip. A row is complete at RowWidth pixels: pixels a code makes past that are
// dropped and the next code starts the next row. Codes left after the block's last row are ignored; input
// that ends inside a row leaves the rest of the block as it was. A written byte is whole: the low half
// of the last byte of an odd-width row is 0.
#include "compression/Decoder.h"

#include <cstdint>

namespace pictoria {

class TThunderDecoder : public TDecoder {
public:
  explicit TThunderDecoder(std::int32_t RowWidth) : FRowWidth(RowWidth) {}

  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}

  std::int32_t RowWidth() const { return FRowWidth; }

private:
  std::int32_t FRowWidth;
};

} // namespace pictoria
