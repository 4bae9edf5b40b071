#pragma once
// Photoshop documents (.psd, .pdd): the merged image at the end of the file.
#include "graphics/DorazadEr.h"

namespace pictoria {

class TPSDGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  static bool AcceptsStream(TStream& Stream);
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  void LoadFromStream(TStream& Stream) override;

private:
  // For a load with a wanted size: the JPEG thumbnail of the image resources, when it holds enough
  // pixels, decoded into the bitmap; false (nothing changed) otherwise.
  bool LoadThumbnailResource(TStream& Stream);

  // Channel count of the header (Properties keeps it limited to one byte).
  std::uint16_t FChannels = 0;
  // Length and stream position of the colour mode data.
  std::uint32_t FModeDataLength = 0;
  std::int64_t FModeDataStart = 0;
  // The thumbnail resource (1036, or 1033 whose JPEG holds blue, green, red): position and length.
  std::int64_t FThumbnailStart = 0;
  std::uint32_t FThumbnailLength = 0;
  bool FThumbnailSwapped = false;
};

} // namespace pictoria
