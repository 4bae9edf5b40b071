#include "platform/Streams.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pictoria;

TEST(Streams, ShortReadsAreNormalButReadBufferFailsWithTheReadError) {
  std::vector<std::uint8_t> Bytes{1, 2, 3};
  TMemoryStream S(Bytes);
  std::uint8_t Buf[8] = {};
  EXPECT_EQ(S.Read(Buf, 8), 3);
  EXPECT_EQ(S.Read(Buf, 8), 0);
  S.SetPosition(1);
  try {
    S.ReadBuffer(Buf, 3);
    FAIL();
  } catch (const EReadError& E) {
    EXPECT_STREQ(E.what(), "Stream read error");
  }
  EXPECT_EQ(S.Seek(-10, soCurrent), 0);
  EXPECT_EQ(S.Seek(-1, soEnd), 2);
  EXPECT_EQ(S.Seek(100, soBeginning), 100); // beyond the end reads nothing
  EXPECT_EQ(S.Read(Buf, 1), 0);
}

TEST(Streams, OwnedMemoryStreamsGrowOnWrite) {
  TMemoryStream S;
  S.WriteBuffer("abc", 3);
  S.SetPosition(5);
  S.WriteBuffer("z", 1);
  EXPECT_EQ(S.Size(), 6);
  EXPECT_EQ(S.Bytes()[5], 'z');
  std::vector<std::uint8_t> Bytes{1};
  TMemoryStream View{std::span<const std::uint8_t>(Bytes)};
  EXPECT_THROW(View.WriteBuffer("x", 1), EStreamError);
}

TEST(Streams, FileStreamsMapTheFileAndReportOpenErrors) {
  std::string Dir = test::MakeTempDir();
  std::string Path = Dir + "/data.bin";
  test::WriteFileBytes(Path, {9, 8, 7, 6});
  {
    TFileStream F(Path);
    EXPECT_EQ(F.Size(), 4);
    ASSERT_NE(F.Memory(), nullptr);
    EXPECT_EQ(F.Memory()[3], 6);
    std::uint8_t Buf[2];
    F.Seek(2, soBeginning);
    F.ReadBuffer(Buf, 2);
    EXPECT_EQ(Buf[0], 7);
  }
  test::WriteFileBytes(Dir + "/empty.bin", {});
  TFileStream Empty(Dir + "/empty.bin");
  EXPECT_EQ(Empty.Size(), 0);
  EXPECT_THROW(TFileStream(Dir + "/missing.bin"), EFOpenError);
  EXPECT_THROW(TFileStream{Dir}, EFOpenError); // a folder is not a file
  std::filesystem::remove_all(Dir);
}
