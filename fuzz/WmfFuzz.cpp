// libFuzzer target: arbitrary bytes through the platform class TMetafile, drawn at their natural size.
// Only Windows metafiles (placeable or not) reach it, so the run stays on their records.
#include "FuzzSupport.h"
#include "platform/Metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  pictoria::TMetafileKind Kind = pictoria::DetectMetafile(std::span<const std::uint8_t>(Data, Size));
  if (Kind != pictoria::mkWindows && Kind != pictoria::mkPlaceable) return 0;
  return pictoria::fuzz::LoadOne<pictoria::TMetafile>(Data, Size);
}
