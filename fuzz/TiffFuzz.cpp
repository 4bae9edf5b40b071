// libFuzzer target: TIFF files of any content load or fail with an exception, never crash.
#include "FuzzSupport.h"
#include "graphics/readers/Tiff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return pictoria::fuzz::LoadOne<pictoria::TTIFFGraphic>(Data, Size);
}
