#pragma once
// Portable bitmaps, graymaps and pixmaps (P1 to P6, text and binary).
#include "graphics/DorazadEr.h"

#include <array>
#include <string>

namespace pictoria {

class TPPMGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  static bool AcceptsStream(TStream& Stream);
  // Parses the header and leaves the scanner on the first sample; false for other digits than 1 to 6
  // and for a width or height of 0.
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
  void Refill();
  int ReadMagic();

  std::array<std::uint8_t, 4096> FCharBuffer{};
  std::size_t FCharIndex = 0;
  std::size_t FCharCount = 0; // valid bytes in the buffer
  int FKind = -1;             // the magic digit
};

} // namespace pictoria
