#pragma once
// Scaling for the image view: the size that fits a view, and a renderer that draws any part of a
// scaled image from the rows of its source, so no full-size copy of the source is ever made.
#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <functional>

namespace pictoria {

// Converts Count pixels of source row Row from column X on into 8-bit RGBA at Dest.
using TRowReader = std::function<void(int Row, int X, int Count, std::uint8_t* Dest)>;

// The size that shows all of an image of size Natural inside View: the natural size when it fits,
// else scaled down with its aspect kept (each side at least 1 pixel, neither larger than the view).
QSize FitSize(QSize Natural, QSize View);

// The part Area of the image of size Natural shown at size Display. Each shown pixel covers a box of
// source pixels: downscaling averages the box (weighted by alpha when UseAlpha), upscaling repeats
// pixels. Without UseAlpha the result is opaque. Only the source rows and columns under Area are read,
// each row once for downscaling; memory beyond the result is one source row span and one row of sums.
QImage RenderScaled(const TRowReader& ReadRow, QSize Natural, QSize Display, const QRect& Area,
                    bool UseAlpha);

} // namespace pictoria
