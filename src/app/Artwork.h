#pragma once
// The program's own pictures, drawn in code: the logo, the About glyph and the images of the file
// browser's image lists.
#include <QPixmap>

namespace pictoria {

class TImageList;

// The program logo at Size x Size pixels.
QPixmap ProgramLogo(int Size);
// The 16 x 16 glyph of the About button.
QPixmap AboutGlyph();
// The 16 x 16 glyph of the thumbnail grid's button: four little pictures.
QPixmap ThumbnailsGlyph();
// Fills List with the 23 folder images, by index: 0 shared hand (overlay), 1-3 hands, 4 desktop,
// 5 computer, 6 closed folder, 7 open folder, 8-10 removable and floppy drives, 11 fixed disk,
// 12 network drive, 13 disconnected network drive, 14 CD-ROM, 15 RAM disk, 16-17 globes,
// 18 network domain, 19 network neighbourhood, 20 documents folder, 21 network share,
// 22 folder with a magnifier.
void FillFolderImages(TImageList& List);
// A generic picture icon (index 0 of the file list's images).
QPixmap PictureFileImage();

} // namespace pictoria
