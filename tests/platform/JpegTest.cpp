// JPEG files: colour spaces, progressive files, corrupt and damaged data, the pixel limit, corpus.
#include "platform/Jpeg.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/Picture.h"
#include "platform/Warnings.h"
#include "support/JpegFixture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace pictoria;

namespace {

using TBytes = std::vector<std::uint8_t>;

// Compresses Pixels (Components samples a pixel) with libjpeg at quality 100.
TBytes Encode(int W, int H, int Components, J_COLOR_SPACE In, J_COLOR_SPACE Stored, bool Progressive,
              const TBytes& Pixels) {
  // Runs after the library's defaults are set. jpeg_set_colorspace resets each component's
  // sampling factors, so the 1 x 1 factors must follow it. The progression script must also come
  // after it, because jpeg_simple_progression builds its scans from the component count the colour
  // space sets.
  return test::CompressJpeg(W, H, Components, In, Pixels, 100, [&](jpeg_compress_struct& C) {
    jpeg_set_colorspace(&C, Stored);
    for (int i = 0; i < C.num_components; ++i)
      C.comp_info[i].h_samp_factor = C.comp_info[i].v_samp_factor = 1; // no chroma subsampling
    if (Progressive) jpeg_simple_progression(&C);
  });
}

// W x H RGB: red rises to the right, green downwards, blue constant.
TBytes Gradient(int W, int H) {
  // Each channel is scaled so that the last column or row reaches 255. For W = 24, x = 23 gives 23
  // * 255 / 23 = 255 and x = 12 gives 127. W and H must be at least 2, because the code divides by
  // W - 1 and H - 1.
  TBytes P;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      P.insert(P.end(), {std::uint8_t(x * 255 / (W - 1)), std::uint8_t(y * 255 / (H - 1)), 100});
  return P;
}

// Loads from memory, so the tests never touch the file system.
void Load(TJPEGImage& Image, const TBytes& Bytes) {
  TMemoryStream Stream{std::span<const std::uint8_t>(Bytes)};
  Image.LoadFromStream(Stream);
}

// Returns the text of an EInvalidGraphic, or "no error" when the load succeeds. On failure it also
// checks that the image was left empty. Any other exception type passes through to the test.
std::string LoadError(const TBytes& Bytes) {
  TJPEGImage Image;
  try {
    Load(Image, Bytes);
  } catch (const EInvalidGraphic& E) {
    EXPECT_TRUE(Image.Empty());
    return E.what();
  }
  return "no error";
}

// Largest difference between the decoded RGB and Expected (3 samples a pixel).
int MaxDifference(const TRGBAImage& I, const TBytes& Expected) {
  int Max = 0;
  for (std::size_t p = 0; p < Expected.size() / 3; ++p)
    for (int c = 0; c < 3; ++c)
      Max = std::max(Max, std::abs(int(I.Pixels[p * 4 + c]) - int(Expected[p * 3 + c])));
  return Max;
}

// Compares every RGBA sample, alpha included, over A's size, so B must be at least as large.
// Identical images return 99 rather than taking the log of zero. A mean squared error of 6.5 gives
// 10 * log10(65025 / 6.5), about 40.0, which is just the corpus threshold.
double PSNR(const TRGBAImage& A, const TRGBAImage& B) {
  double Sum = 0;
  for (std::size_t i = 0; i < A.Pixels.size(); ++i) {
    double d = double(A.Pixels[i]) - double(B.Pixels[i]);
    Sum += d * d;
  }
  if (Sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (Sum / double(A.Pixels.size())));
}

// Routes warnings into Messages for as long as the object lives, then reinstalls the previous
// handler. The lambda captures this, so the object must stay where it was made and must not be
// copied.
struct TWarningCatcher {
  std::vector<std::string> Messages;
  TWarningHandler Previous;
  TWarningCatcher() {
    Previous = SetWarningHandler([this](const std::string& M) { Messages.push_back(M); });
  }
  ~TWarningCatcher() { SetWarningHandler(Previous); }
};

} // namespace

// Baseline and progressive YCbCr files must both decode to the same 24 x 16 image, within 4 levels
// per channel.
TEST(Jpeg, ColourFilesDecodeToBlueGreenRedRows) {
  const TBytes Rgb = Gradient(24, 16);
  for (bool Progressive : {false, true}) {
    SCOPED_TRACE(Progressive);
    TJPEGImage Image;
    Load(Image, Encode(24, 16, 3, JCS_RGB, JCS_YCbCr, Progressive, Rgb));
    EXPECT_FALSE(Image.Grayscale());
    EXPECT_EQ(Image.Bitmap().PixelFormat(), pf24bit);
    ASSERT_EQ(Image.Width(), 24);
    ASSERT_EQ(Image.Height(), 16);
    EXPECT_LE(MaxDifference(Image.ToRGBA(), Rgb), 4);
  }
  // RGB stored without colour transform.
  TJPEGImage Image;
  // Stores the RGB samples without converting them to YCbCr.
  Load(Image, Encode(24, 16, 3, JCS_RGB, JCS_RGB, false, Rgb));
  EXPECT_LE(MaxDifference(Image.ToRGBA(), Rgb), 4);
}

// A ramp of 0, 2, ..., 254 over 128 pixels. The 256-entry palette maps each index to the same
// grey, and only the red channel of the decoded pixels is compared.
TEST(Jpeg, GrayFilesLoadAsEightBitsWithAGrayPalette) {
  TBytes Gray;
  for (int i = 0; i < 16 * 8; ++i)
    Gray.push_back(std::uint8_t(i * 2));
  TJPEGImage Image;
  Load(Image, Encode(16, 8, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, false, Gray));
  EXPECT_TRUE(Image.Grayscale());
  EXPECT_EQ(Image.Bitmap().PixelFormat(), pf8bit);
  ASSERT_EQ(Image.Bitmap().Palette().Count(), 256u);
  EXPECT_EQ(Image.Bitmap().Palette()[200], (TPaletteEntry{200, 200, 200, 0}));
  TRGBAImage I = Image.ToRGBA();
  for (std::size_t p = 0; p < Gray.size(); ++p)
    EXPECT_NEAR(I.Pixels[p * 4], Gray[p], 2) << p;
}

TEST(Jpeg, CMYKAndYCCKFilesWithTheAdobeMarkerAreInverted) {
  // Inverted inks as Adobe writes them: 255 is no ink. Red, green, blue, gray 50 %, 4 x 4 each.
  const std::uint8_t Inks[4][4] = {
      {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 128}};
  const std::uint8_t Expected[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
  TBytes Cmyk, Rgb;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      // x / 4 picks the colour block: x 0-3 are red, 4-7 green, 8-11 blue and 12-15 grey.
      Cmyk.insert(Cmyk.end(), Inks[x / 4], Inks[x / 4] + 4);
      Rgb.insert(Rgb.end(), Expected[x / 4], Expected[x / 4] + 3);
    }
  // The tolerance is 8 here rather than 4, because the four-channel, inverted-ink conversion loses
  // more.
  for (J_COLOR_SPACE Stored : {JCS_CMYK, JCS_YCCK}) {
    SCOPED_TRACE(int(Stored));
    TJPEGImage Image;
    Load(Image, Encode(16, 4, 4, JCS_CMYK, Stored, false, Cmyk));
    EXPECT_EQ(Image.Bitmap().PixelFormat(), pf24bit);
    EXPECT_LE(MaxDifference(Image.ToRGBA(), Rgb), 8);
  }
}

TEST(Jpeg, TruncatedDataWarnsAndKeepsTheImage) {
  TBytes Bytes = Encode(64, 64, 3, JCS_RGB, JCS_YCbCr, false, Gradient(64, 64));
  // Cutting the file in half keeps the header, so the size is still known, while the scan data
  // ends early.
  Bytes.resize(Bytes.size() / 2);
  TWarningCatcher Warnings;
  TJPEGImage Image;
  Load(Image, Bytes);
  EXPECT_EQ(Image.Width(), 64);
  EXPECT_EQ(Image.Height(), 64);
  ASSERT_EQ(Warnings.Messages.size(), 1u);
  EXPECT_EQ(Warnings.Messages[0], "JPEG data is corrupt: Premature end of JPEG file.");
}

TEST(Jpeg, DamagedFilesFailWithLibjpegsText) {
  TBytes Good = Encode(8, 8, 3, JCS_RGB, JCS_YCbCr, false, Gradient(8, 8));
  EXPECT_EQ(LoadError({}), "JPEG image is not valid: the file is empty.");
  EXPECT_EQ(LoadError({'B', 'M', 0, 0}), "JPEG image is not valid: Not a JPEG file: starts with 0x42 0x4d.");
  // rfind(prefix, 0) == 0 is a prefix test. Twenty bytes of a good file end inside its headers, so
  // only the start of the message is fixed.
  EXPECT_EQ(LoadError(TBytes(Good.begin(), Good.begin() + 20)).rfind("JPEG image is not valid: ", 0), 0u);

  TJPEGImage Image;
  Load(Image, Good);
  // 8 x 8 is 64 pixels, one more than the limit of 63. The limit is process-wide, so it is put
  // back right after the check.
  SetMaxPixels(63);
  EXPECT_EQ(LoadError(Good).rfind("Image too large", 0), 0u);
  SetMaxPixels(DefaultMaxPixels);
  // A start marker followed at once by an end marker has no frame to decode. Image still holds
  // Good from the load above, which is what the next check relies on.
  EXPECT_THROW(Load(Image, TBytes{0xFF, 0xD8, 0xFF, 0xD9}), EInvalidGraphic);
  EXPECT_TRUE(Image.Empty()); // a failed load leaves nothing of the previous image

  TMemoryStream Stream{std::span<const std::uint8_t>(Good)};
  // Sniffing must rewind the stream, so that a later load starts reading at byte 0.
  EXPECT_TRUE(TJPEGImage::AcceptsStream(Stream));
  EXPECT_EQ(Stream.Position(), 0);
}

TEST(Jpeg, LoadReportsProgressAndAssignCopies) {
  TJPEGImage Image;
  std::vector<TProgressStage> Stages;
  Image.OnProgress = [&](TGraphic*, TProgressStage Stage, std::uint8_t, bool, const TRect&,
                         const std::string&) { Stages.push_back(Stage); };
  // 64 rows give the decoder several rows to report between the start and end stages.
  Load(Image, Encode(16, 64, 3, JCS_RGB, JCS_YCbCr, false, Gradient(16, 64)));
  ASSERT_GE(Stages.size(), 3u);
  EXPECT_EQ(Stages.front(), psStarting);
  EXPECT_EQ(Stages[1], psRunning);
  EXPECT_EQ(Stages.back(), psEnding);

  TPicture Picture;
  // The picture must keep the JPEG type and the same pixels, not a converted bitmap.
  Picture.Assign(&Image);
  ASSERT_NE(dynamic_cast<TJPEGImage*>(Picture.Graphic()), nullptr);
  EXPECT_EQ(Picture.Graphic()->ToRGBA().Pixels, Image.ToRGBA().Pixels);
}

TEST(Jpeg, MutatedFilesLoadOrFailCleanly) {
  TBytes Seeds[] = {Encode(16, 16, 3, JCS_RGB, JCS_YCbCr, false, Gradient(16, 16)),
                    Encode(16, 16, 3, JCS_RGB, JCS_YCbCr, true, Gradient(16, 16))};
  TWarningCatcher Quiet;
  // Random bytes can land in the frame header and claim huge dimensions, so the limit of 2^20
  // pixels keeps such claims from allocating large buffers. The fixed seed 7 makes every run
  // mutate the same bytes.
  SetMaxPixels(1 << 20);
  std::mt19937 Random(7);
  for (const TBytes& Seed : Seeds)
    for (int Round = 0; Round < 300; ++Round) {
      TBytes Bytes = Seed;
      // Between one and four random bytes are overwritten each round. A crash, or an exception not
      // derived from Exception, fails the test.
      for (int i = 0, n = 1 + int(Random() % 4); i < n; ++i)
        Bytes[Random() % Bytes.size()] = std::uint8_t(Random());
      TJPEGImage Image;
      try {
        Load(Image, Bytes);
        (void)Image.ToRGBA();
      } catch (const Exception&) {
      }
    }
  // The catcher Quiet swallows the warnings corrupt data produces.
  SetMaxPixels(DefaultMaxPixels);
}

TEST(Jpeg, CorpusFilesMatchLibjpegsDecode) {
  std::string Dir = test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  const char* Files[] = {"jpg/test.jpg",        "jpg/input.jpg",  "jpg/input_plane.jpg",
                         "jpg/hopper_gray.jpg", "jpg/sample.jpg", "jpg/go-turns-two-280x360.jpeg"};
  for (const char* File : Files) {
    SCOPED_TRACE(File);
    std::string Path = Dir + "/" + File;
    // Corpus files that are absent are skipped. A present file needs its .ref.pam beside it.
    if (!std::filesystem::exists(Path)) continue;
    TJPEGImage Image;
    Image.LoadFromFile(Path);
    std::optional<TRGBAImage> Ref = test::ReadPAM(Path + ".ref.pam");
    ASSERT_TRUE(Ref);
    TRGBAImage I = Image.ToRGBA();
    ASSERT_EQ(I.Width, Ref->Width);
    ASSERT_EQ(I.Height, Ref->Height);
    // 40 dB allows decoders to differ slightly in IDCT and upsampling.
    EXPECT_GE(PSNR(I, *Ref), 40.0);
  }
}
