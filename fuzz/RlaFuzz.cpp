/*
 * libFuzzer target: arbitrary bytes through the reader class TRLAGraphic.
 */
#include "FuzzSupport.h"
#include "graphics/readers/Rla.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return pictoria::fuzz::LoadOne<pictoria::TRLAGraphic>(Data, Size);
}
