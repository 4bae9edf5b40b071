// libFuzzer target: arbitrary bytes through the platform class TIcon, with the formats registered so
// that PNG entries reach the PNG reader.
#include "FuzzSupport.h"
#include "formats/Registration.h"
#include "platform/Icon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // A static scope withdraws the formats at exit, before the picture's own list goes.
  static pictoria::TGraphicFormatsScope Formats;
  return pictoria::fuzz::LoadOne<pictoria::TIcon>(Data, Size);
}
