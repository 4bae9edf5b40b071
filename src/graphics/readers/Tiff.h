#pragma once
// Tagged image file format: one image file directory (page) per load, its strips of rows or its tiles
// converted by the colour manager.
#include "graphics/DorazadEr.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace pictoria {

class TDecoder;

// One entry of an image file directory, in host order. Values that fit into the entry (four bytes,
// eight in BigTIFF) are held in ValueOrOffset as little-endian elements of the entry's type (a
// rational as numerator, then denominator); larger ones are found at the offset.
struct TDirectoryEntry {
  std::uint16_t Tag = 0;
  std::uint16_t FieldType = 0;
  std::uint32_t ValueCount = 0;
  std::uint64_t ValueOrOffset = 0;
  bool Inline = false;
};

class TTIFFGraphic : public TDorazadErGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  TTIFFGraphic();
  ~TTIFFGraphic() override;

  static bool AcceptsStream(TStream& Stream);
  // Parses the header at StartOffset and directory ImageIndex (0 = first); true when that directory
  // exists and gives a width and a height.
  bool ReadProperties(TStream& Stream, int ImageIndex) override;
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) const override;

  // The directory LoadFromStream loads: 0, the first image, unless a page is chosen.
  int ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int Value) { FImageIndex = Value; }
  // Number of image file directories of the TIFF data at StartOffset. The walk ends at a chain that
  // loops or leaves the stream, and after 65535 directories.
  int CountImages(TStream& Stream);

  // The directory of the last parse, sorted by tag.
  const std::vector<TDirectoryEntry>& Directory() const { return FDirectory; }
  const std::vector<float>& YCbCrWeights() const { return FYCbCrWeights; }

private:
  struct TLoad;
  struct TPieces;
  struct TWorkSlot;

  std::uint64_t Base() const { return static_cast<std::uint32_t>(FStartOffset); }
  const TDirectoryEntry* FindTag(std::uint16_t Tag) const;
  std::uint32_t GetTagValue(std::uint16_t Tag, std::uint32_t Default) const;
  // Element Index of an integer entry; values outside the entry are read from the stream (the
  // stream read error when they lie beyond its end). Other field types give 0.
  std::uint64_t Element(TStream& Stream, const TDirectoryEntry& Entry, std::uint32_t Index);
  // Numerator and denominator of element Index of a RATIONAL or SRATIONAL entry.
  void Rational(TStream& Stream, const TDirectoryEntry& Entry, std::uint32_t Index, std::uint32_t& Numerator,
                std::uint32_t& Denominator);
  float GetTagFloat(TStream& Stream, std::uint16_t Tag, float Default);
  // Raises the stream read error unless the entry's values lie within the stream.
  void CheckValues(TStream& Stream, const TDirectoryEntry& Entry);
  void ReadBytes(TStream& Stream, std::uint64_t Position, void* Buffer, std::size_t Count);

  // The orientation of the parsed directory (tag 274, or in its EXIF directory); 0 when none.
  std::uint8_t StoredOrientation(TStream& Stream);
  // For a thumbnail load of the first page: the smallest reduced-resolution version of it (a SubIFD, or a
  // directory after it marked reduced) that still fits the wanted size becomes the directory loaded.
  void ChooseReducedPage(TStream& Stream);
  // The embedded ICC profile (tag 34675) and the orientation into the colour facts.
  void ReadColorTags(TStream& Stream);
  void SetupPalette(TStream& Stream);
  // BlockWidth: pixels of a decoded row (a tile row in tiled images).
  std::unique_ptr<TDecoder> CreateDecoder(TStream& Stream, std::uint32_t BlockWidth);
  void LoadStrips(TStream& Stream, TLoad& L);
  // Decodes the strips of an interleaved image on the worker pool, converting them in order on
  // this thread; false (nothing done) when the image or the machine is not suited to it.
  bool LoadStripsInParallel(TStream& Stream, TLoad& L);
  // Count slots for strips or tiles decoded on the worker pool, each with a decoder of its own.
  void MakeWorkSlots(TStream& Stream, const TLoad& L, std::vector<TWorkSlot>& Slots, std::size_t Count);
  // Stored rows of a strip (a decoded strip's Units units) into the bitmap in file order.
  void ConsumeUnits(TLoad& L, const std::uint8_t* Data, std::uint64_t Units);
  void LoadTiles(TStream& Stream, TLoad& L);
  // Decodes JobCount strips or tiles on the worker pool: Where(j) gives block j's index and decoded
  // size, Decode fills a slot from the bytes fetched here; Consume runs here and takes the jobs in
  // order through the function it is given, which raises a job's failure. The slots of the last Held
  // jobs taken stay untouched while the next one is taken (the planes of a band).
  void LoadBlocksInParallel(
      TStream& Stream, const TLoad& L, std::size_t JobCount, std::size_t Held,
      const std::function<void(TWorkSlot& Slot, std::size_t Job)>& Decode,
      const std::function<std::pair<std::uint32_t, std::uint64_t>(std::size_t Job)>& Where,
      const std::function<void(const std::function<const TWorkSlot&(std::size_t Job)>& Take)>& Consume);
  // Bits a stored row of the given plane takes for Pixels pixels.
  std::uint64_t StoredBits(const TLoad& L, std::size_t Plane, std::uint64_t Pixels) const;
  std::span<const std::uint8_t> StripData(TStream& Stream, const TLoad& L, std::uint32_t Strip,
                                          std::uint64_t Needed, std::vector<std::uint8_t>& Buffer);
  void DecodeStrip(TStream& Stream, TLoad& L, std::uint32_t Strip, std::uint64_t Units, std::size_t Plane,
                   std::vector<std::uint8_t>& Target);
  // Strip or tile Index, decoded (and its predictor undone) into Units rows of RowBytes bytes: the
  // rows where they lie in memory, or in Target.
  const std::uint8_t* DecodeBlock(TStream& Stream, TLoad& L, std::uint32_t Index, std::uint64_t Units,
                                  std::uint64_t RowBytes, std::vector<std::uint8_t>& Target);
  // Starts handing out strip or tile Index (Needed bytes when decoded) a few rows at a time.
  void OpenPieces(TStream& Stream, TLoad& L, std::uint32_t Index, std::uint64_t Needed, TPieces& Pieces);
  // The next Units rows of RowBytes bytes of an opened strip or tile into Dest, zero where its data
  // ends, with the predictor undone.
  void ReadPiece(TStream& Stream, const TLoad& L, TPieces& Pieces, std::uint8_t* Dest, std::uint64_t Units,
                 std::uint64_t RowBytes);
  void LoadPlanarStrips(TStream& Stream, TLoad& L);
  // The planes' strips of bands of Rows rows (PerPlane strips a plane) decoded on the worker pool
  // and converted here, a band at a time; false (nothing done) when not suited.
  bool LoadPlanarStripsInParallel(TStream& Stream, TLoad& L, std::uint64_t Rows, std::uint64_t PerPlane);
  // Old-style JPEG: finds where the image's JPEG data lies (one interchange stream for the whole
  // image, or one scan per strip with tables from the tags).
  void PrepareOldJpeg(TStream& Stream, TLoad& L);
  // The JPEG stream of strip Index of an old-style JPEG image, whose stored bytes are Data.
  std::span<const std::uint8_t> OldJpegStream(TStream& Stream, TLoad& L, std::uint32_t Index,
                                              std::span<const std::uint8_t> Data);
  // Predictor 2 undone on Units stored rows of RowBytes bytes and Width pixels, when the load uses it.
  // Scratch (float predictor only) defaults to the load's own row buffer.
  void UndoPredictorRows(const TLoad& L, std::uint8_t* Data, std::uint64_t Units, std::uint64_t RowBytes,
                         std::uint32_t Width, std::vector<std::uint8_t>* Scratch = nullptr) const;
  void ConvertUnits(TLoad& L, const std::uint8_t* Data, std::uint64_t Units);
  bool InflateIntoRows(TLoad& L, std::span<const std::uint8_t> Data, std::uint64_t Units);
  void ConvertPlanarRows(TLoad& L, std::uint64_t Rows);
  void ConvertRow(TLoad& L, TSourceRow Source);

  std::vector<TDirectoryEntry> FDirectory;
  std::array<std::uint16_t, 768> FColorMapWords{};
  std::vector<float> FYCbCrWeights;
  bool FBigEndian = false;
  // BigTIFF (version 43): 64-bit offsets and counts, 20-byte entries.
  bool FBigTiff = false;
  int FImageIndex = 0;
  // The directory ReadProperties parses when not 0 (its offset), instead of the one of ImageIndex.
  std::uint64_t FDirectoryAt = 0;
  // The link of the last directory parsed to the next one (0: none).
  std::uint64_t FNextDirectory = 0;
};

} // namespace pictoria
