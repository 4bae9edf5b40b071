#pragma once
// The viewer's colour settings: colour-management=true|false and display-profile=PATH in its settings
// file, handed to every load at start-up.
#include <QSettings>
#include <QString>

#include <cstdint>
#include <vector>

namespace pictoria {

// Reads the two keys from Settings and sets the loads' colour settings: the display profile is the
// settings' file, else the X11 root window's _ICC_PROFILE, else sRGB. A display profile that cannot be
// read or used leaves sRGB in use.
void ApplyColourSettings(QSettings& Settings);

// The ICC profile on the X11 root window (_ICC_PROFILE, as colour-managed desktops set it); empty when
// not running on X11, when none is set, or without xcb support.
std::vector<std::uint8_t> X11DisplayProfile();

// Which display profile the loads convert to, for the user ("Display profile: sRGB"), in the words of
// the user interface language (0 English, 1 Traditional and 2 Simplified Chinese).
QString DisplayProfileText(int Language = 0);

} // namespace pictoria
