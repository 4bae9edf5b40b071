#pragma once
// The properties record a reader fills from the file header before it loads. It needs only the
// colour layouts, so the decompressors can read it without reaching the readers.
#include "color/ColorTypes.h"
#include "platform/Set.h"

#include <cstdint>
#include <vector>

namespace pictoria {

enum TImageFlag : std::uint8_t { ifTiled, ifMotorolaOrder, ifWhiteIsZero, ifBitsReversed, ifGammaApplied };
using TImageFlags = TSet<TImageFlag>;

enum TImageCompression : std::uint8_t {
  icUnknown,
  icNone,
  icRLE,
  icPackBits,
  icLZW,
  icFax3,
  icModifiedHuffman,
  icFax4,
  icModifiedHuffmanWords,
  icLZ77,
  icJPEG,
  icOldJPEG,
  icThunderScan,
  icNeXT,
  icIT8CTPad,
  icIT8LineWork,
  icIT8Monochrome,
  icIT8BinaryLineArt,
  icPixarFilm,
  icPixarLog,
  icKodakDCS,
  icJBIG,
  icPhotoCDHuffman,
};

using TCardinalArray = std::vector<std::uint32_t>;
using TByteArray = std::vector<std::uint8_t>;

struct TImageProperties {
  std::uint32_t FormatVersion = 0;
  TImageFlags Flags;
  std::int32_t ImageWidth = 0;
  std::int32_t ImageHeight = 0;
  TColorLayout ColorLayout = clUnknown;
  std::uint8_t SampleBits = 0;
  std::uint8_t SampleCount = 0;
  std::uint8_t PixelBits = 0;
  TImageCompression CompressionKind = icUnknown;
  float Gamma = 0.0f;
  float DpiX = 0.0f;
  float DpiY = 0.0f;
  bool IsInterlaced = false;
  bool HasAlphaChannel = false;
  std::uint32_t FirstIfdOffset = 0;
  std::uint32_t PlanarLayout = 0;
  std::uint32_t RowsDone = 0;
  std::uint32_t TileSizeX = 0;
  std::uint32_t TileSizeY = 0;
  std::uint32_t LineBytes = 0;
  TCardinalArray StripRows;
  TByteArray ChromaSubsampling;
  TByteArray JpegTableData;
  std::uint32_t StripIndex = 0;
  std::uint32_t StripTotal = 0;
  std::uint32_t PredictorKind = 0;
  bool IsOverview = false;
  std::uint8_t RotationCode = 0;
  std::uint16_t ImageTotal = 0;
  bool IsBottomUp = false;
  std::uint8_t ChannelCount = 0;
  std::uint8_t FilterMethod = 0;
  // What the stored samples are; linear floats are encoded for display when they are shown.
  TSampleFormat SampleFormat = sfUnsigned;
  bool IsLinear = false;
  // The colour samples are premultiplied by alpha in the file (shown divided by it).
  bool IsPremultiplied = false;
};

} // namespace pictoria
