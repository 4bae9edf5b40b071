// Decoding speed of RLA images (8-bit RGB with matte, 16-bit RGB), generated in memory.
#include "graphics/readers/Rla.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace pictoria;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores the low 16 bits of V big-endian, high byte first: V = 0x1234 gives B[At] = 0x12 and B[At
// + 1] = 0x34.
void Put16(Bytes& B, std::size_t At, std::uint32_t V) {
  B[At] = std::uint8_t(V >> 8);
  B[At + 1] = std::uint8_t(V);
}

// Channels of W samples per row: runs and literals of 64 bytes in turn.
Bytes MakeImage(int W, int H, std::uint16_t Bits, std::uint16_t Mattes) {
  // The header is zero-filled, and the table of row offsets begins right after it, at byte 740.
  Bytes B(740, 0);
  Put16(B, 10, std::uint32_t(W - 1));
  Put16(B, 12, std::uint32_t(H - 1)); // bottom > top: top row first
  Put16(B, 20, 3);
  Put16(B, 22, Mattes);
  Put16(B, 26, 0xFFFE);
  B[28] = '1';
  B[580] = 'r';
  B[581] = 'g';
  B[582] = 'b';
  Put16(B, 658, Bits);
  Put16(B, 662, 8);
  std::size_t Table = B.size();
  B.resize(B.size() + 4 * std::size_t(H));
  for (int y = 0; y < H; ++y) {
    // Each row's offset is the file size before its channels are appended, written big-endian into
    // four table bytes.
    std::uint32_t Offset = std::uint32_t(B.size());
    for (int k = 0; k < 4; ++k)
      B[Table + 4 * y + k] = std::uint8_t(Offset >> (24 - 8 * k));
    for (int c = 0; c < 3 + Mattes; ++c) {
      // 16-bit colour channels take two bytes per sample, while matte channels always take one: W
      // = 2048 and Bits = 16 give 4096 bytes per colour channel.
      std::size_t Count = std::size_t(W) * (c < 3 && Bits > 8 ? 2 : 1);
      Bytes P;
      for (std::size_t x = 0; x < Count; x += 64) {
        std::size_t N = std::min<std::size_t>(64, Count - x);
        // Even chunks become a run (count byte N - 1, then one value) and odd chunks become
        // literals (count byte 256 - N, then N bytes); a full chunk gives 63 for a run and 192 for
        // literals.
        if ((x / 64) % 2 == 0) {
          P.push_back(std::uint8_t(N - 1));
          P.push_back(std::uint8_t(y + c));
        } else {
          P.push_back(std::uint8_t(256 - N));
          for (std::size_t i = 0; i < N; ++i)
            P.push_back(std::uint8_t(x + i));
        }
      }
      // Each channel is prefixed by its packed length as a big-endian 16-bit value.
      B.push_back(std::uint8_t(P.size() >> 8));
      B.push_back(std::uint8_t(P.size()));
      B.insert(B.end(), P.begin(), P.end());
    }
  }
  return B;
}

// A fresh stream and graphic are made on each iteration, so every pass times a whole load;
// DoNotOptimize on the first scan line keeps the decode from being discarded.
void Decode(benchmark::State& State, const Bytes& File, int Pixels) {
  for (auto _ : State) {
    TMemoryStream S(File);
    TRLAGraphic G;
    G.LoadFromStream(S);
    benchmark::DoNotOptimize(G.ScanLine(0));
  }
  State.SetItemsProcessed(State.iterations() * Pixels);
}

void BM_RlaRgbaMatte2048(benchmark::State& State) {
  // Being static, the file is built once, outside the timed loop.
  static const Bytes File = MakeImage(2048, 2048, 8, 1);
  Decode(State, File, 2048 * 2048);
}
BENCHMARK(BM_RlaRgbaMatte2048)->Unit(benchmark::kMillisecond);

void BM_RlaRgb16_2048(benchmark::State& State) {
  static const Bytes File = MakeImage(2048, 2048, 16, 0);
  Decode(State, File, 2048 * 2048);
}
BENCHMARK(BM_RlaRgb16_2048)->Unit(benchmark::kMillisecond);

} // namespace
