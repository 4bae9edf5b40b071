#pragma once
// Kodak Photo-CD image packs: the base resolution (768 x 512, Photo YCC with half-size chroma),
// turned by a quarter when the pack says so.
#include "graphics/DorazadEr.h"

namespace pictoria {

class TPCDGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  // The resolution index of the image a load reads: the base image.
  static constexpr int BaseIndex = 2;

  static bool AcceptsStream(TStream& Stream);
  // ImageIndex is the resolution index (0 to 5: 192 x 128 times 2^n); the base image is index 2.
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  void LoadFromStream(TStream& Stream) override;
};

} // namespace pictoria
