/*
 * Shows the model's files as a wrapping icon grid whose cells a private delegate paints from the
 * provider's state: the thumbnail when ready, a torn picture when failed, a pale frame while
 * missing. Scrolling, resizing, showing and model changes go through a zero-interval single-shot
 * timer into one RequestVisible, which finds the visible rows by binary search and asks the
 * provider for them, then for one page below and one above. Ready signals repaint only cells in
 * the visible map, and NoteScreen traces each switch between waiting and complete. A model reset
 * makes the provider forget everything; hiding empties its queue.
 */
#include "app/ThumbnailView.h"

#include "app/Trace.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

namespace pictoria {

namespace {

// A cell is the side plus two margins wide, and the side plus three margins (top, under the box,
// bottom) plus one text line high.
constexpr int CellMargin = 6;

// A picture torn in two: files whose thumbnail could not be made.
void DrawBrokenPicture(QPainter& P, const QRect& Box, const QPalette& Palette) {
  // At most 48 and never larger than the box; the shape is 0.8 times as high as wide, e.g. a 128
  // box gives a centred 48 by 38.4 picture.
  const int S = std::min(48, std::min(Box.width(), Box.height()));
  const QRectF R(Box.center().x() - S / 2.0, Box.center().y() - S / 2.0, S, S * 0.8);
  P.save();
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(QPen(Palette.color(QPalette::Dark), 1.5));
  P.setBrush(Palette.color(QPalette::Base));
  // The tear: a zigzag from the top edge to the bottom one, the halves drawn apart.
  QPainterPath Left, Right;
  const double Mid = R.center().x();
  const double Zig = S / 10.0;
  Left.moveTo(R.left(), R.top());
  Left.lineTo(Mid, R.top());
  Left.lineTo(Mid - Zig, R.top() + R.height() * 0.35);
  Left.lineTo(Mid + Zig * 0.5, R.top() + R.height() * 0.6);
  Left.lineTo(Mid - Zig * 0.5, R.bottom());
  Left.lineTo(R.left(), R.bottom());
  Left.closeSubpath();
  // The right half repeats the zigzag three pixels further right, which leaves the gap of the
  // tear.
  Right.moveTo(R.right(), R.top());
  Right.lineTo(Mid + 3, R.top());
  Right.lineTo(Mid + 3 - Zig, R.top() + R.height() * 0.35);
  Right.lineTo(Mid + 3 + Zig * 0.5, R.top() + R.height() * 0.6);
  Right.lineTo(Mid + 3 - Zig * 0.5, R.bottom());
  Right.lineTo(R.right(), R.bottom());
  Right.closeSubpath();
  P.drawPath(Left);
  P.drawPath(Right);
  // A red cross in the corner.
  P.setPen(QPen(QColor(200, 30, 30), 2.5));
  // A square of 0.22 S set 0.3 S in from the right and bottom edges, so the cross lies inside the
  // picture.
  const QRectF X(R.right() - S * 0.3, R.bottom() - S * 0.3, S * 0.22, S * 0.22);
  P.drawLine(X.topLeft(), X.bottomRight());
  P.drawLine(X.topRight(), X.bottomLeft());
  P.restore();
}

class TThumbnailDelegate : public QStyledItemDelegate {
public:
  TThumbnailDelegate(TThumbnailView* View, TFileModel* Model)
      : QStyledItemDelegate(View), FView(View), FModel(Model) {}

  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex&) const override {
    // The same sum as the grid size in the view's constructor, with the side read from the view on
    // each call.
    return QSize(FView->ThumbSide() + 2 * CellMargin,
                 FView->ThumbSide() + 3 * CellMargin + Option.fontMetrics.height());
  }

  void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    const TFileNodeData* Node = FModel->NodeOf(Index);
    // An index with no node paints nothing, not even its selection.
    if (!Node) return;
    const QRect Cell = Option.rect;
    const QPalette& Pal = Option.palette;
    const bool Selected = Option.state & QStyle::State_Selected;
    if (Selected) {
      QColor Back = Pal.color(QPalette::Highlight);
      // Stronger highlight on the focused item (alpha 110) than on a selected one without focus
      // (60).
      Back.setAlpha(Option.state & QStyle::State_HasFocus ? 110 : 60);
      P->fillRect(Cell.adjusted(1, 1, -1, -1), Back);
    }
    const int Side = FView->ThumbSide();
    // Centred across the cell, one margin below its top.
    const QRect Box(Cell.x() + (Cell.width() - Side) / 2, Cell.y() + CellMargin, Side, Side);
    TThumbnailProvider* Provider = FView->Provider();
    switch (Provider->State(Node->FullPath)) {
    case TThumbnailProvider::tsReady: {
      // Image also marks the path as used, so painting keeps on-screen thumbnails at the front of
      // the provider's eviction order.
      const QImage* Image = Provider->Image(Node->FullPath);
      // A large thumbnail on a dense screen covers the same logical box.
      const double Ratio = std::max(1.0, double(ThumbnailPixels(Provider->Flavor())) / Side);
      const QSize Shown(std::max(1, int(Image->width() / Ratio)), std::max(1, int(Image->height() / Ratio)));
      const QRect Target(Box.x() + (Side - Shown.width()) / 2, Box.y() + (Side - Shown.height()) / 2,
                         Shown.width(), Shown.height());
      // At its own size the image is drawn unscaled at the corner; otherwise it is scaled into
      // Target.
      if (Shown == Image->size())
        P->drawImage(Target.topLeft(), *Image);
      else
        P->drawImage(Target, *Image);
      break;
    }
    case TThumbnailProvider::tsFailed:
      DrawBrokenPicture(*P, Box, Pal);
      break;
    case TThumbnailProvider::tsMissing: {
      // The placeholder: a pale frame where the thumbnail will come.
      const QRect Frame = Box.adjusted(Side / 6, Side / 6, -Side / 6, -Side / 6);
      P->fillRect(Frame, Pal.color(QPalette::AlternateBase));
      P->setPen(Pal.color(QPalette::Midlight));
      P->drawRect(Frame.adjusted(0, 0, -1, -1));
      break;
    }
    }
    const QRect TextRect(Cell.x() + 2, Box.bottom() + CellMargin, Cell.width() - 4,
                         Option.fontMetrics.height());
    P->setPen(Pal.color(QPalette::Text));
    P->setFont(Option.font);
    // Eliding in the middle keeps the end of the name, such as its extension, visible.
    P->drawText(TextRect, Qt::AlignHCenter | Qt::AlignVCenter,
                Option.fontMetrics.elidedText(Node->FileName, Qt::ElideMiddle, TextRect.width()));
    if (Option.state & QStyle::State_HasFocus) {
      P->setPen(QPen(Pal.color(QPalette::Highlight), 1, Qt::DotLine));
      P->drawRect(Cell.adjusted(1, 1, -2, -2));
    }
  }

private:
  TThumbnailView* FView;
  TFileModel* FModel;
};

} // namespace

TThumbnailView::TThumbnailView(TFileModel* Model, TThumbnailProvider* Provider, QWidget* Parent)
    : QListView(Parent), FModel(Model), FProvider(Provider), FSide(128) {
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setResizeMode(QListView::Adjust);
  setWrapping(true);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setModel(Model);
  setItemDelegate(new TThumbnailDelegate(this, Model));
  setGridSize(QSize(FSide + 2 * CellMargin, FSide + 3 * CellMargin + fontMetrics().height()));
  // Scrolls a quarter of a cell's height per step.
  verticalScrollBar()->setSingleStep(gridSize().height() / 4);

  FRequestTimer.setSingleShot(true);
  // Zero interval and single shot: several triggers in one pass of the event loop make a single
  // request.
  FRequestTimer.setInterval(0);
  connect(&FRequestTimer, &QTimer::timeout, this, [this] { RequestVisible(); });
  connect(FProvider, &TThumbnailProvider::Ready, this, [this](const QString& Path) { ThumbnailReady(Path); });
  // Another folder (or the same read again): the old work stops and what is held goes.
  connect(Model, &QAbstractItemModel::modelReset, this, [this] {
    // The provider drops its queue and its images before the visible map is cleared and a new
    // request is scheduled for the new rows.
    FProvider->Forget();
    FVisible.clear();
    ScheduleRequest();
  });
  connect(Model, &QAbstractItemModel::layoutChanged, this, [this] { ScheduleRequest(); });
  connect(Model, &QAbstractItemModel::rowsInserted, this, [this] { ScheduleRequest(); });
  connect(Model, &QAbstractItemModel::rowsRemoved, this, [this] { ScheduleRequest(); });
}

// Rows outside the model's file list give an empty path.
QString TThumbnailView::PathOf(int Row) const {
  const auto& Files = FModel->Files();
  return Row >= 0 && std::size_t(Row) < Files.size() ? Files[std::size_t(Row)].FullPath : QString();
}

std::pair<int, int> TThumbnailView::VisibleRows() const {
  const int Count = FModel->rowCount();
  // No rows, or a hidden view, gives the pair -1, -1, which RequestVisible reads as nothing
  // visible.
  if (Count == 0 || !isVisible()) return {-1, -1};
  const int Height = viewport()->height();
  // Rows are laid out across, then down: their tops never decrease.
  auto Rect = [this](int Row) { return visualRect(FModel->index(Row, 0)); };
  int Lo = 0, Hi = Count; // the first row whose bottom is inside or below the top edge
  while (Lo < Hi) {
    const int Mid = Lo + (Hi - Lo) / 2;
    // A bottom above the viewport's top means the row is scrolled past; e.g. five per line with
    // cells 150 high scrolled by 200 puts the first line's bottom near -51, so First becomes 5.
    if (Rect(Mid).bottom() < 0)
      Lo = Mid + 1;
    else
      Hi = Mid;
  }
  const int First = Lo;
  Lo = First;
  Hi = Count; // the first row whose top is below the bottom edge
  while (Lo < Hi) {
    const int Mid = Lo + (Hi - Lo) / 2;
    // Continuing that example with a viewport 400 high, the fourth line's top is 250 and the
    // fifth's is 400, so Lo stops at 20 and the last visible row is 19.
    if (Rect(Mid).top() < Height)
      Lo = Mid + 1;
    else
      Hi = Mid;
  }
  // Happens when no row lies between the edges.
  if (First >= Lo) return {-1, -1};
  return {First, Lo - 1};
}

void TThumbnailView::RequestVisible() {
  FRequestTimer.stop();
  const auto [First, Last] = VisibleRows();
  FVisible.clear();
  QStringList Wanted;
  if (First >= 0) {
    const int Count = FModel->rowCount();
    // The number of visible rows, used as the size of each page around them.
    const int Page = Last - First + 1;
    for (int Row = First; Row <= Last; ++Row) {
      // Row kept per path so a Ready signal can find the cell to repaint.
      FVisible.insert(PathOf(Row), Row);
      Wanted << PathOf(Row);
    }
    // The page below (the usual way on), then the page above, nearest first.
    for (int Row = Last + 1; Row < std::min(Count, Last + 1 + Page); ++Row)
      Wanted << PathOf(Row);
    for (int Row = First - 1; Row >= std::max(0, First - Page); --Row)
      Wanted << PathOf(Row);
  }
  // Want replaces the queue, so work for rows scrolled out of both pages is dropped.
  FProvider->Want(Wanted);
  NoteScreen();
}

bool TThumbnailView::ScreenComplete() const {
  // A request still pending means the visible map is out of date, so the screen does not count as
  // complete.
  if (FRequestTimer.isActive()) return false;
  for (auto It = FVisible.cbegin(); It != FVisible.cend(); ++It)
    if (FProvider->State(It.key()) == TThumbnailProvider::tsMissing) return false;
  return true;
}

void TThumbnailView::NoteScreen() {
  // With nothing visible the last state is kept and nothing is traced.
  if (FVisible.isEmpty()) return;
  const bool Done = ScreenComplete();
  // The trace tells when the screen waits for thumbnails and when it is complete again.
  if (Done && !FScreenDone) Trace("thumbscreen", QString::number(FVisible.size()));
  if (!Done && FScreenDone) Trace("thumbwait");
  FScreenDone = Done;
}

void TThumbnailView::ThumbnailReady(const QString& Path) {
  const auto It = FVisible.constFind(Path);
  // A thumbnail for a row not on screen repaints nothing; it is painted when its row is shown.
  if (It == FVisible.cend()) return;
  // Only that cell is repainted, not the whole viewport.
  viewport()->update(visualRect(FModel->index(It.value(), 0)));
  NoteScreen();
}

void TThumbnailView::ScheduleRequest() {
  // A hidden view asks for nothing, and a timer already running covers this trigger too.
  if (isVisible() && !FRequestTimer.isActive()) FRequestTimer.start();
}

void TThumbnailView::scrollContentsBy(int Dx, int Dy) {
  QListView::scrollContentsBy(Dx, Dy);
  // Every scroll schedules a request, so the provider follows the rows on screen.
  ScheduleRequest();
}

void TThumbnailView::resizeEvent(QResizeEvent* Event) {
  QListView::resizeEvent(Event);
  ScheduleRequest();
}

void TThumbnailView::showEvent(QShowEvent* Event) {
  QListView::showEvent(Event);
  // Requests made while hidden were skipped, so showing makes one.
  ScheduleRequest();
}

void TThumbnailView::hideEvent(QHideEvent* Event) {
  QListView::hideEvent(Event);
  // Hidden, it wants nothing: the pending work stops.
  FRequestTimer.stop();
  FVisible.clear();
  // Empties the provider's queue; thumbnails already being made are still delivered and kept.
  FProvider->Want({});
}

} // namespace pictoria
