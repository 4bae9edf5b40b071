/*
 * Tests a provider that takes lists of wanted paths, makes their thumbnails through a cache away
 * from the calling thread, emits Ready for each path and keeps the images in memory within a byte
 * budget. The maker here holds every call while its gate is closed. That lets a test freeze the
 * provider partway through, change what is wanted, and then check which files the maker saw and in
 * what order. WaitFor polls until the provider is idle, so every check runs after the work is
 * done.
 */
#include "AppTestSupport.h"

#include "app/ThumbnailProvider.h"

#include <QTemporaryDir>

#include <condition_variable>
#include <mutex>

namespace pictoria {
namespace {

using test::WaitFor;

// A maker that records the order of its files and holds each one while the gate is closed.
class TGatedMaker {
public:
  // Kept behind a shared pointer, so the copy of the maker given to the cache and the test's own
  // copy use the same gate and list.
  struct TShared {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Open = true;
    int Waiting = 0;
    QStringList Made;
  };
  std::shared_ptr<TShared> S = std::make_shared<TShared>();

  QImage operator()(const QString& Path, int Size) const {
    std::unique_lock Guard(S->Lock);
    ++S->Waiting;
    // Notifying before the wait lets WaitUntilHeld wake as soon as a call has come in, even while
    // the gate is closed.
    S->Changed.notify_all();
    // The wait releases the lock while blocked and checks Open again on each wake, so spurious
    // wakeups do not let a call through.
    S->Changed.wait(Guard, [this] { return S->Open; });
    --S->Waiting;
    S->Made << QFileInfo(Path).fileName();
    // A bad file gives a null image instead of throwing, which the provider reports as tsFailed.
    if (Path.contains(QLatin1String("bad"))) return QImage();
    QImage Image(Size, Size, QImage::Format_ARGB32_Premultiplied);
    Image.fill(Qt::darkCyan);
    return Image;
  }
  void SetOpen(bool Open) const {
    std::lock_guard Guard(S->Lock);
    S->Open = Open;
    S->Changed.notify_all();
  }
  bool WaitUntilHeld() const {
    std::unique_lock Guard(S->Lock);
    // Gives false after 20 seconds, so a test fails instead of hanging.
    return S->Changed.wait_for(Guard, std::chrono::seconds(20), [this] { return S->Waiting > 0; });
  }
  QStringList Made() const {
    std::lock_guard Guard(S->Lock);
    return S->Made;
  }
};

class ThumbnailProviderTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
  QStringList Files(const QStringList& Names) {
    QStringList Paths;
    for (const QString& N : Names) {
      Paths << Dir.filePath(N);
      test::WriteFile(Paths.back(), "x");
    }
    return Paths;
  }
  TThumbnailCache Cache(const TGatedMaker& Maker) {
    return TThumbnailCache(Dir.filePath(QStringLiteral("cache")), Maker);
  }
  QTemporaryDir Dir;
};

TEST_F(ThumbnailProviderTest, MadeInTheOrderAskedAndDelivered) {
  TGatedMaker Maker;
  TThumbnailProvider Provider(tfNormal, Cache(Maker), 1);
  QStringList Ready;
  QObject::connect(&Provider, &TThumbnailProvider::Ready, [&Ready](const QString& P) { Ready << P; });
  const QStringList Paths = Files({"c.png", "a.png", "bad.png"});
  Provider.Want(Paths);
  ASSERT_TRUE(WaitFor([&] { return Provider.Idle(); }));
  // The maker sees the files in the order asked, not sorted, with one thread making them.
  EXPECT_EQ(Maker.Made(), (QStringList{"c.png", "a.png", "bad.png"}));
  // Ready fires for the failed file too.
  EXPECT_EQ(Ready, Paths);
  EXPECT_EQ(Provider.State(Paths[0]), TThumbnailProvider::tsReady);
  ASSERT_NE(Provider.Image(Paths[0]), nullptr);
  EXPECT_EQ(Provider.Image(Paths[0])->size(), QSize(128, 128));
  EXPECT_EQ(Provider.State(Paths[2]), TThumbnailProvider::tsFailed);
  // What is in memory is not asked for again.
  Provider.Want(Paths);
  // Idle at once: ready and failed paths are both known, so nothing is queued again.
  EXPECT_TRUE(Provider.Idle());
}

TEST_F(ThumbnailProviderTest, NewWishesReplaceThePendingOnes) {
  TGatedMaker Maker;
  Maker.SetOpen(false);
  TThumbnailProvider Provider(tfNormal, Cache(Maker), 1);
  const QStringList Paths = Files({"0.png", "1.png", "2.png", "3.png", "4.png"});
  Provider.Want({Paths[0], Paths[1], Paths[2]});
  ASSERT_TRUE(Maker.WaitUntilHeld()); // 0 is being made
  // Scrolled on: 1 and 2 are no longer wanted, 4 comes before 3, and 0 is not made twice.
  Provider.Want({Paths[4], Paths[0], Paths[3]});
  // Two pending, 4 and then 3: 1 and 2 were dropped, and 0, already being made, is not queued
  // again.
  EXPECT_EQ(Provider.Pending(), 2u);
  Maker.SetOpen(true);
  ASSERT_TRUE(WaitFor([&] { return Provider.Idle(); }));
  EXPECT_EQ(Maker.Made(), (QStringList{"0.png", "4.png", "3.png"}));
  EXPECT_EQ(Provider.State(Paths[1]), TThumbnailProvider::tsMissing);
}

TEST_F(ThumbnailProviderTest, ForgettingDropsTheWorkOfTheFolderLeft) {
  TGatedMaker Maker;
  Maker.SetOpen(false);
  TThumbnailProvider Provider(tfNormal, Cache(Maker), 1);
  const QStringList Paths = Files({"0.png", "1.png"});
  Provider.Want(Paths);
  ASSERT_TRUE(Maker.WaitUntilHeld());
  // Forgetting while 0 is held drops 1 from the queue; 0 still finishes in the maker but its
  // result is thrown away.
  Provider.Forget();
  Maker.SetOpen(true);
  ASSERT_TRUE(WaitFor([&] { return Provider.Idle(); }));
  EXPECT_EQ(Maker.Made(), QStringList{"0.png"});
  // The one being made when the folder was left is not kept.
  EXPECT_EQ(Provider.State(Paths[0]), TThumbnailProvider::tsMissing);
  EXPECT_EQ(Provider.MemoryBytes(), 0u);
}

TEST_F(ThumbnailProviderTest, MemoryStaysWithinItsBudget) {
  TGatedMaker Maker;
  // One 128 x 128 image at 4 bytes a pixel; the budget holds three.
  const std::size_t One = 128 * 128 * 4;
  TThumbnailProvider Provider(tfNormal, Cache(Maker), 2, 3 * One);
  const QStringList Paths = Files({"0.png", "1.png", "2.png", "3.png", "4.png", "5.png"});
  Provider.Want(Paths.mid(0, 3));
  ASSERT_TRUE(WaitFor([&] { return Provider.Idle(); }));
  // Asking for 0's image makes it the most recently used, so adding 3 pushes out 1.
  ASSERT_NE(Provider.Image(Paths[0]), nullptr); // used last: 0, so 1 is the oldest
  Provider.Want(Paths.mid(3, 1));
  ASSERT_TRUE(WaitFor([&] { return Provider.Idle(); }));
  EXPECT_LE(Provider.MemoryBytes(), 3 * One);
  EXPECT_EQ(Provider.State(Paths[0]), TThumbnailProvider::tsReady);
  EXPECT_EQ(Provider.State(Paths[3]), TThumbnailProvider::tsReady);
  int Held = 0;
  for (const QString& P : Paths)
    Held += Provider.State(P) == TThumbnailProvider::tsReady;
  EXPECT_EQ(Held, 3);
}

TEST_F(ThumbnailProviderTest, DestroyedWithWorkPendingWithoutWaitingForIt) {
  TGatedMaker Maker;
  Maker.SetOpen(false);
  auto Provider = std::make_unique<TThumbnailProvider>(tfNormal, Cache(Maker), 1);
  Provider->Want(Files({"0.png", "1.png", "2.png"}));
  ASSERT_TRUE(Maker.WaitUntilHeld());
  Maker.SetOpen(true);
  Provider.reset(); // the one being made finishes; the rest is dropped
  QCoreApplication::processEvents();
  // Up to two allows one more file to start between opening the gate and the reset; three would
  // mean the queue ran on after destruction.
  EXPECT_LE(Maker.Made().size(), 2);
}

} // namespace
} // namespace pictoria
