#include "compression/Ccitt.h"

#include "compression/TiffStripTestUtil.h"
#include "readers/TiffTestUtil.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes fax data first bit first: raw bits, run codes and rows.
class TFaxWriter {
public:
  TFaxWriter& Bits(std::uint32_t Value, unsigned Length) {
    for (unsigned I = Length; I-- > 0;)
      PutBit(((Value >> I) & 1) != 0);
    return *this;
  }
  // '0' and '1' characters; anything else is ignored.
  TFaxWriter& Bits(std::string_view Text) {
    for (const char C : Text)
      if (C == '0' || C == '1') PutBit(C == '1');
    return *this;
  }
  TFaxWriter& EndOfLine() { return Bits("000000000001"); }
  TFaxWriter& Zeros(unsigned Count) { return Bits(0, Count); }
  // Zero bits up to the next multiple of Size bits.
  TFaxWriter& Align(unsigned Size) {
    while (FCount % Size != 0)
      PutBit(false);
    return *this;
  }
  // A run as make-up codes (2560 while more is left, then the largest that fits) and a terminating code.
  TFaxWriter& Run(bool White, std::uint32_t Length) {
    while (Length > 2560) {
      Code(White, 2560);
      Length -= 2560;
    }
    if (Length >= 64) {
      Code(White, Length / 64 * 64);
      Length %= 64;
    }
    return Code(White, Length);
  }
  // Runs of alternating colour, white first.
  TFaxWriter& Row(const std::vector<std::uint32_t>& Runs) {
    bool White = true;
    for (const std::uint32_t Length : Runs) {
      Run(White, Length);
      White = !White;
    }
    return *this;
  }
  std::size_t BitCount() const { return FCount; }
  Bytes Data() const { return FBytes; }

private:
  TFaxWriter& Code(bool White, std::uint32_t Length) {
    const TCCITTCode C = CCITTRunCode(White, Length);
    EXPECT_NE(C.Length, 0) << Length;
    return Bits(C.Bits, C.Length);
  }
  void PutBit(bool Bit) {
    if (FCount % 8 == 0) FBytes.push_back(0);
    if (Bit) FBytes.back() |= static_cast<std::uint8_t>(0x80 >> (FCount % 8));
    ++FCount;
  }
  Bytes FBytes;
  std::size_t FCount = 0;
};

// Rows drawn as text ('X' black, anything else white), each packed into ceil(width / 8) bytes.
Bytes Picture(const std::vector<std::string>& Rows) {
  Bytes Result;
  for (const std::string& Row : Rows) {
    Bytes Packed((Row.size() + 7) / 8, 0);
    for (std::size_t X = 0; X < Row.size(); ++X)
      if (Row[X] == 'X') Packed[X / 8] |= static_cast<std::uint8_t>(0x80 >> (X % 8));
    Result.insert(Result.end(), Packed.begin(), Packed.end());
  }
  return Result;
}

// One row of Width pixels from runs of alternating colour, white first.
std::string RunsRow(std::uint32_t Width, const std::vector<std::uint32_t>& Runs) {
  std::string Row;
  bool White = true;
  for (const std::uint32_t Length : Runs) {
    Row.append(Length, White ? '.' : 'X');
    White = !White;
  }
  Row.resize(Width, '.');
  return Row;
}

Bytes Reversed(Bytes Data) {
  for (std::uint8_t& B : Data) {
    std::uint8_t R = 0;
    for (int I = 0; I < 8; ++I)
      if (B & (1 << I)) R |= static_cast<std::uint8_t>(0x80 >> I);
    B = R;
  }
  return Data;
}

// Decodes Input from a buffer of exactly its size into a block of exactly UnpackedSize bytes (first
// filled with 0xEE), so the sanitizer sees any access outside either; neither pointer may move.
Bytes Decode(TDecoder& Decoder, const Bytes& Input, std::int32_t UnpackedSize) {
  return test::DecodeOneBlock(Decoder, Input, UnpackedSize);
}

struct TCase {
  std::string Name;
  std::uint32_t Width;
  Bytes Input;
  std::vector<std::string> Rows; // the whole block
};

enum TKind { kFax3, kMH, kMHWords, kFax4 };

std::unique_ptr<TCCITTDecoder> MakeDecoder(TKind Kind, std::uint32_t Width, bool Reverse = false,
                                           std::uint32_t Options = 0) {
  if (Kind == kFax3) return std::make_unique<TCCITTFax3Decoder>(Options, Reverse, false, Width);
  if (Kind == kFax4) return std::make_unique<TCCITTFax4Decoder>(Options, Reverse, false, Width);
  return std::make_unique<TCCITTMHDecoder>(Options, Reverse, Kind == kMHWords, Width);
}

void RunCases(TKind Kind, const std::vector<TCase>& Cases) {
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const Bytes Expected = Picture(Case.Rows);
    const auto Size = static_cast<std::int32_t>(Expected.size());
    EXPECT_EQ(Decode(*MakeDecoder(Kind, Case.Width), Case.Input, Size), Expected);
    // The same data with the first bit of each byte in its lowest position.
    EXPECT_EQ(Decode(*MakeDecoder(Kind, Case.Width, true), Reversed(Case.Input), Size), Expected);
  }
}

// ---------------------------------------------------------------------------------------------------

// Each colour's codes (terminating, make-up, end-of-line and the invalid all-zero prefixes) must form a
// complete prefix code, so every bit pattern decodes to exactly one code.
TEST(CCITTCodes, EveryPatternHasOneCode) {
  for (const bool White : {true, false}) {
    SCOPED_TRACE(White ? "white" : "black");
    std::vector<TCCITTCode> Codes{{1, 12}, {1, 9}, {1, 10}, {1, 11}, {0, 12}};
    for (std::uint32_t Run = 0; Run < 64; ++Run)
      Codes.push_back(CCITTRunCode(White, Run));
    for (std::uint32_t Run = 64; Run <= 2560; Run += 64)
      Codes.push_back(CCITTRunCode(White, Run));
    ASSERT_EQ(Codes.size(), 5u + 64 + 40);
    double Kraft = 0;
    for (const TCCITTCode& A : Codes) {
      ASSERT_GT(A.Length, 0);
      Kraft += 1.0 / (1u << A.Length);
      for (const TCCITTCode& B : Codes) {
        if (&A != &B && A.Length <= B.Length) {
          EXPECT_NE(B.Bits >> (B.Length - A.Length), A.Bits) << A.Bits << "/" << int(A.Length);
        }
      }
    }
    EXPECT_EQ(Kraft, 1.0);
  }
  // A few words as printed in T.4.
  const auto Text = [](TCCITTCode C) {
    std::string S;
    for (int I = C.Length - 1; I >= 0; --I)
      S += ((C.Bits >> I) & 1) ? '1' : '0';
    return S;
  };
  EXPECT_EQ(Text(CCITTRunCode(true, 0)), "00110101");
  EXPECT_EQ(Text(CCITTRunCode(false, 0)), "0000110111");
  EXPECT_EQ(Text(CCITTRunCode(true, 1728)), "010011011");
  EXPECT_EQ(Text(CCITTRunCode(false, 1728)), "0000001100101");
  EXPECT_EQ(Text(CCITTRunCode(false, 1792)), "00000001000");
  EXPECT_EQ(Text(CCITTRunCode(true, 2560)), "000000011111");
  EXPECT_EQ(CCITTRunCode(true, 65).Length, 0);
  EXPECT_EQ(CCITTRunCode(true, 2624).Length, 0);
}

TEST(CCITTDecoder, TwoDimensionalOption) {
  EXPECT_FALSE(TCCITTDecoder::IsTwoDimensional(0));
  EXPECT_TRUE(TCCITTDecoder::IsTwoDimensional(1));
  EXPECT_FALSE(TCCITTDecoder::IsTwoDimensional(4)); // fill bits only
  EXPECT_TRUE(TCCITTDecoder::IsTwoDimensional(5));
  EXPECT_TRUE(TCCITTFax3Decoder(5, false, false, 8).TwoDimensional());
  EXPECT_FALSE(TCCITTFax3Decoder(4, false, false, 8).TwoDimensional());
}

TEST(CCITTFax3Decoder, Rows) {
  RunCases(kFax3,
           {
               {"rows after end-of-lines, then the return-to-control",
                13,
                TFaxWriter()
                    .EndOfLine()
                    .Row({3, 5, 5})
                    .EndOfLine()
                    .Row({0, 13})
                    .EndOfLine()
                    .Row({13})
                    .EndOfLine()
                    .EndOfLine()
                    .EndOfLine()
                    .EndOfLine()
                    .EndOfLine()
                    .EndOfLine()
                    .Data(),
                {"...XXXXX.....", "XXXXXXXXXXXXX", ".............", "............."}},
               {"fill bits before end-of-lines",
                13,
                TFaxWriter()
                    .Zeros(20)
                    .EndOfLine()
                    .Row({1, 1, 11})
                    .Align(8)
                    .Zeros(4)
                    .EndOfLine()
                    .Row({12, 1})
                    .Align(8)
                    .Zeros(20)
                    .EndOfLine()
                    .Row({0, 2, 11})
                    .Data(),
                {".X...........", "............X", "XX..........."}},
               {"a run past the row end is cut there and the next row is found",
                13,
                TFaxWriter().EndOfLine().Row({5, 100}).EndOfLine().Row({0, 1, 12}).Data(),
                {".....XXXXXXXX", "X............"}},
               {"an end-of-line inside a row ends it",
                13,
                TFaxWriter().EndOfLine().Row({3, 2}).EndOfLine().Row({0, 13}).Data(),
                {"...XX........", "XXXXXXXXXXXXX"}},
               {"an invalid code inside a row ends it; the next end-of-line starts the next row",
                13,
                TFaxWriter().EndOfLine().Row({2, 3}).Bits("000000001 1011").EndOfLine().Row({1, 12}).Data(),
                {"..XXX........", ".XXXXXXXXXXXX"}},
               {"data without an end-of-line decodes nothing",
                13,
                TFaxWriter().Row({0, 13}).Row({0, 13}).Data(),
                {".............", "............."}},
               {"input ending inside a row leaves the rest white",
                13,
                TFaxWriter().EndOfLine().Row({2, 3, 1}).Data(),
                {"..XXX........", "............."}},
               {"input ending inside a code",
                8,
                TFaxWriter().EndOfLine().Row({1}).Bits("0000").Data(),
                {"........"}},
               // Black 20 (00001101000) cut after its eighth bit, at the end of the last byte.
               {"a code cut by the end of the input",
                8,
                TFaxWriter().EndOfLine().Row({3}).Bits("00001101").Data(),
                {"........"}},
               {"empty input leaves the block white", 13, {}, {".............", "............."}},
           });
}

// The first bits of T.4: end-of-line, white run 0, black runs covering the width.
TEST(CCITTFax3Decoder, RowOfBlack) {
  const Bytes Input = TFaxWriter().Bits("000000000001 00110101 00000100").Data(); // black 13
  EXPECT_EQ(Decode(*MakeDecoder(kFax3, 13), Input, 2), (Bytes{0xFF, 0xF8}));
}

// With two-dimensional coding announced, the tag bit after each end-of-line says how the row is
// coded: 1 one-dimensionally, 0 against the row above.
TEST(CCITTFax3Decoder, TwoDimensionalRowsReferToTheRowAbove) {
  const Bytes Input = TFaxWriter()
                          .EndOfLine()
                          .Bits("1")
                          .Row({3, 10})
                          .EndOfLine()
                          .Bits("0 011 010 1") // a1 = b1 + 1, a1 = b1 - 1, a1 = b1
                          .EndOfLine()
                          .Bits("0 0001 1") // pass to b2, then a1 = b1 at the row end
                          .EndOfLine()
                          .Bits("1")
                          .Row({0, 4, 9})
                          .EndOfLine()
                          .Bits("0 001 0111 00111 1") // horizontal: white 2, black 5; then a1 = b1
                          .Data();
  const auto Decoder = MakeDecoder(kFax3, 13, false, 1);
  EXPECT_EQ(Decode(*Decoder, Input, 10),
            Picture({"...XXXXXXXXXX", "....XXXXXXXX.", ".............", "XXXX.........", "..XXXXX......"}));
  // The first row may be two-dimensional too: above it lies a white row.
  const Bytes First = TFaxWriter().EndOfLine().Bits("0 001 1000 11 1").Data();
  EXPECT_EQ(Decode(*MakeDecoder(kFax3, 8, false, 1), First, 1), Picture({"...XX..."}));
}

TEST(CCITTMHDecoder, Rows) {
  RunCases(
      kMH,
      {
          {"byte-aligned rows",
           13,
           TFaxWriter().Row({3, 5, 5}).Align(8).Row({0, 13}).Align(8).Row({13}).Align(8).Row({0, 1}).Data(),
           {"...XXXXX.....", "XXXXXXXXXXXXX", ".............", "X............"}},
          {"a run past the row end completes it; the next row starts on the next byte",
           13,
           TFaxWriter().Row({5, 100}).Align(8).Row({2, 11}).Data(),
           {".....XXXXXXXX", "..XXXXXXXXXXX"}},
          {"an end-of-line inside a row is skipped and switches the colour",
           13,
           TFaxWriter().Run(true, 3).EndOfLine().Run(true, 4).Run(false, 6).Data(),
           {".......XXXXXX"}},
          {"input ending inside a row leaves the rest white",
           13,
           TFaxWriter().Row({0, 13}).Align(8).Row({1, 2}).Data(),
           {"XXXXXXXXXXXXX", ".XX..........", "............."}},
          {"empty input leaves the block white", 9, {}, {"........."}},
      });
  RunCases(
      kMHWords,
      {{"word-aligned rows",
        13,
        TFaxWriter().Row({3, 10}).Align(16).Row({0, 13}).Align(16).Row({13}).Align(16).Row({1, 1}).Data(),
        {"...XXXXXXXXXX", "XXXXXXXXXXXXX", ".............", ".X..........."}}});
}

// A row that ends in the fifth byte is followed by a row from the seventh.
TEST(CCITTMHDecoder, WordAlignedRowStart) {
  TFaxWriter Writer;
  Writer.Row({1, 1, 1, 1, 1, 1, 1, 1});
  ASSERT_EQ(Writer.BitCount(), 36u);
  const Bytes Input = Writer.Align(8).Bits(0xFF, 8).Row({0, 8}).Data(); // byte 6 would decode as black runs
  EXPECT_EQ(Decode(*MakeDecoder(kMHWords, 8), Input, 2), Picture({".X.X.X.X", "XXXXXXXX"}));
  // Byte-aligned, the row after it starts in the sixth byte.
  EXPECT_NE(Decode(*MakeDecoder(kMH, 8), Input, 2), Picture({".X.X.X.X", "XXXXXXXX"}));
}

// Group 4 rows, each against the row above: vertical, pass and horizontal modes.
TEST(CCITTFax4Decoder, Rows) {
  RunCases(kFax4,
           {
               {"horizontal, then vertical modes under the changes above",
                8,
                TFaxWriter()
                    .Bits("001 1000 11 1") // white 3, black 2, then a1 = b1 at the row end
                    .Bits("1 1 1")         // the same row again
                    .Bits("011 011 1")     // both changes one to the right
                    .Bits("010 010 1")     // and back
                    .Bits("0001 1")        // pass over the black span, then the row end
                    .Bits("000000000001 000000000001")
                    .Data(),
                {"...XX...", "...XX...", "....XX..", "...XX...", "........"}},
               {"vertical offsets of two and three",
                16,
                TFaxWriter()
                    .Bits("001 1100 0010 1")   // white 5, black 6
                    .Bits("000011 000010 1")   // b1 + 2, b1 - 2
                    .Bits("0000011 0000010 1") // b1 + 3, b1 - 3
                    .Bits("0000010 0000011")   // b1 - 3, b1 + 3 at the row end
                    .Data(),
                {".....XXXXXX.....", ".......XX.......", "..........XXX...", ".......XXXXXXXXX"}},
               {"a pass followed by a change of colour under it",
                10,
                TFaxWriter()
                    .Bits("001 0111 10 1")    // white 2, black 3
                    .Bits("0001 001 0111 10") // pass to 5, then white 2, black 3
                    .Data(),
                {"..XXX.....", ".......XXX"}},
               {"the end-of-data codes stop the block; what follows is not read",
                8,
                TFaxWriter().Bits("001 1000 11 1").Bits("000000000001 000000000001").Bits("011 1").Data(),
                {"...XX...", "........"}},
               {"changes past the row end are held at the row end",
                8,
                TFaxWriter()
                    .Bits("0000011")                   // a1 = b1 + 3 past the end: a white row
                    .Bits("001 0111 000100")           // white 2, black 9
                    .Bits("001 00110101 11 010 1")     // white 0, black 2, then b1 - 1, b1
                    .Bits("001 1011 000100 0000011 1") // white 4, black 9; the rest is not read
                    .Data(),
                {"........", "..XXXXXX", "XX.....X", "....XXXX"}},
               {"a change at the current position cancels the change before it",
                8,
                TFaxWriter()
                    .Bits("001 0111 10 1") // white 2, black 3
                    .Bits("1 0000010")     // a1 = b1 = 2, then b1 - 3 = 2 again: white from 2
                    .Bits("010 1")         // b1 (the row end) - 1, then b1
                    .Data(),
                {"..XXX...", ".......X"}},
               {"an extension code ends the block",
                8,
                TFaxWriter().Bits("001 1000 11 1").Bits("0000001111").Bits("1").Data(),
                {"...XX...", "........"}},
               {"input ending inside a row keeps what was decoded",
                13,
                TFaxWriter().Bits("001 0111 11 1").Bits("001 0111").Data(),
                {"..XX.........", "............."}},
               {"empty input leaves the block white", 13, {}, {".............", "............."}},
           });
}

// Pictures coded by the encoder of the test builders, in pieces of every row width, both ways.
TEST(CCITTDecoders, TwoDimensionalCodingRoundTrips) {
  std::mt19937 Random(11);
  for (const std::uint32_t Width : {1u, 7u, 13u, 64u, 200u, 1728u, 2600u}) {
    std::vector<std::string> Rows;
    std::string Row(Width, '0');
    for (int y = 0; y < 23; ++y) {
      // Rows that mostly follow the one above, with shifted edges and new spans.
      for (std::uint32_t x = 0; x < Width; ++x)
        if (Random() % 23 == 0) Row[x] = Row[x] == '1' ? '0' : '1';
      if (y % 7 == 3) std::fill(Row.begin(), Row.begin() + Width / 2, '1');
      if (y % 9 == 4) std::rotate(Row.begin(), Row.begin() + Random() % Width, Row.end());
      Rows.push_back(Row);
    }
    std::vector<std::string> Drawn;
    for (const std::string& R : Rows) {
      std::string D = R;
      std::replace(D.begin(), D.end(), '1', 'X');
      Drawn.push_back(D);
    }
    const Bytes Expected = Picture(Drawn);
    for (const bool Reverse : {false, true}) {
      SCOPED_TRACE(testing::Message() << "width " << Width << (Reverse ? " reversed" : ""));
      const auto Size = static_cast<std::int32_t>(Expected.size());
      EXPECT_EQ(Decode(*MakeDecoder(kFax4, Width, Reverse),
                       tifftest::FaxStrip(Rows, tifftest::TFax::Group4, Reverse), Size),
                Expected);
      EXPECT_EQ(Decode(*MakeDecoder(kFax3, Width, Reverse, 1),
                       tifftest::FaxStrip(Rows, tifftest::TFax::Group3TwoD, Reverse), Size),
                Expected);
    }
  }
}

// One decoder serves every strip: what a block leaves behind (the changes of its last row) never
// reaches the next, which starts against a white row like a fresh decoder.
TEST(CCITTDecoders, OneDecoderDecodesEveryBlockAfresh) {
  std::mt19937 Random(5);
  const std::uint32_t Width = 301;
  std::vector<std::vector<std::string>> Blocks;
  for (int b = 0; b < 3; ++b) {
    std::vector<std::string> Rows;
    for (int y = 0; y < 9; ++y) {
      std::string Row(Width, '0');
      for (std::uint32_t x = 0; x < Width; ++x)
        Row[x] = (x / (7 + b * 5 + y)) % 2 ? '1' : '0';
      if (Random() % 2) std::rotate(Row.begin(), Row.begin() + Random() % Width, Row.end());
      Rows.push_back(Row);
    }
    Blocks.push_back(Rows);
  }
  for (const auto& [Kind, Fax, Options] :
       {std::tuple{kFax4, tifftest::TFax::Group4, 0u}, std::tuple{kFax3, tifftest::TFax::Group3TwoD, 1u},
        std::tuple{kMH, tifftest::TFax::MH, 0u}}) {
    SCOPED_TRACE(static_cast<int>(Kind));
    const auto Shared = MakeDecoder(Kind, Width, false, Options);
    for (const std::size_t b : {0u, 1u, 2u, 0u, 2u}) {
      const Bytes Input = tifftest::FaxStrip(Blocks[b], Fax, false);
      const auto Size = static_cast<std::int32_t>(Blocks[b].size() * ((Width + 7) / 8));
      EXPECT_EQ(Decode(*Shared, Input, Size), Decode(*MakeDecoder(Kind, Width, false, Options), Input, Size))
          << "block " << b;
    }
  }
}

// Make-up codes up to the extended ones (1792 ... 2560) and runs that need several of them.
TEST(CCITTDecoders, LongRuns) {
  const std::vector<std::vector<std::uint32_t>> Rows{
      {64, 200, 1792, 1800, 2144}, {2600, 3400}, {0, 6000}, {5999, 1}, {63, 1, 127, 129}};
  TFaxWriter Fax3;
  TFaxWriter MH;
  std::vector<std::string> Pixels;
  for (const auto& Runs : Rows) {
    Fax3.EndOfLine().Row(Runs);
    MH.Row(Runs).Align(8);
    Pixels.push_back(RunsRow(6000, Runs));
  }
  const Bytes Expected = Picture(Pixels);
  const auto Size = static_cast<std::int32_t>(Expected.size());
  EXPECT_EQ(Decode(*MakeDecoder(kFax3, 6000), Fax3.Data(), Size), Expected);
  EXPECT_EQ(Decode(*MakeDecoder(kMH, 6000), MH.Data(), Size), Expected);

  // White 1800 written as make-up 1792 and terminating 8, then one black pixel.
  const Bytes Input = TFaxWriter().EndOfLine().Bits("00000001000 10011 010").Data();
  const Bytes Row = Decode(*MakeDecoder(kFax3, 1801), Input, 226);
  EXPECT_EQ(Row, Picture({RunsRow(1801, {1800, 1})}));
}

// A block that ends inside a row gets that row as far as it reaches, and nothing past it.
TEST(CCITTDecoders, ShortOutputBlock) {
  TFaxWriter Fax3;
  TFaxWriter MH;
  for (int Row = 0; Row < 3; ++Row) {
    Fax3.EndOfLine().Row({0, 13});
    MH.Row({0, 13}).Align(8);
  }
  for (const TKind Kind : {kFax3, kMH}) {
    const Bytes& Input = Kind == kFax3 ? Fax3.Data() : MH.Data();
    EXPECT_EQ(Decode(*MakeDecoder(Kind, 13), Input, 5), (Bytes{0xFF, 0xF8, 0xFF, 0xF8, 0xFF}));
    EXPECT_EQ(Decode(*MakeDecoder(Kind, 13), Input, 1), (Bytes{0xFF}));
    EXPECT_EQ(Decode(*MakeDecoder(Kind, 13), Input, 0), Bytes{});
    EXPECT_EQ(Decode(*MakeDecoder(Kind, 13), Input, -4), Bytes{});
  }
  // A run far past a short block.
  const Bytes Long = TFaxWriter().EndOfLine().Row({0, 9000}).Data();
  EXPECT_EQ(Decode(*MakeDecoder(kFax3, 9000), Long, 3), (Bytes{0xFF, 0xFF, 0xFF}));
}

TEST(CCITTDecoders, RowWidthZeroDecodesNothing) {
  const Bytes Input = TFaxWriter().EndOfLine().Row({0, 8}).Data();
  EXPECT_EQ(Decode(*MakeDecoder(kFax3, 0), Input, 4), Bytes(4, 0));
  EXPECT_EQ(Decode(*MakeDecoder(kMH, 0), Input, 4), Bytes(4, 0));
}

// Hostile input: every decoder stops inside its buffers and in bounded time.
TEST(CCITTDecoders, GarbageInput) {
  std::mt19937 Random(7);
  const Bytes Zeros(20000, 0);
  const Bytes Ones(20000, 0xFF);
  for (int Round = 0; Round < 400; ++Round) {
    Bytes Input(Random() % 400);
    for (std::uint8_t& B : Input)
      B = static_cast<std::uint8_t>(Random());
    if (Round < 4) Input = Round % 2 == 0 ? Zeros : Ones;
    const std::uint32_t Widths[] = {1, 7, 13, 64, 1728, 70000};
    const std::uint32_t Width = Widths[Round % 6];
    const auto Size = static_cast<std::int32_t>(Random() % 3000);
    for (const TKind Kind : {kFax3, kMH, kMHWords, kFax4})
      Decode(*MakeDecoder(Kind, Width, Round % 3 == 0, Round % 5 == 0 ? 1 : 0), Input, Size);
  }
}

// Strips of real fax files, decoded by hand, against the corpus reference images.
TEST(CCITTDecoders, CorpusFiles) {
  const std::string Dir = test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  const char* Files[] = {"group3_1d.tif",   "seq-1c-1b-fax3-lsb-71f6a21a.tiff",
                         "compression.tif", "test-single-gray-compression-type-2.tiff",
                         "group3_2d.tif",   "group4.tif"};
  for (const char* Name : Files) {
    SCOPED_TRACE(Name);
    const std::string Path = (std::filesystem::path(Dir) / "tiff" / Name).string();
    const auto Tiff = test::ParseTiffStrips(test::ReadFileBytes(Path));
    ASSERT_TRUE(Tiff.has_value());
    const auto Reference = test::ReadPAM(Path + ".ref.pam");
    ASSERT_TRUE(Reference.has_value());
    const std::uint32_t Width = Tiff->Tag(256);
    const std::uint32_t Height = Tiff->Tag(257);
    const std::uint32_t Compression = Tiff->Tag(259);
    ASSERT_EQ(Reference->Width, static_cast<int>(Width));
    ASSERT_EQ(Reference->Height, static_cast<int>(Height));
    const TKind Kind = Compression == 3   ? kFax3
                       : Compression == 4 ? kFax4
                       : Compression == 2 ? kMH
                                          : kMHWords;
    const auto Decoder = MakeDecoder(Kind, Width, Tiff->Tag(266, 1) == 2, Tiff->Tag(292));
    const std::uint32_t StripRows = std::min(Tiff->Tag(278, Height), Height);
    const std::size_t RowBytes = (Width + 7) / 8;
    Bytes Image;
    for (std::size_t Strip = 0; Strip < Tiff->StripCount(); ++Strip)
      Image = test::Concat(
          {Image, Decode(*Decoder, Tiff->Strip(Strip), static_cast<std::int32_t>(StripRows * RowBytes))});
    ASSERT_GE(Image.size(), Height * RowBytes);
    int Wrong = 0;
    for (std::uint32_t Y = 0; Y < Height; ++Y)
      for (std::uint32_t X = 0; X < Width; ++X) {
        const bool Black = (Image[Y * RowBytes + X / 8] & (0x80 >> (X % 8))) != 0;
        Wrong += Black != (test::RGBAPixel(*Reference, static_cast<int>(X), static_cast<int>(Y))[0] < 128);
      }
    EXPECT_EQ(Wrong, 0);
  }
}

} // namespace
} // namespace pictoria
