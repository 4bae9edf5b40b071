#pragma once
// Drawing on a bitmap: filling, single pixels and stretched copies of RGBA images and graphics.
#include "platform/Graphic.h"
#include "platform/Types.h"

namespace pictoria {

class TBitmap;

class TCanvas {
public:
  enum TDrawMode {
    dmCopy,  // every pixel replaces the target
    dmAlpha, // pixels are blended by their alpha; alpha 0 leaves the target as it was
  };

  explicit TCanvas(TBitmap& Target) : FTarget(Target) {}

  TBitmap& Target() { return FTarget; }
  TColor BrushColor() const { return FBrushColor; }
  void SetBrushColor(TColor Value) { FBrushColor = Value; }

  // Fills R (clipped to the bitmap) with the brush colour.
  void FillRect(const TRect& R);
  TColor Pixel(int X, int Y) const;
  // Indexed bitmaps take the nearest palette entry.
  void SetPixel(int X, int Y, TColor Color);

  // Draws Image scaled to R (nearest neighbour), clipped to the bitmap.
  void StretchDrawRGBA(const TRect& R, const TRGBAImage& Image, TDrawMode Mode);
  void StretchDraw(const TRect& R, const TGraphic& Graphic) { Graphic.Draw(*this, R); }
  // Copies Source scaled to R (nearest neighbour), clipped to the bitmap. With a Mask (1 bit per pixel,
  // at least the size of Source), source pixels whose mask bit is 1 leave the target as it was.
  void StretchDrawBitmap(const TRect& R, const TBitmap& Source, const TBitmap* Mask = nullptr);
  void Draw(int X, int Y, const TGraphic& Graphic) {
    Graphic.Draw(*this, TRect{X, Y, X + Graphic.Width(), Y + Graphic.Height()});
  }

private:
  TBitmap& FTarget;
  TColor FBrushColor = clWhite;
};

} // namespace pictoria
