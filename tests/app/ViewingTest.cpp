// The viewer's viewing controls: fit to window, zoom, panning, full screen, the remembered window,
// dropped files and the pages of multi-page files.
#include "AppTestSupport.h"
#include "gif/GIFTestUtil.h"
#include "readers/TiffTestUtil.h"

#include "app/Main.h"
#include "platform/WorkerPool.h"

#include <QAction>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTreeView>
#include <QWheelEvent>

namespace pictoria {
namespace {

// A 24-bit Windows bitmap of Width x Height: Inner inside a Border pixels wide frame of Edge.
QByteArray FramedBmp(int Width, int Height, int Border, QColor Edge, QColor Inner) {
  QImage Image(Width, Height, QImage::Format_RGB32);
  Image.fill(Edge);
  for (int y = Border; y < Height - Border; ++y)
    for (int x = Border; x < Width - Border; ++x)
      Image.setPixelColor(x, y, Inner);
  return test::BmpOf(Image);
}

// A TIFF of 8-bit RGB pages, each of one colour; a page with a Compression other than 1 cannot be read.
struct TPageSpec {
  int Width, Height;
  QColor Color;
  std::uint32_t Compression = 1;
};
QByteArray PagedTiff(const std::vector<TPageSpec>& Specs) {
  std::vector<tifftest::TPage> Pages;
  for (const TPageSpec& S : Specs) {
    tifftest::Bytes Strip;
    for (int i = 0; i < S.Width * S.Height; ++i)
      Strip.insert(Strip.end(), {std::uint8_t(S.Color.red()), std::uint8_t(S.Color.green()),
                                 std::uint8_t(S.Color.blue())});
    Pages.push_back(
        tifftest::Page(std::uint32_t(S.Width), std::uint32_t(S.Height), 8, 3, 2, S.Compression, {Strip}));
  }
  const tifftest::Bytes Bytes = tifftest::TTiffWriter(false).Build(Pages);
  return QByteArray(reinterpret_cast<const char*>(Bytes.data()), qsizetype(Bytes.size()));
}

// An EPS file whose TIFF preview is Tiff, after the binary header and two bytes of padding.
QByteArray EpsWithPreview(const QByteArray& Tiff) {
  QByteArray Bytes(32, '\0');
  auto Put32 = [&](int At, std::uint32_t V) {
    for (int i = 0; i < 4; ++i)
      Bytes[At + i] = char((V >> (8 * i)) & 0xFF);
  };
  Put32(0, 0xC6D3D0C5);
  Put32(20, 32);
  Put32(24, std::uint32_t(Tiff.size()));
  return Bytes + Tiff;
}

class ViewingTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test starts without remembered settings.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Config.path());
    Shell->Desktop = Dir.path();
    Shell->Documents = Dir.path();
    Form = NewForm();
  }

  std::unique_ptr<TMainForm> NewForm() {
    auto F = std::make_unique<TMainForm>(nullptr, 1033);
    F->resize(800, 600);
    F->show();
    test::Settle();
    return F;
  }
  QString Write(const QString& Name, const QByteArray& Bytes) {
    const QString Path = Dir.filePath(Name);
    test::WriteFile(Path, Bytes);
    return Path;
  }
  void Load(const QString& Path) {
    Form->FileBrowser->SelectedFile = Path;
    QCoreApplication::postEvent(Form.get(), std::make_unique<QEvent>(UM_LOADIMAGE).release());
    test::Settle();
  }
  // Runs the window's action for Keys, as pressing them does.
  void Press(const QKeySequence& Keys) {
    for (QAction* A : Form->actions())
      if (A->shortcuts().contains(Keys) && A->isEnabled()) {
        A->trigger();
        test::Settle();
        return;
      }
    ADD_FAILURE() << "no enabled action for " << Keys.toString().toStdString();
  }
  QString Panel(int Index) const { return Form->StatusBar1->Panels[std::size_t(Index)].Text; }
  QSize Client() const { return Form->imgFrame->ClientSize(); }
  QSize Shown() const { return Form->Image1->size(); }
  QPoint Scroll() const {
    return QPoint(Form->imgFrame->horizontalScrollBar()->value(),
                  Form->imgFrame->verticalScrollBar()->value());
  }
  void SendMouse(QEvent::Type Type, QPoint At, Qt::MouseButtons Buttons) {
    QWidget* View = Form->imgFrame->viewport();
    QMouseEvent E(Type, QPointF(At), QPointF(View->mapToGlobal(At)), Qt::LeftButton, Buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(View, &E);
  }

  QTemporaryDir Config;
  QTemporaryDir Dir;
  test::TShellScope Shell;
  std::unique_ptr<TMainForm> Form;
};

// Loading/DecodeThreads, read when the window is made, caps the threads a load uses; without it
// loads use the default again.
TEST_F(ViewingTest, TheDecodeThreadsSettingCapsTheThreadsOfALoad) {
  const unsigned Default = DecodeThreads();
  {
    QSettings Settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("pictoria"),
                       QStringLiteral("pictoria"));
    Settings.setValue(QStringLiteral("Loading/DecodeThreads"), 1);
  }
  Form = NewForm();
  EXPECT_EQ(DecodeThreads(), 1u);
  {
    QSettings Settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("pictoria"),
                       QStringLiteral("pictoria"));
    Settings.setValue(QStringLiteral("Loading/DecodeThreads"), 1000);
  }
  Form = NewForm();
  EXPECT_EQ(DecodeThreads(), Default);
  {
    QSettings Settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("pictoria"),
                       QStringLiteral("pictoria"));
    Settings.remove(QStringLiteral("Loading/DecodeThreads"));
  }
  Form = NewForm();
  EXPECT_EQ(DecodeThreads(), Default);
}

TEST_F(ViewingTest, FitShowsTheWholeImageAndFollowsTheView) {
  const QColor Edge(220, 20, 30), Inner(20, 160, 40);
  const QString Path = Write(QStringLiteral("photo.bmp"), FramedBmp(3000, 2000, 60, Edge, Inner));
  Load(Path);
  ASSERT_EQ(Panel(2), QStringLiteral("3000 x 2000"));
  EXPECT_EQ(Shown(), QSize(3000, 2000)); // natural size is the default
  EXPECT_EQ(Panel(3), QString());
  EXPECT_FALSE(Form->FitToWindow());

  Press(QKeySequence(Qt::Key_F));
  EXPECT_TRUE(Form->FitToWindow());
  for (int Round = 0; Round < 2; ++Round) {
    const QSize C = Client();
    const QSize S = Shown();
    EXPECT_LE(S.width(), C.width());
    EXPECT_LE(S.height(), C.height());
    EXPECT_TRUE(S.width() == C.width() || S.height() == C.height());
    EXPECT_NEAR(double(S.width()) / S.height(), 1.5, 1.5 / S.height() + 1.0 / S.height());
    EXPECT_EQ(Form->Image1->pos(), QPoint((C.width() - S.width()) / 2, (C.height() - S.height()) / 2));
    EXPECT_EQ(Form->imgFrame->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(Form->imgFrame->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(Panel(2), QStringLiteral("3000 x 2000")); // the status keeps the natural size
    EXPECT_EQ(Panel(3), QString::number(qRound(100.0 * S.width() / 3000)) + QLatin1Char('%'));

    // The view shows all four sides of the frame, the inside, and the background around.
    const QImage View = Form->imgFrame->viewport()->grab().toImage();
    const QRect R = Form->Image1->geometry();
    const QPoint Mid = R.center();
    for (const QPoint P : {QPoint(R.left() + 2, Mid.y()), QPoint(R.right() - 2, Mid.y()),
                           QPoint(Mid.x(), R.top() + 2), QPoint(Mid.x(), R.bottom() - 2)})
      EXPECT_EQ(View.pixelColor(P), Edge) << P.x() << "," << P.y();
    EXPECT_EQ(View.pixelColor(Mid), Inner);
    const QPoint Outside =
        S.width() == C.width() ? QPoint(Mid.x(), R.top() - 3) : QPoint(R.left() - 3, Mid.y());
    EXPECT_EQ(View.pixelColor(Outside), QColor(Qt::white));

    // A larger window fits again.
    Form->resize(1000, 760);
    test::Settle();
  }

  // F again: the natural size, scrolled.
  Press(QKeySequence(Qt::Key_F));
  EXPECT_FALSE(Form->FitToWindow());
  EXPECT_EQ(Shown(), QSize(3000, 2000));
  EXPECT_EQ(Panel(3), QString());
  EXPECT_GT(Form->imgFrame->horizontalScrollBar()->maximum(), 0);

  // A small image is never scaled up.
  Press(QKeySequence(Qt::Key_F));
  Load(Write(QStringLiteral("small.bmp"), test::MakeBmp(40, 30)));
  EXPECT_EQ(Shown(), QSize(40, 30));
  EXPECT_EQ(Panel(3), QString());
}

TEST_F(ViewingTest, ZoomStepsAndNaturalSize) {
  Load(Write(QStringLiteral("z.bmp"), test::MakeBmp(400, 300)));
  struct TStep {
    QKeySequence Keys;
    QSize Size;
    const char* Text;
  };
  const QKeySequence In(Qt::CTRL | Qt::Key_Plus), InUs(Qt::CTRL | Qt::Key_Equal),
      Out(Qt::CTRL | Qt::Key_Minus), Natural(Qt::CTRL | Qt::Key_0);
  const TStep Steps[] = {
      {In, {600, 450}, "150%"},  {InUs, {800, 600}, "200%"},
      {Out, {600, 450}, "150%"}, {Out, {400, 300}, ""},
      {Out, {267, 200}, "67%"},  {Out, {200, 150}, "50%"},
      {Out, {133, 100}, "33%"},  {Out, {100, 75}, "25%"},
      {Out, {100, 75}, "25%"}, // the smallest step holds
      {Natural, {400, 300}, ""}, {In, {600, 450}, "150%"},
      {Natural, {400, 300}, ""},
  };
  for (const TStep& S : Steps) {
    Press(S.Keys);
    EXPECT_EQ(Shown(), S.Size) << S.Keys.toString().toStdString() << " to " << S.Text;
    EXPECT_EQ(Panel(3), QString::fromLatin1(S.Text));
  }
  for (int i = 0; i < 12; ++i)
    Press(In);
  EXPECT_EQ(Shown(), QSize(3200, 2400)); // 800 % is the largest step
  EXPECT_EQ(Panel(3), QStringLiteral("800%"));

  // A zoom holds for the shown image only; the next one shows at its natural size.
  Load(Write(QStringLiteral("next.bmp"), test::MakeBmp(50, 40)));
  EXPECT_EQ(Shown(), QSize(50, 40));
  EXPECT_EQ(Panel(3), QString());

  // Zooming out from a fitted image goes below it only to the steps.
  Load(Write(QStringLiteral("big.bmp"), test::MakeBmp(3000, 2000)));
  Press(QKeySequence(Qt::Key_F));
  const QSize Fitted = Shown();
  ASSERT_LT(Fitted.width(), 3000 / 3);
  Press(Out); // there is no step below
  EXPECT_EQ(Shown(), Fitted);
  Press(In);
  EXPECT_EQ(Shown(), QSize(750, 500));
  Press(Natural);
  EXPECT_EQ(Shown(), QSize(3000, 2000));
  Press(QKeySequence(Qt::Key_F)); // from a zoom, F fits
  EXPECT_EQ(Shown(), Fitted);
  EXPECT_TRUE(Form->FitToWindow());
}

TEST_F(ViewingTest, WheelZoomKeepsThePointerSpotAndDragPans) {
  // An image larger than the view: the pointer spot stays on the same image pixel.
  Load(Write(QStringLiteral("w.bmp"), test::MakeBmp(1000, 800)));
  QWidget* View = Form->imgFrame->viewport();
  ASSERT_EQ(Form->Image1->pos(), QPoint(0, 0));
  const QPoint At(200, 150);
  auto ImagePixelAt = [&](QPoint P) {
    const QPointF InImage = QPointF(P + Scroll() - Form->Image1->pos());
    return QPointF(InImage.x() / Form->ViewScale(), InImage.y() / Form->ViewScale());
  };
  for (int Notches : {1, 2, -1}) {
    QWheelEvent Wheel(QPointF(At), QPointF(View->mapToGlobal(At)), QPoint(), QPoint(0, 120 * Notches),
                      Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(View, &Wheel);
    test::Settle();
    const QPointF Spot = ImagePixelAt(At);
    EXPECT_NEAR(Spot.x(), 200, 1.0) << Notches;
    EXPECT_NEAR(Spot.y(), 150, 1.0) << Notches;
  }
  EXPECT_EQ(Panel(3), QStringLiteral("200%")); // 150, 300, then 200
  // Half a notch does nothing yet; the other half makes the step.
  for (int Half = 0; Half < 2; ++Half) {
    QWheelEvent Wheel(QPointF(At), QPointF(View->mapToGlobal(At)), QPoint(), QPoint(0, 60), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(View, &Wheel);
    EXPECT_EQ(Panel(3), QString::fromLatin1(Half == 0 ? "200%" : "300%"));
  }

  // Dragging the image moves it with the pointer; the cursor tells it can be dragged.
  EXPECT_EQ(View->cursor().shape(), Qt::OpenHandCursor);
  const QPoint Before = Scroll();
  ASSERT_GT(Before.x(), 40);
  ASSERT_GT(Before.y(), 20);
  SendMouse(QEvent::MouseButtonPress, QPoint(200, 200), Qt::LeftButton);
  SendMouse(QEvent::MouseMove, QPoint(240, 220), Qt::LeftButton);
  EXPECT_EQ(View->cursor().shape(), Qt::ClosedHandCursor);
  SendMouse(QEvent::MouseButtonRelease, QPoint(240, 220), Qt::NoButton);
  EXPECT_EQ(Scroll(), Before - QPoint(40, 20));
  SendMouse(QEvent::MouseMove, QPoint(100, 100), Qt::NoButton); // released: no more panning
  EXPECT_EQ(Scroll(), Before - QPoint(40, 20));

  // An image that fits cannot be dragged.
  Press(QKeySequence(Qt::CTRL | Qt::Key_0));
  Press(QKeySequence(Qt::Key_F));
  EXPECT_EQ(View->cursor().shape(), Qt::ArrowCursor);
  SendMouse(QEvent::MouseButtonPress, QPoint(200, 200), Qt::LeftButton);
  SendMouse(QEvent::MouseMove, QPoint(240, 220), Qt::LeftButton);
  SendMouse(QEvent::MouseButtonRelease, QPoint(240, 220), Qt::NoButton);
  EXPECT_EQ(Scroll(), QPoint(0, 0));
}

TEST_F(ViewingTest, FullScreenAndBackRestoresTheLayout) {
  for (const char* Name : {"f1.bmp", "f2.bmp", "f3.bmp", "f4.bmp"})
    Write(QLatin1String(Name), test::MakeBmp(30, 20));
  Form->FileBrowser->ListFolderPath(Dir.path());
  QTreeView* Files = Form->FileBrowser->vstFiles;
  ASSERT_EQ(Files->model()->rowCount(), 4);
  Files->setFocus();
  Files->setCurrentIndex(Files->model()->index(0, 0));
  test::Settle();
  Form->Splitter2->setSizes({230, 560});
  test::Settle();
  const QList<int> Sizes = Form->Splitter2->sizes();
  const QRect Geometry = Form->geometry();

  auto FileAt = [&](int Row) { return Files->model()->index(Row, 0).data().toString(); };
  auto Key = [&](int K) {
    QKeyEvent E(QEvent::KeyPress, K, Qt::NoModifier);
    QCoreApplication::sendEvent(Form->imgFrame, &E);
    test::Settle();
  };
  // Entered by F11 and by a double-click; left by Esc, F11 and a double-click.
  struct TWay {
    std::function<void()> Enter, Leave;
  };
  auto DoubleClick = [&] {
    SendMouse(QEvent::MouseButtonDblClick, QPoint(20, 20), Qt::LeftButton);
    test::Settle();
  };
  const TWay Ways[] = {
      {[&] { Press(QKeySequence(Qt::Key_F11)); }, [&] { Press(QKeySequence(Qt::Key_Escape)); }},
      {DoubleClick, [&] { Press(QKeySequence(Qt::Key_F11)); }},
      {[&] { Press(QKeySequence(Qt::Key_F11)); }, DoubleClick}};
  for (const TWay& Way : Ways) {
    Way.Enter();
    ASSERT_TRUE(Form->FullScreen());
    EXPECT_FALSE(Form->TopPanel->isVisible());
    EXPECT_FALSE(Form->FileBrowser->isVisible());
    EXPECT_FALSE(Form->StatusBar1->isVisible());
    EXPECT_EQ(Form->imgFrame->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(Form->imgFrame->geometry().size(), Form->size()); // just the image

    // The keys move through the folder's files.
    Files->setCurrentIndex(Files->model()->index(0, 0));
    test::Settle();
    Key(Qt::Key_Right);
    EXPECT_EQ(Panel(0), FileAt(1));
    Key(Qt::Key_Down);
    EXPECT_EQ(Panel(0), FileAt(2));
    Key(Qt::Key_Left);
    EXPECT_EQ(Panel(0), FileAt(1));
    Key(Qt::Key_End);
    EXPECT_EQ(Panel(0), FileAt(3));
    Key(Qt::Key_Home);
    EXPECT_EQ(Panel(0), FileAt(0));

    Way.Leave();
    EXPECT_FALSE(Form->FullScreen());
    EXPECT_TRUE(Form->TopPanel->isVisible());
    EXPECT_TRUE(Form->FileBrowser->isVisible());
    EXPECT_TRUE(Form->StatusBar1->isVisible());
    EXPECT_NE(Form->imgFrame->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(Form->Splitter2->sizes(), Sizes);
    EXPECT_EQ(Form->geometry(), Geometry);
  }
  // Esc does nothing outside full screen.
  for (QAction* A : Form->actions())
    if (A->shortcuts().contains(QKeySequence(Qt::Key_Escape))) {
      EXPECT_FALSE(A->isEnabled());
    }
}

TEST_F(ViewingTest, AnimationKeepsCyclingInFullScreen) {
  const test::TBytes Gif =
      test::TGIFBuilder().Header(2, 1).Image(0, 0, 2, 1, {1, 1}).Image(0, 0, 2, 1, {2, 2}).Trailer().Bytes;
  Load(Write(QStringLiteral("anim.gif"),
             QByteArray(reinterpret_cast<const char*>(Gif.data()), qsizetype(Gif.size()))));
  ASSERT_NE(Form->GifThread(), nullptr);
  Press(QKeySequence(Qt::Key_F11));
  ASSERT_TRUE(Form->FullScreen());
  EXPECT_TRUE(Form->GifThread()->isRunning());
  // The frames are drawn at the image's own size, whatever the shown size.
  Press(QKeySequence(Qt::CTRL | Qt::Key_Plus));
  EXPECT_EQ(Shown(), QSize(3, 2));
  EXPECT_EQ(Form->Image1->NaturalSize(), QSize(2, 1));
  EXPECT_TRUE(Form->GifThread()->isRunning());
  Press(QKeySequence(Qt::Key_Escape));
  EXPECT_TRUE(Form->GifThread()->isRunning());
}

TEST_F(ViewingTest, TheChoiceAndTheWindowSurviveARestart) {
  Form->resize(700, 560);
  Form->Splitter2->setSizes({260, 600});
  Form->FileBrowser->Splitter1->setSizes({150, 300});
  test::Settle();
  const int BrowserWidth = Form->Splitter2->sizes().at(0);
  const int TreeHeight = Form->FileBrowser->Splitter1->sizes().at(0);
  Press(QKeySequence(Qt::Key_F));
  Press(QKeySequence(Qt::Key_F11)); // closing in full screen remembers the window from before
  Form->close();
  Form.reset();
  const QString File = Config.filePath(QStringLiteral("pictoria/pictoria.ini"));
  ASSERT_TRUE(QFileInfo::exists(File));

  Form = std::make_unique<TMainForm>(nullptr, 1033);
  EXPECT_TRUE(Form->FitToWindow());
  Form->RestoreWindowState();
  Form->show();
  test::Settle();
  EXPECT_FALSE(Form->FullScreen());
  EXPECT_EQ(Form->size(), QSize(700, 560));
  EXPECT_EQ(Form->Splitter2->sizes().at(0), BrowserWidth);
  EXPECT_EQ(Form->FileBrowser->Splitter1->sizes().at(0), TreeHeight);
  Load(Write(QStringLiteral("big.bmp"), test::MakeBmp(3000, 2000)));
  EXPECT_LE(Shown().width(), Client().width());
  EXPECT_LE(Shown().height(), Client().height());

  // Natural size is remembered the same way.
  Press(QKeySequence(Qt::Key_F));
  Form->close();
  Form.reset();
  EXPECT_FALSE(TMainForm(nullptr, 1033).FitToWindow());
}

TEST_F(ViewingTest, FirstRunSuitsTheScreen) {
  Form.reset();
  TMainForm Fresh(nullptr, 1033);
  Fresh.RestoreWindowState();
  const QRect Screen = Fresh.screen()->availableGeometry();
  EXPECT_EQ(Fresh.size(), (Screen.size() * 3 / 4).expandedTo(QSize(500, 400)).boundedTo(Screen.size()));
  EXPECT_LE((Fresh.geometry().center() - Screen.center()).manhattanLength(), 2);
  EXPECT_FALSE(Fresh.FitToWindow());
}

TEST_F(ViewingTest, ADroppedFileOrFolderOpens) {
  QDir(Dir.path()).mkdir(QStringLiteral("sub"));
  const QString Sub = Dir.filePath(QStringLiteral("sub"));
  test::WriteFile(Sub + QStringLiteral("/a.bmp"), test::MakeBmp(12, 9));
  test::WriteFile(Sub + QStringLiteral("/dropped.bmp"), test::MakeBmp(31, 17));

  auto Drop = [&](const QList<QUrl>& Urls) {
    QMimeData Data;
    Data.setUrls(Urls);
    const QPointF At(Form->width() / 2.0, Form->height() / 2.0);
    QDragEnterEvent Enter(At.toPoint(), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(Form.get(), &Enter);
    const bool Accepted = Enter.isAccepted();
    if (Accepted) {
      QDropEvent Dropped(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(Form.get(), &Dropped);
    }
    for (int i = 0; i < 3; ++i)
      test::Settle();
    return Accepted;
  };

  EXPECT_TRUE(Form->acceptDrops());
  EXPECT_TRUE(Drop({QUrl::fromLocalFile(Sub + QStringLiteral("/dropped.bmp"))}));
  EXPECT_EQ(Panel(0), QStringLiteral("dropped.bmp"));
  EXPECT_EQ(Panel(2), QStringLiteral("31 x 17"));
  EXPECT_EQ(Form->FileBrowser->FileModel()->rowCount(), 2);

  // A folder lists its files; addresses that are not local files are refused.
  EXPECT_TRUE(Drop({QUrl::fromLocalFile(Dir.path())}));
  EXPECT_EQ(Form->FileBrowser->FileModel()->rowCount(), 0);
  EXPECT_FALSE(Drop({QUrl(QStringLiteral("https://example.org/x.png"))}));
}

TEST_F(ViewingTest, LettersContinuingASearchStayInTheTree) {
  const int Interval = QApplication::keyboardInputInterval();
  QApplication::setKeyboardInputInterval(3600 * 1000); // a search never times out here
  auto Override = [](QWidget* Target, int Key, const QString& Text) {
    QKeyEvent E(QEvent::ShortcutOverride, Key, Qt::NoModifier, Text);
    E.ignore();
    QCoreApplication::sendEvent(Target, &E);
    return E.isAccepted();
  };
  QTreeView* Files = Form->FileBrowser->vstFiles;
  // No search running: F is the shortcut.
  EXPECT_FALSE(Override(Files, Qt::Key_F, QStringLiteral("f")));
  QKeyEvent A(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(Files, &A);
  // Typed after "a", the F continues the search; in the other tree it is still the shortcut.
  EXPECT_TRUE(Override(Files, Qt::Key_F, QStringLiteral("f")));
  EXPECT_FALSE(Override(Form->FileBrowser->vstFolder, Qt::Key_F, QStringLiteral("f")));
  QApplication::setKeyboardInputInterval(Interval);
}

TEST_F(ViewingTest, PageKeysTurnThePagesOfAMultiPageFile) {
  const QColor Red(220, 20, 30), Green(20, 160, 40), Blue(30, 40, 210);
  const QString Path =
      Write(QStringLiteral("pages.tif"), PagedTiff({{4, 2, Red}, {6, 4, Green}, {4, 2, Blue}}));
  Load(Path);
  auto Key = [&](QObject* Target, int K) {
    QKeyEvent E(QEvent::KeyPress, K, Qt::NoModifier);
    QCoreApplication::sendEvent(Target, &E);
    test::Settle();
  };
  auto Color = [&] { return Form->Image1->Shown().pixelColor(0, 0); };
  struct TState {
    int Page;
    QColor Color;
    const char* Size;
  };
  auto Expect = [&](const TState& S, const char* After) {
    EXPECT_EQ(Form->PageIndex(), S.Page) << After;
    EXPECT_EQ(Panel(3), QStringLiteral("page %1 of 3").arg(S.Page + 1)) << After;
    EXPECT_EQ(Color(), S.Color) << After;
    EXPECT_EQ(Panel(0), QStringLiteral("pages.tif")) << After;
    EXPECT_EQ(Panel(2), QLatin1String(S.Size)) << After;
  };
  const TState First{0, Red, "4 x 2"}, Second{1, Green, "6 x 4"}, Third{2, Blue, "4 x 2"};
  ASSERT_EQ(Form->PageCount(), 3);
  Expect(First, "opening");

  // The keys of the view, and nothing past either end: the shown graphic is not even reloaded.
  QWidget* View = Form->imgFrame;
  const TGraphic* Shown = Form->LoadedPicture()->Graphic();
  Key(View, Qt::Key_PageUp);
  EXPECT_EQ(Form->LoadedPicture()->Graphic(), Shown);
  Expect(First, "Page Up on the first page");
  Key(View, Qt::Key_PageDown);
  Expect(Second, "Page Down");
  Key(View, Qt::Key_PageDown);
  Expect(Third, "Page Down twice");
  Shown = Form->LoadedPicture()->Graphic();
  Key(View, Qt::Key_PageDown);
  EXPECT_EQ(Form->LoadedPicture()->Graphic(), Shown);
  Expect(Third, "Page Down on the last page");
  Key(View, Qt::Key_PageUp);
  Expect(Second, "Page Up");

  // Ctrl with the keys works anywhere; in the file list the plain keys stay the list's.
  QTreeView* Files = Form->FileBrowser->vstFiles;
  QKeyEvent Override(QEvent::ShortcutOverride, Qt::Key_PageUp, Qt::ControlModifier);
  Override.ignore();
  QCoreApplication::sendEvent(Files, &Override);
  EXPECT_FALSE(Override.isAccepted()); // the list leaves the shortcut to the window
  Press(QKeySequence(Qt::CTRL | Qt::Key_PageUp));
  Expect(First, "Ctrl+Page Up");
  Key(Files, Qt::Key_PageDown);
  Expect(First, "Page Down in the file list");
  Press(QKeySequence(Qt::CTRL | Qt::Key_PageDown));
  Expect(Second, "Ctrl+Page Down");

  // Two turns before the load runs go two pages.
  Key(View, Qt::Key_PageDown);
  Expect(Third, "Page Down to the last page");
  QKeyEvent Up(QEvent::KeyPress, Qt::Key_PageUp, Qt::NoModifier);
  QCoreApplication::sendEvent(View, &Up);
  QCoreApplication::sendEvent(View, &Up);
  test::Settle();
  Expect(First, "two quick Page Ups");

  // A zoom holds while the pages turn, and shows after the page.
  Press(QKeySequence(Qt::CTRL | Qt::Key_Plus));
  EXPECT_EQ(Panel(3), QStringLiteral("page 1 of 3  150%"));
  Key(View, Qt::Key_PageDown);
  EXPECT_EQ(Panel(3), QStringLiteral("page 2 of 3  150%"));
  EXPECT_EQ(Form->Image1->size(), QSize(9, 6));

  // Another file opens at its first page (an EPS turns the pages of its TIFF preview); so does this
  // one, opened again.
  Load(Write(QStringLiteral("other.eps"), EpsWithPreview(PagedTiff({{2, 2, Blue}, {3, 3, Red}}))));
  EXPECT_EQ(Form->PageIndex(), 0);
  EXPECT_EQ(Panel(3), QStringLiteral("page 1 of 2"));
  EXPECT_EQ(Color(), Blue);
  Key(View, Qt::Key_PageDown);
  EXPECT_EQ(Panel(3), QStringLiteral("page 2 of 2"));
  EXPECT_EQ(Panel(2), QStringLiteral("3 x 3"));
  EXPECT_EQ(Color(), Red);
  Load(Path);
  Expect(First, "opening again");

  // A file of one page says nothing of pages, and its view keeps the keys for scrolling.
  Load(Write(QStringLiteral("single.tif"), PagedTiff({{6, 4, Green}})));
  EXPECT_EQ(Form->PageCount(), 1);
  EXPECT_EQ(Panel(2), QStringLiteral("6 x 4"));
  EXPECT_EQ(Panel(3), QString());
  Press(QKeySequence(Qt::CTRL | Qt::Key_PageDown));
  Key(View, Qt::Key_PageDown);
  EXPECT_EQ(Form->PageIndex(), 0);
  EXPECT_EQ(Panel(3), QString());
  EXPECT_EQ(Color(), Green);
  Load(Write(QStringLiteral("plain.bmp"), test::MakeBmp(5, 5)));
  EXPECT_EQ(Panel(3), QString());
  EXPECT_EQ(Form->PageCount(), 1);
}

TEST_F(ViewingTest, APageThatFailsKeepsThePagesAround) {
  const QColor Red(220, 20, 30), Blue(30, 40, 210);
  // The middle page is old-style JPEG, which is not read.
  Load(Write(QStringLiteral("broken.tif"), PagedTiff({{4, 3, Red}, {4, 3, Red, 6}, {4, 3, Blue}})));
  auto Key = [&](int K) {
    QKeyEvent E(QEvent::KeyPress, K, Qt::NoModifier);
    QCoreApplication::sendEvent(Form->imgFrame, &E);
    test::Settle();
  };
  Key(Qt::Key_PageDown);
  EXPECT_EQ(Panel(0), QStringLiteral("File format not supported"));
  EXPECT_EQ(Form->StatusBar1->FontColor, QColor(Qt::red));
  EXPECT_EQ(Panel(3), QStringLiteral("page 2 of 3"));
  EXPECT_EQ(Form->Image1->Shown(), QImage());
  Key(Qt::Key_PageDown);
  EXPECT_EQ(Panel(0), QStringLiteral("broken.tif"));
  EXPECT_EQ(Form->StatusBar1->FontColor, QColor(Qt::black));
  EXPECT_EQ(Panel(3), QStringLiteral("page 3 of 3"));
  EXPECT_EQ(Form->Image1->Shown().pixelColor(0, 0), Blue);
}

TEST_F(ViewingTest, PageTextSpeaksTheLanguageOfTheWindow) {
  Form.reset();
  TMainForm Chinese(nullptr, 2052);
  Chinese.show();
  Chinese.FileBrowser->SelectedFile =
      Write(QStringLiteral("zh.tif"), PagedTiff({{2, 2, Qt::red}, {2, 2, Qt::green}}));
  QCoreApplication::postEvent(&Chinese, std::make_unique<QEvent>(UM_LOADIMAGE).release());
  test::Settle();
  EXPECT_EQ(Chinese.StatusBar1->Panels[3].Text, QString::fromUtf8("第 1 页，共 2 页"));
}

} // namespace
} // namespace pictoria
