#pragma once
// Paint Shop Pro reader (major versions 3 and later): the first suitable layer of the file.
#include "graphics/DorazadEr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pictoria {

class TPSPGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  static bool AcceptsStream(TStream& Stream);
  // Reads the file header and the attributes block; the stream ends up after the first block.
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  void LoadFromStream(TStream& Stream) override;

private:
  struct TBlockHeader {
    std::uint8_t Identifier[4] = {};
    std::uint16_t Id = 0;
    std::uint32_t TotalLength = 0;
  };

  bool ReadBlockHeader(TBlockHeader& Header);
  void ReadPalette();
  // Reads the layer start block's sub-blocks up to End and loads the first suitable layer.
  void ReadLayers(std::int64_t End);
  void ReadChannel();
  void ExpandChannel(std::vector<std::uint8_t>& Plane, std::uint32_t PackedSize, std::uint32_t UnpackedSize);
  void TransferRows();

  std::uint8_t FCompression = 0;
  std::size_t FRowLength = 0;
  // Composite, red, green and blue planes of the layer being loaded.
  std::array<std::vector<std::uint8_t>, 4> FPlanes;
};

} // namespace pictoria
