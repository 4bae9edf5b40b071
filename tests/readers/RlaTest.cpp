/*
 * Tests the RLA reader against files built in memory. THeader fields are written big-endian at
 * fixed offsets of a 740-byte header, followed by a table of row offsets and, for each row, every
 * channel as a 16-bit length plus packet bytes. Decode loads a file and returns RGBA pixels. The
 * tests cover acceptance, header parsing, row order, mattes, wide channels, gamma, error texts,
 * notifications, corpus files and partial loads.
 */
#include "graphics/readers/Rla.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct THeader {
  std::int16_t Left = 0, Right = 1, Bottom = 1, Top = 0; // active window; Bottom > Top: top row first
  std::uint16_t ColorChannels = 3, MatteChannels = 0, Bits = 8, MatteBits = 8;
  // AcceptsStream requires this revision value; a revision of 0 is refused.
  std::uint16_t Revision = 0xFFFE;
  std::string Gamma = "1.0";
  std::string Channel = "rgb";
};

// Overwrites two bytes in place, high byte first.
void Put16(Bytes& B, std::size_t Offset, std::uint32_t V) {
  B[Offset] = std::uint8_t(V >> 8);
  B[Offset + 1] = std::uint8_t(V);
}

// Literal packets: a negative count -n followed by n bytes.
Bytes Pack(const Bytes& Channel) {
  Bytes P;
  for (std::size_t i = 0; i < Channel.size(); i += 128) {
    std::size_t N = std::min<std::size_t>(128, Channel.size() - i);
    P.push_back(std::uint8_t(256 - N));
    P.insert(P.end(), Channel.begin() + i, Channel.begin() + i + N);
  }
  return P;
}

// The file: header, row offset table, and for every stored row its channels (in file layout), each
// packed as literals unless given as ready packets.
Bytes Rla(const THeader& H, const std::vector<std::vector<Bytes>>& Rows, bool Packed = false) {
  // Every header field not set below stays zero, including the text padding, so the copied strings
  // end in zero bytes.
  Bytes B(740, 0);
  Put16(B, 8, std::uint16_t(H.Left));
  Put16(B, 10, std::uint16_t(H.Right));
  Put16(B, 12, std::uint16_t(H.Bottom));
  Put16(B, 14, std::uint16_t(H.Top));
  Put16(B, 20, H.ColorChannels);
  Put16(B, 22, H.MatteChannels);
  Put16(B, 26, H.Revision);
  // The gamma text is cut to 16 bytes and the channel text to 32.
  std::memcpy(&B[28], H.Gamma.data(), std::min<std::size_t>(H.Gamma.size(), 16));
  std::memcpy(&B[580], H.Channel.data(), std::min<std::size_t>(H.Channel.size(), 32));
  Put16(B, 658, H.Bits);
  Put16(B, 662, H.MatteBits);
  // The table holds one 4-byte big-endian absolute offset per row, filled in as each row is
  // appended.
  std::size_t TableAt = B.size();
  B.resize(B.size() + 4 * Rows.size());
  for (std::size_t r = 0; r < Rows.size(); ++r) {
    std::uint32_t Offset = std::uint32_t(B.size());
    B[TableAt + 4 * r] = std::uint8_t(Offset >> 24);
    B[TableAt + 4 * r + 1] = std::uint8_t(Offset >> 16);
    B[TableAt + 4 * r + 2] = std::uint8_t(Offset >> 8);
    B[TableAt + 4 * r + 3] = std::uint8_t(Offset);
    for (const Bytes& Channel : Rows[r]) {
      Bytes P = Packed ? Channel : Pack(Channel);
      // The packet length is stored big-endian in 16 bits.
      B.push_back(std::uint8_t(P.size() >> 8));
      B.push_back(std::uint8_t(P.size()));
      B.insert(B.end(), P.begin(), P.end());
    }
  }
  return B;
}

// Load errors propagate as exceptions. Format is filled only when a pointer is given.
TRGBAImage Decode(const Bytes& File, TPixelFormat* Format = nullptr) {
  TRLAGraphic G;
  TMemoryStream Stream(File);
  G.LoadFromStream(Stream);
  if (Format) *Format = G.PixelFormat();
  return G.ToRGBA();
}

// Two rows of two pixels: red, green, blue channels per row.
const std::vector<std::vector<Bytes>> RGBRows = {{{10, 20}, {30, 40}, {50, 60}},
                                                 {{11, 21}, {31, 41}, {51, 61}}};

// Two leading bytes put the header at position 2. Acceptance must read from there and then restore
// the position. A file holding only the 740-byte header is refused.
TEST(RLAGraphic, AcceptsStreamNeedsRevisionAndRgbOrXyzAndRestoresThePosition) {
  THeader Xyz, Upper, Other, OldRevision;
  Xyz.Channel = "xyz";
  Upper.Channel = "RGB";
  Other.Channel = "rgba";
  OldRevision.Revision = 0;
  Bytes HeaderOnly = Rla(THeader{}, {});
  struct TCase {
    const char* Name;
    Bytes File;
    bool Expected;
  } Cases[] = {
      {"rgb", Rla(THeader{}, RGBRows), true},
      {"xyz", Rla(Xyz, RGBRows), true},
      {"RGB", Rla(Upper, RGBRows), true},
      {"rgba", Rla(Other, RGBRows), false},
      {"revision", Rla(OldRevision, RGBRows), false},
      {"740 bytes", HeaderOnly, false},
  };
  for (const TCase& C : Cases) {
    Bytes File{7, 7};
    File.insert(File.end(), C.File.begin(), C.File.end());
    TMemoryStream Stream(File);
    Stream.SetPosition(2);
    EXPECT_EQ(TRLAGraphic::AcceptsStream(Stream), C.Expected) << C.Name;
    EXPECT_EQ(Stream.Position(), 2) << C.Name;
  }
}

// Width is Right - Left + 1 = 10. Height is Top - Bottom + 1 = 6, with Bottom below Top marking
// the file as bottom-up. The leading space in " 2.2" is accepted.
TEST(RLAGraphic, ReadPropertiesParsesTheHeader) {
  THeader H;
  H.Left = -2;
  H.Right = 7;
  H.Bottom = -3;
  H.Top = 2;
  H.MatteChannels = 1;
  H.Gamma = " 2.2";
  Bytes File = Rla(H, {});
  TRLAGraphic G;
  TMemoryStream Stream(File);
  ASSERT_TRUE(G.ReadProperties(Stream, 0));
  const TImageProperties& P = G.Properties();
  EXPECT_EQ(P.ImageWidth, 10);
  EXPECT_EQ(P.ImageHeight, 6);
  EXPECT_TRUE(P.IsBottomUp);
  EXPECT_EQ(P.ColorLayout, clRGBA);
  EXPECT_EQ(P.SampleCount, 4);
  EXPECT_EQ(P.SampleBits, 8);
  EXPECT_EQ(P.PixelBits, 32);
  EXPECT_FLOAT_EQ(P.Gamma, 2.2f);
  EXPECT_EQ(P.CompressionKind, icRLE);
  EXPECT_TRUE(P.Flags.Contains(ifMotorolaOrder));
  EXPECT_EQ(Stream.Position(), 740);
}

TEST(RLAGraphic, RowOrderFollowsTheActiveWindow) {
  THeader TopDown, BottomUp;
  // Bottom below Top turns the order around, so the first stored row becomes the bottom row.
  BottomUp.Bottom = 0;
  BottomUp.Top = 1;
  TPixelFormat Format = pfDevice;
  TRGBAImage A = Decode(Rla(TopDown, RGBRows), &Format);
  EXPECT_EQ(Format, pf24bit);
  EXPECT_EQ(test::RGBAPixel(A, 0, 0), (Bytes{10, 30, 50, 255}));
  EXPECT_EQ(test::RGBAPixel(A, 1, 1), (Bytes{21, 41, 61, 255}));
  TRGBAImage B = Decode(Rla(BottomUp, RGBRows));
  EXPECT_EQ(test::RGBAPixel(B, 0, 1), (Bytes{10, 30, 50, 255})); // the first stored row is the bottom row
  EXPECT_EQ(test::RGBAPixel(B, 1, 0), (Bytes{21, 41, 61, 255}));
}

TEST(RLAGraphic, MatteChannelBecomesAlpha) {
  THeader H;
  H.MatteChannels = 1;
  TPixelFormat Format = pfDevice;
  TRGBAImage I =
      Decode(Rla(H, {{{1, 2}, {3, 4}, {5, 6}, {0, 200}}, {{7, 8}, {9, 10}, {11, 12}, {255, 9}}}), &Format);
  EXPECT_EQ(Format, pf32bit);
  EXPECT_EQ(test::RGBAPixel(I, 0, 0), (Bytes{1, 3, 5, 0}));
  EXPECT_EQ(test::RGBAPixel(I, 1, 0), (Bytes{2, 4, 6, 200}));
  EXPECT_EQ(test::RGBAPixel(I, 1, 1), (Bytes{8, 10, 12, 9}));
}

// Channels of more than 8 bits hold a plane of high bytes and then a plane of low bytes.
TEST(RLAGraphic, WideChannelsAreReducedToEightBits) {
  THeader Sixteen, Ten;
  Sixteen.Bits = 16;
  Sixteen.MatteChannels = 1; // with an 8-bit matte channel
  Ten.Bits = 10;
  // The red channel of row 0 is a high plane FF 12 followed by a low plane 00 34, so its pixels
  // are 0xFF00 and 0x1234. The results match v * 255 / 65535 rounded down: 0x1234 gives 18.
  TRGBAImage A =
      Decode(Rla(Sixteen, {{{0xFF, 0x12, 0x00, 0x34}, {0xFF, 0, 0xFF, 0}, {0x80, 0, 0, 0}, {77, 88}},
                           {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0}}}));
  EXPECT_EQ(test::RGBAPixel(A, 0, 0), (Bytes{254, 255, 127, 77})); // 0xFF00, 0xFFFF, 0x8000
  EXPECT_EQ(test::RGBAPixel(A, 1, 0), (Bytes{18, 0, 0, 88}));      // 0x1234
  // The 10-bit values follow v * 255 / 1023 rounded down: 0x080 gives 31 and 0x200 gives 127.
  TRGBAImage B = Decode(Rla(Ten, {{{0x03, 0x02, 0xFF, 0x00}, {0, 0, 0x80, 0}, {0xFF, 0xFF, 0xFF, 0xFF}},
                                  {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}}));
  EXPECT_EQ(test::RGBAPixel(B, 0, 0), (Bytes{255, 31, 255, 255})); // 0x3FF, 0x080, and 0xFFFF clamped to 1023
  EXPECT_EQ(test::RGBAPixel(B, 1, 0), (Bytes{127, 0, 255, 255}));  // 0x200
}

TEST(RLAGraphic, GammaTextDecidesTheCorrection) {
  struct TCase {
    const char* Gamma;
    bool Applied;
  } Cases[] = {{"2.2", true}, {"0.0", true}, {" 1.0 ", false}, {"1", false}, {"abc", false}, {"", false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string("gamma \"") + C.Gamma + "\"");
    THeader H;
    H.Gamma = C.Gamma;
    TRLAGraphic G;
    Bytes File = Rla(H, RGBRows);
    TMemoryStream Stream(File);
    G.LoadFromStream(Stream);
    EXPECT_EQ(G.Properties().Flags.Contains(ifGammaApplied), C.Applied);
    const auto& Map = G.ColorConverter().GammaMap();
    // When the correction applies, red 10 is expected to pass through the gamma map.
    std::uint8_t Red = C.Applied ? Map[10] : 10;
    if (C.Applied) {
      EXPECT_NE(Map[10], 10);
    }
    EXPECT_EQ(test::RGBAPixel(G.ToRGBA(), 0, 0)[0], Red);
  }
}

TEST(RLAGraphic, GammaOfOneLoadDoesNotCarryOverToTheNext) {
  THeader WithGamma;
  WithGamma.Gamma = "2.2";
  TRLAGraphic G;
  // The same graphic loads a gamma file and then a plain one. The second load must clear both the
  // flag and the map.
  for (const THeader& H : {WithGamma, THeader{}}) {
    Bytes File = Rla(H, RGBRows);
    TMemoryStream Stream(File);
    G.LoadFromStream(Stream);
  }
  EXPECT_FALSE(G.Properties().Flags.Contains(ifGammaApplied));
  EXPECT_EQ(test::RGBAPixel(G.ToRGBA(), 0, 0), (Bytes{10, 30, 50, 255}));
}

TEST(RLAGraphic, XyzDataIsRefusedWithAClearMessage) {
  THeader H;
  H.Channel = "xyz";
  EXPECT_EQ(test::LoadError<TRLAGraphic>(Rla(H, RGBRows)),
            "Cannot load image. XYZ colour data is not supported for RLA files.");
}

TEST(RLAGraphic, RunsStayInsideTheChannel) {
  // Each channel claims a run of 128 bytes for a 2-pixel row.
  Bytes File = Rla(THeader{}, {{{127, 1}, {127, 2}, {127, 3}}, {{127, 4}, {127, 5}, {127, 6}}}, true);
  TRGBAImage I = Decode(File);
  EXPECT_EQ(test::RGBAPixel(I, 1, 0), (Bytes{1, 2, 3, 255}));
  EXPECT_EQ(test::RGBAPixel(I, 1, 1), (Bytes{4, 5, 6, 255}));
}

TEST(RLAGraphic, FailureTexts) {
  Bytes ShortTable = Rla(THeader{}, RGBRows);
  // The cut leaves 6 of the 8 table bytes.
  ShortTable.resize(740 + 6);
  Bytes OffsetOutside = Rla(THeader{}, RGBRows);
  // Setting the top byte of the first offset to 0x7F points it far past the end of the file.
  OffsetOutside[740] = 0x7F;
  Bytes ShortPacket = Rla(THeader{}, RGBRows);
  ShortPacket.resize(ShortPacket.size() - 1);
  THeader Float, FourColors, TwoMattes, Huge, Negative, Unknown;
  Float.Bits = 32;
  FourColors.ColorChannels = 4;
  TwoMattes.MatteChannels = 2;
  // The window spans -32768 to 32767 on both axes, which is 65536 x 65536 pixels.
  Huge.Left = Huge.Bottom = -32768;
  Huge.Right = Huge.Top = 32767;
  THeader NoColumns;
  NoColumns.Left = 1;
  NoColumns.Right = 0;
  NoColumns.Bottom = 32766;
  // Width is 0 - 10 + 1 = -9. With NoColumns, the width is 0 and the height is 0 - 32766 + 1 in
  // size, giving 32767.
  Negative.Left = 10;
  Negative.Right = 0;
  Unknown.Channel = "abc";
  struct TCase {
    const char* Name;
    Bytes File;
    std::string Message;
  } Cases[] = {
      {"header cut off", Bytes(100, 0), "Stream read error"},
      {"table cut off", ShortTable, "Stream read error"},
      {"offset outside the file", OffsetOutside, "Stream read error"},
      {"packet cut off", ShortPacket, "Stream read error"},
      {"32-bit samples", Rla(Float, RGBRows),
       "Cannot load image. 32 bits per sample are not supported for RLA files."},
      {"four colour channels", Rla(FourColors, RGBRows),
       "Cannot load image. This channel layout is not supported for RLA files."},
      {"two matte channels", Rla(TwoMattes, RGBRows),
       "Cannot load image. This channel layout is not supported for RLA files."},
      {"65536 x 65536", Rla(Huge, {}),
       "Image too large: 65536 x 65536 pixels exceeds the limit of 268435456 pixels."},
      {"negative width", Rla(Negative, {}), "Invalid image size -9 x 2."},
      {"no columns", Rla(NoColumns, {}), "Invalid image size 0 x 32767."},
      {"unknown channel description", Rla(Unknown, RGBRows),
       "Color conversion failed. Could not find a proper method."},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(test::LoadError<TRLAGraphic>(C.File), C.Message) << C.Name;
}

TEST(RLAGraphic, NotificationSequence) {
  using TEvent = test::TNotification;
  TRLAGraphic G;
  test::TNotificationRecorder Recorder(G);
  const auto& Events = Recorder.Events;
  Bytes File = Rla(THeader{}, RGBRows);
  TMemoryStream Stream(File);
  G.LoadFromStream(Stream);
  // One starting stage, running stages at 0 and 50 percent, and one ending stage.
  EXPECT_EQ(Events, (std::vector<TEvent>{{psStarting, 0, false, "Transfering..."},
                                         {psRunning, 0, true, ""},
                                         {psRunning, 50, true, ""},
                                         {psEnding, 0, false, ""}}));
}

TEST(RLAGraphic, CorpusFilesLoadAndWideChannelsAgreeWithTheEightBitFile) {
  std::string Dir = test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "corpus folder not present";
  auto Load = [&](const char* Name, TPixelFormat Format) {
    SCOPED_TRACE(Name);
    TRLAGraphic G;
    G.LoadFromFile(Dir + "/rla/" + Name);
    EXPECT_EQ(G.Width(), 512);
    EXPECT_EQ(G.Height(), 512);
    EXPECT_EQ(G.PixelFormat(), Format);
    return G.ToRGBA();
  };
  TRGBAImage Eight = Load("ginsu_rgb_nc8.rla", pf24bit);
  Load("ginsu_rgba_nc8.rla", pf32bit);
  Load("ginsu_a_nc8.rla", pf32bit);
  Load("imgmake_rgba_nc8.rla", pf32bit);
  // The 10-bit and 16-bit files must match the 8-bit file on more than 95% of RGBA bytes.
  for (const char* Wide : {"ginsu_rgb_nc10.rla", "ginsu_rgb_nc16.rla"}) {
    TRGBAImage I = Load(Wide, pf24bit);
    ASSERT_EQ(I.Pixels.size(), Eight.Pixels.size());
    std::size_t Same = 0;
    for (std::size_t i = 0; i < I.Pixels.size(); ++i)
      Same += I.Pixels[i] == Eight.Pixels[i];
    EXPECT_GT(Same, I.Pixels.size() * 95 / 100) << Wide;
  }
}

} // namespace
// The last 3 bytes are cut, which breaks the second stored row. The row kept is row 0 when the
// file is top-down and row 1 when it is bottom-up.
TEST(RLAGraphic, FilesCutShortKeepTheRowsReadBeforeTheCut) {
  // The second stored row is cut: the first is kept, at the bottom of an image stored bottom row first.
  THeader TopDown, BottomUp;
  BottomUp.Bottom = 0;
  BottomUp.Top = 1;
  for (const auto& [H, Rows] : {std::pair(TopDown, TRowBand{0, 1}), std::pair(BottomUp, TRowBand{1, 1})}) {
    SCOPED_TRACE(Rows.First);
    const Bytes Whole = Rla(H, RGBRows);
    const Bytes Cut(Whole.begin(), Whole.end() - 3);
    test::ExpectPartialLoad<TRLAGraphic>(Whole, Cut, "Stream read error", Rows);
  }
}

} // namespace pictoria
