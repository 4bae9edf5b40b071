#include "graphics/readers/PortableMap.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pictoria;

namespace {

struct TLoaded {
  TRGBAImage Image;
  TPixelFormat Format = pfDevice;
  std::vector<std::string> Events;
};

TLoaded Load(const std::string& Text) {
  std::vector<std::uint8_t> Bytes(Text.begin(), Text.end());
  TMemoryStream S(Bytes);
  TPPMGraphic G;
  TLoaded L;
  G.OnProgress = [&](TGraphic*, TProgressStage Stage, std::uint8_t Percent, bool Redraw, const TRect& R,
                     const std::string& Msg) {
    L.Events.push_back(std::to_string(Stage) + "/" + std::to_string(Percent) + "/" + std::to_string(Redraw) +
                       "/" + std::to_string(R.Top) + "/" + Msg);
  };
  G.LoadFromStream(S);
  L.Image = G.ToRGBA();
  L.Format = G.PixelFormat();
  return L;
}

std::vector<int> Red(const TRGBAImage& I) {
  std::vector<int> R;
  for (std::size_t i = 0; i < I.Pixels.size(); i += 4)
    R.push_back(I.Pixels[i]);
  return R;
}

std::string LoadError(const std::string& Text) {
  try {
    Load(Text);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "no error";
}

TEST(PortableMap, EveryVariantLoadsTopRowFirst) {
  struct Case {
    const char* Name;
    std::string File;
    TPixelFormat Format;
    std::vector<int> Red;
  } Cases[] = {
      {"P1 text bitmap, 1 is black", "P1\n3 2\n1 0 1\n0 1 0\n", pf1bit, {0, 255, 0, 255, 0, 255}},
      {"P4 binary bitmap",
       std::string("P4\n3 2\n") + char(0xA0) + char(0x40),
       pf1bit,
       {0, 255, 0, 255, 0, 255}},
      {"P2 text graymap", "P2\n2 2\n255\n0 10\n200 255\n", pf8bit, {0, 10, 200, 255}},
      {"P5 binary graymap", std::string("P5\n2 1\n255\n") + char(7) + char(250), pf8bit, {7, 250}},
      {"P3 text pixmap", "P3\n2 1\n255\n1 2 3 4 5 6\n", pf24bit, {1, 4}},
      {"P6 binary pixmap", std::string("P6\n1 2\n255\n") + "\x09\x08\x07\x06\x05\x04", pf24bit, {9, 6}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TLoaded L = Load(C.File);
    EXPECT_EQ(L.Format, C.Format);
    EXPECT_EQ(Red(L.Image), C.Red);
  }
  TLoaded Rgb = Load("P3\n1 1\n255\n10 20 30");
  EXPECT_EQ(std::vector<int>(Rgb.Image.Pixels.begin(), Rgb.Image.Pixels.end()),
            (std::vector<int>{10, 20, 30, 255}));
}

TEST(PortableMap, CommentsAreSkippedWhereverTheyStand) {
  TLoaded L = Load("P2\n# made by hand\n2 # width\n1\n# max\n255\n3 # first\n4\n");
  EXPECT_EQ(Red(L.Image), (std::vector<int>{3, 4}));
}

TEST(PortableMap, MaximumValueIsIgnoredAndSamplesKeepTheirLowByte) {
  EXPECT_EQ(Red(Load("P2\n3 1\n15\n0 15 300\n").Image), (std::vector<int>{0, 15, 44}));
}

TEST(PortableMap, TextBitmapRowsArePaddedWithZeroBits) {
  // 9 pixels a row: the second byte holds one pixel, its other bits stay 0 (white after the inversion).
  TLoaded L = Load("P1\n9 1\n1 1 1 1 1 1 1 1 1\n");
  EXPECT_EQ(Red(L.Image), (std::vector<int>(9, 0)));
}

TEST(PortableMap, NotificationsFollowTheRows) {
  TLoaded L = Load("P5\n1 2\n255\n\x01\x02");
  EXPECT_EQ(L.Events,
            (std::vector<std::string>{"0/0/0/0/Transfering...", "1/0/1/0/", "1/50/1/1/", "2/0/0/2/"}));
}

TEST(PortableMap, FailuresHaveClearTexts) {
  EXPECT_EQ(LoadError("X6\n1 1\n255\n"),
            "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.");
  EXPECT_EQ(LoadError("P6\n2 2\n255\n\x01\x02\x03\x04\x05\x06\x07"), "Stream read error in PPM file.");
  EXPECT_EQ(LoadError("P2\n2 2\n255\n1 2 3"), "Stream read error in PPM file.");
  EXPECT_EQ(LoadError("Px\n1 1\n"), "'x' is not a valid integer value");
  // A P7 header has no pixel data this reader understands: refused instead of an empty picture.
  EXPECT_EQ(LoadError("P7\nWIDTH 1\n"),
            "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.");
  // No pixels: refused at once, even with a height that would mean two billion empty rows.
  EXPECT_EQ(LoadError("P5\n0 2147483647\n255\n"),
            "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.");
  EXPECT_EQ(LoadError("P1\n3 0\n"), "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.");
}

TEST(PortableMap, HugeHeadersFailBeforeAllocating) {
  std::string Message = LoadError("P6\n100000 100000\n255\n");
  EXPECT_NE(Message.find("100000 x 100000"), std::string::npos) << Message;
}

TEST(PortableMap, SignatureTestNeedsMoreThanTenBytesAndKeepsThePosition) {
  std::string Text = "P5\n2 1\n255\nab";
  std::vector<std::uint8_t> Bytes(Text.begin(), Text.end());
  TMemoryStream S(Bytes);
  EXPECT_TRUE(TPPMGraphic::AcceptsStream(S));
  EXPECT_EQ(S.Position(), 0);
  std::vector<std::uint8_t> Short(Bytes.begin(), Bytes.begin() + 10);
  TMemoryStream T(Short);
  EXPECT_FALSE(TPPMGraphic::AcceptsStream(T));
  std::vector<std::uint8_t> Seven{'P', '7', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  TMemoryStream U(Seven);
  EXPECT_FALSE(TPPMGraphic::AcceptsStream(U));
}

} // namespace
