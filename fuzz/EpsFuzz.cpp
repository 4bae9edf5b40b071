// libFuzzer target: EPS files of any content load or fail with an exception, never crash.
#include "FuzzSupport.h"
#include "graphics/readers/Eps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return pictoria::fuzz::LoadOne<pictoria::TEPSGraphic>(Data, Size);
}
