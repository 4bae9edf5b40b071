/*
 * Lists the image files of one folder, and tells whether a folder has a non-hidden subfolder. Both
 * read the directory stream once, through a descriptor opened with O_DIRECTORY. ListImageFiles
 * filters each entry by name and type, then by extension against a set from ExtensionSet, and only
 * then stats it relative to the directory descriptor. The files it keeps are stably sorted with
 * FileBefore and then renumbered.
 */
#include "app/FolderListing.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace pictoria {

namespace {

// Closes the directory stream on every path out.
struct TDirCloser {
  void operator()(DIR* D) const { ::closedir(D); }
};
using TDir = std::unique_ptr<DIR, TDirCloser>;

// O_DIRECTORY makes a path that is not a folder fail at the open. On success fdopendir takes over
// the descriptor, so it is closed by hand only when fdopendir fails; either failure returns null.
TDir OpenFolder(const QString& Folder) {
  const QByteArray Encoded = QFile::encodeName(Folder);
  const int Fd = ::open(Encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return nullptr;
  DIR* D = ::fdopendir(Fd);
  if (!D) ::close(Fd);
  return TDir(D);
}

QString WithSlash(const QString& Folder) {
  // Avoids a doubled slash when Folder is "/" or already ends in one.
  return Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
}

} // namespace

// Empty parts are skipped, so "/.bmp/.jpg/" gives {".bmp", ".jpg"}. Entries are lowered here
// because ListImageFiles lowers the entry's extension before the lookup.
QSet<QString> ExtensionSet(const QString& SlashedList) {
  QSet<QString> Set;
  for (const QString& Part : SlashedList.split(QLatin1Char('/'), Qt::SkipEmptyParts))
    Set.insert(Part.toLower());
  return Set;
}

std::vector<TFileNodeData> ListImageFiles(const QString& Folder, const QSet<QString>& Extensions,
                                          TFileSortKey Key, bool Descending) {
  std::vector<TFileNodeData> Files;
  const TDir D = OpenFolder(Folder);
  if (!D) return Files;
  const int Fd = ::dirfd(D.get());
  const QString Prefix = WithSlash(Folder);
  while (const dirent* Entry = ::readdir(D.get())) {
    const char* Raw = Entry->d_name;
    if (Raw[0] == '.') continue; // hidden, and the . and .. entries
    // Links and DT_UNKNOWN pass, because only the stat below can tell what they are.
    if (Entry->d_type != DT_REG && Entry->d_type != DT_LNK && Entry->d_type != DT_UNKNOWN) continue;
    const char* Dot = std::strrchr(Raw, '.');
    // strrchr takes the last dot, so "a.tar.jpg" yields ".jpg". A name that ends in a dot has no
    // extension and is skipped.
    if (!Dot || Dot[1] == '\0') continue;
    // The extension first: most entries of a large folder stop here without a stat.
    if (!Extensions.contains(QFile::decodeName(Dot).toLower())) continue;
    struct stat St {};
    // The stat follows links (flag 0), so a link to a regular file is listed. Stat failures,
    // non-regular targets and empty files are dropped.
    if (::fstatat(Fd, Raw, &St, 0) != 0 || !S_ISREG(St.st_mode) || St.st_size == 0) continue;
    TFileNodeData Node;
    Node.FileName = QFile::decodeName(Raw);
    Node.FullPath = Prefix + Node.FileName;
    Node.Sequence = std::int32_t(Files.size());
    Node.Size = St.st_size;
    // The modification time in milliseconds: 5 s and 250000000 ns give 5250.
    Node.ModifiedMs = std::int64_t(St.st_mtim.tv_sec) * 1000 + St.st_mtim.tv_nsec / 1000000;
    Files.push_back(std::move(Node));
  }
  std::stable_sort(Files.begin(), Files.end(),
                   [Key, Descending](const TFileNodeData& A, const TFileNodeData& B) {
                     // Descending swaps the arguments instead of negating the result, so equal
                     // files keep their read order under stable_sort.
                     return Descending ? FileBefore(B, A, Key) : FileBefore(A, B, Key);
                   });
  // The place in the listing's order, which the list keeps as each file's identity.
  for (std::size_t i = 0; i < Files.size(); ++i)
    Files[i].Sequence = std::int32_t(i);
  return Files;
}

bool HasVisibleSubfolder(const QString& Folder) {
  const TDir D = OpenFolder(Folder);
  if (!D) return false;
  const int Fd = ::dirfd(D.get());
  while (const dirent* Entry = ::readdir(D.get())) {
    if (Entry->d_name[0] == '.') continue;
    if (Entry->d_type == DT_DIR) return true;
    // Other known types are not folders. Links and unknown types need a stat, which follows links,
    // so a link to a folder counts.
    if (Entry->d_type != DT_LNK && Entry->d_type != DT_UNKNOWN) continue;
    struct stat St {};
    if (::fstatat(Fd, Entry->d_name, &St, 0) == 0 && S_ISDIR(St.st_mode)) return true;
  }
  return false;
}

} // namespace pictoria
