/*
 * Tests the picture's registry of file extensions and graphic classes, using TRedDot, a test
 * graphic that turns any stream into one red pixel. The first test registers TRedDot and loads a
 * file whose extension is in mixed case. It then copies the picture and checks that an unknown
 * extension throws and leaves the picture empty. The second test checks that a later registration
 * of an extension replaces the earlier one, and that withdrawing a class also withdraws its
 * descendants. The registry is static, so each test ends by unregistering TRedDot::Class.
 */
#include "platform/Picture.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pictoria;

namespace {

// A graphic that loads any file as a 1 x 1 red pixel and reports one notification.
struct TRedDot : TBitmap {
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }
  void LoadFromStream(TStream&) override {
    SetPixelFormat(pf24bit);
    SetSize(1, 1);
    // Byte 2 of the 24-bit pixel comes back as the first RGBA byte, which the copy test expects to
    // be 255.
    ScanLine(0)[2] = 255;
    Progress(this, psEnding, 100, false, TRect{}, "done");
  }
};
const TGraphicClass TRedDot::Class{"TRedDot", &TBitmap::Class, &CreateGraphic<TRedDot>, nullptr};
struct TRedDotChild : TRedDot {};
// Its parent is TRedDot::Class, so unregistering TRedDot also removes this class.
const TGraphicClass RedDotChild{"TRedDotChild", &TRedDot::Class, &CreateGraphic<TRedDotChild>, nullptr};

TEST(Picture, LoadsByCaseInsensitiveExtensionAndForwardsProgress) {
  TPicture::RegisterFileFormat("dot", "Red dots", TRedDot::Class);
  std::string Dir = test::MakeTempDir();
  // The contents are one ignored byte; only the extension, matched against "dot", picks the class.
  test::WriteFileBytes(Dir + "/a.DoT", {0});
  TPicture P;
  std::string Seen;
  P.OnProgress = [&](TGraphic*, TProgressStage, std::uint8_t, bool, const TRect&, const std::string& M) {
    Seen = M;
  };
  P.LoadFromFile(Dir + "/a.DoT");
  ASSERT_NE(P.Graphic(), nullptr);
  EXPECT_EQ(P.Width(), 1);
  EXPECT_EQ(Seen, "done");

  TPicture Copy;
  Copy.Assign(P);
  EXPECT_EQ(&Copy.Graphic()->ClassType(), &TRedDot::Class);
  EXPECT_EQ(Copy.Graphic()->ToRGBA().Pixels[0], 255);

  try {
    P.LoadFromFile(Dir + "/a.nope");
    FAIL();
  } catch (const EInvalidGraphic& E) {
    EXPECT_STREQ(E.what(), "Unknown picture file extension (.nope)");
  }
  // A failed load clears the graphic the picture held before.
  EXPECT_EQ(P.Graphic(), nullptr);
  std::filesystem::remove_all(Dir);
  TPicture::UnregisterGraphicClass(TRedDot::Class);
}

TEST(Picture, LaterRegistrationWinsAndWithdrawalTakesDescendants) {
  TPicture::RegisterFileFormat("dot", "Red dots", TRedDot::Class);
  // "DOT" replaces the "dot" entry because extensions are matched regardless of case.
  TPicture::RegisterFileFormat("DOT", "Child dots", RedDotChild);
  TPicture::RegisterFileFormat("kid", "Child dots", RedDotChild);
  EXPECT_EQ(TPicture::FindGraphicClass("dot"), &RedDotChild);
  TPicture::UnregisterGraphicClass(TRedDot::Class);
  EXPECT_EQ(TPicture::FindGraphicClass("dot"), nullptr);
  EXPECT_EQ(TPicture::FindGraphicClass("kid"), nullptr);
  // A dot in the directory part is no extension; the last one in the name counts and keeps its
  // case.
  EXPECT_EQ(TPicture::ExtensionOf("/a.b/c"), "");
  EXPECT_EQ(TPicture::ExtensionOf("x.tar.GZ"), "GZ");
}

} // namespace
