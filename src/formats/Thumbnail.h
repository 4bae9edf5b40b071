#pragma once
// Downscaling for thumbnails: area averaging (a box filter over exact pixel coverage) with alpha
// weighting, reading the source one row at a time so a large image needs no second full-size copy.
#include "platform/Graphic.h"

#include <cstdint>
#include <functional>
#include <string>

namespace pictoria {

// Gives row Row of the source as 8-bit RGBA (Width x 4 bytes): either a pointer into the source or
// Scratch, which has room for one row, filled.
using TRGBARowSource = std::function<const std::uint8_t*(int Row, std::uint8_t* Scratch)>;

// Scales a Width x Height source to To (no side larger than the source's). Each output pixel is the
// average of the source area it covers, partial pixels weighted by their share; colours are weighted by
// alpha, so transparent pixels do not darken their neighbours. Where a side shrinks more than eight
// times, the average is of four evenly spread pairs of neighbouring pixels across (or down) per output
// pixel instead of all of them: 64 samples per pixel make a smooth thumbnail, a pattern of alternate
// pixels (dithering) still averages out, and the rows and columns between are never read. Rows are
// read once, top to bottom.
TRGBAImage Downscale(int Width, int Height, const TRGBARowSource& ReadRow, TSize To);

// The same for an image in memory.
TRGBAImage Downscale(const TRGBAImage& Image, TSize To);

// Frame Frame of G as RGBA: a GIF frame on the logical screen, the picture itself otherwise (a paged
// graphic holds the page it loaded). A frame the graphic lacks is an EInvalidGraphic.
TRGBAImage FrameImage(const TGraphic& G, int Frame);

// Frame Frame of G scaled so its longest side is Size: a metafile is drawn at that size and a bitmap is
// read row by row, so no full-size RGBA copy of it is made.
TRGBAImage ThumbnailOf(const TGraphic& G, int Frame, int Size);

// Loads the first page or frame of FileName and returns its thumbnail; throws what the load throws. The
// load is told the size (WantedSize), so it decodes no more than the thumbnail needs.
TRGBAImage LoadThumbnail(const std::string& FileName, int Size);

} // namespace pictoria
