#pragma once
// TIFF LZW decoder (compression 5): 9- to 12-bit codes, 256 clears the table, 257 ends the data.
//
// Two code orders exist. Standard data packs codes first bit first and widens them one code early
// (at table sizes 511, 1023 and 2047); old "compat" data, written by early libraries, packs them least
// significant bit first and widens them at 512, 1024 and 2048. A strip is compat when its first two
// bytes are 0x00 and a byte with its low bit set (a clear code written least significant bit first).
//
// One strip is one LZW stream. BeginDecoding starts a new one; DecodeBlock continues it, so a strip may
// be decoded in pieces: it reads at most PackedSize bytes from Source and writes at most UnpackedSize
// bytes into Dest (negative sizes count as 0), and writes both pointers back advanced past what it
// consumed and produced. A string cut at the end of the output block is finished by the next call.
// Bytes of the output block past the advanced Dest may have been used as scratch.
// Decoding stops at the end code (later calls produce nothing), when the input runs out, or when the
// output block is full. A code beyond the string table raises "LZW decompression error.".
#include "compression/Decoder.h"

#include <array>
#include <cstdint>

namespace pictoria {

class TTIFFLZWDecoder : public TDecoder {
public:
  TTIFFLZWDecoder();
  // The table points into the decoder itself.
  TTIFFLZWDecoder(const TTIFFLZWDecoder&) = delete;
  TTIFFLZWDecoder& operator=(const TTIFFLZWDecoder&) = delete;

  void BeginDecoding() override;
  void DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                   std::int32_t UnpackedSize) override;
  void EncodeBlock(const std::uint8_t*&, std::uint8_t*&, std::int32_t&, std::int32_t) override {}

  // True once the end code of the current stream has been read.
  bool Ended() const { return FEnded; }
  // True when the current stream was found to use the old bit order (known after its first block).
  bool Compat() const { return FCompat; }

private:
  static constexpr unsigned TableSize = 4096;

  template <bool LeastFirst>
  void Decode(const std::uint8_t*& Source, std::uint8_t*& Dest, std::size_t InSize, std::size_t OutSize);
  void ResetTable();
  // Writes bytes From ... To - 1 of the string of Code at Out, following its prefixes.
  void WriteSlice(unsigned Code, unsigned From, unsigned To, std::uint8_t* Out) const;
  // The first byte of the string of Code.
  std::uint8_t FirstByte(unsigned Code) const;

  // A string: the string of Prefix followed by Suffix, Length bytes. At is where it lies in the
  // output block being decoded: the string of the code before it, which the first byte of its own
  // code followed. Only strings added in the current block have a valid At; literals (codes 0 ...
  // 255) point into FLiterals.
  struct TString {
    const std::uint8_t* At;
    std::uint16_t Length;
    std::uint16_t Prefix;
    std::uint8_t Suffix;
  };
  // One slot more than the codes: the string of a code that adds none (the first after a clear, or any
  // once the table is full) is written to the slot of the end code or to this one, so no test is needed.
  std::array<TString, TableSize + 1> FTable{};
  // Each literal's byte, and 16 more: strings are copied 16 bytes at a time.
  std::array<std::uint8_t, 256 + 16> FLiterals{};
  std::uint64_t FBits = 0;   // unread input bits
  unsigned FBitCount = 0;    // valid bits in FBits
  unsigned FNext = 0;        // the slot of the next string
  unsigned FWidth = 9;       // current code width
  int FPrevious = -1;        // last code after which a string is added, -1 right after a clear
  unsigned FPendingCode = 0; // a string cut at the end of the last output block ...
  unsigned FPendingDone = 0; // ... and how many of its bytes were written (0: none pending)
  bool FStarted = false;     // the bit order of the stream is known
  bool FCompat = false;
  bool FEnded = false;
};

} // namespace pictoria
