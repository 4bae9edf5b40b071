// The start-up registration table and the withdrawal order at exit.
#include "formats/Registration.h"

#include "color/ColorProfile.h"
#include "gif/GIFGlobals.h"
#include "graphics/readers/Autodesk.h"
#include "graphics/readers/Cut.h"
#include "graphics/readers/Eps.h"
#include "graphics/readers/Pcx.h"
#include "graphics/readers/PhotoCd.h"
#include "graphics/readers/Png.h"
#include "graphics/readers/PortableMap.h"
#include "graphics/readers/Psd.h"
#include "graphics/readers/Psp.h"
#include "graphics/readers/Rla.h"
#include "graphics/readers/Sgi.h"
#include "graphics/readers/Targa.h"
#include "graphics/readers/Tiff.h"
#include "platform/Bitmap.h"
#include "platform/Icon.h"
#include "platform/Jpeg.h"
#include "platform/Metafile.h"
#include "platform/Picture.h"

namespace pictoria {

namespace {

// Registration order matters: it decides the order of the class entries. The last row is GIF's, which
// the GIF module registers itself.
const TFormatRow RegistrationTable[] = {
    {"bmp", &TBitmap::Class, "Windows bitmaps", "", "image/bmp", 0},
    {"ico", &TIcon::Class, "Windows icons", "", "image/vnd.microsoft.icon", 0},
    {"wmf", &TMetafile::Class, "Windows metafiles", "", "image/wmf", ffThumbnailer},
    {"emf", &TMetafile::Class, "Windows metafiles", "Windows enhanced meta files", "image/emf",
     ffThumbnailer},
    {"jfif", &TJPEGImage::Class, "JPG images", "JFIF images", "image/jpeg", ffOwnGlob},
    {"jpg", &TJPEGImage::Class, "JPG images", "JPG images", "image/jpeg", 0},
    {"jpe", &TJPEGImage::Class, "JPG images", "JPE images", "image/jpeg", 0},
    {"jpeg", &TJPEGImage::Class, "JPG images", "JPEG images", "image/jpeg", 0},
    {"rle", &TBitmap::Class, "Windows bitmaps", "Run length encoded Windows bitmaps", "image/rle", 0},
    {"dib", &TBitmap::Class, "Windows bitmaps", "Device independant Windows bitmaps", "image/bmp", 0},
    {"win", &TTargaGraphic::Class, "Truevision images", "", "image/x-tga", ffThumbnailer | ffOwnGlob},
    {"vst", &TTargaGraphic::Class, "Truevision images", "", "image/x-tga", ffThumbnailer},
    {"vda", &TTargaGraphic::Class, "Truevision images", "", "image/x-tga", ffThumbnailer},
    {"tga", &TTargaGraphic::Class, "Truevision images", "", "image/x-tga", ffThumbnailer},
    {"icb", &TTargaGraphic::Class, "Truevision images", "", "image/x-tga", ffThumbnailer},
    {"tiff", &TTIFFGraphic::Class, "Tagged image file format images", "Macintosh TIFF images", "image/tiff",
     ffThumbnailer},
    {"tif", &TTIFFGraphic::Class, "Tagged image file format images", "PC TIF images", "image/tiff",
     ffThumbnailer},
    {"fax", &TTIFFGraphic::Class, "Tagged image file format images", "GFI fax images", "image/tiff",
     ffThumbnailer | ffOwnGlob},
    {"eps", &TEPSGraphic::Class, "Encapsulated Postscript images", "", "image/x-eps", 0},
    {"pcx", &TPCXGraphic::Class, "ZSoft Paintbrush images", "", "image/vnd.zbrush.pcx", ffThumbnailer},
    {"pcc", &TPCXGraphic::Class, "ZSoft Paintbrush images", "", "image/vnd.zbrush.pcx",
     ffThumbnailer | ffOwnGlob},
    {"scr", &TPCXGraphic::Class, "ZSoft Paintbrush images", "Word 5.x screen capture images",
     "image/vnd.zbrush.pcx", ffThumbnailer | ffNoGlob},
    {"rpf", &TRLAGraphic::Class, "Alias/Wavefront images", "", "image/x-rla", ffThumbnailer | ffOwnGlob},
    {"rla", &TRLAGraphic::Class, "Alias/Wavefront images", "", "image/x-rla", ffThumbnailer | ffOwnGlob},
    {"sgi", &TSGIGraphic::Class, "SGI images", "SGI true color images", "image/x-sgi", ffThumbnailer},
    {"rgba", &TSGIGraphic::Class, "SGI images", "SGI true color images with alpha", "image/x-sgi",
     ffThumbnailer | ffOwnGlob},
    {"rgb", &TSGIGraphic::Class, "SGI images", "SGI true color images", "image/x-rgb", ffThumbnailer},
    {"bw", &TSGIGraphic::Class, "SGI images", "SGI black/white images", "image/x-sgi",
     ffThumbnailer | ffOwnGlob},
    {"psd", &TPSDGraphic::Class, "Photoshop images", "", "image/vnd.adobe.photoshop", ffThumbnailer},
    {"pdd", &TPSDGraphic::Class, "Photoshop images", "", "image/vnd.adobe.photoshop",
     ffThumbnailer | ffOwnGlob},
    {"ppm", &TPPMGraphic::Class, "Portable map images", "Portable pixel map images",
     "image/x-portable-pixmap", 0},
    {"pgm", &TPPMGraphic::Class, "Portable map images", "Portable gray map images",
     "image/x-portable-graymap", 0},
    {"pbm", &TPPMGraphic::Class, "Portable map images", "Portable bitmap images", "image/x-portable-bitmap",
     0},
    {"pam", &TPPMGraphic::Class, "Portable map images", "Portable arbitrary map images",
     "image/x-portable-arbitrarymap", ffOwnGlob},
    {"cel", &TAutodeskGraphic::Class, "Autodesk images", "", "image/x-autodesk-cel",
     ffThumbnailer | ffOwnGlob},
    {"pic", &TAutodeskGraphic::Class, "Autodesk images", "", "image/x-autodesk-cel",
     ffThumbnailer | ffOwnGlob},
    {"pcd", &TPCDGraphic::Class, "Kodak Photo-CD images", "", "image/x-photo-cd", ffThumbnailer},
    {"cut", &TCUTGraphic::Class, "Dr. Halo images", "", "image/x-halo-cut", ffThumbnailer | ffOwnGlob},
    {"psp", &TPSPGraphic::Class, "Paintshop Pro images", "", "image/x-psp", ffThumbnailer | ffOwnGlob},
    {"png", &TPNGGraphic::Class, "Portable network graphic images", "", "image/png", 0},
    {"gif", nullptr, "GIF Image", "", "image/gif", 0},
};

// Listed by the file browser although no reader loads them: cursors, and the palette files of CUT images.
const char* const ListedOnly[] = {"cur", "pal"};

// Classes withdrawn one by one at exit, before "rle", "dib" and the PNG class.
const TGraphicClass* const WithdrawalOrder[] = {
    &TPSPGraphic::Class, &TPSDGraphic::Class, &TTargaGraphic::Class,    &TTIFFGraphic::Class,
    &TSGIGraphic::Class, &TPCXGraphic::Class, &TAutodeskGraphic::Class, &TPCDGraphic::Class,
    &TPPMGraphic::Class, &TCUTGraphic::Class, &TRLAGraphic::Class,
};

// The flag is set before any registration and cleared before any withdrawal, so a repeated
// InitializeGraphicFormats or FinalizeGraphicFormats returns at once. It also means a registration
// that throws part-way still leaves FinalizeGraphicFormats free to run.
bool GInitialized = false;

} // namespace

// The span covers every row, including the last GIF row whose ReaderClass is null, so code walking
// it must allow for a null class. The array has static storage, so the span stays valid for the
// whole program.
std::span<const TFormatRow> FormatTable() {
  return RegistrationTable;
}

// Only the two extensions of ListedOnly are returned; none of them appears in RegistrationTable.
std::span<const char* const> ListedOnlyExtensions() {
  return ListedOnly;
}

// A function-local static is built on its first call, so the registry exists whenever any caller
// reaches it, even before InitializeGraphicFormats.
TFileFormatList& FileFormatList() {
  static TFileFormatList List;
  return List;
}

void InitializeGraphicFormats() {
  if (GInitialized) return;
  GInitialized = true;
  // Color management is installed before any reader class is registered.
  InstallColorManagement();
  TFileFormatList& List = FileFormatList();
  // Rows are registered one by one in table order, so a class with several rows is registered once
  // per extension: the Targa class, for instance, five times, under "win", "vst", "vda", "tga" and
  // "icb". The GIF row is skipped here by its null class.
  for (const TFormatRow& Row : RegistrationTable)
    if (Row.ReaderClass)
      List.RegisterFormat(Row.Extension, Row.Caption, Row.ExtensionCaption, false, *Row.ReaderClass);
  // GIF goes in last, matching the position of its row at the end of the table.
  RegisterGIFModule();
}

void FinalizeGraphicFormats() {
  if (!GInitialized) return;
  GInitialized = false;
  // Withdrawal starts with GIF, the reverse of InitializeGraphicFormats, where GIF was registered
  // last.
  UnregisterGIFModule();
  TFileFormatList& List = FileFormatList();
  // Each class in WithdrawalOrder gets one call with an empty extension, however many rows it had:
  // the Targa class's five rows meet a single call here.
  for (const TGraphicClass* Class : WithdrawalOrder)
    List.UnregisterFormat("", *Class);
  // TBitmap is withdrawn by naming only "rle" and "dib". Its "bmp" row, and the rows of the icon,
  // metafile and JPEG classes, get no call of their own.
  List.UnregisterFormat("rle", TBitmap::Class);
  List.UnregisterFormat("dib", TBitmap::Class);
  List.UnregisterFormat("", TPNGGraphic::Class);
  // Whatever the list still holds after the withdrawals above is dropped here, leaving the
  // registry empty for a later InitializeGraphicFormats.
  List.Clear();
}

} // namespace pictoria
