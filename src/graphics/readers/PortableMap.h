#pragma once
// Portable bitmaps, graymaps and pixmaps (P1 to P6, text and binary) and arbitrary maps (P7) of the
// tuple types BLACKANDWHITE, GRAYSCALE, GRAYSCALE_ALPHA, RGB and RGB_ALPHA. Samples are scaled to 8 bits
// by the file's maximum value (1 to 65535; two big-endian bytes per binary sample above 255).
#include "graphics/DorazadEr.h"

#include <array>
#include <string>
#include <vector>

namespace pictoria {

class TPPMGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  static bool AcceptsStream(TStream& Stream);
  // Parses the header and leaves the scanner on the first sample; false for other digits than 1 to 7,
  // for a width or height of 0, and for a P7 header without a tuple type this reader shows.
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  void LoadFromStream(TStream& Stream) override;

private:
  // The scanner over InputStream and its 4096-byte buffer.
  void EmptyBuffer() { FCharIndex = FCharCount = 0; }
  std::uint8_t NextChar();
  std::uint8_t PeekChar() const { return FCharIndex < FCharCount ? FCharBuffer[FCharIndex] : 0; }
  std::string ReadLine();
  std::uint32_t ReadNumber();
  // One pixel of a plain bitmap: the next digit, separators optional; its lowest bit.
  std::uint8_t ReadBit();
  // The maximum sample value of P2, P3, P5 and P6; false when it is 0 or above 65535.
  bool ReadMaxValue();
  // FScale[v]: sample v scaled to 8 bits by the maximum; samples above the maximum count as it.
  void BuildScale();
  // Copies Count bytes of binary sample data, refilling the buffer as needed.
  void ReadBytes(std::uint8_t* Target, std::size_t Count);
  // Count bytes of binary sample data where they lie in a mapped file, else read into FRow.
  const std::uint8_t* RawBytes(std::size_t Count);
  void Refill();
  int ReadMagic();
  // The P7 header lines up to ENDHDR; false when they do not describe an image this reader shows.
  bool ReadArbitraryMapHeader();
  // Converts one P7 row of samples into a scan line.
  void ConvertArbitraryMapRow(const std::uint8_t* In, std::uint8_t* Line, std::size_t Width) const;
  // Binary samples of P5 and P6 whose maximum is not 255: scaled, RGB turned into BGR.
  void ConvertScaledRow(const std::uint8_t* In, std::uint8_t* Line, std::size_t Width) const;
  // Two bytes per sample (big-endian) when the maximum is above 255.
  bool Wide() const { return FMaxValue > 255; }

  std::array<std::uint8_t, 4096> FCharBuffer{};
  std::size_t FCharIndex = 0;
  std::size_t FCharCount = 0; // valid bytes in the buffer
  int FKind = -1;             // the magic digit
  // Samples per pixel (P7) and the maximum sample value (1 for bitmaps); binary rows pass through
  // FRow when the file is not mapped.
  std::uint32_t FDepth = 0;
  std::uint32_t FMaxValue = 0;
  std::vector<std::uint8_t> FRow;
  std::vector<std::uint8_t> FScale; // 256 entries, or 65536 for two-byte samples
};

} // namespace pictoria
