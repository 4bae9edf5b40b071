#pragma once
// Picks the reader of a file by its signature, as a plugin host needs it: the strong signatures first,
// then the class of the file name's extension, then the formats whose signature test is weak.
#include "platform/Graphic.h"
#include "platform/Streams.h"

#include <string>

namespace pictoria::capi {

struct TDetected {
  const TGraphicClass* Class = nullptr; // null when no reader recognises the data
  const char* Name = "";                // short lower-case name: "tga", "tiff", "pcx", ...
  const char* Description = "";
  // The reader needs the file itself, not only its bytes (CUT reads its palette file beside it).
  bool NeedsFile = false;
};

// Stream is left at its start. FromFile: the data is the file NameHint names.
TDetected DetectFormat(TStream& Stream, const std::string& NameHint, bool FromFile);

} // namespace pictoria::capi
