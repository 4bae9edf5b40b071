#pragma once
// The viewer's colour settings: colour-management=true|false and display-profile=PATH in its settings
// file, handed to every load at start-up.
#include <QSettings>
#include <QString>

namespace pictoria {

// Reads the two keys from Settings and sets the loads' colour settings. A display profile that cannot be
// read leaves sRGB in use.
void ApplyColourSettings(QSettings& Settings);

// Which display profile the loads convert to, for the user ("Display profile: sRGB").
QString DisplayProfileText();

} // namespace pictoria
