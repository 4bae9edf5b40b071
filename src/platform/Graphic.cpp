#include "platform/Graphic.h"

#include "platform/Canvas.h"
#include "platform/Exceptions.h"

namespace pictoria {

const TGraphicClass TGraphic::Class{"TGraphic", nullptr, nullptr, nullptr};

void TGraphic::Assign(const TGraphic& Source) {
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
  Stream.CheckUnchanged();
  FinishLoad(*this);
}

void TGraphic::SaveToStream(TStream&) const {
  throw EInvalidGraphicOperation(std::string("Cannot save a ") + ClassType().Name + ".");
}

void TGraphic::SetPartialRows(bool Partial, TRowBand Rows) {
  FPartialLoad = Partial;
  FPartialRows = Partial ? Rows : TRowBand{};
}

void TGraphic::Progress(TGraphic* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                        const TRect& R, const std::string& Msg) {
  if (OnProgress) OnProgress(Sender, Stage, PercentDone, RedrawNow, R, Msg);
}

} // namespace pictoria
