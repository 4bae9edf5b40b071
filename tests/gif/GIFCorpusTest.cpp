// The GIF files of the reference corpus: frame 0 on the logical screen against the reference decodes.
#include "formats/Registration.h"
#include "gif/GIFImage.h"
#include "platform/Picture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace pictoria {
namespace {

namespace fs = std::filesystem;

// Returns the empty string when no corpus directory is configured, so callers can skip instead of
// looking under a bare "/gif".
std::string GifDir() {
  std::string Dir = test::CorpusDir();
  return Dir.empty() ? Dir : Dir + "/gif";
}

TEST(GIFCorpus, FrameZeroMatchesReference) {
  std::string Dir = GifDir();
  if (Dir.empty() || !fs::exists(Dir)) GTEST_SKIP() << "corpus not present";
  int Compared = 0;
  for (const auto& Entry : fs::directory_iterator(Dir)) {
    std::string Path = Entry.path().string();
    // The references sit in the same folder, so they are skipped as inputs.
    if (Entry.path().extension() == ".pam") continue;
    std::string RefPath = Path + ".ref.pam";
    if (!fs::exists(RefPath)) continue;
    SCOPED_TRACE(Path);
    auto Ref = test::ReadPAM(RefPath);
    ASSERT_TRUE(Ref.has_value());
    TGIFImage Image;
    ASSERT_NO_THROW(Image.LoadFromFile(Path));
    TRGBAImage Got = Image.ToRGBA();
    ASSERT_EQ(Got.Width, Ref->Width);
    ASSERT_EQ(Got.Height, Ref->Height);
    int Mismatches = 0;
    for (std::size_t i = 0; i < Got.Pixels.size(); i += 4) {
      // Alpha must always agree, but colour counts only where the reference is not fully
      // transparent, so a decoder may leave any colour under a clear pixel.
      bool Same = Got.Pixels[i + 3] == Ref->Pixels[i + 3] &&
                  (Ref->Pixels[i + 3] == 0 ||
                   (Got.Pixels[i] == Ref->Pixels[i] && Got.Pixels[i + 1] == Ref->Pixels[i + 1] &&
                    Got.Pixels[i + 2] == Ref->Pixels[i + 2]));
      Mismatches += Same ? 0 : 1;
    }
    EXPECT_EQ(Mismatches, 0);
    ++Compared;
  }
  // A corpus that exists but holds fewer than 20 reference pairs fails here rather than passing
  // with almost nothing checked.
  EXPECT_GE(Compared, 20);
}

TEST(GIFCorpus, AnimatedFilesReportTheirFrames) {
  std::string Dir = GifDir();
  if (Dir.empty() || !fs::exists(Dir)) GTEST_SKIP() << "corpus not present";
  const std::map<std::string, int> Expected = {{"dispose_bgnd.gif", 5},   {"missing_background.gif", 4},
                                               {"mixed-disposal.gif", 5}, {"chi.gif", 31},
                                               {"rgbrgb.gif", 6},         {"gif_animation.gif", 3},
                                               {"hopper.gif", 1},         {"no_palette.gif", 2}};
  for (const auto& [Name, Frames] : Expected) {
    SCOPED_TRACE(Name);
    TGIFImage Image;
    Image.LoadFromFile(Dir + "/" + Name);
    EXPECT_EQ(Image.FrameCount(), Frames);
  }
}

// TGraphicFormatsScope keeps the formats registered while it lives, so TPicture can pick TGIFImage
// from the file; the copy made by Assign must give the same pixels.
TEST(GIFCorpus, PictureLoadsGifFilesThroughTheRegistration) {
  std::string Dir = GifDir();
  if (Dir.empty() || !fs::exists(Dir + "/smile.gif")) GTEST_SKIP() << "corpus not present";
  TGraphicFormatsScope Formats;
  TPicture Picture;
  Picture.LoadFromFile(Dir + "/smile.gif");
  ASSERT_NE(Picture.Graphic(), nullptr);
  EXPECT_EQ(&Picture.Graphic()->ClassType(), &TGIFImage::Class);
  TPicture Copy;
  Copy.Assign(Picture);
  ASSERT_NE(Copy.Graphic(), nullptr);
  EXPECT_EQ(Copy.Graphic()->ToRGBA().Pixels, Picture.Graphic()->ToRGBA().Pixels);
  EXPECT_FALSE(Copy.Graphic()->Transparent());
}

TEST(GIFCorpus, ZeroWidthScreenDoesNotCrash) {
  std::string Dir = GifDir();
  if (Dir.empty() || !fs::exists(Dir + "/zero_width.gif")) GTEST_SKIP() << "corpus not present";
  TGIFImage Image;
  // Both outcomes pass: a load that throws Exception, or one whose RGBA buffer matches the
  // reported size, which is empty for a zero width. Only a crash or another exception type fails.
  try {
    Image.LoadFromFile(Dir + "/zero_width.gif");
    TRGBAImage Out = Image.ToRGBA();
    EXPECT_EQ(Out.Pixels.size(), std::size_t(Out.Width) * Out.Height * 4);
  } catch (const Exception& E) {
    SUCCEED() << E.what();
  }
}

} // namespace
} // namespace pictoria
