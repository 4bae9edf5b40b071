/*
 * Tests for the SGI reader, built on SGI files assembled in memory: a 512-byte big-endian header,
 * then either the raw channel planes or offset and length tables followed by run-length lines.
 * THeader holds a valid small RGB image, and each test alters only the fields it needs. Header
 * writes the fixed fields, and Verbatim or Packed append the body. The tests cover the signature
 * check, header properties, pixel conversion to BGR(A) or palettised 8-bit, damaged input,
 * notification order and multi-threaded decoding.
 */
#include "graphics/readers/Sgi.h"

#include "color/ColorManager.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/WorkerPool.h"
#include "support/TestSupport.h"
#include "support/ThreadedLoad.h"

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

// Defaults describe a 2 x 2 image with three 8-bit channels in verbatim storage, which loads
// without error.
struct THeader {
  std::uint16_t Magic = 474;
  std::uint8_t Storage = 0;
  std::uint8_t BytesPerChannel = 1;
  std::uint16_t Dimension = 3;
  std::uint16_t Width = 2, Height = 2, Channels = 3;
};

// Most significant byte first; 474 (0x01DA) becomes 0x01, 0xDA.
void PutBig16(Bytes& B, std::size_t At, std::uint16_t V) {
  B[At] = std::uint8_t(V >> 8);
  B[At + 1] = std::uint8_t(V);
}

void AppendBig32(Bytes& B, std::uint32_t V) {
  B.insert(B.end(), {std::uint8_t(V >> 24), std::uint8_t(V >> 16), std::uint8_t(V >> 8), std::uint8_t(V)});
}

Bytes Header(const THeader& H) {
  // Only the first 12 bytes are set, so the rest of the header stays zero.
  Bytes B(512, 0);
  PutBig16(B, 0, H.Magic);
  B[2] = H.Storage;
  B[3] = H.BytesPerChannel;
  PutBig16(B, 4, H.Dimension);
  PutBig16(B, 6, H.Width);
  PutBig16(B, 8, H.Height);
  PutBig16(B, 10, H.Channels);
  return B;
}

// A verbatim file: Data holds the channels one after another, bottom row first.
Bytes Verbatim(THeader H, const Bytes& Data) {
  H.Storage = 0;
  Bytes B = Header(H);
  B.insert(B.end(), Data.begin(), Data.end());
  return B;
}

// A run-length file from its packed lines, indexed row + channel * height.
Bytes Packed(THeader H, const std::vector<Bytes>& Lines) {
  H.Storage = 1;
  Bytes B = Header(H);
  // Line data starts after the header and two tables of 4 bytes per line (offsets, then lengths);
  // with two lines the first starts at 528.
  std::uint32_t Offset = 512 + static_cast<std::uint32_t>(Lines.size()) * 8;
  for (const Bytes& L : Lines) {
    AppendBig32(B, Offset);
    Offset += static_cast<std::uint32_t>(L.size());
  }
  // The length table follows the whole offset table, so line i's length sits at 512 + 4 * (count +
  // i).
  for (const Bytes& L : Lines)
    AppendBig32(B, static_cast<std::uint32_t>(L.size()));
  for (const Bytes& L : Lines)
    B.insert(B.end(), L.begin(), L.end());
  return B;
}

TEST(SGIGraphic, AcceptsStream) {
  struct TCase {
    const char* Name;
    std::uint16_t Magic;
    std::uint8_t BytesPerChannel;
    std::uint16_t Dimension;
    std::size_t DataBytes;
    bool Expected;
  };
  const std::vector<TCase> Cases{
      {"valid", 474, 1, 3, 1, true},        {"16-bit, dimension 1", 474, 2, 1, 1, true},
      {"wrong magic", 475, 1, 3, 1, false}, {"3 bytes per channel", 474, 3, 3, 1, false},
      {"dimension 0", 474, 1, 0, 1, false}, {"dimension 4", 474, 1, 4, 1, false},
      {"header only", 474, 1, 3, 0, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    THeader H;
    H.Magic = C.Magic;
    H.BytesPerChannel = C.BytesPerChannel;
    H.Dimension = C.Dimension;
    Bytes File = Verbatim(H, Bytes(C.DataBytes, 0));
    File.insert(File.begin(), 3, 0);
    TMemoryStream Stream(File);
    Stream.SetPosition(3);
    EXPECT_EQ(TSGIGraphic::AcceptsStream(Stream), C.Expected);
    EXPECT_EQ(Stream.Position(), 3);
  }
}

TEST(SGIGraphic, ReadProperties) {
  struct TCase {
    std::uint16_t Channels;
    std::uint8_t BytesPerChannel, Storage;
    TColorLayout Layout;
  };
  // Only the low byte of the channel count is used, so 0x0103 reads as three samples; two channels
  // still report clIndexed here although loading refuses them.
  for (const TCase& C : std::vector<TCase>{{1, 1, 0, clIndexed},
                                           {2, 1, 1, clIndexed},
                                           {3, 2, 1, clRGB},
                                           {4, 1, 0, clRGBA},
                                           {0x0103, 1, 0, clRGB}}) {
    SCOPED_TRACE(C.Channels);
    THeader H;
    H.Channels = C.Channels;
    H.BytesPerChannel = C.BytesPerChannel;
    H.Storage = C.Storage;
    H.Width = 300;
    H.Height = 20;
    Bytes File = Header(H);
    TMemoryStream Stream(File);
    TSGIGraphic G;
    // Properties come from the header alone, so no pixel data follows it.
    ASSERT_TRUE(G.ReadProperties(Stream, 0));
    const TImageProperties& P = G.Properties();
    EXPECT_TRUE(P.Flags.Contains(ifMotorolaOrder));
    EXPECT_EQ(P.ImageWidth, 300);
    EXPECT_EQ(P.ImageHeight, 20);
    EXPECT_EQ(P.SampleCount, C.Channels & 0xFF);
    EXPECT_EQ(P.SampleBits, C.BytesPerChannel * 8);
    EXPECT_EQ(P.PixelBits, (C.Channels & 0xFF) * C.BytesPerChannel * 8);
    EXPECT_EQ(P.ColorLayout, C.Layout);
    EXPECT_EQ(P.CompressionKind, C.Storage == 1 ? icRLE : icNone);
  }
  THeader Bad;
  Bad.Magic = 1;
  Bytes File = Header(Bad);
  TMemoryStream Stream(File);
  TSGIGraphic G;
  EXPECT_FALSE(G.ReadProperties(Stream, 0));
}

TEST(SGIGraphic, BlackAndWhite) {
  THeader H;
  H.Channels = 1;
  H.Dimension = 2;
  TSGIGraphic G;
  test::LoadFromBytes(G, Verbatim(H, {1, 2, 3, 4}));
  EXPECT_EQ(G.PixelFormat(), pf8bit);
  ASSERT_EQ(G.Palette().Count(), 256u);
  EXPECT_EQ(G.Palette()[3], (TPaletteEntry{3, 3, 3, 0}));
  // Height is 2, so the second stored row {3, 4} becomes the top row.
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{3, 4}));
  EXPECT_EQ(test::RowBytes(G, 1), (Bytes{1, 2}));

  // Run-length lines give the same bitmap.
  TSGIGraphic R;
  // 0x82 has the high bit set and copies the next 2 bytes literally; 0x01 repeats the following
  // byte once; 0 ends the line.
  test::LoadFromBytes(R, Packed(H, {{0x82, 1, 2, 0}, {0x01, 3, 0x01, 4, 0}}));
  EXPECT_EQ(test::RowBytes(R, 0), (Bytes{3, 4}));
  EXPECT_EQ(test::RowBytes(R, 1), (Bytes{1, 2}));

  // 16-bit samples are reduced to 8 bits (v * 255 div 65535).
  H.BytesPerChannel = 2;
  // The big-endian samples 0xFFFF, 0x8000, 0x0001 and 0x0101 give 255, 127 (32768 * 255 / 65535 =
  // 127.5), 0 and 1.
  test::LoadFromBytes(G, Verbatim(H, {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x01, 0x01, 0x01}));
  EXPECT_EQ(G.PixelFormat(), pf8bit);
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{0, 1}));
  EXPECT_EQ(test::RowBytes(G, 1), (Bytes{255, 127}));
  // With 2 bytes per channel each count is a 16-bit word (0x00 then the count), each sample takes
  // two bytes, and two zero bytes end the line.
  test::LoadFromBytes(R, Packed(H, {{0x00, 0x82, 0xFF, 0xFF, 0x80, 0x00, 0, 0},
                                    {0x00, 0x81, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01, 0, 0}}));
  EXPECT_EQ(test::RowBytes(R, 0), (Bytes{0, 1}));
  EXPECT_EQ(test::RowBytes(R, 1), (Bytes{255, 127}));
}

TEST(SGIGraphic, ColourAndAlpha) {
  THeader H;
  H.Height = 1;
  TSGIGraphic G;
  test::LoadFromBytes(G, Verbatim(H, {10, 11, 20, 21, 30, 31}));
  EXPECT_EQ(G.PixelFormat(), pf24bit);
  // The planes R {10,11}, G {20,21} and B {30,31} are interleaved per pixel in blue, green, red
  // order.
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{30, 20, 10, 31, 21, 11}));

  H.Channels = 4;
  test::LoadFromBytes(G, Verbatim(H, {10, 11, 20, 21, 30, 31, 0, 255}));
  EXPECT_EQ(G.PixelFormat(), pf32bit);
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{30, 20, 10, 0, 31, 21, 11, 255}));
  TSGIGraphic R;
  test::LoadFromBytes(
      R, Packed(H, {{0x82, 10, 11, 0}, {0x82, 20, 21, 0}, {0x82, 30, 31, 0}, {0x81, 0, 0x81, 255, 0}}));
  EXPECT_EQ(test::RowBytes(R, 0), test::RowBytes(G, 0));

  // 16 bits per channel: byte-swapped and reduced to 8 bits, verbatim and packed alike.
  H.Channels = 3;
  H.BytesPerChannel = 2;
  test::LoadFromBytes(G,
                      Verbatim(H, {0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x40, 0x00, 0x01, 0x01, 0xFF, 0xFF}));
  EXPECT_EQ(G.PixelFormat(), pf24bit);
  // R gives 255 and 0, G gives 127 and 63 (16384 * 255 / 65535 = 63.75), B gives 1 and 255; pixel
  // 0 is then {1,127,255}.
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{1, 127, 255, 255, 63, 0}));
  test::LoadFromBytes(R, Packed(H, {{0x00, 0x82, 0xFF, 0xFF, 0x00, 0x00, 0, 0},
                                    {0x00, 0x82, 0x80, 0x00, 0x40, 0x00, 0, 0},
                                    {0x00, 0x01, 0x01, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0, 0}}));
  EXPECT_EQ(test::RowBytes(R, 0), test::RowBytes(G, 0));
}

TEST(SGIGraphic, DamagedFiles) {
  THeader H;
  H.Channels = 1;
  // Verbatim data that ends early reads as zero.
  TSGIGraphic G;
  // The top row is the second stored row, whose second byte is missing.
  test::LoadFromBytes(G, Verbatim(H, {1, 2, 3}));
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{3, 0}));

  // Row offsets outside the file, lengths that lie, lines without terminator: defined rows, no error.
  Bytes File = Packed(H, {{0x82, 1, 2, 0}, {0x7F, 9}});
  File[512] = 0x7F;      // the first row's offset far past the end
  File[512 + 8] = 0xFF;  // the first row's length huge
  File[512 + 12] = 0x7F; // the second row's length huge
  test::LoadFromBytes(G, File);
  // The second stored line is the top row: the run 0x7F of 9 is clipped to the width of 2. The
  // first stored line, the bottom row, has an offset past the end and stays zero.
  EXPECT_EQ(test::RowBytes(G, 0), (Bytes{9, 9}));
  EXPECT_EQ(test::RowBytes(G, 1), (Bytes{0, 0}));
  // Row tables cut short.
  File.resize(512 + 6);
  test::LoadFromBytes(G, File);
  EXPECT_EQ(G.Width(), 2);

  THeader Empty = H;
  Empty.Width = 0;
  // An image without columns is refused before its rows are walked.
  EXPECT_EQ(test::LoadError<TSGIGraphic>(Packed(Empty, {{0x81, 1, 0}, {0}})).find("Invalid image size 0 x "),
            0u);

  // 100 bytes cannot hold the 512-byte header.
  EXPECT_EQ(test::LoadError<TSGIGraphic>(Bytes(100, 0)), "Stream read error");
  THeader Bad = H;
  Bad.Magic = 0x1234;
  EXPECT_EQ(test::LoadError<TSGIGraphic>(Verbatim(Bad, {})),
            "Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format.");
  Bad = H;
  Bad.Channels = 2;
  // Two channels pass the signature check but have no pixel format.
  EXPECT_EQ(test::LoadError<TSGIGraphic>(Verbatim(Bad, {})), "Invalid pixel format");
  Bad.Channels = 5;
  EXPECT_EQ(test::LoadError<TSGIGraphic>(Verbatim(Bad, {})),
            "Sample count per pixel does not correspond to the given color scheme.");
  Bad.Channels = 0;
  EXPECT_EQ(test::LoadError<TSGIGraphic>(Verbatim(Bad, {})),
            "Sample count per pixel does not correspond to the given color scheme.");
  Bad.Channels = 3;
  // Three bytes per channel fails the depth check even with a valid channel count.
  Bad.BytesPerChannel = 3;
  EXPECT_EQ(test::LoadError<TSGIGraphic>(Verbatim(Bad, {})),
            "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.");
  Bad = H;
  Bad.Width = Bad.Height = 65535;
  Bad.Storage = 1;
  // A 65535 x 65535 run-length header with no tables after it must raise EInvalidGraphic.
  EXPECT_THROW(test::LoadFromBytes(G, Header(Bad)), EInvalidGraphic);
}

// Records every notification of one load and returns a copy of them. A load that throws Exception
// is caught, so the lines seen before the failure are still returned.
std::vector<std::string> Sequence(const Bytes& File) {
  TSGIGraphic G;
  test::TNotificationRecorder Recorder(G);
  const auto& Seen = Recorder.Lines;
  try {
    test::LoadFromBytes(G, File);
  } catch (const Exception&) {
  }
  return Seen;
}

TEST(SGIGraphic, NotificationSequence) {
  THeader H;
  // A two-row image reports row progress at 0 and 50 percent, then a closing entry at row 2.
  EXPECT_EQ(Sequence(Verbatim(H, Bytes(12, 1))),
            (std::vector<std::string>{"0 0 - 0 Preparing...", "2 100 r 0 ", "0 0 - 0 Transfering...",
                                      "1 0 r 0 ", "1 50 r 1 ", "2 100 r 2 "}));
  // A failing load still closes the sequence.
  H.Channels = 2;
  // Two channels fail after the preparing stage, so the transfer stage never starts, yet its
  // closing entry is still recorded.
  EXPECT_EQ(Sequence(Verbatim(H, Bytes(12, 1))),
            (std::vector<std::string>{"0 0 - 0 Preparing...", "2 100 r 0 "}));
}

// Run-length rows are decoded on worker threads, a band at a time, and converted in order: the
// image (damaged rows included), the notifications and a cancellation come out as with one thread.
TEST(SGIGraphic, RowsDecodedOnWorkerThreadsLoadAsWithOneThread) {
  struct TCase {
    const char* Name;
    std::uint8_t BytesPerChannel;
    std::uint16_t Channels;
  } Cases[] = {{"rgb", 1, 3}, {"gray", 1, 1}, {"rgba 16-bit", 2, 4}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    THeader H;
    H.Width = 300;
    H.Height = 700;
    H.Channels = C.Channels;
    H.BytesPerChannel = C.BytesPerChannel;
    // Gray images use dimension 2, colour images dimension 3.
    H.Dimension = C.Channels == 1 ? 2 : 3;
    std::vector<Bytes> Lines;
    // Lines are ordered row + channel * height, so there are 700 lines per channel.
    for (std::size_t i = 0; i < std::size_t(H.Height) * C.Channels; ++i) {
      // Literal packets of up to 100 samples, then the closing zero.
      Bytes Line;
      // A width of 300 gives three literal packets of 100 (count byte 0x80 | 100).
      for (std::size_t x = 0; x < H.Width; x += 100) {
        const std::size_t Count = std::min<std::size_t>(100, H.Width - x);
        // For 16-bit samples the zero high byte of the count word comes first.
        Line.insert(Line.end(), C.BytesPerChannel - 1, 0);
        Line.push_back(static_cast<std::uint8_t>(0x80 | Count));
        for (std::size_t k = 0; k < Count; ++k) {
          // The sample's high byte is i and its low byte x + k + 3i (both truncated to 8 bits), so
          // neighbouring lines differ.
          Line.insert(Line.end(), C.BytesPerChannel - 1, static_cast<std::uint8_t>(i));
          Line.push_back(static_cast<std::uint8_t>(x + k + 3 * i));
        }
      }
      Line.insert(Line.end(), C.BytesPerChannel, 0);
      Lines.push_back(Line);
    }
    Lines[350].resize(Lines[350].size() / 2); // a line cut short
    Bytes File = Packed(H, Lines);
    // A line that starts past the end of the file.
    for (std::size_t b = 0; b < 4; ++b)
      File[512 + 4 * 500 + b] = 0x7F;
    // The helper compares this file loaded with threads against a load on one thread.
    test::ExpectLoadsAlikeWithThreads<TSGIGraphic>(File, 400);
  }
}

TEST(SGIGraphic, Corpus) {
  // 16-bit samples are reduced as v * 255 div 65535; the reference takes the high byte.
  test::CheckCorpusFolder<TSGIGraphic>("sgi", {{"hopper16.rgb", 1}});
}

} // namespace
} // namespace pictoria
