// Drawing time of crafted metafiles of 1000 x 1000 pixels whose shapes cross every row many times:
// random polylines and polygons (WMF), Bézier paths and many shapes under a clipping path of crossing
// edges (EMF), at growing point counts. The time should grow with the points up to the drawing budget,
// then stay flat (the rest is left out with a warning).
#include "platform/Metafile.h"
#include "platform/Streams.h"
#include "platform/Warnings.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace pictoria;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int Side = 1000;

void Add16(Bytes& B, std::uint32_t V) {
  B.push_back(std::uint8_t(V));
  B.push_back(std::uint8_t(V >> 8));
}
void Add32(Bytes& B, std::uint32_t V) {
  Add16(B, V & 0xFFFF);
  Add16(B, V >> 16);
}

std::vector<std::pair<int, int>> RandomPoints(int Count) {
  std::mt19937 Random(1);
  std::vector<std::pair<int, int>> Points(static_cast<std::size_t>(Count));
  for (auto& P : Points)
    P = {int(Random() % Side), int(Random() % Side)};
  return Points;
}

// A placeable WMF: a black pen, a green brush and one polyline (0x0325) or polygon (0x0324).
Bytes Wmf(std::uint16_t Function, int Count) {
  Bytes B;
  Add32(B, 0x9AC6CDD7);
  for (std::uint32_t V : {0u, 0u, 0u, std::uint32_t(Side), std::uint32_t(Side), 96u, 0u, 0u, 0u})
    Add16(B, V);
  for (std::uint32_t V : {1u, 9u, 0x300u, 0u, 0u, 2u, 0u, 0u, 0u})
    Add16(B, V);
  auto Record = [&B](std::uint16_t F, std::vector<std::uint32_t> Words) {
    Add32(B, std::uint32_t(3 + Words.size()));
    Add16(B, F);
    for (std::uint32_t W : Words)
      Add16(B, W);
  };
  Record(0x02FA, {0, 1, 0, 0, 0});
  Record(0x012D, {0});
  Record(0x02FC, {0, 0xFF00, 0, 0});
  Record(0x012D, {1});
  std::vector<std::uint32_t> Words{std::uint32_t(Count)};
  for (auto [X, Y] : RandomPoints(Count))
    Words.insert(Words.end(), {std::uint32_t(X), std::uint32_t(Y)});
  Record(Function, Words);
  Record(0, {});
  return B;
}

// An EMF: a black pen, a green brush, then a polybézier (Clip false) or a clipping path of the
// points followed by 5000 small rectangles (Clip true).
Bytes Emf(int Count, bool Clip) {
  Bytes R;
  std::uint32_t Records = 0;
  auto Record = [&R, &Records](std::uint32_t Type, std::vector<std::uint32_t> Values) {
    Add32(R, Type);
    Add32(R, std::uint32_t(8 + 4 * Values.size()));
    for (std::uint32_t V : Values)
      Add32(R, V);
    ++Records;
  };
  Record(38, {1, 0, 1, 0, 0});
  Record(37, {1});
  Record(39, {2, 0, 0x00FF00, 0});
  Record(37, {2});
  std::vector<std::uint32_t> Poly{0, 0, Side, Side, 0};
  auto Points = RandomPoints(Clip ? Count : (Count - 1) / 3 * 3 + 1);
  Poly[4] = std::uint32_t(Points.size());
  for (auto [X, Y] : Points)
    Poly.insert(Poly.end(), {std::uint32_t(X), std::uint32_t(Y)});
  if (Clip) {
    Record(59, {});
    Record(4, Poly);
    Record(60, {});
    Record(67, {5});
    for (std::uint32_t i = 0; i < 5000; ++i)
      Record(43, {i * 13 % 900, i * 7 % 900, i * 13 % 900 + 50, i * 7 % 900 + 50});
  } else {
    Record(2, Poly);
  }
  Record(14, {0, 16, 20});
  const std::uint32_t Frame = Side * 2540 / 96, Mm = Side * 254 / 960;
  Bytes B;
  for (std::uint32_t V : {1u, 108u, 0u, 0u, std::uint32_t(Side - 1), std::uint32_t(Side - 1), 0u, 0u, Frame,
                          Frame, 0x464D4520u, 0x10000u, std::uint32_t(108 + R.size())})
    Add32(B, V);
  Add32(B, Records + 1);
  Add32(B, 3); // handles, reserved
  for (std::uint32_t V : {0u, 0u, 0u, std::uint32_t(Side), std::uint32_t(Side), Mm, Mm})
    Add32(B, V);
  B.resize(108, 0);
  B.insert(B.end(), R.begin(), R.end());
  return B;
}

void Draw(benchmark::State& State, const Bytes& File) {
  SetThreadWarningHandler([](const std::string&) {});
  TMetafile M;
  TMemoryStream Stream{std::span<const std::uint8_t>(File)};
  M.LoadFromStream(Stream);
  for (auto _ : State)
    benchmark::DoNotOptimize(M.ToRGBA());
  State.SetBytesProcessed(std::int64_t(State.iterations()) * std::int64_t(File.size()));
  SetThreadWarningHandler(nullptr);
}

void WmfPolyline(benchmark::State& S) {
  Draw(S, Wmf(0x0325, int(S.range(0))));
}
void WmfPolygon(benchmark::State& S) {
  Draw(S, Wmf(0x0324, int(S.range(0))));
}
void EmfPolyBezier(benchmark::State& S) {
  Draw(S, Emf(int(S.range(0)), false));
}
void EmfClipPath(benchmark::State& S) {
  Draw(S, Emf(int(S.range(0)), true));
}

} // namespace

BENCHMARK(WmfPolyline)->Arg(3000)->Arg(12000)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(WmfPolygon)->Arg(3000)->Arg(12000)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(EmfPolyBezier)->Arg(3001)->Arg(12001)->Arg(48001)->Unit(benchmark::kMillisecond);
BENCHMARK(EmfClipPath)->Arg(300)->Arg(3000)->Arg(12000)->Unit(benchmark::kMillisecond);
