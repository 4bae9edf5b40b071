// The TIFF variants of scanners, cameras and archives: every sample depth and kind, associated
// alpha, gray and CMYK JPEG strips, old-style JPEG and BigTIFF.
#include "graphics/readers/Tiff.h"
#include "support/JpegFixture.h"
#include "support/PackSamples.h"

#include "platform/Streams.h"
#include "readers/TiffTestUtil.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <jpeglib.h>
#include <string>
#include <vector>

namespace pictoria {
namespace {

using namespace tifftest;

struct TDecoded {
  TRGBAImage Image;
  TPixelFormat Format = pfDevice;
};

// Loads through a memory stream and through the buffered path; both must give the same image.
TDecoded Decode(const Bytes& File) {
  TTIFFGraphic G;
  test::LoadFromBytes(G, File);
  TTIFFGraphic Buffered;
  test::TUnmappedStream Unmapped(File);
  Buffered.LoadFromStream(Unmapped);
  EXPECT_EQ(Buffered.ToRGBA().Pixels, G.ToRGBA().Pixels);
  return {G.ToRGBA(), G.PixelFormat()};
}

Bytes Build(const TPage& P, bool BigEndian = false) {
  return TTiffWriter(BigEndian).Build({P});
}

std::vector<std::uint8_t> Pixel(const TDecoded& D, int x, int y) {
  return test::RGBAPixel(D.Image, x, y);
}

TEST(TIFFVariants, GrayOfEveryDepthIsScaledToBytesExactly) {
  // 12 bits used to load black without an error, 6 bits failed: every depth is read.
  for (unsigned Bits : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 24u, 32u}) {
    const std::uint64_t Max = (std::uint64_t(1) << Bits) - 1;
    const std::vector<std::uint64_t> Values = {0, Max, Max / 3, 1};
    for (bool Big : {false, true}) {
      const TDecoded D =
          Decode(Build(Page(4, 2, Bits, 1, 1, 1,
                            {test::PackSamples(Values, Bits, Big), test::PackSamples(Values, Bits, Big)}, 1),
                       Big));
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(Pixel(D, x, 1)[0], std::lround(double(Values[x]) * 255 / double(Max)))
            << Bits << " bits, " << (Big ? "MM" : "II") << ", pixel " << x;
    }
  }
}

TEST(TIFFVariants, ColourLayoutsOfOtherDepths) {
  struct TCase {
    const char* Name;
    unsigned Bits, Samples, Photometric;
    std::vector<std::uint64_t> Values; // two pixels
    std::vector<std::uint8_t> First, Second;
  } Cases[] = {
      // Interleaved 4-bit RGB used to come out wrong.
      {"rgb 4-bit", 4, 3, 2, {15, 0, 8, 1, 2, 3}, {255, 0, 136, 255}, {17, 34, 51, 255}},
      {"rgb 12-bit", 12, 3, 2, {4095, 0, 2048, 0, 4095, 0}, {255, 0, 128, 255}, {0, 255, 0, 255}},
      {"rgba 2-bit", 2, 4, 2, {3, 0, 1, 3, 0, 3, 2, 3}, {255, 0, 85, 255}, {0, 255, 170, 255}},
      // Interleaved 16-bit CMYK was read in the wrong byte order.
      {"cmyk 16-bit", 16, 4, 5, {0, 65535, 0, 0, 0, 0, 0, 32768}, {255, 0, 255, 255}, {128, 128, 128, 255}},
      {"cmyk 4-bit", 4, 4, 5, {15, 0, 0, 0, 0, 0, 0, 15}, {0, 255, 255, 255}, {0, 0, 0, 255}},
      {"gray 10-bit with alpha", 10, 2, 1, {1023, 1023, 0, 1023}, {255, 255, 255, 255}, {0, 0, 0, 255}},
  };
  for (const TCase& C : Cases)
    for (bool Big : {false, true}) {
      TPage P = Page(2, 1, C.Bits, C.Samples, C.Photometric, 1, {test::PackSamples(C.Values, C.Bits, Big)});
      if (C.Samples == 4 && C.Photometric == 2) P.Fields[338] = Short({2});
      if (C.Samples == 2) P.Fields[338] = Short({2});
      const TDecoded D = Decode(Build(P, Big));
      EXPECT_EQ(Pixel(D, 0, 0), C.First) << C.Name << (Big ? " MM" : " II");
      EXPECT_EQ(Pixel(D, 1, 0), C.Second) << C.Name << (Big ? " MM" : " II");
    }
}

TEST(TIFFVariants, PalettesOfOtherDepthsKeepTheirIndices) {
  // A 6-bit palette image: 64 colour map entries, index 5 red and 63 blue.
  std::vector<std::uint32_t> Map(3 * 64, 0);
  Map[5] = 65535;
  Map[2 * 64 + 63] = 65535;
  for (bool Big : {false, true}) {
    TPage P = Page(3, 1, 6, 1, 3, 1, {test::PackSamples({5, 63, 0}, 6, Big)});
    P.Fields[320] = Short(Map);
    const TDecoded D = Decode(Build(P, Big));
    EXPECT_EQ(Pixel(D, 0, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(D, 1, 0), (std::vector<std::uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(Pixel(D, 2, 0), (std::vector<std::uint8_t>{0, 0, 0, 255}));
  }
}

TEST(TIFFVariants, SignedAndFloatSamples) {
  const auto F32 = [](float V) { return std::uint64_t(std::bit_cast<std::uint32_t>(V)); };
  const auto F64 = [](double V) { return std::bit_cast<std::uint64_t>(V); };
  struct TCase {
    const char* Name;
    unsigned Bits, Format, Samples;
    std::vector<std::uint64_t> Values;
    std::vector<std::uint8_t> Expected; // first sample of each pixel
  } Cases[] = {
      {"signed 8-bit", 8, 2, 1, {0x80, 0xFF, 0, 127, 64}, {0, 0, 0, 255, 129}},
      {"signed 16-bit", 16, 2, 1, {0x8000, 0xFFFF, 0, 32767, 16384}, {0, 0, 0, 255, 128}},
      {"float 32-bit", 32, 3, 1, {F32(0), F32(1), F32(0.5f), F32(2), F32(-1)}, {0, 255, 128, 255, 0}},
      {"float 64-bit", 64, 3, 1, {F64(0), F64(1), F64(0.5), F64(2), F64(-1)}, {0, 255, 128, 255, 0}},
      {"float 16-bit", 16, 3, 1, {0, 0x3C00, 0x3800, 0x4000, 0xBC00}, {0, 255, 128, 255, 0}},
      {"float 24-bit", 24, 3, 1, {0, 0x3F0000, 0x3E0000, 0x400000, 0xBF0000}, {0, 255, 128, 255, 0}},
      {"float 32-bit rgb",
       32,
       3,
       3,
       {F32(1), F32(0), F32(0), F32(0.5f), F32(0.5f), F32(0.5f), F32(0), F32(0), F32(0), F32(0), F32(0),
        F32(0), F32(0), F32(0), F32(0)},
       {255, 128, 0, 0, 0}},
  };
  for (const TCase& C : Cases)
    for (bool Big : {false, true}) {
      TPage P = Page(5, 1, C.Bits, C.Samples, C.Samples == 3 ? 2 : 1, 1,
                     {test::PackSamples(C.Values, C.Bits, Big)});
      P.Fields[339] = Short(std::vector<std::uint32_t>(C.Samples, C.Format));
      const TDecoded D = Decode(Build(P, Big));
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(Pixel(D, x, 0)[0], C.Expected[x]) << C.Name << (Big ? " MM" : " II") << " pixel " << x;
    }
  // Floats of eight bits are no kind of sample: the depth is refused.
  TPage Odd = Page(1, 1, 8, 1, 1, 1, {{0}});
  Odd.Fields[339] = Short({3});
  EXPECT_EQ(test::LoadError<TTIFFGraphic>(Build(Odd)),
            "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.");
}

TEST(TIFFVariants, FloatingPointPredictor) {
  // Predictor 3: each row's sample bytes in planes, most significant first, then differenced byte by
  // byte across the row (SamplesPerPixel bytes apart).
  const float Values[2][6] = {{0.0f, 1.0f, 0.5f, 0.25f, 2.0f, 0.75f}, {1.0f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f}};
  for (const std::uint32_t Samples : {1u, 3u})
    for (bool Big : {false, true}) {
      const std::size_t Width = 6 / Samples;
      Bytes Raw;
      for (const auto& Row : Values) {
        Bytes Planes(24);
        for (std::size_t i = 0; i < 6; ++i)
          for (std::size_t b = 0; b < 4; ++b)
            Planes[b * 6 + i] =
                static_cast<std::uint8_t>(std::bit_cast<std::uint32_t>(Row[i]) >> (24 - 8 * b));
        for (std::size_t i = Planes.size(); i-- > Samples;)
          Planes[i] = static_cast<std::uint8_t>(Planes[i] - Planes[i - Samples]);
        Raw.insert(Raw.end(), Planes.begin(), Planes.end());
      }
      TPage P =
          Page(static_cast<std::uint32_t>(Width), 2, 32, Samples, Samples == 3 ? 2 : 1, 8, {Deflate(Raw)});
      P.Fields[317] = Short({3});
      P.Fields[339] = Short(std::vector<std::uint32_t>(Samples, 3));
      const TDecoded D = Decode(Build(P, Big));
      for (std::size_t y = 0; y < 2; ++y)
        for (std::size_t i = 0; i < 6; ++i)
          EXPECT_EQ(Pixel(D, static_cast<int>(i / Samples), static_cast<int>(y))[i % Samples],
                    std::lround(std::clamp(Values[y][i], 0.0f, 1.0f) * 255))
              << Samples << " samples" << (Big ? " MM" : " II") << " row " << y << " sample " << i;
    }
}

TEST(TIFFVariants, AssociatedAlphaIsDividedOut) {
  // Premultiplied (ExtraSamples 1) colours are shown divided by their alpha; unassociated ones as
  // they are. 16-bit samples likewise.
  for (std::uint32_t Extra : {1u, 2u})
    for (unsigned Bits : {8u, 16u}) {
      const std::uint64_t Scale = Bits == 16 ? 257 : 1;
      const std::vector<std::uint64_t> Values = {64 * Scale, 32 * Scale, 0,          128 * Scale,
                                                 10 * Scale, 20 * Scale, 30 * Scale, 255 * Scale,
                                                 0,          0,          0,          0};
      TPage P = Page(3, 1, Bits, 4, 2, 1, {test::PackSamples(Values, Bits, false)});
      P.Fields[338] = Short({Extra});
      const TDecoded D = Decode(Build(P));
      const std::vector<std::uint8_t> Half =
          Extra == 1 ? std::vector<std::uint8_t>{128, 64, 0, 128} : std::vector<std::uint8_t>{64, 32, 0, 128};
      EXPECT_EQ(Pixel(D, 0, 0), Half) << Extra << ", " << Bits << " bits";
      EXPECT_EQ(Pixel(D, 1, 0), (std::vector<std::uint8_t>{10, 20, 30, 255}));
      EXPECT_EQ(Pixel(D, 2, 0)[3], 0);
    }
}

// A JPEG datastream of Width x Height pixels of Components samples in the colour space In, stored
// as that space (an Adobe marker written only when asked for).
Bytes EncodeJpeg(int Width, int Height, const Bytes& Pixels, int Components, J_COLOR_SPACE In, bool Adobe,
                 int Restart = 0, int H = 1, int V = 1) {
  return test::CompressJpeg(Width, Height, Components, In, Pixels, 95, [&](jpeg_compress_struct& C) {
    C.write_JFIF_header = FALSE;
    C.write_Adobe_marker = Adobe ? TRUE : FALSE;
    C.restart_interval = static_cast<unsigned>(Restart);
    C.comp_info[0].h_samp_factor = H;
    C.comp_info[0].v_samp_factor = V;
  });
}

TEST(TIFFVariants, GrayAndCmykJpegStrips) {
  // Gray JPEG strips used to fail with a sample count error, CMYK ones with a library error.
  Bytes Gray;
  for (int i = 0; i < 16 * 8; ++i)
    Gray.push_back(static_cast<std::uint8_t>(i % 16 < 8 ? 40 : 200));
  for (std::uint32_t Photometric : {0u, 1u}) {
    const TDecoded D = Decode(Build(Page(
        16, 16, 8, 1, Photometric, 7,
        {EncodeJpeg(16, 8, Gray, 1, JCS_GRAYSCALE, false), EncodeJpeg(16, 8, Gray, 1, JCS_GRAYSCALE, false)},
        8)));
    for (int y : {0, 12}) {
      EXPECT_NEAR(Pixel(D, 2, y)[0], Photometric == 1 ? 40 : 215, 3) << Photometric;
      EXPECT_NEAR(Pixel(D, 13, y)[0], Photometric == 1 ? 200 : 55, 3) << Photometric;
    }
  }
  // CMYK with and without an Adobe marker (whose streams hold inverted inks).
  for (bool Adobe : {false, true}) {
    Bytes Inks;
    for (int i = 0; i < 16 * 16; ++i) {
      const std::uint8_t Ink[4] = {0, static_cast<std::uint8_t>(i % 16 < 8 ? 255 : 0), 0, 0};
      for (std::uint8_t K : Ink)
        Inks.push_back(Adobe ? static_cast<std::uint8_t>(255 - K) : K);
    }
    const TDecoded D =
        Decode(Build(Page(16, 16, 8, 4, 5, 7, {EncodeJpeg(16, 16, Inks, 4, JCS_CMYK, Adobe)})));
    const std::vector<std::uint8_t> Magenta = Pixel(D, 2, 5), White = Pixel(D, 13, 5);
    EXPECT_NEAR(Magenta[0], 255, 3) << Adobe;
    EXPECT_NEAR(Magenta[1], 0, 3) << Adobe;
    EXPECT_NEAR(Magenta[2], 255, 3) << Adobe;
    EXPECT_NEAR(White[1], 255, 3) << Adobe;
  }
}

// Marker segments of a JPEG stream: (marker, position of the marker, length of the whole segment);
// the scan's segment ends the list, its entropy-coded data following it.
struct TSegment {
  std::uint8_t Marker;
  std::size_t At, Size;
};
std::vector<TSegment> Segments(const Bytes& J) {
  std::vector<TSegment> S;
  for (std::size_t i = 2; i + 4 <= J.size();) {
    const std::size_t Length = std::size_t(J[i + 2]) << 8 | J[i + 3];
    S.push_back({J[i + 1], i, Length + 2});
    if (J[i + 1] == 0xDA) break;
    i += Length + 2;
  }
  return S;
}

// An image of 32 x 32 RGB pixels in four horizontal bands of colour.
Bytes Bands() {
  Bytes RGB;
  const std::uint8_t Colour[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {220, 220, 220}};
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      RGB.insert(RGB.end(), Colour[y / 8], Colour[y / 8] + 3);
  return RGB;
}

void ExpectBands(const TDecoded& D, const std::string& Name) {
  const int Colour[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {220, 220, 220}};
  for (int y : {1, 12, 20, 30})
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(Pixel(D, 17, y)[c], Colour[y / 8][c], 6) << Name << " row " << y << " sample " << c;
}

TEST(TIFFVariants, OldStyleJpegInterchangeFormatStream) {
  // The whole image in one stream pointed to by JPEGInterchangeFormat; the strip lies inside it, and
  // RowsPerStrip is missing.
  const Bytes Stream = EncodeJpeg(32, 32, Bands(), 3, JCS_RGB, false, 0, 2, 2);
  TPage P = Page(32, 32, 8, 3, 6, 6, {Stream});
  P.Fields[513] = Long({8});
  P.Fields[514] = Long({static_cast<std::uint32_t>(Stream.size())});
  P.Fields[530] = Short({2, 2});
  for (bool Big : {false, true})
    ExpectBands(Decode(Build(P, Big)), "interchange");
  // Strips as restart intervals of one scan: the stream's tables and frame header at
  // JPEGInterchangeFormat, the scan header with the first strip, the others after it.
  const Bytes Restarted = EncodeJpeg(32, 32, Bands(), 3, JCS_RGB, false, 2, 2, 1);
  const std::vector<TSegment> S = Segments(Restarted);
  const std::size_t ScanAt = S.back().At;
  Bytes Header(Restarted.begin(), Restarted.begin() + static_cast<std::ptrdiff_t>(ScanAt));
  std::vector<Bytes> Strips(1);
  Strips[0].assign(Restarted.begin() + static_cast<std::ptrdiff_t>(ScanAt),
                   Restarted.begin() + static_cast<std::ptrdiff_t>(ScanAt + S.back().Size));
  // Drop the stream's own restart interval: the strips carry none of their markers.
  for (const TSegment& G : S)
    if (G.Marker == 0xDD)
      Header.erase(Header.begin() + static_cast<std::ptrdiff_t>(G.At),
                   Header.begin() + static_cast<std::ptrdiff_t>(G.At + G.Size));
  for (std::size_t i = ScanAt + S.back().Size; i + 1 < Restarted.size(); ++i) {
    if (Restarted[i] == 0xFF && Restarted[i + 1] >= 0xD0 && Restarted[i + 1] <= 0xD7) {
      Strips.emplace_back();
      ++i;
      continue;
    }
    if (Restarted[i] == 0xFF && Restarted[i + 1] == 0xD9) break;
    Strips.back().push_back(Restarted[i]);
  }
  ASSERT_EQ(Strips.size(), 4u); // 2 x 2 coded units of 16 x 8 pixels are one strip of 8 rows
  TPage Wang = Page(32, 32, 8, 3, 6, 6, Strips, 8);
  Wang.Strips.insert(Wang.Strips.begin(), Header);
  std::vector<std::uint32_t> Offsets, Counts;
  std::uint32_t At = 8 + static_cast<std::uint32_t>((Header.size() + 1) / 2 * 2);
  for (const Bytes& Strip : Strips) {
    Offsets.push_back(At);
    Counts.push_back(static_cast<std::uint32_t>(Strip.size()));
    At += static_cast<std::uint32_t>((Strip.size() + 1) / 2 * 2);
  }
  Wang.Fields[273] = Long(Offsets);
  Wang.Fields[279] = Long(Counts);
  Wang.Fields[513] = Long({8});
  Wang.Fields[514] = Long({static_cast<std::uint32_t>(Header.size())});
  Wang.Fields[530] = Short({2, 1});
  ExpectBands(Decode(Build(Wang)), "restart intervals");
}

TEST(TIFFVariants, OldStyleJpegTablesInTags) {
  // Every strip a scan of its own, with the quantisation and Huffman tables in JPEGQTables,
  // JPEGDCTables and JPEGACTables (one per component: luma, then chroma twice).
  for (const auto& [H, V] : {std::pair(2, 1), std::pair(2, 2)}) {
    const Bytes RGB = Bands();
    std::vector<Bytes> Scans;
    Bytes Tables;
    std::vector<std::uint32_t> Q, DC, AC;
    for (int Strip = 0; Strip < 2; ++Strip) {
      const Bytes Part(RGB.begin() + Strip * 16 * 32 * 3, RGB.begin() + (Strip + 1) * 16 * 32 * 3);
      const Bytes J = EncodeJpeg(32, 16, Part, 3, JCS_RGB, false, 0, H, V);
      const std::vector<TSegment> S = Segments(J);
      const std::size_t Data = S.back().At + S.back().Size;
      Scans.emplace_back(J.begin() + static_cast<std::ptrdiff_t>(Data), J.end() - 2);
      if (Strip > 0) continue;
      // Tables gathered at the file's offset 8 (the first "strip" of the page).
      std::uint32_t QAt[2] = {}, DCAt[2] = {}, ACAt[2] = {};
      for (const TSegment& G : S) {
        std::size_t i = G.At + 4;
        while (G.Marker == 0xDB && i < G.At + G.Size) {
          QAt[J[i] & 15] = 8 + static_cast<std::uint32_t>(Tables.size());
          Tables.insert(Tables.end(), J.begin() + static_cast<std::ptrdiff_t>(i + 1),
                        J.begin() + static_cast<std::ptrdiff_t>(i + 65));
          i += 65;
        }
        while (G.Marker == 0xC4 && i < G.At + G.Size) {
          std::size_t Count = 0;
          for (int k = 1; k <= 16; ++k)
            Count += J[i + k];
          (J[i] >> 4 ? ACAt : DCAt)[J[i] & 15] = 8 + static_cast<std::uint32_t>(Tables.size());
          Tables.insert(Tables.end(), J.begin() + static_cast<std::ptrdiff_t>(i + 1),
                        J.begin() + static_cast<std::ptrdiff_t>(i + 17 + Count));
          i += 17 + Count;
        }
      }
      Q = {QAt[0], QAt[1], QAt[1]};
      DC = {DCAt[0], DCAt[1], DCAt[1]};
      AC = {ACAt[0], ACAt[1], ACAt[1]};
    }
    if (Tables.size() % 2) Tables.push_back(0);
    TPage P = Page(32, 32, 8, 3, 6, 6, {Tables, Scans[0], Scans[1]}, 16);
    const std::uint32_t First = 8 + static_cast<std::uint32_t>(Tables.size());
    P.Fields[273] = Long({First, First + static_cast<std::uint32_t>((Scans[0].size() + 1) / 2 * 2)});
    P.Fields[279] =
        Long({static_cast<std::uint32_t>(Scans[0].size()), static_cast<std::uint32_t>(Scans[1].size())});
    P.Fields[512] = Short({1});
    P.Fields[519] = Long(Q);
    P.Fields[520] = Long(DC);
    P.Fields[521] = Long(AC);
    P.Fields[530] = Short({static_cast<std::uint32_t>(H), static_cast<std::uint32_t>(V)});
    ExpectBands(Decode(Build(P)), "tables in tags " + std::to_string(H) + "x" + std::to_string(V));
  }
}

// The same pages as BigTIFF: a 16-byte header, every offset 8 bytes further on, 20-byte entries
// with 8-byte counts, and the strip and tile positions and sizes as LONG8 arrays.
Bytes ToBigTiff(const Bytes& Classic) {
  const bool Big = Classic[0] == 'M';
  auto Get = [&](std::size_t At, int Size) {
    std::uint64_t V = 0;
    for (int i = 0; i < Size; ++i)
      V |= std::uint64_t(Classic[At + i]) << (8 * (Big ? Size - 1 - i : i));
    return V;
  };
  Bytes Out(Classic.begin(), Classic.end());
  Out.insert(Out.begin() + 8, 8, 0);
  auto Put = [&](Bytes& B, std::uint64_t V, int Size) {
    for (int i = 0; i < Size; ++i)
      B.push_back(static_cast<std::uint8_t>(V >> (8 * (Big ? Size - 1 - i : i))));
  };
  auto Patch = [&](std::size_t At, std::uint64_t V, int Size) {
    for (int i = 0; i < Size; ++i)
      Out[At + i] = static_cast<std::uint8_t>(V >> (8 * (Big ? Size - 1 - i : i)));
  };
  Patch(2, 43, 2);
  Patch(4, 8, 2);
  Patch(6, 0, 2);
  std::size_t Link = 8;
  for (std::uint64_t Ifd = Get(4, 4); Ifd != 0;) {
    const std::size_t Count = Get(Ifd, 2);
    Bytes Dir;
    Put(Dir, Count, 8);
    for (std::size_t e = 0; e < Count; ++e) {
      const std::size_t At = Ifd + 2 + 12 * e;
      const std::uint16_t Tag = static_cast<std::uint16_t>(Get(At, 2)),
                          Type = static_cast<std::uint16_t>(Get(At + 2, 2));
      const std::uint64_t N = Get(At + 4, 4);
      const int Size = Type == 3 ? 2 : Type == 4 ? 4 : Type == 5 ? 8 : 1;
      const bool Positions = Tag == 273 || Tag == 279 || Tag == 324 || Tag == 325;
      Put(Dir, Tag, 2);
      Put(Dir, Positions ? 16 : Type, 2);
      Put(Dir, N, 8);
      if (Positions) {
        // Values as LONG8 (inline when there is one), positions moved with the data.
        Bytes Values;
        for (std::uint64_t i = 0; i < N; ++i) {
          const std::uint64_t V =
              N * Size <= 4 ? Get(At + 8 + i * Size, Size) : Get(Get(At + 8, 4) + i * Size, Size);
          Put(Values, Tag == 273 || Tag == 324 ? V + 8 : V, 8);
        }
        if (N == 1) {
          Dir.insert(Dir.end(), Values.begin(), Values.end());
        } else {
          Put(Dir, Out.size(), 8);
          Out.insert(Out.end(), Values.begin(), Values.end());
        }
      } else if (N * Size <= 8) {
        // Up to eight bytes of values lie in the entry.
        const std::size_t From = N * Size <= 4 ? At + 8 : static_cast<std::size_t>(Get(At + 8, 4));
        Dir.insert(Dir.end(), Classic.begin() + static_cast<std::ptrdiff_t>(From),
                   Classic.begin() + static_cast<std::ptrdiff_t>(From + N * Size));
        Dir.insert(Dir.end(), 8 - N * Size, 0);
      } else {
        Put(Dir, Get(At + 8, 4) + 8, 8);
      }
    }
    const std::uint64_t Next = Get(Ifd + 2 + 12 * Count, 4);
    Patch(Link, Out.size(), 8);
    Link = Out.size() + Dir.size();
    Put(Dir, 0, 8);
    Out.insert(Out.end(), Dir.begin(), Dir.end());
    Ifd = Next;
  }
  return Out;
}

TEST(TIFFVariants, BigTiffReadsAsTheSameClassicFile) {
  const Bytes Gray = test::PackSamples({0, 50, 100, 150, 200, 250, 30, 60, 90, 120, 150, 180}, 8, false);
  Bytes Rgb;
  for (int i = 0; i < 4 * 3 * 3; ++i)
    Rgb.push_back(static_cast<std::uint8_t>(i * 7));
  TPage Tiled = Page(4, 3, 8, 3, 2, 1, CutTiles(Rgb, 4, 3, 24, 16, 16));
  Tiled.Tiled = true;
  Tiled.Fields[322] = Long({16});
  Tiled.Fields[323] = Long({16});
  TPage Palette = Page(4, 3, 4, 1, 3, 1, {test::PackSamples({0, 1, 2, 3, 1, 1, 1, 1, 3, 2, 1, 0}, 4, false)});
  Palette.Fields[320] = Short(std::vector<std::uint32_t>(48, 30000));
  Palette.Fields[282] = Rational(300, 1); // a rational in the entry
  Palette.Fields[283] = Rational(300, 1);
  const std::pair<const char*, TPage> Pages[] = {
      {"gray strips", Page(6, 2, 8, 1, 1, 1,
                           {Bytes(Gray.begin(), Gray.begin() + 6), Bytes(Gray.begin() + 6, Gray.end())}, 1)},
      {"rgb tiles", Tiled},
      {"deflate", Page(6, 2, 8, 1, 1, 8, {Deflate(Gray)})},
      {"palette", Palette},
  };
  for (const auto& [Name, P] : Pages)
    for (bool Big : {false, true}) {
      const Bytes Classic = Build(P, Big), BigTiff = ToBigTiff(Classic);
      EXPECT_EQ(Decode(BigTiff).Image.Pixels, Decode(Classic).Image.Pixels) << Name << (Big ? " MM" : " II");
      TTIFFGraphic G;
      TMemoryStream S(BigTiff);
      ASSERT_TRUE(TTIFFGraphic::AcceptsStream(S)) << Name;
      ASSERT_TRUE(G.ReadProperties(S, 0)) << Name;
      EXPECT_EQ(G.Properties().FormatVersion, 43u);
    }
  // Pages are counted and chosen through 8-byte links.
  const Bytes Two = ToBigTiff(TTiffWriter(false).Build({Pages[0].second, Pages[3].second}));
  TTIFFGraphic G;
  TMemoryStream S(Two);
  EXPECT_EQ(G.CountImages(S), 2);
  G.SetImageIndex(1);
  S.SetPosition(0);
  G.LoadFromStream(S);
  EXPECT_EQ(G.Width(), 4);
  EXPECT_DOUBLE_EQ(G.Properties().DpiX, 300.0);
}

} // namespace
} // namespace pictoria
