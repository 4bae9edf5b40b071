/*
 * Implements the shared test helpers: raw file and byte writers, finding the reference corpus and
 * a temporary folder, reading PAM references and comparing them, and driving a TDecoder through
 * one block or a TGraphic through one load. ReadPAM builds on ReadFileBytes, and
 * MaxSampleDifference and RGBAPixel work on the TRGBAImage it returns. CheckPartialImage compares
 * two loaded graphics row by row through ToRGBA. TNotificationRecorder replaces the graphic's
 * OnProgress with a lambda bound to the recorder, so the recorder must outlive every load of that
 * graphic.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace pictoria::test {

std::vector<std::uint8_t> ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  // Reads to the end of the stream; an empty file gives an empty vector.
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& Path, const std::vector<std::uint8_t>& Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

// Only the low 16 bits of V are stored, and At + 1 must lie inside B because no bound is checked.
void Put16LE(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V) {
  B[At] = std::uint8_t(V);
  B[At + 1] = std::uint8_t(V >> 8);
}

void Put32LE(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i)
    B[At + i] = std::uint8_t(V >> (8 * i));
}

void Put16BE(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V) {
  B[At] = std::uint8_t(V >> 8);
  B[At + 1] = std::uint8_t(V);
}

void Put32BE(std::vector<std::uint8_t>& B, std::size_t At, std::uint32_t V) {
  for (int i = 0; i < 4; ++i)
    B[At + i] = std::uint8_t(V >> (8 * (3 - i)));
}

// B grows first so that Put16BE writes into the two new bytes at its end.
void Append16BE(std::vector<std::uint8_t>& B, std::uint32_t V) {
  B.resize(B.size() + 2);
  Put16BE(B, B.size() - 2, V);
}

void Append32BE(std::vector<std::uint8_t>& B, std::uint32_t V) {
  B.resize(B.size() + 4);
  Put32BE(B, B.size() - 4, V);
}

std::string CorpusDir() {
  std::string Dir;
  if (const char* Env = std::getenv("PICTORIA_CORPUS"))
    Dir = Env;
  else
    Dir = PICTORIA_CORPUS_DIR;
  std::error_code Ec;
  // The error_code form of exists does not throw; a folder that cannot be examined and a missing
  // MANIFEST.tsv both give "", so the corpus tests skip.
  if (!std::filesystem::exists(std::filesystem::path(Dir) / "MANIFEST.tsv", Ec)) return {};
  return Dir;
}

std::string MakeTempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "pictoria-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so Pattern itself becomes the path of the
  // created folder.
  if (!::mkdtemp(Pattern.data())) throw std::runtime_error("mkdtemp failed");
  return Pattern;
}

std::vector<std::uint8_t> DecodeOneBlock(TDecoder& Decoder, const std::vector<std::uint8_t>& Input,
                                         std::int32_t UnpackedSize) {
  // The input goes into a heap block of exactly its size, so any read past its end leaves the
  // block, which spare capacity in a vector could absorb.
  auto In = std::make_unique<std::uint8_t[]>(Input.size());
  std::copy(Input.begin(), Input.end(), In.get());
  // A negative UnpackedSize gives an empty output, but it is still passed on to DecodeBlock
  // unchanged.
  std::vector<std::uint8_t> Output(static_cast<std::size_t>(std::max(UnpackedSize, 0)), 0xEE);
  const std::uint8_t* Source = In.get();
  std::uint8_t* Dest = Output.data();
  Decoder.BeginDecoding();
  // The EXPECT_EQ checks after EndDecoding require both pointers to be still at their buffer
  // starts.
  Decoder.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Input.size()), UnpackedSize);
  Decoder.EndDecoding();
  EXPECT_EQ(Source, In.get());
  EXPECT_EQ(Dest, Output.data());
  return Output;
}

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> Parts) {
  std::vector<std::uint8_t> All;
  for (const auto& P : Parts)
    All.insert(All.end(), P.begin(), P.end());
  return All;
}

std::optional<TRGBAImage> ReadPAM(const std::string& Path) {
  std::vector<std::uint8_t> Bytes = ReadFileBytes(Path);
  std::string Text(Bytes.begin(), Bytes.end());
  std::size_t End = Text.find("ENDHDR\n");
  if (Text.rfind("P7\n", 0) != 0 || End == std::string::npos) return std::nullopt;
  // The text between "P7\n" and ENDHDR is read as whitespace-separated keys, each followed by its
  // value.
  std::istringstream Header(Text.substr(3, End - 3));
  TRGBAImage Image;
  int Depth = 0, MaxVal = 0;
  std::string Key;
  while (Header >> Key) {
    if (Key == "WIDTH")
      Header >> Image.Width;
    else if (Key == "HEIGHT")
      Header >> Image.Height;
    else if (Key == "DEPTH")
      Header >> Depth;
    else if (Key == "MAXVAL")
      Header >> MaxVal;
    else if (Key == "TUPLTYPE")
      Header >> Key;
  }
  // Four bytes per pixel: a 3 x 2 image needs 24 bytes after the header.
  std::size_t Size = static_cast<std::size_t>(Image.Width) * Image.Height * 4;
  // Pixel data starts right after the seven characters of "ENDHDR\n"; any bytes beyond Start +
  // Size are ignored.
  std::size_t Start = End + 7;
  if (Depth != 4 || MaxVal != 255 || Bytes.size() < Start + Size) return std::nullopt;
  Image.Pixels.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(Start),
                      Bytes.begin() + static_cast<std::ptrdiff_t>(Start + Size));
  return Image;
}

int MaxSampleDifference(const TRGBAImage& A, const TRGBAImage& B) {
  // 256 exceeds any difference between 8-bit samples (at most 255), so a size mismatch fails every
  // tolerance check.
  if (A.Width != B.Width || A.Height != B.Height || A.Pixels.size() != B.Pixels.size()) return 256;
  int Max = 0;
  for (std::size_t I = 0; I < A.Pixels.size(); ++I)
    Max = std::max(Max, std::abs(int(A.Pixels[I]) - int(B.Pixels[I])));
  return Max;
}

std::vector<std::uint8_t> RGBAPixel(const TRGBAImage& Image, int X, int Y) {
  // X and Y must lie inside the image because nothing checks them; the offset is (Y * Width + X) *
  // 4, so pixel (1, 0) of a 3-wide image starts at byte 4.
  const std::uint8_t* P = &Image.Pixels[(std::size_t(Y) * Image.Width + X) * 4];
  return std::vector<std::uint8_t>(P, P + 4);
}

void LoadFromBytes(TGraphic& Graphic, std::span<const std::uint8_t> File) {
  TMemoryStream Stream(File);
  Graphic.LoadFromStream(Stream);
}

void CheckPartialImage(const TGraphic& Whole, const TGraphic& Damaged, TRowBand Rows) {
  // ASSERT stops here if Damaged loaded whole, since comparing its band and pixels would then mean
  // nothing.
  ASSERT_TRUE(Damaged.PartialLoad());
  EXPECT_EQ(Damaged.PartialRows(), Rows);
  const TRGBAImage Expected = Whole.ToRGBA(), Got = Damaged.ToRGBA();
  ASSERT_EQ(Got.Width, Expected.Width);
  ASSERT_EQ(Got.Height, Expected.Height);
  const std::size_t RowSize = std::size_t(Got.Width) * 4;
  // Rows outside the band must be zero in every sample: transparent black.
  const std::vector<std::uint8_t> Transparent(RowSize, 0);
  for (int y = 0; y < Got.Height; ++y) {
    const auto At = static_cast<std::ptrdiff_t>(std::size_t(y) * RowSize);
    const std::vector<std::uint8_t> Row(Got.Pixels.begin() + At,
                                        Got.Pixels.begin() + At + static_cast<std::ptrdiff_t>(RowSize));
    if (Rows.Holds(y))
      EXPECT_EQ(
          Row, std::vector<std::uint8_t>(Expected.Pixels.begin() + At,
                                         Expected.Pixels.begin() + At + static_cast<std::ptrdiff_t>(RowSize)))
          << "row " << y;
    else
      EXPECT_EQ(Row, Transparent) << "row " << y;
  }
}

TNotificationRecorder::TNotificationRecorder(TGraphic& Graphic) {
  // The lambda captures this and replaces any OnProgress set before, so events from earlier
  // handlers are not chained.
  Graphic.OnProgress = [this](TGraphic*, TProgressStage Stage, std::uint8_t Percent, bool Redraw,
                              const TRect& R, const std::string& Msg) {
    Events.push_back({Stage, Percent, Redraw, Msg});
    // A line keeps only the rectangle's top and the stage as its integer value: stage 1, 50
    // percent, redraw, top 16 and message m give "1 50 r 16 m".
    Lines.push_back(std::to_string(int(Stage)) + " " + std::to_string(Percent) + " " + (Redraw ? "r" : "-") +
                    " " + std::to_string(R.Top) + " " + Msg);
  };
}

} // namespace pictoria::test
