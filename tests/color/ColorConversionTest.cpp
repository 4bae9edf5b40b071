// Row routines: pixel mask walk, rescaling, byte swapping, gamma, alpha handling and the colour models.
#include "color/ColorManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace pictoria {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Applies both layouts, both sample widths and both option sets in one call, so each test starts
// from a fully described conversion; the option sets default to empty.
TColorManager Make(TColorLayout In, TColorLayout Out, std::uint8_t InBits, std::uint8_t OutBits,
                   TRowOptions InOptions = {}, TRowOptions OutOptions = {}) {
  TColorManager M;
  M.SetInLayout(In);
  M.SetOutLayout(Out);
  M.SetInBits(InBits);
  M.SetOutBits(OutBits);
  M.SetInOptions(InOptions);
  M.SetOutOptions(OutOptions);
  return M;
}

// Converts one interleaved row into a target of TargetBytes bytes pre-filled with Fill.
TBytes Convert(TColorManager& M, const TBytes& Source, std::size_t TargetBytes, std::uint32_t Count,
               std::uint8_t Mask = 0xFF, std::uint8_t Fill = 0xEE) {
  // Fill defaults to 0xEE, a marker for bytes the conversion did not write; the tests compare
  // against it to show that masked pixels and unfed samples are left as they were.
  TBytes Target(TargetBytes, Fill);
  M.ConvertLine(Source.data(), Target.data(), Count, Mask);
  return Target;
}

// Collects one data pointer per plane and wraps them in TSourceRow, so each sample is read from
// its own plane; the number of pointers passed is the plane count, which is why two planes write
// nothing for RGB while three or four do.
TBytes Convert(TColorManager& M, std::initializer_list<const TBytes*> Planes, std::size_t TargetBytes,
               std::uint32_t Count, std::uint8_t Mask = 0xFF, std::uint8_t Fill = 0xEE) {
  std::vector<const std::uint8_t*> Pointers;
  for (const TBytes* P : Planes)
    Pointers.push_back(P->data());
  TBytes Target(TargetBytes, Fill);
  M.ConvertLine(TSourceRow(Pointers), Target.data(), Count, Mask);
  return Target;
}

// Stores each value low byte first, e.g. 0x1234 becomes 34 12, so rows built here are the layout
// read without roSwapBytes; swapped rows are written out by hand.
TBytes Words(std::initializer_list<std::uint16_t> Values) {
  TBytes Bytes;
  for (std::uint16_t V : Values) {
    Bytes.push_back(static_cast<std::uint8_t>(V));
    Bytes.push_back(static_cast<std::uint8_t>(V >> 8));
  }
  return Bytes;
}

std::uint16_t WordAt(const TBytes& Bytes, std::size_t Index) {
  // Reverses Words for the sample at Index, low byte first: bytes FF 7F at index 0 give 0x7FFF,
  // 32767.
  return static_cast<std::uint16_t>(Bytes[Index * 2] | (Bytes[Index * 2 + 1] << 8));
}

// ---- Pixel mask ----

TEST(ColorConversionTest, MaskSelectsPixelsAndConsumesOnlySelectedSource) {
  TColorManager M = Make(clRGB, clBGR, 8, 8);
  const TBytes Source = {1, 2, 3, 4, 5, 6};
  // Mask 0x80 repeats every eight pixels, so of ten pixels only 0 and 8 are selected; the source
  // holds just those two pixels, showing the source advances only on selected pixels while the
  // target advances on every pixel.
  const TBytes Target = Convert(M, Source, 30, 10, 0x80);
  for (std::size_t I = 0; I < 10; ++I) {
    SCOPED_TRACE(I);
    if (I == 0)
      EXPECT_EQ(TBytes(Target.begin(), Target.begin() + 3), (TBytes{3, 2, 1}));
    else if (I == 8)
      EXPECT_EQ(TBytes(Target.begin() + 24, Target.begin() + 27), (TBytes{6, 5, 4}));
    else
      EXPECT_EQ(TBytes(Target.begin() + I * 3, Target.begin() + I * 3 + 3), (TBytes{0xEE, 0xEE, 0xEE}));
  }
  // Mask 0 writes nothing.
  EXPECT_EQ(Convert(M, Source, 30, 10, 0x00), TBytes(30, 0xEE));
}

TEST(ColorConversionTest, MaskKeepsOtherBitsOfPackedTargets) {
  {
    // 1-bit: pixels 0 and 8 are bit 7 of bytes 0 and 1.
    TColorManager M = Make(clIndexed, clIndexed, 1, 1);
    // Byte 0 holds 0x2A and byte 1 holds 0x15, both with bit 7 clear, so any change to bit 7 comes
    // from the conversion.
    TBytes Target = {0x2A, 0x15};
    const TBytes Source = {0xC0};
    M.ConvertLine(Source.data(), Target.data(), 10, 0x80);
    // The two selected pixels take consecutive source bits, bits 7 and 6 of 0xC0, which are both
    // set; only bit 7 of each target byte changes, so 0x2A becomes 0xAA and 0x15 becomes 0x95.
    EXPECT_EQ(Target, (TBytes{0xAA, 0x95}));
    Target = {0xFF, 0xFF};
    const TBytes Zero = {0x00};
    // A zero source clears the same two bits, so selected bits are overwritten rather than
    // combined with the old target value.
    M.ConvertLine(Zero.data(), Target.data(), 10, 0x80);
    EXPECT_EQ(Target, (TBytes{0x7F, 0x7F}));
  }
  {
    // 4-bit: mask 0x40 selects pixels 1 and 9, the low halves of bytes 0 and 4.
    TColorManager M = Make(clIndexed, clIndexed, 4, 4);
    TBytes Target(5, 0x33);
    const TBytes Source = {0x9A};
    // The selected pixels take the source nibbles in order, 9 and then A; 0x33 becomes 0x39 in
    // byte 0 and 0x3A in byte 4, and the high nibbles stay 3.
    M.ConvertLine(Source.data(), Target.data(), 10, 0x40);
    EXPECT_EQ(Target, (TBytes{0x39, 0x33, 0x33, 0x33, 0x3A}));
  }
  {
    // 2-bit source into 8-bit target with a mask: fields are taken one after the other.
    TColorManager M = Make(clGray, clGray, 2, 8);
    const TBytes Source = {0x1B}; // 0, 1, 2, 3
    // Mask 0x55 selects the odd pixels 1, 3, 5 and 7; the 2-bit values 0 to 3 widen to 0, 85, 170
    // and 255 (v * 255 / 3), and the even pixels keep the fill.
    const TBytes Target = Convert(M, Source, 8, 8, 0x55);
    EXPECT_EQ(Target, (TBytes{0xEE, 0, 0xEE, 85, 0xEE, 170, 0xEE, 255}));
  }
}

// For every routine, a masked row must equal the unmasked conversion of the selected pixels, with all
// other target pixels (and target samples a routine does not write) left alone.
TEST(ColorConversionTest, MaskedRowsMatchUnmaskedConversion) {
  // SourcePixel and TargetPixel are bytes per pixel in the interleaved rows, so a 16-bit RGB
  // source is 6 and an 8-bit BGRA target is 4.
  struct TConfig {
    const char* Name;
    std::function<TColorManager()> Create;
    std::size_t SourcePixel, TargetPixel;
  };
  const TConfig Configs[] = {
      {"RGB->BGR 8", [] { return Make(clRGB, clBGR, 8, 8); }, 3, 3},
      {"RGB->RGB 8 gamma", [] { return Make(clRGB, clRGB, 8, 8, {}, {roGamma}); }, 3, 3},
      {"RGB16 swap->BGR 8", [] { return Make(clRGB, clBGR, 16, 8, {roSwapBytes}); }, 6, 3},
      {"RGBA->BGRA 8->16", [] { return Make(clRGBA, clBGRA, 8, 16); }, 4, 8},
      {"BGRA->RGB 16->16", [] { return Make(clBGRA, clRGB, 16, 16, {roSwapBytes}); }, 8, 6},
      {"RGB->BGRA 8", [] { return Make(clRGB, clBGRA, 8, 8); }, 3, 4},
      {"CMYK->BGR 8", [] { return Make(clCMYK, clBGR, 8, 8); }, 4, 3},
      {"CMYK->RGBA 16->8", [] { return Make(clCMYK, clRGBA, 16, 8); }, 8, 4},
      {"Lab->RGB 8", [] { return Make(clCIELab, clRGB, 8, 8); }, 3, 3},
      {"Lab->BGR 16->16", [] { return Make(clCIELab, clBGR, 16, 16); }, 6, 6},
      {"YCbCr->BGRA 8", [] { return Make(clYCbCr, clBGRA, 8, 8); }, 3, 4},
      {"YCbCr->RGB 16->16", [] { return Make(clYCbCr, clRGB, 16, 16); }, 6, 6},
      {"PhotoYCC->RGB 16->16", [] { return Make(clPhotoYCC, clRGB, 16, 16); }, 6, 6},
      {"Gray 16->8", [] { return Make(clGray, clGray, 16, 8, {roSwapBytes}); }, 2, 1},
      {"GrayAlpha 8->16", [] { return Make(clGrayAlpha, clIndexed, 8, 16); }, 2, 2},
      {"Indexed 8->8", [] { return Make(clIndexed, clIndexed, 8, 8); }, 1, 1},
      {"Indexed 16->16 swap", [] { return Make(clIndexed, clIndexed, 16, 16, {roSwapBytes}); }, 2, 2},
      {"Indexed 16->16", [] { return Make(clIndexed, clIndexed, 16, 16); }, 2, 2},
      {"Indexed 16->8", [] { return Make(clIndexed, clIndexed, 16, 8); }, 2, 1},
      {"Indexed 8->16", [] { return Make(clIndexed, clIndexed, 8, 16); }, 1, 2},
  };
  // Eleven pixels run past one mask byte, so pixels 8 to 10 reuse mask bits 7 to 5 and the wrap of
  // the mask is tested too.
  constexpr std::uint32_t Count = 11;
  for (const auto& Config : Configs) {
    for (std::uint8_t Mask : {0x80, 0x55, 0xA3, 0x01, 0xFE}) {
      SCOPED_TRACE(testing::Message() << Config.Name << " mask " << int(Mask));
      std::uint32_t Selected = 0;
      for (std::uint32_t I = 0; I < Count; ++I)
        Selected += (Mask >> (7 - I % 8)) & 1;
      TBytes Source(Selected * Config.SourcePixel);
      for (std::size_t I = 0; I < Source.size(); ++I)
        Source[I] = static_cast<std::uint8_t>(I * 37 + 11);
      TColorManager M = Config.Create();
      // The reference converts only the selected pixels, packed together, with the full mask; the
      // masked row must show the same pixels at the selected positions.
      const TBytes Reference = Convert(M, Source, Selected * Config.TargetPixel, Selected);
      const TBytes Masked = Convert(M, Source, Count * Config.TargetPixel, Count, Mask);
      std::uint32_t K = 0;
      for (std::uint32_t I = 0; I < Count; ++I) {
        const auto Pixel = Masked.begin() + I * Config.TargetPixel;
        const TBytes Got(Pixel, Pixel + static_cast<std::ptrdiff_t>(Config.TargetPixel));
        if ((Mask >> (7 - I % 8)) & 1) {
          // K counts the selected pixels seen so far, so it indexes the matching pixel of the
          // packed reference.
          const auto Ref = Reference.begin() + K++ * Config.TargetPixel;
          EXPECT_EQ(Got, TBytes(Ref, Ref + static_cast<std::ptrdiff_t>(Config.TargetPixel))) << "pixel " << I;
        } else {
          EXPECT_EQ(Got, TBytes(Config.TargetPixel, 0xEE)) << "pixel " << I;
        }
      }
    }
  }
}

// ---- Indexed and gray ----

TEST(ColorConversionTest, PackedRescaling) {
  // Every case fits a truncated v * OutMax / InMax: 1 * 255 / 15 gives 17, 16 * 15 / 255 is 0.94
  // and gives 0 while 17 gives exactly 1, and 14 * 3 / 15 is 2.8 and gives 2.
  struct {
    TColorLayout Layout;
    std::uint8_t InBits, OutBits;
    std::uint32_t Value, Expected;
  } const Cases[] = {
      {clIndexed, 4, 8, 15, 255}, {clIndexed, 4, 8, 1, 17}, {clIndexed, 8, 4, 255, 15},
      {clIndexed, 8, 4, 16, 0},   {clIndexed, 8, 4, 17, 1}, {clGray, 1, 8, 1, 255},
      {clGray, 2, 8, 2, 170},     {clGray, 1, 4, 1, 15},    {clGray, 8, 1, 254, 0},
      {clGray, 8, 1, 255, 1},     {clGray, 4, 2, 14, 2},    {clIndexed, 2, 1, 3, 1},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << int(Case.InBits) << "->" << int(Case.OutBits) << " " << Case.Value);
    TColorManager M = Make(Case.Layout, Case.Layout, Case.InBits, Case.OutBits);
    // Packed samples begin at the most significant bits, so the value is shifted to the top InBits
    // of the byte, e.g. 2-bit value 2 becomes 0x80.
    const TBytes Source = {static_cast<std::uint8_t>(Case.Value << (8 - Case.InBits))};
    // Use a mask with one pixel too, so the per-pixel path runs even for equal widths.
    for (std::uint8_t Mask : {0xFF, 0x80}) {
      // The fill is 0 here, so the low bits the pixel does not cover read back as zero and the
      // shift on the next line recovers the sample.
      const TBytes Target = Convert(M, Source, 1, 1, Mask, 0);
      EXPECT_EQ(Target[0] >> (8 - Case.OutBits), Case.Expected);
    }
  }
}

TEST(ColorConversionTest, PackedCopyWithFullMask) {
  TColorManager M = Make(clIndexed, clIndexed, 4, 4);
  const TBytes Source = {0x12, 0x34, 0x56};
  // 5 pixels: three bytes are copied (the half byte included).
  EXPECT_EQ(Convert(M, Source, 4, 5), (TBytes{0x12, 0x34, 0x56, 0xEE}));
  // Equal 8-bit widths copy Count bytes, so the fourth byte keeps the fill.
  TColorManager M8 = Make(clGray, clGray, 8, 8);
  EXPECT_EQ(Convert(M8, Source, 4, 3), (TBytes{0x12, 0x34, 0x56, 0xEE}));
}

TEST(ColorConversionTest, Indexed16ToPacked) {
  TColorManager M = Make(clIndexed, clIndexed, 16, 4);
  // Three pixels fill byte 0 and the high half of byte 1; the low half keeps its bits.
  const TBytes Source = Words({0xFFFF, 0x1111, 0x8000});
  // 0xFFFF narrows to 15, 0x1111 to exactly 1 (4369 * 15 / 65535) and 0x8000 to 7 (7.5 truncated),
  // giving F1 and then 7 in the high half of byte 1 beside the kept C; byte 2 is never touched.
  EXPECT_EQ(Convert(M, Source, 3, 3, 0xFF, 0x0C), (TBytes{0xF1, 0x7C, 0x0C}));
  M.SetInOptions({roSwapBytes});
  const TBytes Swapped = {0xFF, 0xFF, 0x11, 0x11, 0x80, 0x00};
  // The same values stored high byte first give the same nibbles once roSwapBytes is set; the
  // two-byte target shows nothing past byte 1 is needed.
  EXPECT_EQ(Convert(M, Swapped, 2, 3, 0xFF, 0x0C), (TBytes{0xF1, 0x7C}));

  TColorManager M8 = Make(clIndexed, clIndexed, 16, 8);
  // Narrowing to 8 bits truncates v * 255 / 65535: 65534 gives 254.99, so 254, and 256 gives 0.99,
  // so 0, while 257 gives exactly 1.
  EXPECT_EQ(Convert(M8, Words({65535, 65534, 257, 256}), 4, 4), (TBytes{255, 254, 1, 0}));
}

TEST(ColorConversionTest, IndexedPackedTo16) {
  TColorManager M = Make(clIndexed, clIndexed, 4, 16);
  const TBytes Source = {0xF1, 0x20};
  // The nibbles F, 1 and 2 widen by 4369 (65535 / 15) to 65535, 4369 and 8738.
  const TBytes Target = Convert(M, Source, 6, 3);
  EXPECT_EQ(WordAt(Target, 0), 65535);
  EXPECT_EQ(WordAt(Target, 1), 4369);
  EXPECT_EQ(WordAt(Target, 2), 8738);
  TColorManager M1 = Make(clIndexed, clIndexed, 1, 16);
  const TBytes Bits = {0x80};
  // A 1-bit 1 widens to 0xFFFF and a 0 to 0x0000.
  EXPECT_EQ(Convert(M1, Bits, 4, 2), (TBytes{0xFF, 0xFF, 0, 0}));
}

TEST(ColorConversionTest, Indexed16To16) {
  TColorManager M = Make(clIndexed, clIndexed, 16, 16);
  const TBytes Source = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(Convert(M, Source, 4, 2), Source);
  // Mask 0x50 selects pixels 1 and 3; with three pixels only pixel 1 exists, and it takes the
  // first source word 12 34.
  EXPECT_EQ(Convert(M, Source, 6, 3, 0x50), (TBytes{0xEE, 0xEE, 0x12, 0x34, 0xEE, 0xEE}));
  M.SetInOptions({roSwapBytes});
  EXPECT_EQ(Convert(M, Source, 4, 2), (TBytes{0x34, 0x12, 0x78, 0x56}));
}

TEST(ColorConversionTest, GrayWide) {
  TColorManager M = Make(clGray, clGray, 8, 16, {roSwapBytes});
  // Widening by 257 repeats the byte in both halves of the word, so roSwapBytes on the source
  // leaves the 16-bit result unchanged.
  EXPECT_EQ(Convert(M, TBytes{0x80, 0x01}, 4, 2), (TBytes{0x80, 0x80, 0x01, 0x01}));

  M = Make(clGray, clGray, 16, 8, {roSwapBytes});
  // With the swap, FF 00 is 0xFF00 (65280), which narrows to 254, FF FF gives 255 and 00 FF (255)
  // gives 0; without the swap on the next row the first and last words change places in value.
  EXPECT_EQ(Convert(M, TBytes{0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF}, 3, 3), (TBytes{254, 255, 0}));
  M.SetInOptions({});
  EXPECT_EQ(Convert(M, TBytes{0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF}, 3, 3), (TBytes{0, 255, 254}));

  M = Make(clGray, clGray, 16, 16, {roSwapBytes});
  EXPECT_EQ(Convert(M, TBytes{0x12, 0x34}, 2, 1), (TBytes{0x34, 0x12}));
  M.SetInOptions({});
  EXPECT_EQ(Convert(M, TBytes{0x12, 0x34}, 2, 1), (TBytes{0x12, 0x34}));

  // Gray with alpha into an index: the alpha sample is dropped.
  M = Make(clGrayAlpha, clIndexed, 8, 8);
  EXPECT_EQ(Convert(M, TBytes{10, 99, 20, 98}, 2, 2), (TBytes{10, 20}));
  M = Make(clGrayAlpha, clGray, 16, 8, {roSwapBytes});
  // The swapped gray word FF 00 narrows to 254, and the alpha word 12 34 is read past but not
  // written into the one-byte target.
  EXPECT_EQ(Convert(M, TBytes{0xFF, 0x00, 0x12, 0x34}, 1, 1), (TBytes{254}));
  // No gamma on gray rows.
  M = Make(clGray, clGray, 8, 8, {}, {roGamma});
  // The output value equals the input, so roGamma on the target changes nothing for this gray row.
  EXPECT_EQ(Convert(M, TBytes{100}, 1, 1), (TBytes{100}));
}

// ---- RGB and BGR ----

TEST(ColorConversionTest, SixteenBitSwapToEightBit) {
  // Samples stored most significant byte first: FF 00 is 65280 -> 254, FF FF -> 255, 00 80 -> 0.
  TColorManager M = Make(clRGB, clBGR, 16, 8, {roSwapBytes});
  const TBytes Source = {0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x80};
  EXPECT_EQ(Convert(M, Source, 3, 1), (TBytes{0, 255, 254}));
  // Read low byte first, FF 00 is 255, which narrows to 0, and 00 80 is 0x8000, which narrows to
  // 127 (127.5 truncated); BGR order puts the third sample first, giving 127, 255, 0.
  M.SetInOptions({});
  EXPECT_EQ(Convert(M, Source, 3, 1), (TBytes{127, 255, 0}));
}

TEST(ColorConversionTest, RGBWidthsAndOrders) {
  const TBytes Pixel = {1, 2, 3};
  TColorManager M = Make(clRGB, clRGB, 8, 8);
  EXPECT_EQ(Convert(M, Pixel, 3, 1), (TBytes{1, 2, 3}));
  M = Make(clRGB, clBGR, 8, 8);
  EXPECT_EQ(Convert(M, Pixel, 3, 1), (TBytes{3, 2, 1}));
  M = Make(clBGR, clRGB, 8, 8);
  EXPECT_EQ(Convert(M, Pixel, 3, 1), (TBytes{3, 2, 1}));
  M = Make(clBGR, clBGR, 8, 8);
  EXPECT_EQ(Convert(M, Pixel, 3, 1), (TBytes{1, 2, 3}));

  // 8 -> 16 widens (v * 257).
  M = Make(clRGB, clBGR, 8, 16);
  // Each byte is widened by 257, so 0x12 becomes 0x1212, and the BGR target reverses the sample
  // order.
  EXPECT_EQ(Convert(M, TBytes{0x12, 0x00, 0xFF}, 6, 1), (TBytes{0xFF, 0xFF, 0x00, 0x00, 0x12, 0x12}));
  // 16 -> 16 keeps words, or exchanges their bytes under roSwapBytes.
  M = Make(clRGB, clRGB, 16, 16);
  const TBytes Wide = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  EXPECT_EQ(Convert(M, Wide, 6, 1), Wide);
  M.SetInOptions({roSwapBytes});
  EXPECT_EQ(Convert(M, Wide, 6, 1), (TBytes{0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}));
  // A BGR to RGB conversion with the swap reverses the three samples and the two bytes of each, so
  // 12 34 at the front ends as 34 12 at the back.
  M = Make(clBGR, clRGB, 16, 16, {roSwapBytes});
  EXPECT_EQ(Convert(M, Wide, 6, 1), (TBytes{0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}));
}

TEST(ColorConversionTest, RowsThatDoNotGrowConvertInPlace) {
  TColorManager M = Make(clRGB, clBGR, 8, 8);
  TBytes Row = {1, 2, 3, 4, 5, 6};
  // Source and target are the same buffer; the expectations show each pixel exchanged where it
  // lies.
  M.ConvertLine(Row.data(), Row.data(), 2);
  EXPECT_EQ(Row, (TBytes{3, 2, 1, 6, 5, 4}));
  M = Make(clRGBA, clBGRA, 8, 8);
  Row = {1, 2, 3, 9, 4, 5, 6, 8};
  M.ConvertLine(Row.data(), Row.data(), 2);
  EXPECT_EQ(Row, (TBytes{3, 2, 1, 9, 6, 5, 4, 8}));
  // Each pixel shrinks from four bytes to three, so every write lands at or before source bytes
  // still to be read; only the first six bytes are compared because the last two are left over.
  M = Make(clCMYK, clBGR, 8, 8);
  Row = {255, 0, 0, 0, 0, 255, 0, 0};
  M.ConvertLine(Row.data(), Row.data(), 2);
  EXPECT_EQ(TBytes(Row.begin(), Row.begin() + 6), (TBytes{255, 255, 0, 255, 0, 255}));
  M = Make(clYCbCr, clRGB, 8, 8);
  Row = {100, 128, 255, 128, 128, 128};
  M.ConvertLine(Row.data(), Row.data(), 2);
  // The first pixel gives 255, 9, 100 as in the YCbCr test, and the neutral second pixel keeps 128
  // in every sample.
  EXPECT_EQ(Row, (TBytes{255, 9, 100, 128, 128, 128}));
}

// The 8-bit word-at-a-time paths give the bytes of a pixel-by-pixel exchange, for every row length
// (whole steps of four pixels and the rest), in place and into another row.
TEST(ColorConversionTest, EightBitFastPathsMatchPixelByPixel) {
  struct TCase {
    TColorLayout In, Out;
    std::size_t Samples;
    // Exchange means samples 0 and 2 change places; a fourth sample such as alpha keeps its
    // position.
    bool Exchange;
  };
  const TCase Cases[] = {{clRGB, clBGR, 3, true},   {clBGR, clRGB, 3, true},  {clRGBA, clBGRA, 4, true},
                         {clBGRA, clRGBA, 4, true}, {clRGB, clRGB, 3, false}, {clRGBA, clRGBA, 4, false}};
  for (const TCase& Case : Cases)
    for (std::uint32_t Count = 0; Count <= 19; ++Count) {
      SCOPED_TRACE(testing::Message()
                   << Case.Samples << " samples, exchange " << Case.Exchange << ", count " << Count);
      TBytes Source(Count * Case.Samples);
      for (std::size_t I = 0; I < Source.size(); ++I)
        Source[I] = static_cast<std::uint8_t>(I * 37 + 11);
      // Three extra fill bytes after the row catch any write past the last pixel.
      TBytes Expected(Source.size() + 3, 0xEE);
      for (std::size_t P = 0; P < Count; ++P)
        for (std::size_t J = 0; J < Case.Samples; ++J)
          Expected[P * Case.Samples + J] = Source[P * Case.Samples + (Case.Exchange && J < 3 ? 2 - J : J)];
      TColorManager M = Make(Case.In, Case.Out, 8, 8);
      EXPECT_EQ(Convert(M, Source, Source.size() + 3, Count), Expected);
      TBytes Row = Source;
      Row.resize(Source.size() + 3, 0xEE);
      // The in-place run has the same three spare bytes at the end, so overwriting past the row is
      // caught here too.
      M.ConvertLine(Row.data(), Row.data(), Count);
      EXPECT_EQ(Row, Expected);
      if (Case.Samples == 3) {
        // The same pixels as three planes.
        TBytes Planes[3];
        for (std::size_t P = 0; P < Count; ++P)
          for (int J = 0; J < 3; ++J)
            Planes[J].push_back(Source[P * 3 + J]);
        for (TBytes& Plane : Planes)
          Plane.resize(Count + 1);
        EXPECT_EQ(Convert(M, {&Planes[0], &Planes[1], &Planes[2]}, Source.size() + 3, Count), Expected);
      }
    }
}

TEST(ColorConversionTest, RGBAlphaHandling) {
  // Source without alpha into BGRA: every fourth byte is left as it was.
  TColorManager M = Make(clRGB, clBGRA, 8, 8);
  // The fourth byte of each target pixel keeps the fill because the source has no alpha to copy.
  EXPECT_EQ(Convert(M, TBytes{1, 2, 3, 4, 5, 6}, 8, 2), (TBytes{3, 2, 1, 0xEE, 6, 5, 4, 0xEE}));
  // Source alpha into a target without alpha is skipped.
  M = Make(clRGBA, clBGR, 8, 8);
  EXPECT_EQ(Convert(M, TBytes{1, 2, 3, 9, 4, 5, 6, 9}, 6, 2), (TBytes{3, 2, 1, 6, 5, 4}));
  // Both with alpha: alpha is copied and keeps its position.
  M = Make(clRGBA, clBGRA, 8, 8);
  EXPECT_EQ(Convert(M, TBytes{1, 2, 3, 9}, 4, 1), (TBytes{3, 2, 1, 9}));
  M = Make(clRGBA, clRGBA, 8, 8);
  EXPECT_EQ(Convert(M, TBytes{1, 2, 3, 9}, 4, 1), (TBytes{1, 2, 3, 9}));
  M = Make(clRGBA, clBGRA, 16, 8, {roSwapBytes});
  // Swapped words 00 00, 80 00, FF FF and FF 00 narrow to 0, 127, 255 and 254; alpha is narrowed
  // like the colours and stays last while red and blue change places.
  EXPECT_EQ(Convert(M, TBytes{0, 0, 0x80, 0, 0xFF, 0xFF, 0xFF, 0x00}, 4, 1), (TBytes{255, 127, 0, 254}));
  // Gamma applies to colour samples only.
  M = Make(clRGBA, clRGBA, 8, 8, {}, {roGamma});
  M.SetGammaValues(1.0f, 2.2f);
  const auto& Map = M.GammaMap();
  // Colour samples are looked up in GammaMap while the alpha value 64 is copied unchanged.
  EXPECT_EQ(Convert(M, TBytes{64, 128, 200, 64}, 4, 1), (TBytes{Map[64], Map[128], Map[200], 64}));
  // 8 -> 16 gamma before widening; 16 -> 8 gamma after narrowing.
  M = Make(clRGB, clRGB, 8, 16, {}, {roGamma});
  // On widening, the 8-bit value is looked up first and the result is then multiplied by 257.
  EXPECT_EQ(WordAt(Convert(M, TBytes{64, 0, 0}, 6, 1), 0), Map[64] * 257);
  M = Make(clRGB, clRGB, 16, 8, {}, {roGamma});
  // On narrowing, 0x8000 becomes 127 and 0xFFFF becomes 255 first, and those narrowed values are
  // looked up.
  EXPECT_EQ(Convert(M, Words({0x8000, 0, 0xFFFF}), 3, 1), (TBytes{Map[127], Map[0], Map[255]}));
}

TEST(ColorConversionTest, RGBPlanarSources) {
  const TBytes R = {1, 4}, G = {2, 5}, B = {3, 6}, A = {7, 8};
  TColorManager M = Make(clRGB, clBGR, 8, 8);
  EXPECT_EQ(Convert(M, {&R, &G, &B}, 6, 2), (TBytes{3, 2, 1, 6, 5, 4}));
  M = Make(clRGBA, clRGBA, 8, 8);
  EXPECT_EQ(Convert(M, {&R, &G, &B, &A}, 8, 2), (TBytes{1, 2, 3, 7, 4, 5, 6, 8}));
  // Only three planes: the target alpha cannot be fed and stays untouched.
  EXPECT_EQ(Convert(M, {&R, &G, &B}, 8, 2), (TBytes{1, 2, 3, 0xEE, 4, 5, 6, 0xEE}));
  // Two planes cannot describe a pixel: nothing is written.
  EXPECT_EQ(Convert(M, {&R, &G}, 8, 2), TBytes(8, 0xEE));

  // A plain array of plane pointers is taken as planes, not as one interleaved row.
  const std::uint8_t* ConstPlanes[] = {R.data(), G.data(), B.data()};
  TBytes Target(6, 0xEE);
  M = Make(clRGB, clBGR, 8, 8);
  M.ConvertLine(ConstPlanes, Target.data(), 2);
  EXPECT_EQ(Target, (TBytes{3, 2, 1, 6, 5, 4}));
  TBytes R2 = R, G2 = G, B2 = B;
  // Non-const plane pointers are accepted like const ones.
  std::uint8_t* Planes[] = {R2.data(), G2.data(), B2.data()};
  Target.assign(6, 0xEE);
  M.ConvertLine(Planes, Target.data(), 2);
  EXPECT_EQ(Target, (TBytes{3, 2, 1, 6, 5, 4}));
  // An array of untyped pointers is taken as planes as well.
  const void* UntypedPlanes[] = {R.data(), G.data(), B.data()};
  Target.assign(6, 0xEE);
  M.ConvertLine(UntypedPlanes, Target.data(), 2);
  EXPECT_EQ(Target, (TBytes{3, 2, 1, 6, 5, 4}));
  // A plain byte array is still one interleaved row.
  const std::uint8_t Row[] = {1, 2, 3};
  Target.assign(6, 0xEE);
  M.ConvertLine(Row, Target.data(), 1);
  // Only one pixel is converted, so the last three bytes keep the fill.
  EXPECT_EQ(Target, (TBytes{3, 2, 1, 0xEE, 0xEE, 0xEE}));
}

TEST(ColorConversionTest, UnhandledWidthsWriteNothing) {
  struct {
    TColorLayout In, Out;
    std::uint8_t InBits, OutBits;
  } const Cases[] = {
      {clRGB, clBGR, 8, 4},         {clRGB, clBGR, 12, 8},         {clRGB, clBGR, 5, 8},
      {clCMYK, clBGR, 8, 4},        {clCIELab, clRGB, 4, 8},       {clYCbCr, clBGR, 8, 12},
      {clPhotoYCC, clBGR, 4, 8},    {clGray, clGray, 12, 8},       {clGray, clGray, 12, 16},
      {clIndexed, clIndexed, 3, 8}, {clIndexed, clIndexed, 16, 3}, {clIndexed, clIndexed, 5, 16},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(testing::Message() << int(Case.In) << " " << int(Case.InBits) << "->" << int(Case.OutBits));
    TColorManager M = Make(Case.In, Case.Out, Case.InBits, Case.OutBits);
    const TBytes Source(64, 0x5A);
    // All 64 bytes keep the fill and nothing here catches an exception, so these width pairs
    // return without writing anything.
    EXPECT_EQ(Convert(M, Source, 64, 4), TBytes(64, 0xEE));
  }
}

// Every layout pair and width stays inside the target row it was given (sanitizer builds also check the
// source reads): the bytes after the row are never touched.
TEST(ColorConversionTest, NoRoutineWritesPastTheRow) {
  constexpr std::uint32_t Count = 13;
  // Count * 8 bytes cover 13 pixels of up to four 16-bit samples, the widest row read here.
  const TBytes Plane(Count * 8, 0xA5);
  // All four plane pointers share one buffer; between one and four of them are handed to
  // TSourceRow per iteration.
  const std::vector<const std::uint8_t*> Planes(4, Plane.data());
  // One manager is reused with roSwapBytes and roGamma held throughout; only the layouts and
  // widths are set again each iteration.
  TColorManager M = Make(clUnknown, clUnknown, 8, 8, {roSwapBytes}, {roGamma});
  // Iterates every layout value from clUnknown to clPhotoYCC, combined with every width, plane
  // count and mask below.
  for (int In = clUnknown; In <= clPhotoYCC; ++In)
    for (int Out = clUnknown; Out <= clPhotoYCC; ++Out)
      for (std::uint8_t InBits : {1, 2, 4, 5, 8, 12, 16})
        for (std::uint8_t OutBits : {1, 2, 4, 5, 8, 12, 16})
          for (std::size_t PlaneCount : {1, 3, 4})
            for (std::uint8_t Mask : {0xFF, 0x5A}) {
              M.SetInLayout(static_cast<TColorLayout>(In));
              M.SetOutLayout(static_cast<TColorLayout>(Out));
              M.SetInBits(InBits);
              M.SetOutBits(OutBits);
              const bool IndexedTarget = Out == clIndexed || Out == clGray;
              const bool AlphaTarget = Out == clRGBA || Out == clBGRA || Out == clGrayAlpha;
              // Indexed and gray targets are packed, e.g. 5 bits * 13 pixels = 65 bits, rounded up
              // to 9 bytes; other targets take three or four samples of whole bytes, e.g. 12-bit
              // BGRA is 4 * 2 * 13 = 104 bytes.
              const std::size_t RowBytes = IndexedTarget
                                               ? (std::size_t{OutBits} * Count + 7) / 8
                                               : (AlphaTarget ? 4u : 3u) * ((OutBits + 7) / 8) * Count;
              // Sixteen guard bytes after the row hold the fill; any change to them is a write
              // past the row.
              TBytes Target(RowBytes + 16, 0xEE);
              try {
                M.ConvertLine(TSourceRow(Planes.data(), PlaneCount), Target.data(), Count, Mask);
              } catch (const EColorConversionError&) {
                // A combination that throws EColorConversionError is skipped without checking the
                // guard bytes.
                continue;
              }
              // ASSERT_EQ ends the test at the first changed guard byte and reports the
              // combination that changed it.
              for (std::size_t I = RowBytes; I < Target.size(); ++I)
                ASSERT_EQ(Target[I], 0xEE) << In << " -> " << Out << " " << int(InBits) << "->"
                                           << int(OutBits) << " planes " << PlaneCount << " byte " << I;
            }
}

// ---- CMYK ----

TEST(ColorConversionTest, CMYK) {
  TColorManager M = Make(clCMYK, clRGB, 8, 8);
  // No ink gives white in every channel.
  EXPECT_EQ(Convert(M, TBytes{0, 0, 0, 0}, 3, 1), (TBytes{255, 255, 255}));
  // Full black ink gives black whatever the other inks hold.
  EXPECT_EQ(Convert(M, TBytes{0, 100, 255, 255}, 3, 1), (TBytes{0, 0, 0}));
  EXPECT_EQ(Convert(M, TBytes{255, 0, 0, 0}, 3, 1), (TBytes{0, 255, 255}));
  // 100 - 100 * 50 div 255 + 50 = 131 ink -> 124.
  EXPECT_EQ(Convert(M, TBytes{100, 0, 0, 50}, 3, 1), (TBytes{124, 205, 205}));
  M = Make(clCMYK, clBGRA, 8, 8);
  // Full cyan leaves red 0 and green and blue at 255; in BGRA order that is 255, 255, 0, and the
  // alpha byte keeps the fill.
  EXPECT_EQ(Convert(M, TBytes{255, 0, 0, 0}, 4, 1), (TBytes{255, 255, 0, 0xEE}));
  // Planar only with exactly four planes.
  const TBytes C = {255}, Mg = {0}, Y = {0}, K = {0};
  M = Make(clCMYK, clRGB, 8, 8);
  EXPECT_EQ(Convert(M, {&C, &Mg, &Y, &K}, 3, 1), (TBytes{0, 255, 255}));
  M = Make(clCMYK, clRGB, 8, 16);
  // White widens to 0xFFFF in every channel.
  EXPECT_EQ(Convert(M, TBytes{0, 0, 0, 0}, 6, 1), TBytes(6, 0xFF));
  M = Make(clCMYK, clRGB, 16, 8);
  // Full magenta in 16-bit words removes green, giving 255, 0, 255 after narrowing.
  EXPECT_EQ(Convert(M, Words({0, 65535, 0, 0}), 3, 1), (TBytes{255, 0, 255}));
  EXPECT_EQ(Convert(M, Words({0, 0, 0, 65535}), 3, 1), (TBytes{0, 0, 0}));
  M = Make(clCMYK, clBGR, 16, 16);
  // Magenta 32768 leaves green at 65535 - 32768 = 32767, and full yellow removes blue.
  const TBytes Out = Convert(M, Words({0, 32768, 65535, 0}), 6, 1);
  EXPECT_EQ(WordAt(Out, 0), 0);     // blue from yellow
  EXPECT_EQ(WordAt(Out, 1), 32767); // green from magenta
  EXPECT_EQ(WordAt(Out, 2), 65535); // red from cyan
  // 16-bit inks stored most significant byte first are read in that order: cyan FF 00 (65280) leaves
  // red 255 - 254, magenta 00 FF (255) leaves green 255 - 0.
  M = Make(clCMYK, clRGB, 16, 8, {roSwapBytes});
  EXPECT_EQ(Convert(M, TBytes{0xFF, 0x00, 0x00, 0xFF, 0, 0, 0, 0}, 3, 1), (TBytes{1, 255, 255}));
  M = Make(clCMYK, clRGB, 16, 16, {roSwapBytes});
  const TBytes Swapped = Convert(M, TBytes{0x80, 0x00, 0, 0, 0, 0, 0, 0}, 6, 1);
  // Cyan 80 00 read high byte first is 0x8000, leaving red at 65535 - 32768 = 32767.
  EXPECT_EQ(WordAt(Swapped, 0), 32767);
}

// ---- CIE L*a*b* ----

TEST(ColorConversionTest, Lab) {
  TColorManager M = Make(clCIELab, clRGB, 8, 8);
  EXPECT_EQ(Convert(M, TBytes{100, 0, 0}, 3, 1), (TBytes{255, 255, 255}));
  // Lightness 0 gives black.
  EXPECT_EQ(Convert(M, TBytes{0, 0, 0}, 3, 1), (TBytes{0, 0, 0}));
  // A positive a* makes red dominate; a negative b* makes blue dominate.
  TBytes Out = Convert(M, TBytes{50, 60, 0}, 3, 1);
  EXPECT_GT(Out[0], Out[1]);
  // The byte for -60 holds its two's complement, which is read as a signed b* unless
  // roLabUnsignedAB is set.
  Out = Convert(M, TBytes{50, 0, static_cast<std::uint8_t>(-60)}, 3, 1);
  EXPECT_GT(Out[2], Out[0]);

  M.SetInOptions({roLabL255, roLabUnsignedAB});
  // With both options, L 255 is full lightness and a*, b* are centred on 128, so 255, 128, 128 is
  // white.
  EXPECT_EQ(Convert(M, TBytes{255, 128, 128}, 3, 1), (TBytes{255, 255, 255}));
  M = Make(clCIELab, clBGRA, 8, 8, {roLabUnsignedAB});
  // Only the fourth byte is checked: a BGRA target keeps its alpha byte untouched.
  EXPECT_EQ(Convert(M, TBytes{100, 128 + 60, 128}, 4, 1)[3], 0xEE);
  const TBytes L = {50}, A = {60}, B = {0};
  TColorManager Planar = Make(clCIELab, clRGB, 8, 8);
  // Three planes give the same result as the interleaved pixel with the same samples.
  EXPECT_EQ(Convert(Planar, {&L, &A, &B}, 3, 1), Convert(Planar, TBytes{50, 60, 0}, 3, 1));
  // 16-bit target: widened bytes.
  M = Make(clCIELab, clRGB, 8, 16);
  EXPECT_EQ(Convert(M, TBytes{100, 0, 0}, 6, 1), TBytes(6, 0xFF));
}

TEST(ColorConversionTest, LabSixteenBit) {
  // L 0..65535 stands for 0..100; a and b are signed with 8 fraction bits, or centred at 32768.
  TColorManager M = Make(clCIELab, clRGB, 16, 8);
  EXPECT_EQ(Convert(M, Words({65535, 0, 0}), 3, 1), (TBytes{255, 255, 255}));
  EXPECT_EQ(Convert(M, Words({0, 0, 0}), 3, 1), (TBytes{0, 0, 0}));
  TColorManager M8 = Make(clCIELab, clRGB, 8, 8);
  const TBytes Reference = Convert(M8, TBytes{100, 60, static_cast<std::uint8_t>(-20)}, 3, 1);
  // The reference must not saturate to white; otherwise any 16-bit input with full lightness would
  // also match it.
  EXPECT_NE(Reference, (TBytes{255, 255, 255}));
  // Signed a* and b* with 8 fraction bits: 60 * 256 stands for 60, and -20 * 256 is stored as
  // 60416.
  EXPECT_EQ(Convert(M, Words({65535, 60 * 256, static_cast<std::uint16_t>(-20 * 256)}), 3, 1), Reference);
  M.SetInOptions({roLabUnsignedAB});
  // Centred at 32768, the same a* and b* become 48128 (0xBC00) and 27648 (0x6C00).
  EXPECT_EQ(Convert(M, Words({65535, 32768 + 60 * 256, 32768 - 20 * 256}), 3, 1), Reference);
  // Big-endian words are swapped first.
  M.SetInOptions({roLabUnsignedAB, roSwapBytes});
  // The bytes BC 00 and 6C 00, read high byte first, are the centred a* and b* values above.
  EXPECT_EQ(Convert(M, TBytes{0xFF, 0xFF, 0xBC, 0x00, 0x6C, 0x00}, 3, 1), Reference);
  M = Make(clCIELab, clBGR, 16, 16);
  EXPECT_EQ(Convert(M, Words({65535, 0, 0}), 6, 1), TBytes(6, 0xFF));
}

// ---- YCbCr and Photo YCC ----

TEST(ColorConversionTest, YCbCr) {
  TColorManager M = Make(clYCbCr, clRGB, 8, 8);
  // Neutral chroma at 128 keeps Y in all three channels.
  EXPECT_EQ(Convert(M, TBytes{128, 128, 128}, 3, 1), (TBytes{128, 128, 128}));
  // Y 100, Cr 255: red 100 + 178 saturates, green 100 - 91, blue 100.
  EXPECT_EQ(Convert(M, TBytes{100, 128, 255}, 3, 1), (TBytes{255, 9, 100}));
  // Y 100, Cb 0: blue 100 - 227 saturates at 0, green 100 + 44.
  EXPECT_EQ(Convert(M, TBytes{100, 0, 128}, 3, 1), (TBytes{100, 144, 0}));
  M = Make(clYCbCr, clBGR, 8, 8);
  // The BGR order puts blue first, so the saturated red moves to the end.
  EXPECT_EQ(Convert(M, TBytes{100, 128, 255}, 3, 1), (TBytes{100, 9, 255}));
  const TBytes Y = {100}, Cb = {128}, Cr = {255};
  EXPECT_EQ(Convert(M, {&Y, &Cb, &Cr}, 3, 1), (TBytes{100, 9, 255}));
  // 8 -> 16 widens; 16 -> 8 narrows the samples first.
  M = Make(clYCbCr, clRGB, 8, 16);
  // Neutral 128 widens to 0x8080 in every channel.
  EXPECT_EQ(Convert(M, TBytes{128, 128, 128}, 6, 1), TBytes(6, 0x80));
  M = Make(clYCbCr, clRGB, 16, 8);
  // 0x8080 is 128 * 257, so it narrows to exactly 128 before the conversion.
  EXPECT_EQ(Convert(M, Words({0x8080, 0x8080, 0x8080}), 3, 1), (TBytes{128, 128, 128}));
  // 16 -> 16: full precision around 32768.
  M = Make(clYCbCr, clRGB, 16, 16);
  TBytes Out = Convert(M, Words({40000, 32768, 32768}), 6, 1);
  // With chroma at the neutral 32768, every channel keeps Y, 40000.
  EXPECT_EQ(WordAt(Out, 0), 40000);
  EXPECT_EQ(WordAt(Out, 1), 40000);
  EXPECT_EQ(WordAt(Out, 2), 40000);
  Out = Convert(M, Words({30000, 32768, 32768 + 10000}), 6, 1);
  EXPECT_EQ(WordAt(Out, 0), 44020); // 30000 + 1.402 * 10000
  // Cb stays neutral, so blue keeps Y.
  EXPECT_EQ(WordAt(Out, 2), 30000);
  Out = Convert(M, Words({65535, 65535, 65535}), 6, 1);
  // Full chroma pushes red above 65535, and it saturates there.
  EXPECT_EQ(WordAt(Out, 0), 65535);
}

TEST(ColorConversionTest, PhotoYCC) {
  // Neutral chroma is 156 (chroma 1) and 137 (chroma 2).
  TColorManager M = Make(clPhotoYCC, clRGBA, 8, 8);
  // Neutral chroma keeps Y in all three channels, and the alpha bytes keep the fill.
  EXPECT_EQ(Convert(M, TBytes{100, 156, 137, 50, 156, 137}, 8, 2),
            (TBytes{100, 100, 100, 0xEE, 50, 50, 50, 0xEE}));
  // The BGR order puts blue first: 118 is the raised blue, green drops to 97 and red keeps Y at
  // 100.
  M = Make(clPhotoYCC, clBGR, 8, 8);
  // Chroma 1 above neutral raises blue (1.772 per step).
  EXPECT_EQ(Convert(M, TBytes{100, 166, 137}, 3, 1), (TBytes{118, 97, 100}));
  // 16 -> 16: y = Yv * 1.3584, chroma around 40092 and 35209.
  M = Make(clPhotoYCC, clRGB, 16, 16);
  TBytes Out = Convert(M, Words({10000, 40092, 35209}), 6, 1);
  // Neutral chroma gives y = 10000 * 1.3584 = 13584 in every channel.
  EXPECT_EQ(WordAt(Out, 0), 13584);
  EXPECT_EQ(WordAt(Out, 1), 13584);
  EXPECT_EQ(WordAt(Out, 2), 13584);
  Out = Convert(M, Words({10000, 40092 + 1000, 35209}), 6, 1);
  // Only chroma 1 changed, so red keeps y while green falls and blue rises.
  EXPECT_EQ(WordAt(Out, 0), 13584);
  EXPECT_EQ(WordAt(Out, 1), 13154); // 13584 - 430.27
  EXPECT_EQ(WordAt(Out, 2), 15802); // 13584 + 2217.9
  Out = Convert(M, Words({60000, 65535, 65535}), 6, 1);
  // Y 60000 scales past 65535 and saturates.
  EXPECT_EQ(WordAt(Out, 0), 65535);
  Out = Convert(M, Words({0, 0, 35209}), 6, 1);
  // Chroma 1 far below its neutral 40092 drives blue below zero, and it clamps at 0.
  EXPECT_EQ(WordAt(Out, 2), 0);
}

} // namespace
} // namespace pictoria
