#pragma once
// Portable Network Graphics reader: every colour type and bit depth, Adam7, gAMA, bKGD.
#include "compression/Lz77.h"
#include "graphics/DorazadEr.h"
#include "platform/Palette.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace pictoria {

class TPNGGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  static bool AcceptsStream(TStream& Stream);
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  void LoadFromStream(TStream& Stream) override;

  // Reverses one PNG row filter in place on Count bytes; Previous is the reconstructed row above
  // (all zeros for the first row of an image or pass). Unknown filter types leave the row as stored.
  static void ApplyRowFilter(std::uint8_t FilterType, std::uint8_t* Row, const std::uint8_t* Previous,
                             std::size_t Count, std::size_t Stride);

  // The EXIF orientation of an eXIf chunk before the image data, after ReadProperties; 0 when none.
  std::uint8_t ReadOrientation(TStream& Stream);

  // Colour of the bKGD chunk of the last load (white without one); for gray and indexed images the
  // colour the stored level or index stands for.
  TColor BackgroundValue() const { return FBackgroundValue; }
  // Colour of the tRNS chunk of a gray or RGB image, else clNone.
  TColor TransparentValue() const { return FTransparentValue; }

private:
  // Under colour management the gamma is converted with the file's other colour facts, not by the map.
  void LeaveGammaToProfile();
  bool IsChunk(const char* Type) const;
  std::uint32_t ReadChunkHeader();
  void ReadChunkData();
  void SkipChunk();
  int SetupColorManager(int ColorType, int BitDepth);
  // Inflates the next Count bytes of image data into Buffer; returns the bytes written, fewer only
  // when the image data ran out (FDataEnded).
  std::size_t DecodeRow(std::uint8_t* Buffer, std::size_t Count);
  // Rows from 0 inflated on this thread and unfiltered and converted on a worker; returns the rows
  // finished, all of them unless the image data ran out. Current and Previous are then what the
  // one-thread loop would hold after those rows.
  std::uint32_t LoadRowsOnTwoThreads(std::vector<std::uint8_t>& Current, std::vector<std::uint8_t>& Previous,
                                     const std::vector<std::uint8_t>& Background, const TWideSamples* Wide);
  void ReadBackgroundChunk();
  void ReadTransparencyChunk();
  void LoadImageData();
  std::vector<std::uint8_t> BackgroundRow();
  void FillBackground(const std::vector<std::uint8_t>& Pattern, std::uint32_t FirstRow);
  void FinishLoad();

  std::unique_ptr<TLZ77Decoder> FInflater;
  std::uint32_t FIdatSize = 0;
  // The stream's check value is compared here: the Adler-32 of the output so far, and the last four
  // bytes inflate consumed (the stored value once the stream has ended), big-endian.
  std::uint32_t FOutputAdler = 1;
  std::uint32_t FLastInput = 0;
  bool FDataEnded = false;                // the image data ran out before the rows did
  std::vector<std::uint8_t> FChunkBuffer; // chunk data when the stream is not in memory
  std::span<const std::uint8_t> FChunkData;
  const std::uint8_t* FChunkCursor = nullptr;
  std::uint32_t FChunkLength = 0;
  std::uint8_t FChunkCode[4] = {};
  std::uint32_t FRunningCrc = 0;
  int FFilterStride = 1;
  TPalette FPaletteHandle;
  bool FHasPalette = false;
  TColor FTransparentValue = clNone;
  TColor FBackgroundValue = clWhite;
  std::int32_t FBackgroundIndex = -1; // bKGD level or index of gray and indexed images, -1 without
  bool FColorManagerReady = false;
  bool FImageDataSeen = false;
  std::uint8_t FBitDepth = 0;
  std::uint8_t FColorType = 0;
  std::uint8_t FInterlace = 0;
  std::int64_t FChunksStart = 0; // stream position after the header chunk
};

} // namespace pictoria
