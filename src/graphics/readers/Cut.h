#pragma once
// Dr. Halo CUT images: 8-bit indexed, run-length encoded, colours from a companion ".pal" file.
#include "graphics/DorazadEr.h"

#include <string>

namespace pictoria {

class TCUTGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  // The format has no signature: never accepts a stream.
  static bool AcceptsStream(TStream& Stream);
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  // Remembers the companion palette file (same folder and name, extension ".pal") for the load.
  void LoadFromFile(const std::string& FileName) override;
  void LoadFromStream(TStream& Stream) override;

  const std::string& PaletteFileName() const { return FPaletteFileName; }

private:
  TPalette LoadPaletteFile() const;

  std::string FPaletteFileName;
};

} // namespace pictoria
