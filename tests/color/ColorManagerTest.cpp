// Colour manager: validation, converter selection, pixel formats, gamma map, chroma tables, palettes.
#include "color/ColorManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace pictoria {
namespace {

// The exact messages carried by EColorConversionError. The tests compare them whole, so a change
// of wording in the manager must be copied here.
const std::string SBits = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
const std::string SSamples = "Sample count per pixel does not correspond to the given color scheme.";
const std::string SMismatch = "Conversion between indexed and non-indexed pixel formats is not supported.";
const std::string SNoMethod = "Color conversion failed. Could not find a proper method.";
const std::string SSubInvalid = "Subsampling value is invalid. Allowed are 1, 2 and 4.";
const std::string SSubOrder = "Vertical subsampling value must be <= horizontal subsampling value.";

// Returns the message of the EColorConversionError that Fn throws, or "<no exception>" when Fn
// returns normally, so a failed EXPECT_EQ shows both texts. Other exception types are not caught
// and reach the test.
template <class F> std::string MessageOf(F&& Fn) {
  try {
    Fn();
  } catch (const EColorConversionError& E) {
    return E.Message();
  }
  return "<no exception>";
}

// Sets both layouts and both widths without running a selection. The setters do not check whether
// the two layouts go together, so any pair can be set up and the tests call Choose afterwards.
void Configure(TColorManager& M, TColorLayout In, TColorLayout Out, std::uint8_t InBits,
               std::uint8_t OutBits) {
  M.SetInLayout(In);
  M.SetOutLayout(Out);
  M.SetInBits(InBits);
  M.SetOutBits(OutBits);
}

// Runs the selection through a zero-length row.
void Choose(TColorManager& M) {
  // Byte only has to be a valid address for source and target alike. With a count of 0 the call
  // exists to trigger selection, which throws if no routine fits.
  std::uint8_t Byte = 0;
  M.ConvertLine(&Byte, &Byte, 0);
}

// The defaults are RGB in and BGR out, with 8 bits and 3 samples on each side. No converter is
// held and Stale is set, so the first ConvertLine selects one. The chroma tables stay empty until
// a YCbCr or Photo YCC selection.
TEST(ColorManagerTest, ConstructorDefaults) {
  TColorManager M;
  EXPECT_EQ(M.InBits(), 8);
  EXPECT_EQ(M.OutBits(), 8);
  EXPECT_EQ(M.InSamples(), 3);
  EXPECT_EQ(M.OutSamples(), 3);
  EXPECT_EQ(M.InLayout(), clRGB);
  EXPECT_EQ(M.OutLayout(), clBGR);
  EXPECT_TRUE(M.Stale());
  EXPECT_EQ(M.RowConverter(), nullptr);
  EXPECT_TRUE(M.InOptions().Empty());
  EXPECT_TRUE(M.OutOptions().Empty());
  EXPECT_FLOAT_EQ(M.ImageGamma(), 1.0f);
  EXPECT_FLOAT_EQ(M.ScreenGamma(), 2.2f);
  EXPECT_EQ(M.GammaMap()[0], 0);
  EXPECT_EQ(M.GammaMap()[255], 255);
  EXPECT_GT(M.GammaMap()[128], 128); // filled from the start: 1 / 2.2 brightens
  EXPECT_TRUE(M.RedFromCr().empty());
  EXPECT_EQ(M.SubsamplingH(), 1);
  EXPECT_EQ(M.SubsamplingV(), 1);
}

// One row of the selection table. Expected is a pointer to a member function, compared with the
// routine that selection stores in RowConverter.
struct TSelectionCase {
  TColorLayout In;
  TColorLayout Out;
  std::uint8_t InBits;
  std::uint8_t OutBits;
  TColorManager::TRowConverter Expected; // nullptr: no routine
};

TEST(ColorManagerTest, SelectionTable) {
  using C = TColorManager;
  // Reading the rows: indexed pairs pick by which side is 16-bit. Gray with 16 bits on either side
  // takes RowGrayWide, but 16 to 4 and 2 to 16 have no routine. 12-bit gray to 8 falls through to
  // RowIndexedPacked. RGB-family routines are chosen by channel order alone, and CMYK, Lab, YCbCr
  // and Photo YCC reach only RGB or BGR targets.
  const TSelectionCase Cases[] = {
      {clIndexed, clIndexed, 16, 16, &C::RowIndexed16To16},
      {clIndexed, clIndexed, 16, 8, &C::RowIndexed16ToPacked},
      {clIndexed, clIndexed, 16, 4, &C::RowIndexed16ToPacked},
      {clIndexed, clIndexed, 4, 16, &C::RowIndexedPackedTo16},
      {clIndexed, clIndexed, 8, 16, &C::RowIndexedPackedTo16},
      {clIndexed, clIndexed, 4, 8, &C::RowIndexedPacked},
      {clIndexed, clGray, 8, 8, &C::RowIndexedPacked},
      {clGray, clGray, 1, 8, &C::RowIndexedPacked},
      {clGray, clIndexed, 8, 8, &C::RowIndexedPacked},
      {clGray, clGray, 12, 8, &C::RowIndexedPacked},
      {clGray, clGray, 16, 8, &C::RowGrayWide},
      {clGray, clGray, 8, 16, &C::RowGrayWide},
      {clGray, clGray, 16, 16, &C::RowGrayWide},
      {clGray, clGray, 16, 4, nullptr},
      {clGray, clGray, 2, 16, nullptr},
      {clGrayAlpha, clIndexed, 8, 8, &C::RowGrayWide},
      {clGrayAlpha, clGray, 16, 8, &C::RowGrayWide},
      {clGrayAlpha, clGray, 4, 8, nullptr},
      {clGrayAlpha, clGray, 8, 12, nullptr},
      {clRGB, clRGB, 8, 8, &C::RowRGBToRGB},
      {clRGBA, clRGBA, 16, 8, &C::RowRGBToRGB},
      {clRGB, clBGR, 8, 8, &C::RowRGBToBGR},
      {clRGBA, clBGRA, 8, 8, &C::RowRGBToBGR},
      {clRGB, clBGR, 4, 8, &C::RowRGBToBGR}, // widths are the routine's business
      {clBGR, clRGBA, 8, 8, &C::RowBGRToRGB},
      {clBGRA, clBGR, 8, 8, &C::RowBGRToBGR},
      {clCMYK, clRGB, 8, 8, &C::RowCMYKToRGB},
      {clCMYK, clBGRA, 8, 8, &C::RowCMYKToBGR},
      {clCIELab, clRGBA, 8, 8, &C::RowLabToRGB},
      {clCIELab, clBGR, 8, 8, &C::RowLabToBGR},
      {clYCbCr, clRGB, 8, 8, &C::RowYCbCrToRGB},
      {clYCbCr, clBGR, 8, 8, &C::RowYCbCrToBGR},
      {clPhotoYCC, clRGBA, 8, 8, &C::RowPhotoYCCToRGB},
      {clPhotoYCC, clBGRA, 8, 8, &C::RowPhotoYCCToBGR},
      {clCMY, clBGR, 8, 8, nullptr},
      {clUnknown, clBGR, 8, 8, nullptr},
      {clRGB, clCMYK, 8, 8, nullptr},
      {clRGB, clUnknown, 8, 8, nullptr},
      {clYCbCr, clCIELab, 8, 8, nullptr},
  };
  // A fresh manager per row keeps options and earlier selections from leaking between cases.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << "In " << int(Case.In) << " Out " << int(Case.Out) << " bits "
                                    << int(Case.InBits) << "->" << int(Case.OutBits));
    TColorManager M;
    Configure(M, Case.In, Case.Out, Case.InBits, Case.OutBits);
    // A missing routine clears Stale but leaves RowConverter null, unlike the indexed mismatch in
    // the next test, where Stale stays set.
    if (Case.Expected == nullptr) {
      EXPECT_EQ(MessageOf([&] { Choose(M); }), SNoMethod);
      EXPECT_EQ(M.RowConverter(), nullptr);
      EXPECT_FALSE(M.Stale());
      // The failure repeats on every later row.
      EXPECT_EQ(MessageOf([&] { Choose(M); }), SNoMethod);
    } else {
      Choose(M);
      EXPECT_TRUE(M.RowConverter() == Case.Expected);
      EXPECT_FALSE(M.Stale());
    }
  }
}

// Gray and gray-alpha sit on the indexed side here. Each pair crosses between that group and the
// colour layouts.
TEST(ColorManagerTest, IndexedMismatchIsRaisedLazilyAndStaleStaysForRetry) {
  const TColorLayout Pairs[][2] = {
      {clRGB, clIndexed}, {clGray, clBGR}, {clGrayAlpha, clRGBA}, {clCMYK, clGray}};
  for (const auto& Pair : Pairs) {
    TColorManager M;
    M.SetInLayout(Pair[0]);
    M.SetOutLayout(Pair[1]); // no check in the setters
    // Selection throws SMismatch and keeps Stale true with no converter, so a corrected layout is
    // picked up on the next row.
    EXPECT_EQ(MessageOf([&] { Choose(M); }), SMismatch);
    EXPECT_TRUE(M.Stale());
    EXPECT_EQ(M.RowConverter(), nullptr);
  }
  TColorManager M;
  M.SetOutLayout(clIndexed);
  EXPECT_EQ(MessageOf([&] { Choose(M); }), SMismatch);
  // After the failed selection, setting BGR again makes the pair valid. The next ConvertLine
  // selects anew without any other reset.
  M.SetOutLayout(clBGR);
  const std::uint8_t Source[3] = {1, 2, 3};
  std::uint8_t Target[3] = {};
  // A count of 1 converts one 3-byte pixel: RGB 1, 2, 3 become BGR 3, 2, 1, checked at both ends.
  M.ConvertLine(Source, Target, 1);
  EXPECT_EQ(Target[0], 3);
  EXPECT_EQ(Target[2], 1);
  EXPECT_FALSE(M.Stale());
}

// Selection rewrites roAlpha in both option sets to match the layouts and leaves the other flags
// alone. RGB input drops it and BGRA output adds it. Then gray-alpha in sets it and plain gray out
// clears it.
TEST(ColorManagerTest, AlphaOptionFollowsLayoutsOnSelection) {
  TColorManager M;
  M.SetInOptions({roAlpha, roSwapBytes});
  M.SetOutOptions({roGamma});
  Configure(M, clRGB, clBGRA, 8, 8);
  Choose(M);
  EXPECT_EQ(M.InOptions(), TRowOptions{roSwapBytes});
  EXPECT_EQ(M.OutOptions(), (TRowOptions{roGamma, roAlpha}));
  M.SetInLayout(clGrayAlpha);
  M.SetOutLayout(clGray);
  Choose(M);
  EXPECT_TRUE(M.InOptions().Contains(roAlpha));
  EXPECT_FALSE(M.OutOptions().Contains(roAlpha));
}

// CopiedPixelBytes is checked without any selection. It is nonzero only for same layout, same
// width, no gamma and no swap that matters, and then it is the pixel size. Samples stay at the
// default 3, so the size follows the layout: BGRA at 16 bits gives 4 * 2 = 8. 8-bit gray to gray
// still gives 0.
TEST(ColorManagerTest, CopiedPixelBytesOnlyWhereRowsGoAcrossUnchanged) {
  struct TCase {
    TColorLayout In, Out;
    std::uint8_t InBits, OutBits;
    TRowOptions InOptions, OutOptions;
    std::size_t Bytes;
  } Cases[] = {
      {clBGR, clBGR, 8, 8, {}, {}, 3},
      {clRGB, clRGB, 8, 8, {}, {}, 3},
      {clBGRA, clBGRA, 8, 8, {}, {}, 4},
      {clBGRA, clBGRA, 16, 16, {}, {}, 8},
      {clBGR, clBGR, 8, 8, {}, {roGamma}, 0},       // gamma maps every sample
      {clBGR, clBGR, 16, 16, {roSwapBytes}, {}, 0}, // byte order changes
      {clBGR, clBGR, 8, 8, {roSwapBytes}, {}, 3},   // no bytes to swap at 8 bits
      {clRGB, clBGR, 8, 8, {}, {}, 0},              // red and blue trade places
      {clBGRA, clBGR, 8, 8, {}, {}, 0},             // alpha dropped
      {clBGR, clBGR, 16, 8, {}, {}, 0},             // narrowed
      {clCMYK, clBGR, 8, 8, {}, {}, 0},
      {clGray, clGray, 8, 8, {}, {}, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << int(C.In) << " -> " << int(C.Out) << " bits " << int(C.InBits) << "/"
                                    << int(C.OutBits));
    TColorManager M;
    M.SetInOptions(C.InOptions);
    M.SetOutOptions(C.OutOptions);
    Configure(M, C.In, C.Out, C.InBits, C.OutBits);
    EXPECT_EQ(M.CopiedPixelBytes(), C.Bytes);
  }
}

// Widths 1 to 16 and sample counts 1 to 4 are accepted. A rejected value throws and the previous
// one stays stored.
TEST(ColorManagerTest, SettersValidateAndKeepOldValue) {
  TColorManager M;
  M.SetInBits(4);
  M.SetOutBits(16);
  M.SetInSamples(1);
  M.SetOutSamples(4);
  for (int Bad : {0, 17, 255}) {
    EXPECT_EQ(MessageOf([&] { M.SetInBits(static_cast<std::uint8_t>(Bad)); }), SBits);
    EXPECT_EQ(MessageOf([&] { M.SetOutBits(static_cast<std::uint8_t>(Bad)); }), SBits);
  }
  EXPECT_EQ(M.InBits(), 4);
  EXPECT_EQ(M.OutBits(), 16);
  for (int Bad : {0, 5}) {
    EXPECT_EQ(MessageOf([&] { M.SetInSamples(static_cast<std::uint8_t>(Bad)); }), SSamples);
    EXPECT_EQ(MessageOf([&] { M.SetOutSamples(static_cast<std::uint8_t>(Bad)); }), SSamples);
  }
  EXPECT_EQ(M.InSamples(), 1);
  EXPECT_EQ(M.OutSamples(), 4);
  // Any width 1..16 passes the check, odd ones included.
  for (int Good : {1, 5, 12, 16}) {
    M.SetInBits(static_cast<std::uint8_t>(Good));
    EXPECT_EQ(M.InBits(), Good);
  }
}

// A setter called with the current value leaves Stale false. The option setters and SetYCbCrValues
// do not set it even with new values, as roSwapBytes and roGamma differ from the empty defaults.
TEST(ColorManagerTest, OnlyRealChangesMakeStale) {
  TColorManager M;
  Choose(M);
  ASSERT_FALSE(M.Stale());
  M.SetInBits(8);
  M.SetOutBits(8);
  M.SetInSamples(3);
  M.SetOutSamples(3);
  M.SetInLayout(clRGB);
  M.SetOutLayout(clBGR);
  M.SetInOptions({roSwapBytes});
  M.SetOutOptions({roGamma});
  M.SetYCbCrValues({0.2f, 0.7f, 0.1f}, 2, 1);
  EXPECT_FALSE(M.Stale());
  // Unary plus turns each captureless lambda into a plain function pointer, so all six share one
  // type and the initializer list can deduce it.
  const auto Steps = {
      +[](TColorManager& X) { X.SetInBits(16); },      +[](TColorManager& X) { X.SetOutBits(16); },
      +[](TColorManager& X) { X.SetInSamples(4); },    +[](TColorManager& X) { X.SetOutSamples(4); },
      +[](TColorManager& X) { X.SetInLayout(clBGR); }, +[](TColorManager& X) { X.SetOutLayout(clRGB); }};
  for (auto Step : Steps) {
    // Choose before each step clears Stale, so each step is shown to set it on its own.
    Choose(M);
    ASSERT_FALSE(M.Stale());
    Step(M);
    EXPECT_TRUE(M.Stale());
  }
  // A rejected value changes nothing.
  Choose(M);
  EXPECT_THROW(M.SetInBits(0), EColorConversionError);
  EXPECT_FALSE(M.Stale());
}

// One sample gives pf1bit at 1 bit, pf4bit at 2 to 4, pfCustom at 5 to 7 and pf8bit from 8 up.
// Three samples give pf15bit up to 5 bits and pf24bit from 6. Four samples need 8 or more for
// pf32bit, and two samples never map to a named format.
TEST(ColorManagerTest, PixelFormatMapping) {
  struct {
    std::uint8_t Samples, Bits;
    TPixelFormat Format;
  } const Cases[] = {
      {1, 1, pf1bit},   {1, 2, pf4bit},   {1, 3, pf4bit},   {1, 4, pf4bit},   {1, 5, pfCustom},
      {1, 7, pfCustom}, {1, 8, pf8bit},   {1, 12, pf8bit},  {1, 16, pf8bit},  {3, 1, pf15bit},
      {3, 5, pf15bit},  {3, 6, pf24bit},  {3, 8, pf24bit},  {3, 16, pf24bit}, {4, 8, pf32bit},
      {4, 16, pf32bit}, {4, 4, pfCustom}, {4, 7, pfCustom}, {2, 8, pfCustom}, {2, 1, pfCustom},
  };
  for (const auto& Case : Cases) {
    TColorManager M;
    // Both sides get the same values, so one expected format checks that In and Out follow the
    // same mapping.
    M.SetOutSamples(Case.Samples);
    M.SetOutBits(Case.Bits);
    M.SetInSamples(Case.Samples);
    M.SetInBits(Case.Bits);
    EXPECT_EQ(M.OutPixelFormat(), Case.Format) << int(Case.Samples) << " x " << int(Case.Bits);
    EXPECT_EQ(M.InPixelFormat(), Case.Format) << int(Case.Samples) << " x " << int(Case.Bits);
  }
  TColorManager M;
  M.SetInSamples(1);
  M.SetInBits(1);
  EXPECT_EQ(M.InPixelFormat(), pf1bit);
  EXPECT_EQ(M.OutPixelFormat(), pf24bit); // the sides are independent
}

TEST(ColorManagerTest, GammaMap) {
  TColorManager M;
  // 0.45455 * 2.2 is about 1, and every entry maps to itself. Together with the default pair, this
  // shows the exponent is 1 / (image gamma * screen gamma).
  M.SetGammaValues(0.45455f, 2.2f);
  for (int I = 0; I < 256; ++I)
    EXPECT_EQ(M.GammaMap()[I], I) << I;

  M.SetGammaValues(1.0f, 2.2f);
  const auto Reference = M.GammaMap();
  // (128 / 255) ^ (1 / 2.2) * 255 = 186.0...; 64 -> 136.0...
  EXPECT_EQ(Reference[128], 186);
  EXPECT_EQ(Reference[64], 136);

  // Zero and negative gammas are ignored: both stored values and the map stay as they were.
  M.SetGammaValues(0.0f, 0.0f);
  EXPECT_FLOAT_EQ(M.ImageGamma(), 1.0f);
  EXPECT_FLOAT_EQ(M.ScreenGamma(), 2.2f);
  EXPECT_EQ(M.GammaMap(), Reference);
  M.SetGammaValues(-3.0f, -1.0f);
  EXPECT_EQ(M.GammaMap(), Reference);

  // Narrow samples still get a full 8-bit map: every consumer indexes it with 8-bit intensities.
  M.SetInBits(4);
  M.SetOutBits(4);
  M.SetGammaValues(1.0f, 2.2f);
  // With 4-bit widths the map still has 256 entries and equals the 8-bit one.
  EXPECT_EQ(M.GammaMap(), Reference);
}

TEST(ColorManagerTest, YCbCrValues) {
  TColorManager M;
  // A weight span of three sets all luma weights; subsampling 2 by 2 passes both checks.
  M.SetYCbCrValues({0.2125f, 0.7154f, 0.0721f}, 2, 2);
  EXPECT_FLOAT_EQ(M.LumaWeights()[0], 0.2125f);
  EXPECT_FLOAT_EQ(M.LumaWeights()[2], 0.0721f);
  EXPECT_EQ(M.SubsamplingH(), 2);
  EXPECT_EQ(M.SubsamplingV(), 2);

  // Missing weights keep the earlier ones; weights stay stored when a check fails.
  EXPECT_EQ(MessageOf([&] { M.SetYCbCrValues({0.3f}, 1, 2); }), SSubOrder);
  EXPECT_FLOAT_EQ(M.LumaWeights()[0], 0.3f);
  EXPECT_FLOAT_EQ(M.LumaWeights()[1], 0.7154f);
  EXPECT_EQ(M.SubsamplingH(), 2);
  EXPECT_EQ(M.SubsamplingV(), 2);

  // A pair, not a structured binding: clang 14 cannot capture bindings in a lambda.
  for (const auto& Sub : {std::pair{3, 1}, {0, 1}, {1, 3}, {8, 8}})
    EXPECT_EQ(MessageOf([&] {
                // Each pair holds a value outside 1, 2 and 4. The pair 1, 3 also breaks the order
                // rule, yet it reports SSubInvalid, so the value check runs before the order
                // check.
                M.SetYCbCrValues({0.299f, 0.587f, 0.114f}, static_cast<std::uint8_t>(Sub.first),
                                 static_cast<std::uint8_t>(Sub.second));
              }),
              SSubInvalid);
  EXPECT_FLOAT_EQ(M.LumaWeights()[0], 0.299f);
  // An empty span keeps all three weights while the subsampling still changes.
  M.SetYCbCrValues(std::span<const float>(), 4, 1);
  EXPECT_EQ(M.SubsamplingH(), 4);
  EXPECT_EQ(M.SubsamplingV(), 1);
}

// The default weights give red-from-Cr 2 - 2 * 0.299 = 1.402 and blue-from-Cb 2 - 2 * 0.114 =
// 1.772. Each entry is the factor times (index - 128), rounded to nearest. The green tables hold
// the negated factors 0.714 and 0.344.
TEST(ColorManagerTest, ChromaTablesWithDefaultWeights) {
  TColorManager M;
  Configure(M, clYCbCr, clBGR, 8, 8);
  Choose(M);
  // The tables are filled by selecting a YCbCr routine, 256 entries each.
  ASSERT_EQ(M.RedFromCr().size(), 256u);
  ASSERT_EQ(M.GreenFromCb().size(), 256u);
  EXPECT_EQ(M.RedFromCr()[128], 0);
  EXPECT_EQ(M.BlueFromCb()[128], 0);
  EXPECT_EQ(M.RedFromCr()[255], 178);   // 1.402 * 127 = 178.05
  EXPECT_EQ(M.RedFromCr()[0], -179);    // 1.402 * -128 = -179.46
  EXPECT_EQ(M.BlueFromCb()[255], 225);  // 1.772 * 127 = 225.04
  EXPECT_EQ(M.BlueFromCb()[0], -227);   // 1.772 * -128 = -226.82
  EXPECT_EQ(M.GreenFromCr()[255], -91); // -(0.714 * 127 = 90.7)
  EXPECT_EQ(M.GreenFromCr()[0], 91);
  EXPECT_EQ(M.GreenFromCb()[255], -44); // -(0.344 * 127 = 43.7)
  EXPECT_EQ(M.GreenFromCb()[0], 44);
  for (int I = 0; I < 256; ++I) {
    EXPECT_EQ(M.RedFromCr()[I], std::lrint(static_cast<double>(2.0f - 2.0f * 0.299f) * (I - 128))) << I;
    // The factors are held as floats: 2 - 2 * 0.114f is a little below 1.772, so -125 gives -221.
    EXPECT_EQ(M.BlueFromCb()[I], std::lrint(static_cast<double>(2.0f - 2.0f * 0.114f) * (I - 128))) << I;
  }

  // Photo YCC tables are centred at 137 (chroma 2) and 156 (chroma 1).
  M.SetInLayout(clPhotoYCC);
  Choose(M);
  EXPECT_EQ(M.RedFromCr()[137], 0);
  EXPECT_EQ(M.GreenFromCr()[137], 0);
  EXPECT_EQ(M.BlueFromCb()[156], 0);
  EXPECT_EQ(M.GreenFromCb()[156], 0);
  // One step above each centre gives 1 for red and 2 for blue.
  EXPECT_EQ(M.RedFromCr()[138], 1);
  EXPECT_EQ(M.BlueFromCb()[157], 2);

  // Changing the weights takes effect on the next selection.
  M.SetYCbCrValues({0.5f, 0.25f, 0.25f}, 1, 1);
  // Weights alone leave Stale false, so the Photo YCC tables stay until the layout change below
  // forces a selection.
  EXPECT_FALSE(M.Stale());
  M.SetInLayout(clYCbCr);
  Choose(M);
  // Index 228 is 100 above 128. Red is 2 - 2 * 0.5 = 1.0, giving 100, and green gives -(2.0 * 100)
  // = -200.
  EXPECT_EQ(M.RedFromCr()[228], 100);    // CrR = 1.0
  EXPECT_EQ(M.GreenFromCr()[228], -200); // CrG = 0.5 * 1.0 / 0.25 = 2.0

  // A zero green weight makes the green factors undefined; they contribute nothing instead.
  M.SetYCbCrValues({0.5f, 0.0f, 0.5f}, 1, 1);
  M.SetOutLayout(clRGB); // weights alone do not trigger a new selection
  Choose(M);
  EXPECT_EQ(M.GreenFromCr()[0], 0);
  EXPECT_EQ(M.GreenFromCb()[255], 0);
  // The red factor still follows the red weight, so a zero green weight leaves it at 1.0 * 100.
  EXPECT_EQ(M.RedFromCr()[228], 100);
}

// Packed tables hold 3 or 4 bytes per entry, and the fourth byte is skipped. BGROrder swaps red
// and blue of packed tables only, and the reserved byte of every entry is 0.
TEST(ColorManagerTest, PaletteFromPackedAndPlanarTables) {
  TColorManager M;
  const std::uint8_t Packed3[] = {1, 2, 3, 4, 5, 6};
  TPalette P = M.PaletteFromTable(Packed3, plPacked8x3, 2, false);
  ASSERT_EQ(P.Count(), 2u);
  EXPECT_EQ(P[0], (TPaletteEntry{1, 2, 3, 0}));
  EXPECT_EQ(P[1], (TPaletteEntry{4, 5, 6, 0}));
  P = M.PaletteFromTable(Packed3, plPacked8x3, 2, true);
  EXPECT_EQ(P[1], (TPaletteEntry{6, 5, 4, 0}));

  const std::uint8_t Packed4[] = {1, 2, 3, 99, 4, 5, 6, 99};
  P = M.PaletteFromTable(Packed4, plPacked8x4, 2, true);
  EXPECT_EQ(P[0], (TPaletteEntry{3, 2, 1, 0}));
  EXPECT_EQ(P[1], (TPaletteEntry{6, 5, 4, 0}));

  const std::uint8_t R[] = {10, 11}, G[] = {20, 21}, B[] = {30, 31};
  const void* Planes[] = {R, G, B};
  // Arrays of typed plane pointers are taken as planes too.
  const std::uint8_t* TypedPlanes[] = {R, G, B};
  EXPECT_EQ(M.PaletteFromTable(TypedPlanes, plPlanar8x3, 2, false)[1], (TPaletteEntry{11, 21, 31, 0}));
  for (auto Layout : {plPlanar8x3, plPlanar8x4}) {
    P = M.PaletteFromTable(Planes, Layout, 2, true); // BGROrder is ignored for planes
    EXPECT_EQ(P[1], (TPaletteEntry{11, 21, 31, 0}));
  }

  // 16-bit values: optional swap, then v * 255 div 65535.
  const std::uint16_t Wide[] = {65535, 65534, 257, 0x00FF, 0, 0, 0, 0};
  // 16-bit values are scaled by v * 255 / 65535 and truncated: 65534 gives 254.99, so 254, and 257
  // gives 1.
  P = M.PaletteFromTable(Wide, plPacked16x4, 2, false);
  EXPECT_EQ(P[0], (TPaletteEntry{255, 254, 1, 0}));
  // roSwapBytes is read from InOptions. 0x00FF becomes 0xFF00 = 65280, which scales to 254. 257 is
  // 0x0101 and stays 1.
  M.SetInOptions({roSwapBytes});
  P = M.PaletteFromTable(Wide, plPacked16x3, 1, false);
  EXPECT_EQ(P[0], (TPaletteEntry{255, 254, 1, 0}));
  EXPECT_EQ(M.PaletteFromTable(Wide, plPacked16x3, 2, false)[1], (TPaletteEntry{254, 0, 0, 0})); // FF 00
  M.SetInOptions({});
  const std::uint16_t WR[] = {0, 65535}, WG[] = {0, 32768}, WB[] = {0, 1};
  const void* WidePlanes[] = {WR, WG, WB};
  // 32768 * 255 / 65535 = 127.5 truncates to 127, and 1 scales to 0.
  P = M.PaletteFromTable(WidePlanes, plPlanar16x3, 2, false);
  EXPECT_EQ(P[1], (TPaletteEntry{255, 127, 0, 0}));

  // Gamma applies to every value.
  M.SetOutOptions({roGamma});
  const auto& Map = M.GammaMap();
  P = M.PaletteFromTable(Packed3, plPacked8x3, 2, false);
  EXPECT_EQ(P[1], (TPaletteEntry{Map[4], Map[5], Map[6], 0}));
  P = M.PaletteFromTable(WidePlanes, plPlanar16x3, 2, false);
  EXPECT_EQ(P[1], (TPaletteEntry{Map[255], Map[127], Map[0], 0}));

  // Unknown layouts and missing planes fill nothing.
  M.SetOutOptions({});
  // Layout value 8 names no layout; the palette still has Count entries, all zero.
  P = M.PaletteFromTable(Packed3, static_cast<TPaletteTableLayout>(8), 2, false);
  EXPECT_EQ(P.Count(), 2u);
  EXPECT_EQ(P[1], TPaletteEntry{});
  const void* TwoPlanes[] = {R, G};
  // A span of two planes is short of the three that planar layouts read, so every entry stays
  // zero.
  P = M.PaletteFromTable(std::span<const void* const>(TwoPlanes), plPlanar8x3, 2, false);
  EXPECT_EQ(P[0], TPaletteEntry{});
}

TEST(ColorManagerTest, PaletteCountIsLimitedTo256) {
  TColorManager M;
  std::vector<std::uint8_t> Table(300 * 3);
  for (std::size_t I = 0; I < 300; ++I)
    Table[I * 3] = static_cast<std::uint8_t>(I);
  // A Count of 300 is cut to 256 and the first 256 table entries are used, so entry 255 has red
  // 255.
  const TPalette P = M.PaletteFromTable(Table.data(), plPacked8x3, 300, false);
  ASSERT_EQ(P.Count(), 256u);
  EXPECT_EQ(P[255].peRed, 255);
}

// With unequal widths below 16 the palette gets 2^OutBits entries. Target t takes source entry t *
// (2^InBits - 1) / (2^OutBits - 1), rounded down: 4 in and 8 out maps t = 34 to 34 * 15 / 255 = 2.
TEST(ColorManagerTest, PaletteIndexRangeAdjustment) {
  std::vector<std::uint8_t> Table(256 * 3);
  for (std::size_t I = 0; I < 256; ++I)
    Table[I * 3] = static_cast<std::uint8_t>(I);
  {
    // 4-bit indices shown as 8-bit: entry 17k holds colour k, entries between repeat the one below.
    TColorManager M;
    M.SetInBits(4);
    M.SetOutBits(8);
    const TPalette P = M.PaletteFromTable(Table.data(), plPacked8x3, 16, false);
    ASSERT_EQ(P.Count(), 256u);
    for (int T = 0; T < 256; ++T)
      EXPECT_EQ(P[T].peRed, T / 17) << T;
  }
  {
    // 8-bit indices shown as 4-bit: entry t holds colour 17t.
    TColorManager M;
    M.SetOutBits(4);
    const TPalette P = M.PaletteFromTable(Table.data(), plPacked8x3, 256, false);
    ASSERT_EQ(P.Count(), 16u);
    for (int T = 0; T < 16; ++T)
      EXPECT_EQ(P[T].peRed, 17 * T) << T;
  }
  {
    // A 2-entry table of a 1-bit image shown as 4-bit.
    TColorManager M;
    M.SetInBits(1);
    M.SetOutBits(4);
    const std::uint8_t Two[] = {0, 0, 0, 255, 255, 255};
    // Only target 15 reaches source entry 1 (15 * 1 / 15); targets 0 to 14 round down to entry 0.
    const TPalette P = M.PaletteFromTable(Two, plPacked8x3, 2, false);
    ASSERT_EQ(P.Count(), 16u);
    EXPECT_EQ(P[14].peRed, 0);
    EXPECT_EQ(P[15].peRed, 255);
  }
  {
    // Matching widths and 16-bit targets keep the table as it is.
    TColorManager M;
    M.SetInBits(4);
    M.SetOutBits(4);
    // Equal widths keep the given Count of 5, and a 16-bit output keeps it too.
    EXPECT_EQ(M.PaletteFromTable(Table.data(), plPacked8x3, 5, false).Count(), 5u);
    M.SetOutBits(16);
    EXPECT_EQ(M.PaletteFromTable(Table.data(), plPacked8x3, 5, false).Count(), 5u);
  }
}

TEST(ColorManagerTest, PaletteForWideIndicesTakesSpreadFileEntries) {
  // 16-bit indices become v * 255 div 65535 in the rows, so target entry t shows file entry 257t.
  std::vector<std::uint16_t> R(65536), G(65536), B(65536);
  for (std::size_t I = 0; I < R.size(); ++I) {
    R[I] = static_cast<std::uint16_t>(I);
    G[I] = static_cast<std::uint16_t>(65535 - I);
  }
  const void* Planes[] = {R.data(), G.data(), B.data()};
  TColorManager M;
  M.SetInBits(16);
  M.SetOutBits(8);
  // Target t reads file entry 257t. For t = 255 that is entry 65535, whose red scales back to 255
  // and green to 0.
  TPalette P = M.PaletteFromTable(Planes, plPlanar16x3, 65536, false);
  ASSERT_EQ(P.Count(), 256u);
  for (int T = 0; T < 256; ++T) {
    EXPECT_EQ(P[T].peRed, T) << T;
    EXPECT_EQ(P[T].peGreen, 255 - T) << T;
  }
  // A short table never gets read past its Count: missing entries are black.
  P = M.PaletteFromTable(Planes, plPlanar16x3, 600, false);
  ASSERT_EQ(P.Count(), 256u);
  EXPECT_EQ(P[2].peRed, 2);
  EXPECT_EQ(P[2].peGreen, 253);
  EXPECT_EQ(P[3], TPaletteEntry{});
  EXPECT_EQ(P[255], TPaletteEntry{});
}

// Inverted ramps run from white to black, and GrayRampPalette sizes by OutBits and OutSamples
// alone.
TEST(ColorManagerTest, GrayRampPalette) {
  TColorManager M;
  M.SetOutSamples(1);
  M.SetOutBits(1);
  TPalette P = M.GrayRampPalette(true);
  ASSERT_EQ(P.Count(), 2u);
  EXPECT_EQ(P[0], (TPaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(P[1], (TPaletteEntry{0, 0, 0, 0}));
  P = M.GrayRampPalette(false);
  EXPECT_EQ(P[0], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_EQ(P[1], (TPaletteEntry{255, 255, 255, 0}));

  struct {
    std::uint8_t Bits, Samples;
    std::size_t Count;
    int Step;
  } const Cases[] = {{2, 1, 4, 85},   {4, 1, 16, 17}, {8, 1, 256, 1},
                     {16, 1, 256, 1}, {3, 1, 8, 36},  {8, 3, 256, 1}};
  for (const auto& Case : Cases) {
    M.SetOutBits(Case.Bits);
    M.SetOutSamples(Case.Samples);
    P = M.GrayRampPalette(false);
    ASSERT_EQ(P.Count(), Case.Count) << int(Case.Bits);
    for (std::size_t I = 0; I < Case.Count; ++I)
      EXPECT_EQ(P[I].peGreen, static_cast<int>(I) * Case.Step) << int(Case.Bits) << " " << I;
  }

  M.SetOutBits(4);
  M.SetOutSamples(1);
  M.SetOutOptions({roGamma});
  P = M.GrayRampPalette(true);
  // Inverted, entry 7 holds level 8 * 17 = 136 passed through the map. Entry 0 stays 255 because
  // the map keeps 255.
  EXPECT_EQ(P[15 - 8].peRed, M.GammaMap()[8 * 17]);
  EXPECT_EQ(P[0].peRed, 255);
}

} // namespace
} // namespace pictoria
