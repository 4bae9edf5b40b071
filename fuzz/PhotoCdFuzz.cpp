/*
 * libFuzzer target: arbitrary bytes through the reader class TPCDGraphic.
 */
#include "FuzzSupport.h"
#include "graphics/readers/PhotoCd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  return pictoria::fuzz::LoadOne<pictoria::TPCDGraphic>(Data, Size);
}
