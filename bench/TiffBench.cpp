// Decoding speed of the TIFF reader on images built in memory: uncompressed, PackBits, deflate with
// predictor, JPEG, group 3 and group 4 fax and LZW strips.
#include "graphics/readers/Tiff.h"
#include "readers/TiffTestUtil.h"

#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

namespace {

using namespace pictoria::tifftest;

// The last strip holds the remainder: Height 1200 gives 75 full strips.
constexpr int RowsPerStrip = 16;

// A photo-like RGB picture: smooth gradients with a little noise.
Bytes Photo(int Width, int Height) {
  // A fixed-seed linear congruential generator adds 0..7 (bits 16-18 of its state) to each
  // gradient, so every build is identical.
  Bytes P(static_cast<std::size_t>(Width) * Height * 3);
  std::uint32_t Noise = 12345;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      Noise = Noise * 1103515245u + 12345u;
      const int N = static_cast<int>((Noise >> 16) & 7);
      std::uint8_t* Px = &P[(static_cast<std::size_t>(y) * Width + x) * 3];
      // For x = 800 and Width = 1600, red is 800 * 255 / 1600 = 127 plus the noise.
      Px[0] = static_cast<std::uint8_t>((x * 255 / Width + N) & 0xFF);
      Px[1] = static_cast<std::uint8_t>((y * 255 / Height + N) & 0xFF);
      Px[2] = static_cast<std::uint8_t>(((x + y) * 127 / (Width + Height) + 64 + N) & 0xFF);
    }
  return P;
}

Bytes Rows(const Bytes& Image, int Width, int First, int Count, int Samples) {
  const std::size_t Row = static_cast<std::size_t>(Width) * Samples;
  // The offsets are products of size_t, so large images cannot overflow int here.
  return Bytes(Image.begin() + static_cast<std::ptrdiff_t>(First * Row),
               Image.begin() + static_cast<std::ptrdiff_t>((First + Count) * Row));
}

// The order of the enumerators indexes Codes below, so a new kind needs its entry in Codes at the
// same position.
enum TKind { kNone, kPackBits, kDeflatePredictor, kJpeg, kFax3, kLzw, kLzwPredictor, kFax4 };

Bytes MakeTiff(TKind Kind, int Width, int Height) {
  const Bytes Image = Photo(Width, Height);
  std::vector<Bytes> Strips;
  Bytes Tables;
  for (int First = 0; First < Height; First += RowsPerStrip) {
    const int Count = std::min(RowsPerStrip, Height - First);
    const Bytes Part = Rows(Image, Width, First, Count, 3);
    switch (Kind) {
    case kNone:
      Strips.push_back(Part);
      break;
    case kPackBits:
      Strips.push_back(PackBits(Part));
      break;
    case kDeflatePredictor:
      Strips.push_back(Deflate(Difference(Part, Width, 3, 8, false)));
      break;
    case kLzw:
      Strips.push_back(Lzw(Part));
      break;
    case kLzwPredictor:
      Strips.push_back(Lzw(Difference(Part, Width, 3, 8, false)));
      break;
    case kJpeg:
      // Only the first strip gets &Tables, so Tables is filled once and later stored in field 347.
      Strips.push_back(JpegStrip(Width, Count, Part, true, First == 0 ? &Tables : nullptr));
      break;
    case kFax3:
    case kFax4: {
      // Black bars a few pixels wide: runs of the length text gives.
      std::vector<std::string> Lines;
      for (int y = 0; y < Count; ++y) {
        std::string L(static_cast<std::size_t>(Width), '0');
        for (int x = 0; x < Width; ++x)
          L[x] = ((x / 7 + (First + y) / 5) % 3 == 0) ? '1' : '0';
        Lines.push_back(L);
      }
      Strips.push_back(FaxStrip(Lines, Kind == kFax4 ? TFax::Group4 : TFax::Group3Fill, false));
      break;
    }
    }
  }
  // Indexed by Kind, so kLzw and kLzwPredictor share the same value.
  const std::uint32_t Codes[] = {1, 32773, 8, 7, 3, 5, 5, 4};
  TPage P = Kind == kFax3 || Kind == kFax4
                ? Page(Width, Height, 1, 1, 0, Codes[Kind], Strips, RowsPerStrip)
                : Page(Width, Height, 8, 3, Kind == kJpeg ? 6 : 2, Codes[Kind], Strips, RowsPerStrip);
  // Only strips passed through Difference get field 317 set to 2.
  if (Kind == kDeflatePredictor || Kind == kLzwPredictor) P.Fields[317] = Short({2});
  if (Kind == kJpeg) P.Fields[347] = Undefined(Tables);
  if (Kind == kFax3) P.Fields[292] = Long({4});
  return TTiffWriter(false).Build({P});
}

void Decode(benchmark::State& State, TKind Kind) {
  const int Width = static_cast<int>(State.range(0)), Height = static_cast<int>(State.range(1));
  // The file is built once per benchmark, before the timed loop.
  const Bytes File = MakeTiff(Kind, Width, Height);
  for (auto _ : State) {
    pictoria::TMemoryStream Stream{std::span<const std::uint8_t>(File)};
    pictoria::TTIFFGraphic Graphic;
    Graphic.LoadFromStream(Stream);
    benchmark::DoNotOptimize(Graphic.ScanLine(0));
  }
  State.SetItemsProcessed(State.iterations() * Width * Height);
}

} // namespace

// 2 megapixels, and a 24-megapixel photo.
#define TIFF_SIZES Args({1600, 1200})->Args({6000, 4000})->Unit(benchmark::kMillisecond)
// Each kind runs at both sizes given by TIFF_SIZES.
BENCHMARK_CAPTURE(Decode, None, kNone)->TIFF_SIZES;
BENCHMARK_CAPTURE(Decode, PackBits, kPackBits)->TIFF_SIZES;
BENCHMARK_CAPTURE(Decode, DeflatePredictor, kDeflatePredictor)->TIFF_SIZES;
BENCHMARK_CAPTURE(Decode, Jpeg, kJpeg)->TIFF_SIZES;
BENCHMARK_CAPTURE(Decode, Fax3, kFax3)->TIFF_SIZES;
BENCHMARK_CAPTURE(Decode, Lzw, kLzw)->TIFF_SIZES;
BENCHMARK_CAPTURE(Decode, LzwPredictor, kLzwPredictor)->TIFF_SIZES;
BENCHMARK_CAPTURE(Decode, Fax4, kFax4)->TIFF_SIZES;
