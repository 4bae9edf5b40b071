// Pictoria: start-up. Registers the image formats, creates the main window and runs the message loop.
// Usage: pictoria [PATH]  -- opens the folder of PATH and focuses PATH when it is a file.
#include "app/Main.h"
#include "formats/Registration.h"

#include <QApplication>

int main(int argc, char* argv[]) {
  pictoria::TGraphicFormatsScope Formats;
  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pictoria"));

  QString OpenPath;
  const QStringList Args = QApplication::arguments();
  for (qsizetype i = 1; i < Args.size(); ++i)
    OpenPath = Args[i];

  pictoria::TMainForm Form;
  Form.RestoreWindowState();
  Form.show();
  if (!OpenPath.isEmpty()) Form.FileBrowser->OpenPath(OpenPath);
  return App.exec();
}
