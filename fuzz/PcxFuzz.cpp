// libFuzzer target: arbitrary bytes through the reader class TPCXGraphic.
#include "FuzzSupport.h"
#include "graphics/readers/Pcx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return pictoria::fuzz::LoadOne<pictoria::TPCXGraphic>(Data, Size);
}
