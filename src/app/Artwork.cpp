/*
 * Paints the program's pictures with QPainter on transparent pixmaps rather than loading image
 * files. These are the logo at any size, an information glyph, a thumbnails glyph, a small picture
 * glyph and the images of a folder tree. Glyphs are 16 pixels square and drawn in pixel
 * coordinates, mostly with antialiasing, and many outlines sit on half-pixel coordinates so a
 * 1-pixel pen falls on whole pixels. FillFolderImages appends its images in a fixed order, so a
 * caller picks an image by its position in the list.
 */
#include "app/Artwork.h"

#include "app/MiscWindows.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

namespace pictoria {

namespace {

// A new QPixmap's content is undefined, so it is filled transparent before anything is drawn on
// it.
QPixmap Blank(int Size) {
  QPixmap P(Size, Size);
  P.fill(Qt::transparent);
  return P;
}

// A picture: a framed landscape with a sun and hills.
void DrawPicture(QPainter& P, const QRectF& R) {
  // The frame pen scales with the picture: 13 / 16, about 0.81 pixels, for the 16-pixel glyph, and
  // 40.32 / 16, about 2.5, for a 48-pixel logo.
  P.setPen(QPen(QColor(60, 60, 90), R.width() / 16.0));
  P.setBrush(QColor(170, 215, 250));
  P.drawRect(R);
  const double W = R.width(), H = R.height();
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(250, 200, 40));
  // The sun's radius is a share of the width on both axes, so it stays round whatever the
  // rectangle's proportions.
  P.drawEllipse(QPointF(R.left() + W * 0.72, R.top() + H * 0.3), W * 0.12, W * 0.12);
  QPainterPath Hills;
  // The hills rise from the bottom-left corner to three quarters of the height and run over two
  // curves to 70% of the height at the right edge. The path then closes along the bottom, and with
  // no pen the hills have no outline.
  Hills.moveTo(R.left(), R.bottom());
  Hills.lineTo(R.left(), R.top() + H * 0.75);
  Hills.quadTo(R.left() + W * 0.3, R.top() + H * 0.35, R.left() + W * 0.55, R.top() + H * 0.7);
  Hills.quadTo(R.left() + W * 0.75, R.top() + H * 0.5, R.right(), R.top() + H * 0.7);
  Hills.lineTo(R.right(), R.bottom());
  Hills.closeSubpath();
  P.setBrush(QColor(60, 160, 70));
  P.drawPath(Hills);
}

// The tab and the back are drawn a shade darker than Color, then the front over them. The front is
// a rectangle when closed, and a slanted shape reaching one pixel past the back's right edge when
// open.
void DrawFolder(QPainter& P, bool Open, const QColor& Color = QColor(240, 200, 80)) {
  P.setPen(QColor(150, 110, 30));
  P.setBrush(Color.darker(110));
  P.drawRect(QRectF(1.5, 3.5, 6, 2));
  P.drawRect(QRectF(1.5, 4.5, 13, 9));
  P.setBrush(Color);
  if (Open) {
    const QPointF Front[4] = {QPointF(3.5, 7.5), QPointF(15.5, 7.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)};
    P.drawPolygon(Front, 4);
  } else
    P.drawRect(QRectF(1.5, 6.5, 13, 7));
}

void DrawDrive(QPainter& P, const QColor& Body, const QColor& Light) {
  P.setPen(QColor(70, 70, 70));
  P.setBrush(Body);
  P.drawRoundedRect(QRectF(1.5, 5.5, 13, 6), 1.5, 1.5);
  P.setPen(Qt::NoPen);
  P.setBrush(Light);
  // The small square at the right is the drive's light; callers pass green, or red for the
  // disconnected drive.
  P.drawRect(QRectF(11, 8, 2, 2));
}

void DrawHand(QPainter& P, const QColor& Color) {
  P.setPen(QColor(60, 40, 20));
  P.setBrush(Color);
  QPainterPath Hand;
  Hand.moveTo(1, 15);
  Hand.lineTo(1, 11);
  Hand.quadTo(4, 10, 7, 11);
  Hand.lineTo(7, 13);
  Hand.lineTo(4, 13);
  Hand.lineTo(4, 15);
  Hand.closeSubpath();
  P.drawPath(Hand);
}

void DrawGlobe(QPainter& P) {
  P.setPen(QColor(20, 60, 120));
  P.setBrush(QColor(90, 150, 230));
  P.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  // The brush is cleared so the meridian ellipse and the equator line draw over the filled globe
  // as lines only.
  P.setBrush(Qt::NoBrush);
  P.drawEllipse(QRectF(5, 1.5, 6, 13));
  P.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
}

void DrawComputer(QPainter& P) {
  P.setPen(QColor(60, 60, 60));
  P.setBrush(QColor(200, 200, 200));
  P.drawRect(QRectF(2.5, 1.5, 11, 9));
  P.setBrush(QColor(40, 90, 160));
  P.drawRect(QRectF(4.5, 3.5, 7, 5));
  P.setBrush(QColor(170, 170, 170));
  P.drawRect(QRectF(1.5, 11.5, 13, 3));
}

// Takes a plain function pointer, so the lambdas passed to it must not capture anything.
QPixmap Paint(void (*Draw)(QPainter&)) {
  QPixmap P = Blank(16);
  QPainter Painter(&P);
  Painter.setRenderHint(QPainter::Antialiasing);
  Draw(Painter);
  return P;
}

} // namespace

QPixmap ProgramLogo(int Size) {
  QPixmap P = Blank(Size);
  QPainter Painter(&P);
  Painter.setRenderHint(QPainter::Antialiasing);
  // Insets the picture by 8% at the sides and 16% at top and bottom; for Size 48 the rectangle is
  // (3.84, 7.68, 40.32, 32.64).
  DrawPicture(Painter, QRectF(Size * 0.08, Size * 0.16, Size * 0.84, Size * 0.68));
  return P;
}

QPixmap AboutGlyph() {
  QPixmap P = Blank(16);
  QPainter Painter(&P);
  Painter.setRenderHint(QPainter::Antialiasing);
  Painter.setPen(QColor(20, 60, 140));
  Painter.setBrush(QColor(60, 120, 220));
  Painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  Painter.setPen(Qt::white);
  QFont F = Painter.font();
  F.setPixelSize(11);
  F.setBold(true);
  Painter.setFont(F);
  Painter.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("i"));
  return P;
}

QPixmap ThumbnailsGlyph() {
  QPixmap P = Blank(16);
  QPainter Painter(&P);
  // Without antialiasing, each 5-pixel outlined square covers 6 pixels, so the 2 x 2 grid fills
  // pixels 1-6 and 9-14 on each axis.
  Painter.setPen(QColor(40, 70, 120));
  Painter.setBrush(QColor(120, 170, 230));
  for (int Row = 0; Row < 2; ++Row)
    for (int Column = 0; Column < 2; ++Column)
      Painter.drawRect(1 + Column * 8, 1 + Row * 8, 5, 5);
  return P;
}

QPixmap PictureFileImage() {
  QPixmap P = Blank(16);
  QPainter Painter(&P);
  Painter.setRenderHint(QPainter::Antialiasing);
  DrawPicture(Painter, QRectF(1.5, 2.5, 13, 11));
  return P;
}

void FillFolderImages(TImageList& List) {
  // The four hand images differ only in the shade of their fill.
  List.Add(Paint([](QPainter& P) { DrawHand(P, QColor(250, 210, 160)); })); // 0
  List.Add(Paint([](QPainter& P) { DrawHand(P, QColor(240, 190, 140)); })); // 1
  List.Add(Paint([](QPainter& P) { DrawHand(P, QColor(230, 180, 130)); })); // 2
  List.Add(Paint([](QPainter& P) { DrawHand(P, QColor(220, 170, 120)); })); // 3
  List.Add(Paint([](QPainter& P) {                                          // 4 desktop
    P.setPen(QColor(60, 60, 60));
    P.setBrush(QColor(70, 130, 200));
    P.drawRect(QRectF(1.5, 2.5, 13, 9));
    P.setBrush(QColor(160, 160, 160));
    P.drawRect(QRectF(5.5, 11.5, 5, 2));
    P.drawRect(QRectF(3.5, 13.5, 9, 1));
  }));
  List.Add(Paint(DrawComputer));                              // 5
  List.Add(Paint([](QPainter& P) { DrawFolder(P, false); })); // 6
  List.Add(Paint([](QPainter& P) { DrawFolder(P, true); }));  // 7
  // Three identical drive images take indexes 8 to 10, so every later image keeps its index.
  for (int i = 0; i < 3; ++i)                                 // 8-10
    List.Add(Paint([](QPainter& P) { DrawDrive(P, QColor(180, 180, 200), QColor(60, 200, 60)); }));
  List.Add(Paint([](QPainter& P) { DrawDrive(P, QColor(200, 200, 200), QColor(60, 200, 60)); })); // 11
  List.Add(Paint([](QPainter& P) { // 12 network drive
    DrawDrive(P, QColor(200, 200, 200), QColor(60, 200, 60));
    P.setPen(QColor(40, 40, 40));
    P.drawLine(QPointF(8, 11.5), QPointF(8, 15));
    P.drawLine(QPointF(3, 15), QPointF(13, 15));
  }));
  List.Add(Paint([](QPainter& P) { // 13 disconnected
    DrawDrive(P, QColor(200, 200, 200), QColor(200, 60, 60));
    P.setPen(QPen(QColor(200, 0, 0), 1.5));
    P.drawLine(QPointF(3, 13), QPointF(13, 3));
  }));
  List.Add(Paint([](QPainter& P) { // 14 CD-ROM
    P.setPen(QColor(90, 90, 90));
    P.setBrush(QColor(215, 215, 235));
    P.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    P.setBrush(Qt::white);
    P.drawEllipse(QRectF(6, 6, 4, 4));
  }));
  List.Add(Paint([](QPainter& P) { // 15 RAM disk
    P.setPen(QColor(30, 80, 30));
    P.setBrush(QColor(40, 140, 60));
    P.drawRect(QRectF(1.5, 5.5, 13, 6));
    P.setBrush(QColor(230, 200, 60));
    // Contacts start at x 3, 6, 9 and 12: four gold pads under the board.
    for (int x = 3; x < 14; x += 3)
      P.drawRect(QRectF(x, 11.5, 1.5, 2));
  }));
  // Indexes 16 and 17 hold the same globe.
  List.Add(Paint(DrawGlobe));      // 16
  List.Add(Paint(DrawGlobe));      // 17
  List.Add(Paint([](QPainter& P) { // 18 domain
    DrawGlobe(P);
    // The computer is drawn at full size over the globe, hiding most of it.
    DrawComputer(P);
  }));
  List.Add(Paint([](QPainter& P) { // 19 network
    DrawGlobe(P);
    P.setPen(QColor(40, 40, 40));
    P.setBrush(QColor(200, 200, 200));
    P.drawRect(QRectF(6.5, 9.5, 8, 5));
  }));
  List.Add(Paint([](QPainter& P) { // 20 documents
    DrawFolder(P, false);
    P.setPen(QColor(90, 90, 90));
    P.setBrush(Qt::white);
    P.drawRect(QRectF(5.5, 1.5, 7, 9));
    P.drawLine(QPointF(7, 4), QPointF(11, 4));
    P.drawLine(QPointF(7, 6), QPointF(11, 6));
  }));
  List.Add(Paint([](QPainter& P) { // 21 share
    DrawFolder(P, false);
    P.setPen(QColor(40, 40, 40));
    P.drawLine(QPointF(8, 13.5), QPointF(8, 15.5));
    P.drawLine(QPointF(3, 15.5), QPointF(13, 15.5));
  }));
  List.Add(Paint([](QPainter& P) { // 22 cache folder
    DrawFolder(P, false);
    P.setPen(QPen(QColor(40, 40, 40), 1.5));
    P.setBrush(QColor(220, 240, 255));
    P.drawEllipse(QRectF(7, 5, 6, 6));
    P.drawLine(QPointF(8, 10), QPointF(5, 14));
  }));
}

} // namespace pictoria
