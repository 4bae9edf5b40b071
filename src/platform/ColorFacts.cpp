#include "platform/ColorFacts.h"

#include "platform/Bitmap.h"
#include "platform/Graphic.h"

#include <atomic>

namespace pictoria {

namespace {
std::atomic<TColorService*> Service{nullptr};
}

TColorService* SetColorService(TColorService* NewService) {
  return Service.exchange(NewService);
}

TColorService* ColorService() {
  return Service.load();
}

void FinishLoad(TGraphic& Graphic) {
  TColorService* S = ColorService();
  if (S) S->ConvertToDisplay(Graphic);
  TBitmap* B = Graphic.PixelBitmap();
  if (B && (!S || S->ApplyOrientation())) B->Reorient(Graphic.ColorFacts().Orientation);
}

} // namespace pictoria
