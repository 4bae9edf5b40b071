#pragma once
// Encapsulated PostScript files with a DOS binary header: the TIFF preview they carry is shown; the
// PostScript and metafile sections are never read.
#include "graphics/readers/Tiff.h"

namespace pictoria {

class TEPSGraphic : public TTIFFGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  static bool AcceptsStream(TStream& Stream);
  void LoadFromStream(TStream& Stream) override;
};

} // namespace pictoria
