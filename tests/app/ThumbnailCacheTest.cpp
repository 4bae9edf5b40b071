/*
 * Tests a thumbnail cache that turns a picture's path into a URI and looks for an entry named
 * after that URI under a folder for each size. It reuses the entry when the stored URI,
 * modification time and size keys fit the file, and otherwise has a maker build the image and
 * writes it back. When the maker fails, a marker goes under a fail folder, so later calls skip the
 * maker until the file's time changes. The maker counts its calls, so a count of zero shows that
 * the image came from an entry. The last test uses the cache's own maker on real bitmaps.
 */
#include "AppTestSupport.h"

#include "app/ThumbnailCache.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <atomic>
#include <stdexcept>

namespace pictoria {
namespace {

// The permission bits of a file.
unsigned ModeOf(const QString& Path) {
  // The zero-initialised stat buffer and the return of 0 on failure make a missing file or folder
  // fail the 0600 and 0700 checks rather than read garbage.
  struct stat St {};
  if (::stat(QFile::encodeName(Path).constData(), &St) != 0) return 0;
  // Masking with 0777 keeps only the read, write and execute bits of owner, group and others,
  // dropping the file type and the setuid, setgid and sticky bits.
  return unsigned(St.st_mode & 0777);
}

// A maker that counts its calls and gives a Size x Size/2 image of one colour, or throws for files
// whose name holds "bad".
struct TCountingMaker {
  // Copies of the maker share this one counter through the shared pointer, so the fixture's count
  // still sees calls made through any copy the cache holds.
  std::shared_ptr<std::atomic<int>> Calls = std::make_shared<std::atomic<int>>(0);
  QImage operator()(const QString& Path, int Size) const {
    ++*Calls;
    // Throwing is how a "bad" file stands for an image that cannot be decoded; the failure test
    // relies on it.
    if (Path.contains(QLatin1String("bad"))) throw std::runtime_error("not an image");
    // Half the height makes a made image easy to tell apart: tfLarge gives 256 x 128, unlike the
    // square entries the tests write.
    QImage Image(Size, Size / 2, QImage::Format_ARGB32_Premultiplied);
    Image.fill(QColor(10, 200, 30));
    return Image;
  }
};

class ThumbnailCacheTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Dir.isValid());
    // The root sits two levels below the temporary folder, so the test of modes can check that the
    // cache also made "cache" with 0700.
    Root = Dir.filePath(QStringLiteral("cache/thumbnails"));
    QDir(Dir.path()).mkpath(QStringLiteral("pictures"));
  }
  // The default bytes are not an image, so any image returned must come from an entry or the
  // maker, never from decoding the file.
  QString Picture(const QString& Name, const QByteArray& Bytes = "not really an image") {
    const QString Path = Dir.filePath(QStringLiteral("pictures/") + Name);
    test::WriteFile(Path, Bytes);
    return Path;
  }
  // An entry as the file manager leaves it: a PNG of one colour with the given keys.
  void PutEntry(const QString& EntryPath, const QByteArray& Uri, const QString& MTime, const QString& Size,
                QColor Colour, int Side = 100) {
    QDir().mkpath(QFileInfo(EntryPath).path());
    QImage Image(Side, Side, QImage::Format_RGB32);
    Image.fill(Colour);
    Image.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(Uri));
    // A null MTime or Size leaves its key out, which is how cases test missing keys; an empty but
    // non-null string would still write the key.
    if (!MTime.isNull()) Image.setText(QStringLiteral("Thumb::MTime"), MTime);
    if (!Size.isNull()) Image.setText(QStringLiteral("Thumb::Size"), Size);
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // failed save.
    ASSERT_TRUE(Image.save(EntryPath, "png"));
  }

  QTemporaryDir Dir;
  QString Root;
  TCountingMaker Maker;
};

TEST_F(ThumbnailCacheTest, UriAndNameAreTheDesktopsOwn) {
  // The example of the shared cache's own documentation.
  EXPECT_EQ(ThumbnailFileName("file:///home/jens/photos/me.png"),
            QStringLiteral("c6ee772d9e49320e97ec29a7eb5b1697.png"));
  // The ".." is resolved, and the space, the non-ASCII letters, '#' and '%' are percent-encoded as
  // UTF-8 bytes; Exists is false because no such file is there.
  const TThumbnailSource S = ThumbnailSourceOf(QStringLiteral("/tmp/x/../a b/Ünïcode#1%.png"));
  EXPECT_EQ(S.Uri, QByteArray("file:///tmp/a%20b/%C3%9Cn%C3%AFcode%231%25.png"));
  EXPECT_FALSE(S.Exists);
}

TEST_F(ThumbnailCacheTest, AnEntryMadeEarlierIsUsedWithoutDecoding) {
  // The file itself is not an image: only the entry can give a thumbnail.
  const QString Path = Picture(QStringLiteral("scan 2.png"));
  const TThumbnailSource S = ThumbnailSourceOf(Path);
  TThumbnailCache Cache(Root, Maker);
  // The entry carries the file's own time and size, so it matches, and Get must not call the
  // maker.
  PutEntry(Cache.EntryPath(tfNormal, S.Uri), S.Uri, QString::number(S.MTime), QString::number(S.Size),
           QColor(200, 0, 0));
  const TThumbnailResult R = Cache.Get(Path, tfNormal);
  EXPECT_TRUE(R.FromCache);
  EXPECT_FALSE(R.Failed);
  EXPECT_EQ(*Maker.Calls, 0);
  // 100 x 100 shows that an entry smaller than the normal size is returned as stored, not scaled.
  ASSERT_EQ(R.Image.size(), QSize(100, 100));
  EXPECT_EQ(R.Image.pixelColor(50, 50), QColor(200, 0, 0));
}

TEST_F(ThumbnailCacheTest, EntriesThatDoNotMatchTheFileAreMadeAgain) {
  struct TCase {
    const char* What;
    // -1 makes the entry's time one less than the file's, so the file looks newer than its
    // thumbnail.
    int MTimeDelta; // added to the file's time in the entry
    bool OtherUri;
    const char* Size; // null: no size key; "file": the file's size; else this text
    bool Reused;
  };
  // The "no size key" case is still reused: only a size that is present and differs rejects an
  // entry.
  const TCase Cases[] = {
      {"matching", 0, false, "file", true},          {"no size key", 0, false, nullptr, true},
      {"older file time", -1, false, "file", false}, {"other file", 0, true, "file", false},
      {"other size", 0, false, "12345", false},      {"time not a number", 0, false, "file", false},
  };
  int Index = 0;
  for (const TCase& C : Cases) {
    const QString Path = Picture(QStringLiteral("p%1.png").arg(Index++));
    const TThumbnailSource S = ThumbnailSourceOf(Path);
    // A fresh counter and cache for each case start the count at zero; the root is shared, but
    // each case has its own file name and so its own entry.
    TCountingMaker Counting;
    TThumbnailCache Cache(Root, Counting);
    const QString Entry = Cache.EntryPath(tfNormal, S.Uri);
    const QString MTime = QString(C.What) == QLatin1String("time not a number")
                              ? QStringLiteral("soon")
                              : QString::number(S.MTime + C.MTimeDelta);
    const QString Size = !C.Size                                    ? QString()
                         : QString(C.Size) == QLatin1String("file") ? QString::number(S.Size)
                                                                    : QString::fromLatin1(C.Size);
    PutEntry(Entry, C.OtherUri ? QByteArray("file:///elsewhere.png") : S.Uri, MTime, Size, Qt::red);
    const TThumbnailResult R = Cache.Get(Path, tfNormal);
    EXPECT_EQ(R.FromCache, C.Reused) << C.What;
    EXPECT_EQ(*Counting.Calls, C.Reused ? 0 : 1) << C.What;
    ASSERT_FALSE(R.Image.isNull()) << C.What;
    // A rejected entry is overwritten by the maker's green image, carrying the file's current URI
    // and time.
    if (!C.Reused) {
      // The entry now holds ours, for the file as it is.
      const QImage Written(Entry, "png");
      EXPECT_EQ(Written.text(QStringLiteral("Thumb::MTime")), QString::number(S.MTime)) << C.What;
      EXPECT_EQ(Written.text(QStringLiteral("Thumb::URI")), QString::fromLatin1(S.Uri)) << C.What;
      EXPECT_EQ(Written.pixelColor(0, 0), QColor(10, 200, 30)) << C.What;
    }
  }
}

TEST_F(ThumbnailCacheTest, OursAreWrittenPrivatelyAndWhole) {
  const QString Path = Picture(QStringLiteral("new.png"));
  const TThumbnailSource S = ThumbnailSourceOf(Path);
  TThumbnailCache Cache(Root, Maker);
  // The maker gives 256 x 128 for tfLarge, the size checked below.
  const TThumbnailResult R = Cache.Get(Path, tfLarge);
  EXPECT_FALSE(R.FromCache);
  EXPECT_EQ(R.Image.size(), QSize(256, 128));
  const QString Entry = Cache.EntryPath(tfLarge, S.Uri);
  EXPECT_EQ(QFileInfo(Entry).fileName(), ThumbnailFileName(S.Uri));
  EXPECT_TRUE(Entry.startsWith(Root + QStringLiteral("/large/")));
  const QImage Written(Entry, "png");
  ASSERT_FALSE(Written.isNull());
  EXPECT_EQ(Written.text(QStringLiteral("Thumb::URI")), QString::fromLatin1(S.Uri));
  EXPECT_EQ(Written.text(QStringLiteral("Thumb::MTime")), QString::number(S.MTime));
  EXPECT_EQ(Written.text(QStringLiteral("Thumb::Size")), QString::number(S.Size));
  EXPECT_TRUE(Written.text(QStringLiteral("Software")).startsWith(QLatin1String("Pictoria")));
  // The maker's image has an alpha format but is fully opaque, so the stored PNG drops the
  // channel.
  EXPECT_FALSE(Written.hasAlphaChannel()); // opaque pictures are stored without alpha
  // The keys are plain text chunks, however long the URI.
  QFile Raw(Entry);
  ASSERT_TRUE(Raw.open(QIODevice::ReadOnly));
  const QByteArray Bytes = Raw.readAll();
  // A tEXt chunk holds the keyword, a NUL byte and the value uncompressed, so the raw bytes must
  // contain them in that order.
  EXPECT_TRUE(Bytes.contains(QByteArray("tEXtThumb::URI") + '\0' + S.Uri));
  EXPECT_TRUE(Bytes.contains(QByteArray("tEXtThumb::MTime") + '\0' + QByteArray::number(qint64(S.MTime))));
  EXPECT_FALSE(Bytes.contains("zTXt"));
  EXPECT_FALSE(Bytes.contains("iTXt"));
  EXPECT_EQ(ModeOf(Entry), 0600u);
  for (const QString& Folder : {Root, Root + QStringLiteral("/large"), Dir.filePath(QStringLiteral("cache"))})
    EXPECT_EQ(ModeOf(Folder), 0700u) << Folder.toStdString();
  // Nothing but the entry is left behind.
  EXPECT_EQ(QDir(Root + QStringLiteral("/large")).entryList(QDir::Files),
            QStringList{ThumbnailFileName(S.Uri)});
  // Asked again, it comes from the cache.
  EXPECT_TRUE(Cache.Get(Path, tfLarge).FromCache);
  // One call in total: the second Get was served from the entry just written.
  EXPECT_EQ(*Maker.Calls, 1);
}

TEST_F(ThumbnailCacheTest, ALargeEntryServesForNormal) {
  const QString Path = Picture(QStringLiteral("big.png"));
  const TThumbnailSource S = ThumbnailSourceOf(Path);
  TThumbnailCache Cache(Root, Maker);
  // No size key is written, so the large entry matches on URI and time alone.
  PutEntry(Cache.EntryPath(tfLarge, S.Uri), S.Uri, QString::number(S.MTime), QString(), Qt::blue, 256);
  const TThumbnailResult R = Cache.Get(Path, tfNormal);
  EXPECT_TRUE(R.FromCache);
  // The 256-pixel large entry is scaled down to the normal 128 instead of being made again.
  EXPECT_EQ(R.Image.size(), QSize(128, 128));
  EXPECT_EQ(*Maker.Calls, 0);
}

TEST_F(ThumbnailCacheTest, FailuresAreRememberedUntilTheFileChanges) {
  const QString Path = Picture(QStringLiteral("bad.png"));
  TThumbnailCache Cache(Root, Maker);
  const TThumbnailResult First = Cache.Get(Path, tfNormal);
  EXPECT_TRUE(First.Failed);
  EXPECT_TRUE(First.Image.isNull());
  EXPECT_EQ(*Maker.Calls, 1);
  const TThumbnailSource S = ThumbnailSourceOf(Path);
  const QString Fail = Cache.FailEntryPath(S.Uri);
  // The failure marker is under "fail/pictoria-", apart from the size folders.
  EXPECT_TRUE(Fail.startsWith(Root + QStringLiteral("/fail/pictoria-")));
  EXPECT_TRUE(QFileInfo::exists(Fail));
  // A failure leaves no normal entry, only the marker.
  EXPECT_FALSE(QFileInfo::exists(Cache.EntryPath(tfNormal, S.Uri)));
  const TThumbnailResult Again = Cache.Get(Path, tfNormal);
  EXPECT_TRUE(Again.Failed);
  EXPECT_EQ(*Maker.Calls, 1);
  // A newer file is tried again.
  QFile F(Path);
  ASSERT_TRUE(F.open(QIODevice::ReadWrite));
  // Moving the file's time 60 seconds ahead stops the marker from matching, so the maker runs
  // again (count 2) and fails again.
  ASSERT_TRUE(F.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
  F.close();
  EXPECT_TRUE(Cache.Get(Path, tfNormal).Failed);
  EXPECT_EQ(*Maker.Calls, 2);
}

TEST_F(ThumbnailCacheTest, FilesInsideTheCacheAreNotEntered) {
  TThumbnailCache Cache(Root, Maker);
  // A picture inside the cache's own normal folder is still shown, but no entry is written for it.
  QDir().mkpath(Root + QStringLiteral("/normal"));
  const QString Inside = Root + QStringLiteral("/normal/0123.png");
  test::WriteFile(Inside, "x");
  EXPECT_FALSE(Cache.Get(Inside, tfNormal).Image.isNull());
  // Only the picture itself is in the folder afterwards, so the cache wrote nothing next to it.
  EXPECT_EQ(QDir(Root + QStringLiteral("/normal")).entryList(QDir::Files),
            QStringList{QStringLiteral("0123.png")});
}

TEST_F(ThumbnailCacheTest, TheViewersMakerReadsRealFiles) {
  const QString Path = Picture(QStringLiteral("red.bmp"), test::MakeBmp(300, 150, 250, 10, 10));
  // Built without a maker, the cache decodes the file itself.
  TThumbnailCache Cache(Root);
  const TThumbnailResult R = Cache.Get(Path, tfNormal);
  ASSERT_FALSE(R.Failed);
  // 300 x 150 scaled to 128 keeps its 2:1 shape as 128 x 64.
  EXPECT_EQ(R.Image.size(), QSize(128, 64));
  EXPECT_EQ(R.Image.pixelColor(64, 32), QColor(250, 10, 10));
  EXPECT_TRUE(Cache.Get(Picture(QStringLiteral("broken.bmp"), "BM garbage"), tfNormal).Failed);
}

} // namespace
} // namespace pictoria
