// pictoria-decode: loads an image file the way the viewer does and prints or writes the result.
#include "formats/Registration.h"
#include "gif/GIFImage.h"
#include "graphics/DorazadEr.h"
#include "graphics/readers/Tiff.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/Picture.h"
#include "platform/Warnings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

using namespace pictoria;

namespace {

const char* Usage =
    "usage: pictoria-decode [--info] [--progress] [--frame N] [--max-pixels N] INPUT [OUTPUT]\n"
    "  OUTPUT ending in .pam gets RGBA (P7), ending in .ppm gets RGB (P6).\n";

struct TOptions {
  bool Info = false;
  bool ShowProgress = false;
  int Frame = 0;
  std::optional<std::uint64_t> MaxPixels;
  std::string Input;
  std::string Output;
};

bool ParseNumber(const char* Text, std::uint64_t& Value) {
  if (!Text || !*Text) return false;
  char* End = nullptr;
  errno = 0;
  unsigned long long V = std::strtoull(Text, &End, 10);
  if (errno != 0 || *End != '\0' || Text[0] == '-') return false;
  Value = V;
  return true;
}

bool EndsWith(const std::string& S, const char* Suffix) {
  std::size_t N = std::strlen(Suffix);
  if (S.size() < N) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (std::tolower(static_cast<unsigned char>(S[S.size() - N + i])) != Suffix[i]) return false;
  return true;
}

std::optional<TOptions> ParseArguments(int argc, char** argv) {
  TOptions O;
  int Positional = 0;
  for (int i = 1; i < argc; ++i) {
    std::string A = argv[i];
    std::uint64_t N = 0;
    if (A == "--info")
      O.Info = true;
    else if (A == "--progress")
      O.ShowProgress = true;
    else if (A == "--frame" && i + 1 < argc && ParseNumber(argv[i + 1], N) && N <= 0x7FFFFFFF)
      O.Frame = static_cast<int>(N), ++i;
    else if (A == "--max-pixels" && i + 1 < argc && ParseNumber(argv[i + 1], N))
      O.MaxPixels = N, ++i;
    else if (A.size() > 1 && A[0] == '-' && A != "-")
      return std::nullopt;
    else if (Positional == 0)
      O.Input = A, ++Positional;
    else if (Positional == 1)
      O.Output = A, ++Positional;
    else
      return std::nullopt;
  }
  if (O.Input.empty()) return std::nullopt;
  if (!O.Output.empty() && !EndsWith(O.Output, ".pam") && !EndsWith(O.Output, ".ppm")) return std::nullopt;
  return O;
}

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

const char* PixelFormatName(TPixelFormat F) {
  static const char* Names[] = {"pfDevice", "pf1bit",  "pf4bit",  "pf8bit",  "pf15bit",
                                "pf16bit",  "pf24bit", "pf32bit", "pfCustom"};
  return F <= pfCustom ? Names[F] : "pfCustom";
}

template <typename T> std::string Join(const std::vector<T>& Values) {
  std::string S;
  for (std::size_t i = 0; i < Values.size(); ++i) {
    if (i) S += ' ';
    S += std::to_string(static_cast<unsigned long long>(Values[i]));
  }
  return S;
}

void PrintProperties(const TImageProperties& P) {
  auto Line = [](const char* Key, const std::string& Value) { std::cout << Key << ": " << Value << "\n"; };
  auto Num = [](auto V) { return std::to_string(V); };
  auto Bool = [](bool V) { return std::string(V ? "true" : "false"); };
  Line("FormatVersion", Num(P.FormatVersion));
  Line("Flags", Num(P.Flags.Bits()));
  Line("ImageWidth", Num(P.ImageWidth));
  Line("ImageHeight", Num(P.ImageHeight));
  Line("ColorLayout", Num(static_cast<int>(P.ColorLayout)));
  Line("SampleBits", Num(P.SampleBits));
  Line("SampleCount", Num(P.SampleCount));
  Line("PixelBits", Num(P.PixelBits));
  Line("CompressionKind", Num(static_cast<int>(P.CompressionKind)));
  Line("Gamma", Num(P.Gamma));
  Line("DpiX", Num(P.DpiX));
  Line("DpiY", Num(P.DpiY));
  Line("IsInterlaced", Bool(P.IsInterlaced));
  Line("HasAlphaChannel", Bool(P.HasAlphaChannel));
  Line("FirstIfdOffset", Num(P.FirstIfdOffset));
  Line("PlanarLayout", Num(P.PlanarLayout));
  Line("RowsDone", Num(P.RowsDone));
  Line("TileSizeX", Num(P.TileSizeX));
  Line("TileSizeY", Num(P.TileSizeY));
  Line("LineBytes", Num(P.LineBytes));
  Line("StripRows", Join(P.StripRows));
  Line("ChromaSubsampling", Join(P.ChromaSubsampling));
  Line("JpegTableData", Num(P.JpegTableData.size()) + " bytes");
  Line("StripIndex", Num(P.StripIndex));
  Line("StripTotal", Num(P.StripTotal));
  Line("PredictorKind", Num(P.PredictorKind));
  Line("IsOverview", Bool(P.IsOverview));
  Line("RotationCode", Num(P.RotationCode));
  Line("ImageTotal", Num(P.ImageTotal));
  Line("IsBottomUp", Bool(P.IsBottomUp));
  Line("ChannelCount", Num(P.ChannelCount));
  Line("FilterMethod", Num(P.FilterMethod));
}

void PrintInfo(const TGraphic& G, const std::string& Input) {
  std::cout << "class: " << G.ClassType().Name << "\n";
  std::cout << "width: " << G.Width() << "\n";
  std::cout << "height: " << G.Height() << "\n";
  if (const auto* B = dynamic_cast<const TBitmap*>(&G)) {
    std::cout << "pixel-format: " << PixelFormatName(B->PixelFormat()) << "\n";
    std::cout << "palette-size: " << B->Palette().Count() << "\n";
  }
  if (const auto* R = dynamic_cast<const TDorazadErGraphic*>(&G)) PrintProperties(R->Properties());
  if (const auto* Tiff = dynamic_cast<const TTIFFGraphic*>(&G)) {
    TFileStream Stream(Input);
    std::cout << "page: " << Tiff->ImageIndex() << "\n";
    std::cout << "pages: " << const_cast<TTIFFGraphic*>(Tiff)->CountImages(Stream) << "\n";
  }
  if (const auto* Gif = dynamic_cast<const TGIFImage*>(&G)) {
    std::cout << "frames: " << Gif->FrameCount() << "\n";
    for (int i = 0; i < Gif->FrameCount(); ++i) {
      const TGIFSubImage& F = Gif->Frame(i);
      std::cout << "frame " << i << ": left " << F.Left() << ", top " << F.Top() << ", width " << F.Width()
                << ", height " << F.Height() << "\n";
    }
  }
}

// A TIFF page other than the first, loaded by a graphic of its own (the picture loads the first page).
std::unique_ptr<TGraphic> LoadPage(const std::string& Input, int Page, const TProgressEvent& OnProgress) {
  const TGraphicClass* Class = TPicture::FindGraphicClass(TPicture::ExtensionOf(Input));
  if (Page == 0 || !Class || !Class->Create || !Class->InheritsFrom(TTIFFGraphic::Class)) return nullptr;
  std::unique_ptr<TGraphic> G = Class->Create();
  auto& Tiff = static_cast<TTIFFGraphic&>(*G);
  Tiff.SetImageIndex(Page);
  Tiff.OnProgress = OnProgress;
  try {
    Tiff.LoadFromFile(Input);
  } catch (const EInvalidGraphic&) {
    TFileStream Stream(Input);
    const int Pages = Tiff.CountImages(Stream);
    if (Page >= Pages)
      throw EInvalidGraphic("Frame " + std::to_string(Page) + " does not exist; the file has " +
                            std::to_string(Pages) + " page(s).");
    throw;
  }
  return G;
}

// The image to write: frame N on the logical screen for GIF, the picture itself otherwise.
TRGBAImage ImageToWrite(const TGraphic& G, int Frame) {
  if (dynamic_cast<const TTIFFGraphic*>(&G)) return G.ToRGBA(); // the page was chosen when loading
  if (const auto* Gif = dynamic_cast<const TGIFImage*>(&G)) {
    if (Frame >= Gif->FrameCount())
      throw EInvalidGraphic("Frame " + std::to_string(Frame) + " does not exist; the file has " +
                            std::to_string(Gif->FrameCount()) + " frame(s).");
    return Gif->RenderFrameOnScreen(Frame);
  }
  if (Frame != 0)
    throw EInvalidGraphic("Frame " + std::to_string(Frame) + " does not exist; the file has 1 frame.");
  return G.ToRGBA();
}

bool WriteImage(const std::string& Path, const TRGBAImage& Image) {
  std::ofstream Out(Path, std::ios::binary);
  if (!Out) return false;
  std::size_t Pixels = static_cast<std::size_t>(Image.Width) * static_cast<std::size_t>(Image.Height);
  if (EndsWith(Path, ".pam")) {
    Out << "P7\nWIDTH " << Image.Width << "\nHEIGHT " << Image.Height
        << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Out.write(reinterpret_cast<const char*>(Image.Pixels.data()), static_cast<std::streamsize>(Pixels * 4));
  } else {
    Out << "P6\n" << Image.Width << " " << Image.Height << "\n255\n";
    std::vector<std::uint8_t> Rgb(Pixels * 3);
    for (std::size_t i = 0; i < Pixels; ++i)
      std::memcpy(&Rgb[i * 3], &Image.Pixels[i * 4], 3);
    Out.write(reinterpret_cast<const char*>(Rgb.data()), static_cast<std::streamsize>(Rgb.size()));
  }
  return static_cast<bool>(Out);
}

} // namespace

int main(int argc, char** argv) {
  std::optional<TOptions> Options = ParseArguments(argc, argv);
  if (!Options) {
    std::cerr << Usage;
    return 2;
  }
  if (Options->MaxPixels) SetMaxPixels(*Options->MaxPixels);
  SetWarningHandler([](const std::string& Message) { std::cerr << "warning: " << Message << "\n"; });

  TGraphicFormatsScope Formats;
  TPicture Picture;
  if (Options->ShowProgress)
    Picture.OnProgress = [](TGraphic*, TProgressStage Stage, std::uint8_t Percent, bool Redraw, const TRect&,
                            const std::string& Msg) {
      std::cerr << "progress: " << StageName(Stage) << " " << int(Percent) << " "
                << (Redraw ? "redraw" : "no-redraw") << " " << Msg << "\n";
    };

  try {
    std::unique_ptr<TGraphic> Page = LoadPage(Options->Input, Options->Frame, Picture.OnProgress);
    if (!Page) Picture.LoadFromFile(Options->Input);
    TGraphic* G = Page ? Page.get() : Picture.Graphic();
    if (Options->Info) PrintInfo(*G, Options->Input);
    if (!Options->Output.empty()) {
      if (!WriteImage(Options->Output, ImageToWrite(*G, Options->Frame))) {
        std::cerr << "error: cannot write " << Options->Output << "\n";
        return 1;
      }
    }
  } catch (const Exception& E) {
    std::cerr << E.ClassName() << ": " << E.Message() << "\n";
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "EOutOfMemory: Out of memory\n";
    return 1;
  } catch (const std::exception& E) {
    std::cerr << "Exception: " << E.what() << "\n";
    return 1;
  }
  return 0;
}
