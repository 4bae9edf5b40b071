#pragma once
// Autodesk animator pictures and cels: 8-bit indexed, uncompressed, 6-bit palette.
#include "graphics/DorazadEr.h"

namespace pictoria {

class TAutodeskGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  static bool AcceptsStream(TStream& Stream);
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  void LoadFromStream(TStream& Stream) override;
};

} // namespace pictoria
