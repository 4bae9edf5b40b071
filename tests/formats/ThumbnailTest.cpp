// Thumbnail loads: JPEG decoded at a reduced scale, EXIF thumbnails taken only when they hold enough
// pixels, the orientation applied alike, the pixel limit on what a reduced load allocates.
#include "formats/Thumbnail.h"
#include "formats/Registration.h"
#include "gif/GIFImage.h"
#include "gif/GIFTestUtil.h"
#include "graphics/readers/Psd.h"
#include "graphics/readers/Tiff.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Limits.h"
#include "platform/Picture.h"
#include "platform/Warnings.h"
#include "readers/TiffTestUtil.h"
#include "support/JpegFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace pictoria;
using namespace pictoria::test;

namespace {

using TBytes = std::vector<std::uint8_t>;

// RGB pixels, Width x Height.
struct TRgb {
  int Width = 0;
  int Height = 0;
  TBytes Pixels;
};

// A photo-like picture: smooth ramps and a fine ripple, so a blurred or shifted result shows.
TRgb Photo(int W, int H) {
  TRgb P{W, H, {}};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      P.Pixels.insert(P.Pixels.end(), {std::uint8_t(x * 255 / (W - 1)), std::uint8_t(y * 255 / (H - 1)),
                                       std::uint8_t(128 + 60 * std::sin(x * 0.05) * std::cos(y * 0.07))});
  return P;
}

// Top half one colour, bottom half another.
TRgb TwoBands(int W, int H, std::array<std::uint8_t, 3> Top, std::array<std::uint8_t, 3> Bottom) {
  TRgb P{W, H, {}};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const auto& C = y < H / 2 ? Top : Bottom;
      P.Pixels.insert(P.Pixels.end(), C.begin(), C.end());
    }
  return P;
}

// Compresses Image at quality 95, with an APP1 segment of App1 when it is not empty.
TBytes Encode(const TRgb& Image, const TBytes& App1 = {}) {
  return test::CompressJpeg(
      Image.Width, Image.Height, 3, JCS_RGB, Image.Pixels, 95, {}, [&](jpeg_compress_struct& C) {
        if (!App1.empty())
          jpeg_write_marker(&C, JPEG_APP0 + 1, App1.data(), static_cast<unsigned>(App1.size()));
      });
}

// An EXIF block: the orientation (0: none) in the first directory, Thumbnail (when not empty) as the
// JPEG of the second.
TBytes Exif(int Orientation, const TBytes& Thumbnail) {
  TBytes B = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto U16 = [&](std::uint32_t V) { B.insert(B.end(), {std::uint8_t(V), std::uint8_t(V >> 8)}); };
  auto U32 = [&](std::uint32_t V) {
    U16(V & 0xFFFF);
    U16(V >> 16);
  };
  // Offsets count from the TIFF header (6 bytes in).
  U16(Orientation ? 1 : 0);
  if (Orientation) U16(0x0112), U16(3), U32(1), U16(std::uint32_t(Orientation)), U16(0);
  const std::uint32_t Second = std::uint32_t(B.size() - 6 + 4);
  U32(Thumbnail.empty() ? 0 : Second);
  if (!Thumbnail.empty()) {
    U16(2);
    const std::uint32_t Data = Second + 2 + 2 * 12 + 4;
    U16(0x0201), U16(4), U32(1), U32(Data);
    U16(0x0202), U16(4), U32(1), U32(std::uint32_t(Thumbnail.size()));
    U32(0);
    B.insert(B.end(), Thumbnail.begin(), Thumbnail.end());
  }
  return B;
}

std::unique_ptr<TJPEGImage> LoadJpeg(const TBytes& File, int Wanted) {
  auto Image = std::make_unique<TJPEGImage>();
  Image->SetWantedSize(Wanted);
  LoadFromBytes(*Image, File);
  return Image;
}

double Psnr(const TRGBAImage& A, const TRGBAImage& B) {
  EXPECT_EQ(A.Width, B.Width);
  EXPECT_EQ(A.Height, B.Height);
  if (A.Pixels.size() != B.Pixels.size()) return 0;
  double Sum = 0;
  std::size_t N = 0;
  for (std::size_t i = 0; i < A.Pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    const double D = double(A.Pixels[i]) - double(B.Pixels[i]);
    Sum += D * D;
    ++N;
  }
  return Sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (Sum / double(N)));
}

std::array<std::uint8_t, 3> Colour(const TRGBAImage& Image, int X, int Y) {
  const std::vector<std::uint8_t> P = RGBAPixel(Image, X, Y);
  return {P[0], P[1], P[2]};
}

bool Near(std::array<std::uint8_t, 3> A, std::array<std::uint8_t, 3> B) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(A[i]) - int(B[i])) > 8) return false;
  return true;
}

constexpr std::array<std::uint8_t, 3> Red{220, 30, 30}, Green{30, 200, 40}, Blue{30, 40, 220},
    Yellow{230, 220, 30};

} // namespace

TEST(Thumbnail, JpegDecodesAtTheLargestReductionThatStillFits) {
  const TRgb Source = Photo(1000, 600);
  const TBytes File = Encode(Source);
  const auto Full = LoadJpeg(File, 0);
  struct TCase {
    int Wanted;
    int Width, Height; // what the reduced load decodes
  };
  for (const TCase& C : {TCase{100, 125, 75}, TCase{125, 125, 75}, TCase{126, 250, 150}, TCase{256, 500, 300},
                         TCase{500, 500, 300}, TCase{501, 1000, 600}, TCase{2000, 1000, 600}}) {
    SCOPED_TRACE(C.Wanted);
    const auto Reduced = LoadJpeg(File, C.Wanted);
    EXPECT_EQ(Reduced->Width(), C.Width);
    EXPECT_EQ(Reduced->Height(), C.Height);
    // Close to the whole image decoded, then scaled down.
    const TRGBAImage Thumb = ThumbnailOf(*Reduced, 0, C.Wanted);
    const TRGBAImage Expected = ThumbnailOf(*Full, 0, C.Wanted);
    EXPECT_GT(Psnr(Thumb, Expected), 34.0);
  }
}

TEST(Thumbnail, JpegOfAnOddSizeRoundsItsReductionUp) {
  // 1001 x 601 at 1/8 is 126 x 76: enough for 125 on the longest side.
  const TBytes File = Encode(Photo(1001, 601));
  const auto Reduced = LoadJpeg(File, 125);
  EXPECT_EQ(Reduced->Width(), 126);
  EXPECT_EQ(Reduced->Height(), 76);
  const TRGBAImage Thumb = ThumbnailOf(*Reduced, 0, 125);
  EXPECT_EQ(Thumb.Width, 125);
  EXPECT_EQ(Thumb.Height, 75);
}

TEST(Thumbnail, ProgressiveJpegGivesTheSequentialFilesPixelsFromItsEarlyScans) {
  // The same picture and quantisation stored sequentially and progressively: the same coefficients,
  // so a reduced load of either gives the same pixels, whatever scans the progressive load skipped.
  const TRgb Source = Photo(800, 480);
  struct TCase {
    const char* Name;
    int Sampling; // luma samples per chroma sample across and down
    int Wanted;
  };
  for (const TCase& C : {TCase{"4:2:0 at 1/8", 2, 100}, TCase{"4:4:4 at 1/8", 1, 100},
                         TCase{"4:2:0 at 1/4", 2, 200}, TCase{"4:4:4 at 1/2", 1, 256}}) {
    SCOPED_TRACE(C.Name);
    auto Compress = [&](bool Progressive) {
      return test::CompressJpeg(Source.Width, Source.Height, 3, JCS_RGB, Source.Pixels, 90,
                                [&](jpeg_compress_struct& J) {
                                  J.comp_info[0].h_samp_factor = J.comp_info[0].v_samp_factor = C.Sampling;
                                  if (Progressive) jpeg_simple_progression(&J);
                                });
    };
    const auto Sequential = LoadJpeg(Compress(false), C.Wanted);
    const auto Progressive = LoadJpeg(Compress(true), C.Wanted);
    ASSERT_EQ(Progressive->Width(), Sequential->Width());
    ASSERT_EQ(Progressive->Height(), Sequential->Height());
    EXPECT_EQ(Progressive->ToRGBA().Pixels, Sequential->ToRGBA().Pixels);
    EXPECT_GT(
        Psnr(ThumbnailOf(*Progressive, 0, C.Wanted), ThumbnailOf(*LoadJpeg(Compress(true), 0), 0, C.Wanted)),
        34.0);
  }
}

TEST(Thumbnail, ProgressiveJpegAtAnEighthNeverReadsItsLastScans) {
  // A gray progressive file whose last scan (the final bits of the AC coefficients) is cut short: at
  // 1/8 only the DC coefficients count, complete before it, so the thumbnail is whole and unwarned; the
  // full load reads the cut and warns.
  std::vector<std::uint8_t> Gray(480 * 320);
  for (std::size_t i = 0; i < Gray.size(); ++i)
    Gray[i] = std::uint8_t((i % 480) * 255 / 479 ^ (i / 480 % 7) * 9);
  const TBytes File = test::CompressJpeg(480, 320, 1, JCS_GRAYSCALE, Gray, 90,
                                         [](jpeg_compress_struct& J) { jpeg_simple_progression(&J); });
  std::size_t LastScan = 0;
  for (std::size_t i = 0; i + 1 < File.size(); ++i)
    if (File[i] == 0xFF && File[i + 1] == 0xDA) LastScan = i;
  ASSERT_GT(LastScan, 0u);
  const TBytes Cut(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(LastScan + 20));
  std::vector<std::string> Warnings;
  const TWarningHandler Previous = SetWarningHandler([&](const std::string& M) { Warnings.push_back(M); });
  const auto Thumb = LoadJpeg(Cut, 60);
  EXPECT_TRUE(Warnings.empty());
  EXPECT_EQ(Thumb->ToRGBA().Pixels, LoadJpeg(File, 60)->ToRGBA().Pixels);
  LoadJpeg(Cut, 0);
  EXPECT_EQ(Warnings.size(), 1u);
  SetWarningHandler(Previous);
}

TEST(Thumbnail, ExifThumbnailIsUsedOnlyWhenItHoldsEnoughPixels) {
  const TRgb Main = TwoBands(800, 600, Red, Red);
  struct TCase {
    const char* Name;
    TRgb Thumbnail;
    int Wanted;
    bool Used;
  };
  const TCase Cases[] = {
      {"big enough", TwoBands(400, 300, Blue, Blue), 256, true},
      {"exactly the size", TwoBands(400, 300, Blue, Blue), 400, true},
      {"smaller than asked", TwoBands(400, 300, Blue, Blue), 401, false},
      {"another aspect", TwoBands(400, 400, Blue, Blue), 256, false},
      {"larger than the image", TwoBands(1600, 1200, Blue, Blue), 256, false},
      {"the whole image wanted", TwoBands(400, 300, Blue, Blue), 0, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TBytes File = Encode(Main, Exif(0, Encode(C.Thumbnail)));
    const auto Image = LoadJpeg(File, C.Wanted);
    EXPECT_TRUE(Near(Colour(Image->ToRGBA(), 5, 5), C.Used ? Blue : Red));
    if (C.Used) {
      EXPECT_EQ(Image->Width(), C.Thumbnail.Width);
    }
  }
  // A thumbnail that cannot be read leaves the image itself to decode.
  const auto Image = LoadJpeg(Encode(Main, Exif(0, {0xFF, 0xD8, 0xFF, 0xC0, 0, 4, 1, 2})), 256);
  EXPECT_TRUE(Near(Colour(Image->ToRGBA(), 5, 5), Red));
  EXPECT_EQ(Image->Width(), 400); // the image at 1/2
}

TEST(Thumbnail, OrientationIsAppliedAlikeToTheReducedImageAndTheExifThumbnail) {
  TGraphicFormatsScope Formats;
  const std::string Dir = MakeTempDir();
  struct TCase {
    const char* Name;
    bool WithThumbnail;
    int Wanted;
  };
  for (const TCase& C : {TCase{"exif thumbnail", true, 256}, TCase{"reduced decode", false, 256},
                         TCase{"whole image", false, 0}}) {
    SCOPED_TRACE(C.Name);
    // Stored sideways: orientation 6 turns it a quarter clockwise, so the stored top goes right.
    const TBytes Thumb = C.WithThumbnail ? Encode(TwoBands(400, 300, Blue, Yellow)) : TBytes{};
    const std::string Path = Dir + "/turned.jpg";
    WriteFileBytes(Path, Encode(TwoBands(800, 600, Red, Green), Exif(6, Thumb)));
    TPicture Picture;
    Picture.LoadFromFile(Path, C.Wanted);
    const TRGBAImage Image = Picture.Graphic()->ToRGBA();
    EXPECT_GT(Image.Height, Image.Width);
    EXPECT_TRUE(Near(Colour(Image, Image.Width - 3, Image.Height / 2), C.WithThumbnail ? Blue : Red));
    EXPECT_TRUE(Near(Colour(Image, 2, Image.Height / 2), C.WithThumbnail ? Yellow : Green));
    const TRGBAImage Thumbnail = LoadThumbnail(Path, 128);
    EXPECT_EQ(Thumbnail.Width, 96);
    EXPECT_EQ(Thumbnail.Height, 128);
  }
}

TEST(Thumbnail, ReducedJpegStillClaimsItsWholeSizeAgainstTheLimit) {
  // libjpeg works through every block the file claims even at 1/8, so a reduced load is refused like a
  // whole one when the file claims more than the limit.
  const TBytes File = Encode(Photo(512, 512));
  TPixelLimitScope Limit(10000);
  for (int Wanted : {0, 64, 200}) {
    SCOPED_TRACE(Wanted);
    TJPEGImage Image;
    Image.SetWantedSize(Wanted);
    EXPECT_THROW(LoadFromBytes(Image, File), EInvalidGraphic);
  }
  TPixelLimitScope Enough(512 * 512);
  EXPECT_EQ(LoadJpeg(File, 64)->Width(), 64);
}

TEST(Thumbnail, ReducedFitsAsksForTheThumbnailsPixelsAndTheSameAspect) {
  struct TCase {
    int Width, Height, FullWidth, FullHeight, Size;
    bool Fits;
  };
  for (const TCase& C : {TCase{750, 500, 6000, 4000, 256, true}, TCase{256, 171, 6000, 4000, 256, true},
                         TCase{255, 170, 6000, 4000, 256, false}, TCase{256, 256, 6000, 4000, 256, false},
                         TCase{160, 120, 6000, 4000, 128, false}, TCase{126, 76, 1001, 601, 125, true},
                         TCase{0, 0, 10, 10, 1, false}}) {
    SCOPED_TRACE(::testing::Message() << C.Width << "x" << C.Height << " of " << C.FullWidth << "x"
                                      << C.FullHeight << " for " << C.Size);
    EXPECT_EQ(ReducedFits(C.Width, C.Height, C.FullWidth, C.FullHeight, C.Size), C.Fits);
  }
}

namespace {

using namespace pictoria::tifftest;

// A gray page of Width x Height, every pixel Value; Reduced marks it a reduced-resolution version.
TPage GrayPage(std::uint32_t Width, std::uint32_t Height, std::uint8_t Value, bool Reduced) {
  TPage P = Page(Width, Height, 8, 1, 1, 1, {Bytes(std::size_t(Width) * Height, Value)}, Height);
  if (Reduced) P.Fields[254] = Long({1});
  return P;
}

// Places the directories of Pages[1...] as SubIFDs of the first page, out of the chain.
Bytes WithSubIFDs(std::vector<TPage> Pages) {
  TTiffWriter W(false);
  std::vector<std::uint32_t> Placeholder(Pages.size() - 1, 0);
  Pages[0].Fields[330] = Long(Placeholder);
  Bytes File = W.Build(Pages);
  // The writer chains every directory: their offsets go into the first page's SubIFDs, and the
  // first page's link is cut.
  auto U32 = [&](std::size_t At) {
    return std::uint32_t(File[At] | File[At + 1] << 8 | File[At + 2] << 16 | File[At + 3] << 24);
  };
  std::vector<std::uint32_t> Directories;
  for (std::uint32_t At = U32(4); At != 0;) {
    Directories.push_back(At);
    At = U32(At + 2 + std::size_t(File[At] | File[At + 1] << 8) * 12);
  }
  Pages[0].Fields[330] = Long(std::vector<std::uint32_t>(Directories.begin() + 1, Directories.end()));
  File = W.Build(Pages);
  const std::uint32_t First = U32(4);
  Put32LE(File, First + 2 + std::size_t(File[First] | File[First + 1] << 8) * 12, 0);
  return File;
}

} // namespace

TEST(Thumbnail, TiffLoadsTheSmallestReducedPageThatFits) {
  // The page 64 x 48 (gray 10) with versions of 32 x 24 (100) and 16 x 12 (200).
  const std::vector<TPage> Pages = {GrayPage(64, 48, 10, false), GrayPage(32, 24, 100, true),
                                    GrayPage(16, 12, 200, true)};
  struct TCase {
    int Wanted;
    int Width;
    std::uint8_t Value;
  };
  const TCase Cases[] = {{8, 16, 200},  {16, 16, 200}, {17, 32, 100},
                         {32, 32, 100}, {33, 64, 10},  {0, 64, 10}};
  for (const bool SubIFDs : {false, true}) {
    const Bytes File = SubIFDs ? WithSubIFDs(Pages) : TTiffWriter(false).Build(Pages);
    for (const TCase& C : Cases) {
      SCOPED_TRACE(::testing::Message() << (SubIFDs ? "SubIFDs, " : "chain, ") << C.Wanted);
      TTIFFGraphic Tiff;
      Tiff.SetWantedSize(C.Wanted);
      LoadFromBytes(Tiff, File);
      EXPECT_EQ(Tiff.Width(), C.Width);
      EXPECT_EQ(RGBAPixel(Tiff.ToRGBA(), 0, 0)[0], C.Value);
    }
  }
}

TEST(Thumbnail, TiffTakesOnlyReducedVersionsOfTheFirstPage) {
  struct TCase {
    const char* Name;
    std::vector<TPage> Pages;
  };
  TPage Unmarked = GrayPage(16, 12, 200, false);
  TPage OtherAspect = GrayPage(16, 16, 200, true);
  const TCase Cases[] = {
      {"a second page, not a reduced one", {GrayPage(64, 48, 10, false), Unmarked}},
      {"a reduced page after another page",
       {GrayPage(64, 48, 10, false), Unmarked, GrayPage(16, 12, 150, true)}},
      {"another aspect", {GrayPage(64, 48, 10, false), OtherAspect}},
      {"larger than asked for is fine, smaller is not",
       {GrayPage(64, 48, 10, false), GrayPage(8, 6, 150, true)}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TTIFFGraphic Tiff;
    Tiff.SetWantedSize(16);
    LoadFromBytes(Tiff, TTiffWriter(false).Build(C.Pages));
    EXPECT_EQ(Tiff.Width(), 64);
    EXPECT_EQ(RGBAPixel(Tiff.ToRGBA(), 0, 0)[0], 10);
  }
}

TEST(Thumbnail, TiffReducedPageKeepsTheFirstPagesOrientationAndProfile) {
  std::vector<TPage> Pages = {GrayPage(64, 48, 10, false), GrayPage(32, 24, 100, true)};
  Pages[0].Fields[274] = Short({6});
  Pages[1].Fields[274] = Short({1});
  const Bytes Profile = {1, 2, 3, 4, 5, 6, 7, 8};
  Pages[0].Fields[34675] = Undefined(Profile);
  TTIFFGraphic Tiff;
  Tiff.SetWantedSize(32);
  LoadFromBytes(Tiff, TTiffWriter(false).Build(Pages));
  EXPECT_EQ(Tiff.Width(), 32);
  EXPECT_EQ(Tiff.ColorFacts().Orientation, 6);
  EXPECT_EQ(Tiff.ColorFacts().Profile, Profile);
}

namespace {

// A 24-bit bitmap filled by Pixel(x, y) (red, green, blue).
template <class F> std::unique_ptr<TBitmap> MakeBitmap(int W, int H, F Pixel) {
  auto B = std::make_unique<TBitmap>();
  B->SetPixelFormat(pf24bit);
  B->SetSize(W, H);
  for (int y = 0; y < H; ++y) {
    std::uint8_t* Row = B->ScanLine(y);
    for (int x = 0; x < W; ++x) {
      const std::array<std::uint8_t, 3> C = Pixel(x, y);
      Row[3 * x] = C[2], Row[3 * x + 1] = C[1], Row[3 * x + 2] = C[0];
    }
  }
  return B;
}

} // namespace

TEST(Thumbnail, LargeReductionsAverageAnEvenSampleThatKeepsFinePatternsGray) {
  struct TCase {
    const char* Name;
    int Width, Height, Size;
    std::function<std::array<std::uint8_t, 3>(int, int)> Pixel;
    int Expected; // every sample of the thumbnail, within 1
  };
  const TCase Cases[] = {
      {"alternate columns", 2000, 40, 50,
       [](int x, int) {
         return std::array<std::uint8_t, 3>{x % 2 ? std::uint8_t(255) : std::uint8_t(0), 0, 0};
       },
       -1},
      {"alternate rows", 40, 2000, 50,
       [](int, int y) {
         return std::array<std::uint8_t, 3>{y % 2 ? std::uint8_t(255) : std::uint8_t(0), 0, 0};
       },
       -1},
      {"checkerboard", 1999, 1601, 40,
       [](int x, int y) {
         return std::array<std::uint8_t, 3>{(x + y) % 2 ? std::uint8_t(255) : std::uint8_t(0), 0, 0};
       },
       -1},
      {"alternate columns, read in pairs", 10000, 20, 20,
       [](int x, int) {
         return std::array<std::uint8_t, 3>{x % 2 ? std::uint8_t(255) : std::uint8_t(0), 0, 0};
       },
       -1},
      {"one colour", 3000, 2000, 64,
       [](int, int) {
         return std::array<std::uint8_t, 3>{17, 99, 201};
       },
       17},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const auto B = MakeBitmap(C.Width, C.Height, C.Pixel);
    const TRGBAImage Thumb = ThumbnailOf(*B, 0, C.Size);
    const TSize To = ThumbnailSize(C.Width, C.Height, C.Size);
    ASSERT_EQ(Thumb.Width, To.Width);
    ASSERT_EQ(Thumb.Height, To.Height);
    const int Expected = C.Expected >= 0 ? C.Expected : 128;
    for (std::size_t i = 0; i < Thumb.Pixels.size(); i += 4)
      ASSERT_LE(std::abs(int(Thumb.Pixels[i]) - Expected), 1) << i / 4;
    // The bitmap read column by column gives what its whole rows give.
    EXPECT_EQ(Thumb.Pixels, Downscale(B->ToRGBA(), To).Pixels);
  }
}

TEST(Thumbnail, ReductionsUpToEightTimesAverageEveryPixel) {
  // 80 x 16 into 10 x 2: each output pixel is the mean of its 8 x 8 block.
  const auto B = MakeBitmap(80, 16, [](int x, int y) {
    return std::array<std::uint8_t, 3>{std::uint8_t((x * 37 + y * 11) % 256), std::uint8_t(x * 3),
                                       std::uint8_t(y * 15)};
  });
  const TRGBAImage Thumb = ThumbnailOf(*B, 0, 10);
  ASSERT_EQ(Thumb.Width, 10);
  ASSERT_EQ(Thumb.Height, 2);
  const TRGBAImage Whole = B->ToRGBA();
  for (int Y = 0; Y < 2; ++Y)
    for (int X = 0; X < 10; ++X)
      for (int c = 0; c < 3; ++c) {
        int Sum = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x)
            Sum += Whole.Pixels[(std::size_t(Y * 8 + y) * 80 + std::size_t(X * 8 + x)) * 4 + std::size_t(c)];
        EXPECT_EQ(Thumb.Pixels[(std::size_t(Y) * 10 + std::size_t(X)) * 4 + std::size_t(c)], (Sum + 32) / 64);
      }
}

TEST(Thumbnail, GifFramesAreReadRowByRowAsTheirScreenShowsThem) {
  // A 300 x 200 screen; frame 0 covers part of it (the rest is clear), frame 1 has a transparent index.
  TBytes Frame0(120 * 90), Frame1(300 * 200);
  for (std::size_t i = 0; i < Frame0.size(); ++i)
    Frame0[i] = std::uint8_t((i * 7 + i / 120) % 4);
  for (std::size_t i = 0; i < Frame1.size(); ++i)
    Frame1[i] = std::uint8_t(i % 3 == 0 ? 3 : i % 4);
  const TBytes File = TGIFBuilder()
                          .Header(300, 200, 4)
                          .Image(50, 40, 120, 90, Frame0)
                          .GraphicControl(1, 3)
                          .Image(0, 0, 300, 200, Frame1)
                          .Trailer()
                          .Bytes;
  TGIFImage Gif;
  LoadBytes(Gif, File);
  for (int Frame : {0, 1}) {
    for (int Size : {150, 30}) {
      SCOPED_TRACE(::testing::Message() << "frame " << Frame << " at " << Size);
      const TRGBAImage Whole = Gif.RenderFrameOnScreen(Frame);
      EXPECT_EQ(ThumbnailOf(Gif, Frame, Size).Pixels,
                Downscale(Whole, ThumbnailSize(Whole.Width, Whole.Height, Size)).Pixels);
    }
  }
}

namespace {

// An RGB Photoshop document of Width x Height in one colour, with a thumbnail resource Id (1036 or
// 1033) of the JPEG Thumbnail (Width x Height as its header says) when Id is not 0.
TBytes PsdWithThumbnail(int Width, int Height, std::array<std::uint8_t, 3> Colour, std::uint16_t Id,
                        const TRgb& Thumbnail) {
  TBytes B = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  Append16BE(B, 3);
  Append32BE(B, std::uint32_t(Height));
  Append32BE(B, std::uint32_t(Width));
  Append16BE(B, 8);
  Append16BE(B, 3); // RGB
  Append32BE(B, 0); // colour mode data
  TBytes Resources;
  if (Id) {
    const TBytes Jpeg = Encode(Thumbnail);
    TBytes Data;
    for (std::uint32_t V :
         {1u, std::uint32_t(Thumbnail.Width), std::uint32_t(Thumbnail.Height),
          std::uint32_t(Thumbnail.Width * 3), std::uint32_t(Thumbnail.Width * Thumbnail.Height * 3),
          std::uint32_t(Jpeg.size())})
      Append32BE(Data, V);
    Append16BE(Data, 24);
    Append16BE(Data, 1);
    Data.insert(Data.end(), Jpeg.begin(), Jpeg.end());
    Resources = {'8', 'B', 'I', 'M'};
    Append16BE(Resources, Id);
    Resources.insert(Resources.end(), {0, 0});
    Append32BE(Resources, std::uint32_t(Data.size()));
    Resources.insert(Resources.end(), Data.begin(), Data.end());
    if (Resources.size() % 2) Resources.push_back(0);
  }
  Append32BE(B, std::uint32_t(Resources.size()));
  B.insert(B.end(), Resources.begin(), Resources.end());
  Append32BE(B, 0); // layers and masks
  Append16BE(B, 0); // raw
  for (int c = 0; c < 3; ++c)
    B.insert(B.end(), std::size_t(Width) * std::size_t(Height), Colour[std::size_t(c)]);
  return B;
}

} // namespace

TEST(Thumbnail, PhotoshopThumbnailResourceIsUsedOnlyWhenItHoldsEnoughPixels) {
  const std::array<std::uint8_t, 3> BlueStoredBGR = {Blue[2], Blue[1], Blue[0]};
  struct TCase {
    const char* Name;
    std::uint16_t Id;
    TRgb Thumbnail;
    int Wanted;
    bool Used;
  };
  const TCase Cases[] = {
      {"1036, big enough", 1036, TwoBands(32, 24, Blue, Blue), 32, true},
      {"1033, big enough, blue and red swapped", 1033, TwoBands(32, 24, BlueStoredBGR, BlueStoredBGR), 20,
       true},
      {"too small", 1036, TwoBands(32, 24, Blue, Blue), 33, false},
      {"another aspect", 1036, TwoBands(32, 32, Blue, Blue), 16, false},
      {"the whole image wanted", 1036, TwoBands(32, 24, Blue, Blue), 0, false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TPSDGraphic Psd;
    Psd.SetWantedSize(C.Wanted);
    LoadFromBytes(Psd, PsdWithThumbnail(64, 48, Red, C.Id, C.Thumbnail));
    EXPECT_EQ(Psd.Width(), C.Used ? C.Thumbnail.Width : 64);
    EXPECT_TRUE(Near(Colour(Psd.ToRGBA(), 3, 3), C.Used ? Blue : Red));
  }
}
