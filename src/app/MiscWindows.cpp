/*
 * Implements the viewer's shell helpers on top of the Shell() services object: an image list that
 * stores every image at or within one fixed size, opening an address with the browser registered
 * in the registry, and lookups of the system, temporary and browser cache folders. Folder lookups
 * that find nothing usable raise EShellError with the shell's last error text, while moving to the
 * trash reports failure as false.
 */
#include "app/MiscWindows.h"

#include "app/ShellServices.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>

namespace pictoria {

int TImageList::Add(const QPixmap& Image) {
  QPixmap P = Image;
  // A null image still takes a slot, as a transparent pixmap of the list's size, so the returned
  // indices stay in step with the caller's.
  if (P.isNull()) {
    P = QPixmap(FWidth, FHeight);
    P.fill(Qt::transparent);
  } else if (P.width() != FWidth || P.height() != FHeight)
    P = P.scaled(FWidth, FHeight, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  FImages.push_back(std::move(P));
  return Count() - 1;
}

void TImageList::AddImages(const TImageList& Other) {
  // Each image passes through Add, so it is rescaled to this list's size.
  for (const QPixmap& P : Other.FImages)
    Add(P);
}

QString BrowserProgramFromCommand(const QString& Command) {
  QString Result = Command;
  // For the command "C:/B/b.exe" "%1" (with its quotes), the leading quote goes, and truncating at
  // the next quote leaves C:/B/b.exe.
  if (Result.startsWith(QLatin1Char('"'))) Result.remove(0, 1);
  const qsizetype Quote = Result.indexOf(QLatin1Char('"'));
  if (Quote >= 0) Result.truncate(Quote);
  return Result;
}

void OpenURL(const QString& Address) {
  TShellServices& S = Shell();
  QString Program;
  const std::optional<QString> Command =
      S.ReadRegistryString(rrClassesRoot, QStringLiteral("htmlfile\\shell\\open\\command"), QString());
  if (Command && !Command->isEmpty()) {
    const QString Candidate = BrowserProgramFromCommand(*Command);
    // The program is used only when it names an existing file; otherwise the desktop's default
    // handler opens the address.
    if (!Candidate.isEmpty() && QFileInfo(Candidate).isFile()) Program = Candidate;
  }
  if (!Program.isEmpty())
    S.Execute(Program, Address);
  else
    S.OpenDocument(Address);
}

void MakeImageList32(TImageList& List) {
  for (QPixmap& P : List.Images()) {
    QImage Image = P.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    P = QPixmap::fromImage(std::move(Image));
  }
}

QString GetWindowsDir() {
  const QString Dir = Shell().WindowsDir();
  // An empty answer counts as a failure.
  if (Dir.isEmpty()) throw EShellError(Shell().LastErrorText().toStdString());
  return Dir;
}

namespace {

QString WithSeparator(const QString& Path) {
  return Path.endsWith(QLatin1Char('/')) ? Path : Path + QLatin1Char('/');
}

// The drive part of a path: "C:" for a Windows path, empty (the root) otherwise.
QString DriveOf(const QString& Path) {
  if (Path.size() >= 2 && Path[1] == QLatin1Char(':')) return Path.left(2);
  return QString();
}

// True when Dir exists or one missing level of it could be made.
bool UsableFolder(const QString& Dir) {
  if (Dir.isEmpty()) return false;
  QFileInfo Info(Dir);
  if (Info.isDir()) return true;
  return Shell().CreateFolder(Dir);
}

} // namespace

QString GetTempDir() {
  TShellServices& S = Shell();
  QString Candidate = S.SystemTempDir();
  // Candidates in order: the system temp folder, then TEMP in the system folder, then TEMP and TMP
  // at its drive's root. With the system folder C:/Windows these are C:/Windows/TEMP, C:/TEMP and
  // C:/TMP; a path without a drive letter gives /TEMP and /TMP.
  if (UsableFolder(Candidate)) return Candidate;
  // GetWindowsDir raises when the system folder is unknown; that ends the search.
  Candidate = WithSeparator(GetWindowsDir()) + QStringLiteral("TEMP");
  if (UsableFolder(Candidate)) return Candidate;
  Candidate = DriveOf(Candidate) + QStringLiteral("/TEMP");
  if (UsableFolder(Candidate)) return Candidate;
  Candidate = DriveOf(Candidate) + QStringLiteral("/TMP");
  if (UsableFolder(Candidate)) return Candidate;
  throw EShellError(S.LastErrorText().toStdString());
}

bool DeleteToRecycleBin(const QString& Path) {
  try {
    // An empty path fails before the shell is asked, and any exception from the shell becomes
    // false.
    return !Path.isEmpty() && Shell().MoveToTrash(Path);
  } catch (...) {
    return false;
  }
}

QString GetIECacheFolder() {
  const std::optional<QString> Value = Shell().ReadRegistryString(
      rrLocalMachine,
      QStringLiteral("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Cache\\Paths"),
      QStringLiteral("Directory"));
  return Value ? *Value : QString();
}

} // namespace pictoria
