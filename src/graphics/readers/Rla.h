#pragma once
// Wavefront RLA images: RGB with an optional matte channel, run-length encoded channel by channel.
#include "graphics/DorazadEr.h"

namespace pictoria {

class TRLAGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  static bool AcceptsStream(TStream& Stream);
  // Returns false for "xyz" data, which is not loaded.
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  void LoadFromStream(TStream& Stream) override;

private:
  // Header values Properties has no field for.
  std::uint16_t FColorChannels = 0;
  std::uint16_t FMatteChannels = 0;
  std::uint16_t FMatteBits = 0;
};

} // namespace pictoria
