// Row conversion speed of the colour manager, in pixels per second.
#include "color/ColorManager.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace pictoria;

// Every case converts one row of this many pixels per iteration. The byte sizes in the cases below
// are this count times the bytes per pixel, and the reported rate uses it too.
constexpr std::uint32_t RowPixels = 4096;

// One conversion case. The cases below fill it by brace initialisation, so the order of the fields
// is the order of the values in each case.
struct TSetup {
  TColorLayout In, Out;
  std::uint8_t InBits, OutBits;
  TRowOptions InOptions, OutOptions;
  // These sizes must cover RowPixels pixels at the bit depths above. For example, 16-bit RGB takes
  // 4096 * 6 = 24576 bytes and 1-bit gray takes 4096 / 8 = 512.
  std::size_t SourceBytes, TargetBytes; // per row
};

// The manager is set up once, before the timed loop, so only ConvertLine is measured. Mask is 0xFF
// unless a case passes another value.
void RunRows(benchmark::State& State, const TSetup& Setup, std::uint8_t Mask = 0xFF) {
  TColorManager M;
  M.SetInLayout(Setup.In);
  M.SetOutLayout(Setup.Out);
  M.SetInBits(Setup.InBits);
  M.SetOutBits(Setup.OutBits);
  M.SetInOptions(Setup.InOptions);
  M.SetOutOptions(Setup.OutOptions);
  std::vector<std::uint8_t> Source(Setup.SourceBytes);
  // The source gets varied but repeatable bytes: I = 0, 1, 2 give 7, 138 and 13 (269 wrapped to
  // one byte).
  for (std::size_t I = 0; I < Source.size(); ++I)
    Source[I] = static_cast<std::uint8_t>(I * 131 + 7);
  std::vector<std::uint8_t> Target(Setup.TargetBytes);
  for (auto _ : State) {
    M.ConvertLine(Source.data(), Target.data(), RowPixels, Mask);
    // Nothing reads Target, so these two calls keep the conversion from being optimised away.
    benchmark::DoNotOptimize(Target.data());
    benchmark::ClobberMemory();
  }
  // Counting pixels rather than iterations makes the rate pixels per second. For example, 1000
  // iterations count 4,096,000 items.
  State.SetItemsProcessed(static_cast<std::int64_t>(State.iterations()) * RowPixels);
}

void RGBToBGR8(benchmark::State& State) {
  RunRows(State, {clRGB, clBGR, 8, 8, {}, {}, RowPixels * 3, RowPixels * 3});
}
BENCHMARK(RGBToBGR8);

void RGBToBGRA8(benchmark::State& State) {
  // Three bytes per pixel in and four out: 16384 target bytes.
  RunRows(State, {clRGB, clBGRA, 8, 8, {}, {}, RowPixels * 3, RowPixels * 4});
}
BENCHMARK(RGBToBGRA8);

void BGRToBGR8Copy(benchmark::State& State) {
  RunRows(State, {clBGR, clBGR, 8, 8, {}, {}, RowPixels * 3, RowPixels * 3});
}
BENCHMARK(BGRToBGR8Copy);

void RGBToBGR8Gamma(benchmark::State& State) {
  // This is RGBToBGR8 with roGamma added to the output options, so the difference between the two
  // shows the cost of gamma.
  RunRows(State, {clRGB, clBGR, 8, 8, {}, {roGamma}, RowPixels * 3, RowPixels * 3});
}
BENCHMARK(RGBToBGR8Gamma);

void RGB16SwapToBGR8(benchmark::State& State) {
  // 16-bit samples with roSwapBytes on input: 6 bytes per pixel in, 3 out.
  RunRows(State, {clRGB, clBGR, 16, 8, {roSwapBytes}, {}, RowPixels * 6, RowPixels * 3});
}
BENCHMARK(RGB16SwapToBGR8);

void Gray16SwapTo8(benchmark::State& State) {
  RunRows(State, {clGray, clGray, 16, 8, {roSwapBytes}, {}, RowPixels * 2, RowPixels});
}
BENCHMARK(Gray16SwapTo8);

void Indexed8Copy(benchmark::State& State) {
  RunRows(State, {clIndexed, clIndexed, 8, 8, {}, {}, RowPixels, RowPixels});
}
BENCHMARK(Indexed8Copy);

void Indexed8Masked(benchmark::State& State) {
  // One interlace pass of a PNG (every other pixel).
  TSetup Setup{clIndexed, clIndexed, 8, 8, {}, {}, RowPixels, RowPixels};
  // The setup equals Indexed8Copy and only the mask differs. Items still count all 4096 pixels, so
  // the two rates compare directly.
  RunRows(State, Setup, 0x55);
}
BENCHMARK(Indexed8Masked);

void Indexed4To8(benchmark::State& State) {
  // Two 4-bit indices per byte, so 2048 source bytes.
  RunRows(State, {clIndexed, clIndexed, 4, 8, {}, {}, RowPixels / 2, RowPixels});
}
BENCHMARK(Indexed4To8);

void Gray1To8(benchmark::State& State) {
  // Eight 1-bit pixels per byte, so 512 source bytes.
  RunRows(State, {clGray, clGray, 1, 8, {}, {}, RowPixels / 8, RowPixels});
}
BENCHMARK(Gray1To8);

void YCbCrToBGR8(benchmark::State& State) {
  RunRows(State, {clYCbCr, clBGR, 8, 8, {}, {}, RowPixels * 3, RowPixels * 3});
}
BENCHMARK(YCbCrToBGR8);

void CMYKToBGR8(benchmark::State& State) {
  // Four bytes per pixel in and three out.
  RunRows(State, {clCMYK, clBGR, 8, 8, {}, {}, RowPixels * 4, RowPixels * 3});
}
BENCHMARK(CMYKToBGR8);

void LabToBGR8(benchmark::State& State) {
  RunRows(State, {clCIELab, clBGR, 8, 8, {}, {}, RowPixels * 3, RowPixels * 3});
}
BENCHMARK(LabToBGR8);

} // namespace
