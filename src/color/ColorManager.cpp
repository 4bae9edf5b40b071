/*
 * Turns rows of decoded file samples into rows of the bitmap's pixel format through TColorManager.
 * The setters check their values and mark the manager stale. ConvertLine calls Refresh before
 * every row, and Refresh calls ChooseConverter when the manager is stale or the colour facts
 * changed. ChooseConverter binds one row routine as a member pointer and may add a profile path,
 * which then takes precedence. The same settings also drive the gamma map, the YCbCr chroma tables
 * and the two palette builders.
 */
#include "color/ColorManager.h"

#include "color/ColorProfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pictoria {

namespace {

// Messages given to EColorConversionError by the setters, ChooseConverter, ConvertLine and
// SetYCbCrValues.
const char* const SBitsInvalid = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
const char* const SSamplesInvalid = "Sample count per pixel does not correspond to the given color scheme.";
const char* const SIndexedMismatch =
    "Conversion between indexed and non-indexed pixel formats is not supported.";
const char* const SNoMethod = "Color conversion failed. Could not find a proper method.";
const char* const SSubsamplingInvalid = "Subsampling value is invalid. Allowed are 1, 2 and 4.";
const char* const SSubsamplingOrder = "Vertical subsampling value must be <= horizontal subsampling value.";

// Round to nearest, halves to the even neighbour (the default floating point rounding mode).
long double Nearest(long double X) {
  // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4; another active mode would change
  // every rounded table value.
  return std::nearbyint(X);
}

// These sources need a paletted target; clGrayAlpha counts here, although ChooseConverter's target
// test admits only clIndexed and clGray.
bool IsIndexedSide(TColorLayout Layout) {
  return Layout == clIndexed || Layout == clGray || Layout == clGrayAlpha;
}

// Used by ChooseConverter to force roAlpha on both sides, overriding whatever options a reader
// set.
bool HasAlpha(TColorLayout Layout) {
  return Layout == clGrayAlpha || Layout == clRGBA || Layout == clBGRA;
}

bool IsRGBTarget(TColorLayout Layout) {
  return Layout == clRGB || Layout == clRGBA;
}
bool IsBGRTarget(TColorLayout Layout) {
  return Layout == clBGR || Layout == clBGRA;
}

// Depends on bits and samples only, never on layout; for example 1 sample of 12 bits gives pf8bit,
// 3 samples of 5 bits give pf15bit, and 2 samples always give pfCustom.
TPixelFormat PixelFormatOf(std::uint8_t Bits, std::uint8_t Samples) {
  switch (Samples) {
  case 1:
    if (Bits == 1) return pf1bit;
    if (Bits >= 2 && Bits <= 4) return pf4bit;
    if (Bits >= 8 && Bits <= 16) return pf8bit;
    return pfCustom;
  case 3:
    if (Bits >= 1 && Bits <= 5) return pf15bit;
    if (Bits >= 6 && Bits <= 16) return pf24bit;
    return pfCustom;
  case 4:
    if (Bits >= 8 && Bits <= 16) return pf32bit;
    return pfCustom;
  default:
    return pfCustom;
  }
}

} // namespace

// Fills FGammaMap at once, so palettes and rows built before any SetGammaValues call still find a
// complete map.
TColorManager::TColorManager() {
  SetGammaValues(1.0f, 2.2f);
  FStale = true;
}

// Declared [[noreturn]], so a failed check never continues into the assignments after it.
void TColorManager::RaiseConversionError(const std::string& Message) {
  throw EColorConversionError(Message);
}

// The range is checked before any state changes. Only a real change marks the manager stale, so
// repeating the same values forces no new choice.
void TColorManager::SetInBits(std::uint8_t Value) {
  if (Value < 1 || Value > 16) RaiseConversionError(SBitsInvalid);
  if (Value != FInBits) {
    FInBits = Value;
    FStale = true;
  }
}

void TColorManager::SetOutBits(std::uint8_t Value) {
  if (Value < 1 || Value > 16) RaiseConversionError(SBitsInvalid);
  if (Value != FOutBits) {
    FOutBits = Value;
    FStale = true;
  }
}

// Any count from 1 to 4 is accepted here; whether it fits the layout is not checked in this
// setter.
void TColorManager::SetInSamples(std::uint8_t Value) {
  if (Value < 1 || Value > 4) RaiseConversionError(SSamplesInvalid);
  if (Value != FInSamples) {
    FInSamples = Value;
    FStale = true;
  }
}

void TColorManager::SetOutSamples(std::uint8_t Value) {
  if (Value < 1 || Value > 4) RaiseConversionError(SSamplesInvalid);
  if (Value != FOutSamples) {
    FOutSamples = Value;
    FStale = true;
  }
}

// Layouts are not validated here; an unusable pair surfaces at the next Refresh, in
// ChooseConverter or in ConvertLine.
void TColorManager::SetInLayout(TColorLayout Value) {
  if (Value != FInLayout) {
    FInLayout = Value;
    FStale = true;
  }
}

void TColorManager::SetOutLayout(TColorLayout Value) {
  if (Value != FOutLayout) {
    FOutLayout = Value;
    FStale = true;
  }
}

// If a later setter throws, the values applied by the earlier setters stay in place.
TPixelFormat TColorManager::Configure(const TConversion& C) {
  SetInBits(C.InBits);
  SetOutBits(C.OutBits);
  SetInSamples(C.InSamples);
  SetOutSamples(C.OutSamples);
  SetInLayout(C.InLayout);
  SetOutLayout(C.OutLayout);
  // The options setters never mark the manager stale, so a change of options alone does not make
  // Refresh choose again.
  SetInOptions(C.InOptions);
  SetOutOptions(C.OutOptions);
  return OutPixelFormat();
}

TPixelFormat TColorManager::OutPixelFormat() const {
  return PixelFormatOf(FOutBits, FOutSamples);
}
TPixelFormat TColorManager::InPixelFormat() const {
  return PixelFormatOf(FInBits, FInSamples);
}

// Compares against the profile size and Converted flag recorded at the end of the last
// ChooseConverter; the facts object itself is not owned here.
void TColorManager::Refresh() {
  // A new load (its colour facts cleared or a profile found) chooses again.
  if (FColorFacts &&
      (FColorFacts->Profile.size() != FFactsProfileSize || FColorFacts->Converted != FFactsConverted))
    FStale = true;
  if (FStale) ChooseConverter();
}

void TColorManager::ConvertLine(TSourceRow Source, void* Target, std::uint32_t Count, std::uint8_t Mask) {
  Refresh();
  // A profile path is only built when a plain routine exists, so this null check also covers the
  // profile branch.
  if (FRowConverter == nullptr) RaiseConversionError(SNoMethod);
  if (FProfileRows) return FProfileRows->Convert(Source, static_cast<std::uint8_t*>(Target), Count, Mask);
  (this->*FRowConverter)(Source, static_cast<std::uint8_t*>(Target), Count, Mask);
}

// The routine is reset first, so a choice that throws leaves no old routine bound. FStale also
// stays true, so the next Refresh tries the choice again.
void TColorManager::ChooseConverter() {
  FRowConverter = nullptr;
  const bool InIndexed = IsIndexedSide(FInLayout);
  // Only clIndexed and clGray count as indexed targets, so a clGray source with a clGrayAlpha
  // target raises the mismatch.
  const bool OutIndexed = FOutLayout == clIndexed || FOutLayout == clGray;
  if (InIndexed != OutIndexed) RaiseConversionError(SIndexedMismatch);

  FInOptions.Set(roAlpha, HasAlpha(FInLayout));
  FOutOptions.Set(roAlpha, HasAlpha(FOutLayout));

  const bool ToRGB = IsRGBTarget(FOutLayout);
  const bool ToBGR = IsBGRTarget(FOutLayout);
  // Leaves FRowConverter null for a target outside both the RGB and BGR families, for example
  // clCMYK, which ConvertLine then reports as SNoMethod.
  auto Pick = [&](TRowConverter RGB, TRowConverter BGR) {
    if (ToRGB)
      FRowConverter = RGB;
    else if (ToBGR)
      FRowConverter = BGR;
  };

  switch (FInLayout) {
  // The routine depends on which sides hold 16 bits; for example 4 bits in and 8 bits out select
  // RowIndexedPacked.
  case clIndexed:
    if (FInBits == 16 && FOutBits == 16)
      FRowConverter = &TColorManager::RowIndexed16To16;
    else if (FInBits == 16)
      FRowConverter = &TColorManager::RowIndexed16ToPacked;
    else if (FOutBits == 16)
      FRowConverter = &TColorManager::RowIndexedPackedTo16;
    else
      FRowConverter = &TColorManager::RowIndexedPacked;
    break;
  // With 16 bits on either side, both sides need at least 8 bits; for example 16 bits in and 4
  // bits out bind no routine.
  case clGray:
    if (FInBits != 16 && FOutBits != 16)
      FRowConverter = &TColorManager::RowIndexedPacked;
    else if (FInBits >= 8 && FOutBits >= 8)
      FRowConverter = &TColorManager::RowGrayWide;
    break;
  // Binds a routine only when each side is exactly 8 or 16 bits wide.
  case clGrayAlpha:
    if ((FInBits == 8 || FInBits == 16) && (FOutBits == 8 || FOutBits == 16))
      FRowConverter = &TColorManager::RowGrayWide;
    break;
  case clRGB:
  case clRGBA:
    Pick(&TColorManager::RowRGBToRGB, &TColorManager::RowRGBToBGR);
    break;
  case clBGR:
  case clBGRA:
    Pick(&TColorManager::RowBGRToRGB, &TColorManager::RowBGRToBGR);
    break;
  case clCMYK:
    Pick(&TColorManager::RowCMYKToRGB, &TColorManager::RowCMYKToBGR);
    break;
  case clCIELab:
    Pick(&TColorManager::RowLabToRGB, &TColorManager::RowLabToBGR);
    break;
  case clYCbCr:
    // The tables are rebuilt on each choice, so weights from SetYCbCrValues, which does not mark
    // the manager stale, apply only after something else does.
    BuildChromaTables();
    Pick(&TColorManager::RowYCbCrToRGB, &TColorManager::RowYCbCrToBGR);
    break;
  case clPhotoYCC:
    BuildChromaTables();
    Pick(&TColorManager::RowPhotoYCCToRGB, &TColorManager::RowPhotoYCCToBGR);
    break;
  default:
    break;
  }
  // CMYK with a profile, CIE L*a*b* and 16-bit RGB with a profile go through colour management.
  FProfileRows = FRowConverter ? ProfileRowsFor(TConversion{FInLayout, FInBits, FInSamples, FInOptions,
                                                            FOutLayout, FOutBits, FOutSamples, FOutOptions},
                                                FColorFacts)
                               : nullptr;
  // Snapshot used by Refresh to notice a new load or a newly found profile.
  FFactsProfileSize = FColorFacts ? FColorFacts->Profile.size() : 0;
  FFactsConverted = FColorFacts && FColorFacts->Converted;
  // Cleared last, so an exception anywhere above leaves the manager stale.
  FStale = false;
}

// Non-positive gammas fall back to 1.0 and 2.2. With those defaults E is 1/2.2, and I = 128 maps
// to (128/255)^0.4545 × 255 ≈ 186.4, which becomes 186.
void TColorManager::SetGammaValues(float ImageGammaValue, float ScreenGammaValue) {
  FImageGamma = ImageGammaValue > 0 ? ImageGammaValue : 1.0f;
  FScreenGamma = ScreenGammaValue > 0 ? ScreenGammaValue : 2.2f;
  const long double E =
      1.0L / (static_cast<long double>(FImageGamma) * static_cast<long double>(FScreenGamma));
  // Every consumer (colour rows, palettes, gray ramps) looks the map up with 8-bit intensities and
  // expects 8-bit results, so the map always spans 0..255 on both sides, whatever the sample widths.
  for (int I = 0; I <= 255; ++I) {
    // The end points are fixed for any exponent: 0 maps to 0 and 255 maps to 255.
    const long double V = Nearest(std::pow(static_cast<long double>(I) / 255.0L, E) * 255.0L);
    FGammaMap[I] = static_cast<std::uint8_t>(std::clamp(V, 0.0L, 255.0L));
  }
}

void TColorManager::SetYCbCrValues(std::span<const float> Weights, std::uint8_t HSubsampling,
                                   std::uint8_t VSubsampling) {
  // At most three weights are copied. Extra weights are ignored and missing ones keep their old
  // values, and the copy happens even when the subsampling check below then throws.
  for (std::size_t I = 0; I < Weights.size() && I < FLumaWeights.size(); ++I)
    FLumaWeights[I] = Weights[I];
  auto Valid = [](std::uint8_t V) { return V == 1 || V == 2 || V == 4; };
  if (!Valid(HSubsampling) || !Valid(VSubsampling)) RaiseConversionError(SSubsamplingInvalid);
  // For example H = 4 with V = 1 passes, while H = 2 with V = 4 is rejected.
  if (HSubsampling < VSubsampling) RaiseConversionError(SSubsamplingOrder);
  FSubsamplingH = HSubsampling;
  FSubsamplingV = VSubsampling;
}

void TColorManager::BuildChromaTables() {
  const float Kr = FLumaWeights[0];
  const float Kg = FLumaWeights[1];
  const float Kb = FLumaWeights[2];
  // With Kr = 0.299 and Kg = 0.587 this gives FCrR = 1.402 and FCrG = 0.299 × 1.402 / 0.587 ≈
  // 0.714136, the member defaults.
  FCrR = 2 - 2 * Kr;
  FCrG = Kr * FCrR / Kg;
  FCbB = 2 - 2 * Kb;
  FCbG = Kb * FCbB / Kg;
  FRedFromCr.resize(256);
  FBlueFromCb.resize(256);
  FGreenFromCr.resize(256);
  FGreenFromCb.resize(256);
  // The table entry at the neutral index is zero. For example, for YCbCr with default weights, I =
  // 255 gives Dr = 127 and a red offset of 1.402 × 127 ≈ 178.
  const int NeutralCr = FInLayout == clPhotoYCC ? 137 : 128;
  const int NeutralCb = FInLayout == clPhotoYCC ? 156 : 128;
  // Weights that make a factor infinite or undefined (Kg = 0) must not reach the integer conversion.
  auto ToInt = [](long double X) {
    if (!std::isfinite(X)) return std::int32_t{0};
    // The clamp keeps the value inside the int32 range before the cast.
    return static_cast<std::int32_t>(std::clamp(Nearest(X), -1.0e9L, 1.0e9L));
  };
  for (int I = 0; I < 256; ++I) {
    const long double Dr = I - NeutralCr;
    const long double Db = I - NeutralCb;
    FRedFromCr[I] = ToInt(static_cast<long double>(FCrR) * Dr);
    FBlueFromCb[I] = ToInt(static_cast<long double>(FCbB) * Db);
    // The green contributions are stored negated, so a row routine only adds table entries.
    FGreenFromCr[I] = -ToInt(static_cast<long double>(FCrG) * Dr);
    FGreenFromCb[I] = -ToInt(static_cast<long double>(FCbG) * Db);
  }
}

TPalette TColorManager::PaletteFromTable(std::span<const void* const> Data, TPaletteTableLayout Layout,
                                         std::uint32_t Count, bool BGROrder) {
  // Every layout in the enum range from plPacked16x3 to plPlanar16x4 is read as 16 bits per
  // component.
  const bool Wide = Layout >= plPacked16x3 && Layout <= plPlanar16x4;
  const bool Planar =
      Layout == plPlanar8x3 || Layout == plPlanar8x4 || Layout == plPlanar16x3 || Layout == plPlanar16x4;
  const unsigned Step = (Layout == plPacked8x4 || Layout == plPacked16x4) ? 4 : 3;
  const bool Gamma = FOutOptions.Contains(roGamma);
  const bool Swap = FInOptions.Contains(roSwapBytes);

  // The table pointers the layout needs; a missing one means there is nothing to read.
  const std::uint8_t* Planes[3] = {nullptr, nullptr, nullptr};
  const std::size_t PlaneCount = Planar ? 3 : 1;
  // An unknown layout or too few pointers leaves every entry black instead of reading anything.
  bool Readable = Layout <= plPlanar16x4 && Data.size() >= PlaneCount;
  for (std::size_t I = 0; Readable && I < PlaneCount; ++I) {
    Planes[I] = static_cast<const std::uint8_t*>(Data[I]);
    Readable = Planes[I] != nullptr;
  }

  auto Value = [&](const std::uint8_t* Base, std::size_t Index) -> std::uint8_t {
    std::uint8_t V;
    if (Wide) {
      std::uint16_t W;
      std::memcpy(&W, Base + Index * 2, 2);
      if (Swap) W = static_cast<std::uint16_t>((W >> 8) | (W << 8));
      // Scaling truncates; for example 0x8000 gives 32768 × 255 / 65535 = 127.5, which becomes
      // 127.
      V = static_cast<std::uint8_t>(std::uint32_t{W} * 255 / 65535);
    } else {
      V = Base[Index];
    }
    // Byte swapping follows the source options, while gamma follows the target options and is
    // applied after scaling to 8 bits.
    return Gamma ? FGammaMap[V] : V;
  };
  // Entry K of the file's table (K below Count).
  auto FileEntry = [&](std::size_t K) {
    TPaletteEntry E;
    if (Planar) {
      E.peRed = Value(Planes[0], K);
      E.peGreen = Value(Planes[1], K);
      E.peBlue = Value(Planes[2], K);
    } else {
      // The middle component is always green, and BGROrder swaps only the first and third. In
      // 4-step layouts the fourth component is skipped.
      const std::uint8_t First = Value(Planes[0], K * Step);
      E.peGreen = Value(Planes[0], K * Step + 1);
      const std::uint8_t Third = Value(Planes[0], K * Step + 2);
      E.peRed = BGROrder ? Third : First;
      E.peBlue = BGROrder ? First : Third;
    }
    return E;
  };

  std::array<TPaletteEntry, 256> Entries{};
  // Entries past Count, or past 256, stay zero (black).
  std::size_t N = std::min<std::uint32_t>(Count, 256);
  if (Readable)
    for (std::size_t K = 0; K < N; ++K)
      Entries[K] = FileEntry(K);

  if (FOutBits <= 8) {
    const std::uint32_t T = (1u << FOutBits) - 1;
    const std::uint32_t S = (1u << FInBits) - 1;
    // Remapping happens only for targets of 8 bits or fewer whose index range differs from the
    // source range.
    if (S != T) {
      if (S > 255) {
        // Wide indices are rescaled to the target range by the row routine (v * T div S), so target
        // entry t stands for file index t * S div T; take that colour straight from the file's table
        // when the table has it, black otherwise. The 256-entry working palette is never overrun.
        for (std::uint32_t Tt = 0; Tt <= T; ++Tt) {
          // For example 16-bit input and 8-bit output give S = 65535 and T = 255, so target entry
          // t reads file entry t × 257.
          const std::uint32_t K = Tt * S / T;
          Entries[Tt] = (Readable && K < Count) ? FileEntry(K) : TPaletteEntry{};
        }
      } else if (S < T) {
        // Going downward is required because the source index t × S / T is at most t, so it is
        // read before being overwritten. For example 2 bits in and 8 bits out give entry t = entry
        // t × 3 / 255.
        for (std::uint32_t Tt = T + 1; Tt-- > 0;)
          Entries[Tt] = Entries[Tt * S / T];
      } else {
        // Going upward is required because t × S / T is at least t. For example 8 bits in and 4
        // bits out give entry t = entry 17t.
        for (std::uint32_t Tt = 0; Tt <= T; ++Tt)
          Entries[Tt] = Entries[Tt * S / T];
      }
      // After remapping the palette holds 2^OutBits entries, regardless of Count.
      N = T + 1;
    }
  }
  return TPalette(
      std::vector<TPaletteEntry>(Entries.begin(), Entries.begin() + static_cast<std::ptrdiff_t>(N)));
}

TPalette TColorManager::GrayRampPalette(bool MinIsWhite) {
  // For example OutBits 4 with one sample gives N = 16 and Step = 17, so the last level is 255;
  // OutBits 1 gives N = 2 and Step = 255.
  const unsigned B = std::min<unsigned>(unsigned{FOutBits} * FOutSamples, 8);
  const unsigned N = 1u << B;
  const unsigned Step = 255 / (N - 1);
  const bool Gamma = FOutOptions.Contains(roGamma);
  std::vector<TPaletteEntry> Entries(N);
  for (unsigned I = 0; I < N; ++I) {
    const std::uint8_t Level = Gamma ? FGammaMap[I * Step] : static_cast<std::uint8_t>(I * Step);
    // MinIsWhite only reverses where each level is stored, so the levels themselves stay the same.
    Entries[MinIsWhite ? N - 1 - I : I] = TPaletteEntry{Level, Level, Level, 0};
  }
  return TPalette(std::move(Entries));
}

} // namespace pictoria
