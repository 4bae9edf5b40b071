// Decoding speed of GIF files: a 4096 x 4096 picture made here with the tests' LZW encoder.
#include "gif/GIFImage.h"
#include "gif/GIFTestUtil.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using pictoria::test::LZWEncode;
using pictoria::test::SubBlocks;
using pictoria::test::TBytes;

// A photo-like 256-colour picture: smooth gradients with some noise.
TBytes MakeGif(int Width, int Height) {
  // Holds one palette index per pixel.
  TBytes Pixels(std::size_t(Width) * Height);
  std::uint32_t Seed = 1;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      Seed = Seed * 1664525u + 1013904223u;
      // Noise appears only when the top three bits of the seed are zero (about one pixel in
      // eight), and then takes a value from 0 to 7.
      int Noise = (Seed >> 29) == 0 ? int(Seed >> 24) & 7 : 0;
      Pixels[std::size_t(y) * Width + x] =
          static_cast<std::uint8_t>(((x / 16) + (y / 32) * 3 + Noise) & 0xFF);
    }
  TBytes Gif{'G', 'I', 'F', '8', '9', 'a'};
  // Writes a 16-bit value low byte first.
  auto Word = [&](int V) {
    Gif.push_back(static_cast<std::uint8_t>(V));
    Gif.push_back(static_cast<std::uint8_t>(V >> 8));
  };
  Word(Width);
  Word(Height);
  // Three bytes follow the size, then 256 palette entries of three bytes each.
  Gif.insert(Gif.end(), {0xF7, 0, 0});
  for (int i = 0; i < 256; ++i)
    Gif.insert(Gif.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
  // An image block at 0,0 covering the whole picture, then code size 8 for LZWEncode, its output
  // split into sub-blocks, and the closing byte.
  Gif.push_back(0x2C);
  Word(0);
  Word(0);
  Word(Width);
  Word(Height);
  Gif.push_back(0);
  Gif.push_back(8);
  const TBytes Blocks = SubBlocks(LZWEncode(Pixels, 8));
  Gif.insert(Gif.end(), Blocks.begin(), Blocks.end());
  Gif.push_back(0x3B);
  return Gif;
}

void BM_GifDecode4096(benchmark::State& State) {
  const int Size = 4096;
  // 4096 x 4096 gives 16,777,216 pixels. The file is built once, outside the timed loop.
  static const TBytes Gif = MakeGif(Size, Size);
  for (auto _ : State) {
    pictoria::TMemoryStream Stream{std::span<const std::uint8_t>(Gif)};
    pictoria::TGIFImage Image;
    Image.LoadFromStream(Stream);
    benchmark::DoNotOptimize(Image.Frame(0).Pixels.data());
  }
  State.counters["MPixel/s"] =
      benchmark::Counter(double(Size) * Size * double(State.iterations()) / 1e6, benchmark::Counter::kIsRate);
  // Reports the compressed size once, not as a rate.
  State.counters["file_MB"] = double(Gif.size()) / 1e6;
}
BENCHMARK(BM_GifDecode4096)->Unit(benchmark::kMillisecond);

void BM_GifDecodeAndRender4096(benchmark::State& State) {
  const int Size = 4096;
  static const TBytes Gif = MakeGif(Size, Size);
  for (auto _ : State) {
    pictoria::TMemoryStream Stream{std::span<const std::uint8_t>(Gif)};
    pictoria::TGIFImage Image;
    Image.LoadFromStream(Stream);
    // Adds the RGBA rendering to the timed step, for comparison with BM_GifDecode4096.
    pictoria::TRGBAImage Out = Image.ToRGBA();
    benchmark::DoNotOptimize(Out.Pixels.data());
  }
  State.counters["MPixel/s"] =
      benchmark::Counter(double(Size) * Size * double(State.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GifDecodeAndRender4096)->Unit(benchmark::kMillisecond);

} // namespace
