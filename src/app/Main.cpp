#include "app/Main.h"

#include "app/AboutForm.h"
#include "app/Artwork.h"
#include "app/ColorPickerButton.h"
#include "app/DisplayProfile.h"
#include "app/ImageScaling.h"
#include "app/KeysWindow.h"
#include "app/ThumbnailView.h"
#include "app/Trace.h"
#include "app/UiTexts.h"
#include "formats/Pages.h"
#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Streams.h"
#include "platform/Warnings.h"
#include "platform/WorkerPool.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <qdrawutil.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace pictoria {

void ApplyUiFont(QWidget* Widget, int Charset) {
  QFont Font = Widget->font();
  QStringList Families{QStringLiteral("Arial"), QStringLiteral("Liberation Sans")};
  if (Charset == 136)
    Families << QStringLiteral("Noto Sans CJK TC") << QStringLiteral("Noto Sans CJK HK");
  else if (Charset == 134)
    Families << QStringLiteral("Noto Sans CJK SC");
  Families << QStringLiteral("Noto Sans CJK TC") << QStringLiteral("Noto Sans CJK SC");
  Font.setFamilies(Families);
  Font.setPixelSize(11);
  Widget->setFont(Font);
}

// ---- TPanel, TStatusBar, TImageControl, TScrollBox ----

void TPanel::resizeEvent(QResizeEvent* Event) {
  QFrame::resizeEvent(Event);
  if (OnResize) OnResize();
}

TStatusBar::TStatusBar(QWidget* Parent) : QStatusBar(Parent) {
  setSizeGripEnabled(false);
  setFixedHeight(20);
}

void TStatusBar::SetPanelText(int Index, const QString& Text) {
  Panels.at(std::size_t(Index)).Text = Text;
  update();
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter P(this);
  int X = 0;
  for (const TStatusPanel& Panel : Panels) {
    // The last panel reaches the right edge.
    const int Width = &Panel == &Panels.back() ? std::max(Panel.Width, width() - X) : Panel.Width;
    const QRect R(X, 2, Width - 2, height() - 3);
    qDrawShadePanel(&P, R, palette(), true, 1);
    P.setPen(FontColor);
    P.setClipRect(R.adjusted(1, 1, -1, -1));
    P.drawText(R.adjusted(3, 0, -3, 0), int(Panel.Alignment | Qt::AlignVCenter), Panel.Text);
    P.setClipping(false);
    X += Panel.Width;
  }
}

void TStatusBar::resizeEvent(QResizeEvent* Event) {
  QStatusBar::resizeEvent(Event);
  if (OnResize) OnResize();
}

TImageControl::TImageControl(QWidget* Parent) : QWidget(Parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TImageControl::ShowGraphic(const TGraphic* Graphic) {
  FGraphic = Graphic && !Graphic->Empty() ? Graphic : nullptr;
  FConverted = QImage();
  bool UseAlpha = false;
  if (FGraphic && !ShownBitmap(UseAlpha)) {
    const TRGBAImage Rgba = FGraphic->ToRGBA();
    if (Rgba.Width > 0 && Rgba.Height > 0 &&
        Rgba.Pixels.size() >= std::size_t(Rgba.Width) * std::size_t(Rgba.Height) * 4)
      FConverted =
          QImage(Rgba.Pixels.data(), Rgba.Width, Rgba.Height, Rgba.Width * 4, QImage::Format_RGBA8888)
              .copy(); // the copy owns its pixels
  }
  update();
}

void TImageControl::ClearPicture() {
  FGraphic = nullptr;
  FNatural = QSize();
  FConverted = QImage();
  FCanvas.reset();
  update();
}

TBitmap& TImageControl::CanvasBitmap() {
  if (!FCanvas) {
    FCanvas = std::make_unique<TBitmap>();
    FCanvas->SetPixelFormat(pf32bit);
    FCanvas->SetSize(SourceSize().width(), SourceSize().height());
  }
  return *FCanvas;
}

const TBitmap* TImageControl::ShownBitmap(bool& UseAlpha) const {
  UseAlpha = false;
  if (!FGraphic) return FCanvas.get();
  // An opaque control ignores the fourth byte, as bitmaps are drawn.
  if (const auto* Bitmap = dynamic_cast<const TBitmap*>(FGraphic)) {
    UseAlpha = Transparent;
    return Bitmap;
  }
  if (const auto* Jpeg = dynamic_cast<const TJPEGImage*>(FGraphic)) return &Jpeg->Bitmap();
  return nullptr;
}

bool TImageControl::SourceRows(TRowReader& Reader, QSize& Size, bool& UseAlpha) const {
  if (const TBitmap* Bitmap = ShownBitmap(UseAlpha)) {
    if (Bitmap->Width() <= 0 || Bitmap->Height() <= 0) return false;
    Reader = [Bitmap](int Row, int X, int Count, std::uint8_t* Dest) {
      Bitmap->RowToRGBA(Row, X, Count, Dest);
    };
    Size = QSize(Bitmap->Width(), Bitmap->Height());
    return true;
  }
  if (FConverted.isNull()) return false;
  const QImage* Source = &FConverted;
  Reader = [Source](int Row, int X, int Count, std::uint8_t* Dest) {
    std::memcpy(Dest, Source->constScanLine(Row) + std::size_t(X) * 4, std::size_t(Count) * 4);
  };
  Size = FConverted.size();
  UseAlpha = true;
  return true;
}

void TImageControl::SetOrientation(TOrientation Orientation) {
  if (FOrientation == Orientation) return;
  FOrientation = Orientation;
  update();
}

QImage TImageControl::Render(const QRect& Area) const {
  TRowReader Reader;
  QSize Source;
  bool UseAlpha = false;
  if (!SourceRows(Reader, Source, UseAlpha)) return QImage();
  if (FOrientation.Identity()) return RenderScaled(Reader, Source, size(), Area, UseAlpha);
  // The area is drawn unturned at the unturned display size, then only that part is turned.
  const QSize Display = OrientedSize(size(), FOrientation);
  const QRect Unturned = SourceRect(Area & rect(), Display, FOrientation);
  return Oriented(RenderScaled(Reader, Source, Display, Unturned, UseAlpha), FOrientation);
}

QImage TImageControl::NaturalImage() const {
  TRowReader Reader;
  QSize Source;
  bool UseAlpha = false;
  if (!SourceRows(Reader, Source, UseAlpha)) return QImage();
  QImage Result(OrientedSize(Source, FOrientation),
                UseAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
  if (Result.isNull()) return QImage();
  std::vector<std::uint8_t> Row(std::size_t(Source.width()) * 4);
  const qsizetype Line = Result.bytesPerLine();
  for (int y = 0; y < Source.height(); ++y) {
    Reader(y, 0, Source.width(), Row.data());
    // Each source row goes straight to its place: a row, a column, either way along it.
    const QPoint First = ShownPoint(QPoint(0, y), Source, FOrientation);
    const QPoint Second = Source.width() > 1 ? ShownPoint(QPoint(1, y), Source, FOrientation) : First;
    const qsizetype Step = (Second.y() - First.y()) * Line + (Second.x() - First.x()) * 4;
    std::uint8_t* Dest = Result.scanLine(First.y()) + qsizetype(First.x()) * 4;
    const std::uint8_t* From = Row.data();
    for (int x = 0; x < Source.width(); ++x, From += 4, Dest += Step) {
      std::memcpy(Dest, From, 4);
      if (!UseAlpha) Dest[3] = 255;
    }
  }
  return Result;
}

QImage TImageControl::Shown() const {
  return Render(rect());
}

void TImageControl::paintEvent(QPaintEvent* Event) {
  // Only the part that is exposed and visible in the scroll box is converted (and scaled).
  const QRect Area = Event->rect() & visibleRegion().boundingRect();
  const QImage Image = Render(Area);
  if (Image.isNull()) return;
  QPainter P(this);
  P.drawImage(Area.topLeft(), Image);
}

void TImageControl::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  if (OnGeometryChanged) OnGeometryChanged();
}

void TImageControl::moveEvent(QMoveEvent* Event) {
  QWidget::moveEvent(Event);
  if (OnGeometryChanged) OnGeometryChanged();
}

TScrollBox::TScrollBox(QWidget* Parent) : QScrollArea(Parent) {
  setWidgetResizable(false);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* Content = new QWidget;
  setWidget(Content); // takes ownership
  FContent = Content;
  FContent->setAutoFillBackground(false);
  FContent->resize(1, 1);
  SetBackground(Qt::white);
}

void TScrollBox::SetBackground(const QColor& Color) {
  FBackground = Color;
  QPalette P = viewport()->palette();
  P.setColor(QPalette::Window, Color);
  viewport()->setPalette(P);
  viewport()->setAutoFillBackground(true);
  viewport()->update();
}

void TScrollBox::FitContent(const QRect& ChildGeometry) {
  const QSize Extent(std::max(1, ChildGeometry.x() + ChildGeometry.width()),
                     std::max(1, ChildGeometry.y() + ChildGeometry.height()));
  if (FContent->size() != Extent) FContent->resize(Extent);
  UpdatePanCursor();
}

void TScrollBox::UpdatePanCursor() {
  if (FPanning) return;
  if (FHidePointer)
    viewport()->setCursor(Qt::BlankCursor);
  else if (CanPan())
    viewport()->setCursor(Qt::OpenHandCursor);
  else
    viewport()->unsetCursor();
}

bool TScrollBox::viewportEvent(QEvent* Event) {
  const bool Result = QScrollArea::viewportEvent(Event);
  if (Event->type() == QEvent::Resize) {
    UpdatePanCursor();
    if (OnResize) OnResize();
  }
  return Result;
}

bool TScrollBox::CanPan() const {
  return horizontalScrollBar()->maximum() > 0 || verticalScrollBar()->maximum() > 0;
}

void TScrollBox::wheelEvent(QWheelEvent* Event) {
  if (!(Event->modifiers() & Qt::ControlModifier) || !OnZoomWheel) {
    QScrollArea::wheelEvent(Event);
    return;
  }
  // Fine-grained wheels send parts of a notch: whole notches make steps.
  FWheelRest += Event->angleDelta().y();
  const int Steps = FWheelRest / 120;
  FWheelRest -= Steps * 120;
  if (Steps != 0) OnZoomWheel(Steps, Event->position().toPoint());
  Event->accept();
}

void TScrollBox::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() != Qt::LeftButton || !CanPan()) {
    QScrollArea::mousePressEvent(Event);
    return;
  }
  FPanning = true;
  FPanFrom = Event->globalPosition().toPoint();
  FPanScroll = QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
  viewport()->setCursor(Qt::ClosedHandCursor);
  Event->accept();
}

void TScrollBox::mouseMoveEvent(QMouseEvent* Event) {
  if (!FPanning) {
    QScrollArea::mouseMoveEvent(Event);
    return;
  }
  const QPoint Moved = Event->globalPosition().toPoint() - FPanFrom;
  horizontalScrollBar()->setValue(FPanScroll.x() - Moved.x());
  verticalScrollBar()->setValue(FPanScroll.y() - Moved.y());
  Event->accept();
}

void TScrollBox::mouseReleaseEvent(QMouseEvent* Event) {
  if (!FPanning || Event->button() != Qt::LeftButton) {
    QScrollArea::mouseReleaseEvent(Event);
    return;
  }
  FPanning = false;
  UpdatePanCursor();
  Event->accept();
}

void TScrollBox::mouseDoubleClickEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::LeftButton && OnDoubleClick) {
    OnDoubleClick();
    Event->accept();
    return;
  }
  QScrollArea::mouseDoubleClickEvent(Event);
}

// ---- TGIFTimerThread ----

TGIFTimerThread::TGIFTimerThread(TImageControl* TargetImage, TScrollBox* Backdrop,
                                 std::unique_ptr<TGIFImage> Animation)
    : FTargetImage(TargetImage), FBackdrop(Backdrop), FAnimation(std::move(Animation)) {}

TGIFTimerThread::~TGIFTimerThread() {
  Stop();
}

void TGIFTimerThread::Stop() {
  {
    std::lock_guard<std::mutex> Lock(FLock);
    FTerminated = true;
  }
  FWake.notify_all();
  // The work routine may be waiting for a drawing step: run it here, as the event loop is not running.
  while (!wait(QDeadlineTimer(5)))
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool TGIFTimerThread::Synchronize(const std::function<void()>& Step) {
  bool Done = false;
  // This object lives on the main thread, so the call runs there; the worker waits for it.
  QMetaObject::invokeMethod(
      this,
      [&] {
        try {
          Step();
          Done = true;
        } catch (const std::exception&) {
          // A frame that cannot be drawn ends the animation.
        }
      },
      Qt::BlockingQueuedConnection);
  return Done;
}

void TGIFTimerThread::run() {
  bool Running = Synchronize([this] { FillBackground(); });
  FFrameIndex = -1;
  // A picture without frames has nothing to cycle: the background stays.
  const int Count = FAnimation ? FAnimation->FrameCount() : 0;
  while (Running && Count > 0) {
    {
      std::unique_lock<std::mutex> Lock(FLock);
      // A stop request ends the wait at once.
      if (FWake.wait_for(Lock, std::chrono::milliseconds(FramePeriodMs), [this] { return FTerminated; }))
        break;
    }
    int Next = FFrameIndex + 1;
    if (Next >= Count) Next = 0;
    FFrameIndex = Next;
    Running = Synchronize([this] { DrawFrame(); });
  }
  FAnimation.reset();
}

void TGIFTimerThread::FillBackground() {
  TCanvas& Canvas = FTargetImage->CanvasBitmap().Canvas();
  const TColor Saved = Canvas.BrushColor();
  const QColor Color = FBackdrop->Background();
  Canvas.SetBrushColor(
      RGBColor(std::uint8_t(Color.red()), std::uint8_t(Color.green()), std::uint8_t(Color.blue())));
  const QSize Size = FTargetImage->SourceSize();
  Canvas.FillRect(TRect{0, 0, Size.width(), Size.height()});
  Canvas.SetBrushColor(Saved);
  FTargetImage->Changed();
}

void TGIFTimerThread::DrawFrame() {
  const int Index = FFrameIndex;
  if (!FAnimation || Index < 0 || Index >= FAnimation->FrameCount()) return;
  TCanvas& Canvas = FTargetImage->CanvasBitmap().Canvas();
  TGIFSubImage& Frame = FAnimation->Frame(Index);
  const QSize Size = FTargetImage->SourceSize();
  Frame.DrawSubImage(Canvas, TRect{0, 0, Size.width(), Size.height()}, true, false);
  // Each frame is drawn once per cycle: keeping its rendering would double the memory of a long animation.
  Frame.ReleaseRendering();
  FTargetImage->Changed();
}

// ---- TMainForm ----

namespace {

// The viewer's settings: the window's geometry and splitters, fit to window, colour and loading. The file
// lies in the user's configuration folder ($XDG_CONFIG_HOME/pictoria/pictoria.ini).
std::unique_ptr<QSettings> ViewerSettings() {
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("pictoria"),
                                     QStringLiteral("pictoria"));
}

// Loading/DecodeThreads caps the threads one load may use (1: the loading thread alone); without it,
// or with 0, loads use the default (the cores, or PICTORIA_THREADS).
void ApplyLoadingSettings(QSettings& Settings) {
  SetDecodeThreads(0);
  const int Cap = Settings.value(QStringLiteral("Loading/DecodeThreads"), 0).toInt();
  if (Cap > 0) SetDecodeThreads(std::min(static_cast<unsigned>(Cap), DecodeThreads()));
}

// The widest or tallest the image control may be shown.
constexpr double MaxShownSide = 16777215.0;

} // namespace

TMainForm::TMainForm(QWidget* Parent, std::optional<std::uint32_t> LocaleId) : QMainWindow(Parent) {
  setWindowTitle(QStringLiteral("Pictoria"));
  setWindowIcon(QIcon(ProgramLogo(48)));
  resize(500, 400);
  setMinimumSize(500, 400);

  auto* Central = new QWidget(this);
  auto* Layout = new QVBoxLayout(Central);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);
  setCentralWidget(Central);

  TopPanel = new TPanel(Central);
  TopPanel->setFrameShape(QFrame::StyledPanel);
  TopPanel->setFixedHeight(33);
  Layout->addWidget(TopPanel);

  btnAbout = new QToolButton(TopPanel);
  btnAbout->setAutoRaise(true);
  btnAbout->setGeometry(4, 4, 23, 22);
  btnAbout->setIcon(QIcon(AboutGlyph()));
  btnAbout->setIconSize(QSize(16, 16));
  connect(btnAbout, &QToolButton::clicked, this, &TMainForm::btnAboutClick);

  btnBkColor = new TColorPickerButton(TopPanel);
  btnBkColor->setGeometry(438, 4, 45, 22);
  btnBkColor->SetPopupSpacing(8);
  btnBkColor->SetSelectedColor(Qt::white);
  connect(btnBkColor, &TColorPickerButton::ColorChanged, this, &TMainForm::btnBkColorChange);
  TopPanel->OnResize = [this] { TopPanelResize(); };

  ImgProgress = new QProgressBar(this);
  ImgProgress->setRange(0, 100);
  ImgProgress->setTextVisible(false);
  ImgProgress->setGeometry(142, 4, 328, 15);
  ImgProgress->hide();

  StatusBar1 = new TStatusBar(this);
  StatusBar1->Panels[0] = {180, Qt::AlignLeft, QString()};
  StatusBar1->Panels[1] = {80, Qt::AlignRight, QString()};
  StatusBar1->Panels[2] = {80, Qt::AlignRight, QString()};
  StatusBar1->Panels[3] = {50, Qt::AlignLeft, QString()};
  setStatusBar(StatusBar1);
  StatusBar1->OnResize = [this] { StatusBar1Resize(); };

  Splitter2 = new QSplitter(Qt::Horizontal, Central);
  Splitter2->setHandleWidth(3);
  Splitter2->setChildrenCollapsible(false);
  Layout->addWidget(Splitter2, 1);

  imgFrame = new TScrollBox(Splitter2);
  Image1 = new TImageControl(imgFrame->Content());
  Image1->setGeometry(0, 0, 105, 105);
  Image1->OnGeometryChanged = [this] { imgFrame->FitContent(Image1->geometry()); };
  imgFrame->FitContent(Image1->geometry());
  imgFrame->OnResize = [this] { imgFrameResize(); };
  imgFrame->OnZoomWheel = [this](int Steps, QPoint At) { ZoomStep(Steps, At); };
  imgFrame->OnDoubleClick = [this] { ToggleFullScreen(); };
  imgFrame->installEventFilter(this);
  setAcceptDrops(true);

  FormCreate(LocaleId);
  CreateActions();
  CreateActionsMenu();
}

TMainForm::~TMainForm() {
  // The workers stop first: nothing they deliver reaches a window being destroyed.
  FLoader.reset();
  SetWarningHandler(nullptr);
  StopGifThread();
  Image1->ClearPicture(); // it shows the graphic of LoadedPicture
  if (FCursorSet) QApplication::restoreOverrideCursor();
}

void TMainForm::FormCreate(std::optional<std::uint32_t> LocaleId) {
  FLoadBusy = false;
  FFitToWindow = ViewerSettings()->value(QStringLiteral("View/FitToWindow"), false).toBool();
  ApplyColourSettings(*ViewerSettings());
  ApplyLoadingSettings(*ViewerSettings());
  FUiLanguage = UiLanguageFromLocaleId(LocaleId ? *LocaleId : SystemDefaultLocaleId());
  FFontCharset = FontCharsetOfLanguage(FUiLanguage);
  ApplyUiFont(this, FFontCharset);

  btnBkColor->setToolTip(UiText(FUiLanguage, utBkColorHint));
  btnBkColor->SetCustomText(UiText(FUiLanguage, utCustomColors));
  btnAbout->setToolTip(UiText(FUiLanguage, utAboutHint));

  FileBrowser = new TfrmBrwFile(Splitter2);
  ApplyUiFont(FileBrowser, FFontCharset);
  FileBrowser->SetMainForm(this);
  Splitter2->insertWidget(0, FileBrowser);
  FileBrowser->FormShow();
  CreateThumbnailButton();

  Splitter2->setStretchFactor(0, 0);
  Splitter2->setStretchFactor(1, 1);
  Splitter2->setSizes({200, 297});

  FLoadedPicture = std::make_unique<TShownPicture>();
  FLoader = std::make_unique<TLoader>();
  // The memory for files decoded ahead, in megabytes (the default suits the machine).
  const qulonglong BudgetMb =
      ViewerSettings()
          ->value(QStringLiteral("Loading/DecodeAheadMB"), qulonglong(TLoader::DefaultBudget() >> 20))
          .toULongLong();
  FLoader->SetBudget(std::size_t(BudgetMb) << 20);
  FLoader->OnLoaded = [this](const TLoadResultPtr& Result) { ShowResult(Result); };
  FLoader->OnProgress = [this](TProgressStage Stage, int Percent) {
    PictureProgress(nullptr, Stage, std::uint8_t(Percent));
  };
  FProgressDelay = new QTimer(this);
  FProgressDelay->setSingleShot(true);
  connect(FProgressDelay, &QTimer::timeout, this, [this] { ProgressDelayElapsed(); });
  // Another folder or a refresh: decoded files may be stale; the neighbours follow the list's order.
  connect(FileBrowser->FileModel(), &QAbstractItemModel::modelReset, this, [this] {
    FLoader->Invalidate();
    if (!FLoadBusy) LoadAhead();
  });
  connect(FileBrowser->FileModel(), &QAbstractItemModel::layoutChanged, this, [this] {
    if (!FLoadBusy) LoadAhead();
  });
  if (TraceEnabled()) {
    // A beat every 5 ms: a longer gap is time the event loop was blocked.
    FHeartbeat = new QTimer(this);
    FHeartbeat->setTimerType(Qt::PreciseTimer);
    FLastBeat = TraceClockMs();
    connect(FHeartbeat, &QTimer::timeout, this, [this] {
      const double Now = TraceClockMs();
      if (Now - FLastBeat > 20.0) Trace("stall", QString::number(Now - FLastBeat, 'f', 3));
      FLastBeat = Now;
    });
    FHeartbeat->start(5);
  }

  if (ImgProgress->parentWidget() != StatusBar1) {
    ImgProgress->setParent(StatusBar1);
    StatusBar1Resize();
  }

  // Warnings never stop a load with a dialog: they show in the status bar.
  SetWarningHandler([this](const std::string& Message) {
    const QString Text = QString::fromStdString(Message);
    if (QThread::currentThread() == thread())
      ShowLoadWarning(Text);
    else
      QMetaObject::invokeMethod(
          this, [this, Text] { ShowLoadWarning(Text); }, Qt::QueuedConnection);
  });
}

void TMainForm::closeEvent(QCloseEvent* Event) {
  SaveWindowState();
  FormClose();
  Event->accept();
}

void TMainForm::FormClose() {
  // The animation stops before the picture goes; a running load is cancelled.
  StopGifThread();
  if (FLoader) FLoader->Cancel();
  Image1->ClearPicture();
  FLoadedPicture.reset();
}

void TMainForm::StopGifThread() {
  if (!FGifThread) return;
  FGifThread->Stop();
  FGifThread.reset();
}

void TMainForm::ShowLoadWarning(const QString& Text) {
  // The first warning of a load is kept; the panel is cleared by the next request.
  if (!FWarning.isEmpty()) return;
  FWarning = LocalizedWarning(FUiLanguage, Text);
  StatusBar1->setToolTip(FWarning);
  UpdateInfoPanel();
}

void TMainForm::UpdateInfoPanel() {
  QStringList Parts;
  if (FPageCount > 1) Parts << PageStatusText(FUiLanguage, FPageIndex + 1, FPageCount);
  if (Image1->HasNaturalSize() && Image1->size() != Image1->NaturalSize())
    Parts << QString::number(qRound(ViewScale() * 100)) + QLatin1Char('%');
  if (!FWarning.isEmpty()) Parts << FWarning;
  StatusBar1->SetPanelText(3, Parts.join(QStringLiteral("  ")));
}

bool TMainForm::event(QEvent* Event) {
  if (Event->type() == UM_LOADIMAGE) {
    HandleLoadRequest();
    return true;
  }
  return QMainWindow::event(Event);
}

void TMainForm::SetScreenCursor(Qt::CursorShape Shape) {
  if (Shape == Qt::ArrowCursor) {
    if (FCursorSet) QApplication::restoreOverrideCursor();
    FCursorSet = false;
  } else if (FCursorSet)
    QApplication::changeOverrideCursor(QCursor(Shape));
  else {
    QApplication::setOverrideCursor(QCursor(Shape));
    FCursorSet = true;
  }
}

void TMainForm::HandleLoadRequest() {
  // A page turn asked for goes with this request.
  const std::optional<int> Turn = std::exchange(FRequestedPage, std::nullopt);
  if (FInRequest || !FLoader || !FLoadedPicture) return;
  const QString FileName = FileBrowser->SelectedFile;
  // A page turn loads another page of the file shown, whose page count it keeps (also when that page
  // fails, so the others can still be reached); any other request opens a file at its first page.
  const bool PageTurn = Turn && FileName == FShownFile && FPageCount > 1;
  if (!PageTurn) {
    // The file being loaded, or shown unchanged, is not loaded again.
    if (FLoadBusy && FileName == FPendingFile && !FPendingTurn) return;
    const TLoadResultPtr& Shown = FLoadedPicture->Result;
    if (FileName == FShownFile && Shown && Shown->Request.Page == 0 && Shown->Error == leNone &&
        FileStampOf(FileName) == Shown->Stamp) {
      if (FLoadBusy) {
        // Back to the file on screen before the next one came: that load is cancelled.
        Trace("select", FileName);
        FLoader->Cancel();
        FProgressDelay->stop();
        ImgProgress->hide();
        SetScreenCursor(Qt::ArrowCursor);
        FLoadBusy = false;
        FProgressActive = false;
        FPendingFile.clear();
        Trace("shown", FileName);
        LoadAhead();
      }
      return;
    }
  }
  // The animation stops at once; its last frame stays on screen until the next image is ready.
  StopGifThread();
  if (!PageTurn) {
    Trace("select", FileName);
    // The direction of travel, for decoding ahead.
    const std::vector<TFileNodeData>& Files = FileBrowser->FileModel()->Files();
    qsizetype From = -1, To = -1;
    for (std::size_t i = 0; i < Files.size() && (From < 0 || To < 0); ++i) {
      if (Files[i].FullPath == FShownFile) From = qsizetype(i);
      if (Files[i].FullPath == FileName) To = qsizetype(i);
    }
    if (From >= 0 && To >= 0 && From != To) FDirection = To > From ? 1 : -1;
    // The slide show goes forward, also from the last file round to the first.
    if (FSlideShow) FDirection = 1;
  }
  FPendingFile = FileName;
  FPendingTurn = PageTurn;
  FLoadBusy = true;
  FProgressActive = false;
  FDeferredResizes = 0;
  FProgressDelay->start(ProgressDelayMs);
  if (const TLoadResultPtr Hit = FLoader->Load(TLoadRequest{FileName, PageTurn ? *Turn : 0, lpView}))
    ShowResult(Hit);
}

void TMainForm::ProgressDelayElapsed() {
  if (!FLoadBusy) return;
  ImgProgress->show();
  SetScreenCursor(Qt::WaitCursor);
}

void TMainForm::ShowResult(const TLoadResultPtr& Result) {
  if (!Result || !FLoadedPicture) return;
  FInRequest = true;
  FProgressDelay->stop();
  ImgProgress->hide();
  SetScreenCursor(Qt::ArrowCursor);
  FProgressActive = false;
  StopGifThread();

  const QString FileName = Result->Request.Path;
  const bool PageTurn = FPendingTurn && FileName == FShownFile;
  FPageIndex = Result->Request.Page;
  if (!PageTurn) {
    FPageCount = 0;
    // The zoom and the turns hold for the pages of one file.
    FZoom = 0;
    FOrientation = TOrientation();
  }
  Image1->SetOrientation(FOrientation);
  FShownFile = FileName;
  FWarning = LocalizedWarning(FUiLanguage, Result->Warning);
  StatusBar1->setToolTip(FWarning);
  const TLoadResultPtr Previous = std::exchange(FLoadedPicture->Result, nullptr);
  imgFrame->verticalScrollBar()->setValue(0);
  imgFrame->horizontalScrollBar()->setValue(0);

  const TGraphic* Graphic = Result->Graphic.get();
  Image1->Transparent = false;
  if (Graphic && Result->Animated()) {
    // Any count of frames but one is cycled by the thread on the logical screen, from its own copy.
    auto Copy = std::make_unique<TGIFImage>();
    Copy->Assign(*Graphic);
    Image1->ClearPicture();
    const QSize Size(Graphic->Width(), Graphic->Height());
    Image1->SetNaturalSize(Size);
    ApplyViewScale();
    FGifThread = std::make_unique<TGIFTimerThread>(Image1, imgFrame, std::move(Copy));
    ShowStatus(FileName, Result->FileSize, Size.width(), Size.height(), false);
    FLoadedPicture->Result = Result;
  } else if (Graphic) {
    const qsizetype Dot = FileName.lastIndexOf(QLatin1Char('.'));
    const QString Ext =
        Dot > FileName.lastIndexOf(QLatin1Char('/')) ? FileName.mid(Dot).toLower() : QString();
    if (Ext == QLatin1String(".gif") || Ext == QLatin1String(".bmp"))
      Image1->Transparent = Graphic->Transparent();
    // The rows a damaged file did not reach are transparent: the background shows there.
    if (Graphic->PartialLoad()) Image1->Transparent = true;
    // The canvas of an animation goes; no paint comes between this and the new graphic.
    Image1->ClearPicture();
    Image1->SetNaturalSize(QSize(Graphic->Width(), Graphic->Height()));
    ApplyViewScale();
    ShowStatus(FileName, Result->FileSize, Graphic->Width(), Graphic->Height(), false);
    Image1->ShowGraphic(Graphic);
    FLoadedPicture->Result = Result;
  } else {
    Image1->ClearPicture();
    Image1->setGeometry(0, 0, 2, 2);
  }
  if (!PageTurn) FPageCount = Result->Error == leNone ? Result->PageCount : 0;

  if (Result->Error != leNone) {
    // The error in red; an image decoded before the damage stays beside it.
    FWarning.clear();
    StatusBar1->setToolTip(QString());
    ShowStatus(UiText(FUiLanguage, int(Result->Error) + 1), 0, 0, 0, true);
    // The reader's own message, for who wants to know why.
    if (!Result->ErrorText.isEmpty()) StatusBar1->setToolTip(Result->ErrorText);
  }
  UpdateInfoPanel();

  // The animation starts once the result is shown.
  if (FGifThread) FGifThread->start();
  // The slide show's next picture comes an interval after this one is shown.
  if (FSlideShow && !FSlidePaused) FSlideTimer->start(FSlideIntervalMs);
  FLoadBusy = false;
  FDeferredResizes = 0;
  FPendingFile.clear();
  FPendingTurn = false;
  // The image shown before goes to the cache, for stepping back.
  if (Previous && Previous != Result) FLoader->Keep(Previous);
  FInRequest = false;

  if (TraceEnabled()) {
    // Painted now, so the trace tells when it was on screen.
    imgFrame->viewport()->repaint();
    StatusBar1->repaint();
    Trace("shown", FileName);
  }
  LoadAhead();
  if (!FListAfterShown.isEmpty()) {
    // The folder of the file given at start-up is listed now; the file stays selected. A short delay
    // lets the event loop answer what waited behind the first paint before the tree is built.
    const QString Path = std::exchange(FListAfterShown, QString());
    QTimer::singleShot(20, this, [this, Path] { FileBrowser->OpenPathInBackground(Path); });
  }
}

void TMainForm::LoadAhead() {
  if (!FLoader || !FileBrowser) return;
  const std::vector<TFileNodeData>& Files = FileBrowser->FileModel()->Files();
  QStringList Ahead;
  for (std::size_t i = 0; i < Files.size(); ++i)
    if (Files[i].FullPath == FShownFile) {
      const qsizetype Here = qsizetype(i);
      const qsizetype Count = qsizetype(Files.size());
      // The next file, the previous one, then the one after next: with a key every few hundred
      // milliseconds a slow decode (a large PNG) then has two steps' time to finish.
      for (qsizetype Next : {Here + FDirection, Here - FDirection, Here + 2 * FDirection}) {
        // The slide show goes round: after the last comes the first.
        if (FSlideShow && Count > 1) Next = (Next + Count) % Count;
        if (Next >= 0 && Next < Count && Next != Here && !Ahead.contains(Files[std::size_t(Next)].FullPath))
          Ahead << Files[std::size_t(Next)].FullPath;
      }
      break;
    }
  FLoader->SetAhead(Ahead);
}

void TMainForm::OpenStartPath(const QString& Path) {
  const QFileInfo Info(Path);
  if (!Info.isFile()) {
    FileBrowser->OpenPath(Path);
    return;
  }
  // The file first: a large folder is listed after it is shown.
  FListAfterShown = Path;
  FileBrowser->SelectedFile = QDir::cleanPath(Info.absoluteFilePath());
  QCoreApplication::postEvent(this, std::make_unique<QEvent>(UM_LOADIMAGE).release());
}

void TMainForm::TurnPage(int Delta) {
  // Only the file shown turns, and only between loads.
  if (FLoadBusy || FInRequest || FPageCount < 2 || !FileBrowser || FileBrowser->SelectedFile != FShownFile)
    return;
  // Turns that come before the posted request runs add up.
  const int Page = FRequestedPage.value_or(FPageIndex) + Delta;
  if (Page < 0 || Page >= FPageCount) return;
  const bool Posted = FRequestedPage.has_value();
  FRequestedPage = Page;
  if (!Posted) QCoreApplication::postEvent(this, std::make_unique<QEvent>(UM_LOADIMAGE).release());
}

void TMainForm::ShowStatus(const QString& Text, std::int64_t FileSize, int Width, int Height, bool IsError) {
  if (Text.isEmpty()) {
    for (int i = 0; i < 3; ++i)
      StatusBar1->SetPanelText(i, QString());
    return;
  }
  if (IsError) {
    StatusBar1->FontColor = Qt::red;
    StatusBar1->SetPanelText(0, Text);
    StatusBar1->SetPanelText(1, QString());
    StatusBar1->SetPanelText(2, QString());
  } else {
    StatusBar1->FontColor = Qt::black;
    StatusBar1->SetPanelText(0, Text.mid(Text.lastIndexOf(QLatin1Char('/')) + 1));
    StatusBar1->SetPanelText(1, FormatFileSize(FileSize));
    StatusBar1->SetPanelText(2, QString::number(Width) + QStringLiteral(" x ") + QString::number(Height));
  }
}

void TMainForm::CenterImage() {
  const QSize Client = imgFrame->ClientSize();
  const int W = Client.width();
  const int H = Client.height();
  const int Left = W > Image1->width() ? (W - Image1->width()) / 2 : 0;
  const int Top = H > Image1->height() ? (H - Image1->height()) / 2 : 0;
  Image1->move(Left, Top);
}

void TMainForm::imgFrameResize() {
  // The image shown while another loads follows the view too; the new one is placed when it comes.
  if (FLoadBusy) ++FDeferredResizes;
  ApplyViewScale(); // a fitted image follows the view
}

void TMainForm::PictureProgress(TGraphic*, TProgressStage Stage, std::uint8_t PercentDone) {
  // The bar shows once a load has run for a while (ProgressDelayElapsed); it is repainted with the
  // next frame, never at each notification.
  switch (Stage) {
  case psStarting:
    FProgressActive = true;
    ImgProgress->setValue(0);
    break;
  case psRunning:
    FProgressActive = true;
    ImgProgress->setValue(PercentDone);
    break;
  case psEnding:
    FProgressActive = false;
    ImgProgress->setValue(100);
    break;
  }
}

void TMainForm::TopPanelResize() {
  btnBkColor->move(TopPanel->width() - btnBkColor->width() - 10, btnBkColor->y());
}

void TMainForm::StatusBar1Resize() {
  const int Used = StatusBar1->Panels[0].Width + StatusBar1->Panels[1].Width + StatusBar1->Panels[2].Width;
  ImgProgress->setGeometry(Used + 6, 4, StatusBar1->width() - Used - 24, 15);
}

void TMainForm::btnBkColorChange() {
  imgFrame->SetBackground(btnBkColor->SelectedColor());
}

void TMainForm::CreateThumbnailButton() {
  QAction* Toggle = FileBrowser->ThumbnailAction();
  Toggle->setIcon(QIcon(ThumbnailsGlyph()));
  btnThumbnails = new QToolButton(TopPanel);
  btnThumbnails->setAutoRaise(true);
  btnThumbnails->setGeometry(30, 4, 35, 22);
  btnThumbnails->setIconSize(QSize(16, 16));
  btnThumbnails->setPopupMode(QToolButton::MenuButtonPopup);
  btnThumbnails->setDefaultAction(Toggle);
  btnThumbnails->setMenu(FileBrowser->ViewMenu());
  FileBrowser->SetUiLanguage(FUiLanguage);
  // Letters typed into the grid's search stay there, as in the list.
  if (FileBrowser->vstThumbs) FileBrowser->vstThumbs->installEventFilter(this);
  connect(FileBrowser, &TfrmBrwFile::ThumbnailModeChanged, this, [this](bool On) {
    if (!On) return;
    FileBrowser->vstThumbs->installEventFilter(this);
    // Once laid out, a browser too narrow for two columns of thumbnails grows (up to half the window).
    QMetaObject::invokeMethod(
        this,
        [this] {
          QList<int> Sizes = Splitter2->sizes();
          const int Wanted = std::min(2 * FileBrowser->vstThumbs->gridSize().width() + 30, width() / 2);
          if (Sizes.size() == 2 && Sizes[0] < Wanted) {
            Sizes[1] -= Wanted - Sizes[0];
            Sizes[0] = Wanted;
            Splitter2->setSizes(Sizes);
          }
        },
        Qt::QueuedConnection);
  });
}

void TMainForm::btnAboutClick() {
  TfrmAbout About(this);
  About.setToolTip(DisplayProfileText(FUiLanguage)); // which display profile the loads convert to
  About.exec();
}

// ---- Viewing: fit, zoom, full screen, remembered window ----

void TMainForm::CreateActions() {
  auto Add = [this](const QList<QKeySequence>& Keys, const std::function<void()>& Run) {
    auto* Action = new QAction(this);
    Action->setShortcuts(Keys);
    Action->setShortcutContext(Qt::WindowShortcut);
    connect(Action, &QAction::triggered, this, Run);
    addAction(Action);
    return Action;
  };
  Add({QKeySequence(Qt::Key_F)}, [this] { ToggleFit(); });
  Add({QKeySequence(Qt::Key_F11)}, [this] { ToggleFullScreen(); });
  FLeaveFullScreen = Add({QKeySequence(Qt::Key_Escape)}, [this] {
    if (isFullScreen()) ToggleFullScreen();
  });
  FLeaveFullScreen->setEnabled(false);
  Add({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
      [this] { ZoomStep(1); });
  Add({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, [this] { ZoomStep(-1); });
  Add({QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { ActualSize(); });
  // Pages from anywhere in the window; in the file list the plain keys keep moving the selection.
  Add({QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, [this] { TurnPage(1); });
  Add({QKeySequence(Qt::CTRL | Qt::Key_PageUp)}, [this] { TurnPage(-1); });
  // Letters typed into a tree's incremental search stay there.
  FileBrowser->vstFolder->installEventFilter(this);
  FileBrowser->vstFiles->installEventFilter(this);
}

double TMainForm::ViewScale() const {
  if (!Image1->HasNaturalSize() || Image1->NaturalSize().width() <= 0) return 1.0;
  return double(Image1->width()) / Image1->NaturalSize().width();
}

void TMainForm::ApplyViewScale() {
  if (Image1->HasNaturalSize()) {
    const QSize Natural = Image1->NaturalSize();
    QSize Shown = Natural;
    if (FZoom > 0)
      Shown = QSize(std::max(1, int(std::lround(Natural.width() * FZoom))),
                    std::max(1, int(std::lround(Natural.height() * FZoom))));
    else if (FFitToWindow)
      Shown = FitSize(Natural, imgFrame->maximumViewportSize());
    if (Image1->size() != Shown) Image1->resize(Shown);
  }
  CenterImage();
  UpdateInfoPanel();
}

QPoint TMainForm::ViewCentre() const {
  const QSize Client = imgFrame->ClientSize();
  return QPoint(Client.width() / 2, Client.height() / 2);
}

void TMainForm::KeepPointWhile(QPoint At, const std::function<void()>& Change) {
  QScrollBar* H = imgFrame->horizontalScrollBar();
  QScrollBar* V = imgFrame->verticalScrollBar();
  // The point as a fraction of the image; a point beside the image keeps the nearest edge.
  const QRect Old = Image1->geometry();
  const double Fx = std::clamp(double(At.x() + H->value() - Old.x()) / std::max(1, Old.width()), 0.0, 1.0);
  const double Fy = std::clamp(double(At.y() + V->value() - Old.y()) / std::max(1, Old.height()), 0.0, 1.0);
  Change();
  const QRect New = Image1->geometry();
  H->setValue(int(std::lround(New.x() + Fx * New.width() - At.x())));
  V->setValue(int(std::lround(New.y() + Fy * New.height() - At.y())));
}

void TMainForm::SetZoom(double Scale, QPoint At) {
  KeepPointWhile(At, [this, Scale] {
    FZoom = Scale;
    ApplyViewScale();
  });
}

void TMainForm::ZoomStep(int Steps, std::optional<QPoint> At) {
  if (!Image1->HasNaturalSize() || Steps == 0) return;
  // Steps are told apart by the shown length of the longer side, so a rounded size never repeats one.
  const QSize Natural = Image1->NaturalSize();
  const bool Wide = Natural.width() >= Natural.height();
  const double Side = Wide ? Natural.width() : Natural.height();
  auto ShownSide = [Side](double Scale) { return std::max(1.0, double(std::lround(Side * Scale))); };
  double Shown = Wide ? Image1->width() : Image1->height();
  std::optional<double> Target;
  for (int i = 0; i < std::abs(Steps); ++i) {
    std::optional<double> Next;
    if (Steps > 0) {
      for (const double Step : ZoomSteps)
        if (ShownSide(Step) > Shown) {
          Next = Step;
          break;
        }
    } else
      for (auto Step = ZoomSteps.rbegin(); Step != ZoomSteps.rend(); ++Step)
        if (ShownSide(*Step) < Shown) {
          Next = *Step;
          break;
        }
    // The control cannot grow past the widget size limit.
    if (!Next || Side * *Next > MaxShownSide) break;
    Target = Next;
    Shown = ShownSide(*Next);
  }
  if (Target) SetZoom(*Target, At ? *At : ViewCentre());
}

void TMainForm::ActualSize() {
  if (!Image1->HasNaturalSize()) return;
  SetZoom(1.0, ViewCentre());
  // Without fit to window the natural size is the mode's own.
  if (!FFitToWindow) FZoom = 0;
}

void TMainForm::ToggleFit() {
  const bool ShownFitted = FFitToWindow && FZoom == 0;
  KeepPointWhile(ViewCentre(), [this, ShownFitted] {
    FFitToWindow = !ShownFitted;
    FZoom = 0;
    ApplyViewScale();
  });
  ViewerSettings()->setValue(QStringLiteral("View/FitToWindow"), FFitToWindow);
}

void TMainForm::ToggleFullScreen() {
  if (!isFullScreen()) {
    FStateBeforeFullScreen = windowState();
    FSizesBeforeFullScreen = Splitter2->sizes();
    FGeometryBeforeFullScreen = saveGeometry();
    FSplitterBeforeFullScreen = Splitter2->saveState();
    FFocusBeforeFullScreen = QApplication::focusWidget();
    FFrameBeforeFullScreen = imgFrame->frameShape();
    TopPanel->hide();
    FileBrowser->hide();
    StatusBar1->hide();
    imgFrame->setFrameShape(QFrame::NoFrame);
    FLeaveFullScreen->setEnabled(true);
    setWindowState(FStateBeforeFullScreen | Qt::WindowFullScreen);
    // The view takes the keys; it hands file navigation to the hidden file list.
    imgFrame->setFocus();
    return;
  }
  // Leaving full screen ends the slide show too.
  EndSlides();
  FLeaveFullScreen->setEnabled(false);
  setWindowState(FStateBeforeFullScreen & ~Qt::WindowFullScreen);
  TopPanel->show();
  FileBrowser->show();
  StatusBar1->show();
  imgFrame->setFrameShape(FFrameBeforeFullScreen);
  Splitter2->setSizes(FSizesBeforeFullScreen);
  if (FFocusBeforeFullScreen) FFocusBeforeFullScreen->setFocus();
}

bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
  const QEvent::Type Type = Event->type();
  if (Type != QEvent::KeyPress && Type != QEvent::ShortcutOverride)
    return QMainWindow::eventFilter(Watched, Event);
  const auto* Key = static_cast<QKeyEvent*>(Event);
  const bool Plain = !(Key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));

  if (Watched == imgFrame && Type == QEvent::KeyPress && Plain && FPageCount > 1 &&
      (Key->key() == Qt::Key_PageDown || Key->key() == Qt::Key_PageUp)) {
    // In the view, Page Down and Page Up turn the pages of a file of several (at its ends they do
    // nothing); for other files they scroll, or move through the files in full screen.
    TurnPage(Key->key() == Qt::Key_PageDown ? 1 : -1);
    return true;
  }

  if (Watched == imgFrame && Type == QEvent::KeyPress && isFullScreen() && Plain) {
    // Full screen: the arrows, Home and End move through the folder's files as in the file list.
    int Mapped = 0;
    switch (Key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      Mapped = Qt::Key_Up;
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      Mapped = Qt::Key_Down;
      break;
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      Mapped = Key->key();
      break;
    default:
      break;
    }
    if (Mapped != 0) {
      QKeyEvent Forward(QEvent::KeyPress, Mapped, Key->modifiers());
      QCoreApplication::sendEvent(FileBrowser->vstFiles, &Forward);
      return true;
    }
  }

  const bool Browser = Watched == FileBrowser->vstFiles || Watched == FileBrowser->vstFolder ||
                       (FileBrowser->vstThumbs && Watched == FileBrowser->vstThumbs);
  if (Browser && Type == QEvent::KeyPress &&
      (Key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ==
          Qt::ControlModifier &&
      (Key->key() == Qt::Key_PageDown || Key->key() == Qt::Key_PageUp)) {
    // The trees would take Ctrl+Page Down/Up as moves of their own: there too they turn pages.
    TurnPage(Key->key() == Qt::Key_PageDown ? 1 : -1);
    return true;
  }

  if (Browser) {
    const bool Typed = Plain && !Key->text().isEmpty() && Key->text().at(0).isPrint();
    if (Type == QEvent::KeyPress && Typed) {
      FSearchView = Watched;
      FSearchClock.start();
    } else if (Type == QEvent::ShortcutOverride && Typed && Watched == FSearchView &&
               FSearchClock.isValid() && FSearchClock.elapsed() < QApplication::keyboardInputInterval()) {
      // A letter that continues a search goes to the tree, not to a shortcut.
      Event->accept();
      return true;
    }
  }
  return QMainWindow::eventFilter(Watched, Event);
}

void TMainForm::RestoreWindowState() {
  const std::unique_ptr<QSettings> Settings = ViewerSettings();
  const QByteArray Geometry = Settings->value(QStringLiteral("Window/Geometry")).toByteArray();
  if (Geometry.isEmpty() || !restoreGeometry(Geometry)) {
    // The first run: three quarters of the screen, centred.
    if (const QScreen* Screen = screen() ? screen() : QGuiApplication::primaryScreen()) {
      const QRect Available = Screen->availableGeometry();
      const QSize Size = (Available.size() * 3 / 4).expandedTo(minimumSize()).boundedTo(Available.size());
      resize(Size);
      move(Available.center() - QPoint(Size.width() / 2, Size.height() / 2));
    }
  }
  Splitter2->restoreState(Settings->value(QStringLiteral("Window/Splitter2")).toByteArray());
  FileBrowser->Splitter1->restoreState(Settings->value(QStringLiteral("Window/Splitter1")).toByteArray());
}

void TMainForm::SaveWindowState() {
  const std::unique_ptr<QSettings> Settings = ViewerSettings();
  // In full screen, the window as it was before is remembered.
  const bool Full = isFullScreen();
  Settings->setValue(QStringLiteral("Window/Geometry"), Full ? FGeometryBeforeFullScreen : saveGeometry());
  Settings->setValue(QStringLiteral("Window/Splitter2"),
                     Full ? FSplitterBeforeFullScreen : Splitter2->saveState());
  Settings->setValue(QStringLiteral("Window/Splitter1"), FileBrowser->Splitter1->saveState());
  Settings->setValue(QStringLiteral("View/FitToWindow"), FFitToWindow);
}

namespace {

// The first local file or folder of a drag.
QString DroppedPath(const QMimeData* Data) {
  if (!Data || !Data->hasUrls()) return QString();
  for (const QUrl& Url : Data->urls())
    if (Url.isLocalFile()) return Url.toLocalFile();
  return QString();
}

} // namespace

void TMainForm::dragEnterEvent(QDragEnterEvent* Event) {
  if (!DroppedPath(Event->mimeData()).isEmpty()) Event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* Event) {
  const QString Path = DroppedPath(Event->mimeData());
  if (Path.isEmpty()) return;
  Event->acceptProposedAction();
  OpenDropped(Path);
}

void TMainForm::OpenDropped(const QString& Path) {
  FileBrowser->OpenPath(Path);
}

// ---- Actions on the picture shown and the focused file ----

namespace {

// The three bars of the menu button.
QPixmap MenuGlyph() {
  QPixmap Glyph(16, 16);
  Glyph.fill(Qt::transparent);
  QPainter P(&Glyph);
  for (const int y : {3, 7, 11})
    P.fillRect(2, y, 12, 2, QColor(64, 64, 64));
  return Glyph;
}

constexpr int SlideIntervalsSeconds[] = {2, 3, 4, 5, 8, 10, 15, 30};

} // namespace

void TMainForm::CreateActionsMenu() {
  const int L = FUiLanguage;
  auto Add = [this, L](int Entry, const QList<QKeySequence>& Keys, const std::function<void()>& Run) {
    auto* Action = new QAction(ActionText(L, Entry), this);
    Action->setShortcuts(Keys);
    Action->setShortcutContext(Qt::WindowShortcut);
    connect(Action, &QAction::triggered, this, Run);
    addAction(Action);
    FActions.emplace_back(Entry, Action);
    return Action;
  };
  Add(atRotateClockwise, {QKeySequence(Qt::CTRL | Qt::Key_R)},
      [this] { SetViewOrientation(FOrientation.Clockwise()); });
  Add(atRotateCounter, {QKeySequence(Qt::CTRL | Qt::Key_L)},
      [this] { SetViewOrientation(FOrientation.CounterClockwise()); });
  Add(atRotateHalf, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
      [this] { SetViewOrientation(FOrientation.HalfTurn()); });
  Add(atMirror, {QKeySequence(Qt::CTRL | Qt::Key_M)}, [this] { SetViewOrientation(FOrientation.Mirror()); });
  Add(atSaveAsPng, {QKeySequence(Qt::CTRL | Qt::Key_S)}, [this] { SaveShownAs(); });
  Add(atCopyPicture, {QKeySequence(Qt::CTRL | Qt::Key_C)}, [this] { CopyPicture(); });
  Add(atCopyPath, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)}, [this] { CopyPath(); });
  Add(atMoveToTrash, {QKeySequence(Qt::Key_Delete)}, [this] { MoveFocusedToTrash(); });
  QAction* Undo = Add(atUndoDelete, {QKeySequence(Qt::CTRL | Qt::Key_Z)}, [this] { UndoMoveToTrash(); });
  Undo->setEnabled(false);
  QAction* Ask =
      Add(atAskBeforeTrash, {}, [this] { SetAskBeforeTrash(ActionOf(atAskBeforeTrash)->isChecked()); });
  Ask->setCheckable(true);
  Ask->setChecked(AskBeforeTrash());
  Add(atSlideShow, {QKeySequence(Qt::SHIFT | Qt::Key_F5)}, [this] { StartSlideShow(); });
  FPauseSlides =
      Add(atPauseSlideShow, {QKeySequence(Qt::Key_Space)}, [this] { PauseSlideShow(!FSlidePaused); });
  FPauseSlides->setEnabled(false);
  Add(atKeys, {QKeySequence(Qt::Key_F1)}, [this] { ShowKeys(); });

  FSlideIntervalMs =
      1000 *
      std::clamp(ViewerSettings()->value(QStringLiteral("SlideShow/IntervalSeconds"), 4).toInt(), 1, 3600);
  FSlideTimer = new QTimer(this);
  FSlideTimer->setSingleShot(true);
  connect(FSlideTimer, &QTimer::timeout, this, [this] { SlideStep(); });

  FActionsMenu = new QMenu(this);
  QMenu* Edit = FActionsMenu->addMenu(ActionText(L, atEditMenu));
  Edit->addAction(Undo);
  Edit->addSeparator();
  Edit->addAction(ActionOf(atCopyPicture));
  Edit->addAction(ActionOf(atCopyPath));
  Edit->addAction(ActionOf(atSaveAsPng));
  Edit->addSeparator();
  Edit->addAction(ActionOf(atMoveToTrash));
  Edit->addAction(Ask);
  QMenu* View = FActionsMenu->addMenu(ActionText(L, atViewMenu));
  for (const int Entry : {atRotateClockwise, atRotateCounter, atRotateHalf, atMirror})
    View->addAction(ActionOf(Entry));
  FActionsMenu->addAction(ActionOf(atSlideShow));
  QMenu* Intervals = FActionsMenu->addMenu(ActionText(L, atSlideInterval));
  auto* Group = new QActionGroup(Intervals);
  for (const int Seconds : SlideIntervalsSeconds) {
    QAction* Choice = Intervals->addAction(ActionText(L, atSeconds).arg(Seconds));
    Choice->setCheckable(true);
    Choice->setChecked(Seconds * 1000 == FSlideIntervalMs);
    Group->addAction(Choice);
    connect(Choice, &QAction::triggered, this, [this, Seconds] {
      SetSlideIntervalMs(Seconds * 1000);
      ViewerSettings()->setValue(QStringLiteral("SlideShow/IntervalSeconds"), Seconds);
    });
  }
  FActionsMenu->addSeparator();
  FActionsMenu->addAction(ActionOf(atKeys));

  btnMenu = new QToolButton(TopPanel);
  btnMenu->setAutoRaise(true);
  btnMenu->setGeometry(68, 4, 23, 22); // after the grid button
  btnMenu->setIcon(QIcon(MenuGlyph()));
  btnMenu->setIconSize(QSize(16, 16));
  btnMenu->setToolTip(ActionText(L, atMenu));
  btnMenu->setPopupMode(QToolButton::InstantPopup);
  btnMenu->setMenu(FActionsMenu);
  // The same menu on the view.
  imgFrame->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(imgFrame, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { FActionsMenu->popup(imgFrame->viewport()->mapToGlobal(At)); });

  ShowMessage = [this](const QString& Text) { Tell(Text); };
}

QAction* TMainForm::ActionOf(int Entry) const {
  for (const auto& [E, Action] : FActions)
    if (E == Entry) return Action;
  return nullptr;
}

void TMainForm::Tell(const QString& Text) {
  QMessageBox::warning(this, QStringLiteral("Pictoria"), Text);
}

void TMainForm::SetViewOrientation(TOrientation Orientation) {
  if (!Image1->HasNaturalSize()) return;
  KeepPointWhile(ViewCentre(), [this, Orientation] {
    FOrientation = Orientation;
    Image1->SetOrientation(Orientation);
    ApplyViewScale();
  });
}

QString TMainForm::DefaultAskSavePath(const QString& Suggested) {
  QFileDialog Dialog(this, ActionText(FUiLanguage, atSaveAsPng).remove(QStringLiteral("...")));
  Dialog.setAcceptMode(QFileDialog::AcceptSave);
  Dialog.setFileMode(QFileDialog::AnyFile);
  Dialog.setNameFilter(ActionText(FUiLanguage, atPngImages));
  Dialog.setDefaultSuffix(QStringLiteral("png"));
  Dialog.setDirectory(QFileInfo(Suggested).absolutePath());
  Dialog.selectFile(QFileInfo(Suggested).fileName());
  // The dialog asks before it names a file that exists (its overwrite question is on).
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return QString();
  return Dialog.selectedFiles().constFirst();
}

void TMainForm::SaveShownAs() {
  if (Image1->NaturalImage().isNull()) {
    ShowMessage(ActionText(FUiLanguage, atNothingToSave));
    return;
  }
  const QFileInfo Shown(FShownFile);
  const QString Suggested =
      Shown.absolutePath() + QLatin1Char('/') + Shown.completeBaseName() + QStringLiteral(".png");
  const QString Path = AskSavePath ? AskSavePath(Suggested) : DefaultAskSavePath(Suggested);
  if (Path.isEmpty()) return;
  QString Error;
  if (!SaveShownPicture(Path, &Error)) ShowMessage(ActionText(FUiLanguage, atSaveFailed).arg(Error));
}

bool TMainForm::SaveShownPicture(const QString& Path, QString* Error) {
  auto Fail = [Error](const QString& Text) {
    if (Error) *Error = Text;
    return false;
  };
  const QImage Picture = Image1->NaturalImage();
  if (Picture.isNull()) return Fail(ActionText(FUiLanguage, atNothingToSave));
  // The file at Path is replaced only by a complete new one.
  QSaveFile File(Path);
  if (!File.open(QIODevice::WriteOnly)) return Fail(File.errorString());
  QImageWriter Writer(&File, "png");
  if (!Writer.write(Picture)) {
    File.cancelWriting();
    return Fail(Writer.errorString());
  }
  if (!File.commit()) return Fail(File.errorString());
  return true;
}

void TMainForm::CopyPicture() {
  const QImage Picture = Image1->NaturalImage();
  if (!Picture.isNull()) QGuiApplication::clipboard()->setImage(Picture);
}

void TMainForm::CopyPath() {
  const QString Path = !FShownFile.isEmpty() ? FShownFile : FileBrowser->SelectedFile;
  if (Path.isEmpty()) return;
  auto* Data = new QMimeData;
  Data->setUrls({QUrl::fromLocalFile(Path)});
  Data->setText(QDir::toNativeSeparators(Path));
  QGuiApplication::clipboard()->setMimeData(Data); // takes ownership
}

bool TMainForm::AskBeforeTrash() const {
  return ViewerSettings()->value(QStringLiteral("Actions/AskBeforeTrash"), true).toBool();
}

void TMainForm::SetAskBeforeTrash(bool Ask) {
  ViewerSettings()->setValue(QStringLiteral("Actions/AskBeforeTrash"), Ask);
  if (QAction* Action = ActionOf(atAskBeforeTrash)) Action->setChecked(Ask);
}

bool TMainForm::DefaultAskTrash(const QString& Path, bool& DoNotAskAgain) {
  QMessageBox Box(QMessageBox::Question, QStringLiteral("Pictoria"),
                  ActionText(FUiLanguage, atTrashQuestion).arg(QFileInfo(Path).fileName()),
                  QMessageBox::Yes | QMessageBox::No, this);
  Box.setDefaultButton(QMessageBox::Yes);
  auto* DoNotAsk = new QCheckBox(ActionText(FUiLanguage, atDoNotAskAgain));
  Box.setCheckBox(DoNotAsk); // takes ownership
  const bool Yes = Box.exec() == QMessageBox::Yes;
  DoNotAskAgain = DoNotAsk->isChecked();
  return Yes;
}

void TMainForm::MoveFocusedToTrash() {
  const QString Path = FileBrowser->SelectedFile;
  const QFileInfo Info(Path);
  if (Path.isEmpty() || (!Info.exists() && !Info.isSymLink())) return;
  if (AskBeforeTrash()) {
    bool DoNotAskAgain = false;
    if (!(AskTrash ? AskTrash(Path, DoNotAskAgain) : DefaultAskTrash(Path, DoNotAskAgain))) return;
    if (DoNotAskAgain) SetAskBeforeTrash(false);
  }
  // The file shown next: the one after it in the list's order, else the one before.
  const std::vector<TFileNodeData>& Files = FileBrowser->FileModel()->Files();
  QString Next;
  bool Listed = false;
  for (std::size_t i = 0; i < Files.size(); ++i)
    if (Files[i].FullPath == Path) {
      Listed = true;
      if (i + 1 < Files.size())
        Next = Files[i + 1].FullPath;
      else if (i > 0)
        Next = Files[i - 1].FullPath;
      break;
    }
  const std::optional<QString> InTrash = Shell().TrashFile(Path);
  if (!InTrash) {
    ShowMessage(ActionText(FUiLanguage, atTrashFailed).arg(Info.fileName()));
    return;
  }
  Trace("trashed", Path);
  FTrashed.push_back(TTrashed{QDir::cleanPath(Info.absoluteFilePath()), *InTrash});
  ActionOf(atUndoDelete)->setEnabled(true);
  if (Listed) {
    FileBrowser->ListFolderPath(Info.absolutePath());
    if (!Next.isEmpty()) {
      FocusAndShow(Next);
      return;
    }
  }
  // A file of another folder than the one listed was still shown: the list stays as it is.
  if (!Listed && FShownFile != Path) return;
  ClearShown();
}

void TMainForm::FocusAndShow(const QString& Path) {
  FileBrowser->OpenPath(Path);
  // The browser posts no request for the file it posted last (shown before the view was emptied).
  if (FileBrowser->SelectedFile == Path && FShownFile != Path)
    QCoreApplication::postEvent(this, std::make_unique<QEvent>(UM_LOADIMAGE).release());
}

void TMainForm::ClearShown() {
  if (FLoader) FLoader->Cancel();
  FProgressDelay->stop();
  ImgProgress->hide();
  SetScreenCursor(Qt::ArrowCursor);
  FLoadBusy = false;
  FPendingFile.clear();
  StopGifThread();
  Image1->ClearPicture();
  Image1->setGeometry(0, 0, 2, 2);
  if (FLoadedPicture) FLoadedPicture->Result = nullptr;
  FShownFile.clear();
  FPageCount = 0;
  FWarning.clear();
  ShowStatus(QString());
  UpdateInfoPanel();
}

void TMainForm::UndoMoveToTrash() {
  if (FTrashed.empty()) return;
  const TTrashed Last = FTrashed.back();
  const QString Name = QFileInfo(Last.Original).fileName();
  switch (Shell().PutBackFromTrash(Last.InTrash, Last.Original)) {
  case pbExists:
    // Nothing was touched: it can be put back once the name is free.
    ShowMessage(ActionText(FUiLanguage, atPutBackExists).arg(Name));
    return;
  case pbFailed:
    FTrashed.pop_back();
    ActionOf(atUndoDelete)->setEnabled(!FTrashed.empty());
    ShowMessage(ActionText(FUiLanguage, atPutBackFailed).arg(Name));
    return;
  case pbDone:
    break;
  }
  Trace("restored", Last.Original);
  FTrashed.pop_back();
  ActionOf(atUndoDelete)->setEnabled(!FTrashed.empty());
  FileBrowser->ListFolderPath(QFileInfo(Last.Original).absolutePath());
  FocusAndShow(Last.Original);
}

void TMainForm::SetSlideIntervalMs(int Ms) {
  FSlideIntervalMs = std::max(1, Ms);
  if (FSlideTimer->isActive()) FSlideTimer->start(FSlideIntervalMs);
}

void TMainForm::StartSlideShow() {
  const std::vector<TFileNodeData>& Files = FileBrowser->FileModel()->Files();
  if (Files.empty() || FSlideShow) return;
  FSlideShow = true;
  FSlidePaused = false;
  FDirection = 1;
  FPauseSlides->setEnabled(true);
  if (!isFullScreen()) ToggleFullScreen();
  // The pointer would stand in the pictures.
  imgFrame->SetHidePointer(true);
  const QString Focused = FileBrowser->SelectedFile;
  const bool Listed = std::any_of(Files.begin(), Files.end(),
                                  [&Focused](const TFileNodeData& F) { return F.FullPath == Focused; });
  if (!Listed) {
    // Nothing focused in this folder: from its first file.
    FileBrowser->vstFiles->setCurrentIndex(FileBrowser->FileModel()->index(0, 0));
    return;
  }
  if (FLoadBusy) return; // the interval starts when the picture is shown
  if (FShownFile != Focused) {
    QCoreApplication::postEvent(this, std::make_unique<QEvent>(UM_LOADIMAGE).release());
    return;
  }
  LoadAhead();
  FSlideTimer->start(FSlideIntervalMs);
}

void TMainForm::EndSlides() {
  FSlideShow = false;
  FSlidePaused = false;
  if (FSlideTimer) FSlideTimer->stop();
  if (FPauseSlides) FPauseSlides->setEnabled(false);
  imgFrame->SetHidePointer(false);
}

void TMainForm::StopSlideShow() {
  if (!FSlideShow) return;
  EndSlides();
  if (isFullScreen()) ToggleFullScreen();
}

void TMainForm::PauseSlideShow(bool Paused) {
  if (!FSlideShow || Paused == FSlidePaused) return;
  FSlidePaused = Paused;
  if (Paused)
    FSlideTimer->stop();
  else if (!FLoadBusy)
    FSlideTimer->start(FSlideIntervalMs);
}

void TMainForm::SlideStep() {
  if (!FSlideShow || FSlidePaused || FLoadBusy) return;
  const std::vector<TFileNodeData>& Files = FileBrowser->FileModel()->Files();
  const int Count = int(Files.size());
  if (Count < 2) return;
  int Here = -1;
  for (int i = 0; i < Count; ++i)
    if (Files[std::size_t(i)].FullPath == FileBrowser->SelectedFile) Here = i;
  // Focusing the next file posts its load; a failing file shows its error and the show goes on.
  FileBrowser->vstFiles->setCurrentIndex(FileBrowser->FileModel()->index((Here + 1) % Count, 0));
}

void TMainForm::ShowKeys() {
  TKeysWindow Keys(FUiLanguage, this);
  ApplyUiFont(&Keys, FFontCharset);
  Keys.exec();
}

} // namespace pictoria
