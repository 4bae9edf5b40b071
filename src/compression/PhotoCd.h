#pragma once
// Photo-CD Huffman corrections: the coded luma and chroma deltas that turn planes holding an upsampled
// image into the next higher resolution (4Base, 16Base).
//
// DecodeBlock arguments:
//   Source        points at an array of three plane pointers (8-bit samples): luma, chroma 1, chroma 2.
//                 Not written back.
//   Dest          not used.
//   PackedSize    the row stride of all three planes in samples (the image width). Above 1536 the data
//                 holds three code tables (luma, chroma 1, chroma 2), else one (luma only).
//   UnpackedSize  the row number at which decoding stops (1024 for 4Base, 2048 for 16Base). The luma
//                 plane holds UnpackedSize rows, each chroma plane (UnpackedSize + 1) / 2 rows (a chroma
//                 row header for row r corrects plane row r / 2).
// Nothing is read when either size is 0 or less.
//
// The coded data (code tables, then rows introduced by row headers) is read from SourceStream, from its
// position on, in 2048-byte sectors; afterwards the stream stands at the end of the last sector read.
// Corrections stay inside the planes whatever the data says: a row header must name a row below
// UnpackedSize, and one header corrects at most one row (PackedSize samples) from its start; further
// codes are read and dropped. Each corrected sample becomes (sample + delta) limited to 0 ... 255.
// Data before the first row header, codes no table entry matches, rows of a plane without a table
// (chroma with one table) and headers naming rows past the planes are skipped up to the next row header.
//
// Errors: a stream that ends inside a sector raises EReadError ("Stream read error"); a row header of
// plane 1 raises EAbort without a message. A code longer than 16 bits in the tables ends decoding with
// the planes unchanged, silently.
#include "compression/Decoder.h"
#include "platform/Streams.h"

#include <cstdint>

namespace pictoria {

class TPCDDecoder : public TDecoder {
public:
  explicit TPCDDecoder(TStream& SourceStream) : FSourceStream(SourceStream) {}

  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}

  TStream& SourceStream() const { return FSourceStream; }

private:
  TStream& FSourceStream;
};

} // namespace pictoria
