#pragma once
// The run-length decoders: Targa, PackBits, PCX, SGI, Dr. Halo CUT, Paint Shop Pro and Wavefront RLA.
//
// Every decoder reads at most PackedSize bytes from Source and writes at most UnpackedSize units into
// Dest, whatever its control codes claim (negative sizes count as 0).
// Source is written back only by TTargaRLEDecoder and a streaming TPackbitsRLEDecoder (just past the
// bytes consumed; the streaming PackBits decoder writes Dest back too) and TCUTRLEDecoder (just past
// the line's terminating zero); the others leave it where it was.
//
// Units of UnpackedSize: pixels for Targa, samples (1 or 2 bytes) for SGI, bytes for all others.
#include "compression/Decoder.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pictoria {

// Targa run-length packets. A packet cut off at the end of the output (or input) block is carried
// over to the next DecodeBlock call, so packets that span rows decode to the right pixels when a
// reader hands in one row at a time. BeginDecoding forgets such a pending packet.
class TTargaRLEDecoder : public TDecoder {
public:
  explicit TTargaRLEDecoder(std::uint32_t DepthBits) : FDepthBits(DepthBits) {}

  // Source advances past the bytes consumed. Unsupported depths decode nothing.
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  void BeginDecoding() override;
  // Encodes Count pixels from Source into Dest. FreeSize holds the bytes available at Dest on entry
  // and what is left of them on exit; encoding stops before a packet that would not fit. Source and
  // Dest advance past what was encoded and written.
  void EncodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t& FreeSize,
                   std::int32_t Count) override;

  std::uint32_t DepthBits() const { return FDepthBits; }
  // Pixels still owed by a packet cut at the end of the last block (0 when none).
  std::int32_t PendingPixels() const { return FPendingCount; }

private:
  std::uint32_t FDepthBits;
  std::int32_t FPendingCount = 0;
  bool FPendingRun = false;
  std::array<std::uint8_t, 4> FRunPixel{};
};

class TPackbitsRLEDecoder : public TDecoder {
public:
  // Streaming: Source and Dest advance past the bytes consumed and written, and a literal or run cut at the
  // end of the output block goes on in the next call, so a strip decoded in pieces gives what it gives whole.
  // BeginDecoding forgets such a pending packet. Otherwise every block starts afresh.
  explicit TPackbitsRLEDecoder(bool Streaming = false) : FStreaming(Streaming) {}

  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  void BeginDecoding() override { FPendingCount = 0; }
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}

private:
  bool FStreaming;
  std::ptrdiff_t FPendingCount = 0;
  bool FPendingRun = false;
  std::uint8_t FPendingValue = 0;
};

class TPCXRLEDecoder : public TDecoder {
public:
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}

  // Row by row over one packed stream: writes at most Count bytes to Dest from the bytes between
  // Source and SourceEnd, and moves Source past what it used. A run cut at the end of a row carries
  // over into the next call, so rows decode as the whole stream would. BeginDecoding forgets such a
  // run. Returns the bytes written (fewer than Count when the data ends).
  std::size_t DecodeRow(const std::uint8_t*& Source, const std::uint8_t* SourceEnd, std::uint8_t* Dest,
                        std::size_t Count);
  void BeginDecoding() override { FPendingCount = 0; }

private:
  std::size_t FPendingCount = 0;
  std::uint8_t FPendingValue = 0;
};

// One scan line of one channel; ends at a zero count. 16-bit samples stay in file byte order.
class TSGIRLEDecoder : public TDecoder {
public:
  explicit TSGIRLEDecoder(std::uint8_t SampleWidthBits) : FSampleWidthBits(SampleWidthBits) {}
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}
  std::uint8_t SampleWidthBits() const { return FSampleWidthBits; }

private:
  std::uint8_t FSampleWidthBits;
};

// One line: a 2-byte length, packets, a terminating zero. Source advances past the zero, following
// the codes to the terminator even when the output block is full.
class TCUTRLEDecoder : public TDecoder {
public:
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}
};

class TPSPRLEDecoder : public TDecoder {
public:
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}
};

class TRLADecoder : public TDecoder {
public:
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}
};

} // namespace pictoria
