/*
 * Carries out metafile drawing operations on a Cairo context. TDevice keeps a GDI-like state S
 * (mapping, pen, brush, font, clip, current point), a stack of saved copies of it, a table of
 * created objects, and budgets that stop all drawing once a picture costs too much. Each shape
 * goes through BeginShape, then path building, then EndShape. EndShape checks the extents, charges
 * Afford, fills with Paint and strokes with Stroke, in chunks for long paths. Clips are kept as a
 * Cairo region plus up to 16 paths, and ApplyClip hands them to Cairo only when they change.
 * Between BeginPath and EndPath, shapes only add to a path that is kept for FillPath or
 * SelectClipPath.
 */
#include "platform/MetafileDevice.h"

#include "platform/Bitmap.h"
#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#endif
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <numbers>
#include <tuple>

namespace pictoria::metafile {

namespace {

// CreateObject ignores indices at or beyond this limit of the object table.
constexpr std::size_t MaxObjects = 65536;
// Saves beyond this depth are dropped; Restore still unwinds the ones that were kept.
constexpr std::size_t MaxSavedStates = 256;
// A clip made of more rectangles than this is not refined further.
constexpr int MaxClipRects = 4096;
// Coordinates beyond this many target pixels are not drawn (they would only cost time).
constexpr double MaxExtent = 1 << 22;
// How far Cairo's flattened curves may stray from the true ones, in target pixels.
constexpr double Tolerance = 0.25;
// A wide pen's joins and caps are flattened to this fraction of its width: at the fixed tolerance
// Cairo would give each join vertices (and memory) in proportion to the width.
constexpr double PenTolerance = 1.0 / 1000;
// Largest font size, in target pixels, that glyphs are made at.
constexpr double MaxGlyphSize = 4096;
// Cairo's time to stroke one path grows with the square of its segments, as every segment's outline
// is checked against every other's: longer paths are stroked in runs of ChunkSegments.
constexpr double StrokeWhole = 1024;
constexpr double ChunkSegments = 32;
// Cairo's anti-aliased fills slow down with the square of the edges crossing each other (a scribble
// of 65,000 tiny segments takes seconds); fills of more edges than this are drawn without
// anti-aliasing, whose cost follows the rows and edges alone.
constexpr double SmoothFillSegments = 4096;

// TColorRef holds red in the low byte, then green, then blue; each channel is scaled to 0–1 for
// Cairo. Example: 0x0000FF is pure red.
double Red(TColorRef C) {
  return (C & 0xFF) / 255.0;
}
double Green(TColorRef C) {
  return ((C >> 8) & 0xFF) / 255.0;
}
double Blue(TColorRef C) {
  return ((C >> 16) & 0xFF) / 255.0;
}

// Wraps a region so that cairo_region_destroy runs when its last owner lets go.
TRegionPtr Own(cairo_region_t* R) {
  return TRegionPtr(R, CairoLib().cairo_region_destroy);
}

// Refuses matrices with NaN, infinite or huge entries (beyond 1e12 in magnitude).
bool Finite(const cairo_matrix_t& M) {
  for (double V : {M.xx, M.yx, M.xy, M.yy, M.x0, M.y0})
    if (!std::isfinite(V) || std::fabs(V) > 1e12) return false;
  return true;
}

// Also needs a determinant clearly away from zero, so the mapping can be inverted and shapes do
// not collapse to a line.
bool Invertible(const cairo_matrix_t& M) {
  double Det = M.xx * M.yy - M.xy * M.yx;
  return Finite(M) && std::isfinite(Det) && std::fabs(Det) > 1e-12;
}

// Font faces matched by fontconfig, kept for the life of the process: a metafile names few fonts,
// and matching them again for every text record would cost more than drawing it.
constexpr std::size_t MaxFontFaces = 64;

#if defined(__SANITIZE_ADDRESS__)
#define PICTORIA_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PICTORIA_LSAN 1
#endif
#endif

// Fontconfig loads its configuration once and keeps parts of it where leak checkers cannot see them;
// under the sanitizers that one-time load is not counted as a leak.
void LoadFontConfiguration() {
  // call_once runs FcInit a single time, even when several threads make their first call at once.
  static std::once_flag Once;
  std::call_once(Once, [] {
#ifdef PICTORIA_LSAN
    __lsan_disable();
#endif
    CairoLib().FcInit();
#ifdef PICTORIA_LSAN
    __lsan_enable();
#endif
  });
}

// Builds a fontconfig pattern from family, weight and slant, applies the configuration and default
// substitutions, and takes the best match. Both patterns are released here; the result is a new
// face, or nullptr when matching or face creation fails.
cairo_font_face_t* MatchFont(const std::string& Family, int Weight, bool Italic) {
  LoadFontConfiguration();
  FcPattern* Pattern = CairoLib().FcPatternCreate();
  CairoLib().FcPatternAddString(Pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(Family.c_str()));
  CairoLib().FcPatternAddInteger(
      Pattern, FC_WEIGHT, CairoLib().FcWeightFromOpenType(std::clamp(Weight <= 0 ? 400 : Weight, 1, 1000)));
  CairoLib().FcPatternAddInteger(Pattern, FC_SLANT, Italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  CairoLib().FcConfigSubstitute(nullptr, Pattern, FcMatchPattern);
  CairoLib().FcDefaultSubstitute(Pattern);
  FcResult Result;
  FcPattern* Match = CairoLib().FcFontMatch(nullptr, Pattern, &Result);
  CairoLib().FcPatternDestroy(Pattern);
  if (!Match) return nullptr;
  cairo_font_face_t* Face = CairoLib().cairo_ft_font_face_create_for_pattern(Match);
  CairoLib().FcPatternDestroy(Match);
  if (CairoLib().cairo_font_face_status(Face) != CAIRO_STATUS_SUCCESS) {
    CairoLib().cairo_font_face_destroy(Face);
    return nullptr;
  }
  return Face;
}

// The cache of faces; each one's reference is given back at exit.
struct TFaceCache {
  std::mutex Lock;
  std::map<std::tuple<std::string, int, bool>, cairo_font_face_t*> Faces;
  TFaceCache() = default;
  TFaceCache(const TFaceCache&) = delete;
  TFaceCache& operator=(const TFaceCache&) = delete;
  // Gives back every cached face's reference when the static cache is destroyed at exit.
  ~TFaceCache() {
    for (auto& Entry : Faces)
      CairoLib().cairo_font_face_destroy(Entry.second);
  }
};

// Returns a face borrowed from the process-wide cache and makes it on first use; callers must not
// release it.
cairo_font_face_t* FontFace(const std::string& Name, int Weight, bool Italic) {
  static TFaceCache Cache;
  auto& Faces = Cache.Faces;
  std::string Family = Name.empty() ? "sans-serif" : Name;
  // Weight is clamped to 100–900 and rounded down to a hundred. Example: 650 becomes 600, 0
  // becomes 400, 50 becomes 100.
  Weight = std::clamp(Weight <= 0 ? 400 : Weight, 100, 900) / 100 * 100;
  std::lock_guard<std::mutex> Guard(Cache.Lock);
  auto Key = std::make_tuple(Family, Weight, Italic);
  // Once MaxFontFaces faces are cached, an unknown key falls back to the default sans-serif key,
  // so the cache holds at most MaxFontFaces + 1 entries.
  if (Faces.size() >= MaxFontFaces && !Faces.count(Key))
    Key = std::make_tuple(std::string("sans-serif"), 400, false);
  auto Found = Faces.find(Key);
  if (Found != Faces.end()) return Found->second;
  cairo_font_face_t* Face = MatchFont(std::get<0>(Key), std::get<1>(Key), std::get<2>(Key));
  // When fontconfig finds nothing, Cairo's toy sans-serif face is cached under the key, so the
  // same key is not matched again.
  if (!Face)
    Face = CairoLib().cairo_toy_font_face_create("sans-serif", CAIRO_FONT_SLANT_NORMAL,
                                                 CAIRO_FONT_WEIGHT_NORMAL);
  Faces.emplace(Key, Face);
  return Face;
}

} // namespace

TDevice::TDevice(cairo_t* Cairo, int X0, int Y0, int Width, int Height, const cairo_matrix_t& Base,
                 double DeviceXPerMM, double DeviceYPerMM)
    : C(Cairo), FX0(X0), FY0(Y0), FWidth(Width), FHeight(Height), FBase(Base), FDevXPerMM(DeviceXPerMM),
      FDevYPerMM(DeviceYPerMM) {
  // The object table starts with one empty slot, so the first free index that CreateObject finds
  // is 0.
  Objects.resize(1);
  CairoLib().cairo_set_tolerance(C, Tolerance);
}

// ---- Mapping ----

void TDevice::SetMapMode(int Mode) {
  // Modes outside 1–8 leave the mapping unchanged.
  if (Mode >= 1 && Mode <= 8) S.MapMode = Mode;
}

void TDevice::SetWorld(const cairo_matrix_t& M) {
  // A degenerate transform is ignored and the previous one is kept.
  if (Invertible(M)) S.World = M;
}

// Mode 1 resets to the identity, modes 2 and 3 multiply on either side, mode 4 replaces, and any
// other mode does nothing. The result is kept only when it is invertible.
void TDevice::ModifyWorld(const cairo_matrix_t& M, int Mode) {
  cairo_matrix_t R;
  switch (Mode) {
  case 1:
    CairoLib().cairo_matrix_init_identity(&S.World);
    return;
  case 2: // the new transform first, then the old one
    CairoLib().cairo_matrix_multiply(&R, &M, &S.World);
    break;
  case 3:
    // The old transform first, then the new one.
    CairoLib().cairo_matrix_multiply(&R, &S.World, &M);
    break;
  case 4:
    R = M;
    break;
  default:
    return;
  }
  if (Invertible(R)) S.World = R;
}

// Builds the full logical-to-target mapping: the world transform, then the page mapping from
// window to viewport, then FBase. Modes 2–6 scale by a fixed number of millimetres per unit times
// the device's pixels per millimetre, with y growing upwards. Modes 7 and 8 use viewport extent
// over window extent, and every other mode uses one pixel per unit. False when the result cannot
// be inverted.
bool TDevice::Matrix(cairo_matrix_t& M) const {
  double SX = 1, SY = 1;
  double MM = 0;
  switch (S.MapMode) {
  case 2:
    MM = 0.1;
    break;
  case 3:
    MM = 0.01;
    break;
  case 4:
    MM = 0.254;
    break;
  case 5:
    MM = 0.0254;
    break;
  case 6:
    MM = 25.4 / 1440;
    break;
  default:
    break;
  }
  // A zero window extent is taken as 1, so the scale never divides by zero.
  double WX = S.WinExtX == 0 ? 1 : S.WinExtX, WY = S.WinExtY == 0 ? 1 : S.WinExtY;
  double VX = S.VpExtX, VY = S.VpExtY;
  if (MM > 0) {
    SX = MM * FDevXPerMM;
    // Example: mode 2 at 4 pixels per millimetre gives SX = 0.4 and SY = -0.4, so logical y grows
    // upwards on the target.
    SY = -MM * FDevYPerMM;
  } else if (S.MapMode == 7 || S.MapMode == 8) {
    SX = VX / WX;
    SY = VY / WY;
    // Mode 7 keeps the aspect ratio, unless FixedViewport is set: both scales take the smaller
    // magnitude and keep their own signs. Example: 2 and -3 become 2 and -2.
    if (S.MapMode == 7 && !FixedViewport) {
      double A = std::min(std::fabs(SX), std::fabs(SY));
      SX = std::copysign(A, SX);
      SY = std::copysign(A, SY);
    }
  }
  cairo_matrix_t Page;
  // The page mapping puts the window origin onto the viewport origin: x' = VpOrgX + (x - WinOrgX)
  // * SX, and the same for y.
  CairoLib().cairo_matrix_init(&Page, SX, 0, 0, SY, S.VpOrgX - S.WinOrgX * SX, S.VpOrgY - S.WinOrgY * SY);
  cairo_matrix_t T;
  CairoLib().cairo_matrix_multiply(&T, &S.World, &Page);
  CairoLib().cairo_matrix_multiply(&M, &T, &FBase);
  return Invertible(M);
}

// The length of the mapped y axis, in target pixels per logical unit; 0 when the mapping is
// degenerate.
double TDevice::PixelsPerUnitY() const {
  cairo_matrix_t M;
  if (!Matrix(M)) return 0;
  return std::hypot(M.xy, M.yy);
}

// ---- Objects ----

void TDevice::CreateObject(std::size_t Index, TObject Object) {
  if (Index == std::size_t(-1)) {
    Index = 0;
    while (Index < Objects.size() && !std::holds_alternative<std::monostate>(Objects[Index]))
      ++Index;
  }
  if (Index >= MaxObjects) return;
  if (Index >= Objects.size()) Objects.resize(Index + 1);
  Objects[Index] = std::move(Object);
}

// Out-of-range and deleted indices are ignored. A region object is not stored in S; selecting it
// replaces the clip, as rmCopy does.
void TDevice::SelectObject(std::size_t Index) {
  if (Index >= Objects.size()) return;
  const TObject& O = Objects[Index];
  if (const auto* P = std::get_if<TPen>(&O))
    S.Pen = *P;
  else if (const auto* B = std::get_if<TBrush>(&O))
    S.Brush = *B;
  else if (const auto* F = std::get_if<TFont>(&O))
    S.Font = *F;
  else if (const auto* R = std::get_if<TRegion>(&O))
    SelectClipRegion(R, rmCopy);
}

// Brushes are indices 0–5 and pens 6–8; 10–17 reset the font; 18 and 19 give a white brush and a
// black pen; any other index does nothing. Index 5 is a brush of style 1, which EndShape never
// fills, and index 8 a pen of style 5, which is never stroked.
void TDevice::SelectStock(std::uint32_t Index) {
  switch (Index) {
  case 0:
    S.Brush = TBrush{0, 0xFFFFFF, 0, {}};
    break;
  case 1:
    S.Brush = TBrush{0, 0xC0C0C0, 0, {}};
    break;
  case 2:
    S.Brush = TBrush{0, 0x808080, 0, {}};
    break;
  case 3:
    S.Brush = TBrush{0, 0x404040, 0, {}};
    break;
  case 4:
    S.Brush = TBrush{0, 0, 0, {}};
    break;
  case 5:
    S.Brush = TBrush{1, 0, 0, {}};
    break;
  case 6:
    S.Pen = TPen{0, 0, true, 0, 0, 0xFFFFFF};
    break;
  case 7:
    S.Pen = TPen{0, 0, true, 0, 0, 0};
    break;
  case 8:
    S.Pen = TPen{5, 0, true, 0, 0, 0};
    break;
  case 18:
    S.Brush = TBrush{0, 0xFFFFFF, 0, {}};
    break;
  case 19:
    S.Pen = TPen{0, 0, true, 0, 0, 0};
    break;
  default:
    if (Index >= 10 && Index <= 17) S.Font = TFont{};
    break;
  }
}

void TDevice::DeleteObject(std::size_t Index) {
  // The slot becomes empty and can be reused by CreateObject with index -1; a pen, brush or font
  // already copied into S stays in use.
  if (Index < Objects.size()) Objects[Index] = std::monostate{};
}

// ---- States ----

void TDevice::Save() {
  // Saves beyond MaxSavedStates are dropped without notice.
  if (FSaved.size() < MaxSavedStates) FSaved.push_back(S);
}

// Only a negative Relative is honoured: -N goes back N saves, at most the stack's depth, and drops
// them. Example: with 3 saved, -2 restores the second one and leaves one on the stack.
void TDevice::Restore(int Relative) {
  if (Relative >= 0 || FSaved.empty()) return;
  std::size_t Back = std::min<std::size_t>(FSaved.size(), static_cast<std::size_t>(-std::int64_t(Relative)));
  S = FSaved[FSaved.size() - Back];
  FSaved.resize(FSaved.size() - Back);
}

// ---- Clipping ----

TRegionPtr TDevice::WholeRegion() const {
  // The whole target, used as the starting region when something is cut from an absent clip.
  cairo_rectangle_int_t R{FX0, FY0, FWidth, FHeight};
  return Own(CairoLib().cairo_region_create_rectangle(&R));
}

TRegionPtr TDevice::RectRegion(const TLogRect& R) const {
  TRegion Region{{R}, false};
  return RegionOf(Region);
}

// Maps each rectangle's corners to target pixels (through FBase alone for regions in device
// units), rounds them, clamps them to one pixel beyond the target and drops empty results. A
// degenerate mapping gives an empty region, which clips everything away.
TRegionPtr TDevice::RegionOf(const TRegion& Region) const {
  cairo_matrix_t M = FBase;
  if (!Region.DeviceUnits && !Matrix(M)) return Own(CairoLib().cairo_region_create());
  std::vector<cairo_rectangle_int_t> Rects;
  Rects.reserve(Region.Rects.size());
  for (const TLogRect& R : Region.Rects) {
    double X1 = R.Left, Y1 = R.Top, X2 = R.Right, Y2 = R.Bottom;
    CairoLib().cairo_matrix_transform_point(&M, &X1, &Y1);
    CairoLib().cairo_matrix_transform_point(&M, &X2, &Y2);
    auto Clamp = [](double V, int Lo, int Size) {
      return static_cast<int>(std::clamp(std::round(V), Lo - 1.0, double(Lo) + Size + 1));
    };
    // Only the two mapped corners make the box, so under a rotation the rectangle becomes the
    // bounding box of its diagonal. Example: with FX0 = 0 and FWidth = 100, x is kept within -1 to
    // 101.
    int L = Clamp(std::min(X1, X2), FX0, FWidth), T = Clamp(std::min(Y1, Y2), FY0, FHeight);
    int Rt = Clamp(std::max(X1, X2), FX0, FWidth), B = Clamp(std::max(Y1, Y2), FY0, FHeight);
    if (Rt <= L || B <= T) continue;
    Rects.push_back(cairo_rectangle_int_t{L, T, Rt - L, B - T});
  }
  // Built in one step: adding rectangles one by one would take time growing with their square.
  return Own(CairoLib().cairo_region_create_rectangles(Rects.data(), static_cast<int>(Rects.size())));
}

void TDevice::SetClip(TRegionPtr Clip) {
  // A clip of more than MaxClipRects rectangles is refused and the old clip is kept; a null Clip
  // removes the region clip.
  if (Clip && CairoLib().cairo_region_num_rectangles(Clip.get()) > MaxClipRects) return;
  S.Clip = std::move(Clip);
}

void TDevice::IntersectClipRect(const TLogRect& R) {
  TRegionPtr N = RectRegion(R);
  // No clip stands for the whole target, so the rectangle alone becomes the clip.
  if (S.Clip) CairoLib().cairo_region_intersect(N.get(), S.Clip.get());
  SetClip(N);
}

void TDevice::ExcludeClipRect(const TLogRect& R) {
  // The clip is copied before the cut, because the same region may be shared with saved states and
  // with the applied clip.
  TRegionPtr N = S.Clip ? Own(CairoLib().cairo_region_copy(S.Clip.get())) : WholeRegion();
  TRegionPtr Cut = RectRegion(R);
  CairoLib().cairo_region_subtract(N.get(), Cut.get());
  SetClip(N);
}

// The offset is a logical distance, mapped to target pixels and rounded; a non-finite offset, or
// one beyond MaxExtent, is ignored.
void TDevice::OffsetClip(double DX, double DY) {
  cairo_matrix_t M;
  if (!S.Clip || !Matrix(M)) return;
  CairoLib().cairo_matrix_transform_distance(&M, &DX, &DY);
  if (!std::isfinite(DX) || !std::isfinite(DY) || std::fabs(DX) > MaxExtent || std::fabs(DY) > MaxExtent)
    return;
  TRegionPtr N = Own(CairoLib().cairo_region_copy(S.Clip.get()));
  CairoLib().cairo_region_translate(N.get(), static_cast<int>(std::lround(DX)),
                                    static_cast<int>(std::lround(DY)));
  SetClip(N);
}

// A null region matters only with rmCopy, which removes every clip. With a region, rmCopy also
// drops the clip paths, and rmAnd intersects it with any clip. With no clip, rmOr does nothing,
// because the whole target stays visible, while rmXor and rmDiff start from the whole target.
void TDevice::SelectClipRegion(const TRegion* Region, int Mode) {
  if (!Region) {
    if (Mode == rmCopy) {
      S.Clip.reset();
      S.ClipPaths.clear();
    }
    return;
  }
  TRegionPtr R = RegionOf(*Region);
  TRegionPtr N;
  switch (Mode) {
  case rmCopy:
    S.ClipPaths.clear();
    N = R;
    break;
  case rmAnd:
    N = R;
    if (S.Clip) CairoLib().cairo_region_intersect(N.get(), S.Clip.get());
    break;
  case rmOr:
    if (!S.Clip) return;
    N = Own(CairoLib().cairo_region_copy(S.Clip.get()));
    CairoLib().cairo_region_union(N.get(), R.get());
    break;
  case rmXor:
    N = S.Clip ? Own(CairoLib().cairo_region_copy(S.Clip.get())) : WholeRegion();
    CairoLib().cairo_region_xor(N.get(), R.get());
    break;
  case rmDiff:
    N = S.Clip ? Own(CairoLib().cairo_region_copy(S.Clip.get())) : WholeRegion();
    CairoLib().cairo_region_subtract(N.get(), R.get());
    break;
  default:
    return;
  }
  SetClip(N);
}

// Uses up the path recorded in the last bracket as a clip path, even-odd exactly when S.Winding is
// off. rmCopy makes it the only clip, rmAnd adds it, and rmDiff adds the target with the path cut
// out. At most 16 paths are kept. Any other mode drops the path and changes nothing.
void TDevice::SelectClipPath(int Mode) {
  if (InPath) EndPath();
  if (!FPath) return;
  TClipPath P{FPath, S.Winding ? false : true};
  FPath.reset();
  if (Mode == rmCopy) {
    S.Clip.reset();
    S.ClipPaths.clear();
    S.ClipPaths.push_back(P);
  } else if (Mode == rmAnd) {
    if (S.ClipPaths.size() < 16) S.ClipPaths.push_back(P);
  } else if (Mode == rmDiff) {
    // The canvas with the path cut out: the path inside a rectangle, filled even-odd.
    CairoLib().cairo_new_path(C);
    // Identity first, because the recorded path is in target pixels; the rectangle reaches one
    // pixel past every edge of the target.
    CairoLib().cairo_identity_matrix(C);
    CairoLib().cairo_rectangle(C, FX0 - 1, FY0 - 1, FWidth + 2.0, FHeight + 2.0);
    CairoLib().cairo_append_path(C, P.Path.get());
    TPathPtr Cut(CairoLib().cairo_copy_path(C), CairoLib().cairo_path_destroy);
    CairoLib().cairo_new_path(C);
    if (S.ClipPaths.size() < 16) S.ClipPaths.push_back(TClipPath{Cut, true});
  }
}

namespace {
double ClipPathCost(const cairo_path_t* Path);
} // namespace

// When the same region and the same clip paths (compared by pointer) are already applied, the
// Cairo work is skipped, but their cost is still charged for each drawing. Otherwise the Cairo
// clip is rebuilt: the region's rectangles first, then each path with its own fill rule. This
// counts one per rectangle plus ClipPathCost per path.
bool TDevice::ApplyClip() {
  if (FClipApplied && FAppliedClip == S.Clip && FAppliedPaths.size() == S.ClipPaths.size() &&
      std::equal(FAppliedPaths.begin(), FAppliedPaths.end(), S.ClipPaths.begin(),
                 [](const TPathPtr& A, const TClipPath& B) { return A == B.Path; }))
    return Charge(FClipCost);
  // cairo_clip consumes the current path, so the path is emptied first and built in target pixels.
  CairoLib().cairo_new_path(C);
  CairoLib().cairo_reset_clip(C);
  CairoLib().cairo_identity_matrix(C);
  FClipCost = 0;
  if (S.Clip) {
    int N = CairoLib().cairo_region_num_rectangles(S.Clip.get());
    for (int i = 0; i < N; ++i) {
      cairo_rectangle_int_t R;
      CairoLib().cairo_region_get_rectangle(S.Clip.get(), i, &R);
      CairoLib().cairo_rectangle(C, R.x, R.y, R.width, R.height);
    }
    CairoLib().cairo_set_fill_rule(C, CAIRO_FILL_RULE_WINDING);
    CairoLib().cairo_clip(C);
    FClipCost += N;
  }
  for (const TClipPath& P : S.ClipPaths) {
    CairoLib().cairo_append_path(C, P.Path.get());
    CairoLib().cairo_set_fill_rule(C, P.EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    CairoLib().cairo_clip(C);
    FClipCost += ClipPathCost(P.Path.get());
  }
  FClipApplied = true;
  FAppliedClip = S.Clip;
  FAppliedPaths.clear();
  for (const TClipPath& P : S.ClipPaths)
    FAppliedPaths.push_back(P.Path);
  return Charge(FClipCost);
}

// Once the device is exhausted every later charge fails, so the rest of the picture is skipped.
bool TDevice::Charge(double Cost) {
  if (FExhausted || Cost > RowBudget) {
    FExhausted = true;
    return false;
  }
  RowBudget -= Cost;
  return true;
}

// ---- Paths ----

void TDevice::BeginPath() {
  // Starts recording: until EndPath, shapes add to Cairo's current path instead of being drawn.
  FPath.reset();
  InPath = true;
  CairoLib().cairo_new_path(C);
}

void TDevice::EndPath() {
  if (!InPath) return;
  InPath = false;
  // Identity, so that the extents and the copy are in target pixels, which is how FillPath and
  // SelectClipPath replay the path.
  CairoLib().cairo_identity_matrix(C);
  // A path reaching far beyond the picture is dropped, as a shape would be.
  double X1, Y1, X2, Y2;
  CairoLib().cairo_path_extents(C, &X1, &Y1, &X2, &Y2);
  if (std::fabs(X1) < MaxExtent && std::fabs(Y1) < MaxExtent && std::fabs(X2) < MaxExtent &&
      std::fabs(Y2) < MaxExtent)
    FPath = TPathPtr(CairoLib().cairo_copy_path(C), CairoLib().cairo_path_destroy);
  CairoLib().cairo_new_path(C);
}

void TDevice::AbortPath() {
  InPath = false;
  FPath.reset();
  CairoLib().cairo_new_path(C);
}

void TDevice::CloseFigure() {
  // Acts only inside a bracket and only once a figure has begun.
  if (InPath && CairoLib().cairo_has_current_point(C)) CairoLib().cairo_close_path(C);
}

// Draws the recorded path once and uses it up; when no path was kept, nothing happens.
void TDevice::FillPath(bool Fill, bool Stroke) {
  if (InPath) EndPath();
  if (!FPath) return;
  TPathPtr P = std::move(FPath);
  if (!ApplyClip()) return;
  // The path is appended under the identity, since it was copied in target pixels.
  CairoLib().cairo_identity_matrix(C);
  CairoLib().cairo_new_path(C);
  CairoLib().cairo_append_path(C, P.get());
  // The pen's width is in logical units of the mapping in force now.
  cairo_matrix_t M;
  if (Matrix(M)) CairoLib().cairo_set_matrix(C, &M);
  EndShape(Fill, Stroke);
}

// ---- Drawing ----

void TDevice::SetColor(TColorRef Color, double Alpha) {
  CairoLib().cairo_set_source_rgba(C, Red(Color), Green(Color), Blue(Color), Alpha);
}

// Starts a shape: outside a path bracket the clip is brought up to date and a new path begun. Leaves
// the logical mapping set; false when it is degenerate.
bool TDevice::Fits(const cairo_matrix_t& M, std::span<const TLogPoint> Points) const {
  // True when every point maps within ±MaxExtent target pixels; a NaN fails the negated test as
  // well.
  for (TLogPoint P : Points) {
    CairoLib().cairo_matrix_transform_point(&M, &P.X, &P.Y);
    if (!(std::fabs(P.X) < MaxExtent && std::fabs(P.Y) < MaxExtent)) return false;
  }
  return true;
}

namespace {

// The four corners, so that every one of them is checked for a rectangle or ellipse; the order
// does not follow the outline.
std::array<TLogPoint, 4> Corners(const TLogRect& R) {
  return {TLogPoint{R.Left, R.Top}, TLogPoint{R.Right, R.Top}, TLogPoint{R.Left, R.Bottom},
          TLogPoint{R.Right, R.Bottom}};
}

} // namespace

bool TDevice::BeginShape(std::span<const TLogPoint> Points, bool WithCurrent) {
  cairo_matrix_t M;
  if (!Matrix(M)) return false;
  // Cairo keeps coordinates in fixed point: far beyond the picture they would wrap around.
  if (!Fits(M, Points) || (WithCurrent && !Fits(M, std::span<const TLogPoint>(&S.Current, 1)))) return false;
  if (!InPath) {
    if (!ApplyClip()) return false;
    CairoLib().cairo_new_path(C);
  }
  CairoLib().cairo_set_matrix(C, &M);
  return true;
}

// Fills and strokes the path built since BeginShape; inside a path bracket it is kept instead.
void TDevice::EndShape(bool Fill, bool StrokeIt) {
  if (InPath) return;
  if (S.Rop2 == 11 || FExhausted) { // no operation
    CairoLib().cairo_new_path(C);
    return;
  }
  double X1, Y1, X2, Y2;
  CairoLib().cairo_save(C);
  CairoLib().cairo_identity_matrix(C);
  // The extents are taken in target pixels, under an identity matrix that cairo_restore takes
  // back.
  CairoLib().cairo_path_extents(C, &X1, &Y1, &X2, &Y2);
  CairoLib().cairo_restore(C);
  bool Reasonable = std::fabs(X1) < MaxExtent && std::fabs(Y1) < MaxExtent && std::fabs(X2) < MaxExtent &&
                    std::fabs(Y2) < MaxExtent;
  // Brush style 1 and pen style 5 draw nothing.
  Fill = Fill && S.Brush.Style != 1;
  StrokeIt = StrokeIt && S.Pen.Style != 5;
  double Segments = 0;
  // Afford also hands back the path's number of flattened segments, which later picks the fill's
  // anti-aliasing and the stroke's chunking.
  if (!Reasonable || (!Fill && !StrokeIt) || !Afford(Fill, StrokeIt, Segments)) {
    CairoLib().cairo_new_path(C);
    return;
  }
  if (Fill) {
    // Example: a polygon of 5000 edges is filled without anti-aliasing; the default mode comes
    // back right after.
    if (Segments > SmoothFillSegments) CairoLib().cairo_set_antialias(C, CAIRO_ANTIALIAS_NONE);
    Paint(S.Brush);
    CairoLib().cairo_set_antialias(C, CAIRO_ANTIALIAS_DEFAULT);
  }
  if (StrokeIt) Stroke(Segments);
  CairoLib().cairo_new_path(C);
}

namespace {

// How many line segments Cairo flattens a curve into at Tolerance (Wang's bound), from its control
// points in target pixels.
double CurveSegments(double X0, double Y0, const cairo_path_data_t* P) {
  // AX, AY and BX, BY are the control polygon's second differences, and the larger one bounds the
  // curve's bend. Example: a straight curve has Bend 0 and gives 1 segment; Bend 100 gives 1 +
  // ceil(sqrt(300)) = 19.
  double AX = X0 - 2 * P[1].point.x + P[2].point.x, AY = Y0 - 2 * P[1].point.y + P[2].point.y;
  double BX = P[1].point.x - 2 * P[2].point.x + P[3].point.x;
  double BY = P[1].point.y - 2 * P[2].point.y + P[3].point.y;
  double Bend = std::max(std::hypot(AX, AY), std::hypot(BX, BY));
  return 1 + std::ceil(std::sqrt(0.75 * Bend / Tolerance));
}

// Walks a copied path: Line(X0, Y0, X1, Y1) per straight segment (closing ones too) and
// Curve(X0, Y0, Data) per curve, whose three points follow Data's header.
template <typename TLine, typename TCurve> void WalkPath(const cairo_path_t* Path, TLine Line, TCurve Curve) {
  double SX = 0, SY = 0, X = 0, Y = 0;
  for (int i = 0; i < Path->num_data; i += Path->data[i].header.length) {
    const cairo_path_data_t* D = &Path->data[i];
    switch (D->header.type) {
    case CAIRO_PATH_MOVE_TO:
      // The figure's start is kept for the closing segment.
      SX = X = D[1].point.x, SY = Y = D[1].point.y;
      break;
    case CAIRO_PATH_LINE_TO:
      Line(X, Y, D[1].point.x, D[1].point.y);
      X = D[1].point.x, Y = D[1].point.y;
      break;
    case CAIRO_PATH_CURVE_TO:
      Curve(X, Y, D);
      X = D[3].point.x, Y = D[3].point.y;
      break;
    case CAIRO_PATH_CLOSE_PATH:
      Line(X, Y, SX, SY);
      X = SX, Y = SY;
      break;
    }
    // A non-positive element length stops the walk, so a damaged path cannot loop forever.
    if (D->header.length <= 0) break;
  }
}

// What every drawing under a clipping path costs: Cairo clips each one with the path, at about a
// quarter of the work of filling it (its rows and segments in target pixels).
double ClipPathCost(const cairo_path_t* Path) {
  // A line costs one plus the rows it spans; a curve costs its flattened segments plus the rows of
  // its control polygon. Example: a closed 100 x 100 square costs (101 + 1 + 101 + 1) / 4 = 51.
  double Work = 0;
  WalkPath(
      Path, [&](double, double Y0, double, double Y1) { Work += 1 + std::fabs(Y1 - Y0); },
      [&](double X0, double Y0, const cairo_path_data_t* D) {
        Work += CurveSegments(X0, Y0, D) + std::fabs(D[1].point.y - Y0) +
                std::fabs(D[2].point.y - D[1].point.y) + std::fabs(D[3].point.y - D[2].point.y);
      });
  return Work / 4;
}

} // namespace

// The pen's width in target pixels as Stroke draws it: one for thin pens, none for the ones too wide to
// be drawn.
double TDevice::PenPixels() {
  const TPen& P = S.Pen;
  if (P.Cosmetic || P.Width <= 0) return 1;
  double WX = P.Width, WY = 0, HX = 0, HY = P.Width;
  // Both axes of the pen are mapped through Cairo's current matrix, which BeginShape or FillPath
  // left at the logical mapping, since x and y may scale differently. Example: width 2 under
  // scales 3 and 0.5 gives 6 and 1; the narrow side reaches 1, so the pen counts as 6 pixels.
  CairoLib().cairo_user_to_device_distance(C, &WX, &WY);
  CairoLib().cairo_user_to_device_distance(C, &HX, &HY);
  double Narrow = std::min(std::hypot(WX, WY), std::hypot(HX, HY));
  if (Narrow > MaxExtent) return 0;
  return Narrow >= 1 ? std::max(std::hypot(WX, WY), std::hypot(HX, HY)) : 1;
}

// Counts the current path's work against the budgets: its segments, and the target rows its edges
// cross (a stroke's edges also the pen's width), which is what Cairo's scan conversion costs. False,
// leaving the device exhausted, when the shape does not fit in what is left.
bool TDevice::Afford(bool Fill, bool StrokeIt, double& Segments) {
  // The path is copied in target pixels, under a temporary identity matrix.
  CairoLib().cairo_save(C);
  CairoLib().cairo_identity_matrix(C);
  cairo_path_t* Path = CairoLib().cairo_copy_path(C);
  CairoLib().cairo_restore(C);
  double Rows = 0;
  Segments = 0;
  if (Path->status == CAIRO_STATUS_SUCCESS)
    WalkPath(
        Path,
        [&](double, double Y0, double, double Y1) {
          Segments += 1;
          Rows += std::fabs(Y1 - Y0);
        },
        [&](double X0, double Y0, const cairo_path_data_t* D) {
          Segments += CurveSegments(X0, Y0, D);
          // A curve moves up and down no more than its control polygon does.
          Rows += std::fabs(D[1].point.y - Y0) + std::fabs(D[2].point.y - D[1].point.y) +
                  std::fabs(D[3].point.y - D[2].point.y);
        });
  CairoLib().cairo_path_destroy(Path);
  // A fill costs its rows plus its segments; a stroke costs twice its rows plus its segments times
  // the pen's pixels. Example: a 100 x 100 square has 4 segments and 200 rows. Filled and stroked
  // with a 3-pixel pen, it costs 204 + 2 * (200 + 12) = 628 and uses 8 segments.
  double Cost = (Fill ? Rows + Segments : 0) + (StrokeIt ? 2 * (Rows + Segments * PenPixels()) : 0);
  double Count = (Fill ? Segments : 0) + (StrokeIt ? Segments : 0);
  // When either budget would be overrun nothing is charged, and the device stays exhausted from
  // then on.
  if (Cost > RowBudget || Count > SegmentBudget) {
    FExhausted = true;
    return false;
  }
  RowBudget -= Cost;
  SegmentBudget -= Count;
  return true;
}

// Fills the current path (kept) with Brush.
bool TDevice::Paint(const TBrush& Brush) {
  CairoLib().cairo_set_fill_rule(C, S.Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
  cairo_matrix_t Keep;
  CairoLib().cairo_get_matrix(C, &Keep);
  // Sources are set under the identity, so hatches and pattern brushes tile in whole target pixels
  // whatever the mapping.
  CairoLib().cairo_identity_matrix(C);
  switch (Brush.Style) {
  case 0:
    SetColor(Brush.Color);
    break;
  // An 8 x 8 tile built pixel by pixel. Hatch 0 lights row 0, 1 lights column 0, 2 and 3 the two
  // diagonals, 4 both row 0 and column 0, and any other value both diagonals. Unlit pixels take
  // the background colour when it is opaque and stay transparent otherwise.
  case 2: {
    cairo_surface_t* H = CairoLib().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    // Cairo needs a flush before its pixels are written directly, and mark_dirty after.
    CairoLib().cairo_surface_flush(H);
    auto* Data = CairoLib().cairo_image_surface_get_data(H);
    int Stride = CairoLib().cairo_image_surface_get_stride(H);
    auto Pixel = [](TColorRef C) {
      // Swaps TColorRef's red and blue into Cairo's ARGB word with full alpha, stored in native
      // byte order by the memcpy.
      return 0xFF000000u | ((C & 0xFF) << 16) | (C & 0xFF00) | ((C >> 16) & 0xFF);
    };
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        bool On = false;
        switch (Brush.Hatch) {
        case 0:
          On = y == 0;
          break;
        case 1:
          On = x == 0;
          break;
        case 2:
          On = x == y;
          break;
        case 3:
          On = x == 7 - y;
          break;
        case 4:
          On = x == 0 || y == 0;
          break;
        default:
          On = x == y || x == 7 - y;
          break;
        }
        std::uint32_t V = On ? Pixel(Brush.Color) : S.BkOpaque ? Pixel(S.BkColor) : 0;
        std::memcpy(Data + y * Stride + x * 4, &V, 4);
      }
    CairoLib().cairo_surface_mark_dirty(H);
    cairo_pattern_t* P = CairoLib().cairo_pattern_create_for_surface(H);
    CairoLib().cairo_pattern_set_extend(P, CAIRO_EXTEND_REPEAT);
    CairoLib().cairo_pattern_set_filter(P, CAIRO_FILTER_NEAREST);
    CairoLib().cairo_set_source(C, P);
    // The context keeps its own reference to the source, so the pattern and the tile can be
    // released here.
    CairoLib().cairo_pattern_destroy(P);
    CairoLib().cairo_surface_destroy(H);
    break;
  }
  case 3:
  case 5:
  case 6:
    // A pattern brush without a surface falls back to its colour.
    if (!Brush.Pattern) {
      SetColor(Brush.Color);
    } else {
      cairo_pattern_t* P = CairoLib().cairo_pattern_create_for_surface(Brush.Pattern.get());
      CairoLib().cairo_pattern_set_extend(P, CAIRO_EXTEND_REPEAT);
      CairoLib().cairo_pattern_set_filter(P, CAIRO_FILTER_NEAREST);
      CairoLib().cairo_set_source(C, P);
      CairoLib().cairo_pattern_destroy(P);
    }
    break;
  default:
    // Any other style fills nothing: the matrix is put back and false is returned.
    CairoLib().cairo_set_matrix(C, &Keep);
    return false;
  }
  // fill_preserve keeps the path for the stroke that may follow.
  CairoLib().cairo_fill_preserve(C);
  CairoLib().cairo_set_matrix(C, &Keep);
  return true;
}

// Strokes the current path (kept, unless it is long) with the pen; Segments is its length in
// flattened segments.
bool TDevice::Stroke(double Segments) {
  const TPen& P = S.Pen;
  if (P.Style == 5) return false;
  // Rop2 1 and 16 force a black and a white pen; every other value uses the pen's own colour.
  if (S.Rop2 == 1)
    SetColor(0);
  else if (S.Rop2 == 16)
    SetColor(0xFFFFFF);
  else
    SetColor(P.Color);
  cairo_matrix_t Keep;
  CairoLib().cairo_get_matrix(C, &Keep);
  // W is in logical units and both axes are mapped, as in PenPixels. A cosmetic pen, a width of 0
  // or less, or a pen thinner than one target pixel is drawn one pixel wide in target space.
  double W = P.Width, Dummy = 0, Widest = 1;
  bool Pixel = P.Cosmetic || W <= 0;
  if (!Pixel) {
    double WX = W, WY = Dummy;
    CairoLib().cairo_user_to_device_distance(C, &WX, &WY);
    double WX2 = 0, WY2 = W;
    CairoLib().cairo_user_to_device_distance(C, &WX2, &WY2);
    double Device = std::min(std::hypot(WX, WY), std::hypot(WX2, WY2));
    Widest = std::max(std::hypot(WX, WY), std::hypot(WX2, WY2));
    if (!(Device >= 1)) Pixel = true;
    // The negated test also turns a NaN width into a one-pixel pen; a pen wider than MaxExtent
    // pixels is not drawn.
    if (Device > MaxExtent) return false;
  }
  if (Pixel) {
    CairoLib().cairo_identity_matrix(C);
    W = 1;
  }
  CairoLib().cairo_set_line_width(C, W);
  CairoLib().cairo_set_line_cap(C, P.Cap == 1   ? CAIRO_LINE_CAP_SQUARE
                                   : P.Cap == 2 ? CAIRO_LINE_CAP_BUTT
                                                : CAIRO_LINE_CAP_ROUND);
  CairoLib().cairo_set_line_join(C, P.Join == 1   ? CAIRO_LINE_JOIN_BEVEL
                                    : P.Join == 2 ? CAIRO_LINE_JOIN_MITER
                                                  : CAIRO_LINE_JOIN_ROUND);
  // The miter limit is kept within 1–100.
  CairoLib().cairo_set_miter_limit(C, std::clamp(S.MiterLimit, 1.0, 100.0));
  // Dash lengths in target pixels, used only for one-pixel pens; styles 2 and 8 share the dots.
  static const double Dash[] = {18, 6}, Dot[] = {3, 3}, DashDot[] = {9, 6, 3, 6},
                      DashDotDot[] = {9, 3, 3, 3, 3, 3};
  std::span<const double> Pattern;
  switch (P.Style) {
  case 1:
    Pattern = Dash;
    break;
  case 2:
  case 8:
    Pattern = Dot;
    break;
  case 3:
    Pattern = DashDot;
    break;
  case 4:
    Pattern = DashDotDot;
    break;
  default:
    break;
  }
  if (!Pattern.empty() && Pixel) {
    // Dashes in target pixels; a path far larger than the target is drawn solid.
    double X1, Y1, X2, Y2;
    CairoLib().cairo_path_extents(C, &X1, &Y1, &X2, &Y2);
    // Example: on a 100 x 100 target, a path whose width plus height comes to 1600 or more is
    // drawn solid.
    if (X2 - X1 + Y2 - Y1 < 8.0 * (double(FWidth) + FHeight))
      CairoLib().cairo_set_dash(C, Pattern.data(), static_cast<int>(Pattern.size()), 0);
  }
  // A wide pen's tolerance grows with it: a pen 1000 pixels wide gets 1 pixel instead of 0.25.
  CairoLib().cairo_set_tolerance(C, Pixel ? Tolerance : std::max(Tolerance, Widest * PenTolerance));
  // Paths of more than StrokeWhole segments go through StrokeInChunks, which clears the path;
  // shorter paths are kept.
  if (Segments > StrokeWhole)
    StrokeInChunks(!Pattern.empty() && Pixel);
  else
    CairoLib().cairo_stroke_preserve(C);
  // Tolerance, dashes and matrix are put back for the next shape.
  CairoLib().cairo_set_tolerance(C, Tolerance);
  CairoLib().cairo_set_dash(C, nullptr, 0, 0);
  CairoLib().cairo_set_matrix(C, &Keep);
  return true;
}

// Strokes the current path (then cleared) in runs of about ChunkSegments segments. Each run starts
// with the last piece of the one before, so the join at the seam is drawn, and runs have flat ends that
// lie inside the pieces they share; the pen's own caps are drawn at the ends of open figures. The
// dashes of a dashed pen carry on from run to run, each with the pen's caps.
void TDevice::StrokeInChunks(bool Dashed) {
  cairo_path_t* Path = CairoLib().cairo_copy_path(C);
  CairoLib().cairo_new_path(C);
  if (Path->status != CAIRO_STATUS_SUCCESS) {
    CairoLib().cairo_path_destroy(Path);
    return;
  }
  cairo_matrix_t M;
  // M maps the path's user space (logical, or the identity for one-pixel pens) to target pixels,
  // so curves can be measured as Cairo flattens them.
  CairoLib().cairo_get_matrix(C, &M);
  const cairo_line_cap_t Cap = CairoLib().cairo_get_line_cap(C);
  // The dashes set by Stroke are read back, so that each run can restart them at the right offset.
  std::vector<double> Dash(static_cast<std::size_t>(CairoLib().cairo_get_dash_count(C)));
  double DashOffset = 0;
  CairoLib().cairo_get_dash(C, Dash.data(), &DashOffset);
  struct TPiece {
    bool Curve;
    double X0, Y0;
    std::array<double, 6> P; // the end point (lines) or three points (curves)
    double Segments, Length;
  };
  std::vector<TPiece> Pieces;
  std::vector<double> Ends; // the caps: pairs of points, each a short stroke along a figure's end
  // Dashes keep the pen's caps, which end every dash.
  if (!Dashed) CairoLib().cairo_set_line_cap(C, CAIRO_LINE_CAP_BUTT);
  // Runs of small figures share a stroke, unless dashes start anew in each.
  double Pending = 0;
  // Adds up segments and strokes what is queued once at least ChunkSegments are waiting, or after
  // every run when dashed, so each cairo_stroke sees a bounded path.
  auto Drawn = [&](double Segments) {
    Pending += Segments;
    if (Dashed || Pending >= ChunkSegments) {
      CairoLib().cairo_stroke(C);
      Pending = 0;
    }
  };
  auto Flush = [&](bool Closed) {
    if (Pieces.empty()) return;
    // Runs are stroked with flat caps. Open, undashed figures whose cap is not flat therefore get
    // their caps later, as tiny strokes along the end directions.
    if (!Closed && Cap != CAIRO_LINE_CAP_BUTT && !Dashed) {
      // The direction a figure leaves its first point and reaches its last one.
      const TPiece &First = Pieces.front(), &Last = Pieces.back();
      int FirstN = First.Curve ? 3 : 1, LastN = Last.Curve ? 3 : 1;
      auto Add = [&Ends](double X, double Y, double TX, double TY) {
        // Each cap stroke goes 1/1000 of the way towards the direction point, short enough that
        // only the cap shows.
        Ends.insert(Ends.end(), {X, Y, X + (TX - X) / 1000, Y + (TY - Y) / 1000});
      };
      for (int i = 0; i < FirstN; ++i)
        if (First.P[2 * i] != First.X0 || First.P[2 * i + 1] != First.Y0 || i + 1 == FirstN) {
          Add(First.X0, First.Y0, First.P[2 * i], First.P[2 * i + 1]);
          break;
        }
      double EX = Last.P[2 * LastN - 2], EY = Last.P[2 * LastN - 1];
      // Walks back from the end through the control points to the first one that differs, reaching
      // X0 at i = -1.
      for (int i = LastN - 2; i >= -1; --i) {
        double TX = i >= 0 ? Last.P[2 * i] : Last.X0, TY = i >= 0 ? Last.P[2 * i + 1] : Last.Y0;
        if (TX != EX || TY != EY || i == -1) {
          Add(EX, EY, TX, TY);
          break;
        }
      }
    }
    if (Closed) Pieces.push_back(Pieces.front()); // the join at the first point
    double Along = 0, Run = 0;
    std::size_t A = 0;
    for (std::size_t B = 0; B < Pieces.size(); ++B) {
      Run += Pieces[B].Segments;
      // A run ends once it holds ChunkSegments segments and more than one piece, or at the last
      // piece. Example: with pieces of 10 segments each, the first run is pieces 0–3 (Run 40), and
      // the next run starts again at piece 3.
      if (!((Run >= ChunkSegments && B > A) || B + 1 == Pieces.size())) continue;
      CairoLib().cairo_move_to(C, Pieces[A].X0, Pieces[A].Y0);
      for (std::size_t i = A; i <= B; ++i) {
        const TPiece& P = Pieces[i];
        if (P.Curve)
          CairoLib().cairo_curve_to(C, P.P[0], P.P[1], P.P[2], P.P[3], P.P[4], P.P[5]);
        else
          CairoLib().cairo_line_to(C, P.P[0], P.P[1]);
      }
      // The offset is the length drawn before this run's first piece, so the dash pattern carries
      // on across the seam.
      if (Dashed)
        CairoLib().cairo_set_dash(C, Dash.data(), static_cast<int>(Dash.size()), DashOffset + Along);
      Drawn(Run);
      for (std::size_t i = A; i < B; ++i)
        Along += Pieces[i].Length;
      // The last piece is shared, so the next run starts with it and the join at the seam is
      // drawn.
      A = B;
      Run = Pieces[B].Segments;
    }
    Pieces.clear();
  };
  double X = 0, Y = 0, SX = 0, SY = 0;
  // A non-positive element length ends the walk.
  for (int i = 0; i < Path->num_data && Path->data[i].header.length > 0; i += Path->data[i].header.length) {
    const cairo_path_data_t* D = &Path->data[i];
    switch (D->header.type) {
    case CAIRO_PATH_MOVE_TO:
      Flush(false);
      SX = X = D[1].point.x, SY = Y = D[1].point.y;
      break;
    case CAIRO_PATH_LINE_TO:
    case CAIRO_PATH_CLOSE_PATH: {
      bool Close = D->header.type == CAIRO_PATH_CLOSE_PATH;
      double EX = Close ? SX : D[1].point.x, EY = Close ? SY : D[1].point.y;
      // A line counts as one segment, with its straight length.
      Pieces.push_back({false, X, Y, {EX, EY, 0, 0, 0, 0}, 1, std::hypot(EX - X, EY - Y)});
      X = EX, Y = EY;
      if (Close) Flush(true);
      break;
    }
    case CAIRO_PATH_CURVE_TO: {
      // Counted in target pixels, as Cairo flattens it.
      cairo_path_data_t Device[4];
      Device[0] = *D;
      for (int k = 1; k < 4; ++k) {
        Device[k] = D[k];
        CairoLib().cairo_matrix_transform_point(&M, &Device[k].point.x, &Device[k].point.y);
      }
      double DX = X, DY = Y;
      CairoLib().cairo_matrix_transform_point(&M, &DX, &DY);
      const auto& P1 = D[1].point;
      const auto& P2 = D[2].point;
      const auto& P3 = D[3].point;
      // A curve's length is estimated as the mean of its control polygon and its chord, in the
      // path's units, which are target pixels for dashed one-pixel pens.
      double Hull = std::hypot(P1.x - X, P1.y - Y) + std::hypot(P2.x - P1.x, P2.y - P1.y) +
                    std::hypot(P3.x - P2.x, P3.y - P2.y);
      Pieces.push_back({true,
                        X,
                        Y,
                        {P1.x, P1.y, P2.x, P2.y, P3.x, P3.y},
                        CurveSegments(DX, DY, Device),
                        (Hull + std::hypot(P3.x - X, P3.y - Y)) / 2});
      X = P3.x, Y = P3.y;
      break;
    }
    }
  }
  Flush(false);
  CairoLib().cairo_path_destroy(Path);
  // Whatever Drawn left waiting is stroked, then the pen's own cap is restored for the end
  // strokes.
  CairoLib().cairo_stroke(C);
  CairoLib().cairo_set_line_cap(C, Cap);
  Pending = 0;
  // Every four values make one cap stroke.
  for (std::size_t i = 0; i + 3 < Ends.size(); i += 4) {
    CairoLib().cairo_move_to(C, Ends[i], Ends[i + 1]);
    CairoLib().cairo_line_to(C, Ends[i + 2], Ends[i + 3]);
    Drawn(1);
  }
  CairoLib().cairo_stroke(C);
}

// Outside a bracket only the current point moves. Inside one a new figure starts, unless the point
// maps beyond MaxExtent.
void TDevice::MoveTo(TLogPoint P) {
  S.Current = P;
  if (InPath) {
    cairo_matrix_t M;
    if (!Matrix(M) || !Fits(M, std::span<const TLogPoint>(&P, 1))) return;
    CairoLib().cairo_set_matrix(C, &M);
    CairoLib().cairo_move_to(C, P.X, P.Y);
  }
}

// A one-point polyline from the current point, which then moves to P.
void TDevice::LineTo(TLogPoint P) {
  TLogPoint Both[] = {S.Current, P};
  Polyline(std::span<const TLogPoint>(Both + 1, 1), true);
}

void TDevice::Polyline(std::span<const TLogPoint> Points, bool FromCurrent) {
  if (Points.empty()) return;
  if (!BeginShape(Points, FromCurrent)) return;
  std::size_t i = 0;
  if (FromCurrent) {
    // Inside a bracket an open figure is continued instead of restarted.
    if (!InPath || !CairoLib().cairo_has_current_point(C))
      CairoLib().cairo_move_to(C, S.Current.X, S.Current.Y);
  } else {
    CairoLib().cairo_move_to(C, Points[0].X, Points[0].Y);
    i = 1;
  }
  for (; i < Points.size(); ++i)
    CairoLib().cairo_line_to(C, Points[i].X, Points[i].Y);
  // Only the current-point form moves the current point.
  if (FromCurrent) S.Current = Points.back();
  EndShape(false, true);
}

void TDevice::PolyBezier(std::span<const TLogPoint> Points, bool FromCurrent) {
  if (!BeginShape(Points, FromCurrent)) return;
  std::size_t i = 0;
  if (FromCurrent) {
    if (!InPath || !CairoLib().cairo_has_current_point(C))
      CairoLib().cairo_move_to(C, S.Current.X, S.Current.Y);
  } else {
    // An empty list without the current point draws nothing, but EndShape still runs and clears
    // the path.
    if (Points.empty()) return EndShape(false, false);
    CairoLib().cairo_move_to(C, Points[0].X, Points[0].Y);
    i = 1;
  }
  // After the start, points come in threes: two control points and an end. A leftover one or two
  // are ignored. Example: 7 points with no current point make two curves.
  for (; i + 3 <= Points.size(); i += 3)
    CairoLib().cairo_curve_to(C, Points[i].X, Points[i].Y, Points[i + 1].X, Points[i + 1].Y, Points[i + 2].X,
                              Points[i + 2].Y);
  if (FromCurrent && i > 0) S.Current = Points[i - 1];
  EndShape(false, true);
}

void TDevice::PolyDraw(std::span<const TLogPoint> Points, std::span<const std::uint8_t> Types) {
  if (!BeginShape(Points, true)) return;
  if (!InPath || !CairoLib().cairo_has_current_point(C))
    CairoLib().cairo_move_to(C, S.Current.X, S.Current.Y);
  for (std::size_t i = 0; i < Points.size() && i < Types.size(); ++i) {
    const TLogPoint& P = Points[i];
    // Bit 0 of each type closes the figure after its point. The rest of the type picks a move (6),
    // a line (2), or a curve (4) over this point and the next two. A curve without two more
    // points, and any other type, is skipped.
    switch (Types[i] & ~1) {
    case 6:
      CairoLib().cairo_move_to(C, P.X, P.Y);
      break;
    case 2:
      CairoLib().cairo_line_to(C, P.X, P.Y);
      break;
    case 4:
      if (i + 2 < Points.size()) {
        CairoLib().cairo_curve_to(C, P.X, P.Y, Points[i + 1].X, Points[i + 1].Y, Points[i + 2].X,
                                  Points[i + 2].Y);
        i += 2;
      }
      break;
    default:
      break;
    }
    // After a curve, i points at the curve's end, which becomes the current point.
    S.Current = Points[std::min(i, Points.size() - 1)];
    if (Types[std::min(i, Types.size() - 1)] & 1) CairoLib().cairo_close_path(C);
  }
  EndShape(false, true);
}

// Counts splits Points into figures, in order; a count that runs past the points that are left
// stops the rest. Closed figures are filled and stroked, open ones only stroked. Example: counts
// {3, 0, 4} on 7 points give a triangle and a quadrilateral.
void TDevice::Polygons(std::span<const TLogPoint> Points, std::span<const std::uint32_t> Counts,
                       bool Closed) {
  if (!BeginShape(Points, false)) return;
  std::size_t At = 0;
  for (std::uint32_t N : Counts) {
    if (N > Points.size() - At) break;
    if (N > 0) {
      CairoLib().cairo_move_to(C, Points[At].X, Points[At].Y);
      for (std::size_t i = 1; i < N; ++i)
        CairoLib().cairo_line_to(C, Points[At + i].X, Points[At + i].Y);
      if (Closed) CairoLib().cairo_close_path(C);
    }
    At += N;
  }
  EndShape(Closed, true);
}

void TDevice::Rectangle(const TLogRect& R) {
  if (!BeginShape(Corners(R), false)) return;
  CairoLib().cairo_rectangle(C, R.Left, R.Top, R.Right - R.Left, R.Bottom - R.Top);
  EndShape(true, true);
}

void TDevice::RoundRect(const TLogRect& R, double CornerW, double CornerH) {
  if (!BeginShape(Corners(R), false)) return;
  double L = std::min(R.Left, R.Right), T = std::min(R.Top, R.Bottom);
  double W = std::fabs(R.Right - R.Left), H = std::fabs(R.Bottom - R.Top);
  // Corner radii are half the given ellipse sizes, at most half the box. Example: a 100 x 50 box
  // with 40 x 80 corners gets radii 20 and 25.
  double RX = std::min(std::fabs(CornerW) / 2, W / 2), RY = std::min(std::fabs(CornerH) / 2, H / 2);
  if (RX <= 0 || RY <= 0) {
    CairoLib().cairo_rectangle(C, L, T, W, H);
  } else {
    // Each corner is a quarter of a unit circle scaled to RX by RY, starting at the top right and
    // going clockwise on the target. The matrix is put back after each corner, so the next one is
    // placed in logical units.
    auto Corner = [this, RX, RY](double CX, double CY, double A1, double A2) {
      cairo_matrix_t Keep;
      CairoLib().cairo_get_matrix(C, &Keep);
      CairoLib().cairo_translate(C, CX, CY);
      CairoLib().cairo_scale(C, RX, RY);
      CairoLib().cairo_arc(C, 0, 0, 1, A1, A2);
      CairoLib().cairo_set_matrix(C, &Keep);
    };
    const double Pi = std::numbers::pi;
    CairoLib().cairo_new_sub_path(C);
    Corner(L + W - RX, T + RY, -Pi / 2, 0);
    Corner(L + W - RX, T + H - RY, 0, Pi / 2);
    Corner(L + RX, T + H - RY, Pi / 2, Pi);
    Corner(L + RX, T + RY, Pi, 3 * Pi / 2);
    CairoLib().cairo_close_path(C);
  }
  EndShape(true, true);
}

void TDevice::Ellipse(const TLogRect& R) {
  if (!BeginShape(Corners(R), false)) return;
  // An empty box adds nothing; EndShape still runs and clears the path.
  double RX = std::fabs(R.Right - R.Left) / 2, RY = std::fabs(R.Bottom - R.Top) / 2;
  if (RX > 0 && RY > 0) {
    cairo_matrix_t Keep;
    CairoLib().cairo_get_matrix(C, &Keep);
    CairoLib().cairo_translate(C, (R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2);
    CairoLib().cairo_scale(C, RX, RY);
    CairoLib().cairo_new_sub_path(C);
    CairoLib().cairo_arc(C, 0, 0, 1, 0, 2 * std::numbers::pi);
    CairoLib().cairo_close_path(C);
    CairoLib().cairo_set_matrix(C, &Keep);
  }
  EndShape(true, true);
}

void TDevice::AddArcPath(const TLogRect& R, TLogPoint Start, TLogPoint End, TArcKind Kind) {
  double CX = (R.Left + R.Right) / 2, CY = (R.Top + R.Bottom) / 2;
  double RX = std::fabs(R.Right - R.Left) / 2, RY = std::fabs(R.Bottom - R.Top) / 2;
  if (RX <= 0 || RY <= 0) return;
  // The angles come from the start and end points divided by the radii, so points off the ellipse
  // still give the right direction on it.
  double A1 = std::atan2((Start.Y - CY) / RY, (Start.X - CX) / RX);
  double A2 = std::atan2((End.Y - CY) / RY, (End.X - CX) / RX);
  cairo_matrix_t Keep;
  CairoLib().cairo_get_matrix(C, &Keep);
  // Counter-clockwise as seen on the target: with y growing downwards that is decreasing angles,
  // unless the mapping mirrors the picture.
  bool Mirrored = Keep.xx * Keep.yy - Keep.xy * Keep.yx < 0;
  // Example: drawing counter-clockwise (S.Clockwise false) on a mapping that is not mirrored uses
  // cairo_arc_negative.
  bool Negative = S.Clockwise == Mirrored;
  // A pie starts at the centre, so closing it draws both radii.
  if (Kind == akPie) CairoLib().cairo_move_to(C, CX, CY);
  CairoLib().cairo_translate(C, CX, CY);
  CairoLib().cairo_scale(C, RX, RY);
  // ArcTo first draws a line from the current point to the arc's start in logical units, then goes
  // back to the unit circle.
  if (Kind == akArcTo) {
    CairoLib().cairo_set_matrix(C, &Keep);
    CairoLib().cairo_line_to(C, CX + RX * std::cos(A1), CY + RY * std::sin(A1));
    CairoLib().cairo_translate(C, CX, CY);
    CairoLib().cairo_scale(C, RX, RY);
  } else if (Kind != akPie) {
    CairoLib().cairo_new_sub_path(C);
  }
  // The end angle is moved by a full turn where needed, so the arc runs the chosen way; equal
  // angles give the whole ellipse.
  if (Negative)
    CairoLib().cairo_arc_negative(C, 0, 0, 1, A1, A2 >= A1 ? A2 - 2 * std::numbers::pi : A2);
  else
    CairoLib().cairo_arc(C, 0, 0, 1, A1, A2 <= A1 ? A2 + 2 * std::numbers::pi : A2);
  CairoLib().cairo_set_matrix(C, &Keep);
  // A chord closes with a straight line between the ends, a pie with the two radii.
  if (Kind == akChord || Kind == akPie) CairoLib().cairo_close_path(C);
  if (Kind == akArcTo) S.Current = TLogPoint{CX + RX * std::cos(A2), CY + RY * std::sin(A2)};
}

void TDevice::Arc(const TLogRect& R, TLogPoint Start, TLogPoint End, TArcKind Kind) {
  if (!BeginShape(Corners(R), Kind == akArcTo)) return;
  if (Kind == akArcTo && (!InPath || !CairoLib().cairo_has_current_point(C)))
    CairoLib().cairo_move_to(C, S.Current.X, S.Current.Y);
  AddArcPath(R, Start, End, Kind);
  EndShape(Kind == akChord || Kind == akPie, true);
}

void TDevice::AngleArc(TLogPoint Center, double Radius, double StartDeg, double SweepDeg) {
  // Non-finite angles or a non-positive radius draw nothing; sweeps beyond two turns are clamped.
  if (!std::isfinite(StartDeg) || !std::isfinite(SweepDeg) || Radius <= 0) return;
  SweepDeg = std::clamp(SweepDeg, -720.0, 720.0);
  StartDeg = std::fmod(StartDeg, 360.0);
  if (!BeginShape(
          Corners(TLogRect{Center.X - Radius, Center.Y - Radius, Center.X + Radius, Center.Y + Radius}),
          true))
    return;
  if (!InPath || !CairoLib().cairo_has_current_point(C))
    CairoLib().cairo_move_to(C, S.Current.X, S.Current.Y);
  // Angles count counter-clockwise from the x axis with y growing downwards.
  double A1 = -StartDeg * std::numbers::pi / 180, A2 = -(StartDeg + SweepDeg) * std::numbers::pi / 180;
  CairoLib().cairo_line_to(C, Center.X + Radius * std::cos(A1), Center.Y + Radius * std::sin(A1));
  // A positive sweep runs counter-clockwise on the target, that is, towards decreasing Cairo
  // angles.
  if (SweepDeg >= 0)
    CairoLib().cairo_arc_negative(C, Center.X, Center.Y, Radius, A1, A2);
  else
    CairoLib().cairo_arc(C, Center.X, Center.Y, Radius, A1, A2);
  S.Current = TLogPoint{Center.X + Radius * std::cos(A2), Center.Y + Radius * std::sin(A2)};
  EndShape(false, true);
}

// Fills the one target pixel that holds P, whatever the mapping's scale; points more than a pixel
// outside the target are dropped.
void TDevice::SetPixel(TLogPoint P, TColorRef Color) {
  cairo_matrix_t M;
  if (InPath || !Matrix(M) || !ApplyClip()) return;
  double X = P.X, Y = P.Y;
  CairoLib().cairo_matrix_transform_point(&M, &X, &Y);
  if (!(X >= FX0 - 1 && Y >= FY0 - 1 && X <= double(FX0) + FWidth && Y <= double(FY0) + FHeight)) return;
  CairoLib().cairo_identity_matrix(C);
  CairoLib().cairo_new_path(C);
  CairoLib().cairo_rectangle(C, std::floor(X), std::floor(Y), 1, 1);
  SetColor(Color);
  CairoLib().cairo_fill(C);
}

void TDevice::FillRegion(const TRegion& Region, const TBrush& Brush) {
  if (InPath || !ApplyClip()) return;
  TRegionPtr R = RegionOf(Region);
  CairoLib().cairo_identity_matrix(C);
  CairoLib().cairo_new_path(C);
  int N = CairoLib().cairo_region_num_rectangles(R.get());
  for (int i = 0; i < N; ++i) {
    cairo_rectangle_int_t Rect;
    CairoLib().cairo_region_get_rectangle(R.get(), i, &Rect);
    CairoLib().cairo_rectangle(C, Rect.x, Rect.y, Rect.width, Rect.height);
  }
  bool Winding = S.Winding;
  S.Winding = true;
  Paint(Brush);
  S.Winding = Winding;
  CairoLib().cairo_new_path(C);
}

void TDevice::FrameRegion(const TRegion& Region, const TBrush& Brush, double W, double H) {
  if (InPath) return;
  // The frame: the region less the region shrunk by the stroke size, approximated per rectangle.
  TRegion Frame{{}, Region.DeviceUnits};
  W = std::fabs(W);
  H = std::fabs(H);
  for (const TLogRect& R : Region.Rects) {
    // Stops adding strips once the frame holds more than 4 * MaxClipRects of them.
    if (Frame.Rects.size() > 4 * static_cast<std::size_t>(MaxClipRects)) break;
    Frame.Rects.push_back({R.Left, R.Top, R.Right, R.Top + H});
    Frame.Rects.push_back({R.Left, R.Bottom - H, R.Right, R.Bottom});
    Frame.Rects.push_back({R.Left, R.Top, R.Left + W, R.Bottom});
    Frame.Rects.push_back({R.Right - W, R.Top, R.Right, R.Bottom});
  }
  FillRegion(Frame, Brush);
}

// ---- Text ----

void TDevice::Text(TLogPoint P, const std::string& Utf8, unsigned Options, const TLogRect* Box) {
  cairo_matrix_t M;
  if (!Matrix(M)) return;
  if (InPath || !ApplyClip()) return;
  // TextAlign bit 0 uses the current point instead of P, and moves it afterwards.
  bool UpdateCP = S.TextAlign & 1;
  if (UpdateCP) P = S.Current;
  double X = P.X, Y = P.Y;
  CairoLib().cairo_matrix_transform_point(&M, &X, &Y);
  if (!(std::fabs(X) < MaxExtent && std::fabs(Y) < MaxExtent)) return;
  CairoLib().cairo_new_path(C);
  CairoLib().cairo_save(C);
  // Only a box that fits is used: option 2 fills it with the background colour, and option 4 clips
  // the text to it.
  if (Box && Fits(M, Corners(*Box))) {
    CairoLib().cairo_set_matrix(C, &M);
    CairoLib().cairo_rectangle(C, Box->Left, Box->Top, Box->Right - Box->Left, Box->Bottom - Box->Top);
    if (Options & 2) {
      SetColor(S.BkColor);
      CairoLib().cairo_fill_preserve(C);
    }
    if (Options & 4) CairoLib().cairo_clip(C);
    CairoLib().cairo_new_path(C);
  }
  CairoLib().cairo_identity_matrix(C);
  // Font heights are in logical y units, and Scale turns them into target pixels; a zero height
  // stands for 12 units.
  double Scale = std::hypot(M.xy, M.yy);
  double Height = S.Font.Height == 0 ? -12 : S.Font.Height;
  double Size = std::fabs(Height) * Scale;
  // Glyphs larger than a few pictures would only show fragments of themselves.
  if (!(Size >= 0.5) || Size > 4.0 * (double(FWidth) + FHeight) || Size > MaxExtent) {
    CairoLib().cairo_restore(C);
    return;
  }
  CairoLib().cairo_set_font_face(C, FontFace(S.Font.Face, S.Font.Weight, S.Font.Italic));
  // Glyphs above MaxGlyphSize are drawn as outlines of that size scaled up by Grow: FreeType cannot
  // size a face much larger, and Cairo does not give back the fonts it fails to size.
  auto SetSize = [&](double Want, double& Grow) {
    Grow = Want > MaxGlyphSize ? Want / MaxGlyphSize : 1;
    CairoLib().cairo_set_font_size(C, Want / Grow);
  };
  double Grow = 1;
  SetSize(Size, Grow);
  cairo_font_extents_t FE;
  CairoLib().cairo_font_extents(C, &FE);
  // Example: Height 20 at scale 1, where ascent plus descent come to 25, gives Size 20 * 20 / 25 =
  // 16, which makes the cell 20 pixels tall.
  if (Height > 0 && FE.ascent + FE.descent > 0) {
    // A positive height is the cell height: ascent and descent together.
    Size = Size * Size / (Grow * (FE.ascent + FE.descent));
    SetSize(Size, Grow);
    CairoLib().cairo_font_extents(C, &FE);
  }
  cairo_text_extents_t TE;
  CairoLib().cairo_text_extents(C, Utf8.c_str(), &TE);
  // The metrics were measured at the reduced size, so they are scaled back up by Grow.
  FE.ascent *= Grow, FE.descent *= Grow, TE.x_advance *= Grow;
  cairo_path_t* Outline = nullptr;
  if (Size > 256) {
    // Large glyphs as outlines: a glyph image of their size would be as large as they are.
    CairoLib().cairo_new_path(C);
    CairoLib().cairo_move_to(C, 0, 0);
    CairoLib().cairo_text_path(C, Utf8.c_str());
    Outline = CairoLib().cairo_copy_path(C);
    CairoLib().cairo_new_path(C);
  }
  // Text follows the mapping's rotation, minus the font's escapement in tenths of a degree.
  // Example: escapement 900 turns the text a quarter turn counter-clockwise on the target.
  double Angle = std::atan2(M.yx, M.xx) - S.Font.Escapement * std::numbers::pi / 1800;
  CairoLib().cairo_translate(C, X, Y);
  CairoLib().cairo_rotate(C, Angle);
  double DX = 0, DY = 0;
  // Horizontally, 6 centres the text on the point, 2 ends it there and 0 starts it there.
  // Vertically, 0 puts the top at the point, 8 the bottom, and any other value the baseline.
  int Horizontal = S.TextAlign & 6;
  if (Horizontal == 6)
    DX = -TE.x_advance / 2;
  else if (Horizontal == 2)
    DX = -TE.x_advance;
  int Vertical = S.TextAlign & 24;
  if (Vertical == 0)
    DY = FE.ascent;
  else if (Vertical == 8)
    DY = -FE.descent;
  // An opaque background fills the text's cell, unless option 2 has already filled the box.
  if (S.BkOpaque && !(Options & 2)) {
    CairoLib().cairo_rectangle(C, DX, DY - FE.ascent, TE.x_advance, FE.ascent + FE.descent);
    SetColor(S.BkColor);
    CairoLib().cairo_fill(C);
  }
  SetColor(S.TextColor);
  if (!Outline) {
    CairoLib().cairo_move_to(C, DX, DY);
    CairoLib().cairo_show_text(C, Utf8.c_str());
  } else {
    CairoLib().cairo_save(C);
    CairoLib().cairo_translate(C, DX, DY);
    CairoLib().cairo_scale(C, Grow, Grow);
    CairoLib().cairo_append_path(C, Outline);
    CairoLib().cairo_restore(C);
    CairoLib().cairo_path_destroy(Outline);
    CairoLib().cairo_fill(C);
  }
  // Underline and strike-out are bars about 1/14 of the size thick, at least one pixel, and both
  // are filled together.
  double Line = std::max(1.0, Size / 14);
  if (S.Font.Underline) CairoLib().cairo_rectangle(C, DX, DY + Line, TE.x_advance, Line);
  if (S.Font.StrikeOut) CairoLib().cairo_rectangle(C, DX, DY - FE.ascent / 3, TE.x_advance, Line);
  CairoLib().cairo_fill(C);
  CairoLib().cairo_restore(C);
  // The current point moves by the advance turned back into logical units with the same y scale,
  // and only for left- or right-aligned text.
  if (UpdateCP && Scale > 0) {
    double Advance = TE.x_advance / Scale;
    if (Horizontal == 0) S.Current.X += Advance;
    if (Horizontal == 2) S.Current.X -= Advance;
  }
}

// ---- Bitmaps ----

TSurface TDevice::DecodeDib(std::span<const std::uint8_t> Info, std::span<const std::uint8_t> Bits) {
  // Only the size fields of the header are read here. A 12-byte header holds 16-bit width and
  // height, and any other size holds 32-bit signed ones. A negative height counts by its
  // magnitude.
  if (Info.size() < 12) return {};
  std::uint32_t HeaderSize = Info[0] | (Info[1] << 8) | (Info[2] << 16) | (std::uint32_t(Info[3]) << 24);
  std::int64_t W, H;
  if (HeaderSize == 12) {
    W = Info[4] | (Info[5] << 8);
    H = Info[6] | (Info[7] << 8);
  } else {
    if (Info.size() < 16) return {};
    W = static_cast<std::int32_t>(Info[4] | (Info[5] << 8) | (Info[6] << 16) |
                                  (std::uint32_t(Info[7]) << 24));
    H = static_cast<std::int32_t>(Info[8] | (Info[9] << 8) | (Info[10] << 16) |
                                  (std::uint32_t(Info[11]) << 24));
  }
  H = H < 0 ? -H : H;
  // Sizes above 32767 are refused. Eight bytes per pixel are charged against ImageBudget before
  // decoding, so once it is spent later bitmaps come back empty. Example: 1000 x 1000 charges
  // 8,000,000 bytes.
  if (W <= 0 || H <= 0 || W > 32767 || H > 32767) return {};
  std::uint64_t Bytes = static_cast<std::uint64_t>(W) * static_cast<std::uint64_t>(H) * 8;
  if (Bytes > ImageBudget) return {};
  ImageBudget -= Bytes;
  // Header and bits are joined into one buffer for LoadWindowsBitmap; any Exception it raises
  // gives an empty surface.
  std::vector<std::uint8_t> Dib(Info.begin(), Info.end());
  Dib.insert(Dib.end(), Bits.begin(), Bits.end());
  TBitmap Bitmap;
  try {
    TMemoryStream Stream{std::span<const std::uint8_t>(Dib)};
    LoadWindowsBitmap(Bitmap, Stream);
  } catch (const Exception&) {
    return {};
  }
  if (Bitmap.Width() <= 0 || Bitmap.Height() <= 0) return {};
  cairo_surface_t* Out =
      CairoLib().cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Bitmap.Width(), Bitmap.Height());
  if (CairoLib().cairo_surface_status(Out) != CAIRO_STATUS_SUCCESS) {
    CairoLib().cairo_surface_destroy(Out);
    return {};
  }
  CairoLib().cairo_surface_flush(Out);
  std::uint8_t* Data = CairoLib().cairo_image_surface_get_data(Out);
  int Stride = CairoLib().cairo_image_surface_get_stride(Out);
  std::vector<std::uint8_t> Row(static_cast<std::size_t>(Bitmap.Width()) * 4);
  for (int y = 0; y < Bitmap.Height(); ++y) {
    Bitmap.RowToRGBA(y, Row.data());
    std::uint8_t* D = Data + static_cast<std::ptrdiff_t>(y) * Stride;
    for (int x = 0; x < Bitmap.Width(); ++x) {
      const std::uint8_t* P = &Row[static_cast<std::size_t>(x) * 4];
      unsigned A = P[3];
      // Cairo wants premultiplied alpha: each channel times alpha over 255, rounded to nearest.
      // Example: red 200 at alpha 128 becomes (200 * 128 + 127) / 255 = 100.
      std::uint32_t V = (A << 24) | (((P[0] * A + 127) / 255) << 16) | (((P[1] * A + 127) / 255) << 8) |
                        ((P[2] * A + 127) / 255);
      std::memcpy(D + x * 4, &V, 4);
    }
  }
  CairoLib().cairo_surface_mark_dirty(Out);
  return TSurface(Out, CairoLib().cairo_surface_destroy);
}

// Draws the source rectangle SX, SY, SW, SH into the logical rectangle DX, DY, DW, DH, as chosen
// by the ternary code in Rop's third byte.
void TDevice::Blit(const TSurface& Source, double SX, double SY, double SW, double SH, double DX, double DY,
                   double DW, double DH, std::uint32_t Rop, double Alpha) {
  if (InPath || DW == 0 || DH == 0) return;
  cairo_matrix_t M;
  if (!Matrix(M) || !Fits(M, Corners(TLogRect{DX, DY, DX + DW, DY + DH})) || !ApplyClip()) return;
  CairoLib().cairo_set_matrix(C, &M);
  CairoLib().cairo_new_path(C);
  CairoLib().cairo_rectangle(C, DX, DY, DW, DH);
  double X1, Y1, X2, Y2;
  CairoLib().cairo_save(C);
  CairoLib().cairo_identity_matrix(C);
  CairoLib().cairo_path_extents(C, &X1, &Y1, &X2, &Y2);
  CairoLib().cairo_restore(C);
  if (!(std::fabs(X1) < MaxExtent && std::fabs(X2) < MaxExtent && std::fabs(Y1) < MaxExtent &&
        std::fabs(Y2) < MaxExtent)) {
    CairoLib().cairo_new_path(C);
    return;
  }
  std::uint32_t Op = Rop >> 16 & 0xFF;
  // The output bits whose source bit is clear sit under mask 0x33, and shifting by two lines each
  // of them up with its twin whose source bit is set, so any difference means the source matters.
  // Example: 0xCC gives (0x33 ^ 0xCC) & 0x33 = 0x33, which uses the source; 0xF0 gives (0x3C ^
  // 0xF0) & 0x33 = 0, which does not.
  bool UsesSource = ((Op >> 2) ^ Op) & 0x33;
  if (!UsesSource || !Source) {
    // Without a source the result can only be black, white or the brush: codes 0xF0 and 0x5A paint
    // the brush, and any other code draws nothing.
    if (Op == 0x00)
      SetColor(0);
    else if (Op == 0xFF)
      SetColor(0xFFFFFF);
    else if (Op == 0xF0 || Op == 0x5A) {
      CairoLib().cairo_set_fill_rule(C, CAIRO_FILL_RULE_WINDING);
      bool Winding = S.Winding;
      S.Winding = true;
      Paint(S.Brush);
      S.Winding = Winding;
      CairoLib().cairo_new_path(C);
      return;
    } else {
      CairoLib().cairo_new_path(C);
      return;
    }
    CairoLib().cairo_fill(C);
    return;
  }
  if (SW == 0 || SH == 0) {
    CairoLib().cairo_new_path(C);
    return;
  }
  // P maps logical coordinates back into the source: subtract the destination origin, scale by
  // source size over destination size, add the source origin. Example: source 0,0 at 10 x 10 drawn
  // to 100,100 at 20 x 20 maps x = 120 to 10.
  cairo_matrix_t P;
  CairoLib().cairo_matrix_init_translate(&P, SX, SY);
  CairoLib().cairo_matrix_scale(&P, SW / DW, SH / DH);
  CairoLib().cairo_matrix_translate(&P, -DX, -DY);
  if (!Invertible(P)) {
    CairoLib().cairo_new_path(C);
    return;
  }
  cairo_pattern_t* Pattern = CairoLib().cairo_pattern_create_for_surface(Source.get());
  CairoLib().cairo_pattern_set_matrix(Pattern, &P);
  // Pad repeats the edge pixels outwards instead of fading to transparent.
  CairoLib().cairo_pattern_set_extend(Pattern, CAIRO_EXTEND_PAD);
  // Enlarged pixels stay sharp, as Windows stretches them; reduced ones are averaged.
  bool Enlarged = std::fabs(DW) * std::fabs(M.xx) + std::fabs(DW) * std::fabs(M.yx) >= std::fabs(SW) &&
                  std::fabs(DH) * std::fabs(M.yy) + std::fabs(DH) * std::fabs(M.xy) >= std::fabs(SH);
  CairoLib().cairo_pattern_set_filter(Pattern, Enlarged ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  CairoLib().cairo_set_source(C, Pattern);
  CairoLib().cairo_pattern_destroy(Pattern);
  // Raster operations that combine with what is there, approximated by blend modes.
  if (Op == 0x88)
    CairoLib().cairo_set_operator(C, CAIRO_OPERATOR_MULTIPLY);
  else if (Op == 0xEE)
    CairoLib().cairo_set_operator(C, CAIRO_OPERATOR_LIGHTEN);
  else if (Op == 0x66)
    CairoLib().cairo_set_operator(C, CAIRO_OPERATOR_DIFFERENCE);
  // Clipping to the rectangle lets paint_with_alpha apply Alpha to the bitmap's area alone.
  CairoLib().cairo_clip(C);
  CairoLib().cairo_paint_with_alpha(C, std::clamp(Alpha, 0.0, 1.0));
  // The operator goes back to OVER for later drawing.
  CairoLib().cairo_set_operator(C, CAIRO_OPERATOR_OVER);
  FClipApplied = false; // the rectangle narrowed the clip
}

} // namespace pictoria::metafile
