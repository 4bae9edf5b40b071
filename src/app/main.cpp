// Pictoria: start-up. Registers the image formats, creates the main window and runs the message loop.
// Usage: pictoria [PATH]  -- opens the folder of PATH and focuses PATH when it is a file.
#include "app/Main.h"
#include "formats/Registration.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

int main(int argc, char* argv[]) {
  pictoria::TGraphicFormatsScope Formats;
  QApplication App(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pictoria"));

  QString OpenPath;
  QString ScreenshotFile;
  int ScreenshotDelay = 1500;
  const QStringList Args = QApplication::arguments();
  for (qsizetype i = 1; i < Args.size(); ++i) {
    // Hidden options for checking the window on a virtual display.
    if (Args[i] == QLatin1String("--screenshot") && i + 1 < Args.size())
      ScreenshotFile = Args[++i];
    else if (Args[i] == QLatin1String("--screenshot-delay") && i + 1 < Args.size())
      ScreenshotDelay = Args[++i].toInt();
    else
      OpenPath = Args[i];
  }

  pictoria::TMainForm Form;
  if (QScreen* Screen = QApplication::primaryScreen())
    Form.move(Screen->availableGeometry().center() - QPoint(Form.width() / 2, Form.height() / 2));
  Form.show();
  if (!OpenPath.isEmpty()) Form.FileBrowser->OpenPath(OpenPath);

  if (!ScreenshotFile.isEmpty())
    QTimer::singleShot(ScreenshotDelay, &Form, [&] {
      QPixmap Shot = Form.grab();
      if (QScreen* Screen = Form.screen()) Shot = Screen->grabWindow(0);
      Shot.save(ScreenshotFile);
      QApplication::quit();
    });
  return App.exec();
}
