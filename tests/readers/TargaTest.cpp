#include "graphics/readers/Targa.h"

#include "color/ColorManager.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct THeader {
  std::uint8_t IDLength = 0;
  std::uint8_t MapType = 0;
  std::uint8_t ImageType = 2;
  std::uint16_t MapFirst = 0;
  std::uint16_t MapLength = 0;
  std::uint8_t MapEntrySize = 24;
  std::uint16_t Width = 2;
  std::uint16_t Height = 2;
  std::uint8_t PixelSize = 24;
  std::uint8_t Descriptor = 0;
};

Bytes Tga(const THeader& H, const Bytes& Rest) {
  Bytes B{H.IDLength,
          H.MapType,
          H.ImageType,
          std::uint8_t(H.MapFirst),
          std::uint8_t(H.MapFirst >> 8),
          std::uint8_t(H.MapLength),
          std::uint8_t(H.MapLength >> 8),
          H.MapEntrySize,
          0,
          0,
          0,
          0,
          std::uint8_t(H.Width),
          std::uint8_t(H.Width >> 8),
          std::uint8_t(H.Height),
          std::uint8_t(H.Height >> 8),
          H.PixelSize,
          H.Descriptor};
  return test::Concat({B, Rest});
}

using test::Concat;

TEST(TargaGraphic, AcceptsStream) {
  const THeader Good;
  struct TCase {
    const char* Name;
    Bytes File;
    bool Expected;
  };
  THeader Type0 = Good, Type11 = Good, Type4 = Good, Map2 = Good, Entry0 = Good, Entry16 = Good,
          Depth12 = Good;
  Type0.ImageType = 0;
  Type11.ImageType = 11;
  Type4.ImageType = 4;
  Map2.MapType = 2;
  Entry0.MapEntrySize = 0;
  Entry16.MapEntrySize = 16;
  Depth12.PixelSize = 12;
  const std::vector<TCase> Cases{
      {"valid", Tga(Good, {0}), true},
      {"type 0", Tga(Type0, {0}), true},
      {"type 11", Tga(Type11, {0}), true},
      {"map entry size 16", Tga(Entry16, {0}), true},
      {"header only", Tga(Good, {}), false},
      {"type 4", Tga(Type4, {0}), false},
      {"colour map type 2", Tga(Map2, {0}), false},
      {"colour map entry size 0", Tga(Entry0, {0}), false},
      {"pixel size 12", Tga(Depth12, {0}), false},
      {"too short", Bytes(5, 0), false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes File = Concat({Bytes{9, 9, 9}, C.File}); // the header starts at position 3
    TMemoryStream Stream(File);
    Stream.SetPosition(3);
    EXPECT_EQ(TTargaGraphic::AcceptsStream(Stream), C.Expected);
    EXPECT_EQ(Stream.Position(), 3);
  }
}

TEST(TargaGraphic, ReadProperties) {
  struct TCase {
    std::uint8_t Type, Depth;
    TColorLayout Layout;
    std::uint8_t SampleBits, SampleCount;
    TImageCompression Compression;
  };
  const std::vector<TCase> Cases{
      {1, 8, clIndexed, 8, 1, icNone}, {3, 8, clGray, 8, 1, icNone},     {11, 8, clGray, 8, 1, icRLE},
      {2, 15, clRGB, 5, 3, icNone},    {10, 16, clRGB, 5, 3, icRLE},     {2, 24, clRGB, 8, 3, icNone},
      {10, 32, clRGBA, 8, 4, icRLE},   {2, 12, clUnknown, 8, 0, icNone}, {3, 16, clGrayAlpha, 8, 2, icNone},
      {9, 8, clIndexed, 8, 1, icRLE},  {0, 24, clRGB, 8, 3, icNone},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "type " << int(C.Type) << " depth " << int(C.Depth));
    THeader H;
    H.ImageType = C.Type;
    H.PixelSize = C.Depth;
    H.Width = 300;
    H.Height = 7;
    Bytes File = Tga(H, {});
    TMemoryStream Stream(File);
    TTargaGraphic G;
    EXPECT_TRUE(G.ReadProperties(Stream, 0));
    const TImageProperties& P = G.Properties();
    EXPECT_EQ(P.ImageWidth, 300);
    EXPECT_EQ(P.ImageHeight, 7);
    EXPECT_EQ(P.ColorLayout, C.Layout);
    EXPECT_EQ(P.SampleBits, C.SampleBits);
    EXPECT_EQ(P.SampleCount, C.SampleCount);
    EXPECT_EQ(P.PixelBits, C.SampleBits * C.SampleCount);
    EXPECT_EQ(P.CompressionKind, C.Compression);
    EXPECT_EQ(P.Gamma, 1.0f);
  }
}

TEST(TargaGraphic, TrueColourOrientationAndFormats) {
  // Two rows of two pixels; the first stored row is the bottom one unless bit 5 is set.
  THeader H;
  TTargaGraphic G;
  test::LoadFromBytes(G, Tga(H, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(G.PixelFormat(), pf24bit);
  EXPECT_EQ(G.Width(), 2);
  EXPECT_EQ(G.Height(), 2);
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(test::RowBytes(G, 1), (Bytes{1, 2, 3, 4, 5, 6}));

  H.Descriptor = 0x20;
  test::LoadFromBytes(G, Tga(H, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{1, 2, 3, 4, 5, 6}));

  // Bit 4 (right-to-left storage) is not interpreted.
  H.Descriptor = 0x30;
  test::LoadFromBytes(G, Tga(H, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{1, 2, 3, 4, 5, 6}));

  // 32 bits keep the alpha byte.
  H = THeader{};
  H.PixelSize = 32;
  H.Height = 1;
  H.Descriptor = 8;
  test::LoadFromBytes(G, Tga(H, {1, 2, 3, 0x40, 5, 6, 7, 0x80}));
  EXPECT_EQ(G.PixelFormat(), pf32bit);
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{1, 2, 3, 0x40, 5, 6, 7, 0x80}));
  EXPECT_EQ(G.ToRGBA().Pixels, (Bytes{3, 2, 1, 0x40, 7, 6, 5, 0x80}));

  // 16 bits load as 5-5-5; the top bit has no visible effect.
  H.PixelSize = 16;
  test::LoadFromBytes(G, Tga(H, {0x1F, 0x80, 0x00, 0x7C}));
  EXPECT_EQ(G.PixelFormat(), pf15bit);
  const TRGBAImage Image = G.ToRGBA();
  EXPECT_EQ(Bytes(Image.Pixels.begin(), Image.Pixels.begin() + 3), (Bytes{0, 0, 255}));
  EXPECT_EQ(Bytes(Image.Pixels.begin() + 4, Image.Pixels.begin() + 7), (Bytes{255, 0, 0}));
}

TEST(TargaGraphic, ColourMaps) {
  TTargaGraphic G;
  // 24-bit map entries in blue, green, red order, after a 255-byte ID field.
  THeader H;
  H.IDLength = 255;
  H.MapType = 1;
  H.ImageType = 1;
  H.MapLength = 2;
  H.PixelSize = 8;
  H.Height = 1;
  test::LoadFromBytes(G, Tga(H, Concat({Bytes(255, 0xAB), {10, 20, 30, 40, 50, 60}, {1, 0}})));
  EXPECT_EQ(G.PixelFormat(), pf8bit);
  ASSERT_EQ(G.Palette().Count(), 2u);
  EXPECT_EQ(G.Palette()[0], (TPaletteEntry{30, 20, 10, 0}));
  EXPECT_EQ(G.Palette()[1], (TPaletteEntry{60, 50, 40, 0}));
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{1, 0}));

  // 32-bit entries (alpha ignored) and 15-bit entries.
  H.IDLength = 0;
  H.MapEntrySize = 32;
  test::LoadFromBytes(G, Tga(H, {1, 2, 3, 4, 5, 6, 7, 8, 0, 1}));
  EXPECT_EQ(G.Palette()[1], (TPaletteEntry{7, 6, 5, 0}));
  H.MapEntrySize = 15;
  // Five-bit values are spread over the full range: 31 gives 255, 20 gives 165.
  test::LoadFromBytes(G, Tga(H, {0x1F, 0x7C, 0x80, 0x02, 0, 1}));
  EXPECT_EQ(G.Palette()[0], (TPaletteEntry{255, 0, 255, 0}));
  EXPECT_EQ(G.Palette()[1], (TPaletteEntry{0, 165, 0, 0}));

  // More than 256 entries: 256 enter the palette, the stream still passes the whole map.
  H.MapEntrySize = 24;
  H.MapLength = 300;
  Bytes Map(300 * 3);
  for (std::size_t I = 0; I < 300; ++I)
    Map[3 * I] = static_cast<std::uint8_t>(I);
  test::LoadFromBytes(G, Tga(H, Concat({Map, {5, 255}})));
  EXPECT_EQ(G.Palette().Count(), 256u);
  EXPECT_EQ(G.Palette()[255].peBlue, 255);
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{5, 255}));

  // The first stored entry stands for the header's first colour map index.
  H.MapFirst = 3;
  H.MapLength = 1;
  test::LoadFromBytes(G, Tga(H, {1, 2, 3, 3, 0}));
  ASSERT_EQ(G.Palette().Count(), 4u);
  EXPECT_EQ(G.Palette()[0], (TPaletteEntry{}));
  EXPECT_EQ(G.Palette()[3], (TPaletteEntry{3, 2, 1, 0}));

  // A true-colour image with a map reads past it.
  H = THeader{};
  H.MapType = 1;
  H.MapLength = 2;
  H.Height = 1;
  test::LoadFromBytes(G, Tga(H, {9, 9, 9, 9, 9, 9, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(G.PixelFormat(), pf24bit);
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(TargaGraphic, GrayImages) {
  TTargaGraphic G;
  THeader H;
  H.ImageType = 3;
  H.PixelSize = 8;
  H.Height = 1;
  H.MapEntrySize = 0; // not accepted by the signature test, but it loads
  test::LoadFromBytes(G, Tga(H, {0, 200}));
  EXPECT_EQ(G.PixelFormat(), pf8bit);
  ASSERT_EQ(G.Palette().Count(), 256u);
  EXPECT_EQ(G.Palette()[200], (TPaletteEntry{200, 200, 200, 0}));
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{0, 200}));

  // A colour map of a gray image is skipped: the pixels follow it.
  H.MapType = 1;
  H.MapLength = 2;
  H.MapEntrySize = 24;
  test::LoadFromBytes(G, Tga(H, {1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(G.Palette()[7], (TPaletteEntry{7, 7, 7, 0}));
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{7, 8}));

  // 16-bit gray holds gray and alpha; it loads as 32 bits.
  H = THeader{};
  H.ImageType = 11;
  H.PixelSize = 16;
  H.Height = 1;
  test::LoadFromBytes(G, Tga(H, {0x81, 50, 128}));
  EXPECT_EQ(G.PixelFormat(), pf32bit);
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{50, 50, 50, 128, 50, 50, 50, 128}));
  // A row the data does not reach stays zero.
  H.Height = 2;
  H.Descriptor = 0x20;
  test::LoadFromBytes(G, Tga(H, {0x81, 50, 128}));
  EXPECT_EQ(test::RowBytes(G, 1), Bytes(8, 0));
}

TEST(TargaGraphic, RunLengthRows) {
  // A 3 x 3 8-bit image whose packets span rows: a run of 4, then 5 literal pixels.
  THeader H;
  H.ImageType = 11;
  H.PixelSize = 8;
  H.Width = 3;
  H.Height = 3;
  H.Descriptor = 0x20;
  TTargaGraphic G;
  test::LoadFromBytes(G, Tga(H, {0x83, 7, 0x04, 1, 2, 3, 4, 5}));
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{7, 7, 7}));
  EXPECT_EQ(test::RowBytes(G, 1), (Bytes{7, 1, 2}));
  EXPECT_EQ(test::RowBytes(G, 2), (Bytes{3, 4, 5}));
  test::TUnmappedStream Unmapped(Tga(H, {0x83, 7, 0x04, 1, 2, 3, 4, 5}));
  TTargaGraphic Buffered;
  Buffered.LoadFromStream(Unmapped);
  EXPECT_EQ(Buffered.ToRGBA().Pixels, G.ToRGBA().Pixels);

  // The same 24-bit image plain and encoded loads to the same bitmap.
  THeader Plain;
  Plain.Width = 3;
  THeader Packed = Plain;
  Packed.ImageType = 10;
  TTargaGraphic A, B;
  test::LoadFromBytes(A, Tga(Plain, {1, 1, 1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 4, 4, 4}));
  test::LoadFromBytes(B, Tga(Packed, {0x81, 1, 1, 1, 0x01, 2, 2, 2, 3, 3, 3, 0x81, 4, 4, 4}));
  EXPECT_EQ(A.ToRGBA().Pixels, B.ToRGBA().Pixels);

  // Data that ends early leaves the rest of the image at zero, without an error.
  test::LoadFromBytes(G, Tga(H, {0x84, 7, 0x02, 1}));
  EXPECT_EQ(test::RowBytes(G, 1), (Bytes{7, 7, 1}));
  EXPECT_EQ(test::RowBytes(G, 2), (Bytes{0, 0, 0}));
}

TEST(TargaGraphic, BlankAndBrokenFiles) {
  TTargaGraphic G;
  THeader H;
  H.ImageType = 0;
  H.Width = 5;
  H.Height = 4;
  test::LoadFromBytes(G, Tga(H, {}));
  EXPECT_EQ(G.Width(), 5);
  EXPECT_EQ(G.Height(), 4);
  EXPECT_EQ(G.PixelFormat(), pf24bit);

  auto Fails = [&](const Bytes& File, const std::string& Text) {
    TTargaGraphic Reader;
    try {
      test::LoadFromBytes(Reader, File);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), Text);
    }
  };
  Fails(Bytes(10, 0), "Stream read error");
  // An image without columns or rows is refused before its rows are walked.
  H.ImageType = 10;
  H.Width = 0;
  H.Height = 65535;
  Fails(Tga(H, {0x80, 1, 2, 3}), "Invalid image size 0 x 65535.");
  H.Width = 3;
  H.Height = 0;
  Fails(Tga(H, {0x80, 1, 2, 3}), "Invalid image size 3 x 0.");
  H = THeader{};
  Fails(Tga(H, {1, 2, 3, 4, 5, 6, 7}), "Stream read error"); // second row missing
  H.MapType = 1;
  H.MapLength = 100;
  Fails(Tga(H, {1, 2, 3}), "Stream read error");
  H = THeader{};
  H.PixelSize = 12;
  Fails(Tga(H, {1, 2, 3}), "Sample count per pixel does not correspond to the given color scheme.");
  H = THeader{};
  H.Width = H.Height = 65535;
  EXPECT_THROW(test::LoadFromBytes(G, Tga(H, {1, 2, 3})), EInvalidGraphic);
}

TEST(TargaGraphic, NotificationSequence) {
  THeader H;
  H.ImageType = 10;
  TTargaGraphic G;
  test::TNotificationRecorder Recorder(G);
  const auto& Seen = Recorder.Lines;
  test::LoadFromBytes(G, Tga(H, {0x83, 1, 2, 3}));
  EXPECT_EQ(Seen, (std::vector<std::string>{"0 0 - 0 Preparing...", "2 0 - 0 ", "0 0 - 0 Transfering...",
                                            "1 0 r 0 ", "1 50 r 1 ", "2 0 - 2 "}));
}

TEST(TargaGraphic, SaveRoundTrip) {
  THeader H;
  H.Width = 130;
  H.Height = 3;
  Bytes Pixels;
  for (int I = 0; I < 130 * 3; ++I) {
    const auto V = static_cast<std::uint8_t>(I < 200 ? 9 : I);
    Pixels.insert(Pixels.end(), {V, static_cast<std::uint8_t>(V + 1), static_cast<std::uint8_t>(V + 2)});
  }
  for (std::uint8_t Depth : {24, 32, 16}) {
    SCOPED_TRACE(int(Depth));
    H.PixelSize = Depth;
    Bytes Data(Pixels);
    Data.resize(std::size_t(130) * 3 * (Depth == 16 ? 2 : Depth / 8));
    TTargaGraphic Source;
    test::LoadFromBytes(Source, Tga(H, Data));
    TMemoryStream Out;
    Source.SaveToStream(Out);
    EXPECT_EQ(Out.Bytes()[2], 10);
    EXPECT_EQ(Out.Bytes()[17], 0x20);
    TTargaGraphic Back;
    Out.SetPosition(0);
    Back.LoadFromStream(Out);
    EXPECT_EQ(Back.PixelFormat(), Source.PixelFormat());
    EXPECT_EQ(Back.ToRGBA().Pixels, Source.ToRGBA().Pixels);
  }

  // An indexed image writes its palette as a 256-entry map.
  H = THeader{};
  H.MapType = 1;
  H.ImageType = 1;
  H.MapLength = 2;
  H.PixelSize = 8;
  TTargaGraphic Indexed;
  test::LoadFromBytes(Indexed, Tga(H, {1, 2, 3, 4, 5, 6, 0, 1, 1, 1}));
  TMemoryStream Out;
  Indexed.SaveToStream(Out);
  EXPECT_EQ(Out.Bytes()[2], 9);
  EXPECT_EQ(Out.Bytes().size() > 18 + 768u, true);
  TTargaGraphic Back;
  Out.SetPosition(0);
  Back.LoadFromStream(Out);
  EXPECT_EQ(Back.ToRGBA().Pixels, Indexed.ToRGBA().Pixels);
}

TEST(TargaGraphic, Corpus) {
  // The reference widens this file's 5-bit values with a different rounding.
  test::CheckCorpusFolder<TTargaGraphic>("tga", {{"rgba16.tga", 1}});
}

TEST(TargaGraphic, FilesCutShortKeepTheRowsReadBeforeTheCut) {
  // 3 x 4 true colour, the file ending inside the third row stored: two rows are kept, at the bottom
  // of an image stored bottom row first.
  struct Case {
    const char* Name;
    std::uint8_t Descriptor;
    TRowBand Rows;
  } Cases[] = {{"bottom row first", 0, {2, 2}}, {"top row first", 0x20, {0, 2}}};
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    THeader H;
    H.Width = 3;
    H.Height = 4;
    H.Descriptor = C.Descriptor;
    Bytes Pixels(3 * 4 * 3);
    for (std::size_t i = 0; i < Pixels.size(); ++i)
      Pixels[i] = static_cast<std::uint8_t>(i * 11 + 5);
    const Bytes Whole = Tga(H, Pixels);
    const Bytes Cut(Whole.begin(), Whole.end() - 9 - 5);
    test::ExpectPartialLoad<TTargaGraphic>(Whole, Cut, "Stream read error", C.Rows);
  }
}

} // namespace
} // namespace pictoria
