#pragma once
// The colour manager: turns rows of decoded file samples into rows of the bitmap's pixel format.
#include "color/ColorTypes.h"
#include "platform/Bitmap.h"
#include "platform/ColorFacts.h"
#include "platform/Exceptions.h"
#include "platform/Palette.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pictoria {

class TProfileRows;

class EColorConversionError : public Exception {
public:
  using Exception::Exception;
  const char* ClassName() const override { return "EColorConversionError"; }
};

// Source of one row: one pointer for interleaved samples, one per plane for planar samples.
using TSourceRow = std::span<const std::uint8_t* const>;

// One conversion: what a row of the file holds and what the bitmap's scan line takes.
struct TConversion {
  TColorLayout InLayout = clRGB;
  std::uint8_t InBits = 8;
  std::uint8_t InSamples = 3;
  TRowOptions InOptions;
  TColorLayout OutLayout = clBGR;
  std::uint8_t OutBits = 8;
  std::uint8_t OutSamples = 3;
  TRowOptions OutOptions;
};

// The contract, for a reader's author:
// - Bits are 1..16 and samples 1..4 on each side; a layout pair without a row routine raises
//   "Could not find a proper method" when a row is converted.
// - Alpha: clGrayAlpha, clRGBA and clBGRA carry it (the last sample); roAlpha on each side is set
//   from the layout, whatever a reader passes.
// - Indexed and non-indexed sides must match: a source of clIndexed, clGray or clGrayAlpha goes to
//   a target of clIndexed or clGray (a paletted bitmap), every other source to a non-indexed target;
//   anything else raises the indexed-mismatch error. Gray sources therefore need a palette: give
//   the bitmap GrayRampPalette.
// - Palettes: PaletteFromTable reads the file's colour table as packed entries (one pointer) or as
//   planes (one pointer per colour component, the plPlanar layouts), 8 or 16 bits per component;
//   Count is the number of entries the file holds.
// - GrayRampPalette(MinIsWhite): a ramp of 2^(OutBits x OutSamples) levels (at most 256), black to
//   white, or white to black when MinIsWhite (files whose sample 0 means white); gamma applies when
//   the target options hold roGamma.
// - Rounding is to nearest, halves to even; integer rescaling of indices truncates.
class TColorManager {
public:
  TColorManager();

  std::uint8_t InBits() const { return FInBits; }
  void SetInBits(std::uint8_t Value);
  std::uint8_t OutBits() const { return FOutBits; }
  void SetOutBits(std::uint8_t Value);
  std::uint8_t InSamples() const { return FInSamples; }
  void SetInSamples(std::uint8_t Value);
  std::uint8_t OutSamples() const { return FOutSamples; }
  void SetOutSamples(std::uint8_t Value);
  TColorLayout InLayout() const { return FInLayout; }
  void SetInLayout(TColorLayout Value);
  TColorLayout OutLayout() const { return FOutLayout; }
  void SetOutLayout(TColorLayout Value);
  TRowOptions InOptions() const { return FInOptions; }
  void SetInOptions(TRowOptions Value) { FInOptions = Value; }
  TRowOptions OutOptions() const { return FOutOptions; }
  void SetOutOptions(TRowOptions Value) { FOutOptions = Value; }

  // Sets the whole conversion at once; each value is checked as its setter checks it, in the order
  // bits, samples, layouts, options. Returns the target's pixel format.
  TPixelFormat Configure(const TConversion& Conversion);

  // Bytes per pixel when ConvertLine of whole interleaved rows only copies them, else 0: a reader
  // may then have them decoded straight into the scan lines.
  std::size_t CopiedPixelBytes();

  TPixelFormat OutPixelFormat() const;
  TPixelFormat InPixelFormat() const;

  // Converts Count pixels of one row into Target, writing only the pixels Mask selects.
  void ConvertLine(TSourceRow Source, void* Target, std::uint32_t Count, std::uint8_t Mask = 0xFF);
  void ConvertLine(const void* Source, void* Target, std::uint32_t Count, std::uint8_t Mask = 0xFF) {
    const std::uint8_t* One[1] = {static_cast<const std::uint8_t*>(Source)};
    ConvertLine(TSourceRow(One), Target, Count, Mask);
  }
  // An array of plane pointers must reach the planar form, not decay into one interleaved pointer.
  template <class T, std::size_t N>
  void ConvertLine(T* const (&Planes)[N], void* Target, std::uint32_t Count, std::uint8_t Mask = 0xFF) {
    const std::uint8_t* Row[N];
    for (std::size_t I = 0; I < N; ++I)
      Row[I] = static_cast<const std::uint8_t*>(static_cast<const void*>(Planes[I]));
    ConvertLine(TSourceRow(Row), Target, Count, Mask);
  }

  // The colour facts of the graphic being loaded (not owned): with a profile, or for CIE L*a*b*, rows go
  // through colour management instead of the plain routines.
  void SetColorFacts(TColorFacts* Facts) {
    FColorFacts = Facts;
    FStale = true;
  }
  // Whether rows go through a profile; settles the conversion first, so a reader can ask before its
  // first row (and leave the pixels to it rather than convert them a second time).
  bool UsesProfile() {
    Refresh();
    return FProfileRows != nullptr;
  }

  // Builds the bitmap palette from a colour table of the file with Count entries.
  TPalette PaletteFromTable(std::span<const void* const> Data, TPaletteTableLayout Layout,
                            std::uint32_t Count, bool BGROrder);
  TPalette PaletteFromTable(const void* Data, TPaletteTableLayout Layout, std::uint32_t Count,
                            bool BGROrder) {
    const void* One[1] = {Data};
    return PaletteFromTable(std::span<const void* const>(One), Layout, Count, BGROrder);
  }
  // An array of plane pointers must reach the planar form, not decay into one table pointer.
  template <class T, std::size_t N>
  TPalette PaletteFromTable(T* const (&Planes)[N], TPaletteTableLayout Layout, std::uint32_t Count,
                            bool BGROrder) {
    const void* Data[N];
    for (std::size_t I = 0; I < N; ++I)
      Data[I] = static_cast<const void*>(Planes[I]);
    return PaletteFromTable(std::span<const void* const>(Data), Layout, Count, BGROrder);
  }
  TPalette GrayRampPalette(bool MinIsWhite);

  void SetGammaValues(float ImageGammaValue, float ScreenGammaValue);
  void SetYCbCrValues(std::span<const float> Weights, std::uint8_t HSubsampling, std::uint8_t VSubsampling);
  void SetYCbCrValues(std::initializer_list<float> Weights, std::uint8_t HSubsampling,
                      std::uint8_t VSubsampling) {
    SetYCbCrValues(std::span<const float>(Weights.begin(), Weights.size()), HSubsampling, VSubsampling);
  }

  // State, readable for tests and readers.
  bool Stale() const { return FStale; }
  float ImageGamma() const { return FImageGamma; }
  float ScreenGamma() const { return FScreenGamma; }
  const std::array<std::uint8_t, 256>& GammaMap() const { return FGammaMap; }
  const std::array<float, 3>& LumaWeights() const { return FLumaWeights; }
  std::uint8_t SubsamplingH() const { return FSubsamplingH; }
  std::uint8_t SubsamplingV() const { return FSubsamplingV; }
  const std::vector<std::int32_t>& RedFromCr() const { return FRedFromCr; }
  const std::vector<std::int32_t>& BlueFromCb() const { return FBlueFromCb; }
  const std::vector<std::int32_t>& GreenFromCr() const { return FGreenFromCr; }
  const std::vector<std::int32_t>& GreenFromCb() const { return FGreenFromCb; }

  using TRowConverter = void (TColorManager::*)(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                                std::uint8_t Mask);
  TRowConverter RowConverter() const { return FRowConverter; }

  // Row routines (bound into RowConverter by ChooseConverter).
  void RowIndexedPacked(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowIndexed16To16(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowIndexed16ToPacked(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowIndexedPackedTo16(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowGrayWide(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowRGBToRGB(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowRGBToBGR(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowBGRToRGB(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowBGRToBGR(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowCMYKToRGB(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowCMYKToBGR(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowLabToRGB(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowLabToBGR(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowYCbCrToRGB(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowYCbCrToBGR(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowPhotoYCCToRGB(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);
  void RowPhotoYCCToBGR(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask);

private:
  void ChooseConverter();
  // Chooses again when stale or when the colour facts changed (a new load, a profile found).
  void Refresh();
  void BuildChromaTables();
  // Shared body of the four YCbCr and Photo YCC row routines.
  void YCCFamily(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask, bool ToBGR,
                 bool Photo);
  [[noreturn]] static void RaiseConversionError(const std::string& Message);

  bool FStale = true;
  std::uint8_t FInBits = 8;
  std::uint8_t FOutBits = 8;
  std::uint8_t FInSamples = 3;
  std::uint8_t FOutSamples = 3;
  float FImageGamma = 1.0f;
  float FScreenGamma = 2.2f;
  std::array<std::uint8_t, 256> FGammaMap{};
  std::array<float, 3> FLumaWeights{0.299f, 0.587f, 0.114f};
  std::uint8_t FSubsamplingH = 1;
  std::uint8_t FSubsamplingV = 1;
  std::vector<std::int32_t> FRedFromCr;
  std::vector<std::int32_t> FBlueFromCb;
  std::vector<std::int32_t> FGreenFromCr;
  std::vector<std::int32_t> FGreenFromCb;
  // Chroma factors of the last BuildChromaTables, used by the 16-bit YCbCr path.
  float FCrR = 1.402f;
  float FCrG = 0.714136f;
  float FCbB = 1.772f;
  float FCbG = 0.344136f;
  TColorLayout FInLayout = clRGB;
  TColorLayout FOutLayout = clBGR;
  TRowConverter FRowConverter = nullptr;
  TRowOptions FInOptions;
  TRowOptions FOutOptions;
  TColorFacts* FColorFacts = nullptr;
  std::shared_ptr<TProfileRows> FProfileRows;
  std::size_t FFactsProfileSize = 0;
  bool FFactsConverted = false;
};

} // namespace pictoria
