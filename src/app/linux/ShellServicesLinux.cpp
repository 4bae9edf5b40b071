/*
 * Gives the Linux shell services from the mount table, the freedesktop trash and Qt's desktop
 * services. Mounts() parses /proc/self/mounts. ClassifyMount and ParseNetworkSource then turn its
 * entries into the volumes of Volumes() and the servers and shares of EnumNetwork. Icons go by
 * name: SmallIconIndex gives each name a stable index and SmallIcon resolves it later. Volumes()
 * refills the volume icons that SmallIconIndex looks up by folder, so removable drives get their
 * icon only after a call to it. Calls that fail store their errno in FLastError, and LastErrorText
 * reads it.
 */
#include "app/linux/ShellServicesLinux.h"

#include "app/Artwork.h"
#include "app/FolderListing.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pictoria {

// Gives the Linux implementation of the shell services.
std::unique_ptr<TShellServices> CreatePlatformShell() {
  return std::make_unique<TShellServicesLinux>();
}

namespace {

// Undoes the octal escapes (\040 for a space) of a mount table field.
QString UnescapeMountField(const QByteArray& Field) {
  QByteArray Out;
  Out.reserve(Field.size());
  // Each backslash followed by three octal digits becomes one byte, and any other backslash is
  // kept. Example: "My\040Pics" becomes "My Pics". The bytes are decoded as UTF-8 only at the end,
  // so escaped bytes of one character join up again.
  for (qsizetype i = 0; i < Field.size(); ++i) {
    if (Field[i] == '\\' && i + 3 < Field.size()) {
      const QByteArray Digits = Field.mid(i + 1, 3);
      bool Ok = Digits.size() == 3;
      for (char c : Digits)
        Ok = Ok && c >= '0' && c <= '7';
      if (Ok) {
        Out.append(char(Digits.toInt(nullptr, 8)));
        i += 3;
        continue;
      }
    }
    Out.append(Field[i]);
  }
  return QString::fromUtf8(Out);
}

bool IsUnder(const QString& Path, const QString& Folder) {
  // Matches whole path components only: "/mediax" is not under "/media".
  return Path == Folder || Path.startsWith(Folder + QLatin1Char('/'));
}

bool IsNetworkFileSystem(const QString& Type) {
  static const QStringList Types = {
      QStringLiteral("cifs"),  QStringLiteral("smb3"),       QStringLiteral("smbfs"), QStringLiteral("nfs"),
      QStringLiteral("nfs4"),  QStringLiteral("fuse.sshfs"), QStringLiteral("sshfs"), QStringLiteral("afs"),
      QStringLiteral("ncpfs"), QStringLiteral("fuse.rclone")};
  // The match is exact; a type is network only when it is listed here.
  return Types.contains(Type);
}

bool IsMediaFolder(const QString& MountPoint) {
  return IsUnder(MountPoint, QStringLiteral("/media")) || IsUnder(MountPoint, QStringLiteral("/run/media")) ||
         IsUnder(MountPoint, QStringLiteral("/mnt"));
}

} // namespace

// simplified() collapses runs of whitespace. Empty lines, comments and lines with fewer than three
// fields are skipped. The fields kept are device, mount point and type, and the options are
// ignored.
std::vector<TMountEntry> ParseMountTable(const QByteArray& Text) {
  std::vector<TMountEntry> Result;
  for (const QByteArray& Line : Text.split('\n')) {
    const QList<QByteArray> Fields = Line.simplified().split(' ');
    if (Fields.size() < 3 || Fields[0].startsWith('#')) continue;
    Result.push_back(TMountEntry{UnescapeMountField(Fields[0]), UnescapeMountField(Fields[1]),
                                 QString::fromUtf8(Fields[2])});
  }
  return Result;
}

std::optional<TDriveType> ClassifyMount(const TMountEntry& Mount) {
  const QString& Type = Mount.FileSystem;
  const QString& Point = Mount.MountPoint;
  // The root is always a fixed drive, whatever its device or type.
  if (Point == QLatin1String("/")) return dtFixed;
  for (const char* System : {"/proc", "/sys", "/dev", "/snap", "/var/lib/docker", "/boot"})
    if (IsUnder(Point, QLatin1String(System))) return std::nullopt;
  // /run holds runtime mounts, but /run/media is kept, since removable drives are mounted there.
  if (IsUnder(Point, QStringLiteral("/run")) && !IsUnder(Point, QStringLiteral("/run/media")))
    return std::nullopt;
  // Network types are checked before the device test, so a remote source such as //server/share
  // never reaches it.
  if (IsNetworkFileSystem(Type)) return dtRemote;
  if (Type == QLatin1String("iso9660") || Type == QLatin1String("udf")) return dtCDROM;
  if (Type == QLatin1String("tmpfs") || Type == QLatin1String("ramfs"))
    return IsMediaFolder(Point) ? std::optional<TDriveType>(dtRAMDisk) : std::nullopt;
  // A block device that is not a loop device counts as removable under /media or /run/media and as
  // fixed anywhere else, /mnt included. Loop devices and mounts without a /dev source are hidden.
  if (Mount.Device.startsWith(QLatin1String("/dev/")) && !Mount.Device.startsWith(QLatin1String("/dev/loop")))
    return (IsUnder(Point, QStringLiteral("/media")) || IsUnder(Point, QStringLiteral("/run/media")))
               ? dtRemovable
               : dtFixed;
  return std::nullopt;
}

std::optional<TNetShare> ParseNetworkSource(const TMountEntry& Mount) {
  if (!IsNetworkFileSystem(Mount.FileSystem)) return std::nullopt;
  QString Source = Mount.Device;
  // Example: "//nas/photos/2020" or "\\nas\photos\2020" gives server "nas" and share
  // "photos/2020". A slash right after the prefix, as in "///x", means an empty server and is
  // refused.
  if (Source.startsWith(QLatin1String("//")) || Source.startsWith(QLatin1String("\\\\"))) {
    Source.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype Slash = Source.indexOf(QLatin1Char('/'), 2);
    if (Slash < 0 || Slash == 2) return std::nullopt;
    return TNetShare{Source.mid(2, Slash - 2), Source.mid(Slash + 1)};
  }
  // server:/export, [v6::addr]:/export, user@server:folder
  qsizetype Colon;
  QString Server;
  // Example: "[fe80::1]:/export" gives server "fe80::1". The colon is searched from the bracket
  // on, so the colons inside the address are skipped.
  if (Source.startsWith(QLatin1Char('['))) {
    const qsizetype Close = Source.indexOf(QLatin1Char(']'));
    if (Close < 0) return std::nullopt;
    Server = Source.mid(1, Close - 1);
    Colon = Source.indexOf(QLatin1Char(':'), Close);
  } else {
    Colon = Source.indexOf(QLatin1Char(':'));
    Server = Source.left(Colon);
  }
  if (Colon < 0) return std::nullopt;
  // Example: "user@host:/srv/pics" gives server "host" and share "srv/pics".
  const qsizetype At = Server.lastIndexOf(QLatin1Char('@'));
  if (At >= 0) Server = Server.mid(At + 1);
  QString Share = Source.mid(Colon + 1);
  while (Share.startsWith(QLatin1Char('/')))
    Share.remove(0, 1);
  if (Server.isEmpty()) return std::nullopt;
  // An empty share means the remote root. Types with "ssh" in their name get "~" instead, as sshfs
  // does with an empty path.
  if (Share.isEmpty())
    Share = Mount.FileSystem.contains(QLatin1String("ssh")) ? QStringLiteral("~") : QStringLiteral("/");
  return TNetShare{Server, Share};
}

TShellServicesLinux::TShellServicesLinux() {
  const std::pair<QStandardPaths::StandardLocation, const char*> Special[] = {
      {QStandardPaths::DesktopLocation, "user-desktop"},
      {QStandardPaths::DocumentsLocation, "folder-documents"},
      {QStandardPaths::DownloadLocation, "folder-download"},
      {QStandardPaths::MusicLocation, "folder-music"},
      {QStandardPaths::PicturesLocation, "folder-pictures"},
      {QStandardPaths::MoviesLocation, "folder-videos"},
      {QStandardPaths::HomeLocation, "user-home"},
  };
  // Locations that Qt does not report come back empty and are skipped. Keys are stored cleaned so
  // that SmallIconIndex can look them up with its cleaned path.
  for (const auto& [Location, Icon] : Special) {
    const QString Path = QStandardPaths::writableLocation(Location);
    if (!Path.isEmpty() && !FSpecialFolderIcons.contains(Path))
      FSpecialFolderIcons.insert(QDir::cleanPath(Path), QLatin1String(Icon));
  }
}

QString TShellServicesLinux::DesktopDirectory() {
  const QString Desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // Falls back to home when the location is not an existing folder, so callers always get a folder
  // to browse.
  return QFileInfo(Desktop).isDir() ? Desktop : QDir::homePath();
}

QString TShellServicesLinux::DesktopDisplayName() {
  return QStringLiteral("Desktop");
}

QString TShellServicesLinux::DocumentsDirectory() {
  const QString Documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  return QFileInfo(Documents).isDir() ? Documents : QDir::homePath();
}

QString TShellServicesLinux::DocumentsDisplayName() {
  const QString Documents = DocumentsDirectory();
  // "Home" is shown when DocumentsDirectory fell back to the home folder; otherwise the folder's
  // own name.
  return Documents == QDir::homePath() ? QStringLiteral("Home") : QFileInfo(Documents).fileName();
}

QString TShellServicesLinux::ComputerDisplayName() {
  return QStringLiteral("Computer");
}

QString TShellServicesLinux::NetworkDisplayName() {
  return QStringLiteral("Network");
}

std::vector<TMountEntry> TShellServicesLinux::Mounts() {
  QFile Table(QStringLiteral("/proc/self/mounts"));
  if (!Table.open(QIODevice::ReadOnly)) return {};
  // /proc files report no size; read until the end.
  return ParseMountTable(Table.readAll());
}

std::vector<TVolume> TShellServicesLinux::Volumes() {
  std::vector<TVolume> Result;
  // Rebuilt on every call, so the icons always follow the latest mount table.
  FVolumeIcons.clear();
  for (const TMountEntry& Mount : Mounts()) {
    const std::optional<TDriveType> Type = ClassifyMount(Mount);
    if (!Type) continue;
    // A later mount over the same folder hides the earlier one.
    std::erase_if(Result, [&](const TVolume& V) { return V.Path == Mount.MountPoint; });
    // Example: a second mount on /media/usb removes the first one and is appended at the end,
    // named "usb".
    const QString Name = Mount.MountPoint == QLatin1String("/") ? QStringLiteral("File System")
                                                                : QFileInfo(Mount.MountPoint).fileName();
    Result.push_back(TVolume{Name, Mount.MountPoint, *Type});
    // The browser asks for the icons of these volumes by their folder.
    if (*Type == dtRemovable)
      FVolumeIcons.insert(QDir::cleanPath(Mount.MountPoint), QStringLiteral("drive-removable-media"));
  }
  return Result;
}

bool TShellServicesLinux::EnumNetwork(const TNetResource* Container, std::vector<TNetResource>& Entries) {
  Entries.clear();
  // A container that is not a server has no children; the call still succeeds, with nothing
  // listed.
  if (Container && Container->DisplayType != ndServer) return true;
  for (const TMountEntry& Mount : Mounts()) {
    const std::optional<TNetShare> Share = ParseNetworkSource(Mount);
    if (!Share) continue;
    const QString ServerName = QStringLiteral("//") + Share->Server;
    // Without a container, one server entry is listed per distinct server, as "//host". With a
    // server container, its shares are listed, each carrying the folder it is mounted on.
    if (!Container) {
      if (std::none_of(Entries.begin(), Entries.end(),
                       [&](const TNetResource& R) { return R.RemoteName == ServerName; }))
        Entries.push_back(TNetResource{ServerName, QString(), ndServer, false, true});
    } else if (ServerName == Container->RemoteName) {
      Entries.push_back(
          TNetResource{ServerName + QLatin1Char('/') + Share->Share, Mount.MountPoint, ndShare, true, false});
    }
  }
  return true;
}

// Indexes are given out in the order names are first asked for, and stay the same for the life of
// this object.
int TShellServicesLinux::IconIndexForName(const QString& IconName) {
  auto It = FIconIndexes.constFind(IconName);
  if (It != FIconIndexes.constEnd()) return *It;
  FIconNames.append(IconName);
  const int Index = int(FIconNames.size()) - 1;
  FIconIndexes.insert(IconName, Index);
  return Index;
}

int TShellServicesLinux::SmallIconIndex(const QString& Path, bool IsFolder) {
  // Folders look first at the volume icons from the last Volumes call, then at the special
  // folders, then fall back to "folder".
  if (IsFolder) {
    const QString Clean = QDir::cleanPath(Path);
    auto Volume = FVolumeIcons.constFind(Clean);
    if (Volume != FVolumeIcons.constEnd()) return IconIndexForName(*Volume);
    auto It = FSpecialFolderIcons.constFind(Clean);
    return IconIndexForName(It != FSpecialFolderIcons.constEnd() ? *It : QStringLiteral("folder"));
  }
  static const QMimeDatabase Mimes;
  // Only the file name's extension is consulted, so no file is opened; an unknown extension gives
  // the default type, and so "unknown".
  const QMimeType Type = Mimes.mimeTypeForFile(Path, QMimeDatabase::MatchExtension);
  if (!Type.isValid() || Type.isDefault()) return IconIndexForName(QStringLiteral("unknown"));
  return IconIndexForName(Type.iconName());
}

QIcon TShellServicesLinux::SmallIcon(int Index) {
  // An index not given out by IconIndexForName gives a null icon.
  if (Index < 0 || Index >= FIconNames.size()) return QIcon();
  const QString& Name = FIconNames[Index];
  QIcon Icon = QIcon::fromTheme(Name);
  if (!Icon.isNull()) return Icon;
  static const QMimeDatabase Mimes;
  // When the theme lacks the exact name, the generic icon of a MIME type with that icon name is
  // tried. This scans every type on each such call.
  for (const QMimeType& Type : Mimes.allMimeTypes())
    if (Type.iconName() == Name) {
      Icon = QIcon::fromTheme(Type.genericIconName());
      break;
    }
  if (!Icon.isNull()) return Icon;
  // Without a theme icon, any image type gets the application's own picture icon, and the
  // remaining names map to the style's standard icons.
  if (Name.startsWith(QLatin1String("image-"))) return QIcon(PictureFileImage());
  QStyle* Style = QApplication::style();
  if (!Style) return QIcon();
  if (Name.startsWith(QLatin1String("folder")) || Name == QLatin1String("user-home"))
    return Style->standardIcon(QStyle::SP_DirIcon);
  if (Name == QLatin1String("user-desktop")) return Style->standardIcon(QStyle::SP_DesktopIcon);
  if (Name == QLatin1String("drive-optical")) return Style->standardIcon(QStyle::SP_DriveCDIcon);
  if (Name.startsWith(QLatin1String("drive-removable"))) return Style->standardIcon(QStyle::SP_DriveFDIcon);
  if (Name.startsWith(QLatin1String("drive"))) return Style->standardIcon(QStyle::SP_DriveHDIcon);
  return Style->standardIcon(QStyle::SP_FileIcon);
}

bool TShellServicesLinux::HasSubfolders(const QString& Path) {
  return HasVisibleSubfolder(Path);
}

QStringList TShellServicesLinux::SharedFolders() {
  // Read once and then kept; shares added later are not seen by this object. A missing folder
  // gives an empty list, which is kept as well.
  if (!FSharedFolders) {
    QStringList Folders;
    // Samba user shares: one file per share with a "path=" line.
    QDirIterator It(QStringLiteral("/var/lib/samba/usershares"), QDir::Files);
    while (It.hasNext()) {
      QFile F(It.next());
      // Unreadable files and files over 64 KiB are skipped.
      if (!F.open(QIODevice::ReadOnly) || F.size() > 65536) continue;
      for (const QByteArray& Line : F.readAll().split('\n'))
        if (Line.startsWith("path="))
          Folders.append(QDir::cleanPath(QString::fromUtf8(Line.mid(5).trimmed())));
    }
    FSharedFolders = Folders;
  }
  return *FSharedFolders;
}

bool TShellServicesLinux::IsShared(const QString& Path) {
  // Exact match after cleaning: a subfolder of a shared folder is not itself reported as shared.
  return SharedFolders().contains(QDir::cleanPath(Path));
}

QString TShellServicesLinux::SystemTempDir() {
  // TMPDIR as set (QDir::tempPath() would give nothing for a missing folder), else /tmp.
  QString Dir = qEnvironmentVariable("TMPDIR");
  if (Dir.isEmpty()) Dir = QStringLiteral("/tmp");
  Dir = QDir::cleanPath(Dir);
  // The result always ends in a slash. Example: TMPDIR=/var/tmp/ is cleaned to "/var/tmp" and
  // given back as "/var/tmp/".
  if (!Dir.endsWith(QLatin1Char('/'))) Dir += QLatin1Char('/');
  return Dir;
}

QString TShellServicesLinux::WindowsDir() {
  // Gives the generic cache location, and sets ENOENT for LastErrorText when Qt reports none.
  const QString Dir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (Dir.isEmpty()) FLastError = ENOENT;
  return Dir;
}

bool TShellServicesLinux::CreateFolder(const QString& Path) {
  // The mode 0777 is narrowed by the umask, and the parent must already exist.
  if (::mkdir(QFile::encodeName(Path).constData(), 0777) == 0) return true;
  FLastError = errno; // taken at once: later calls may change it
  return false;
}

QString TShellServicesLinux::LastErrorText() {
  // errno itself is no use here: calls that fail without setting it would leave "Success".
  if (FLastError == 0) return QStringLiteral("Unknown error");
  return QString::fromLocal8Bit(std::strerror(FLastError));
}

bool TShellServicesLinux::MoveToTrash(const QString& Path) {
  // The path inside the trash that TrashFile returns is dropped here.
  return TrashFile(Path).has_value();
}

QByteArray TrashInfoPath(const QString& Path) {
  // Bytes other than unreserved ones and '/' are percent-encoded. Example: "/home/a b.png" becomes
  // "/home/a%20b.png".
  return QFile::encodeName(Path).toPercentEncoding("/");
}

namespace {

bool SameDevice(const QByteArray& A, dev_t Device) {
  struct stat St {};
  // A path that cannot be stat'ed counts as being on another device.
  return ::stat(A.constData(), &St) == 0 && St.st_dev == Device;
}

// A folder we own (made with mode 0700 when missing), never a link.
bool OwnFolder(const QByteArray& Path) {
  // An existing folder is accepted whatever its mode. lstat makes a symbolic link fail the folder
  // test instead of being followed.
  if (::mkdir(Path.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat St {};
  return ::lstat(Path.constData(), &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == ::getuid();
}

// The top folder of the file system that holds Path: the highest folder on the same device.
QByteArray MountTop(const QByteArray& Path, dev_t Device) {
  QByteArray Top = Path;
  for (;;) {
    // Starts at the file itself and climbs while the parent is on the same device. Example: a file
    // in /media/usb/pics, with the drive mounted at /media/usb, gives "/media/usb". At the root,
    // the parent "/" equals Top and the loop ends.
    const qsizetype Slash = Top.lastIndexOf('/');
    if (Slash < 0) return Top;
    const QByteArray Parent = Slash == 0 ? QByteArray("/") : Top.left(Slash);
    if (Parent == Top || !SameDevice(Parent, Device)) return Top;
    Top = Parent;
  }
}

// The trash folder for a file on Device: the home trash when it lies on that device, else the
// file system's own ($topdir/.Trash/$uid when the administrator made .Trash sticky, else
// $topdir/.Trash-$uid). Empty when there is none: moving to another device would be a copy.
QByteArray TrashFolderFor(const QByteArray& Path, dev_t Device) {
  const QString DataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (!DataHome.isEmpty()) {
    QDir().mkpath(DataHome);
    const QByteArray Home = QFile::encodeName(DataHome) + "/Trash";
    // When the data folder is on the file's device, its Trash is the only candidate; if that Trash
    // cannot be used, the result is empty and the file system's top trash is not tried.
    if (SameDevice(QFile::encodeName(DataHome), Device)) return OwnFolder(Home) ? Home : QByteArray();
  }
  const QByteArray Top = MountTop(Path, Device);
  // The root gives an empty base, so the paths become "/.Trash" rather than "//.Trash".
  const QByteArray Base = Top == "/" ? QByteArray() : Top;
  const QByteArray Uid = QByteArray::number(qulonglong(::getuid()));
  struct stat St {};
  const QByteArray Shared = Base + "/.Trash";
  // The shared .Trash must be a real folder, checked with lstat, and must carry the sticky bit;
  // only then is the user's subfolder inside it made or used.
  if (::lstat(Shared.constData(), &St) == 0 && S_ISDIR(St.st_mode) && (St.st_mode & S_ISVTX) &&
      OwnFolder(Shared + '/' + Uid))
    return Shared + '/' + Uid;
  const QByteArray Own = Base + "/.Trash-" + Uid;
  return OwnFolder(Own) ? Own : QByteArray();
}

} // namespace

std::optional<QString> TShellServicesLinux::TrashFile(const QString& Path) {
  // lstat is used below, so a symbolic link is trashed itself rather than the file it points to.
  if (Path.isEmpty()) return std::nullopt;
  const QString Absolute = QDir::cleanPath(QFileInfo(Path).absoluteFilePath());
  const QByteArray Source = QFile::encodeName(Absolute);
  struct stat St {};
  if (::lstat(Source.constData(), &St) != 0) {
    FLastError = errno;
    return std::nullopt;
  }
  const QByteArray Trash = TrashFolderFor(Source, St.st_dev);
  // EXDEV when the device has no usable trash, since moving there would mean copying across
  // devices.
  if (Trash.isEmpty() || !OwnFolder(Trash + "/files") || !OwnFolder(Trash + "/info")) {
    FLastError = EXDEV;
    return std::nullopt;
  }
  // A free name: its entry is made first (exclusively), so two trashings never share one.
  const QFileInfo Info(Absolute);
  const QByteArray Stem = QFile::encodeName(Info.completeBaseName());
  const QByteArray Suffix = Info.suffix().isEmpty() ? QByteArray() : "." + QFile::encodeName(Info.suffix());
  const QByteArray Entry =
      "[Trash Info]\nPath=" + TrashInfoPath(Absolute) + "\nDeletionDate=" +
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() + "\n";
  // Candidate names run "a.jpg", "a 2.jpg", "a 3.jpg" and so on. completeBaseName keeps inner
  // dots, so "x.tar.gz" gives "x.tar 2.gz".
  for (int n = 1; n < 10000; ++n) {
    const QByteArray Name =
        n == 1 ? QFile::encodeName(Info.fileName()) : Stem + ' ' + QByteArray::number(n) + Suffix;
    const QByteArray InfoPath = Trash + "/info/" + Name + ".trashinfo";
    const QByteArray Target = Trash + "/files/" + Name;
    struct stat Existing {};
    if (::lstat(Target.constData(), &Existing) == 0) continue;
    // O_EXCL reserves the name: another process holding the same info name makes this one move on
    // to the next number.
    const int Fd = ::open(InfoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (Fd < 0) {
      if (errno == EEXIST) continue;
      FLastError = errno;
      return std::nullopt;
    }
    const bool Written = ::write(Fd, Entry.constData(), std::size_t(Entry.size())) == Entry.size();
    ::close(Fd);
    // On success, the path inside the trash is returned, which PutBackFromTrash needs later. On
    // failure, the reserved info file is removed, so no entry is left without its file.
    if (Written && ::rename(Source.constData(), Target.constData()) == 0) return QFile::decodeName(Target);
    FLastError = Written ? errno : EIO;
    ::unlink(InfoPath.constData());
    return std::nullopt;
  }
  // All 9999 names are taken.
  FLastError = EEXIST;
  return std::nullopt;
}

TPutBack TShellServicesLinux::PutBackFromTrash(const QString& InTrash, const QString& Original) {
  const QByteArray From = QFile::encodeName(InTrash);
  const QByteArray To = QFile::encodeName(Original);
  if (InTrash.isEmpty() || Original.isEmpty()) return pbFailed;
  // RENAME_NOREPLACE never overwrites whatever now holds the original name; a taken name is
  // reported as pbExists.
  bool Moved = ::renameat2(AT_FDCWD, From.constData(), AT_FDCWD, To.constData(), RENAME_NOREPLACE) == 0;
  if (!Moved && errno == EEXIST) return pbExists;
  // EINVAL or ENOSYS means the no-replace rename is not available here, so a hard link followed by
  // removal of the trashed name stands in for it.
  if (!Moved && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without the no-replace rename: a hard link fails when the name is taken.
    if (::link(From.constData(), To.constData()) == 0) {
      ::unlink(From.constData());
      Moved = true;
    } else if (errno == EEXIST)
      return pbExists;
  }
  if (!Moved) {
    FLastError = errno;
    return pbFailed;
  }
  // The entry goes with the file.
  const QFileInfo Trashed(InTrash);
  ::unlink(QFile::encodeName(Trashed.absolutePath() + QStringLiteral("/../info/") + Trashed.fileName() +
                             QStringLiteral(".trashinfo"))
               .constData());
  // The info file is looked for in the "info" folder next to the one holding the file. Example:
  // "T/files/a.jpg" goes with "T/files/../info/a.jpg.trashinfo". A failure to remove it is
  // ignored.
  return pbDone;
}

bool TShellServicesLinux::OpenDocument(const QString& Target) {
  // Text with "://" or a "mailto:" prefix is opened as an address; anything else is taken as a
  // local path, so spaces and '#' stay part of the file name.
  const bool IsAddress = Target.contains(QLatin1String("://")) || Target.startsWith(QLatin1String("mailto:"));
  return QDesktopServices::openUrl(IsAddress ? QUrl(Target) : QUrl::fromLocalFile(Target));
}

bool TShellServicesLinux::Execute(const QString& Program, const QString& Parameter) {
  // No shell is involved, so a Parameter containing spaces reaches the program as one argument.
  // The result says only whether the process started.
  return QProcess::startDetached(Program, QStringList{Parameter});
}

// There is no registry on Linux: this always gives no value.
std::optional<QString> TShellServicesLinux::ReadRegistryString(TRegistryRoot, const QString&,
                                                               const QString&) {
  return std::nullopt;
}

} // namespace pictoria
