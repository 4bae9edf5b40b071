// pictoria-decode: loads an image file the way the viewer does and prints or writes the result.
#include "color/ColorProfile.h"
#include "formats/Pages.h"
#include "formats/Registration.h"
#include "formats/Thumbnail.h"
#include "gif/GIFImage.h"
#include "graphics/DorazadEr.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/Metafile.h"
#include "platform/Picture.h"
#include "platform/Warnings.h"
#include "tools/PngWriter.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#ifndef PICTORIA_VERSION
// Printed by --version; a build that defines no version prints this text instead.
#define PICTORIA_VERSION "unknown"
#endif

using namespace pictoria;

namespace {

// Printed alone, with a hint, on every usage error (exit status 2), and ahead of the help text for
// --help.
const char* Usage = "usage: pictoria-decode [OPTION]... INPUT [OUTPUT]\n"
                    "       pictoria-decode --thumbnail SIZE INPUT OUTPUT.png\n";

// Printed by --help after the usage lines; the option list here must follow what ParseArguments
// accepts.
const char* Help =
    "Loads an image file the way the Pictoria viewer does (by its extension) and prints or writes it.\n"
    "OUTPUT ending in .png gets PNG (RGB, or RGBA when the image has transparent pixels), .pam gets\n"
    "RGBA PAM (P7), .ppm gets RGB (P6).\n"
    "\n"
    "  --info            print what was loaded: class, size, pixel format, image properties\n"
    "  --json            print the --info facts as one JSON object (implies --info)\n"
    "  --progress        print every progress notification to stderr\n"
    "  --frame N         write frame N of a GIF or page N of a TIFF (default 0)\n"
    "  --max-pixels N    refuse images larger than N pixels (default 268435456, with --thumbnail\n"
    "                    67108864)\n"
    "  --thumbnail SIZE  scale the image down so its longest side is SIZE (never enlarged)\n"
    "  --partial         when the file is damaged, still print and write the rows read before the\n"
    "                    damage (the others transparent); the exit status stays 1\n"
    "  --keep-profile    write the decoded colours with the file's RGB colour profile embedded in the\n"
    "                    PNG, instead of converting them to sRGB\n"
    "  --no-orientation  keep the stored order of the pixels instead of turning the image upright by its\n"
    "                    EXIF or TIFF orientation\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "  --                end of options\n"
    "\n"
    "Exit status: 0 on success, 1 when the file cannot be loaded or written, 2 for usage errors.\n";

// The file manager runs the thumbnailer on every file it shows, so a file claiming a huge image must fail
// at once: 64 megapixels (8192 x 8192) covers camera and scanner images.
constexpr std::uint64_t ThumbnailMaxPixels = std::uint64_t(1) << 26;

// What ParseArguments makes of the command line. Json always sets Info too. Frame is a GIF frame
// or a page index. MaxPixels stays empty unless --max-pixels is given; main then uses
// ThumbnailMaxPixels for --thumbnail and otherwise leaves the limit alone.
struct TOptions {
  bool Info = false;
  bool Json = false;
  bool ShowProgress = false;
  bool Help = false;
  bool Version = false;
  bool Partial = false;
  int Frame = 0;
  int Thumbnail = 0; // longest side of the written image; 0 keeps the size
  bool KeepProfile = false;
  bool NoOrientation = false;
  std::optional<std::uint64_t> MaxPixels;
  std::string Input;
  std::string Output;
};

// Reads a whole decimal argument into Value, which is left unchanged on failure. strtoull would
// accept "-1" and turn it into a huge number, so a leading minus is refused. Trailing text ("12x"
// stops End at 'x') and overflow (errno set) also fail.
bool ParseNumber(const char* Text, std::uint64_t& Value) {
  if (!Text || !*Text) return false;
  char* End = nullptr;
  errno = 0;
  unsigned long long V = std::strtoull(Text, &End, 10);
  if (errno != 0 || *End != '\0' || Text[0] == '-') return false;
  Value = V;
  return true;
}

// Compares the tail of S case-insensitively, so "OUT.PNG" matches ".png"; Suffix must be written
// in lower case for a match.
bool EndsWith(const std::string& S, const char* Suffix) {
  std::size_t N = std::strlen(Suffix);
  if (S.size() < N) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (std::tolower(static_cast<unsigned char>(S[S.size() - N + i])) != Suffix[i]) return false;
  return true;
}

// Returns nullopt on any usage error, which main reports with exit status 2. A lone "-" and every
// argument after "--" count as positional, the first being INPUT and the second OUTPUT; a third is
// an error. An option that takes a value consumes the next argument only when that value parses
// and fits; otherwise it falls through to the final else and is rejected, so "--thumbnail 0" is an
// error.
std::optional<TOptions> ParseArguments(int argc, char** argv) {
  TOptions O;
  int Positional = 0;
  bool Options = true;
  for (int i = 1; i < argc; ++i) {
    std::string A = argv[i];
    std::uint64_t N = 0;
    if (!Options || A.size() < 2 || A[0] != '-') {
      if (Positional == 0)
        O.Input = A, ++Positional;
      else if (Positional == 1)
        O.Output = A, ++Positional;
      else
        return std::nullopt;
    } else if (A == "--")
      Options = false;
    else if (A == "--help")
      O.Help = true;
    else if (A == "--version")
      O.Version = true;
    else if (A == "--info")
      O.Info = true;
    else if (A == "--json")
      O.Info = O.Json = true;
    else if (A == "--thumbnail" && i + 1 < argc && ParseNumber(argv[i + 1], N) && N >= 1 && N <= 0x7FFFFFFF)
      O.Thumbnail = static_cast<int>(N), ++i;
    else if (A == "--keep-profile")
      O.KeepProfile = true;
    else if (A == "--no-orientation")
      O.NoOrientation = true;
    else if (A == "--progress")
      O.ShowProgress = true;
    else if (A == "--partial")
      O.Partial = true;
    else if (A == "--frame" && i + 1 < argc && ParseNumber(argv[i + 1], N) && N <= 0x7FFFFFFF)
      O.Frame = static_cast<int>(N), ++i;
    else if (A == "--max-pixels" && i + 1 < argc && ParseNumber(argv[i + 1], N))
      O.MaxPixels = N, ++i;
    else
      return std::nullopt;
  }
  // Help and version skip the checks below, so "--help" needs no INPUT.
  if (O.Help || O.Version) return O;
  if (O.Input.empty()) return std::nullopt;
  // OUTPUT must carry one of the three extensions WriteImage knows, checked in any letter case.
  if (!O.Output.empty() && !EndsWith(O.Output, ".pam") && !EndsWith(O.Output, ".ppm") &&
      !EndsWith(O.Output, ".png"))
    return std::nullopt;
  // A thumbnail is only ever written, so --thumbnail without OUTPUT is a usage error.
  if (O.Thumbnail && O.Output.empty()) return std::nullopt;
  return O;
}

// Label for --progress lines; every stage other than starting and running prints "ending".
const char* StageName(TProgressStage Stage) {
  switch (Stage) {
  case psStarting:
    return "starting";
  case psRunning:
    return "running";
  default:
    return "ending";
  }
}

// Names is indexed by the enumerator's value, so its order must match TPixelFormat from pfDevice
// to pfCustom; any value past pfCustom prints "pfCustom".
const char* PixelFormatName(TPixelFormat F) {
  static const char* Names[] = {"pfDevice", "pf1bit",  "pf4bit",  "pf8bit",  "pf15bit",
                                "pf16bit",  "pf24bit", "pf32bit", "pfCustom"};
  return F <= pfCustom ? Names[F] : "pfCustom";
}

// A string as a JSON string literal: quotes, backslashes and control characters escaped; bytes that are
// not UTF-8 (a file name may have them) become U+FFFD.
std::string JsonString(const std::string& S) {
  std::string J = "\"";
  for (std::size_t i = 0; i < S.size();) {
    const auto C = static_cast<unsigned char>(S[i]);
    // Quote and backslash take a backslash in front.
    if (C == '"' || C == '\\') {
      J += '\\', J += static_cast<char>(C), ++i;
    } else if (C < 0x20 || C == 0x7F) {
      // Indexed by C - 8: 8 is \b, 9 \t, 10 \n, 12 \f and 13 \r; 11 has no short form, so its
      // empty slot is never used.
      static const char* Short[] = {"\\b", "\\t", "\\n", "", "\\f", "\\r"};
      if (C >= 8 && C <= 13 && C != 11) {
        J += Short[C - 8];
      } else {
        char Buf[8];
        std::snprintf(Buf, sizeof Buf, "\\u%04x", C);
        J += Buf;
      }
      ++i;
    } else if (C < 0x80) {
      J += static_cast<char>(C), ++i;
    } else {
      // The length of a well-formed UTF-8 sequence starting here, or 0.
      std::size_t Length = C >= 0xC2 && C <= 0xDF   ? 2
                           : C >= 0xE0 && C <= 0xEF ? 3
                           : C >= 0xF0 && C <= 0xF4 ? 4
                                                    : 0;
      // A sequence cut off by the end of the string is not well-formed.
      if (Length && i + Length <= S.size()) {
        const auto B1 = static_cast<unsigned char>(S[i + 1]);
        // Beyond requiring a continuation byte, the second-byte limits refuse overlong three- and
        // four-byte forms (E0 below A0, F0 below 90), surrogates (ED above 9F) and code points
        // above U+10FFFF (F4 above 8F).
        bool Ok = (B1 & 0xC0) == 0x80 && !(C == 0xE0 && B1 < 0xA0) && !(C == 0xED && B1 > 0x9F) &&
                  !(C == 0xF0 && B1 < 0x90) && !(C == 0xF4 && B1 > 0x8F);
        for (std::size_t k = 2; k < Length; ++k)
          Ok = Ok && (static_cast<unsigned char>(S[i + k]) & 0xC0) == 0x80;
        if (!Ok) Length = 0;
      } else {
        Length = 0;
      }
      if (Length) {
        J.append(S, i, Length), i += Length;
      } else {
        // Each bad byte becomes one U+FFFD and scanning resumes at the next byte; a trailing E2 82
        // thus gives two replacement characters.
        J += "\xEF\xBF\xBD", ++i;
      }
    }
  }
  return J + "\"";
}

// One fact of --info: its name, its text for the key: value lines and its JSON value.
struct TFact {
  // Key is the fact's name; Text is written after "key: "; Json is already JSON-encoded and is
  // inserted verbatim.
  std::string Key;
  std::string Text;
  std::string Json;
};

// Strings are escaped and quoted for JSON.
TFact Fact(std::string Key, const std::string& Value) {
  return {std::move(Key), Value, JsonString(Value)};
}
// true and false are the same words in both outputs.
TFact Fact(std::string Key, bool Value) {
  const char* V = Value ? "true" : "false";
  return {std::move(Key), V, V};
}
// JSON has no NaN or infinity, so those become null there, while the text keeps to_string's
// spelling; finite values print with six decimals.
TFact Fact(std::string Key, float Value) {
  return {std::move(Key), std::to_string(Value), std::isfinite(Value) ? std::to_string(Value) : "null"};
}
// Any integer type, sizes included; the plain bool overload is preferred for bool.
template <typename T> TFact Fact(std::string Key, T Value) requires std::is_integral_v<T> {
  const std::string V = std::to_string(Value);
  return {std::move(Key), V, V};
}
// A list of numbers: space-separated in text, a JSON array otherwise, e.g. {1, 2} gives "1 2" and
// "[1, 2]".
template <typename T> TFact Fact(std::string Key, const std::vector<T>& Values) {
  std::string Text, Json = "[";
  for (std::size_t i = 0; i < Values.size(); ++i) {
    const std::string V = std::to_string(static_cast<unsigned long long>(Values[i]));
    Text += (i ? " " : "") + V;
    Json += (i ? ", " : "") + V;
  }
  return {std::move(Key), Text, Json + "]"};
}

// The reader's properties in a fixed order; enumerations are cast to int so they print as their
// numbers.
std::vector<TFact> PropertyFacts(const TImageProperties& P) {
  // Only the size of the table data is reported, never its bytes.
  TFact JpegTables = Fact("JpegTableData", P.JpegTableData.size());
  JpegTables.Text += " bytes"; // the JSON value is the byte count alone
  return {
      Fact("FormatVersion", P.FormatVersion),
      Fact("Flags", P.Flags.Bits()),
      Fact("ImageWidth", P.ImageWidth),
      Fact("ImageHeight", P.ImageHeight),
      Fact("ColorLayout", static_cast<int>(P.ColorLayout)),
      Fact("SampleBits", static_cast<int>(P.SampleBits)),
      Fact("SampleCount", static_cast<int>(P.SampleCount)),
      Fact("PixelBits", static_cast<int>(P.PixelBits)),
      Fact("CompressionKind", static_cast<int>(P.CompressionKind)),
      Fact("Gamma", P.Gamma),
      Fact("DpiX", P.DpiX),
      Fact("DpiY", P.DpiY),
      Fact("IsInterlaced", P.IsInterlaced),
      Fact("HasAlphaChannel", P.HasAlphaChannel),
      Fact("FirstIfdOffset", P.FirstIfdOffset),
      Fact("PlanarLayout", P.PlanarLayout),
      Fact("RowsDone", P.RowsDone),
      Fact("TileSizeX", P.TileSizeX),
      Fact("TileSizeY", P.TileSizeY),
      Fact("LineBytes", P.LineBytes),
      Fact("StripRows", P.StripRows),
      Fact("ChromaSubsampling", P.ChromaSubsampling),
      JpegTables,
      Fact("StripIndex", P.StripIndex),
      Fact("StripTotal", P.StripTotal),
      Fact("PredictorKind", P.PredictorKind),
      Fact("IsOverview", P.IsOverview),
      Fact("RotationCode", static_cast<int>(P.RotationCode)),
      Fact("ImageTotal", static_cast<int>(P.ImageTotal)),
      Fact("IsBottomUp", P.IsBottomUp),
      Fact("ChannelCount", static_cast<int>(P.ChannelCount)),
      Fact("FilterMethod", static_cast<int>(P.FilterMethod)),
      Fact("SampleFormat", std::string(P.SampleFormat == sfFloat    ? "floating point"
                                       : P.SampleFormat == sfSigned ? "signed integer"
                                                                    : "unsigned integer")),
      Fact("IsLinear", P.IsLinear),
      Fact("IsPremultiplied", P.IsPremultiplied),
  };
}

// What --info reports: facts about the graphic, the reader's properties, pages and GIF frames.
struct TInfo {
  // Always class, width and height; then type-dependent facts.
  std::vector<TFact> Graphic;
  // Filled only for the reader whose properties PropertyFacts lists; otherwise empty, so no
  // "properties" object appears in JSON.
  std::vector<TFact> Properties;
  std::vector<TFact> Pages;
  // Each GIF frame's rectangle, stored as left, top, right and bottom.
  std::vector<TRect> Frames;
  // Set for every GIF, so "frames: 0" is still printed for a GIF without frames.
  bool Animated = false;
};

// Gathers the facts that PrintInfoText and PrintInfoJson both print, so the two outputs hold the
// same data.
TInfo CollectInfo(const TGraphic& G, const std::string& Input) {
  TInfo I;
  I.Graphic = {Fact("class", std::string(G.ClassType().Name)), Fact("width", G.Width()),
               Fact("height", G.Height())};
  if (const auto* B = dynamic_cast<const TBitmap*>(&G)) {
    I.Graphic.push_back(Fact("pixel-format", std::string(PixelFormatName(B->PixelFormat()))));
    I.Graphic.push_back(Fact("palette-size", B->Palette().Count()));
  }
  if (G.PartialLoad()) {
    // A damaged file: the rows that hold what was read.
    I.Graphic.push_back(Fact("partial-first-row", G.PartialRows().First));
    I.Graphic.push_back(Fact("partial-rows", G.PartialRows().Count));
  }
  const TColorFacts& Colour = G.ColorFacts();
  // An embedded profile is reported in preference to the sRGB flag; a profile that cannot be
  // parsed is shown as its problem in parentheses.
  if (!Colour.Profile.empty()) {
    const TProfileInfo Profile = DescribeProfile(Colour.Profile);
    if (Profile.Valid) {
      I.Graphic.push_back(Fact("profile", Profile.Description));
      I.Graphic.push_back(Fact("profile-color-space", Profile.ColorSpace));
      I.Graphic.push_back(Fact("profile-class", Profile.Class));
    } else {
      I.Graphic.push_back(Fact("profile", "(" + Profile.Problem + ")"));
    }
  } else if (Colour.SRGB) {
    I.Graphic.push_back(Fact("profile", std::string("sRGB (sRGB chunk)")));
  }
  // An orientation of 0 is left out.
  if (Colour.Orientation) I.Graphic.push_back(Fact("orientation", static_cast<int>(Colour.Orientation)));
  if (const auto* R = dynamic_cast<const TDorazadErGraphic*>(&G))
    I.Properties = PropertyFacts(R->Properties());
  // Page facts only for graphics that have pages; PageCount takes a non-const graphic, hence the
  // cast.
  if (HasPages(G))
    I.Pages = {Fact("page", LoadedPage(G)), Fact("pages", PageCount(const_cast<TGraphic*>(&G), Input))};
  if (const auto* Gif = dynamic_cast<const TGIFImage*>(&G)) {
    I.Animated = true;
    for (int i = 0; i < Gif->FrameCount(); ++i) {
      const TGIFSubImage& F = Gif->Frame(i);
      I.Frames.push_back(TRect{F.Left(), F.Top(), F.Left() + F.Width(), F.Top() + F.Height()});
    }
  }
  return I;
}

void PrintInfoText(const TInfo& I) {
  // Text order: graphic facts, then properties, then pages, one "key: value" line each, then the
  // frames.
  for (const auto* Facts : {&I.Graphic, &I.Properties, &I.Pages})
    for (const TFact& F : *Facts)
      std::cout << F.Key << ": " << F.Text << "\n";
  if (I.Animated) {
    std::cout << "frames: " << I.Frames.size() << "\n";
    for (std::size_t i = 0; i < I.Frames.size(); ++i) {
      const TRect& R = I.Frames[i];
      std::cout << "frame " << i << ": left " << R.Left << ", top " << R.Top << ", width " << R.Width()
                << ", height " << R.Height() << "\n";
    }
  }
}

// Graphic and page facts share the top level after "file"; the reader's properties go into a
// nested "properties" object and GIF frames into "frame-rects".
void PrintInfoJson(const TInfo& I, const std::string& Input) {
  std::string Out = "{\n  \"file\": " + JsonString(Input);
  for (const auto* Facts : {&I.Graphic, &I.Pages})
    for (const TFact& F : *Facts)
      Out += ",\n  " + JsonString(F.Key) + ": " + F.Json;
  if (!I.Properties.empty()) {
    Out += ",\n  \"properties\": {";
    for (std::size_t i = 0; i < I.Properties.size(); ++i)
      Out += (i ? ",\n    " : "\n    ") + JsonString(I.Properties[i].Key) + ": " + I.Properties[i].Json;
    Out += "\n  }";
  }
  if (I.Animated) {
    Out += ",\n  \"frames\": " + std::to_string(I.Frames.size()) + ",\n  \"frame-rects\": [";
    for (std::size_t i = 0; i < I.Frames.size(); ++i) {
      const TRect& R = I.Frames[i];
      Out += (i ? ",\n    " : "\n    ") + std::string("{\"left\": ") + std::to_string(R.Left) +
             ", \"top\": " + std::to_string(R.Top) + ", \"width\": " + std::to_string(R.Width()) +
             ", \"height\": " + std::to_string(R.Height()) + "}";
    }
    // An empty frame list closes as "[]" on the same line; otherwise the bracket goes on a line of
    // its own.
    Out += I.Frames.empty() ? "]" : "\n  ]";
  }
  std::cout << Out << "\n}\n";
}

// A TIFF page other than the first, loaded by a graphic of its own (the picture loads the first page).
// Page Page of a file of pages; null for page 0 and for other files, which the picture loads.
// A page that fails part-way goes to *Partial when it kept the rows it read.
std::unique_ptr<TGraphic> LoadChosenPage(const std::string& Input, int Page, const TProgressEvent& OnProgress,
                                         std::unique_ptr<TGraphic>* Partial) {
  // Page 0 returns null so that main loads the file through the picture instead.
  if (Page == 0) return nullptr;
  try {
    return LoadPage(Input, Page, OnProgress, Partial);
  } catch (const EInvalidGraphic&) {
    const TGraphicClass* Class = TPicture::FindGraphicClass(TPicture::ExtensionOf(Input));
    std::unique_ptr<TGraphic> Probe = Class->Create();
    const int Pages = PageCount(Probe.get(), Input);
    if (Page >= Pages)
      throw EInvalidGraphic("Frame " + std::to_string(Page) + " does not exist; the file has " +
                            std::to_string(Pages) + " page(s).");
    throw;
  }
}

// Writes Image as PNG, PAM or PPM by the extension of Path; an empty string on success, else the reason.
std::string WriteImage(const std::string& Path, const TRGBAImage& Image,
                       const std::vector<std::uint8_t>* Profile = nullptr, bool Fast = false) {
  // PNG goes through tool::WritePng; PAM and PPM are written here with iostreams.
  if (EndsWith(Path, ".png")) return tool::WritePng(Path, Image, Profile, Fast);
  errno = 0;
  std::ofstream Out(Path, std::ios::binary);
  // A failure that set no errno would read "Success".
  if (!Out) return errno != 0 ? std::strerror(errno) : "cannot create the file";
  // Multiplied as size_t, so the pixel count cannot overflow int.
  std::size_t Pixels = static_cast<std::size_t>(Image.Width) * static_cast<std::size_t>(Image.Height);
  if (EndsWith(Path, ".pam")) {
    Out << "P7\nWIDTH " << Image.Width << "\nHEIGHT " << Image.Height
        << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    // PAM takes the RGBA bytes exactly as they are stored.
    Out.write(reinterpret_cast<const char*>(Image.Pixels.data()), static_cast<std::streamsize>(Pixels * 4));
  } else {
    Out << "P6\n" << Image.Width << " " << Image.Height << "\n255\n";
    // PPM has no alpha: three bytes of each four-byte pixel are copied and the fourth is dropped.
    std::vector<std::uint8_t> Rgb(Pixels * 3);
    for (std::size_t i = 0; i < Pixels; ++i)
      std::memcpy(&Rgb[i * 3], &Image.Pixels[i * 4], 3);
    Out.write(reinterpret_cast<const char*>(Rgb.data()), static_cast<std::streamsize>(Rgb.size()));
  }
  Out.close();
  // Close flushes the stream, so the state is checked after it to catch a failed final write.
  return Out ? "" : "write error";
}

// Prints what --info asks for and writes OUTPUT; 1 when OUTPUT cannot be written.
int Emit(const TOptions& Options, const TGraphic& G) {
  if (Options.Info) {
    const TInfo Info = CollectInfo(G, Options.Input);
    if (Options.Json)
      PrintInfoJson(Info, Options.Input);
    else
      PrintInfoText(Info);
  }
  if (!Options.Output.empty()) {
    // A thumbnail is scaled from frame Frame so that its longest side is Thumbnail; otherwise the
    // frame is written at its own size.
    const TRGBAImage Image =
        Options.Thumbnail ? ThumbnailOf(G, Options.Frame, Options.Thumbnail) : FrameImage(G, Options.Frame);
    // The decoded colours go out with the profile that gives them their meaning, where PNG can carry it.
    const std::vector<std::uint8_t>* Profile = nullptr;
    const TColorFacts& Facts = G.ColorFacts();
    // A profile is embedded only with --keep-profile, when the file has one, the colours were not
    // converted and the output is PNG; PAM and PPM never get one.
    if (Options.KeepProfile && !Facts.Profile.empty() && !Facts.Converted &&
        EndsWith(Options.Output, ".png")) {
      const TProfileInfo Info = DescribeProfile(Facts.Profile);
      // An RGB PNG can carry only an RGB profile; any other profile, or one that cannot be parsed,
      // draws a warning and is left out.
      if (Info.Valid && Info.ColorSpace == "RGB")
        Profile = &Facts.Profile;
      else
        std::cerr << "warning: the file's colour profile ("
                  << (Info.Valid ? Info.ColorSpace + " colours" : Info.Problem)
                  << ") cannot be embedded in an RGB PNG; written without it\n";
    }
    // Thumbnails use the PNG writer's fast mode.
    const std::string Error = WriteImage(Options.Output, Image, Profile, Options.Thumbnail != 0);
    if (!Error.empty()) {
      std::cerr << "error: cannot write " << Options.Output << ": " << Error << "\n";
      return 1;
    }
  }
  return 0;
}

} // namespace

// Exit status: 2 for usage errors, 1 when loading or writing fails, otherwise Emit's result.
int main(int argc, char** argv) {
  std::optional<TOptions> Options = ParseArguments(argc, argv);
  if (!Options) {
    std::cerr << Usage << "Try 'pictoria-decode --help' for more information.\n";
    return 2;
  }
  if (Options->Help) {
    std::cout << Usage << "\n" << Help;
    return 0;
  }
  if (Options->Version) {
    std::cout << "pictoria-decode " << PICTORIA_VERSION << "\n";
    return 0;
  }
  // An explicit --max-pixels wins over the tighter thumbnail limit.
  if (Options->MaxPixels)
    SetMaxPixels(*Options->MaxPixels);
  else if (Options->Thumbnail)
    SetMaxPixels(ThumbnailMaxPixels);
  // Library warnings go to stderr, so stdout holds only the --info output.
  SetWarningHandler([](const std::string& Message) { std::cerr << "warning: " << Message << "\n"; });
  // Output is sRGB unless the file's own colours are kept with its profile.
  TColorSettings Colour;
  // Colours are converted to sRGB unless --keep-profile asks to keep the file's own profile.
  Colour.Enabled = !Options->KeepProfile;
  Colour.ApplyOrientation = !Options->NoOrientation;
  SetColorSettings(Colour);

  TGraphicFormatsScope Formats;
  TPicture Picture;
  // One stderr line per notification: stage, percent, whether to redraw, and the message.
  if (Options->ShowProgress)
    Picture.OnProgress = [](TGraphic*, TProgressStage Stage, std::uint8_t Percent, bool Redraw, const TRect&,
                            const std::string& Msg) {
      std::cerr << "progress: " << StageName(Stage) << " " << int(Percent) << " "
                << (Redraw ? "redraw" : "no-redraw") << " " << Msg << "\n";
    };

  // A load that fails part-way may keep the rows it read: --partial prints and writes them too.
  std::unique_ptr<TGraphic> PartialPage;
  // Stays 0 unless Emit fails to write OUTPUT.
  int Status = 0;
  try {
    std::unique_ptr<TGraphic> Page =
        LoadChosenPage(Options->Input, Options->Frame, Picture.OnProgress, &PartialPage);
    // A thumbnail load decodes no more than the thumbnail needs; --info reports the file's own size.
    if (!Page) Picture.LoadFromFile(Options->Input, Options->Info ? 0 : Options->Thumbnail);
    Status = Emit(*Options, Page ? *Page : *Picture.Graphic());
  } catch (const Exception& E) {
    // A partly read page is preferred to the picture's graphic, which holds only page 0.
    TGraphic* Kept = PartialPage ? PartialPage.get() : Picture.Graphic();
    // With --partial the rows read before the damage are still printed and written, but the exit
    // status stays 1; a failure while doing so is reported and does not hide the load error.
    if (Options->Partial && Kept && Kept->PartialLoad()) {
      try {
        Emit(*Options, *Kept);
      } catch (const std::exception& Other) {
        std::cerr << "error: cannot write what was read: " << Other.what() << "\n";
      }
    }
    std::cerr << E.ClassName() << ": " << E.Message() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "EOutOfMemory: Out of memory\n";
    return 1;
  } catch (const std::exception& E) {
    std::cerr << "Exception: " << E.what() << "\n";
    return 1;
  }
  return Status;
}
