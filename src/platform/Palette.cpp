#include "platform/Palette.h"

namespace pictoria {

TPalette::TPalette(std::vector<TPaletteEntry> Entries) : FEntries(std::move(Entries)) {
  if (FEntries.size() > MaxEntries)
    FEntries.resize(MaxEntries);
}

} // namespace pictoria
