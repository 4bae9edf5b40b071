// Pictoria: start-up. Registers the image formats, creates the main window and runs the message loop.
// Usage: pictoria [--thumbnails] [PATH]  -- opens the folder of PATH and focuses PATH when it is a file.
#include "app/Main.h"
#include "formats/Registration.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
  // Answered before Qt starts, so they work without a display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: pictoria [--thumbnails] [FILE-OR-FOLDER]\n"
                  "Opens the folder (of the file) and shows the file. Qt options such as -platform NAME\n"
                  "are accepted too.\n\n"
                  "  --thumbnails  show the folder's files as a grid of thumbnails\n"
                  "  --help        show this help and exit\n"
                  "  --version     show the version and exit\n");
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("pictoria %s\n", PICTORIA_VERSION);
      return 0;
    }
  }
  pictoria::TGraphicFormatsScope Formats;
  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pictoria"));

  QString OpenPath;
  bool Thumbnails = false;
  const QStringList Args = QApplication::arguments();
  for (qsizetype i = 1; i < Args.size(); ++i)
    if (Args[i] == QLatin1String("--thumbnails"))
      Thumbnails = true;
    else
      OpenPath = Args[i];

  pictoria::TMainForm Form;
  Form.RestoreWindowState();
  // For this run only; the button and Ctrl+T change the remembered choice.
  if (Thumbnails) Form.FileBrowser->SetThumbnailMode(true, false);
  Form.show();
  // A file given is shown before its folder is listed.
  if (!OpenPath.isEmpty()) Form.OpenStartPath(OpenPath);
  return App.exec();
}
