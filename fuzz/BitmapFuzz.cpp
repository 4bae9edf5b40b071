// libFuzzer target: arbitrary bytes through the platform class TBitmap.
#include "FuzzSupport.h"
#include "platform/Bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return pictoria::fuzz::LoadOne<pictoria::TBitmap>(Data, Size);
}
