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
  // Fills Target with Row, counted from the bottom, of Channel (red, green, blue, alpha = 0 to 3). Data
  // the file lacks reads as zero.
  void ReadChannelRow(TStreamWindow& Input, std::uint8_t* Target, std::uint32_t Channel, std::uint32_t Row);
  // Run-length rows of a stream in memory decoded on the worker pool, a band at a time, and
  // converted here in order.
  void LoadRowsInParallel(TStream& Stream, std::size_t Planes);

  // The header value the properties record has no field for.
  std::uint8_t FBytesPerChannel = 0;
  TCardinalArray FRowStarts;
  TCardinalArray FRowSizes;
  std::unique_ptr<TSGIRLEDecoder> FRowDecoder;
};

} // namespace pictoria
