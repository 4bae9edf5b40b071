#include "compression/Thunder.h"

#include "compression/TiffStripTestUtil.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t F = 0xEE; // output left unwritten

// Decodes Input from a buffer of exactly its size into a block of exactly UnpackedSize bytes (first
// filled with F); neither pointer may move.
Bytes Decode(std::int32_t Width, const Bytes& Input, std::int32_t UnpackedSize) {
  TThunderDecoder Decoder(Width);
  return test::DecodeOneBlock(Decoder, Input, UnpackedSize);
}

struct TCase {
  std::string Name;
  std::int32_t Width;
  Bytes Input;
  Bytes Expected; // the whole block
};

TEST(ThunderDecoder, Codes) {
  const std::vector<TCase> Cases{
      {"raw, 2-bit deltas, run", 7, {0xC5, 0x45, 0x03}, {0x55, 0x67, 0x77, 0x70}},
      {"2-bit field 2 makes no pixel, 3 is -1", 3, {0xC0, 0x7B}, {0x0F, 0xE0}},
      {"3-bit deltas wrap; field 4 makes no pixel", 4, {0xCF, 0x8C, 0xAB}, {0xF0, 0xD0}},
      {"3-bit deltas +2 and -2", 3, {0xC8, 0x96}, {0x8A, 0x80}},
      {"odd run from an even pixel leaves a clean low half", 6, {0xC9, 0xC3, 0x03, 0xC1}, {0x93, 0x33, 0x31}},
      {"run from an odd pixel", 5, {0xC2, 0x04}, {0x22, 0x22, 0x20}},
      {"run of 0 makes nothing", 2, {0xC4, 0x00, 0xC5}, {0x45}},
      {"run before any pixel repeats 0", 3, {0x03}, {0x00, 0x00}},
      {"long run fills whole bytes", 64, {0xCA, 0x3F}, Bytes(32, 0xAA)},
      {"each row starts from 0 at its first byte", 3, {0xC1, 0x02, 0x03}, {0x11, 0x10, 0x00, 0x00}},
      {"pixels past the row end are dropped; the next code starts the next row",
       3,
       {0xC7, 0x3F, 0xC2, 0x45, 0xC5, 0xC6, 0xC7},
       {0x77, 0x70, 0x22, 0x30, 0x56, 0x70}},
      {"input ending inside a row leaves the rest as it was", 4, {0xC1}, {0x10, F, F, F}},
      {"codes past the block's rows are ignored", 2, {0xC1, 0xC2, 0xC3, 0xC4, 0xC5}, {0x12, 0x34}},
      {"a block cut inside a row gets what fits", 5, {0xC1, 0xC2, 0xC3, 0xC4, 0xC5}, {0x12, 0x34}},
      {"a run cut by the block end", 9, {0xC3, 0x3F}, {0x33}},
      {"empty input", 4, {}, {F, F}},
      {"width 0 decodes nothing", 0, {0xC1}, {F}},
      {"negative width decodes nothing", -3, {0xC1}, {F}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Decode(Case.Width, Case.Input, static_cast<std::int32_t>(Case.Expected.size())), Case.Expected);
  }
  EXPECT_EQ(Decode(4, {0xC1}, 0), Bytes{});
  EXPECT_EQ(Decode(4, {0xC1}, -2), Bytes{});
}

// Hostile input stays inside its buffers.
TEST(ThunderDecoder, GarbageInput) {
  std::mt19937 Random(11);
  for (int Round = 0; Round < 300; ++Round) {
    Bytes Input(Random() % 300);
    for (std::uint8_t& B : Input)
      B = static_cast<std::uint8_t>(Random());
    const std::int32_t Widths[] = {1, 2, 3, 17, 64, 1000};
    Decode(Widths[Round % 6], Input, static_cast<std::int32_t>(Random() % 700));
  }
}

// 64-bit FNV-1a.
std::uint64_t Hash(const Bytes& Data) {
  std::uint64_t H = 0xcbf29ce484222325u;
  for (const std::uint8_t B : Data)
    H = (H ^ B) * 0x100000001b3u;
  return H;
}

// A real ThunderScan file, strip by strip. The hash of the first five strips (320 rows) is that of
// libtiff's tiffcp output except in the 132 rows whose last code is a run ending exactly at the row end,
// which tiffcp leaves unwritten. The last strip holds codes for 36 of its 39 rows.
TEST(ThunderDecoder, CorpusFile) {
  const std::string Dir = test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  const auto Tiff =
      test::ParseTiffStrips(test::ReadFileBytes((std::filesystem::path(Dir) / "tiff" / "text.tif").string()));
  ASSERT_TRUE(Tiff.has_value());
  ASSERT_EQ(Tiff->Tag(259), 32809u);
  const std::uint32_t Width = Tiff->Tag(256);
  const std::uint32_t StripRows = Tiff->Tag(278);
  ASSERT_EQ(Width, 1512u);
  ASSERT_EQ(StripRows, 64u);
  ASSERT_EQ(Tiff->StripCount(), 6u);
  const auto StripSize = static_cast<std::int32_t>(StripRows * ((Width + 1) / 2));
  Bytes Image;
  for (std::size_t Strip = 0; Strip < 5; ++Strip)
    Image = test::Concat({Image, Decode(static_cast<std::int32_t>(Width), Tiff->Strip(Strip), StripSize)});
  EXPECT_EQ(Hash(Image), 0x8490c78da0481562u);
  const std::size_t RowBytes = (Width + 1) / 2;
  const Bytes Last =
      Decode(static_cast<std::int32_t>(Width), Tiff->Strip(5), static_cast<std::int32_t>(39 * RowBytes));
  EXPECT_NE(Last[36 * RowBytes - 1], F);
  EXPECT_EQ(Last[36 * RowBytes], F);
}

} // namespace
} // namespace pictoria
