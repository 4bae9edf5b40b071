#pragma once
// The main window: tool panel, file browser, image view and status bar, and the load flow that
// shows the file the browser focused.
#include "app/BrowseFile.h"
#include "app/ImageScaling.h"
#include "app/Loader.h"
#include "app/Orientation.h"
#include "gif/GIFImage.h"
#include "platform/Bitmap.h"
#include "platform/Picture.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QMainWindow>
#include <QPointer>
#include <QScrollArea>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class QAction;
class QMenu;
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

// The image control: shows a graphic from the top left corner, scaled to the control's size (its
// natural size unless the view zooms). It keeps no copy of the graphic and no full-size pixmap: the
// area being painted is converted, and scaled, from the rows of the source.
class TImageControl : public QWidget {
public:
  explicit TImageControl(QWidget* Parent = nullptr);
  bool Transparent = false;
  // The size of the image shown (before the orientation), which the control's size scales; the
  // control's size when unset.
  void SetNaturalSize(QSize Size) { FNatural = Size; }
  QSize SourceSize() const {
    return FNatural.isValid() ? FNatural : OrientedSize(size(), FOrientation); // turned back
  }
  // The natural size as shown, oriented.
  QSize NaturalSize() const { return FNatural.isValid() ? OrientedSize(FNatural, FOrientation) : size(); }
  bool HasNaturalSize() const { return FNatural.isValid(); }
  // Turns and mirrors what is shown; it stays until changed (ClearPicture keeps it).
  void SetOrientation(TOrientation Orientation);
  TOrientation Orientation() const { return FOrientation; }
  // Shows Graphic, which the caller keeps alive until ClearPicture or the next ShowGraphic.
  void ShowGraphic(const TGraphic* Graphic);
  // Drops the graphic, the canvas and the natural size.
  void ClearPicture();
  const TGraphic* Graphic() const { return FGraphic; }
  // The drawing surface used when there is no graphic: a 32-bit bitmap of the natural size, made on
  // first use and kept until ClearPicture. Call Changed after drawing on it.
  TBitmap& CanvasBitmap();
  const TBitmap* CanvasIfAny() const { return FCanvas.get(); }
  void Changed() { update(); }
  // What the control shows, at its own size (null when it shows nothing).
  QImage Shown() const;
  // The part Area of what the control shows (null when it shows nothing there).
  QImage Render(const QRect& Area) const;
  // The whole picture at its natural size, oriented as shown (null when nothing is shown). Alpha is
  // kept where the control draws it, else the picture is opaque.
  QImage NaturalImage() const;
  std::function<void()> OnGeometryChanged;

protected:
  void paintEvent(QPaintEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void moveEvent(QMoveEvent* Event) override;

private:
  // The bitmap that holds the shown pixels, when there is one, and whether its fourth byte counts.
  const TBitmap* ShownBitmap(bool& UseAlpha) const;
  // The reader of the source rows, their size and whether alpha counts; false when nothing is shown.
  bool SourceRows(TRowReader& Reader, QSize& Size, bool& UseAlpha) const;

  const TGraphic* FGraphic = nullptr;
  QSize FNatural;
  TOrientation FOrientation;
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
  // The content can be dragged: it is larger than the client area along some axis.
  bool CanPan() const;
  // An open hand over content that can be dragged; no pointer at all while HidePointer is set.
  void UpdatePanCursor();
  void SetHidePointer(bool Hide) {
    FHidePointer = Hide;
    UpdatePanCursor();
  }
  std::function<void()> OnResize;
  // Ctrl + wheel: whole zoom steps (positive zooms in) about a point of the client area.
  std::function<void(int Steps, QPoint At)> OnZoomWheel;
  std::function<void()> OnDoubleClick;

protected:
  bool viewportEvent(QEvent* Event) override;
  void wheelEvent(QWheelEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void mouseReleaseEvent(QMouseEvent* Event) override;
  void mouseDoubleClickEvent(QMouseEvent* Event) override;

private:
  QWidget* FContent;
  QColor FBackground = Qt::white;
  bool FHidePointer = false;
  int FWheelRest = 0;
  // Dragging: where the press was and the scroll position then.
  bool FPanning = false;
  QPoint FPanFrom;
  QPoint FPanScroll;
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

// The image the view shows, as the load gave it (an animation's frames are cycled by the thread and
// are not a picture of their own).
class TShownPicture {
public:
  TLoadResultPtr Result;
  const TGraphic* Graphic() const {
    return Result && Result->Graphic && !Result->Animated() ? Result->Graphic.get() : nullptr;
  }
  int Width() const { return Graphic() ? Graphic()->Width() : 0; }
  int Height() const { return Graphic() ? Graphic()->Height() : 0; }
};

class TMainForm : public QMainWindow {
  Q_OBJECT
public:
  // LocaleId replaces the system default locale identifier (for tests).
  explicit TMainForm(QWidget* Parent = nullptr, std::optional<std::uint32_t> LocaleId = std::nullopt);
  ~TMainForm() override;

  TPanel* TopPanel = nullptr;
  QToolButton* btnAbout = nullptr;
  QToolButton* btnThumbnails = nullptr; // the thumbnail grid on and off; its arrow opens the view menu
  TColorPickerButton* btnBkColor = nullptr;
  QProgressBar* ImgProgress = nullptr;
  TStatusBar* StatusBar1 = nullptr;
  QSplitter* Splitter2 = nullptr;
  TScrollBox* imgFrame = nullptr;
  TImageControl* Image1 = nullptr;
  TfrmBrwFile* FileBrowser = nullptr;

  // The zoom steps, from 25 % to 800 %.
  static constexpr std::array<double, 11> ZoomSteps{0.25, 1.0 / 3, 0.5, 2.0 / 3, 1.0, 1.5,
                                                    2.0,  3.0,     4.0, 6.0,     8.0};

  int UiLanguage() const { return FUiLanguage; }
  int FontCharset() const { return FFontCharset; }
  bool LoadBusy() const { return FLoadBusy; }
  int DeferredResizes() const { return FDeferredResizes; }
  bool ProgressActive() const { return FProgressActive; }
  const TShownPicture* LoadedPicture() const { return FLoadedPicture.get(); }
  TLoader* Loader() const { return FLoader.get(); }
  // The file a running load is for.
  const QString& PendingFile() const { return FPendingFile; }
  TGIFTimerThread* GifThread() const { return FGifThread.get(); }

  // Handlers (public for the tests).
  void HandleLoadRequest();
  void ShowStatus(const QString& Text, std::int64_t FileSize = 0, int Width = 0, int Height = 0,
                  bool IsError = false);
  void CenterImage();
  void imgFrameResize();
  void PictureProgress(TGraphic* Sender, TProgressStage Stage, std::uint8_t PercentDone);
  // Shows a finished load: its image (the previous one stays until then), its status or its error.
  void ShowResult(const TLoadResultPtr& Result);
  // Start-up with a path: a file is loaded first and its folder listed once it is shown.
  void OpenStartPath(const QString& Path);
  // A load that is still running after this long shows the progress bar and the busy cursor.
  static constexpr int ProgressDelayMs = 150;
  void TopPanelResize();
  void StatusBar1Resize();
  void btnBkColorChange();
  void btnAboutClick();

  // Viewing. Fit to window shows the whole image, scaled down where needed; it holds for the next
  // images and is remembered. A zoom holds for the shown image only.
  bool FitToWindow() const { return FFitToWindow; }
  // F: fit to window, or natural size when the image is already shown fitted.
  void ToggleFit();
  // One zoom step in (Steps > 0) or out about At (client coordinates of the view; its centre when
  // omitted), keeping the point of the image there in place.
  void ZoomStep(int Steps, std::optional<QPoint> At = std::nullopt);
  // Ctrl+0: the natural size.
  void ActualSize();
  // The shown size over the natural size (1 when nothing is shown).
  double ViewScale() const;
  // Sizes the image control for the mode and zoom, centres it and shows the zoom in the status bar.
  void ApplyViewScale();
  bool FullScreen() const { return isFullScreen(); }
  // F11 or a double-click on the view: full screen with just the image, and back.
  void ToggleFullScreen();
  // Window size, position, maximised state and splitter positions from the settings; the first time,
  // a size that suits the screen, centred. Call before showing the window.
  void RestoreWindowState();
  void SaveWindowState();
  // A dropped file or folder opens as on the command line.
  void OpenDropped(const QString& Path);

  // Files of several pages (TIFF, and EPS through its TIFF preview): the page shown, counted from 0,
  // and how many the file has (1 for other files, 0 while a file has not loaded). A file opens at its
  // first page.
  int PageIndex() const { return FPageIndex; }
  int PageCount() const { return FPageCount; }
  // Page Down (Delta 1) and Page Up (-1): loads the next or previous page of the file shown as a load
  // request of its own. Nothing happens at the first or last page, or while a load is busy.
  void TurnPage(int Delta);

  // ---- Actions on the picture shown and the focused file ----
  QToolButton* btnMenu = nullptr;
  // The menu of the button (and of the view's context menu).
  QMenu* ActionsMenu() const { return FActionsMenu; }
  // The window's action with this text entry (TActionText), for the tests and the menus.
  QAction* ActionOf(int Entry) const;
  const QString& ShownFile() const { return FShownFile; }

  // The turns and mirror of the view; they hold while the file is shown (its pages too).
  TOrientation ViewOrientation() const { return FOrientation; }
  void SetViewOrientation(TOrientation Orientation);
  // Ctrl+S: asks where (PNG, never replacing a file without asking) and saves the picture as shown.
  void SaveShownAs();
  // Writes the picture as shown, at its natural size, to Path as PNG: into a temporary file in the
  // same folder, renamed over Path only once it is complete. False with the reason in Error.
  bool SaveShownPicture(const QString& Path, QString* Error = nullptr);
  // Ctrl+C: the picture as shown at its natural size; Ctrl+Shift+C: the file's path (text and URL).
  void CopyPicture();
  void CopyPath();
  // Delete: the focused file to the trash (after a question that can be turned off); the next file
  // of the list is focused and shown. Ctrl+Z puts the last one back while the program runs.
  void MoveFocusedToTrash();
  void UndoMoveToTrash();
  bool CanUndoMoveToTrash() const { return !FTrashed.empty(); }
  bool AskBeforeTrash() const;
  void SetAskBeforeTrash(bool Ask);

  // The slide show: full screen from the focused file, a picture every interval in the list's order
  // (round again after the last), decoded ahead; Space pauses and resumes, Esc ends it.
  void StartSlideShow();
  void StopSlideShow();
  void PauseSlideShow(bool Paused);
  bool SlideShowRunning() const { return FSlideShow; }
  bool SlideShowPaused() const { return FSlidePaused; }
  // The interval, from the settings (4 s by default); SetSlideIntervalMs does not remember it.
  int SlideIntervalMs() const { return FSlideIntervalMs; }
  void SetSlideIntervalMs(int Ms);
  // F1: the window of keys.
  void ShowKeys();

  // What the actions ask and tell; tests replace them. AskSavePath gets a suggested path and gives
  // the chosen one (empty: cancelled). AskTrash gets the file and may set DoNotAskAgain.
  std::function<QString(const QString& Suggested)> AskSavePath;
  std::function<bool(const QString& Path, bool& DoNotAskAgain)> AskTrash;
  std::function<void(const QString& Text)> ShowMessage;

protected:
  bool event(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

private:
  void FormCreate(std::optional<std::uint32_t> LocaleId);
  void FormClose();
  void StopGifThread();
  // Asks the loader for the neighbours of the file shown, the direction of travel first.
  void LoadAhead();
  void ProgressDelayElapsed();
  // Shows a warning of a load in the last status panel (the picture did load).
  void ShowLoadWarning(const QString& Text);
  void SetScreenCursor(Qt::CursorShape Shape);
  void CreateActions();
  void CreateThumbnailButton();
  // The last status panel: the page of a file of several pages, the zoom when it is not 100 %, then the
  // first warning of the load.
  void UpdateInfoPanel();
  // A view zoomed to Scale, keeping the image point at At (client coordinates) in place.
  void SetZoom(double Scale, QPoint At);
  // Runs Change (which rescales the view) keeping the image point at At in place.
  void KeepPointWhile(QPoint At, const std::function<void()>& Change);
  QPoint ViewCentre() const;

  std::unique_ptr<TLoader> FLoader;
  std::unique_ptr<TShownPicture> FLoadedPicture;
  std::unique_ptr<TGIFTimerThread> FGifThread;
  // The running load: its file, page and whether it turns a page of the file shown.
  QString FPendingFile;
  bool FPendingTurn = false;
  // The direction of travel through the list (1 down, -1 up).
  int FDirection = 1;
  // A file given at start-up: its folder is listed once it is shown.
  QString FListAfterShown;
  QTimer* FProgressDelay = nullptr;
  // The trace's heartbeat and its last beat.
  QTimer* FHeartbeat = nullptr;
  double FLastBeat = 0;
  int FUiLanguage = 0;
  int FFontCharset = 0;
  bool FLoadBusy = false;
  int FDeferredResizes = 0;
  bool FProgressActive = false;
  // A result is being shown.
  bool FInRequest = false;
  QString FShownFile;
  bool FCursorSet = false;
  bool FFitToWindow = false;
  // The zoom of the shown image; 0 when the mode decides.
  double FZoom = 0;
  QString FWarning;
  int FPageIndex = 0;
  int FPageCount = 0;
  // The page a posted page turn loads; it holds for the file shown when the request runs, and a
  // request that is dropped loses it.
  std::optional<int> FRequestedPage;
  // Full screen: the window state and splitter positions to return to.
  Qt::WindowStates FStateBeforeFullScreen;
  QList<int> FSizesBeforeFullScreen;
  QByteArray FGeometryBeforeFullScreen;
  QByteArray FSplitterBeforeFullScreen;
  QPointer<QWidget> FFocusBeforeFullScreen;
  QFrame::Shape FFrameBeforeFullScreen = QFrame::StyledPanel;
  QAction* FLeaveFullScreen = nullptr;
  void CreateActionsMenu();
  QString DefaultAskSavePath(const QString& Suggested);
  bool DefaultAskTrash(const QString& Path, bool& DoNotAskAgain);
  void Tell(const QString& Text);
  void SlideStep();
  // The slide show's state ends (full screen stays).
  void EndSlides();
  // Focuses Path in the file list and shows it.
  void FocusAndShow(const QString& Path);
  // The picture shown goes (the file went to the trash and no other is left).
  void ClearShown();
  TOrientation FOrientation;
  QMenu* FActionsMenu = nullptr;
  std::vector<std::pair<int, QAction*>> FActions;
  struct TTrashed {
    QString Original;
    QString InTrash;
  };
  std::vector<TTrashed> FTrashed;
  QTimer* FSlideTimer = nullptr;
  bool FSlideShow = false;
  bool FSlidePaused = false;
  int FSlideIntervalMs = 4000;
  QAction* FPauseSlides = nullptr;
  // The tree that took a type-ahead key last, and when: letters that continue its search are not
  // taken as shortcuts.
  QObject* FSearchView = nullptr;
  QElapsedTimer FSearchClock;
};

// Sets the font of a window for a language's character set (Arial, 11 pixels, with a Chinese face).
void ApplyUiFont(QWidget* Widget, int Charset);

} // namespace pictoria
