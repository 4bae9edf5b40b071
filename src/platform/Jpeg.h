#pragma once
// JPEG files through libjpeg: gray, YCbCr, RGB, CMYK and YCCK, baseline and progressive.
#include "platform/Bitmap.h"
#include "platform/Graphic.h"

namespace pictoria {

class TJPEGImage : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }
  // True when the stream at its position starts with a JPEG start-of-image marker; the position is kept.
  static bool AcceptsStream(TStream& Stream);

  TJPEGImage();
  ~TJPEGImage() override;

  int Width() const override { return FBitmap.Width(); }
  int Height() const override { return FBitmap.Height(); }
  // True for a one-component file (loaded as pf8bit with a gray palette).
  bool Grayscale() const { return FGrayscale; }
  // The decoded image: pf24bit, or pf8bit for gray files.
  const TBitmap& Bitmap() const { return FBitmap; }

  void Assign(const TGraphic& Source) override;
  // Decodes the whole file; corrupt-data warnings go to ShowWarning and decoding goes on, errors
  // raise EInvalidGraphic and leave the image empty.
  void LoadFromStream(TStream& Stream) override;
  TRGBAImage ToRGBA() const override { return FBitmap.ToRGBA(); }
  TBitmap* PixelBitmap() override { return &FBitmap; }

private:
  TBitmap FBitmap;
  bool FGrayscale = false;
};

} // namespace pictoria
