/*
 * Builds Photo CD image packs with a 768 x 512 base image, plus overview files, and checks that
 * TPCDGraphic sniffs both without moving the stream, reports each resolution's size, turns the
 * base image by the stored rotation, applies chroma to pairs of rows and columns, emits its staged
 * notifications in order and fails with fixed texts.
 */
#include "graphics/readers/PhotoCd.h"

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
constexpr std::size_t Sector = 2048;
// A row pair is two 768-byte luma rows followed by two 384-byte chroma blocks, 2304 bytes in all.
constexpr std::size_t RowPair = 2 * 768 + 2 * 384;

// Luma of the base image at (X, Y): distinct enough to find every pixel's place after a turn.
std::uint8_t Luma(int X, int Y) {
  // Values run from 16 to 215 and change with both X and Y, so a pixel's place after a turn can be
  // checked by its gray.
  return static_cast<std::uint8_t>(16 + (X * 7 + Y * 3) % 200);
}

// An image pack with the base image; chroma at the neutral points, so every pixel is gray = luma.
Bytes Pack(std::uint8_t Rotation, bool WithImage = true, const char* Signature = "PCD") {
  // The pack header is 96 sectors; the signature sits at the start of sector 1, byte 11 is the
  // image count, and the rotation is at 3586.
  Bytes B(96 * Sector, 0);
  std::memcpy(&B[Sector], Signature, 3);
  B[10] = 0;
  B[11] = 3; // three images
  B[3586] = Rotation;
  if (!WithImage) return B;
  // 256 row pairs give the 512 rows of the base image.
  for (int Pair = 0; Pair < 256; ++Pair) {
    Bytes Rows(RowPair);
    for (int X = 0; X < 768; ++X) {
      Rows[X] = Luma(X, 2 * Pair);
      Rows[768 + X] = Luma(X, 2 * Pair + 1);
    }
    std::memset(&Rows[1536], 156, 384);
    std::memset(&Rows[1920], 137, 384);
    B.insert(B.end(), Rows.begin(), Rows.end());
  }
  return B;
}

Bytes Overview() {
  Bytes B(8 * Sector, 0);
  std::memcpy(B.data(), "PCD_OPA", 7);
  return B;
}

std::uint8_t Gray(const TPCDGraphic& G, int X, int Y) {
  // With neutral chroma all three channels match, so the middle byte of the 24-bit pixel is the
  // luma.
  return G.ScanLine(Y)[3 * X + 1];
}

TEST(PCDGraphic, AcceptsImagePacksAndOverviewsAndKeepsThePosition) {
  Bytes Short = Pack(0, false);
  // 6144 bytes keep only the first three sectors, which AcceptsStream must refuse.
  Short.resize(6144);
  struct TCase {
    const char* Name;
    Bytes File;
    bool Expected;
  } Cases[] = {{"image pack", Pack(0, false), true},
               {"overview", Overview(), true},
               {"other", Pack(0, false, "XYZ"), false},
               {"only the header sectors", Short, false}};
  for (const TCase& C : Cases) {
    Bytes File{1, 2, 3};
    File.insert(File.end(), C.File.begin(), C.File.end());
    TMemoryStream Stream(File);
    Stream.SetPosition(3);
    EXPECT_EQ(TPCDGraphic::AcceptsStream(Stream), C.Expected) << C.Name;
    EXPECT_EQ(Stream.Position(), 3) << C.Name;
  }
}

TEST(PCDGraphic, ReadPropertiesGivesTheSizeOfTheResolutionIndex) {
  struct TCase {
    Bytes File;
    int Index, Width, Height;
    TImageCompression Compression;
  } Cases[] = {{Pack(0, false), 2, 768, 512, icNone},
               {Pack(0, false), 4, 3072, 2048, icPhotoCDHuffman},
               {Pack(1, false), 4, 2048, 3072, icPhotoCDHuffman},
               {Pack(0, false), 9, 6144, 4096, icPhotoCDHuffman},
               {Overview(), 2, 192, 128, icNone}};
  for (const TCase& C : Cases) {
    TPCDGraphic G;
    TMemoryStream Stream(C.File);
    ASSERT_TRUE(G.ReadProperties(Stream, C.Index));
    EXPECT_EQ(G.Properties().ImageWidth, C.Width) << C.Index;
    EXPECT_EQ(G.Properties().ImageHeight, C.Height) << C.Index;
    EXPECT_EQ(G.Properties().CompressionKind, C.Compression) << C.Index;
    EXPECT_EQ(G.Properties().ColorLayout, clPhotoYCC);
    EXPECT_EQ(G.Properties().ImageTotal, C.File[11] == 3 ? 3 : 0);
  }
}

TEST(PCDGraphic, LoadsTheBaseImageTurnedAsThePackSays) {
  struct TCase {
    std::uint8_t Rotation;
    int Width, Height;
    // Bitmap position of source pixel (X, Y).
    int (*TargetX)(int X, int Y);
    int (*TargetY)(int X, int Y);
  } Cases[] = {
      {0, 768, 512, [](int X, int) { return X; }, [](int, int Y) { return Y; }},
      {1, 512, 768, [](int, int Y) { return Y; }, [](int X, int) { return 767 - X; }},
      {2, 768, 512, [](int X, int) { return X; }, [](int, int Y) { return Y; }}, // a half turn is not applied
      {3, 512, 768, [](int, int Y) { return 511 - Y; }, [](int X, int) { return X; }},
  };
  for (const TCase& C : Cases) {
    TPCDGraphic G;
    Bytes File = Pack(C.Rotation);
    TMemoryStream Stream(File);
    G.LoadFromStream(Stream);
    ASSERT_EQ(G.PixelFormat(), pf24bit);
    ASSERT_EQ(G.Width(), C.Width);
    ASSERT_EQ(G.Height(), C.Height);
    for (auto [X, Y] : {std::pair{0, 0}, {767, 0}, {0, 511}, {767, 511}, {300, 201}, {1, 2}})
      EXPECT_EQ(Gray(G, C.TargetX(X, Y), C.TargetY(X, Y)), Luma(X, Y))
          << int(C.Rotation) << " at " << X << "," << Y;
  }
}

TEST(PCDGraphic, ChromaIsDoubledAndTurnsTheColour) {
  Bytes File = Pack(0);
  // Chroma 1 above neutral on the first chroma row raises blue in the two rows it covers.
  std::memset(&File[96 * Sector + 1536], 200, 384);
  TPCDGraphic G;
  TMemoryStream Stream(File);
  G.LoadFromStream(Stream);
  for (int Y : {0, 1}) {
    // Column 400 uses chroma sample 200, since each sample covers two columns; bytes run blue,
    // green, red.
    const std::uint8_t* P = G.ScanLine(Y) + 3 * 400;
    EXPECT_GT(P[0], P[1]) << Y; // blue over green
  }
  const std::uint8_t* Far = G.ScanLine(100) + 3 * 400;
  // Row 100 keeps neutral chroma, so blue equals red.
  EXPECT_EQ(Far[0], Far[2]);
}

TEST(PCDGraphic, NotificationSequence) {
  TPCDGraphic G;
  test::TNotificationRecorder Recorder(G);
  Bytes File = Pack(0);
  TMemoryStream Stream(File);
  G.LoadFromStream(Stream);
  const auto& E = Recorder.Events;
  using TEvent = test::TNotification;
  // Two events for preparing, start, 256 row pairs and end for loading, four for upsampling, and
  // start, 512 rows and end for transfer.
  ASSERT_EQ(E.size(), 2u + (1 + 256 + 1) + 4 + (1 + 512 + 1));
  EXPECT_EQ(E[0], (TEvent{psStarting, 0, false, "Preparing..."}));
  EXPECT_EQ(E[1], (TEvent{psEnding, 0, false, ""}));
  EXPECT_EQ(E[2], (TEvent{psStarting, 0, false, "Loading data..."}));
  // E[3 + k] is row pair k, so pair 128 of 256 reports 50.
  EXPECT_EQ(E[3 + 128], (TEvent{psRunning, 50, false, ""}));
  EXPECT_EQ(E[259], (TEvent{psEnding, 0, false, ""}));
  EXPECT_EQ(E[260], (TEvent{psStarting, 0, false, "Upsampling..."}));
  EXPECT_EQ(E[261], (TEvent{psRunning, 80, false, ""}));
  EXPECT_EQ(E[262], (TEvent{psRunning, 100, false, ""}));
  EXPECT_EQ(E[263], (TEvent{psEnding, 0, false, ""}));
  EXPECT_EQ(E[264], (TEvent{psStarting, 0, false, "Transfering..."}));
  // E[265 + k] is output row k, so row 256 of 512 reports 50, and only transfer events set the
  // third field.
  EXPECT_EQ(E[265 + 256], (TEvent{psRunning, 50, true, ""}));
  EXPECT_EQ(E.back(), (TEvent{psEnding, 0, false, ""}));
}

TEST(PCDGraphic, FailureTexts) {
  Bytes Truncated = Pack(0);
  Truncated.resize(Truncated.size() - 1);
  struct TCase {
    const char* Name;
    Bytes File;
    std::string Message;
  } Cases[] = {
      {"not a pack", Pack(0, true, "ABC"), "Cannot load image. Invalid or unexpected PCD image format."},
      {"header only", Pack(0, false), "Stream read error"},
      {"image cut short", Truncated, "Stream read error"},
      {"shorter than the header", Bytes(100), "Stream read error"},
      {"overview", Overview(), "Cannot load image. Overview images are not supported for PCD files."},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(test::LoadError<TPCDGraphic>(C.File), C.Message) << C.Name;
}

} // namespace
} // namespace pictoria
