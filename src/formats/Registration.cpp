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

struct TRegistrationRow {
  const char* Extension;
  const TGraphicClass* ReaderClass;
  const char* Caption;
  const char* ExtensionCaption;
};

// Registration order matters: it decides the order of the class entries.
const TRegistrationRow RegistrationTable[] = {
    {"bmp", &TBitmap::Class, "Windows bitmaps", ""},
    {"ico", &TIcon::Class, "Windows icons", ""},
    {"wmf", &TMetafile::Class, "Windows metafiles", ""},
    {"emf", &TMetafile::Class, "Windows metafiles", "Windows enhanced meta files"},
    {"jfif", &TJPEGImage::Class, "JPG images", "JFIF images"},
    {"jpg", &TJPEGImage::Class, "JPG images", "JPG images"},
    {"jpe", &TJPEGImage::Class, "JPG images", "JPE images"},
    {"jpeg", &TJPEGImage::Class, "JPG images", "JPEG images"},
    {"rle", &TBitmap::Class, "Windows bitmaps", "Run length encoded Windows bitmaps"},
    {"dib", &TBitmap::Class, "Windows bitmaps", "Device independant Windows bitmaps"},
    {"win", &TTargaGraphic::Class, "Truevision images", ""},
    {"vst", &TTargaGraphic::Class, "Truevision images", ""},
    {"vda", &TTargaGraphic::Class, "Truevision images", ""},
    {"tga", &TTargaGraphic::Class, "Truevision images", ""},
    {"icb", &TTargaGraphic::Class, "Truevision images", ""},
    {"tiff", &TTIFFGraphic::Class, "Tagged image file format images", "Macintosh TIFF images"},
    {"tif", &TTIFFGraphic::Class, "Tagged image file format images", "PC TIF images"},
    {"fax", &TTIFFGraphic::Class, "Tagged image file format images", "GFI fax images"},
    {"eps", &TEPSGraphic::Class, "Encapsulated Postscript images", ""},
    {"pcx", &TPCXGraphic::Class, "ZSoft Paintbrush images", ""},
    {"pcc", &TPCXGraphic::Class, "ZSoft Paintbrush images", ""},
    {"scr", &TPCXGraphic::Class, "ZSoft Paintbrush images", "Word 5.x screen capture images"},
    {"rpf", &TRLAGraphic::Class, "Alias/Wavefront images", ""},
    {"rla", &TRLAGraphic::Class, "Alias/Wavefront images", ""},
    {"sgi", &TSGIGraphic::Class, "SGI images", "SGI true color images"},
    {"rgba", &TSGIGraphic::Class, "SGI images", "SGI true color images with alpha"},
    {"rgb", &TSGIGraphic::Class, "SGI images", "SGI true color images"},
    {"bw", &TSGIGraphic::Class, "SGI images", "SGI black/white images"},
    {"psd", &TPSDGraphic::Class, "Photoshop images", ""},
    {"pdd", &TPSDGraphic::Class, "Photoshop images", ""},
    {"ppm", &TPPMGraphic::Class, "Portable map images", "Portable pixel map images"},
    {"pgm", &TPPMGraphic::Class, "Portable map images", "Portable gray map images"},
    {"pbm", &TPPMGraphic::Class, "Portable map images", "Portable bitmap images"},
    {"pam", &TPPMGraphic::Class, "Portable map images", "Portable arbitrary map images"},
    {"cel", &TAutodeskGraphic::Class, "Autodesk images", ""},
    {"pic", &TAutodeskGraphic::Class, "Autodesk images", ""},
    {"pcd", &TPCDGraphic::Class, "Kodak Photo-CD images", ""},
    {"cut", &TCUTGraphic::Class, "Dr. Halo images", ""},
    {"psp", &TPSPGraphic::Class, "Paintshop Pro images", ""},
    {"png", &TPNGGraphic::Class, "Portable network graphic images", ""},
};

// Classes withdrawn one by one at exit, before "rle", "dib" and the PNG class.
const TGraphicClass* const WithdrawalOrder[] = {
    &TPSPGraphic::Class, &TPSDGraphic::Class, &TTargaGraphic::Class,    &TTIFFGraphic::Class,
    &TSGIGraphic::Class, &TPCXGraphic::Class, &TAutodeskGraphic::Class, &TPCDGraphic::Class,
    &TPPMGraphic::Class, &TCUTGraphic::Class, &TRLAGraphic::Class,
};

bool GInitialized = false;

} // namespace

TFileFormatList& FileFormatList() {
  static TFileFormatList List;
  return List;
}

void InitializeGraphicFormats() {
  if (GInitialized) return;
  GInitialized = true;
  InstallColorManagement();
  TFileFormatList& List = FileFormatList();
  for (const TRegistrationRow& Row : RegistrationTable)
    List.RegisterFormat(Row.Extension, Row.Caption, Row.ExtensionCaption, false, *Row.ReaderClass);
  RegisterGIFModule();
}

void FinalizeGraphicFormats() {
  if (!GInitialized) return;
  GInitialized = false;
  UnregisterGIFModule();
  TFileFormatList& List = FileFormatList();
  for (const TGraphicClass* Class : WithdrawalOrder)
    List.UnregisterFormat("", *Class);
  List.UnregisterFormat("rle", TBitmap::Class);
  List.UnregisterFormat("dib", TBitmap::Class);
  List.UnregisterFormat("", TPNGGraphic::Class);
  List.Clear();
}

} // namespace pictoria
