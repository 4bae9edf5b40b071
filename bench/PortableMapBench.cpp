// Decoding speed of binary and text portable maps, generated in memory.
#include "graphics/readers/PortableMap.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace pictoria;

namespace {

// Samples of one byte up to a maximum of 255, of two bytes above it.
std::vector<std::uint8_t> MakeBinaryPixmap(int W, int H, int MaxValue = 255) {
  // Text header of magic, width, height and maximum, each followed by a newline.
  std::string Header =
      "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n" + std::to_string(MaxValue) + "\n";
  std::vector<std::uint8_t> Bytes(Header.begin(), Header.end());
  // For 2048 x 2048 with two bytes per sample, the data is 25,165,824 bytes, which still fits the
  // int loop bound.
  const int SampleBytes = MaxValue > 255 ? 2 : 1;
  for (int i = 0; i < W * H * 3 * SampleBytes; ++i)
    Bytes.push_back(static_cast<std::uint8_t>(i * 7));
  return Bytes;
}

std::vector<std::uint8_t> MakeTextGraymap(int W, int H) {
  // Text samples are i % 256, separated by spaces, with a newline after every 16th value.
  std::string Text = "P2\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
  for (int i = 0; i < W * H; ++i)
    Text += std::to_string(i % 256) + ((i % 16 == 15) ? "\n" : " ");
  return std::vector<std::uint8_t>(Text.begin(), Text.end());
}

// Reports both pixels and input bytes per second, so the text and binary forms compare on both.
void Decode(benchmark::State& State, const std::vector<std::uint8_t>& Bytes, int Pixels) {
  for (auto _ : State) {
    TMemoryStream S(Bytes);
    TPPMGraphic G;
    G.LoadFromStream(S);
    benchmark::DoNotOptimize(G.ScanLine(0));
  }
  State.SetItemsProcessed(State.iterations() * Pixels);
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Bytes.size()));
}

void BM_BinaryPixmap2048(benchmark::State& State) {
  static const auto Bytes = MakeBinaryPixmap(2048, 2048);
  Decode(State, Bytes, 2048 * 2048);
}
BENCHMARK(BM_BinaryPixmap2048)->Unit(benchmark::kMillisecond);

// Samples scaled by their maximum through a table: 16-bit scanner output, and a maximum of 1023.
void BM_BinaryPixmap16Bit2048(benchmark::State& State) {
  static const auto Bytes = MakeBinaryPixmap(2048, 2048, 65535);
  Decode(State, Bytes, 2048 * 2048);
}
BENCHMARK(BM_BinaryPixmap16Bit2048)->Unit(benchmark::kMillisecond);

void BM_BinaryPixmapMax1023_2048(benchmark::State& State) {
  // A maximum of 1023 also takes two bytes per sample.
  static const auto Bytes = MakeBinaryPixmap(2048, 2048, 1023);
  Decode(State, Bytes, 2048 * 2048);
}
BENCHMARK(BM_BinaryPixmapMax1023_2048)->Unit(benchmark::kMillisecond);

void BM_TextGraymap1024(benchmark::State& State) {
  static const auto Bytes = MakeTextGraymap(1024, 1024);
  Decode(State, Bytes, 1024 * 1024);
}
BENCHMARK(BM_TextGraymap1024)->Unit(benchmark::kMillisecond);

} // namespace
