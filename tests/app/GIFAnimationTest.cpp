// The viewer's GIF path: which files cycle, how frames are drawn and paced, and when the cycling stops.
#include "AppTestSupport.h"
#include "gif/GIFTestUtil.h"
#include "support/TestSupport.h"

#include "app/ColorPickerButton.h"
#include "app/Main.h"
#include "platform/Bitmap.h"
#include "platform/Picture.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace pictoria {
namespace {

using test::TBytes;
using test::TGIFBuilder;

// Colours of the builder's global table: entry i is (i, 2 i, 3 i).
QColor Entry(int i) {
  return QColor(i, 2 * i, 3 * i);
}

QByteArray ToBytes(const TBytes& Bytes) {
  return QByteArray(reinterpret_cast<const char*>(Bytes.data()), qsizetype(Bytes.size()));
}

// Two opaque frames that cover the 2 x 1 screen: colours 1 and 2.
TBytes TwoFrames() {
  return TGIFBuilder().Header(2, 1).Image(0, 0, 2, 1, {1, 1}).Image(0, 0, 2, 1, {2, 2}).Trailer().Bytes;
}

class GIFAnimationTest : public ::testing::Test {
protected:
  void SetUp() override {
    Shell->Desktop = Dir.path();
    Shell->Documents = Dir.path();
    Form = std::make_unique<TMainForm>(nullptr, 1033);
    Form->resize(800, 600);
    Form->show();
    test::Settle();
  }

  QString Write(const char* Name, const QByteArray& Bytes) {
    const QString Path = Dir.filePath(QLatin1String(Name));
    test::WriteFile(Path, Bytes);
    return Path;
  }
  void Load(const QString& Path) {
    Form->FileBrowser->SelectedFile = Path;
    QCoreApplication::postEvent(Form.get(), std::make_unique<QEvent>(UM_LOADIMAGE).release());
    test::Settle();
  }
  QString Panel(int Index) const { return Form->StatusBar1->Panels[std::size_t(Index)].Text; }

  // The colour drawn at (X, Y) of the image control's canvas; invalid while it has none.
  QColor CanvasPixel(int X, int Y) const {
    const TBitmap* Canvas = Form->Image1->CanvasIfAny();
    if (!Canvas || X >= Canvas->Width() || Y >= Canvas->Height()) return QColor();
    std::uint8_t P[4];
    Canvas->RowToRGBA(Y, X, 1, P);
    return QColor(P[0], P[1], P[2]);
  }
  // Runs the event loop for Ms milliseconds.
  static void Spin(int Ms) {
    QElapsedTimer Clock;
    Clock.start();
    while (Clock.elapsed() < Ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
  }
  // Runs the event loop until Done holds (true) or Ms milliseconds have passed (false).
  template <typename F> static bool SpinUntil(F Done, int Ms = 3000) {
    QElapsedTimer Clock;
    Clock.start();
    while (!Done()) {
      if (Clock.elapsed() > Ms) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
    return true;
  }

  QTemporaryDir Dir;
  test::TShellScope Shell;
  std::unique_ptr<TMainForm> Form;
};

TEST_F(GIFAnimationTest, TwoFramesCycleEveryHalfSecond) {
  Load(Write("two.gif", ToBytes(TwoFrames())));
  ASSERT_NE(Form->GifThread(), nullptr);
  EXPECT_EQ(Panel(0), QStringLiteral("two.gif"));
  EXPECT_EQ(Panel(2), QStringLiteral("2 x 1"));
  EXPECT_EQ(Form->StatusBar1->FontColor, QColor(Qt::black));
  EXPECT_EQ(Form->Image1->size(), QSize(2, 1));
  EXPECT_EQ(Form->LoadedPicture()->Graphic(), nullptr); // the thread holds the picture
  EXPECT_FALSE(Form->LoadBusy());

  // Record every change of the drawn colour: background, frame 0, frame 1, frame 0 again.
  QElapsedTimer Clock;
  Clock.start();
  std::vector<std::pair<QColor, qint64>> Changes;
  SpinUntil(
      [&] {
        const QColor Now = CanvasPixel(1, 0);
        if (Now.isValid() && (Changes.empty() || Changes.back().first != Now))
          Changes.emplace_back(Now, Clock.elapsed());
        return Changes.size() >= 4;
      },
      4000);
  ASSERT_EQ(Changes.size(), 4u);
  EXPECT_EQ(Changes[0].first, QColor(Qt::white));
  EXPECT_EQ(Changes[1].first, Entry(1));
  EXPECT_EQ(Changes[2].first, Entry(2));
  EXPECT_EQ(Changes[3].first, Entry(1));
  // Roughly half a second apart (generous bounds: the machine may be busy).
  for (std::size_t i = 1; i < Changes.size(); ++i) {
    const qint64 Gap = Changes[i].second - Changes[i - 1].second;
    EXPECT_GT(Gap, 350) << i;
    EXPECT_LT(Gap, 1200) << i;
  }
  // What the control shows is its canvas.
  EXPECT_EQ(Form->Image1->Shown().size(), QSize(2, 1));
}

TEST_F(GIFAnimationTest, FramesAccumulateAndTheBackgroundIsReadOnce) {
  // Screen 3 x 1. Frame 0 covers pixels 0 and 1 with colour 1. Frame 1 covers all three, with colour 2
  // at pixel 1 and the transparent index 3 elsewhere.
  const TBytes Bytes = TGIFBuilder()
                           .Header(3, 1)
                           .Image(0, 0, 2, 1, {1, 1})
                           .GraphicControl(0x01, 3)
                           .Image(0, 0, 3, 1, {3, 2, 3})
                           .Trailer()
                           .Bytes;
  Form->btnBkColor->SetSelectedColor(QColor(250, 240, 230));
  Load(Write("layers.gif", ToBytes(Bytes)));
  ASSERT_NE(Form->GifThread(), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return CanvasPixel(0, 0) == Entry(1); }));
  EXPECT_EQ(CanvasPixel(1, 0), Entry(1));
  EXPECT_EQ(CanvasPixel(2, 0), QColor(250, 240, 230)); // no frame has drawn here

  // A new background colour does not reach what is drawn.
  Form->btnBkColor->SetSelectedColor(QColor(0, 200, 0));
  ASSERT_TRUE(
      SpinUntil([&] { return Form->GifThread()->FrameIndex() == 1 && CanvasPixel(1, 0) == Entry(2); }));
  EXPECT_EQ(CanvasPixel(0, 0), Entry(1));              // transparent: frame 0 stays visible
  EXPECT_EQ(CanvasPixel(2, 0), QColor(250, 240, 230)); // transparent and never drawn: the first background
}

TEST_F(GIFAnimationTest, SelectingAnotherFileStopsTheAnimation) {
  Load(Write("two.gif", ToBytes(TwoFrames())));
  ASSERT_TRUE(SpinUntil([&] { return Form->GifThread() && Form->GifThread()->FrameIndex() >= 0; }));
  const QString Other = Write("other.bmp", test::MakeBmp(6, 4));
  QElapsedTimer Clock;
  Clock.start();
  Load(Other);
  EXPECT_LT(Clock.elapsed(), 750); // within about half a second
  EXPECT_EQ(Form->GifThread(), nullptr);
  EXPECT_EQ(Panel(2), QStringLiteral("6 x 4"));
  EXPECT_EQ(Form->Image1->CanvasIfAny(), nullptr);
  Spin(700); // no late frame lands on the new picture
  EXPECT_EQ(Form->Image1->CanvasIfAny(), nullptr);
  EXPECT_EQ(Form->Image1->Shown().pixelColor(0, 0), QColor(200, 30, 40));
}

TEST_F(GIFAnimationTest, ClosingTheWindowStopsTheAnimationFirst) {
  Load(Write("two.gif", ToBytes(TwoFrames())));
  ASSERT_TRUE(SpinUntil([&] { return Form->GifThread() && Form->GifThread()->FrameIndex() >= 0; }));
  Form->close();
  EXPECT_EQ(Form->GifThread(), nullptr);
  EXPECT_EQ(Form->LoadedPicture(), nullptr);
  const QColor Last = CanvasPixel(0, 0);
  Spin(700);
  EXPECT_EQ(CanvasPixel(0, 0), Last);
  Form.reset();
}

TEST_F(GIFAnimationTest, WhichFilesCycle) {
  const QByteArray One = ToBytes(TGIFBuilder().Header(2, 1).Image(0, 0, 2, 1, {3, 1}).Trailer().Bytes);
  const QByteArray Two = ToBytes(TwoFrames());
  struct TCase {
    const char* Name;
    QByteArray Bytes;
    bool Cycles;
  };
  for (const TCase& C : {TCase{"one.gif", One, false}, TCase{"X.GIF", Two, true},
                         TCase{"Mixed.Gif", Two, true}, TCase{"ONE.GIF", One, false}}) {
    SCOPED_TRACE(C.Name);
    Load(Write(C.Name, C.Bytes));
    EXPECT_EQ(Form->GifThread() != nullptr, C.Cycles);
    EXPECT_EQ(Panel(0), QLatin1String(C.Name));
    EXPECT_EQ(Panel(2), QStringLiteral("2 x 1"));
    if (!C.Cycles) {
      // One frame is shown like any other picture.
      ASSERT_NE(Form->LoadedPicture()->Graphic(), nullptr);
      EXPECT_EQ(Form->LoadedPicture()->Graphic()->ClassType().Name, std::string("TGIFImage"));
      const QImage Shown = Form->Image1->Shown();
      ASSERT_EQ(Shown.size(), QSize(2, 1));
      EXPECT_EQ(Shown.pixelColor(0, 0), Entry(3));
      EXPECT_EQ(Shown.pixelColor(1, 0), Entry(1));
    }
  }
}

TEST_F(GIFAnimationTest, AGifWithoutFramesShowsTheBackground) {
  Form->btnBkColor->SetSelectedColor(QColor(10, 20, 30));
  Load(Write("empty.gif", ToBytes(TGIFBuilder().Header(5, 3).Trailer().Bytes)));
  EXPECT_EQ(Form->StatusBar1->FontColor, QColor(Qt::black));
  EXPECT_EQ(Panel(0), QStringLiteral("empty.gif"));
  EXPECT_EQ(Panel(2), QStringLiteral("5 x 3"));
  ASSERT_NE(Form->GifThread(), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return CanvasPixel(4, 2) == QColor(10, 20, 30); }));
  Spin(700);
  EXPECT_EQ(Form->GifThread()->FrameIndex(), -1);
  EXPECT_EQ(CanvasPixel(0, 0), QColor(10, 20, 30));
}

// Fails in the middle of its transfer, with its progress sequence open.
class TFailingGraphic : public TBitmap {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }
  void LoadFromStream(TStream&) override {
    Progress(this, psStarting, 0, false, TRect{}, "Transfering...");
    Progress(this, psRunning, 40, false, TRect{}, "Transfering...");
    throw EReadError();
  }
};
const TGraphicClass TFailingGraphic::Class{"TFailingGraphic", &TBitmap::Class,
                                           &CreateGraphic<TFailingGraphic>, nullptr};

TEST_F(GIFAnimationTest, LoadsNeitherOpenDialogsNorLeaveProgressBehind) {
  // Any modal window that opens is recorded and closed again, so the test cannot hang on one.
  QStringList Dialogs;
  QTimer Watch;
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    if (QWidget* Modal = QApplication::activeModalWidget()) {
      Dialogs << Modal->windowTitle();
      Modal->close();
    }
  });
  Watch.start(10);

  // A bitmap whose data ends early loads with a warning, shown in black in the status bar.
  QByteArray Cut = test::MakeBmp(20, 20);
  Cut.chop(600);
  Load(Write("cut.bmp", Cut));
  EXPECT_TRUE(Dialogs.isEmpty());
  EXPECT_EQ(Panel(0), QStringLiteral("cut.bmp"));
  EXPECT_EQ(Panel(2), QStringLiteral("20 x 20"));
  EXPECT_EQ(Panel(3), QStringLiteral("Bitmap data ends before the image is complete."));
  EXPECT_EQ(Form->StatusBar1->FontColor, QColor(Qt::black));

  // The next load clears it.
  Load(Write("whole.bmp", test::MakeBmp(3, 3)));
  EXPECT_EQ(Panel(3), QString());

  // A load that fails in its transfer hides the progress bar.
  TPicture::RegisterFileFormat("tsf", "failing test images", TFailingGraphic::Class);
  Load(Write("broken.tsf", "x"));
  TPicture::UnregisterGraphicClass(TFailingGraphic::Class);
  EXPECT_EQ(Panel(0), QStringLiteral("File format not supported"));
  EXPECT_FALSE(Form->ImgProgress->isVisible());
  EXPECT_FALSE(Form->LoadBusy());
  EXPECT_TRUE(Dialogs.isEmpty());
}

} // namespace
} // namespace pictoria
