#pragma once
// SGI images: black-and-white, RGB and RGBA, 8 or 16 bits per channel, verbatim or run-length encoded.
#include "compression/RunLength.h"
#include "graphics/DorazadEr.h"

#include <memory>
#include <vector>

namespace pictoria {

class TSGIGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  static bool AcceptsStream(TStream& Stream);
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  void LoadFromStream(TStream& Stream) override;

private:
  // Fills each given buffer (red, green, blue, alpha = channels 0 to 3; null buffers are skipped)
  // with Row, counted from the bottom, of its channel. Data the file lacks reads as zero.
  void ReadPlanes(std::uint8_t* Red, std::uint8_t* Green, std::uint8_t* Blue, std::uint8_t* Alpha,
                  std::uint32_t Row, std::uint32_t BytesPerChannel);
  void ReadChannelRow(std::uint8_t* Target, std::uint32_t Channel, std::uint32_t Row,
                      std::uint32_t BytesPerChannel);

  TCardinalArray FRowStarts;
  TCardinalArray FRowSizes;
  std::unique_ptr<TSGIRLEDecoder> FRowDecoder;
  std::vector<std::uint8_t> FPackedBuffer;
};

} // namespace pictoria
