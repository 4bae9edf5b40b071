// Files whose headers claim the largest image under the pixel limit with almost no data behind it
// load (a partial picture) or fail with the reader's message; none crashes or overruns.
#include "support/HostileFiles.h"
#include "formats/Registration.h"
#include "platform/Limits.h"
#include "platform/Picture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace pictoria {
namespace {

// "loaded", or the message of the exception the load raised.
std::string Outcome(const test::THostileFile& File) {
  const TGraphicClass* Class = TPicture::FindGraphicClass(TPicture::ExtensionOf(File.Name));
  if (!Class || !Class->Create) return "no reader";
  std::unique_ptr<TGraphic> Graphic = Class->Create();
  try {
    test::LoadFromBytes(*Graphic, File.Bytes);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "loaded";
}

class TSmallLimit {
public:
  explicit TSmallLimit(std::uint64_t Limit) { SetMaxPixels(Limit); }
  ~TSmallLimit() { SetMaxPixels(DefaultMaxPixels); }
};

TEST(HostileFiles, LoadOrFailCleanlyUnderASmallLimit) {
  TGraphicFormatsScope Formats;
  constexpr std::uint64_t Limit = 1 << 19; // squares of 724 x 724; the Photo-CD base image fits
  TSmallLimit Small(Limit);
  const std::map<std::string, std::string> Failures = {
      {"jpeg-progressive.jpg",
       "Image too large: a progressive JPEG image of 724 x 724 pixels needs 1625088 bytes of "
       "coefficients and 1572528 bytes of bitmap, more than the limit of 2097152 bytes."},
      {"psd-rgb8-raw.psd", "Stream read error"},
      {"tga-32.tga", "Stream read error"},
      {"pcd-base.pcd", "Stream read error"},
      {"ppm-p6.ppm", "Stream read error in PPM file."},
      // Tiles far wider than the image would be decoded on columns never shown.
      {"tiff-tile-wider-than-image.tif", "Cannot load image. Invalid or unexpected TIF/TIFF image format."},
  };
  const auto Files = test::HostileFiles(Limit);
  ASSERT_GE(Files.size(), 20u);
  for (const test::THostileFile& F : Files) {
    SCOPED_TRACE(F.Name + ": " + F.Claim);
    auto Expected = Failures.find(F.Name);
    EXPECT_EQ(Outcome(F), Expected == Failures.end() ? "loaded" : Expected->second);
  }
}

// Under the default limit these claims are refused before anything the size of the image is
// allocated: the refusal is all a test can afford to run.
TEST(HostileFiles, WorkingBuffersBeyondTheLimitAreRefusedUpFront) {
  TGraphicFormatsScope Formats;
  std::map<std::string, std::string> Refused = {
      {"png-wide-rgba16.png",
       "Image too large: a working buffer of 4294967298 bytes exceeds the limit of 33554432 bytes."},
      {"jpeg-progressive.jpg",
       "Image too large: a progressive JPEG image of 16384 x 16384 pixels needs 805306368 "
       "bytes of coefficients and 805306368 bytes of bitmap, more than the limit of "
       "1073741824 bytes."},
  };
  for (const test::THostileFile& F : test::HostileFiles(DefaultMaxPixels)) {
    auto Expected = Refused.find(F.Name);
    if (Expected == Refused.end()) continue;
    SCOPED_TRACE(F.Name);
    EXPECT_EQ(Outcome(F), Expected->second);
    Refused.erase(Expected);
  }
  EXPECT_TRUE(Refused.empty());
}

TEST(HostileFiles, TheWorkingLimitGrowsWithThePixelLimit) {
  EXPECT_EQ(MaxWorkingBytes(), std::uint64_t(32) << 20);
  TSmallLimit Large(std::uint64_t(1) << 32);
  EXPECT_EQ(MaxWorkingBytes(), std::uint64_t(512) << 20);
  EXPECT_NO_THROW(CheckWorkingSize(std::uint64_t(512) << 20));
  EXPECT_THROW(CheckWorkingSize((std::uint64_t(512) << 20) + 1), EInvalidGraphic);
}

} // namespace
} // namespace pictoria
