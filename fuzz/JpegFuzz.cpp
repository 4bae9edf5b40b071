// libFuzzer target: arbitrary bytes through the platform class TJPEGImage.
#include "FuzzSupport.h"
#include "platform/Jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return pictoria::fuzz::LoadOne<pictoria::TJPEGImage>(Data, Size);
}
