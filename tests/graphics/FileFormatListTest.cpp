/*
 * Checks TFileFormatList. Each reader class gets one class entry shared by its extensions, with a
 * use count. A duplicate extension is rejected regardless of case unless replacement is asked for.
 * Withdrawing extensions one by one, or a whole class at once, updates the entries. Every change
 * is mirrored into TPicture's static lookup, so the fixture unregisters its fake classes from
 * TPicture after each test. The last tests run the global start-up and exit registration.
 */
#include "graphics/FileFormatList.h"
#include "formats/Registration.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"

#include <gtest/gtest.h>

using namespace pictoria;

namespace {

// Stand-in reader classes, each with its own descriptor.
struct TFakeGraphic : TBitmap {};
// These descriptors share one factory and differ in name and parent. FakeChildOfA names FakeA as
// its parent.
const TGraphicClass FakeA{"TFakeA", &TBitmap::Class, &CreateGraphic<TFakeGraphic>, nullptr};
const TGraphicClass FakeB{"TFakeB", &TBitmap::Class, &CreateGraphic<TFakeGraphic>, nullptr};
const TGraphicClass FakeChildOfA{"TFakeChildOfA", &FakeA, &CreateGraphic<TFakeGraphic>, nullptr};

class FileFormatListTest : public ::testing::Test {
protected:
  // TPicture's registrations are static and outlive the fixture, so they are removed here after
  // each test.
  void TearDown() override {
    for (auto* C : {&FakeA, &FakeB, &FakeChildOfA})
      TPicture::UnregisterGraphicClass(*C);
  }
  TFileFormatList List;
};

// Three extensions of one class share a single entry with UseCount 3. Its caption comes from the
// first registration, and a later empty caption leaves it unchanged. FindExtension ignores case
// and returns the entry index, so "rgba" is 1; an empty extension gives −1.
TEST_F(FileFormatListTest, ExtensionsShareTheirClassEntryAndCountIt) {
  List.RegisterFormat("sgi", "SGI images", "SGI true color images", false, FakeA);
  List.RegisterFormat("rgba", "SGI images", "SGI true color images with alpha", false, FakeA);
  List.RegisterFormat("bw", "", "", false, FakeA);
  ASSERT_EQ(List.ClassEntries().size(), 1u);
  EXPECT_EQ(List.ClassEntries()[0]->UseCount, 3u);
  EXPECT_EQ(List.ClassEntries()[0]->Caption, "SGI images"); // an empty caption leaves it
  EXPECT_EQ(List.FindExtension("RGBA"), 1);
  EXPECT_EQ(List.FindExtension(""), -1);
  EXPECT_EQ(TPicture::FindGraphicClass("Bw"), &FakeA);

  // The text handed to the picture: the extension caption, else the class caption.
  auto Description = [](const char* Ext) {
    for (const TFileFormat& F : TPicture::FileFormats())
      if (F.Extension == Ext) return F.Description;
    return std::string("?");
  };
  EXPECT_EQ(Description("rgba"), "SGI true color images with alpha");
  EXPECT_EQ(Description("bw"), "SGI images");
}

// Without replacement, a second registration of an extension throws EInvalidGraphic with the
// extension spelled as passed. Neither the list nor the picture changes.
TEST_F(FileFormatListTest, RegisteringAnExtensionTwiceFailsIgnoringCaseAndChangesNothing) {
  List.RegisterFormat("bmp", "Windows bitmaps", "", false, FakeA);
  try {
    List.RegisterFormat("BMP", "Other", "", false, FakeB);
    FAIL() << "no exception";
  } catch (const EInvalidGraphic& E) {
    EXPECT_STREQ(E.what(), "Attempt to register BMP twice.");
  }
  EXPECT_EQ(List.ClassEntries().size(), 1u);
  EXPECT_EQ(TPicture::FindGraphicClass("bmp"), &FakeA);
}

// With replacement, "abc" moves to FakeB and keeps its own caption. FakeA's entry is dropped
// because no extension uses it any longer.
TEST_F(FileFormatListTest, ReplacingMovesTheExtensionAndDropsAnUnusedOwner) {
  List.RegisterFormat("abc", "A images", "abc caption", false, FakeA);
  List.RegisterFormat("abc", "B images", "", true, FakeB);
  ASSERT_EQ(List.ClassEntries().size(), 1u);
  EXPECT_EQ(List.ClassEntries()[0]->ReaderClass, &FakeB);
  EXPECT_EQ(List.ExtensionEntries()[0]->Caption, "abc caption");
  EXPECT_EQ(TPicture::FindGraphicClass("abc"), &FakeB);
  // Replacing with the same class changes nothing.
  List.RegisterFormat("abc", "", "", true, FakeB);
  EXPECT_EQ(List.ClassEntries()[0]->UseCount, 1u);
}

// Each withdrawal lowers the class's use count, and withdrawing the last extension removes the
// class entry and its picture registration. An unknown extension is ignored.
TEST_F(FileFormatListTest, WithdrawingExtensionsOneByOneWithdrawsTheClassWithTheLast) {
  List.RegisterFormat("bmp", "Windows bitmaps", "", false, FakeA);
  List.RegisterFormat("rle", "Windows bitmaps", "Run length", false, FakeA);
  List.RegisterFormat("dib", "Windows bitmaps", "Device independant", false, FakeA);
  List.UnregisterFormat("rle", FakeA);
  EXPECT_EQ(List.ClassEntries()[0]->UseCount, 2u);
  EXPECT_EQ(TPicture::FindGraphicClass("bmp"), &FakeA);
  EXPECT_EQ(TPicture::FindGraphicClass("rle"), &FakeA); // the picture keeps it while the class lives
  List.UnregisterFormat("bmp", FakeA);
  List.UnregisterFormat("dib", FakeA);
  EXPECT_TRUE(List.ClassEntries().empty());
  EXPECT_EQ(TPicture::FindGraphicClass("dib"), nullptr);
  List.UnregisterFormat("nothing", FakeA); // unknown: nothing happens
}

// An empty extension withdraws the whole class: "sgi" and "rgb" leave the list, so two entries
// remain. The picture also loses FakeChildOfA's "eps", while the list keeps it.
TEST_F(FileFormatListTest, WithdrawingAClassRemovesItsExtensionsAndItsDescendantsFromThePicture) {
  List.RegisterFormat("sgi", "SGI images", "", false, FakeA);
  List.RegisterFormat("eps", "EPS", "", false, FakeChildOfA);
  List.RegisterFormat("rgb", "SGI images", "", false, FakeA);
  List.RegisterFormat("pcx", "PCX", "", false, FakeB);
  List.UnregisterFormat("", FakeA);
  EXPECT_EQ(List.ExtensionEntries().size(), 2u);
  EXPECT_EQ(List.FindClassEntry(FakeA), -1);
  EXPECT_EQ(TPicture::FindGraphicClass("sgi"), nullptr);
  EXPECT_EQ(TPicture::FindGraphicClass("eps"), nullptr); // descendant withdrawn from the picture too
  EXPECT_EQ(List.FindExtension("eps"), 0);               // but still in the registry
  EXPECT_EQ(TPicture::FindGraphicClass("pcx"), &FakeB);
}

// Start-up registers at least six extensions, three of them on TBitmap's class, "DIB" among them.
// Shutdown empties both the list and the picture's formats.
TEST(FileFormatRegistration, StartUpFillsTheRegistryAndExitEmptiesThePicture) {
  InitializeGraphicFormats();
  const TFileFormatList& List = FileFormatList();
  EXPECT_GE(List.ExtensionEntries().size(), 6u);
  int Bmp = List.FindClassEntry(TBitmap::Class);
  ASSERT_GE(Bmp, 0);
  EXPECT_EQ(List.ClassEntries()[static_cast<std::size_t>(Bmp)]->UseCount, 3u);
  EXPECT_EQ(TPicture::FindGraphicClass("DIB"), &TBitmap::Class);
  FinalizeGraphicFormats();
  EXPECT_TRUE(List.ExtensionEntries().empty());
  EXPECT_TRUE(TPicture::FileFormats().empty());
}

} // namespace

namespace {

// Runs in a child process: calling std::exit after start-up without finalizing must end with code
// 0. The empty pattern accepts any error output.
TEST(FileFormatRegistrationDeathTest, ExitWithoutFinalizingIsClean) {
  EXPECT_EXIT(
      {
        InitializeGraphicFormats();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace
