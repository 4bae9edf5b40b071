#pragma once
// Samples of any width and kind (unsigned or signed integers of 1 to 32 bits, floats of 16, 24, 32
// and 64 bits) reduced to the 8-bit samples the row routines take.
#include "color/ColorTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pictoria {

class TSampleReducer {
public:
  // True for the widths a kind of sample comes in: integers of 1 to 16, 24 and 32 bits (signed ones
  // from 2 bits), floats of 16, 24, 32 and 64 bits.
  static bool Supported(unsigned Bits, TSampleFormat Format);

  // Scaled: integers are scaled from their range to 0..255, rounded to nearest (signed ones from
  // 0..max, negatives giving 0); otherwise they are kept as values (palette indices), limited to 255.
  // Floats are clamped to 0..1; Linear ones are then encoded for display (sRGB). Samples of 16 bits
  // and more are in the given byte order; narrower ones are packed, first sample in the high bits.
  void Configure(unsigned Bits, TSampleFormat Format, bool BigEndian, bool Scaled, bool Linear);

  // Count samples of a row starting at Source into Count bytes at Target.
  void Reduce(const std::uint8_t* Source, std::uint8_t* Target, std::size_t Count) const;

  unsigned Bits() const { return FBits; }

private:
  unsigned FBits = 8;
  TSampleFormat FFormat = sfUnsigned;
  bool FBigEndian = false;
  bool FScaled = true;
  bool FLinear = false;
  // Value per integer sample of up to 16 bits.
  std::vector<std::uint8_t> FTable;
};

// Associated (premultiplied) alpha undone on Count pixels of 8-bit samples, Stride bytes apart, with
// the colour samples at 0, 1 and 2 and alpha at 3: each colour is divided by its alpha, rounded to
// nearest and limited to 255. Fully transparent pixels keep their (black) colour.
void UnpremultiplyRow(std::uint8_t* Row, std::size_t Count, std::size_t Stride = 4);

} // namespace pictoria
