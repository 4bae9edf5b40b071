// Decodes every corpus file whose extension is registered and checks it against its reference
// decode, or against what the manifest note says (an error, an empty image, a known difference).
#include "color/ColorProfile.h"
#include "formats/Registration.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Picture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <lcms2.h>
#include <map>
#include <set>
#include <sstream>

using namespace pictoria;

namespace {

enum class TExpect { Match, LoadOnly, Error, Empty };

struct TRule {
  TExpect Expect = TExpect::Match;
  int Tolerance = 0;    // per channel
  double MinPsnr = 0;   // > 0: compare RGB by PSNR instead
  double FileGamma = 0; // > 0: the reference is gamma-corrected for display gamma 2.2 first
  bool IgnoreAlpha = false;
  std::string ErrorText; // with Error: a part of the expected message ("" for any)
};

TRule WithinOne() {
  TRule R;
  R.Tolerance = 1;
  return R;
}

TRule GrayOnly() {
  TRule R;
  R.IgnoreAlpha = true;
  return R;
}

TRule Matches() {
  return TRule{};
}

TRule LoadOnly() {
  TRule R;
  R.Expect = TExpect::LoadOnly;
  return R;
}

[[maybe_unused]] TRule ExpectError(const char* Text) {
  TRule R;
  R.Expect = TExpect::Error;
  R.ErrorText = Text;
  return R;
}

// Files whose outcome the manifest note alone does not settle. Keep each entry commented.
const std::map<std::string, TRule> Expectations = {
    // Metafiles are drawn at 96 dpi, their references at 72: the metafile test draws them at the
    // references' size and compares by PSNR (fonts differ).
    {"wmf/drawing.wmf", LoadOnly()},
    {"wmf/clock.wmf", LoadOnly()},
    // Gray documents with alpha show their gray channel, opaque.
    {"psd/testcard_graya8.psd", GrayOnly()},
    // Two-channel multichannel documents show their first channel. The reference does not: it reads
    // the byte counts of one channel only and so takes its pixels from the wrong place.
    {"psd/mch2-8bits.psd", LoadOnly()},
    // 32-bit float channels hold linear values and are shown encoded for display (sRGB); the
    // reference clamps them without encoding, so it only loads. The note predates float support.
    {"psd/32bit5x5.psd", LoadOnly()},
    // The CMYK formula truncates where the reference rounds: one level lower at most.
    {"psd/cmyk8_testcard.psd", WithinOne()},
    // TIFF colour maps hold 16-bit values, reduced to 8 bits by v * 255 div 65535 (truncating).
    {"tiff/palette-1c-4b.tiff", WithinOne()},
    {"tiff/palette-1c-8b.tiff", WithinOne()},
    {"tiff/flower-palette-02.tif", WithinOne()},
    // The CMYK formula truncates where the reference rounds.
    {"tiff/flower-separated-contig-08.tif", WithinOne()},
    // JPEG strips of RGB images are read as RGB; the lossy data may differ by a level.
    {"tiff/hopper_jpg.tif", WithinOne()},
    // Associated alpha: the colours are divided by alpha on load, as the reference does (it
    // truncates where this reader rounds). The note predates the conversion.
    {"tiff/seq-4c-8b-rgba-50969cda.tiff", WithinOne()},
    // A gray image with an alpha sample shows its gray sample, opaque. The reference's grays are
    // not the stored samples (libtiff reads the stored ones, as this reader does), so it only loads.
    {"tiff/minisblack-2c-8b-alpha.tiff", LoadOnly()},
    // Two-dimensional group 3 and group 4 fax strips decode; the notes predate the decoders.
    {"tiff/group3_2d.tif", Matches()},
    {"tiff/group4.tif", Matches()},
    // LZW strips decode; the note predates the decoder.
    {"tiff/blue-purple-pink.lzwcompressed.tiff", Matches()},
    // Tiled images decode; the note predates tile support.
    {"tiff/seq-3c-8b-tiled-8743c999.tiff", Matches()},
    // Old-style JPEG (compression 6) is read through libjpeg, chroma replicated over its block as
    // the reference does; the note predates the support.
    {"tiff/smallliz.tif", Matches()},
    // Without a Compression tag the data is uncompressed, as TIFF defines.
    {"tiff/no_compress.tiff", Matches()},
    // Subsampled uncompressed YCbCr is reconstructed (chroma repeated over its block); there is no
    // reference, so these only have to load.
    {"tiff/dscf0013.tif", LoadOnly()},
    {"tiff/planar-yuv422-jpeg-uncompressed.tif", LoadOnly()},
    // Portable maps scale every sample by their maximum value (v * 255 / maximum, truncated), two bytes
    // a sample above 255; the notes predate that and say the maximum is ignored.
    {"pnm/feep.pgm", Matches()},
    {"pnm/feep16.pgm", Matches()},
    {"pnm/16_bit_binary.pgm", Matches()},
};

struct TEntry {
  std::string Path, Format, Variant, Reference, Note;
};

std::vector<TEntry> ReadManifest(const std::string& Dir) {
  std::vector<TEntry> Entries;
  std::ifstream In(Dir + "/MANIFEST.tsv");
  std::string Line;
  std::getline(In, Line); // header
  while (std::getline(In, Line)) {
    std::vector<std::string> Cols;
    std::stringstream S(Line);
    std::string Col;
    while (std::getline(S, Col, '\t'))
      Cols.push_back(Col);
    Cols.resize(9);
    Entries.push_back({Cols[0], Cols[1], Cols[2], Cols[5], Cols[8]});
  }
  return Entries;
}

bool Has(const std::string& Text, const char* Part) {
  return Text.find(Part) != std::string::npos;
}

// What the manifest note says about a file.
TRule RuleFromNote(const TEntry& E) {
  TRule R;
  const std::string& N = E.Note;
  if (Has(N, "Pictoria rejects") || Has(N, "should report an error") || Has(N, "expect an error") ||
      Has(N, "expect a load error") || Has(N, "Pictoria should reject") || Has(N, "Pictoria raises") ||
      Has(N, "corrupt, no reference")) {
    R.Expect = TExpect::Error;
    if (Has(N, "rejects with \"not supported\"")) R.ErrorText = "not supported";
    return R;
  }
  if (Has(N, "empty bitmap")) {
    R.Expect = TExpect::Empty;
    return R;
  }
  if (Has(N, "differ by a few levels")) {
    R.MinPsnr = 40;
    return R;
  }
  if (Has(N, "may differ by 1")) R.Tolerance = 1;
  if (Has(N, "drops alpha") || Has(N, "does not apply it")) R.IgnoreAlpha = true;
  std::size_t G = N.find("gAMA ");
  if (G != std::string::npos) {
    R.FileGamma = std::atof(N.c_str() + G + 5) / 100000.0;
    return R;
  }
  if (Has(N, "differs") || Has(N, "may differ") || Has(N, "colours differ") || Has(N, "small differences") ||
      Has(N, "loosely") || Has(N, "does not reconstruct") || Has(N, "probably outside") ||
      Has(N, "not among Pictoria") || Has(N, "applies gamma") || Has(N, "un-premultiplied"))
    R.Expect = TExpect::LoadOnly;
  if (E.Reference == "none" && R.Expect == TExpect::Match) R.Expect = TExpect::LoadOnly;
  return R;
}

// The display value the reader produces for an 8-bit value under the file's gamma.
int GammaCorrected(int V, double FileGamma) {
  double E = 1.0 / (FileGamma * 2.2);
  return static_cast<int>(std::nearbyint(std::pow(V / 255.0, E) * 255.0));
}

// The references are decoded without colour management. Where the load converted the file's colours,
// the reference is converted from the same colour facts with Little CMS's exact pipeline; false where
// that cannot be done (CMYK references are already RGB by the plain formula).
bool ConvertReference(const TColorFacts& F, TRGBAImage& Ref) {
  cmsHPROFILE Source = nullptr;
  if (!F.Profile.empty()) {
    Source = cmsOpenProfileFromMem(F.Profile.data(), static_cast<cmsUInt32Number>(F.Profile.size()));
  } else if (F.SRGB) {
    Source = cmsCreate_sRGBProfile();
  } else if (F.Gamma > 0 && F.HasChromaticities) {
    const float* C = F.Chromaticities;
    cmsCIExyY White{C[0], C[1], 1.0};
    cmsCIExyYTRIPLE Primaries{{C[2], C[3], 1.0}, {C[4], C[5], 1.0}, {C[6], C[7], 1.0}};
    cmsToneCurve* Curve = cmsBuildGamma(nullptr, 1.0 / F.Gamma);
    cmsToneCurve* Curves[3] = {Curve, Curve, Curve};
    Source = cmsCreateRGBProfile(&White, &Primaries, Curves);
    cmsFreeToneCurve(Curve);
  }
  if (!Source) return false;
  const cmsColorSpaceSignature Space = cmsGetColorSpace(Source);
  bool Done = false;
  if (Space == cmsSigRgbData || Space == cmsSigGrayData) {
    cmsHPROFILE SRGB = cmsCreate_sRGBProfile();
    const cmsUInt32Number Intent =
        cmsGetDeviceClass(Source) == cmsSigOutputClass ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC;
    // Gray references hold three equal samples; the first is the gray level.
    const cmsUInt32Number In = Space == cmsSigGrayData
                                   ? (COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3))
                                   : TYPE_RGBA_8;
    cmsHTRANSFORM T =
        cmsCreateTransform(Source, In, SRGB, TYPE_RGBA_8, Intent, cmsFLAGS_NOOPTIMIZE | cmsFLAGS_COPY_ALPHA);
    if (T) {
      cmsDoTransform(T, Ref.Pixels.data(), Ref.Pixels.data(),
                     static_cast<cmsUInt32Number>(Ref.Pixels.size() / 4));
      cmsDeleteTransform(T);
      Done = true;
    }
    cmsCloseProfile(SRGB);
  }
  cmsCloseProfile(Source);
  return Done;
}

std::string Compare(const TRGBAImage& Got, const TRGBAImage& Ref, const TRule& R) {
  if (Got.Width != Ref.Width || Got.Height != Ref.Height)
    return "size " + std::to_string(Got.Width) + "x" + std::to_string(Got.Height) + ", reference " +
           std::to_string(Ref.Width) + "x" + std::to_string(Ref.Height);
  std::size_t N = Got.Pixels.size();
  if (R.MinPsnr > 0) {
    double Sum = 0;
    std::size_t Count = 0;
    for (std::size_t i = 0; i < N; ++i) {
      if (i % 4 == 3) continue;
      double D = double(Got.Pixels[i]) - double(Ref.Pixels[i]);
      Sum += D * D;
      ++Count;
    }
    double Mse = Count ? Sum / double(Count) : 0;
    double Psnr = Mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / Mse);
    return Psnr >= R.MinPsnr ? "" : "PSNR " + std::to_string(Psnr) + " dB";
  }
  std::size_t Bad = 0, First = 0;
  for (std::size_t i = 0; i < N; ++i) {
    bool Alpha = i % 4 == 3;
    // The colour of a pixel that is fully transparent in both is invisible.
    if (!Alpha && !R.IgnoreAlpha && Got.Pixels[i | 3] == 0 && Ref.Pixels[i | 3] == 0) continue;
    if (Alpha && R.IgnoreAlpha) continue;
    int G = Got.Pixels[i], F = Ref.Pixels[i];
    int Low = std::max(F - R.Tolerance, 0), High = std::min(F + R.Tolerance, 255);
    if (R.FileGamma > 0 && !Alpha) {
      Low = GammaCorrected(Low, R.FileGamma);
      High = GammaCorrected(High, R.FileGamma);
      // Rounding of the reader's own 8-bit map.
      Low = std::max(Low - 1, 0);
      High = std::min(High + 1, 255);
    }
    if (G < Low || G > High) {
      if (Bad++ == 0) First = i;
    }
  }
  if (Bad == 0) return "";
  std::size_t Pixel = First / 4;
  return std::to_string(Bad) + " samples differ; first at (" + std::to_string(Pixel % Got.Width) + "," +
         std::to_string(Pixel / Got.Width) + ") channel " + std::to_string(First % 4) + ": got " +
         std::to_string(Got.Pixels[First]) + ", reference " + std::to_string(Ref.Pixels[First]);
}

class Corpus : public ::testing::TestWithParam<std::string> {
protected:
  static void SetUpTestSuite() { InitializeGraphicFormats(); }
  static void TearDownTestSuite() { FinalizeGraphicFormats(); }
};

TEST_P(Corpus, FilesDecodeAsTheirReferenceOrTheirNoteSays) {
  std::string Dir = test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "corpus folder not present";
  int Checked = 0, Unregistered = 0;
  for (const TEntry& E : ReadManifest(Dir)) {
    if (E.Format != GetParam()) continue;
    std::string Path = Dir + "/" + E.Path;
    if (!TPicture::FindGraphicClass(TPicture::ExtensionOf(Path))) {
      ++Unregistered;
      continue;
    }
    ++Checked;
    auto Listed = Expectations.find(E.Path);
    TRule R = Listed != Expectations.end() ? Listed->second : RuleFromNote(E);
    SCOPED_TRACE(E.Path + " (" + E.Variant + ")");
    TPicture Picture;
    try {
      Picture.LoadFromFile(Path);
    } catch (const Exception& X) {
      if (R.Expect != TExpect::Error)
        ADD_FAILURE() << E.Path << ": " << X.ClassName() << ": " << X.Message();
      else if (!R.ErrorText.empty() && !Has(X.Message(), R.ErrorText.c_str()))
        ADD_FAILURE() << E.Path << ": expected an error with \"" << R.ErrorText << "\", got " << X.Message();
      continue;
    }
    TGraphic* G = Picture.Graphic();
    ASSERT_NE(G, nullptr);
    TRGBAImage Got = G->ToRGBA();
    switch (R.Expect) {
    case TExpect::Error:
      ADD_FAILURE() << E.Path << ": loaded, but an error was expected";
      break;
    case TExpect::Empty:
      EXPECT_TRUE(G->Empty()) << E.Path << ": expected an empty image";
      break;
    case TExpect::LoadOnly:
      EXPECT_FALSE(G->Empty()) << E.Path << ": loaded an empty image";
      break;
    case TExpect::Match: {
      auto Ref = test::ReadPAM(Path + ".ref.pam");
      if (!Ref) {
        ADD_FAILURE() << E.Path << ": reference missing";
        break;
      }
      TRule Rule = R;
      // The references keep the stored order; the load turned the image upright.
      if (const int O = G->ColorFacts().Orientation; O >= 2 && O <= 8) {
        TBitmap Turned;
        Turned.SetPixelFormat(pf32bit);
        Turned.SetSize(Ref->Width, Ref->Height);
        for (int y = 0; y < Ref->Height; ++y)
          RGBAToBGRA(Ref->Pixels.data() + std::size_t(y) * Ref->Width * 4, Turned.ScanLine(y),
                     std::size_t(Ref->Width));
        Turned.Reorient(O);
        *Ref = Turned.ToRGBA();
      }
      if (G->ColorFacts().Converted) {
        // Converted through the file's profile: against the reference converted the same way, within
        // rounding; a CMYK reference made by the plain formula says nothing of the colours.
        if (!ConvertReference(G->ColorFacts(), *Ref)) {
          EXPECT_TRUE(Got.Width == Ref->Width && Got.Height == Ref->Height) << E.Path;
          break;
        }
        Rule.Tolerance = std::max(Rule.Tolerance, 2);
        Rule.FileGamma = 0; // the gamma is part of the file's colour facts
      }
      std::string Diff = Compare(Got, *Ref, Rule);
      EXPECT_TRUE(Diff.empty()) << E.Path << ": " << Diff;
      break;
    }
    }
  }
  std::cout << "[ corpus ] " << GetParam() << ": " << Checked << " files checked, " << Unregistered
            << " with an unregistered extension\n";
}

INSTANTIATE_TEST_SUITE_P(Formats, Corpus,
                         ::testing::Values("tga", "tiff", "eps", "png", "psd", "psp", "pcx", "sgi", "pcd",
                                           "pnm", "rla", "cel", "gif", "bmp", "ico", "jpg", "wmf"),
                         [](const ::testing::TestParamInfo<std::string>& Info) { return Info.param; });

} // namespace
