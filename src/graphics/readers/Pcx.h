#pragma once
// ZSoft Paintbrush images and the screen captures that share their header.
#include "graphics/DorazadEr.h"

namespace pictoria {

class TPCXGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  static bool AcceptsStream(TStream& Stream);
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  void LoadFromStream(TStream& Stream) override;
};

} // namespace pictoria
