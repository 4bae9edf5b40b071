// The GIF object model: defaults, colour tables, ownership, copying and registration.
#include "GIFTestUtil.h"
#include "platform/Picture.h"

#include <gtest/gtest.h>

namespace pictoria {
namespace {

using test::LoadBytes;
using test::TBytes;
using test::TGIFBuilder;
using test::TWarningLog;

// Colour map for tests: it stores each warning text and counts MapChanged calls instead of passing
// them on, so a test can check what the map reported.
class TTestColorMap : public TGIFColorMap {
public:
  void ReportWarning(int, const std::string& Text) override { Warnings.push_back(Text); }
  void MapChanged() override { ++Changes; }
  std::vector<std::string> Warnings;
  int Changes = 0;
};

// A default image has no frames, no size and no transparency. A SpeedPercent of 100 is also what a
// copy ends up with in CopyingReportsProgressToTheSourceListener, whatever the source holds.
TEST(GIFImage, NewPictureIsEmpty) {
  TGIFImage Image;
  EXPECT_EQ(Image.FrameCount(), 0);
  EXPECT_EQ(Image.Width(), 0);
  EXPECT_EQ(Image.Height(), 0);
  EXPECT_TRUE(Image.Empty());
  EXPECT_FALSE(Image.Transparent());
  EXPECT_EQ(Image.DrawFlags, 0x060F);
  EXPECT_EQ(Image.SpeedPercent, 100);
  EXPECT_EQ(Image.BackgroundOverride, 0x1FFFFFFFu);
  // Converting an empty image gives an empty pixel buffer rather than an error.
  EXPECT_EQ(Image.ToRGBA().Pixels.size(), 0u);
}

TEST(GIFColorMap, CapacityBitsAndLookup) {
  TTestColorMap Map;
  // Reserving rounds the capacity up: 2 entries reserve 16, 17 reserve 32 and 250 reserve 256.
  // ClearEntries runs first so each reservation starts from an empty map.
  for (auto [N, Capacity] : {std::pair{2, 16}, std::pair{17, 32}, std::pair{250, 256}}) {
    Map.ClearEntries();
    Map.ReserveEntries(N);
    EXPECT_EQ(Map.Capacity(), Capacity) << N;
  }
  // BitsForColors is the smallest bit count whose power of two holds N colours, except that an
  // empty map gives 0 and both one and two colours give 1. For example, 5 colours need 3 bits,
  // since 4 < 5 <= 8.
  for (auto [N, Bits] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 1}, std::pair{3, 2}, std::pair{5, 3},
                         std::pair{256, 8}}) {
    Map.ClearEntries();
    // Red values 0..N-1 keep every added colour distinct, so index i holds RGBColor(i, 0, 0),
    // which the IndexOfColor(7) check relies on.
    for (int i = 0; i < N; ++i)
      Map.AddColor(RGBColor(static_cast<std::uint8_t>(i), 0, 0));
    EXPECT_EQ(Map.BitsForColors(), Bits) << N;
  }
  // The last pass of the loop left 256 colours, so the map is full and one more throws.
  EXPECT_THROW(Map.AddColor(clWhite), GIFException); // 256 in use
  EXPECT_EQ(Map.IndexOfColor(RGBColor(7, 0, 0)), 7);
  // Lookup compares the whole colour, so a colour differing only in green gives -1.
  EXPECT_EQ(Map.IndexOfColor(RGBColor(7, 1, 0)), -1);
  // Deleting shifts later entries down: the colour at index 1 moves to 0 and the count drops to
  // 255, so index 255 is now past the end and deleting it throws.
  Map.DeleteColor(0);
  EXPECT_EQ(Map.Count(), 255);
  EXPECT_EQ(Map.ColorAt(0), RGBColor(1, 0, 0));
  EXPECT_THROW(Map.DeleteColor(255), GIFException);

  TTestColorMap Four;
  // White is added twice and kept twice: the palette below has 4 entries.
  for (TColor C : {RGBColor(10, 20, 30), clWhite, clBlack, clWhite})
    Four.AddColor(C);
  // On a non-empty map an out-of-range index does not throw. It warns with BadColorIndex and falls
  // back to entry 0.
  EXPECT_EQ(Four.ColorAt(300), RGBColor(10, 20, 30));
  EXPECT_EQ(Four.Warnings, std::vector<std::string>{gifs::BadColorIndex});
  TTestColorMap Empty;
  // An empty map has no entry to fall back on, so ColorAt throws with the EmptyColorMap text. FAIL
  // catches the case where it returns instead.
  try {
    Empty.ColorAt(0);
    FAIL();
  } catch (const GIFException& E) {
    EXPECT_STREQ(E.what(), gifs::EmptyColorMap);
  }
  // The palette has one entry per map entry, and entry 0 carries green 20 from the first colour.
  // An empty map yields no palette at all.
  auto Palette = Four.MakePaletteHandle();
  ASSERT_TRUE(Palette.has_value());
  EXPECT_EQ(Palette->Count(), 4u);
  EXPECT_EQ((*Palette)[0].peGreen, 20);
  EXPECT_FALSE(Empty.MakePaletteHandle().has_value());
}

TEST(GIFImage, ControlExtensionLifetimeUpdatesItsFrame) {
  TGIFImage Image;
  auto Frame = std::make_unique<TGIFSubImage>(&Image);
  TGIFSubImage* F = Frame.get();
  Image.AddFrame(std::move(Frame));
  auto First = std::make_unique<TGIFGraphicControlExtension>(F);
  TGIFGraphicControlExtension* FirstRaw = First.get();
  F->ExtensionBlocks.Add(std::move(First));
  // A second control extension does not take over: ControlBlock stays on the first one added.
  F->ExtensionBlocks.Add(std::make_unique<TGIFGraphicControlExtension>(F));
  EXPECT_EQ(F->ControlBlock, FirstRaw);
  // Transparency set on the control block is mirrored into the frame's HasTransparency flag.
  FirstRaw->SetTransparent(true);
  EXPECT_TRUE(F->HasTransparency);
  // Removing does not free; freeing clears the frame's transparency and control block.
  std::unique_ptr<TGIFExtension> Removed = F->ExtensionBlocks.Remove(FirstRaw);
  EXPECT_EQ(F->ExtensionBlocks.Count(), 1);
  EXPECT_EQ(F->ControlBlock, FirstRaw);
  Removed.reset();
  EXPECT_EQ(F->ControlBlock, nullptr);
  EXPECT_FALSE(F->HasTransparency);
}

// The test checks that index 3 is kept, while 4 lies outside the table, so the setter warns and
// stores 0.
TEST(GIFImage, TransparentIndexOutsideTheTableWarnsAndStoresZero) {
  TGIFImage Image;
  TWarningLog Log;
  Log.Attach(Image);
  LoadBytes(Image,
            TGIFBuilder().Header(2, 2, 4).GraphicControl(1, 2).Image(0, 0, 2, 2, TBytes{0, 1, 2, 3}).Bytes);
  TGIFGraphicControlExtension* Gce = Image.Frame(0).ControlBlock;
  Gce->SetTransparentColorIndex(3);
  EXPECT_EQ(Gce->TransparentColorIndex(), 3);
  Gce->SetTransparentColorIndex(4);
  EXPECT_EQ(Gce->TransparentColorIndex(), 0);
  EXPECT_TRUE(Log.Has(gifs::BadColorIndex));
}

// The frame at (2, 3) sized 4 x 5 reaches column 6 and row 8. So width 5 and height 7 are too
// small and throw, while width 6 is exactly enough.
TEST(GIFImage, ScreenSizeCannotShrinkBelowItsFrames) {
  TGIFImage Image;
  LoadBytes(Image, TGIFBuilder().Header(10, 10).Image(2, 3, 4, 5, TBytes(20, 1)).Bytes);
  EXPECT_THROW(Image.SetWidth(5), GIFException);
  EXPECT_THROW(Image.SetHeight(7), GIFException);
  Image.SetWidth(6);
  EXPECT_EQ(Image.Width(), 6);
  // A frame grown past the screen enlarges it, with warnings.
  TWarningLog Log;
  Log.Attach(Image);
  // Widening the frame to 10 puts its right edge at 2 + 10 = 12, so the screen grows to 12. The
  // pixel buffer becomes 10 x 5 = 50 bytes, which makes row 5 and column 10 the first out of
  // range.
  Image.Frame(0).SetGeometry(2, 3, 10, 5);
  EXPECT_EQ(Image.Width(), 12);
  EXPECT_TRUE(Log.Has(gifs::ImageWidth));
  EXPECT_TRUE(Log.Has(gifs::ImageExceedsScreen));
  EXPECT_EQ(Image.Frame(0).PixelBytes, 50);
  EXPECT_THROW(Image.Frame(0).ScanLine(5), GIFException);
  EXPECT_THROW(Image.Frame(0).Pixel(10, 0), GIFException);
}

// The application block and control block attach to the first image, and the second image carries
// a local table. The comment before the trailer forms a third frame with no image.
TBytes ThreeFrameGif() {
  return TGIFBuilder()
      .Header(4, 4)
      .Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 5, 0, 0})
      .GraphicControl(0x01, 2, 10)
      .Image(0, 0, 4, 4, TBytes(16, 2))
      .Image(1, 1, 2, 2, TBytes{0, 1, 2, 3}, 2, 0, 4)
      .Comment("only a comment")
      .Trailer()
      .Bytes;
}

// Assign reports to the source's listener: one start, then one running step per frame at 100 * k /
// 3 rounded (33, 67, 100), then an end. Each step carries the copying message, an empty rectangle
// and no redraw.
TEST(GIFImage, CopyingReportsProgressToTheSourceListener) {
  TGIFImage Source;
  LoadBytes(Source, ThreeFrameGif());
  ASSERT_EQ(Source.FrameCount(), 3);
  std::vector<std::tuple<TProgressStage, int, bool>> Seen;
  Source.OnProgress = [&](TGraphic*, TProgressStage Stage, std::uint8_t Percent, bool Redraw, const TRect& R,
                          const std::string& Msg) {
    EXPECT_EQ(Msg, gifs::ProgressCopying);
    EXPECT_EQ(R, TRect{});
    Seen.emplace_back(Stage, Percent, Redraw);
  };
  Source.DrawFlags = 0x0123;
  Source.ReductionMethod = 2;
  Source.DitherKind = 3;
  Source.PainterPriority = 4;
  Source.BackgroundOverride = 0x123456;
  Source.SpeedPercent = 250;
  // The copy takes the drawing settings but not the listeners, and its SpeedPercent stays 100
  // instead of the source's 250.
  TGIFImage Copy;
  Copy.Assign(Source);
  const std::vector<std::tuple<TProgressStage, int, bool>> Expected = {{psStarting, 0, false},
                                                                       {psRunning, 33, false},
                                                                       {psRunning, 67, false},
                                                                       {psRunning, 100, false},
                                                                       {psEnding, 100, false}};
  EXPECT_EQ(Seen, Expected);
  EXPECT_FALSE(Copy.OnProgress);
  EXPECT_FALSE(Copy.WarningHandler);
  EXPECT_EQ(Copy.DrawFlags, 0x0123);
  EXPECT_EQ(Copy.ReductionMethod, 2);
  EXPECT_EQ(Copy.DitherKind, 3);
  EXPECT_EQ(Copy.PainterPriority, 4);
  EXPECT_EQ(Copy.BackgroundOverride, 0x123456u);
  EXPECT_EQ(Copy.SpeedPercent, 100);
  EXPECT_FALSE(Copy.Transparent());
}

TEST(GIFImage, CopiedFramesKeepPixelsTablesAndExtensions) {
  TGIFImage Source;
  LoadBytes(Source, ThreeFrameGif());
  // Rendering frame 0 before the copy is why the copied frame has a rendered bitmap, while its
  // mask stays null.
  Source.Frame(0).FrameBitmap();
  TGIFImage Copy;
  Copy.Assign(Source);
  ASSERT_EQ(Copy.FrameCount(), 3);
  EXPECT_EQ(Copy.Width(), 4);
  EXPECT_EQ(Copy.ScreenHeader.ScreenRecord, Source.ScreenHeader.ScreenRecord);
  EXPECT_EQ(Copy.ScreenHeader.GlobalColors.Count(), 4);
  TGIFSubImage& F0 = Copy.Frame(0);
  EXPECT_EQ(F0.Pixels, Source.Frame(0).Pixels);
  EXPECT_TRUE(F0.HasTransparency);
  ASSERT_NE(F0.ControlBlock, nullptr);
  EXPECT_EQ(F0.ControlBlock->TransparentColorIndex(), 2);
  EXPECT_EQ(F0.ControlBlock->Delay(), 10);
  ASSERT_EQ(F0.ExtensionBlocks.Count(), 2);
  EXPECT_EQ(dynamic_cast<TGIFAppExtNSLoop&>(*F0.ExtensionBlocks[0]).RepeatCount, 5);
  EXPECT_NE(F0.RenderedBitmap, nullptr);
  EXPECT_EQ(F0.MaskHandle, nullptr);
  // The comment-only frame comes out empty, without its comment.
  EXPECT_EQ(Source.Frame(2).ExtensionBlocks.Count(), 1);
  EXPECT_TRUE(Copy.Frame(2).IsEmptyFrame());
  EXPECT_EQ(Copy.Frame(2).ExtensionBlocks.Count(), 0);
  TGIFSubImage& F2 = Copy.Frame(1);
  // The second frame's bounds run from (1, 1) to 1 + 2 = 3 on each axis.
  EXPECT_EQ(F2.BoundsRect(), (TRect{1, 1, 3, 3}));
  EXPECT_EQ(F2.LocalColors.Count(), 4);
  EXPECT_EQ(F2.Pixels, (TBytes{0, 1, 2, 3}));
  // The copy draws the same picture.
  EXPECT_EQ(Copy.RenderFrameOnScreen(1).Pixels, Source.RenderFrameOnScreen(1).Pixels);
}

// Assigning an image to itself keeps its three frames, whereas assigning a bitmap throws
// EConvertError.
TEST(GIFImage, CopyingSelfOrAForeignGraphic) {
  TGIFImage Image;
  LoadBytes(Image, ThreeFrameGif());
  Image.Assign(Image);
  EXPECT_EQ(Image.FrameCount(), 3);
  TBitmap Bitmap;
  EXPECT_THROW(Image.Assign(Bitmap), EConvertError);
}

// Registering maps the "gif" extension to TGIFImage::Class, and unregistering removes the mapping
// again.
TEST(GIFImage, ModuleRegistersTheGIFExtension) {
  RegisterGIFModule();
  EXPECT_EQ(TPicture::FindGraphicClass("gif"), &TGIFImage::Class);
  UnregisterGIFModule();
  EXPECT_EQ(TPicture::FindGraphicClass("GIF"), nullptr);
}

// A later registration for label 0xFE replaces the comment class with the text class. This second
// identifier is also mapped to the loop extension class.
TEST(GIFImage, LaterExtensionRegistrationsWin) {
  EXPECT_EQ(FindExtension(0xFE), &TGIFCommentExtension::Class);
  EXPECT_EQ(FindExtension(0x02), nullptr);
  RegisterExtension(0xFE, TGIFTextExtension::Class);
  EXPECT_EQ(FindExtension(0xFE), &TGIFTextExtension::Class);
  TGIFAppIdent Anim{'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0'};
  EXPECT_EQ(FindAppExtension(Anim), &TGIFAppExtNSLoop::Class);
  UnregisterGIFModule(); // frees the registries; they come back with their defaults
  EXPECT_EQ(FindExtension(0xFE), &TGIFCommentExtension::Class);
}

} // namespace
} // namespace pictoria
