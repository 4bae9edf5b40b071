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

private:
  // The header values the properties record has no field for.
  struct THeader {
    std::uint8_t IDLength = 0;
    std::uint8_t ColorMapType = 0;
    std::uint8_t ImageType = 0;
    std::uint16_t ColorMapFirst = 0;
    std::uint16_t ColorMapLength = 0;
    std::uint8_t ColorMapEntrySize = 0;
    std::uint8_t PixelSize = 0;
    std::uint8_t Descriptor = 0;
    // A gray image with 16-bit pixels holds gray and alpha bytes.
    bool IsGrayAlpha() const;
  };
  static THeader ParseHeader(const std::uint8_t* Bytes);

  THeader FHeader;
};

} // namespace pictoria
