// The tool's outputs for scripts and the desktop: PNG files, thumbnails, JSON facts, --help and --version.
#include "gif/GIFTestUtil.h"
#include "readers/TiffTestUtil.h"
#include "support/TestSupport.h"
#include "tools/ToolRunner.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace pictoria;
using test::Quoted;
using test::RunDecodeTool;

namespace {

using TPixels = std::vector<std::uint8_t>; // RGBA, rows top to bottom

// An uncompressed Targa file, top row first: 24 bits per pixel, or 32 with an 8-bit alpha channel.
std::vector<std::uint8_t> Targa(int Width, int Height, int Bits, const TPixels& Rgba) {
  // The 18-byte header stays zero apart from the fields set below, so there is no image ID and no
  // colour map.
  std::vector<std::uint8_t> F(18);
  // Image type 2: uncompressed true-colour.
  F[2] = 2;
  test::Put16LE(F, 12, static_cast<std::uint32_t>(Width));
  test::Put16LE(F, 14, static_cast<std::uint32_t>(Height));
  F[16] = static_cast<std::uint8_t>(Bits);
  // Descriptor bit 0x20 puts the origin at the top, so rows are stored top first; the low bits
  // give the alpha bits, 8 for 32-bit pixels.
  F[17] = static_cast<std::uint8_t>(0x20 | (Bits == 32 ? 8 : 0));
  for (std::size_t i = 0; i < Rgba.size(); i += 4) {
    // Targa stores each pixel as blue, green and red, then alpha.
    F.insert(F.end(), {Rgba[i + 2], Rgba[i + 1], Rgba[i]});
    if (Bits == 32) F.push_back(Rgba[i + 3]);
  }
  return F;
}

// A binary gray map (P5) whose samples run through Pattern.
std::vector<std::uint8_t> GrayMap(int Width, int Height, const std::vector<std::uint8_t>& Pattern = {7}) {
  const std::string Header = "P5\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n255\n";
  std::vector<std::uint8_t> F(Header.begin(), Header.end());
  for (int i = 0; i < Width * Height; ++i)
    F.push_back(Pattern[static_cast<std::size_t>(i) % Pattern.size()]);
  return F;
}

// A PNG file as libpng itself reads it: the header fields and the pixels as RGBA.
struct TPngFile {
  int Width = 0;
  int Height = 0;
  int BitDepth = 0;
  int ColorType = -1;
  TPixels Pixels;
};

std::optional<TPngFile> ReadPng(const std::string& Path) {
  const auto Bytes = test::ReadFileBytes(Path);
  // 33 bytes cover the signature and the whole IHDR chunk, whose bit depth and colour type sit at
  // bytes 24 and 25; they are read raw because the simplified API reports only the format it
  // converts to.
  if (Bytes.size() < 33 || png_sig_cmp(Bytes.data(), 0, 8) != 0) return std::nullopt;
  TPngFile P;
  P.BitDepth = Bytes[24];
  P.ColorType = Bytes[25];
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&Image, Bytes.data(), Bytes.size())) return std::nullopt;
  // Setting RGBA after begin_read has libpng convert any colour type to 8-bit RGBA, so the pixels
  // compare directly with a PAM.
  Image.format = PNG_FORMAT_RGBA;
  P.Width = static_cast<int>(Image.width);
  P.Height = static_cast<int>(Image.height);
  P.Pixels.resize(PNG_IMAGE_SIZE(Image));
  // Row stride 0 asks for the natural stride; RGBA output needs neither a background nor a colour
  // map.
  if (!png_image_finish_read(&Image, nullptr, P.Pixels.data(), 0, nullptr)) return std::nullopt;
  return P;
}

// A small JSON reader for the tests: checks the syntax of the whole text and flattens it into path →
// value ("properties.SampleBits" → "8", "frame-rects.1.left" → "5"), strings unescaped, numbers as
// written. An array of numbers also appears whole, its values joined by spaces.
class TJson {
public:
  // The whole text must be one value followed only by whitespace; any syntax error throws
  // runtime_error with the offset where parsing stopped.
  explicit TJson(std::string Text) : S(std::move(Text)) {
    Value("");
    Space();
    if (Pos != S.size()) Fail("text after the value");
  }
  // Maps each path to its value; a top-level scalar gets the path "", and objects add no entry of
  // their own.
  std::map<std::string, std::string> Values;

private:
  std::string S;
  std::size_t Pos = 0;

  [[noreturn]] void Fail(const std::string& What) {
    throw std::runtime_error("JSON: " + What + " at " + std::to_string(Pos));
  }
  void Space() {
    while (Pos < S.size() && (S[Pos] == ' ' || S[Pos] == '\n' || S[Pos] == '\t' || S[Pos] == '\r'))
      ++Pos;
  }
  void Expect(char C) {
    Space();
    if (Pos >= S.size() || S[Pos] != C) Fail(std::string("expected ") + C);
    ++Pos;
  }
  static std::string Join(const std::string& Path, const std::string& Key) {
    return Path.empty() ? Key : Path + "." + Key;
  }
  std::string String() {
    Expect('"');
    std::string Out;
    while (true) {
      if (Pos >= S.size()) Fail("unterminated string");
      // The char is read as unsigned so that bytes of 0x80 and above are not taken for control
      // characters below 0x20.
      const auto C = static_cast<unsigned char>(S[Pos++]);
      if (C == '"') return Out;
      if (C < 0x20) Fail("control character in a string");
      if (C != '\\') {
        Out += static_cast<char>(C);
        continue;
      }
      if (Pos >= S.size()) Fail("unterminated escape");
      const char E = S[Pos++];
      // Simple and Meaning line up position by position, so the index of E in one gives its
      // character in the other.
      const std::string Simple = "\"\\/bfnrt", Meaning = "\"\\/\b\f\n\r\t";
      if (const auto K = Simple.find(E); K != std::string::npos) {
        Out += Meaning[K];
      } else if (E == 'u' && Pos + 4 <= S.size()) {
        const unsigned Code = static_cast<unsigned>(std::stoul(S.substr(Pos, 4), nullptr, 16));
        Pos += 4;
        // Surrogate halves are refused instead of being paired, so any character above U+FFFF
        // fails the parse.
        if (Code >= 0xD800 && Code <= 0xDFFF) Fail("surrogates are not expected here");
        if (Code < 0x80) {
          Out += static_cast<char>(Code);
        } else if (Code < 0x800) {
          Out += static_cast<char>(0xC0 | (Code >> 6));
          Out += static_cast<char>(0x80 | (Code & 0x3F));
        } else {
          Out += static_cast<char>(0xE0 | (Code >> 12));
          Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
          Out += static_cast<char>(0x80 | (Code & 0x3F));
        }
      } else {
        Fail("bad escape");
      }
    }
  }
  // Parses one value at Path; returns its text when it is a number.
  std::optional<std::string> Value(const std::string& Path) {
    Space();
    if (Pos >= S.size()) Fail("missing value");
    const char C = S[Pos];
    if (C == '{') {
      ++Pos;
      Space();
      if (Pos < S.size() && S[Pos] == '}') {
        ++Pos;
        return std::nullopt;
      }
      // The loop condition consumes the comma with ++Pos, which is always nonzero and so true; a
      // trailing comma before } makes String fail on the missing quote.
      do {
        const std::string Key = String();
        Expect(':');
        // Nested keys are joined with dots, so the SampleBits key inside the properties object
        // becomes properties.SampleBits.
        Value(Join(Path, Key));
        Space();
      } while (Pos < S.size() && S[Pos] == ',' && ++Pos);
      Expect('}');
      return std::nullopt;
    }
    if (C == '[') {
      ++Pos;
      Space();
      std::string Numbers;
      bool AllNumbers = true;
      int Index = 0;
      if (Pos < S.size() && S[Pos] == ']') {
        ++Pos;
      } else {
        do {
          // Elements get the paths Path.0, Path.1 and so on; a number element returns its text so
          // the array can also be recorded whole.
          auto Number = Value(Join(Path, std::to_string(Index++)));
          AllNumbers = AllNumbers && Number;
          if (Number) Numbers += (Numbers.empty() ? "" : " ") + *Number;
          Space();
        } while (Pos < S.size() && S[Pos] == ',' && ++Pos);
        Expect(']');
      }
      // [1, 2, 3] also stores "1 2 3" at the array's own path, and an empty array stores ""; an
      // array holding any non-number adds nothing there.
      if (AllNumbers) Values[Path] = Numbers;
      return std::nullopt;
    }
    if (C == '"') {
      Values[Path] = String();
      return std::nullopt;
    }
    // Literals match by prefix only, so in "trueX" the X is left over and rejected by the caller's
    // next check.
    for (const char* Word : {"true", "false", "null"})
      if (S.compare(Pos, std::strlen(Word), Word) == 0) {
        Pos += std::strlen(Word);
        Values[Path] = Word;
        return std::nullopt;
      }
    const std::size_t Start = Pos;
    if (Pos < S.size() && S[Pos] == '-') ++Pos;
    // A number is taken as any run of digits, signs, dots and exponent letters; it is only checked
    // to end on a digit, and its text is kept as written, such as "1.50".
    while (Pos < S.size() && (std::isdigit(static_cast<unsigned char>(S[Pos])) || S[Pos] == '.' ||
                              S[Pos] == 'e' || S[Pos] == 'E' || S[Pos] == '+' || S[Pos] == '-'))
      ++Pos;
    if (Pos == Start || !std::isdigit(static_cast<unsigned char>(S[Pos - 1]))) Fail("bad value");
    // The assignment returns the stored text, which tells an enclosing array that this element was
    // a number.
    return Values[Path] = S.substr(Start, Pos - Start);
  }
};

class DecodeOutput : public ::testing::Test {
protected:
  void SetUp() override { Dir = test::MakeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  std::string Write(const std::string& Name, const std::vector<std::uint8_t>& Bytes) {
    const std::string Path = Dir + "/" + Name;
    test::WriteFileBytes(Path, Bytes);
    return Path;
  }
  std::string Dir;
};

TEST_F(DecodeOutput, PngHoldsThePixelsOfThePamWithAlphaOnlyWhenNeeded) {
  // Every alpha is 255, so even the 32-bit Targa of these pixels must give an RGB PNG.
  const TPixels Opaque = {255, 0,  0,  255, 0,  255, 0,  255, 0,  0,  255, 255,
                          10,  20, 30, 255, 40, 50,  60, 255, 70, 80, 90,  255};
  // Alpha values of 128, 0, 1 and 254 mean the alpha channel is needed, so an RGBA PNG is
  // expected.
  const TPixels Translucent = {255, 0,  0,  255, 0,  255, 0,  128, 0,  0,  255, 0,
                               10,  20, 30, 1,   40, 50,  60, 255, 70, 80, 90,  254};
  // The grey map also expects colour type RGB, not a grey PNG.
  struct Case {
    std::string Name;
    std::vector<std::uint8_t> File;
    int ColorType;
  } Cases[] = {
      {"rgb24.tga", Targa(3, 2, 24, Opaque), PNG_COLOR_TYPE_RGB},
      {"opaque32.tga", Targa(3, 2, 32, Opaque), PNG_COLOR_TYPE_RGB},
      {"alpha32.tga", Targa(3, 2, 32, Translucent), PNG_COLOR_TYPE_RGB_ALPHA},
      {"gray.pgm", GrayMap(5, 3, {0, 60, 120, 255}), PNG_COLOR_TYPE_RGB},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string In = Write(C.Name, C.File);
    const auto Png = RunDecodeTool(Quoted(In) + " " + Quoted(Dir + "/out.png"));
    ASSERT_EQ(Png.Exit, 0) << Png.Out;
    // The PAM decoded from the same input is the reference for the PNG, pixel by pixel.
    ASSERT_EQ(RunDecodeTool(Quoted(In) + " " + Quoted(Dir + "/out.pam")).Exit, 0);
    const auto Pam = test::ReadPAM(Dir + "/out.pam");
    const auto File = ReadPng(Dir + "/out.png");
    ASSERT_TRUE(Pam && File);
    // Bit depth and colour type come from the raw IHDR, not from libpng's conversion.
    EXPECT_EQ(File->BitDepth, 8);
    EXPECT_EQ(File->ColorType, C.ColorType);
    EXPECT_EQ(File->Width, Pam->Width);
    EXPECT_EQ(File->Height, Pam->Height);
    EXPECT_EQ(File->Pixels, Pam->Pixels);

    // Our own PNG reader agrees, so a PNG written by the tool loads back in the viewer unchanged.
    ASSERT_EQ(RunDecodeTool(Quoted(Dir + "/out.png") + " " + Quoted(Dir + "/again.pam")).Exit, 0);
    const auto Again = test::ReadPAM(Dir + "/again.pam");
    ASSERT_TRUE(Again);
    EXPECT_EQ(Again->Pixels, Pam->Pixels);
  }
}

TEST_F(DecodeOutput, ThumbnailsKeepTheAspectAndAreNeverEnlarged) {
  struct Case {
    int Width, Height, Size, ExpectWidth, ExpectHeight;
  } Cases[] = {
      {300, 200, 128, 128, 85}, {200, 300, 128, 85, 128}, {40, 30, 128, 40, 30}, {128, 64, 128, 128, 64},
      {1000, 1, 16, 16, 1},     {1, 1000, 16, 1, 16},     {3, 1, 2, 2, 1},       {7, 7, 1, 1, 1},
  };
  // The longer side becomes Size and the shorter one is scaled to match: 300 x 200 at 128 gives 85
  // for 85.33. Images already within Size keep their size (40 x 30), and a side never drops below
  // one pixel (3 x 1 at 2, 1000 x 1 at 16).
  for (const Case& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Width) + "x" + std::to_string(C.Height) + " at " + std::to_string(C.Size));
    const std::string In = Write("in.pgm", GrayMap(C.Width, C.Height));
    const auto R = RunDecodeTool("--thumbnail " + std::to_string(C.Size) + " " + Quoted(In) + " " +
                                 Quoted(Dir + "/thumb.png"));
    ASSERT_EQ(R.Exit, 0) << R.Out;
    const auto File = ReadPng(Dir + "/thumb.png");
    ASSERT_TRUE(File);
    EXPECT_EQ(File->Width, C.ExpectWidth);
    EXPECT_EQ(File->Height, C.ExpectHeight);
    // Every source sample is 7, so any averaging must still give 7 in the first red sample.
    EXPECT_EQ(File->Pixels[0], 7);
  }
}

TEST_F(DecodeOutput, ThumbnailPixelsAverageTheAreaTheyCover) {
  // An opaque red pixel beside a fully transparent blue one: weighted by alpha the colour stays
  // pure red, while alpha (255 + 0) / 2 = 127.5 comes out as 128.
  const TPixels RedAndClear = {255, 0, 0, 255, 0, 0, 255, 0};
  struct Case {
    std::string Name;
    std::vector<std::uint8_t> File;
    int Size;
    TPixels Expect;
  } Cases[] = {
      // Three pixels into two: each output pixel covers one and a half source pixels.
      {"thirds.pgm", GrayMap(3, 1, {0, 90, 180}), 2, {30, 30, 30, 255, 150, 150, 150, 255}},
      // Two by two blocks.
      {"blocks.pgm",
       GrayMap(4, 2, {0, 100, 10, 30, 200, 60, 90, 255}),
       2,
       {90, 90, 90, 255, 96, 96, 96, 255}},
      // A transparent pixel adds no colour, only transparency.
      {"clear.tga", Targa(2, 1, 32, RedAndClear), 1, {255, 0, 0, 128}},
  };
  // For thirds, the first output pixel is (0 + 90 * 0.5) / 1.5 = 30 and the second (90 * 0.5 +
  // 180) / 1.5 = 150; for blocks, (0 + 100 + 200 + 60) / 4 = 90 and (10 + 30 + 90 + 255) / 4 =
  // 96.25, shown as 96.
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string In = Write(C.Name, C.File);
    const auto R = RunDecodeTool("--thumbnail " + std::to_string(C.Size) + " " + Quoted(In) + " " +
                                 Quoted(Dir + "/thumb.pam"));
    ASSERT_EQ(R.Exit, 0) << R.Out;
    const auto Thumb = test::ReadPAM(Dir + "/thumb.pam");
    ASSERT_TRUE(Thumb);
    EXPECT_EQ(Thumb->Pixels, C.Expect);
  }
}

TEST_F(DecodeOutput, ThumbnailsRefuseHugeClaimsAtOnce) {
  // 100 megapixels: under the tool's usual limit, over the thumbnailer's.
  const std::string Header = "P6\n10000 10000\n255\n";
  const std::string In = Write("huge.ppm", std::vector<std::uint8_t>(Header.begin(), Header.end()));
  const auto Thumb = RunDecodeTool("--thumbnail 256 " + Quoted(In) + " " + Quoted(Dir + "/t.png"));
  EXPECT_EQ(Thumb.Exit, 1);
  EXPECT_NE(Thumb.Out.find("Image too large"), std::string::npos) << Thumb.Out;
  // A refused claim must leave no output file behind.
  EXPECT_FALSE(std::filesystem::exists(Dir + "/t.png"));

  // With the limit raised above the claim, the load is attempted and fails on the missing data
  // instead, which shows that the first refusal came from the limit.
  const auto Raised =
      RunDecodeTool("--max-pixels 200000000 --thumbnail 256 " + Quoted(In) + " " + Quoted(Dir + "/t.png"));
  EXPECT_EQ(Raised.Exit, 1);
  EXPECT_NE(Raised.Out.find("Stream read error"), std::string::npos) << Raised.Out;
}

// Every key: value line of --info has the same value in the JSON object; Extra lists facts only the
// JSON has.
void ExpectSameFacts(const std::string& Text, const TJson& Json) {
  // Every line of --info must have the form "key: value", or the check stops.
  std::istringstream Lines(Text);
  std::string Line;
  int Checked = 0;
  while (std::getline(Lines, Line)) {
    const auto Colon = Line.find(": ");
    ASSERT_NE(Colon, std::string::npos) << Line;
    std::string Key = Line.substr(0, Colon), Value = Line.substr(Colon + 2);
    if (Key.starts_with("frame ")) {
      // A "frame N" line maps to frame-rects.N.left, top, width and height, rebuilt in the text
      // form; a missing field shows as ?, which fails the comparison.
      const std::string Path = "frame-rects." + Key.substr(6) + ".";
      const auto& V = Json.Values;
      auto At = [&](const char* Name) { return V.count(Path + Name) ? V.at(Path + Name) : "?"; };
      EXPECT_EQ(Value, "left " + At("left") + ", top " + At("top") + ", width " + At("width") + ", height " +
                           At("height"));
      ++Checked;
      continue;
    }
    // The text form adds " bytes" after JpegTableData, while the JSON gives the bare number.
    if (Key == "JpegTableData" && Value.ends_with(" bytes")) Value.resize(Value.size() - 6);
    // Keys found at the top level are used as they are; all other keys are looked up under
    // properties.
    const std::string Path = Json.Values.count(Key) ? Key : "properties." + Key;
    ASSERT_TRUE(Json.Values.count(Path)) << Key;
    EXPECT_EQ(Json.Values.at(Path), Value) << Key;
    ++Checked;
  }
  // Requiring more than three checked facts keeps empty or unparsed output from passing.
  EXPECT_GT(Checked, 3);
}

TEST_F(DecodeOutput, JsonInfoStatesTheSameFactsWithEscapedStrings) {
  using namespace pictoria::tifftest;
  test::TGIFBuilder Gif;
  // The second frame sits at (2, 1) with a size of 3 x 2, hence frame-rects.1.left=2 and
  // frame-rects.1.height=2.
  Gif.Header(8, 6).Image(0, 0, 8, 6, test::TBytes(48, 1)).Image(2, 1, 3, 2, test::TBytes(6, 2)).Trailer();
  // The name mixes quotes, a backslash, a tab, a control character, valid UTF-8 and a lone 0xFF
  // byte; in the expected file value the 0xFF appears as U+FFFD (EF BF BD) and everything else is
  // unchanged.
  const std::string Odd = "odd \"name\" \\ tab\t ctl\x01 caf\xC3\xA9 bad\xFF.ppm";
  struct Case {
    std::string Path;
    std::string Arguments;
    std::vector<std::string> Facts; // path=value pairs the JSON must hold
  } Cases[] = {
      {Write(Odd, {'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 1, 2, 3}),
       "",
       {"file=" + Dir + "/odd \"name\" \\ tab\t ctl\x01 caf\xC3\xA9 bad\xEF\xBF\xBD.ppm", "class=TPPMGraphic",
        "width=1", "properties.SampleBits=8", "properties.IsInterlaced=false", "properties.StripRows="}},
      {Write("anim.gif", Gif.Bytes), "", {"frames=2", "frame-rects.1.left=2", "frame-rects.1.height=2"}},
      {Write("pages.tif", TTiffWriter(true).Build(
                              {Page(2, 1, 8, 1, 1, 1, {{10, 20}}), Page(3, 1, 8, 1, 1, 1, {{30, 40, 50}})})),
       "--frame 1 ",
       {"page=1", "pages=2", "width=3"}},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Path);
    // Standard error is discarded so that only the report itself is compared.
    const auto Text = RunDecodeTool("--info " + C.Arguments + Quoted(C.Path), "2>/dev/null");
    const auto Json = RunDecodeTool("--info --json " + C.Arguments + Quoted(C.Path), "2>/dev/null");
    ASSERT_EQ(Text.Exit, 0) << Text.Out;
    ASSERT_EQ(Json.Exit, 0) << Json.Out;
    std::optional<TJson> Parsed;
    try {
      // A parse failure becomes a test failure that shows the raw output.
      Parsed.emplace(Json.Out);
    } catch (const std::exception& E) {
      FAIL() << E.what() << "\n" << Json.Out;
    }
    for (const std::string& Fact : C.Facts) {
      const auto Eq = Fact.find('=');
      const std::string Path = Fact.substr(0, Eq);
      ASSERT_TRUE(Parsed->Values.count(Path)) << Path << "\n" << Json.Out;
      EXPECT_EQ(Parsed->Values.at(Path), Fact.substr(Eq + 1)) << Path;
    }
    ExpectSameFacts(Text.Out, *Parsed);
  }
  // --json alone implies --info.
  const auto Alone = RunDecodeTool("--json " + Quoted(Dir + "/anim.gif"), "2>/dev/null");
  EXPECT_EQ(Alone.Exit, 0);
  EXPECT_EQ(Alone.Out.substr(0, 2), "{\n");
}

TEST_F(DecodeOutput, HelpVersionAndUsageErrorsHaveTheirExitCodes) {
  const std::string In = Quoted(Write("in.pgm", GrayMap(2, 2)));
  struct Case {
    std::string Arguments;
    int Exit;
    // starts_with an empty Stdout accepts any output, so the cases with a non-zero exit then
    // require the output to be empty.
    const char* Stdout; // what standard output starts with
  } Cases[] = {
      {"--help", 0, "usage: pictoria-decode"},
      {"--version", 0, "pictoria-decode "},
      {"--help --bogus", 2, ""},
      {"--thumbnail 0 " + In + " out.png", 2, ""},
      {"--thumbnail x " + In + " out.png", 2, ""},
      {"--thumbnail 64 " + In, 2, ""},
      {"--thumbnail", 2, ""},
      {In + " out.bmp", 2, ""},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Arguments);
    const auto R = RunDecodeTool(C.Arguments, "2>/dev/null");
    EXPECT_EQ(R.Exit, C.Exit);
    EXPECT_TRUE(R.Out.starts_with(C.Stdout)) << R.Out;
    if (C.Exit != 0) {
      // Nothing on standard output; usage errors explain themselves on standard error.
      EXPECT_EQ(R.Out, "");
      // Run again without discarding standard error; the captured output must then contain the
      // usage text.
      EXPECT_NE(RunDecodeTool(C.Arguments).Out.find("usage:"), std::string::npos);
    }
  }
  const auto Help = RunDecodeTool("--help");
  for (const char* Option : {"--info", "--json", "--thumbnail", "--frame", "--max-pixels", "--version"})
    EXPECT_NE(Help.Out.find(Option), std::string::npos) << Option;
}

TEST_F(DecodeOutput, DoubleDashEndsTheOptions) {
  Write("-dash.pgm", GrayMap(2, 1));
  const auto Previous = std::filesystem::current_path();
  // Running in Dir lets relative names that begin with dashes reach the tool, and the previous
  // folder is restored before any ASSERT can return.
  std::filesystem::current_path(Dir);
  // After --, both -dash.pgm and --out.png are taken as file names rather than options.
  const auto R = RunDecodeTool("-- -dash.pgm --out.png");
  std::filesystem::current_path(Previous);
  ASSERT_EQ(R.Exit, 0) << R.Out;
  const auto File = ReadPng(Dir + "/--out.png");
  ASSERT_TRUE(File);
  EXPECT_EQ(File->Width, 2);
}

} // namespace
