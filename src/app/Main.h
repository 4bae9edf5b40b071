#pragma once
// The main window: tool panel, file browser, image view and status bar, and the load flow that
// shows the file the browser focused.
#include "app/BrowseFile.h"
#include "gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/Picture.h"

#include <QFrame>
#include <QImage>
#include <QMainWindow>
#include <QScrollArea>
#include <QStatusBar>
#include <QThread>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// The image control: shows a graphic at its natural size from the top left corner. It keeps no copy
// of the graphic and no full-size pixmap: bitmaps are converted for the area being painted.
class TImageControl : public QWidget {
public:
  explicit TImageControl(QWidget* Parent = nullptr);
  bool Transparent = false;
  // Shows Graphic, which the caller keeps alive until ClearPicture or the next ShowGraphic.
  void ShowGraphic(const TGraphic* Graphic);
  // Drops the graphic and the canvas.
  void ClearPicture();
  const TGraphic* Graphic() const { return FGraphic; }
  // The drawing surface used when there is no graphic: a 32-bit bitmap of the control's size, made on
  // first use and kept until ClearPicture. Call Changed after drawing on it.
  TBitmap& CanvasBitmap();
  const TBitmap* CanvasIfAny() const { return FCanvas.get(); }
  void Changed() { update(); }
  // What the control shows, at its own size (null when it shows nothing).
  QImage Shown() const;
  std::function<void()> OnGeometryChanged;

protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void moveEvent(QMoveEvent* Event) override;

private:
  // The bitmap that holds the shown pixels, when there is one, and whether its fourth byte counts.
  const TBitmap* ShownBitmap(bool& UseAlpha) const;
  // Area (inside Bitmap) converted for painting.
  static QImage Convert(const TBitmap& Bitmap, const QRect& Area, bool UseAlpha);

  const TGraphic* FGraphic = nullptr;
  // Graphics that are not bitmaps (icons, GIF frames) are converted once; they are small.
  QImage FConverted;
  std::unique_ptr<TBitmap> FCanvas;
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

// Cycles the frames of an animated GIF in the image control: fills it with the backdrop's colour once,
// then draws frame after frame every 500 ms over what is there. Every drawing step runs on the main
// thread while this thread waits for it. Created suspended: start() begins the cycle.
class TGIFTimerThread : public QThread {
public:
  TGIFTimerThread(TImageControl* TargetImage, TScrollBox* Backdrop, std::unique_ptr<TGIFImage> Animation);
  // Stops the thread first.
  ~TGIFTimerThread() override;
  // Asks the cycle to end and waits until it has; a drawing step handed over meanwhile still runs.
  // Main thread only.
  void Stop();
  // The frame drawn last; -1 before the first.
  int FrameIndex() const { return FFrameIndex.load(); }

  static constexpr int FramePeriodMs = 500;

protected:
  void run() override;

private:
  // Runs Step on the main thread and waits for it; false when it failed.
  bool Synchronize(const std::function<void()>& Step);
  void FillBackground();
  void DrawFrame();

  TImageControl* FTargetImage;
  TScrollBox* FBackdrop;
  std::unique_ptr<TGIFImage> FAnimation;
  std::atomic<int> FFrameIndex{-1};
  std::mutex FLock;
  std::condition_variable FWake;
  bool FTerminated = false;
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
  TGIFTimerThread* GifThread() const { return FGifThread.get(); }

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
  void StopGifThread();
  // The GIF path of a load request: a picture of one frame goes to LoadedPicture, any other is handed
  // to a new, suspended frame-cycling thread.
  void LoadGif(const QString& FileName, std::int64_t FileSize);
  // Shows a warning of a load in the last status panel (the picture did load).
  void ShowLoadWarning(const QString& Text);
  void SetScreenCursor(Qt::CursorShape Shape);

  std::unique_ptr<TPicture> FLoadedPicture;
  std::unique_ptr<TGIFTimerThread> FGifThread;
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
