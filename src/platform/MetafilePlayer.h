#pragma once
// Plays the records of Windows metafiles (WMF) and enhanced metafiles (EMF) onto a 32-bit image with
// Cairo. The records are decoded here; every count and offset is checked against its record, records
// this player does not know are skipped, and a record that runs past the data ends the picture.
#include "platform/Graphic.h"

#include <cstdint>
#include <span>

namespace pictoria {

// Where a metafile's picture lies in its own coordinates and how large it is drawn by default.
struct TMetafileFrame {
  bool Enhanced = false;
  bool Placeable = false;       // WMF with the placeable header
  std::size_t RecordsStart = 0; // offset of the first record after the headers
  int Width = 0;                // natural size in pixels at 96 dpi
  int Height = 0;
  // WMF: the logical rectangle that fills the picture. EMF: the frame in reference-device pixels.
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
  // EMF: reference-device pixels per millimetre (for the metric mapping modes); WMF: unused.
  double DeviceXPerMM = 96 / 25.4, DeviceYPerMM = 96 / 25.4;
  std::uint32_t Handles = 0; // size of the object table
};

// Reads the headers: raises EInvalidGraphic ("Metafile is not valid.") for data that is no metafile
// or whose picture has no area, and checks the natural size against the pixel limit.
TMetafileFrame ReadMetafileFrame(std::span<const std::uint8_t> Data);

// Draws the metafile scaled so its frame fills Width x Height; nothing drawn stays transparent.
// The size is checked against the pixel limit. Straight (not premultiplied) RGBA.
TRGBAImage PlayMetafile(std::span<const std::uint8_t> Data, const TMetafileFrame& Frame, int Width,
                        int Height);

} // namespace pictoria
