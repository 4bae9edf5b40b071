// libFuzzer target: arbitrary bytes through the platform class TIcon.
#include "FuzzSupport.h"
#include "platform/Icon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return pictoria::fuzz::LoadOne<pictoria::TIcon>(Data, Size);
}
