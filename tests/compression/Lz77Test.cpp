/*
 * Tests for TLZ77Decoder on zlib data. Each test compresses a fixed byte pattern with zlib and
 * feeds it through BeginDecoding, one or more DecodeBlock calls and EndDecoding. It then checks
 * that the source and destination pointers end past what was consumed and produced, that
 * LastResult holds a zlib status code, and what InputLeft and OutputLeft report. Crc32 is checked
 * against zlib's crc32, and InflateWhole on whole and damaged streams.
 */
#include "compression/Lz77.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <zlib.h>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Size starts at compressBound, the worst case, so compress2 cannot run out of room. compress2
// then writes the real length back into Size, and Out is cut to it.
Bytes Deflate(const Bytes& Raw) {
  uLongf Size = compressBound(static_cast<uLong>(Raw.size()));
  Bytes Out(Size);
  EXPECT_EQ(compress2(Out.data(), &Size, Raw.data(), static_cast<uLong>(Raw.size()), 6), Z_OK);
  Out.resize(Size);
  return Out;
}

// Each byte is the low 8 bits of i*i/8. For example, i=10 gives 100>>3=12, and i=100 gives 1250,
// whose low byte is 226.
Bytes Sample(std::size_t N) {
  Bytes B(N);
  for (std::size_t i = 0; i < N; ++i)
    B[i] = static_cast<std::uint8_t>((i * i) >> 3);
  return B;
}

TEST(LZ77Decoder, OneBlockWritesBothPointersBack) {
  const Bytes Raw = Sample(1000);
  const Bytes Z = Deflate(Raw);
  TLZ77Decoder D(Z_PARTIAL_FLUSH, false);
  D.BeginDecoding();
  EXPECT_EQ(D.LastResult(), Z_OK);
  Bytes Out(1000);
  const std::uint8_t* Source = Z.data();
  std::uint8_t* Dest = Out.data();
  D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Z.size()), 1000);
  EXPECT_EQ(D.LastResult(), Z_STREAM_END);
  EXPECT_EQ(Source, Z.data() + Z.size());
  EXPECT_EQ(Dest, Out.data() + 1000);
  EXPECT_EQ(D.InputLeft(), 0u);
  EXPECT_EQ(D.OutputLeft(), 0u);
  EXPECT_EQ(Out, Raw);
  D.EndDecoding();
}

TEST(LZ77Decoder, StreamFedPieceByPiece) {
  // One stream split over many input pieces and output blocks, as PNG image data arrives.
  const Bytes Raw = Sample(5000);
  const Bytes Z = Deflate(Raw);
  TLZ77Decoder D(Z_PARTIAL_FLUSH, false);
  D.BeginDecoding();
  Bytes Out(Raw.size());
  std::uint8_t* Dest = Out.data();
  std::size_t Fed = 0;
  const std::uint8_t* Source = Z.data();
  // Stops when the stream ends or fails (LastResult leaves Z_OK) or Out is full. A new 7-byte
  // piece is given only once the decoder reports no input left. Otherwise the remaining count is
  // passed again with Source, which DecodeBlock has already advanced. Output room is capped at 100
  // bytes per call, so 5000 bytes take at least 50 calls.
  while (D.LastResult() == Z_OK && Dest < Out.data() + Out.size()) {
    if (D.InputLeft() == 0) {
      std::size_t Piece = std::min<std::size_t>(7, Z.size() - Fed);
      Source = Z.data() + Fed;
      Fed += Piece;
      D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Piece),
                    static_cast<std::int32_t>(std::min<std::ptrdiff_t>(100, Out.data() + Out.size() - Dest)));
    } else {
      std::int32_t Left = static_cast<std::int32_t>(D.InputLeft());
      D.DecodeBlock(Source, Dest, Left,
                    static_cast<std::int32_t>(std::min<std::ptrdiff_t>(100, Out.data() + Out.size() - Dest)));
    }
  }
  EXPECT_EQ(Out, Raw);
}

TEST(LZ77Decoder, DataEndingBeforeTheImageLeavesResultZeroAndNoInput) {
  const Bytes Z = Deflate(Sample(1000));
  TLZ77Decoder D(Z_PARTIAL_FLUSH, false);
  D.BeginDecoding();
  Bytes Out(1000);
  const std::uint8_t* Source = Z.data();
  std::uint8_t* Dest = Out.data();
  // Only half of the stream is given. The decoder consumes all of it and still waits for more
  // (Z_OK, not an error), leaving part of the 1000-byte room unfilled.
  D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Z.size() / 2), 1000);
  EXPECT_EQ(D.LastResult(), Z_OK);
  EXPECT_EQ(D.InputLeft(), 0u);
  EXPECT_GT(D.OutputLeft(), 0u);
}

TEST(LZ77Decoder, Crc32IsZlibsInPiecesOfAnyLength) {
  const Bytes Data = Sample(300);
  for (std::size_t Split : {0, 1, 4, 15, 16, 17, 64, 299, 300}) {
    const std::uint32_t Expected = static_cast<std::uint32_t>(crc32(0, Data.data(), 300));
    // Splits at 0 and 300 put an empty piece on either side. Seeding the second call with First
    // must give the same value as one call over all 300 bytes.
    const std::uint32_t First = Crc32(0, Data.data(), Split);
    EXPECT_EQ(Crc32(First, Data.data() + Split, 300 - Split), Expected) << Split;
  }
  // With length zero and null data, the seed comes back unchanged.
  EXPECT_EQ(Crc32(0x12345678u, nullptr, 0), 0x12345678u);
}

TEST(LZ77Decoder, InflateWholeGivesTheSizeOfACompleteStreamOnly) {
  const Bytes Raw = Sample(1000);
  const Bytes Z = Deflate(Raw);
  Bytes BadSum = Z, Broken = Z;
  // Flipping the last byte's low bit damages only the Adler-32 trailer. Byte 2, the first after
  // the two-byte zlib header, set to 0xFF gives a reserved block type.
  BadSum.back() ^= 1;
  Broken[2] = 0xFF;
  struct TCase {
    const char* Name;
    Bytes Packed;
    std::size_t Room;
    std::ptrdiff_t Expected;
  } Cases[] = {
      {"exact room", Z, 1000, 1000},
      {"more room", Z, 1500, 1000},
      {"too little room", Z, 999, -1},
      {"cut short", Bytes(Z.begin(), Z.end() - 5), 1000, -1},
      {"bad checksum", BadSum, 1000, -1},
      {"broken", Broken, 1000, -1},
      {"empty", {}, 1000, -1},
  };
  TLZ77Decoder D(Z_PARTIAL_FLUSH, false);
  for (const TCase& C : Cases) {
    Bytes Out(C.Room);
    // The decoded length comes back only when the whole stream, checksum included, fits in Out.
    // Every case here that fails expects -1, even room that is short by a single byte.
    EXPECT_EQ(D.InflateWhole(C.Packed, Out), C.Expected) << C.Name;
    if (C.Expected > 0) {
      EXPECT_TRUE(std::equal(Raw.begin(), Raw.end(), Out.begin())) << C.Name;
    }
  }
}

TEST(LZ77Decoder, AfterTheStreamEndsFurtherBlocksDoNothing) {
  const Bytes Z = Deflate(Sample(10));
  TLZ77Decoder D(Z_PARTIAL_FLUSH, false);
  D.BeginDecoding();
  Bytes Out(100, 0xEE);
  const std::uint8_t* Source = Z.data();
  std::uint8_t* Dest = Out.data();
  D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Z.size()), 100);
  EXPECT_EQ(D.LastResult(), Z_STREAM_END); // ended early: 90 bytes of output unfilled
  EXPECT_EQ(D.OutputLeft(), 90u);
  const std::uint8_t* Again = Z.data();
  std::uint8_t* AgainDest = Out.data() + 10;
  // Once Z_STREAM_END has been reached, another call leaves both pointers and the output bytes
  // untouched, even when given the whole stream again.
  D.DecodeBlock(Again, AgainDest, static_cast<std::int32_t>(Z.size()), 90);
  EXPECT_EQ(Again, Z.data());
  EXPECT_EQ(AgainDest, Out.data() + 10);
  EXPECT_EQ(Out[10], 0xEE);
}

TEST(LZ77Decoder, CorruptDataFailsAndStaysFailedWithoutReset) {
  Bytes Z = Deflate(Sample(100));
  Z[2] = 0xFF; // reserved block type
  TLZ77Decoder D(Z_PARTIAL_FLUSH, false);
  D.BeginDecoding();
  Bytes Out(100);
  const std::uint8_t* Source = Z.data();
  std::uint8_t* Dest = Out.data();
  D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Z.size()), 100);
  EXPECT_EQ(D.LastResult(), Z_DATA_ERROR);
  const Bytes Good = Deflate(Sample(100));
  Source = Good.data();
  Dest = Out.data();
  // With the second constructor argument false, the error stays. A valid stream given to the same
  // decoder produces nothing, and Dest does not move.
  D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Good.size()), 100);
  EXPECT_EQ(D.LastResult(), Z_DATA_ERROR);
  EXPECT_EQ(Dest, Out.data());
}

TEST(LZ77Decoder, ResetPerBlockDecodesEveryStripEvenAfterACorruptOne) {
  const Bytes A = Sample(300), B = Bytes(300, 42);
  Bytes Bad = Deflate(A);
  Bad[2] = 0xFF;
  // With the second argument true, each DecodeBlock call decodes a stream of its own. The corrupt
  // first strip gives a negative result, yet the next two strips still reach Z_STREAM_END with the
  // right bytes.
  TLZ77Decoder D(Z_PARTIAL_FLUSH, true);
  D.BeginDecoding();
  Bytes Out(300);
  for (const Bytes* Strip : std::vector<const Bytes*>{&Bad, &A, &B}) {
    Bytes Z = Strip == &Bad ? Bad : Deflate(*Strip);
    const std::uint8_t* Source = Z.data();
    std::uint8_t* Dest = Out.data();
    D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Z.size()), 300);
    if (Strip == &Bad) {
      EXPECT_LT(D.LastResult(), 0);
    } else {
      EXPECT_EQ(D.LastResult(), Z_STREAM_END);
      EXPECT_EQ(Out, *Strip);
    }
  }
  D.EndDecoding();
}

TEST(LZ77Decoder, FinishFlushAndLifecycle) {
  // Paint Shop Pro decodes each channel in one call with Z_FINISH.
  const Bytes Raw = Sample(4096);
  const Bytes Z = Deflate(Raw);
  TLZ77Decoder D(Z_FINISH, false);
  D.BeginDecoding();
  Bytes Out(4096);
  const std::uint8_t* Source = Z.data();
  std::uint8_t* Dest = Out.data();
  D.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Z.size()), 4096);
  EXPECT_EQ(D.LastResult(), Z_STREAM_END);
  EXPECT_EQ(Out, Raw);
  D.EndDecoding();
  D.EndDecoding(); // a second end does nothing
  // Without BeginDecoding nothing is decoded and nothing crashes.
  TLZ77Decoder Idle(Z_PARTIAL_FLUSH, false);
  Source = Z.data();
  Dest = Out.data();
  // Idle never had BeginDecoding, so this call must fail with a negative result rather than
  // decode.
  Idle.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Z.size()), 10);
  EXPECT_LT(Idle.LastResult(), 0);
  // A negative size counts as nothing.
  TLZ77Decoder Negative(Z_PARTIAL_FLUSH, false);
  Negative.BeginDecoding();
  // Sizes of -5 count as zero, so Dest stays where it was.
  Negative.DecodeBlock(Source, Dest, -5, -5);
  EXPECT_EQ(Dest, Out.data());
}

} // namespace
} // namespace pictoria
