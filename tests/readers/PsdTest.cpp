/*
 * Checks the Photoshop document reader, TPSDGraphic, mostly against files built in memory. Psd
 * serializes a TDoc as a 26-byte header, the colour-mode data, a minimal resource block, an empty
 * layer section and the rows of every channel one after another, either raw or as literal PackBits
 * packets preceded by a table of 16-bit byte counts. Decode loads such bytes and returns the RGBA
 * conversion, optionally with the pixel format. Cases cover the signature test, header properties,
 * each colour mode at 8, 16 and 32 bits, palettes, run bounds, error texts, notifications,
 * threaded decoding, cut files and an optional corpus.
 */
#include "graphics/readers/Psd.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "platform/WorkerPool.h"
#include "support/TestSupport.h"
#include "support/ThreadedLoad.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

// PSD numbers are big-endian: Put16 writes the low 16 bits of V high byte first and Put32 writes
// the high half first, so Put32(B, 6) appends 00 00 00 06.
void Put16(Bytes& B, std::uint32_t V) {
  B.push_back(std::uint8_t(V >> 8));
  B.push_back(std::uint8_t(V));
}

void Put32(Bytes& B, std::uint32_t V) {
  Put16(B, V >> 16);
  Put16(B, V & 0xFFFF);
}

enum TMode : std::uint16_t {
  Bitmap = 0,
  Gray = 1,
  Indexed = 2,
  RGB = 3,
  CMYK = 4,
  Multichannel = 7,
  Duotone = 8,
  Lab = 9
};

// Defaults to a 2 x 2 RGB document of 8-bit samples. Cases fill it in field order, width before
// height, though Psd writes height first.
struct TDoc {
  std::uint16_t Channels = 3;
  std::uint32_t Width = 2;
  std::uint32_t Height = 2;
  std::uint16_t Depth = 8;
  std::uint16_t Mode = RGB;
  Bytes ModeData;
  // The file's row data: Channels x Height rows of (Width x Depth + 7) / 8 bytes, channel by channel.
  std::vector<Bytes> Rows;
};

// Literal PackBits packets (at most 128 bytes each).
Bytes PackLiteral(const Bytes& Row) {
  Bytes P;
  for (std::size_t i = 0; i < Row.size(); i += 128) {
    std::size_t N = std::min<std::size_t>(128, Row.size() - i);
    P.push_back(std::uint8_t(N - 1));
    P.insert(P.end(), Row.begin() + i, Row.begin() + i + N);
  }
  return P;
}

// With empty mode data the image data begin at byte 50: 26 bytes of header, 4 of mode-data length,
// 10 of resources, 8 of layers and 2 of compression; tests below use that offset. Signature and
// Version let the signature test write other values.
Bytes Psd(const TDoc& D, bool PackBits, const char* Signature = "8BPS", std::uint16_t Version = 1) {
  Bytes B(Signature, Signature + 4);
  Put16(B, Version);
  B.insert(B.end(), 6, 0);
  Put16(B, D.Channels);
  Put32(B, D.Height);
  Put32(B, D.Width);
  Put16(B, D.Depth);
  Put16(B, D.Mode);
  Put32(B, std::uint32_t(D.ModeData.size()));
  B.insert(B.end(), D.ModeData.begin(), D.ModeData.end());
  Put32(B, 6); // image resources
  B.insert(B.end(), {'8', 'B', 'I', 'M', 0, 0});
  Put32(B, 4); // layers and masks
  Put32(B, 0);
  Put16(B, PackBits ? 1 : 0);
  if (PackBits) {
    // Every row is packed first because all byte counts, one per row of every channel, come before
    // any packed data.
    std::vector<Bytes> Packed;
    for (const Bytes& R : D.Rows)
      Packed.push_back(PackLiteral(R));
    for (const Bytes& P : Packed)
      Put16(B, std::uint32_t(P.size()));
    for (const Bytes& P : Packed)
      B.insert(B.end(), P.begin(), P.end());
  } else {
    for (const Bytes& R : D.Rows)
      B.insert(B.end(), R.begin(), R.end());
  }
  return B;
}

TRGBAImage Decode(const Bytes& File, TPixelFormat* Format = nullptr) {
  TPSDGraphic G;
  TMemoryStream Stream(File);
  G.LoadFromStream(Stream);
  if (Format) *Format = G.PixelFormat();
  return G.ToRGBA();
}

// Each file sits after three other bytes and the stream starts at 3, so AcceptsStream must read
// from the current position and return to it. The 26-byte header alone is not accepted.
TEST(PSDGraphic, AcceptsStreamNeedsTheSignatureInAnyCaseAndVersion1AndRestoresThePosition) {
  TDoc D;
  D.Rows.assign(6, Bytes(2, 0));
  Bytes Good = Psd(D, false);
  struct TCase {
    const char* Name;
    Bytes File;
    bool Expected;
  } Cases[] = {
      {"good", Good, true},
      {"lower case", Psd(D, false, "8bps"), true},
      {"version 2", Psd(D, false, "8BPS", 2), false},
      {"other signature", Psd(D, false, "8BIM"), false},
      {"26 bytes", Bytes(Good.begin(), Good.begin() + 26), false},
  };
  for (const TCase& C : Cases) {
    Bytes File{1, 2, 3};
    File.insert(File.end(), C.File.begin(), C.File.end());
    TMemoryStream Stream(File);
    Stream.SetPosition(3);
    EXPECT_EQ(TPSDGraphic::AcceptsStream(Stream), C.Expected) << C.Name;
    EXPECT_EQ(Stream.Position(), 3) << C.Name;
  }
}

// Of five CMYK channels four are samples, so 4 x 16 = 64 bits a pixel. ReadProperties must stop at
// byte 50, after the compression word, where the byte counts begin.
TEST(PSDGraphic, ReadPropertiesParsesTheHeaderAndWalksToTheImageData) {
  TDoc D;
  D.Channels = 5;
  D.Mode = CMYK;
  D.Depth = 16;
  D.Width = 3;
  D.Height = 1;
  D.Rows.assign(5, Bytes(6, 0));
  Bytes File = Psd(D, true);
  TPSDGraphic G;
  TMemoryStream Stream(File);
  ASSERT_TRUE(G.ReadProperties(Stream, 0));
  const TImageProperties& P = G.Properties();
  EXPECT_EQ(P.ColorLayout, clCMYK);
  EXPECT_EQ(P.ChannelCount, 5);
  EXPECT_EQ(P.SampleCount, 4);
  EXPECT_EQ(P.SampleBits, 16);
  EXPECT_EQ(P.PixelBits, 64);
  EXPECT_EQ(P.ImageWidth, 3);
  EXPECT_EQ(P.ImageHeight, 1);
  EXPECT_EQ(P.CompressionKind, icPackBits);
  EXPECT_TRUE(P.Flags.Contains(ifMotorolaOrder));
  EXPECT_EQ(Stream.Position(), 26 + 4 + 10 + 8 + 2);
}

// Variants, each as raw and run-length data: pixel format and the decoded pixels.
TEST(PSDGraphic, VariantsLoadToTheirBitmaps) {
  struct TCase {
    const char* Name;
    TDoc Doc;
    TPixelFormat Format;
    std::vector<Bytes> Pixels; // RGBA of pixels (0,0), (1,0), (0,1)
  };
  // The table is planar: entry i has red at i, green at 256 + i and blue at 512 + i.
  Bytes IndexedTable(768, 0);
  IndexedTable[1] = 200;       // red of entry 1
  IndexedTable[256 + 1] = 100; // green of entry 1
  IndexedTable[512 + 2] = 50;  // blue of entry 2
  // Rows are per channel: in the rgb case red is {1, 2}, {3, 4}, green {5, 6}, {7, 8} and blue {9,
  // 10}, {11, 12}, so pixel (0, 0) is 1, 5, 9. A fourth RGB channel becomes alpha and a fifth is
  // left out; a fifth CMYK channel adds no alpha. Indexed pixel (0, 0) holds index 1, giving 200,
  // 100, 0. At 16 bits 0xFF00 gives 254 and 0x8000 gives 127.
  std::vector<TCase> Cases = {
      // Bitmap mode: 1 bit set is black; row bytes are padded to a whole byte.
      {"bitmap",
       {1, 9, 2, 1, Bitmap, {}, {{0x80, 0x80}, {0x00, 0x00}}},
       pf1bit,
       {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}}},
      {"gray",
       {1, 2, 2, 8, Gray, {}, {{10, 20}, {30, 40}}},
       pf8bit,
       {{10, 10, 10, 255}, {20, 20, 20, 255}, {30, 30, 30, 255}}},
      {"duotone",
       {1, 2, 2, 8, Duotone, Bytes(40, 7), {{10, 20}, {30, 40}}},
       pf8bit,
       {{10, 10, 10, 255}, {20, 20, 20, 255}, {30, 30, 30, 255}}},
      {"gray 16-bit",
       {1, 2, 2, 16, Gray, {}, {{0xFF, 0xFF, 0xFF, 0x00}, {0x80, 0x00, 0x00, 0x00}}},
       pf8bit,
       {{255, 255, 255, 255}, {254, 254, 254, 255}, {127, 127, 127, 255}}},
      {"indexed",
       {1, 2, 2, 8, Indexed, IndexedTable, {{1, 2}, {0, 1}}},
       pf8bit,
       {{200, 100, 0, 255}, {0, 0, 50, 255}, {0, 0, 0, 255}}},
      {"rgb",
       {3, 2, 2, 8, RGB, {}, {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}}},
       pf24bit,
       {{1, 5, 9, 255}, {2, 6, 10, 255}, {3, 7, 11, 255}}},
      {"rgb + alpha + extra",
       {5,
        2,
        2,
        8,
        RGB,
        {},
        {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {0, 128}, {255, 64}, {99, 99}, {99, 99}}},
       pf32bit,
       {{1, 5, 9, 0}, {2, 6, 10, 128}, {3, 7, 11, 255}}},
      {"rgb 16-bit",
       {3, 2, 1, 16, RGB, {}, {{0xFF, 0x00, 0x12, 0x34}, {0xFF, 0xFF, 0, 0}, {0, 0, 0x80, 0x00}}},
       pf24bit,
       {{254, 255, 0, 255}, {18, 0, 127, 255}}},
      // Stored inverted: 255 is no ink. Pixel (0,0) has no ink, (1,0) full black, (0,1) full cyan.
      {"cmyk + extra",
       {5,
        2,
        2,
        8,
        CMYK,
        {},
        {{255, 255},
         {0, 255},
         {255, 255},
         {255, 255},
         {255, 255},
         {255, 255},
         {255, 0},
         {255, 255},
         {1, 2},
         {3, 4}}},
       pf24bit,
       {{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 255, 255, 255}}},
      // Cyan stored as 00 FF (after inversion 0xFF00 of ink), so byte order decides the red.
      {"cmyk 16-bit",
       {4, 2, 1, 16, CMYK, {}, {{0x00, 0xFF, 0xFF, 0xFF}, Bytes(4, 0xFF), Bytes(4, 0xFF), Bytes(4, 0xFF)}},
       pf24bit,
       {{1, 255, 255, 255}, {255, 255, 255, 255}}},
      {"lab",
       {3, 2, 1, 8, Lab, {}, {{255, 0}, {128, 128}, {128, 128}}},
       pf24bit,
       {{255, 255, 255, 255}, {0, 0, 0, 255}}},
  };
  for (const TCase& C : Cases) {
    for (bool PackBits : {false, true}) {
      SCOPED_TRACE(std::string(C.Name) + (PackBits ? " (run-length)" : " (raw)"));
      TPixelFormat Format = pfDevice;
      TRGBAImage Image;
      ASSERT_NO_THROW(Image = Decode(Psd(C.Doc, PackBits), &Format));
      EXPECT_EQ(Format, C.Format);
      ASSERT_EQ(Image.Width, int(C.Doc.Width));
      ASSERT_EQ(Image.Height, int(C.Doc.Height));
      const int Points[3][2] = {{0, 0}, {1, 0}, {0, 1}};
      for (std::size_t i = 0; i < C.Pixels.size(); ++i)
        EXPECT_EQ(test::RGBAPixel(Image, Points[i][0], Points[i][1]), C.Pixels[i]) << "pixel " << i;
    }
  }
}

// One byte 0x0F gives eight pixels; white sits at index 0 and black at 1, matching ifWhiteIsZero,
// so a set bit is black.
TEST(PSDGraphic, BitmapModePaletteHasWhiteFirst) {
  TPSDGraphic G;
  Bytes File = Psd({1, 8, 1, 1, Bitmap, {}, {{0x0F}}}, false);
  TMemoryStream Stream(File);
  G.LoadFromStream(Stream);
  ASSERT_EQ(G.Palette().Count(), 2u);
  EXPECT_EQ(G.Palette()[0], (TPaletteEntry{255, 255, 255, 0}));
  EXPECT_EQ(G.Palette()[1], (TPaletteEntry{0, 0, 0, 0}));
  EXPECT_TRUE(G.Properties().Flags.Contains(ifWhiteIsZero));
}

// Only the first 768 of the 2000 bytes form the palette: entry 255 comes from offsets 255, 511 and
// 767, and the 1 at offset 768 lands nowhere. The entry's alpha is 0 while the RGBA pixel gets
// 255.
TEST(PSDGraphic, LongColourModeDataCannotOverflowThePalette) {
  Bytes Table(2000, 0);
  Table[255] = 77;       // red of entry 255
  Table[256 + 255] = 66; // green of entry 255
  Table[512 + 255] = 55; // blue of entry 255
  Table[768] = 1;        // beyond the table
  TPSDGraphic G;
  Bytes File = Psd({1, 1, 1, 8, Indexed, Table, {{255}}}, true);
  TMemoryStream Stream(File);
  G.LoadFromStream(Stream);
  ASSERT_EQ(G.Palette().Count(), 256u);
  EXPECT_EQ(G.Palette()[255], (TPaletteEntry{77, 66, 55, 0}));
  EXPECT_EQ(test::RGBAPixel(G.ToRGBA(), 0, 0), (Bytes{77, 66, 55, 255}));
}

// The document has no rows, so its last byte is the low byte of the compression word, and setting
// it to 1 selects PackBits. Byte counts 2 and 2 follow, then each row's run, which is longer than
// the row. The decoder must stop at the end of the 2-byte row and take the next row from its own
// data, so row 1 is all 6.
TEST(PSDGraphic, RunLengthRowsStayInsideTheirRows) {
  // Each row of a 2 x 2 gray image claims a run of 128 bytes.
  Bytes File = Psd({1, 2, 2, 8, Gray, {}, {}}, false);
  File.back() = 1; // run-length
  File.insert(File.end(), {0, 2, 0, 2, 0x81, 5, 0x81, 6});
  TRGBAImage Image = Decode(File);
  EXPECT_EQ(test::RGBAPixel(Image, 1, 0), (Bytes{5, 5, 5, 255}));
  EXPECT_EQ(test::RGBAPixel(Image, 0, 1), (Bytes{6, 6, 6, 255}));
  EXPECT_EQ(test::RGBAPixel(Image, 1, 1), (Bytes{6, 6, 6, 255}));
}

// The byte at offset 50 is the high byte of the first count. 65535 x 65535 is far above the
// 268435456-pixel limit, and a width of 0x80000000 is read as a signed number, hence -2147483648.
TEST(PSDGraphic, FailureTexts) {
  TDoc Rgb{3, 2, 2, 8, RGB, {}, {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}}};
  Bytes Truncated = Psd(Rgb, false);
  Truncated.resize(Truncated.size() - 3);
  Bytes TruncatedRle = Psd(Rgb, true);
  TruncatedRle.resize(TruncatedRle.size() - 3);
  Bytes LyingCounts = Psd(Rgb, true);
  LyingCounts[26 + 4 + 10 + 8 + 2] = 0x40; // first row claims 16 KB
  TDoc Huge = Rgb;
  Huge.Width = Huge.Height = 65535;
  TDoc Wide = Rgb;
  Wide.Width = 0x80000000u;
  // 32 bits are floats; 24 bits per channel are no Photoshop depth.
  TDoc NoColumns = Rgb;
  NoColumns.Width = 0;
  NoColumns.Height = 0x7FFFFFFF;
  TDoc Float = Rgb;
  Float.Depth = 24;
  // Float channels are read for gray and RGB documents only, as Photoshop writes them.
  TDoc FloatCmyk{4, 1, 1, 32, CMYK, {}, {Bytes(4, 0), Bytes(4, 0), Bytes(4, 0), Bytes(4, 0)}};
  TDoc Nibbles = Rgb;
  Nibbles.Depth = 4;
  // Too few channels for the layout: none at all for gray (its rows have no byte counts), two for RGB.
  TDoc NoChannels{0, 2, 1024, 16, Gray, {}, {}};
  TDoc TwoChannels = Rgb;
  TwoChannels.Channels = 2;
  struct TCase {
    const char* Name;
    Bytes File;
    std::string Message;
  } Cases[] = {
      {"signature", Psd(Rgb, false, "8BPX"),
       "Cannot load image. Invalid or unexpected PSD or PDD image format."},
      {"header cut off", Bytes{'8', 'B', 'P', 'S', 0, 1}, "Stream read error"},
      {"raw data cut off", Truncated, "Stream read error"},
      {"packed data cut off", TruncatedRle, "Stream read error"},
      {"byte counts beyond the file", LyingCounts, "Stream read error"},
      {"65535 x 65535", Psd(Huge, false),
       "Image too large: 65535 x 65535 pixels exceeds the limit of 268435456 pixels."},
      {"negative width", Psd(Wide, false), "Invalid image size -2147483648 x 2."},
      {"no columns, 2^31 - 1 rows", Psd(NoColumns, false), "Invalid image size 0 x 2147483647."},
      {"24-bit samples", Psd(Float, false),
       "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
      {"32-bit cmyk", Psd(FloatCmyk, false),
       "Cannot load image. 32 bits per sample are not supported for PSD or PDD files."},
      {"4-bit samples", Psd(Nibbles, false),
       "Cannot load image. 4 bits per sample are not supported for PSD or PDD files."},
      {"gray without channels, packed", Psd(NoChannels, true), "Invalid pixel format"},
      {"gray without channels", Psd(NoChannels, false), "Invalid pixel format"},
      {"RGB with two channels", Psd(TwoChannels, false), "Invalid pixel format"},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(test::LoadError<TPSDGraphic>(C.File), C.Message) << C.Name;
}

using TEvent = test::TNotification;

// Failures are swallowed so the notifications of a failed load can be compared too; Events refers
// to the recorder's list and is copied on return.
std::vector<TEvent> LoadEvents(const Bytes& File) {
  TPSDGraphic G;
  test::TNotificationRecorder Recorder(G);
  const auto& Events = Recorder.Events;
  TMemoryStream Stream(File);
  try {
    G.LoadFromStream(Stream);
  } catch (const Exception&) {
  }
  return Events;
}

// Only the first channel is shown: pixels 0 to 3 must have red 1, 2, 3, 4 and alpha 255, even with
// a second channel present. For Indexed the palette's red plane is i * 10, so index 3 shows 30. In
// the 16-bit case 0x0110 to 0x0440 scale to 1 to 4, e.g. 1088 * 255 / 65535 = 4.2.
TEST(PSDGraphic, GrayIndexedAndSmallMultichannelDocumentsShowTheirFirstChannel) {
  struct TCase {
    const char* Name;
    TDoc Doc;
    TPixelFormat Format;
  } Cases[] = {
      {"gray with alpha", {2, 2, 2, 8, Gray, {}, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}}, pf8bit},
      {"gray with two more channels",
       {3, 2, 2, 8, Gray, {}, {{1, 2}, {3, 4}, {9, 9}, {9, 9}, {9, 9}, {9, 9}}},
       pf8bit},
      {"indexed with alpha", {2, 2, 2, 8, Indexed, Bytes(768, 0), {{1, 2}, {3, 4}, {5, 6}, {7, 8}}}, pf8bit},
      {"one-channel multichannel", {1, 2, 2, 8, Multichannel, {}, {{1, 2}, {3, 4}}}, pf8bit},
      {"two-channel multichannel", {2, 2, 2, 8, Multichannel, {}, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}}, pf8bit},
      {"16-bit gray with alpha",
       {2, 2, 2, 16, Gray, {}, {{1, 0x10, 2, 0x20}, {3, 0x30, 4, 0x40}, {5, 0, 6, 0}, {7, 0, 8, 0}}},
       pf8bit},
  };
  for (TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The cases are not const, so each Indexed palette is filled in here before the file is built.
    if (C.Doc.Mode == Indexed)
      for (int i = 0; i < 256; ++i)
        C.Doc.ModeData[i] = static_cast<std::uint8_t>(i * 10); // red plane
    for (const bool PackBits : {false, true}) {
      TPixelFormat Format = pfDevice;
      const TRGBAImage Image = Decode(Psd(C.Doc, PackBits), &Format);
      EXPECT_EQ(Format, C.Format);
      const int Expected[4] = {1, 2, 3, 4};
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Image.Pixels[i * 4], C.Doc.Mode == Indexed ? Expected[i] * 10 : Expected[i]) << i;
      EXPECT_EQ(Image.Pixels[3], 255);
    }
  }
}

// Run-length RGB has a "Loading data..." phase before the transfer and raw gray does not; the
// transfer reports 0 and then 50 percent for its two rows.
TEST(PSDGraphic, NotificationSequences) {
  TDoc Rgb{3, 2, 2, 8, RGB, {}, {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}}};
  EXPECT_EQ(LoadEvents(Psd(Rgb, true)), (std::vector<TEvent>{{psStarting, 0, false, "Preparing..."},
                                                             {psEnding, 0, false, ""},
                                                             {psStarting, 0, false, "Loading data..."},
                                                             {psEnding, 0, false, ""},
                                                             {psStarting, 0, false, "Transfering..."},
                                                             {psRunning, 0, true, ""},
                                                             {psRunning, 50, true, ""},
                                                             {psEnding, 0, false, ""}}));
  TDoc GrayDoc{1, 2, 2, 8, Gray, {}, {{1, 2}, {3, 4}}};
  EXPECT_EQ(LoadEvents(Psd(GrayDoc, false)), (std::vector<TEvent>{{psStarting, 0, false, "Preparing..."},
                                                                  {psEnding, 0, false, ""},
                                                                  {psStarting, 0, false, "Transfering..."},
                                                                  {psRunning, 0, true, ""},
                                                                  {psRunning, 50, true, ""},
                                                                  {psEnding, 0, false, ""}}));
  // A row that fails still closes the transfer phase.
  Bytes Cut = Psd(GrayDoc, false);
  // Dropping the last byte breaks row 1: its running event is missing, yet the ending event still
  // comes.
  Cut.pop_back();
  EXPECT_EQ(LoadEvents(Cut), (std::vector<TEvent>{{psStarting, 0, false, "Preparing..."},
                                                  {psEnding, 0, false, ""},
                                                  {psStarting, 0, false, "Transfering..."},
                                                  {psRunning, 0, true, ""},
                                                  {psEnding, 0, false, ""}}));
}

// Corpus files against their reference decodes; the manifest notes say where the reader differs.
// Run-length rows of every channel are decoded on worker threads, a band at a time, and converted in
// order: the image, the notifications and a cancellation come out as with one thread.
TEST(PSDGraphic, RowsDecodedOnWorkerThreadsLoadAsWithOneThread) {
  // 300 x 700 documents with 3 or 4 channels; each byte depends on x and on the row index i, so
  // rows mixed up between channels or bands would show.
  struct TCase {
    const char* Name;
    std::uint16_t Channels, Depth, Mode;
  } Cases[] = {{"rgb", 3, 8, RGB}, {"cmyk", 4, 8, CMYK}, {"rgb 16-bit", 3, 16, RGB}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDoc D{C.Channels, 300, 700, C.Depth, C.Mode, {}, {}};
    for (std::size_t i = 0; i < std::size_t(D.Channels) * D.Height; ++i) {
      Bytes Row(D.Width * D.Depth / 8);
      for (std::size_t x = 0; x < Row.size(); ++x)
        Row[x] = static_cast<std::uint8_t>(x * 3 + i * 7);
      D.Rows.push_back(Row);
    }
    const Bytes File = Psd(D, true);
    test::ExpectLoadsAlikeWithThreads<TPSDGraphic>(File, 400);
  }
}

// Skipped without a corpus folder. Tolerance -1 compares only the size; IgnoreAlpha skips every
// fourth byte, the alpha of each RGBA pixel.
TEST(PSDGraphic, CorpusFilesMatchTheirReferences) {
  std::string Dir = test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "corpus folder not present";
  struct TCase {
    const char* File;
    int Tolerance; // per sample; -1: only the size is compared
    bool IgnoreAlpha;
    const char* Error; // expected message, or null
  } Cases[] = {
      {"bitmap.psd", 0, false, nullptr},
      {"long-layer-names.psd", 0, false, nullptr},
      {"indexed.psd", 0, false, nullptr},
      {"rgb-gimp-2.8.10.psd", 0, false, nullptr},
      {"input.psd", 0, false, nullptr},
      {"rgba.psd", 0, false, nullptr},
      {"hopper.psd", 0, false, nullptr},
      {"Photoshop.psd", 0, false, nullptr},
      {"cmyk8_testcard.psd", -1, false, nullptr}, // CMYK formula differs from the reference's
      {"laba_8bit.psd", -1, false, nullptr},      // simplified L*a*b* formula
      {"rgb16-raw-affinityphoto-1.8.5.psd", 1, false, nullptr},
      // The reference ignores the fourth channel, which is used as alpha here.
      {"argb16-raw-affinityphoto-1.8.5.psd", 1, true, nullptr},
      {"16bit-rle.psd", 1, false, nullptr},
      // Its Dot Gain 20% profile is applied at 16 bits, before the reduction; the reference ignores it.
      {"16bit_grayscale.psd", -1, false, nullptr},
      {"birthday.pdd", 0, false, nullptr},
      // Gray with alpha and two-channel multichannel documents show their first channel.
      {"testcard_graya8.psd", 0, true, nullptr},
      // The reference reads this file's pixels from the wrong place (see the conformance test).
      {"mch2-8bits.psd", -1, false, nullptr},
      // Linear float channels are encoded for display; the reference clamps them unencoded.
      {"32bit5x5.psd", -1, false, nullptr},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.File);
    std::string Path = Dir + "/psd/" + C.File;
    TPSDGraphic G;
    try {
      G.LoadFromFile(Path);
    } catch (const Exception& E) {
      // With no expected error the message is compared with an empty text, so any failure with a
      // message fails the case; the loop then moves on.
      EXPECT_EQ(C.Error ? C.Error : "", E.Message());
      continue;
    }
    ASSERT_EQ(C.Error, nullptr) << "loaded";
    auto Ref = test::ReadPAM(Path + ".ref.pam");
    ASSERT_TRUE(Ref.has_value());
    TRGBAImage Got = G.ToRGBA();
    ASSERT_EQ(Got.Width, Ref->Width);
    ASSERT_EQ(Got.Height, Ref->Height);
    if (C.Tolerance < 0) continue;
    std::size_t Bad = 0;
    for (std::size_t i = 0; i < Got.Pixels.size(); ++i)
      if (!(C.IgnoreAlpha && i % 4 == 3) && std::abs(int(Got.Pixels[i]) - int(Ref->Pixels[i])) > C.Tolerance)
        ++Bad;
    EXPECT_EQ(Bad, 0u);
  }
}

} // namespace
} // namespace pictoria

namespace pictoria {
namespace {

// Width 0 with 2^31 - 1 rows must be refused by its size in both encodings, though the file holds
// no rows or byte counts.
TEST(PSDGraphic, AWidthOfZeroWithAHugeHeightIsRefusedAtOnce) {
  TDoc D;
  D.Width = 0;
  D.Height = 0x7FFFFFFF;
  for (bool PackBits : {false, true}) {
    SCOPED_TRACE(PackBits);
    EXPECT_EQ(test::LoadError<TPSDGraphic>(Psd(D, PackBits)), "Invalid image size 0 x 2147483647.");
  }
}

} // namespace
// A 3 x 4 raw gray document with rows 10 + y, 20 + y, 30 + y; cutting 4 of its 12 data bytes
// leaves rows 0 and 1 whole and two bytes of row 2, so the band {0, 2} must match the whole file's
// decode.
TEST(PSDGraphic, RawRowsCutShortKeepTheRowsReadBeforeTheCut) {
  TDoc D;
  D.Channels = 1;
  D.Mode = Gray;
  D.Width = 3;
  D.Height = 4;
  for (std::uint8_t y = 0; y < 4; ++y)
    D.Rows.push_back({std::uint8_t(10 + y), std::uint8_t(20 + y), std::uint8_t(30 + y)});
  const Bytes Whole = Psd(D, false);
  const Bytes Cut(Whole.begin(), Whole.end() - 4);
  test::ExpectPartialLoad<TPSDGraphic>(Whole, Cut, "Stream read error", TRowBand{0, 2});
}

} // namespace pictoria

namespace pictoria {
namespace {

// Big-endian 32-bit floats of a row.
Bytes Floats(std::initializer_list<float> Values) {
  Bytes B;
  B.reserve(Values.size() * 4);
  for (float V : Values) {
    const std::uint32_t W = std::bit_cast<std::uint32_t>(V);
    for (int Shift = 24; Shift >= 0; Shift -= 8)
      B.push_back(std::uint8_t(W >> Shift));
  }
  return B;
}

TEST(PSDGraphic, FloatDocumentsAreEncodedForDisplay) {
  // 32-bit documents hold linear light: 0.5 shows as 188 (sRGB), values outside 0..1 are clamped.
  const Bytes Red = Floats({1.0f, 0.5f}), Green = Floats({0.0f, 2.0f}), Blue = Floats({-1.0f, 0.0f});
  for (const bool PackBits : {false, true}) {
    TPixelFormat Format = pfDevice;
    const TRGBAImage Rgb = Decode(Psd({3, 2, 1, 32, RGB, {}, {Red, Green, Blue}}, PackBits), &Format);
    EXPECT_EQ(Format, pf24bit);
    EXPECT_EQ(test::RGBAPixel(Rgb, 0, 0), (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(test::RGBAPixel(Rgb, 1, 0), (std::vector<std::uint8_t>{188, 255, 0, 255}));
    const TRGBAImage GrayImage =
        Decode(Psd({1, 2, 1, 32, Gray, {}, {Floats({0.5f, 0.0031308f})}}, PackBits), &Format);
    EXPECT_EQ(Format, pf8bit);
    EXPECT_EQ(test::RGBAPixel(GrayImage, 0, 0)[0], 188);
    EXPECT_EQ(test::RGBAPixel(GrayImage, 1, 0)[0], 10);
  }
}

} // namespace
} // namespace pictoria
