/*
 * Plain value types shared by the framework: points, rectangles with half-open edges, and colours
 * packed into one integer with helpers that pack and unpack each channel.
 */
#pragma once
// Small value types shared by the picture framework.
#include <cstdint>

namespace pictoria {

struct TPoint {
  int X = 0;
  int Y = 0;
};

// Right and Bottom lie outside the rectangle: Rect(2, 3, 10, 7) has Width 8 and Height 4, and one
// whose Right or Bottom does not exceed Left or Top is empty.
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool operator==(const TRect&) const = default;
};

inline TRect Rect(int Left, int Top, int Right, int Bottom) {
  return TRect{Left, Top, Right, Bottom};
}

// Colours are 0x00BBGGRR, red in the low byte.
using TColor = std::uint32_t;

// RGBColor(1, 2, 3) gives 0x030201.
constexpr TColor RGBColor(std::uint8_t R, std::uint8_t G, std::uint8_t B) {
  return TColor(R) | (TColor(G) << 8) | (TColor(B) << 16);
}
constexpr std::uint8_t GetRValue(TColor C) {
  return std::uint8_t(C);
}
constexpr std::uint8_t GetGValue(TColor C) {
  return std::uint8_t(C >> 8);
}
constexpr std::uint8_t GetBValue(TColor C) {
  return std::uint8_t(C >> 16);
}

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
// These set bits above the 24 colour bits, so no RGBColor result equals them.
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

} // namespace pictoria
