// Decoding speed of the PNG reader on images built in memory.
#include "graphics/readers/Png.h"

#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the value big-endian, high byte first.
void Put32(Bytes& B, std::uint32_t V) {
  for (int s = 24; s >= 0; s -= 8)
    B.push_back(static_cast<std::uint8_t>(V >> s));
}

// Writes length, type, data, then a CRC taken over the type and the data only.
void AddChunk(Bytes& File, const char* Type, const Bytes& Data) {
  Put32(File, static_cast<std::uint32_t>(Data.size()));
  File.insert(File.end(), Type, Type + 4);
  File.insert(File.end(), Data.begin(), Data.end());
  uLong Crc = crc32(0, reinterpret_cast<const Bytef*>(Type), 4);
  // Skips the data step when the chunk is empty, as IEND is.
  if (!Data.empty()) Crc = crc32(Crc, Data.data(), static_cast<uInt>(Data.size()));
  Put32(File, static_cast<std::uint32_t>(Crc));
}

// A Width x Height picture with Channels 8-bit samples, rows cycling through the five filters.
Bytes MakePng(int Width, int Height, int ColorType, int Channels, bool Interlaced) {
  // Rows of the seven Adam7 passes, or of the whole image.
  struct TPass {
    int Row, RowStep, Column, ColumnStep;
  };
  // Each entry holds a pass's first row, row step, first column and column step.
  static const TPass Passes[7] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                                  {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
  static const TPass Whole[1] = {{0, 1, 0, 1}};
  Bytes Raw;
  for (const TPass& P : Interlaced ? std::span<const TPass>(Passes) : std::span<const TPass>(Whole)) {
    // With Width 1024 in pass 2 (column 4, step 8): (1024 - 4 + 7) / 8 = 128. A pass whose first
    // column lies past Width gets 0 and writes no rows, not even filter bytes.
    int PassWidth = Width > P.Column ? (Width - P.Column + P.ColumnStep - 1) / P.ColumnStep : 0;
    for (int y = P.Row; PassWidth > 0 && y < Height; y += P.RowStep) {
      // The filter byte cycles 0 to 4 by image row, so all five filters are exercised.
      Raw.push_back(static_cast<std::uint8_t>(y % 5));
      for (int x = 0; x < PassWidth * Channels; ++x)
        Raw.push_back(static_cast<std::uint8_t>((x * 7 + y * 13) ^ (x >> 3)));
    }
  }
  uLongf Size = compressBound(static_cast<uLong>(Raw.size()));
  Bytes Z(Size);
  // Compression level 6. Size comes back as the real compressed length, which the resize then
  // keeps.
  compress2(Z.data(), &Size, Raw.data(), static_cast<uLong>(Raw.size()), 6);
  Z.resize(Size);
  Bytes File = {137, 80, 78, 71, 13, 10, 26, 10};
  Bytes Header;
  Put32(Header, static_cast<std::uint32_t>(Width));
  Put32(Header, static_cast<std::uint32_t>(Height));
  Header.insert(Header.end(),
                {8, static_cast<std::uint8_t>(ColorType), 0, 0, static_cast<std::uint8_t>(Interlaced)});
  AddChunk(File, "IHDR", Header);
  if (ColorType == 3) {
    // 256 entries of three bytes, with values running 0 to 255 across the table.
    Bytes Palette(768);
    for (int i = 0; i < 768; ++i)
      Palette[i] = static_cast<std::uint8_t>(i);
    AddChunk(File, "PLTE", Palette);
  }
  // Image data in 64 KB chunks, as encoders write it.
  for (std::size_t At = 0; At < Z.size(); At += 65536)
    AddChunk(File, "IDAT", Bytes(Z.begin() + At, Z.begin() + std::min(Z.size(), At + 65536)));
  AddChunk(File, "IEND", {});
  return File;
}

void Decode(benchmark::State& State, int ColorType, int Channels, bool Interlaced) {
  // The side comes from the registered argument (1024 below).
  const int Side = static_cast<int>(State.range(0));
  // The file is built before the timed loop, once per benchmark run.
  Bytes File = MakePng(Side, Side, ColorType, Channels, Interlaced);
  for (auto _ : State) {
    pictoria::TMemoryStream Stream{std::span<const std::uint8_t>(File)};
    pictoria::TPNGGraphic Graphic;
    Graphic.LoadFromStream(Stream);
    benchmark::DoNotOptimize(Graphic.ScanLine(0));
  }
  // Side * Side pixels per decode, so the rate is pixels per second.
  State.SetItemsProcessed(State.iterations() * Side * Side);
}

void BM_PngRGB(benchmark::State& S) {
  Decode(S, 2, 3, false);
}
void BM_PngRGBA(benchmark::State& S) {
  // Colour type 6 with four channels. The other cases use 2 with three and 3 with one.
  Decode(S, 6, 4, false);
}
void BM_PngIndexed(benchmark::State& S) {
  Decode(S, 3, 1, false);
}
void BM_PngRGBInterlaced(benchmark::State& S) {
  Decode(S, 2, 3, true);
}

} // namespace

BENCHMARK(BM_PngRGB)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngRGBA)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngIndexed)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngRGBInterlaced)->Arg(1024)->Unit(benchmark::kMillisecond);
