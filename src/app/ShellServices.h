#pragma once
// The desktop shell as the viewer sees it: special folders, volumes, network shares, icons, the
// temporary and trash folders, and opening files and addresses with their default programs.
// One interface, one implementation per desktop platform (ShellServicesLinux on Linux).
#include <QIcon>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace pictoria {

enum TDriveType : int { dtUnknown, dtRemovable, dtFixed, dtRemote, dtCDROM, dtRAMDisk };

struct TVolume {
  QString DisplayName;
  QString Path; // the folder the volume is reached through
  TDriveType DriveType = dtUnknown;
};

enum TNetDisplayType : int { ndGeneric, ndDomain, ndServer, ndShare };

// One entry of a network enumeration.
struct TNetResource {
  QString RemoteName; // "//server" for a server, "//server/share" for a share
  QString Path;       // where a share is reached in the file system; empty for containers
  TNetDisplayType DisplayType = ndGeneric;
  bool IsDisk = false;      // a disk share
  bool IsContainer = false; // holds further entries
};

// The outcome of putting a file back from the trash.
enum TPutBack : int {
  pbDone,
  pbExists, // something has the original name now: nothing was touched
  pbFailed  // the file could not be moved back (it stays in the trash)
};

// Root keys of the registry reads (meaningful on Windows only).
enum TRegistryRoot : int { rrClassesRoot, rrLocalMachine };

class TShellServices {
public:
  virtual ~TShellServices() = default;

  virtual QString DesktopDirectory() = 0;
  virtual QString DesktopDisplayName() = 0;
  virtual QString DocumentsDirectory() = 0;
  virtual QString DocumentsDisplayName() = 0;
  virtual QString ComputerDisplayName() = 0;
  virtual QString NetworkDisplayName() = 0;

  // The volumes of the computer folder.
  virtual std::vector<TVolume> Volumes() = 0;
  // The entries inside Container (null: the top of the network); false when the enumeration fails.
  virtual bool EnumNetwork(const TNetResource* Container, std::vector<TNetResource>& Entries) = 0;

  // The index of a path's small icon in the shell's icon list; the path need not exist. Equal indexes
  // mean equal icons.
  virtual int SmallIconIndex(const QString& Path, bool IsFolder) = 0;
  virtual QIcon SmallIcon(int Index) = 0;
  virtual bool HasSubfolders(const QString& Path) = 0;
  virtual bool IsShared(const QString& Path) = 0;

  // The system's temporary folder, with a trailing separator.
  virtual QString SystemTempDir() = 0;
  // The system folder (the Windows folder; on Linux the user's cache folder); empty when unknown.
  virtual QString WindowsDir() = 0;
  // Makes one folder level; false when it cannot be made.
  virtual bool CreateFolder(const QString& Path) = 0;
  // The system's text for the error of the last of these calls that failed.
  virtual QString LastErrorText() = 0;

  virtual bool MoveToTrash(const QString& Path) = 0;
  // Moves a file or folder into the trash of its own file system (never copies, never deletes): the
  // path it has there, or nothing when it could not be moved (it then stays where it is).
  virtual std::optional<QString> TrashFile(const QString& Path) = 0;
  // Moves a trashed file back to Original and drops its trash entry; never replaces anything there.
  virtual TPutBack PutBackFromTrash(const QString& InTrash, const QString& Original) = 0;
  // Opens a file or an address with the desktop's default program.
  virtual bool OpenDocument(const QString& Target) = 0;
  // Starts Program with Parameter as its one argument (never through a command shell).
  virtual bool Execute(const QString& Program, const QString& Parameter) = 0;

  // A text value of the registry; nothing when the key cannot be opened or the value is missing.
  virtual std::optional<QString> ReadRegistryString(TRegistryRoot Root, const QString& Key,
                                                    const QString& ValueName) = 0;
};

// The shell services in use (created on first use).
TShellServices& Shell();
// Replaces the shell services (tests use fakes); returns the previous ones.
std::unique_ptr<TShellServices> SetShell(std::unique_ptr<TShellServices> Services);
// The implementation for this desktop platform.
std::unique_ptr<TShellServices> CreatePlatformShell();

} // namespace pictoria
