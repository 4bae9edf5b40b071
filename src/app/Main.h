#pragma once
// The main window: tool panel, file browser, image view and status bar, and the load flow that
// shows the file the browser focused.
#include "app/BrowseFile.h"
#include "platform/Picture.h"

#include <QFrame>
#include <QMainWindow>
#include <QPixmap>
#include <QScrollArea>
#include <QStatusBar>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QProgressBar;
class QSplitter;
class QToolButton;

namespace pictoria {

class TColorPickerButton;

// A panel that reports its resizes.
class TPanel : public QFrame {
public:
  using QFrame::QFrame;
  std::function<void()> OnResize;

protected:
  void resizeEvent(QResizeEvent* Event) override;
};

struct TStatusPanel {
  int Width = 50;
  Qt::Alignment Alignment = Qt::AlignLeft;
  QString Text;
};

// A status bar of fixed-width panels drawn in one font colour.
class TStatusBar : public QStatusBar {
public:
  explicit TStatusBar(QWidget* Parent = nullptr);
  std::array<TStatusPanel, 4> Panels;
  QColor FontColor = Qt::black;
  void SetPanelText(int Index, const QString& Text);
  std::function<void()> OnResize;

protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
};

// The image control: shows a picture at its natural size from the top left corner.
class TImageControl : public QWidget {
public:
  explicit TImageControl(QWidget* Parent = nullptr);
  TPicture Picture;
  bool Transparent = false;
  // Copies Source into Picture and shows it.
  void AssignPicture(const TPicture& Source);
  void ClearPicture();
  const QPixmap& Shown() const { return FPixmap; }
  std::function<void()> OnGeometryChanged;

protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void moveEvent(QMoveEvent* Event) override;

private:
  QPixmap FPixmap;
};

// The scroll box: its content is as large as the children's extent, so it scrolls only where the
// image is larger than the client area.
class TScrollBox : public QScrollArea {
public:
  explicit TScrollBox(QWidget* Parent = nullptr);
  QWidget* Content() const { return FContent; }
  void SetBackground(const QColor& Color);
  QColor Background() const { return FBackground; }
  // The client rectangle's size.
  QSize ClientSize() const { return viewport()->size(); }
  void FitContent(const QRect& ChildGeometry);
  std::function<void()> OnResize;

protected:
  bool viewportEvent(QEvent* Event) override;

private:
  QWidget* FContent;
  QColor FBackground = Qt::white;
};

class TMainForm : public QMainWindow {
  Q_OBJECT
public:
  // LocaleId replaces the system default locale identifier (for tests).
  explicit TMainForm(QWidget* Parent = nullptr, std::optional<std::uint32_t> LocaleId = std::nullopt);
  ~TMainForm() override;

  TPanel* TopPanel = nullptr;
  QToolButton* btnAbout = nullptr;
  TColorPickerButton* btnBkColor = nullptr;
  QProgressBar* ImgProgress = nullptr;
  TStatusBar* StatusBar1 = nullptr;
  QSplitter* Splitter2 = nullptr;
  TScrollBox* imgFrame = nullptr;
  TImageControl* Image1 = nullptr;
  TfrmBrwFile* FileBrowser = nullptr;

  int UiLanguage() const { return FUiLanguage; }
  int FontCharset() const { return FFontCharset; }
  bool LoadBusy() const { return FLoadBusy; }
  int DeferredResizes() const { return FDeferredResizes; }
  bool ProgressActive() const { return FProgressActive; }
  const TPicture* LoadedPicture() const { return FLoadedPicture.get(); }

  // Handlers (public for the tests).
  void HandleLoadRequest();
  void ShowStatus(const QString& Text, std::int64_t FileSize = 0, int Width = 0, int Height = 0,
                  bool IsError = false);
  void CenterImage();
  void imgFrameResize();
  void PictureProgress(TGraphic* Sender, TProgressStage Stage, std::uint8_t PercentDone);
  void TopPanelResize();
  void StatusBar1Resize();
  void btnBkColorChange();
  void btnAboutClick();

protected:
  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

private:
  void FormCreate(std::optional<std::uint32_t> LocaleId);
  void FormClose();
  void EndBusy();
  void SetScreenCursor(Qt::CursorShape Shape);

  std::unique_ptr<TPicture> FLoadedPicture;
  bool FLoadSucceeded = false;
  int FUiLanguage = 0;
  int FFontCharset = 0;
  bool FLoadBusy = false;
  int FDeferredResizes = 0;
  bool FProgressActive = false;
  // A request handler is running (its message pump points must not start another load).
  bool FInRequest = false;
  // A request was dropped while busy; the file it was for is shown once the load ends.
  bool FRequestDropped = false;
  QString FShownFile;
  bool FCursorSet = false;
};

// Sets the font of a window for a language's character set (Arial, 11 pixels, with a Chinese face).
void ApplyUiFont(QWidget* Widget, int Charset);

} // namespace pictoria
