// libFuzzer target: GIF files, decoded and drawn.
#include "FuzzSupport.h"
#include "gif/GIFImage.h"
#include "platform/Canvas.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  using namespace pictoria;
  pictoria::fuzz::LoadOne<TGIFImage>(Data, Size);
  // Also render and draw every frame, masks included.
  TMemoryStream Stream(std::span<const std::uint8_t>(Data, Size));
  TGIFImage Image;
  try {
    Image.LoadFromStream(Stream);
    TBitmap Surface;
    Surface.SetPixelFormat(pf32bit);
    Surface.SetSize(64, 64);
    for (int i = 0; i < Image.FrameCount() && i < 8; ++i) {
      (void)Image.RenderFrameOnScreen(i);
      Image.Frame(i).DrawSubImage(Surface.Canvas(), TRect{0, 0, 64, 64}, true, (i & 1) != 0);
    }
  } catch (const Exception&) {
  }
  return 0;
}
