#include "platform/BitmapFile.h"

#include "platform/Bitmap.h"
#include "platform/Exceptions.h"

namespace pictoria {

bool AcceptsWindowsBitmap(TStream& Stream) {
  std::int64_t Start = Stream.Position();
  char Magic[2] = {};
  bool Ok = Stream.Read(Magic, 2) == 2 && Magic[0] == 'B' && Magic[1] == 'M';
  Stream.SetPosition(Start);
  return Ok;
}

void LoadWindowsBitmap(TBitmap& Bitmap, TStream&) {
  Bitmap.ReleaseImage();
  throw EInvalidGraphic("Bitmap image is not valid");
}

} // namespace pictoria
