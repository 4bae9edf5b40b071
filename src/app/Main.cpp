#include "app/Main.h"

#include "app/AboutForm.h"
#include "app/Artwork.h"
#include "app/ColorPickerButton.h"
#include "app/UiTexts.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Warnings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMessageBox>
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
    const QRect R(X, 2, Panel.Width - 2, height() - 3);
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

void TImageControl::AssignPicture(const TPicture& Source) {
  Picture.Assign(Source);
  FPixmap = QPixmap();
  const TGraphic* G = Picture.Graphic();
  if (G && !G->Empty()) {
    TRGBAImage Rgba = G->ToRGBA();
    if (Rgba.Width > 0 && Rgba.Height > 0 &&
        Rgba.Pixels.size() >= std::size_t(Rgba.Width) * std::size_t(Rgba.Height) * 4) {
      // An opaque control ignores the fourth byte, as bitmaps are drawn; icons keep their mask.
      const bool UseAlpha = Transparent || !G->ClassType().InheritsFrom(TBitmap::Class);
      if (!UseAlpha)
        for (std::size_t i = 3; i < Rgba.Pixels.size(); i += 4)
          Rgba.Pixels[i] = 255;
      const QImage Image(Rgba.Pixels.data(), Rgba.Width, Rgba.Height, Rgba.Width * 4,
                         UseAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
      FPixmap = QPixmap::fromImage(Image); // converts while Rgba still holds the pixels
    }
  }
  update();
}

void TImageControl::ClearPicture() {
  Picture.Clear();
  FPixmap = QPixmap();
  update();
}

void TImageControl::paintEvent(QPaintEvent*) {
  if (FPixmap.isNull()) return;
  QPainter P(this);
  P.drawPixmap(0, 0, FPixmap);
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
  Image1->Picture.OnProgress = FLoadedPicture->OnProgress;

  if (ImgProgress->parentWidget() != StatusBar1) {
    ImgProgress->setParent(StatusBar1);
    StatusBar1Resize();
  }

  SetWarningHandler([this](const std::string& Message) {
    QMessageBox::warning(this, QStringLiteral("Pictoria"), QString::fromStdString(Message));
  });
}

void TMainForm::closeEvent(QCloseEvent* Event) {
  FormClose();
  Event->accept();
}

void TMainForm::FormClose() {
  // A request still running keeps its picture until it has ended; the destructor frees it then.
  if (!FInRequest) FLoadedPicture.reset();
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

  const QString FileName = FileBrowser->SelectedFile;
  FShownFile = FileName;
  ShowStatus(QString());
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
      if (FLoadedPicture) Image1->AssignPicture(*FLoadedPicture);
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
    StatusBar1->FontColor = Qt::red;
    ShowStatus(UiText(FUiLanguage, ErrorCode + 1), 0, 0, 0, true);
  }

  FInRequest = false;
  if (!FProgressActive) EndBusy();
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
