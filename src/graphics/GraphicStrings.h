/*
 * Message texts with %s or %d placeholders, filled through Format or RaiseGraphicErrorFmt, plus
 * plain progress texts and the format names that go into the placeholders. Some texts are
 * fragments that complete NotSupported: "The compression scheme is" with PNGName gives "Cannot
 * load image. The compression scheme is not supported for PNG files."
 */
#pragma once
// Message texts of the format readers and the format registry.

namespace pictoria::gs {

// Shared by the readers.
inline constexpr const char* InvalidImage = "Cannot load image. Invalid or unexpected %s image format.";
inline constexpr const char* InvalidColorFormat = "Invalid color format in %s file.";
// The first %s takes a subject phrase ending in "is" or "are", and the second takes a format name.
inline constexpr const char* NotSupported = "Cannot load image. %s not supported for %s files.";
inline constexpr const char* StreamReadError = "Stream read error in %s file.";
inline constexpr const char* InvalidPalette = "Cannot load image. Palette in %s file is invalid.";
inline constexpr const char* ExtraCompressedData =
    "Cannot load image. Extra compressed data found in %s file.";
inline constexpr const char* CompressionError = "Cannot load image. Compression error found in %s file.";
inline constexpr const char* CRCError = "Cannot load image. CRC error found in %s file.";

// Progress texts.
inline constexpr const char* PreviewPreparing = "Preparing...";
inline constexpr const char* PreviewTransfering = "Transfering...";
inline constexpr const char* PreviewLoading = "Loading data...";
inline constexpr const char* PreviewUpsampling = "Upsampling...";

// Format registry.
inline constexpr const char* DuplicateExtension = "Attempt to register %s twice.";

// Portable maps.
inline constexpr const char* PortableMapName = "PBM, PGM or PPM";
inline constexpr const char* PortableMapReadName = "PPM";

// Targa, PCX, SGI, RLA, CUT, Autodesk, Photoshop.
inline constexpr const char* PCXName = "PCX";
// The name used in load failures of the PCX reader, while PCXName names it in the colour-format
// error.
inline constexpr const char* PCXLoadName = "PCX or SCR";
inline constexpr const char* SGIName = "sgi, bw or rgb(a)";
inline constexpr const char* RLAName = "RLA";
inline constexpr const char* RLAXyzData = "XYZ colour data is";
inline constexpr const char* RLAChannelLayout = "This channel layout is";
inline constexpr const char* AutodeskName = "Autodesk";
inline constexpr const char* PSDName = "PSD or PDD";
// Unlike the other subject phrases, this one carries a %d of its own for the sample count.
inline constexpr const char* BitsPerSample = "%d bits per sample are";

// PNG, Paint Shop Pro.
inline constexpr const char* PNGName = "PNG";
inline constexpr const char* PSPName = "PSP";
inline constexpr const char* UnsupportedCompressionScheme = "The compression scheme is";
// A complete message with no placeholder.
inline constexpr const char* PNGCriticalChunk =
    "Cannot load PNG image. Unexpected but critical chunk detected.";

// TIFF, EPS, Photo-CD.
inline constexpr const char* TIFFName = "TIF/TIFF";
inline constexpr const char* EPSName = "EPS";
inline constexpr const char* PCDName = "PCD";
inline constexpr const char* PCDOverview = "Overview images are";

} // namespace pictoria::gs
