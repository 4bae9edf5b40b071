#pragma once
// The orientation of the view: quarter turns and a left-right mirror of the picture shown, the pixel
// mapping between the source and what is shown, and the oriented copy of a picture.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace pictoria {

// The source mirrored left to right (when Mirrored), then turned clockwise by Turns quarter turns.
struct TOrientation {
  int Turns = 0;
  bool Mirrored = false;

  bool operator==(const TOrientation&) const = default;
  bool Identity() const { return Turns == 0 && !Mirrored; }
  TOrientation Clockwise() const { return {(Turns + 1) % 4, Mirrored}; }
  TOrientation CounterClockwise() const { return {(Turns + 3) % 4, Mirrored}; }
  TOrientation HalfTurn() const { return {(Turns + 2) % 4, Mirrored}; }
  // What is shown, mirrored left to right.
  TOrientation Mirror() const { return {(4 - Turns) % 4, !Mirrored}; }
};

// The size shown of a source of size Source.
QSize OrientedSize(QSize Source, TOrientation Orientation);
// The shown pixel of source pixel P, and back.
QPoint ShownPoint(QPoint P, QSize Source, TOrientation Orientation);
QPoint SourcePoint(QPoint Shown, QSize Source, TOrientation Orientation);
// The source pixels under the shown pixels of Shown (a rectangle maps onto a rectangle).
QRect SourceRect(const QRect& Shown, QSize Source, TOrientation Orientation);
// Image as shown.
QImage Oriented(const QImage& Image, TOrientation Orientation);

} // namespace pictoria
