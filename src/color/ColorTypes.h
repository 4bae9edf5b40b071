#pragma once
// Sample layouts and row options shared by the colour manager and the image properties record.
#include "platform/Set.h"

#include <cstdint>

namespace pictoria {

enum TColorLayout : std::uint8_t {
  clUnknown,
  clIndexed,
  clGray,
  clGrayAlpha,
  clRGB,
  clRGBA,
  clBGR,
  clBGRA,
  clCMY,
  clCMYK,
  clCIELab,
  clYCbCr,
  clPhotoYCC,
};

// roMinIsWhite: gray samples count from white (the bitmap's gray ramp runs white to black).
enum TRowOption : std::uint8_t { roAlpha, roGamma, roSwapBytes, roLabL255, roLabUnsignedAB, roMinIsWhite };
using TRowOptions = TSet<TRowOption>;

// What the samples of a file are: unsigned or signed integers, or floating-point numbers.
enum TSampleFormat : std::uint8_t { sfUnsigned, sfSigned, sfFloat };

enum TPaletteTableLayout : std::uint8_t {
  plPacked8x3,
  plPacked8x4,
  plPlanar8x3,
  plPlanar8x4,
  plPacked16x3,
  plPacked16x4,
  plPlanar16x3,
  plPlanar16x4,
};

} // namespace pictoria
