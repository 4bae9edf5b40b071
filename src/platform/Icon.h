#pragma once
// Windows icon files (.ico, also cursors): the best image of the file, with its transparency.
#include "platform/Bitmap.h"
#include "platform/Graphic.h"

namespace pictoria {

class TIcon : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }
  // True when the stream at its position starts an icon or cursor directory; the position is kept.
  static bool AcceptsStream(TStream& Stream);

  TIcon();
  ~TIcon() override;

  int Width() const override { return FBitmap.Width(); }
  int Height() const override { return FBitmap.Height(); }
  // The shown image: pf32bit, the fourth byte is alpha.
  const TBitmap& Bitmap() const { return FBitmap; }
  // Number of images in the file and the directory index of the one shown.
  int ImageCount() const { return FImageCount; }
  int ImageIndex() const { return FImageIndex; }

  void Assign(const TGraphic& Source) override;
  // Shows the largest image, the deepest among equally large ones. Bitmap entries take their
  // transparency from the alpha channel of 32-bit images, else from the AND mask. PNG entries are
  // decoded by the class registered with the picture for the extension "png".
  void LoadFromStream(TStream& Stream) override;
  TRGBAImage ToRGBA() const override { return FBitmap.ToRGBA(); }

private:
  TBitmap FBitmap;
  int FImageCount = 0;
  int FImageIndex = -1;
};

} // namespace pictoria
