#pragma once
// Files of several pages (TIFF, and EPS through its TIFF preview): which graphics have pages, how many
// a file holds, and one page loaded by the class the file's extension picks.
#include "platform/Graphic.h"

#include <memory>
#include <string>

namespace pictoria {

class TTIFFGraphic;

// Graphic as the class that loads one page of several, or null.
TTIFFGraphic* PagedGraphic(TGraphic* Graphic);
// Whether Graphic is of a class that loads one page of several (the page is chosen before the load).
bool HasPages(const TGraphic& Graphic);
// The page (from 0) Graphic loads or loaded; 0 for a graphic without pages.
int LoadedPage(const TGraphic& Graphic);
// The pages of FileName as Graphic reads them: 1 for a graphic of one page, and for a file that can
// no longer be opened.
int PageCount(TGraphic* Graphic, const std::string& FileName);
// Page Page (from 0) of FileName; null when the class its extension picks has no pages. A page the
// file does not hold is the reader's error. When the page fails part-way and its graphic kept the rows
// it decoded (PartialLoad), that graphic goes to *Partial before the exception passes on.
std::unique_ptr<TGraphic> LoadPage(const std::string& FileName, int Page, const TProgressEvent& OnProgress,
                                   std::unique_ptr<TGraphic>* Partial = nullptr);

} // namespace pictoria
