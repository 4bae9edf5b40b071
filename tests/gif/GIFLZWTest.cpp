// The LZW decoder: code packing across sub-blocks, the string cases, interlacing, truncation, corruption.
#include "gif/GIFLZW.h"
#include "GIFTestUtil.h"
#include "platform/Limits.h"

#include <gtest/gtest.h>

namespace pictoria {
namespace {

using test::TBitWriter;
using test::TBytes;

TBytes CodeBytes(std::initializer_list<std::pair<int, int>> CodesAndWidths) {
  TBitWriter W;
  for (auto [Code, Width] : CodesAndWidths)
    W.Put(Code, Width);
  return W.Finish();
}

// Decodes Data (minimum code size byte first) into a frame of the given size.
struct TDecoded {
  TGIFImage Image;
  TGIFSubImage* Frame = nullptr;
  test::TWarningLog Log;
  std::int64_t EndPosition = 0;
};

void Decode(TDecoded& D, int Width, int Height, const TBytes& Data, bool Interlaced = false,
            int Transparent = -1) {
  D.Log.Attach(D.Image);
  auto Frame = std::make_unique<TGIFSubImage>(&D.Image);
  Frame->FrameRecord = {0x2C,
                        0,
                        0,
                        0,
                        0,
                        static_cast<std::uint8_t>(Width),
                        static_cast<std::uint8_t>(Width >> 8),
                        static_cast<std::uint8_t>(Height),
                        static_cast<std::uint8_t>(Height >> 8),
                        static_cast<std::uint8_t>(Interlaced ? 0x40 : 0)};
  if (Transparent >= 0) {
    Frame->ExtensionBlocks.Add(std::make_unique<TGIFGraphicControlExtension>(Frame.get()));
    Frame->ControlBlock->SetTransparent(true);
    Frame->ControlBlock->SetTransparentColorIndex(Transparent);
  }
  D.Frame = Frame.get();
  D.Image.AddFrame(std::move(Frame));
  TMemoryStream Stream{std::span<const std::uint8_t>(Data)};
  DecodePixels(*D.Frame, Stream);
  D.EndPosition = Stream.Position();
}

TBytes WithHeader(int MinCodeSize, const TBytes& Codes, std::size_t BlockSize = 255) {
  TBytes Data{static_cast<std::uint8_t>(MinCodeSize)};
  TBytes Blocks = test::SubBlocks(Codes, BlockSize);
  Data.insert(Data.end(), Blocks.begin(), Blocks.end());
  return Data;
}

TEST(GIFLZW, TwoPixelsAndTheStreamStopsAfterTheTerminator) {
  // Codes clear, 1, 1, end at 3 bits: two data bytes, then the terminator and one more byte.
  TBytes Data{2, 2, 0x4C, 0x0A, 0, 0x3B};
  TDecoded D;
  Decode(D, 2, 1, Data);
  EXPECT_EQ(D.Frame->Pixels, (TBytes{1, 1}));
  EXPECT_EQ(D.EndPosition, 5);
  EXPECT_TRUE(D.Log.Texts.empty());
}

// Image data holding more pixels than the frame ends at its terminator all the same, so the blocks
// after it (here a trailer) are read from their start.
TEST(GIFLZW, PixelsPastTheFrameAreSkippedToTheTerminator) {
  const struct {
    const char* Name;
    TBytes Codes;
    std::size_t BlockSize;
  } Cases[] = {
      // clear, 1, 2, 3, 1, end: two pixels more than the frame holds.
      {"more codes", CodeBytes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 4}, {5, 4}}), 255},
      // clear, 1, 6 ("1 1"), end: the last string runs one pixel past the frame.
      {"a longer last string", CodeBytes({{4, 3}, {1, 3}, {6, 3}, {5, 3}}), 255},
      // As the first, over sub-blocks of one byte.
      {"more codes in small blocks", CodeBytes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 4}, {5, 4}}), 1},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TBytes Data = WithHeader(2, C.Codes, C.BlockSize);
    const auto Terminated = static_cast<std::int64_t>(Data.size());
    Data.push_back(0x3B);
    TDecoded D;
    Decode(D, 2, 1, Data);
    EXPECT_EQ(D.Frame->Pixels[0], 1);
    EXPECT_EQ(D.EndPosition, Terminated);
  }
}

TEST(GIFLZW, CodeEqualToNextFreeRepeatsThePreviousStringPlusItsFirstValue) {
  // clear, 0, 6 (the next free code), end: 0 then "0 0".
  TBytes Data = WithHeader(2, CodeBytes({{4, 3}, {0, 3}, {6, 3}, {5, 3}}));
  TDecoded D;
  Decode(D, 3, 1, Data);
  EXPECT_EQ(D.Frame->Pixels, (TBytes{0, 0, 0}));
}

// A clear code empties every entry added before it (a clear resets only those, so that a fuzzed flood
// of clear codes stays cheap): a code past the table reads cleared entries, not the old strings.
TEST(GIFLZW, AClearForgetsTheEntriesAddedBeforeIt) {
  // clear, 1, 2, 3 (adds 6 and 7, codes widen to 4 bits), clear, 0, 7, 7, end.
  TBytes Data =
      WithHeader(2, CodeBytes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 4}, {0, 3}, {7, 3}, {7, 3}, {5, 4}}));
  TDecoded D;
  Decode(D, 9, 1, Data);
  EXPECT_EQ(D.Frame->Pixels, (TBytes{1, 2, 3, 0, 0, 0, 0, 0, 0}));
}

TEST(GIFLZW, RoundTripsLongDataAcrossSubBlocksAndCodeWidths) {
  // Pseudo-random pixels fill the dictionary many times: widths grow 9 -> 12 and codes straddle the
  // small sub-blocks; without clears the width stays 12 while the dictionary is full.
  TBytes Pixels(300 * 200);
  std::uint32_t Seed = 12345;
  for (auto& P : Pixels) {
    Seed = Seed * 1103515245u + 12345u;
    P = static_cast<std::uint8_t>((Seed >> 16) % 7 == 0 ? (Seed >> 8) : (Seed >> 24) & 3);
  }
  for (bool ClearWhenFull : {true, false}) {
    for (std::size_t BlockSize : {std::size_t(255), std::size_t(1), std::size_t(7)}) {
      SCOPED_TRACE(testing::Message() << "clear " << ClearWhenFull << " block " << BlockSize);
      TBytes Data = WithHeader(8, test::LZWEncode(Pixels, 8, ClearWhenFull), BlockSize);
      Data.push_back(0x3B);
      TDecoded D;
      Decode(D, 300, 200, Data);
      EXPECT_EQ(D.Frame->Pixels, Pixels);
      EXPECT_EQ(D.EndPosition, static_cast<std::int64_t>(Data.size()) - 1);
    }
  }
}

TEST(GIFLZW, InterlacedRowOrders) {
  const std::vector<std::vector<int>> Orders = {
      {0}, {0, 1}, {0, 2, 1}, {0, 4, 2, 1, 3}, {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}};
  for (const auto& Order : Orders) {
    int Height = static_cast<int>(Order.size());
    SCOPED_TRACE(Height);
    // Row k of the data carries the value k, so each row shows when it was filled.
    TBytes FileRows(static_cast<std::size_t>(Height));
    for (int k = 0; k < Height; ++k)
      FileRows[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k);
    TDecoded D;
    Decode(D, 1, Height, WithHeader(4, test::LZWEncode(FileRows, 4)), true);
    for (int k = 0; k < Height; ++k)
      EXPECT_EQ(D.Frame->Pixels[static_cast<std::size_t>(Order[static_cast<std::size_t>(k)])], k);
  }
}

TEST(GIFLZW, EarlyEndKeepsTheFillValue) {
  TBytes Half{1, 2, 3, 1};
  for (int Transparent : {-1, 3}) {
    TDecoded D;
    Decode(D, 4, 2, WithHeader(2, test::LZWEncode(Half, 2)), false, Transparent);
    std::uint8_t Fill = Transparent < 0 ? 0 : 3;
    EXPECT_EQ(D.Frame->Pixels, (TBytes{1, 2, 3, 1, Fill, Fill, Fill, Fill}));
    EXPECT_TRUE(D.Log.Texts.empty());
  }
}

TEST(GIFLZW, MissingDataKeepsTheFillValueSilently) {
  TDecoded D;
  Decode(D, 3, 1, TBytes{}, false, 2); // no minimum code size byte at all
  EXPECT_EQ(D.Frame->Pixels, (TBytes{2, 2, 2}));
  TDecoded E;
  Decode(E, 3, 1, TBytes{2}); // no sub-block
  EXPECT_EQ(E.Frame->Pixels, (TBytes{0, 0, 0}));
  EXPECT_TRUE(E.Log.Texts.empty());
}

TEST(GIFLZW, SubBlockLongerThanTheStreamWarnsAndDecodesWhatIsThere) {
  TBytes Pixels(40 * 40);
  for (std::size_t i = 0; i < Pixels.size(); ++i)
    Pixels[i] = static_cast<std::uint8_t>((i * 7 + i / 40) % 16);
  TBytes Codes = test::LZWEncode(Pixels, 4);
  ASSERT_GT(Codes.size(), 50u);
  TBytes Data{4, 200};
  Data.insert(Data.end(), Codes.begin(), Codes.begin() + 50);
  TDecoded D;
  Decode(D, 40, 40, Data);
  EXPECT_TRUE(D.Log.Has(gifs::PrematureEOF));
  // Fifty bytes hold at least 50 * 8 / 12 codes, each at least one pixel.
  EXPECT_TRUE(std::equal(Pixels.begin(), Pixels.begin() + 33, D.Frame->Pixels.begin()));
}

TEST(GIFLZW, CodesAfterTheTerminatorRunOut) {
  // clear, 1 and nothing more: the frame wants 4 pixels; reading on after the terminator warns.
  TBytes Data = WithHeader(2, CodeBytes({{4, 3}, {1, 3}}));
  TDecoded D;
  Decode(D, 4, 1, Data);
  EXPECT_EQ(D.Frame->Pixels, (TBytes{1, 0, 0, 0}));
  EXPECT_TRUE(D.Log.Has(gifs::BitBufferUnderrun));
}

TEST(GIFLZW, CorruptDictionariesAreRefused) {
  struct TCase {
    const char* Name;
    TBytes Data;
  };
  const TCase Cases[] = {
      // Entry 7 is made with itself as prefix, then used.
      {"self", WithHeader(2, CodeBytes({{4, 3}, {0, 3}, {7, 3}, {0, 3}, {7, 4}}))},
      // Entries 6 and 7 point at each other, then 6 is used.
      {"pair", WithHeader(2, CodeBytes({{4, 3}, {7, 3}, {6, 3}, {0, 3}, {6, 4}}))},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TDecoded D;
    try {
      Decode(D, 16, 1, Case.Data);
      FAIL() << "no error";
    } catch (const GIFException& E) {
      EXPECT_STREQ(E.what(), gifs::CircularTable);
    }
  }
}

TEST(GIFLZW, MinimumCodeSizeAbove11IsRefused) {
  TDecoded D;
  EXPECT_THROW(Decode(D, 2, 2, TBytes{12, 1, 0, 0}), GIFException);
  TDecoded E;
  TBytes Pixels{5, 6, 7, 8};
  Decode(E, 2, 2, WithHeader(11, test::LZWEncode(Pixels, 11)));
  EXPECT_EQ(E.Frame->Pixels, Pixels);
}

TEST(GIFLZW, FramesAreCheckedAgainstThePixelLimit) {
  std::uint64_t Old = MaxPixels();
  SetMaxPixels(1000);
  TDecoded D;
  EXPECT_THROW(Decode(D, 100, 11, TBytes{2, 0}), EInvalidGraphic);
  EXPECT_TRUE(D.Frame->Pixels.empty());
  SetMaxPixels(Old);
}

} // namespace
} // namespace pictoria
