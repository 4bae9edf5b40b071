// Decoding speed of Photoshop documents (raw and run-length RGB, 16-bit gray), generated in memory.
#include "graphics/readers/Psd.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace pictoria;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes big-endian, high byte first.
void Put16(Bytes& B, std::uint32_t V) {
  B.push_back(std::uint8_t(V >> 8));
  B.push_back(std::uint8_t(V));
}

void Put32(Bytes& B, std::uint32_t V) {
  Put16(B, V >> 16);
  Put16(B, V & 0xFFFF);
}

// A document of Channels planes of W x H samples; run-length rows alternate runs and literals.
Bytes MakeDocument(std::uint16_t Mode, std::uint16_t Channels, std::uint16_t Depth, int W, int H,
                   bool PackBits) {
  // Signature, version 1, six zero bytes, channels, height, width, depth, mode, three zero
  // lengths, then 1 for PackBits or 0 for raw.
  Bytes B{'8', 'B', 'P', 'S'};
  Put16(B, 1);
  B.insert(B.end(), 6, 0);
  Put16(B, Channels);
  Put32(B, std::uint32_t(H));
  Put32(B, std::uint32_t(W));
  Put16(B, Depth);
  Put16(B, Mode);
  Put32(B, 0);
  Put32(B, 0);
  Put32(B, 0);
  Put16(B, PackBits ? 1 : 0);
  // Depth in bits, so 16-bit gray at 2048 wide gives 4096 bytes per row.
  const std::size_t RowBytes = std::size_t(W) * Depth / 8;
  std::vector<Bytes> Rows;
  // Rows are produced channel by channel, matching the planar order of the data.
  for (int c = 0; c < Channels; ++c)
    for (int y = 0; y < H; ++y) {
      Bytes Row;
      for (std::size_t x = 0; x < RowBytes;) {
        // Each row is cut into pieces of at most 64 bytes. Runs and literals alternate by piece
        // index.
        std::size_t N = std::min<std::size_t>(64, RowBytes - x);
        if (!PackBits) {
          for (std::size_t i = 0; i < N; ++i)
            Row.push_back(std::uint8_t(x + i + y + c));
        } else if ((x / 64) % 2 == 0) {
          // The byte 257 - N read as signed is 1 - N. For N = 64 that is 193, meaning -63, which
          // repeats the next byte 64 times.
          Row.push_back(std::uint8_t(257 - N)); // run
          Row.push_back(std::uint8_t(y + c));
        } else {
          // N - 1 means N literal bytes follow. For example, 63 copies 64.
          Row.push_back(std::uint8_t(N - 1)); // literal
          for (std::size_t i = 0; i < N; ++i)
            Row.push_back(std::uint8_t(x + i));
        }
        x += N;
      }
      Rows.push_back(std::move(Row));
    }
  // With PackBits, a 16-bit byte count for every row of every channel comes before any row data.
  if (PackBits)
    for (const Bytes& R : Rows)
      Put16(B, std::uint32_t(R.size()));
  for (const Bytes& R : Rows)
    B.insert(B.end(), R.begin(), R.end());
  return B;
}

void Decode(benchmark::State& State, const Bytes& File, int Pixels) {
  for (auto _ : State) {
    TMemoryStream S(File);
    TPSDGraphic G;
    G.LoadFromStream(S);
    benchmark::DoNotOptimize(G.ScanLine(0));
  }
  State.SetItemsProcessed(State.iterations() * Pixels);
}

void BM_PsdRgbRaw2048(benchmark::State& State) {
  // Mode 3, three channels, 8-bit, raw rows.
  static const Bytes File = MakeDocument(3, 3, 8, 2048, 2048, false);
  Decode(State, File, 2048 * 2048);
}
BENCHMARK(BM_PsdRgbRaw2048)->Unit(benchmark::kMillisecond);

void BM_PsdRgbaPackBits2048(benchmark::State& State) {
  static const Bytes File = MakeDocument(3, 4, 8, 2048, 2048, true);
  Decode(State, File, 2048 * 2048);
}
BENCHMARK(BM_PsdRgbaPackBits2048)->Unit(benchmark::kMillisecond);

void BM_PsdGray16PackBits2048(benchmark::State& State) {
  // Mode 1 with one 16-bit channel; each row is 4096 bytes in 64 pieces.
  static const Bytes File = MakeDocument(1, 1, 16, 2048, 2048, true);
  Decode(State, File, 2048 * 2048);
}
BENCHMARK(BM_PsdGray16PackBits2048)->Unit(benchmark::kMillisecond);

} // namespace
