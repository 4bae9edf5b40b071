// The GIF stream reader: leniency, strictness, extensions, the written form, hostile input.
#include "GIFTestUtil.h"
#include "platform/Limits.h"
#include "platform/Warnings.h"

#include <gtest/gtest.h>

namespace pictoria {
namespace {

using test::LoadBytes;
using test::TBytes;
using test::TGIFBuilder;
using test::TWarningLog;

// Four pixels, one for each index 0..3, filling a 2 x 2 frame.
const TBytes Pixels2x2{0, 1, 2, 3};

// Loads Bytes into a fresh image and returns the exception message, or an empty string on success,
// so cases can compare error texts directly.
std::string LoadError(const TBytes& Bytes) {
  TGIFImage Image;
  try {
    LoadBytes(Image, Bytes);
  } catch (const Exception& E) {
    return E.what();
  }
  return "";
}

// Neither letter case in the signature nor the three version bytes are checked: all three
// signatures load the same frame.
TEST(GIFReader, SignatureAndVersionAreLenient) {
  const char* Signatures[] = {"GIF89a", "gif87a", "GiF12x"};
  for (const char* Signature : Signatures) {
    SCOPED_TRACE(Signature);
    TGIFImage Image;
    LoadBytes(Image, TGIFBuilder().Header(2, 2, 4, Signature).Image(0, 0, 2, 2, Pixels2x2).Trailer().Bytes);
    EXPECT_EQ(Image.FrameCount(), 1);
    EXPECT_EQ(Image.Frame(0).Pixels, Pixels2x2);
  }
  // A GIF behind exactly 4 other bytes.
  TBytes Prefixed{'J', 'U', 'N', 'K'};
  TBytes Gif = TGIFBuilder().Header(2, 2).Image(0, 0, 2, 2, Pixels2x2).Trailer().Bytes;
  Prefixed.insert(Prefixed.end(), Gif.begin(), Gif.end());
  TGIFImage Image;
  LoadBytes(Image, Prefixed);
  EXPECT_EQ(Image.Frame(0).Pixels, Pixels2x2);
}

// A wrong signature in a long enough header gives BadSignature. A stream shorter than the full
// header reports PrematureEOF instead, even when the signature is wrong.
TEST(GIFReader, NotAGif) {
  EXPECT_EQ(LoadError(TBytes{'P', 'N', 'G', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}), gifs::BadSignature);
  EXPECT_EQ(LoadError(TBytes{'P', 'N', 'G', '8', '9', 'a', 1, 0, 1}), gifs::PrematureEOF);
  EXPECT_EQ(LoadError(TBytes{'G', 'I'}), gifs::PrematureEOF);
}

// The unknown label 0x02 after a complete frame aborts the load. The stream goes back to where
// loading began (offset 2, past the junk), the decoded frame is kept, and progress still finishes
// with psEnding, at 0 percent.
TEST(GIFReader, FailureRestoresTheStreamPositionAndKeepsCompleteFrames) {
  TBytes Bytes{0xAA, 0xBB};
  TBytes Gif = TGIFBuilder().Header(2, 2).Image(0, 0, 2, 2, Pixels2x2).Raw({0x21, 0x02, 0}).Trailer().Bytes;
  Bytes.insert(Bytes.end(), Gif.begin(), Gif.end());
  TMemoryStream Stream{std::span<const std::uint8_t>(Bytes)};
  Stream.SetPosition(2);
  TGIFImage Image;
  std::vector<std::pair<TProgressStage, int>> Progress;
  Image.OnProgress = [&](TGraphic*, TProgressStage Stage, std::uint8_t Percent, bool, const TRect&,
                         const std::string& Msg) {
    EXPECT_EQ(Msg, gifs::ProgressLoading);
    Progress.emplace_back(Stage, Percent);
  };
  try {
    Image.LoadFromStream(Stream);
    FAIL();
  } catch (const GIFException& E) {
    EXPECT_STREQ(E.what(), gifs::UnknownExtension);
  }
  EXPECT_EQ(Stream.Position(), 2);
  EXPECT_EQ(Image.FrameCount(), 1);
  ASSERT_GE(Progress.size(), 2u);
  EXPECT_EQ(Progress.front(), std::make_pair(psStarting, 0));
  EXPECT_EQ(Progress.back(), std::make_pair(psEnding, 0));
}

TEST(GIFReader, FrameStructure) {
  // Header and trailer only.
  TGIFImage Empty;
  // A file with header and trailer only gives no frames but keeps the screen width.
  LoadBytes(Empty, TGIFBuilder().Header(5, 5).Trailer().Bytes);
  EXPECT_EQ(Empty.FrameCount(), 0);
  EXPECT_EQ(Empty.Width(), 5);

  // An image followed by a comment: the comment makes a frame of its own.
  TGIFImage Image;
  std::vector<std::pair<TProgressStage, int>> Progress;
  Image.OnProgress = [&](TGraphic*, TProgressStage Stage, std::uint8_t Percent, bool, const TRect&,
                         const std::string&) { Progress.emplace_back(Stage, Percent); };
  LoadBytes(Image, TGIFBuilder().Header(2, 2).Image(0, 0, 2, 2, Pixels2x2).Comment("hello").Trailer().Bytes);
  ASSERT_EQ(Image.FrameCount(), 2);
  EXPECT_FALSE(Image.Frame(0).IsEmptyFrame());
  EXPECT_TRUE(Image.Frame(1).IsEmptyFrame());
  ASSERT_EQ(Image.Frame(1).ExtensionBlocks.Count(), 1);
  auto* Comment = dynamic_cast<TGIFCommentExtension*>(Image.Frame(1).ExtensionBlocks[0]);
  ASSERT_NE(Comment, nullptr);
  EXPECT_EQ(Comment->TextLines, std::vector<std::string>{"hello"});
  // A successful load ends at 100 percent, whereas the failing load above ends at 0.
  EXPECT_EQ(Progress.back(), std::make_pair(psEnding, 100));
  // One running notification per frame, at the stream position after it (here just before the trailer).
  ASSERT_EQ(Progress.size(), 4u);
  EXPECT_EQ(Progress[2].first, psRunning);
  EXPECT_EQ(Progress[2].second, 98);
}

// Both extensions before the image attach to that frame in file order, and the control block
// becomes ControlBlock. The repeat count is read little-endian, so bytes 0x34, 0x12 give 0x1234;
// flags 0x09 set transparency and disposal 2.
TEST(GIFReader, ExtensionsBelongToTheFollowingImage) {
  TGIFImage Image;
  LoadBytes(Image, TGIFBuilder()
                       .Header(2, 2)
                       .Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1,
                             0x34, 0x12, 0})
                       .GraphicControl(0x09, 2, 300)
                       .Image(0, 0, 2, 2, Pixels2x2)
                       .Trailer()
                       .Bytes);
  ASSERT_EQ(Image.FrameCount(), 1);
  TGIFSubImage& Frame = Image.Frame(0);
  ASSERT_EQ(Frame.ExtensionBlocks.Count(), 2);
  auto* Loop = dynamic_cast<TGIFAppExtNSLoop*>(Frame.ExtensionBlocks[0]);
  ASSERT_NE(Loop, nullptr);
  EXPECT_EQ(Loop->RepeatCount, 0x1234);
  EXPECT_EQ(Loop->BufferBytes, 0u);
  ASSERT_NE(Frame.ControlBlock, nullptr);
  EXPECT_EQ(Frame.ControlBlock, Frame.ExtensionBlocks[1]);
  EXPECT_TRUE(Frame.HasTransparency);
  EXPECT_EQ(Frame.ControlBlock->TransparentColorIndex(), 2);
  EXPECT_EQ(Frame.ControlBlock->Delay(), 300);
  EXPECT_EQ(Frame.ControlBlock->Disposal(), 2);
}

TEST(GIFReader, ApplicationBlockSizes) {
  // Writes an application block with size byte Size and IdentBytes letters from 'A', followed by
  // one 2-byte sub-block {7, 8} and a terminator.
  auto AppGif = [](int Size, int IdentBytes) {
    TGIFBuilder B;
    B.Header(2, 2).Raw({0x21, 0xFF, Size});
    for (int i = 0; i < IdentBytes; ++i)
      B.Raw({'A' + i});
    return B.Raw({2, 7, 8, 0}).Image(0, 0, 2, 2, Pixels2x2).Trailer().Bytes;
  };
  struct TCase {
    int Size;
    std::string Ident;
  };
  // Size 11 is the usual form. With 12, the identifier is still the first 11 letters and the extra
  // byte does not reach the data. With 10, the eleventh identifier byte is zero. Size 9 is refused
  // below.
  for (const TCase& Case :
       {TCase{11, "ABCDEFGHIJK"}, TCase{12, "ABCDEFGHIJK"}, TCase{10, std::string("ABCDEFGHIJ\0", 11)}}) {
    SCOPED_TRACE(Case.Size);
    TGIFImage Image;
    LoadBytes(Image, AppGif(Case.Size, Case.Size));
    ASSERT_EQ(Image.FrameCount(), 1);
    auto* App = dynamic_cast<TGIFUnknownAppExtension*>(Image.Frame(0).ExtensionBlocks[0]);
    ASSERT_NE(App, nullptr);
    EXPECT_EQ(App->Identifier(), Case.Ident);
    ASSERT_EQ(App->DataBlocks.size(), 1u);
    EXPECT_EQ(App->DataBlocks[0].Bytes, (TBytes{7, 8}));
  }
  EXPECT_EQ(LoadError(AppGif(9, 9)), gifs::BadAppExtBlockSize);
}

TEST(GIFReader, StrictErrors) {
  struct TCase {
    const char* Name;
    TBytes Bytes;
    const char* Error;
  };
  const TBytes Head = TGIFBuilder().Header(2, 2).Bytes;
  // Appends Tail to a valid 2 x 2 header, so each case fails only at its own tail.
  auto With = [&](std::initializer_list<int> Tail) { return TGIFBuilder().Raw(Head).Raw(Tail).Bytes; };
  // A stream cut right after the introducer reports UnknownExtension, not PrematureEOF. Dropping
  // the last five header bytes leaves the global colour table short.
  const TCase Cases[] = {
      {"label 0x02", With({0x21, 0x02, 0}), gifs::UnknownExtension},
      {"cut at label", With({0x21}), gifs::UnknownExtension},
      {"cut in colour table", TBytes(Head.begin(), Head.end() - 5), gifs::PrematureEOF},
      {"cut in descriptor", With({0x2C, 0, 0, 0}), gifs::PrematureEOF},
      {"cut in text record", With({0x21, 0x01, 12, 0, 0}), gifs::PrematureEOF},
      {"cut in sub-block", With({0x21, 0xFE, 5, 'a', 'b'}), gifs::PrematureEOF},
      {"short loop block",
       With({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 2, 1, 0, 0}),
       gifs::InvalidData},
      {"short buffer block",
       With({0x21, 0xFF, 11, 'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0', 4, 2, 0, 0, 0, 0}),
       gifs::InvalidData},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(LoadError(Case.Bytes), Case.Error);
  }
}

// The builder writes no trailer here, so removing six bytes cuts into the LZW codes. Decoding
// warns with PrematureEOF, the first pixel is still decoded, and the rest keeps the transparent
// index 3 as its fill.
TEST(GIFReader, TruncatedImageDataLoadsWithTheFillValue) {
  TBytes Pixels(8 * 8);
  for (std::size_t i = 0; i < Pixels.size(); ++i)
    Pixels[i] = static_cast<std::uint8_t>(i % 3 + 1);
  TBytes Bytes = TGIFBuilder().Header(8, 8).GraphicControl(0x01, 3).Image(0, 0, 8, 8, Pixels).Bytes;
  Bytes.erase(Bytes.end() - 6, Bytes.end()); // inside the codes
  TGIFImage Image;
  TWarningLog Log;
  Log.Attach(Image);
  LoadBytes(Image, Bytes);
  ASSERT_EQ(Image.FrameCount(), 1);
  const TBytes& Got = Image.Frame(0).Pixels;
  EXPECT_EQ(Got[0], 1);
  EXPECT_EQ(Got.back(), 3); // the transparent index
  EXPECT_TRUE(Log.Has(gifs::PrematureEOF));
}

// A zero byte where a block introducer belongs warns with BadExtensionLabel and closes the frame.
// The control block thus stays on an empty first frame, and the image becomes a second frame
// without transparency.
TEST(GIFReader, StrayZeroBeforeTheDescriptorSplitsTheFrame) {
  TGIFImage Image;
  TWarningLog Log;
  Log.Attach(Image);
  LoadBytes(Image, TGIFBuilder()
                       .Header(2, 2)
                       .GraphicControl(0x01, 1)
                       .Raw({0})
                       .Image(0, 0, 2, 2, Pixels2x2)
                       .Trailer()
                       .Bytes);
  EXPECT_TRUE(Log.Has(gifs::BadExtensionLabel));
  ASSERT_EQ(Image.FrameCount(), 2);
  EXPECT_TRUE(Image.Frame(0).IsEmptyFrame());
  EXPECT_NE(Image.Frame(0).ControlBlock, nullptr);
  EXPECT_FALSE(Image.Frame(1).HasTransparency);
  EXPECT_EQ(Image.Frame(1).Pixels, Pixels2x2);
}

TEST(GIFReader, GraphicControlBlockIsReadAsItsSixBytesWhateverItsSizeClaims) {
  // The block size byte (4 in every valid file) is not followed: the image after the six bytes is
  // the frame's, and the block's transparent index holds.
  for (int Claimed : {43, 4, 2, 255}) {
    SCOPED_TRACE(Claimed);
    TGIFImage Image;
    LoadBytes(Image, TGIFBuilder()
                         .Header(2, 2)
                         .Raw({0x21, 0xF9, Claimed, 0x01, 0, 0, 2, 0})
                         .Image(0, 0, 2, 2, Pixels2x2)
                         .Trailer()
                         .Bytes);
    ASSERT_EQ(Image.FrameCount(), 1);
    EXPECT_EQ(Image.Frame(0).Width(), 2);
    EXPECT_EQ(Image.Frame(0).Pixels, Pixels2x2);
    EXPECT_TRUE(Image.Frame(0).HasTransparency);
    EXPECT_EQ(Image.Frame(0).TransparentIndex(), 2);
  }
}

// A zero width makes the frame take the whole screen size, 100 x 50, even though its height of 7
// is not zero. Placed at (3, 4), it then overhangs the screen, hence the warning.
TEST(GIFReader, ZeroSizedDescriptorTakesTheScreenSize) {
  TGIFImage Image;
  TWarningLog Log;
  Log.Attach(Image);
  LoadBytes(Image, TGIFBuilder().Header(100, 50).Image(3, 4, 0, 7, TBytes{}).Trailer().Bytes);
  ASSERT_EQ(Image.FrameCount(), 1);
  EXPECT_EQ(Image.Frame(0).BoundsRect(), (TRect{3, 4, 103, 54}));
  EXPECT_TRUE(Log.Has(gifs::ImageExceedsScreen));
}

// Byte 0x99 after the last frame warns with both UnknownBlock and BadTrailer, yet the frame still
// loads.
TEST(GIFReader, GarbageAfterTheLastFrameOnlyWarns) {
  TGIFImage Image;
  TWarningLog Log;
  Log.Attach(Image);
  LoadBytes(Image, TGIFBuilder().Header(2, 2).Image(0, 0, 2, 2, Pixels2x2).Raw({0x99, 0x3B}).Bytes);
  EXPECT_EQ(Image.FrameCount(), 1);
  EXPECT_TRUE(Log.Has(gifs::UnknownBlock));
  EXPECT_TRUE(Log.Has(gifs::BadTrailer));
  // No trailer at all is fine too.
  TGIFImage NoTrailer;
  LoadBytes(NoTrailer, TGIFBuilder().Header(2, 2).Image(0, 0, 2, 2, Pixels2x2).Bytes);
  EXPECT_EQ(NoTrailer.FrameCount(), 1);
}

TEST(GIFReader, WrittenExtensionsReadBackTheSame) {
  TGIFImage Image;
  auto Frame = std::make_unique<TGIFSubImage>(&Image);
  TGIFSubImage* F = Frame.get();
  Image.AddFrame(std::move(Frame));
  auto Gce = std::make_unique<TGIFGraphicControlExtension>(F);
  // Flags 0x0D have the transparency bit set, which is why the reloaded frame reports
  // HasTransparency.
  Gce->ControlRecord = {4, 0x0D, 0x10, 0x20, 9, 0};
  F->ExtensionBlocks.Add(std::move(Gce));
  auto Text = std::make_unique<TGIFTextExtension>(F);
  Text->TextRecord = {12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  Text->TextLines = {"one", std::string(300, 'x')};
  F->ExtensionBlocks.Add(std::move(Text));
  auto Comment = std::make_unique<TGIFCommentExtension>(F);
  Comment->TextLines = {"a comment"};
  F->ExtensionBlocks.Add(std::move(Comment));
  auto Loop = std::make_unique<TGIFAppExtNSLoop>(F);
  Loop->RepeatCount = 7;
  Loop->BufferBytes = 0x01020304;
  F->ExtensionBlocks.Add(std::move(Loop));
  auto App = std::make_unique<TGIFUnknownAppExtension>(F);
  App->AppIdent = {'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P'};
  App->DataBlocks.emplace_back(3);
  App->DataBlocks[0].Bytes = {1, 2, 3};
  F->ExtensionBlocks.Add(std::move(App));

  TMemoryStream Stream;
  // The written blocks must read back in the same order and consume the stream exactly to its end.
  F->ExtensionBlocks.SaveToStream(Stream);
  Stream.SetPosition(0);
  TGIFSubImage Copy(&Image);
  Copy.ExtensionBlocks.LoadFromStream(Stream, &Copy);
  EXPECT_EQ(Stream.Position(), Stream.Size());
  ASSERT_EQ(Copy.ExtensionBlocks.Count(), 5);
  EXPECT_EQ(dynamic_cast<TGIFGraphicControlExtension&>(*Copy.ExtensionBlocks[0]).ControlRecord,
            (std::array<std::uint8_t, 6>{4, 0x0D, 0x10, 0x20, 9, 0}));
  EXPECT_TRUE(Copy.HasTransparency);
  EXPECT_EQ(Copy.ControlBlock, Copy.ExtensionBlocks[0]);
  auto& T = dynamic_cast<TGIFTextExtension&>(*Copy.ExtensionBlocks[1]);
  EXPECT_EQ(T.TextRecord[12], 12);
  // A long line comes back in pieces of at most 255 bytes.
  EXPECT_EQ(T.TextLines, (std::vector<std::string>{"one", std::string(255, 'x'), std::string(45, 'x')}));
  EXPECT_EQ(dynamic_cast<TGIFCommentExtension&>(*Copy.ExtensionBlocks[2]).TextLines,
            std::vector<std::string>{"a comment"});
  auto& L = dynamic_cast<TGIFAppExtNSLoop&>(*Copy.ExtensionBlocks[3]);
  EXPECT_EQ(L.RepeatCount, 7);
  EXPECT_EQ(L.BufferBytes, 0x01020304u);
  auto& A = dynamic_cast<TGIFUnknownAppExtension&>(*Copy.ExtensionBlocks[4]);
  // The identifier is the 11 bytes as given, space included.
  EXPECT_EQ(A.Identifier(), "XMP DataXMP");
  ASSERT_EQ(A.DataBlocks.size(), 1u);
  EXPECT_EQ(A.DataBlocks[0].Bytes, (TBytes{1, 2, 3}));
}

// Restores the process-wide pixel limit after each test, since these tests lower it with
// SetMaxPixels.
class GIFHostile : public testing::Test {
protected:
  void SetUp() override { OldLimit = MaxPixels(); }
  void TearDown() override { SetMaxPixels(OldLimit); }
  std::uint64_t OldLimit = 0;
};

// A 65535 x 65535 screen exceeds the default limit. Under a limit of 1 Mi pixels, a 4000 x 4000
// frame (16 million pixels) fails even on a 10 x 10 screen.
TEST_F(GIFHostile, HugeScreensAndFramesFailOnThePixelLimit) {
  EXPECT_THROW(LoadBytes(*std::make_unique<TGIFImage>(), TGIFBuilder().Header(65535, 65535).Trailer().Bytes),
               EInvalidGraphic);
  SetMaxPixels(1 << 20);
  // One frame far larger than the screen.
  EXPECT_THROW(LoadBytes(*std::make_unique<TGIFImage>(),
                         TGIFBuilder().Header(10, 10).Image(0, 0, 4000, 4000, TBytes{1}).Trailer().Bytes),
               EInvalidGraphic);
}

TEST_F(GIFHostile, FramesPastTheirBudgetAreCutWithAWarning) {
  // The frames of one file share four times the image limit: 4 frames of 1000 x 1000 fit in 4 Mi
  // pixels, the fifth does not. The frames before it stay, the rest of the file is not read.
  SetMaxPixels(1 << 20);
  std::vector<std::string> Warnings;
  // The budget warning goes to the process-wide handler, not to the image's own log, so this
  // handler is swapped in and restored afterwards.
  const TWarningHandler Old =
      SetWarningHandler([&Warnings](const std::string& Text) { Warnings.push_back(Text); });
  TGIFBuilder Many;
  Many.Header(1000, 1000);
  for (int i = 0; i < 20; ++i)
    Many.Descriptor(0, 0, 1000, 1000).Raw({2, 0});
  TGIFImage Image;
  test::TWarningLog Log;
  Log.Attach(Image);
  LoadBytes(Image, Many.Trailer().Bytes);
  SetWarningHandler(Old);
  // 4 frames of 1000 x 1000 use 4 x 10^6 of the 4 x 2^20 = 4 194 304 budget, and the fifth would
  // pass it.
  EXPECT_EQ(Image.FrameCount(), 4);
  EXPECT_EQ(Warnings, std::vector<std::string>{"Animation too large: only its first 4 frames are read."});
  EXPECT_FALSE(Log.Has("Invalid Image trailer")); // the part not read is not taken for a trailer

  // A file within the budget loads whole and silently.
  Warnings.clear();
  SetWarningHandler([&Warnings](const std::string& Text) { Warnings.push_back(Text); });
  TGIFBuilder Four;
  Four.Header(1000, 1000);
  for (int i = 0; i < 4; ++i)
    Four.Descriptor(0, 0, 1000, 1000).Raw({2, 0});
  TGIFImage Whole;
  LoadBytes(Whole, Four.Trailer().Bytes);
  SetWarningHandler(Old);
  EXPECT_EQ(Whole.FrameCount(), 4);
  EXPECT_TRUE(Warnings.empty());
}

// The frame at (60000, 60000) lies wholly outside the 10 x 10 screen. Loading accepts it, and
// every alpha byte (each fourth byte, starting at index 3) stays 0.
TEST_F(GIFHostile, FrameFarOutsideTheScreenLoadsAndShowsNothing) {
  TGIFImage Image;
  LoadBytes(Image, TGIFBuilder().Header(10, 10).Image(60000, 60000, 2, 2, Pixels2x2).Trailer().Bytes);
  TRGBAImage Out = Image.ToRGBA();
  ASSERT_EQ(Out.Width, 10);
  for (std::size_t i = 3; i < Out.Pixels.size(); i += 4)
    EXPECT_EQ(Out.Pixels[i], 0);
}

// The 200 000 sub-blocks end at the end of the stream with no terminator, yet the comment still
// forms one frame.
TEST_F(GIFHostile, EndlessSubBlocksAndCorruptDataEndCleanly) {
  // A comment of 200 000 one-byte sub-blocks without a terminator.
  TGIFBuilder Comment;
  Comment.Header(2, 2).Raw({0x21, 0xFE});
  for (int i = 0; i < 200000; ++i)
    Comment.Raw({1, 'z'});
  TGIFImage Image;
  LoadBytes(Image, Comment.Bytes);
  EXPECT_EQ(Image.FrameCount(), 1);

  // Random bytes after a valid header: every outcome but a crash or hang is fine.
  std::uint32_t Seed = 99;
  for (int Round = 0; Round < 300; ++Round) {
    TGIFBuilder B;
    // The rounds alternate the interlace flag and cycle the minimum code size through 2..8, then
    // append 200 pseudo-random bytes.
    B.Header(16, 16).Descriptor(0, 0, 16, 16, Round % 2 ? 0x40 : 0).Raw({2 + Round % 7});
    for (int i = 0; i < 200; ++i) {
      Seed = Seed * 1664525u + 1013904223u;
      B.Raw({static_cast<int>(Seed >> 24)});
    }
    TGIFImage Random;
    // Any Exception is an acceptable outcome; the test only requires that loading and rendering
    // return.
    try {
      LoadBytes(Random, B.Bytes);
      (void)Random.ToRGBA();
    } catch (const Exception&) {
    }
  }
}

} // namespace
} // namespace pictoria
