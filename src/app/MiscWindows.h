#pragma once
// Small shell helper routines of the viewer: opening addresses, image lists, the system and temporary
// folders, deleting to the trash and the browser cache folder.
#include <QIcon>
#include <QString>

#include <stdexcept>
#include <vector>

namespace pictoria {

// A general failure of a shell routine, with the system's error text.
class EShellError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A list of equally sized small images addressed by index (the trees' image lists).
class TImageList {
public:
  explicit TImageList(int Width = 16, int Height = 16) : FWidth(Width), FHeight(Height) {}
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int Count() const { return int(FImages.size()); }
  // Appends an image and returns its index.
  int Add(const QPixmap& Image);
  int AddIcon(const QIcon& Icon) { return Add(Icon.pixmap(FWidth, FHeight)); }
  void AddImages(const TImageList& Other);
  const QPixmap& Image(int Index) const { return FImages.at(std::size_t(Index)); }
  bool Valid(int Index) const { return Index >= 0 && Index < Count(); }
  std::vector<QPixmap>& Images() { return FImages; }

private:
  int FWidth;
  int FHeight;
  std::vector<QPixmap> FImages;
};

// The program named by a browser command line: a leading double quote is removed, then everything
// from the next double quote on. Returns the remaining text (which may name no file).
QString BrowserProgramFromCommand(const QString& Command);
// Opens Address with the registered web browser, or with the desktop's default handler.
void OpenURL(const QString& Address);
// Keeps the images and their order; stores every image as 32-bit colour with alpha.
void MakeImageList32(TImageList& List);
// The system folder; raises EShellError when the system reports none.
QString GetWindowsDir();
// A temporary folder that exists (one level is created when missing); raises EShellError when no
// candidate can be used.
QString GetTempDir();
// Moves Path (a file or a whole folder) into the trash; false on any failure.
bool DeleteToRecycleBin(const QString& Path);
// The browser cache folder named in the registry, or empty.
QString GetIECacheFolder();

} // namespace pictoria
