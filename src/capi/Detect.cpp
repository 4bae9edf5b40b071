/*
 * Names a stream's format by walking one fixed table of readers up to three times. Each row pairs
 * a short name and description with a reader class and a strength, and the strength decides which
 * passes the row may match in. Every signature test starts from the stream's beginning, and the
 * stream is rewound before returning. A row matched in any pass becomes the result through the
 * same helper.
 */
#include "capi/Detect.h"

#include "gif/GIFImage.h"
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

#include <cstring>

namespace pictoria::capi {

namespace {

// Strong rows are tried by signature in the first pass. Weak rows may match by extension, or by
// signature in the last pass. Rows with no strength match by extension only.
enum TStrength { sgStrong, sgWeak, sgNone };

struct TFormatRow {
  const char* Name;
  const TGraphicClass* Class;
  const char* Description;
  TStrength Strength;
};

// GIF is tested by its first four bytes here, not through the class's own accept test. Data
// shorter than four bytes never matches.
bool IsGif(TStream& Stream) {
  char Magic[4];
  return Stream.Peek(Magic, 4) == 4 && std::memcmp(Magic, "GIF8", 4) == 0;
}

// In the order the signatures are tried. EPS comes before TIFF, which it holds as a preview.
const TFormatRow Formats[] = {
    {"png", &TPNGGraphic::Class, "Portable network graphic images", sgStrong},
    {"gif", &TGIFImage::Class, "GIF images", sgStrong},
    {"eps", &TEPSGraphic::Class, "Encapsulated Postscript images", sgStrong},
    {"tiff", &TTIFFGraphic::Class, "Tagged image file format images", sgStrong},
    {"psd", &TPSDGraphic::Class, "Photoshop images", sgStrong},
    {"psp", &TPSPGraphic::Class, "Paintshop Pro images", sgStrong},
    {"pcd", &TPCDGraphic::Class, "Kodak Photo-CD images", sgStrong},
    {"rla", &TRLAGraphic::Class, "Alias/Wavefront images", sgStrong},
    {"sgi", &TSGIGraphic::Class, "SGI images", sgStrong},
    {"cel", &TAutodeskGraphic::Class, "Autodesk images", sgStrong},
    {"pnm", &TPPMGraphic::Class, "Portable map images", sgStrong},
    {"jpeg", &TJPEGImage::Class, "JPG images", sgStrong},
    {"bmp", &TBitmap::Class, "Windows bitmaps", sgStrong},
    {"ico", &TIcon::Class, "Windows icons", sgStrong},
    {"wmf", &TMetafile::Class, "Windows metafiles", sgStrong},
    {"pcx", &TPCXGraphic::Class, "ZSoft Paintbrush images", sgWeak},
    {"tga", &TTargaGraphic::Class, "Truevision images", sgWeak},
    {"cut", &TCUTGraphic::Class, "Dr. Halo images", sgNone},
};

// Rewinds before each test, so one row's reading never shifts where the next row looks. A class
// without an accept test never matches by signature.
bool Accepts(const TFormatRow& Row, TStream& Stream) {
  Stream.Seek(0, soBeginning);
  if (Row.Class == &TGIFImage::Class) return IsGif(Stream);
  return Row.Class->AcceptsStream && Row.Class->AcceptsStream(Stream);
}

// NeedsFile is set only for CUT data opened from a file; for bytes in memory it stays false.
TDetected Found(const TFormatRow& Row, bool FromFile) {
  return {Row.Class, Row.Name, Row.Description, FromFile && Row.Class == &TCUTGraphic::Class};
}

} // namespace

TDetected DetectFormat(TStream& Stream, const std::string& NameHint, bool FromFile) {
  TDetected Result;
  for (const TFormatRow& Row : Formats)
    if (Row.Strength == sgStrong && Accepts(Row, Stream)) {
      Result = Found(Row, FromFile);
      break;
    }
  // The extension names the formats whose signature is weak or missing; their reader judges the rest.
  if (!Result.Class && !NameHint.empty()) {
    // The hint's extension picks a registered class, and only a row that is not strong is taken.
    // For example, x.tga whose bytes matched no strong signature resolves to tga without reading
    // them.
    const TGraphicClass* Hinted = TPicture::FindGraphicClass(TPicture::ExtensionOf(NameHint));
    for (const TFormatRow& Row : Formats)
      if (Hinted == Row.Class && Row.Strength != sgStrong) {
        Result = Found(Row, FromFile);
        break;
      }
  }
  // Weak signatures are tried in table order, so pcx is tried before tga; CUT is never tried by
  // signature.
  if (!Result.Class)
    for (const TFormatRow& Row : Formats)
      if (Row.Strength == sgWeak && Accepts(Row, Stream)) {
        Result = Found(Row, FromFile);
        break;
      }
  // This rewind also covers the case where nothing matched.
  Stream.Seek(0, soBeginning);
  return Result;
}

} // namespace pictoria::capi
