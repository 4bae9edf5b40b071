#pragma once
// The thumbnail grid of the file list: the same files and the same focus as the list, each drawn as its
// thumbnail over its name. Thumbnails are asked for in the order the user sees them (the visible items,
// then a page below and a page above) whenever the view scrolls, resizes or gets other files; until one
// is ready a placeholder is drawn, and a file that cannot be read shows a broken picture.
#include "app/FileListModel.h"
#include "app/ThumbnailProvider.h"

#include <QHash>
#include <QListView>
#include <QTimer>

#include <utility>

namespace pictoria {

class TThumbnailView : public QListView {
  Q_OBJECT
public:
  TThumbnailView(TFileModel* Model, TThumbnailProvider* Provider, QWidget* Parent = nullptr);

  TThumbnailProvider* Provider() const { return FProvider; }
  // The side of the square a thumbnail is drawn in (logical pixels).
  int ThumbSide() const { return FSide; }
  // The first and last rows that are visible, at least in part; (-1, -1) when none is.
  std::pair<int, int> VisibleRows() const;
  // Asks the provider for the visible thumbnails and those around them (normally done on the next
  // turn of the event loop after a change).
  void RequestVisible();
  // Every visible item has its thumbnail or its failure, and no new request is due.
  bool ScreenComplete() const;

protected:
  void scrollContentsBy(int Dx, int Dy) override;
  void resizeEvent(QResizeEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

private:
  void ScheduleRequest();
  void ThumbnailReady(const QString& Path);
  void NoteScreen();
  QString PathOf(int Row) const;

  TFileModel* FModel;
  TThumbnailProvider* FProvider;
  int FSide;
  QTimer FRequestTimer;
  // The visible files and their rows, as found by the last request.
  QHash<QString, int> FVisible;
  bool FScreenDone = false;
};

} // namespace pictoria
