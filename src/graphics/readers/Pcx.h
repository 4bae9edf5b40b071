#pragma once
// ZSoft Paintbrush images and the screen captures that share their header.
#include "graphics/DorazadEr.h"

#include <array>
#include <cstdint>

namespace pictoria {

class TPCXGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  static bool AcceptsStream(TStream& Stream);
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  void LoadFromStream(TStream& Stream) override;

private:
  // The header values the properties record has no field for.
  std::uint8_t FVersion = 0;
  std::uint16_t FBytesPerLine = 0;
  std::uint16_t FPaletteInfo = 0;
  std::array<std::uint8_t, 48> FColorMap{};
};

} // namespace pictoria
