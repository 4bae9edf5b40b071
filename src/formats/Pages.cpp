/*
 * Page questions are answered by testing whether a graphic is a TTIFFGraphic. One page is loaded
 * by creating the class registered for the file's extension, then setting its page index and
 * progress handler before LoadFromFile runs.
 */
#include "formats/Pages.h"

#include "graphics/readers/Tiff.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "platform/ScopeExit.h"
#include "platform/Streams.h"

#include <algorithm>

namespace pictoria {

TTIFFGraphic* PagedGraphic(TGraphic* Graphic) {
  return dynamic_cast<TTIFFGraphic*>(Graphic);
}

bool HasPages(const TGraphic& Graphic) {
  return dynamic_cast<const TTIFFGraphic*>(&Graphic) != nullptr;
}

int LoadedPage(const TGraphic& Graphic) {
  const auto* Paged = dynamic_cast<const TTIFFGraphic*>(&Graphic);
  return Paged ? Paged->ImageIndex() : 0;
}

int PageCount(TGraphic* Graphic, const std::string& FileName) {
  TTIFFGraphic* Paged = PagedGraphic(Graphic);
  if (!Paged) return 1;
  try {
    TFileStream Stream(FileName);
    // The file is opened afresh rather than read from Graphic. A count below 1 is reported as 1,
    // and so is an Exception thrown while opening or counting.
    return std::max(1, Paged->CountImages(Stream));
  } catch (const Exception&) {
    return 1;
  }
}

std::unique_ptr<TGraphic> LoadPage(const std::string& FileName, int Page, const TProgressEvent& OnProgress,
                                   std::unique_ptr<TGraphic>* Partial) {
  const TGraphicClass* Class = TPicture::FindGraphicClass(TPicture::ExtensionOf(FileName));
  // No class for the extension, or a class without a factory, leaves Graphic null, and the cast
  // below then returns null.
  std::unique_ptr<TGraphic> Graphic = Class && Class->Create ? Class->Create() : nullptr;
  TTIFFGraphic* Paged = PagedGraphic(Graphic.get());
  if (!Paged) return nullptr;
  Paged->SetImageIndex(Page);
  Paged->OnProgress = OnProgress;
  // If LoadFromFile throws, this guard hands a graphic that kept its decoded rows to *Partial.
  // Dismiss after a successful load keeps Graphic here for the return.
  TScopeExit KeepPartial([&] {
    if (Partial && Graphic->PartialLoad()) *Partial = std::move(Graphic);
  });
  Paged->LoadFromFile(FileName);
  KeepPartial.Dismiss();
  return Graphic;
}

} // namespace pictoria
