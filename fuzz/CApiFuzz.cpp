// libFuzzer target: arbitrary bytes through the C interface alone, the way a plugin host uses it: the
// format picked by signature, the header asked, every page or frame decoded.
#include "pictoria/pictoria.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  (void)pictoria_detect(Data, Size, nullptr);
  pictoria_image* Image = pictoria_new();
  pictoria_set_max_pixels(Image, std::uint64_t(1) << 20); // keeps each run small; larger claims must fail
  if (pictoria_open_memory(Image, Data, Size, nullptr) == PICTORIA_OK) {
    for (int i = 0; i < pictoria_property_count(Image); ++i)
      (void)pictoria_property_value(Image, i);
    const int Count = pictoria_image_count(Image);
    for (int Index = 0; Index < Count && Index < 4; ++Index) {
      if (pictoria_select_image(Image, Index) != PICTORIA_OK) continue;
      void* Pixels = nullptr;
      std::size_t Stride = 0;
      const auto Format = Index == 0 ? PICTORIA_RGBA16 : PICTORIA_RGBA8;
      if (pictoria_decode_alloc(Image, Format, &Pixels, &Stride) == PICTORIA_OK) pictoria_free_pixels(Pixels);
    }
  }
  pictoria_free(Image);
  return 0;
}
