#pragma once
// Shell services on a Linux desktop: XDG folders, mounted volumes, mounted network file systems,
// icon theme icons, the freedesktop trash and the desktop's default handlers.
#include "app/ShellServices.h"

#include <QHash>
#include <QStringList>

namespace pictoria {

struct TMountEntry {
  QString Device;
  QString MountPoint;
  QString FileSystem;
};

// The mounts listed in a mount table text (the format of /proc/self/mounts, octal escapes undone).
std::vector<TMountEntry> ParseMountTable(const QByteArray& Text);
// The kind of volume a mount is, or nothing when it is not one the computer folder shows.
std::optional<TDriveType> ClassifyMount(const TMountEntry& Mount);
// Server and share of a mounted network file system ("//srv/share", "srv:/export", "user@srv:dir").
struct TNetShare {
  QString Server;
  QString Share;
};
std::optional<TNetShare> ParseNetworkSource(const TMountEntry& Mount);
// The Path line of a trash entry: the path's bytes with everything but letters, digits, "-._~" and
// "/" escaped as in URLs.
QByteArray TrashInfoPath(const QString& Path);

class TShellServicesLinux : public TShellServices {
public:
  TShellServicesLinux();

  QString DesktopDirectory() override;
  QString DesktopDisplayName() override;
  QString DocumentsDirectory() override;
  QString DocumentsDisplayName() override;
  QString ComputerDisplayName() override;
  QString NetworkDisplayName() override;
  std::vector<TVolume> Volumes() override;
  bool EnumNetwork(const TNetResource* Container, std::vector<TNetResource>& Entries) override;
  int SmallIconIndex(const QString& Path, bool IsFolder) override;
  QIcon SmallIcon(int Index) override;
  bool HasSubfolders(const QString& Path) override;
  bool IsShared(const QString& Path) override;
  QString SystemTempDir() override;
  QString WindowsDir() override;
  bool CreateFolder(const QString& Path) override;
  QString LastErrorText() override;
  bool MoveToTrash(const QString& Path) override;
  std::optional<QString> TrashFile(const QString& Path) override;
  TPutBack PutBackFromTrash(const QString& InTrash, const QString& Original) override;
  bool OpenDocument(const QString& Target) override;
  bool Execute(const QString& Program, const QString& Parameter) override;
  std::optional<QString> ReadRegistryString(TRegistryRoot Root, const QString& Key,
                                            const QString& ValueName) override;

  // The theme icon name behind a small icon index (empty for an unknown index).
  QString IconName(int Index) const {
    return Index >= 0 && Index < FIconNames.size() ? FIconNames[Index] : QString();
  }

protected:
  // The mount table (tests give their own).
  virtual std::vector<TMountEntry> Mounts();

private:
  int IconIndexForName(const QString& IconName);
  QStringList SharedFolders();

  QStringList FIconNames;
  QHash<QString, int> FIconIndexes;
  QHash<QString, QString> FSpecialFolderIcons;
  // Icons of the volumes listed last that have a drive icon of their own, by mount point.
  QHash<QString, QString> FVolumeIcons;
  int FLastError = 0;
  std::optional<QStringList> FSharedFolders;
};

} // namespace pictoria
