// libFuzzer target: arbitrary bytes through the reader class TTargaGraphic.
#include "FuzzSupport.h"
#include "graphics/readers/Targa.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return pictoria::fuzz::LoadOne<pictoria::TTargaGraphic>(Data, Size);
}
