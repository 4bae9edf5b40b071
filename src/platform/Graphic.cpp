/*
 * Holds the behaviour every graphic class shares. LoadFromFile wraps the reader's LoadFromStream
 * with a check that the file did not change, then runs FinishLoad. Draw goes through the RGBA
 * image, and the default Assign and SaveToStream refuse by raising an exception.
 */
#include "platform/Graphic.h"

#include "platform/Canvas.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

namespace pictoria {

TSize ThumbnailSize(int Width, int Height, int Size) {
  if (Size < 1) throw std::invalid_argument("thumbnail size must be at least 1");
  // Adding Longest / 2 before the division rounds to nearest, and 64-bit math keeps Side * Size
  // from overflowing: 1000 x 500 at Size 100 gives Scaled(500) = (50000 + 500) / 1000 = 50, so
  // {100, 50}.
  const int Longest = std::max(Width, Height);
  if (Longest <= Size) return {Width, Height};
  auto Scaled = [&](int Side) {
    const std::uint64_t V = (static_cast<std::uint64_t>(Side) * static_cast<std::uint64_t>(Size) +
                             static_cast<std::uint64_t>(Longest) / 2) /
                            static_cast<std::uint64_t>(Longest);
    return std::max(1, static_cast<int>(V));
  };
  return Width >= Height ? TSize{Size, Scaled(Height)} : TSize{Scaled(Width), Size};
}

bool ReducedFits(int Width, int Height, int FullWidth, int FullHeight, int Size) {
  if (Width < 1 || Height < 1 || FullWidth < 1 || FullHeight < 1) return false;
  // The same picture: the aspect kept to within a pixel of rounding (a thumbnail padded to another
  // aspect would show bars).
  const std::int64_t Skew = std::int64_t(Width) * FullHeight - std::int64_t(Height) * FullWidth;
  if (std::abs(Skew) >= std::max(FullWidth, FullHeight)) return false;
  const TSize To = ThumbnailSize(FullWidth, FullHeight, Size);
  return Width >= To.Width && Height >= To.Height;
}

const TGraphicClass TGraphic::Class{"TGraphic", nullptr, nullptr, nullptr};

void TGraphic::Assign(const TGraphic& Source) {
  // Both class names appear, so the message shows which conversion was refused.
  throw EConvertError(std::string("Cannot assign a ") + Source.ClassType().Name + " to a " +
                      ClassType().Name + ".");
}

void TGraphic::Draw(TCanvas& Canvas, const TRect& R) const {
  TRGBAImage Image = ToRGBA();
  // The rows a partial load lacks are transparent: the background shows there.
  Canvas.StretchDrawRGBA(R, Image, Transparent() || PartialLoad() ? TCanvas::dmAlpha : TCanvas::dmCopy);
}

void TGraphic::LoadFromFile(const std::string& FileName) {
  TFileStream Stream(FileName);
  try {
    LoadFromStream(Stream);
  } catch (const Exception&) {
    // A reader that failed on a file changed under it reports the change instead.
    Stream.CheckUnchanged();
    throw;
  }
  // FinishLoad runs only after a load that succeeded; a failed partial load keeps its rows without
  // colour conversion or orientation.
  Stream.CheckUnchanged();
  FinishLoad(*this);
}

void TGraphic::SaveToStream(TStream&) const {
  throw EInvalidGraphicOperation(std::string("Cannot save a ") + ClassType().Name + ".");
}

void TGraphic::SetPartialRows(bool Partial, TRowBand Rows) {
  FPartialLoad = Partial;
  // A load that is not partial clears the band, so PartialRows() is empty then.
  FPartialRows = Partial ? Rows : TRowBand{};
}

void TGraphic::Progress(TGraphic* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                        const TRect& R, const std::string& Msg) {
  // Without a handler the notification is dropped.
  if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

} // namespace pictoria
