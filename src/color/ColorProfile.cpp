#include "color/ColorProfile.h"

#include "platform/Bitmap.h"
#include "platform/Graphic.h"
#include "platform/Warnings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include <lcms2.h>

namespace pictoria {

namespace {

std::mutex& SettingsLock() {
  static std::mutex M;
  return M;
}
TColorSettings& CurrentSettings() {
  static TColorSettings S;
  return S;
}

struct TProfileCloser {
  void operator()(void* P) const {
    if (P) cmsCloseProfile(P);
  }
};
using TProfile = std::unique_ptr<void, TProfileCloser>;
struct TTransformCloser {
  void operator()(void* T) const {
    if (T) cmsDeleteTransform(T);
  }
};
using TTransform = std::unique_ptr<void, TTransformCloser>;

// Profiles larger than this are not profiles of an image.
constexpr std::size_t MaxProfileBytes = std::size_t(64) << 20;

TProfile OpenProfile(const std::vector<std::uint8_t>& Bytes) {
  if (Bytes.size() < 132 || Bytes.size() > MaxProfileBytes) return nullptr;
  return TProfile(cmsOpenProfileFromMem(Bytes.data(), static_cast<cmsUInt32Number>(Bytes.size())));
}

TProfile DisplayProfile(const TColorSettings& S) {
  if (!S.DisplayProfile.empty())
    if (TProfile P = OpenProfile(S.DisplayProfile); P && cmsGetColorSpace(P.get()) == cmsSigRgbData) return P;
  return TProfile(cmsCreate_sRGBProfile());
}

// An RGB profile from PNG's gamma and chromaticities (sRGB primaries and white when cHRM is absent).
TProfile ProfileFromGamma(const TColorFacts& F) {
  const float* C = F.Chromaticities;
  cmsCIExyY White{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE Primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  if (F.HasChromaticities) {
    White = {C[0], C[1], 1.0};
    Primaries = {{C[2], C[3], 1.0}, {C[4], C[5], 1.0}, {C[6], C[7], 1.0}};
  }
  cmsToneCurve* Curve = cmsBuildGamma(nullptr, 1.0 / F.Gamma);
  if (!Curve) return nullptr;
  cmsToneCurve* Curves[3] = {Curve, Curve, Curve};
  TProfile P(cmsCreateRGBProfile(&White, &Primaries, Curves));
  cmsFreeToneCurve(Curve);
  return P;
}

// The profile the file's colours are in, or null (Problem says why when the file had one).
TProfile SourceProfile(const TColorFacts& F, std::string& Problem) {
  if (!F.Profile.empty()) {
    TProfile P = OpenProfile(F.Profile);
    if (!P) Problem = "the embedded colour profile is damaged";
    return P;
  }
  if (F.SRGB) return TProfile(cmsCreate_sRGBProfile());
  if (F.Gamma > 0.0f && std::isfinite(F.Gamma) && F.HasChromaticities) {
    TProfile P = ProfileFromGamma(F);
    if (!P) Problem = "the gamma and chromaticities of the file describe no colours";
    return P;
  }
  return nullptr;
}

// Perceptual for print profiles, relative colorimetric for everything else.
cmsUInt32Number IntentFor(void* Source) {
  return cmsGetDeviceClass(Source) == cmsSigOutputClass ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC;
}

TTransform MakeTransform(void* Source, cmsUInt32Number InFormat, void* Target, cmsUInt32Number OutFormat,
                         cmsUInt32Number Flags = 0) {
  return TTransform(
      cmsCreateTransform(Source, InFormat, Target, OutFormat, IntentFor(Source), Flags | cmsFLAGS_NOCACHE));
}

void WarnIgnored(const std::string& Why) {
  ShowWarning("Colour profile ignored: " + Why + ".");
}

std::string SignatureText(cmsUInt32Number Sig) {
  switch (Sig) {
  case cmsSigRgbData:
    return "RGB";
  case cmsSigGrayData:
    return "GRAY";
  case cmsSigCmykData:
    return "CMYK";
  case cmsSigLabData:
    return "Lab";
  case cmsSigXYZData:
    return "XYZ";
  case cmsSigYCbCrData:
    return "YCbCr";
  case cmsSigCmyData:
    return "CMY";
  default:
    break;
  }
  std::string S;
  for (int Shift = 24; Shift >= 0; Shift -= 8) {
    const char C = static_cast<char>((Sig >> Shift) & 0xFF);
    if (C >= 0x21 && C <= 0x7E) S += C;
  }
  return S.empty() ? "unknown" : S;
}

std::string ClassText(cmsProfileClassSignature Class) {
  switch (Class) {
  case cmsSigInputClass:
    return "input";
  case cmsSigDisplayClass:
    return "display";
  case cmsSigOutputClass:
    return "output";
  case cmsSigLinkClass:
    return "link";
  case cmsSigAbstractClass:
    return "abstract";
  case cmsSigColorSpaceClass:
    return "colorspace";
  case cmsSigNamedColorClass:
    return "named colour";
  default:
    return SignatureText(Class);
  }
}

std::string Description(void* Profile) {
  char Text[256] = {};
  cmsGetProfileInfoASCII(Profile, cmsInfoDescription, "en", "US", Text, sizeof Text);
  std::string S(Text);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\0'))
    S.pop_back();
  return S;
}

// Converts the palette of an indexed or gray bitmap.
void ConvertPalette(TBitmap& B, void* Source, void* Target) {
  const TPalette& Old = B.Palette();
  if (Old.Empty()) return;
  const bool Gray = cmsGetColorSpace(Source) == cmsSigGrayData;
  // At most 256 entries: the exact pipeline costs nothing, where the 8-bit tables Little CMS would
  // build lose whole levels in the shadows of steep curves.
  TTransform T =
      MakeTransform(Source, Gray ? TYPE_GRAY_8 : TYPE_RGB_8, Target, TYPE_RGB_8, cmsFLAGS_NOOPTIMIZE);
  if (!T) return WarnIgnored("the colour profile cannot be used for this image");
  std::vector<std::uint8_t> In(Old.Count() * 3), Out(Old.Count() * 3);
  for (std::size_t i = 0; i < Old.Count(); ++i) {
    const TPaletteEntry& E = Old[i];
    if (Gray)
      In[i] = E.peRed;
    else
      In[3 * i] = E.peRed, In[3 * i + 1] = E.peGreen, In[3 * i + 2] = E.peBlue;
  }
  cmsDoTransform(T.get(), In.data(), Out.data(), static_cast<cmsUInt32Number>(Old.Count()));
  std::vector<TPaletteEntry> Entries = Old.Entries();
  for (std::size_t i = 0; i < Entries.size(); ++i)
    Entries[i] = TPaletteEntry{Out[3 * i], Out[3 * i + 1], Out[3 * i + 2], Entries[i].peFlags};
  B.SetPalette(TPalette(std::move(Entries)));
}

// The matrix of TMatrixShaper over N pixels of linear light: 12 fractional bits, the 16-bit result cut
// to the 14 bits of the output tables. Plain arithmetic over arrays, vectorised by the compiler, with a
// second version for processors that have AVX2.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx2", "default")))
#endif
void MatrixPass(const std::int32_t* __restrict M, const std::int32_t* __restrict R,
                const std::int32_t* __restrict G, const std::int32_t* __restrict B, std::uint16_t* __restrict R2,
                std::uint16_t* __restrict G2, std::uint16_t* __restrict B2, std::size_t N) {
  constexpr std::int32_t Top = 16383;
  const std::int32_t M0 = M[0], M1 = M[1], M2 = M[2], M3 = M[3], M4 = M[4], M5 = M[5], M6 = M[6], M7 = M[7],
                     M8 = M[8];
  for (std::size_t i = 0; i < N; ++i) {
    const std::int32_t Rr = (M0 * R[i] + M1 * G[i] + M2 * B[i]) >> 14;
    const std::int32_t Gg = (M3 * R[i] + M4 * G[i] + M5 * B[i]) >> 14;
    const std::int32_t Bb = (M6 * R[i] + M7 * G[i] + M8 * B[i]) >> 14;
    R2[i] = static_cast<std::uint16_t>(std::clamp(Rr, 0, Top));
    G2[i] = static_cast<std::uint16_t>(std::clamp(Gg, 0, Top));
    B2[i] = static_cast<std::uint16_t>(std::clamp(Bb, 0, Top));
  }
}

// The input curves of N pixels of blue, green, red (red first when RedAt is 0; Step bytes apart) into
// linear light.
template <std::size_t Step, std::size_t RedAt>
void CurvesIn(const std::uint8_t* __restrict P, const std::uint16_t* __restrict I0,
              const std::uint16_t* __restrict I1, const std::uint16_t* __restrict I2,
              std::int32_t* __restrict R, std::int32_t* __restrict G, std::int32_t* __restrict B,
              std::size_t N) {
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint8_t* Px = P + i * Step;
    R[i] = I0[Px[RedAt]];
    G[i] = I1[Px[1]];
    B[i] = I2[Px[2 - RedAt]];
  }
}

// The output curves of N pixels back into their bytes (a fourth byte is left alone).
template <std::size_t Step, std::size_t RedAt>
void CurvesOut(std::uint8_t* __restrict P, const std::uint8_t* __restrict O0,
               const std::uint8_t* __restrict O1, const std::uint8_t* __restrict O2,
               const std::uint16_t* __restrict R2, const std::uint16_t* __restrict G2,
               const std::uint16_t* __restrict B2, std::size_t N) {
  for (std::size_t i = 0; i < N; ++i) {
    std::uint8_t* Px = P + i * Step;
    Px[2 - RedAt] = O2[B2[i]];
    Px[1] = O1[G2[i]];
    Px[RedAt] = O0[R2[i]];
  }
}

// Two matrix-shaper RGB profiles (curves and primaries, what scanners, cameras and displays carry): the
// conversion is curves, a 3 x 3 matrix and inverse curves, done here with integer tables (linear light in
// 16 bits), several times faster than a general transform.
class TMatrixShaper {
public:
  static std::unique_ptr<TMatrixShaper> Make(void* Source, void* Target) {
    if (cmsGetColorSpace(Source) != cmsSigRgbData || cmsGetColorSpace(Target) != cmsSigRgbData ||
        !cmsIsMatrixShaper(Source) || !cmsIsMatrixShaper(Target))
      return nullptr;
    double S[9], D[9];
    if (!Colorants(Source, S) || !Colorants(Target, D)) return nullptr;
    double Inv[9];
    if (!Invert(D, Inv)) return nullptr;
    auto M = std::make_unique<TMatrixShaper>();
    for (int r = 0; r < 3; ++r) {
      double Magnitude = 0;
      for (int c = 0; c < 3; ++c) {
        double V = 0;
        for (int k = 0; k < 3; ++k)
          V += Inv[r * 3 + k] * S[k * 3 + c];
        Magnitude += std::fabs(V);
        M->FMatrix[r * 3 + c] = static_cast<std::int32_t>(std::lround(V * 4096.0));
      }
      // A row's sum over 16-bit values must stay within 32 bits.
      if (Magnitude > 7.9) return nullptr;
    }
    const cmsTagSignature Curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
      auto* In = static_cast<cmsToneCurve*>(cmsReadTag(Source, Curves[c]));
      auto* Out = static_cast<cmsToneCurve*>(cmsReadTag(Target, Curves[c]));
      if (!In || !Out) return nullptr;
      for (int v = 0; v < 256; ++v)
        M->FIn[c][v] = static_cast<std::uint16_t>(
            std::lround(std::clamp(double(cmsEvalToneCurveFloat(In, float(v / 255.0))), 0.0, 1.0) * 65535.0));
      // Output level k covers the linear values from where the display's curve reaches k - 0.5 to where
      // it reaches k + 0.5: the inverse curve rounded, found with 256 evaluations.
      std::vector<std::uint8_t> Levels(65536, 0);
      std::int64_t From = 0;
      for (int k = 1; k <= 256; ++k) {
        const std::int64_t To =
            k == 256 ? 65536
                     : std::lround(std::clamp(double(cmsEvalToneCurveFloat(Out, float((k - 0.5) / 255.0))),
                                              0.0, 1.0) *
                                   65535.0);
        if (To < From) return nullptr; // a curve that falls somewhere: left to the general transform
        std::fill(Levels.begin() + From, Levels.begin() + To, static_cast<std::uint8_t>(k - 1));
        From = To;
      }
      // Looked up at 14 bits (the middle of each run of 4), so the three tables stay in the first-level
      // cache; sRGB's darkest levels are still about 5 steps apart.
      for (int i = 0; i < OutSize; ++i)
        M->FOut[c][i] = Levels[std::size_t(i) * 4 + 2];
    }
    return M;
  }

  // Count pixels of blue, green, red, or red, green, blue when RedFirst (and a fourth byte, kept, when
  // Step is 4).
  void Convert(std::uint8_t* P, std::size_t Count, std::size_t Step, bool RedFirst = false) const {
    if (RedFirst)
      Step == 4 ? Run<4, 0>(P, Count) : Run<3, 0>(P, Count);
    else
      Step == 4 ? Run<4, 2>(P, Count) : Run<3, 2>(P, Count);
  }

private:
  // Runs of pixels in three passes: input curves into linear light, the matrix (plain arithmetic over
  // arrays, which the compiler vectorises), output curves. Integer throughout, so every pixel comes
  // out as the one-pixel formula gives it.
  template <std::size_t Step, std::size_t RedAt>
  void Run(std::uint8_t* __restrict P, std::size_t Count) const {
    static_assert(OutSize == 16384, "MatrixPass cuts to 14 bits");
    constexpr std::size_t Chunk = 256;
    alignas(64) std::int32_t R[Chunk], G[Chunk], B[Chunk];
    alignas(64) std::uint16_t R2[Chunk], G2[Chunk], B2[Chunk];
    while (Count > 0) {
      const std::size_t N = std::min(Count, Chunk);
      CurvesIn<Step, RedAt>(P, FIn[0], FIn[1], FIn[2], R, G, B, N);
      MatrixPass(FMatrix.data(), R, G, B, R2, G2, B2, N);
      CurvesOut<Step, RedAt>(P, FOut[0], FOut[1], FOut[2], R2, G2, B2, N);
      P += N * Step;
      Count -= N;
    }
  }

  static bool Colorants(void* Profile, double* Matrix) {
    const cmsTagSignature Tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
      const auto* XYZ = static_cast<const cmsCIEXYZ*>(cmsReadTag(Profile, Tags[c]));
      if (!XYZ) return false;
      Matrix[0 * 3 + c] = XYZ->X;
      Matrix[1 * 3 + c] = XYZ->Y;
      Matrix[2 * 3 + c] = XYZ->Z;
    }
    return true;
  }
  static bool Invert(const double* A, double* Out) {
    const double Det = A[0] * (A[4] * A[8] - A[5] * A[7]) - A[1] * (A[3] * A[8] - A[5] * A[6]) +
                       A[2] * (A[3] * A[7] - A[4] * A[6]);
    if (std::fabs(Det) < 1e-9) return false;
    Out[0] = (A[4] * A[8] - A[5] * A[7]) / Det;
    Out[1] = (A[2] * A[7] - A[1] * A[8]) / Det;
    Out[2] = (A[1] * A[5] - A[2] * A[4]) / Det;
    Out[3] = (A[5] * A[6] - A[3] * A[8]) / Det;
    Out[4] = (A[0] * A[8] - A[2] * A[6]) / Det;
    Out[5] = (A[2] * A[3] - A[0] * A[5]) / Det;
    Out[6] = (A[3] * A[7] - A[4] * A[6]) / Det;
    Out[7] = (A[1] * A[6] - A[0] * A[7]) / Det;
    Out[8] = (A[0] * A[4] - A[1] * A[3]) / Det;
    return true;
  }

  static constexpr int OutSize = 16384;
  std::array<std::int32_t, 9> FMatrix{};
  std::uint16_t FIn[3][256] = {};
  std::uint8_t FOut[3][OutSize] = {};
};

// Rows of blue, green, red (and a kept fourth byte) through the matrix and curves, or Little CMS.
class TBGRRowTransform final : public TRowTransform {
public:
  static std::unique_ptr<TBGRRowTransform> Make(void* Source, void* Target, bool Alpha,
                                                bool RedFirst = false) {
    auto R = std::make_unique<TBGRRowTransform>();
    R->FStep = Alpha ? 4 : 3;
    R->FRedFirst = RedFirst;
    R->FFast = TMatrixShaper::Make(Source, Target);
    if (R->FFast) return R;
    const cmsUInt32Number Format =
        RedFirst ? (Alpha ? TYPE_RGBA_8 : TYPE_RGB_8) : (Alpha ? TYPE_BGRA_8 : TYPE_BGR_8);
    R->FTransform = MakeTransform(Source, Format, Target, Format, Alpha ? cmsFLAGS_COPY_ALPHA : 0);
    return R->FTransform ? std::move(R) : nullptr;
  }
  void Convert(const std::uint8_t* Source, std::uint8_t* Target, std::size_t Count) override {
    if (FFast) {
      if (Source != Target) std::memcpy(Target, Source, Count * FStep);
      return FFast->Convert(Target, Count, FStep, FRedFirst);
    }
    cmsDoTransform(FTransform.get(), Source, Target, static_cast<cmsUInt32Number>(Count));
  }

private:
  std::size_t FStep = 3;
  bool FRedFirst = false;
  std::unique_ptr<TMatrixShaper> FFast;
  TTransform FTransform;
};

// Bitmaps of 24 and 32 bits, converted where they lie (the alpha byte is kept).
void ConvertPixels(TBitmap& B, void* Source, void* Target) {
  if (const auto Fast = TMatrixShaper::Make(Source, Target)) {
    const std::size_t Step = B.PixelFormat() == pf32bit ? 4 : 3;
    for (int y = 0; y < B.Height(); ++y)
      Fast->Convert(B.ScanLine(y), static_cast<std::size_t>(B.Width()), Step);
    return;
  }
  const bool Alpha = B.PixelFormat() == pf32bit;
  const cmsUInt32Number Format = Alpha ? TYPE_BGRA_8 : TYPE_BGR_8;
  TTransform T = MakeTransform(Source, Format, Target, Format, Alpha ? cmsFLAGS_COPY_ALPHA : 0);
  if (!T) return WarnIgnored("the colour profile cannot be used for this image");
  const auto Stride = static_cast<cmsUInt32Number>(B.RowBytes());
  std::uint8_t* First = B.ScanLine(0);
  cmsDoTransformLineStride(T.get(), First, First, static_cast<cmsUInt32Number>(B.Width()),
                           static_cast<cmsUInt32Number>(B.Height()), Stride, Stride, 0, 0);
}

class TLcmsColorService final : public TColorService {
public:
  void ConvertToDisplay(TGraphic& Graphic) override { pictoria::ConvertToDisplay(Graphic); }
  bool ApplyOrientation() const override { return ColorSettings().ApplyOrientation; }
  std::unique_ptr<TRowTransform> CMYKToBGR(const TColorFacts& Facts, bool Inverted) override;
  std::unique_ptr<TRowTransform> BGRToDisplay(const TColorFacts& Facts, bool Alpha) override {
    return ToDisplay(Facts, Alpha, false);
  }
  std::unique_ptr<TRowTransform> RGBToDisplay(const TColorFacts& Facts, bool Alpha) override {
    return ToDisplay(Facts, Alpha, true);
  }

private:
  static std::unique_ptr<TRowTransform> ToDisplay(const TColorFacts& Facts, bool Alpha, bool RedFirst);
};

std::unique_ptr<TRowTransform> TLcmsColorService::ToDisplay(const TColorFacts& Facts, bool Alpha,
                                                            bool RedFirst) {
  const TColorSettings S = ColorSettings();
  if (!S.Enabled || Facts.Converted) return nullptr;
  if (!Facts.HasColorInformation() && S.DisplayProfile.empty()) return nullptr;
  std::string Problem;
  TProfile Source =
      Facts.HasColorInformation() ? SourceProfile(Facts, Problem) : TProfile(cmsCreate_sRGBProfile());
  if (!Source || cmsGetColorSpace(Source.get()) != cmsSigRgbData) return nullptr;
  TProfile Target = DisplayProfile(S);
  return TBGRRowTransform::Make(Source.get(), Target.get(), Alpha, RedFirst);
}

class TCMYKRowTransform final : public TRowTransform {
public:
  explicit TCMYKRowTransform(TTransform T) : FTransform(std::move(T)) {}
  void Convert(const std::uint8_t* Source, std::uint8_t* Target, std::size_t Count) override {
    cmsDoTransform(FTransform.get(), Source, Target, static_cast<cmsUInt32Number>(Count));
  }

private:
  TTransform FTransform;
};

std::unique_ptr<TRowTransform> TLcmsColorService::CMYKToBGR(const TColorFacts& Facts, bool Inverted) {
  const TColorSettings S = ColorSettings();
  if (!S.Enabled || Facts.Profile.empty()) return nullptr;
  TProfile Source = OpenProfile(Facts.Profile);
  if (!Source || cmsGetColorSpace(Source.get()) != cmsSigCmykData) {
    WarnIgnored(Source ? "the colour profile does not describe CMYK"
                       : "the embedded colour profile is damaged");
    return nullptr;
  }
  TProfile Target = DisplayProfile(S);
  const cmsUInt32Number In = Inverted ? (TYPE_CMYK_8 | FLAVOR_SH(1)) : TYPE_CMYK_8;
  TTransform T = MakeTransform(Source.get(), In, Target.get(), TYPE_BGR_8, cmsFLAGS_HIGHRESPRECALC);
  if (!T) {
    WarnIgnored("the colour profile cannot be used for this image");
    return nullptr;
  }
  return std::make_unique<TCMYKRowTransform>(std::move(T));
}

// Rows of CMYK, CIE L*a*b* or 16-bit RGB samples through Little CMS into 8-bit RGB or BGR scan lines.
class TLcmsRows final : public TProfileRows {
public:
  enum TKind { rkLab, rkCMYK, rkRGB16 };

  TLcmsRows(TKind Kind, const TConversion& C, TTransform T) : FKind(Kind), FC(C), FTransform(std::move(T)) {}

  void Convert(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask) override {
    const bool Wide = FC.InBits == 16;
    const std::size_t InBytes = Wide ? 2 : 1;
    const std::size_t ColourSamples = FKind == rkCMYK ? 4 : 3;
    const std::size_t Stride = Source.size() > 1 ? 1 : std::max<std::size_t>(FC.InSamples, ColourSamples);
    std::uint32_t Selected = 0;
    for (std::uint32_t i = 0; i < Count; ++i)
      if (Mask & (0x80 >> (i & 7))) ++Selected;
    FOut.resize(std::size_t(Selected) * 3);
    FAlpha.assign(std::size_t(Selected), 255);
    const bool CopyAlpha = FC.InOptions.Contains(roAlpha) && FC.OutOptions.Contains(roAlpha);
    // Interleave the colour samples (from planes or pixels with extra samples) into one run.
    auto Sample = [&](std::size_t Pixel, std::size_t Index) -> unsigned {
      const std::uint8_t* P = Source.size() > 1 ? Source[std::min(Index, Source.size() - 1)] + Pixel * InBytes
                                                : Source[0] + (Pixel * Stride + Index) * InBytes;
      if (!Wide) return P[0];
      const unsigned V = unsigned(P[0]) | unsigned(P[1]) << 8;
      const bool Swap = FKind != rkCMYK && FC.InOptions.Contains(roSwapBytes);
      return Swap ? ((V & 0xFF) << 8) | (V >> 8) : V;
    };
    if (FKind == rkLab) {
      FLab.resize(std::size_t(Selected) * 3);
      const bool L255 = FC.InOptions.Contains(roLabL255);
      const bool Unsigned = FC.InOptions.Contains(roLabUnsignedAB);
      for (std::size_t i = 0; i < Selected; ++i) {
        const unsigned L = Sample(i, 0), A = Sample(i, 1), B = Sample(i, 2);
        auto Chroma = [&](unsigned V) {
          if (Wide) return Unsigned ? (double(V) - 32768.0) / 256.0 : double(std::int16_t(V)) / 256.0;
          return Unsigned ? double(V) - 128.0 : double(std::int8_t(V));
        };
        FLab[3 * i] = Wide ? L * 100.0 / 65535.0 : L255 ? L / 2.55 : double(L);
        FLab[3 * i + 1] = Chroma(A);
        FLab[3 * i + 2] = Chroma(B);
      }
      cmsDoTransform(FTransform.get(), FLab.data(), FOut.data(), Selected);
    } else {
      FIn.resize(std::size_t(Selected) * ColourSamples * InBytes);
      if (Source.size() == 1 && Stride == ColourSamples) {
        std::memcpy(FIn.data(), Source[0], FIn.size());
      } else {
        for (std::size_t i = 0; i < Selected; ++i)
          for (std::size_t s = 0; s < ColourSamples; ++s) {
            const std::size_t At = (i * ColourSamples + s) * InBytes;
            const std::uint8_t* P = Source.size() > 1 ? Source[std::min(s, Source.size() - 1)] + i * InBytes
                                                      : Source[0] + (i * Stride + s) * InBytes;
            std::memcpy(&FIn[At], P, InBytes);
          }
      }
      cmsDoTransform(FTransform.get(), FIn.data(), FOut.data(), Selected);
    }
    if (CopyAlpha) {
      for (std::size_t i = 0; i < Selected; ++i) {
        const unsigned V = Sample(i, 3);
        FAlpha[i] = static_cast<std::uint8_t>(Wide ? V * 255 / 65535 : V);
      }
    }
    // Scatter into the selected target pixels, blue first for BGR targets.
    const bool BGR = FC.OutLayout == clBGR || FC.OutLayout == clBGRA;
    const std::size_t TargetStep = FC.OutOptions.Contains(roAlpha) ? 4 : 3;
    std::size_t Next = 0;
    for (std::uint32_t i = 0; i < Count; ++i) {
      if (!(Mask & (0x80 >> (i & 7)))) continue;
      std::uint8_t* D = Target + std::size_t(i) * TargetStep;
      const std::uint8_t* S = &FOut[Next * 3];
      D[0] = BGR ? S[2] : S[0];
      D[1] = S[1];
      D[2] = BGR ? S[0] : S[2];
      if (CopyAlpha) D[3] = FAlpha[Next];
      ++Next;
    }
  }

private:
  TKind FKind;
  TConversion FC;
  TTransform FTransform;
  std::vector<std::uint8_t> FIn, FOut, FAlpha;
  std::vector<double> FLab;
};

// Rows of 16-bit gray (alone, or with alpha, which the gray bitmap drops) into 8-bit indices of the
// bitmap's gray ramp, through the profile at full depth: a table of the display's level for every
// 16-bit value, made once with the exact pipeline (a precalculated one interpolates too coarsely where
// the curves are steep), so the reduction to 8 bits comes last.
class TGray16Rows final : public TProfileRows {
public:
  TGray16Rows(void* Transform, const TConversion& C)
      : FSwap(C.InOptions.Contains(roSwapBytes)), FMinIsWhite(C.InOptions.Contains(roMinIsWhite)),
        FStride(C.InLayout == clGrayAlpha ? 4 : 2), FLevels(65536) {
    std::vector<std::uint16_t> In(65536);
    for (std::size_t v = 0; v < In.size(); ++v)
      In[v] = static_cast<std::uint16_t>(v);
    std::vector<std::uint8_t> Out(65536 * 3);
    cmsDoTransform(Transform, In.data(), Out.data(), 65536);
    // The display's green (the three are equal for gray, within rounding).
    for (std::size_t v = 0; v < FLevels.size(); ++v)
      FLevels[v] = Out[v * 3 + 1];
  }

  void Convert(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask) override {
    if (Source.empty() || Source[0] == nullptr) return;
    const std::uint8_t* S = Source[0];
    std::size_t K = 0;
    for (std::uint32_t i = 0; i < Count; ++i) {
      if (!(Mask & (0x80 >> (i & 7)))) continue;
      std::uint16_t V;
      std::memcpy(&V, S + K++ * FStride, 2);
      if (FSwap) V = static_cast<std::uint16_t>((V >> 8) | (V << 8));
      // Samples counting from white: the profile sees the inverse, and the ramp runs white to black.
      Target[i] = FMinIsWhite ? static_cast<std::uint8_t>(255 - FLevels[65535 - V]) : FLevels[V];
    }
  }

private:
  bool FSwap;
  bool FMinIsWhite;
  std::size_t FStride;
  std::vector<std::uint8_t> FLevels;
};

} // namespace

void SetColorSettings(TColorSettings Settings) {
  std::lock_guard Lock(SettingsLock());
  CurrentSettings() = std::move(Settings);
}

TColorSettings ColorSettings() {
  std::lock_guard Lock(SettingsLock());
  return CurrentSettings();
}

void InstallColorManagement() {
  static TLcmsColorService Service;
  SetColorService(&Service);
}

TProfileInfo DescribeProfile(const std::vector<std::uint8_t>& Bytes) {
  TProfileInfo I;
  TProfile P = OpenProfile(Bytes);
  if (!P) {
    I.Problem = "damaged or not an ICC profile";
    return I;
  }
  I.Valid = true;
  I.Description = Description(P.get());
  I.ColorSpace = SignatureText(cmsGetColorSpace(P.get()));
  I.Class = ClassText(cmsGetDeviceClass(P.get()));
  return I;
}

std::string DisplayProfileDescription() {
  const TColorSettings S = ColorSettings();
  if (S.DisplayProfile.empty()) return "sRGB";
  const TProfileInfo I = DescribeProfile(S.DisplayProfile);
  if (!I.Valid || I.ColorSpace != "RGB") return "sRGB (the display profile cannot be used)";
  return I.Description.empty() ? "unnamed display profile" : I.Description;
}

void ConvertToDisplay(TGraphic& Graphic) {
  TColorFacts& F = Graphic.ColorFacts();
  TBitmap* B = Graphic.PixelBitmap();
  if (F.Converted || !B || B->Empty()) return;
  const TColorSettings S = ColorSettings();
  if (!S.Enabled) return;
  // Files without colour information are taken as sRGB, which needs no conversion for an sRGB display.
  if (!F.HasColorInformation() && S.DisplayProfile.empty()) return;
  std::string Problem;
  TProfile Source = F.HasColorInformation() ? SourceProfile(F, Problem) : TProfile(cmsCreate_sRGBProfile());
  if (!Source) {
    if (!Problem.empty()) WarnIgnored(Problem);
    return;
  }
  TProfile Target = DisplayProfile(S);
  const cmsColorSpaceSignature Space = cmsGetColorSpace(Source.get());
  const TPixelFormat Format = B->PixelFormat();
  const bool Paletted = Format == pf1bit || Format == pf4bit || Format == pf8bit;
  if (Paletted && (Space == cmsSigRgbData || Space == cmsSigGrayData)) {
    ConvertPalette(*B, Source.get(), Target.get());
  } else if ((Format == pf24bit || Format == pf32bit) && Space == cmsSigRgbData) {
    ConvertPixels(*B, Source.get(), Target.get());
  } else if (Format == pf24bit || Format == pf32bit || Paletted) {
    // A CMYK or Lab profile on pixels decoded to RGB without it (no decoder used it): left as decoded.
    if (!(Space == cmsSigCmykData && !F.Profile.empty()))
      WarnIgnored("the colour profile does not fit the colours of the image");
    return;
  } else {
    return;
  }
  F.Converted = true;
}

bool ConvertWideRowsToDisplay(const TColorFacts& Facts, std::uint8_t* Rows, std::size_t Stride, int Width,
                              int Height) {
  const TColorSettings S = ColorSettings();
  if (!S.Enabled || Width <= 0 || Height <= 0) return true;
  if (!Facts.HasColorInformation() && S.DisplayProfile.empty()) return true;
  std::string Problem;
  TProfile Source =
      Facts.HasColorInformation() ? SourceProfile(Facts, Problem) : TProfile(cmsCreate_sRGBProfile());
  if (!Source) return false;
  TProfile Target = DisplayProfile(S);
  const cmsColorSpaceSignature Space = cmsGetColorSpace(Source.get());
  const auto Count = static_cast<cmsUInt32Number>(Width);
  if (Space == cmsSigRgbData) {
    TTransform T = MakeTransform(Source.get(), TYPE_RGBA_16, Target.get(), TYPE_RGBA_16, cmsFLAGS_COPY_ALPHA);
    if (!T) return false;
    const auto Bytes = static_cast<cmsUInt32Number>(Stride);
    cmsDoTransformLineStride(T.get(), Rows, Rows, Count, static_cast<cmsUInt32Number>(Height), Bytes, Bytes,
                             0, 0);
    return true;
  }
  if (Space != cmsSigGrayData) return false;
  // Gray through its profile a row at a time: the gray words out of the pixels, RGB back into them.
  TTransform T = MakeTransform(Source.get(), TYPE_GRAY_16, Target.get(), TYPE_RGB_16);
  if (!T) return false;
  std::vector<std::uint16_t> Gray(static_cast<std::size_t>(Width)), Rgb(static_cast<std::size_t>(Width) * 3);
  for (int y = 0; y < Height; ++y) {
    auto* Row = reinterpret_cast<std::uint16_t*>(Rows + std::size_t(y) * Stride);
    for (std::size_t x = 0; x < std::size_t(Width); ++x)
      Gray[x] = Row[4 * x];
    cmsDoTransform(T.get(), Gray.data(), Rgb.data(), Count);
    for (std::size_t x = 0; x < std::size_t(Width); ++x)
      std::copy_n(&Rgb[3 * x], 3, &Row[4 * x]);
  }
  return true;
}

std::shared_ptr<TProfileRows> ProfileRowsFor(const TConversion& C, TColorFacts* Facts) {
  // (Only onto a plain gray ramp: the rows write the display's levels as its indices.)
  if ((C.InLayout == clGray || C.InLayout == clGrayAlpha) && C.InBits == 16 && C.OutLayout == clGray &&
      C.OutBits == 8 && C.OutSamples == 1 && !C.OutOptions.Contains(roGamma)) {
    // 16-bit gray through its profile at full depth, so the reduction to 8 bits comes last.
    const TColorSettings S = ColorSettings();
    if (!Facts || Facts->Profile.empty() || !S.Enabled) return nullptr;
    TProfile Source = OpenProfile(Facts->Profile);
    if (!Source || cmsGetColorSpace(Source.get()) != cmsSigGrayData) return nullptr;
    TProfile Target = DisplayProfile(S);
    TTransform T = MakeTransform(Source.get(), TYPE_GRAY_16, Target.get(), TYPE_RGB_8, cmsFLAGS_NOOPTIMIZE);
    if (!T) return nullptr;
    Facts->Converted = true;
    return std::make_shared<TGray16Rows>(T.get(), C);
  }
  const bool ColourTarget =
      C.OutLayout == clRGB || C.OutLayout == clRGBA || C.OutLayout == clBGR || C.OutLayout == clBGRA;
  if (!ColourTarget || C.OutBits != 8 || (C.InBits != 8 && C.InBits != 16)) return nullptr;
  const TColorSettings S = ColorSettings();
  const cmsUInt32Number Wide = C.InBits == 16 ? 2 : 1;
  if (C.InLayout == clCIELab && Facts) {
    // L*a*b* values of a file are absolute: always through the Lab profile, to the display (or sRGB when
    // off). A colour manager of no graphic keeps its plain routines.
    TProfile Lab(cmsCreateLab4Profile(nullptr));
    TProfile Target = S.Enabled ? DisplayProfile(S) : TProfile(cmsCreate_sRGBProfile());
    TTransform T(cmsCreateTransform(Lab.get(), TYPE_Lab_DBL, Target.get(), TYPE_RGB_8,
                                    INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!T) return nullptr;
    if (Facts && S.Enabled) Facts->Converted = true;
    return std::make_shared<TLcmsRows>(TLcmsRows::rkLab, C, std::move(T));
  }
  if (!Facts || Facts->Profile.empty() || !S.Enabled) return nullptr;
  const bool CMYK = C.InLayout == clCMYK;
  const bool RGB16 = (C.InLayout == clRGB || C.InLayout == clRGBA) && C.InBits == 16;
  if (!CMYK && !RGB16) return nullptr;
  TProfile Source = OpenProfile(Facts->Profile);
  if (!Source) return nullptr; // the load step after the decoder reports it
  if (cmsGetColorSpace(Source.get()) != (CMYK ? cmsSigCmykData : cmsSigRgbData)) return nullptr;
  TProfile Target = DisplayProfile(S);
  cmsUInt32Number In = CMYK ? (COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(Wide))
                            : (COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | BYTES_SH(2) |
                               ENDIAN16_SH(C.InOptions.Contains(roSwapBytes) ? 1 : 0));
  // The finer table keeps CMYK and 16-bit sources within a small fraction of a level of the exact result.
  TTransform T = MakeTransform(Source.get(), In, Target.get(), TYPE_RGB_8,
                               CMYK ? cmsFLAGS_GRIDPOINTS(33) : cmsFLAGS_HIGHRESPRECALC);
  if (!T) return nullptr;
  Facts->Converted = true;
  return std::make_shared<TLcmsRows>(CMYK ? TLcmsRows::rkCMYK : TLcmsRows::rkRGB16, C, std::move(T));
}

} // namespace pictoria
