// A long session: the viewer steps through a folder of 2,000 files of mixed formats (valid, damaged
// and crafted), with animations running, pages turned and neighbours decoded ahead, and its memory
// stays flat. PICTORIA_LONG_SESSION_FILES sets another count (the sanitizer build runs fewer).
#include "AppTestSupport.h"
#include "gif/GIFTestUtil.h"
#include "readers/TiffTestUtil.h"
#include "support/HostileFiles.h"

#include "app/BrowseFile.h"
#include "app/FileListModel.h"
#include "app/Loader.h"
#include "app/Main.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTreeView>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>

#if defined(__SANITIZE_ADDRESS__)
#define PICTORIA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PICTORIA_ASAN 1
#endif
#endif

namespace pictoria {
namespace {

QByteArray Bytes(const std::vector<std::uint8_t>& B) {
  return QByteArray(reinterpret_cast<const char*>(B.data()), qsizetype(B.size()));
}

// A 24-bit bottom-up Windows bitmap of one colour.
QByteArray Bmp(int Width, int Height, std::uint8_t Shade) {
  const int RowBytes = (Width * 3 + 3) / 4 * 4;
  QByteArray B(54 + qsizetype(RowBytes) * Height, char(Shade));
  auto Put32 = [&](int At, std::uint32_t V) {
    for (int i = 0; i < 4; ++i)
      B[At + i] = char((V >> (8 * i)) & 0xFF);
  };
  std::memset(B.data(), 0, 54);
  B[0] = 'B';
  B[1] = 'M';
  Put32(2, std::uint32_t(B.size()));
  Put32(10, 54);
  Put32(14, 40);
  Put32(18, std::uint32_t(Width));
  Put32(22, std::uint32_t(Height));
  Put32(26, 1 | (24 << 16));
  return B;
}

// A TIFF of Pages one-colour 8-bit RGB pages; a page with Compression other than 1 cannot be read.
QByteArray PagedTiff(int Pages, std::uint8_t Shade, std::uint32_t BadCompression = 1) {
  std::vector<tifftest::TPage> List;
  for (int p = 0; p < Pages; ++p) {
    tifftest::Bytes Strip(std::size_t(16 * 12 * 3), std::uint8_t(Shade + p));
    List.push_back(tifftest::Page(16, 12, 8, 3, 2, p == 1 ? BadCompression : 1, {Strip}));
  }
  return Bytes(tifftest::TTiffWriter(false).Build(List));
}

QByteArray AnimatedGif(std::uint8_t Index) {
  const int A = Index % 4, B = (Index + 1) % 4;
  return Bytes(test::TGIFBuilder()
                   .Header(8, 4)
                   .GraphicControl(0, 0, 2)
                   .Image(0, 0, 8, 4, test::TBytes(32, std::uint8_t(A)))
                   .GraphicControl(0, 0, 2)
                   .Image(0, 0, 8, 4, test::TBytes(32, std::uint8_t(B)))
                   .Trailer()
                   .Bytes);
}

// Resident memory of the process, in bytes.
std::int64_t ResidentBytes() {
  std::ifstream Statm("/proc/self/statm");
  std::int64_t Size = 0, Resident = 0;
  Statm >> Size >> Resident;
  return Resident * std::int64_t(sysconf(_SC_PAGESIZE));
}

double MB(std::int64_t Bytes) {
  return double(Bytes) / (1 << 20);
}

TEST(LongSession, MemoryStaysFlatOverTwoThousandFiles) {
  int Count = 2000;
  if (const QByteArray Env = qgetenv("PICTORIA_LONG_SESSION_FILES"); !Env.isEmpty()) Count = Env.toInt();
  ASSERT_GT(Count, 100);

  QTemporaryDir Config, Dir;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, Config.path());
  test::TShellScope Shell;
  Shell->Desktop = Dir.path();
  Shell->Documents = Dir.path();

  // Valid, damaged and crafted files in turn; the crafted ones claim the largest image under a
  // million pixels with almost no data.
  const std::vector<test::THostileFile> Hostile = test::HostileFiles(std::uint64_t(1) << 20);
  ASSERT_FALSE(Hostile.empty());
  const std::vector<std::function<std::pair<QString, QByteArray>(int)>> Kinds = {
      [](int i) { return std::make_pair(QStringLiteral("bmp"), Bmp(40 + i % 7, 30, std::uint8_t(i))); },
      [](int i) { return std::make_pair(QStringLiteral("gif"), AnimatedGif(std::uint8_t(i))); },
      [](int i) { return std::make_pair(QStringLiteral("tif"), PagedTiff(3, std::uint8_t(i))); },
      [](int i) { return std::make_pair(QStringLiteral("bmp"), Bmp(64, 64, std::uint8_t(i)).left(600)); },
      [](int i) { return std::make_pair(QStringLiteral("gif"), AnimatedGif(std::uint8_t(i)).left(40)); },
      [](int i) { return std::make_pair(QStringLiteral("tif"), PagedTiff(3, std::uint8_t(i), 6)); },
      [](int i) { return std::make_pair(QStringLiteral("png"), QByteArray(64 + i % 50, char(i))); },
  };
  for (int i = 0; i < Count; ++i) {
    const QString Number = QStringLiteral("%1").arg(i, 5, 10, QLatin1Char('0'));
    if (i % 8 == 7) {
      const test::THostileFile& H = Hostile[std::size_t(i / 8) % Hostile.size()];
      test::WriteFile(Dir.filePath(Number + QLatin1Char('-') + QString::fromStdString(H.Name)),
                      Bytes(H.Bytes));
    } else {
      const auto [Extension, Data] = Kinds[std::size_t(i % 8) % Kinds.size()](i);
      test::WriteFile(Dir.filePath(Number + QLatin1Char('.') + Extension), Data);
    }
  }

  const std::int64_t Start = ResidentBytes();
  auto Form = std::make_unique<TMainForm>(nullptr, 1033);
  Form->resize(800, 600);
  Form->show();
  test::Settle();
  // The cache of decoded files is bounded by its own budget; a small one keeps the figure about what
  // nothing bounds.
  Form->Loader()->SetBudget(std::size_t(16) << 20);
  Form->FileBrowser->OpenPath(Dir.filePath(QStringLiteral("00000.bmp")));
  test::Settle();
  TFileModel* Model = Form->FileBrowser->FileModel();
  const int Rows = Model->rowCount();
  // Every crafted file's extension is one the list shows, so every file is listed.
  ASSERT_EQ(Rows, Count);

  std::int64_t AfterWarmUp = 0;
  int Shown = 0, Animated = 0, Turned = 0;
  for (int Row = 0; Row < Rows; ++Row) {
    Form->FileBrowser->vstFiles->setCurrentIndex(Model->index(Row, 0));
    test::Settle();
    if (Form->LoadedPicture()) ++Shown;
    if (Form->GifThread() && Form->GifThread()->isRunning()) ++Animated;
    if (Form->PageCount() > 1) {
      for (int Delta : {1, 1, -1}) {
        Form->TurnPage(Delta);
        test::Settle();
      }
      if (Form->PageIndex() == 1) ++Turned;
    }
    if (Row == 99) AfterWarmUp = ResidentBytes();
  }
  const std::int64_t End = ResidentBytes();
  std::printf("long session of %d files (%d shown, %d animated, %d paged files turned): resident %.1f MB at "
              "the start, %.1f MB after 100 files, %.1f MB at the end\n",
              Count, Shown, Animated, Turned, MB(Start), MB(AfterWarmUp), MB(End));
  // The valid files show, animate and turn their pages; the damaged and crafted ones did not stop it.
  EXPECT_GE(Shown, Count * 3 / 8);
  EXPECT_GE(Animated, Count / 8 - 1);
  EXPECT_GE(Turned, Count / 8 - 1);
  RecordProperty("StartMB", int(MB(Start)));
  RecordProperty("AfterWarmUpMB", int(MB(AfterWarmUp)));
  RecordProperty("EndMB", int(MB(End)));
#ifndef PICTORIA_ASAN
  // (The sanitizer build keeps freed memory in quarantine; there it checks leaks and errors only.)
  EXPECT_LE(End - AfterWarmUp, std::int64_t(50) << 20);
#endif
  Form.reset();
  test::Settle();
}

} // namespace
} // namespace pictoria
