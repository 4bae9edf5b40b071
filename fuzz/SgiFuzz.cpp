// libFuzzer target: arbitrary bytes through the reader class TSGIGraphic.
#include "FuzzSupport.h"
#include "graphics/readers/Sgi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return pictoria::fuzz::LoadOne<pictoria::TSGIGraphic>(Data, Size);
}
