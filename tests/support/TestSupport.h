#pragma once
// Helpers shared by the tests: files, the reference corpus and PAM images.
#include "compression/Decoder.h"
#include "platform/Exceptions.h"
#include "platform/Graphic.h"
#include "platform/Streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pictoria::test {

std::vector<std::uint8_t> ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const std::vector<std::uint8_t>& Bytes);

// Little-endian 16- and 32-bit values written into B at At.
void Put16LE(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V);
void Put32LE(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V);
// Big-endian 16- and 32-bit values written into B at At.
void Put16BE(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V);
void Put32BE(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V);
// The same, appended to B.
void Append16BE(std::vector<std::uint8_t>& B, std::uint32_t V);
void Append32BE(std::vector<std::uint8_t>& B, std::uint32_t V);

// The corpus folder (PICTORIA_CORPUS env var, else the build-time path), or "" when it is absent.
std::string CorpusDir();
// A fresh empty folder under the system's temporary folder.
std::string MakeTempDir();

// Reads a PAM (P7, RGB_ALPHA, MAXVAL 255) file, or nothing when it is not one.
std::optional<TRGBAImage> ReadPAM(const std::string& Path);
// The largest difference between two samples at the same place, 256 when the sizes differ.
int MaxSampleDifference(const TRGBAImage& A, const TRGBAImage& B);
// The four RGBA samples of the pixel at X, Y.
std::vector<std::uint8_t> RGBAPixel(const TRGBAImage& Image, int X, int Y);

// The parts one after another.
std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> Parts);

// Decodes Input, held in a buffer of exactly its size, into a block of exactly UnpackedSize bytes first
// filled with 0xEE (what stays 0xEE was not written), and checks that neither pointer moved.
std::vector<std::uint8_t> DecodeOneBlock(TDecoder& Decoder, const std::vector<std::uint8_t>& Input,
                                         std::int32_t UnpackedSize);

// Loads Graphic from File through a memory stream.
void LoadFromBytes(TGraphic& Graphic, std::span<const std::uint8_t> File);

// The text of the TError that loading File into a fresh TGraphicType raises, or "no error".
template <class TGraphicType, class TError = Exception>
std::string LoadError(std::span<const std::uint8_t> File) {
  TGraphicType Graphic;
  try {
    LoadFromBytes(Graphic, File);
  } catch (const TError& E) {
    return E.what();
  }
  return "no error";
}

// Checks a load that failed part-way against the load of the whole file: Damaged must be partial with
// Rows as its band, hold Whole's pixels there and be transparent elsewhere, at Whole's size.
void CheckPartialImage(const TGraphic& Whole, const TGraphic& Damaged, TRowBand Rows);

// Loads Whole, then Damaged (a copy cut short or broken) into a fresh TGraphicType: the second load
// fails with Error and keeps Rows of the first one's image (CheckPartialImage).
template <class TGraphicType>
void ExpectPartialLoad(std::span<const std::uint8_t> Whole, std::span<const std::uint8_t> Damaged,
                       const std::string& Error, TRowBand Rows) {
  TGraphicType Reference, Graphic;
  LoadFromBytes(Reference, Whole);
  try {
    LoadFromBytes(Graphic, Damaged);
    ADD_FAILURE() << "the damaged file loaded";
    return;
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), Error);
  }
  CheckPartialImage(Reference, Graphic, Rows);
}

// The pixel data of row Y (without padding) of a graphic or bitmap.
template <class TBitmapType> std::vector<std::uint8_t> RowBytes(const TBitmapType& Bitmap, int Y) {
  const std::uint8_t* Line = Bitmap.ScanLine(Y);
  return std::vector<std::uint8_t>(Line, Line + Bitmap.RowDataBytes());
}

// A stream over bytes that hides its memory, so readers take their buffered path.
class TUnmappedStream : public TStream {
public:
  explicit TUnmappedStream(const std::vector<std::uint8_t>& Bytes) : FInner(Bytes) {}
  std::int64_t Read(void* Buffer, std::int64_t Count) override { return FInner.Read(Buffer, Count); }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override { return FInner.Seek(Offset, Origin); }
  std::int64_t Size() const override { return FInner.Size(); }

private:
  TMemoryStream FInner;
};

// One progress notification, without its rectangle.
struct TNotification {
  TProgressStage Stage;
  int Percent;
  bool Redraw;
  std::string Message;
  bool operator==(const TNotification&) const = default;
};

// Records the progress notifications of a graphic from its construction on: as TNotification values
// and as "<stage> <percent> <r|-> <rectangle top> <message>" lines.
class TNotificationRecorder {
public:
  explicit TNotificationRecorder(TGraphic& Graphic);
  TNotificationRecorder(const TNotificationRecorder&) = delete;
  TNotificationRecorder& operator=(const TNotificationRecorder&) = delete;

  std::vector<TNotification> Events;
  std::vector<std::string> Lines;
};

// Loads every file of the corpus folder Folder with TGraphicType, from the mapped file and through the
// buffered path: both must give the same image, within Tolerance (by file name, default 0) of its
// reference. Files named in Failing must fail with their text instead. Skips without the corpus, and
// when the corpus has no folder for the format.
template <class TGraphicType>
void CheckCorpusFolder(const std::string& Folder, const std::map<std::string, int>& Tolerance,
                       const std::map<std::string, std::string>& Failing = {}) {
  const std::string Dir = CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  if (!std::filesystem::is_directory(std::filesystem::path(Dir) / Folder))
    GTEST_SKIP() << "the corpus has no folder " << Folder;
  for (const auto& Entry : std::filesystem::directory_iterator(std::filesystem::path(Dir) / Folder)) {
    const std::string Path = Entry.path().string();
    if (Path.ends_with(".ref.pam")) continue;
    SCOPED_TRACE(Path);
    const std::string Name = Entry.path().filename().string();
    TGraphicType G;
    if (const auto Failure = Failing.find(Name); Failure != Failing.end()) {
      try {
        G.LoadFromFile(Path);
        ADD_FAILURE() << "loaded";
      } catch (const Exception& E) {
        EXPECT_EQ(E.Message(), Failure->second);
      }
      continue;
    }
    const auto Reference = ReadPAM(Path + ".ref.pam");
    ASSERT_TRUE(Reference.has_value());
    G.LoadFromFile(Path);
    TGraphicType Buffered;
    TUnmappedStream Unmapped(ReadFileBytes(Path));
    Buffered.LoadFromStream(Unmapped);
    EXPECT_EQ(Buffered.ToRGBA().Pixels, G.ToRGBA().Pixels);
    const auto Known = Tolerance.find(Name);
    EXPECT_LE(MaxSampleDifference(G.ToRGBA(), *Reference), Known == Tolerance.end() ? 0 : Known->second);
  }
}

} // namespace pictoria::test
