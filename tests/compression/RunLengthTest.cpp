/*
 * Tests the run-length decoders (Targa, Packbits, PCX, SGI, CUT, PSP, RLA) through their shared
 * TDecoder interface, plus the Targa encoder. Decode wraps a single BeginDecoding, DecodeBlock and
 * EndDecoding call and reports the output block, how far Source moved and whether Dest moved.
 * RunCases feeds tables of cases through it, with a fresh decoder for each case. Streaming tests
 * call DecodeBlock or DecodeRow repeatedly on one decoder to check that a packet cut at a block
 * end carries over, and that BeginDecoding discards it. A final test throws pseudo-random bytes at
 * every decoder and checks that nothing is written past the block.
 */
#include "compression/RunLength.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Outcome of one Decode call.
struct TResult {
  Bytes Output;            // the whole output block (unwritten bytes keep the fill 0xEE)
  std::ptrdiff_t Consumed; // how far Source was moved
  // True when DecodeBlock changed the caller's Dest pointer; RunCases expects false for every
  // decoder it runs.
  bool DestMoved;
};

// Decodes one block from an input buffer of exactly the given bytes into an output block of exactly
// OutBytes bytes, so the sanitizer catches any access outside either.
TResult Decode(TDecoder& Decoder, const Bytes& Input, std::int32_t PackedSize, std::int32_t UnpackedSize,
               std::size_t OutBytes) {
  // A separate heap array ends exactly where the input ends. For empty input, make_unique<T[]>(0)
  // still yields a distinct pointer, so Consumed can be computed.
  auto In = std::make_unique<std::uint8_t[]>(Input.size());
  std::copy(Input.begin(), Input.end(), In.get());
  // Every byte starts as 0xEE, so bytes the decoder never wrote stay visible in the comparison.
  Bytes Output(OutBytes, 0xEE);
  const std::uint8_t* Source = In.get();
  std::uint8_t* Dest = Output.data();
  Decoder.BeginDecoding();
  Decoder.DecodeBlock(Source, Dest, PackedSize, UnpackedSize);
  Decoder.EndDecoding();
  return {Output, Source - In.get(), Dest != Output.data()};
}

// One row of a case table.
struct TCase {
  std::string Name;
  Bytes Input;
  // Pixels for Targa and SGI 16-bit, bytes for the byte-oriented decoders.
  std::int32_t UnpackedSize; // in the decoder's unit
  Bytes Expected;            // the whole output block
  std::ptrdiff_t Consumed;   // expected Source advance
};

// UnitBytes turns units into output bytes: a 24-bit Targa case with UnpackedSize 3 and UnitBytes 3
// gets a 9-byte block. PackedSize is always the whole input.
void RunCases(const std::function<std::unique_ptr<TDecoder>()>& Make, const std::vector<TCase>& Cases,
              std::size_t UnitBytes = 1) {
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A fresh decoder per case keeps a packet left pending by one case from leaking into the next.
    auto Decoder = Make();
    const TResult R = Decode(*Decoder, Case.Input, static_cast<std::int32_t>(Case.Input.size()),
                             Case.UnpackedSize, Case.UnpackedSize * UnitBytes);
    EXPECT_EQ(R.Output, Case.Expected);
    EXPECT_EQ(R.Consumed, Case.Consumed);
    EXPECT_FALSE(R.DestMoved);
  }
}

constexpr std::uint8_t F = 0xEE; // output left unwritten

// ---------------------------------------------------------------------------------------------------

TEST(TargaRLEDecoder, Packets) {
  // The header's high bit selects a run and its low 7 bits plus one give the count: 0x82 is a run
  // of 3, 0xFF a run of 128, 0x02 a raw packet of 3. Consumed counts only bytes used. The
  // remainder of a packet cut by the output stays unread, a partial pixel is not taken, and a run
  // header whose pixel is incomplete is not consumed.
  RunCases(
      [] { return std::make_unique<TTargaRLEDecoder>(24); },
      {
          {"run of three", {0x82, 1, 2, 3}, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3}, 4},
          {"raw of two then run",
           {0x01, 1, 2, 3, 4, 5, 6, 0x80, 7, 8, 9},
           3,
           {1, 2, 3, 4, 5, 6, 7, 8, 9},
           11},
          {"stops at the pixel count", {0x80, 1, 2, 3, 0x80, 4, 5, 6}, 1, {1, 2, 3}, 4},
          {"run longer than the output is cut", {0xFF, 1, 2, 3}, 2, {1, 2, 3, 1, 2, 3}, 4},
          {"raw longer than the output is cut", {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 2, {1, 2, 3, 4, 5, 6}, 7},
          {"raw longer than the input copies whole pixels",
           {0x03, 1, 2, 3, 4, 5},
           4,
           {1, 2, 3, F, F, F, F, F, F, F, F, F},
           4},
          {"run without its pixel is left unread",
           {0x00, 1, 2, 3, 0x85, 4, 5},
           3,
           {1, 2, 3, F, F, F, F, F, F},
           4},
          {"empty input", {}, 1, {F, F, F}, 0},
      },
      3);
  // 0x83 is a run of four 9s and 0x01 a raw packet of two. That gives 6 one-byte pixels from 5
  // input bytes.
  RunCases([] { return std::make_unique<TTargaRLEDecoder>(8); },
           {{"8-bit", {0x83, 9, 0x01, 1, 2}, 6, {9, 9, 9, 9, 1, 2}, 5}});
  RunCases([] { return std::make_unique<TTargaRLEDecoder>(16); },
           {{"16-bit", {0x81, 1, 2, 0x00, 3, 4}, 3, {1, 2, 1, 2, 3, 4}, 6}}, 2);
  // Depth 15 still takes two bytes per pixel.
  RunCases([] { return std::make_unique<TTargaRLEDecoder>(15); }, {{"15-bit", {0x80, 1, 2}, 1, {1, 2}, 3}},
           2);
  RunCases([] { return std::make_unique<TTargaRLEDecoder>(32); },
           {{"32-bit", {0x81, 1, 2, 3, 4}, 2, {1, 2, 3, 4, 1, 2, 3, 4}, 5}}, 4);
  // Depth 12 reads and writes nothing, leaving Consumed at 0.
  RunCases([] { return std::make_unique<TTargaRLEDecoder>(12); },
           {{"unsupported depth decodes nothing", {0x82, 1, 2, 3}, 2, {F, F}, 0}});
}

// A packet cut at the end of one block goes on at the start of the next one.
TEST(TargaRLEDecoder, PacketsSpanBlocks) {
  // The run 0x84 gives five 7s, 0x03 gives four raw pixels and 0x80 one 9. That is 10 pixels,
  // split here into five 2-pixel rows so packets straddle row ends.
  const Bytes Input{0x84, 7, 0x03, 1, 2, 3, 4, 0x80, 9};
  TTargaRLEDecoder Decoder(8);
  Decoder.BeginDecoding();
  const std::uint8_t* Source = Input.data();
  const std::uint8_t* const End = Input.data() + Input.size();
  Bytes Rows;
  for (int Row = 0; Row < 5; ++Row) {
    Bytes Line(2, F);
    std::uint8_t* Dest = Line.data();
    Decoder.DecodeBlock(Source, Dest, static_cast<std::int32_t>(End - Source), 2);
    Rows.insert(Rows.end(), Line.begin(), Line.end());
  }
  EXPECT_EQ(Rows, (Bytes{7, 7, 7, 7, 7, 1, 2, 3, 4, 9}));
  EXPECT_EQ(Source, End);
  EXPECT_EQ(Decoder.PendingPixels(), 0);

  // An input block that ends inside a raw packet continues where it stopped.
  Decoder.BeginDecoding();
  // Starts at the raw header 0x03 (4 pixels) and allows 3 input bytes, enough for the header and
  // two pixels.
  Source = Input.data() + 2;
  Bytes Line(4, F);
  std::uint8_t* Dest = Line.data();
  Decoder.DecodeBlock(Source, Dest, 3, 4); // header and two of its four pixels
  EXPECT_EQ(Source, Input.data() + 5);
  EXPECT_EQ(Decoder.PendingPixels(), 2);
  // DecodeBlock leaves Dest where it was, so the second call's target is set by hand to the third
  // pixel.
  Dest = Line.data() + 2;
  Decoder.DecodeBlock(Source, Dest, static_cast<std::int32_t>(End - Source), 2);
  EXPECT_EQ(Line, (Bytes{1, 2, 3, 4}));

  // BeginDecoding forgets a pending packet.
  Decoder.BeginDecoding();
  EXPECT_EQ(Decoder.PendingPixels(), 0);
}

// Pixels to encode at a given depth and the exact packet bytes expected.
struct TEncodeCase {
  std::string Name;
  std::uint32_t Depth;
  Bytes Pixels;
  Bytes Expected;
};

TEST(TargaRLEDecoder, Encode) {
  // The 200 pixels need two runs: 0xFF covers 128 and 0x80 | 71 covers the remaining 72.
  Bytes TwoHundred(200, 5);
  Bytes Long;
  Long.push_back(0xFF);
  Long.push_back(5);
  Long.push_back(0x80 | 71);
  Long.push_back(5);
  const std::vector<TEncodeCase> Cases{
      {"A A A B C", 8, {1, 1, 1, 2, 3}, {0x82, 1, 0x00, 2, 0x00, 3}},
      {"A B B", 8, {1, 2, 2}, {0x00, 1, 0x81, 2}},
      {"single pixel", 8, {4}, {0x00, 4}},
      {"200 equal pixels", 8, TwoHundred, Long},
      {"24-bit A A B", 24, {1, 2, 3, 1, 2, 3, 4, 5, 6}, {0x81, 1, 2, 3, 0x00, 4, 5, 6}},
      {"16-bit all different", 16, {1, 0, 2, 0, 3, 0}, {0x01, 1, 0, 2, 0, 0x00, 3, 0}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTargaRLEDecoder Coder(Case.Depth);
    // Bytes per pixel: (8+1)/8 = 1, (16+1)/8 = 2, (24+1)/8 = 3.
    const std::int32_t P = (Case.Depth + 1) / 8;
    const auto Count = static_cast<std::int32_t>(Case.Pixels.size()) / P;
    Bytes Out(2 * Case.Pixels.size() + 2, F);
    const std::uint8_t* Source = Case.Pixels.data();
    std::uint8_t* Dest = Out.data();
    // EncodeBlock lowers Free by the bytes it writes and advances Dest and Source. The check below
    // ties the written size plus the remaining Free to the buffer size.
    std::int32_t Free = static_cast<std::int32_t>(Out.size());
    Coder.EncodeBlock(Source, Dest, Free, Count);
    Out.resize(Dest - Out.data());
    EXPECT_EQ(Out, Case.Expected);
    EXPECT_EQ(static_cast<std::int32_t>(Out.size()) + Free,
              static_cast<std::int32_t>(2 * Case.Pixels.size() + 2));
    EXPECT_EQ(Source, Case.Pixels.data() + Case.Pixels.size());

    // Encoding round-trips through the decoder.
    TTargaRLEDecoder Decoder(Case.Depth);
    Bytes Back(Case.Pixels.size(), F);
    const std::uint8_t* In = Out.data();
    std::uint8_t* BackDest = Back.data();
    Decoder.DecodeBlock(In, BackDest, static_cast<std::int32_t>(Out.size()), Count);
    EXPECT_EQ(Back, Case.Pixels);
  }
}

// The run packet 0x82 1 fills 2 of the 3 free bytes. The next packet 0x00 2 needs 2 and does not
// fit, so encoding stops with Free 1 and Source just past the three encoded pixels.
TEST(TargaRLEDecoder, EncodeStopsWhenTheOutputIsFull) {
  const Bytes Pixels{1, 1, 1, 2, 3};
  TTargaRLEDecoder Coder(8);
  Bytes Out(3, F);
  const std::uint8_t* Source = Pixels.data();
  std::uint8_t* Dest = Out.data();
  std::int32_t Free = 3;
  Coder.EncodeBlock(Source, Dest, Free, 5);
  EXPECT_EQ(Out, (Bytes{0x82, 1, F}));
  EXPECT_EQ(Free, 1);
  EXPECT_EQ(Source, Pixels.data() + 3);
}

// ---------------------------------------------------------------------------------------------------

TEST(PackbitsRLEDecoder, Cases) {
  // Read as a signed count: 0..127 copy n+1 literal bytes, -1..-127 repeat the next byte 1-n times
  // (0xFE gives 3), and -128 is skipped. Consumed is 0 throughout because this mode leaves Source
  // in place.
  RunCases([] { return std::make_unique<TPackbitsRLEDecoder>(); },
           {
               {"literal and run", {0x02, 1, 2, 3, 0xFE, 9}, 6, {1, 2, 3, 9, 9, 9}, 0},
               {"-128 is skipped", {0x80, 0x00, 5}, 1, {5}, 0},
               {"literal longer than the input", {0x05, 1, 2}, 4, {1, 2, F, F}, 0},
               {"run longer than the output", {0x81, 7}, 3, {7, 7, 7}, 0},
               {"literal longer than the output", {0x03, 1, 2, 3, 4}, 2, {1, 2}, 0},
               {"run without its value", {0x01, 1, 2, 0xFD}, 4, {1, 2, F, F}, 0},
           });
  // PackedSize limits the input even when the buffer holds more.
  TPackbitsRLEDecoder Decoder;
  // The buffer holds two literal packets, but PackedSize 2 admits only the first, so the second
  // output byte stays F.
  const TResult R = Decode(Decoder, {0x00, 1, 0x00, 2}, 2, 2, 2);
  EXPECT_EQ(R.Output, (Bytes{1, F}));
}

// Streaming, a literal or run cut at the end of a piece goes on in the next call: the pieces put
// together equal the whole block, and Source and Dest advance past what was used.
TEST(PackbitsRLEDecoder, StreamingPiecesEqualTheWholeBlock) {
  // 0x02 is a literal of 3 and 0xFC a run of five 9s, 0x80 is skipped, 0x01 is a literal of 2 and
  // 0xFF a run of two 6s: 12 bytes in all.
  const Bytes Packed{0x02, 1, 2, 3, 0xFC, 9, 0x80, 0x01, 4, 5, 0xFF, 6};
  const Bytes Whole{1, 2, 3, 9, 9, 9, 9, 9, 4, 5, 6, 6};
  for (const std::size_t Piece : {1, 2, 3, 5, 12}) {
    // Constructed with true, the decoder advances Source and Dest and keeps an unfinished literal
    // or run between calls.
    TPackbitsRLEDecoder Decoder(true);
    Decoder.BeginDecoding();
    const std::uint8_t* Source = Packed.data();
    const std::uint8_t* const SourceEnd = Packed.data() + Packed.size();
    Bytes Out(Whole.size(), F);
    std::uint8_t* Dest = Out.data();
    std::uint8_t* const End = Out.data() + Out.size();
    while (Dest < End) {
      const std::uint8_t* Before = Dest;
      Decoder.DecodeBlock(Source, Dest, static_cast<std::int32_t>(SourceEnd - Source),
                          static_cast<std::int32_t>(std::min<std::size_t>(Piece, std::size_t(End - Dest))));
      // Each call must write something, otherwise the loop would never end; ASSERT leaves the test
      // at once.
      ASSERT_GT(Dest, Before) << Piece;
    }
    EXPECT_EQ(Out, Whole) << Piece;
    EXPECT_EQ(Source, SourceEnd) << Piece;
  }
}

// A byte of 0xC0 or above is a run whose count is its low 6 bits, taken over the next byte; any
// other byte is copied. 0xC0 is a run of 0 that still consumes its value byte, and 0xC1 is how a
// byte of 0xC0 or above is stored.
TEST(PCXRLEDecoder, Cases) {
  RunCases([] { return std::make_unique<TPCXRLEDecoder>(); },
           {
               {"0xC0 writes nothing", {0xC0, 0x55, 3}, 1, {3}, 0},
               {"run of five", {0xC5, 0x07}, 5, {7, 7, 7, 7, 7}, 0},
               {"high data byte as a run of one", {0xC1, 0xC8, 0x10}, 2, {0xC8, 0x10}, 0},
               {"plain bytes", {1, 2, 0xBF}, 3, {1, 2, 0xBF}, 0},
               {"run longer than the output", {0xFF, 9}, 4, {9, 9, 9, 9}, 0},
               {"input ends before the output", {0xC2, 4, 5}, 5, {4, 4, 5, F, F}, 0},
               {"run without its value", {1, 0xC3}, 3, {1, F, F}, 0},
           });
}

// Row by row, a run cut at a row end goes on in the next row; the rows equal the whole stream's.
TEST(PCXRLEDecoder, RowsCarryARunOver) {
  // Width 3: the five 7s cover row 0 and two bytes of row 1, then 1, three 9s and 2 follow. The
  // final 0xC4 has no value byte.
  const Bytes Packed{0xC5, 7, 1, 0xC3, 9, 2, 0xC4};
  TPCXRLEDecoder Decoder;
  Decoder.BeginDecoding();
  const std::uint8_t* Source = Packed.data();
  const std::uint8_t* const End = Packed.data() + Packed.size();
  Bytes Rows(12, F);
  const std::size_t Done[4] = {
      Decoder.DecodeRow(Source, End, &Rows[0], 3), Decoder.DecodeRow(Source, End, &Rows[3], 3),
      Decoder.DecodeRow(Source, End, &Rows[6], 3), Decoder.DecodeRow(Source, End, &Rows[9], 3)};
  EXPECT_EQ(Rows, (Bytes{7, 7, 7, 7, 7, 1, 9, 9, 9, 2, F, F}));
  EXPECT_EQ(Done[2], 3u);
  EXPECT_EQ(Done[3], 1u); // the last run has no value
  EXPECT_EQ(Source, End);
  // BeginDecoding forgets a pending run.
  const Bytes Run{0xC4, 5};
  // The run of four 5s fills the 2-byte row and leaves two pending, with Source already at the
  // end.
  Source = Run.data();
  Bytes Out(2);
  Decoder.DecodeRow(Source, Run.data() + 2, Out.data(), 2);
  Decoder.BeginDecoding();
  // With the pending run forgotten and no input left, nothing is written.
  EXPECT_EQ(Decoder.DecodeRow(Source, Run.data() + 2, Out.data(), 2), 0u);
}

// A control byte with the high bit copies its low 7 bits' worth of bytes; without it, it repeats
// the next byte that many times. A count of 0 ends the line.
TEST(SGIRLEDecoder, EightBit) {
  RunCases([] { return std::make_unique<TSGIRLEDecoder>(8); },
           {
               {"literal", {0x83, 1, 2, 3, 0}, 3, {1, 2, 3}, 0},
               {"fill", {0x05, 0xAA, 0}, 5, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, 0},
               {"zero ends the line", {0x00, 0x02, 5}, 2, {F, F}, 0},
               {"fill longer than the output", {0x7F, 3, 0}, 2, {3, 3}, 0},
               {"literal longer than the output", {0x84, 1, 2, 3, 4, 0}, 3, {1, 2, 3}, 0},
               {"literal longer than the input", {0x86, 1, 2}, 4, {1, 2, F, F}, 0},
               {"missing terminator", {0x02, 8}, 4, {8, 8, F, F}, 0},
           });
}

// Controls and values are 16-bit big-endian words: 0x0082 copies two words and 0x0003 repeats the
// word 0x0506 three times. The control 0xFF00 has a zero count and writes nothing.
TEST(SGIRLEDecoder, SixteenBit) {
  RunCases([] { return std::make_unique<TSGIRLEDecoder>(16); },
           {
               {"literal then fill",
                {0x00, 0x82, 1, 2, 3, 4, 0x00, 0x03, 5, 6, 0, 0},
                5,
                {1, 2, 3, 4, 5, 6, 5, 6, 5, 6},
                0},
               {"fill longer than the output", {0x00, 0x7F, 5, 6, 0, 0}, 2, {5, 6, 5, 6}, 0},
               {"literal longer than the input", {0x00, 0x83, 1, 2, 3}, 3, {1, 2, F, F, F, F}, 0},
               {"zero count", {0xFF, 0x00, 1, 2}, 1, {F, F}, 0},
           },
           2);
}

// A 2-byte length word precedes the codes, whose high bit selects a fill of the next byte and
// otherwise a copy. Source advances past the length word and the codes through the 0 terminator,
// or to the input's end. In "fill and copy" that is 2+2+3+1 = 8. Codes are still read after the
// output is full.
TEST(CUTRLEDecoder, Cases) {
  RunCases([] { return std::make_unique<TCUTRLEDecoder>(); },
           {
               {"empty line", {3, 0, 0, 0x81, 9}, 2, {F, F}, 3},
               {"fill and copy", {6, 0, 0x83, 9, 0x02, 1, 2, 0, 0xFF}, 5, {9, 9, 9, 1, 2}, 8},
               {"codes followed past a full output", {8, 0, 0x85, 9, 0x03, 1, 2, 3, 0, 0x77}, 2, {9, 9}, 9},
               {"missing terminator", {4, 0, 0x82, 4}, 3, {4, 4, F}, 4},
               {"copy longer than the input", {4, 0, 0x05, 1, 2}, 4, {1, 2, F, F}, 5},
               {"only part of the length word", {4}, 1, {F}, 1},
           });
}

// The high bit selects a fill of the next byte for the low 7 bits' count, and otherwise a copy of
// that many bytes. 0x80 fills zero times but still consumes its value byte.
TEST(PSPRLEDecoder, Cases) {
  RunCases([] { return std::make_unique<TPSPRLEDecoder>(); },
           {
               {"0x80 writes nothing", {0x80, 5, 0x01, 6}, 1, {6}, 0},
               {"copy and fill", {0x02, 1, 2, 0x83, 7}, 5, {1, 2, 7, 7, 7}, 0},
               {"fill longer than the output", {0xFF, 7}, 3, {7, 7, 7}, 0},
               {"copy longer than the input", {0x05, 1}, 3, {1, F, F}, 0},
               {"fill without its value", {0x01, 3, 0x84}, 3, {3, F, F}, 0},
           });
}

// Signed counts: a negative n copies -n bytes (0xFF copies 1, 0x80 copies 128), and a non-negative
// n writes the next byte n+1 times (0x7F gives 128).
TEST(RLADecoder, Cases) {
  RunCases([] { return std::make_unique<TRLADecoder>(); },
           {
               {"-1 copies one byte", {0xFF, 4}, 1, {4}, 0},
               {"0 writes once", {0x00, 6}, 1, {6}, 0},
               {"fill and copy", {0x02, 8, 0xFE, 1, 2}, 5, {8, 8, 8, 1, 2}, 0},
               {"fill longer than the output", {0x7F, 8}, 2, {8, 8}, 0},
               {"copy longer than the input", {0x80, 1, 2}, 4, {1, 2, F, F}, 0},
           });
}

// Random control bytes never take any decoder outside its blocks and always terminate.
TEST(RunLengthDecoders, RandomDataStaysInsideTheBlocks) {
  // Each maker is paired with its bytes per unit, used to find where its block ends.
  const std::vector<std::pair<std::function<std::unique_ptr<TDecoder>()>, std::int32_t>> Makers{
      {[] { return std::make_unique<TTargaRLEDecoder>(24); }, 3},
      {[] { return std::make_unique<TTargaRLEDecoder>(32); }, 4},
      {[] { return std::make_unique<TPackbitsRLEDecoder>(); }, 1},
      {[] { return std::make_unique<TPCXRLEDecoder>(); }, 1},
      {[] { return std::make_unique<TSGIRLEDecoder>(8); }, 1},
      {[] { return std::make_unique<TSGIRLEDecoder>(16); }, 2},
      {[] { return std::make_unique<TCUTRLEDecoder>(); }, 1},
      {[] { return std::make_unique<TPSPRLEDecoder>(); }, 1},
      {[] { return std::make_unique<TRLADecoder>(); }, 1},
  };
  std::uint32_t Seed = 12345;
  // A fixed-seed linear congruential generator makes every run see the same inputs; each value is
  // bits 16 to 23 of the state.
  auto Next = [&Seed] {
    Seed = Seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(Seed >> 16);
  };
  for (int Round = 0; Round < 300; ++Round) {
    // Inputs of 0 to 63 bytes and blocks of 0 to 39 units.
    Bytes Input(Next() % 64);
    for (auto& B : Input)
      B = Next();
    const std::int32_t Units = Next() % 40;
    for (const auto& [Make, UnitBytes] : Makers) {
      auto Decoder = Make();
      const TResult R =
          Decode(*Decoder, Input, static_cast<std::int32_t>(Input.size()), Units, Units * 4 + 4);
      for (std::size_t I = Units * UnitBytes; I < R.Output.size(); ++I)
        ASSERT_EQ(R.Output[I], F) << "written past the block at " << I;
      EXPECT_LE(R.Consumed, static_cast<std::ptrdiff_t>(Input.size()));
      EXPECT_GE(R.Consumed, 0);
    }
  }
}

} // namespace
} // namespace pictoria
