#pragma once
// Portable bitmaps, graymaps and pixmaps (P1 to P6, text and binary) and arbitrary maps (P7) of the
// tuple types BLACKANDWHITE, GRAYSCALE, GRAYSCALE_ALPHA, RGB and RGB_ALPHA with 8- or 16-bit samples.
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
  // Copies Count bytes of binary sample data, refilling the buffer as needed.
  void ReadBytes(std::uint8_t* Target, std::size_t Count);
  // Count bytes of binary sample data where they lie in a mapped file, else read into FRow.
  const std::uint8_t* RawBytes(std::size_t Count);
  void Refill();
  int ReadMagic();
  // The P7 header lines up to ENDHDR; false when they do not describe an image this reader shows.
  bool ReadArbitraryMapHeader();
  // Converts one P7 row of samples (already read into FRow) into a scan line.
  void ConvertArbitraryMapRow(std::uint8_t* Line, std::size_t Width) const;

  std::array<std::uint8_t, 4096> FCharBuffer{};
  std::size_t FCharIndex = 0;
  std::size_t FCharCount = 0; // valid bytes in the buffer
  int FKind = -1;             // the magic digit
  // P7: samples per pixel, their maximum value, and the row being converted (binary rows of other
  // kinds pass through it when the file is not mapped).
  std::uint32_t FDepth = 0;
  std::uint32_t FMaxValue = 0;
  std::vector<std::uint8_t> FRow;
};

} // namespace pictoria
