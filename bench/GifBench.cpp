// Decoding speed of GIF files: a 4096 x 4096 picture made here with a small LZW encoder.
#include "gif/GIFImage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// GIF LZW: codes packed least significant bit first, a clear code when the dictionary fills.
TBytes LZWEncode(const TBytes& Pixels, int MinCodeSize) {
  const int Clear = 1 << MinCodeSize, End = Clear + 1;
  int Width = MinCodeSize + 1, Next = Clear + 2;
  std::unordered_map<std::uint32_t, int> Dict;
  Dict.reserve(8192);
  TBytes Out;
  std::uint64_t Acc = 0;
  int Bits = 0;
  auto Put = [&](int Code) {
    Acc |= std::uint64_t(Code) << Bits;
    Bits += Width;
    while (Bits >= 8) {
      Out.push_back(static_cast<std::uint8_t>(Acc));
      Acc >>= 8;
      Bits -= 8;
    }
  };
  auto Emit = [&](int Code) {
    Put(Code);
    if (Next < 4096) ++Next;
    if (Next > (1 << Width) && Width < 12) ++Width;
  };
  Put(Clear);
  int Prefix = Pixels[0];
  for (std::size_t i = 1; i < Pixels.size(); ++i) {
    std::uint32_t Key = (std::uint32_t(Prefix) << 8) | Pixels[i];
    auto It = Dict.find(Key);
    if (It != Dict.end()) {
      Prefix = It->second;
      continue;
    }
    int NewCode = Next;
    Emit(Prefix);
    if (NewCode < 4095) Dict.emplace(Key, NewCode);
    if (Next >= 4095) {
      Put(Clear);
      Dict.clear();
      Width = MinCodeSize + 1;
      Next = Clear + 2;
    }
    Prefix = Pixels[i];
  }
  Emit(Prefix);
  Put(End);
  if (Bits > 0) Out.push_back(static_cast<std::uint8_t>(Acc));
  return Out;
}

// A photo-like 256-colour picture: smooth gradients with some noise.
TBytes MakeGif(int Width, int Height) {
  TBytes Pixels(std::size_t(Width) * Height);
  std::uint32_t Seed = 1;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      Seed = Seed * 1664525u + 1013904223u;
      int Noise = (Seed >> 29) == 0 ? int(Seed >> 24) & 7 : 0;
      Pixels[std::size_t(y) * Width + x] =
          static_cast<std::uint8_t>(((x / 16) + (y / 32) * 3 + Noise) & 0xFF);
    }
  TBytes Gif{'G', 'I', 'F', '8', '9', 'a'};
  auto Word = [&](int V) {
    Gif.push_back(static_cast<std::uint8_t>(V));
    Gif.push_back(static_cast<std::uint8_t>(V >> 8));
  };
  Word(Width);
  Word(Height);
  Gif.insert(Gif.end(), {0xF7, 0, 0});
  for (int i = 0; i < 256; ++i)
    Gif.insert(Gif.end(), {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)});
  Gif.push_back(0x2C);
  Word(0);
  Word(0);
  Word(Width);
  Word(Height);
  Gif.push_back(0);
  Gif.push_back(8);
  TBytes Codes = LZWEncode(Pixels, 8);
  for (std::size_t Pos = 0; Pos < Codes.size(); Pos += 255) {
    std::size_t N = std::min<std::size_t>(255, Codes.size() - Pos);
    Gif.push_back(static_cast<std::uint8_t>(N));
    Gif.insert(Gif.end(), Codes.begin() + std::ptrdiff_t(Pos), Codes.begin() + std::ptrdiff_t(Pos + N));
  }
  Gif.push_back(0);
  Gif.push_back(0x3B);
  return Gif;
}

void BM_GifDecode4096(benchmark::State& State) {
  const int Size = 4096;
  static const TBytes Gif = MakeGif(Size, Size);
  for (auto _ : State) {
    pictoria::TMemoryStream Stream{std::span<const std::uint8_t>(Gif)};
    pictoria::TGIFImage Image;
    Image.LoadFromStream(Stream);
    benchmark::DoNotOptimize(Image.Frame(0).Pixels.data());
  }
  State.counters["MPixel/s"] =
      benchmark::Counter(double(Size) * Size * double(State.iterations()) / 1e6, benchmark::Counter::kIsRate);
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
    pictoria::TRGBAImage Out = Image.ToRGBA();
    benchmark::DoNotOptimize(Out.Pixels.data());
  }
  State.counters["MPixel/s"] =
      benchmark::Counter(double(Size) * Size * double(State.iterations()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GifDecodeAndRender4096)->Unit(benchmark::kMillisecond);

} // namespace
