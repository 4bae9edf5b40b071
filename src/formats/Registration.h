#pragma once
// The composition root of the readers: which class reads which extension. It sits above graphics and
// gif, so neither of them needs to know the other.
#include "graphics/FileFormatList.h"

namespace pictoria {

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
