#include "compression/PhotoCd.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct TEntry {
  unsigned Length;    // 1 ... 16, stored as Length - 1
  std::uint16_t Code; // left-aligned code word
  std::uint8_t Key;   // delta, two's complement
};

// Builds coded correction data first bit first: code tables, row headers and codes, padded with zeros to
// whole 2048-byte sectors.
class TPCDWriter {
public:
  TPCDWriter& Byte(unsigned Value) { return Bits(Value, 8); }
  TPCDWriter& Table(const std::vector<TEntry>& Entries) {
    Byte(static_cast<unsigned>(Entries.size() - 1));
    for (const TEntry& E : Entries)
      Byte(E.Length - 1).Bits(E.Code, 16).Byte(E.Key);
    return *this;
  }
  // 23 one bits and a zero, the plane (2 bits), the row (13 bits) and a spare bit.
  TPCDWriter& Header(unsigned Plane, unsigned Row) {
    return Bits(0xFFFFFE, 24).Bits(Plane, 2).Bits(Row, 13).Bits(0, 1);
  }
  TPCDWriter& Bits(std::uint32_t Value, unsigned Length) {
    for (unsigned I = Length; I-- > 0;)
      PutBit(((Value >> I) & 1) != 0);
    return *this;
  }
  // '0' and '1' characters; anything else is ignored.
  TPCDWriter& Bits(std::string_view Text) {
    for (const char C : Text)
      if (C == '0' || C == '1') PutBit(C == '1');
    return *this;
  }
  Bytes Sectors() const {
    Bytes Result = FBytes;
    Result.resize((Result.size() + 8 + 2047) / 2048 * 2048, 0);
    return Result;
  }

private:
  void PutBit(bool Bit) {
    if (FCount % 8 == 0) FBytes.push_back(0);
    if (Bit) FBytes.back() |= static_cast<std::uint8_t>(0x80 >> (FCount % 8));
    ++FCount;
  }
  Bytes FBytes;
  std::size_t FCount = 0;
};

// The three planes, each exactly as large as the decoder may use: StopRow luma rows and
// (StopRow + 1) / 2 rows of each chroma plane.
struct TPlanes {
  TPlanes(std::size_t Stride, std::size_t StopRow, std::uint8_t Fill = 100)
      : Luma(Stride * StopRow, Fill), Chroma1(Stride * ((StopRow + 1) / 2), Fill),
        Chroma2(Stride * ((StopRow + 1) / 2), Fill) {}
  Bytes Luma, Chroma1, Chroma2;
};

// Decodes the stream into the planes; returns the stream position afterwards.
std::int64_t Decode(const Bytes& Data, TPlanes& Planes, std::int32_t Stride, std::int32_t StopRow) {
  TMemoryStream Stream(Data);
  TPCDDecoder Decoder(Stream);
  std::uint8_t* Pointers[3] = {Planes.Luma.data(), Planes.Chroma1.data(), Planes.Chroma2.data()};
  const auto* Source = reinterpret_cast<const std::uint8_t*>(Pointers);
  std::uint8_t* Dest = nullptr;
  Decoder.BeginDecoding();
  Decoder.DecodeBlock(Source, Dest, Stride, StopRow);
  Decoder.EndDecoding();
  EXPECT_EQ(Source, reinterpret_cast<const std::uint8_t*>(Pointers));
  return Stream.Position();
}

// '0' +1, '10' -2, '11' +10.
const std::vector<TEntry> SmallTable{{1, 0x0000, 1}, {2, 0x8000, 0xFE}, {2, 0xC000, 10}};

TEST(PCDDecoder, LumaCorrections) {
  const Bytes Data = TPCDWriter()
                         .Table(SmallTable)
                         .Header(0, 0)
                         .Bits("0 10 11 10")
                         .Header(0, 1)
                         .Bits("11")
                         .Header(0, 2)
                         .Sectors();
  TPlanes Planes(4, 2);
  Planes.Luma = {100, 5, 250, 1, 250, 9, 9, 9};
  EXPECT_EQ(Decode(Data, Planes, 4, 2), 2048);
  EXPECT_EQ(Planes.Luma, (Bytes{101, 3, 255, 0, 255, 9, 9, 9}));
  EXPECT_EQ(Planes.Chroma1, Bytes(4, 100));
  EXPECT_EQ(Planes.Chroma2, Bytes(4, 100));
}

struct TCase {
  std::string Name;
  Bytes Data;
  Bytes Luma; // expected, from 4 x 2 samples of 100; the chroma planes stay 100
};

TEST(PCDDecoder, RowsAndResynchronisation) {
  const std::vector<TCase> Cases{
      {"codes past the row's samples are dropped",
       TPCDWriter()
           .Table(SmallTable)
           .Header(0, 0)
           .Bits("0 0 0 0 11 11 11")
           .Header(0, 1)
           .Bits("0")
           .Header(0, 2)
           .Sectors(),
       {101, 101, 101, 101, 101, 100, 100, 100}},
      {"a header past the planes is skipped up to the next header",
       TPCDWriter()
           .Table(SmallTable)
           .Header(0, 7)
           .Bits("11 11")
           .Header(0, 1)
           .Bits("10")
           .Header(0, 2)
           .Sectors(),
       {100, 100, 100, 100, 98, 100, 100, 100}},
      {"the stop row ends decoding though more data follows",
       TPCDWriter().Table(SmallTable).Header(0, 1).Bits("0").Header(0, 2).Header(0, 0).Bits("0 0").Sectors(),
       {100, 100, 100, 100, 101, 100, 100, 100}},
      {"data before the first header is skipped",
       TPCDWriter()
           .Table(SmallTable)
           .Bits("0 0 0 0 0 0 0 0 11 0")
           .Header(0, 0)
           .Bits("11")
           .Header(0, 2)
           .Sectors(),
       {110, 100, 100, 100, 100, 100, 100, 100}},
      {"a code no entry matches skips to the next header",
       TPCDWriter()
           .Table({{1, 0x0000, 1}})
           .Header(0, 0)
           .Bits("0 1 0 0")
           .Header(0, 1)
           .Bits("0")
           .Header(0, 2)
           .Sectors(),
       {101, 100, 100, 100, 101, 100, 100, 100}},
      {"chroma rows have no table with one table",
       TPCDWriter().Table(SmallTable).Header(2, 0).Bits("0 0").Header(0, 1).Bits("0").Header(0, 2).Sectors(),
       {100, 100, 100, 100, 101, 100, 100, 100}},
      // '00' +1 comes first, so only '01' reaches '0' +2; '1' with a bit below its length never matches.
      {"the first matching entry wins",
       TPCDWriter()
           .Table({{1, 0x4000, 50}, {2, 0x0000, 1}, {1, 0x0000, 2}})
           .Header(0, 0)
           .Bits("00 00 0 1")
           .Header(0, 2)
           .Sectors(),
       {101, 101, 102, 100, 100, 100, 100, 100}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TPlanes Planes(4, 2);
    Decode(Case.Data, Planes, 4, 2);
    EXPECT_EQ(Planes.Luma, Case.Luma);
    EXPECT_EQ(Planes.Chroma1, Bytes(4, 100));
    EXPECT_EQ(Planes.Chroma2, Bytes(4, 100));
  }
}

// Rows wider than 1536 samples come with one table per plane; chroma rows address row / 2.
TEST(PCDDecoder, ThreeTables) {
  const Bytes Data = TPCDWriter()
                         .Table({{1, 0x8000, 1}})
                         .Table({{1, 0x8000, 2}})
                         .Table({{1, 0x8000, 3}})
                         .Header(0, 2)
                         .Bits("1 1")
                         .Header(2, 3)
                         .Bits("1")
                         .Header(3, 0)
                         .Bits("1 1 1")
                         .Header(0, 4)
                         .Sectors();
  const std::size_t Stride = 1540;
  TPlanes Planes(Stride, 4);
  Decode(Data, Planes, static_cast<std::int32_t>(Stride), 4);
  TPlanes Expected(Stride, 4);
  Expected.Luma[2 * Stride] = Expected.Luma[2 * Stride + 1] = 101;
  Expected.Chroma1[Stride] = 102;
  Expected.Chroma2[0] = Expected.Chroma2[1] = Expected.Chroma2[2] = 103;
  EXPECT_EQ(Planes.Luma, Expected.Luma);
  EXPECT_EQ(Planes.Chroma1, Expected.Chroma1);
  EXPECT_EQ(Planes.Chroma2, Expected.Chroma2);
}

TEST(PCDDecoder, Ends) {
  // A code longer than 16 bits ends decoding silently.
  TPlanes Planes(4, 2);
  Decode(TPCDWriter().Bits(0, 8).Bits(16, 8).Bits(0, 24).Header(0, 0).Bits("0").Sectors(), Planes, 4, 2);
  EXPECT_EQ(Planes.Luma, Bytes(8, 100));

  // Plane 1 aborts the load without a message.
  try {
    Decode(TPCDWriter().Table(SmallTable).Header(1, 0).Sectors(), Planes, 4, 2);
    ADD_FAILURE() << "no exception";
  } catch (const EAbort& E) {
    EXPECT_EQ(E.Message(), "");
  }

  // Data that ends inside a sector, or before the stop row.
  EXPECT_THROW(Decode(Bytes(100, 0), Planes, 4, 2), EReadError);
  EXPECT_THROW(Decode(TPCDWriter().Table(SmallTable).Header(0, 0).Bits("0").Sectors(), Planes, 4, 2),
               EReadError);

  // Sizes of 0 or less read nothing.
  EXPECT_EQ(Decode(Bytes(100, 0), Planes, 0, 2), 0);
  EXPECT_EQ(Decode(Bytes(100, 0), Planes, 4, -1), 0);
}

// Valid tables followed by random data: corrections stay in the planes; only the stream's end or a
// plane 1 header raise.
TEST(PCDDecoder, GarbageInput) {
  std::mt19937 Random(5);
  for (int Round = 0; Round < 60; ++Round) {
    TPCDWriter Writer;
    const bool Wide = Round % 2 == 0;
    for (int T = 0; T < (Wide ? 3 : 1); ++T)
      Writer.Table(SmallTable);
    for (int I = 0; I < 3000; ++I) {
      if (Random() % 40 == 0)
        Writer.Header(Random() % 4 == 1 ? 0 : Random() % 4, Random() % 8192 % (Round % 3 == 0 ? 8192 : 12));
      Writer.Bits(Random() % 2, 1);
    }
    const std::int32_t Stride = Wide ? 1537 : 3;
    const std::int32_t StopRow = 9;
    TPlanes Planes(static_cast<std::size_t>(Stride), StopRow);
    try {
      Decode(Writer.Sectors(), Planes, Stride, StopRow);
    } catch (const EReadError&) {
    } catch (const EAbort&) {
    }
  }
}

} // namespace
} // namespace pictoria
