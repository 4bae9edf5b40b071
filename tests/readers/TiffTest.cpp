/*
 * Tests the TIFF reader TTIFFGraphic by building small files in memory with TTiffWriter from TPage
 * descriptions and checking what the reader makes of them. A TPage holds fields keyed by TIFF tag
 * number, plus strip or tile data. Many checks go through Decode, which loads the same bytes
 * through a memory stream and through an unmapped stream and requires both to give identical RGBA
 * pixels. Header and directory checks call AcceptsStream, ReadProperties and CountImages directly
 * on a stream, and failure checks compare the exact message that Error returns. Later tests cover
 * tiles, large strips read in pieces, notifications, partial loads and loading on worker threads,
 * where the result must match a single-threaded load.
 */
#include "graphics/readers/Tiff.h"

#include "color/ColorManager.h"
#include "compression/Ccitt.h"
#include "compression/Decoder.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/Streams.h"
#include "platform/Warnings.h"
#include "platform/WorkerPool.h"
#include "readers/TiffTestUtil.h"
#include "support/TestSupport.h"
#include "support/ThreadedLoad.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace pictoria {
namespace {

using namespace tifftest;

// Exact message expected whenever the reader rejects a file's structure; it is compared by string
// equality, so any change of wording in the reader must be made here too.
const char* const InvalidTiff = "Cannot load image. Invalid or unexpected TIF/TIFF image format.";
const char* const UnsupportedScheme =
    "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";

// What Decode hands back: the RGBA conversion of the loaded image, the pixel format the reader
// chose and the number of palette entries.
struct TDecoded {
  TRGBAImage Image;
  TPixelFormat Format = pfDevice;
  int PaletteSize = 0;
};

// Loads through a memory stream and through the buffered path; both must give the same image.
TDecoded Decode(const Bytes& File) {
  // G reads through the memory path and Buffered reads the same bytes through TUnmappedStream; the
  // pixel equality check below fails the calling test when the two paths disagree.
  TTIFFGraphic G;
  test::LoadFromBytes(G, File);
  TTIFFGraphic Buffered;
  test::TUnmappedStream Unmapped(File);
  Buffered.LoadFromStream(Unmapped);
  EXPECT_EQ(Buffered.ToRGBA().Pixels, G.ToRGBA().Pixels);
  // PaletteSize is the Count of G's palette, so images without a colour map report 0.
  return {G.ToRGBA(), G.PixelFormat(), static_cast<int>(G.Palette().Count())};
}

// Returns the message test::LoadError reports for loading File; tests compare it against the
// reader's exact wording.
std::string Error(const Bytes& File) {
  return test::LoadError<TTIFFGraphic>(File);
}

// Builds a file with one directory; BigEndian selects 'MM' byte order, which ReadProperties
// reports as ifMotorolaOrder, otherwise 'II'.
Bytes Build(const TPage& P, bool BigEndian = false) {
  return TTiffWriter(BigEndian).Build({P});
}

// Rows of a gradient: sample s of pixel x in row y.
Bytes Gradient(std::size_t Width, std::size_t Height, std::size_t Samples, int Bits, bool BigEndian) {
  // Each value is 37x + 91y + 50s, times 301 for 16-bit samples so the high byte varies too.
  // Example: x = 1, y = 0, s = 0 at 16 bits gives 37 * 301 = 11137 = 0x2B81, stored 0x81 0x2B
  // little-endian or 0x2B 0x81 big-endian.
  Bytes Raw;
  for (std::size_t y = 0; y < Height; ++y)
    for (std::size_t x = 0; x < Width; ++x)
      for (std::size_t s = 0; s < Samples; ++s) {
        // V can pass 16 bits for large x and y; the uint8 casts keep only its low 8 or 16 bits.
        const unsigned V = static_cast<unsigned>((x * 37 + y * 91 + s * 50) * (Bits == 16 ? 301 : 1));
        if (Bits == 16) {
          // Sample byte order follows the file's byte order, so the big- and little-endian twins
          // hold the same sample values.
          Raw.push_back(static_cast<std::uint8_t>(BigEndian ? V >> 8 : V));
          Raw.push_back(static_cast<std::uint8_t>(BigEndian ? V : V >> 8));
        } else {
          // Depths below 8 also take this branch; their callers trim or repack these bytes into
          // packed rows.
          Raw.push_back(static_cast<std::uint8_t>(V));
        }
      }
  return Raw;
}

TEST(TIFFGraphic, AcceptsStreamNeedsByteOrderVersionAndAnOffsetInsideAndRestoresThePosition) {
  // From the cases: 'II' and 'MM' with 42 in the matching byte order are accepted, mixed marks and
  // version 43 are not. An offset pointing at the end of the 9 header bytes is refused, 0x80000000
  // (negative as a signed value) is accepted, and a header of only 8 bytes is refused.
  struct TCase {
    const char* Name;
    Bytes Header;
    bool Expected;
  } Cases[] = {
      {"II", {'I', 'I', 42, 0, 8, 0, 0, 0, 0}, true},
      {"MM", {'M', 'M', 0, 42, 0, 0, 0, 8, 0}, true},
      {"MM read as II", {'M', 'M', 42, 0, 8, 0, 0, 0, 0}, false},
      {"IM", {'I', 'M', 42, 0, 8, 0, 0, 0, 0}, false},
      {"version 43", {'I', 'I', 43, 0, 8, 0, 0, 0, 0}, false},
      {"offset at the end", {'I', 'I', 42, 0, 9, 0, 0, 0, 0}, false},
      {"negative offset", {'I', 'I', 42, 0, 0, 0, 0, 0x80, 0}, true},
      {"8 bytes", {'I', 'I', 42, 0, 4, 0, 0, 0}, false},
  };
  // Each header follows three unrelated bytes, so AcceptsStream must work from the stream's
  // current position rather than from zero.
  for (const TCase& C : Cases) {
    Bytes File = test::Concat({{1, 2, 3}, C.Header});
    TMemoryStream Stream(File);
    // Starting at 3 lets the position check below show that AcceptsStream seeks back to where it
    // began, not to the stream start.
    Stream.SetPosition(3);
    EXPECT_EQ(TTIFFGraphic::AcceptsStream(Stream), C.Expected) << C.Name;
    EXPECT_EQ(Stream.Position(), 3) << C.Name;
  }
}

TEST(TIFFGraphic, ReadPropertiesTakesTheTagsAndTheirDefaults) {
  // Page arguments in this file follow the order width, height, bits per sample, samples per
  // pixel, photometric, compression, strips and optionally rows per strip, as the case tables that
  // feed it show; here a 3 x 2 RGB image of 8-bit samples, compression 8, with 18 zero bytes.
  TPage P = Page(3, 2, 8, 3, 2, 8, {Bytes(18, 0)});
  // Resolution 300 / 2 = 150 per unit; with ResolutionUnit (296) set to 3, centimetres, the checks
  // below expect 150 * 2.54 = 381 dpi, and 100 * 2.54 = 254 for Y.
  P.Fields[282] = Rational(300, 2);
  P.Fields[283] = Rational(100, 1);
  P.Fields[296] = Short({3});
  // Predictor 2 is reported as PredictorKind 2, FillOrder (266) 2 as ifBitsReversed, and
  // ExtraSamples (338) 0 still sets HasAlphaChannel.
  P.Fields[317] = Short({2});
  P.Fields[266] = Short({2});
  P.Fields[338] = Short({0});
  // With tag 284 gone, PlanarLayout must read 0.
  P.Fields.erase(284);
  // Both byte orders must give the same properties apart from ifMotorolaOrder.
  for (bool Big : {false, true}) {
    TTIFFGraphic G;
    Bytes File = Build(P, Big);
    TMemoryStream S(File);
    ASSERT_TRUE(G.ReadProperties(S, 0));
    const TImageProperties& R = G.Properties();
    EXPECT_EQ(R.ImageWidth, 3);
    EXPECT_EQ(R.ImageHeight, 2);
    EXPECT_EQ(R.SampleBits, 8);
    EXPECT_EQ(R.SampleCount, 3);
    EXPECT_EQ(R.PixelBits, 24);
    EXPECT_EQ(R.ColorLayout, clRGB);
    EXPECT_EQ(R.CompressionKind, icLZ77);
    EXPECT_EQ(R.StripRows, TCardinalArray{2}); // no RowsPerStrip: one strip of the whole height
    EXPECT_EQ(R.PlanarLayout, 0u);
    EXPECT_FLOAT_EQ(R.DpiX, 150 * 2.54f);
    EXPECT_FLOAT_EQ(R.DpiY, 100 * 2.54f);
    EXPECT_EQ(R.PredictorKind, 2u);
    EXPECT_TRUE(R.HasAlphaChannel);
    EXPECT_TRUE(R.Flags.Contains(ifBitsReversed));
    EXPECT_EQ(R.Flags.Contains(ifMotorolaOrder), Big);
    EXPECT_EQ(R.FormatVersion, 42u);
    // The directory is kept sorted by tag.
    for (std::size_t i = 1; i < G.Directory().size(); ++i)
      EXPECT_LT(G.Directory()[i - 1].Tag, G.Directory()[i].Tag);
  }
  // Defaults: one bit per sample, one sample, no compression (uncompressed), white is zero.
  TPage Bare;
  // Only width and height are present, so every other property checked below comes from the
  // reader's defaults.
  Bare.Fields[256] = Short({5});
  Bare.Fields[257] = Short({4});
  TTIFFGraphic G;
  Bytes File = Build(Bare);
  TMemoryStream S(File);
  ASSERT_TRUE(G.ReadProperties(S, 0));
  EXPECT_EQ(G.Properties().SampleBits, 1);
  EXPECT_EQ(G.Properties().SampleCount, 1);
  EXPECT_EQ(G.Properties().CompressionKind, icNone);
  EXPECT_EQ(G.Properties().ColorLayout, clGray);
  EXPECT_TRUE(G.Properties().Flags.Contains(ifWhiteIsZero));
  // Without a resolution tag DpiX is 0, the same value the next test expects for resolutions that
  // cannot be read.
  EXPECT_EQ(G.Properties().DpiX, 0.0f);
}

TEST(TIFFGraphic, ResolutionsWithoutAValueGiveNoneAndFloatsAreReadFromTheEntry) {
  // A zero denominator and an entry of two rationals both give 0; a Short value is taken as it is.
  struct TCase {
    const char* Name;
    TField Field;
    float Expected;
  } Cases[] = {
      {"zero denominator", Rational(72, 0), 0.0f},
      {"short", Short({96}), 96.0f},
      {"float", TField{tFloat, {0x42C80000}}, 100.0f}, // 100.0f stored in the entry
      {"two rationals", TField{tRational, {72, 1, 72, 1}}, 0.0f},
  };
  for (const TCase& C : Cases) {
    for (bool Big : {false, true}) {
      // A 1 x 1 gray image; only tag 282, XResolution, changes between cases.
      TPage P = Page(1, 1, 8, 1, 1, 1, {{0}});
      P.Fields[282] = C.Field;
      TTIFFGraphic G;
      Bytes File = Build(P, Big);
      TMemoryStream S(File);
      ASSERT_TRUE(G.ReadProperties(S, 0)) << C.Name;
      EXPECT_FLOAT_EQ(G.Properties().DpiX, C.Expected) << C.Name << (Big ? " MM" : " II");
    }
  }
}

TEST(TIFFGraphic, DirectoriesAreCountedAndChosenByIndex) {
  // Big-endian writer with three directories of widths 2, 3 and 1, chained in that order.
  TTiffWriter W(true);
  Bytes File = W.Build({Page(2, 1, 8, 1, 1, 1, {{10, 20}}), Page(3, 1, 8, 1, 1, 1, {{30, 40, 50}}),
                        Page(1, 1, 8, 1, 1, 1, {{60}})});
  TTIFFGraphic G;
  TMemoryStream S(File);
  // CountImages walks the whole chain. ReadProperties takes a zero-based index, so 1 is the second
  // directory and both 3 and -1 are out of range, returning false.
  EXPECT_EQ(G.CountImages(S), 3);
  ASSERT_TRUE(G.ReadProperties(S, 1));
  EXPECT_EQ(G.Properties().ImageWidth, 3);
  EXPECT_FALSE(G.ReadProperties(S, 3));
  EXPECT_FALSE(G.ReadProperties(S, -1));
  // SetImageIndex before loading picks the directory that LoadFromBytes decodes; its single gray
  // sample 60 comes out as an opaque gray pixel.
  G.SetImageIndex(2);
  test::LoadFromBytes(G, File);
  EXPECT_EQ(G.Width(), 1);
  EXPECT_EQ(test::RGBAPixel(G.ToRGBA(), 0, 0), (std::vector<std::uint8_t>{60, 60, 60, 255}));
}

TEST(TIFFGraphic, DirectoryChainsThatLoopOrLeaveTheFileEndTheWalk) {
  Bytes Two =
      TTiffWriter(false).Build({Page(2, 1, 8, 1, 1, 1, {{1, 2}}), Page(3, 1, 8, 1, 1, 1, {{3, 4, 5}})});
  // The last directory's next offset points back to the first one.
  const std::uint32_t First = Two[4] | (Two[5] << 8);
  Bytes Loop = Two;
  // The test treats the file's last four bytes as the last directory's next offset and points it
  // back at the first directory.
  test::Put32LE(Loop, Loop.size() - 4, First);
  Bytes Outside = Two;
  // A next offset far beyond the end: counting stops after the two real directories.
  test::Put32LE(Outside, Outside.size() - 4, 0x7FFFFFF0);
  Bytes FirstOutside = Two;
  // The header points at the file size itself, so not even the first directory can be read: no
  // images, and a load fails with InvalidTiff.
  test::Put32LE(FirstOutside, 4, static_cast<std::uint32_t>(Two.size()));
  // Images is the count CountImages must return; indices 2 and 5 must fail in every case, so a
  // loop is never counted as extra directories.
  struct TCase {
    const char* Name;
    Bytes File;
    int Images;
  } Cases[] = {{"loop", Loop, 2}, {"outside", Outside, 2}, {"first outside", FirstOutside, 0}};
  for (const TCase& C : Cases) {
    TTIFFGraphic G;
    TMemoryStream S(C.File);
    EXPECT_EQ(G.CountImages(S), C.Images) << C.Name;
    EXPECT_FALSE(G.ReadProperties(S, 2)) << C.Name;
    EXPECT_FALSE(G.ReadProperties(S, 5)) << C.Name;
  }
  EXPECT_EQ(Error(FirstOutside), InvalidTiff);
  // A file cut to the first four header bytes fails while reading, before any format check.
  EXPECT_EQ(Error(Bytes{'I', 'I', 42, 0}), "Stream read error");
}

TEST(TIFFGraphic, BigEndianFilesAndTheirLittleEndianTwinsGiveTheSameBitmap) {
  // Photometric 0 in the 4-bit case means white is zero; Format is the pixel format each
  // big-endian load must report.
  struct TCase {
    const char* Name;
    std::uint32_t Bits, Samples, Photometric;
    TPixelFormat Format;
  } Cases[] = {
      {"gray 8", 8, 1, 1, pf8bit},   {"gray 16", 16, 1, 1, pf8bit},  {"rgb 8", 8, 3, 2, pf24bit},
      {"rgb 16", 16, 3, 2, pf24bit}, {"rgba 16", 16, 4, 2, pf32bit}, {"gray 4", 4, 1, 0, pf4bit},
  };
  for (const TCase& C : Cases) {
    TDecoded Images[2];
    for (bool Big : {false, true}) {
      // Gradient writes 16-bit samples in the twin's byte order, so both files hold the same
      // values.
      Bytes Raw = Gradient(5, 3, C.Samples, static_cast<int>(C.Bits), Big);
      if (C.Bits == 4) Raw.resize(9); // 3 bytes per row
      // Images[Big] indexes with the bool: 0 is the little-endian file, 1 the big-endian one.
      Images[Big] = Decode(Build(Page(5, 3, C.Bits, C.Samples, C.Photometric, 1, {Raw}), Big));
    }
    // Pixels must match across byte orders; the format is checked only on the big-endian result.
    EXPECT_EQ(Images[0].Image.Pixels, Images[1].Image.Pixels) << C.Name;
    EXPECT_EQ(Images[1].Format, C.Format) << C.Name;
  }
  // 16-bit samples are reduced by v * 255 div 65535: 0xFF00 gives 254, 0x0100 gives 0.
  for (bool Big : {false, true}) {
    // Two 16-bit gray samples, 0xFF00 and 0x0100, written in each byte order.
    Bytes Raw = Big ? Bytes{0xFF, 0x00, 0x01, 0x00} : Bytes{0x00, 0xFF, 0x00, 0x01};
    TDecoded D = Decode(Build(Page(2, 1, 16, 1, 1, 1, {Raw}), Big));
    EXPECT_EQ(test::RGBAPixel(D.Image, 0, 0)[0], 254);
    EXPECT_EQ(test::RGBAPixel(D.Image, 1, 0)[0], 0);
  }
}

TEST(TIFFGraphic, RowsPerStripAbsentAllOnesOrShorterThanTheStripList) {
  // Eight gray bytes of a 2 x 4 image; every case splits them into strips differently and must
  // decode to these values in row order.
  const Bytes Rows = {1, 2, 3, 4, 5, 6, 7, 8};
  // 'all ones' is 0xFFFFFFFF rows per strip, taken as the whole image; Long({1, 3}) gives strips
  // of 1 and then 3 rows; a single value 1 gives four one-row strips.
  struct TCase {
    const char* Name;
    TField RowsPerStrip;
    std::vector<Bytes> Strips;
  } Cases[] = {
      {"absent", {}, {Rows}},
      {"all ones", Long({0xFFFFFFFF}), {Rows}},
      {"two rows per strip", Long({2}), {{1, 2, 3, 4}, {5, 6, 7, 8}}},
      {"shorter list repeats its last value", Long({1, 3}), {{1, 2}, {3, 4, 5, 6, 7, 8}}},
      {"list of one for three strips", Short({1}), {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
  };
  for (const TCase& C : Cases) {
    TPage P = Page(2, 4, 8, 1, 1, 1, C.Strips);
    // A field with no values marks the case that leaves tag 278 out altogether.
    if (!C.RowsPerStrip.Values.empty()) P.Fields[278] = C.RowsPerStrip;
    TDecoded D = Decode(Build(P));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 2; ++x)
        EXPECT_EQ(test::RGBAPixel(D.Image, x, y)[0], Rows[y * 2 + x]) << C.Name;
  }
}

TEST(TIFFGraphic, GrayLevelsOfEveryDepthAndBothPhotometricOrders) {
  // Marker for cases whose photometric tag is removed; it is never written to the file.
  constexpr std::uint32_t NoTag = 0xFFFF;
  // Levels are the expected 8-bit gray values. 2-bit steps are 85 and 4-bit steps 17, so 0x8 gives
  // 136; 16-bit takes v * 255 / 65535, so 0x8000 stored as 00 80 gives 127. White is zero flips
  // each scale.
  struct TCase {
    const char* Name;
    std::uint32_t Bits, Photometric;
    Bytes Row;
    std::vector<int> Levels;
    TPixelFormat Format;
  } Cases[] = {
      {"1-bit black is zero", 1, 1, {0b10100000}, {255, 0, 255}, pf1bit},
      {"1-bit white is zero", 1, 0, {0b10100000}, {0, 255, 0}, pf1bit},
      {"2-bit", 2, 1, {0b00011011}, {0, 85, 170, 255}, pf4bit},
      {"2-bit white is zero", 2, 0, {0b00011011}, {255, 170, 85, 0}, pf4bit},
      {"4-bit", 4, 1, {0x0F, 0x80}, {0, 255, 136}, pf4bit},
      {"8-bit white is zero", 8, 0, {0, 200, 255}, {255, 55, 0}, pf8bit},
      {"16-bit", 16, 1, {0xFF, 0xFF, 0x00, 0x80}, {255, 127}, pf8bit},
      // Without the tag, white is zero (libtiff takes black is zero).
      {"2-bit without a photometric tag", 2, NoTag, {0b00011011}, {255, 170, 85, 0}, pf4bit},
      {"8-bit without a photometric tag", 8, NoTag, {0, 200, 255}, {255, 55, 0}, pf8bit},
  };
  for (const TCase& C : Cases) {
    const auto Width = static_cast<std::uint32_t>(C.Levels.size());
    // Page needs a photometric value, so 0 is written and the tag is then erased for NoTag cases.
    TPage P = Page(Width, 1, C.Bits, 1, C.Photometric == NoTag ? 0 : C.Photometric, 1, {C.Row});
    if (C.Photometric == NoTag) P.Fields.erase(262);
    TDecoded D = Decode(Build(P));
    EXPECT_EQ(D.Format, C.Format) << C.Name;
    for (std::uint32_t x = 0; x < Width; ++x) {
      const auto L = static_cast<std::uint8_t>(C.Levels[x]);
      EXPECT_EQ(test::RGBAPixel(D.Image, static_cast<int>(x), 0), (std::vector<std::uint8_t>{L, L, L, 255}))
          << C.Name << " pixel " << x;
    }
  }
}

// Red, green, blue planes of a colour map of Count entries: entry k is (k, 2k, 3k) scaled to 16 bits.
TField ColorMap(std::uint32_t Count) {
  // All red values come first, then all green, then all blue, each plane Count long. Entry k of
  // plane p is ((k * p) mod 256) * 257, so reducing to 8 bits gives back (k * p) mod 256; entry
  // 255 gives 255, 254, 253 because 510 and 765 wrap to 254 and 253.
  TField F{tShort, {}};
  for (int Plane = 1; Plane <= 3; ++Plane)
    for (std::uint32_t k = 0; k < Count; ++k)
      F.Values.push_back(((k * Plane) & 0xFF) * 257);
  return F;
}

TEST(TIFFGraphic, PalettesComeFromTheColorMapOfAnyLength) {
  // PaletteSize is the number of palette entries the reader keeps; Pixels are RGB, and alpha 255
  // is appended before comparing.
  struct TCase {
    const char* Name;
    std::uint32_t Bits;
    TField Map;
    Bytes Row;
    std::vector<std::vector<std::uint8_t>> Pixels;
    int PaletteSize;
  } Cases[] = {
      {"8-bit", 8, ColorMap(256), {0, 5, 255}, {{0, 0, 0}, {5, 10, 15}, {255, 254, 253}}, 256},
      {"4-bit", 4, ColorMap(16), {0x1F}, {{1, 2, 3}, {15, 30, 45}}, 16},
      // 2-bit indices land in the 4-bit bitmap with the palette spread to match.
      {"2-bit", 2, ColorMap(4), {0b00011011}, {{0, 0, 0}, {1, 2, 3}, {2, 4, 6}, {3, 6, 9}}, 16},
      // Longer maps: only the first 256 entries of each plane are taken.
      {"769 values", 8, ColorMap(256 + 1), {0, 5, 255}, {{0, 0, 0}, {5, 10, 15}, {255, 254, 253}}, 256},
      {"65536 entries", 8, ColorMap(65536), {0, 5, 255}, {{0, 0, 0}, {5, 10, 15}, {255, 254, 253}}, 256},
      // Shorter maps leave the missing entries black.
      {"one entry", 8, ColorMap(1), {0, 5}, {{0, 0, 0}, {0, 0, 0}}, 1},
      {"two values", 8, TField{tShort, {0xFFFF, 0xFFFF}}, {0, 5}, {{0, 0, 0}, {0, 0, 0}}, 0},
  };
  for (const TCase& C : Cases) {
    for (bool Big : {false, true}) {
      // Width is the number of expected pixels; photometric 3 is palette, and tag 320 holds the
      // colour map.
      TPage P = Page(static_cast<std::uint32_t>(C.Pixels.size()), 1, C.Bits, 1, 3, 1, {C.Row});
      P.Fields[320] = C.Map;
      TDecoded D = Decode(Build(P, Big));
      EXPECT_EQ(D.PaletteSize, C.PaletteSize) << C.Name;
      for (std::size_t x = 0; x < C.Pixels.size(); ++x) {
        std::vector<std::uint8_t> Expected = C.Pixels[x];
        Expected.push_back(255);
        EXPECT_EQ(test::RGBAPixel(D.Image, static_cast<int>(x), 0), Expected) << C.Name << " pixel " << x;
      }
    }
  }
  // A map that runs past the end of the file is a read error, whatever its length claims.
  TPage P = Page(1, 1, 8, 1, 3, 1, {{0}});
  // The entry claims 0xFFFFFFFF values while only three are written.
  P.Fields[320] = TField{tShort, {1, 2, 3}, 0xFFFFFFFF, 100};
  EXPECT_EQ(Error(Build(P)), "Stream read error");
}

TEST(TIFFGraphic, PaletteImagesWithAlphaKeepTheirIndices) {
  // Two samples per pixel, the palette index then the extra sample marked by ExtraSamples 2;
  // indices 5 and 255 pick colours, and the extra samples 99 and 0 do not show in the RGBA output.
  TPage P = Page(2, 1, 8, 2, 3, 1, {{5, 99, 255, 0}});
  P.Fields[320] = ColorMap(256);
  P.Fields[338] = Short({2});
  TDecoded D = Decode(Build(P));
  EXPECT_EQ(D.Format, pf8bit);
  EXPECT_EQ(test::RGBAPixel(D.Image, 0, 0), (std::vector<std::uint8_t>{5, 10, 15, 255}));
  EXPECT_EQ(test::RGBAPixel(D.Image, 1, 0), (std::vector<std::uint8_t>{255, 254, 253, 255}));
  // The same, stored as planes.
  P.Fields[284] = Short({2});
  // Index plane {5, 255}, then the extra-sample plane {99, 0}; these must decode to the same
  // pixels as the interleaved form.
  P.Strips = {{5, 255}, {99, 0}};
  P.Fields.erase(273);
  P.Fields.erase(279);
  EXPECT_EQ(Decode(Build(P)).Image.Pixels, D.Image.Pixels);
  // Gray and alpha samples of 4 bits have no pixel format.
  EXPECT_EQ(Error(Build(Page(4, 1, 4, 2, 1, 1, {{0x12, 0x34, 0x56, 0x78}}))), "Invalid pixel format");
}

TEST(TIFFGraphic, ColourLayoutsLoadIntoTheirPixelFormats) {
  // CMYK (photometric 5), Lab (8) and YCbCr (6) all land in 24-bit RGB. No ink is white, full K is
  // black, and cyan ink alone removes red. Lab with L at 255 is white, and YCbCr with both chroma
  // at 128 gives gray equal to Y.
  struct TCase {
    const char* Name;
    std::uint32_t Samples, Photometric;
    Bytes Pixel;
    std::vector<std::uint8_t> RGBA;
    TPixelFormat Format;
  } Cases[] = {
      {"rgb", 3, 2, {10, 20, 30}, {10, 20, 30, 255}, pf24bit},
      {"rgba", 4, 2, {10, 20, 30, 40}, {10, 20, 30, 40}, pf32bit},
      {"cmyk white", 4, 5, {0, 0, 0, 0}, {255, 255, 255, 255}, pf24bit},
      {"cmyk black", 4, 5, {10, 20, 30, 255}, {0, 0, 0, 255}, pf24bit},
      {"cmyk cyan", 4, 5, {255, 0, 0, 0}, {0, 255, 255, 255}, pf24bit},
      {"lab white", 3, 8, {255, 0, 0}, {255, 255, 255, 255}, pf24bit},
      {"lab black", 3, 8, {0, 0, 0}, {0, 0, 0, 255}, pf24bit},
      {"ycbcr gray", 3, 6, {100, 128, 128}, {100, 100, 100, 255}, pf24bit},
  };
  for (const TCase& C : Cases) {
    TPage P = Page(1, 1, 8, C.Samples, C.Photometric, 1, {C.Pixel});
    // YCbCr gets subsampling 1 x 1, so no chroma reconstruction is involved.
    if (C.Photometric == 6) P.Fields[530] = Short({1, 1});
    TDecoded D = Decode(Build(P));
    EXPECT_EQ(D.Format, C.Format) << C.Name;
    EXPECT_EQ(test::RGBAPixel(D.Image, 0, 0), C.RGBA) << C.Name;
  }
}

TEST(TIFFGraphic, LayoutsWithTooFewSamplesFailBeforeTheirRowsAreRead) {
  struct TCase {
    const char* Name;
    std::uint32_t Samples, Photometric;
  } Cases[] = {
      {"rgb of one sample", 1, 2}, {"cmyk of three", 3, 5}, {"ycbcr of one", 1, 6}, {"lab of two", 2, 8}};
  for (const TCase& C : Cases) {
    // 4 x 2 pixels with as many bytes per pixel as the case's sample count; subsampling 1 x 1 is
    // set in every case.
    TPage P = Page(4, 2, 8, C.Samples, C.Photometric, 1, {Bytes(8 * C.Samples, 7)});
    P.Fields[530] = Short({1, 1});
    // Any message other than the helper's no-error text passes, so each layout may word its
    // failure differently.
    EXPECT_NE(Error(Build(P)), "no error") << C.Name;
  }
  // Photometric values without a layout fail in the colour manager at the first row.
  EXPECT_EQ(Error(Build(Page(1, 1, 8, 1, 4, 1, {{0}}))),
            "Color conversion failed. Could not find a proper method.");
  // 17 bits per sample is refused with a message that lists the accepted depths.
  EXPECT_EQ(Error(Build(Page(1, 1, 17, 1, 1, 1, {{0, 0, 0}}))),
            "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.");
}

TEST(TIFFGraphic, CompressedStripsDecodeWithAndWithoutPredictor) {
  // 32946 is a second compression code for deflate; Predictor 2 is horizontal differencing. The
  // gray+alpha case uses photometric 3 with two samples, so a colour map and ExtraSamples are
  // added below.
  struct TCase {
    const char* Name;
    std::uint32_t Bits, Samples, Photometric, Compression, Predictor;
  } Cases[] = {
      {"packbits gray", 8, 1, 1, 32773, 0}, {"packbits rgb", 8, 3, 2, 32773, 0},
      {"deflate rgb", 8, 3, 2, 8, 0},       {"deflate 32946", 8, 1, 1, 32946, 0},
      {"predictor gray 8", 8, 1, 1, 8, 2},  {"predictor rgb 8", 8, 3, 2, 8, 2},
      {"predictor rgba 8", 8, 4, 2, 8, 2},  {"predictor gray 16", 16, 1, 1, 8, 2},
      {"predictor rgb 16", 16, 3, 2, 8, 2}, {"predictor gray+alpha", 8, 2, 3, 8, 2},
  };
  const std::size_t W = 7, H = 5;
  for (const TCase& C : Cases) {
    for (bool Big : {false, true}) {
      const int Bits = static_cast<int>(C.Bits);
      const Bytes Raw = Gradient(W, H, C.Samples, Bits, Big);
      const std::size_t RowBytes = Raw.size() / H;
      TPage Plain = Page(W, H, C.Bits, C.Samples, C.Photometric, 1, {Raw});
      if (C.Photometric == 3) {
        Plain.Fields[320] = ColorMap(256);
        Plain.Fields[338] = Short({2});
      }
      // The uncompressed twin, in one strip, is the reference that every compressed variant must
      // match.
      TDecoded Expected = Decode(Build(Plain, Big));
      // Two strips of three and two rows.
      std::vector<Bytes> Strips;
      // Two strips, rows 0 to 2 and rows 3 to 4; std::min clamps the second to H = 5.
      for (std::size_t First : {std::size_t(0), std::size_t(3)}) {
        Bytes Part(Raw.begin() + First * RowBytes, Raw.begin() + std::min(H, First + 3) * RowBytes);
        // With a predictor the strip passes through Difference before it is compressed, and the
        // reader must undo that after decompression.
        if (C.Predictor) Part = Difference(Part, W, C.Samples, Bits, Big);
        Strips.push_back(C.Compression == 32773 ? PackBits(Part) : Deflate(Part));
      }
      TPage P = Plain;
      P.Fields[259] = Short({C.Compression});
      // RowsPerStrip 3 tells the reader where the strip boundary falls.
      P.Fields[278] = Short({3});
      if (C.Predictor) P.Fields[317] = Short({C.Predictor});
      P.Strips = Strips;
      EXPECT_EQ(Decode(Build(P, Big)).Image.Pixels, Expected.Image.Pixels) << C.Name << (Big ? " MM" : " II");
    }
  }
}

TEST(TIFFGraphic, LzwStripsOfBothBitOrdersWithAndWithoutPredictor) {
  // RowsPerStrip sets the strip height; 'rgb 16' uses 2, so the 5 rows are cut into strips of 2, 2
  // and 1.
  struct TCase {
    const char* Name;
    std::uint32_t Width, Height, Bits, Samples, Photometric, Predictor, RowsPerStrip;
  } Cases[] = {
      {"gray 8", 7, 5, 8, 1, 1, 0, 3},
      {"rgb 8", 7, 5, 8, 3, 2, 0, 3},
      {"predictor gray 8", 7, 5, 8, 1, 1, 2, 3},
      {"predictor rgb 8", 7, 5, 8, 3, 2, 2, 3},
      {"predictor rgba 8", 7, 5, 8, 4, 2, 2, 3},
      {"predictor gray 16", 7, 5, 16, 1, 1, 2, 3},
      {"predictor rgb 16", 7, 5, 16, 3, 2, 2, 2},
      // One strip larger than the pieces strips are decoded in.
      {"predictor rgb 8 large", 700, 200, 8, 3, 2, 2, 200},
      {"bilevel", 13, 6, 1, 1, 0, 0, 4},
  };
  for (const TCase& C : Cases) {
    // Compat is passed to Lzw for every strip; both variants must decode to the same reference.
    for (const bool Compat : {false, true})
      for (const bool Big : {false, true}) {
        SCOPED_TRACE(testing::Message() << C.Name << (Compat ? " compat" : "") << (Big ? " MM" : " II"));
        const int Bits = static_cast<int>(C.Bits);
        Bytes Raw = Gradient(C.Width, C.Height, C.Samples, Bits, Big);
        // Bilevel rows take (13 + 7) / 8 = 2 bytes, so the gradient is cut to 2 * 6 = 12 bytes.
        if (Bits == 1) Raw.resize((C.Width + 7) / 8 * C.Height);
        const std::size_t RowBytes = Raw.size() / C.Height;
        const TDecoded Expected =
            Decode(Build(Page(C.Width, C.Height, C.Bits, C.Samples, C.Photometric, 1, {Raw}), Big));
        std::vector<Bytes> Strips;
        for (std::size_t First = 0; First < C.Height; First += C.RowsPerStrip) {
          Bytes Part(Raw.begin() + static_cast<std::ptrdiff_t>(First * RowBytes),
                     Raw.begin() + static_cast<std::ptrdiff_t>(
                                       std::min<std::size_t>(C.Height, First + C.RowsPerStrip) * RowBytes));
          if (C.Predictor) Part = Difference(Part, C.Width, C.Samples, Bits, Big);
          Strips.push_back(Lzw(Part, Compat));
        }
        // Compression 5 is LZW; RowsPerStrip is passed so the reader splits the rows as the strips
        // were cut.
        TPage P = Page(C.Width, C.Height, C.Bits, C.Samples, C.Photometric, 5, Strips, C.RowsPerStrip);
        if (C.Predictor) P.Fields[317] = Short({C.Predictor});
        const TDecoded D = Decode(Build(P, Big));
        EXPECT_EQ(D.Format, Expected.Format);
        EXPECT_EQ(D.Image.Pixels, Expected.Image.Pixels);
      }
  }
  // A corrupt code is a clear error, and a strip that ends early leaves the rest of it black.
  TLzwWriter Codes;
  // Codes 256 (clear), 65 and 300, each 9 bits wide; right after a clear no string has been added
  // yet, so 300 is beyond the table.
  for (const std::uint32_t Code : {256u, 65u, 300u})
    Codes.Put(Code, 9);
  TPage Corrupt = Page(4, 2, 8, 1, 1, 5, {Codes.Finish()});
  EXPECT_EQ(Error(Build(Corrupt)), "LZW decompression error.");
  // Only the first 4 bytes of the LZW data remain. That is enough for pixel (1, 0) but not for the
  // last pixel of row 1, which stays 0.
  Bytes Cut = Lzw({1, 2, 3, 4, 5, 6, 7, 8});
  Cut.resize(4);
  const TDecoded D = Decode(Build(Page(4, 2, 8, 1, 1, 5, {Cut})));
  EXPECT_EQ(test::RGBAPixel(D.Image, 1, 0)[0], 2);
  EXPECT_EQ(test::RGBAPixel(D.Image, 3, 1)[0], 0);
}

TEST(TIFFGraphic, GrayWithAnExtraSampleShowsItsGraySample) {
  // Each case pairs a bit depth with planar configuration 1 or 2 and compression 1 or 32773
  // (PackBits).
  struct TCase {
    const char* Name;
    std::uint32_t Bits, Planar, Compression;
  } Cases[] = {
      {"8-bit interleaved", 8, 1, 1},
      {"16-bit interleaved", 16, 1, 32773},
      {"8-bit planar", 8, 2, 32773},
      {"16-bit planar", 16, 2, 1},
  };
  const std::size_t W = 5, H = 3;
  for (const TCase& C : Cases)
    for (const bool Big : {false, true}) {
      SCOPED_TRACE(testing::Message() << C.Name << (Big ? " MM" : " II"));
      const int Bits = static_cast<int>(C.Bits);
      const Bytes Gray = Gradient(W, H, 1, Bits, Big);
      // Reference: the same gray samples as a one-sample image, with no extra sample.
      const TDecoded Expected = Decode(Build(Page(W, H, C.Bits, 1, 1, 1, {Gray}), Big));
      // Gray and alpha samples, interleaved or as two planes; the alpha samples are all 0x5A.
      const std::size_t Step = C.Bits / 8;
      Bytes Data;
      if (C.Planar == 2) {
        Data = Gray;
        Data.insert(Data.end(), Gray.size(), 0x5A);
      } else {
        // Interleaving copies one gray sample of Step bytes, then Step bytes of 0x5A.
        for (std::size_t i = 0; i < Gray.size(); i += Step) {
          Data.insert(Data.end(), Gray.begin() + static_cast<std::ptrdiff_t>(i),
                      Gray.begin() + static_cast<std::ptrdiff_t>(i + Step));
          Data.insert(Data.end(), Step, 0x5A);
        }
      }
      // For the planar PackBits case this result is replaced below by two separately packed
      // strips.
      if (C.Compression == 32773) Data = PackBits(Data);
      TPage P = Page(W, H, C.Bits, 2, 1, C.Compression, {Data});
      P.Fields[284] = Short({C.Planar});
      // ExtraSamples 1 marks the second sample as an extra sample; the comparison below shows the
      // gray values ignore it.
      P.Fields[338] = Short({1});
      if (C.Planar == 2) {
        // Two strips: the gray plane, then the alpha plane.
        const std::size_t Half = Gray.size();
        // Only the uncompressed planar case splits Data in half; the PackBits case packs Gray and
        // the 0x5A plane on their own.
        const Bytes Raw = C.Compression == 32773 ? Bytes() : Data;
        if (C.Compression == 1)
          P.Strips = {Bytes(Raw.begin(), Raw.begin() + static_cast<std::ptrdiff_t>(Half)),
                      Bytes(Raw.begin() + static_cast<std::ptrdiff_t>(Half), Raw.end())};
        else
          P.Strips = {PackBits(Gray), PackBits(Bytes(Half, 0x5A))};
      }
      const TDecoded D = Decode(Build(P, Big));
      EXPECT_EQ(D.Format, pf8bit);
      EXPECT_EQ(D.Image.Pixels, Expected.Image.Pixels);
    }
}

TEST(TIFFGraphic, DamagedDeflateStripsKeepWhatTheInflaterGives) {
  // Each strip is one zlib stream inflated in one call where it can be; a stream that is cut short,
  // broken, fails its checksum or holds more than its rows gives the bytes a streaming inflate gives.
  // Strips of a few rows and of more than a 256 KiB piece take the same road.
  for (const auto& [W, H] : {std::pair<std::size_t, std::size_t>{40, 6}, {700, 400}}) {
    SCOPED_TRACE(W);
    const Bytes Raw = Gradient(W, H, 1, 8, false);
    // Reference decoder: one inflate call with Z_PARTIAL_FLUSH into a zero-filled buffer of the
    // image's size. Bytes it never writes stay 0, output past the image is not taken, and its
    // return code is ignored.
    auto Streamed = [&](const Bytes& Z) {
      Bytes Out(Raw.size(), 0);
      z_stream S{};
      EXPECT_EQ(inflateInit(&S), Z_OK);
      S.next_in = const_cast<Bytef*>(Z.data());
      S.avail_in = static_cast<uInt>(Z.size());
      S.next_out = Out.data();
      S.avail_out = static_cast<uInt>(Out.size());
      inflate(&S, Z_PARTIAL_FLUSH);
      inflateEnd(&S);
      return Out;
    };
    Bytes Longer = Raw;
    // 100 extra bytes of value 7 past the image, so the stream holds more than the strip's rows.
    Longer.resize(Raw.size() + 100, 7);
    const Bytes Z = Deflate(Raw);
    struct TCase {
      const char* Name;
      Bytes Z;
    } Cases[] = {
        {"whole", Z},
        {"cut short", Bytes(Z.begin(), Z.begin() + 60)},
        {"bad checksum", Z},
        {"reserved block type", Z},
        {"more than the rows", Deflate(Longer)},
        {"ends early", Deflate(Bytes(Raw.begin(), Raw.begin() + 100))},
    };
    // Flips a bit of the last byte, which belongs to the zlib Adler-32 trailer, so only the
    // checksum is wrong.
    Cases[2].Z.back() ^= 1;
    // Byte 2 is the first after the two-byte zlib header; 0xFF there sets the final-block bit and
    // block type 3, which deflate reserves.
    Cases[3].Z[2] = 0xFF;
    for (const TCase& C : Cases) {
      const Bytes Expected = Streamed(C.Z);
      // The compressed page must decode exactly like an uncompressed page holding what the
      // streaming inflate produced.
      EXPECT_EQ(Decode(Build(Page(W, H, 8, 1, 1, 8, {C.Z}))).Image.Pixels,
                Decode(Build(Page(W, H, 8, 1, 1, 1, {Expected}))).Image.Pixels)
          << C.Name;
    }
  }
}

TEST(TIFFGraphic, CompressedStripsWithoutByteCountsReachToTheNextStripOrTheEnd) {
  const Bytes Raw = Gradient(6, 4, 1, 8, false);
  // Two deflate strips of 12 bytes each, two rows of the 6-wide gray image, with RowsPerStrip 2.
  TPage P =
      Page(6, 4, 8, 1, 1, 8,
           {Deflate(Bytes(Raw.begin(), Raw.begin() + 12)), Deflate(Bytes(Raw.begin() + 12, Raw.end()))}, 2);
  // No StripByteCounts tag, so the reader must bound each strip by the next strip's offset or by
  // the file end.
  P.AddByteCounts = false;
  TDecoded Expected = Decode(Build(Page(6, 4, 8, 1, 1, 1, {Raw})));
  EXPECT_EQ(Decode(Build(P)).Image.Pixels, Expected.Image.Pixels);
  // A list of byte counts shorter than the strips: the second strip has none.
  P.Fields[279] = Long({static_cast<std::uint32_t>(P.Strips[0].size())});
  EXPECT_EQ(Decode(Build(P)).Image.Pixels, Expected.Image.Pixels);
}

TEST(TIFFGraphic, PlanarConfigurationTwoLoadsLikeItsInterleavedTwin) {
  // Compression is 1, 8 (deflate) or 32773 (PackBits); predictor cases difference each plane as an
  // image of one sample per pixel.
  struct TCase {
    const char* Name;
    std::uint32_t Bits, Samples, Photometric, Compression, Predictor;
  } Cases[] = {
      {"rgb 8", 8, 3, 2, 1, 0},
      {"rgba 8", 8, 4, 2, 1, 0},
      {"rgb 16", 16, 3, 2, 1, 0},
      {"cmyk packbits", 8, 4, 5, 32773, 0},
      {"rgb deflate", 8, 3, 2, 8, 0},
      {"rgb predictor", 8, 3, 2, 8, 2},
      {"rgb 16 predictor", 16, 3, 2, 8, 2},
  };
  const std::size_t W = 5, H = 5, RowsPerStrip = 2;
  for (const TCase& C : Cases) {
    for (bool Big : {false, true}) {
      const int Bits = static_cast<int>(C.Bits);
      const std::size_t Step = C.Bits / 8;
      const Bytes Raw = Gradient(W, H, C.Samples, Bits, Big);
      TDecoded Expected = Decode(Build(Page(W, H, C.Bits, C.Samples, C.Photometric, 1, {Raw}), Big));
      std::vector<Bytes> Strips;
      // Strips are ordered by plane, then by band of two rows, so each plane gives three strips
      // for five rows.
      for (std::size_t s = 0; s < C.Samples; ++s)
        for (std::size_t First = 0; First < H; First += RowsPerStrip) {
          Bytes Plane;
          // The index ((y * W + x) * Samples + s) * Step + b picks byte b of sample s of pixel (x,
          // y). For example, 16-bit RGB with x = 1, y = 0, s = 2, b = 1 gives (3 + 2) * 2 + 1 =
          // 11.
          for (std::size_t y = First; y < std::min(H, First + RowsPerStrip); ++y)
            for (std::size_t x = 0; x < W; ++x)
              for (std::size_t b = 0; b < Step; ++b)
                Plane.push_back(Raw[((y * W + x) * C.Samples + s) * Step + b]);
          // Each plane strip is differenced as an image of one sample per pixel.
          if (C.Predictor) Plane = Difference(Plane, W, 1, Bits, Big);
          Strips.push_back(C.Compression == 1   ? Plane
                           : C.Compression == 8 ? Deflate(Plane)
                                                : PackBits(Plane));
        }
      TPage P = Page(W, H, C.Bits, C.Samples, C.Photometric, C.Compression, Strips, RowsPerStrip);
      P.Fields[284] = Short({2});
      if (C.Predictor) P.Fields[317] = Short({2});
      EXPECT_EQ(Decode(Build(P, Big)).Image.Pixels, Expected.Image.Pixels) << C.Name << (Big ? " MM" : " II");
    }
  }
}

// YCbCr pixels (Y, Cb, Cr) of a Width x Height image whose chroma is constant over 2 x 2 blocks.
Bytes YCbCrPixels(std::size_t Width, std::size_t Height) {
  // Y changes with every pixel, while Cb depends only on x / 2 and Cr only on y / 2. Every 2 x 2
  // block therefore shares one chroma pair, and 2 x 2 subsampling loses nothing.
  Bytes Raw;
  for (std::size_t y = 0; y < Height; ++y)
    for (std::size_t x = 0; x < Width; ++x)
      Raw.insert(Raw.end(), {static_cast<std::uint8_t>(40 + 20 * x + 7 * y),
                             static_cast<std::uint8_t>(100 + 30 * (x / 2)),
                             static_cast<std::uint8_t>(150 - 20 * (y / 2))});
  return Raw;
}

TEST(TIFFGraphic, SubsampledYCbCrIsReconstructed) {
  const std::size_t W = 5, H = 3; // neither a multiple of the block size
  const Bytes Pixels = YCbCrPixels(W, H);
  TPage Full = Page(W, H, 8, 3, 6, 1, {Pixels});
  Full.Fields[530] = Short({1, 1});
  TDecoded Expected = Decode(Build(Full));
  // Coordinates past the edge are clamped to the last column or row, so partial blocks repeat the
  // edge pixels.
  auto At = [&](std::size_t x, std::size_t y, std::size_t s) {
    return Pixels[(std::min(y, H - 1) * W + std::min(x, W - 1)) * 3 + s];
  };
  // Interleaved: blocks of four luma samples, then Cb and Cr, in strips of two rows.
  std::vector<Bytes> Strips;
  // Block rows start at y0 = 0 and 2; the second reads row 3 as a copy of row 2.
  for (std::size_t y0 = 0; y0 < H; y0 += 2) {
    Bytes Strip;
    // x0 = 0, 2 and 4 give three blocks per strip; the last takes column 5 as a copy of column 4.
    for (std::size_t x0 = 0; x0 < W; x0 += 2) {
      for (std::size_t dy = 0; dy < 2; ++dy)
        for (std::size_t dx = 0; dx < 2; ++dx)
          Strip.push_back(At(x0 + dx, y0 + dy, 0));
      Strip.push_back(At(x0, y0, 1));
      Strip.push_back(At(x0, y0, 2));
    }
    Strips.push_back(Strip);
  }
  // RowsPerStrip 2 matches the block height, and subsampling 2 x 2 is set next.
  TPage Contig = Page(W, H, 8, 3, 6, 1, Strips, 2);
  Contig.Fields[530] = Short({2, 2});
  EXPECT_EQ(Decode(Build(Contig)).Image.Pixels, Expected.Image.Pixels);
  EXPECT_EQ(Decode(Build(Contig, true)).Image.Pixels, Expected.Image.Pixels);
  // Planar: a full luma plane and two chroma planes of one sample per block.
  Bytes Luma, Cb, Cr;
  for (std::size_t y = 0; y < H; ++y)
    for (std::size_t x = 0; x < W; ++x)
      Luma.push_back(At(x, y, 0));
  // One chroma sample per 2 x 2 block, 3 across and 2 down, so 6 each for Cb and Cr.
  for (std::size_t y = 0; y < H; y += 2)
    for (std::size_t x = 0; x < W; x += 2) {
      Cb.push_back(At(x, y, 1));
      Cr.push_back(At(x, y, 2));
    }
  // Three deflate strips in plane order: luma, Cb, Cr.
  TPage Planar = Page(W, H, 8, 3, 6, 8, {Deflate(Luma), Deflate(Cb), Deflate(Cr)});
  Planar.Fields[284] = Short({2});
  Planar.Fields[530] = Short({2, 2});
  EXPECT_EQ(Decode(Build(Planar)).Image.Pixels, Expected.Image.Pixels);
  // Invalid factors are the colour manager's errors.
  Contig.Fields[530] = Short({1, 2});
  EXPECT_EQ(Error(Build(Contig)), "Vertical subsampling value must be <= horizontal subsampling value.");
  Contig.Fields[530] = Short({3, 1});
  EXPECT_EQ(Error(Build(Contig)), "Subsampling value is invalid. Allowed are 1, 2 and 4.");
}

TEST(TIFFGraphic, FillOrderTwoReversesTheBitsOfStoredBytes) {
  // Eight bilevel pixels, black is zero, stored as 00000001. FillOrder 2 reverses that to
  // 10000000, so pixel 0 is white and pixel 7 black.
  TPage P = Page(8, 1, 1, 1, 1, 1, {{0b00000001}});
  P.Fields[266] = Short({2});
  TDecoded D = Decode(Build(P));
  EXPECT_EQ(test::RGBAPixel(D.Image, 0, 0)[0], 255);
  EXPECT_EQ(test::RGBAPixel(D.Image, 7, 0)[0], 0);
  P.Fields[259] = Short({8});
  P.Strips = {Deflate({0b10000000})}; // compressed bytes are reversed before they are inflated
  // Reverses the bit order of every compressed byte, the form FillOrder 2 describes.
  for (std::uint8_t& B : P.Strips[0]) {
    std::uint8_t R = 0;
    for (int i = 0; i < 8; ++i)
      if (B & (1 << i)) R |= static_cast<std::uint8_t>(0x80 >> i);
    B = R;
  }
  EXPECT_EQ(Decode(Build(P)).Image.Pixels, D.Image.Pixels);
}

// A JPEG strip of flat colour.
Bytes JpegStrip(int Width, int Height, bool Abbreviated, Bytes* Tables = nullptr) {
  // Width * Height pixels of RGB (200, 60, 30); Abbreviated and Tables are passed on to
  // tifftest::JpegStrip.
  Bytes RGB;
  for (int i = 0; i < Width * Height; ++i)
    RGB.insert(RGB.end(), {200, 60, 30});
  return tifftest::JpegStrip(Width, Height, RGB, Abbreviated, Tables);
}

TEST(TIFFGraphic, JpegStripsDecodeWithAndWithoutTables) {
  for (bool WithTables : {false, true}) {
    Bytes Tables;
    // 16 + 16 + 4 rows: the last strip holds what is left.
    std::vector<Bytes> Strips = {JpegStrip(24, 16, WithTables, WithTables ? &Tables : nullptr),
                                 JpegStrip(24, 16, WithTables), JpegStrip(24, 4, WithTables)};
    // 24 x 36 pixels in strips of 16 rows, photometric 6 (YCbCr) and compression 7 (JPEG).
    TPage P = Page(24, 36, 8, 3, 6, 7, Strips, 16);
    // The tables taken from the first strip go into JPEGTables (347) for the abbreviated strips.
    if (WithTables) P.Fields[347] = Undefined(Tables);
    // Without a PlanarConfiguration tag the samples are interleaved, as TIFF defines.
    TPage Untagged = P;
    Untagged.Fields.erase(284);
    // Three loads: little- and big-endian with tag 284, and little-endian without it.
    for (const auto& [Big, Layout] :
         {std::pair(false, &P), std::pair(true, &P), std::pair(false, &Untagged)}) {
      TDecoded D = Decode(Build(*Layout, Big));
      EXPECT_EQ(D.Format, pf24bit);
      // Rows 0, 20 and 35 lie in the first, second and third strip; JPEG loss allows a difference
      // of 3.
      for (int y : {0, 20, 35}) {
        std::vector<std::uint8_t> Px = test::RGBAPixel(D.Image, 23, y);
        EXPECT_NEAR(Px[0], 200, 3) << y;
        EXPECT_NEAR(Px[1], 60, 3) << y;
        EXPECT_NEAR(Px[2], 30, 3) << y;
      }
    }
  }
  // One strip of a large image is decoded a few rows at a time; its rows land where they belong.
  const int W = 600, H = 700;
  Bytes RGB;
  // Red follows x and green follows y, so each pixel checked below shows where its row landed.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      RGB.insert(RGB.end(), {std::uint8_t(x * 255 / W), std::uint8_t(y * 255 / H), 128});
  TDecoded Large = Decode(Build(Page(W, H, 8, 3, 6, 7, {tifftest::JpegStrip(W, H, RGB, false)})));
  for (const auto& [x, y] : {std::pair(0, 0), std::pair(300, 350), std::pair(599, 699), std::pair(17, 650)}) {
    std::vector<std::uint8_t> Px = test::RGBAPixel(Large.Image, x, y);
    EXPECT_NEAR(Px[0], x * 255 / W, 4) << x << "," << y;
    EXPECT_NEAR(Px[1], y * 255 / H, 4) << x << "," << y;
  }
  // A strip of the wrong height is the decoder's error.
  TPage Wrong = Page(24, 36, 8, 3, 6, 7, {JpegStrip(24, 8, false)}, 16);
  EXPECT_EQ(Error(Build(Wrong)), "Improper JPEG strip/tile size.");
}

TEST(TIFFGraphic, FaxStripsWithFillBitsWordAlignmentAndReversedBitOrder) {
  const std::vector<std::string> Rows = {"00000000000000000000", "11110000111100001111",
                                         "01111111111111111110", "11111111111111111111",
                                         "00000000000000000001"};
  // Options goes into T4Options (292): 4 asks for fill bits and 1 for two-dimensional coding.
  // Compression 2 and 32771 are modified Huffman, and 4 is Group 4.
  struct TCase {
    const char* Name;
    TFax Kind;
    std::uint32_t Compression, Options;
  } Cases[] = {
      {"group 3", TFax::Group3, 3, 0},
      {"group 3 fill bits", TFax::Group3Fill, 3, 4},
      {"modified Huffman", TFax::MH, 2, 0},
      {"modified Huffman words", TFax::MHWords, 32771, 0},
      {"group 3 two-dimensional", TFax::Group3TwoD, 3, 1},
      {"group 4", TFax::Group4, 4, 0},
  };
  for (const TCase& C : Cases) {
    for (bool Reverse : {false, true}) {
      // Strips of two rows; white is zero, as fax images are.
      std::vector<Bytes> Strips;
      // Five rows in strips of 2, 2 and 1.
      for (std::size_t First = 0; First < Rows.size(); First += 2)
        Strips.push_back(FaxStrip(
            std::vector<std::string>(Rows.begin() + First, Rows.begin() + std::min(Rows.size(), First + 2)),
            C.Kind, Reverse));
      TPage P = Page(20, 5, 1, 1, 0, C.Compression, Strips, 2);
      if (C.Options) P.Fields[292] = Long({C.Options});
      // FillOrder 2 tells the reader the strip bytes were written bit-reversed.
      if (Reverse) P.Fields[266] = Short({2});
      for (bool Big : {false, true}) {
        TDecoded D = Decode(Build(P, Big));
        ASSERT_EQ(D.Format, pf1bit) << C.Name;
        // Photometric 0: a '1' in the text row must decode black (0), a '0' white (255).
        for (int y = 0; y < 5; ++y)
          for (int x = 0; x < 20; ++x)
            EXPECT_EQ(test::RGBAPixel(D.Image, x, y)[0], Rows[y][x] == '1' ? 0 : 255)
                << C.Name << (Reverse ? " reversed" : "") << " at " << x << "," << y;
      }
    }
  }
}

// A modified Huffman row whose last run reaches past the width: the run is drawn up to the row end,
// and the next row starts on the next byte. (libtiff drops such a run and pads the row white.)
TEST(TIFFGraphic, ModifiedHuffmanRunPastTheWidthIsDrawnToTheRowEnd) {
  // Rows of white / black runs: 0 1 9 | 1 1 8 | 2 1 6 2 (one pixel too long) | 3 1 6.
  const Bytes Strip = {0x35, 0x54, 0x1D, 0x4C, 0x75, 0xDF, 0x85, 0xC0};
  // 10 pixels wide and 4 rows, white is zero, compression 2 (modified Huffman), all rows in one
  // strip.
  const TDecoded D = Decode(Build(Page(10, 4, 1, 1, 0, 2, {Strip})));
  const std::vector<std::string> Rows = {"X.........", ".X........", "..X......X", "...X......"};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(test::RGBAPixel(D.Image, x, y)[0], Rows[y][x] == 'X' ? 0 : 255) << x << "," << y;
}

TEST(TIFFGraphic, ThunderScanStripsDecodeRowByRow) {
  // Row 0: raw 5, then deltas 0, +1, +1; row 1: raw 15, then a run of three.
  TPage P = Page(4, 2, 4, 1, 1, 32809, {{0xC5, 0x45, 0xCF, 0x03}});
  // Big-endian file; compression 32809 must decode into a 4-bit gray bitmap.
  TDecoded D = Decode(Build(P, true));
  EXPECT_EQ(D.Format, pf4bit);
  const int Expected[2][4] = {{5, 5, 6, 7}, {15, 15, 15, 15}};
  // 4-bit levels scale to 8 bits by 17, so 15 becomes 255.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(test::RGBAPixel(D.Image, x, y)[0], Expected[y][x] * 17) << x << "," << y;
}

TEST(TIFFGraphic, UnsupportedCompressionSchemesAreRefusedByName) {
  // Each of these compression codes must be refused with the unsupported-scheme message rather
  // than a generic format error.
  for (std::uint32_t Code : {0u, 32766u, 32895u, 32908u, 32909u, 32947u, 34661u, 34676u, 99u}) {
    TPage P = Page(1, 1, 8, 1, 1, Code, {{0}});
    EXPECT_EQ(Error(Build(P)), UnsupportedScheme) << Code;
  }
}

TEST(TIFFGraphic, AMissingCompressionTagMeansUncompressed) {
  const Bytes Raw = Gradient(5, 3, 3, 8, false);
  TPage P = Page(5, 3, 8, 3, 2, 1, {Raw});
  const TDecoded Expected = Decode(Build(P));
  // Without tag 259 the reader must take compression as none and give the same pixels as the
  // explicit tag.
  P.Fields.erase(259);
  for (bool Big : {false, true}) {
    TTIFFGraphic G;
    const Bytes File = Build(P, Big);
    TMemoryStream S(File);
    ASSERT_TRUE(G.ReadProperties(S, 0));
    EXPECT_EQ(G.Properties().CompressionKind, icNone);
    EXPECT_EQ(Decode(File).Image.Pixels, Expected.Image.Pixels);
  }
}

// Rows of bilevel pixels as text ('1' black) from packed rows.
std::vector<std::string> BitRows(const Bytes& Packed, std::size_t Width, std::size_t Height) {
  std::vector<std::string> Rows;
  // Rows are padded to whole bytes; pixel x of a row is tested with mask 0x80 >> (x % 8), most
  // significant bit first.
  const std::size_t RowBytes = (Width + 7) / 8;
  for (std::size_t y = 0; y < Height; ++y) {
    std::string R;
    for (std::size_t x = 0; x < Width; ++x)
      R += (Packed[y * RowBytes + x / 8] & (0x80 >> (x % 8))) ? '1' : '0';
    Rows.push_back(R);
  }
  return Rows;
}

TEST(TIFFGraphic, TilesOfEveryCompressionAreClippedAtTheRightAndBottomEdges) {
  // The 37 x 23 image is a multiple of none of the tile sizes, so every case has clipped tiles at
  // the right and bottom; the 12- and 10-wide cases also end tile rows inside a byte.
  struct TCase {
    const char* Name;
    std::uint32_t Bits, Samples, Photometric, Compression, Predictor, Planar, TileWidth, TileLength;
  } Cases[] = {
      {"uncompressed rgb", 8, 3, 2, 1, 0, 1, 16, 16},
      {"packbits gray", 8, 1, 1, 32773, 0, 1, 16, 32},
      {"deflate predictor rgb", 8, 3, 2, 8, 2, 1, 16, 16},
      {"lzw predictor gray 16", 16, 1, 1, 5, 2, 1, 32, 16},
      {"lzw predictor rgb planar", 8, 3, 2, 5, 2, 2, 16, 16},
      {"uncompressed palette 4-bit", 4, 1, 3, 1, 0, 1, 16, 16},
      {"group 4", 1, 1, 0, 4, 0, 1, 16, 16},
      {"group 3 two-dimensional", 1, 1, 0, 3, 0, 1, 32, 16},
      {"modified Huffman", 1, 1, 0, 2, 0, 1, 16, 16},
      // Tile rows that do not end on a byte boundary of the image row.
      {"bilevel tiles 12 wide", 1, 1, 1, 1, 0, 1, 12, 8},
      {"4-bit tiles 10 wide", 4, 1, 1, 32773, 0, 1, 10, 7},
      // A single tile larger than the image.
      {"one tile past both edges", 8, 3, 2, 5, 0, 1, 64, 48},
  };
  const std::size_t W = 37, H = 23;
  for (const TCase& C : Cases)
    for (const bool Big : {false, true}) {
      SCOPED_TRACE(testing::Message() << C.Name << (Big ? " MM" : " II"));
      const int Bits = static_cast<int>(C.Bits);
      // Depths below 8 start from an 8-bit gradient and are repacked below.
      Bytes Raw = Gradient(W, H, C.Samples, Bits < 8 ? 8 : Bits, Big);
      if (Bits < 8) {
        // Pack the low bits of the gradient.
        const std::size_t RowBytes = (W * C.Bits + 7) / 8;
        Bytes Packed(RowBytes * H, 0);
        for (std::size_t y = 0; y < H; ++y)
          for (std::size_t x = 0; x < W; ++x) {
            // Raw[y * W + x] treats the gradient as one sample per pixel, as every sub-byte case
            // has; XOR with x / 3 varies the low bits. For example, 4 bits at x = 3, y = 0: (111 ^
            // 1) & 15 = 110 & 15 = 14.
            const unsigned V = (Raw[y * W + x] ^ static_cast<unsigned>(x / 3)) & ((1u << C.Bits) - 1);
            for (std::uint32_t b = 0; b < C.Bits; ++b)
              if (V & (1u << (C.Bits - 1 - b))) {
                // Bit b of pixel x sits at bit offset x * Bits + b in the row, filled most
                // significant bit first.
                const std::size_t At = x * C.Bits + b;
                Packed[y * RowBytes + At / 8] |= static_cast<std::uint8_t>(0x80 >> (At % 8));
              }
          }
        Raw = Packed;
      }
      // The reference keeps the same photometric and, for palette images, the same 16-entry map.
      TPage Plain = Page(W, H, C.Bits, C.Samples, C.Photometric, 1, {Raw});
      if (C.Photometric == 3) Plain.Fields[320] = ColorMap(16);
      const TDecoded Expected = Decode(Build(Plain, Big));

      // The tiles of every plane, or of the interleaved samples.
      std::vector<Bytes> Tiles;
      const std::size_t SampleBytes = C.Bits / 8;
      // One pass for interleaved data or one per sample plane, each tiled on its own; all tiles of
      // plane 0 come before those of plane 1.
      for (std::uint32_t Plane = 0; Plane < (C.Planar == 2 ? C.Samples : 1); ++Plane) {
        Bytes Source = Raw;
        std::size_t PixelBits = C.Bits * C.Samples;
        if (C.Planar == 2) {
          Source.clear();
          // Takes sample Plane of every pixel, SampleBytes bytes each, stepping by Samples; for a
          // plane, PixelBits becomes one sample's bits.
          for (std::size_t i = Plane; i < W * H * C.Samples; i += C.Samples)
            Source.insert(Source.end(), Raw.begin() + static_cast<std::ptrdiff_t>(i * SampleBytes),
                          Raw.begin() + static_cast<std::ptrdiff_t>((i + 1) * SampleBytes));
          PixelBits = C.Bits;
        }
        for (Bytes& T : CutTiles(Source, W, H, PixelBits, C.TileWidth, C.TileLength)) {
          // Tiles are differenced with the tile width as the row length.
          if (C.Predictor) T = Difference(T, C.TileWidth, C.Planar == 2 ? 1 : C.Samples, Bits, Big);
          switch (C.Compression) {
          case 32773:
            T = PackBits(T);
            break;
          case 8:
            T = Deflate(T);
            break;
          case 5:
            T = Lzw(T);
            break;
          case 4:
            // Fax tiles are encoded from the tile's own bits at the full tile size.
            T = FaxStrip(BitRows(T, C.TileWidth, C.TileLength), TFax::Group4, false);
            break;
          case 3:
            T = FaxStrip(BitRows(T, C.TileWidth, C.TileLength), TFax::Group3TwoD, false);
            break;
          case 2:
            T = FaxStrip(BitRows(T, C.TileWidth, C.TileLength), TFax::MH, false);
            break;
          default:
            break;
          }
          Tiles.push_back(T);
        }
      }
      TPage P = Page(W, H, C.Bits, C.Samples, C.Photometric, C.Compression, Tiles);
      P.Tiled = true;
      // Tile size comes from TileWidth (322) and TileLength (323).
      P.Fields[284] = Short({C.Planar});
      P.Fields[322] = Short({C.TileWidth});
      P.Fields[323] = Short({C.TileLength});
      if (C.Predictor) P.Fields[317] = Short({C.Predictor});
      // Compression 3 needs T4Options 1, two-dimensional coding, to match the Group3TwoD encoding
      // above.
      if (C.Compression == 3) P.Fields[292] = Long({1});
      if (C.Photometric == 3) P.Fields[320] = ColorMap(16);
      const TDecoded D = Decode(Build(P, Big));
      EXPECT_EQ(D.Format, Expected.Format);
      EXPECT_EQ(D.Image.Pixels, Expected.Image.Pixels);
    }
}

// A strip of the whole image, one strip per plane and a row of tall tiles are read a few rows at a
// time; the pieces put together give what the uncompressed strip gives.
TEST(TIFFGraphic, LargeStripsPlanesAndTallTilesReadInPiecesMatchTheirUncompressedTwin) {
  // 1200 x 1200 in tiles of 1024 x 1280: two tiles across and one down, each TileWidth * 3 *
  // TileLength = 3,932,160 bytes.
  const std::size_t W = 1200, H = 1200, TileWidth = 1024, TileLength = 1280; // a tile row of over 4 MB
  const Bytes Raw = Gradient(W, H, 3, 8, false);
  const TDecoded Expected = Decode(Build(Page(W, H, 8, 3, 2, 1, {Raw})));
  std::array<Bytes, 3> Planes;
  // Plane i % 3 takes every third byte: red, green and blue.
  for (std::size_t i = 0; i < W * H * 3; ++i)
    Planes[i % 3].push_back(Raw[i]);
  std::vector<Bytes> Tiles;
  for (std::size_t x0 = 0; x0 < W; x0 += TileWidth) {
    // Tile rows below the image and columns past it stay zero; for x0 = 1024 only min(1024, 176) =
    // 176 pixels, 528 bytes, are copied per row.
    Bytes T(TileWidth * 3 * TileLength, 0);
    for (std::size_t y = 0; y < H; ++y)
      std::copy_n(Raw.begin() + static_cast<std::ptrdiff_t>((y * W + x0) * 3),
                  std::min(TileWidth, W - x0) * 3,
                  T.begin() + static_cast<std::ptrdiff_t>(y * TileWidth * 3));
    Tiles.push_back(T);
  }
  for (const std::uint32_t Compression : {1u, 32773u, 8u, 5u}) {
    SCOPED_TRACE(Compression);
    // Compression 1 leaves the bytes as they are.
    auto Compress = [Compression](const Bytes& B) {
      return Compression == 32773 ? PackBits(B)
             : Compression == 8   ? Deflate(B)
             : Compression == 5   ? Lzw(B)
                                  : B;
    };
    // One strip holding the whole image.
    EXPECT_EQ(Decode(Build(Page(W, H, 8, 3, 2, Compression, {Compress(Raw)}))).Image.Pixels,
              Expected.Image.Pixels);

    TPage Planar =
        Page(W, H, 8, 3, 2, Compression, {Compress(Planes[0]), Compress(Planes[1]), Compress(Planes[2])});
    Planar.Fields[284] = Short({2});
    EXPECT_EQ(Decode(Build(Planar)).Image.Pixels, Expected.Image.Pixels);

    std::vector<Bytes> Packed;
    for (const Bytes& T : Tiles)
      Packed.push_back(Compress(T));
    TPage Tiled = Page(W, H, 8, 3, 2, Compression, Packed);
    Tiled.Tiled = true;
    Tiled.Fields[322] = Short({TileWidth});
    Tiled.Fields[323] = Short({TileLength});
    EXPECT_EQ(Decode(Build(Tiled)).Image.Pixels, Expected.Image.Pixels);
  }
}

// Deflate strips of over 16 MiB decoded are inflated in one call into the bitmap rows they become when
// their rows fit there, and through zlib a piece at a time otherwise; both give the uncompressed twin.
TEST(TIFFGraphic, DeflateStripsOfOver16MiBMatchTheirUncompressedTwin) {
  struct TCase {
    const char* Name;
    std::uint32_t W, H, Samples, Photometric;
    int Bits;
  };
  // Each raw image is just over 16 MiB; for example 2403 * 2400 * 3 = 17,301,600 bytes against
  // 16,777,216.
  const TCase Cases[] = {
      {"rgb8, padded rows", 2403, 2400, 3, 2, 8},
      {"rgba8", 2100, 2100, 4, 2, 8},
      {"gray8", 4200, 4100, 1, 1, 8},
      {"rgb16, rows longer than the bitmap's", 1700, 1700, 3, 2, 16},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const Bytes Raw = Gradient(C.W, C.H, C.Samples, C.Bits, false);
    auto Make = [&](std::uint32_t Compression, const Bytes& Data, bool Predictor) {
      TPage P =
          Page(C.W, C.H, static_cast<std::uint32_t>(C.Bits), C.Samples, C.Photometric, Compression, {Data});
      // Four samples are RGBA, with ExtraSamples 2 marking the fourth as alpha.
      if (C.Samples == 4) P.Fields[338] = Short({2});
      if (Predictor) P.Fields[317] = Short({2});
      return Build(P);
    };
    const TDecoded Expected = Decode(Make(1, Raw, false));
    for (const bool Predictor : {false, true}) {
      SCOPED_TRACE(Predictor);
      // With the predictor, the differenced image is deflated and the page is tagged Predictor 2.
      const Bytes Z = Deflate(Predictor ? Difference(Raw, C.W, C.Samples, C.Bits, false) : Raw);
      EXPECT_EQ(Decode(Make(8, Z, Predictor)).Image.Pixels, Expected.Image.Pixels);
      // A stream cut short keeps the rows it gives, the rest zeros (black, transparent with alpha).
      const Bytes Cut(Z.begin(), Z.begin() + static_cast<std::ptrdiff_t>(Z.size() / 2));
      const TDecoded Short = Decode(Make(8, Cut, Predictor));
      // Row is one RGBA bitmap row, W * 4 bytes; only the first H / 8 rows must survive a stream
      // cut in half.
      const std::size_t Row = std::size_t(C.W) * 4, Rows = C.H / 8;
      EXPECT_TRUE(std::equal(Short.Image.Pixels.begin(),
                             Short.Image.Pixels.begin() + static_cast<std::ptrdiff_t>(Rows * Row),
                             Expected.Image.Pixels.begin()));
      // Offset of the last row's first pixel, which must be zeros with alpha 255 unless the image
      // has its own alpha.
      const std::size_t Last = (std::size_t(C.H) - 1) * Row;
      EXPECT_EQ(Bytes(Short.Image.Pixels.begin() + static_cast<std::ptrdiff_t>(Last),
                      Short.Image.Pixels.begin() + static_cast<std::ptrdiff_t>(Last + 4)),
                (Bytes{0, 0, 0, static_cast<std::uint8_t>(C.Samples == 4 ? 0 : 255)}));
    }
  }
}

TEST(TIFFGraphic, CutLzwTilesAreBlackPastTheirData) {
  // Few byte values make many strings, which the decoder moves in 16-byte pieces; where the data
  // stops, the rest of the tile is black whatever those pieces reached.
  const std::size_t Side = 16;
  Bytes Raw(Side * Side);
  // Fixed linear congruential seed, so the data is the same on every run; (Seed >> 16) % 4 picks
  // one of 40, 100, 160 and 220.
  std::uint32_t Seed = 7;
  for (std::uint8_t& B : Raw) {
    Seed = Seed * 1103515245u + 12345u;
    B = static_cast<std::uint8_t>(40 + (Seed >> 16) % 4 * 60);
  }
  const Bytes Whole = Lzw(Raw);
  // Three cut points, each keeping a prefix of the LZW data.
  for (std::size_t Cut : {Whole.size() / 3, Whole.size() / 2, Whole.size() - 3}) {
    SCOPED_TRACE(Cut);
    const Bytes Data(Whole.begin(), Whole.begin() + static_cast<std::ptrdiff_t>(Cut));
    TPage P = Page(Side, Side, 8, 1, 1, 5, {Data});
    P.Tiled = true;
    P.Fields[322] = Short({Side});
    P.Fields[323] = Short({Side});
    const TDecoded D = Decode(Build(P));
    // Produced counts the leading pixels, in row order, that match the source; the checks then
    // require some but not all of the tile to be decoded, and every later pixel to be 0.
    std::size_t Produced = 0;
    while (Produced < Raw.size() && test::RGBAPixel(D.Image, static_cast<int>(Produced % Side),
                                                    static_cast<int>(Produced / Side))[0] == Raw[Produced])
      ++Produced;
    EXPECT_GT(Produced, 0u);
    EXPECT_LT(Produced, Raw.size());
    for (std::size_t i = Produced; i < Raw.size(); ++i)
      ASSERT_EQ(test::RGBAPixel(D.Image, static_cast<int>(i % Side), static_cast<int>(i / Side))[0], 0) << i;
  }
}

TEST(TIFFGraphic, JpegTilesAreWholeTilesAlsoAtTheEdges) {
  // 40 x 20 in tiles of 16 x 16: three across, two down, every one a full 16 x 16 JPEG image.
  Bytes Tables;
  std::vector<Bytes> Tiles;
  // Six abbreviated tiles, each a full 16 x 16 JPEG; the first yields the tables for tag 347.
  for (int i = 0; i < 6; ++i)
    Tiles.push_back(JpegStrip(16, 16, true, i == 0 ? &Tables : nullptr));
  TPage P = Page(40, 20, 8, 3, 6, 7, Tiles);
  P.Tiled = true;
  P.Fields[322] = Short({16});
  P.Fields[323] = Short({16});
  P.Fields[347] = Undefined(Tables);
  const TDecoded D = Decode(Build(P));
  EXPECT_EQ(D.Format, pf24bit);
  // Left and right edges of the top and bottom rows; (39, 19) lies in the clipped corner tile.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {39, 0}, {20, 17}, {39, 19}}) {
    const std::vector<std::uint8_t> Px = test::RGBAPixel(D.Image, x, y);
    EXPECT_NEAR(Px[0], 200, 3) << x << "," << y;
    EXPECT_NEAR(Px[2], 30, 3) << x << "," << y;
  }
  // A tile cut to the image edge is not a tile.
  P.Strips[2] = JpegStrip(8, 16, true);
  EXPECT_EQ(Error(Build(P)), "Improper JPEG strip/tile size.");
}

TEST(TIFFGraphic, TilesMissingOrFarLargerThanTheImage) {
  const Bytes Raw = Gradient(20, 10, 1, 8, false);
  // 20 x 10 in 16 x 16 tiles: two tiles across, one down.
  std::vector<Bytes> Tiles = CutTiles(Raw, 20, 10, 8, 16, 16);
  // Only the first tile's data goes into the page.
  TPage P = Page(20, 10, 8, 1, 1, 1, {Tiles[0]});
  P.Tiled = true;
  P.Fields[322] = Short({16});
  P.Fields[323] = Short({16});
  // The second tile is missing: its pixels stay black.
  const TDecoded D = Decode(Build(P));
  EXPECT_EQ(test::RGBAPixel(D.Image, 3, 5)[0], Raw[5 * 20 + 3]);
  EXPECT_EQ(test::RGBAPixel(D.Image, 17, 5)[0], 0);
  // Tile positions in the strip tags, as some writers store them.
  P.Tiled = false;
  P.Strips = Tiles;
  // Tiled is false while tags 322 and 323 stay set; the two tiles, stored under the strip tags,
  // must reproduce the plain image.
  const TDecoded Strips = Decode(Build(P));
  EXPECT_EQ(Strips.Image.Pixels, Decode(Build(Page(20, 10, 8, 1, 1, 1, {Raw}))).Image.Pixels);
  // A tile of 65535 x 65535 pixels for an image of 20 x 10 is refused before it is sized.
  P.Fields[322] = Long({65535});
  P.Fields[323] = Long({65535});
  EXPECT_EQ(Error(Build(P)), InvalidTiff);
}

// A tile far wider than the image is read only where it lies inside the image, whatever its
// compression; wider than 4096 pixels and than the image rounded up to 16, it is refused.
TEST(TIFFGraphic, TilesWiderThanTheImageAreReadOnlyInsideIt) {
  // A tile 4096 wide and 4 long for a 20 x 10 image gives one tile across and three down, covering
  // rows 0 to 3, 4 to 7 and 8 to 9.
  const std::size_t W = 20, H = 10, TileWidth = 4096, TileLength = 4;
  const Bytes Raw = Gradient(W, H, 1, 8, false);
  const std::vector<Bytes> Tiles = CutTiles(Raw, W, H, 8, TileWidth, TileLength);
  for (const std::uint32_t Compression : {1u, 32773u, 8u, 5u}) {
    SCOPED_TRACE(Compression);
    std::vector<Bytes> Packed;
    for (const Bytes& T : Tiles)
      Packed.push_back(Compression == 32773 ? PackBits(T)
                       : Compression == 8   ? Deflate(T)
                       : Compression == 5   ? Lzw(T)
                                            : T);
    TPage P = Page(W, H, 8, 1, 1, Compression, Packed);
    P.Tiled = true;
    P.Fields[322] = Long({TileWidth});
    P.Fields[323] = Short({TileLength});
    EXPECT_EQ(Decode(Build(P)).Image.Pixels, Decode(Build(Page(W, H, 8, 1, 1, 1, {Raw}))).Image.Pixels);
    if (Compression != 1) {
      // Compressed data that ends inside the first row of the second tile: the rest of that tile
      // is black. (Stored tiles have no end but the file's.)
      const Bytes Cut(Tiles[1].begin(), Tiles[1].begin() + 5);
      P.Strips[1] = Compression == 32773 ? PackBits(Cut) : Compression == 8 ? Deflate(Cut) : Lzw(Cut);
      const TDecoded D = Decode(Build(P));
      // Five bytes of the second tile's first row reach pixels 0 to 4 of row 4. From (5, 4) on,
      // and on row 5, the image is black, while the third tile is unaffected.
      EXPECT_EQ(test::RGBAPixel(D.Image, 4, 4)[0], Raw[4 * W + 4]);
      EXPECT_EQ(test::RGBAPixel(D.Image, 5, 4)[0], 0);
      EXPECT_EQ(test::RGBAPixel(D.Image, 0, 5)[0], 0);
      EXPECT_EQ(test::RGBAPixel(D.Image, 0, 8)[0], Raw[8 * W]);
    }
    // 4112 is wider than 4096 and wider than the image width rounded up to 16, which is 32, so it
    // is refused.
    P.Fields[322] = Long({TileWidth + 16});
    EXPECT_EQ(Error(Build(P)), InvalidTiff);
  }
}

TEST(TIFFGraphic, NotificationsPrepareThenTransferRowByRow) {
  TTIFFGraphic G;
  test::TNotificationRecorder Recorder(G);
  test::LoadFromBytes(G, Build(Page(2, 3, 8, 1, 1, 32773, {PackBits({1, 2, 3, 4}), PackBits({5, 6})}, 2)));
  // After the preparing pair, one transfer entry per row of the 2 x 3 image carries 33, 67 and 100
  // percent, and a final entry closes the sequence.
  EXPECT_EQ(Recorder.Lines,
            (std::vector<std::string>{"0 0 - 0 Preparing...", "2 0 - 0 ", "0 0 - 0 Transfering...",
                                      "1 33 r 0 ", "1 67 r 1 ", "1 100 r 2 ", "2 0 - 3 "}));
  // A failure in the preparation still ends the sequence.
  TTIFFGraphic Failing;
  test::TNotificationRecorder Failed(Failing);
  // Compression 32766 is refused while preparing, and the load throws EInvalidGraphic.
  EXPECT_THROW(test::LoadFromBytes(Failing, Build(Page(1, 1, 8, 1, 1, 32766, {{0}}))), EInvalidGraphic);
  EXPECT_EQ(Failed.Lines, (std::vector<std::string>{"0 0 - 0 Preparing...", "2 0 - 0 "}));
}

TEST(TIFFGraphic, HostileSizesAndOffsetsEndWithAnErrorOrADefinedPartialImage) {
  // Strip offsets and byte counts claiming four billion values: a read error before anything is sized.
  TPage Counts = Page(4, 4, 8, 1, 1, 1, {Bytes(16, 9)});
  // Tag 273 claims 0xFFFFFFFF values; the load must fail while reading them rather than size a
  // list from the count.
  Counts.Fields[273] = TField{tLong, {}, 0xFFFFFFFF, 8};
  EXPECT_EQ(Error(Build(Counts)), "Stream read error");
  // The same for StripByteCounts (279), with deflate compression.
  Counts = Page(4, 4, 8, 1, 1, 8, {Bytes(16, 9)});
  Counts.Fields[279] = TField{tLong, {}, 0xFFFFFFFF, 8};
  EXPECT_EQ(Error(Build(Counts)), "Stream read error");
  // 65535 x 65535 is above the pixel limit.
  EXPECT_NE(Error(Build(Page(65535, 65535, 8, 1, 1, 1, {Bytes(16, 9)}))).find("Image too large"),
            std::string::npos);
  // Width or height 0.
  EXPECT_EQ(Error(Build(Page(0, 4, 8, 1, 1, 1, {Bytes(16, 9)}))), InvalidTiff);
  // Strips past the end, strips cut short, strips that are missing, and byte counts past the end
  // leave the rows they do not cover black.
  struct TCase {
    // Each page is 4 x 2 with one row per strip but only one strip of data, the row 1, 2, 3, 4;
    // Offsets and, where given, ByteCounts replace the tags.
    const char* Name;
    std::uint32_t Compression;
    TField Offsets, ByteCounts;
    int Last; // the last pixel, -1 where it is whatever the bytes there decode to
  } Cases[] = {
      {"offset past the end", 1, Long({8, 0x7FFFFFFF}), {}, 0},
      {"packbits past the end", 32773, Long({8, 0xFFFFFFF0}), Long({8, 8}), 0},
      {"byte count past the end", 32773, Long({8, 12}), Long({8, 0xFFFFFFFF}), -1},
      {"one strip for two", 1, Long({8}), {}, 0},
      {"no strips", 1, TField{tLong, {}, 0, 0}, {}, 0},
  };
  for (const TCase& C : Cases) {
    TPage P = Page(4, 2, 8, 1, 1, C.Compression, {}, 1);
    // Uncompressed or PackBits data for the first row only.
    P.Strips = {C.Compression == 1 ? Bytes{1, 2, 3, 4} : PackBits({1, 2, 3, 4})};
    P.Fields[273] = C.Offsets;
    if (!C.ByteCounts.Values.empty()) P.Fields[279] = C.ByteCounts;
    TDecoded D = Decode(Build(P));
    EXPECT_EQ(D.Image.Width, 4) << C.Name;
    // In the 'byte count past the end' case the reader decodes whatever follows in the file, so
    // its last pixel is not checked.
    if (C.Last >= 0) {
      EXPECT_EQ(test::RGBAPixel(D.Image, 3, 1)[0], C.Last) << C.Name;
    }
  }
  // Rows per strip of 0 or of four billion.
  for (std::uint32_t Rows : {0u, 0xFFFFFFFEu}) {
    TPage P = Page(2, 2, 8, 1, 1, 32773, {PackBits({1, 2, 3, 4})}, 1);
    P.Fields[278] = Long({Rows});
    TDecoded D = Decode(Build(P));
    EXPECT_EQ(test::RGBAPixel(D.Image, 1, 1)[0], Rows == 0 ? 0 : 4) << Rows;
  }
  // A strip that decodes to less than its rows leaves the rest black.
  TDecoded Short = Decode(Build(Page(2, 2, 8, 1, 1, 8, {Deflate({1, 2, 3})})));
  EXPECT_EQ(test::RGBAPixel(Short.Image, 0, 1)[0], 3);
  EXPECT_EQ(test::RGBAPixel(Short.Image, 1, 1)[0], 0);
}

// Entries of an unknown field type claim no values, however many they count: a fuzzed file looped
// for seconds over four billion extra samples of such a type.
TEST(TIFFGraphic, EntriesOfAnUnknownTypeHoldNoValues) {
  // Type 99 is not a TIFF field type; the entry claims 0xFFFFFFF0 values.
  for (const std::uint16_t Tag : {338, 278, 273, 279}) {
    TPage P = Page(2, 2, 8, 1, 1, 1, {Bytes{1, 2, 3, 4}});
    P.Fields[Tag] = TField{99, {}, 0xFFFFFFF0, 8};
    TDecoded D = Decode(Build(P));
    EXPECT_EQ(D.Image.Width, 2) << Tag;
    // Without offsets of a known type there is no strip to read.
    EXPECT_EQ(test::RGBAPixel(D.Image, 1, 1)[0], Tag == 273 ? 0 : 4) << Tag;
  }
  TPage Jpeg = Page(24, 16, 8, 3, 6, 7, {JpegStrip(24, 16, false)});
  // JPEGTables of an unknown type: the full, non-abbreviated strip must still decode.
  Jpeg.Fields[347] = TField{99, {}, 0xFFFFFFF0, 8};
  EXPECT_EQ(Decode(Build(Jpeg)).Image.Width, 24);
}

TEST(TIFFGraphic, CorpusFilesLoadFromMemoryAndThroughTheBufferedPath) {
  // The reference comparison is the conformance test's; here both read paths must agree.
  const std::string Dir = test::CorpusDir();
  // Without a corpus directory the test is skipped, not failed.
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  for (const char* Name : {"tiff/video-001.tiff", "tiff/quad-jpeg.tif", "tiff/flower-rgb-planar-08.tif",
                           "tiff/dscf0013.tif", "tiff/jello.tif", "tiff/16bit.MM.deflate.tif"}) {
    SCOPED_TRACE(Name);
    // Decode itself checks that the memory and buffered loads give the same pixels.
    TDecoded D = Decode(test::ReadFileBytes(Dir + "/" + Name));
    EXPECT_GT(D.Image.Width, 0);
  }
}

} // namespace
TEST(TIFFGraphic, AStripThatBreaksKeepsTheRowsOfTheStripsBeforeIt) {
  // Three JPEG strips of 16, 16 and 4 rows; the second is of the wrong height, so the load breaks
  // after the 16 rows of the first.
  const TPage Whole = Page(24, 36, 8, 3, 6, 7,
                           {JpegStrip(24, 16, false), JpegStrip(24, 16, false), JpegStrip(24, 4, false)}, 16);
  // Only strip 1 changes, so strip 0 decodes fully before the failure.
  TPage Broken = Whole;
  Broken.Strips[1] = JpegStrip(24, 8, false);
  // The broken load must fail with this message and keep the row band {0, 16}, the first strip's
  // rows, equal to the whole load's.
  test::ExpectPartialLoad<TTIFFGraphic>(Build(Whole), Build(Broken), "Improper JPEG strip/tile size.",
                                        TRowBand{0, 16});
}

using test::TThreadedLoad;

// Loads File with the given number of worker threads; a nonzero CancelAfter is passed on as the
// row at which the load is cancelled.
TThreadedLoad LoadWithThreads(const Bytes& File, unsigned Threads, int CancelAfter = 0) {
  return test::LoadWithThreads<TTIFFGraphic>(File, Threads, CancelAfter);
}

// Strips, planes and tiles are decoded on worker threads and converted in order on the loading thread:
// pixels, failures with the rows before them, notifications, warnings and cancellation come out as with one
// thread.
TEST(TIFFGraphic, StripsDecodedOnWorkerThreadsLoadAsWithOneThread) {
  // 24 x 37 RGB in bands of 4 rows: 10 strips, the last of one row.
  const std::size_t W = 24, H = 37, Rows = 4;
  const Bytes Raw = Gradient(W, H, 3, 8, false);
  // Cuts Data, at Samples bytes per pixel, into bands of Rows rows and compresses each band with
  // Compress.
  auto Strips = [&](auto Compress, std::size_t Samples, const Bytes& Data) {
    std::vector<Bytes> Out;
    const std::size_t RowBytes = W * Samples;
    for (std::size_t y = 0; y < H; y += Rows) {
      const std::size_t End = std::min(H, y + Rows) * RowBytes;
      Out.push_back(Compress(Bytes(Data.begin() + static_cast<std::ptrdiff_t>(y * RowBytes),
                                   Data.begin() + static_cast<std::ptrdiff_t>(End))));
    }
    return Out;
  };
  // Differenced once for the whole image, then cut into strips.
  const Bytes Differenced = Difference(Raw, W, 3, 8, false);
  auto Predicted = [&](std::uint32_t Compression, std::vector<Bytes> S) {
    TPage P = Page(W, H, 8, 3, 2, Compression, std::move(S), Rows);
    P.Fields[317] = Short({2});
    return P;
  };
  std::vector<std::string> Fax;
  // A diagonal pattern: a pixel is black when (7x + 3y) mod 11 is below 5.
  for (std::size_t y = 0; y < H; ++y) {
    std::string Row;
    for (std::size_t x = 0; x < W; ++x)
      Row += (x * 7 + y * 3) % 11 < 5 ? '1' : '0';
    Fax.push_back(Row);
  }
  std::vector<Bytes> FaxStrips;
  for (std::size_t y = 0; y < H; y += Rows)
    FaxStrips.push_back(
        FaxStrip(std::vector<std::string>(Fax.begin() + static_cast<std::ptrdiff_t>(y),
                                          Fax.begin() + static_cast<std::ptrdiff_t>(std::min(H, y + Rows))),
                 TFax::Group4, false));
  // JPEG strips of 8 rows (the last of 5); the third is cut short in one case and of the wrong
  // height in another.
  std::vector<Bytes> Jpeg;
  // 37 rows in strips of 8, 8, 8, 8 and 5.
  for (std::size_t y = 0; y < 37; y += 8)
    Jpeg.push_back(JpegStrip(24, static_cast<int>(std::min<std::size_t>(8, 37 - y)), false));
  std::vector<Bytes> JpegCut = Jpeg, JpegWrong = Jpeg;
  // Drops the last 8 bytes of the third strip; a single-thread load must give one warning and no
  // error.
  JpegCut[2].resize(JpegCut[2].size() - 8);
  JpegWrong[2] = JpegStrip(24, 4, false);
  // LZW whose fifth strip holds a code beyond the table after a few good ones.
  std::vector<Bytes> LzwBroken = Strips([](const Bytes& B) { return Lzw(B); }, 3, Raw);
  TLzwWriter Codes;
  // Clear, 65, 66, then 300: 258 is the only code added, so 300 is undefined.
  for (const std::uint32_t Code : {256u, 65u, 66u, 300u})
    Codes.Put(Code, 9);
  const Bytes BrokenCodes = Codes.Finish();
  // The fifth strip's data is replaced with the broken codes.
  LzwBroken[4] = BrokenCodes;

  // Tiles of 16 x 16: three across, three down, the last ones clipped.
  auto Tiled = [](TPage P) {
    P.Tiled = true;
    P.Fields[322] = Short({16});
    P.Fields[323] = Short({16});
    return P;
  };
  auto Each = [](std::vector<Bytes> Tiles, auto Compress) {
    for (Bytes& T : Tiles)
      T = Compress(T);
    return Tiles;
  };
  // 24 bits per pixel, interleaved RGB.
  const std::vector<Bytes> RgbTiles = CutTiles(Raw, W, H, 24, 16, 16);
  std::vector<Bytes> DifferencedTiles = RgbTiles;
  for (Bytes& T : DifferencedTiles)
    T = Difference(T, 16, 3, 8, false);
  std::vector<Bytes> LzwTiles = Each(RgbTiles, [](const Bytes& B) { return Lzw(B); });
  // Tile 4 is replaced with the broken codes.
  LzwTiles[4] = BrokenCodes;
  TPage DeflateTiles =
      Tiled(Page(W, H, 8, 3, 2, 8, Each(DifferencedTiles, [](const Bytes& B) { return Deflate(B); })));
  DeflateTiles.Fields[317] = Short({2});
  std::vector<Bytes> JpegTiles(9, JpegStrip(16, 16, false));
  // One tile of only 8 rows among full 16 x 16 JPEG tiles.
  JpegTiles[5] = JpegStrip(16, 8, false);

  // Planar: the strips of the red plane, then green, then blue; each plane differenced on its own.
  std::array<Bytes, 3> PlaneBytes;
  // Planes split from the interleaved bytes, red first.
  for (std::size_t i = 0; i < Raw.size(); ++i)
    PlaneBytes[i % 3].push_back(Raw[i]);
  std::vector<Bytes> PlanarStrips;
  for (const Bytes& Plane : PlaneBytes) {
    // Each plane is differenced as an image of one sample per pixel, then cut into the same 4-row
    // deflate strips.
    const std::vector<Bytes> S =
        Strips([](const Bytes& B) { return Deflate(B); }, 1, Difference(Plane, W, 1, 8, false));
    PlanarStrips.insert(PlanarStrips.end(), S.begin(), S.end());
  }
  TPage Planar = Predicted(8, PlanarStrips);
  Planar.Fields[284] = Short({2});

  struct TCase {
    const char* Name;
    TPage Page;
    // Error is the message a single-threaded load must report, empty for success.
    const char* Error;
  } Cases[] = {
      {"planar deflate predictor", Planar, ""},
      {"tiles packbits",
       Tiled(Page(W, H, 8, 3, 2, 32773, Each(RgbTiles, [](const Bytes& B) { return PackBits(B); }))), ""},
      {"tiles deflate predictor", DeflateTiles, ""},
      {"tiles lzw broken", Tiled(Page(W, H, 8, 3, 2, 5, LzwTiles)), "LZW decompression error."},
      {"tiles jpeg wrong height", Tiled(Page(W, H, 8, 3, 6, 7, JpegTiles)), "Improper JPEG strip/tile size."},
      {"packbits",
       Page(W, H, 8, 3, 2, 32773, Strips([](const Bytes& B) { return PackBits(B); }, 3, Raw), Rows), ""},
      {"deflate predictor", Predicted(8, Strips([](const Bytes& B) { return Deflate(B); }, 3, Differenced)),
       ""},
      {"lzw predictor", Predicted(5, Strips([](const Bytes& B) { return Lzw(B); }, 3, Differenced)), ""},
      {"group 4", Page(W, H, 1, 1, 0, 4, FaxStrips, Rows), ""},
      {"jpeg", Page(24, 37, 8, 3, 6, 7, Jpeg, 8), ""},
      {"jpeg cut short", Page(24, 37, 8, 3, 6, 7, JpegCut, 8), ""},
      {"jpeg wrong height", Page(24, 37, 8, 3, 6, 7, JpegWrong, 8), "Improper JPEG strip/tile size."},
      {"lzw broken", Page(W, H, 8, 3, 2, 5, LzwBroken, Rows), "LZW decompression error."},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const Bytes File = Build(C.Page);
    // The one-thread load is the reference that every multi-threaded run must match.
    const TThreadedLoad One = LoadWithThreads(File, 1);
    EXPECT_EQ(One.Error, C.Error);
    // The cut-short JPEG is not an error but must give exactly one warning.
    if (std::string(C.Name) == "jpeg cut short") {
      EXPECT_EQ(One.Warnings.size(), 1u);
    }
    for (const unsigned Threads : {2u, 3u}) {
      SCOPED_TRACE(Threads);
      const TThreadedLoad Many = LoadWithThreads(File, Threads);
      EXPECT_EQ(Many.Error, One.Error);
      EXPECT_EQ(Many.Pixels, One.Pixels);
      EXPECT_EQ(Many.Notes, One.Notes);
      EXPECT_EQ(Many.Warnings, One.Warnings);
      // Cancelled at the sixth row: the same rows are kept and the same notifications came.
      const TThreadedLoad Cancelled = LoadWithThreads(File, Threads, 6);
      const TThreadedLoad CancelledOne = LoadWithThreads(File, 1, 6);
      EXPECT_EQ(Cancelled.Error, "(cancelled)");
      EXPECT_EQ(Cancelled.Pixels, CancelledOne.Pixels);
      EXPECT_EQ(Cancelled.Notes, CancelledOne.Notes);
    }
  }
}

} // namespace pictoria
