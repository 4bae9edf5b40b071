// Colour management and orientation in the shared load step: files with embedded profiles, made here
// from Little CMS's built-in profiles and the free profiles Debian ships, against Little CMS's own tools
// (tificc, jpgicc) converting the same files; the eight orientations of TIFF and JPEG files.
#include "color/ColorProfile.h"
#include "../readers/TiffTestUtil.h"
#include "formats/Registration.h"
#include "graphics/readers/Tiff.h"
#include "platform/Jpeg.h"
#include "platform/Picture.h"
#include "platform/Warnings.h"
#include "support/JpegFixture.h"
#include "support/TestSupport.h"
#include "support/ThreadedLoad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <jpeglib.h>
#include <lcms2.h>
#include <string>
#include <vector>

using namespace pictoria;
using namespace pictoria::test;
using namespace pictoria::tifftest;

namespace {

const std::string IccDir = "/usr/share/color/icc/";

bool HaveTool(const char* Name) {
  return std::system((std::string("command -v ") + Name + " >/dev/null 2>&1").c_str()) == 0;
}

Bytes SaveProfile(cmsHPROFILE P) {
  cmsUInt32Number Size = 0;
  cmsSaveProfileToMem(P, nullptr, &Size);
  Bytes B(Size);
  cmsSaveProfileToMem(P, B.data(), &Size);
  cmsCloseProfile(P);
  return B;
}

// A print (output class) CMYK profile built with Little CMS: CMYK to Lab by the plain ink formula through
// sRGB, Lab to CMYK by the inverse with full black replacement; tables of 9 and 17 points.
Bytes MakeCMYKProfile() {
  cmsHPROFILE SRGB = cmsCreate_sRGBProfile();
  cmsHPROFILE Lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM ToLab =
      cmsCreateTransform(SRGB, TYPE_RGB_DBL, Lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHTRANSFORM FromLab =
      cmsCreateTransform(Lab, TYPE_Lab_DBL, SRGB, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  struct TCargo {
    cmsHTRANSFORM ToLab, FromLab;
  } Cargo{ToLab, FromLab};

  cmsHPROFILE P = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(P, 4.3);
  cmsSetDeviceClass(P, cmsSigOutputClass);
  cmsSetColorSpace(P, cmsSigCmykData);
  cmsSetPCS(P, cmsSigLabData);
  cmsMLU* Text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(Text, "en", "US", "Pictoria test CMYK");
  cmsWriteTag(P, cmsSigProfileDescriptionTag, Text);
  cmsMLUfree(Text);
  cmsWriteTag(P, cmsSigMediaWhitePointTag, cmsD50_XYZ());

  cmsPipeline* AToB = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* Forward = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(
      Forward,
      [](const cmsUInt16Number In[], cmsUInt16Number Out[], void* C) -> cmsInt32Number {
        const double K = In[3] / 65535.0;
        double Rgb[3], L[3];
        for (int i = 0; i < 3; ++i)
          Rgb[i] = (1 - In[i] / 65535.0) * (1 - K);
        cmsDoTransform(static_cast<TCargo*>(C)->ToLab, Rgb, L, 1);
        cmsCIELab Lab{L[0], L[1], L[2]};
        cmsFloat2LabEncoded(Out, &Lab);
        return 1;
      },
      &Cargo, 0);
  // The A-to-B form asks for curves around the table; identity curves serve.
  cmsPipelineInsertStage(AToB, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(AToB, cmsAT_END, Forward);
  cmsPipelineInsertStage(AToB, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsPipeline* BToA = cmsPipelineAlloc(nullptr, 3, 4);
  cmsStage* Back = cmsStageAllocCLut16bit(nullptr, 17, 3, 4, nullptr);
  cmsStageSampleCLut16bit(
      Back,
      [](const cmsUInt16Number In[], cmsUInt16Number Out[], void* C) -> cmsInt32Number {
        cmsCIELab Lab;
        cmsLabEncoded2Float(&Lab, In);
        double L[3] = {Lab.L, Lab.a, Lab.b}, Rgb[3];
        cmsDoTransform(static_cast<TCargo*>(C)->FromLab, L, Rgb, 1);
        double Max = 0;
        for (double& V : Rgb)
          Max = std::max(Max, V = std::clamp(V, 0.0, 1.0));
        const double K = 1 - Max;
        for (int i = 0; i < 3; ++i)
          Out[i] = static_cast<cmsUInt16Number>(std::lround(K < 1 ? (1 - Rgb[i] - K) / (1 - K) * 65535 : 0));
        Out[3] = static_cast<cmsUInt16Number>(std::lround(K * 65535));
        return 1;
      },
      &Cargo, 0);
  cmsPipelineInsertStage(BToA, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsPipelineInsertStage(BToA, cmsAT_END, Back);
  cmsPipelineInsertStage(BToA, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  for (auto Tag : {cmsSigAToB0Tag, cmsSigAToB1Tag})
    cmsWriteTag(P, Tag, AToB);
  for (auto Tag : {cmsSigBToA0Tag, cmsSigBToA1Tag})
    cmsWriteTag(P, Tag, BToA);
  cmsPipelineFree(AToB);
  cmsPipelineFree(BToA);
  cmsDeleteTransform(ToLab);
  cmsDeleteTransform(FromLab);
  cmsCloseProfile(SRGB);
  cmsCloseProfile(Lab);
  return SaveProfile(P);
}

// Samples of every channel walking through the range, so the conversion is seen across its gamut.
Bytes Samples(int Pixels, int Channels, unsigned Seed) {
  Bytes B(std::size_t(Pixels) * Channels);
  unsigned S = Seed;
  for (std::size_t i = 0; i < B.size(); ++i) {
    S = S * 1103515245u + 12345u;
    B[i] = static_cast<std::uint8_t>((i % 7 == 0) ? (i * 37) & 0xFF : (S >> 16) & 0xFF);
  }
  return B;
}

Bytes TiffWithProfile(int W, int H, int Channels, unsigned Photometric, const Bytes& Pixels,
                      const Bytes& Profile, unsigned Orientation = 0, unsigned Bits = 8) {
  TPage Page = tifftest::Page(W, H, Bits, Channels, Photometric, 1, {Pixels});
  if (!Profile.empty()) Page.Fields[34675] = Undefined(Profile);
  if (Orientation) Page.Fields[274] = Short({Orientation});
  return TTiffWriter(false).Build({Page});
}

// The file loaded as the viewer and the tool load it: by the picture, with the load step after it.
TRGBAImage LoadShown(const std::string& Path) {
  TPicture Picture;
  Picture.LoadFromFile(Path);
  return Picture.Graphic()->ToRGBA();
}

// Mean and maximum CIEDE2000 difference between two sRGB images.
std::pair<double, double> DeltaE(const TRGBAImage& A, const TRGBAImage& B) {
  cmsHPROFILE SRGB = cmsCreate_sRGBProfile();
  cmsHPROFILE Lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM T = cmsCreateTransform(SRGB, TYPE_RGBA_8, Lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  const std::size_t N = A.Pixels.size() / 4;
  std::vector<double> La(N * 3), Lb(N * 3);
  cmsDoTransform(T, A.Pixels.data(), La.data(), static_cast<cmsUInt32Number>(N));
  cmsDoTransform(T, B.Pixels.data(), Lb.data(), static_cast<cmsUInt32Number>(N));
  double Sum = 0, Max = 0;
  for (std::size_t i = 0; i < N; ++i) {
    cmsCIELab X{La[3 * i], La[3 * i + 1], La[3 * i + 2]}, Y{Lb[3 * i], Lb[3 * i + 1], Lb[3 * i + 2]};
    const double D = cmsCIE2000DeltaE(&X, &Y, 1, 1, 1);
    Sum += D;
    Max = std::max(Max, D);
  }
  cmsDeleteTransform(T);
  cmsCloseProfile(SRGB);
  cmsCloseProfile(Lab);
  return {N ? Sum / N : 0, Max};
}

// The raw pixels of a file written by Little CMS's tools (no profile of their own left to convert).
TRGBAImage LoadRaw(const std::string& Path, TGraphic& G) {
  const Bytes File = ReadFileBytes(Path);
  LoadFromBytes(G, File);
  return G.ToRGBA();
}

class ColorProfileTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeGraphicFormats();
    SetColorSettings(TColorSettings{});
    Dir = MakeTempDir();
    Previous = SetWarningHandler([this](const std::string& M) { Warnings.push_back(M); });
  }
  void TearDown() override {
    SetWarningHandler(Previous);
    SetColorSettings(TColorSettings{});
    if (!std::getenv("KEEP_TEST_DIR")) std::filesystem::remove_all(Dir);
  }
  std::string Dir;
  std::vector<std::string> Warnings;
  TWarningHandler Previous;
};

struct TTiffCase {
  const char* Name;
  const char* ProfileFile; // under /usr/share/color/icc, or "" for the profile built here / none
  int Channels;
  unsigned Photometric;
  const char* Intent; // tificc's intent: 0 perceptual, 1 relative colorimetric
  const char* Input;  // tificc's input profile where the file has none
  unsigned Bits = 8;
};

// A gray profile of linear light: its darkest 16-bit levels spread over many 8-bit levels of sRGB, so a
// reduction to 8 bits before the profile shows.
Bytes MakeLinearGrayProfile() {
  cmsToneCurve* Linear = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE P = cmsCreateGrayProfile(cmsD50_xyY(), Linear);
  cmsFreeToneCurve(Linear);
  return SaveProfile(P);
}

TEST_F(ColorProfileTest, TiffAgreesWithTificc) {
  if (!HaveTool("tificc")) GTEST_SKIP() << "tificc (liblcms2-utils) is not installed";
  const TTiffCase Cases[] = {
      {"adobe-rgb", "compatibleWithAdobeRGB1998.icc", 3, 2, "1", ""},
      {"gray", "Gray.icc", 1, 1, "1", ""},
      {"cmyk-print", "", 4, 5, "0", ""},
      {"lab-no-profile", nullptr, 3, 8, "1", " '-i*Lab'"},
      {"adobe-rgb-16", "compatibleWithAdobeRGB1998.icc", 3, 2, "1", "", 16},
      {"gray-linear-16", "linear-gray", 1, 1, "1", "", 16},
      {"gray-linear-16-min-is-white", "linear-gray", 1, 0, "1", "", 16},
  };
  for (const TTiffCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes Profile;
    if (C.ProfileFile && std::string(C.ProfileFile) == "linear-gray") {
      Profile = MakeLinearGrayProfile();
    } else if (C.ProfileFile && *C.ProfileFile) {
      if (!std::filesystem::exists(IccDir + C.ProfileFile))
        GTEST_SKIP() << "icc-profiles-free is not installed";
      Profile = ReadFileBytes(IccDir + C.ProfileFile);
    } else if (C.ProfileFile) {
      Profile = MakeCMYKProfile();
    }
    const int W = 64, H = 32;
    const std::string In = Dir + "/" + C.Name + ".tif", Out = Dir + "/" + C.Name + "-ref.tif";
    // 16-bit samples: the dark end of the range, where the curves are steepest, and the whole range.
    Bytes Pixels = Samples(W * H, C.Channels * (C.Bits / 8), 7);
    if (C.Bits == 16)
      for (std::size_t i = 1; i < Pixels.size() / 2; i += 2)
        Pixels[i] = 0;
    WriteFileBytes(In, TiffWithProfile(W, H, C.Channels, C.Photometric, Pixels, Profile, 0, C.Bits));
    const std::string Command =
        std::string("tificc -c0 -w8 -t") + C.Intent + C.Input + " '" + In + "' '" + Out + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(Command.c_str()), 0) << Command;
    const TRGBAImage Ours = LoadShown(In);
    std::unique_ptr<TGraphic> RefGraphic = TPicture::FindGraphicClass(TPicture::ExtensionOf(Out))->Create();
    const TRGBAImage Ref = LoadRaw(Out, *RefGraphic);
    ASSERT_EQ(Ours.Width, Ref.Width);
    ASSERT_EQ(Ours.Height, Ref.Height);
    const auto [Mean, Max] = DeltaE(Ours, Ref);
    std::printf("%s: mean dE2000 %.3f, max %.3f\n", C.Name, Mean, Max);
    EXPECT_LE(Mean, 1.0);
    EXPECT_LE(Max, 2.0);
    EXPECT_TRUE(Warnings.empty());
  }
}

Bytes JpegWithMarkers(int W, int H, int Components, const Bytes& Pixels, const Bytes& Profile,
                      int Orientation) {
  const auto NoSubsampling = [](jpeg_compress_struct& C) {
    for (int i = 0; i < C.num_components; ++i)
      C.comp_info[i].h_samp_factor = C.comp_info[i].v_samp_factor = 1;
  };
  const auto Markers = [&](jpeg_compress_struct& C) {
    if (Orientation) {
      // EXIF: a little-endian TIFF header and one directory holding the orientation.
      Bytes Exif = {'E', 'x', 'i', 'f', 0,    0,    'I', 'I', 42, 0, 8, 0,
                    0,   0,   1,   0,   0x12, 0x01, 3,   0,   1,  0, 0, 0};
      Exif.insert(Exif.end(), {std::uint8_t(Orientation), 0, 0, 0, 0, 0, 0, 0});
      jpeg_write_marker(&C, JPEG_APP0 + 1, Exif.data(), static_cast<unsigned>(Exif.size()));
    }
    // The profile in segments of at most 1000 bytes, so that it must be put together again.
    const std::size_t Part = 1000, Parts = (Profile.size() + Part - 1) / Part;
    for (std::size_t i = 0; i < Parts; ++i) {
      Bytes M = {
          'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, std::uint8_t(i + 1), std::uint8_t(Parts)};
      M.insert(M.end(), Profile.begin() + i * Part,
               Profile.begin() + std::min(Profile.size(), (i + 1) * Part));
      jpeg_write_marker(&C, JPEG_APP0 + 2, M.data(), static_cast<unsigned>(M.size()));
    }
  };
  return test::CompressJpeg(W, H, Components, Components == 3 ? JCS_RGB : JCS_GRAYSCALE, Pixels, 100,
                            NoSubsampling, Markers);
}

TEST_F(ColorProfileTest, JpegAgreesWithJpgicc) {
  if (!HaveTool("jpgicc")) GTEST_SKIP() << "jpgicc (liblcms2-utils) is not installed";
  if (!std::filesystem::exists(IccDir + "compatibleWithAdobeRGB1998.icc"))
    GTEST_SKIP() << "icc-profiles-free is not installed";
  const Bytes Profile = ReadFileBytes(IccDir + "compatibleWithAdobeRGB1998.icc");
  const int W = 64, H = 32;
  const std::string In = Dir + "/adobe.jpg", Out = Dir + "/adobe-ref.jpg";
  WriteFileBytes(In, JpegWithMarkers(W, H, 3, Samples(W * H, 3, 3), Profile, 0));
  const std::string Command = "jpgicc -t1 -q100 '" + In + "' '" + Out + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(Command.c_str()), 0);
  const TRGBAImage Ours = LoadShown(In);
  std::unique_ptr<TGraphic> RefGraphic = TPicture::FindGraphicClass(TPicture::ExtensionOf(Out))->Create();
  const TRGBAImage Ref = LoadRaw(Out, *RefGraphic);
  // jpgicc compresses its result again; the second JPEG round adds its own small error.
  const auto [Mean, Max] = DeltaE(Ours, Ref);
  std::printf("jpeg adobe-rgb: mean dE2000 %.3f, max %.3f\n", Mean, Max);
  EXPECT_LE(Mean, 1.0);
  EXPECT_LE(Max, 2.0);
}

// JPEG bands converted on worker threads (RGB to the display's colours, CMYK through its profile or the
// plain formula) give the pixels and notifications of the one-thread load, whole and cancelled.
TEST_F(ColorProfileTest, JpegBandsConvertAlikeWithThreads) {
  if (!std::filesystem::exists(IccDir + "compatibleWithAdobeRGB1998.icc"))
    GTEST_SKIP() << "icc-profiles-free is not installed";
  InstallColorManagement();
  const int W = 40, H = 330; // bands of 16 rows, the last one short
  const Bytes Adobe = ReadFileBytes(IccDir + "compatibleWithAdobeRGB1998.icc");
  const Bytes Cmyk = MakeCMYKProfile();
  const auto CmykJpeg = [&](const Bytes& Profile) {
    const auto Markers = [&](jpeg_compress_struct& C) {
      const std::size_t Part = 60000, Parts = (Profile.size() + Part - 1) / Part;
      for (std::size_t i = 0; i < Parts; ++i) {
        Bytes M = {'I',
                   'C',
                   'C',
                   '_',
                   'P',
                   'R',
                   'O',
                   'F',
                   'I',
                   'L',
                   'E',
                   0,
                   std::uint8_t(i + 1),
                   std::uint8_t(Parts)};
        M.insert(M.end(), Profile.begin() + i * Part,
                 Profile.begin() + std::min(Profile.size(), (i + 1) * Part));
        jpeg_write_marker(&C, JPEG_APP0 + 2, M.data(), static_cast<unsigned>(M.size()));
      }
    };
    return test::CompressJpeg(W, H, 4, JCS_CMYK, Samples(W * H, 4, 9), 95, {}, Markers);
  };
  const struct {
    const char* Name;
    Bytes File;
  } Cases[] = {
      {"rgb-adobe", JpegWithMarkers(W, H, 3, Samples(W * H, 3, 5), Adobe, 0)},
      {"cmyk-profile", CmykJpeg(Cmyk)},
      {"cmyk-plain", CmykJpeg({})},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ExpectLoadsAlikeWithThreads<TJPEGImage>(C.File, 4);
  }
  // The profiles were used: the converted pixels differ from those of the plain load.
  TColorSettings Off;
  Off.Enabled = false;
  const auto Plain = [&](const Bytes& File) {
    SetColorSettings(Off);
    const auto L = LoadWithThreads<TJPEGImage>(File, 2);
    SetColorSettings(TColorSettings{});
    return L.Pixels;
  };
  EXPECT_NE(LoadWithThreads<TJPEGImage>(Cases[0].File, 2).Pixels, Plain(Cases[0].File));
  EXPECT_NE(LoadWithThreads<TJPEGImage>(Cases[1].File, 2).Pixels, Plain(Cases[1].File));
}

// TIFF strips decoded on worker threads are converted to the display's colours there: deflate RGB and
// RGBA and JPEG strips with a profile load as with one thread, whole and cancelled, and differ from the
// load without colour management.
TEST_F(ColorProfileTest, TiffStripsConvertAlikeWithThreads) {
  if (!std::filesystem::exists(IccDir + "compatibleWithAdobeRGB1998.icc"))
    GTEST_SKIP() << "icc-profiles-free is not installed";
  InstallColorManagement();
  const Bytes Adobe = ReadFileBytes(IccDir + "compatibleWithAdobeRGB1998.icc");
  const int W = 40, H = 100, Rows = 16;
  const auto Deflated = [&](int Channels) {
    const Bytes Pixels = Samples(W * H, Channels, 13);
    std::vector<Bytes> Strips;
    const std::size_t Row = std::size_t(W) * Channels;
    for (int First = 0; First < H; First += Rows) {
      const int Count = std::min(Rows, H - First);
      Strips.push_back(Deflate(Bytes(Pixels.begin() + std::ptrdiff_t(First * Row),
                                     Pixels.begin() + std::ptrdiff_t((First + Count) * Row))));
    }
    TPage Page = tifftest::Page(W, H, 8, Channels, 2, 8, Strips, Rows);
    if (Channels == 4) Page.Fields[338] = Short({2}); // unassociated alpha
    Page.Fields[34675] = Undefined(Adobe);
    return TTiffWriter(false).Build({Page});
  };
  const auto JpegStrips = [&] {
    const Bytes Pixels = Samples(W * H, 3, 17);
    std::vector<Bytes> Strips;
    const std::size_t Row = std::size_t(W) * 3;
    for (int First = 0; First < H; First += Rows) {
      const int Count = std::min(Rows, H - First);
      const auto RgbInFile = [](jpeg_compress_struct& C) {
        jpeg_set_colorspace(&C, JCS_RGB);
        C.write_JFIF_header = FALSE;
      };
      Strips.push_back(test::CompressJpeg(W, Count, 3, JCS_RGB,
                                          Bytes(Pixels.begin() + std::ptrdiff_t(First * Row),
                                                Pixels.begin() + std::ptrdiff_t((First + Count) * Row)),
                                          95, RgbInFile));
    }
    TPage Page = tifftest::Page(W, H, 8, 3, 2, 7, Strips, Rows);
    Page.Fields[34675] = Undefined(Adobe);
    return TTiffWriter(false).Build({Page});
  };
  const struct {
    const char* Name;
    Bytes File;
  } Cases[] = {{"deflate-rgb", Deflated(3)}, {"deflate-rgba", Deflated(4)}, {"jpeg", JpegStrips()}};
  TColorSettings Off;
  Off.Enabled = false;
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ExpectLoadsAlikeWithThreads<TTIFFGraphic>(C.File, 3);
    const auto Managed = LoadWithThreads<TTIFFGraphic>(C.File, 2);
    EXPECT_EQ(Managed.Error, "");
    SetColorSettings(Off);
    EXPECT_NE(Managed.Pixels, LoadWithThreads<TTIFFGraphic>(C.File, 2).Pixels);
    SetColorSettings(TColorSettings{});
  }
}

// The same pixels and profile in TIFF, PNG (iCCP) and JPEG load to the same colours.
TEST_F(ColorProfileTest, ProfileOfEveryReaderIsApplied) {
  if (!std::filesystem::exists(IccDir + "compatibleWithAdobeRGB1998.icc"))
    GTEST_SKIP() << "icc-profiles-free is not installed";
  const Bytes Profile = ReadFileBytes(IccDir + "compatibleWithAdobeRGB1998.icc");
  const int W = 16, H = 8;
  const Bytes Pixels = Samples(W * H, 3, 11);
  WriteFileBytes(Dir + "/a.tif", TiffWithProfile(W, H, 3, 2, Pixels, Profile));
  WriteFileBytes(Dir + "/plain.tif", TiffWithProfile(W, H, 3, 2, Pixels, {}));
  // PNG: signature, IHDR, iCCP, IDAT, IEND.
  auto Chunk = [](const char* Type, const Bytes& Data) {
    const auto N = static_cast<std::uint32_t>(Data.size());
    Bytes C = Concat({{std::uint8_t(N >> 24), std::uint8_t(N >> 16), std::uint8_t(N >> 8), std::uint8_t(N)},
                      Bytes(Type, Type + 4),
                      Data});
    const uLong Crc =
        crc32(crc32(0, reinterpret_cast<const Bytef*>(Type), 4), Data.data(), uInt(Data.size()));
    for (int s = 24; s >= 0; s -= 8)
      C.push_back(std::uint8_t(Crc >> s));
    return C;
  };
  Bytes Raw;
  for (int y = 0; y < H; ++y) {
    Raw.push_back(0);
    Raw.insert(Raw.end(), Pixels.begin() + y * W * 3, Pixels.begin() + (y + 1) * W * 3);
  }
  Bytes Iccp = {'A', 0, 0};
  const Bytes Packed = Deflate(Profile);
  Iccp.insert(Iccp.end(), Packed.begin(), Packed.end());
  const Bytes Png = Concat({{0x89, 'P', 'N', 'G', 13, 10, 26, 10},
                            Chunk("IHDR", {0, 0, 0, W, 0, 0, 0, H, 8, 2, 0, 0, 0}),
                            Chunk("iCCP", Iccp),
                            Chunk("IDAT", Deflate(Raw)),
                            Chunk("IEND", {})});
  WriteFileBytes(Dir + "/a.png", Png);

  const TRGBAImage Tiff = LoadShown(Dir + "/a.tif"), Plain = LoadShown(Dir + "/plain.tif");
  EXPECT_GT(MaxSampleDifference(Tiff, Plain), 10) << "the profile changed nothing";
  EXPECT_LE(MaxSampleDifference(LoadShown(Dir + "/a.png"), Tiff), 1);

  // With colour management off the decoded values stay as they are.
  TColorSettings Off;
  Off.Enabled = false;
  SetColorSettings(Off);
  EXPECT_EQ(MaxSampleDifference(LoadShown(Dir + "/a.tif"), Plain), 0);
}

TEST_F(ColorProfileTest, BrokenProfileIsIgnoredWithAWarning) {
  const int W = 4, H = 2;
  const Bytes Pixels = Samples(W * H, 3, 5);
  Bytes Broken(300, 0x41);
  WriteFileBytes(Dir + "/broken.tif", TiffWithProfile(W, H, 3, 2, Pixels, Broken));
  WriteFileBytes(Dir + "/plain.tif", TiffWithProfile(W, H, 3, 2, Pixels, {}));
  TRGBAImage Shown;
  ASSERT_NO_THROW(Shown = LoadShown(Dir + "/broken.tif"));
  EXPECT_EQ(MaxSampleDifference(Shown, LoadShown(Dir + "/plain.tif")), 0);
  ASSERT_EQ(Warnings.size(), 1u);
  EXPECT_NE(Warnings[0].find("Colour profile ignored"), std::string::npos);
}

TEST_F(ColorProfileTest, DescribeProfileNamesSpaceAndClass) {
  const TProfileInfo Cmyk = DescribeProfile(MakeCMYKProfile());
  EXPECT_TRUE(Cmyk.Valid);
  EXPECT_EQ(Cmyk.Description, "Pictoria test CMYK");
  EXPECT_EQ(Cmyk.ColorSpace, "CMYK");
  EXPECT_EQ(Cmyk.Class, "output");
  const TProfileInfo Bad = DescribeProfile(Bytes(200, 7));
  EXPECT_FALSE(Bad.Valid);
  EXPECT_FALSE(Bad.Problem.empty());
}

// A 6 x 4 image whose every pixel differs, stored as each orientation says, must show upright.
Bytes Upright(int W, int H) {
  Bytes B(std::size_t(W) * H * 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      std::uint8_t* P = &B[(std::size_t(y) * W + x) * 3];
      P[0] = std::uint8_t(x * 40);
      P[1] = std::uint8_t(y * 60);
      P[2] = std::uint8_t((x + y) % 2 ? 200 : 20);
    }
  return B;
}

// The stored form of an upright W x H image under orientation O (the inverse of what the loader does).
Bytes Stored(const Bytes& Up, int W, int H, int O, int& SW, int& SH) {
  const bool Swap = O >= 5;
  SW = Swap ? H : W;
  SH = Swap ? W : H;
  Bytes S(Up.size());
  for (int y = 0; y < SH; ++y)
    for (int x = 0; x < SW; ++x) {
      // Displayed (dx, dy) of stored (x, y): the orientation's mapping from stored to shown.
      int dx = 0, dy = 0;
      switch (O) {
      case 1:
        dx = x, dy = y;
        break;
      case 2:
        dx = SW - 1 - x, dy = y;
        break;
      case 3:
        dx = SW - 1 - x, dy = SH - 1 - y;
        break;
      case 4:
        dx = x, dy = SH - 1 - y;
        break;
      case 5:
        dx = y, dy = x;
        break;
      case 6:
        dx = SH - 1 - y, dy = x;
        break;
      case 7:
        dx = SH - 1 - y, dy = SW - 1 - x;
        break;
      case 8:
        dx = y, dy = SW - 1 - x;
        break;
      }
      std::memcpy(&S[(std::size_t(y) * SW + x) * 3], &Up[(std::size_t(dy) * W + dx) * 3], 3);
    }
  return S;
}

TEST_F(ColorProfileTest, EightOrientationsShowUpright) {
  // Blocks of 8 x 8 pixels keep the JPEG of the same picture close to it.
  const int W = 48, H = 32;
  Bytes Up(std::size_t(W) * H * 3);
  const Bytes Small = Upright(6, 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      std::memcpy(&Up[(std::size_t(y) * W + x) * 3], &Small[(std::size_t(y / 8) * 6 + x / 8) * 3], 3);
  TRGBAImage Expected{W, H, {}};
  for (std::size_t i = 0; i < Up.size(); i += 3)
    Expected.Pixels.insert(Expected.Pixels.end(), {Up[i], Up[i + 1], Up[i + 2], 255});
  for (int O = 1; O <= 8; ++O) {
    SCOPED_TRACE("orientation " + std::to_string(O));
    int SW = 0, SH = 0;
    const Bytes S = Stored(Up, W, H, O, SW, SH);
    WriteFileBytes(Dir + "/o.tif", TiffWithProfile(SW, SH, 3, 2, S, {}, unsigned(O)));
    WriteFileBytes(Dir + "/o.jpg", JpegWithMarkers(SW, SH, 3, S, {}, O));
    const TRGBAImage Tiff = LoadShown(Dir + "/o.tif"), Jpeg = LoadShown(Dir + "/o.jpg");
    ASSERT_EQ(Tiff.Width, W);
    ASSERT_EQ(Tiff.Height, H);
    EXPECT_EQ(MaxSampleDifference(Tiff, Expected), 0);
    ASSERT_EQ(Jpeg.Width, W);
    ASSERT_EQ(Jpeg.Height, H);
    EXPECT_LE(MaxSampleDifference(Jpeg, Expected), 24);
  }
  // Switched off, the stored order stays.
  TColorSettings Keep;
  Keep.ApplyOrientation = false;
  SetColorSettings(Keep);
  int SW = 0, SH = 0;
  WriteFileBytes(Dir + "/o.tif", TiffWithProfile(H, W, 3, 2, Stored(Up, W, H, 6, SW, SH), {}, 6));
  EXPECT_EQ(LoadShown(Dir + "/o.tif").Width, H);
}

// Writers that keep the orientation only in the EXIF directory: the TIFF's (tag 34665) and an EXIF
// block's (the first directory pointing to it).
TEST_F(ColorProfileTest, OrientationInTheExifDirectoryIsFound) {
  const int W = 3, H = 2;
  const Bytes Pixels = Upright(W, H);
  TPage Page = tifftest::Page(W, H, 8, 3, 2, 1, {Pixels});
  Page.Fields[34665] = Long({0});
  const std::size_t At = TTiffWriter(false).Build({Page}).size();
  Page.Fields[34665] = Long({std::uint32_t(At)});
  Bytes File = TTiffWriter(false).Build({Page});
  ASSERT_EQ(File.size(), At);
  const Bytes Exif = {1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0}; // orientation 6
  File.insert(File.end(), Exif.begin(), Exif.end());
  WriteFileBytes(Dir + "/exif.tif", File);
  const TRGBAImage Shown = LoadShown(Dir + "/exif.tif");
  EXPECT_EQ(Shown.Width, H);
  EXPECT_EQ(Shown.Height, W);

  const Bytes Block = {'M', 'M', 0, 42, 0, 0, 0,    8,    0, 1, 0x87, 0x69, 0, 4, 0, 0, 0, 1, 0, 0, 0, 26,
                       0,   0,   0, 0,  0, 1, 0x01, 0x12, 0, 3, 0,    0,    0, 1, 0, 8, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ExifOrientation(Block.data(), Block.size()), 8);
  EXPECT_EQ(ExifOrientation(Block.data(), 30), 0); // cut inside the EXIF directory
}

} // namespace
