#pragma once
// The composition root of the readers: which class reads which extension. It sits above graphics and
// gif, so neither of them needs to know the other.
#include "graphics/FileFormatList.h"

#include <cstdint>
#include <span>

namespace pictoria {

// How desktops learn of an extension's files (the MIME package, the desktop entry, the thumbnailer and
// the AppStream metadata are checked against these by the test suite).
enum TFormatFlag : std::uint8_t {
  ffThumbnailer = 1, // our thumbnailer draws files of the MIME type (desktops draw the others themselves)
  ffOwnGlob = 2,     // our MIME package ties the extension to the type (shared-mime-info does not)
  ffNoGlob = 4,      // no package ties it: the extension belongs to other files more often than to ours
};

// One extension the program reads: the class that reads it (null for GIF, which the GIF module
// registers itself), the captions the registry keeps, and the MIME type desktops know its files by.
struct TFormatRow {
  const char* Extension;
  const TGraphicClass* ReaderClass;
  const char* Caption;
  const char* ExtensionCaption;
  const char* MimeType;
  std::uint8_t Flags;
};

// The one list of formats, in registration order: every other list of extensions or types is built
// from it or checked against it.
std::span<const TFormatRow> FormatTable();
// Extensions the file browser lists although no reader loads them, lower case without the dot.
std::span<const char* const> ListedOnlyExtensions();

// The global registry: filled by InitializeGraphicFormats at start-up, emptied by FinalizeGraphicFormats
// at exit (both also register and withdraw the GIF picture class).
TFileFormatList& FileFormatList();
void InitializeGraphicFormats();
void FinalizeGraphicFormats();

// Calls InitializeGraphicFormats on construction and FinalizeGraphicFormats on destruction.
class TGraphicFormatsScope {
public:
  TGraphicFormatsScope() { InitializeGraphicFormats(); }
  ~TGraphicFormatsScope() { FinalizeGraphicFormats(); }
  TGraphicFormatsScope(const TGraphicFormatsScope&) = delete;
  TGraphicFormatsScope& operator=(const TGraphicFormatsScope&) = delete;
};

} // namespace pictoria
