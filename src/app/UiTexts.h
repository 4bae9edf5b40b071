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
  utViewMenu,           // the view menu of the file list, and the hint of its tool panel button
  utThumbnails,         // the view menu's switch between the list and the thumbnail grid
  utSortByName,         // the sort keys, in the order of TFileSortKey
  utSortByDate,
  utSortBySize,
  utSortByType,
  utSortAscending, // the sort directions
  utSortDescending,
  utColourOff,      // About tooltip: colour management is switched off
  utDisplayProfile, // About tooltip: the display profile in use (%1)
  utProfileIgnored, // status warning: the file's colour profile could not be used
};

constexpr int UiLanguageCount = 3; // 0 English, 1 Traditional Chinese, 2 Simplified Chinese
constexpr int UiTextCount = 17;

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

namespace pictoria {

// The texts of the actions on the picture and the file: menu entries, keys window, questions and
// messages. "%1" stands for a file name.
enum TActionText : int {
  atMenu,            // hint of the menu button
  atEditMenu,        // the menu of the file's actions
  atViewMenu,        // the menu of the view's turns
  atUndoDelete,      // puts the file moved to the trash last back
  atCopyPicture,     // the picture to the clipboard
  atCopyPath,        // the file's path to the clipboard
  atMoveToTrash,     // the focused file to the trash
  atAskBeforeTrash,  // the confirmation can be turned off and on
  atSaveAsPng,       // saves the picture as shown
  atRotateClockwise, // a quarter turn clockwise
  atRotateCounter,   // a quarter turn counter-clockwise
  atRotateHalf,      // a half turn
  atMirror,          // left and right swapped
  atSlideShow,       // starts the slide show
  atSlideInterval,   // the submenu of intervals
  atSeconds,         // an interval: "%1 s"
  atKeys,            // the keys window and its menu entry
  atTrashQuestion,   // "Move %1 to the trash?"
  atDoNotAskAgain,   // the check box of the question
  atTrashFailed,     // the file could not be moved
  atPutBackExists,   // the file cannot go back: its name is taken
  atPutBackFailed,   // the file could not be moved back
  atSaveFailed,      // "%1" is the reason
  atPngImages,       // the save dialog's file type
  atPauseSlideShow,  // Space during the slide show
  atEndSlideShow,    // Esc during the slide show
  atFitToWindow,     // F
  atFullScreen,      // F11
  atZoomIn,          // Ctrl++
  atZoomOut,         // Ctrl+-
  atNaturalSize,     // Ctrl+0
  atNextPage,        // Page Down
  atPreviousPage,    // Page Up
  atRefreshFolder,   // F5
  atNextFile,        // arrows in full screen
  atKeyColumn,       // heading of the keys window's first column
  atActionColumn,    // and of its second
  atNothingToSave,   // no picture is shown
  atThumbnailView,   // Ctrl+T: the file list as a grid of thumbnails, and back
};

constexpr int ActionTextCount = 39;

// ActionTexts[Language][Entry], UTF-8.
extern const char* const ActionTexts[UiLanguageCount][ActionTextCount];
QString ActionText(int Language, int Entry);

} // namespace pictoria
