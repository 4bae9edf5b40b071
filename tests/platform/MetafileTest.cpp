// Metafiles: recognition, sizes and limits, then each family of records drawn from fixtures built here,
// with pixels checked at a few points, and the corpus files against their references.
#include "platform/Metafile.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/Warnings.h"
#include "support/TestSupport.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace pictoria;

namespace {

using TBytes = std::vector<std::uint8_t>;
// The text of the load error, or "no error".
constexpr auto LoadError = &test::LoadError<TMetafile, EInvalidGraphic>;

// An 18-byte Windows header. The first word is 1, the header size in words (9) sits at offset 2,
// the version 0x0300 at 4 and the object count at 10. Every other field is zero.
TBytes WindowsHeader(std::uint16_t Objects = 0) {
  TBytes B(18);
  test::Put16LE(B, 0, 1);
  test::Put16LE(B, 2, 9);
  test::Put16LE(B, 4, 0x0300);
  test::Put16LE(B, 10, Objects);
  return B;
}

// Key 0x9AC6CDD7 at offset 0, a box with left and top 0, right and bottom at 10 and 12, and units
// an inch at 14. The Windows header follows at offset 22. For example, Placeable(1440, 720, 1440)
// is one inch by half an inch, which is 96 x 48 pixels.
TBytes Placeable(std::int16_t Right, std::int16_t Bottom, std::uint16_t Inch, std::uint16_t Objects = 0) {
  TBytes B(22);
  test::Put32LE(B, 0, 0x9AC6CDD7);
  test::Put16LE(B, 10, std::uint16_t(Right));
  test::Put16LE(B, 12, std::uint16_t(Bottom));
  test::Put16LE(B, 14, Inch);
  TBytes W = WindowsHeader(Objects);
  B.insert(B.end(), W.begin(), W.end());
  return B;
}

// An EMF header: frame in hundredths of a millimetre, a reference device of 96 pixels an inch.
TBytes EnhancedHeader(std::int32_t FrameRight, std::int32_t FrameBottom) {
  // Record type 1 and size 108, the frame's right and bottom at 32 and 36, the signature at 40 and
  // the version at 44. The reference device measures 960 x 960 pixels at 72 and 76 over 254 x 254
  // mm at 80 and 84, so 96 pixels an inch. TEmf::Done fills in the file size at 48 and the record
  // count at 52.
  TBytes B(108);
  test::Put32LE(B, 0, 1);
  test::Put32LE(B, 4, 108);
  test::Put32LE(B, 32, std::uint32_t(FrameRight));
  test::Put32LE(B, 36, std::uint32_t(FrameBottom));
  test::Put32LE(B, 40, 0x464D4520);
  test::Put32LE(B, 44, 0x10000);
  test::Put16LE(B, 56, 16);
  test::Put32LE(B, 72, 960);
  test::Put32LE(B, 76, 960);
  test::Put32LE(B, 80, 254);
  test::Put32LE(B, 84, 254);
  return B;
}

// A frame of 0 x 0. It is still accepted as enhanced and loads without error.
TBytes Enhanced() {
  return EnhancedHeader(0, 0);
}

// The one message every rejected file in these tests gives.
const std::string Broken = "Metafile is not valid.";

// Colours as the records hold them: 0x00BBGGRR.
constexpr std::uint32_t Red = 0x0000FF, Green = 0x00FF00, Blue = 0xFF0000, Black = 0, White = 0xFFFFFF;

// Builds a placeable WMF of Size x Size units at 96 units an inch (one unit a pixel). Objects go to
// the lowest free slot, which Create returns; every fixture starts with a white square over the whole
// picture drawn without a pen, so that what is drawn fills the picture exactly.
class TWmf {
public:
  // The object count of 64 gives room for the slots the fixtures use. The null pen and white brush
  // take slots 0 and 1 and are deleted after the background rectangle, so a test's first objects
  // again get slots 0 and 1. Rectangle words run bottom, right, top, left.
  explicit TWmf(int Size, bool Background = true) {
    B = Placeable(std::int16_t(Size), std::int16_t(Size), 96, 64);
    if (Background) {
      int Pen = Create(0x02FA, {5, 0, 0, 0, 0});
      int Brush = Create(0x02FC, {0, Lo(White), Hi(White), 0});
      Select(Pen);
      Select(Brush);
      Rec(0x041B, {Size, Size, 0, 0});
      Delete(Pen);
      Delete(Brush);
    }
  }
  // Splits a 0x00BBGGRR colour into two 16-bit words, low word first. Blue 0xFF0000 gives Lo 0 and
  // Hi 0xFF.
  static int Lo(std::uint32_t C) { return int(C & 0xFFFF); }
  static int Hi(std::uint32_t C) { return int(C >> 16); }

  // The size counts 16-bit words and includes the three-word header of a 32-bit size and a 16-bit
  // function. A rectangle of four words is 7 words, 14 bytes. Each word is cut to 16 bits, so -5
  // is written as 0xFFFB.
  void Rec(std::uint16_t Function, std::initializer_list<int> Words) {
    std::size_t At = B.size();
    B.resize(At + 6 + 2 * Words.size());
    test::Put32LE(B, At, std::uint32_t(3 + Words.size()));
    test::Put16LE(B, At + 4, Function);
    std::size_t i = At + 6;
    for (int W : Words) {
      test::Put16LE(B, i, std::uint16_t(W));
      i += 2;
    }
  }
  // Odd byte counts are padded with a zero, because the size field counts whole words.
  void RecBytes(std::uint16_t Function, const TBytes& Params) {
    TBytes P = Params;
    if (P.size() % 2) P.push_back(0);
    std::size_t At = B.size();
    B.resize(At + 6);
    test::Put32LE(B, At, std::uint32_t(3 + P.size() / 2));
    test::Put16LE(B, At + 4, Function);
    B.insert(B.end(), P.begin(), P.end());
  }
  // Writes the creating record, then claims a slot by the lowest-free rule the player follows, so
  // the returned index is the one later records must name.
  int Create(std::uint16_t Function, std::initializer_list<int> Words) {
    Rec(Function, Words);
    return Take();
  }
  // Returns the lowest free slot, growing the table only when every slot is taken. With slots
  // {used, free, used} it returns 1.
  int Take() {
    std::size_t i = 0;
    while (i < FUsed.size() && FUsed[i])
      ++i;
    if (i == FUsed.size()) FUsed.push_back(false);
    FUsed[i] = true;
    return int(i);
  }
  void Select(int Object) { Rec(0x012D, {Object}); }
  // Frees the slot, so the next Create or Take can reuse the same index.
  void Delete(int Object) {
    Rec(0x01F0, {Object});
    FUsed[std::size_t(Object)] = false;
  }
  // Pen words are style, width, a zero second width, then the colour's low and high words.
  int Pen(int Style, int Width, std::uint32_t Color) {
    return Create(0x02FA, {Style, Width, 0, Lo(Color), Hi(Color)});
  }
  // Brush words are style, the colour's low and high words, then the hatch.
  int Brush(int Style, std::uint32_t Color, int Hatch = 0) {
    return Create(0x02FC, {Style, Lo(Color), Hi(Color), Hatch});
  }
  void UsePen(int Style, int Width, std::uint32_t Color) { Select(Pen(Style, Width, Color)); }
  void UseBrush(int Style, std::uint32_t Color, int Hatch = 0) { Select(Brush(Style, Color, Hatch)); }
  // A three-word record with function 0 ends the picture. Each call appends another one and
  // returns a copy of the bytes.
  TBytes Done() {
    Rec(0, {});
    return B;
  }

  TBytes B;

private:
  std::vector<bool> FUsed;
};

// Builds an EMF of 96 x 96 pixels (frame 25.4 mm on a 96 dpi reference device).
class TEmf {
public:
  // A frame of 2540 hundredths of a millimetre is one inch, which is 96 pixels on the header's 96
  // dpi device.
  TEmf() : B(EnhancedHeader(2540, 2540)) {}
  // An EMF record is its type and its size in bytes, counting the 8-byte header, followed by
  // 32-bit values. Taking int64 lets callers pass both negatives and values such as 0x80000008.
  // Every record is counted for the header's record total.
  void Rec(std::uint32_t Type, std::initializer_list<std::int64_t> Values) {
    std::size_t At = B.size();
    B.resize(At + 8 + 4 * Values.size());
    test::Put32LE(B, At, Type);
    test::Put32LE(B, At + 4, std::uint32_t(8 + 4 * Values.size()));
    std::size_t i = At + 8;
    for (std::int64_t V : Values) {
      test::Put32LE(B, i, std::uint32_t(V));
      i += 4;
    }
    ++FRecords;
  }
  // Parameters are padded to a multiple of 4 bytes, so the record size stays 4-aligned.
  void RecBytes(std::uint32_t Type, TBytes Params) {
    while (Params.size() % 4)
      Params.push_back(0);
    std::size_t At = B.size();
    B.resize(At + 8);
    test::Put32LE(B, At, Type);
    test::Put32LE(B, At + 4, std::uint32_t(8 + Params.size()));
    B.insert(B.end(), Params.begin(), Params.end());
    ++FRecords;
  }
  // Creates the brush under Handle with record 39, then selects it with record 37. Pen does the
  // same with records 38 and 37.
  void Brush(int Handle, int Style, std::uint32_t Color, int Hatch = 0) {
    Rec(39, {Handle, Style, Color, Hatch});
    Rec(37, {Handle});
  }
  void Pen(int Handle, int Style, int Width, std::uint32_t Color) {
    Rec(38, {Handle, Style, Width, 0, Color});
    Rec(37, {Handle});
  }
  // Selects handle 0x80000008, which has the high bit set and is not one the file creates. The
  // tests use it as "no pen".
  void NullPen() { Rec(37, {0x80000008}); }
  // The end record is written first so that the size patched in at offset 48 includes it. FRecords
  // already counts that end record, and the + 1 adds the header record.
  TBytes Done() {
    Rec(14, {0, 16, 20});
    test::Put32LE(B, 48, std::uint32_t(B.size()));
    test::Put32LE(B, 52, FRecords + 1);
    return B;
  }

  TBytes B;

private:
  std::uint32_t FRecords = 0;
};

// memcpy copies each float's bits without breaking aliasing rules, and Put32LE then stores them
// little-endian.
TBytes Floats(std::initializer_list<float> Values) {
  TBytes B;
  for (float F : Values) {
    std::uint32_t V;
    std::memcpy(&V, &F, 4);
    B.resize(B.size() + 4);
    test::Put32LE(B, B.size() - 4, V);
  }
  return B;
}

// Negative values are stored in two's complement: -1 becomes FF FF FF FF.
TBytes Ints(std::initializer_list<std::int64_t> Values) {
  TBytes B;
  for (std::int64_t V : Values) {
    B.resize(B.size() + 4);
    test::Put32LE(B, B.size() - 4, std::uint32_t(V));
  }
  return B;
}

// A bottom-up 24-bit DIB of 2 x 2 pixels: top row Top0 Top1, bottom row Bottom0 Bottom1.
TBytes Dib2x2(std::uint32_t Top0, std::uint32_t Top1, std::uint32_t Bottom0, std::uint32_t Bottom1) {
  // A 40-byte info header is followed by two rows. Each row of 2 x 3 bytes is padded to 8, giving
  // 16 bytes. The height is a positive 2, so the first row stored is the bottom one: Bottom0 at
  // 40, Bottom1 at 43, padding at 46-47, and the top row from 48.
  TBytes B(40 + 16);
  test::Put32LE(B, 0, 40);
  test::Put32LE(B, 4, 2);
  test::Put32LE(B, 8, 2);
  test::Put16LE(B, 12, 1);
  test::Put16LE(B, 14, 24);
  // DIB pixels are stored blue first, so the first byte takes bits 16-23 of 0x00BBGGRR.
  auto Put = [&B](std::size_t At, std::uint32_t C) { // blue, green, red
    B[At] = std::uint8_t(C >> 16), B[At + 1] = std::uint8_t(C >> 8), B[At + 2] = std::uint8_t(C);
  };
  Put(40, Bottom0);
  Put(43, Bottom1);
  Put(48, Top0);
  Put(51, Top1);
  return B;
}

TRGBAImage Draw(const TBytes& File) {
  TMetafile M;
  test::LoadFromBytes(M, File);
  return M.ToRGBA();
}

// The pixel as 0xAABBGGRR-free text "r,g,b,a" for readable failures.
std::string Px(const TRGBAImage& I, int X, int Y) {
  std::vector<std::uint8_t> P = test::RGBAPixel(I, X, Y);
  return std::to_string(P[0]) + "," + std::to_string(P[1]) + "," + std::to_string(P[2]) + "," +
         std::to_string(P[3]);
}

// Turns 0x00BBGGRR into "r,g,b,255": Blue 0xFF0000 gives "0,0,255,255".
std::string Opaque(std::uint32_t C) {
  return std::to_string(C & 0xFF) + "," + std::to_string((C >> 8) & 0xFF) + "," +
         std::to_string((C >> 16) & 0xFF) + ",255";
}

// The value of a pixel nothing was drawn on.
const std::string Clear = "0,0,0,0";

struct TProbe {
  int X, Y;
  std::string Expected;
};

void ExpectPixels(const TRGBAImage& I, std::initializer_list<TProbe> Probes) {
  for (const TProbe& P : Probes)
    EXPECT_EQ(Px(I, P.X, P.Y), P.Expected) << "at " << P.X << "," << P.Y;
}

// Dark pixels (all channels below 128, opaque) within the rectangle.
int DarkPixels(const TRGBAImage& I, int X0, int Y0, int X1, int Y1) {
  // The rectangle is clamped to the image, and X1 and Y1 are exclusive. A pixel counts only when
  // its alpha exceeds 128 and every colour channel is below 128.
  int N = 0;
  for (int Y = std::max(0, Y0); Y < std::min(I.Height, Y1); ++Y)
    for (int X = std::max(0, X0); X < std::min(I.Width, X1); ++X) {
      std::vector<std::uint8_t> P = test::RGBAPixel(I, X, Y);
      if (P[3] > 128 && P[0] < 128 && P[1] < 128 && P[2] < 128) ++N;
    }
  return N;
}

double Psnr(const TRGBAImage& Drawn, const TRGBAImage& Reference) {
  // Drawn over white, as the references show transparent parts.
  double Sum = 0;
  std::size_t N = 0;
  // Only pixels present in both images are compared, and only their colour channels.
  for (std::size_t i = 0; i + 3 < Drawn.Pixels.size() && i + 3 < Reference.Pixels.size(); i += 4) {
    double A = Drawn.Pixels[i + 3] / 255.0;
    for (int c = 0; c < 3; ++c) {
      // Composites over white: a pixel with alpha 0 counts as 255 in every channel, whatever its
      // colour.
      double D = Drawn.Pixels[i + c] * A + 255 * (1 - A) - Reference.Pixels[i + c];
      Sum += D * D;
      ++N;
    }
  }
  // Images that match exactly, or share no pixels, give 99.
  double Mse = N ? Sum / double(N) : 0;
  return Mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / Mse);
}

} // namespace

TEST(Metafile, RecognisedKindsLoadAndBrokenFilesAreNotValid) {
  TBytes EmptyBox = Placeable(0, 0, 1440);
  TBytes BadInner = Placeable(100, 100, 1440);
  // Offset 22 + 2 is the header-size word of the Windows header that follows the placeable one.
  BadInner[22 + 2] = 7; // header size is not 9 words
  TBytes BadVersion = WindowsHeader();
  BadVersion[4] = 0x42;
  TBytes BadSignature = Enhanced();
  BadSignature[40] = 'X';
  TBytes Short = Placeable(100, 80, 1440);
  // 30 bytes hold the 22-byte placeable header and only 8 of the 18 bytes of the Windows header.
  Short.resize(30);
  TBytes NoWindow = WindowsHeader(); // no placeable header and no window: no size
  struct TCase {
    const char* Name;
    TBytes Bytes;
    TMetafileKind Kind;
    std::string Text;
  };
  const TCase Cases[] = {
      {"windows without a window", NoWindow, mkWindows, Broken},
      {"placeable", Placeable(100, 80, 1440), mkPlaceable, "no error"},
      {"enhanced", Enhanced(), mkEnhanced, "no error"},
      {"empty box", EmptyBox, mkUnknown, Broken},
      {"bad inner header", BadInner, mkUnknown, Broken},
      {"bad version", BadVersion, mkUnknown, Broken},
      {"bad signature", BadSignature, mkUnknown, Broken},
      {"truncated placeable", Short, mkUnknown, Broken},
      {"empty", {}, mkUnknown, Broken},
  };
  // For each case, detection, the load result and AcceptsStream must agree. A plain WMF with no
  // window is still detected, and accepted, even though loading it fails.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(DetectMetafile(C.Bytes), C.Kind);
    EXPECT_EQ(LoadError(C.Bytes), C.Text);
    TMemoryStream Stream{std::span<const std::uint8_t>(C.Bytes)};
    EXPECT_EQ(TMetafile::AcceptsStream(Stream), C.Kind != mkUnknown);
  }
}

TEST(Metafile, NaturalSizeComesFromTheHeaders) {
  // The constructor's placeable header is thrown away at once. B becomes a bare Windows header,
  // whose size can only come from a window.
  TWmf NoPlaceable(0, false);
  NoPlaceable.B = WindowsHeader();
  NoPlaceable.Rec(0x020B, {-5, -10}); // window origin y, x
  NoPlaceable.Rec(0x020C, {30, 40});  // window extent y, x
  struct TCase {
    const char* Name;
    TBytes Bytes;
    int Width, Height;
  };
  // 1440 units at 1440 an inch is one inch, 96 pixels, and 720 units is 48. 5080 hundredths of a
  // millimetre is 2 inches, 192 pixels.
  const TCase Cases[] = {
      {"placeable at 1440 units an inch", Placeable(1440, 720, 1440), 96, 48},
      {"placeable at 96 units an inch", Placeable(50, 20, 96), 50, 20},
      {"window of a plain WMF, a unit a pixel", NoPlaceable.Done(), 40, 30},
      {"EMF frame of 50.8 x 25.4 mm", EnhancedHeader(5080, 2540), 192, 96},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TMetafile M;
    test::LoadFromBytes(M, C.Bytes);
    EXPECT_EQ(M.Width(), C.Width);
    EXPECT_EQ(M.Height(), C.Height);
    TRGBAImage I = M.ToRGBA();
    EXPECT_EQ(I.Width, C.Width);
    EXPECT_EQ(I.Height, C.Height);
  }
}

TEST(Metafile, HugeClaimsFailAtOnce) {
  // 2^20 x 2^20 pixels: an EMF frame of 2^20 pixels at 96 dpi, a placeable box at one unit an inch.
  std::int64_t Mm100 = (std::int64_t(1) << 20) * 2540 / 96;
  TBytes HugeEmf = EnhancedHeader(std::int32_t(Mm100), std::int32_t(Mm100));
  TBytes HugeWmf = Placeable(32767, 32767, 3);
  for (const TBytes* File : {&HugeEmf, &HugeWmf}) {
    std::string Error = LoadError(*File);
    EXPECT_NE(Error.find("Image too large"), std::string::npos) << Error;
  }
  // Beyond what can be drawn in one piece, yet within the pixel limit.
  EXPECT_EQ(LoadError(EnhancedHeader(2540 * 400, 2540)), "Metafile is too large to draw.");
}

TEST(Metafile, NothingDrawnStaysTransparent) {
  // Without the white background, only the ellipse's inside gets any colour. The corners stay
  // transparent.
  TWmf W(32, false);
  W.UsePen(5, 0, Black);
  W.UseBrush(0, Red);
  W.Rec(0x0418, {32, 32, 0, 0}); // ellipse over the whole picture
  TRGBAImage I = Draw(W.Done());
  ExpectPixels(I, {{0, 0, Clear}, {31, 31, Clear}, {16, 16, Opaque(Red)}});
}

TEST(Metafile, WmfShapes) {
  struct TCase {
    const char* Name;
    std::function<void(TWmf&)> Build;
    std::initializer_list<TProbe> Probes;
  };
  const TCase Cases[] = {
      {"rectangle: brush inside, pen on the edge",
       [](TWmf& W) {
         // The 4-pixel pen is centred on the edge at x 8, so (8, 32) shows the pen and (4, 4) the
         // background outside it.
         W.UsePen(0, 4, Blue);
         W.UseBrush(0, Red);
         W.Rec(0x041B, {56, 56, 8, 8}); // bottom, right, top, left
       },
       {{32, 32, Opaque(Red)}, {8, 32, Opaque(Blue)}, {4, 4, Opaque(White)}}},
      {"round rectangle: corners left out",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(0, Green);
         // With 24 x 24 corners, the rounding starts 12 units in, so (9, 9) falls outside the
         // shape.
         W.Rec(0x061C, {24, 24, 56, 56, 8, 8}); // corner h, w, bottom, right, top, left
       },
       {{32, 32, Opaque(Green)}, {9, 9, Opaque(White)}, {32, 9, Opaque(Green)}}},
      {"ellipse",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(0, Blue);
         W.Rec(0x0418, {64, 64, 0, 0});
       },
       {{32, 32, Opaque(Blue)}, {2, 2, Opaque(White)}, {61, 61, Opaque(White)}}},
      {"pie: the quarter from the right point counter-clockwise to the top",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(0, Red);
         // Record words come in reverse: end point (32, 0), start point (64, 32), then the box.
         W.Rec(0x081A, {0, 32, 32, 64, 64, 64, 0, 0}); // end y x, start y x, bottom right top left
       },
       {{44, 20, Opaque(Red)}, {20, 20, Opaque(White)}, {44, 44, Opaque(White)}, {20, 44, Opaque(White)}}},
      {"chord: the half below the line between its points",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(0, Green);
         // Running from (0, 32) to (64, 32), the chord keeps the lower half.
         W.Rec(0x0830, {32, 64, 32, 0, 64, 64, 0, 0}); // from the left point to the right one
       },
       {{32, 48, Opaque(Green)}, {32, 16, Opaque(White)}}},
      {"arc: only the pen, no fill",
       [](TWmf& W) {
         W.UsePen(0, 6, Blue);
         W.UseBrush(0, Red);
         // Drawn from (60, 32) to (4, 32) through the top. The brush is selected but never used.
         W.Rec(0x0817, {32, 0, 32, 64, 60, 60, 4, 4}); // right to left through the top
       },
       {{32, 4, Opaque(Blue)}, {32, 56, Opaque(White)}, {32, 32, Opaque(White)}}},
      {"line from the current position",
       [](TWmf& W) {
         W.UsePen(0, 4, Red);
         // Move-to sets the current position without drawing anything.
         W.Rec(0x0214, {32, 4});  // move to y, x
         W.Rec(0x0213, {32, 60}); // line to y, x
       },
       {{32, 32, Opaque(Red)}, {32, 20, Opaque(White)}}},
      {"polyline is not closed or filled",
       [](TWmf& W) {
         W.UsePen(0, 4, Blue);
         W.UseBrush(0, Red);
         // Three points: (8, 8), (56, 8) and (56, 56). The open side from (56, 56) back to (8, 8)
         // is not drawn.
         W.Rec(0x0325, {3, 8, 8, 56, 8, 56, 56});
       },
       {{32, 8, Opaque(Blue)}, {56, 32, Opaque(Blue)}, {40, 24, Opaque(White)}, {20, 40, Opaque(White)}}},
      {"polygon, filled and closed",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(0, Red);
         // The triangle (8, 8), (56, 8), (8, 56) is closed and filled.
         W.Rec(0x0324, {3, 8, 8, 56, 8, 8, 56});
       },
       {{16, 16, Opaque(Red)}, {48, 48, Opaque(White)}}},
      {"poly-polygon, alternate: the inner square is a hole",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(0, Blue);
         // Poly-fill mode 1 is used for alternate filling and 2 for winding. The second case
         // differs only in this value.
         W.Rec(0x0106, {1});
         // Two polygons of four points each: the square from 4 to 60, and inside it the square
         // from 20 to 44.
         W.Rec(0x0538, {2, 4, 4, 4, 4, 60, 4, 60, 60, 4, 60, 20, 20, 44, 20, 44, 44, 20, 44});
       },
       {{10, 10, Opaque(Blue)}, {32, 32, Opaque(White)}}},
      {"poly-polygon, winding: the inner square is filled",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(0, Blue);
         W.Rec(0x0106, {2});
         W.Rec(0x0538, {2, 4, 4, 4, 4, 60, 4, 60, 60, 4, 60, 20, 20, 44, 20, 44, 44, 20, 44});
       },
       {{10, 10, Opaque(Blue)}, {32, 32, Opaque(Blue)}}},
      {"null pen and null brush draw nothing",
       [](TWmf& W) {
         W.UsePen(5, 8, Red);
         W.UseBrush(1, Red);
         W.Rec(0x041B, {56, 56, 8, 8});
       },
       {{32, 32, Opaque(White)}, {8, 32, Opaque(White)}}},
      {"set pixel",
       [](TWmf& W) {
         // The colour's two words come first, then y 10 and x 20.
         W.Rec(0x041F, {W.Lo(Red), W.Hi(Red), 10, 20});
       }, // colour, y, x
       {{20, 10, Opaque(Red)}, {21, 10, Opaque(White)}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWmf W(64);
    C.Build(W);
    TRGBAImage I = Draw(W.Done());
    ASSERT_EQ(I.Width, 64);
    ExpectPixels(I, C.Probes);
  }
}

TEST(Metafile, WmfBrushesAndBackground) {
  struct TCase {
    const char* Name;
    std::function<void(TWmf&)> Build;
    std::initializer_list<TProbe> Probes;
  };
  const TCase Cases[] = {
      {"horizontal hatch over an opaque blue background",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(2, Red, 0);
         // Words 0x0201 set the background colour, and 0x0102 with 2 makes the background opaque.
         // The gaps between the hatch lines then show blue.
         W.Rec(0x0201, {W.Lo(Blue), W.Hi(Blue)});
         W.Rec(0x0102, {2});
         W.Rec(0x041B, {64, 64, 0, 0});
       },
       {{10, 8, Opaque(Red)}, {10, 16, Opaque(Red)}, {10, 12, Opaque(Blue)}}},
      {"vertical hatch, transparent background",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(2, Green, 1);
         // With background mode 1 the gaps keep whatever lay underneath, here the white square.
         W.Rec(0x0102, {1});
         W.Rec(0x041B, {64, 64, 0, 0});
       },
       {{8, 10, Opaque(Green)}, {24, 30, Opaque(Green)}, {12, 10, Opaque(White)}}},
      {"DIB pattern brush repeats its bitmap",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         TBytes P = {5, 0, 0, 0}; // style, colour usage
         TBytes D = Dib2x2(Red, Green, Blue, Black);
         P.insert(P.end(), D.begin(), D.end());
         // The brush record does not go through Create, so Take claims its slot by the same
         // lowest-free rule.
         W.RecBytes(0x0142, P);
         // The 2 x 2 bitmap repeats from the origin, so (10, 10) repeats (0, 0) and (11, 11)
         // repeats (1, 1).
         W.Select(W.Take());
         W.Rec(0x041B, {64, 64, 0, 0});
       },
       {{0, 0, Opaque(Red)},
        {1, 0, Opaque(Green)},
        {0, 1, Opaque(Blue)},
        {1, 1, Opaque(Black)},
        {10, 10, Opaque(Red)},
        {11, 11, Opaque(Black)}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWmf W(64);
    C.Build(W);
    ExpectPixels(Draw(W.Done()), C.Probes);
  }
}

TEST(Metafile, WmfStatesAndClipping) {
  struct TCase {
    const char* Name;
    std::function<void(TWmf&)> Build;
    std::initializer_list<TProbe> Probes;
  };
  const TCase Cases[] = {
      {"restoring a saved state brings back its brush",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(0, Red);
         // 0x001E saves the state while the red brush is selected.
         W.Rec(0x001E, {});
         W.UseBrush(0, Blue);
         // The restore record's word is 16 bits, so -1 is written as 0xFFFF.
         W.Rec(0x0127, {0xFFFF}); // restore -1
         W.Rec(0x041B, {64, 64, 0, 0});
       },
       {{32, 32, Opaque(Red)}}},
      {"an intersected clip rectangle keeps the fill inside it",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(0, Red);
         W.Rec(0x0416, {40, 40, 16, 16}); // bottom, right, top, left
         W.Rec(0x041B, {64, 64, 0, 0});
       },
       {{32, 32, Opaque(Red)}, {8, 8, Opaque(White)}, {50, 50, Opaque(White)}}},
      {"an excluded clip rectangle leaves a hole",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(0, Green);
         W.Rec(0x0415, {40, 40, 16, 16});
         W.Rec(0x041B, {64, 64, 0, 0});
       },
       {{32, 32, Opaque(White)}, {8, 8, Opaque(Green)}}},
      {"a clip region object, then filled as a region",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(0, Blue);
         // A region of one scan from y 0 to 32 with one span from x 0 to 32.
         W.Rec(0x06FF, {0, 6, 0, 0, 0, 1, 0, 0, 0, 32, 32, 2, 0, 32, 0, 32, 2});
         int Region = W.Take();
         W.Rec(0x012C, {Region});
         W.Rec(0x041B, {64, 64, 0, 0});
         W.Rec(0x012C, {0xFFFF}); // no such object: the clip stays
         // The red brush is created but not selected; the fill-region record names it directly.
         int Brush = W.Brush(0, Red);
         W.Rec(0x0228, {Region, Brush}); // fill region: region, brush
       },
       {{16, 16, Opaque(Red)}, {48, 48, Opaque(White)}, {48, 16, Opaque(White)}}},
      {"restoring a state brings back its clip",
       [](TWmf& W) {
         W.UsePen(5, 0, Black);
         W.UseBrush(0, Red);
         W.Rec(0x001E, {});
         // The clip is set inside the saved state, so restoring that state drops it again.
         W.Rec(0x0416, {8, 8, 0, 0});
         W.Rec(0x0127, {0xFFFF});
         W.Rec(0x041B, {64, 64, 0, 0});
       },
       {{32, 32, Opaque(Red)}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWmf W(64);
    C.Build(W);
    ExpectPixels(Draw(W.Done()), C.Probes);
  }
}

TEST(Metafile, WmfDrawingFillsThePictureUnlessMuchSmallerThanItsBox) {
  // A square drawn beside the box is shown whole, filling the picture.
  TWmf Shifted(64, false);
  Shifted.UsePen(5, 0, Black);
  Shifted.UseBrush(0, Red);
  // The square runs from 16 to 80, outside the 64-unit box. It fills the whole picture from (1, 1)
  // to (62, 62).
  Shifted.Rec(0x041B, {80, 80, 16, 16});
  ExpectPixels(Draw(Shifted.Done()), {{1, 1, Opaque(Red)}, {62, 62, Opaque(Red)}});
  // A lone line keeps the box: it stays a line across the middle.
  TWmf Line(64, false);
  Line.UsePen(0, 2, Red);
  // A horizontal line has no height, so the box cannot be replaced by what is drawn.
  Line.Rec(0x0214, {32, 0});
  Line.Rec(0x0213, {32, 64});
  ExpectPixels(Draw(Line.Done()),
               {{32, 31, Opaque(Red)}, {32, 32, Opaque(Red)}, {32, 10, Clear}, {32, 50, Clear}});
}

TEST(Metafile, WmfWindowMapsOntoThePicture) {
  // A plain WMF whose window runs from (100, 200) over 200 x 100 units: a picture of 200 x 100 pixels.
  TWmf W(0, false);
  W.B = WindowsHeader(8);
  // Window origin words are y, x, so the origin is (100, 200). The extent is 200 wide and 100
  // high.
  W.Rec(0x020B, {200, 100});
  W.Rec(0x020C, {100, 200});
  W.UsePen(5, 0, Black);
  W.UseBrush(0, White);
  W.Rec(0x041B, {300, 300, 200, 100}); // the whole window
  W.UseBrush(0, Red);
  // The red rectangle covers x 100-200 and y 200-250, which maps to pixels 0-100 by 0-50 of the
  // 200 x 100 picture.
  W.Rec(0x041B, {250, 200, 200, 100}); // its top left quarter
  TRGBAImage I = Draw(W.Done());
  ASSERT_EQ(I.Width, 200);
  ASSERT_EQ(I.Height, 100);
  ExpectPixels(I, {{50, 25, Opaque(Red)}, {150, 25, Opaque(White)}, {50, 75, Opaque(White)}});
}

TEST(Metafile, WmfBitmaps) {
  struct TCase {
    const char* Name;
    std::function<void(TWmf&)> Build;
    std::initializer_list<TProbe> Probes;
  };
  const TBytes Dib = Dib2x2(Red, Green, Blue, Black);
  const TCase Cases[] = {
      {"stretched DIB fills its rectangle",
       [&Dib](TWmf& W) {
         // 0x00CC0020 is the source-copy raster operation. The words that follow are stored in
         // reverse order, ending with the destination's x.
         TBytes P = Ints({0x00CC0020});
         for (int V : {0, 2, 2, 0, 0, 64, 64, 0, 0}) // usage, src h w y x, dest h w y x
           P.push_back(std::uint8_t(V)), P.push_back(std::uint8_t(V >> 8));
         P.insert(P.end(), Dib.begin(), Dib.end());
         W.RecBytes(0x0F43, P);
       },
       {{16, 16, Opaque(Red)}, {48, 16, Opaque(Green)}, {16, 48, Opaque(Blue)}, {48, 48, Opaque(Black)}}},
      {"DIB stretch blit onto the right half",
       [&Dib](TWmf& W) {
         TBytes P = Ints({0x00CC0020});
         // Unlike the stretched-DIB record, this one has no colour-usage word. The destination is
         // x 32, width 32, height 64.
         for (int V : {2, 2, 0, 0, 64, 32, 0, 32}) // src h w y x, dest h w y x
           P.push_back(std::uint8_t(V)), P.push_back(std::uint8_t(V >> 8));
         P.insert(P.end(), Dib.begin(), Dib.end());
         W.RecBytes(0x0B41, P);
       },
       {{40, 16, Opaque(Red)}, {56, 48, Opaque(Black)}, {16, 16, Opaque(White)}}},
      {"pattern blit paints with the brush",
       [](TWmf& W) {
         W.UseBrush(0, Blue);
         // The raster operation 0x00F00021 is split into its low word and then its high word.
         W.Rec(0x061D, {0x0021, 0x00F0, 32, 64, 0, 0}); // PATCOPY, height, width, y, x
       },
       {{32, 16, Opaque(Blue)}, {32, 48, Opaque(White)}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWmf W(64);
    C.Build(W);
    ExpectPixels(Draw(W.Done()), C.Probes);
  }
}

TEST(Metafile, WmfTextIsPlacedByAlignmentAndEscapement) {
  // Text 16 units high at (32, 32): with the alignment and escapement given, the glyphs lie in one
  // quarter of the picture around that point and nowhere else.
  struct TCase {
    const char* Name;
    int Align;      // text alignment flags
    int Escapement; // tenths of a degree
    int X0, Y0, X1, Y1;
  };
  const TCase Cases[] = {
      {"top left", 0, 0, 32, 32, 64, 64},
      {"right, baseline", 2 | 24, 0, 0, 0, 32, 32},
      {"bottom, right", 2 | 8, 0, 0, 0, 32, 32},
      {"rotated a quarter turn counter-clockwise, baseline", 24, 900, 0, 0, 32, 32},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWmf W(64);
    // Font bytes: height -16 at 0, escapement at 4, weight 700 at 8, face name at 18.
    TBytes Font(50);
    test::Put16LE(Font, 0, std::uint16_t(-16));
    test::Put16LE(Font, 4, std::uint16_t(C.Escapement));
    test::Put16LE(Font, 8, 700);
    const char Face[] = "DejaVu Sans";
    std::memcpy(&Font[18], Face, sizeof Face);
    W.RecBytes(0x02FB, Font);
    W.Select(W.Take());
    W.Rec(0x012E, {C.Align});
    // A transparent background, so only the glyphs themselves count as dark.
    W.Rec(0x0102, {1});
    TBytes Text = {2, 0, 'M', 'M', 32, 0, 32, 0}; // length, text, y, x
    W.RecBytes(0x0521, Text);
    TRGBAImage I = Draw(W.Done());
    int Inside = DarkPixels(I, C.X0, C.Y0, C.X1, C.Y1);
    int All = DarkPixels(I, 0, 0, 64, 64);
    EXPECT_GT(Inside, 30);
    // A few dark pixels may fall outside the expected quarter; more than 4 would mean misplaced
    // text.
    EXPECT_LE(All - Inside, 4);
  }
}

TEST(Metafile, WidePensAndHugeGlyphsAreDrawnWhole) {
  {
    SCOPED_TRACE("a zigzag of 400 points with a pen far wider than the picture");
    TWmf W(64);
    // A 30000-unit pen covers the whole 64-unit picture from any of the segments.
    W.UsePen(0, 30000, Blue);
    TBytes Points(2 + 4 * 400);
    test::Put16LE(Points, 0, 400);
    for (std::size_t i = 0; i < 400; ++i) {
      // Points (8 + i * 37 % 48, 8 + i * 53 % 48) stay inside 8-55.
      test::Put16LE(Points, 2 + 4 * i, std::uint16_t(8 + (i * 37) % 48));
      test::Put16LE(Points, 4 + 4 * i, std::uint16_t(8 + (i * 53) % 48));
    }
    W.RecBytes(0x0325, Points);
    ExpectPixels(Draw(W.Done()), {{32, 32, Opaque(Blue)}, {20, 20, Opaque(Blue)}, {44, 44, Opaque(Blue)}});
  }
  {
    // Glyphs larger than a font can be sized at are outlines scaled up: drawn large and small, the
    // text covers the same share of the picture.
    SCOPED_TRACE("text 6000 pixels high");
    TWmf W(2048);
    TBytes Font(50);
    test::Put16LE(Font, 0, std::uint16_t(-6000));
    const char Face[] = "DejaVu Sans";
    std::memcpy(&Font[18], Face, sizeof Face);
    W.RecBytes(0x02FB, Font);
    W.Select(W.Take());
    W.Rec(0x0102, {1});
    W.RecBytes(0x0521, {2, 0, 'M', 'W', 0, 0, 0, 0}); // length, text, y, x
    TMetafile M;
    test::LoadFromBytes(M, W.Done());
    // The same picture drawn at 2048 and at 256 pixels should cover about the same share in dark
    // pixels.
    TRGBAImage Large = M.ToRGBA(), Small = M.Render(256, 256);
    ASSERT_EQ(Large.Width, 2048);
    double LargeShare = DarkPixels(Large, 0, 0, 2048, 2048) / (2048.0 * 2048);
    double SmallShare = DarkPixels(Small, 0, 0, 256, 256) / (256.0 * 256);
    EXPECT_GT(SmallShare, 0.1);
    EXPECT_NEAR(LargeShare, SmallShare, 0.02);
  }
}

TEST(Metafile, WmfBrokenRecordsAreSkippedOrEndThePicture) {
  TWmf W(64);
  W.UsePen(5, 0, Black);
  W.UseBrush(0, Red);
  // The record holds 2 words after the count, but claims 1000 points.
  W.Rec(0x0324, {1000, 8, 8}); // a polygon claiming more points than its record holds
  W.Rec(0x7777, {1, 2, 3});    // an unknown record
  W.Rec(0x012D, {60000});      // selecting an object that does not exist
  W.Rec(0x041B, {32, 32, 0, 0});
  TBytes Good = W.Done();
  ExpectPixels(Draw(Good), {{16, 16, Opaque(Red)}, {48, 48, Opaque(White)}});
  // A record whose size runs past the end ends the picture; what came before stays.
  TBytes Cut = Good;
  // Dropping 6 bytes removes the end record. The last 14 bytes then form the rectangle record,
  // whose size field is overwritten so that it runs past the end.
  Cut.resize(Cut.size() - 6);
  test::Put32LE(Cut, Cut.size() - 14, 0x7FFFFFFF);
  TRGBAImage I = Draw(Cut);
  // The cut rectangle is not drawn, while the white background drawn before it remains.
  EXPECT_EQ(Px(I, 48, 48), Opaque(White));
}

TEST(Metafile, EmfMappingAndTransforms) {
  struct TCase {
    const char* Name;
    std::function<void(TEmf&)> Build;
    std::initializer_list<TProbe> Probes;
  };
  const TCase Cases[] = {
      {"plain pixels",
       [](TEmf& E) {
         E.Rec(43, {8, 8, 40, 40});
       },
       {{24, 24, Opaque(Red)}, {60, 60, Clear}}},
      {"anisotropic: a window of 10 x 10 units onto the viewport of 96 x 48",
       [](TEmf& E) {
         // Map mode 8 with a 10 x 10 window onto a 96 x 48 viewport: each unit is 9.6 pixels
         // across and 4.8 down. The rectangle x 5-10, y 0-10 becomes pixels 48-96 by 0-48.
         E.Rec(17, {8});
         E.Rec(9, {10, 10});
         E.Rec(11, {96, 48});
         E.Rec(43, {5, 0, 10, 10}); // the right half
       },
       {{72, 24, Opaque(Red)}, {24, 24, Clear}, {72, 72, Clear}}},
      {"metric: tenths of a millimetre upwards from the origin at the bottom",
       [](TEmf& E) {
         // In map mode 2, 127 tenths of a millimetre is 12.7 mm, which is 48 pixels. With y rising
         // from an origin at 96, the square spans x 0-48 and y 48-96.
         E.Rec(17, {2});
         E.Rec(12, {0, 96});          // viewport origin at the bottom left
         E.Rec(43, {0, 127, 127, 0}); // 12.7 mm square up from the origin
       },
       {{24, 72, Opaque(Red)}, {72, 72, Clear}, {24, 24, Clear}}},
      {"world transform: scale by 2 then move right by 48",
       [](TEmf& E) {
         // x' = 2x + 48 and y' = 2y: the rectangle 0-24 becomes x 48-96 and y 0-48.
         TBytes X = Floats({2, 0, 0, 2, 48, 0});
         E.RecBytes(35, X);
         E.Rec(43, {0, 0, 24, 24});
       },
       {{72, 24, Opaque(Red)}, {24, 24, Clear}}},
      {"modify world transform, multiplied from the left",
       [](TEmf& E) {
         E.RecBytes(35, Floats({1, 0, 0, 1, 48, 0}));
         TBytes X = Floats({1, 0, 0, 1, 0, 48});
         TBytes M = Ints({2});
         X.insert(X.end(), M.begin(), M.end());
         // Mode 2 combines the two transforms, giving a move of (48, 48). The rectangle 0-48 lands
         // at 48-96 in both directions.
         E.RecBytes(36, X);
         E.Rec(43, {0, 0, 48, 48});
       },
       {{72, 72, Opaque(Red)}, {24, 24, Clear}, {72, 24, Clear}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TEmf E;
    E.NullPen();
    // Each case starts with no pen and red brush 1, so only fills show and Clear marks anything
    // the fill left out.
    E.Brush(1, 0, Red);
    C.Build(E);
    TRGBAImage I = Draw(E.Done());
    ASSERT_EQ(I.Width, 96);
    ExpectPixels(I, C.Probes);
  }
}

TEST(Metafile, EmfShapesPathsAndPens) {
  struct TCase {
    const char* Name;
    std::function<void(TEmf&)> Build;
    std::initializer_list<TProbe> Probes;
  };
  const TCase Cases[] = {
      {"ellipse and round rectangle",
       [](TEmf& E) {
         E.Rec(42, {0, 0, 48, 48});
         E.Rec(44, {48, 48, 96, 96, 40, 40});
       },
       {{24, 24, Opaque(Red)}, {2, 2, Clear}, {72, 72, Opaque(Red)}, {50, 50, Clear}}},
      {"pie drawn clockwise after the arc direction is set",
       [](TEmf& E) {
         E.Rec(57, {2});
         // The pie runs clockwise on screen from the right point (96, 48) to the top (48, 0). That
         // sweeps three quarters, leaving out the top-right one.
         E.Rec(47, {0, 0, 96, 96, 96, 48, 48, 0}); // from the right point clockwise to the top
       },
       {{24, 24, Opaque(Red)}, {24, 72, Opaque(Red)}, {72, 72, Opaque(Red)}, {72, 24, Clear}}},
      {"path of Bézier curves, closed and filled",
       [](TEmf& E) {
         E.Rec(59, {});
         E.Rec(27, {48, 8});
         // Bounds, a count of 6, then two curves from (48, 8): through (88, 8), (88, 88) to (48,
         // 88), and through (8, 88), (8, 8) back to (48, 8).
         E.Rec(5, {0, 0, 0, 0, 6, 88, 8, 88, 88, 48, 88, 8, 88, 8, 8, 48, 8});
         E.Rec(61, {});
         E.Rec(60, {});
         E.Rec(62, {0, 0, 0, 0});
       },
       {{48, 48, Opaque(Red)}, {4, 92, Clear}}},
      {"a path selected as the clip",
       [](TEmf& E) {
         E.Rec(59, {});
         E.Rec(43, {0, 0, 48, 96});
         E.Rec(60, {});
         // The path, the left half, becomes the clip, so the full rectangle drawn next fills only
         // that half.
         E.Rec(67, {5});
         E.Rec(43, {0, 0, 96, 96});
       },
       {{24, 48, Opaque(Red)}, {72, 48, Clear}}},
      {"16-bit polygon and poly-polyline with a wide pen",
       [](TEmf& E) {
         E.Pen(2, 0, 8, Blue);
         // 16-bit points are packed with y in the high half: 0x00080030 is x 48, y 8.
         E.Rec(86, {0, 0, 0, 0, 3, 0x00080008, 0x00080030, 0x00300008}); // (8,8) (48,8) (8,48)
         // Bounds, one polyline, 2 points in all, a count of 2, then (60, 80) to (90, 80).
         E.Rec(7, {0, 0, 0, 0, 1, 2, 2, 60, 80, 90, 80});
       },
       {{18, 18, Opaque(Red)}, {10, 10, Opaque(Blue)}, {75, 80, Opaque(Blue)}, {75, 70, Clear}}},
      {"extended pen with flat caps stops at its end points",
       [](TEmf& E) {
         E.Rec(95, {3, 0, 0, 0, 0, 0x00010200, 16, 0, Green, 0, 0});
         E.Rec(37, {3});
         E.Rec(27, {20, 48});
         // With a 16-pixel pen, round or square caps would reach 8 pixels past each end, to 12 and
         // 84. Flat caps leave 16 and 80 clear.
         E.Rec(54, {76, 48});
       },
       {{48, 48, Opaque(Green)}, {16, 48, Clear}, {80, 48, Clear}}},
      {"hatched brush, cross",
       [](TEmf& E) {
         // Background mode 1 keeps the gaps of the cross-hatch transparent.
         E.Rec(18, {1});
         E.Brush(2, 2, Blue, 4);
         E.Rec(43, {0, 0, 96, 96});
       },
       {{8, 3, Opaque(Blue)}, {3, 8, Opaque(Blue)}, {3, 3, Clear}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TEmf E;
    E.NullPen();
    E.Brush(1, 0, Red);
    C.Build(E);
    ExpectPixels(Draw(E.Done()), C.Probes);
  }
}

TEST(Metafile, DashedCosmeticPenLeavesGaps) {
  // A dash of 18 pixels, then a gap of 6: the line is drawn at x 2 and not at x 21.
  TEmf E;
  // Style 1 with width 0 gives a one-pixel dashed pen.
  E.Pen(2, 1, 0, Black);
  E.Rec(27, {0, 10});
  E.Rec(54, {96, 10});
  TRGBAImage I = Draw(E.Done());
  // Anti-aliasing can lighten the pixel, so only its alpha is checked.
  EXPECT_GT(test::RGBAPixel(I, 2, 10)[3], 100);
  EXPECT_EQ(Px(I, 21, 10), Clear);
  EXPECT_EQ(Px(I, 2, 20), Clear);
}

TEST(Metafile, EmfClippingStatesAndBitmaps) {
  const TBytes Dib = Dib2x2(Red, Green, Blue, Black);
  struct TCase {
    const char* Name;
    std::function<void(TEmf&)> Build;
    std::initializer_list<TProbe> Probes;
  };
  const TCase Cases[] = {
      {"clip region selected from rectangles, then an excluded rectangle",
       [](TEmf& E) {
         // Region data: header size 32, type 1, one rectangle, 16 bytes of rectangles, bounds
         // 0-96, then the one rectangle covering the left half. The 48 and 5 before it are the
         // data size and the mode.
         TBytes R = Ints({48, 5, 32, 1, 1, 16, 0, 0, 96, 96, 0, 0, 48, 96});
         E.RecBytes(75, R);
         // Excluding x 0-48, y 0-24 leaves the left half below y 24.
         E.Rec(29, {0, 0, 48, 24});
         E.Rec(43, {0, 0, 96, 96});
       },
       {{24, 48, Opaque(Red)}, {24, 12, Clear}, {72, 48, Clear}}},
      {"save, clip, restore: the clip goes with the state",
       [](TEmf& E) {
         E.Rec(33, {});
         // The clip and the blue brush both belong to the saved state, so restoring it brings back
         // the red brush and the full picture.
         E.Rec(30, {0, 0, 10, 10});
         E.Brush(2, 0, Blue);
         E.Rec(34, {-1});
         E.Rec(43, {0, 0, 96, 96});
       },
       {{48, 48, Opaque(Red)}}},
      {"stretch DIB bits, bottom-up",
       [&Dib](TEmf& E) {
         // The last two values before the bitmap are the destination's 96 x 96 size. The 2 x 2
         // bitmap is stretched so that each pixel fills a quadrant.
         TBytes P = Ints({0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 80, 40, 120, 16, 0, 0x00CC0020, 96, 96});
         P.insert(P.end(), Dib.begin(), Dib.end());
         E.RecBytes(81, P);
       },
       {{24, 24, Opaque(Red)}, {72, 24, Opaque(Green)}, {24, 72, Opaque(Blue)}, {72, 72, Opaque(Black)}}},
      {"bit blit of a bitmap's lower half, and a pattern blit",
       [&Dib](TEmf& E) {
         TBytes P = Ints({0, 0, 0, 0, 0, 0, 96, 48, 0x00CC0020, 0, 1});
         TBytes X = Floats({1, 0, 0, 1, 0, 0});
         P.insert(P.end(), X.begin(), X.end());
         TBytes Q = Ints({0, 0, 108, 40, 148, 16, 2, 1});
         P.insert(P.end(), Q.begin(), Q.end());
         P.insert(P.end(), Dib.begin(), Dib.end());
         // The source rectangle picks the bitmap's bottom row, Blue and Black, which is stretched
         // over the top half.
         E.RecBytes(77, P); // stretch blit of the bitmap's bottom row over the top half
         E.Brush(2, 0, Green);
         // A pattern blit with no bitmap paints the lower half with the green brush.
         TBytes Pat = Ints({0, 0, 0, 0, 0, 48, 96, 48, 0x00F00021, 0, 0});
         TBytes Rest(24 + 24, 0);
         Pat.insert(Pat.end(), X.begin(), X.end());
         Pat.insert(Pat.end(), Rest.begin(), Rest.end());
         E.RecBytes(76, Pat);
       },
       {{24, 24, Opaque(Blue)}, {72, 24, Opaque(Black)}, {48, 72, Opaque(Green)}}},
      {"DIB pattern brush",
       [&Dib](TEmf& E) {
         TBytes P = Ints({2, 0, 32, 40, 72, 16});
         P.insert(P.end(), Dib.begin(), Dib.end());
         E.RecBytes(94, P);
         // Selects the pattern brush created under handle 2. It repeats from the origin, so (51,
         // 51) repeats (1, 1).
         E.Rec(37, {2});
         E.Rec(43, {0, 0, 96, 96});
       },
       {{0, 0, Opaque(Red)}, {1, 0, Opaque(Green)}, {0, 1, Opaque(Blue)}, {51, 51, Opaque(Black)}}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TEmf E;
    E.NullPen();
    E.Brush(1, 0, Red);
    C.Build(E);
    ExpectPixels(Draw(E.Done()), C.Probes);
  }
}

TEST(Metafile, EmfText) {
  // Wide text 24 pixels high, centred on x 48 with its top at y 30: glyphs only in that band.
  TEmf E;
  // Handle 1, then the font: height -24, weight 400. The face name starts at byte 32, after the
  // handle and 28 bytes of fields.
  TBytes Font = Ints({1, -24, 0, 0, 0, 400, 0, 0, 0});
  Font.resize(4 + 28 + 64);
  const char16_t Face[] = u"DejaVu Sans";
  for (std::size_t i = 0; Face[i]; ++i)
    test::Put16LE(Font, 32 + 2 * i, Face[i]);
  E.RecBytes(82, Font);
  E.Rec(37, {1});
  E.Rec(22, {6});
  E.Rec(18, {1});
  // The reference point is (48, 30) with a count of 3, and the string starts at byte 76: 8 header
  // bytes plus 17 values of 4. The count covers "HIH".
  TBytes T = Ints({0, 0, 0, 0, 1, 0, 0, 48, 30, 3, 76, 0, 0, 0, 0, 0, 0});
  for (char16_t Ch : std::u16string(u"HIH\u00C4"))
    T.push_back(std::uint8_t(Ch)), T.push_back(std::uint8_t(Ch >> 8));
  E.RecBytes(84, T);
  TRGBAImage I = Draw(E.Done());
  int All = DarkPixels(I, 0, 0, 96, 96);
  EXPECT_GT(DarkPixels(I, 20, 30, 76, 56), 60);
  // Every dark pixel must lie in the band x 20-76, y 30-56.
  EXPECT_EQ(All, DarkPixels(I, 20, 30, 76, 56));
  EXPECT_GT(DarkPixels(I, 20, 30, 48, 56), 20); // centred: ink on both sides of x 48
  EXPECT_GT(DarkPixels(I, 48, 30, 76, 56), 20);
}

TEST(Metafile, ThumbnailDrawsStraightAtItsSize) {
  TEmf E;
  E.NullPen();
  E.Brush(1, 0, Red);
  E.Rec(43, {0, 0, 48, 96});
  TMetafile M;
  test::LoadFromBytes(M, E.Done());
  // 96 x 96 drawn at 24 x 12 scales x by 1/4 and y by 1/8. The left half, 0-48, becomes 0-12.
  TRGBAImage I = M.Render(24, 12);
  ASSERT_EQ(I.Width, 24);
  ASSERT_EQ(I.Height, 12);
  ExpectPixels(I, {{6, 6, Opaque(Red)}, {18, 6, Clear}});
}

TEST(Metafile, CorpusWmfFilesMatchTheirReferences) {
  std::string Dir = test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  for (const char* File : {"wmf/drawing.wmf", "wmf/clock.wmf"}) {
    SCOPED_TRACE(File);
    std::string Path = Dir + "/" + File;
    if (!std::filesystem::exists(Path)) continue;
    std::optional<TRGBAImage> Reference = test::ReadPAM(Path + ".ref.pam");
    ASSERT_TRUE(Reference);
    TMetafile M;
    test::LoadFromBytes(M, test::ReadFileBytes(Path));
    // The references are drawn at 72 dpi; the picture is drawn straight at their size.
    TRGBAImage I = M.Render(Reference->Width, Reference->Height);
    // A loose 20 dB, since the references come from another renderer.
    EXPECT_GE(Psnr(I, *Reference), 20);
  }
}

TEST(Metafile, CorpusEmfMatchesAReferenceDrawnFromItsRecords) {
  std::string Dir = test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  std::string Path = Dir + "/wmf/drawing.emf";
  if (!std::filesystem::exists(Path)) GTEST_SKIP();
  TMetafile M;
  test::LoadFromBytes(M, test::ReadFileBytes(Path));
  // The frame is 28.99 mm square: 110 pixels at 96 dpi.
  ASSERT_EQ(M.Width(), 110);
  ASSERT_EQ(M.Height(), 110);
  TRGBAImage I = M.ToRGBA();
  // The records: a closed path of four Bézier curves through (1331, 669), (669, 7), (7, 669) and
  // (669, 1331) in reference-device pixels, filled red and stroked black 13 pixels wide; the frame
  // spans 1369.6 device pixels. So a red disc of radius 662 / 1369.6 * 110 = 53.2 pixels about
  // (53.7, 53.7) with a black ring of 0.5 pixels either side of its edge.
  const double Scale = 110 / (2899 / 100.0 * 10205 / 216);
  const double C = 669 * Scale, Radius = 662 * Scale, Half = 6.5 * Scale;
  TRGBAImage Reference{110, 110, std::vector<std::uint8_t>(110 * 110 * 4, 0)};
  int Checked = 0, Wrong = 0;
  for (int Y = 0; Y < 110; ++Y)
    for (int X = 0; X < 110; ++X) {
      double D = std::hypot(X + 0.5 - C, Y + 0.5 - C);
      // Judge only pixels clearly inside, on or outside the ring.
      std::string Expected;
      // Pixels within Half + 1.5 of the circle's edge are skipped, since anti-aliasing and the pen
      // make them uncertain.
      if (D < Radius - Half - 1.5)
        Expected = Opaque(Red);
      else if (D > Radius + Half + 1.5)
        Expected = Clear;
      else
        continue;
      ++Checked;
      if (Px(I, X, Y) != Expected) ++Wrong;
    }
  // Of the 12100 pixels, more than 9000 must have been clearly inside or outside.
  EXPECT_GT(Checked, 9000);
  EXPECT_EQ(Wrong, 0);
  // On the ring, above the centre, the pen shows black.
  EXPECT_GT(DarkPixels(I, int(C) - 1, 0, int(C) + 2, int(C - Radius + Half + 1.5)), 0);
}

namespace {

// A zigzag of 1529 short segments in rows 5 pixels apart, running back and forth, starting at (20, 20).
std::vector<std::pair<int, int>> LongZigzag() {
  // 30 rows of 51 points each make 1530 points and 1529 segments. Odd rows run right to left, and
  // odd steps drop by 3, so x spans 20-170 and y spans 20-168.
  std::vector<std::pair<int, int>> Points;
  for (int Row = 0; Row < 30; ++Row)
    for (int k = 0; k <= 50; ++k) {
      int Step = Row % 2 ? 50 - k : k;
      Points.emplace_back(20 + Step * 3, 20 + Row * 5 + (k % 2) * 3);
    }
  return Points;
}

// The layout a WMF polyline record takes: a 16-bit count, then x, y pairs.
TBytes PointList(const std::vector<std::pair<int, int>>& Points) {
  TBytes B(2 + 4 * Points.size());
  test::Put16LE(B, 0, std::uint16_t(Points.size()));
  for (std::size_t i = 0; i < Points.size(); ++i) {
    test::Put16LE(B, 2 + 4 * i, std::uint16_t(Points[i].first));
    test::Put16LE(B, 4 + 4 * i, std::uint16_t(Points[i].second));
  }
  return B;
}

// The warnings of the calling thread while Body runs.
std::vector<std::string> WarningsOf(const std::function<void()>& Body) {
  std::vector<std::string> Warnings;
  // The handler is set for the calling thread only, and the previous one is restored once Body
  // returns.
  TWarningHandler Previous =
      SetThreadWarningHandler([&Warnings](const std::string& Message) { Warnings.push_back(Message); });
  Body();
  SetThreadWarningHandler(std::move(Previous));
  return Warnings;
}

} // namespace

TEST(Metafile, LongPolylinesLookAsIfStrokedWhole) {
  // Long paths are stroked in runs: the seams, joins, caps and dashes must match Cairo's stroke of the
  // whole path. Only anti-aliased edge pixels may differ, where two runs overlap (an edge pixel covered
  // half is then covered three quarters: a difference of 64); a join, cap or dash lost or added would
  // differ by far more.
  struct TCase {
    const char* Name;
    int Style, Width;
  };
  const TCase Cases[] = {
      {"thin", 0, 0},
      {"thin dashed", 1, 0},
      {"flat ends, mitred", 0x2200, 3},
      {"square ends, bevelled", 0x1100, 3},
      {"round", 0, 4},
  };
  const std::vector<std::pair<int, int>> Points = LongZigzag();
  constexpr int Size = 200;
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TWmf W(Size);
    W.UsePen(C.Style, C.Width, Black);
    W.RecBytes(0x0325, PointList(Points));
    TRGBAImage I = Draw(W.Done());
    ASSERT_EQ(I.Width, Size);

    cairo_surface_t* Surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Size, Size);
    cairo_t* Cr = cairo_create(Surface);
    cairo_set_source_rgb(Cr, 1, 1, 1);
    cairo_paint(Cr);
    cairo_set_source_rgb(Cr, 0, 0, 0);
    cairo_set_tolerance(Cr, 0.25);
    // A width of 0 is treated as one pixel here.
    cairo_set_line_width(Cr, C.Width > 0 ? C.Width : 1);
    // Bits 0xF00 of the style choose the cap and bits 0xF000 the join. When neither matches, both
    // are round.
    int Cap = C.Style & 0xF00, Join = C.Style & 0xF000;
    cairo_set_line_cap(Cr, Cap == 0x100   ? CAIRO_LINE_CAP_SQUARE
                           : Cap == 0x200 ? CAIRO_LINE_CAP_BUTT
                                          : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(Cr, Join == 0x1000   ? CAIRO_LINE_JOIN_BEVEL
                            : Join == 0x2000 ? CAIRO_LINE_JOIN_MITER
                                             : CAIRO_LINE_JOIN_ROUND);
    const double Dash[] = {18, 6};
    // The same 18-on, 6-off pattern as the dashed pen test.
    if (C.Style == 1) cairo_set_dash(Cr, Dash, 2, 0);
    cairo_move_to(Cr, Points[0].first, Points[0].second);
    for (const auto& P : Points)
      cairo_line_to(Cr, P.first, P.second);
    cairo_stroke(Cr);
    cairo_surface_flush(Surface);
    const std::uint8_t* Ref = cairo_image_surface_get_data(Surface);
    int Stride = cairo_image_surface_get_stride(Surface);
    int Largest = 0;
    for (int Y = 0; Y < Size; ++Y)
      for (int X = 0; X < Size; ++X) {
        std::vector<std::uint8_t> P = test::RGBAPixel(I, X, Y);
        std::uint32_t V;
        // The Cairo pixel is read as one native 32-bit word, so red is bits 16-23. The reference
        // is opaque, so premultiplying does not change it.
        std::memcpy(&V, Ref + Y * Stride + X * 4, 4);
        int Diff = std::abs(int(P[0]) - int((V >> 16) & 0xFF));
        Largest = std::max(Largest, Diff);
        // The white background makes every drawn pixel opaque.
        ASSERT_EQ(P[3], 255);
      }
    cairo_destroy(Cr);
    cairo_surface_destroy(Surface);
    // 70 allows for the difference of 64 from overlapping runs.
    EXPECT_LE(Largest, 70);
  }
}

TEST(Metafile, ShapesBeyondTheDrawingBudgetAreLeftOutWithAWarning) {
  // A 96 x 96 picture: a red square, then a shape whose edges cross the picture's rows more often
  // than a picture of that size may cost, then a blue square. The red one is drawn, the rest left out.
  const std::string TooComplex =
      "Metafile is too complex to draw in full: the rest of the picture is left out.";
  auto Zigzag = [](int Count, int Y0, int Y1) {
    // Bounds 0-96 and a count, then points at x = i * 96 / Count whose y alternates between Y0 and
    // Y1. Between 0 and 95, every segment crosses every row.
    TBytes B = Ints({0, 0, 96, 96, Count});
    for (int i = 0; i < Count; ++i) {
      TBytes P = Ints({i * 96 / Count, i % 2 ? Y1 : Y0});
      B.insert(B.end(), P.begin(), P.end());
    }
    return B;
  };
  struct TCase {
    const char* Name;
    std::function<void(TEmf&)> Heavy;
    std::vector<std::string> Warnings;
  };
  const TCase Cases[] = {
      {"zigzag polygon over every row", [&](TEmf& E) { E.RecBytes(3, Zigzag(20000, 0, 95)); }, {TooComplex}},
      {"zigzag polyline over every row", [&](TEmf& E) { E.RecBytes(4, Zigzag(40000, 0, 95)); }, {TooComplex}},
      {"as many segments in one row", [&](TEmf& E) { E.RecBytes(4, Zigzag(20000, 60, 61)); }, {}},
      {"many shapes under a clipping path of crossing edges",
       [&](TEmf& E) {
         E.Rec(59, {});
         E.RecBytes(4, Zigzag(6000, 0, 95));
         E.Rec(60, {});
         E.Rec(67, {5});
         for (int i = 0; i < 200; ++i)
           E.Rec(43, {30, 30, 60, 60});
       },
       {TooComplex}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TEmf E;
    E.NullPen();
    E.Brush(1, 0, Red);
    // Red is drawn before the heavy shape and blue after it, so (90, 90) shows whether drawing
    // stopped.
    E.Rec(43, {0, 0, 20, 20});
    E.Pen(2, 0, 0, Black);
    E.Brush(3, 0, Green);
    C.Heavy(E);
    E.Rec(37, {0x80000008}); // no pen
    // Record 68 drops the clip set by the clipping-path case, so the blue square is not cut by it.
    E.Rec(68, {});           // no clip
    E.Brush(4, 0, Blue);
    E.Rec(43, {70, 70, 96, 96});
    TBytes File = E.Done();
    TRGBAImage I;
    // The warnings must match exactly: one for each picture cut short, none when the picture is
    // complete.
    EXPECT_EQ(WarningsOf([&] { I = Draw(File); }), C.Warnings);
    bool Complete = C.Warnings.empty();
    ExpectPixels(I, {{10, 10, Opaque(Red)}, {90, 90, Complete ? Opaque(Blue) : Clear}});
  }
}
