#pragma once
// Windows bitmap files (.bmp, .dib, .rle) for the platform bitmap.
#include "platform/Streams.h"

namespace pictoria {

class TBitmap;

// True when the stream at its current position starts a Windows bitmap file; the position is kept.
bool AcceptsWindowsBitmap(TStream& Stream);
// Loads the Windows bitmap at the stream's position into Bitmap.
void LoadWindowsBitmap(TBitmap& Bitmap, TStream& Stream);

} // namespace pictoria
