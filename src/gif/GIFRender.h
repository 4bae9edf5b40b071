#pragma once
// Helpers that turn GIF frames into bitmaps: the device-independent bitmap writer, the 216-colour
// cube and the serpentine Floyd-Steinberg ditherer.
#include "platform/Bitmap.h"
#include "platform/Palette.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace pictoria {

// The fixed palette of the colour cube: entry 36 r + 6 g + b is (51 r, 51 g, 51 b).
TPalette Make216Palette();

// Writes rows of an 8-bit (or 24-bit) image into a target bitmap that takes the palette's colours.
class TDIB {
public:
  virtual ~TDIB() = default;
  // The address of picture row Row (0 = top).
  virtual std::uint8_t* RowPointer(int Row) = 0;
};

class TDIBWriter : public TDIB {
public:
  TDIBWriter(TBitmap& Target, const std::optional<TPalette>& Palette, int Height, int Width,
             TPixelFormat Format);
  std::uint8_t* RowPointer(int Row) override;
  // Hands the image over to the target bitmap.
  void Release() {}

  // The bitmap information header and, for 8 bits, the 256-entry colour table (blue, green, red, 0).
  const std::vector<std::uint8_t>& HeaderBlock() const { return FHeader; }

private:
  TBitmap& FTarget;
  TPixelFormat FPixelFormat;
  int FHeight;
  int FWidth;
  std::vector<std::uint8_t> FHeader;
};

struct TCubeColor {
  int Index;
  std::uint8_t Red, Green, Blue;
};

class TColorLookup {
public:
  virtual ~TColorLookup() = default;
  virtual TCubeColor NearestIndex(int Red, int Green, int Blue) const = 0;
  int ColorCount = 0;
};

class TNetscapeColorLookup : public TColorLookup {
public:
  TNetscapeColorLookup() { ColorCount = 216; }
  TCubeColor NearestIndex(int Red, int Green, int Blue) const override {
    int r = (Red + 3) / 51, g = (Green + 3) / 51, b = (Blue + 3) / 51;
    return TCubeColor{36 * r + 6 * g + b, static_cast<std::uint8_t>(51 * r),
                      static_cast<std::uint8_t>(51 * g), static_cast<std::uint8_t>(51 * b)};
  }
};

class TDitherEngine {
public:
  TDitherEngine(int Width, const TColorLookup& Lookup) : FLookup(Lookup), FWidth(Width) {}
  virtual ~TDitherEngine() = default;
  virtual int DitherPixel(int Red, int Green, int Blue) = 0;
  void SkipPixel() { FColumn += FDirection; }
  virtual void NextRow() = 0;
  int Column() const { return FColumn; }
  int Direction() const { return FDirection; }

protected:
  const TColorLookup& FLookup;
  int FWidth;
  int FDirection = 1;
  int FColumn = 0;
};

// Serpentine Floyd-Steinberg error diffusion in sixteenths, each colour channel on its own.
class TFloydSteinbergDitherer : public TDitherEngine {
public:
  TFloydSteinbergDitherer(int Width, const TColorLookup& Lookup);
  int DitherPixel(int Red, int Green, int Blue) override;
  void NextRow() override;

private:
  // Per channel: errors this row reads and errors gathered for the next row, Width + 2 entries each,
  // so that writes behind the first pixel and ahead of the last stay inside.
  std::vector<std::int32_t> FErrors[3];
  std::vector<std::int32_t> FNextErrors[3];
  std::int32_t FCarried[3] = {};
};

} // namespace pictoria
