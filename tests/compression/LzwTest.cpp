#include "compression/Lzw.h"

#include "readers/TiffTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace pictoria {
namespace {

using tifftest::Bytes;
using tifftest::TLzwWriter;

constexpr unsigned Clear = 256, End = 257;

// Decodes Data into an output block of OutSize bytes (filled with 0xEE first) in one call.
Bytes Decode(const Bytes& Data, std::size_t OutSize, std::size_t* Consumed = nullptr) {
  TTIFFLZWDecoder D;
  D.BeginDecoding();
  Bytes Out(OutSize, 0xEE);
  const std::uint8_t* Source = Data.data();
  std::uint8_t* Dest = Out.data();
  D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Data.size()), static_cast<std::int32_t>(Out.size()));
  Out.resize(static_cast<std::size_t>(Dest - Out.data()));
  if (Consumed) *Consumed = static_cast<std::size_t>(Source - Data.data());
  return Out;
}

// Widths the decoder expects for the codes after a clear when each of them adds a table entry:
// standard data widens at table sizes 511, 1023 and 2047, compat data at 512, 1024 and 2048.
int WidthOf(std::size_t Index, bool Compat) {
  // Index counts the codes after the clear from 1; every code after the first adds an entry.
  const std::size_t Next = 258 + (Index > 1 ? Index - 2 : 0); // table size before code Index is read
  const std::size_t Early = Compat ? 0 : 1;
  int Width = 9;
  while (Width < 12 && Next + Early >= (std::size_t{1} << Width))
    ++Width;
  return Width;
}

Bytes Random(std::size_t Size, unsigned Seed, int Spread) {
  std::mt19937 Rng(Seed);
  Bytes B(Size);
  for (auto& V : B)
    V = static_cast<std::uint8_t>(Rng() % static_cast<unsigned>(Spread));
  return B;
}

TEST(TIFFLZWDecoder, RoundTripsEncodedDataOfBothBitOrders) {
  for (const bool Compat : {false, true})
    for (const std::size_t Size : {0u, 1u, 2u, 100u, 5000u, 70000u})
      for (const int Spread : {2, 256}) {
        SCOPED_TRACE(testing::Message() << "compat " << Compat << " size " << Size << " spread " << Spread);
        const Bytes Raw = Random(Size, static_cast<unsigned>(Size), Spread);
        const Bytes Coded = tifftest::Lzw(Raw, Compat);
        EXPECT_EQ(Decode(Coded, Raw.size()), Raw);
      }
}

TEST(TIFFLZWDecoder, DetectsTheOldBitOrderFromTheFirstClearCode) {
  TTIFFLZWDecoder D;
  for (const bool Compat : {false, true}) {
    const Bytes Coded = tifftest::Lzw(Bytes{1, 2, 3}, Compat);
    D.BeginDecoding();
    Bytes Out(3);
    const std::uint8_t* Source = Coded.data();
    std::uint8_t* Dest = Out.data();
    D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Coded.size()), 3);
    EXPECT_EQ(D.Compat(), Compat);
    EXPECT_EQ(Out, (Bytes{1, 2, 3}));
  }
}

// Every literal code after the first adds an entry, so the code widths change at fixed places; a
// clear goes back to 9 bits, and a table that is full keeps its 12-bit codes.
TEST(TIFFLZWDecoder, CodeWidthsGrowAt511_1023_2047AndClearResetsThem) {
  struct TCase {
    bool Compat;
    std::size_t Literals;
  };
  const TCase Cases[] = {{false, 253},  {false, 254},  {false, 255},  {false, 766}, {false, 767},
                         {false, 1790}, {false, 1791}, {false, 4000}, {true, 254},  {true, 255},
                         {true, 256},   {true, 768},   {true, 1792},  {true, 4000}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << "compat " << C.Compat << " literals " << C.Literals);
    TLzwWriter W(C.Compat);
    W.Put(Clear, 9);
    Bytes Expected;
    for (std::size_t i = 1; i <= C.Literals; ++i) {
      const auto Byte = static_cast<std::uint8_t>((i * 7) % 256);
      W.Put(Byte, WidthOf(i, C.Compat));
      Expected.push_back(Byte);
    }
    if (C.Literals == 4000) {
      // The table is full (its last entry, 4095, holds the 3838th and 3839th bytes): codes add
      // nothing, and the last entry still reads back.
      W.Put(4095, 12);
      for (const std::size_t i : {3838u, 3839u})
        Expected.push_back(static_cast<std::uint8_t>((i * 7) % 256));
    }
    // The clear is read at the width of the next code; after it, codes are 9 bits again.
    W.Put(Clear, WidthOf(C.Literals + 1, C.Compat));
    W.Put('a', 9);
    W.Put('b', 9);
    W.Put(258, 9); // "ab"
    W.Put(End, 9);
    Expected.insert(Expected.end(), {'a', 'b', 'a', 'b'});
    EXPECT_EQ(Decode(W.Finish(), Expected.size() + 10), Expected);
  }
  // The first widening of standard data one code late garbles the stream.
  TLzwWriter Late;
  Late.Put(Clear, 9);
  for (std::size_t i = 1; i <= 300; ++i)
    Late.Put(1, i <= 255 ? 9 : 10);
  Late.Put(End, 10);
  EXPECT_NE(Decode(Late.Finish(), 300), Bytes(300, 1));
}

TEST(TIFFLZWDecoder, CodesThatRepeatTheStringBeingDefined) {
  // "a", then 258 = "aa" before it is in the table, then 259 = "aaa".
  TLzwWriter W;
  for (const unsigned Code : {Clear, unsigned{'a'}, 258u, 259u, End})
    W.Put(Code, 9);
  EXPECT_EQ(Decode(W.Finish(), 20), Bytes(6, 'a'));
}

TEST(TIFFLZWDecoder, EndCodeStopsDecodingAndLaterBlocksProduceNothing) {
  TLzwWriter W;
  for (const unsigned Code : {Clear, 1u, 2u, End, 3u, 4u})
    W.Put(Code, 9);
  const Bytes Coded = W.Finish();
  TTIFFLZWDecoder D;
  Bytes Out(8, 0xEE);
  const std::uint8_t* Source = Coded.data();
  std::uint8_t* Dest = Out.data();
  D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Coded.size()), 8);
  EXPECT_TRUE(D.Ended());
  EXPECT_EQ(Dest - Out.data(), 2);
  D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Coded.data() + Coded.size() - Source), 6);
  EXPECT_EQ(Dest - Out.data(), 2);
  EXPECT_EQ(Out, (Bytes{1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
  // A new stream starts afresh.
  D.BeginDecoding();
  EXPECT_FALSE(D.Ended());
}

TEST(TIFFLZWDecoder, CodesBeyondTheTableRaiseAClearError) {
  const std::vector<std::vector<unsigned>> Streams = {
      {Clear, 300},         // a string code right after a clear
      {Clear, 258},         // the string being defined, with nothing before it
      {Clear, 65, 66, 261}, // two beyond the next entry (259)
      {Clear, 65, 260},     // one beyond
      {Clear, 65, 66, 511}, // far beyond, at the top of the 9-bit range
  };
  for (const auto& Codes : Streams) {
    TLzwWriter W;
    for (const unsigned Code : Codes)
      W.Put(Code, 9);
    const Bytes Coded = W.Finish();
    try {
      Decode(Coded, 100);
      ADD_FAILURE() << "no error for code " << Codes.back();
    } catch (const EGraphicCompression& E) {
      EXPECT_EQ(E.Message(), "LZW decompression error.");
    }
  }
}

TEST(TIFFLZWDecoder, OutputBlockIsAHardBoundAndStringsContinueInTheNextBlock) {
  const Bytes Raw = Random(20000, 7, 3); // long strings
  const Bytes Coded = tifftest::Lzw(Raw);
  // The whole stream into a block that is too small: nothing beyond it is touched.
  Bytes Small(1000 + 16, 0xEE);
  const std::uint8_t* Source = Coded.data();
  std::uint8_t* Dest = Small.data();
  TTIFFLZWDecoder D;
  D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Coded.size()), 1000);
  EXPECT_EQ(Dest, Small.data() + 1000);
  EXPECT_TRUE(std::equal(Small.begin(), Small.begin() + 1000, Raw.begin()));
  EXPECT_EQ(Bytes(Small.begin() + 1000, Small.end()), Bytes(16, 0xEE));

  // Output in pieces of every size from 1 up, input in pieces of 5 bytes or whole: strings of
  // earlier pieces, and strings being defined right at a piece's start, are rebuilt from the table.
  for (const bool Compat : {false, true})
    for (const std::ptrdiff_t InPiece : {5, 1 << 20})
      for (const std::size_t Piece : {1u, 2u, 3u, 7u, 64u, 1000u}) {
        SCOPED_TRACE(testing::Message()
                     << "compat " << Compat << " input " << InPiece << " output " << Piece);
        const Bytes Stream = tifftest::Lzw(Raw, Compat);
        D.BeginDecoding();
        Bytes Out(Raw.size());
        Source = Stream.data();
        Dest = Out.data();
        const std::uint8_t* const InEnd = Stream.data() + Stream.size();
        while (Dest != Out.data() + Out.size()) {
          std::uint8_t* const Before = Dest;
          const std::uint8_t* const Was = Source;
          const auto In = static_cast<std::int32_t>(std::min<std::ptrdiff_t>(InEnd - Source, InPiece));
          const auto Room = static_cast<std::int32_t>(
              std::min<std::ptrdiff_t>(Out.data() + Out.size() - Dest, static_cast<std::ptrdiff_t>(Piece)));
          D.DecodeBlock(Source, Dest, In, Room);
          ASSERT_LE(Dest - Before, Room);
          ASSERT_TRUE(Dest != Before || Source != Was) << "no progress";
        }
        EXPECT_EQ(Out, Raw);
      }
}

TEST(TIFFLZWDecoder, InputEndingInsideACodeStopsCleanly) {
  const Bytes Raw = Random(3000, 3, 16);
  Bytes Coded = tifftest::Lzw(Raw);
  Coded.resize(Coded.size() / 2);
  std::size_t Consumed = 0;
  const Bytes Out = Decode(Coded, Raw.size(), &Consumed);
  EXPECT_EQ(Consumed, Coded.size());
  EXPECT_LT(Out.size(), Raw.size());
  EXPECT_TRUE(std::equal(Out.begin(), Out.end(), Raw.begin()));
  // Nothing at all, and a negative size.
  EXPECT_TRUE(Decode({}, 10).empty());
  TTIFFLZWDecoder D;
  const std::uint8_t* Source = Coded.data();
  std::uint8_t* Dest = nullptr;
  D.DecodeBlock(Source, Dest, -5, -5);
  EXPECT_EQ(Source, Coded.data());
}

} // namespace
} // namespace pictoria
