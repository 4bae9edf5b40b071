/*
 * Exercises TBitmap's in-memory pixels: rows padded to four bytes with row 0 at the top,
 * blue-first byte order in 24-bit rows, palette lookup for indexed formats, and refusal of
 * pfCustom and of sizes over the pixel limit. The widening and column tests write raw bytes
 * through ScanLine and then compare the ToRGBA, RowToRGBA or ColumnsToRGBA output, so only the
 * conversions have to agree, not any particular colour.
 */
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"

#include <gtest/gtest.h>

using namespace pictoria;

TEST(Bitmap, RowsArePaddedToFourBytesAndRowZeroIsTheTop) {
  TBitmap B;
  B.SetPixelFormat(pf24bit);
  B.SetSize(5, 3);
  // Five 3-byte pixels take 15 bytes, rounded up to 16.
  EXPECT_EQ(B.RowBytes(), 16u);
  EXPECT_EQ(B.ScanLine(1) - B.ScanLine(0), 16);
  B.ScanLine(0)[0] = 0x10; // blue
  B.ScanLine(0)[2] = 0x30; // red
  TRGBAImage Image = B.ToRGBA();
  ASSERT_EQ(Image.Pixels.size(), 5u * 3u * 4u);
  EXPECT_EQ(Image.Pixels[0], 0x30);
  // ToRGBA turns the stored blue-first order into red, green, blue and sets alpha to 255.
  EXPECT_EQ(Image.Pixels[2], 0x10);
  EXPECT_EQ(Image.Pixels[3], 255);
}

TEST(Bitmap, CustomPixelFormatIsRefused) {
  TBitmap B;
  try {
    B.SetPixelFormat(pfCustom);
    FAIL();
  } catch (const EInvalidOperation& E) {
    EXPECT_STREQ(E.what(), "Invalid pixel format");
  }
}

TEST(Bitmap, SizeAboveThePixelLimitFailsWithoutAllocating) {
  TBitmap B;
  B.SetPixelFormat(pf32bit);
  EXPECT_THROW(B.SetSize(100000, 100000), EInvalidGraphic);
  // 100000 × 100000 = 10^10 pixels is refused, and the size stays 0 x 0.
  EXPECT_EQ(B.Width(), 0);
  EXPECT_EQ(B.Height(), 0);
  EXPECT_THROW(B.SetSize(-1, 5), EInvalidGraphic);
}

TEST(Bitmap, IndexedRowsGoThroughThePalette) {
  TBitmap B;
  B.SetPixelFormat(pf4bit);
  B.SetPalette(TPalette({{1, 2, 3, 0}, {4, 5, 6, 0}}));
  B.SetSize(3, 1);
  B.ScanLine(0)[0] = 0x01; // pixel 0 -> 0, pixel 1 -> 1
  B.ScanLine(0)[1] = 0xF0; // pixel 2 -> 15, outside the palette: black
  TRGBAImage Image = B.ToRGBA();
  EXPECT_EQ(Image.Pixels[0], 1);
  // Byte 4 is the first channel of pixel 1, which comes from palette entry 1.
  EXPECT_EQ(Image.Pixels[4], 4);
  EXPECT_EQ(Image.Pixels[8], 0);
}

TEST(Bitmap, NewThirtyTwoBitImagesAreOpaque) {
  TBitmap B;
  B.SetPixelFormat(pf32bit);
  B.SetSize(2, 2);
  TRGBAImage Image = B.ToRGBA();
  EXPECT_EQ(Image.Pixels,
            (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
}

// Widening in place gives the colours the rows had, for every format and for small (heap) and large
// (mapped) pixel memory alike.
TEST(Bitmap, WideningToThirtyTwoBitsKeepsEveryColour) {
  struct TCase {
    TPixelFormat Format;
    int Width, Height;
  } Cases[] = {{pf1bit, 13, 5}, {pf4bit, 7, 3},      {pf8bit, 5, 4},      {pf15bit, 3, 3}, {pf16bit, 6, 2},
               {pf24bit, 5, 3}, {pf8bit, 1500, 900}, {pf24bit, 700, 700}, {pf32bit, 3, 2}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << int(C.Format) << " " << C.Width << "x" << C.Height);
    TBitmap B;
    B.SetPixelFormat(C.Format);
    std::vector<TPaletteEntry> Colours;
    for (int i = 0; i < 256; ++i)
      Colours.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), 0});
    // Only formats ordered at or before pf8bit in the enum get the 256-colour palette.
    if (C.Format <= pf8bit) B.SetPalette(TPalette(Colours));
    B.SetSize(C.Width, C.Height);
    // Only the data bytes of each row are filled (RowDataBytes, not RowBytes), with a pattern that
    // varies by column and by row.
    for (int y = 0; y < C.Height; ++y)
      for (std::size_t x = 0; x < B.RowDataBytes(); ++x)
        B.ScanLine(y)[x] = static_cast<std::uint8_t>(x * 31 + y * 17);
    const TRGBAImage Before = B.ToRGBA();
    B.WidenTo32Bit();
    EXPECT_EQ(B.PixelFormat(), pf32bit);
    // A 32-bit row is Width × 4 bytes, which is already a multiple of four.
    EXPECT_EQ(B.RowBytes(), std::size_t(C.Width) * 4);
    EXPECT_EQ(B.ToRGBA().Pixels, Before.Pixels);
  }
}

// A sample of columns converts to the pixels the whole row gives there, packed one after the other;
// a column outside the row is refused.
TEST(Bitmap, ColumnsConvertLikeTheWholeRow) {
  for (TPixelFormat Format : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
    SCOPED_TRACE(int(Format));
    TBitmap B;
    B.SetPixelFormat(Format);
    std::vector<TPaletteEntry> Colours;
    for (int i = 0; i < 256; ++i)
      Colours.push_back({std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7), 0});
    if (Format <= pf8bit) B.SetPalette(TPalette(Colours));
    B.SetSize(37, 2);
    for (int y = 0; y < 2; ++y)
      for (std::size_t i = 0; i < B.RowBytes(); ++i)
        B.ScanLine(y)[i] = std::uint8_t(i * 37 + y * 11 + 5);
    // Columns 7/8 and 15/16 straddle byte boundaries in the packed formats, and 36 is the last
    // column.
    const std::vector<int> Columns = {0, 1, 7, 8, 15, 16, 35, 36};
    for (int y = 0; y < 2; ++y) {
      std::vector<std::uint8_t> Row(37 * 4), Sample(Columns.size() * 4);
      B.RowToRGBA(y, Row.data());
      B.ColumnsToRGBA(y, Columns, Sample.data());
      for (std::size_t i = 0; i < Columns.size(); ++i)
        EXPECT_EQ(std::vector<std::uint8_t>(Sample.begin() + 4 * i, Sample.begin() + 4 * i + 4),
                  std::vector<std::uint8_t>(Row.begin() + 4 * Columns[i], Row.begin() + 4 * Columns[i] + 4))
            << "row " << y << " column " << Columns[i];
    }
    std::vector<std::uint8_t> Out(8);
    // 37 is one past the last column and -1 lies before the first; both are refused.
    EXPECT_THROW(B.ColumnsToRGBA(0, std::vector<int>{3, 37}, Out.data()), EInvalidGraphic);
    EXPECT_THROW(B.ColumnsToRGBA(0, std::vector<int>{-1, 3}, Out.data()), EInvalidGraphic);
  }
}
