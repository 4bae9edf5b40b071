/*
 * Implements the orientation mapping: a source pixel is mirrored about the source width first,
 * then turned clockwise a quarter at a time. SourcePoint undoes this in reverse order, starting
 * from the shown size. SourceRect maps two corners, and Oriented builds the whole oriented image.
 */
#include "app/Orientation.h"

#include <QTransform>

#include <utility>

namespace pictoria {

QSize OrientedSize(QSize Source, TOrientation Orientation) {
  // Odd turn counts swap width and height.
  return Orientation.Turns % 2 ? Source.transposed() : Source;
}

QPoint ShownPoint(QPoint P, QSize Source, TOrientation Orientation) {
  if (Orientation.Mirrored) P.setX(Source.width() - 1 - P.x());
  QSize Size = Source;
  for (int i = 0; i < Orientation.Turns; ++i) {
    // A clockwise quarter turn: the left column becomes the top row.
    P = QPoint(Size.height() - 1 - P.y(), P.x());
    Size.transpose();
  }
  return P;
}

QPoint SourcePoint(QPoint Shown, QSize Source, TOrientation Orientation) {
  QSize Size = OrientedSize(Source, Orientation);
  for (int i = 0; i < Orientation.Turns; ++i) {
    // A counter-clockwise quarter turn, the inverse of the clockwise step in ShownPoint.
    Shown = QPoint(Shown.y(), Size.width() - 1 - Shown.x());
    Size.transpose();
  }
  if (Orientation.Mirrored) Shown.setX(Source.width() - 1 - Shown.x());
  return Shown;
}

QRect SourceRect(const QRect& Shown, QSize Source, TOrientation Orientation) {
  if (Shown.isEmpty()) return QRect();
  const QPoint A = SourcePoint(Shown.topLeft(), Source, Orientation);
  const QPoint B = SourcePoint(Shown.bottomRight(), Source, Orientation);
  // Opposite corners may swap places under a turn or mirror, so min and max rebuild the rectangle.
  return QRect(QPoint(std::min(A.x(), B.x()), std::min(A.y(), B.y())),
               QPoint(std::max(A.x(), B.x()), std::max(A.y(), B.y())));
}

QImage Oriented(const QImage& Image, TOrientation Orientation) {
  if (Orientation.Identity() || Image.isNull()) return Image;
  QImage Result = Orientation.Mirrored ? Image.mirrored(true, false) : Image;
  // Quarter turns are exact pixel moves.
  if (Orientation.Turns != 0) Result = Result.transformed(QTransform().rotate(90.0 * Orientation.Turns));
  return Result;
}

} // namespace pictoria
