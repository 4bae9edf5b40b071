#pragma once
// The texts of the user interface in its three languages, the choice of language from the system
// locale, and the file size text of the status bar.
#include <QLocale>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace pictoria {

enum TUiText : int {
  utAboutHint,          // hint of btnAbout
  utBkColorHint,        // hint of btnBkColor
  utCannotOpen,         // status error: the file cannot be opened
  utFormatNotSupported, // status error: the file cannot be decoded
  utCustomColors,       // caption of the colour picker's custom-colours button
  utPageOfPages,        // status: the page shown of a file of several pages (%1 of %2)
  utColourOff,          // About tooltip: colour management is switched off
  utDisplayProfile,     // About tooltip: the display profile in use (%1)
  utProfileIgnored,     // status warning: the file's colour profile could not be used
};

constexpr int UiLanguageCount = 3; // 0 English, 1 Traditional Chinese, 2 Simplified Chinese
constexpr int UiTextCount = 9;

// UiTexts[Language][Entry], UTF-8.
extern const char* const UiTexts[UiLanguageCount][UiTextCount];
QString UiText(int Language, int Entry);

// "page 2 of 5": Page (counted from 1) of PageCount pages, in the language's words.
QString PageStatusText(int Language, int Page, int PageCount);

// A load's warning in the language's words where it has them (the colour-profile warning's lead; its
// reason stays as the reader gave it).
QString LocalizedWarning(int Language, const QString& Warning);

// The desktop locale identifier of a POSIX locale name ("zh_TW.UTF-8" -> 1028); 0 when unknown.
std::uint32_t LocaleIdFromName(const std::string& Name);
// 1028, 3076, 5124 -> 1 (Traditional Chinese); 2052, 4100 -> 2 (Simplified Chinese); else 0.
int UiLanguageFromLocaleId(std::uint32_t LocaleId);
// The font character set of a language: 0 (ANSI), 136 (Big5), 134 (GB2312).
int FontCharsetOfLanguage(int Language);

// The system-wide locale name: the LANG setting of the first of Files that has one (the system's
// locale configuration); when none has, the LC_ALL, then the LANG environment variable; else "C".
std::string SystemLocaleName(const std::vector<std::string>& Files = {"/etc/locale.conf",
                                                                      "/etc/default/locale"});
// The locale identifier of the system-wide locale.
std::uint32_t SystemDefaultLocaleId();

// "1023 bytes", "1.5 KB", "1,024 KB", "3 GB": one decimal digit, dropped when it is 0, in the number
// format of Locale (the user's by default).
QString FormatFileSize(std::int64_t Size, const QLocale& Locale = QLocale());

} // namespace pictoria
