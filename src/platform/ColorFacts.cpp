#include "platform/ColorFacts.h"

#include "platform/Bitmap.h"
#include "platform/ByteOrder.h"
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

namespace {

// The orientation entry (0x0112) of the directory at Ifd, 0 when absent; Sub gets the EXIF directory's
// offset (0x8769) when the directory points to one.
std::uint8_t DirectoryOrientation(const std::uint8_t* Data, std::size_t Size, bool Big, std::uint32_t Ifd,
                                  std::uint32_t* Sub) {
  if (Ifd < 8 || Ifd > Size - 2) return 0;
  const std::uint32_t Count = Load16(Data + Ifd, Big);
  for (std::uint32_t i = 0; i < Count; ++i) {
    const std::size_t At = std::size_t(Ifd) + 2 + std::size_t(i) * 12;
    if (At + 12 > Size) break;
    const std::uint16_t Tag = Load16(Data + At, Big);
    if (Tag == 0x8769 && Sub) *Sub = Load32(Data + At + 8, Big);
    if (Tag != 0x0112) continue;
    const std::uint16_t Value = Load16(Data + At + 8, Big); // a SHORT held in the entry
    return Value >= 1 && Value <= 8 ? static_cast<std::uint8_t>(Value) : 0;
  }
  return 0;
}

} // namespace

std::uint8_t ExifOrientation(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 8) return 0;
  const bool Big = Data[0] == 'M' && Data[1] == 'M';
  if (!Big && !(Data[0] == 'I' && Data[1] == 'I')) return 0;
  if (Load16(Data + 2, Big) != 42) return 0;
  // The first directory's entry; some writers put it in the EXIF directory instead.
  std::uint32_t Sub = 0;
  const std::uint8_t Found = DirectoryOrientation(Data, Size, Big, Load32(Data + 4, Big), &Sub);
  return Found ? Found : DirectoryOrientation(Data, Size, Big, Sub, nullptr);
}

void FinishLoad(TGraphic& Graphic) {
  TColorService* S = ColorService();
  if (S) S->ConvertToDisplay(Graphic);
  TBitmap* B = Graphic.PixelBitmap();
  if (B && (!S || S->ApplyOrientation())) B->Reorient(Graphic.ColorFacts().Orientation);
}

} // namespace pictoria
