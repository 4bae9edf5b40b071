/*
 * Tests the image loader in two ways. The static LoadNow decodes one file on the calling thread
 * with the real readers, and is checked for results, errors, cancellation, per-load warnings and
 * decoding on two threads at once. The asynchronous loader gets TFakeLoads as its load function,
 * so each test decides when a load finishes by releasing its file. The fixture records every
 * delivered result and counts progress notifications, and Settle waits until the loader is idle
 * before results are checked.
 */
#include "AppTestSupport.h"
#include "support/TestSupport.h"

#include "app/Loader.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "platform/Warnings.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace pictoria {
namespace {

using test::WaitFor;

// Stands in for the readers: a load reports progress until its file is released, then gives a
// Width x 10 bitmap (Width from the file's size). Counts what started, finished and was cancelled.
class TFakeLoads {
public:
  // Each call counts a start for its path, then reports progress once a millisecond until that
  // path or all paths are released. A cancellation surfaces as EAbort thrown out of Progress; it
  // is counted and passed on, so the loader still sees the load end by cancellation.
  std::unique_ptr<TLoadResult> operator()(const TLoadRequest& Request, const TLoadProgress& Progress) {
    {
      std::lock_guard<std::mutex> Lock(FLock);
      ++Started[Request.Path];
    }
    try {
      Progress(psStarting, 0);
      for (int i = 0; !Released(Request.Path); ++i) {
        // Progress is called on every pass so a cancellation can arrive at any point in the wait;
        // the modulo keeps the figure within 0 to 99.
        Progress(psRunning, i % 100);
        QThread::msleep(1);
      }
      Progress(psEnding, 100);
    } catch (const EAbort&) {
      std::lock_guard<std::mutex> Lock(FLock);
      ++Cancelled[Request.Path];
      throw;
    }
    auto Result = std::make_unique<TLoadResult>();
    Result->Request = Request;
    Result->Stamp = FileStampOf(Request.Path);
    Result->FileSize = Result->Stamp.Size;
    auto Bitmap = std::make_unique<TBitmap>();
    Bitmap->SetPixelFormat(pf32bit);
    // The width is the file's size in bytes, at least one, so a 120-byte file gives a 120 x 10
    // bitmap; tests tell files and rewritten versions apart by width.
    Bitmap->SetSize(int(std::max<std::int64_t>(1, Result->FileSize)), 10);
    Result->Graphic = std::move(Bitmap);
    Result->PageCount = 1;
    return Result;
  }
  void Release(const QString& Path) {
    std::lock_guard<std::mutex> Lock(FLock);
    FReleased[Path] = true;
  }
  // FAll is atomic, so this sets it without taking the lock.
  void ReleaseAll() { FAll = true; }
  int StartedOf(const QString& Path) {
    std::lock_guard<std::mutex> Lock(FLock);
    return Started[Path];
  }
  int CancelledOf(const QString& Path) {
    std::lock_guard<std::mutex> Lock(FLock);
    return Cancelled[Path];
  }

private:
  // The map is written from the test thread and read from load threads, so the lock guards even
  // this lookup, which inserts false for an unknown path.
  bool Released(const QString& Path) {
    std::lock_guard<std::mutex> Lock(FLock);
    return FAll || FReleased[Path];
  }
  std::mutex FLock;
  std::map<QString, bool> FReleased;
  std::atomic<bool> FAll{false};
  std::map<QString, int> Started, Cancelled;
};

class LoaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    Loader.LoadFunction = [this](const TLoadRequest& R, const TLoadProgress& P) { return Fake(R, P); };
    Loader.OnLoaded = [this](const TLoadResultPtr& R) { Delivered.push_back(R); };
    Loader.OnProgress = [this](TProgressStage, int) { ++Progressed; };
  }
  QString File(const char* Name, int Bytes = 100) {
    const QString Path = Dir.filePath(QLatin1String(Name));
    test::WriteFile(Path, QByteArray(Bytes, 'x'));
    return Path;
  }
  bool Settle() {
    return WaitFor([this] { return Loader.Idle(); });
  }

  QTemporaryDir Dir;
  TFakeLoads Fake;
  TLoader Loader;
  std::vector<TLoadResultPtr> Delivered;
  int Progressed = 0;
};

TEST(LoaderLoadNow, LoadsAsTheViewerDoes) {
  QTemporaryDir Dir;
  const QString Bmp = Dir.filePath(QStringLiteral("a.bmp"));
  test::WriteFile(Bmp, test::MakeBmp(7, 5));
  const QString Pal = Dir.filePath(QStringLiteral("b.pal"));
  test::WriteFile(Pal, QByteArray(768, '\x10'));
  const QString Broken = Dir.filePath(QStringLiteral("c.bmp"));
  test::WriteFile(Broken, "BM not really a bitmap");
  // An uncompressed 24-bit Targa of 4 x 2, rows from the top.
  QByteArray Targa("\0\0\x02\0\0\0\0\0\0\0\0\0\x04\0\x02\0\x18\x20", 18);
  Targa.append(QByteArray(4 * 2 * 3, '\x40'));
  const QString Tga = Dir.filePath(QStringLiteral("d.tga"));
  test::WriteFile(Tga, Targa);
  struct TCase {
    QString Path;
    TLoadError Error;
    int Width;
    bool HasText;
  };
  // A missing file gives leCannotOpen, while the 768-byte .pal file and a file whose header only
  // looks like a bitmap both give leNotSupported; every failure carries error text and no width.
  for (const TCase& C : {TCase{Bmp, leNone, 7, false}, TCase{Tga, leNone, 4, false},
                         TCase{Dir.filePath(QStringLiteral("gone.bmp")), leCannotOpen, 0, true},
                         TCase{Pal, leNotSupported, 0, true}, TCase{Broken, leNotSupported, 0, true}}) {
    int Notifications = 0;
    const std::unique_ptr<TLoadResult> R =
        TLoader::LoadNow(TLoadRequest{C.Path, 0, lpView}, [&](TProgressStage, int) { ++Notifications; });
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->Error, C.Error) << C.Path.toStdString();
    EXPECT_EQ(R->Graphic ? R->Graphic->Width() : 0, C.Width) << C.Path.toStdString();
    EXPECT_EQ(!R->ErrorText.isEmpty(), C.HasText) << C.Path.toStdString();
    if (C.Error == leNone) {
      EXPECT_EQ(R->FileSize, QFileInfo(C.Path).size());
      EXPECT_EQ(R->Stamp, FileStampOf(C.Path));
      EXPECT_EQ(R->PageCount, 1);
      // Only the Targa load is required to send notifications; the others may finish without any.
      if (C.Path == Tga) {
        EXPECT_GT(Notifications, 0);
      }
      EXPECT_FALSE(R->Graphic->OnProgress); // later drawing reports nowhere near the worker
    }
  }
  // Cancelling from the notification passes EAbort out, with nothing to show.
  EXPECT_THROW(TLoader::LoadNow(TLoadRequest{Tga, 0, lpView}, [](TProgressStage, int) { throw EAbort(""); }),
               EAbort);
}

// Writes a warning while it loads, as readers do for damage they can read past.
class TWarningGraphic : public TBitmap {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }
  void LoadFromStream(TStream&) override {
    ShowWarning("first trouble");
    ShowWarning("second trouble");
    SetPixelFormat(pf24bit);
    SetSize(3, 3);
  }
};
const TGraphicClass TWarningGraphic::Class{"TWarningGraphic", &TBitmap::Class,
                                           &CreateGraphic<TWarningGraphic>, nullptr};

TEST(LoaderLoadNow, WarningsStayWithTheirLoad) {
  TPicture::RegisterFileFormat("wrn", "warning test images", TWarningGraphic::Class);
  QTemporaryDir Dir;
  const QString Path = Dir.filePath(QStringLiteral("w.wrn"));
  test::WriteFile(Path, "x");
  std::atomic<int> Global{0};
  const TWarningHandler Old = SetWarningHandler([&](const std::string&) { ++Global; });
  // Two loads at once, each with its own warnings.
  std::unique_ptr<TLoadResult> A, B;
  // A runs on a second thread while B runs here, so both loads are in progress around the same
  // time and their warnings could mix if they went to a shared place.
  std::thread T([&] { A = TLoader::LoadNow(TLoadRequest{Path, 0, lpAhead}, nullptr); });
  B = TLoader::LoadNow(TLoadRequest{Path, 0, lpView}, nullptr);
  T.join();
  // The handler and format are restored before any ASSERT can return early from the test.
  SetWarningHandler(Old);
  TPicture::UnregisterGraphicClass(TWarningGraphic::Class);
  // Each load keeps only the first of its two warnings, and the counter shows neither reached the
  // global handler.
  for (const auto* R : {A.get(), B.get()}) {
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->Error, leNone);
    EXPECT_EQ(R->Warning, QStringLiteral("first trouble"));
  }
  EXPECT_EQ(Global, 0);
}

TEST(LoaderLoadNow, RealReadersRunSideBySide) {
  const std::string Corpus = test::CorpusDir();
  // Without the test corpus, or with fewer than four of its files present, the test is skipped.
  if (Corpus.empty()) GTEST_SKIP() << "no corpus";
  const QString Base = QString::fromStdString(Corpus);
  QStringList Files;
  for (const char* Name : {"/bmp/pal8.bmp", "/psd/hopper.psd", "/gif/hopper.gif",
                           "/tga/200x32_rgb_tl_raw.tga", "/tiff/jello.tif", "/tiff/sm_colors_pb.tif"})
    if (QFileInfo::exists(Base + QLatin1String(Name))) Files << Base + QLatin1String(Name);
  const QDir Png(Base + QStringLiteral("/png"));
  for (const QString& Name : Png.entryList({QStringLiteral("*.png")}, QDir::Files).mid(0, 12))
    Files << Png.filePath(Name);
  if (Files.size() < 4) GTEST_SKIP() << "too few corpus files";
  // Each file decoded alone, then by two threads at once: the same pixels.
  std::vector<TRGBAImage> Alone;
  for (const QString& F : Files) {
    const auto R = TLoader::LoadNow(TLoadRequest{F, 0, lpView}, nullptr);
    Alone.push_back(R->Graphic ? R->Graphic->ToRGBA() : TRGBAImage{});
  }
  std::vector<TRGBAImage> Side[2];
  // Thread 1 walks the list backwards, so the two threads mostly decode different files at once;
  // each round clears its results, so only the third round is compared.
  auto Run = [&](int Which) {
    for (int Round = 0; Round < 3; ++Round) {
      Side[Which].clear();
      for (qsizetype i = 0; i < Files.size(); ++i) {
        const QString& F = Files[Which ? Files.size() - 1 - i : i];
        const auto R = TLoader::LoadNow(TLoadRequest{F, 0, lpView}, nullptr);
        Side[Which].push_back(R->Graphic ? R->Graphic->ToRGBA() : TRGBAImage{});
      }
    }
  };
  std::thread T(Run, 1);
  Run(0);
  T.join();
  for (qsizetype i = 0; i < Files.size(); ++i) {
    // Thread 1's results are in reverse order, so file i sits at index Files.size() - 1 - i; with
    // six files, file 0 is at 5.
    const std::size_t Back = std::size_t(Files.size() - 1 - i);
    EXPECT_EQ(Side[0][std::size_t(i)].Pixels, Alone[std::size_t(i)].Pixels) << Files[i].toStdString();
    EXPECT_EQ(Side[1][Back].Pixels, Alone[std::size_t(i)].Pixels) << Files[i].toStdString();
  }
}

TEST_F(LoaderTest, ANewRequestCancelsTheRunningOneSilently) {
  const QString A = File("a.x"), B = File("b.x");
  // Load returns null when it has nothing cached and starts the work instead; the result arrives
  // through OnLoaded.
  EXPECT_EQ(Loader.Load(TLoadRequest{A}), nullptr);
  ASSERT_TRUE(WaitFor([&] { return Fake.StartedOf(A) == 1 && Progressed > 0; }));
  EXPECT_TRUE(Loader.Busy());
  // B is requested while A is still waiting; only B is released, so A can end only by
  // cancellation.
  EXPECT_EQ(Loader.Load(TLoadRequest{B}), nullptr);
  Fake.Release(B);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Fake.CancelledOf(A), 1);
  ASSERT_EQ(Delivered.size(), 1u); // nothing for the cancelled one, not even an error
  EXPECT_EQ(Delivered[0]->Request.Path, B);
  EXPECT_EQ(Delivered[0]->Error, leNone);
  EXPECT_FALSE(Loader.Busy());

  // Cancel alone delivers nothing either.
  Loader.Load(TLoadRequest{A});
  // A is still unreleased, so this second load of it also waits until Cancel stops it.
  ASSERT_TRUE(WaitFor([&] { return Fake.StartedOf(A) == 2; }));
  Loader.Cancel();
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Fake.CancelledOf(A), 2);
  EXPECT_EQ(Delivered.size(), 1u);
}

TEST_F(LoaderTest, NeighboursAreDecodedAheadAndServedAtOnce) {
  // Every fake load finishes as soon as it starts.
  Fake.ReleaseAll();
  const QString Here = File("here.x"), Next = File("next.x", 120), Back = File("back.x", 140);
  std::vector<QString> AheadOrder;
  Loader.OnLoadStarted = [&](const TLoadRequest& R) {
    if (R.Purpose == lpAhead) AheadOrder.push_back(R.Path);
  };
  Loader.Load(TLoadRequest{Here});
  ASSERT_TRUE(Settle());
  ASSERT_EQ(Delivered.size(), 1u);
  // Keep puts the shown result in the cache, which is why three paths are cached after the two
  // neighbours.
  Loader.Keep(Delivered[0]);
  Loader.SetAhead({Next, Back});
  ASSERT_TRUE(Settle());
  EXPECT_EQ(AheadOrder, (std::vector<QString>{Next, Back})); // the direction of travel first
  EXPECT_EQ(Loader.CachedPaths().size(), 3);

  // A decoded neighbour is there at once, without a load.
  const TLoadResultPtr Hit = Loader.Load(TLoadRequest{Next});
  ASSERT_NE(Hit, nullptr);
  EXPECT_EQ(Hit->Graphic->Width(), 120);
  EXPECT_EQ(Fake.StartedOf(Next), 1);
  EXPECT_FALSE(Loader.Busy());

  // A neighbour already cached is not decoded again.
  Loader.SetAhead({Here, Back});
  ASSERT_TRUE(Settle());
  // Neither load count rises: Here came in through Keep and Back through the earlier decoding.
  EXPECT_EQ(Fake.StartedOf(Here), 1);
  EXPECT_EQ(Fake.StartedOf(Back), 1);
}

TEST_F(LoaderTest, ChangedFilesRefreshAndFolderChangesDropTheCache) {
  Fake.ReleaseAll();
  const QString A = File("a.x", 100), B = File("b.x", 100);
  Loader.SetAhead({A, B});
  ASSERT_TRUE(Settle());
  ASSERT_NE(Loader.Cached(A), nullptr);

  // Another size: the entry is stale and the file loads again.
  test::WriteFile(A, QByteArray(130, 'y'));
  // The file's size changed from 100 to 130 bytes, so the cached entry is not served and Load
  // starts a new decoding.
  EXPECT_EQ(Loader.Load(TLoadRequest{A}), nullptr);
  ASSERT_TRUE(Settle());
  ASSERT_EQ(Delivered.size(), 1u);
  EXPECT_EQ(Delivered[0]->Graphic->Width(), 130);
  EXPECT_EQ(Fake.StartedOf(A), 2);

  // The same size, another modification time.
  ASSERT_NE(Loader.Cached(B), nullptr);
  QFile Touch(B);
  ASSERT_TRUE(Touch.open(QIODevice::ReadWrite));
  ASSERT_TRUE(
      Touch.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  Touch.close();
  // Cached compares the stored stamp with the file, so an older modification time alone makes the
  // entry stale.
  EXPECT_EQ(Loader.Cached(B), nullptr);

  Loader.SetAhead({B});
  ASSERT_TRUE(Settle());
  ASSERT_NE(Loader.Cached(B), nullptr);
  Loader.Invalidate(); // F5, another folder
  EXPECT_TRUE(Loader.CachedPaths().isEmpty());
  EXPECT_EQ(Loader.CachedBytes(), 0u);
}

TEST_F(LoaderTest, TheBudgetKeepsTheNearestNeighbours) {
  Fake.ReleaseAll();
  // Each entry is about Width * 10 * 4 bytes.
  const QString N1 = File("n1.x", 1000), N2 = File("n2.x", 1000), Old = File("old.x", 1000);
  // Room for two entries: 1000 x 10 pixels at 4 bytes is 40000, plus 4096 each, 88192 bytes in
  // all.
  Loader.SetBudget(2 * (1000 * 40 + 4096));
  Loader.Load(TLoadRequest{Old});
  ASSERT_TRUE(Settle());
  Loader.Keep(Delivered.at(0));
  Loader.SetAhead({N1, N2});
  ASSERT_TRUE(Settle());
  // The file shown before gives way to the wanted neighbours.
  EXPECT_EQ(Loader.CachedPaths(), (QStringList{N2, N1}));
  EXPECT_LE(Loader.CachedBytes(), Loader.Budget());
  // A smaller budget drops the farther neighbour first.
  Loader.SetBudget(1000 * 40 + 4096);
  // At 44096 bytes only one entry fits, and N1, first in the ahead list, is the one kept.
  EXPECT_EQ(Loader.CachedPaths(), QStringList{N1});
  EXPECT_GT(TLoader::DefaultBudget(), 0u);
  EXPECT_LE(TLoader::DefaultBudget(), std::size_t(1) << 30);
}

TEST_F(LoaderTest, NeighboursWaitForTheFocusedLoad) {
  const QString Focus = File("focus.x"), Ahead = File("ahead.x");
  // Ahead is released in advance, so any delay in its start comes from the loader, not the fake.
  Fake.Release(Ahead);
  Loader.Load(TLoadRequest{Focus});
  ASSERT_TRUE(WaitFor([&] { return Fake.StartedOf(Focus) == 1; }));
  Loader.SetAhead({Ahead});
  QElapsedTimer Clock;
  Clock.start();
  while (Clock.elapsed() < 100)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // After 100 ms of event processing the neighbour has not started, since the focused load still
  // runs.
  EXPECT_EQ(Fake.StartedOf(Ahead), 0);
  Fake.Release(Focus);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Fake.StartedOf(Ahead), 1);
  EXPECT_NE(Loader.Cached(Ahead), nullptr);
}

TEST_F(LoaderTest, TheFocusedFileTakesOverItsNeighbourDecoding) {
  const QString Here = File("here.x"), Next = File("next.x");
  Loader.SetAhead({Next});
  ASSERT_TRUE(WaitFor([&] { return Fake.StartedOf(Next) == 1; }));
  // Asking for the neighbour being decoded does not start a second load; the running one becomes
  // the focused load, so the loader is busy and Load returns null.
  EXPECT_EQ(Loader.Load(TLoadRequest{Next}), nullptr);
  EXPECT_TRUE(Loader.Busy());
  Fake.Release(Next);
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Fake.StartedOf(Next), 1); // decoded once
  ASSERT_EQ(Delivered.size(), 1u);
  EXPECT_EQ(Delivered[0]->Request.Path, Next);
  EXPECT_GT(Progressed, 0); // its notifications reach the window once it is focused

  // A neighbour no longer wanted is cancelled.
  Loader.SetAhead({Here});
  ASSERT_TRUE(WaitFor([&] { return Fake.StartedOf(Here) == 1; }));
  // An empty ahead list cancels the neighbour still running, and nothing is cached for it.
  Loader.SetAhead({});
  ASSERT_TRUE(Settle());
  EXPECT_EQ(Fake.CancelledOf(Here), 1);
  EXPECT_EQ(Loader.Cached(Here), nullptr);
}

} // namespace
} // namespace pictoria
