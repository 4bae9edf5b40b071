// Runs the pictoria-decode program as a user would.
#include "gif/GIFTestUtil.h"
#include "support/TestSupport.h"
#include "tools/ToolRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace pictoria;

namespace {

using TRun = test::TToolRun;
using test::Quoted;

// Passes the default redirect 2>&1, so Out holds both streams. Exit is -1 when popen fails or the
// tool ends by a signal.
TRun RunTool(const std::string& Arguments) {
  return test::RunDecodeTool(Arguments);
}

// Each test gets a fresh temporary folder in SetUp. TearDown removes it recursively, together with
// any FIFO or subfolder a test made there.
class DecodeTool : public ::testing::Test {
protected:
  void SetUp() override { Dir = test::MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  // Copies the string's bytes unchanged into Dir/Name and returns the full path, so callers can
  // put raw binary, such as "\x01", into a file.
  std::string Write(const std::string& Name, const std::string& Bytes) {
    std::string Path = Dir + "/" + Name;
    test::WriteFileBytes(Path, std::vector<std::uint8_t>(Bytes.begin(), Bytes.end()));
    return Path;
  }
  std::string Dir;
};

TEST_F(DecodeTool, WritesRgbaAndRgbImages) {
  // A 2 x 1 binary PPM with maxval 255 and two RGB pixels.
  std::string In = Write("tiny.ppm", std::string("P6\n2 1\n255\n") + "\x01\x02\x03\x04\x05\x06");
  TRun R = RunTool("'" + In + "' '" + Dir + "/out.pam'");
  ASSERT_EQ(R.Exit, 0) << R.Out;
  auto Image = test::ReadPAM(Dir + "/out.pam");
  ASSERT_TRUE(Image);
  // Writing to .pam adds an alpha sample of 255 after each RGB triple, so 6 input bytes become 8.
  EXPECT_EQ(Image->Pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));

  // Writing to .ppm drops alpha again, so the file matches the input byte for byte.
  ASSERT_EQ(RunTool("'" + In + "' '" + Dir + "/out.ppm'").Exit, 0);
  auto Ppm = test::ReadFileBytes(Dir + "/out.ppm");
  std::string Text(Ppm.begin(), Ppm.end());
  EXPECT_EQ(Text, std::string("P6\n2 1\n255\n") + "\x01\x02\x03\x04\x05\x06");
}

TEST_F(DecodeTool, InfoAndProgressDescribeTheLoad) {
  std::string In = Write("two.pgm", "P5\n1 2\n255\nab");
  TRun R = RunTool("--info --progress '" + In + "'");
  ASSERT_EQ(R.Exit, 0) << R.Out;
  // For a 1 x 2 image there is one running line per row, at 0 and 50 percent. An 8-bit gray image
  // reports a 256-entry palette.
  for (const char* Line :
       {"class: TPPMGraphic", "width: 1", "height: 2", "pixel-format: pf8bit", "palette-size: 256",
        "SampleBits: 8", "progress: starting 0 no-redraw Transfering...", "progress: running 0 redraw",
        "progress: running 50 redraw", "progress: ending 0 no-redraw"})
    EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;
}

// Load failures must exit 1 and bad command lines must exit 2. The message is matched as a
// substring, so extra text around it is allowed.
TEST_F(DecodeTool, FailuresExitWithTheErrorKindAndMessage) {
  const std::string Fifo = Dir + "/scan.tga";
  // The FIFO gets a .tga name and the directory gets a .png name, so both pass the extension check
  // and reach the file-type check.
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(Dir + "/folder.png");
  struct Case {
    std::string Arguments;
    int Exit;
    std::string Text;
  } Cases[] = {
      {Quoted(Write("a.xyz", "data")), 1, "EInvalidGraphic: Unknown picture file extension (.xyz)"},
      {Quoted(Write("cut.ppm", "P6\n4 4\n255\nabc")), 1, "EInvalidGraphic: Stream read error in PPM file."},
      {Quoted(Write("huge.ppm", "P6\n100000 100000\n255\n")), 1, "100000 x 100000"},
      {"--max-pixels 3 '" + Write("four.pgm", "P5\n2 2\n255\nabcd") + "'", 1, "limit of 3 pixels"},
      {"'" + Dir + "/missing.ppm'", 1, "EFOpenError"},
      // Refused at once: opening the FIFO would wait for a writer (the thumbnailer's call as well).
      {Quoted(Fifo), 1,
       "EFOpenError: Cannot open file \"" + Fifo + "\". It is a named pipe (FIFO), not a regular file."},
      {"--thumbnail 64 " + Quoted(Fifo) + " '" + Dir + "/thumb.png'", 1, "not a regular file"},
      {Quoted(Dir + "/folder.png"), 1, "It is a directory, not a regular file."},
      {"", 2, "usage:"},
      {"--bogus x.ppm", 2, "usage:"},
      {"x.ppm out.bmp", 2, "usage:"},
  };
  // Every case runs even after a failure, since EXPECT is used instead of ASSERT.
  for (const Case& C : Cases) {
    TRun R = RunTool(C.Arguments);
    EXPECT_EQ(R.Exit, C.Exit) << C.Arguments << "\n" << R.Out;
    EXPECT_NE(R.Out.find(C.Text), std::string::npos) << C.Arguments << "\n" << R.Out;
  }
}

TEST_F(DecodeTool, CorpusPortableMapsMatchTheirReferences) {
  std::string Corpus = test::CorpusDir();
  // The test is skipped when CorpusDir returns an empty string.
  if (Corpus.empty()) GTEST_SKIP() << "corpus folder not present";
  for (const char* Name : {"input_p1.pbm", "input_p2.pgm", "input_p3.ppm", "input_p4.pbm", "input_p5.pgm",
                           "input_p6.ppm", "colors.ppm", "j.pbm", "narrow.pbm", "hopper_8bit.ppm"}) {
    std::string In = Corpus + "/pnm/" + Name;
    TRun R = RunTool("'" + In + "' '" + Dir + "/out.pam'");
    ASSERT_EQ(R.Exit, 0) << Name << "\n" << R.Out;
    auto Got = test::ReadPAM(Dir + "/out.pam");
    // Each corpus file has a reference decode beside it, named with the suffix .ref.pam.
    auto Ref = test::ReadPAM(In + ".ref.pam");
    ASSERT_TRUE(Got && Ref) << Name;
    EXPECT_EQ(Got->Width, Ref->Width) << Name;
    // Pixels holds width * height * 4 bytes. Equal widths and equal pixel vectors therefore also
    // imply equal heights.
    EXPECT_EQ(Got->Pixels, Ref->Pixels) << Name;
  }
}

} // namespace

namespace {

TEST_F(DecodeTool, GifFramesAreWrittenOnTheLogicalScreen) {
  std::string Corpus = test::CorpusDir();
  if (Corpus.empty()) GTEST_SKIP() << "corpus folder not present";
  std::string In = Corpus + "/gif/dispose_bgnd.gif";
  // --info without an output path prints the metadata only.
  TRun Info = RunTool("--info '" + In + "'");
  ASSERT_EQ(Info.Exit, 0) << Info.Out;
  EXPECT_NE(Info.Out.find("frames: 5"), std::string::npos) << Info.Out;
  // Frame 1 covers x 5 to 36 and y 10 to 41 of the 100-pixel-wide logical screen.
  EXPECT_NE(Info.Out.find("frame 1: left 5, top 10, width 32, height 32"), std::string::npos) << Info.Out;

  ASSERT_EQ(RunTool("--frame 1 '" + In + "' '" + Dir + "/f1.pam'").Exit, 0);
  auto Frame1 = test::ReadPAM(Dir + "/f1.pam");
  ASSERT_TRUE(Frame1);
  EXPECT_EQ(Frame1->Width, 100);
  // Outside frame 1 nothing is drawn: alpha 0.
  EXPECT_EQ(Frame1->Pixels[3], 0);
  // This is the alpha byte of pixel (6, 12), which lies inside frame 1. Index (12 * 100 + 6) * 4 +
  // 3 = 4827.
  EXPECT_EQ(Frame1->Pixels[(12 * 100 + 6) * 4 + 3], 255);

  // Frames are numbered from 0, so with 5 frames the index 5 is past the end.
  TRun Missing = RunTool("--frame 5 '" + In + "' '" + Dir + "/f5.pam'");
  EXPECT_EQ(Missing.Exit, 1);
  EXPECT_NE(Missing.Out.find("Frame 5 does not exist"), std::string::npos) << Missing.Out;
}

} // namespace

#include "readers/TiffTestUtil.h"

namespace {

TEST_F(DecodeTool, TiffPagesArePickedByFrameAndCountedByInfo) {
  using namespace pictoria::tifftest;
  const Bytes File =
      TTiffWriter(true).Build({Page(2, 1, 8, 1, 1, 1, {{10, 20}}), Page(3, 1, 8, 1, 1, 1, {{30, 40, 50}})});
  const std::string In = Dir + "/pages.tif";
  test::WriteFileBytes(In, File);
  TRun Info = RunTool("--info --frame 1 '" + In + "'");
  ASSERT_EQ(Info.Exit, 0) << Info.Out;
  EXPECT_NE(Info.Out.find("width: 3"), std::string::npos) << Info.Out;
  // Matching the two lines as one string also checks their order and adjacency.
  EXPECT_NE(Info.Out.find("page: 1\npages: 2\n"), std::string::npos) << Info.Out;

  ASSERT_EQ(RunTool("--frame 1 '" + In + "' '" + Dir + "/p1.pam'").Exit, 0);
  auto Page1 = test::ReadPAM(Dir + "/p1.pam");
  ASSERT_TRUE(Page1);
  // The gray sample 50 is expanded into three equal RGB bytes with opaque alpha.
  EXPECT_EQ(test::RGBAPixel(*Page1, 2, 0), (std::vector<std::uint8_t>{50, 50, 50, 255}));

  TRun Missing = RunTool("--frame 2 '" + In + "'");
  EXPECT_EQ(Missing.Exit, 1);
  // Pages are numbered from 0, so a two-page file has no frame 2.
  EXPECT_NE(Missing.Out.find("Frame 2 does not exist; the file has 2 page(s)."), std::string::npos)
      << Missing.Out;
}

TEST_F(DecodeTool, PartialWritesWhatADamagedFileHoldsAndStillFails) {
  // Four rows of two pixels, the file ending inside the third row.
  const std::string In = Write("cut.pgm", std::string("P5\n2 4\n255\n") + "\x10\x20\x30\x40\x50");
  const std::string Out = Dir + "/cut.pam";
  TRun Plain = RunTool(Quoted(In) + " " + Quoted(Out));
  EXPECT_EQ(Plain.Exit, 1);
  EXPECT_NE(Plain.Out.find("EInvalidGraphic: Stream read error in PPM file."), std::string::npos)
      << Plain.Out;
  // Without --partial, a failed load leaves no output file.
  EXPECT_FALSE(std::filesystem::exists(Out));

  TRun Partial = RunTool("--partial --info " + Quoted(In) + " " + Quoted(Out));
  EXPECT_EQ(Partial.Exit, 1);
  EXPECT_NE(Partial.Out.find("EInvalidGraphic: Stream read error in PPM file."), std::string::npos)
      << Partial.Out;
  // Only whole rows are counted: rows 0 and 1, from row 0.
  EXPECT_NE(Partial.Out.find("partial-first-row: 0\npartial-rows: 2\n"), std::string::npos) << Partial.Out;
  auto Image = test::ReadPAM(Out);
  ASSERT_TRUE(Image);
  EXPECT_EQ(Image->Height, 4);
  EXPECT_EQ(test::RGBAPixel(*Image, 1, 1), (std::vector<std::uint8_t>{0x40, 0x40, 0x40, 255}));
  // Row 2 stays at zero with alpha 0, although its first byte (0x50) was in the file.
  EXPECT_EQ(test::RGBAPixel(*Image, 0, 2), (std::vector<std::uint8_t>{0, 0, 0, 0}));

  // A page other than the first, and a thumbnail.
  using namespace pictoria::tifftest;
  // Builds a JPEG strip filled with sample value 90. Strip(4) yields half as many rows as
  // Strip(8).
  auto Strip = [](int Height) { return JpegStrip(8, Height, Bytes(std::size_t(8 * Height * 3), 90), false); };
  const std::string Pages = Dir + "/pages.tif";
  test::WriteFileBytes(Pages, TTiffWriter(false).Build({Page(2, 1, 8, 1, 1, 1, {{10, 20}}),
                                                        Page(8, 16, 8, 3, 6, 7, {Strip(8), Strip(4)}, 8)}));
  TRun Page1 = RunTool("--partial --frame 1 " + Quoted(Pages) + " " + Quoted(Dir + "/p1.pam"));
  EXPECT_EQ(Page1.Exit, 1);
  EXPECT_NE(Page1.Out.find("Improper JPEG strip/tile size."), std::string::npos) << Page1.Out;
  auto Kept = test::ReadPAM(Dir + "/p1.pam");
  ASSERT_TRUE(Kept);
  // The load fails on the short second strip. Rows 0 to 7 from the first strip are kept opaque,
  // and row 8 is left transparent.
  EXPECT_EQ(test::RGBAPixel(*Kept, 7, 7)[3], 255);
  EXPECT_EQ(test::RGBAPixel(*Kept, 7, 8)[3], 0);
  // The thumbnail path with --partial also writes its PNG, even though the exit is still 1.
  TRun Thumbnail = RunTool("--partial --thumbnail 2 " + Quoted(In) + " " + Quoted(Dir + "/small.png"));
  EXPECT_EQ(Thumbnail.Exit, 1);
  EXPECT_TRUE(std::filesystem::exists(Dir + "/small.png"));
}

} // namespace

namespace {

// A 1920 x 1080 animation of Frames frames with almost no data: every frame is colour 0 but the last,
// whose first 4 pixels are colour 1.
std::string LongAnimation(int Frames) {
  test::TGIFBuilder B;
  B.Header(1920, 1080);
  for (int i = 0; i + 1 < Frames; ++i)
    B.Descriptor(0, 0, 1920, 1080).Raw({2}).Raw(test::SubBlocks(test::LZWEncode({0}, 2)));
  B.Descriptor(0, 0, 1920, 1080).Raw({2}).Raw(test::SubBlocks(test::LZWEncode({1, 1, 1, 1}, 2))).Trailer();
  return std::string(B.Bytes.begin(), B.Bytes.end());
}

TEST_F(DecodeTool, LongAnimationsLoadWhole) {
  std::string In = Write("long.gif", LongAnimation(300));
  // Frame 299 is the last of 300. Reaching it shows the whole animation was loaded without the
  // frame budget cutting it short.
  TRun R = RunTool("--info --frame 299 " + Quoted(In) + " " + Quoted(Dir + "/last.pam"));
  ASSERT_EQ(R.Exit, 0) << R.Out;
  EXPECT_NE(R.Out.find("frames: 300\n"), std::string::npos);
  EXPECT_EQ(R.Out.find("warning"), std::string::npos);
  auto Last = test::ReadPAM(Dir + "/last.pam");
  ASSERT_TRUE(Last);
  ASSERT_EQ(Last->Width, 1920);
  // 20 bytes are five RGBA pixels: the four colour-1 pixels, then a colour-0 pixel, all opaque.
  EXPECT_EQ(
      std::vector<std::uint8_t>(Last->Pixels.begin(), Last->Pixels.begin() + 20),
      (std::vector<std::uint8_t>{1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255, 1, 2, 3, 255, 0, 0, 0, 255}));

  // Past the budget of the frames (four times the image limit of two frames) the frames read so far
  // stay and the tool warns.
  TRun Cut = RunTool("--info --max-pixels 4147200 " + Quoted(In));
  ASSERT_EQ(Cut.Exit, 0) << Cut.Out;
  EXPECT_NE(Cut.Out.find("frames: 8\n"), std::string::npos);
  EXPECT_NE(Cut.Out.find("warning: Animation too large: only its first 8 frames are read.\n"),
            std::string::npos)
      << Cut.Out;
}

} // namespace

namespace {

TEST_F(DecodeTool, InfoSaysWhatTheSamplesWere) {
  using namespace pictoria::tifftest;
  // A gray float image with premultiplied alpha: 0.5 and alpha 1.0.
  TPage P = Page(1, 1, 32, 2, 1, 1, {{0, 0, 0, 0x3F, 0, 0, 0x80, 0x3F}});
  // These are the TIFF ExtraSamples and SampleFormat tags. Value 1 marks associated
  // (premultiplied) alpha, and 3 marks IEEE floating point for both samples.
  P.Fields[338] = Short({1});
  P.Fields[339] = Short({3, 3});
  const Bytes File = TTiffWriter(false).Build({P});
  TRun R = RunTool("--info " + Quoted(Write("float.tif", std::string(File.begin(), File.end()))));
  ASSERT_EQ(R.Exit, 0) << R.Out;
  for (const char* Line : {"SampleBits: 32", "SampleFormat: floating point", "IsPremultiplied: true"})
    EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;
  // An integer PGM is checked so the SampleFormat line is shown to vary with the file.
  TRun Plain = RunTool("--info " + Quoted(Write("two.pgm", "P5\n1 2\n255\nab")));
  EXPECT_NE(Plain.Out.find("SampleFormat: unsigned integer"), std::string::npos) << Plain.Out;
}

} // namespace

namespace {

TEST_F(DecodeTool, AFileTruncatedDuringTheLoadFailsWithoutABusError) {
  // An uncompressed 1024 x 1024 Targa, one progress line per row.
  std::vector<std::uint8_t> Targa(18 + 1024 * 1024 * 3, 0x5A);
  std::fill(Targa.begin(), Targa.begin() + 18, 0);
  // In the Targa header, byte 2 = 2 selects uncompressed true-colour. Bytes 12 and 14 hold width
  // and height, byte 16 = 24 bits per pixel, and 0x20 in byte 17 orders rows top to bottom.
  Targa[2] = 2;
  test::Put16LE(Targa, 12, 1024);
  test::Put16LE(Targa, 14, 1024);
  Targa[16] = 24;
  Targa[17] = 0x20;
  const std::string Path = Dir + "/scan.tga";
  test::WriteFileBytes(Path, Targa);

  // The tool's progress goes into a pipe of one page, so it waits on the pipe a few rows after the
  // first row notification we read: the file is truncated while the load is surely running.
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  ::fcntl(Pipe[0], F_SETPIPE_SZ, 4096);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // The child's stderr goes into the pipe and stdout to /dev/null. The read end is closed in the
  // child so that only the parent holds it.
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 2);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
  std::string Tool = PICTORIA_DECODE_TOOL, Flag = "--progress";
  char* Argv[] = {Tool.data(), Flag.data(), const_cast<char*>(Path.c_str()), nullptr};
  pid_t Child = -1;
  ASSERT_EQ(::posix_spawn(&Child, Tool.c_str(), &Actions, nullptr, Argv, environ), 0);
  posix_spawn_file_actions_destroy(&Actions);
  ::close(Pipe[1]);

  std::string Out;
  char Chunk[64];
  bool Truncated = false;
  // Reading continues to EOF after the truncation, so the blocked child can go on and finish.
  for (ssize_t N; (N = ::read(Pipe[0], Chunk, sizeof Chunk)) > 0;) {
    Out.append(Chunk, static_cast<std::size_t>(N));
    if (!Truncated && Out.find("progress: running") != std::string::npos) {
      // 3145746 / 4 = 786436 bytes leaves the 18-byte header and about 256 of the 1024 rows.
      std::filesystem::resize_file(Path, Targa.size() / 4);
      Truncated = true;
    }
  }
  ::close(Pipe[0]);
  int Status = 0;
  // The child is reaped before its status is examined.
  ASSERT_EQ(::waitpid(Child, &Status, 0), Child);
  ASSERT_TRUE(Truncated) << Out;
  // A bus error or any other signal shows up here as a failure instead of an exit code.
  ASSERT_TRUE(WIFEXITED(Status)) << "ended by signal " << WTERMSIG(Status);
  EXPECT_EQ(WEXITSTATUS(Status), 1);
  EXPECT_NE(Out.find("EReadError: The file changed while it was read"), std::string::npos)
      << Out.substr(Out.size() > 300 ? Out.size() - 300 : 0);
}

} // namespace
