// pictoria-decode and colour: sRGB output by default, --keep-profile, the profile named by --info,
// orientation and --no-orientation.
#include "readers/TiffTestUtil.h"
#include "support/TestSupport.h"
#include "tools/ToolRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

using namespace pictoria;
using namespace pictoria::tifftest;

namespace {

// The profile is read from the system rather than built by the tests, so the fixture skips when
// the file is absent.
const std::string AdobeProfile = "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc";

class DecodeColor : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp leaves Dir empty, which is why TearDown checks it before removing anything.
    if (!std::filesystem::exists(AdobeProfile)) GTEST_SKIP() << "icc-profiles-free is not installed";
    Dir = test::MakeTempDir();
    // 3 x 2 pixels stored turned a quarter (orientation 6), with the profile.
    Bytes Pixels(3 * 2 * 3);
    // Samples run 40, 49, 58 and so on in steps of 9, so every position differs; the last one (i =
    // 17) is 193, which still fits in a byte.
    for (std::size_t i = 0; i < Pixels.size(); ++i)
      Pixels[i] = static_cast<std::uint8_t>(40 + i * 9);
    TPage Page = tifftest::Page(3, 2, 8, 3, 2, 1, {Pixels});
    // TIFF tag 34675 holds the ICC profile and tag 274 the orientation; the value 6 shows the
    // stored 3 x 2 image as 2 x 3.
    Page.Fields[34675] = Undefined(test::ReadFileBytes(AdobeProfile));
    Page.Fields[274] = Short({6});
    In = Dir + "/in.tif";
    test::WriteFileBytes(In, TTiffWriter(false).Build({Page}));
  }
  void TearDown() override {
    if (!Dir.empty()) std::filesystem::remove_all(Dir);
  }
  static bool HasChunk(const Bytes& Png, const char* Type) {
    // A plain byte search for the four-letter type anywhere in the file, not a walk over the
    // chunks.
    return std::search(Png.begin(), Png.end(), Type, Type + 4) != Png.end();
  }
  std::string Dir, In;
};

TEST_F(DecodeColor, InfoNamesTheProfileAndOrientation) {
  const test::TToolRun R = test::RunDecodeTool("--info " + test::Quoted(In));
  ASSERT_EQ(R.Exit, 0) << R.Out;
  EXPECT_NE(R.Out.find("profile: "), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("profile-color-space: RGB\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("profile-class: "), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("orientation: 6\n"), std::string::npos) << R.Out;
  // The dimensions are those shown, after the orientation.
  EXPECT_NE(R.Out.find("width: 2\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("height: 3\n"), std::string::npos) << R.Out;
}

TEST_F(DecodeColor, PngIsSRGBUnlessTheProfileIsKept) {
  ASSERT_EQ(test::RunDecodeTool(test::Quoted(In) + " " + test::Quoted(Dir + "/srgb.png")).Exit, 0);
  ASSERT_EQ(
      test::RunDecodeTool("--keep-profile " + test::Quoted(In) + " " + test::Quoted(Dir + "/kept.png")).Exit,
      0);
  ASSERT_EQ(
      test::RunDecodeTool("--keep-profile " + test::Quoted(In) + " " + test::Quoted(Dir + "/kept.pam")).Exit,
      0);
  ASSERT_EQ(test::RunDecodeTool(test::Quoted(In) + " " + test::Quoted(Dir + "/srgb.pam")).Exit, 0);
  EXPECT_FALSE(HasChunk(test::ReadFileBytes(Dir + "/srgb.png"), "iCCP"));
  EXPECT_TRUE(HasChunk(test::ReadFileBytes(Dir + "/kept.png"), "iCCP"));
  // Kept: the decoded values; converted: other values for the same pixels.
  const auto Kept = test::ReadPAM(Dir + "/kept.pam"), Converted = test::ReadPAM(Dir + "/srgb.pam");
  ASSERT_TRUE(Kept && Converted);
  // After the quarter turn, pixel (1, 0) of the shown image is the first stored pixel (40, 49,
  // 58); with the profile kept, its values pass through unchanged.
  EXPECT_EQ(test::RGBAPixel(*Kept, 1, 0), (std::vector<std::uint8_t>{40, 49, 58, 255}));
  // A difference above 3 in some sample shows that the sRGB conversion changed the values beyond
  // rounding.
  EXPECT_GT(test::MaxSampleDifference(*Kept, *Converted), 3);
}

TEST_F(DecodeColor, NoOrientationKeepsTheStoredOrder) {
  // With orientation ignored, the stored 3 x 2 size is reported.
  const test::TToolRun R = test::RunDecodeTool("--info --no-orientation " + test::Quoted(In));
  ASSERT_EQ(R.Exit, 0) << R.Out;
  EXPECT_NE(R.Out.find("width: 3\n"), std::string::npos) << R.Out;
  EXPECT_NE(R.Out.find("height: 2\n"), std::string::npos) << R.Out;
}

} // namespace
