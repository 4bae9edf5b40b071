/*
 * Wraps a 2 x 1 TIFF preview in a binary EPS header and checks that TEPSGraphic sniffs that header
 * without moving the stream, loads the preview from the offset the header gives, counted from
 * where the header starts, and names the right format when it fails.
 */
#include "graphics/readers/Eps.h"

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "readers/TiffTestUtil.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pictoria {
namespace {

using namespace tifftest;

// A DOS binary EPS header: PostScript, no metafile, then the TIFF section at TIFFOffset (0: right
// after the PostScript).
Bytes Eps(const Bytes& Tiff, std::int64_t TIFFOffset = -1, std::int64_t TIFFLength = -1) {
  const std::string PostScript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 2 1\n";
  Bytes B(30, 0);
  // Offsets 4 and 8 give the PostScript's start and length, 20 and 24 the TIFF section's; an
  // argument of -1 writes the real place or size of the appended TIFF.
  test::Put32LE(B, 0, 0xC6D3D0C5);
  test::Put32LE(B, 4, 30);
  test::Put32LE(B, 8, static_cast<std::uint32_t>(PostScript.size()));
  const std::size_t At = 30 + PostScript.size();
  test::Put32LE(B, 20, static_cast<std::uint32_t>(TIFFOffset >= 0 ? TIFFOffset : std::int64_t(At)));
  test::Put32LE(B, 24, static_cast<std::uint32_t>(TIFFLength >= 0 ? TIFFLength : std::int64_t(Tiff.size())));
  B.insert(B.end(), PostScript.begin(), PostScript.end());
  B.insert(B.end(), Tiff.begin(), Tiff.end());
  return B;
}

Bytes Preview(bool BigEndian) {
  return TTiffWriter(BigEndian).Build({Page(2, 1, 8, 3, 2, 1, {{10, 20, 30, 40, 50, 60}})});
}

TEST(EPSGraphic, AcceptsStreamNeedsTheSignatureAndATIFFSectionAfterTheHeader) {
  Bytes Good = Eps(Preview(false));
  Bytes BadSignature = Good;
  // Changing only the first signature byte is enough for refusal.
  BadSignature[0] = 0xC4;
  struct TCase {
    const char* Name;
    Bytes File;
    bool Expected;
  } Cases[] = {
      {"preview", Good, true},
      {"signature", BadSignature, false},
      {"length 0", Eps(Preview(false), -1, 0), false},
      {"offset inside the header", Eps(Preview(false), 30), false},
      {"header only", Bytes(Good.begin(), Good.begin() + 30), false},
  };
  for (const TCase& C : Cases) {
    Bytes File = test::Concat({{0, 0}, C.File});
    TMemoryStream Stream(File);
    Stream.SetPosition(2);
    // The offsets count from the header, so the position adds to them in the test.
    EXPECT_EQ(TEPSGraphic::AcceptsStream(Stream), C.Expected) << C.Name;
    EXPECT_EQ(Stream.Position(), 2) << C.Name;
  }
}

TEST(EPSGraphic, LoadsTheTIFFPreviewAtItsOwnSize) {
  for (bool Big : {false, true}) {
    for (bool Buffered : {false, true}) {
      TEPSGraphic G;
      const Bytes File = test::Concat({{7, 7, 7}, Eps(Preview(Big))});
      TMemoryStream Mapped(File);
      test::TUnmappedStream Unmapped(File);
      // The same bytes go through both stream kinds and both TIFF byte orders, each after three
      // leading bytes.
      TStream& S = Buffered ? static_cast<TStream&>(Unmapped) : Mapped;
      S.SetPosition(3);
      G.LoadFromStream(S);
      ASSERT_EQ(G.Width(), 2);
      EXPECT_EQ(G.Height(), 1);
      // The preview's second pixel is 40, 50, 60 and comes back with alpha 255.
      EXPECT_EQ(test::RGBAPixel(G.ToRGBA(), 1, 0), (std::vector<std::uint8_t>{40, 50, 60, 255}));
    }
  }
  // The length is not checked when loading.
  TEPSGraphic G;
  // A TIFF length of 0 makes AcceptsStream refuse but still loads here.
  test::LoadFromBytes(G, Eps(Preview(false), -1, 0));
  EXPECT_EQ(G.Width(), 2);
}

TEST(EPSGraphic, FilesWithoutHeaderOrTIFFSectionFailWithTheirFormatName) {
  const std::string Text = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n";
  EXPECT_EQ(test::LoadError<TEPSGraphic>(Bytes(Text.begin(), Text.end())),
            "Cannot load image. Invalid or unexpected EPS image format.");
  // An offset of 0 points the TIFF reader at the EPS signature, so the text names TIF/TIFF rather
  // than EPS; three signature bytes alone end in a read error.
  EXPECT_EQ(test::LoadError<TEPSGraphic>(Eps(Preview(false), 0)),
            "Cannot load image. Invalid or unexpected TIF/TIFF image format.");
  EXPECT_EQ(test::LoadError<TEPSGraphic>(Bytes{0xC5, 0xD0, 0xD3}), "Stream read error");
}

TEST(EPSGraphic, CorpusPreviewsMatchTheirReferences) {
  // The two listed corpus files must fail with the EPS format text.
  test::CheckCorpusFolder<TEPSGraphic>(
      "eps", {},
      {{"reqd_showpage.eps", "Cannot load image. Invalid or unexpected EPS image format."},
       {"input.eps", "Cannot load image. Invalid or unexpected EPS image format."}});
}

} // namespace
} // namespace pictoria
