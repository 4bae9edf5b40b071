#pragma once
// CCITT fax decoders: group 3 rows introduced by end-of-line codes (TIFF compression 3), one- or
// two-dimensionally coded (ITU-T T.4); bare modified Huffman rows (TIFF compression 2 and 32771); and
// group 4 rows, all two-dimensionally coded (ITU-T T.6, TIFF compression 4).
//
// DecodeBlock takes one strip: Source points at PackedSize bytes of coded rows, Dest at an output block
// of UnpackedSize bytes that receives consecutive rows of ceil(RowWidth / 8) bytes, one bit per pixel,
// most significant bit first, 1 for black. The block is cleared first, so whatever no code reaches
// stays white. Nothing is read past PackedSize bytes or written past UnpackedSize bytes (negative sizes
// count as 0); a last row the block cuts short is decoded as far as it reaches. Neither pointer is
// written back. Every block starts fresh (white, at the first row): a row never continues across
// blocks, so one decoder serves every strip of an image.
//
// Corrupt data: a run longer than the rest of its row is cut at the row end, which completes the row;
// a two-dimensional change that points past either end of its row is held at that end. Every code
// read consumes input, so decoding ends in time. A block whose input ends inside a row leaves the
// rest of the block white. Uncompressed mode (the extension codes of T.4 and T.6) is not decoded: it
// ends the row like an invalid code.
#include "compression/Decoder.h"

#include <cstdint>
#include <vector>

namespace pictoria {

// One code word of the T.4 run-length tables: the code in the low Length bits of Bits.
struct TCCITTCode {
  std::uint16_t Bits;
  std::uint8_t Length;
};

// The code of a terminating run (0 ... 63) or of a make-up run (64 ... 2560, a multiple of 64) of the
// given colour; Length 0 for any other value.
TCCITTCode CCITTRunCode(bool White, std::uint32_t Run);

class TCCITTDecoder : public TDecoder {
public:
  // Bits of the TIFF T4Options value.
  static constexpr std::uint32_t T4TwoDimensional = 1;
  static constexpr std::uint32_t T4Uncompressed = 2;
  static constexpr std::uint32_t T4FillBits = 4;

  // FaxOptions is the TIFF T4Options value (0 when absent); ReverseBits is FillOrder 2 (the first bit of
  // a byte in its least significant position); RowsWordAligned is compression 32771.
  TCCITTDecoder(std::uint32_t FaxOptions, bool ReverseBits, bool RowsWordAligned, std::uint32_t RowWidth);

  // True when T4Options announce two-dimensional coding: every row of such a group 3 strip is tagged
  // as coded one- or two-dimensionally.
  static constexpr bool IsTwoDimensional(std::uint32_t FaxOptions) {
    return (FaxOptions & T4TwoDimensional) != 0;
  }
  bool TwoDimensional() const { return IsTwoDimensional(FFaxOptions); }

  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}

  std::uint32_t FaxOptions() const { return FFaxOptions; }
  bool ReverseBits() const { return FReverseBits; }
  bool RowsWordAligned() const { return FRowsWordAligned; }
  std::uint32_t RowWidth() const { return FRowWidth; }

protected:
  std::uint32_t FFaxOptions;
  bool FReverseBits;
  bool FRowsWordAligned;
  std::uint32_t FRowWidth;
  // The changes of the row above and of the current row for two-dimensional coding, kept from block
  // to block; they grow with the changes rows have, never with the row width.
  std::vector<std::uint32_t> FReference, FCurrent;
};

// Group 3: every row is found by synchronising on an end-of-line code (000000000001, any number of
// fill 0 bits before it). A row ends when its runs cover the width; an end-of-line or invalid code
// inside a row ends it early (the rest stays white) and the next row starts at the next end-of-line.
// When the options announce two-dimensional coding, the tag bit after each end-of-line says how its
// row is coded; two-dimensional rows refer to the row above, the first to a white row.
class TCCITTFax3Decoder : public TCCITTDecoder {
public:
  using TCCITTDecoder::TCCITTDecoder;
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
};

// Modified Huffman: rows follow each other without end-of-line codes; each starts on a fresh input byte,
// or on a fresh 16-bit word from the block start with RowsWordAligned. End-of-line and invalid codes
// inside a row are skipped and switch the colour. FaxOptions is not consulted.
class TCCITTMHDecoder : public TCCITTDecoder {
public:
  using TCCITTDecoder::TCCITTDecoder;
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
};

// Group 4: rows follow each other without end-of-line codes or alignment, each coded against the row
// above (a white row above the first row of every block). An end-of-line code (the end of the data)
// or an extension code ends the block. FaxOptions (the T6Options value) is not consulted.
class TCCITTFax4Decoder : public TCCITTDecoder {
public:
  using TCCITTDecoder::TCCITTDecoder;
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
};

} // namespace pictoria
