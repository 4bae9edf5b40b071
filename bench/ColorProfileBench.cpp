// What colour management adds to a load: 24-megapixel photo-like files (deflate TIFF with predictor,
// JPEG) loaded with and without an embedded Adobe-RGB-compatible profile, through the shared load step
// that converts them to sRGB; and the conversion of a loaded bitmap alone.
#include "color/ColorProfile.h"
#include "graphics/readers/Tiff.h"
#include "platform/Jpeg.h"
#include "readers/TiffTestUtil.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace pictoria::tifftest;

// 6000 x 4000 gives 24,000,000 pixels. 4000 / 16 gives exactly 250 strips of 16 rows.
constexpr int Width = 6000, Height = 4000, RowsPerStrip = 16;

// Builds 8-bit RGB gradients plus noise from a linear congruential generator with a fixed seed, so
// every call returns the same pixels.
Bytes Photo() {
  Bytes P(static_cast<std::size_t>(Width) * Height * 3);
  std::uint32_t Noise = 12345;
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      Noise = Noise * 1103515245u + 12345u;
      // Bits 16 to 18 of the state give noise from 0 to 7.
      const int N = static_cast<int>((Noise >> 16) & 7);
      std::uint8_t* Px = &P[(static_cast<std::size_t>(y) * Width + x) * 3];
      // Values wrap through the mask. At x = 5999, 5999 * 255 / 6000 = 254, and with noise 7 the
      // result is 261, which stores as 5.
      Px[0] = static_cast<std::uint8_t>((x * 255 / Width + N) & 0xFF);
      Px[1] = static_cast<std::uint8_t>((y * 255 / Height + N) & 0xFF);
      // Blue stays between 64 and 64 + 126 + 7 = 197, because (x + y) * 127 / 10000 peaks at 126.
      Px[2] = static_cast<std::uint8_t>(((x + y) * 127 / (Width + Height) + 64 + N) & 0xFF);
    }
  return P;
}

// The profile is read from disk on the first call only and then kept in a function-local static
// for every later caller.
const Bytes& AdobeProfile() {
  static const Bytes P = [] {
    std::ifstream In("/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), {});
  }();
  return P;
}

// Each strip of rows is passed through Difference and then Deflate on its own, before the page is
// built from the strips.
Bytes MakeTiff(bool WithProfile) {
  const Bytes Image = Photo();
  std::vector<Bytes> Strips;
  const std::size_t Row = static_cast<std::size_t>(Width) * 3;
  for (int First = 0; First < Height; First += RowsPerStrip) {
    // Clamps the last strip to the rows left. Here 4000 divides by 16, so every strip has 16 rows.
    const int Count = std::min(RowsPerStrip, Height - First);
    const Bytes Part(Image.begin() + static_cast<std::ptrdiff_t>(First * Row),
                     Image.begin() + static_cast<std::ptrdiff_t>((First + Count) * Row));
    Strips.push_back(Deflate(Difference(Part, Width, 3, 8, false)));
  }
  TPage Page = pictoria::tifftest::Page(Width, Height, 8, 3, 2, 8, Strips, RowsPerStrip);
  Page.Fields[317] = Short({2});
  // The two files differ only in this field, which holds the profile bytes.
  if (WithProfile) Page.Fields[34675] = Undefined(AdobeProfile());
  return TTiffWriter(false).Build({Page});
}

// Compresses the same photo with libjpeg at quality 90 into a buffer that libjpeg allocates.
Bytes MakeJpeg(bool WithProfile) {
  const Bytes Image = Photo();
  jpeg_compress_struct C;
  jpeg_error_mgr Err;
  C.err = jpeg_std_error(&Err);
  jpeg_create_compress(&C);
  unsigned char* Out = nullptr;
  unsigned long OutSize = 0;
  jpeg_mem_dest(&C, &Out, &OutSize);
  C.image_width = Width;
  C.image_height = Height;
  C.input_components = 3;
  C.in_color_space = JCS_RGB;
  // libjpeg derives its defaults from in_color_space, so that must be set before this call.
  jpeg_set_defaults(&C);
  jpeg_set_quality(&C, 90, TRUE);
  jpeg_start_compress(&C, TRUE);
  // libjpeg accepts markers only after jpeg_start_compress and before the first scanline, which is
  // why this block sits here.
  if (WithProfile) {
    const Bytes& P = AdobeProfile();
    Bytes M = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, 1, 1};
    M.insert(M.end(), P.begin(), P.end());
    jpeg_write_marker(&C, JPEG_APP0 + 2, M.data(), static_cast<unsigned>(M.size()));
  }
  while (C.next_scanline < C.image_height) {
    // libjpeg takes non-const rows, but it only reads them. Each row starts next_scanline * Width
    // * 3 bytes in.
    JSAMPROW R = const_cast<JSAMPROW>(Image.data() + std::size_t(C.next_scanline) * Width * 3);
    jpeg_write_scanlines(&C, &R, 1);
  }
  jpeg_finish_compress(&C);
  // The bytes are copied out before the compressor is destroyed. The memory destination's buffer
  // is then released with free.
  Bytes Result(Out, Out + OutSize);
  jpeg_destroy_compress(&C);
  std::free(Out);
  return Result;
}

// Each iteration creates a fresh graphic and stream, so the time covers the decode plus FinishLoad
// together.
template <class TGraphicType> void Load(benchmark::State& State, const Bytes& File) {
  pictoria::InstallColorManagement();
  for (auto _ : State) {
    TGraphicType Graphic;
    pictoria::TMemoryStream Stream{std::span<const std::uint8_t>(File)};
    Graphic.LoadFromStream(Stream);
    pictoria::FinishLoad(Graphic);
    benchmark::DoNotOptimize(Graphic.Width());
  }
  // 24 megapixels per iteration, divided by the elapsed time.
  State.counters["Mpixel/s"] =
      benchmark::Counter(double(Width) * Height * State.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void TiffPlain(benchmark::State& State) {
  // The file is built once, on the first run, outside the timed loop.
  static const Bytes File = MakeTiff(false);
  Load<pictoria::TTIFFGraphic>(State, File);
}
void TiffAdobeRGB(benchmark::State& State) {
  static const Bytes File = MakeTiff(true);
  Load<pictoria::TTIFFGraphic>(State, File);
}
void JpegPlain(benchmark::State& State) {
  static const Bytes File = MakeJpeg(false);
  Load<pictoria::TJPEGImage>(State, File);
}
void JpegAdobeRGB(benchmark::State& State) {
  static const Bytes File = MakeJpeg(true);
  Load<pictoria::TJPEGImage>(State, File);
}

// The conversion alone, of a 24-bit bitmap of 24 megapixels.
void ConvertOnly(benchmark::State& State) {
  // The bitmap is allocated once. Its colour facts are reset and the profile attached again on
  // every pass, so each conversion starts from the same state.
  pictoria::TBitmap Bitmap;
  Bitmap.SetPixelFormat(pictoria::pf24bit);
  Bitmap.SetSize(Width, Height);
  for (auto _ : State) {
    Bitmap.ColorFacts() = pictoria::TColorFacts();
    Bitmap.ColorFacts().Profile = AdobeProfile();
    pictoria::ConvertToDisplay(Bitmap);
  }
}

// A quarter turn (EXIF orientation 6) of a 24-bit bitmap of 24 megapixels, where it lies.
void QuarterTurn(benchmark::State& State) {
  // Every pass turns the result of the pass before it.
  pictoria::TBitmap Bitmap;
  Bitmap.SetPixelFormat(pictoria::pf24bit);
  Bitmap.SetSize(Width, Height);
  for (auto _ : State)
    Bitmap.Reorient(6);
}

// Counts CPU time across all threads of the process, not only the benchmark thread.
BENCHMARK(TiffPlain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(TiffAdobeRGB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(JpegPlain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(JpegAdobeRGB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(ConvertOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(QuarterTurn)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
