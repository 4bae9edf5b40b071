#include "app/DisplayProfile.h"

#include "color/ColorProfile.h"

#include <QFile>

namespace pictoria {

void ApplyColourSettings(QSettings& Settings) {
  TColorSettings Colour;
  Colour.Enabled = Settings.value(QStringLiteral("colour-management"), true).toBool();
  const QString Path = Settings.value(QStringLiteral("display-profile")).toString();
  if (!Path.isEmpty()) {
    QFile File(Path);
    // Display profiles are small; a file far larger is not one.
    if (File.open(QIODevice::ReadOnly) && File.size() <= (qint64(64) << 20)) {
      const QByteArray Bytes = File.readAll();
      Colour.DisplayProfile.assign(Bytes.begin(), Bytes.end());
      Colour.DisplaySource = Path.toStdString();
    }
  }
  SetColorSettings(std::move(Colour));
}

QString DisplayProfileText() {
  if (!ColorSettings().Enabled) return QStringLiteral("Colour management: off");
  return QStringLiteral("Display profile: ") + QString::fromStdString(DisplayProfileDescription());
}

} // namespace pictoria
