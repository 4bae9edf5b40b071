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
  // raise EInvalidGraphic and leave the image empty. With a wanted size the image is decoded at 1/2, 1/4
  // or 1/8 of its size when that still fits, or its EXIF thumbnail is taken when that fits.
  void LoadFromStream(TStream& Stream) override;
  TRGBAImage ToRGBA() const override { return FBitmap.ToRGBA(); }
  TBitmap* PixelBitmap() override { return &FBitmap; }

private:
  // Decodes the JPEG stream Data into the bitmap. FullWidth x FullHeight is the size of the image the
  // stream stands for: 0 x 0 for the file's own image, the main image's for its EXIF thumbnail.
  void Decode(const std::uint8_t* Data, std::size_t Size, int FullWidth, int FullHeight);

  TBitmap FBitmap;
  bool FGrayscale = false;
};

} // namespace pictoria
