/*
 * Drives the main window in-process through layout, language choice, centring, loading, error
 * reporting, cancelling slow loads, keyboard stepping, decoding ahead and the thumbnail switch.
 * Each fixture test gets a fresh 800 x 600 window whose shell Desktop and Documents point at a
 * temporary folder. Load sets the browser's selected file and posts UM_LOADIMAGE, so each load
 * goes through the event queue the way a selection does. TSlowGraphic, steered by three atomics
 * that the test resets, holds a load open so a test can watch the progress bar and cancel it.
 */
#include "AppTestSupport.h"
#include "support/TestSupport.h"

#include "app/ColorPickerButton.h"
#include "app/KeysWindow.h"
#include "app/Main.h"
#include "app/ThumbnailView.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <atomic>

namespace pictoria {
namespace {

// Reports progress until it is released (then loads as a 60 x 20 bitmap) or cancelled through its
// notification.
std::atomic<bool> GSlowRelease{false};
// 0 is the value the test resets it to before each phase; only the graphic writes 1 or 2.
std::atomic<int> GSlowEnds{0}; // 1 loaded, 2 cancelled
// Set as soon as the load begins; tests poll it so that they act only once the slow load is really
// running.
std::atomic<bool> GSlowStarted{false};
class TSlowGraphic : public TBitmap {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }
  // The stream is never read, so the file's content does not matter; the picture comes only from
  // SetPixelFormat and SetSize.
  void LoadFromStream(TStream&) override {
    GSlowStarted = true;
    Progress(this, psStarting, 0, false, TRect{}, "Loading data...");
    try {
      // GSlowRelease is checked before every step, so a release made before the load starts ends
      // the loop at once.
      for (int i = 0; !GSlowRelease; ++i) {
        Progress(this, psRunning, std::uint8_t(i % 100), false, TRect{}, "Loading data...");
        QThread::msleep(1);
      }
    } catch (const EAbort&) {
      GSlowEnds = 2;
      // Rethrown after the record so the caller still sees the cancellation.
      throw;
    }
    SetPixelFormat(pf24bit);
    // This size is what the status bar later reports as "60 x 20".
    SetSize(60, 20);
    Progress(this, psEnding, 100, false, TRect{}, "Loading data...");
    GSlowEnds = 1;
  }
};
// Parented on TBitmap::Class and built by CreateGraphic, so registering a file extension for it
// makes files with that extension load through it.
const TGraphicClass TSlowGraphic::Class{"TSlowGraphic", &TBitmap::Class, &CreateGraphic<TSlowGraphic>,
                                        nullptr};

class MainFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fixed English locale keeps size texts such as "3.6 KB" in one format whatever the
    // machine's locale is.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Shell->Desktop = Dir.path();
    Shell->Documents = Dir.path();
    Form = std::make_unique<TMainForm>(nullptr, 1033);
    Form->resize(800, 600);
    Form->show();
    test::Settle();
  }
  // Restores the C locale so the default set in SetUp does not reach later tests.
  void TearDown() override { QLocale::setDefault(QLocale::c()); }

  // The handler runs from the event loop and not from a direct call; Settle is then relied on to
  // let the load finish before anything is checked.
  void Load(const QString& Path) {
    Form->FileBrowser->SelectedFile = Path;
    QCoreApplication::postEvent(Form.get(), std::make_unique<QEvent>(UM_LOADIMAGE).release());
    test::Settle();
  }
  // As these tests use them, panel 0 holds the file name or the error text, panel 1 the size and
  // panel 2 the dimensions.
  QString Panel(int Index) const { return Form->StatusBar1->Panels[std::size_t(Index)].Text; }
  QRect ImageRect() const { return Form->Image1->geometry(); }
  // Read again after every change, because a scroll bar that appears takes room from the client
  // area.
  QSize Client() const { return Form->imgFrame->ClientSize(); }

  // Members are destroyed in reverse order, so the window goes before the shell scope and the
  // temporary folder it points at.
  QTemporaryDir Dir;
  test::TShellScope Shell;
  std::unique_ptr<TMainForm> Form;
};

TEST_F(MainFormTest, LayoutAndResizeRules) {
  EXPECT_EQ(Form->windowTitle(), QStringLiteral("Pictoria"));
  EXPECT_EQ(Form->minimumSize(), QSize(500, 400));
  Form->resize(300, 200);
  test::Settle();
  EXPECT_GE(Form->width(), 500);
  EXPECT_GE(Form->height(), 400);
  EXPECT_EQ(Form->TopPanel->height(), 33);
  EXPECT_EQ(Form->StatusBar1->height(), 20);
  EXPECT_EQ(Form->ImgProgress->parentWidget(), Form->StatusBar1);
  EXPECT_FALSE(Form->ImgProgress->isVisible());
  EXPECT_EQ(Form->imgFrame->Background(), QColor(Qt::white));

  // A 492-wide status bar puts the 128-wide progress bar at x 346, so it ends at 474 and leaves 18
  // pixels on the right.
  Form->StatusBar1->resize(492, 20);
  EXPECT_EQ(Form->ImgProgress->geometry(), QRect(346, 4, 128, 15));
  Form->TopPanel->resize(492, 33);
  // 437 + 45 = 482, leaving 10 pixels of the 492-wide panel to the right of the button.
  EXPECT_EQ(Form->btnBkColor->x(), 437);
  EXPECT_EQ(Form->btnBkColor->size(), QSize(45, 22));

  // Picking a colour on the button repaints the frame's background at once, with no separate apply
  // step.
  Form->btnBkColor->SetSelectedColor(QColor(10, 20, 30));
  EXPECT_EQ(Form->imgFrame->Background(), QColor(10, 20, 30));
}

TEST(MainFormLanguage, SystemLocaleChoosesTextsAndCharset) {
  test::TShellScope Shell;
  struct TCase {
    std::uint32_t LocaleId;
    int Language;
    int Charset;
    const char* AboutHint;
    const char* Custom;
  };
  // The first two IDs give languages 1 and 2, charsets 136 and 134 and Chinese texts; 1041 gets
  // the same English texts and zero values as 1033.
  const TCase Cases[] = {{3076, 1, 136, "關於本程式", "自訂顏色"},
                         {4100, 2, 134, "关于本程式", "自订颜色"},
                         {1041, 0, 0, "About", "Custom Colors"},
                         {1033, 0, 0, "About", "Custom Colors"}};
  for (const TCase& C : Cases) {
    // Built fresh for each ID and never shown, so the texts come from the constructor alone.
    TMainForm Form(nullptr, C.LocaleId);
    EXPECT_EQ(Form.UiLanguage(), C.Language) << C.LocaleId;
    EXPECT_EQ(Form.FontCharset(), C.Charset) << C.LocaleId;
    EXPECT_EQ(Form.btnAbout->toolTip(), QString::fromUtf8(C.AboutHint));
    EXPECT_EQ(Form.btnBkColor->CustomText(), QString::fromUtf8(C.Custom));
    // The pixel size is 11 for every language.
    EXPECT_EQ(Form.font().pixelSize(), 11);
  }
}

// With a client area 700 wide, for example, a 101-wide image sits at (700 - 101) / 2 = 299; the
// division truncates.
TEST_F(MainFormTest, CenterImageAlongEachAxisWhereItIsSmaller) {
  const QSize C = Client();
  ASSERT_GT(C.width(), 300);
  struct TCase {
    int Width, Height;
  };
  // The cases are smaller on both axes, exactly as wide as the view, 40 wider, and 7 taller than
  // the view.
  for (const TCase& T :
       {TCase{101, 51}, TCase{C.width(), 10}, TCase{C.width() + 40, 30}, TCase{30, C.height() + 7}}) {
    Form->Image1->resize(T.Width, T.Height);
    Form->CenterImage();
    const QSize Now = Client(); // a scroll bar may have taken room
    // An image exactly as wide as the view is not smaller, so it starts at 0.
    const int Left = Now.width() > T.Width ? (Now.width() - T.Width) / 2 : 0;
    const int Top = Now.height() > T.Height ? (Now.height() - T.Height) / 2 : 0;
    EXPECT_EQ(ImageRect(), QRect(Left, Top, T.Width, T.Height)) << T.Width << "x" << T.Height;
  }
  // After the oversized cases the scroll bars must go again, and the image is centred in the full
  // client area.
  Form->Image1->resize(101, 51);
  Form->CenterImage();
  EXPECT_EQ(Form->Image1->x(), (Client().width() - 101) / 2);
  EXPECT_EQ(Form->Image1->y(), (Client().height() - 51) / 2);
}

TEST_F(MainFormTest, LoadsAndShowsAFile) {
  const QString Path = Dir.filePath(QStringLiteral("small picture.bmp"));
  test::WriteFile(Path, test::MakeBmp(40, 30));
  Load(Path);
  EXPECT_FALSE(Form->LoadBusy());
  EXPECT_EQ(Panel(0), QStringLiteral("small picture.bmp"));
  // Each 40-pixel row takes 120 bytes, already a multiple of 4: 120 x 30 + 54 = 3654 bytes, and
  // 3654 / 1024 = 3.57, shown with one decimal.
  EXPECT_EQ(Panel(1), QStringLiteral("3.6 KB")); // 3654 bytes
  EXPECT_EQ(Panel(2), QStringLiteral("40 x 30"));
  EXPECT_EQ(Form->StatusBar1->FontColor, QColor(Qt::black));
  EXPECT_EQ(ImageRect(), QRect((Client().width() - 40) / 2, (Client().height() - 30) / 2, 40, 30));
  const QImage Shown = Form->Image1->Shown();
  ASSERT_EQ(Shown.size(), QSize(40, 30));
  // MakeBmp fills its pixels with this red.
  EXPECT_EQ(QColor(Shown.pixel(5, 5)), QColor(200, 30, 40));
  ASSERT_NE(Form->LoadedPicture(), nullptr);
  EXPECT_EQ(Form->LoadedPicture()->Width(), 40);

  // An image larger than the view sits at 0 along that axis and scrolls.
  const QString Wide = Dir.filePath(QStringLiteral("wide.bmp"));
  test::WriteFile(Wide, test::MakeBmp(2000, 10));
  Load(Wide);
  EXPECT_EQ(Panel(2), QStringLiteral("2000 x 10"));
  EXPECT_EQ(Form->Image1->x(), 0);
  // Only the too-wide axis starts at 0; the other is still centred.
  EXPECT_EQ(Form->Image1->y(), (Client().height() - 10) / 2);
  EXPECT_GT(Form->imgFrame->horizontalScrollBar()->maximum(), 0);
}

TEST_F(MainFormTest, ScrolledViewPaintsThePartInSight) {
  // 2000 x 10: the right half blue, the left half the builder's red.
  QByteArray Bytes = test::MakeBmp(2000, 10);
  // 2000 x 3 = 6000 is a multiple of 4, so the rows have no padding and each row starts 6000 bytes
  // after the previous one, past the 54-byte header.
  const int RowBytes = 2000 * 3;
  for (int y = 0; y < 10; ++y)
    for (int x = 1000; x < 2000; ++x) {
      char* P = Bytes.data() + 54 + y * RowBytes + x * 3;
      // Bitmap pixels are stored blue, green, red, so this byte makes the right half pure blue.
      P[0] = char(250);
      P[1] = 0;
      P[2] = 0;
    }
  const QString Path = Dir.filePath(QStringLiteral("halves.bmp"));
  test::WriteFile(Path, Bytes);
  Load(Path);
  // The control shows the loaded graphic itself, without a copy.
  EXPECT_EQ(Form->Image1->Graphic(), Form->LoadedPicture()->Graphic());
  QWidget* View = Form->imgFrame->viewport();
  // Five rows into the 10-row image, sampled at the image's own y position.
  const int Y = Form->Image1->y() + 5;
  EXPECT_EQ(View->grab().toImage().pixelColor(10, Y), QColor(200, 30, 40));
  // Scrolled fully right, a point 10 pixels in from the viewport's right edge falls in the blue
  // half.
  Form->imgFrame->horizontalScrollBar()->setValue(Form->imgFrame->horizontalScrollBar()->maximum());
  test::Settle();
  EXPECT_EQ(View->grab().toImage().pixelColor(View->width() - 10, Y), QColor(0, 0, 250));
}

// The window as the user sees it, grabbed in-process: the image is drawn where its widget sits.
TEST_F(MainFormTest, GrabbedWindowShowsTheLoadedImage) {
  const QString Path = Dir.filePath(QStringLiteral("shown.bmp"));
  test::WriteFile(Path, test::MakeBmp(40, 30));
  Load(Path);
  const QImage Window = Form->grab().toImage();
  ASSERT_FALSE(Window.isNull());
  // mapTo works in logical pixels, so the point is scaled by the grab's device pixel ratio to
  // index its pixels.
  const QPoint At = Form->Image1->mapTo(Form.get(), QPoint(5, 5)) * Window.devicePixelRatio();
  ASSERT_TRUE(Window.rect().contains(At));
  EXPECT_EQ(QColor(Window.pixel(At)), QColor(200, 30, 40));
}

TEST_F(MainFormTest, CorpusFileLoads) {
  const std::string Corpus = test::CorpusDir();
  // Skipped, not failed, when the corpus folder or the file in it is missing.
  if (Corpus.empty()) GTEST_SKIP() << "no corpus";
  const QString Path = QString::fromStdString(Corpus) + QStringLiteral("/bmp/pal8.bmp");
  if (!QFileInfo::exists(Path)) GTEST_SKIP() << "no pal8.bmp";
  Load(Path);
  EXPECT_EQ(Panel(0), QStringLiteral("pal8.bmp"));
  EXPECT_EQ(Panel(2), QStringLiteral("127 x 64"));
}

// Each case first loads a good 8 x 8 file, so the checks prove that an error also clears the
// previous picture's panels and image, not only that no picture shows.
TEST_F(MainFormTest, TheTwoRedErrors) {
  const QString Good = Dir.filePath(QStringLiteral("good.bmp"));
  test::WriteFile(Good, test::MakeBmp(8, 8));
  const QString Palette = Dir.filePath(QStringLiteral("colours.pal"));
  // A palette file of 768 bytes gets the format error, the same as a bitmap that has only the "BM"
  // signature.
  test::WriteFile(Palette, QByteArray(768, '\x10'));
  const QString Broken = Dir.filePath(QStringLiteral("broken.bmp"));
  test::WriteFile(Broken, "BM not really a bitmap");
  struct TCase {
    QString Path;
    const char* Text;
  };
  for (const TCase& C :
       {TCase{Dir.filePath(QStringLiteral("missing.bmp")), "Cannot open this file"},
        TCase{Palette, "File format not supported"}, TCase{Broken, "File format not supported"}}) {
    Load(Good);
    ASSERT_EQ(Panel(2), QStringLiteral("8 x 8"));
    Load(C.Path);
    EXPECT_EQ(Panel(0), QString::fromUtf8(C.Text)) << C.Path.toStdString();
    EXPECT_EQ(Panel(1), QString());
    EXPECT_EQ(Panel(2), QString());
    EXPECT_EQ(Form->StatusBar1->FontColor, QColor(Qt::red));
    // After an error the image widget is left 2 x 2 at the origin.
    EXPECT_EQ(ImageRect(), QRect(0, 0, 2, 2));
    EXPECT_TRUE(Form->Image1->Shown().isNull());
    EXPECT_FALSE(Form->LoadBusy());
  }
  // The texts follow the language.
  TMainForm Chinese(nullptr, 1028);
  Chinese.FileBrowser->SelectedFile = Palette;
  Chinese.HandleLoadRequest();
  test::Settle();
  EXPECT_EQ(Chinese.StatusBar1->Panels[0].Text, QString::fromUtf8("不能支援這種檔案格式"));
}

TEST_F(MainFormTest, ANewSelectionCancelsTheRunningLoadSilently) {
  // The "tst" extension makes slow.tst load through TSlowGraphic; it is unregistered at the end of
  // the test.
  TPicture::RegisterFileFormat("tst", "slow test images", TSlowGraphic::Class);
  const QString Slow = Dir.filePath(QStringLiteral("slow.tst"));
  test::WriteFile(Slow, "x");
  const QString First = Dir.filePath(QStringLiteral("first.bmp"));
  test::WriteFile(First, test::MakeBmp(10, 10));
  const QString Other = Dir.filePath(QStringLiteral("other.bmp"));
  test::WriteFile(Other, test::MakeBmp(12, 12));
  // The atomics are globals that outlive a test, so they are reset before each run.
  GSlowRelease = false;
  GSlowEnds = 0;
  GSlowStarted = false;

  Load(First);
  const TGraphic* FirstGraphic = Form->Image1->Graphic();
  ASSERT_NE(FirstGraphic, nullptr);

  // While the slow file loads, the window answers and keeps the image it shows; after a while the
  // progress bar appears.
  Form->FileBrowser->SelectedFile = Slow;
  QCoreApplication::postEvent(Form.get(), std::make_unique<QEvent>(UM_LOADIMAGE).release());
  QElapsedTimer Clock;
  Clock.start();
  // Pumps events in 5 ms slices until the progress bar is up and the load has begun, giving up
  // after 10 seconds; the checks that follow then fail instead of hanging.
  while (!(Form->ImgProgress->isVisible() && GSlowStarted) && Clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_TRUE(Form->LoadBusy());
  EXPECT_TRUE(Form->ImgProgress->isVisible());
  EXPECT_EQ(Form->Image1->Graphic(), FirstGraphic);
  EXPECT_EQ(Panel(0), QStringLiteral("first.bmp"));
  // A resize meanwhile centres the image shown at once.
  Form->resize(1000, 700);
  // A single pass with no Settle, so the centring is checked while the load is still busy.
  QCoreApplication::processEvents();
  EXPECT_EQ(Form->Image1->pos(), QPoint((Client().width() - 10) / 2, (Client().height() - 10) / 2));

  // Back to the file shown: the slow load is cancelled and the image stays, without a load.
  Load(First);
  // 2 means EAbort reached the slow graphic.
  EXPECT_EQ(GSlowEnds, 2);
  EXPECT_FALSE(Form->LoadBusy());
  EXPECT_FALSE(Form->ImgProgress->isVisible());
  EXPECT_EQ(Form->Image1->Graphic(), FirstGraphic);
  EXPECT_EQ(Panel(0), QStringLiteral("first.bmp"));

  // Another file is selected while the slow one loads: the slow load ends at its next notification,
  // with no error and nothing shown from it.
  GSlowEnds = 0;
  GSlowStarted = false;
  Form->FileBrowser->SelectedFile = Slow;
  QCoreApplication::postEvent(Form.get(), std::make_unique<QEvent>(UM_LOADIMAGE).release());
  Clock.restart();
  // This time the test waits only for the load to start, not for the progress bar.
  while (!GSlowStarted && Clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_TRUE(Form->LoadBusy());
  // The new selection arrives while the slow load is still busy.
  Load(Other);
  test::Settle();
  EXPECT_EQ(GSlowEnds, 2);
  EXPECT_FALSE(Form->LoadBusy());
  EXPECT_FALSE(Form->ImgProgress->isVisible());
  EXPECT_EQ(Panel(0), QStringLiteral("other.bmp"));
  EXPECT_EQ(Panel(2), QStringLiteral("12 x 12"));
  // Black text means the cancelled load left no error behind.
  EXPECT_EQ(Form->StatusBar1->FontColor, QColor(Qt::black));

  // Left to finish, the slow file shows as any other.
  GSlowRelease = true;
  Load(Slow);
  EXPECT_EQ(GSlowEnds, 1);
  EXPECT_EQ(Panel(0), QStringLiteral("slow.tst"));
  EXPECT_EQ(Panel(2), QStringLiteral("60 x 20"));
  EXPECT_FALSE(Form->ImgProgress->isVisible());
  TPicture::UnregisterGraphicClass(TSlowGraphic::Class);
}

TEST_F(MainFormTest, ResizeWhenIdleCentresAtOnce) {
  const QString Path = Dir.filePath(QStringLiteral("a.bmp"));
  test::WriteFile(Path, test::MakeBmp(20, 20));
  Load(Path);
  Form->resize(900, 650);
  test::Settle();
  // No load was running, so no resize was put off.
  EXPECT_EQ(Form->DeferredResizes(), 0);
  EXPECT_EQ(Form->Image1->pos(), QPoint((Client().width() - 20) / 2, (Client().height() - 20) / 2));
}

TEST_F(MainFormTest, KeyboardNavigationLoadsEachFocusedFile) {
  for (const char* Name : {"k1.bmp", "k2.bmp", "k3.bmp"})
    test::WriteFile(Dir.filePath(QLatin1String(Name)), test::MakeBmp(5, 5));
  Form->FileBrowser->ListFolderPath(Dir.path());
  QTreeView* Files = Form->FileBrowser->vstFiles;
  ASSERT_EQ(Files->model()->rowCount(), 3);
  Files->setFocus();
  Files->setCurrentIndex(Files->model()->index(0, 0));
  test::Settle();
  EXPECT_EQ(Panel(0), Files->model()->index(0, 0).data().toString());

  // One step: the next file loads.
  QKeyEvent Down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QCoreApplication::sendEvent(Files, &Down);
  test::Settle();
  EXPECT_EQ(Panel(0), Files->model()->index(1, 0).data().toString());

  // Two steps faster than the loads: the file focused last is the one shown in the end.
  Files->setCurrentIndex(Files->model()->index(0, 0));
  QCoreApplication::sendEvent(Files, &Down);
  QCoreApplication::sendEvent(Files, &Down);
  for (int i = 0; i < 5; ++i)
    test::Settle();
  EXPECT_EQ(Panel(0), Files->model()->index(2, 0).data().toString());
  EXPECT_FALSE(Form->LoadBusy());
}

TEST_F(MainFormTest, DecodedNeighboursShowAtOnce) {
  for (const char* Name : {"s1.bmp", "s2.bmp", "s3.bmp", "s4.bmp"})
    test::WriteFile(Dir.filePath(QLatin1String(Name)), test::MakeBmp(6, 6));
  Form->FileBrowser->ListFolderPath(Dir.path());
  QTreeView* Files = Form->FileBrowser->vstFiles;
  // Full paths come from the model's file list, in row order, to match the loader's cached paths.
  auto PathAt = [&](int Row) { return Form->FileBrowser->FileModel()->Files()[std::size_t(Row)].FullPath; };
  Files->setFocus();
  Files->setCurrentIndex(Files->model()->index(1, 0));
  test::Settle();
  ASSERT_EQ(Panel(0), QStringLiteral("s2.bmp"));
  // Both neighbours are decoded, the direction of travel (down, at first) first.
  QStringList Cached = Form->Loader()->CachedPaths();
  EXPECT_TRUE(Cached.contains(PathAt(2)));
  EXPECT_TRUE(Cached.contains(PathAt(0)));

  // The next file is there within the key's own event: no load runs for it.
  QKeyEvent Down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QCoreApplication::sendEvent(Files, &Down);
  // A single event pass suffices, which shows that the file came from the cache.
  QCoreApplication::processEvents();
  EXPECT_EQ(Panel(0), QStringLiteral("s3.bmp"));
  EXPECT_FALSE(Form->LoadBusy());
  test::Settle();
  // The file shown before stays for stepping back; the next one is decoded ahead.
  Cached = Form->Loader()->CachedPaths();
  EXPECT_TRUE(Cached.contains(PathAt(1)));
  EXPECT_TRUE(Cached.contains(PathAt(3)));

  // A file that changed is decoded again, not taken from the cache.
  test::WriteFile(PathAt(3), test::MakeBmp(9, 7));
  QCoreApplication::sendEvent(Files, &Down);
  test::Settle();
  EXPECT_EQ(Panel(0), QStringLiteral("s4.bmp"));
  EXPECT_EQ(Panel(2), QStringLiteral("9 x 7"));

  // Another folder drops what was decoded.
  Form->FileBrowser->ListFolderPath(QString());
  EXPECT_TRUE(Form->Loader()->CachedPaths().isEmpty());
}

TEST_F(MainFormTest, AFileGivenAtStartUpShowsBeforeItsFolderIsListed) {
  for (const char* Name : {"a.bmp", "b.bmp", "c.bmp"})
    test::WriteFile(Dir.filePath(QLatin1String(Name)), test::MakeBmp(5, 4));
  const QString Start = Dir.filePath(QStringLiteral("b.bmp"));
  int RowsWhenShown = -1;
  TLoader* Loader = Form->Loader();
  // The original handler is kept and wrapped, so the row count is recorded at the moment of
  // showing and the result is still shown.
  const auto Show = Loader->OnLoaded;
  Loader->OnLoaded = [&](const TLoadResultPtr& Result) {
    RowsWhenShown = Form->FileBrowser->FileModel()->rowCount();
    Show(Result);
  };
  Form->OpenStartPath(Start);
  test::Settle();
  // The folder is read on a worker a moment after the file is shown.
  QTreeView* Files = Form->FileBrowser->vstFiles;
  ASSERT_TRUE(
      test::WaitFor([&] { return Files->model()->rowCount() == 3 && !Form->FileBrowser->ListingPending(); }));
  test::Settle();
  // 0 rows when shown proves the file appeared before its folder was listed.
  EXPECT_EQ(RowsWhenShown, 0);
  EXPECT_EQ(Panel(0), QStringLiteral("b.bmp"));
  // The list has filled in since, with the file still selected.
  ASSERT_EQ(Files->model()->rowCount(), 3);
  EXPECT_EQ(Files->currentIndex().data().toString(), QStringLiteral("b.bmp"));
  EXPECT_EQ(Form->FileBrowser->SelectedFile, Start);
  EXPECT_EQ(Panel(0), QStringLiteral("b.bmp"));
}

TEST_F(MainFormTest, TheKeysListTheGridKeyAndTheGridButtonSwitchesTheFileList) {
  const QString Toggle = Form->FileBrowser->ThumbnailAction()->shortcut().toString();
  EXPECT_EQ(Toggle, QStringLiteral("Ctrl+T"));
  bool Listed = false;
  // The shortcut counts as listed only if a KeyHelp entry has exactly its text.
  for (const TKeyHelp& K : KeyHelp())
    Listed = Listed || QString::fromLatin1(K.Keys) == Toggle;
  EXPECT_TRUE(Listed);

  // The cache home points into the temporary folder while thumbnail mode is on; the old value is
  // put back at the end.
  const QByteArray OldCache = qgetenv("XDG_CACHE_HOME");
  qputenv("XDG_CACHE_HOME", QFile::encodeName(Dir.filePath(QStringLiteral("cache"))));
  EXPECT_EQ(Form->btnThumbnails->menu(), Form->FileBrowser->ViewMenu());
  EXPECT_FALSE(Form->FileBrowser->ThumbnailMode());
  Form->btnThumbnails->click();
  EXPECT_TRUE(Form->FileBrowser->ThumbnailMode());
  EXPECT_TRUE(Form->btnThumbnails->isChecked());
  test::Settle();
  // The browser grew to two columns of thumbnails.
  EXPECT_GE(Form->FileBrowser->width(),
            std::min(2 * Form->FileBrowser->vstThumbs->gridSize().width(), Form->width() / 2 - 10));
  Form->btnThumbnails->click();
  EXPECT_FALSE(Form->FileBrowser->ThumbnailMode());
  qputenv("XDG_CACHE_HOME", OldCache);
}

} // namespace
} // namespace pictoria
