/*
 * Tests memory and file streams. The cases cover short reads against ReadBuffer's failure, seeks
 * clamped at the start but not at the end, growth of owned memory and refusal to write through a
 * view. They also cover mapped file memory, refusal of paths that are not regular files, and
 * detection of files shrunk or rewritten during a load, on several threads at once. OpenError and
 * LoadTruncatedUnderTheLoad turn an exception into its message so the tests compare text. The last
 * test checks the test byte writers against the stream's big- and little-endian readers.
 */
#include "platform/Streams.h"
#include "formats/Registration.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace pictoria;

TEST(Streams, ShortReadsAreNormalButReadBufferFailsWithTheReadError) {
  std::vector<std::uint8_t> Bytes{1, 2, 3};
  TMemoryStream S(Bytes);
  std::uint8_t Buf[8] = {};
  // Read returns what is there, 3 of the 8 asked, and 0 at the end without throwing.
  EXPECT_EQ(S.Read(Buf, 8), 3);
  EXPECT_EQ(S.Read(Buf, 8), 0);
  S.SetPosition(1);
  try {
    // From position 1 only 2 of the 3 bytes remain, so ReadBuffer throws instead of returning
    // short.
    S.ReadBuffer(Buf, 3);
    FAIL();
  } catch (const EReadError& E) {
    EXPECT_STREQ(E.what(), "Stream read error");
  }
  // A seek before the start stops at 0; soEnd counts from size 3, so -1 gives 2.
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
  // Writing one byte at position 5 grows the 3-byte stream to 6.
  EXPECT_EQ(S.Size(), 6);
  EXPECT_EQ(S.Bytes()[5], 'z');
  std::vector<std::uint8_t> Bytes{1};
  // Built on a span, the stream only views Bytes and refuses writes.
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
    // Memory reads the mapped file directly, without moving the position.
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
  // Braces are needed because TFileStream(Dir) would declare a variable named Dir instead of
  // constructing a temporary.
  EXPECT_THROW(TFileStream{Dir}, EFOpenError); // a folder is not a file
  std::filesystem::remove_all(Dir);
}

namespace {

// Returns the EFOpenError message for Path, or "no error" if the open succeeds.
std::string OpenError(const std::string& Path) {
  try {
    TFileStream Stream(Path);
  } catch (const EFOpenError& E) {
    return E.what();
  }
  return "no error";
}

// An uncompressed 24-bit Targa of Width x Height pixels, rows top down.
std::vector<std::uint8_t> LargeTarga(int Width, int Height) {
  // 18 header bytes plus 3 per pixel, so 1024 x 1024 gives 3145746 bytes; the pixel bytes keep
  // 0x5A.
  std::vector<std::uint8_t> File(18 + std::size_t(Width) * Height * 3, 0x5A);
  std::fill(File.begin(), File.begin() + 18, 0);
  File[2] = 2;
  test::Put16LE(File, 12, static_cast<std::uint32_t>(Width));
  test::Put16LE(File, 14, static_cast<std::uint32_t>(Height));
  File[16] = 24;
  File[17] = 0x20;
  return File;
}

// Loads Path through the picture and truncates the file to Keep bytes at the first row notification.
std::string LoadTruncatedUnderTheLoad(const std::string& Path, std::size_t Keep) {
  TPicture Picture;
  bool Truncated = false;
  Picture.OnProgress = [&](TGraphic*, TProgressStage Stage, std::uint8_t, bool, const TRect&,
                           const std::string&) {
    // Truncates once, at the first row notification, so the file is already open and the load is
    // under way.
    if (Stage != psRunning || Truncated) return;
    Truncated = true;
    std::filesystem::resize_file(Path, Keep);
  };
  try {
    Picture.LoadFromFile(Path);
  } catch (const Exception& E) {
    return E.what();
  }
  return "no error";
}

} // namespace

TEST(Streams, WhatIsNotARegularFileIsRefusedAtOnceAndSaysSo) {
  const std::string Dir = test::MakeTempDir();
  const std::string Fifo = Dir + "/scan.tga";
  // The FIFO carries the .tga extension, so only its file type can make the load refuse it.
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading would wait for a writer forever; these return at once.
  const struct {
    std::string Path;
    std::string Reason;
  } Cases[] = {
      {Fifo, "It is a named pipe (FIFO), not a regular file."},
      {Dir, "It is a directory, not a regular file."},
      {"/dev/null", "It is a device, not a regular file."},
      {Dir + "/missing.tga", "No such file or directory"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Path);
    // The message is the quoted path followed by the reason for that kind of path.
    EXPECT_EQ(OpenError(Case.Path), "Cannot open file \"" + Case.Path + "\". " + Case.Reason);
    EXPECT_THROW(RegularFileSize(Case.Path), EFOpenError);
  }
  test::WriteFileBytes(Dir + "/four.bin", {1, 2, 3, 4});
  EXPECT_EQ(RegularFileSize(Dir + "/four.bin"), 4);

  const TGraphicFormatsScope Formats;
  TPicture Picture;
  try {
    // The load fails at opening with EFOpenError instead of waiting for a writer.
    Picture.LoadFromFile(Fifo);
    ADD_FAILURE() << "a FIFO loaded";
  } catch (const EFOpenError& E) {
    EXPECT_NE(std::string(E.what()).find("not a regular file"), std::string::npos) << E.what();
  }
  std::filesystem::remove_all(Dir);
}

TEST(Streams, AFileTruncatedUnderItsMappingReadsAsChangedInsteadOfEndingTheProcess) {
  const std::string Dir = test::MakeTempDir();
  const std::string Path = Dir + "/data.bin";
  test::WriteFileBytes(Path, std::vector<std::uint8_t>(1 << 20, 7));
  TFileStream Stream(Path);
  ASSERT_NE(Stream.Memory(), nullptr);
  EXPECT_EQ(Stream.Memory()[100], 7);
  EXPECT_NO_THROW(Stream.CheckUnchanged());
  // Only the first 4096-byte page of the 1 MiB file stays.
  std::filesystem::resize_file(Path, 4096);
  // Every page past the new end would raise a bus error; they read as zeros now.
  unsigned Sum = 0;
  // One byte per page over 256 pages: only the first still holds 7 and the other 255 read 0, so
  // Sum is 7; volatile forces each read.
  for (std::size_t i = 0; i < std::size_t(1) << 20; i += 4096)
    Sum += static_cast<const volatile std::uint8_t*>(Stream.Memory())[i];
  EXPECT_EQ(Sum, 7u);
  std::uint8_t Buffer[16];
  // 8192 lies past the new end but inside the old mapping, so Read must throw instead of returning
  // zeros.
  Stream.SetPosition(8192);
  try {
    Stream.Read(Buffer, sizeof Buffer);
    ADD_FAILURE() << "the read went on";
  } catch (const EReadError& E) {
    EXPECT_STREQ(E.what(), "The file changed while it was read");
  }
  EXPECT_THROW(Stream.CheckUnchanged(), EReadError);
  std::filesystem::remove_all(Dir);
}

TEST(Streams, LoadsOfFilesTruncatedUnderThemFailCleanlyOnSeveralThreadsAtOnce) {
  const TGraphicFormatsScope Formats;
  const std::string Dir = test::MakeTempDir();
  const std::vector<std::uint8_t> Targa = LargeTarga(1024, 1024);
  // Truncated to nothing, to half the pixels and to the header alone.
  const std::size_t Keeps[] = {0, Targa.size() / 2, 18, 0};
  std::vector<std::string> Paths, Errors(std::size(Keeps));
  for (std::size_t i = 0; i < std::size(Keeps); ++i) {
    Paths.push_back(Dir + "/scan" + std::to_string(i) + ".tga");
    test::WriteFileBytes(Paths.back(), Targa);
  }
  std::vector<std::thread> Threads;
  for (std::size_t i = 0; i < std::size(Keeps); ++i)
    Threads.emplace_back([&, i] { Errors[i] = LoadTruncatedUnderTheLoad(Paths[i], Keeps[i]); });
  for (std::thread& T : Threads)
    T.join();
  for (const std::string& Error : Errors)
    EXPECT_EQ(Error, "The file changed while it was read");

  // A file rewritten in place at its old size is found by its modification time.
  const std::string Rewritten = Dir + "/rewritten.tga";
  test::WriteFileBytes(Rewritten, Targa);
  TPicture Picture;
  bool Touched = false;
  Picture.OnProgress = [&](TGraphic*, TProgressStage Stage, std::uint8_t, bool, const TRect&,
                           const std::string&) {
    if (Stage != psRunning || Touched) return;
    Touched = true;
    const auto Time = std::filesystem::last_write_time(Rewritten);
    // The size stays the same and only the modification time moves back 5 seconds, which must be
    // enough to report the change.
    std::filesystem::last_write_time(Rewritten, Time - std::chrono::seconds(5));
  };
  try {
    Picture.LoadFromFile(Rewritten);
    ADD_FAILURE() << "the load succeeded";
  } catch (const EReadError& E) {
    EXPECT_STREQ(E.what(), "The file changed while it was read");
  }
  std::filesystem::remove_all(Dir);
}

TEST(Streams, TheTestWritersOfBothByteOrdersReadBackThroughTheStreamLoads) {
  std::vector<std::uint8_t> Bytes(12, 0);
  test::Put16BE(Bytes, 0, 0x1234);
  test::Put32BE(Bytes, 2, 0x89ABCDEF);
  test::Put16LE(Bytes, 6, 0x1234);
  test::Put32LE(Bytes, 8, 0x89ABCDEF);
  test::Append16BE(Bytes, 0xFEDC);
  test::Append32BE(Bytes, 0x01020304);
  EXPECT_EQ(Bytes[0], 0x12);
  EXPECT_EQ(Bytes[2], 0x89);
  TMemoryStream Stream(Bytes);
  // The reads follow the byte layout: big-endian at offsets 0 and 2, little-endian at 6 and 8,
  // then the appended values at 12 and 14.
  EXPECT_EQ(ReadBE16(Stream), 0x1234);
  EXPECT_EQ(ReadBE32(Stream), 0x89ABCDEFu);
  EXPECT_EQ(ReadLE16(Stream), 0x1234);
  EXPECT_EQ(ReadLE32(Stream), 0x89ABCDEFu);
  EXPECT_EQ(ReadBE16(Stream), 0xFEDC);
  EXPECT_EQ(ReadBE32(Stream), 0x01020304u);
}
