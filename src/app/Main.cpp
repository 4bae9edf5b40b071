#include "app/Main.h"

#include "app/AboutForm.h"
#include "app/Artwork.h"
#include "app/ColorPickerButton.h"
#include "app/UiTexts.h"
#include "platform/Bitmap.h"
#include "platform/Canvas.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Warnings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>
#include <qdrawutil.h>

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
  FConverted = QImage();
  FCanvas.reset();
  update();
}

TBitmap& TImageControl::CanvasBitmap() {
  if (!FCanvas) {
    FCanvas = std::make_unique<TBitmap>();
    FCanvas->SetPixelFormat(pf32bit);
    FCanvas->SetSize(width(), height());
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

QImage TImageControl::Convert(const TBitmap& Bitmap, const QRect& Area, bool UseAlpha) {
  const QRect R = Area & QRect(0, 0, Bitmap.Width(), Bitmap.Height());
  if (R.isEmpty()) return QImage();
  QImage Image(R.size(), UseAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
  if (Image.isNull()) return Image;
  for (int y = 0; y < R.height(); ++y) {
    std::uint8_t* Row = Image.scanLine(y);
    Bitmap.RowToRGBA(R.y() + y, R.x(), R.width(), Row);
    if (!UseAlpha)
      for (int x = 3; x < R.width() * 4; x += 4)
        Row[x] = 255;
  }
  return Image;
}

QImage TImageControl::Shown() const {
  bool UseAlpha = false;
  if (const TBitmap* Bitmap = ShownBitmap(UseAlpha))
    return Convert(*Bitmap, QRect(0, 0, Bitmap->Width(), Bitmap->Height()), UseAlpha);
  return FConverted;
}

void TImageControl::paintEvent(QPaintEvent* Event) {
  bool UseAlpha = false;
  const TBitmap* Bitmap = ShownBitmap(UseAlpha);
  if (!Bitmap && FConverted.isNull()) return;
  QPainter P(this);
  // Only the part that is exposed and visible in the scroll box is converted.
  const QRect Area = Event->rect() & visibleRegion().boundingRect();
  if (Bitmap) {
    const QRect Part = Area & QRect(0, 0, Bitmap->Width(), Bitmap->Height());
    const QImage Image = Convert(*Bitmap, Part, UseAlpha);
    if (!Image.isNull()) P.drawImage(Part.topLeft(), Image);
  } else
    P.drawImage(Area.topLeft(), FConverted, Area);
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
}

bool TScrollBox::viewportEvent(QEvent* Event) {
  const bool Result = QScrollArea::viewportEvent(Event);
  if (Event->type() == QEvent::Resize && OnResize) OnResize();
  return Result;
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
  Canvas.FillRect(TRect{0, 0, FTargetImage->width(), FTargetImage->height()});
  Canvas.SetBrushColor(Saved);
  FTargetImage->Changed();
}

void TGIFTimerThread::DrawFrame() {
  const int Index = FFrameIndex;
  if (!FAnimation || Index < 0 || Index >= FAnimation->FrameCount()) return;
  TCanvas& Canvas = FTargetImage->CanvasBitmap().Canvas();
  TGIFSubImage& Frame = FAnimation->Frame(Index);
  Frame.DrawSubImage(Canvas, TRect{0, 0, FTargetImage->width(), FTargetImage->height()}, true, false);
  // Each frame is drawn once per cycle: keeping its rendering would double the memory of a long animation.
  Frame.ReleaseRendering();
  FTargetImage->Changed();
}

// ---- TMainForm ----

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

  FormCreate(LocaleId);
}

TMainForm::~TMainForm() {
  SetWarningHandler(nullptr);
  StopGifThread();
  Image1->ClearPicture(); // it shows the graphic of LoadedPicture
  if (FCursorSet) QApplication::restoreOverrideCursor();
}

void TMainForm::FormCreate(std::optional<std::uint32_t> LocaleId) {
  FLoadBusy = false;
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

  Splitter2->setStretchFactor(0, 0);
  Splitter2->setStretchFactor(1, 1);
  Splitter2->setSizes({200, 297});

  FLoadedPicture = std::make_unique<TPicture>();
  FLoadedPicture->OnProgress = [this](TGraphic* Sender, TProgressStage Stage, std::uint8_t Percent, bool,
                                      const TRect&,
                                      const std::string&) { PictureProgress(Sender, Stage, Percent); };
  // Image1 shows LoadedPicture's graphic, so the progress of painting it (a GIF frame rendered on first
  // use) reaches the handler through LoadedPicture.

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
  FormClose();
  Event->accept();
}

void TMainForm::FormClose() {
  // The animation stops before the picture goes.
  StopGifThread();
  // A request still running keeps its picture until it has ended; the destructor frees it then.
  if (!FInRequest) {
    Image1->ClearPicture();
    FLoadedPicture.reset();
  }
}

void TMainForm::StopGifThread() {
  if (!FGifThread) return;
  FGifThread->Stop();
  FGifThread.reset();
}

void TMainForm::ShowLoadWarning(const QString& Text) {
  // The first warning of a load is kept; the panel is cleared by the next request.
  if (!StatusBar1->Panels[3].Text.isEmpty()) return;
  StatusBar1->SetPanelText(3, Text);
  StatusBar1->setToolTip(Text);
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
  // A request that arrives while a load is busy is dropped; the handler's own message pump points
  // count as busy too, so one request never runs inside another.
  if (FLoadBusy || FInRequest) {
    FRequestDropped = true;
    return;
  }
  FInRequest = true;
  FLoadBusy = true;
  FProgressActive = false;
  SetScreenCursor(Qt::WaitCursor);
  FDeferredResizes = 0;
  StopGifThread();

  const QString FileName = FileBrowser->SelectedFile;
  FShownFile = FileName;
  ShowStatus(QString());
  StatusBar1->SetPanelText(3, QString());
  StatusBar1->setToolTip(QString());
  Image1->ClearPicture();
  if (FLoadedPicture) FLoadedPicture->Clear();
  Image1->setGeometry(0, 0, 2, 2);
  imgFrame->verticalScrollBar()->setValue(0);
  imgFrame->horizontalScrollBar()->setValue(0);
  imgFrame->viewport()->repaint();

  FLoadSucceeded = false;
  int ErrorCode = 0;
  std::int64_t FileSize = 0;
  {
    QFile File(FileName);
    if (!FileName.isEmpty() && File.open(QIODevice::ReadOnly)) {
      FileSize = File.size();
      FLoadSucceeded = true;
    } else
      ErrorCode = 1;
  }

  QString Ext;
  if (FLoadSucceeded) {
    const qsizetype Dot = FileName.lastIndexOf(QLatin1Char('.'));
    const qsizetype Slash = FileName.lastIndexOf(QLatin1Char('/'));
    if (Dot > Slash) Ext = FileName.mid(Dot).toLower();
    try {
      if (!FLoadedPicture) throw EInvalidGraphic("No picture");
      if (Ext == QLatin1String(".gif"))
        LoadGif(FileName, FileSize);
      else
        FLoadedPicture->LoadFromFile(QFile::encodeName(FileName).toStdString());
    } catch (...) {
      FLoadSucceeded = false;
      ErrorCode = 2;
    }
  }

  QCoreApplication::processEvents();

  if (FLoadSucceeded && FLoadedPicture) {
    try {
      Image1->Transparent = false;
      const TGraphic* Graphic = FLoadedPicture->Graphic();
      if ((Ext == QLatin1String(".gif") || Ext == QLatin1String(".bmp")) && Graphic)
        Image1->Transparent = Graphic->Transparent();
      Image1->resize(FLoadedPicture->Width(), FLoadedPicture->Height());
      CenterImage();
      ShowStatus(FileName, FileSize, Image1->width(), Image1->height(), false);
      if (FLoadedPicture) Image1->ShowGraphic(FLoadedPicture->Graphic());
    } catch (...) {
      // The picture could not be shown: the same as a file that cannot be decoded.
      Image1->ClearPicture();
      Image1->setGeometry(0, 0, 2, 2);
      FLoadSucceeded = false;
      ErrorCode = 2;
      FProgressActive = false;
    }
  } else
    FProgressActive = false;

  if (ErrorCode != 0) {
    // A load that failed part-way leaves no progress on screen, and its warnings go with it.
    ImgProgress->hide();
    StatusBar1->SetPanelText(3, QString());
    StatusBar1->setToolTip(QString());
    StatusBar1->FontColor = Qt::red;
    ShowStatus(UiText(FUiLanguage, ErrorCode + 1), 0, 0, 0, true);
  }

  // The animation starts once the request is complete.
  if (FGifThread) FGifThread->start();

  FInRequest = false;
  if (!FProgressActive) EndBusy();
}

void TMainForm::LoadGif(const QString& FileName, std::int64_t FileSize) {
  auto Gif = std::make_unique<TGIFImage>();
  Gif->OnProgress = FLoadedPicture->OnProgress;
  Gif->LoadFromFile(QFile::encodeName(FileName).toStdString());
  if (Gif->FrameCount() == 1) {
    // Shown like any other picture.
    FLoadedPicture->Adopt(std::move(Gif));
    return;
  }
  // Any other count is cycled by the thread on the logical screen; the thread owns the picture.
  Gif->OnProgress = nullptr;
  Image1->Transparent = false;
  Image1->resize(Gif->Width(), Gif->Height());
  CenterImage();
  FGifThread = std::make_unique<TGIFTimerThread>(Image1, imgFrame, std::move(Gif));
  ShowStatus(FileName, FileSize, Image1->width(), Image1->height(), false);
  FLoadSucceeded = false;
}

void TMainForm::EndBusy() {
  SetScreenCursor(Qt::ArrowCursor);
  FLoadBusy = false;
  // Resizes that came while busy (scroll bars appearing count too) centre the image once, also when
  // the load had no progress sequence to end.
  if (FDeferredResizes > 0) {
    FDeferredResizes = 0;
    CenterImage();
  }
  // Catch up with a file focused while the load was busy (keyboard navigation moves faster than loads).
  if (FRequestDropped && !FInRequest) {
    FRequestDropped = false;
    if (FileBrowser && FileBrowser->SelectedFile != FShownFile)
      QCoreApplication::postEvent(this, std::make_unique<QEvent>(UM_LOADIMAGE).release());
  }
}

void TMainForm::ShowStatus(const QString& Text, std::int64_t FileSize, int Width, int Height, bool IsError) {
  if (Text.isEmpty()) {
    for (int i = 0; i < 3; ++i)
      StatusBar1->SetPanelText(i, QString());
    return;
  }
  if (IsError) {
    StatusBar1->FontColor = Qt::red;
    QCoreApplication::processEvents();
    StatusBar1->SetPanelText(0, Text);
    StatusBar1->SetPanelText(1, QString());
    StatusBar1->SetPanelText(2, QString());
  } else {
    StatusBar1->FontColor = Qt::black;
    QCoreApplication::processEvents();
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
  if (FLoadBusy)
    ++FDeferredResizes;
  else
    CenterImage();
}

void TMainForm::PictureProgress(TGraphic*, TProgressStage Stage, std::uint8_t PercentDone) {
  switch (Stage) {
  case psStarting:
    FProgressActive = true;
    ImgProgress->setValue(0);
    ImgProgress->show();
    SetScreenCursor(Qt::WaitCursor);
    break;
  case psRunning:
    FProgressActive = true;
    ImgProgress->setValue(PercentDone);
    ImgProgress->repaint();
    break;
  case psEnding:
    ImgProgress->hide();
    if (FDeferredResizes > 0) {
      FDeferredResizes = 0;
      CenterImage();
    }
    FProgressActive = false;
    EndBusy();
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

void TMainForm::btnAboutClick() {
  TfrmAbout About(this);
  About.exec();
}

} // namespace pictoria
