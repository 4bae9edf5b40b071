#pragma once
// Truevision Targa images: colour-mapped, true-colour and gray, plain or run-length encoded.
#include "graphics/DorazadEr.h"

namespace pictoria {

class TTargaGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  static bool AcceptsStream(TStream& Stream);
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  void LoadFromStream(TStream& Stream) override;
  // Writes the bitmap as a run-length encoded Targa file, rows stored top-down.
  void SaveToStream(TStream& Stream) const override;
};

} // namespace pictoria
