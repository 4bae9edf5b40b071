// Decoding speed of a Photo-CD base image (upright and turned), generated in memory.
#include "graphics/readers/PhotoCd.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

using namespace pictoria;

namespace {

using Bytes = std::vector<std::uint8_t>;

// 96 zeroed 2048-byte sectors, with "PCD" at 2048 and the rotation byte at 3586. Then 256 pairs of
// 2304 patterned bytes follow.
Bytes MakePack(std::uint8_t Rotation) {
  Bytes B(96 * 2048, 0);
  std::memcpy(&B[2048], "PCD", 3);
  B[3586] = Rotation;
  B.reserve(B.size() + 256 * 2304);
  for (int Pair = 0; Pair < 256; ++Pair)
    for (int I = 0; I < 2304; ++I)
      B.push_back(std::uint8_t(I * 3 + Pair));
  return B;
}

void Decode(benchmark::State& State, const Bytes& File) {
  for (auto _ : State) {
    // Every iteration decodes from a new stream and a new graphic.
    TMemoryStream S(File);
    TPCDGraphic G;
    G.LoadFromStream(S);
    benchmark::DoNotOptimize(G.ScanLine(0));
  }
  // Counts 768 x 512 pixels per decode, whichever rotation the file holds.
  State.SetItemsProcessed(State.iterations() * 768 * 512);
}

void BM_PhotoCdBase(benchmark::State& State) {
  static const Bytes File = MakePack(0);
  Decode(State, File);
}
BENCHMARK(BM_PhotoCdBase)->Unit(benchmark::kMillisecond);

void BM_PhotoCdBaseQuarterTurn(benchmark::State& State) {
  // Same data as BM_PhotoCdBase; only the rotation byte is 1.
  static const Bytes File = MakePack(1);
  Decode(State, File);
}
BENCHMARK(BM_PhotoCdBaseQuarterTurn)->Unit(benchmark::kMillisecond);

} // namespace
