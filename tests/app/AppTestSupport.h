#pragma once
// Shared by the viewer tests: a Qt application on the offscreen platform, the registered formats,
// and a shell whose answers the tests choose.
#include "app/Main.h"
#include "app/ShellServices.h"
#include "formats/Registration.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

// Readable QString values in test failures.
inline void PrintTo(const QString& S, std::ostream* Out) {
  *Out << '"' << S.toStdString() << '"';
}

namespace pictoria::test {

class TQtEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The viewer's settings go to a folder of the test run, never the user's.
    FConfig = std::make_unique<QTemporaryDir>();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(FConfig->path()));
    FApp = std::make_unique<QApplication>(FArgc, FArgv);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FConfig->path());
    InitializeGraphicFormats();
  }
  void TearDown() override {
    FinalizeGraphicFormats();
    FApp.reset();
    FConfig.reset();
  }

private:
  std::unique_ptr<QTemporaryDir> FConfig;
  int FArgc = 1;
  char FName[8] = "tests";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApp;
};

// Runs the event loop until Done holds, then once more; false when it did not within Ms milliseconds.
template <typename F> bool WaitFor(F Done, int Ms = 20000) {
  QElapsedTimer Clock;
  Clock.start();
  while (!Done()) {
    if (Clock.elapsed() > Ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  QCoreApplication::processEvents();
  return true;
}

// Processes pending events, then goes on until no main window has a load running or a neighbour
// decoding (loads run on worker threads and report back through the event loop).
inline void Settle(int TimeoutMs = 20000) {
  QCoreApplication::processEvents();
  auto Loading = [] {
    for (QWidget* W : QApplication::topLevelWidgets())
      if (auto* Form = qobject_cast<TMainForm*>(W))
        if (Form->LoadBusy() || (Form->Loader() && !Form->Loader()->Idle())) return true;
    return false;
  };
  QElapsedTimer Clock;
  Clock.start();
  while (Loading() && Clock.elapsed() < TimeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  QCoreApplication::processEvents();
}

// gtest takes ownership of the environment.
inline ::testing::Environment* const QtEnvironment =
    ::testing::AddGlobalTestEnvironment(std::make_unique<TQtEnvironment>().release());

// A shell with chosen answers that records what it was asked to open.
class TFakeShell : public TShellServices {
public:
  QString Desktop, Documents;
  std::vector<TVolume> VolumeList;
  std::vector<std::pair<QString, std::vector<TNetResource>>> Network; // container remote name -> entries
  QString TempDir, SystemDir;
  std::optional<QString> BrowserCommand, CacheFolder;
  QStringList Opened;
  std::vector<std::pair<QString, QString>> Executed;
  int NetworkCalls = 0;

  QString DesktopDirectory() override { return Desktop; }
  QString DesktopDisplayName() override { return QStringLiteral("Desktop"); }
  QString DocumentsDirectory() override { return Documents; }
  QString DocumentsDisplayName() override { return QStringLiteral("Documents"); }
  QString ComputerDisplayName() override { return QStringLiteral("Computer"); }
  QString NetworkDisplayName() override { return QStringLiteral("Network"); }
  std::vector<TVolume> Volumes() override { return VolumeList; }
  bool EnumNetwork(const TNetResource* Container, std::vector<TNetResource>& Entries) override {
    ++NetworkCalls;
    const QString Key = Container ? Container->RemoteName : QString();
    Entries.clear();
    for (const auto& [Name, List] : Network)
      if (Name == Key) Entries = List;
    return true;
  }
  int SmallIconIndex(const QString& Path, bool IsFolder) override {
    if (IsFolder) return 1;
    return Path.endsWith(QLatin1String(".png")) ? 2 : 0;
  }
  QIcon SmallIcon(int) override {
    QPixmap P(16, 16);
    P.fill(Qt::red);
    return QIcon(P);
  }
  bool HasSubfolders(const QString& Path) override {
    return !QDir(Path).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
  }
  bool IsShared(const QString&) override { return false; }
  QString SystemTempDir() override { return TempDir; }
  QString WindowsDir() override { return SystemDir; }
  bool CreateFolder(const QString& Path) override { return QDir().mkdir(Path); }
  QString LastErrorText() override { return QStringLiteral("No such folder"); }
  bool MoveToTrash(const QString&) override { return false; }
  // The trash is the desktop's own (tests point XDG_DATA_HOME at a folder of their own).
  std::optional<QString> TrashFile(const QString& Path) override { return Platform().TrashFile(Path); }
  TPutBack PutBackFromTrash(const QString& InTrash, const QString& Original) override {
    return Platform().PutBackFromTrash(InTrash, Original);
  }
  bool OpenDocument(const QString& Target) override {
    Opened << Target;
    return true;
  }
  bool Execute(const QString& Program, const QString& Parameter) override {
    Executed.emplace_back(Program, Parameter);
    return true;
  }
  std::optional<QString> ReadRegistryString(TRegistryRoot Root, const QString&, const QString&) override {
    return Root == rrClassesRoot ? BrowserCommand : CacheFolder;
  }

private:
  TShellServices& Platform() {
    if (!FPlatform) FPlatform = CreatePlatformShell();
    return *FPlatform;
  }
  std::unique_ptr<TShellServices> FPlatform;
};

// Installs a fake shell for the lifetime of the object and restores the previous one after.
class TShellScope {
public:
  TShellScope() {
    auto Fake = std::make_unique<TFakeShell>();
    FFake = Fake.get();
    FPrevious = SetShell(std::move(Fake));
  }
  ~TShellScope() { SetShell(std::move(FPrevious)); }
  TShellScope(const TShellScope&) = delete;
  TShellScope& operator=(const TShellScope&) = delete;
  TFakeShell& operator*() const { return *FFake; }
  TFakeShell* operator->() const { return FFake; }

private:
  TFakeShell* FFake;
  std::unique_ptr<TShellServices> FPrevious;
};

inline void WriteFile(const QString& Path, const QByteArray& Bytes) {
  QFile F(Path);
  ASSERT_TRUE(F.open(QIODevice::WriteOnly));
  F.write(Bytes);
}

// A 24-bit bottom-up Windows bitmap of Image's pixels.
inline QByteArray BmpOf(const QImage& Image) {
  const int W = Image.width(), H = Image.height();
  const int RowBytes = (W * 3 + 3) / 4 * 4;
  QByteArray Bytes(54 + qsizetype(RowBytes) * H, '\0');
  auto Put32 = [&](int At, std::uint32_t V) {
    for (int i = 0; i < 4; ++i)
      Bytes[At + i] = char((V >> (8 * i)) & 0xFF);
  };
  Bytes[0] = 'B';
  Bytes[1] = 'M';
  Put32(2, std::uint32_t(Bytes.size()));
  Put32(10, 54);
  Put32(14, 40);
  Put32(18, std::uint32_t(W));
  Put32(22, std::uint32_t(H));
  Put32(26, 1 | (24 << 16));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const QColor C = Image.pixelColor(x, H - 1 - y);
      char* P = Bytes.data() + 54 + qsizetype(y) * RowBytes + x * 3;
      P[0] = char(C.blue());
      P[1] = char(C.green());
      P[2] = char(C.red());
    }
  return Bytes;
}

// A 24-bit bottom-up Windows bitmap of Width x Height, every pixel of one colour.
inline QByteArray MakeBmp(int Width, int Height, std::uint8_t R = 200, std::uint8_t G = 30,
                          std::uint8_t B = 40) {
  const int RowBytes = (Width * 3 + 3) / 4 * 4;
  const int ImageSize = RowBytes * Height;
  QByteArray Bytes;
  auto Put16 = [&](int V) {
    Bytes.append(char(V & 0xFF));
    Bytes.append(char((V >> 8) & 0xFF));
  };
  auto Put32 = [&](std::int64_t V) {
    Put16(int(V & 0xFFFF));
    Put16(int((V >> 16) & 0xFFFF));
  };
  Bytes.append("BM");
  Put32(14 + 40 + ImageSize);
  Put32(0);
  Put32(14 + 40);
  Put32(40);
  Put32(Width);
  Put32(Height);
  Put16(1);
  Put16(24);
  Put32(0);
  Put32(ImageSize);
  Put32(2835);
  Put32(2835);
  Put32(0);
  Put32(0);
  for (int y = 0; y < Height; ++y) {
    for (int x = 0; x < Width; ++x) {
      Bytes.append(char(B));
      Bytes.append(char(G));
      Bytes.append(char(R));
    }
    Bytes.append(QByteArray(RowBytes - Width * 3, '\0'));
  }
  return Bytes;
}

} // namespace pictoria::test
