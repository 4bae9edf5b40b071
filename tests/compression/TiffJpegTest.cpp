#include "compression/TiffJpeg.h"

#include "platform/Exceptions.h"
#include "platform/Warnings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <vector>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Strips compressed here through libjpeg: an RGB picture stored as YCbCr with the given sampling
// of the luma component, optionally abbreviated (tables kept apart, as TIFF's JPEGTables holds them).
struct TStripWriter {
  int Width = 16;
  int HSamp = 2, VSamp = 2;
  // Stores the samples as RGB, with nothing (no marker, no component names) that says so.
  bool StoreRGB = false;

  Bytes Picture(int Height, int Seed) const {
    Bytes P(static_cast<std::size_t>(Width * Height * 3));
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        std::uint8_t* Px = &P[(y * Width + x) * 3];
        Px[0] = static_cast<std::uint8_t>(200 - Seed); // flat colour: decodes within a level or two
        Px[1] = static_cast<std::uint8_t>(60 + Seed);
        Px[2] = static_cast<std::uint8_t>(30);
      }
    return P;
  }

  void Setup(jpeg_compress_struct& C, int Height) const {
    C.image_width = static_cast<JDIMENSION>(Width);
    C.image_height = static_cast<JDIMENSION>(Height);
    C.input_components = 3;
    C.in_color_space = JCS_RGB;
    jpeg_set_defaults(&C);
    jpeg_set_quality(&C, 95, TRUE);
    C.comp_info[0].h_samp_factor = HSamp;
    C.comp_info[0].v_samp_factor = VSamp;
    if (StoreRGB) {
      jpeg_set_colorspace(&C, JCS_RGB);
      C.write_Adobe_marker = FALSE;
      for (int i = 0; i < 3; ++i)
        C.comp_info[i].component_id = i + 1;
    }
  }

  Bytes Tables() const {
    jpeg_compress_struct C;
    jpeg_error_mgr E;
    C.err = jpeg_std_error(&E);
    jpeg_create_compress(&C);
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
    jpeg_mem_dest(&C, &Buffer, &Size);
    Setup(C, 8);
    jpeg_write_tables(&C);
    jpeg_destroy_compress(&C);
    Bytes Out(Buffer, Buffer + Size);
    std::free(Buffer);
    return Out;
  }

  Bytes Strip(int Height, int Seed, bool Abbreviated) const {
    Bytes Pixels = Picture(Height, Seed);
    jpeg_compress_struct C;
    jpeg_error_mgr E;
    C.err = jpeg_std_error(&E);
    jpeg_create_compress(&C);
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
    jpeg_mem_dest(&C, &Buffer, &Size);
    Setup(C, Height);
    jpeg_start_compress(&C, Abbreviated ? FALSE : TRUE);
    while (C.next_scanline < C.image_height) {
      JSAMPROW Row = &Pixels[C.next_scanline * static_cast<std::size_t>(Width) * 3];
      jpeg_write_scanlines(&C, &Row, 1);
    }
    jpeg_finish_compress(&C);
    jpeg_destroy_compress(&C);
    Bytes Out(Buffer, Buffer + Size);
    std::free(Buffer);
    return Out;
  }
};

TImageProperties Properties(int Width, int Height, std::uint32_t RowsPerStrip, const Bytes& Tables) {
  TImageProperties P;
  P.ImageWidth = Width;
  P.ImageHeight = Height;
  P.ColorLayout = clYCbCr;
  P.SampleBits = 8;
  P.SampleCount = 3;
  P.PixelBits = 24;
  P.PlanarLayout = 1;
  P.LineBytes = static_cast<std::uint32_t>(Width * 3);
  P.StripRows = {RowsPerStrip};
  P.ChromaSubsampling = {2, 2};
  P.JpegTableData = Tables;
  return P;
}

// Decodes one strip; returns the exception text ("" on success).
std::string Decode(TTIFFJPEGDecoder& D, const Bytes& Strip, Bytes& Out) {
  try {
    const std::uint8_t* Source = Strip.data();
    std::uint8_t* Dest = Out.data();
    D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Strip.size()),
                  static_cast<std::int32_t>(Out.size()));
    EXPECT_EQ(Source, Strip.data()); // neither pointer is written back
    EXPECT_EQ(Dest, Out.data());
  } catch (const Exception& E) {
    return E.Message();
  }
  return "";
}

void ExpectPixels(const Bytes& Out, int Seed) {
  for (std::size_t i = 0; i < Out.size(); i += 3) {
    // Blue, green, red.
    ASSERT_NEAR(Out[i], 30, 3) << i;
    ASSERT_NEAR(Out[i + 1], 60 + Seed, 3) << i;
    ASSERT_NEAR(Out[i + 2], 200 - Seed, 3) << i;
  }
}

TEST(TIFFJPEGDecoder, StripsDecodeAgainstSharedTables) {
  TStripWriter W;
  TImageProperties P = Properties(16, 100, 16, W.Tables());
  TTIFFJPEGDecoder D(P);
  D.BeginDecoding();
  for (std::uint32_t Strip = 0; Strip * 16 < 100; ++Strip) {
    int Rows = std::min(16, 100 - int(Strip) * 16); // the last strip holds 4 rows
    P.RowsDone = Strip * 16;
    P.StripIndex = Strip;
    Bytes Out(static_cast<std::size_t>(Rows) * P.LineBytes);
    ASSERT_EQ(Decode(D, W.Strip(Rows, int(Strip), true), Out), "") << Strip;
    ExpectPixels(Out, int(Strip));
  }
  D.EndDecoding();
}

TEST(TIFFJPEGDecoder, CompleteStreamsWithoutTablesAndNarrowRowSlots) {
  TStripWriter W;
  TImageProperties P = Properties(16, 8, 8, {});
  TTIFFJPEGDecoder D(P);
  D.BeginDecoding();
  Bytes Out(16 * 8 * 3);
  ASSERT_EQ(Decode(D, W.Strip(8, 5, false), Out), "");
  ExpectPixels(Out, 5);
  // Row slots narrower than a decoded row receive the start of each row, nothing beyond.
  P.LineBytes = 10;
  Bytes Narrow(8 * 10, 0xEE);
  ASSERT_EQ(Decode(D, W.Strip(8, 5, false), Narrow), "");
  EXPECT_NEAR(Narrow[9], 30, 3);
}

// The data of an RGB image is RGB: no conversion from YCbCr is applied, whatever the library would
// guess from the stream alone.
TEST(TIFFJPEGDecoder, RgbImagesKeepTheirSamples) {
  TStripWriter W;
  W.StoreRGB = true;
  W.HSamp = W.VSamp = 1;
  TImageProperties P = Properties(16, 8, 8, {});
  P.ColorLayout = clRGB;
  P.ChromaSubsampling.clear();
  TTIFFJPEGDecoder D(P);
  D.BeginDecoding();
  Bytes Out(16 * 8 * 3);
  ASSERT_EQ(Decode(D, W.Strip(8, 5, false), Out), "");
  ExpectPixels(Out, 5);
  // The same stream read as YCbCr gives other colours.
  P.ColorLayout = clYCbCr;
  P.ChromaSubsampling = {1, 1};
  D.BeginDecoding();
  ASSERT_EQ(Decode(D, W.Strip(8, 5, false), Out), "");
  EXPECT_GT(std::abs(int(Out[2]) - 195), 10);
}

TEST(TIFFJPEGDecoder, HeaderChecks) {
  TStripWriter W;
  const Bytes Tables = W.Tables();
  const Bytes Strip = W.Strip(16, 0, true);
  struct TCase {
    const char* Name;
    void (*Change)(TImageProperties&);
    std::string Message;
  } Cases[] = {
      {"rows left", [](TImageProperties& P) { P.RowsDone = 96; }, "Improper JPEG strip/tile size."},
      {"width", [](TImageProperties& P) { P.ImageWidth = 17; }, "Improper JPEG strip/tile size."},
      {"components", [](TImageProperties& P) { P.SampleCount = 4; }, "Improper JPEG component count."},
      {"planar", [](TImageProperties& P) { P.PlanarLayout = 2; }, "Improper JPEG component count."},
      {"precision", [](TImageProperties& P) { P.SampleBits = 12; }, "Improper JPEG data precision."},
      {"sampling",
       [](TImageProperties& P) {
         P.ChromaSubsampling = {2, 1};
       },
       "Improper JPEG sampling factors."},
  };
  for (const TCase& C : Cases) {
    TImageProperties P = Properties(16, 100, 16, Tables);
    C.Change(P);
    TTIFFJPEGDecoder D(P);
    D.BeginDecoding();
    Bytes Out(16 * 16 * 3);
    EXPECT_EQ(Decode(D, Strip, Out), C.Message) << C.Name;
    // The decoder stays usable after a refused strip.
    P = Properties(16, 100, 16, Tables);
    D.BeginDecoding();
    EXPECT_EQ(Decode(D, Strip, Out), "") << C.Name;
  }
}

TEST(TIFFJPEGDecoder, TablesMustBeATablesOnlyStream) {
  TStripWriter W;
  TImageProperties P = Properties(16, 16, 16, W.Strip(16, 0, false));
  TTIFFJPEGDecoder D(P);
  try {
    D.BeginDecoding();
    ADD_FAILURE() << "no exception";
  } catch (const EGraphicCompression& E) {
    EXPECT_EQ(E.Message(), "Bogus JPEG tables field.");
  }
  TImageProperties Garbage = Properties(16, 16, 16, Bytes{1, 2, 3, 4, 5});
  TTIFFJPEGDecoder G(Garbage);
  try {
    G.BeginDecoding();
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidGraphic& E) {
    EXPECT_EQ(E.Message().rfind("JPEG error #", 0), 0u) << E.Message();
  }
}

TEST(TIFFJPEGDecoder, LibraryErrorsBecomeExceptions) {
  TStripWriter W;
  const Bytes Tables = W.Tables();
  // No conversion from an unknown colour space (here, that of a Lab image) to RGB.
  TImageProperties Rgb = Properties(16, 16, 16, Tables);
  Rgb.ColorLayout = clCIELab;
  TTIFFJPEGDecoder D(Rgb);
  D.BeginDecoding();
  Bytes Out(16 * 16 * 3);
  std::string Message = Decode(D, W.Strip(16, 0, true), Out);
  EXPECT_EQ(Message.rfind("JPEG error #", 0), 0u) << Message;
  // Not JPEG data at all.
  Rgb.ColorLayout = clYCbCr;
  Message = Decode(D, Bytes(100, 0x42), Out);
  EXPECT_EQ(Message.rfind("JPEG error #", 0), 0u) << Message;
  // A block that is not whole rows: finishing with rows missing is the library's error.
  Bytes Odd(16 * 3 * 5 + 1);
  Message = Decode(D, W.Strip(16, 0, true), Odd);
  EXPECT_FALSE(Message.empty());
  EXPECT_EQ(Decode(D, W.Strip(16, 0, true), Out), ""); // still usable
}

TEST(TIFFJPEGDecoder, TruncatedStripWarnsOnceAndCompletes) {
  TStripWriter W;
  TImageProperties P = Properties(16, 16, 16, W.Tables());
  TTIFFJPEGDecoder D(P);
  D.BeginDecoding();
  std::vector<std::string> Warnings;
  TWarningHandler Old = SetWarningHandler([&](const std::string& M) { Warnings.push_back(M); });
  Bytes Strip = W.Strip(16, 0, true);
  Strip.resize(Strip.size() - 4); // inside the scan: the end-of-image marker and two data bytes are gone
  Bytes Out(16 * 16 * 3);
  EXPECT_EQ(Decode(D, Strip, Out), "");
  SetWarningHandler(Old);
  EXPECT_EQ(Warnings, (std::vector<std::string>{"JPEG decompression error. Unexpected end of input."}));
}

TEST(TIFFJPEGDecoder, ThrowingWarningHandlerDoesNotUnwindThroughTheLibrary) {
  TStripWriter W;
  TImageProperties P = Properties(16, 16, 16, W.Tables());
  TTIFFJPEGDecoder D(P);
  D.BeginDecoding();
  TWarningHandler Old = SetWarningHandler([](const std::string&) { throw EAbort("stop"); });
  Bytes Strip = W.Strip(16, 0, true);
  Strip.resize(20);
  Bytes Out(16 * 16 * 3);
  std::string Message = Decode(D, Strip, Out);
  SetWarningHandler(Old);
  SUCCEED() << Message;
}

} // namespace
} // namespace pictoria
