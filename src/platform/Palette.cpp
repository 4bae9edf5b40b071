/*
 * Builds palettes capped at MaxEntries and finds the entry nearest a color by squared RGB
 * distance, returning 0 when the palette is empty.
 */
#include "platform/Palette.h"

namespace pictoria {

TPalette::TPalette(std::vector<TPaletteEntry> Entries) : FEntries(std::move(Entries)) {
  if (FEntries.size() > MaxEntries) FEntries.resize(MaxEntries);
}

unsigned NearestPaletteIndex(const TPalette& Palette, TColor Color) {
  unsigned Best = 0;
  // -1 means no candidate yet, so entry 0 is taken first. The strict less-than then keeps the
  // earlier of equal distances. The largest distance, 3 × 255², fits easily in a long.
  long BestDistance = -1;
  for (std::size_t i = 0; i < Palette.Count(); ++i) {
    long dr = long(Palette[i].peRed) - GetRValue(Color);
    long dg = long(Palette[i].peGreen) - GetGValue(Color);
    long db = long(Palette[i].peBlue) - GetBValue(Color);
    long d = dr * dr + dg * dg + db * db;
    if (BestDistance < 0 || d < BestDistance) {
      BestDistance = d;
      Best = static_cast<unsigned>(i);
    }
  }
  return Best;
}

} // namespace pictoria
