#pragma once
// The drawing state a metafile's records change (mapping, objects, colours, clipping, current position,
// path) and the drawing operations they call, over a Cairo context. Coordinates passed in are logical
// units; the device turns them into pixels of the target image.
#include "platform/CairoLibrary.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace pictoria::metafile {

using TColorRef = std::uint32_t; // 0x00BBGGRR

struct TLogPoint {
  double X = 0, Y = 0;
};

struct TPen {
  int Style = 0;    // low four bits of the pen style
  double Width = 0; // logical units; 0 is one pixel
  bool Cosmetic = true;
  int Cap = 0;  // 0 round, 1 square, 2 flat
  int Join = 0; // 0 round, 1 bevel, 2 miter
  TColorRef Color = 0;
};

// A decoded bitmap, kept alive by the objects and records that use it.
using TSurface = std::shared_ptr<cairo_surface_t>;

struct TBrush {
  int Style = 0; // 0 solid, 1 null, 2 hatched, 3 and 5 and 6 pattern
  TColorRef Color = 0xFFFFFF;
  int Hatch = 0;
  TSurface Pattern;
};

struct TFont {
  double Height = 0; // logical units; negative: character height, positive: cell height
  int Weight = 400;
  bool Italic = false, Underline = false, StrikeOut = false;
  double Escapement = 0; // tenths of a degree, counter-clockwise
  std::string Face;
};

struct TLogRect {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// A region object: rectangles in logical units (WMF) or reference-device pixels (EMF).
struct TRegion {
  std::vector<TLogRect> Rects;
  bool DeviceUnits = false;
};

struct TPalette {};

using TObject = std::variant<std::monostate, TPen, TBrush, TFont, TRegion, TPalette>;

using TRegionPtr = std::shared_ptr<cairo_region_t>;
using TPathPtr = std::shared_ptr<cairo_path_t>;

struct TClipPath {
  TPathPtr Path;
  bool EvenOdd = false;
};

enum TRegionMode { rmAnd = 1, rmOr = 2, rmXor = 3, rmDiff = 4, rmCopy = 5 };

struct TState {
  int MapMode = 1;
  double WinOrgX = 0, WinOrgY = 0, WinExtX = 1, WinExtY = 1;
  double VpOrgX = 0, VpOrgY = 0, VpExtX = 1, VpExtY = 1;
  cairo_matrix_t World{1, 0, 0, 1, 0, 0};
  TPen Pen;
  TBrush Brush;
  TFont Font;
  TColorRef TextColor = 0, BkColor = 0xFFFFFF;
  bool BkOpaque = true;
  int TextAlign = 0;
  bool Winding = false;
  int Rop2 = 13;
  TLogPoint Current;
  bool Clockwise = false;
  double MiterLimit = 10;
  TRegionPtr Clip; // output pixels; null: no clip
  std::vector<TClipPath> ClipPaths;
};

class TDevice {
public:
  // Base maps device units (after the page transform) onto the target, whose pixels run from
  // (X0, Y0) over Width x Height.
  TDevice(cairo_t* Cairo, int X0, int Y0, int Width, int Height, const cairo_matrix_t& Base,
          double DeviceXPerMM, double DeviceYPerMM);

  TState S;
  bool FixedViewport = false;  // WMF: the viewport is the target, records do not move it
  std::size_t ImageBudget = 0; // bytes of decoded bitmaps still allowed
  // The drawing work still allowed: line segments (curves as the segments they flatten to) and the
  // target rows their edges cross, summed over every fill and stroke. A shape beyond what is left is
  // not drawn and the device is exhausted.
  double SegmentBudget = 1e300, RowBudget = 1e300;
  bool Exhausted() const { return FExhausted; }

  // Mapping.
  void SetMapMode(int Mode);
  void SetWorld(const cairo_matrix_t& M);
  void ModifyWorld(const cairo_matrix_t& M, int Mode);
  // Logical to target pixels; false when the mapping is degenerate.
  bool Matrix(cairo_matrix_t& M) const;
  double PixelsPerUnitY() const;

  // Objects.
  std::vector<TObject> Objects;
  void SelectObject(std::size_t Index);
  void SelectStock(std::uint32_t Index);
  void DeleteObject(std::size_t Index);
  // Stores Object in slot Index (WMF: the lowest free slot when Index is npos). The table grows up
  // to 65536 slots.
  void CreateObject(std::size_t Index, TObject Object);

  // States.
  void Save();
  void Restore(int Relative);

  // Clipping.
  void IntersectClipRect(const TLogRect& R);
  void ExcludeClipRect(const TLogRect& R);
  void OffsetClip(double DX, double DY);
  void SelectClipRegion(const TRegion* Region, int Mode);
  void SelectClipPath(int Mode);

  // Paths.
  bool InPath = false;
  void BeginPath();
  void EndPath();
  void AbortPath();
  void CloseFigure();
  void FillPath(bool Fill, bool Stroke);

  // Shapes (logical units). Polygons are lists of points with their counts.
  void MoveTo(TLogPoint P);
  void LineTo(TLogPoint P);
  void Polyline(std::span<const TLogPoint> Points, bool FromCurrent);
  void PolyBezier(std::span<const TLogPoint> Points, bool FromCurrent);
  void PolyDraw(std::span<const TLogPoint> Points, std::span<const std::uint8_t> Types);
  void Polygons(std::span<const TLogPoint> Points, std::span<const std::uint32_t> Counts, bool Closed);
  void Rectangle(const TLogRect& R);
  void RoundRect(const TLogRect& R, double CornerW, double CornerH);
  void Ellipse(const TLogRect& R);
  enum TArcKind { akArc, akChord, akPie, akArcTo };
  void Arc(const TLogRect& R, TLogPoint Start, TLogPoint End, TArcKind Kind);
  void AngleArc(TLogPoint Center, double Radius, double StartDeg, double SweepDeg);
  void SetPixel(TLogPoint P, TColorRef Color);
  void FillRegion(const TRegion& Region, const TBrush& Brush);
  void FrameRegion(const TRegion& Region, const TBrush& Brush, double W, double H);

  // Text at P (logical) in UTF-8. Options: 2 opaque, 4 clipped, with Box (logical) for both.
  void Text(TLogPoint P, const std::string& Utf8, unsigned Options, const TLogRect* Box);

  // Bitmaps: Source's pixels (SX, SY, SW, SH) stretched onto the logical rectangle (DX, DY, DW, DH);
  // without a source the raster operation paints with the brush, black or white.
  void Blit(const TSurface& Source, double SX, double SY, double SW, double SH, double DX, double DY,
            double DW, double DH, std::uint32_t Rop, double Alpha = 1);

  // Decodes a device-independent bitmap (its header and colours, then its bits); null when it cannot
  // be read or would pass the image budget.
  TSurface DecodeDib(std::span<const std::uint8_t> Info, std::span<const std::uint8_t> Bits);

  // False once Cairo has failed (out of memory, say): nothing more would be drawn.
  bool Healthy() const { return CairoLib().cairo_status(C) == CAIRO_STATUS_SUCCESS; }

private:
  cairo_t* C;
  int FX0, FY0, FWidth, FHeight;
  cairo_matrix_t FBase;
  double FDevXPerMM, FDevYPerMM;
  std::vector<TState> FSaved;
  TPathPtr FPath; // the path closed by EndPath, in target pixels
  bool FClipApplied = false;
  TRegionPtr FAppliedClip;
  std::vector<TPathPtr> FAppliedPaths;

  bool FExhausted = false;
  double FClipCost = 0; // the work every drawing under the current clip adds

  // Brings Cairo's clip up to date and counts its cost; false once the device is exhausted.
  bool ApplyClip();
  bool Charge(double Cost);
  bool Fits(const cairo_matrix_t& M, std::span<const TLogPoint> Points) const;
  bool BeginShape(std::span<const TLogPoint> Points, bool WithCurrent);
  void EndShape(bool Fill, bool Stroke);
  bool Paint(const TBrush& Brush);
  bool Stroke(double Segments);
  void StrokeInChunks(bool Dashed);
  bool Afford(bool Fill, bool StrokeIt, double& Segments);
  double PenPixels();
  void SetColor(TColorRef Color, double Alpha = 1);
  TRegionPtr RegionOf(const TRegion& Region) const;
  TRegionPtr RectRegion(const TLogRect& R) const;
  TRegionPtr WholeRegion() const;
  void SetClip(TRegionPtr Clip);
  void AddArcPath(const TLogRect& R, TLogPoint Start, TLogPoint End, TArcKind Kind);
};

} // namespace pictoria::metafile
