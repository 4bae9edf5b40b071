#pragma once
// Paint Shop Pro reader (major versions 3 and later): the first suitable layer of the file.
#include "compression/Lz77.h"
#include "graphics/DorazadEr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
  // Loads the file's JPEG thumbnail when it holds the pixels a thumbnail load wants; false leaves the
  // stream where it was and the image to load.
  bool LoadThumbnail(TStream& Stream);
  void ReadPalette();
  // Reads the layer start block's sub-blocks up to End and loads the first suitable layer.
  void ReadLayers(std::int64_t End);
  // Records where a channel's data lies; the data is expanded a row at a time by TransferRows.
  void ReadChannel();
  void TransferRows();

  // The stored data of one channel and how far it has been expanded.
  struct TChannelSource {
    bool Present = false;
    std::vector<std::uint8_t> Buffer; // the data, where the stream is not in memory
    const std::uint8_t* In = nullptr;
    const std::uint8_t* End = nullptr;
    std::uint64_t OutputLeft = 0; // bytes the channel may still produce
    std::unique_ptr<TLZ77Decoder> Inflater;
    std::size_t PendingCount = 0; // the rest of a run-length packet cut at the end of a row
    bool PendingRun = false;
    std::uint8_t RunValue = 0;
  };
  // Writes the channel's next Count bytes to Out; bytes the data does not hold are zero.
  void NextRow(TChannelSource& Channel, std::uint8_t* Out, std::size_t Count) const;

  std::uint8_t FCompression = 0;
  // Layers the general attributes claim (the composite thumbnail shows them all).
  std::uint16_t FLayerCount = 0;
  std::size_t FRowLength = 0;
  // Composite, red, green and blue channels of the layer being loaded.
  std::array<TChannelSource, 4> FChannels;
};

} // namespace pictoria
