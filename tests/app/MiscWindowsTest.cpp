#include "AppTestSupport.h"

#include "app/MiscWindows.h"
#include "app/linux/ShellServicesLinux.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

namespace pictoria {
namespace {

TEST(OpenURL, BrowserCommandText) {
  struct TCase {
    const char* Command;
    const char* Program;
  };
  // A quoted program comes back without quotes and without what follows; an unquoted command comes
  // back whole; text before a later quote is kept, with its trailing space; empty input or lone
  // quotes give nothing.
  const TCase Cases[] = {
      {"\"C:\\Program Files\\Browser\\browser.exe\" -nohome \"%1\"",
       "C:\\Program Files\\Browser\\browser.exe"},
      {"C:\\PROGRA~1\\Browser\\browser.exe -nohome", "C:\\PROGRA~1\\Browser\\browser.exe -nohome"},
      {"\"/usr/bin/firefox\"", "/usr/bin/firefox"},
      {"/usr/bin/firefox %u \"x\"", "/usr/bin/firefox %u "},
      {"\"\"", ""},
      {"\"", ""},
      {"", ""},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(BrowserProgramFromCommand(QString::fromUtf8(C.Command)).toStdString(), C.Program) << C.Command;
}

// The browser's path has a space, so it is found only because the command quotes it.
TEST(OpenURL, QuotedExistingBrowserGetsTheAddressAsItsParameter) {
  QTemporaryDir Dir;
  const QString Browser = Dir.filePath(QStringLiteral("my browser"));
  test::WriteFile(Browser, "#!/bin/sh\n");
  test::TShellScope S;
  S->BrowserCommand = QLatin1Char('"') + Browser + QStringLiteral("\" -nohome \"%1\"");
  OpenURL(QStringLiteral("https://example.org/a b"));
  // The address is passed as one parameter, space included, and nothing goes through Opened.
  ASSERT_EQ(S->Executed.size(), 1u);
  EXPECT_EQ(S->Executed[0].first, Browser);
  EXPECT_EQ(S->Executed[0].second, QStringLiteral("https://example.org/a b"));
  EXPECT_TRUE(S->Opened.isEmpty());
}

TEST(OpenURL, CommandNamingNoFileLeavesTheAddressToTheShell) {
  QTemporaryDir Dir;
  const QString Browser = Dir.filePath(QStringLiteral("browser"));
  test::WriteFile(Browser, "#!/bin/sh\n");
  // An unquoted command naming the file plus an option, an empty command, and empty quotes all
  // fail to name an existing program.
  for (const QString& Command : {Browser + QStringLiteral(" -nohome"), QString(), QStringLiteral("\"\"")}) {
    test::TShellScope S;
    S->BrowserCommand = Command;
    OpenURL(QStringLiteral("https://example.org"));
    EXPECT_TRUE(S->Executed.empty()) << Command.toStdString();
    // The address then goes to Opened instead of being run.
    EXPECT_EQ(S->Opened, QStringList{QStringLiteral("https://example.org")});
  }
  test::TShellScope NoKey; // the key does not open
  OpenURL(QStringLiteral("https://example.org"));
  EXPECT_EQ(NoKey->Opened.size(), 1);
}

TEST(GetTempDir, FallsBackToTheSystemFoldersTemp) {
  QTemporaryDir Dir;
  test::WriteFile(Dir.filePath(QStringLiteral("file")), "x");
  {
    test::TShellScope S;
    S->TempDir = Dir.filePath(QStringLiteral("tmp/")); // missing: one level is made
    EXPECT_EQ(GetTempDir(), S->TempDir);
    EXPECT_TRUE(QFileInfo(S->TempDir).isDir());
  }
  {
    test::TShellScope S;
    // "file" is a regular file, so no folder can be made beneath it and the system folder's TEMP
    // is made instead.
    S->TempDir = Dir.filePath(QStringLiteral("file/tmp/")); // cannot be made
    S->SystemDir = Dir.filePath(QStringLiteral("system"));
    QDir().mkdir(S->SystemDir);
    EXPECT_EQ(GetTempDir(), S->SystemDir + QStringLiteral("/TEMP"));
    EXPECT_TRUE(QFileInfo(S->SystemDir + QStringLiteral("/TEMP")).isDir());
  }
  {
    test::TShellScope S;
    S->TempDir = Dir.filePath(QStringLiteral("file/tmp/"));
    S->SystemDir.clear(); // the system reports no folder: its error passes to the caller
    EXPECT_THROW(GetTempDir(), EShellError);
    EXPECT_THROW(GetWindowsDir(), EShellError);
  }
}

TEST(GetTempDir, LinuxUsesTMPDIRThenTheCacheFolder) {
  QTemporaryDir Dir;
  const QByteArray OldTmp = qgetenv("TMPDIR"), OldCache = qgetenv("XDG_CACHE_HOME");
  qputenv("TMPDIR", Dir.filePath(QStringLiteral("t")).toUtf8());
  qputenv("XDG_CACHE_HOME", Dir.filePath(QStringLiteral("cache")).toUtf8());
  TShellServicesLinux Linux;
  // TMPDIR comes back with a trailing slash added.
  EXPECT_EQ(Linux.SystemTempDir(), Dir.filePath(QStringLiteral("t/")));
  test::WriteFile(Dir.filePath(QStringLiteral("f")), "x");
  // Under a regular file, TMPDIR is unusable; the cache folder is made first so the fallback to
  // its TEMP can succeed.
  qputenv("TMPDIR", Dir.filePath(QStringLiteral("f/sub")).toUtf8());
  QDir().mkdir(Dir.filePath(QStringLiteral("cache")));
  {
    auto Previous = SetShell(std::make_unique<TShellServicesLinux>());
    EXPECT_EQ(GetTempDir(), Dir.filePath(QStringLiteral("cache/TEMP")));
    // Puts back the shell that SetShell returned.
    SetShell(std::move(Previous));
  }
  qputenv("TMPDIR", OldTmp);
  qputenv("XDG_CACHE_HOME", OldCache);
}

TEST(GetIECacheFolder, ReadsTheRegistryValueAndNothingOnLinux) {
  {
    test::TShellScope S;
    S->CacheFolder = QStringLiteral("C:\\Cache");
    EXPECT_EQ(GetIECacheFolder(), QStringLiteral("C:\\Cache"));
  }
  {
    test::TShellScope S;
    // A scope that sets no cache folder gives an empty string.
    EXPECT_EQ(GetIECacheFolder(), QString());
  }
  TShellServicesLinux Linux;
  // The Linux shell reads no registry value.
  EXPECT_FALSE(Linux.ReadRegistryString(rrLocalMachine, QStringLiteral("x"), QStringLiteral("Directory")));
}

TEST(DeleteToRecycleBin, MovesAFolderTreeToTheTrash) {
  QTemporaryDir Dir;
  const bool HadData = qEnvironmentVariableIsSet("XDG_DATA_HOME");
  const QByteArray OldData = qgetenv("XDG_DATA_HOME");
  // The trash is redirected into the temporary folder; afterwards the variable is restored, or
  // unset if it was unset before.
  qputenv("XDG_DATA_HOME", Dir.filePath(QStringLiteral("data")).toUtf8());
  const QString Victim = Dir.filePath(QStringLiteral("probe"));
  QDir().mkpath(Victim + QStringLiteral("/inner"));
  test::WriteFile(Victim + QStringLiteral("/inner/x.$$x"), "");
  {
    auto Previous = SetShell(std::make_unique<TShellServicesLinux>());
    EXPECT_TRUE(DeleteToRecycleBin(Victim));
    EXPECT_FALSE(QFileInfo::exists(Victim));
    // A missing path and an empty path both report failure.
    EXPECT_FALSE(DeleteToRecycleBin(Dir.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(DeleteToRecycleBin(QString()));
    SetShell(std::move(Previous));
  }
  if (HadData)
    qputenv("XDG_DATA_HOME", OldData);
  else
    qunsetenv("XDG_DATA_HOME");
}

TEST(LinuxShell, MountTableClassification) {
  const QByteArray Table = "overlay / overlay rw 0 0\n"
                           "proc /proc proc rw 0 0\n"
                           "tmpfs /dev/shm tmpfs rw 0 0\n"
                           "/dev/sda2 /home ext4 rw 0 0\n"
                           "/dev/sdb1 /media/me/USB\\040STICK vfat rw 0 0\n"
                           "/dev/sr0 /media/me/DVD iso9660 ro 0 0\n"
                           "tmpfs /mnt/ram tmpfs rw 0 0\n"
                           "tmpfs /run/user/1000 tmpfs rw 0 0\n"
                           "//nas/photos /mnt/photos cifs rw 0 0\n"
                           "nas:/export/media /net/media nfs4 rw 0 0\n"
                           "me@box.example:work /home/me/box fuse.sshfs rw 0 0\n"
                           "/dev/loop3 /snap/core/1 squashfs ro 0 0\n";
  const std::vector<TMountEntry> Mounts = ParseMountTable(Table);
  // Twelve lines give twelve entries, in table order.
  ASSERT_EQ(Mounts.size(), 12u);
  // The escape \040 in a mount point is decoded to a space.
  EXPECT_EQ(Mounts[4].MountPoint, QStringLiteral("/media/me/USB STICK"));
  // Results per line: both tmpfs lines differ, /mnt/ram is a RAM disk while /run/user is not
  // listed; cifs, nfs4 and sshfs are remote; proc, /dev/shm and the squashfs snap are not listed.
  const std::optional<TDriveType> Expected[] = {dtFixed,     std::nullopt, std::nullopt, dtFixed,
                                                dtRemovable, dtCDROM,      dtRAMDisk,    std::nullopt,
                                                dtRemote,    dtRemote,     dtRemote,     std::nullopt};
  for (std::size_t i = 0; i < Mounts.size(); ++i)
    EXPECT_EQ(ClassifyMount(Mounts[i]), Expected[i]) << Mounts[i].MountPoint.toStdString();

  struct TShareCase {
    std::size_t Mount;
    const char* Server;
    const char* Share;
  };
  // For the server-and-path forms the leading slash of the path is dropped, and a user name before
  // the at sign is removed.
  for (const TShareCase& C : {TShareCase{8, "nas", "photos"}, TShareCase{9, "nas", "export/media"},
                              TShareCase{10, "box.example", "work"}}) {
    const std::optional<TNetShare> Share = ParseNetworkSource(Mounts[C.Mount]);
    ASSERT_TRUE(Share) << C.Mount;
    EXPECT_EQ(Share->Server.toStdString(), C.Server);
    EXPECT_EQ(Share->Share.toStdString(), C.Share);
  }
  EXPECT_FALSE(ParseNetworkSource(Mounts[3]));
  // "//" names no server, so no share comes back.
  EXPECT_FALSE(
      ParseNetworkSource(TMountEntry{QStringLiteral("//"), QStringLiteral("/x"), QStringLiteral("cifs")}));
}

TEST(LinuxShell, IconIndexesAreSharedByEqualIcons) {
  TShellServicesLinux Linux;
  // Folders get one shared index even when the paths do not exist.
  const int Folder = Linux.SmallIconIndex(QStringLiteral("/nowhere/xxtmpxx"), true);
  EXPECT_EQ(Linux.SmallIconIndex(QStringLiteral("/elsewhere/other"), true), Folder);
  const int Unknown = Linux.SmallIconIndex(QStringLiteral("xxx2004.$$x"), false);
  EXPECT_NE(Unknown, Folder);
  // The extension match ignores case, so "a.png" and "b.PNG" share an index.
  EXPECT_EQ(Linux.SmallIconIndex(QStringLiteral("a.png"), false),
            Linux.SmallIconIndex(QStringLiteral("b.PNG"), false));
  EXPECT_NE(Linux.SmallIconIndex(QStringLiteral("a.png"), false), Unknown);
  EXPECT_FALSE(Linux.SmallIcon(Folder).isNull());
}

// A Linux shell that reads a given mount table.
class TMountedShell : public TShellServicesLinux {
public:
  // Every call to Mounts parses this fixed table, not the system's.
  explicit TMountedShell(QByteArray Table) : FTable(std::move(Table)) {}

protected:
  std::vector<TMountEntry> Mounts() override { return ParseMountTable(FTable); }

private:
  QByteArray FTable;
};

TEST(LinuxShell, RemovableVolumesShowADriveIcon) {
  TMountedShell Linux("/dev/sda2 / ext4 rw 0 0\n/dev/sdb1 /media/me/STICK vfat rw 0 0\n");
  const std::vector<TVolume> Volumes = Linux.Volumes();
  ASSERT_EQ(Volumes.size(), 2u);
  // Volumes come in table order, so the vfat stick under /media is the second entry.
  EXPECT_EQ(Volumes[1].DriveType, dtRemovable);
  const int Stick = Linux.SmallIconIndex(QStringLiteral("/media/me/STICK"), true);
  EXPECT_EQ(Linux.IconName(Stick), QStringLiteral("drive-removable-media"));
  EXPECT_FALSE(Linux.SmallIcon(Stick).isNull());
  // Folders inside it, and the other volumes, keep the folder icon.
  EXPECT_EQ(Linux.IconName(Linux.SmallIconIndex(QStringLiteral("/media/me/STICK/photos"), true)),
            QStringLiteral("folder"));
  // Only the volume's own mount point gets the drive icon; its parent does, too, keep "folder".
  EXPECT_EQ(Linux.IconName(Linux.SmallIconIndex(QStringLiteral("/media/me"), true)),
            QStringLiteral("folder"));
}

TEST(LinuxShell, ErrorTextIsThatOfTheCallThatFailed) {
  QTemporaryDir Dir;
  test::WriteFile(Dir.filePath(QStringLiteral("file")), "x");
  TShellServicesLinux Linux;
  struct TCase {
    QString Path;
    int Error;
  };
  // A regular file as the parent gives ENOTDIR, a missing parent gives ENOENT, and an existing
  // entry gives EEXIST.
  for (const TCase& C : {TCase{Dir.filePath(QStringLiteral("file/sub")), ENOTDIR},
                         TCase{Dir.filePath(QStringLiteral("missing/sub")), ENOENT},
                         TCase{Dir.filePath(QStringLiteral("file")), EEXIST}}) {
    EXPECT_FALSE(Linux.CreateFolder(C.Path));
    errno = 0; // what a later call that fails without an error code would leave
    // The text still matches after errno is cleared, so it was kept from the failed call.
    EXPECT_EQ(Linux.LastErrorText(), QString::fromLocal8Bit(std::strerror(C.Error))) << C.Path.toStdString();
  }
  // A plain new folder under the temporary folder is made successfully.
  EXPECT_TRUE(Linux.CreateFolder(Dir.filePath(QStringLiteral("made"))));
  EXPECT_TRUE(QFileInfo(Dir.filePath(QStringLiteral("made"))).isDir());
}

} // namespace
} // namespace pictoria
