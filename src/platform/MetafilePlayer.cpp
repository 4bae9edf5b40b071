#include "platform/MetafilePlayer.h"

#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/MetafileDevice.h"
#include "platform/Warnings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pictoria {

using metafile::rmCopy;
using metafile::TBrush;
using metafile::TDevice;
using metafile::TFont;
using metafile::TLogPoint;
using metafile::TLogRect;
using metafile::TPalette;
using metafile::TPen;
using metafile::TRegion;
using metafile::TSurface;

namespace {

const char* const SInvalid = "Metafile is not valid.";
const char* const STooLarge = "Metafile is too large to draw.";
const char* const STooMuch = "Metafile is too complex to draw in full: the rest of the picture is left out.";

constexpr std::uint32_t PlaceableKey = 0x9AC6CDD7;
constexpr std::size_t PlaceableHeaderSize = 22;
constexpr std::size_t WindowsHeaderSize = 18;
constexpr std::size_t EnhancedMinHeader = 88;
// Cairo draws onto images of at most this many pixels a side.
constexpr int MaxSide = 32767;
// The drawing work of one picture: line segments, and target rows crossed by the edges of fills and
// strokes, RowsPerSide per pixel of the picture's width and height plus a floor that thumbnails keep
// (Cairo's time follows these). Real drawings need far less; a picture that needs more draws the
// shapes that fit and warns.
constexpr double MaxSegments = 1 << 20;
constexpr double RowsPerSide = 2048;
constexpr double RowsFloorSide = 2048;

// Little-endian reads that give 0 past the end of the data: callers check sizes before they rely on
// a value, and a short record can never read outside its bytes.
struct TRecord {
  std::span<const std::uint8_t> D;

  std::size_t Size() const { return D.size(); }
  std::uint16_t U16(std::size_t At) const {
    return At + 2 <= D.size() ? static_cast<std::uint16_t>(D[At] | (D[At + 1] << 8)) : 0;
  }
  std::int16_t S16(std::size_t At) const { return static_cast<std::int16_t>(U16(At)); }
  std::uint32_t U32(std::size_t At) const {
    return At + 4 <= D.size() ? static_cast<std::uint32_t>(D[At] | (D[At + 1] << 8) | (D[At + 2] << 16)) |
                                    (static_cast<std::uint32_t>(D[At + 3]) << 24)
                              : 0;
  }
  std::int32_t S32(std::size_t At) const { return static_cast<std::int32_t>(U32(At)); }
  float F32(std::size_t At) const {
    std::uint32_t V = U32(At);
    float F;
    std::memcpy(&F, &V, 4);
    return F;
  }
  // Count items of Size bytes from At lie in the record.
  bool Holds(std::size_t At, std::uint64_t Count, std::size_t ItemSize) const {
    return At <= D.size() && Count <= (D.size() - At) / ItemSize;
  }
  std::span<const std::uint8_t> Bytes(std::size_t At, std::size_t Count) const {
    if (At > D.size() || Count > D.size() - At) return {};
    return D.subspan(At, Count);
  }
};

// Windows-1252 bytes to UTF-8 (the text of WMF records and EMF's ANSI records).
std::string AnsiToUtf8(std::span<const std::uint8_t> Text) {
  static const std::uint16_t High[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                         0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string Out;
  for (std::uint8_t B : Text) {
    if (B == 0) break;
    std::uint32_t C = B >= 0x80 && B < 0xA0 ? High[B - 0x80] : B;
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const TRecord& R, std::size_t At, std::size_t Count) {
  std::string Out;
  for (std::size_t i = 0; i < Count; ++i) {
    std::uint32_t C = R.U16(At + 2 * i);
    if (C == 0) break;
    if (C >= 0xD800 && C < 0xDC00 && i + 1 < Count) {
      std::uint32_t Low = R.U16(At + 2 * (i + 1));
      if (Low >= 0xDC00 && Low < 0xE000) {
        C = 0x10000 + ((C - 0xD800) << 10) + (Low - 0xDC00);
        ++i;
      } else {
        C = 0xFFFD;
      }
    } else if (C >= 0xD800 && C < 0xE000) {
      C = 0xFFFD;
    }
    if (C < 0x80) {
      Out += static_cast<char>(C);
    } else if (C < 0x800) {
      Out += static_cast<char>(0xC0 | (C >> 6));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else if (C < 0x10000) {
      Out += static_cast<char>(0xE0 | (C >> 12));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (C >> 18));
      Out += static_cast<char>(0x80 | ((C >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

std::string FaceName(std::string Name) {
  std::size_t End = Name.find('\0');
  if (End != std::string::npos) Name.resize(End);
  return Name;
}

// Checks a natural size and the pixel limit; W and H are in pixels.
void CheckSize(double W, double H) {
  if (!(W >= 0.5 && H >= 0.5)) throw EInvalidGraphic(SInvalid);
  if (W > double(std::uint64_t(1) << 40) || H > double(std::uint64_t(1) << 40))
    CheckPixelLimit(std::int64_t(1) << 40, std::int64_t(1) << 40);
  CheckPixelLimit(std::llround(W), std::llround(H));
  if (W > MaxSide || H > MaxSide) throw EInvalidGraphic(STooLarge);
}

// ---------------------------------------------------------------- WMF

// The pen style bits that are the same in WMF and EMF: cap and join.
void PenStyle(TPen& P, std::uint32_t Style) {
  P.Style = Style & 0xF;
  std::uint32_t Cap = Style & 0xF00, Join = Style & 0xF000;
  P.Cap = Cap == 0x100 ? 1 : Cap == 0x200 ? 2 : 0;
  P.Join = Join == 0x1000 ? 1 : Join == 0x2000 ? 2 : 0;
}

TFont WmfFont(const TRecord& R, std::size_t At) {
  TFont F;
  F.Height = R.S16(At);
  F.Escapement = R.S16(At + 4);
  F.Weight = R.S16(At + 8);
  F.Italic = R.D.size() > At + 10 && R.D[At + 10];
  F.Underline = R.D.size() > At + 11 && R.D[At + 11];
  F.StrikeOut = R.D.size() > At + 12 && R.D[At + 12];
  std::span<const std::uint8_t> Name =
      R.Bytes(At + 18, std::min<std::size_t>(32, R.Size() > At + 18 ? R.Size() - At - 18 : 0));
  F.Face = FaceName(std::string(Name.begin(), Name.end()));
  return F;
}

// A WMF region object: a header, then scan lines of left/right pairs between a top and a bottom.
TRegion WmfRegion(const TRecord& R, std::size_t At) {
  TRegion Region;
  std::size_t ScanCount = R.U16(At + 10);
  std::size_t P = At + 22;
  for (std::size_t s = 0; s < ScanCount; ++s) {
    if (!R.Holds(P, 3, 2)) break;
    std::size_t Count = R.U16(P);
    double Top = R.S16(P + 2), Bottom = R.S16(P + 4);
    if (!R.Holds(P + 6, Count / 2, 4)) break;
    for (std::size_t i = 0; i < Count / 2; ++i)
      Region.Rects.push_back({double(R.S16(P + 6 + 4 * i)), Top, double(R.S16(P + 8 + 4 * i)), Bottom});
    P += 6 + (Count / 2) * 4 + 2;
  }
  return Region;
}

TLogRect WmfRect(const TRecord& R, std::size_t At) {
  // bottom, right, top, left
  return TLogRect{double(R.S16(At + 6)), double(R.S16(At + 4)), double(R.S16(At + 2)), double(R.S16(At))};
}

// Plays a WMF. Measuring, the window is left alone so logical units reach the device unchanged.
void PlayWmf(TDevice& Dev, std::span<const std::uint8_t> Data, const TMetafileFrame& F, bool Measure) {
  Dev.FixedViewport = true;
  Dev.S.MapMode = 8;
  if (!Measure) {
    Dev.S.WinOrgX = F.Left;
    Dev.S.WinOrgY = F.Top;
    Dev.S.WinExtX = F.Right - F.Left;
    Dev.S.WinExtY = F.Bottom - F.Top;
  }
  const bool KeepWindow = F.Placeable || Measure;
  Dev.Objects.assign(std::max<std::size_t>(F.Handles, 1), std::monostate{});
  std::vector<TLogPoint> Points;
  std::vector<std::uint32_t> Counts;
  std::size_t Pos = F.RecordsStart;
  while (Pos + 6 <= Data.size()) {
    TRecord Head{Data.subspan(Pos, 6)};
    std::uint64_t Bytes = std::uint64_t(Head.U32(0)) * 2;
    std::uint16_t Function = Head.U16(4);
    if (Bytes < 6 || Bytes > Data.size() - Pos || !Dev.Healthy() || Dev.Exhausted()) break;
    const TRecord R{Data.subspan(Pos + 6, static_cast<std::size_t>(Bytes) - 6)};
    Pos += static_cast<std::size_t>(Bytes);
    auto Pt = [&R](std::size_t At) { return TLogPoint{double(R.S16(At)), double(R.S16(At + 2))}; };
    // Records hold their parameters last to first; Y before X.
    auto PtYX = [&R](std::size_t At) { return TLogPoint{double(R.S16(At + 2)), double(R.S16(At))}; };
    switch (Function) {
    case 0x0000:
      return; // end of file
    case 0x001E:
      Dev.Save();
      break;
    case 0x0127:
      Dev.Restore(R.S16(0));
      break;
    case 0x0103:
      break; // the window always maps onto the whole picture
    // The window is the drawing's extent (or, measuring, the identity): the records do not move it.
    case 0x020B:
      if (!KeepWindow) Dev.S.WinOrgX = R.S16(2), Dev.S.WinOrgY = R.S16(0);
      break;
    case 0x020C:
      if (!KeepWindow) Dev.S.WinExtX = R.S16(2), Dev.S.WinExtY = R.S16(0);
      break;
    case 0x020F:
      if (!KeepWindow) Dev.S.WinOrgX += R.S16(2), Dev.S.WinOrgY += R.S16(0);
      break;
    case 0x0410: { // scale window extents: yDenom, yNum, xDenom, xNum
      double XN = R.S16(6), XD = R.S16(4), YN = R.S16(2), YD = R.S16(0);
      if (!KeepWindow && XD != 0 && YD != 0 && XN != 0 && YN != 0) {
        Dev.S.WinExtX = Dev.S.WinExtX * XN / XD;
        Dev.S.WinExtY = Dev.S.WinExtY * YN / YD;
      }
      break;
    }
    case 0x0201:
      Dev.S.BkColor = R.U32(0) & 0xFFFFFF;
      break;
    case 0x0102:
      Dev.S.BkOpaque = R.U16(0) == 2;
      break;
    case 0x0104:
      Dev.S.Rop2 = R.U16(0);
      break;
    case 0x0106:
      Dev.S.Winding = R.U16(0) == 2;
      break;
    case 0x0209:
      Dev.S.TextColor = R.U32(0) & 0xFFFFFF;
      break;
    case 0x012E:
      Dev.S.TextAlign = R.U16(0);
      break;
    case 0x02FA: { // create pen: style, width (x, y), colour
      TPen P;
      PenStyle(P, R.U16(0));
      P.Width = R.S16(2);
      P.Cosmetic = P.Width <= 0;
      if (P.Width > 0 && P.Style == 0 && (R.U16(0) & 0xF00) == 0) P.Cap = 0;
      P.Color = R.U32(6) & 0xFFFFFF;
      Dev.CreateObject(std::size_t(-1), P);
      break;
    }
    case 0x02FC: { // create brush: style, colour, hatch
      TBrush B;
      B.Style = R.U16(0);
      B.Color = R.U32(2) & 0xFFFFFF;
      B.Hatch = R.U16(6);
      if (B.Style != 0 && B.Style != 1 && B.Style != 2) B.Style = 0;
      Dev.CreateObject(std::size_t(-1), B);
      break;
    }
    case 0x0142: { // DIB pattern brush: style, colour usage, device-independent bitmap
      TBrush B;
      B.Style = 5;
      B.Pattern = Dev.DecodeDib(R.Bytes(4, R.Size() - std::min<std::size_t>(4, R.Size())), {});
      if (!B.Pattern) B.Style = 1;
      Dev.CreateObject(std::size_t(-1), B);
      break;
    }
    case 0x02FB:
      Dev.CreateObject(std::size_t(-1), WmfFont(R, 0));
      break;
    case 0x06FF:
      Dev.CreateObject(std::size_t(-1), WmfRegion(R, 0));
      break;
    case 0x00F7: // palette
    case 0x01F9: // pattern brush from a device-dependent bitmap: kept as a solid grey place holder
      if (Function == 0x01F9)
        Dev.CreateObject(std::size_t(-1), TBrush{0, 0x808080, 0, {}});
      else
        Dev.CreateObject(std::size_t(-1), TPalette{});
      break;
    case 0x012D:
      Dev.SelectObject(R.U16(0));
      break;
    case 0x01F0:
      Dev.DeleteObject(R.U16(0));
      break;
    case 0x0214:
      Dev.MoveTo(PtYX(0));
      break;
    case 0x0213:
      Dev.LineTo(PtYX(0));
      break;
    case 0x0325:   // polyline
    case 0x0324: { // polygon
      std::size_t N = R.U16(0);
      if (!R.Holds(2, N, 4)) break;
      Points.resize(N);
      for (std::size_t i = 0; i < N; ++i)
        Points[i] = Pt(2 + 4 * i);
      if (Function == 0x0325) {
        Dev.Polyline(Points, false);
      } else {
        std::uint32_t Count = static_cast<std::uint32_t>(N);
        Dev.Polygons(Points, std::span<const std::uint32_t>(&Count, 1), true);
      }
      break;
    }
    case 0x0538: { // poly-polygon: count, point counts, points
      std::size_t N = R.U16(0);
      if (!R.Holds(2, N, 2)) break;
      Counts.resize(N);
      std::uint64_t Total = 0;
      for (std::size_t i = 0; i < N; ++i)
        Total += Counts[i] = R.U16(2 + 2 * i);
      std::size_t At = 2 + 2 * N;
      if (!R.Holds(At, Total, 4)) break;
      Points.resize(static_cast<std::size_t>(Total));
      for (std::size_t i = 0; i < Points.size(); ++i)
        Points[i] = Pt(At + 4 * i);
      Dev.Polygons(Points, Counts, true);
      break;
    }
    case 0x041B:
      Dev.Rectangle(WmfRect(R, 0));
      break;
    case 0x0418:
      Dev.Ellipse(WmfRect(R, 0));
      break;
    case 0x061C:
      Dev.RoundRect(WmfRect(R, 4), R.S16(2), R.S16(0));
      break;
    case 0x0817:
      Dev.Arc(WmfRect(R, 8), PtYX(4), PtYX(0), TDevice::akArc);
      break;
    case 0x0830:
      Dev.Arc(WmfRect(R, 8), PtYX(4), PtYX(0), TDevice::akChord);
      break;
    case 0x081A:
      Dev.Arc(WmfRect(R, 8), PtYX(4), PtYX(0), TDevice::akPie);
      break;
    case 0x041F:
      Dev.SetPixel(PtYX(4), R.U32(0) & 0xFFFFFF);
      break;
    case 0x0521: { // text: length, string (padded to words), y, x
      std::size_t N = R.U16(0);
      std::size_t Padded = (N + 1) & ~std::size_t(1);
      if (!R.Holds(2, Padded + 4, 1)) break;
      Dev.Text(PtYX(2 + Padded), AnsiToUtf8(R.Bytes(2, N)), 0, nullptr);
      break;
    }
    case 0x0A32: { // extended text: y, x, length, options, [rectangle], string, [spacing]
      std::size_t N = R.U16(4);
      unsigned Options = R.U16(6);
      std::size_t At = 8;
      TLogRect Box;
      bool HasBox = Options & 6;
      if (HasBox) {
        Box = TLogRect{double(R.S16(8)), double(R.S16(10)), double(R.S16(12)), double(R.S16(14))};
        At += 8;
      }
      if (!R.Holds(At, N, 1)) break;
      Dev.Text(PtYX(0), AnsiToUtf8(R.Bytes(At, N)), Options, HasBox ? &Box : nullptr);
      break;
    }
    case 0x0416:
      Dev.IntersectClipRect(WmfRect(R, 0));
      break;
    case 0x0415:
      Dev.ExcludeClipRect(WmfRect(R, 0));
      break;
    case 0x0220:
      Dev.OffsetClip(R.S16(2), R.S16(0));
      break;
    case 0x012C: { // select clip region
      std::size_t I = R.U16(0);
      const TRegion* Region = I < Dev.Objects.size() ? std::get_if<TRegion>(&Dev.Objects[I]) : nullptr;
      Dev.SelectClipRegion(Region, rmCopy);
      break;
    }
    case 0x0228:   // fill region: region, brush
    case 0x012B: { // paint region: region
      std::size_t I = R.U16(0);
      if (I >= Dev.Objects.size()) break;
      const auto* Region = std::get_if<TRegion>(&Dev.Objects[I]);
      if (!Region) break;
      TBrush Brush = Dev.S.Brush;
      if (Function == 0x0228) {
        std::size_t J = R.U16(2);
        const auto* B = J < Dev.Objects.size() ? std::get_if<TBrush>(&Dev.Objects[J]) : nullptr;
        if (!B) break;
        Brush = *B;
      }
      Dev.FillRegion(*Region, Brush);
      break;
    }
    case 0x0429: { // frame region: region, brush, height, width
      std::size_t I = R.U16(0), J = R.U16(2);
      if (I >= Dev.Objects.size() || J >= Dev.Objects.size()) break;
      const auto* Region = std::get_if<TRegion>(&Dev.Objects[I]);
      const auto* B = std::get_if<TBrush>(&Dev.Objects[J]);
      if (Region && B) Dev.FrameRegion(*Region, *B, R.S16(6), R.S16(4));
      break;
    }
    case 0x061D: { // pattern blit: operation, height, width, y, x
      std::uint32_t Rop = R.U32(0);
      Dev.Blit({}, 0, 0, 0, 0, R.S16(10), R.S16(8), R.S16(6), R.S16(4), Rop);
      break;
    }
    case 0x0940: { // DIB blit: operation, y src, x src, [reserved], height, width, y, x, DIB
      std::uint32_t Rop = R.U32(0);
      bool NoBitmap = Bytes == std::uint64_t((Function >> 8) + 3) * 2;
      std::size_t At = NoBitmap ? 10 : 8;
      double SY = R.S16(4), SX = R.S16(6), H = R.S16(At), W = R.S16(At + 2);
      double DY = R.S16(At + 4), DX = R.S16(At + 6);
      TSurface Image =
          NoBitmap ? TSurface() : Dev.DecodeDib(R.Bytes(At + 8, R.Size() - std::min(R.Size(), At + 8)), {});
      Dev.Blit(Image, SX, SY, W, H, DX, DY, W, H, Rop);
      break;
    }
    case 0x0B41: { // DIB stretch blit: operation, src h, w, y, x, [reserved], dest h, w, y, x, DIB
      std::uint32_t Rop = R.U32(0);
      bool NoBitmap = Bytes == std::uint64_t((Function >> 8) + 3) * 2;
      double SH = R.S16(4), SW = R.S16(6), SY = R.S16(8), SX = R.S16(10);
      std::size_t At = NoBitmap ? 14 : 12;
      double DH = R.S16(At), DW = R.S16(At + 2), DY = R.S16(At + 4), DX = R.S16(At + 6);
      TSurface Image =
          NoBitmap ? TSurface() : Dev.DecodeDib(R.Bytes(At + 8, R.Size() - std::min(R.Size(), At + 8)), {});
      Dev.Blit(Image, SX, SY, SW, SH, DX, DY, DW, DH, Rop);
      break;
    }
    case 0x0F43: { // stretch DIB: operation, usage, src h, w, y, x, dest h, w, y, x, DIB
      std::uint32_t Rop = R.U32(0);
      double SH = R.S16(6), SW = R.S16(8), SY = R.S16(10), SX = R.S16(12);
      double DH = R.S16(14), DW = R.S16(16), DY = R.S16(18), DX = R.S16(20);
      TSurface Image = Dev.DecodeDib(R.Bytes(22, R.Size() - std::min<std::size_t>(R.Size(), 22)), {});
      if (Image) {
        // Source rows count from the bottom of a bottom-up bitmap.
        double Height = CairoLib().cairo_image_surface_get_height(Image.get());
        if (R.S32(22 + 8) > 0 || R.U32(22) == 12) SY = Height - SY - SH;
      }
      Dev.Blit(Image, SX, SY, SW, SH, DX, DY, DW, DH, Rop);
      break;
    }
    case 0x0D33: { // DIB to device: usage, scan count, start scan, y src, x src, h, w, y, x, DIB
      double SY = R.S16(6), SX = R.S16(8), H = R.S16(10), W = R.S16(12), DY = R.S16(14), DX = R.S16(16);
      TSurface Image = Dev.DecodeDib(R.Bytes(18, R.Size() - std::min<std::size_t>(R.Size(), 18)), {});
      if (Image) SY = CairoLib().cairo_image_surface_get_height(Image.get()) - SY - H;
      Dev.Blit(Image, SX, SY, W, H, DX, DY, W, H, 0xCC0020);
      break;
    }
    default:
      break; // unknown and ignored records
    }
  }
}

// ---------------------------------------------------------------- EMF

TLogRect EmfRect(const TRecord& R, std::size_t At) {
  return TLogRect{double(R.S32(At)), double(R.S32(At + 4)), double(R.S32(At + 8)), double(R.S32(At + 12))};
}

cairo_matrix_t EmfXForm(const TRecord& R, std::size_t At) {
  cairo_matrix_t M;
  CairoLib().cairo_matrix_init(&M, R.F32(At), R.F32(At + 4), R.F32(At + 8), R.F32(At + 12), R.F32(At + 16),
                               R.F32(At + 20));
  return M;
}

// A RGNDATA structure of Bytes bytes at At: header, then rectangles in device units.
TRegion EmfRegion(const TRecord& R, std::size_t At, std::size_t Bytes) {
  TRegion Region;
  Region.DeviceUnits = true;
  if (Bytes < 32 || !R.Holds(At, Bytes, 1)) return Region;
  std::size_t Count = R.U32(At + 8);
  if (!R.Holds(At + 32, Count, 16) || Count * 16 > Bytes - 32) return Region;
  for (std::size_t i = 0; i < Count; ++i)
    Region.Rects.push_back(EmfRect(R, At + 32 + 16 * i));
  return Region;
}

// The bitmap a record carries as header and bits at the offsets given (from the record's start, which
// is 8 bytes before R's data).
TSurface EmfDib(TDevice& Dev, const TRecord& R, std::size_t OffBmiAt) {
  std::uint64_t Off = R.U32(OffBmiAt), Cb = R.U32(OffBmiAt + 4), OffBits = R.U32(OffBmiAt + 8),
                Bits = R.U32(OffBmiAt + 12);
  if (Off < 8 || OffBits < 8 || Cb == 0) return {};
  if (Off - 8 > R.Size() || Cb > R.Size() - (Off - 8)) return {};
  if (OffBits - 8 > R.Size() || Bits > R.Size() - (OffBits - 8)) return {};
  return Dev.DecodeDib(R.Bytes(static_cast<std::size_t>(Off - 8), static_cast<std::size_t>(Cb)),
                       R.Bytes(static_cast<std::size_t>(OffBits - 8), static_cast<std::size_t>(Bits)));
}

bool BottomUp(const TRecord& R, std::size_t OffBmiAt) {
  std::uint64_t Off = R.U32(OffBmiAt);
  if (Off < 8) return true;
  std::size_t At = static_cast<std::size_t>(Off - 8);
  if (R.U32(At) == 12) return true;
  return R.S32(At + 8) > 0;
}

void PlayEmf(TDevice& Dev, std::span<const std::uint8_t> Data, const TMetafileFrame& F) {
  Dev.Objects.assign(std::max<std::size_t>(F.Handles, 1), std::monostate{});
  std::vector<TLogPoint> Points;
  std::vector<std::uint32_t> Counts;
  std::size_t Pos = 0;
  while (Pos + 8 <= Data.size()) {
    TRecord Head{Data.subspan(Pos, 8)};
    std::uint32_t Type = Head.U32(0);
    std::uint64_t Bytes = Head.U32(4);
    if (Bytes < 8 || Bytes % 4 != 0 || Bytes > Data.size() - Pos || !Dev.Healthy() || Dev.Exhausted()) break;
    const TRecord R{Data.subspan(Pos + 8, static_cast<std::size_t>(Bytes) - 8)};
    Pos += static_cast<std::size_t>(Bytes);
    auto Pt = [&R](std::size_t At) { return TLogPoint{double(R.S32(At)), double(R.S32(At + 4))}; };
    // Point lists: 32-bit POINTL or 16-bit POINTS.
    auto ReadPoints = [&R, &Points](std::size_t At, std::uint64_t N, bool Short) {
      if (!R.Holds(At, N, Short ? 4 : 8)) return false;
      Points.resize(static_cast<std::size_t>(N));
      for (std::size_t i = 0; i < Points.size(); ++i)
        Points[i] = Short ? TLogPoint{double(R.S16(At + 4 * i)), double(R.S16(At + 4 * i + 2))}
                          : TLogPoint{double(R.S32(At + 8 * i)), double(R.S32(At + 8 * i + 4))};
      return true;
    };
    switch (Type) {
    case 14:
      return; // end of file
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: // poly*: bounds, count, points
    case 85:
    case 86:
    case 87:
    case 88:
    case 89: { // the same with 16-bit points
      bool Short = Type >= 85;
      std::uint32_t Kind = Short ? Type - 83 : Type;
      if (!ReadPoints(20, R.U32(16), Short)) break;
      if (Kind == 2)
        Dev.PolyBezier(Points, false);
      else if (Kind == 5)
        Dev.PolyBezier(Points, true);
      else if (Kind == 4)
        Dev.Polyline(Points, false);
      else if (Kind == 6)
        Dev.Polyline(Points, true);
      else {
        std::uint32_t N = static_cast<std::uint32_t>(Points.size());
        Dev.Polygons(Points, std::span<const std::uint32_t>(&N, 1), true);
      }
      break;
    }
    case 7:
    case 8:
    case 90:
    case 91: { // poly-polyline/polygon: bounds, count, total, counts, points
      bool Short = Type >= 90;
      std::size_t N = R.U32(16);
      std::uint64_t Total = R.U32(20);
      if (!R.Holds(24, N, 4)) break;
      Counts.resize(N);
      std::uint64_t Sum = 0;
      for (std::size_t i = 0; i < N; ++i)
        Sum += Counts[i] = R.U32(24 + 4 * i);
      if (Sum > Total) break;
      if (!ReadPoints(24 + 4 * N, Total, Short)) break;
      Dev.Polygons(Points, Counts, Type == 8 || Type == 91);
      break;
    }
    case 56:
    case 92: { // poly-draw: bounds, count, points, types
      bool Short = Type == 92;
      std::uint64_t N = R.U32(16);
      if (!ReadPoints(20, N, Short)) break;
      std::span<const std::uint8_t> Types = R.Bytes(20 + Points.size() * (Short ? 4 : 8), Points.size());
      if (Types.size() != Points.size()) break;
      Dev.PolyDraw(Points, Types);
      break;
    }
    case 9:
      if (!Dev.FixedViewport) Dev.S.WinExtX = R.S32(0), Dev.S.WinExtY = R.S32(4);
      break;
    case 10:
      Dev.S.WinOrgX = R.S32(0), Dev.S.WinOrgY = R.S32(4);
      break;
    case 11:
      Dev.S.VpExtX = R.S32(0), Dev.S.VpExtY = R.S32(4);
      break;
    case 12:
      Dev.S.VpOrgX = R.S32(0), Dev.S.VpOrgY = R.S32(4);
      break;
    case 31:   // scale viewport extents: x num, x denom, y num, y denom
    case 32: { // scale window extents
      double XN = R.S32(0), XD = R.S32(4), YN = R.S32(8), YD = R.S32(12);
      if (XN == 0 || XD == 0 || YN == 0 || YD == 0) break;
      double& EX = Type == 31 ? Dev.S.VpExtX : Dev.S.WinExtX;
      double& EY = Type == 31 ? Dev.S.VpExtY : Dev.S.WinExtY;
      EX = EX * XN / XD;
      EY = EY * YN / YD;
      break;
    }
    case 15:
      Dev.SetPixel(Pt(0), R.U32(8) & 0xFFFFFF);
      break;
    case 17:
      Dev.SetMapMode(R.S32(0));
      break;
    case 18:
      Dev.S.BkOpaque = R.U32(0) == 2;
      break;
    case 19:
      Dev.S.Winding = R.U32(0) == 2;
      break;
    case 20:
      Dev.S.Rop2 = R.S32(0);
      break;
    case 22:
      Dev.S.TextAlign = R.S32(0);
      break;
    case 24:
      Dev.S.TextColor = R.U32(0) & 0xFFFFFF;
      break;
    case 25:
      Dev.S.BkColor = R.U32(0) & 0xFFFFFF;
      break;
    case 26:
      Dev.OffsetClip(R.S32(0), R.S32(4));
      break;
    case 27:
      Dev.MoveTo(Pt(0));
      break;
    case 54:
      Dev.LineTo(Pt(0));
      break;
    case 29:
      Dev.ExcludeClipRect(EmfRect(R, 0));
      break;
    case 30:
      Dev.IntersectClipRect(EmfRect(R, 0));
      break;
    case 33:
      Dev.Save();
      break;
    case 34:
      Dev.Restore(R.S32(0));
      break;
    case 35:
      Dev.SetWorld(EmfXForm(R, 0));
      break;
    case 36:
      Dev.ModifyWorld(EmfXForm(R, 0), static_cast<int>(R.U32(24)));
      break;
    case 37: {
      std::uint32_t I = R.U32(0);
      if (I & 0x80000000u)
        Dev.SelectStock(I & 0x7FFFFFFFu);
      else
        Dev.SelectObject(I);
      break;
    }
    case 38: { // pen: handle, style, width (x, y), colour
      TPen P;
      PenStyle(P, R.U32(4));
      P.Width = R.S32(8);
      P.Cosmetic = P.Width <= 0;
      P.Color = R.U32(16) & 0xFFFFFF;
      Dev.CreateObject(R.U32(0), P);
      break;
    }
    case 95: { // extended pen: handle, bitmap offsets, style, width, brush style, colour, hatch, ...
      TPen P;
      std::uint32_t Style = R.U32(20);
      PenStyle(P, Style);
      P.Width = R.U32(24);
      P.Cosmetic = (Style & 0xF0000) == 0;
      if (R.U32(28) == 1) P.Style = 5; // a null brush draws nothing
      P.Color = R.U32(32) & 0xFFFFFF;
      Dev.CreateObject(R.U32(0), P);
      break;
    }
    case 39: { // brush: handle, style, colour, hatch
      TBrush B;
      B.Style = static_cast<int>(R.U32(4));
      B.Color = R.U32(8) & 0xFFFFFF;
      B.Hatch = static_cast<int>(R.U32(12));
      if (B.Style != 0 && B.Style != 1 && B.Style != 2) B.Style = 0;
      Dev.CreateObject(R.U32(0), B);
      break;
    }
    case 93:
    case 94: { // mono and DIB pattern brushes: handle, usage, bitmap offsets
      TBrush B;
      B.Style = 5;
      B.Pattern = EmfDib(Dev, R, 8);
      if (!B.Pattern) B.Style = 1;
      Dev.CreateObject(R.U32(0), B);
      break;
    }
    case 82: { // font: handle, LOGFONTW
      TFont Font;
      Font.Height = R.S32(4);
      Font.Escapement = R.S32(12);
      Font.Weight = R.S32(20);
      Font.Italic = R.Bytes(24, 1).size() == 1 && R.D[24];
      Font.Underline = R.Bytes(25, 1).size() == 1 && R.D[25];
      Font.StrikeOut = R.Bytes(26, 1).size() == 1 && R.D[26];
      Font.Face = Utf16ToUtf8(R, 32, 32);
      Dev.CreateObject(R.U32(0), Font);
      break;
    }
    case 49:
      Dev.CreateObject(R.U32(0), TPalette{});
      break;
    case 40:
      Dev.DeleteObject(R.U32(0));
      break;
    case 42:
      Dev.Ellipse(EmfRect(R, 0));
      break;
    case 43:
      Dev.Rectangle(EmfRect(R, 0));
      break;
    case 44:
      Dev.RoundRect(EmfRect(R, 0), R.S32(16), R.S32(20));
      break;
    case 45:
      Dev.Arc(EmfRect(R, 0), Pt(16), Pt(24), TDevice::akArc);
      break;
    case 46:
      Dev.Arc(EmfRect(R, 0), Pt(16), Pt(24), TDevice::akChord);
      break;
    case 47:
      Dev.Arc(EmfRect(R, 0), Pt(16), Pt(24), TDevice::akPie);
      break;
    case 55:
      Dev.Arc(EmfRect(R, 0), Pt(16), Pt(24), TDevice::akArcTo);
      break;
    case 41:
      Dev.AngleArc(Pt(0), R.U32(8), R.F32(12), R.F32(16));
      break;
    case 57:
      Dev.S.Clockwise = R.U32(0) == 2;
      break;
    case 58:
      Dev.S.MiterLimit = R.U32(0);
      break;
    case 59:
      Dev.BeginPath();
      break;
    case 60:
      Dev.EndPath();
      break;
    case 61:
      Dev.CloseFigure();
      break;
    case 62:
      Dev.FillPath(true, false);
      break;
    case 63:
      Dev.FillPath(true, true);
      break;
    case 64:
      Dev.FillPath(false, true);
      break;
    case 67:
      Dev.SelectClipPath(static_cast<int>(R.U32(0)));
      break;
    case 68:
      Dev.AbortPath();
      break;
    case 75: { // select clip region: size, mode, region
      std::size_t Size = R.U32(0);
      int Mode = static_cast<int>(R.U32(4));
      if (Size == 0) {
        Dev.SelectClipRegion(nullptr, Mode);
      } else {
        TRegion Region = EmfRegion(R, 8, Size);
        Dev.SelectClipRegion(&Region, Mode);
      }
      break;
    }
    case 71:   // fill region: bounds, size, brush, region
    case 74: { // paint region: bounds, size, region
      std::size_t Size = R.U32(16);
      TBrush Brush = Dev.S.Brush;
      std::size_t At = 20;
      if (Type == 71) {
        std::size_t I = R.U32(20);
        const auto* B = I < Dev.Objects.size() ? std::get_if<TBrush>(&Dev.Objects[I]) : nullptr;
        if (!B) break;
        Brush = *B;
        At = 24;
      }
      Dev.FillRegion(EmfRegion(R, At, Size), Brush);
      break;
    }
    case 72: { // frame region: bounds, size, brush, stroke size, region
      std::size_t Size = R.U32(16), I = R.U32(20);
      const auto* B = I < Dev.Objects.size() ? std::get_if<TBrush>(&Dev.Objects[I]) : nullptr;
      if (!B) break;
      cairo_matrix_t M;
      double W = R.S32(24), H = R.S32(28);
      // The stroke size is logical; the region is in device units.
      if (Dev.Matrix(M)) CairoLib().cairo_matrix_transform_distance(&M, &W, &H);
      Dev.FrameRegion(EmfRegion(R, 32, Size), *B, W, H);
      break;
    }
    case 76:
    case 77:
    case 114: { // blits: bounds, dest, operation, source, transform, colour, bitmap
      double DX = R.S32(16), DY = R.S32(20), DW = R.S32(24), DH = R.S32(28);
      std::uint32_t Rop = R.U32(32);
      double Alpha = 1;
      if (Type == 114) {
        Alpha = ((Rop >> 16) & 0xFF) / 255.0;
        Rop = 0xCC0020;
      }
      double SX = R.S32(36), SY = R.S32(40);
      TSurface Image = EmfDib(Dev, R, 76);
      double SW = DW, SH = DH;
      if (Type != 76) SW = R.S32(92), SH = R.S32(96);
      Dev.Blit(Image, SX, SY, SW, SH, DX, DY, DW, DH, Rop, Alpha);
      break;
    }
    case 80: { // DIB bits to device: bounds, dest, source, bitmap, usage, start scan, scans
      double DX = R.S32(16), DY = R.S32(20), SX = R.S32(24), SY = R.S32(28), SW = R.S32(32), SH = R.S32(36);
      TSurface Image = EmfDib(Dev, R, 40);
      if (Image && BottomUp(R, 40)) SY = CairoLib().cairo_image_surface_get_height(Image.get()) - SY - SH;
      Dev.Blit(Image, SX, SY, SW, SH, DX, DY, SW, SH, 0xCC0020);
      break;
    }
    case 81: { // stretch DIB bits: bounds, dest, source, bitmap, usage, operation, dest size
      double DX = R.S32(16), DY = R.S32(20), SX = R.S32(24), SY = R.S32(28), SW = R.S32(32), SH = R.S32(36);
      std::uint32_t Rop = R.U32(60);
      double DW = R.S32(64), DH = R.S32(68);
      TSurface Image = EmfDib(Dev, R, 40);
      if (Image && BottomUp(R, 40)) SY = CairoLib().cairo_image_surface_get_height(Image.get()) - SY - SH;
      Dev.Blit(Image, SX, SY, SW, SH, DX, DY, DW, DH, Rop);
      break;
    }
    case 83:
    case 84: { // text: bounds, graphics mode, scales, reference, count, offset, options, box, dx
      TLogPoint P = Pt(28);
      std::uint64_t N = R.U32(36), Off = R.U32(40);
      unsigned Options = R.U32(44);
      TLogRect Box = EmfRect(R, 48);
      bool Wide = Type == 84;
      if (Off < 8 || !R.Holds(static_cast<std::size_t>(Off - 8), N, Wide ? 2 : 1)) break;
      std::size_t At = static_cast<std::size_t>(Off - 8);
      std::string Text = Wide ? Utf16ToUtf8(R, At, static_cast<std::size_t>(N))
                              : AnsiToUtf8(R.Bytes(At, static_cast<std::size_t>(N)));
      if (Options & 0x10) Text.clear(); // glyph indices of a font we do not have
      bool HasBox = (Options & 6) && Box.Right > Box.Left && Box.Bottom > Box.Top;
      Dev.Text(P, Text, HasBox ? Options : 0, HasBox ? &Box : nullptr);
      break;
    }
    default:
      break; // unknown and ignored records
    }
  }
}

// Converts Cairo's premultiplied native-endian pixels to straight RGBA where they lie.
void ToStraightRGBA(std::uint8_t* Pixels, std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i, Pixels += 4) {
    std::uint32_t V;
    std::memcpy(&V, Pixels, 4);
    unsigned A = V >> 24, R = (V >> 16) & 0xFF, G = (V >> 8) & 0xFF, B = V & 0xFF;
    if (A != 0 && A != 255) {
      R = std::min(255u, (R * 255 + A / 2) / A);
      G = std::min(255u, (G * 255 + A / 2) / A);
      B = std::min(255u, (B * 255 + A / 2) / A);
    }
    Pixels[0] = static_cast<std::uint8_t>(R);
    Pixels[1] = static_cast<std::uint8_t>(G);
    Pixels[2] = static_cast<std::uint8_t>(B);
    Pixels[3] = static_cast<std::uint8_t>(A);
  }
}

} // namespace

TMetafileFrame ReadMetafileFrame(std::span<const std::uint8_t> Data) {
  TRecord D{Data};
  TMetafileFrame F;
  if (Data.size() >= EnhancedMinHeader && D.U32(0) == 1 && D.U32(40) == 0x464D4520) {
    std::uint32_t HeaderBytes = D.U32(4);
    if (HeaderBytes < EnhancedMinHeader || HeaderBytes > Data.size()) throw EInvalidGraphic(SInvalid);
    F.Enhanced = true;
    F.Handles = D.U16(56);
    double DevW = D.S32(72), DevH = D.S32(76), MmW = D.S32(80), MmH = D.S32(84);
    if (DevW > 0 && DevH > 0 && MmW > 0 && MmH > 0) {
      F.DeviceXPerMM = DevW / MmW;
      F.DeviceYPerMM = DevH / MmH;
    }
    TLogRect Frame = EmfRect(D, 24), Bounds = EmfRect(D, 8);
    double W, H;
    if (Frame.Right > Frame.Left && Frame.Bottom > Frame.Top) {
      // The frame is in hundredths of a millimetre.
      F.Left = Frame.Left / 100 * F.DeviceXPerMM;
      F.Top = Frame.Top / 100 * F.DeviceYPerMM;
      F.Right = Frame.Right / 100 * F.DeviceXPerMM;
      F.Bottom = Frame.Bottom / 100 * F.DeviceYPerMM;
      W = (Frame.Right - Frame.Left) * 96 / 2540;
      H = (Frame.Bottom - Frame.Top) * 96 / 2540;
    } else if (Bounds.Right >= Bounds.Left && Bounds.Bottom >= Bounds.Top) {
      // No frame: the bounds, in device pixels, inclusive.
      F.Left = Bounds.Left;
      F.Top = Bounds.Top;
      F.Right = Bounds.Right + 1;
      F.Bottom = Bounds.Bottom + 1;
      W = (F.Right - F.Left) / F.DeviceXPerMM * 96 / 25.4;
      H = (F.Bottom - F.Top) / F.DeviceYPerMM * 96 / 25.4;
    } else {
      throw EInvalidGraphic(SInvalid);
    }
    CheckSize(W, H);
    F.Width = std::max(1, static_cast<int>(std::lround(W)));
    F.Height = std::max(1, static_cast<int>(std::lround(H)));
    return F;
  }
  std::size_t At = 0;
  bool Placeable = Data.size() >= 4 && D.U32(0) == PlaceableKey;
  if (Placeable) At = PlaceableHeaderSize;
  if (Data.size() < At + WindowsHeaderSize) throw EInvalidGraphic(SInvalid);
  std::uint16_t Type = D.U16(At), Words = D.U16(At + 2), Version = D.U16(At + 4);
  if ((Type != 1 && Type != 2) || Words != 9 || (Version != 0x0100 && Version != 0x0300))
    throw EInvalidGraphic(SInvalid);
  F.Handles = D.U16(At + 10);
  F.RecordsStart = At + WindowsHeaderSize;
  double W, H;
  if (Placeable) {
    double L = D.S16(6), T = D.S16(8), R = D.S16(10), B = D.S16(12), Inch = D.U16(14);
    if (Inch == 0 || L == R || T == B) throw EInvalidGraphic(SInvalid);
    F.Left = L, F.Top = T, F.Right = R, F.Bottom = B;
    F.Placeable = true;
    W = std::fabs(R - L) * 96 / Inch;
    H = std::fabs(B - T) * 96 / Inch;
  } else {
    // Without the placeable header the window set by the first records is the picture, one unit a
    // pixel.
    bool Origin = false, Extent = false;
    std::size_t Pos = F.RecordsStart;
    for (int i = 0; i < 64 && Pos + 6 <= Data.size() && !(Origin && Extent); ++i) {
      std::uint64_t Bytes = std::uint64_t(D.U32(Pos)) * 2;
      std::uint16_t Function = D.U16(Pos + 4);
      if (Bytes < 6 || Bytes > Data.size() - Pos || Function == 0) break;
      if (Function == 0x020B && !Origin && Bytes >= 10) {
        F.Top = D.S16(Pos + 6), F.Left = D.S16(Pos + 8);
        Origin = true;
      } else if (Function == 0x020C && !Extent && Bytes >= 10) {
        F.Bottom = D.S16(Pos + 6), F.Right = D.S16(Pos + 8);
        Extent = true;
      }
      Pos += static_cast<std::size_t>(Bytes);
    }
    if (!Extent || F.Right == 0 || F.Bottom == 0) throw EInvalidGraphic(SInvalid);
    F.Right += F.Left;
    F.Bottom += F.Top;
    W = std::fabs(F.Right - F.Left);
    H = std::fabs(F.Bottom - F.Top);
  }
  CheckSize(W, H);
  F.Width = std::max(1, static_cast<int>(std::lround(W)));
  F.Height = std::max(1, static_cast<int>(std::lround(H)));
  return F;
}

namespace {

// The extent of what a WMF draws, in its logical units: the records played onto a recording surface
// at MeasureScale units a pixel. False when nothing is drawn.
bool MeasureWmf(std::span<const std::uint8_t> Data, const TMetafileFrame& Frame, TLogRect& Extent) {
  constexpr double MeasureScale = 16;
  constexpr int Half = 1 << 22;
  cairo_surface_t* Surface = CairoLib().cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
  cairo_t* C = CairoLib().cairo_create(Surface);
  cairo_matrix_t Base;
  CairoLib().cairo_matrix_init_scale(&Base, MeasureScale, MeasureScale);
  {
    TDevice Dev(C, -Half, -Half, 2 * Half, 2 * Half, Base, Frame.DeviceXPerMM, Frame.DeviceYPerMM);
    Dev.ImageBudget = MaxWorkingBytes() / 4;
    Dev.SegmentBudget = MaxSegments;
    PlayWmf(Dev, Data, Frame, true);
  }
  CairoLib().cairo_destroy(C);
  double X, Y, W, H;
  CairoLib().cairo_recording_surface_ink_extents(Surface, &X, &Y, &W, &H);
  CairoLib().cairo_surface_destroy(Surface);
  if (!(W > 0 && H > 0)) return false;
  Extent = TLogRect{X / MeasureScale, Y / MeasureScale, (X + W) / MeasureScale, (Y + H) / MeasureScale};
  return true;
}

} // namespace

TRGBAImage PlayMetafile(std::span<const std::uint8_t> Data, const TMetafileFrame& Frame, int Width,
                        int Height) {
  CheckPixelLimit(Width, Height);
  if (Width <= 0 || Height <= 0) return {};
  if (Width > MaxSide || Height > MaxSide) throw EInvalidGraphic(STooLarge);
  TMetafileFrame F = Frame;
  if (!F.Enhanced) {
    // What the records draw fills the picture, as other players of these files show them (the
    // boxes that writers put in the headers are often a little off, or shifted). A drawing much
    // smaller than the box keeps the box: a lone line or a small mark is not blown up to fill it.
    TLogRect Extent;
    if (MeasureWmf(Data, F, Extent) && Extent.Right - Extent.Left >= std::fabs(F.Right - F.Left) / 2 &&
        Extent.Bottom - Extent.Top >= std::fabs(F.Bottom - F.Top) / 2) {
      bool MirrorX = F.Right < F.Left, MirrorY = F.Bottom < F.Top;
      F.Left = MirrorX ? Extent.Right : Extent.Left;
      F.Right = MirrorX ? Extent.Left : Extent.Right;
      F.Top = MirrorY ? Extent.Bottom : Extent.Top;
      F.Bottom = MirrorY ? Extent.Top : Extent.Bottom;
    }
  }
  TRGBAImage Image;
  Image.Width = Width;
  Image.Height = Height;
  Image.Pixels.assign(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height) * 4, 0);
  cairo_surface_t* Surface = CairoLib().cairo_image_surface_create_for_data(
      Image.Pixels.data(), CAIRO_FORMAT_ARGB32, Width, Height, Width * 4);
  cairo_t* C = CairoLib().cairo_create(Surface);
  cairo_matrix_t Base;
  if (F.Enhanced) {
    // The frame, in reference-device pixels, fills the image.
    double SX = Width / (F.Right - F.Left), SY = Height / (F.Bottom - F.Top);
    CairoLib().cairo_matrix_init(&Base, SX, 0, 0, SY, -F.Left * SX, -F.Top * SY);
  } else {
    CairoLib().cairo_matrix_init_identity(&Base);
  }
  bool Exhausted = false;
  {
    TDevice Dev(C, 0, 0, Width, Height, Base, F.DeviceXPerMM, F.DeviceYPerMM);
    Dev.ImageBudget = MaxWorkingBytes();
    Dev.SegmentBudget = MaxSegments;
    Dev.RowBudget = RowsPerSide * (double(Width) + Height + RowsFloorSide);
    if (F.Enhanced) {
      PlayEmf(Dev, Data, F);
    } else {
      Dev.S.VpExtX = Width;
      Dev.S.VpExtY = Height;
      PlayWmf(Dev, Data, F, false);
    }
    Exhausted = Dev.Exhausted();
  }
  CairoLib().cairo_destroy(C);
  CairoLib().cairo_surface_flush(Surface);
  CairoLib().cairo_surface_destroy(Surface);
  ToStraightRGBA(Image.Pixels.data(), Image.Pixels.size() / 4);
  if (Exhausted) ShowWarning(STooMuch);
  return Image;
}

} // namespace pictoria
