// Rendering and drawing of GIF frames: placement, masks, palettes, dithering, caching.
#include "gif/GIFRender.h"
#include "GIFTestUtil.h"
#include "platform/Canvas.h"

#include <gtest/gtest.h>

namespace pictoria {
namespace {

using test::LoadBytes;
using test::TBytes;
using test::TGIFBuilder;

// Every test surface is filled with this color first, so a pixel that still reads Background was
// not touched by the draw.
constexpr TColor Background = RGBColor(200, 100, 50);

// Global table entry i is (i, 2 i, 3 i).
constexpr TColor Entry(int i) {
  // Matches TGIFBuilder::ColorTable, which masks each channel with 0xFF. The uint8_t casts wrap
  // the same way, so Entry(100) is (100, 200, 44) because 300 mod 256 is 44.
  return RGBColor(std::uint8_t(i), std::uint8_t(2 * i), std::uint8_t(3 * i));
}

// A 32-bit bitmap of the given size, painted entirely with Background on construction. At reads a
// pixel back through the canvas.
struct TSurface {
  TBitmap Bitmap;
  TSurface(int Width, int Height) {
    Bitmap.SetPixelFormat(pf32bit);
    Bitmap.SetSize(Width, Height);
    Bitmap.Canvas().SetBrushColor(Background);
    Bitmap.Canvas().FillRect(TRect{0, 0, Width, Height});
  }
  TColor At(int X, int Y) { return Bitmap.Canvas().Pixel(X, Y); }
};

// A 4×2 frame at (10, 20) on a 100×100 screen. Drawn into a 100×100 rectangle it maps one to one,
// so index 1 lands at (10, 20) and index 8 at (13, 21). Drawn into 200×200 every source pixel
// covers a 2×2 block. MinCodeSize 4 is passed because indices up to 8 do not fit the default 2-bit
// code size.
TEST(GIFRender, DrawPlacesAndStretchesTheFrame) {
  TGIFImage Image;
  LoadBytes(Image,
            TGIFBuilder().Header(100, 100, 16).Image(10, 20, 4, 2, TBytes{1, 2, 3, 4, 5, 6, 7, 8}, 4).Bytes);
  // The surface is larger than the 100×100 target, so pixels just outside the frame can be
  // checked.
  TSurface S(220, 220);
  Image.Draw(S.Bitmap.Canvas(), TRect{0, 0, 100, 100});
  EXPECT_EQ(S.At(10, 20), Entry(1));
  EXPECT_EQ(S.At(13, 21), Entry(8));
  EXPECT_EQ(S.At(9, 20), Background);
  EXPECT_EQ(S.At(14, 21), Background);
  EXPECT_EQ(S.At(10, 22), Background);

  TSurface T(220, 220);
  // Scale factor 2. Left 10·2 = 20, top 20·2 = 40, right (10+4)·2 = 28 and bottom (20+2)·2 = 44,
  // which gives the rectangle expected by MapFrameRect below.
  Image.Draw(T.Bitmap.Canvas(), TRect{0, 0, 200, 200});
  EXPECT_EQ(T.At(20, 40), Entry(1));
  EXPECT_EQ(T.At(21, 41), Entry(1));
  EXPECT_EQ(T.At(27, 43), Entry(8));
  EXPECT_EQ(T.At(19, 40), Background);
  EXPECT_EQ(T.At(28, 43), Background);
  EXPECT_EQ(T.At(27, 44), Background);
  EXPECT_EQ(Image.Frame(0).MapFrameRect(TRect{0, 0, 200, 200}), (TRect{20, 40, 28, 44}));
}

// GraphicControl(1, 3) sets the GIF transparent-color flag (bit 0 of the packed byte) with index
// 3. The pixels are stored row by row, so (0,0) and (0,1) are index 3.
TEST(GIFRender, TransparentPixelsLeaveTheCanvasAlone) {
  TGIFImage Image;
  LoadBytes(Image,
            TGIFBuilder().Header(2, 2, 4).GraphicControl(1, 3).Image(0, 0, 2, 2, TBytes{3, 1, 3, 2}).Bytes);
  TGIFSubImage& Frame = Image.Frame(0);
  TSurface Masked(2, 2);
  // With the third argument true, pixels of the transparent index are skipped and keep Background.
  Frame.DrawSubImage(Masked.Bitmap.Canvas(), TRect{0, 0, 2, 2}, true, false);
  EXPECT_EQ(Masked.At(0, 0), Background);
  EXPECT_EQ(Masked.At(1, 0), Entry(1));
  EXPECT_EQ(Masked.At(0, 1), Background);
  EXPECT_EQ(Masked.At(1, 1), Entry(2));
  // The masked draw is expected to leave a mask built on the frame.
  ASSERT_NE(Frame.MaskHandle, nullptr);
  TSurface Opaque(2, 2);
  // With the third argument false, index 3 is painted with its table color like any other index.
  Frame.DrawSubImage(Opaque.Bitmap.Canvas(), TRect{0, 0, 2, 2}, false, false);
  EXPECT_EQ(Opaque.At(0, 0), Entry(3));
  // The picture's Draw uses the mask (dfTransparent is on by default).
  TSurface Drawn(2, 2);
  Image.Draw(Drawn.Bitmap.Canvas(), TRect{0, 0, 2, 2});
  EXPECT_EQ(Drawn.At(0, 1), Background);
  // On screen, transparent pixels have alpha 0.
  TRGBAImage Screen = Image.ToRGBA();
  EXPECT_EQ(Screen.Pixels[3], 0);
  EXPECT_EQ(Screen.Pixels[7], 255);
}

// The frame declares transparent index 3, but its pixels are only 1 and 2. EnsureMask then reports
// no mask, and a masked draw still paints every pixel.
TEST(GIFRender, TransparentFrameWithoutTransparentPixelsHasNoMask) {
  TGIFImage Image;
  LoadBytes(Image, TGIFBuilder().Header(2, 1, 4).GraphicControl(1, 3).Image(0, 0, 2, 1, TBytes{1, 2}).Bytes);
  TGIFSubImage& Frame = Image.Frame(0);
  EXPECT_FALSE(Frame.EnsureMask());
  TSurface S(2, 1);
  Frame.DrawSubImage(S.Bitmap.Canvas(), TRect{0, 0, 2, 1}, true, false);
  EXPECT_EQ(S.At(0, 0), Entry(1));
  EXPECT_EQ(S.At(1, 0), Entry(2));
}

// There is no global table; the frame has a 4-entry local table, and MinCodeSize 3 lets index 7 be
// encoded. Index 7 lies past the table, so it is drawn black and rendered as opaque black.
TEST(GIFRender, IndicesPastTheTableAreBlack) {
  TGIFImage Image;
  LoadBytes(Image, TGIFBuilder().Header(2, 1, 0).Image(0, 0, 2, 1, TBytes{7, 1}, 3, 0, 4).Bytes);
  TSurface S(2, 1);
  Image.Draw(S.Bitmap.Canvas(), TRect{0, 0, 2, 1});
  EXPECT_EQ(S.At(0, 0), clBlack);
  EXPECT_EQ(S.At(1, 0), Entry(1));
  EXPECT_EQ(Image.RenderFrameOnScreen(0).Pixels, (TBytes{0, 0, 0, 255, 1, 2, 3, 255}));
}

// Frame 0 carries a 4-entry local table, while frame 1 has none and no global table exists. Frame
// 1 is expected to borrow frame 0's palette.
TEST(GIFRender, FramesWithoutTablesUseFrameZerosPalette) {
  TGIFImage Image;
  LoadBytes(Image, TGIFBuilder()
                       .Header(2, 1, 0)
                       .Image(0, 0, 2, 1, TBytes{1, 2}, 2, 0, 4)
                       .Image(0, 0, 2, 1, TBytes{3, 1})
                       .Bytes);
  ASSERT_EQ(Image.FrameCount(), 2);
  auto Palette = Image.Frame(1).FramePaletteHandle();
  ASSERT_TRUE(Palette.has_value());
  EXPECT_EQ(*Palette, *Image.Frame(0).LocalColors.MakePaletteHandle());
  TSurface S(2, 1);
  Image.Frame(1).DrawSubImage(S.Bitmap.Canvas(), TRect{0, 0, 2, 1}, true, false);
  EXPECT_EQ(S.At(0, 0), Entry(3));

  // With no color table anywhere, Draw must throw NoColorTable. It must leave no rendered bitmap
  // behind and must reset both reentrancy flags despite the exception.
  TGIFImage Bare;
  LoadBytes(Bare, TGIFBuilder().Header(2, 1, 0).Image(0, 0, 2, 1, TBytes{1, 2}).Bytes);
  TSurface T(2, 1);
  // FAIL is reached only if Draw returns normally.
  try {
    Bare.Draw(T.Bitmap.Canvas(), TRect{0, 0, 2, 1});
    FAIL();
  } catch (const GIFException& E) {
    EXPECT_STREQ(E.what(), gifs::NoColorTable);
  }
  EXPECT_EQ(Bare.Frame(0).RenderedBitmap, nullptr);
  EXPECT_FALSE(Bare.InDraw);
  EXPECT_FALSE(Bare.InPaletteQuery);
}

// The file holds a header, a comment and a trailer but no image descriptor. One frame is still
// counted, and drawing it paints nothing and creates no bitmap.
TEST(GIFRender, EmptyFramesDrawNothing) {
  TGIFImage Image;
  LoadBytes(Image, TGIFBuilder().Header(2, 2).Comment("nothing to see").Trailer().Bytes);
  ASSERT_EQ(Image.FrameCount(), 1);
  TSurface S(2, 2);
  EXPECT_NO_THROW(Image.Draw(S.Bitmap.Canvas(), TRect{0, 0, 2, 2}));
  EXPECT_EQ(S.At(1, 1), Background);
  EXPECT_EQ(Image.Frame(0).FrameBitmap(), nullptr);
}

// Without dithering, the frame bitmap is 8-bit and holds the raw indices, so row 1, column 1 is
// index 3.
TEST(GIFRender, DitheringFollowsTheFlags) {
  TBytes Pixels{0, 1, 2, 3};
  TGIFImage Plain;
  LoadBytes(Plain, TGIFBuilder().Header(2, 2, 4).Image(0, 0, 2, 2, Pixels).Bytes);
  EXPECT_FALSE(Plain.UseDither());
  TBitmap* Bitmap = Plain.Frame(0).FrameBitmap();
  ASSERT_NE(Bitmap, nullptr);
  EXPECT_EQ(Bitmap->PixelFormat(), pf8bit);
  EXPECT_EQ(Bitmap->ScanLine(1)[1], 3);

  TGIFImage Dithered;
  LoadBytes(Dithered, TGIFBuilder().Header(2, 2, 4).GraphicControl(1, 3).Image(0, 0, 2, 2, Pixels).Bytes);
  // Turning dfDither on and dfAutoDither off forces dithering. The cast brings the combined value
  // back to TGIFDrawFlags.
  Dithered.DrawFlags = static_cast<TGIFDrawFlags>((Dithered.DrawFlags | dfDither) & ~dfAutoDither);
  EXPECT_TRUE(Dithered.UseDither());
  TBitmap* D = Dithered.Frame(0).FrameBitmap();
  ASSERT_NE(D, nullptr);
  // The dithered bitmap's palette must start with the 216-entry cube, entry for entry.
  TPalette Cube = Make216Palette();
  for (std::size_t i = 0; i < 216; ++i)
    ASSERT_EQ(D->Palette()[i], Cube[i]) << i;
  // Entries (0,0,0), (1,2,3) and (2,4,6) all dither to cube index 0; index 3 is transparent.
  EXPECT_EQ(D->ScanLine(0)[0], 0);
  // Transparency still produces a mask when dithering is used.
  EXPECT_NE(Dithered.Frame(0).MaskHandle, nullptr);
}

// Counts rendering progress events. A nested Draw from the psStarting handler must not start a
// second render, and the second outer Draw must reuse the first result, so exactly one start and
// one end are seen.
TEST(GIFRender, FramesRenderOnceAndNestedDrawsDoNothing) {
  TGIFImage Image;
  LoadBytes(Image, TGIFBuilder().Header(2, 2, 4).Image(0, 0, 2, 2, TBytes{0, 1, 2, 3}).Bytes);
  TSurface S(2, 2);
  int Starts = 0, Ends = 0, Nested = 0;
  Image.OnProgress = [&](TGraphic*, TProgressStage Stage, std::uint8_t, bool, const TRect&,
                         const std::string& Msg) {
    // Progress events other than the rendering stage are ignored.
    if (Msg != gifs::ProgressRendering) return;
    Starts += Stage == psStarting;
    Ends += Stage == psEnding;
    if (Stage == psStarting) {
      ++Nested;
      Image.Draw(S.Bitmap.Canvas(), TRect{0, 0, 2, 2}); // does nothing while the outer Draw runs
    }
  };
  Image.Draw(S.Bitmap.Canvas(), TRect{0, 0, 2, 2});
  Image.Draw(S.Bitmap.Canvas(), TRect{0, 0, 2, 2});
  EXPECT_EQ(Starts, 1);
  EXPECT_EQ(Ends, 1);
  EXPECT_EQ(Nested, 1);
  EXPECT_EQ(S.At(1, 1), Entry(3));
}

// A 2×2 frame at (1,1) on a 4×4 screen, tiled over 10×10. Copies sit at offsets 0, 4 and 8, so
// frame pixel (0,0), index 1, lands at 1, 5 and 9. (6,6) is offset 4 plus frame pixel (1,1), which
// is also index 1.
TEST(GIFRender, TiledDrawingRepeatsAtTheScreenSize) {
  TGIFImage Image;
  LoadBytes(Image, TGIFBuilder().Header(4, 4, 4).Image(1, 1, 2, 2, TBytes{1, 2, 3, 1}).Bytes);
  Image.DrawFlags |= dfTile;
  TSurface S(10, 10);
  Image.Draw(S.Bitmap.Canvas(), TRect{0, 0, 10, 10});
  for (int Y : {1, 5, 9})
    for (int X : {1, 5, 9})
      EXPECT_EQ(S.At(X, Y), Entry(1)) << X << "," << Y;
  EXPECT_EQ(S.At(6, 6), Entry(1));
  EXPECT_EQ(S.At(3, 3), Background);
  EXPECT_EQ(S.At(0, 0), Background);
}

// The screen size is 0×0 while the frame is 2×2. Neither the plain nor the tiled draw may throw,
// and the RGBA image is empty.
TEST(GIFRender, ZeroSizedScreenDoesNotDivideByZero) {
  TGIFImage Image;
  LoadBytes(Image, TGIFBuilder().Header(0, 0, 4).Image(0, 0, 2, 2, TBytes{1, 2, 3, 1}).Bytes);
  TSurface S(4, 4);
  EXPECT_NO_THROW(Image.Draw(S.Bitmap.Canvas(), TRect{0, 0, 4, 4}));
  Image.DrawFlags |= dfTile;
  EXPECT_NO_THROW(Image.Draw(S.Bitmap.Canvas(), TRect{0, 0, 4, 4}));
  EXPECT_EQ(Image.ToRGBA().Pixels.size(), 0u);
}

// The blue-only loop shows blue level equal to index, and the expected 180 and 43 fit index = 36·r
// + 6·g + b for cube levels 0..5. The pairs are the blue values on each side of a level change.
TEST(GIFRender, NearestCubeIndex) {
  TNetscapeColorLookup Lookup;
  EXPECT_EQ(Lookup.ColorCount, 216);
  TCubeColor A = Lookup.NearestIndex(255, 0, 47);
  EXPECT_EQ(A.Index, 180);
  EXPECT_EQ(RGBColor(A.Red, A.Green, A.Blue), RGBColor(255, 0, 0));
  TCubeColor B = Lookup.NearestIndex(48, 48, 48);
  EXPECT_EQ(B.Index, 43);
  EXPECT_EQ(RGBColor(B.Red, B.Green, B.Blue), RGBColor(51, 51, 51));
  for (auto [Value, Level] : {std::pair{0, 0}, std::pair{47, 0}, std::pair{98, 1}, std::pair{99, 2},
                              std::pair{200, 3}, std::pair{201, 4}, std::pair{251, 4}, std::pair{252, 5}})
    EXPECT_EQ(Lookup.NearestIndex(0, 0, Value).Index, Level) << Value;
}

// The ditherer works on rows two pixels wide. After row 0 the column is 2; NextRow reverses
// direction and starts at column 1, and finishing row 1 leaves column −1. The next NextRow
// restarts at 0, and SkipPixel advances one column without dithering.
TEST(GIFRender, FloydSteinbergIsSerpentine) {
  TNetscapeColorLookup Lookup;
  TFloydSteinbergDitherer Ditherer(2, Lookup);
  // Gray 25 everywhere: row 0 left to right, row 1 right to left with the gathered errors.
  EXPECT_EQ(Ditherer.DitherPixel(25, 25, 25), 0);
  EXPECT_EQ(Ditherer.DitherPixel(25, 25, 25), 0);
  EXPECT_EQ(Ditherer.Column(), 2);
  Ditherer.NextRow();
  EXPECT_EQ(Ditherer.Column(), 1);
  EXPECT_EQ(Ditherer.Direction(), -1);
  EXPECT_EQ(Ditherer.DitherPixel(25, 25, 25), 0);  // 25 + (205 + 0 + 8) / 16 = 38
  EXPECT_EQ(Ditherer.DitherPixel(25, 25, 25), 43); // 25 + (233 + 266 + 8) / 16 = 56
  EXPECT_EQ(Ditherer.Column(), -1);
  Ditherer.NextRow();
  EXPECT_EQ(Ditherer.Column(), 0);
  Ditherer.SkipPixel();
  EXPECT_EQ(Ditherer.Column(), 1);
}

// For 8 bits the header block is the 40-byte bitmap info header plus 256 four-byte table entries
// (1064). It holds width 5 at offset 4, height 3 at offset 8, bit count 8 at offset 14, 256 colors
// used at offset 32, and the count of given entries, 2, at offset 36.
TEST(GIFRender, DIBWriter) {
  TBitmap Target;
  TPalette Palette({TPaletteEntry{1, 2, 3, 4}, TPaletteEntry{5, 6, 7, 0}});
  TDIBWriter Writer(Target, Palette, 3, 5, pf8bit);
  const auto& H = Writer.HeaderBlock();
  ASSERT_EQ(H.size(), 1064u);
  EXPECT_EQ(H[0], 40);
  EXPECT_EQ(H[4], 5);
  EXPECT_EQ(H[8], 3);
  EXPECT_EQ(H[14], 8);
  EXPECT_EQ(H[32] | (H[33] << 8), 256);
  EXPECT_EQ(H[36], 2);
  EXPECT_EQ(H[40], 3); // blue, green, red, 0
  EXPECT_EQ(H[42], 1);
  // The palette entry's fourth field (4) is not copied into the reserved byte.
  EXPECT_EQ(H[43], 0);
  // Row 2, column 4 gets index 1. After Release the target shows palette entry 1, (5, 6, 7).
  Writer.RowPointer(2)[4] = 1;
  Writer.Release();
  EXPECT_EQ(Target.Width(), 5);
  EXPECT_EQ(Target.Palette().Count(), 256u);
  EXPECT_EQ(Target.Canvas().Pixel(4, 2), RGBColor(5, 6, 7));
  TBitmap Other;
  // A 24-bit writer has no color table, so only the 40-byte header remains.
  EXPECT_EQ(TDIBWriter(Other, std::nullopt, 1, 1, pf24bit).HeaderBlock().size(), 40u);
  // A 4-bit format is rejected.
  EXPECT_THROW(TDIBWriter(Other, std::nullopt, 1, 1, pf4bit), GIFException);
  // A height of 0 is rejected.
  EXPECT_THROW(TDIBWriter(Other, std::nullopt, 0, 1, pf8bit), GIFException);
}

} // namespace
} // namespace pictoria
