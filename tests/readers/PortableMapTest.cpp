/*
 * Checks the portable-map reader, TPPMGraphic, by building P1 to P7 files as text, loading them
 * and comparing the pixel format, the RGBA pixels, the progress notifications or the exception
 * message with expected values. Load reads the same bytes either through a TMemoryStream or
 * through a test stream that hides its memory, so most cases run twice, once for each way of
 * reaching binary rows. Red keeps the first byte of each RGBA pixel, and LoadError turns a thrown
 * Exception into its message.
 */
#include "graphics/readers/PortableMap.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace pictoria;

namespace {

// Everything one load yields: the RGBA conversion, the pixel format the graphic reports (pfDevice
// if nothing sets it), and one string per notification as Stage/Percent/Redraw/Top/Message, e.g.
// "1/50/1/1/".
struct TLoaded {
  TRGBAImage Image;
  TPixelFormat Format = pfDevice;
  std::vector<std::string> Events;
};

// Loads from a stream in memory, or (Mapped false) from one that hides its memory.
TLoaded Load(const std::string& Text, bool Mapped = true) {
  // Both streams wrap the same local bytes, which outlive them; only the one chosen by Mapped is
  // read.
  std::vector<std::uint8_t> Bytes(Text.begin(), Text.end());
  TMemoryStream InMemory(Bytes);
  test::TUnmappedStream Unmapped(Bytes);
  TStream& S = Mapped ? static_cast<TStream&>(InMemory) : Unmapped;
  TPPMGraphic G;
  TLoaded L;
  // Stage prints as its integer value and Redraw as 0 or 1; of the rectangle only the top is kept,
  // which is enough to tell rows apart.
  G.OnProgress = [&](TGraphic*, TProgressStage Stage, std::uint8_t Percent, bool Redraw, const TRect& R,
                     const std::string& Msg) {
    L.Events.push_back(std::to_string(Stage) + "/" + std::to_string(Percent) + "/" + std::to_string(Redraw) +
                       "/" + std::to_string(R.Top) + "/" + Msg);
  };
  // A failing load throws out of Load before the image is taken; LoadError relies on that.
  G.LoadFromStream(S);
  L.Image = G.ToRGBA();
  L.Format = G.PixelFormat();
  return L;
}

// ToRGBA stores four bytes a pixel in red, green, blue, alpha order (see the {10, 20, 30, 255}
// check below), so every fourth byte from index 0 is red, which for bitmaps and graymaps is the
// gray level.
std::vector<int> Red(const TRGBAImage& I) {
  std::vector<int> R;
  for (std::size_t i = 0; i < I.Pixels.size(); i += 4)
    R.push_back(I.Pixels[i]);
  return R;
}

std::string LoadError(const std::string& Text, bool Mapped = true) {
  try {
    Load(Text, Mapped);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "no error";
}

// Reds are listed row by row from the top. In P1 and P4 a set bit is black, so "1 0 1" gives 0,
// 255, 0; P4 pads each 3-pixel row to a whole byte, so each row takes one byte.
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
  // Binary rows are taken where they lie in memory, or read through the scanner's buffer.
  for (const bool Mapped : {true, false})
    for (const Case& C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Name << (Mapped ? "" : ", unmapped"));
      TLoaded L = Load(C.File, Mapped);
      EXPECT_EQ(L.Format, C.Format);
      EXPECT_EQ(Red(L.Image), C.Red);
    }
  TLoaded Rgb = Load("P3\n1 1\n255\n10 20 30");
  EXPECT_EQ(std::vector<int>(Rgb.Image.Pixels.begin(), Rgb.Image.Pixels.end()),
            (std::vector<int>{10, 20, 30, 255}));
}

TEST(PortableMap, BinaryRowsLongerThanTheScannerBufferKeepTheirPlace) {
  // Rows past the scanner's read-ahead come straight from memory: the first pixel of each row
  // must be the one after the header and after the rows before it, mapped or not.
  const int Width = 3000, Height = 3;
  for (const char Kind : {'5', '6'}) {
    const int Samples = Kind == '5' ? 1 : 3;
    std::string File =
        std::string("P") + Kind + "\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n255\n";
    std::vector<int> Expected;
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        // Samples follow (x*7 + y*31 + s*101) & 0xFF, so each row is shifted by 31 against the one
        // above and a row started at a wrong offset cannot match. Only s = 0 goes into Expected,
        // as Red reads the first channel.
        for (int s = 0; s < Samples; ++s)
          File += static_cast<char>((x * 7 + y * 31 + s * 101) & 0xFF);
        Expected.push_back((x * 7 + y * 31) & 0xFF);
      }
    for (const bool Mapped : {true, false}) {
      SCOPED_TRACE(testing::Message() << "P" << Kind << (Mapped ? "" : ", unmapped"));
      EXPECT_EQ(Red(Load(File, Mapped).Image), Expected);
    }
  }
}

TEST(PortableMap, CommentsAreSkippedWhereverTheyStand) {
  // Comments may follow the magic, any header number or a sample and run to the line end; what
  // remains is width 2, height 1, maximum 255 and samples 3 and 4.
  TLoaded L = Load("P2\n# made by hand\n2 # width\n1\n# max\n255\n3 # first\n4\n");
  EXPECT_EQ(Red(L.Image), (std::vector<int>{3, 4}));
}

// Unlike a string literal handed to std::string, the result can hold a 0 byte.
std::string Bytes(std::initializer_list<int> Values) {
  std::string S;
  for (int V : Values)
    S += static_cast<char>(V);
  return S;
}

// Worked values: 7 * 255 / 15 = 119; 1023 * 255 / 4095 = 63.7, kept as 63; the two-byte 0x01F4 =
// 500 of maximum 1000 gives 127.5, kept as 127; 0x1234 = 4660 of 65535 gives 18; a P5 byte of 16
// with maximum 15 gives 255.
TEST(PortableMap, SamplesAreScaledByTheMaximumValue) {
  // v * 255 / maximum, truncated; a sample above the maximum counts as the maximum. Two big-endian bytes
  // per binary sample when the maximum is above 255.
  struct Case {
    const char* Name;
    std::string File;
    TPixelFormat Format;
    std::vector<int> Red;
  } Cases[] = {
      {"P2, maximum 15", "P2\n4 1\n15\n0 7 15 300\n", pf8bit, {0, 119, 255, 255}},
      {"P2, maximum 1", "P2\n2 1\n1\n0 1\n", pf8bit, {0, 255}},
      {"P2, maximum 4095", "P2\n3 1\n4095\n1023 2048 4095\n", pf8bit, {63, 127, 255}},
      {"P2, maximum 65535", "P2\n2 1\n65535\n257 65535\n", pf8bit, {1, 255}},
      {"P3, maximum 3", "P3\n2 1\n3\n1 2 3 3 2 1\n", pf24bit, {85, 255}},
      {"P5, maximum 15", "P5\n3 1\n15\n" + Bytes({0, 5, 16}), pf8bit, {0, 85, 255}},
      {"P5, maximum 65535",
       "P5\n3 1\n65535\n" + Bytes({0x12, 0x34, 0xFF, 0xFF, 0x80, 0x00}),
       pf8bit,
       {18, 255, 127}},
      {"P5, maximum 1000", "P5\n2 1\n1000\n" + Bytes({0x01, 0xF4, 0x03, 0xE8}), pf8bit, {127, 255}},
      {"P6, maximum 100", "P6\n1 1\n100\n" + Bytes({50, 100, 0}), pf24bit, {127}},
      {"P6, maximum 65535",
       "P6\n2 1\n65535\n" + Bytes({0xFF, 0xFF, 0, 0, 0, 0, 0x80, 0x00, 0x40, 0x00, 0x20, 0x00}),
       pf24bit,
       {255, 127}},
  };
  for (const bool Mapped : {true, false})
    for (const Case& C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Name << (Mapped ? "" : ", unmapped"));
      TLoaded L = Load(C.File, Mapped);
      EXPECT_EQ(L.Format, C.Format);
      EXPECT_EQ(Red(L.Image), C.Red);
    }
  // Every channel of a pixmap is scaled and lands in its place.
  TLoaded Rgb = Load("P6\n1 1\n65535\n" + Bytes({0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}));
  // 0xFFFF, 0x8000 and 0 of maximum 65535 give 255, 127 (127.5 truncated) and 0, then alpha 255.
  EXPECT_EQ(std::vector<int>(Rgb.Image.Pixels.begin(), Rgb.Image.Pixels.end()),
            (std::vector<int>{255, 127, 0, 255}));
  // With maximum 7, a sample of 1 gives 255 / 7 = 36.4, kept as 36.
  TLoaded Text = Load("P3\n1 1\n7\n7 1 0\n");
  EXPECT_EQ(std::vector<int>(Text.Image.Pixels.begin(), Text.Image.Pixels.end()),
            (std::vector<int>{255, 36, 0, 255}));
}

// 0, 65536 and 99999999 are refused with the general format message, in text and binary files
// alike.
TEST(PortableMap, MaximumValuesOutsideOneTo65535AreRefused) {
  const std::string Invalid = "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.";
  for (const char* File :
       {"P2\n1 1\n0\n0\n", "P5\n1 1\n0\n\x01", "P3\n1 1\n65536\n1 2 3\n", "P6\n1 1\n99999999\n\x01\x02\x03"})
    EXPECT_EQ(LoadError(File), Invalid) << File;
}

// Width, height and maximum may follow the magic on its line, split by blanks, a comment or CR LF.
// In the P4 case width 9 needs two bytes a row and each 0x80 sets only its first bit, so pixels 0
// and 8 are black.
TEST(PortableMap, HeaderNumbersMayShareTheMagicLine) {
  struct Case {
    const char* Name;
    std::string File;
    std::vector<int> Red;
  } Cases[] = {
      {"P4 on one line, blanks after",
       "P4    9   1 " + Bytes({0x80, 0x80}),
       {0, 255, 255, 255, 255, 255, 255, 255, 0}},
      {"P5 on one line", "P5 2 1 255\n" + Bytes({7, 250}), {7, 250}},
      {"P6 on one line with a comment", "P6 1 # size\n1 255\n" + Bytes({9, 8, 7}), {9}},
      {"P2 on one line", "P2 2 1 15 15 0", {255, 0}},
      {"P1 on one line", "P1 2 1 10", {0, 255}},
      {"P5 with CR LF", "P5\r\n2 1\r\n255\n" + Bytes({1, 2}), {1, 2}},
  };
  for (const bool Mapped : {true, false})
    for (const Case& C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Name << (Mapped ? "" : ", unmapped"));
      EXPECT_EQ(Red(Load(C.File, Mapped).Image), C.Red);
    }
}

// Each file holds the digits 10110 and 01001; a 1 is black, so the first row is 0, 255, 0, 0, 255.
TEST(PortableMap, PlainBitmapDigitsNeedNoSeparators) {
  // Each digit is one pixel, with or without blanks, line breaks or comments between them.
  for (const char* File :
       {"P1\n5 2\n10110\n01001\n", "P1\n5 2\n1011001001", "P1\n5 2\n1 0 11\n0 # c\n 01001\n"})
    EXPECT_EQ(Red(Load(File).Image), (std::vector<int>{0, 255, 0, 0, 255, 255, 0, 255, 255, 0})) << File;
}

TEST(PortableMap, TextBitmapRowsArePaddedWithZeroBits) {
  // 9 pixels a row: the second byte holds one pixel, its other bits stay 0 (white after the inversion).
  TLoaded L = Load("P1\n9 1\n1 1 1 1 1 1 1 1 1\n");
  // Nine reds, all black: the padding bits never become pixels.
  EXPECT_EQ(Red(L.Image), (std::vector<int>(9, 0)));
}

// A 1 x 2 graymap gives one start, one running event per row with its top (0, then 1) and percent
// (0, then 50 with one of two rows done), and an end whose top is the height.
TEST(PortableMap, NotificationsFollowTheRows) {
  TLoaded L = Load("P5\n1 2\n255\n\x01\x02");
  EXPECT_EQ(L.Events,
            (std::vector<std::string>{"0/0/0/0/Transfering...", "1/0/1/0/", "1/50/1/1/", "2/0/0/2/"}));
}

// A wrong magic letter gives the format message; a 2 x 2 P6 with 7 of 12 sample bytes and a 2 x 2
// P2 with 3 of 4 samples give the read error; a non-digit or nothing after P fails as an integer
// conversion quoting that text.
TEST(PortableMap, FailuresHaveClearTexts) {
  EXPECT_EQ(LoadError("X6\n1 1\n255\n"),
            "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.");
  for (const bool Mapped : {true, false})
    EXPECT_EQ(LoadError("P6\n2 2\n255\n\x01\x02\x03\x04\x05\x06\x07", Mapped),
              "Stream read error in PPM file.");
  EXPECT_EQ(LoadError("P2\n2 2\n255\n1 2 3"), "Stream read error in PPM file.");
  EXPECT_EQ(LoadError("Px\n1 1\n"), "'x' is not a valid integer value");
  EXPECT_EQ(LoadError("P\n1 1\n"), "'' is not a valid integer value");
  // A P7 header that ends before ENDHDR is cut short.
  EXPECT_EQ(LoadError("P7\nWIDTH 1\n"), "Stream read error in PPM file.");
  // No pixels: refused at once, even with a height that would mean two billion empty rows.
  EXPECT_EQ(LoadError("P5\n0 2147483647\n255\n"),
            "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.");
  EXPECT_EQ(LoadError("P1\n3 0\n"), "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.");
}

// The file ends after the header, so reading on would give a read error; a message naming 100000 x
// 100000 shows the size is refused from the header alone.
TEST(PortableMap, HugeHeadersFailBeforeAllocating) {
  std::string Message = LoadError("P6\n100000 100000\n255\n");
  EXPECT_NE(Message.find("100000 x 100000"), std::string::npos) << Message;
}

// AcceptsStream must leave the position where it was. The 12-byte file is accepted but its first
// 10 bytes are not, and P7 is accepted while P8 is not, with only blanks after the magic.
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
  EXPECT_TRUE(TPPMGraphic::AcceptsStream(U));
  std::vector<std::uint8_t> Eight{'P', '8', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  TMemoryStream V(Eight);
  EXPECT_FALSE(TPPMGraphic::AcceptsStream(V));
}

// Wraps header lines between the P7 magic and the ENDHDR line; binary samples follow.
std::string Pam(const std::string& Header, const std::string& Samples) {
  return "P7\n" + Header + "ENDHDR\n" + Samples;
}

// In BLACKANDWHITE a 1 is white, unlike P1 and P4. 0x1000 = 4096 of 65535 gives 15.9, kept as 15.
// In the last case depth 3 is read as RGB, and maximum 15 maps 15 to 255, 5 to 85, 16 to 255, 1 to
// 17 and 2 to 34.
TEST(PortableMap, ArbitraryMapsOfEveryTupleTypeAt8And16Bits) {
  struct Case {
    const char* Name;
    std::string File;
    TPixelFormat Format;
    std::vector<int> Rgba; // of both pixels
  } Cases[] = {
      {"BLACKANDWHITE, 1 is white",
       Pam("WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n", std::string("\x01\x00", 2)),
       pf1bit,
       {255, 255, 255, 255, 0, 0, 0, 255}},
      {"GRAYSCALE",
       Pam("WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n", "\x10\xF0"),
       pf8bit,
       {16, 16, 16, 255, 240, 240, 240, 255}},
      {"GRAYSCALE 16-bit",
       Pam("WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\n",
           std::string("\x10\x00\xFF\xFF", 4)),
       pf8bit,
       {15, 15, 15, 255, 255, 255, 255, 255}},
      {"GRAYSCALE_ALPHA",
       Pam("WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n",
           std::string("\x10\x80\xF0\x00", 4)),
       pf32bit,
       {16, 16, 16, 128, 240, 240, 240, 0}},
      {"GRAYSCALE_ALPHA 16-bit",
       Pam("WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\n",
           std::string("\x10\x00\x80\x00\xF0\x00\x00\x00", 8)),
       pf32bit,
       {15, 15, 15, 127, 239, 239, 239, 0}},
      {"RGB",
       Pam("WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n", "\x01\x02\x03\x04\x05\x06"),
       pf24bit,
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {"RGB 16-bit",
       Pam("WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 65535\nTUPLTYPE RGB\n",
           std::string("\xFF\xFF\x80\x00\x00\x00\x01\x01\x02\x02\x03\x03", 12)),
       pf24bit,
       {255, 127, 0, 255, 1, 2, 3, 255}},
      {"RGB_ALPHA",
       Pam("WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n",
           "\x01\x02\x03\x04\x05\x06\x07\x08"),
       pf32bit,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"RGB_ALPHA 16-bit",
       Pam("WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\n",
           std::string("\x01\x01\x02\x02\x03\x03\xFF\xFF\x05\x05\x06\x06\x07\x07\x00\x00", 16)),
       pf32bit,
       {1, 2, 3, 255, 5, 6, 7, 0}},
      // Comments, lines in another order, a tuple type inferred from the depth, a maximum of 15 (a
      // sample above it counts as the maximum).
      {"inferred, maximum 15",
       Pam("# made by hand\nMAXVAL 15\nDEPTH 3\nHEIGHT 1\nWIDTH 2 # two\n",
           std::string("\x0F\x00\x05\x10\x01\x02", 6)),
       pf24bit,
       {255, 0, 85, 255, 255, 17, 34, 255}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    TLoaded L = Load(C.File);
    EXPECT_EQ(L.Format, C.Format);
    EXPECT_EQ(std::vector<int>(L.Image.Pixels.begin(), L.Image.Pixels.end()), C.Rgba);
  }
}

// Each header fails on one point while the samples after ENDHDR stay the same.
TEST(PortableMap, ArbitraryMapsThisReaderCannotShowAreRefused) {
  const std::string Invalid = "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.";
  for (const char* Header : {
           "WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE CMYK\n",    // unknown tuple type
           "WIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE RGB\n",     // depth and type disagree
           "WIDTH 2\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\n",                   // no type for five samples
           "WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 0\nTUPLTYPE GRAYSCALE\n", // no maximum
           "WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 65536\nTUPLTYPE GRAYSCALE\n",
           "WIDTH 0\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\n",
       })
    EXPECT_EQ(LoadError(Pam(Header, "\x01\x02\x03\x04")), Invalid) << Header;
  // Samples cut short, and a huge size refused before anything is allocated.
  EXPECT_EQ(LoadError(Pam("WIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n", "\x01\x02")),
            "Stream read error in PPM file.");
  // A 100000 x 100000 map of four 16-bit samples, with no samples present, must be refused by its
  // size.
  EXPECT_NE(
      LoadError(Pam("WIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 65535\n", "")).find("100000 x 100000"),
      std::string::npos);
}

// Each cut leaves two whole rows and part of the third: P5 keeps 8 of 12 bytes at 3 a row,
// two-byte P5 keeps 15 of 24 at 6 a row, P1 keeps 8 of 12 digits, P7 keeps 7 of 12 bytes, and the
// P2 text ends at "100 120 1". Hence the band {0, 2}.
TEST(PortableMap, FilesCutShortKeepTheRowsReadBeforeTheCut) {
  // Four rows of three pixels; the file ends inside the third row.
  std::string Binary8, Binary16, Text;
  for (int i = 0; i < 12; ++i) {
    Binary8 += static_cast<char>(i * 20);
    Binary16 += Bytes({i * 20, 7});
    Text += std::to_string(i * 20) + " ";
  }
  struct Case {
    const char* Name;
    std::string Whole;
    std::size_t Cut; // bytes taken off the end
  } Cases[] = {
      {"P5", "P5\n3 4\n255\n" + Binary8, 4},
      {"P5 of two-byte samples", "P5 3 4 65535\n" + Binary16, 9},
      {"P2", "P2\n3 4\n255\n" + Text, 19},
      {"P1", "P1\n3 4\n101010101010", 4},
      {"P7", Pam("WIDTH 1\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\n", Binary8), 5},
  };
  for (const bool Mapped : {true, false})
    for (const Case& C : Cases) {
      SCOPED_TRACE(testing::Message() << C.Name << (Mapped ? "" : ", unmapped"));
      const std::vector<std::uint8_t> Whole(C.Whole.begin(), C.Whole.end());
      const std::vector<std::uint8_t> Cut(Whole.begin(), Whole.end() - static_cast<std::ptrdiff_t>(C.Cut));
      TPPMGraphic Reference, Damaged;
      test::LoadFromBytes(Reference, Whole);
      TMemoryStream InMemory(Cut);
      test::TUnmappedStream Unmapped(Cut);
      try {
        Damaged.LoadFromStream(Mapped ? static_cast<TStream&>(InMemory) : Unmapped);
        // The cut file must throw; a quiet load counts as a failure.
        ADD_FAILURE() << "loaded";
      } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), "Stream read error in PPM file.");
      }
      test::CheckPartialImage(Reference, Damaged, TRowBand{0, 2});
    }
}

} // namespace
