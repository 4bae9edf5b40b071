/*
 * Decides what the image loads use for colour: whether colour management is on and which
 * display-profile bytes to convert to. ApplyColourSettings reads the settings file, falls back to
 * the X11 root window's _ICC_PROFILE property read over xcb, and passes the result to
 * SetColorSettings. DisplayProfileText then reports that choice in the interface language. Without
 * PICTORIA_HAVE_XCB the xcb code is not compiled and X11DisplayProfile returns empty.
 */
#include "app/DisplayProfile.h"

#include "app/UiTexts.h"

#include "color/ColorProfile.h"

#include <QFile>
#include <QGuiApplication>

#ifdef PICTORIA_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace pictoria {

namespace {

// Display profiles are small; anything far larger is not one.
constexpr std::uint32_t MaxDisplayProfileBytes = std::uint32_t(16) << 20;

} // namespace

std::vector<std::uint8_t> X11DisplayProfile() {
  std::vector<std::uint8_t> Profile;
#ifdef PICTORIA_HAVE_XCB
  auto* App = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // The cast fails under a plain QCoreApplication, and the X11 lookup is skipped under any
  // platform other than xcb.
  if (!App || QGuiApplication::platformName() != QLatin1String("xcb")) return Profile;
  auto* X11 = App->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* C = X11 ? X11->connection() : nullptr;
  if (!C) return Profile;
  const xcb_screen_iterator_t Screen = xcb_setup_roots_iterator(xcb_get_setup(C));
  // A rem of 0 means the setup lists no screens, so there is no root window to read.
  if (!Screen.rem) return Profile;
  static const char Name[] = "_ICC_PROFILE";
  xcb_intern_atom_reply_t* Atom =
      xcb_intern_atom_reply(C, xcb_intern_atom(C, 1, sizeof Name - 1, Name), nullptr);
  if (!Atom) return Profile;
  const xcb_atom_t Property = Atom->atom;
  // xcb replies are allocated with malloc, so they are released with std::free.
  std::free(Atom);
  if (Property == XCB_ATOM_NONE) return Profile;
  xcb_get_property_reply_t* Reply =
      xcb_get_property_reply(C,
                             xcb_get_property(C, 0, Screen.data->root, Property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                              MaxDisplayProfileBytes / 4),
                             nullptr);
  if (!Reply) return Profile;
  // Only byte-format data that fits completely is used; a property larger than the cap leaves
  // bytes_after nonzero and is ignored rather than used truncated.
  if (Reply->format == 8 && Reply->bytes_after == 0) {
    const int Length = xcb_get_property_value_length(Reply);
    const auto* Bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(Reply));
    if (Length > 0) Profile.assign(Bytes, Bytes + Length);
  }
  std::free(Reply);
#endif
  return Profile;
}

void ApplyColourSettings(QSettings& Settings) {
  TColorSettings Colour;
  // A missing key means colour management is on.
  Colour.Enabled = Settings.value(QStringLiteral("colour-management"), true).toBool();
  const QString Path = Settings.value(QStringLiteral("display-profile")).toString();
  if (!Path.isEmpty()) {
    QFile File(Path);
    // A file that cannot be opened or is larger than the cap leaves the profile empty, so the X11
    // fallback below is tried.
    if (File.open(QIODevice::ReadOnly) && File.size() <= qint64(MaxDisplayProfileBytes)) {
      const QByteArray Bytes = File.readAll();
      Colour.DisplayProfile.assign(Bytes.begin(), Bytes.end());
      Colour.DisplaySource = Path.toStdString();
    }
  }
  // Without a choice in the settings, the profile the desktop set on the X11 root window.
  if (Colour.DisplayProfile.empty()) {
    Colour.DisplayProfile = X11DisplayProfile();
    if (!Colour.DisplayProfile.empty()) Colour.DisplaySource = "_ICC_PROFILE";
  }
  SetColorSettings(std::move(Colour));
}

QString DisplayProfileText(int Language) {
  // When colour management is off, only that is reported, whatever profile was found.
  if (!ColorSettings().Enabled) return UiText(Language, utColourOff);
  return UiText(Language, utDisplayProfile).arg(QString::fromStdString(DisplayProfileDescription()));
}

} // namespace pictoria
