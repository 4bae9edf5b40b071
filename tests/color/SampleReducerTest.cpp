// Samples of every width and kind reduced to bytes, and associated alpha divided out.
#include "color/SampleReducer.h"
#include "support/PackSamples.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pictoria {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Builds a fresh reducer for each call, so no configuration carries over between checks, and
// returns exactly Count output bytes.
TBytes Reduce(const TBytes& Source, std::size_t Count, unsigned Bits, TSampleFormat Format, bool BigEndian,
              bool Scaled = true, bool Linear = false) {
  TSampleReducer R;
  R.Configure(Bits, Format, BigEndian, Scaled, Linear);
  // Filling with 0xEE (238) shows any byte the reducer leaves unwritten, because no expected value
  // in these tests is 238.
  TBytes Out(Count, 0xEE);
  R.Reduce(Source.data(), Out.data(), Count);
  return Out;
}

TEST(SampleReducer, UnsignedIntegersOfEveryWidthScaleExactly) {
  for (unsigned Bits : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 24u, 32u}) {
    // The shift is done in 64 bits so that 32-bit samples do not overflow; for 12 bits Max is 4095
    // and Max / 3 = 1365 gives 1365 * 255 / 4095 = 85.
    const std::uint64_t Max = (std::uint64_t(1) << Bits) - 1;
    // At 1 bit, Max / 3 is 0 and Max / 2 + 1 is 1, so the expected bytes are 0, 255, 0, 255, 255.
    const std::vector<std::uint64_t> Values = {0, Max, Max / 3, Max / 2 + 1, 1};
    TBytes Expected;
    for (std::uint64_t V : Values)
      Expected.push_back(static_cast<std::uint8_t>(std::lround(double(V) * 255 / double(Max))));
    for (bool Big : {false, true})
      EXPECT_EQ(Reduce(test::PackSamples(Values, Bits, Big), Values.size(), Bits, sfUnsigned, Big), Expected)
          << Bits << " bits" << (Big ? " big-endian" : "");
  }
  // 12 bits: 4095 is white, 2048 is 128 (2048 * 255 / 4095 = 127.56), 16 is 1.
  EXPECT_EQ(Reduce(test::PackSamples({4095, 2048, 16}, 12, true), 3, 12, sfUnsigned, true),
            (TBytes{255, 128, 1}));
}

TEST(SampleReducer, IndicesKeepTheirValues) {
  // Scaled is false here, so 6-bit samples pass through as their raw values instead of being
  // stretched to 0..255.
  EXPECT_EQ(Reduce(test::PackSamples({0, 5, 63, 17}, 6, true), 4, 6, sfUnsigned, true, false),
            (TBytes{0, 5, 63, 17}));
  // Indices beyond a palette's 256 entries take its last one.
  EXPECT_EQ(Reduce(test::PackSamples({3, 300}, 16, false), 2, 16, sfUnsigned, false, false),
            (TBytes{3, 255}));
}

// Negative values clamp to 0 and positives scale by 2^(Bits-1) - 1; at 8 bits, 64 * 255 / 127 =
// 128.5 rounds to 129.
TEST(SampleReducer, SignedIntegersShowZeroToTheirMaximum) {
  struct TCase {
    unsigned Bits;
    std::vector<std::uint64_t> Raw; // two's complement
    TBytes Expected;
  } Cases[] = {
      {8, {0x80, 0xFF, 0, 127, 64}, {0, 0, 0, 255, 129}},
      {16, {0x8000, 0xFFFF, 32767, 16384}, {0, 0, 255, 128}},
      {12, {0x800, 2047, 1024}, {0, 255, 128}},
      {32, {0x80000000u, 0x7FFFFFFFu, 0x40000000u}, {0, 255, 128}},
  };
  for (const TCase& C : Cases)
    for (bool Big : {false, true})
      EXPECT_EQ(Reduce(test::PackSamples(C.Raw, C.Bits, Big), C.Raw.size(), C.Bits, sfSigned, Big),
                C.Expected)
          << C.Bits;
}

TEST(SampleReducer, FloatsAreClampedToZeroToOne) {
  const float Values[] = {0.0f, 1.0f, 0.5f, 2.0f, -1.0f, NAN, INFINITY, 0.25f};
  // Since 0.25 * 255 = 63.75, the last value rounds to 64; NaN gives 0 and infinity gives 255,
  // like the other out-of-range values.
  const TBytes Expected = {0, 255, 128, 255, 0, 0, 255, 64};
  std::vector<std::uint64_t> F32, F64, F16, F24;
  for (float V : Values) {
    F32.push_back(std::bit_cast<std::uint32_t>(V));
    F64.push_back(std::bit_cast<std::uint64_t>(double(V)));
  }
  // Half floats: 0, 1, 0.5, 2, -1, NaN, infinity, 0.25.
  F16 = {0x0000, 0x3C00, 0x3800, 0x4000, 0xBC00, 0x7E00, 0x7C00, 0x3400};
  // 24-bit floats: sign, 7 exponent bits (bias 63), 16 mantissa bits.
  F24 = {0x000000, 0x3F0000, 0x3E0000, 0x400000, 0xBF0000, 0x7F8000, 0x7F0000, 0x3D0000};
  for (bool Big : {false, true}) {
    EXPECT_EQ(Reduce(test::PackSamples(F32, 32, Big), 8, 32, sfFloat, Big), Expected);
    EXPECT_EQ(Reduce(test::PackSamples(F64, 64, Big), 8, 64, sfFloat, Big), Expected);
    EXPECT_EQ(Reduce(test::PackSamples(F16, 16, Big), 8, 16, sfFloat, Big), Expected);
    EXPECT_EQ(Reduce(test::PackSamples(F24, 24, Big), 8, 24, sfFloat, Big), Expected);
  }
  // Linear values are encoded for display: 0.5 is 188 in sRGB, 0.0031308 and below are linear.
  const std::vector<std::uint64_t> Linear = {std::bit_cast<std::uint32_t>(0.5f),
                                             std::bit_cast<std::uint32_t>(1.0f),
                                             std::bit_cast<std::uint32_t>(0.002f), 0};
  // Scaled and Linear are both true; 0.002 lies below the threshold, so it is multiplied by 12.92
  // to 0.02584, and 0.02584 * 255 = 6.6 rounds to 7.
  EXPECT_EQ(Reduce(test::PackSamples(Linear, 32, false), 4, 32, sfFloat, false, true, true),
            (TBytes{188, 255, 7, 0}));
}

TEST(SampleReducer, SupportedWidths) {
  EXPECT_TRUE(TSampleReducer::Supported(1, sfUnsigned));
  EXPECT_TRUE(TSampleReducer::Supported(24, sfUnsigned));
  // Unsigned support has gaps: 20 bits is rejected although 24 is accepted.
  EXPECT_FALSE(TSampleReducer::Supported(20, sfUnsigned));
  // Signed samples need at least a sign bit and a value bit, so 1 bit is refused.
  EXPECT_FALSE(TSampleReducer::Supported(1, sfSigned));
  EXPECT_FALSE(TSampleReducer::Supported(64, sfUnsigned));
  EXPECT_TRUE(TSampleReducer::Supported(64, sfFloat));
  EXPECT_FALSE(TSampleReducer::Supported(8, sfFloat));
}

TEST(SampleReducer, AssociatedAlphaIsDividedOut) {
  // Half-transparent colours double; opaque and fully transparent pixels stay; results stop at 255.
  TBytes Row = {64, 32, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0, 200, 100, 1, 100};
  // Four RGBA pixels; colours are multiplied by 255 / alpha and rounded: 32 * 255 / 128 = 63.75
  // becomes 64, and 1 * 255 / 100 = 2.55 becomes 3.
  UnpremultiplyRow(Row.data(), 4);
  EXPECT_EQ(Row, (TBytes{128, 64, 0, 128, 10, 20, 30, 255, 0, 0, 0, 0, 255, 255, 3, 100}));
}

} // namespace
} // namespace pictoria
