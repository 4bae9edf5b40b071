// Metafiles: recognised kinds get the "cannot be displayed" text, broken ones "not valid".
#include "platform/Metafile.h"
#include "platform/Exceptions.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace pictoria;

namespace {

using TBytes = std::vector<std::uint8_t>;
// The text of the load error, or "no error".
constexpr auto LoadError = &test::LoadError<TMetafile, EInvalidGraphic>;

TBytes WindowsHeader() {
  TBytes B(18);
  test::Put16LE(B, 0, 1);
  test::Put16LE(B, 2, 9);
  test::Put16LE(B, 4, 0x0300);
  return B;
}

TBytes Placeable(std::int16_t Right, std::int16_t Bottom, std::uint16_t Inch) {
  TBytes B(22);
  test::Put32LE(B, 0, 0x9AC6CDD7);
  test::Put16LE(B, 10, std::uint16_t(Right));
  test::Put16LE(B, 12, std::uint16_t(Bottom));
  test::Put16LE(B, 14, Inch);
  TBytes W = WindowsHeader();
  B.insert(B.end(), W.begin(), W.end());
  return B;
}

TBytes Enhanced() {
  TBytes B(108);
  test::Put32LE(B, 0, 1);
  test::Put32LE(B, 4, 108);
  test::Put32LE(B, 40, 0x464D4520);
  return B;
}

const std::string Windows = "Windows metafiles cannot be displayed on this system.";
const std::string Enhance = "Windows enhanced metafiles cannot be displayed on this system.";
const std::string Broken = "Metafile is not valid.";

} // namespace

TEST(Metafile, RecognisedKindsAndBrokenFilesGetDifferentTexts) {
  TBytes EmptyBox = Placeable(0, 0, 1440);
  TBytes BadInner = Placeable(100, 100, 1440);
  BadInner[22 + 2] = 7; // header size is not 9 words
  TBytes BadVersion = WindowsHeader();
  BadVersion[4] = 0x42;
  TBytes BadSignature = Enhanced();
  BadSignature[40] = 'X';
  TBytes Short = Placeable(100, 80, 1440);
  Short.resize(30);
  struct TCase {
    const char* Name;
    TBytes Bytes;
    TMetafileKind Kind;
    const std::string& Text;
  };
  const TCase Cases[] = {
      {"windows", WindowsHeader(), mkWindows, Windows},
      {"placeable", Placeable(100, 80, 1440), mkPlaceable, Windows},
      {"enhanced", Enhanced(), mkEnhanced, Enhance},
      {"empty box", EmptyBox, mkUnknown, Broken},
      {"bad inner header", BadInner, mkUnknown, Broken},
      {"bad version", BadVersion, mkUnknown, Broken},
      {"bad signature", BadSignature, mkUnknown, Broken},
      {"truncated placeable", Short, mkUnknown, Broken},
      {"empty", {}, mkUnknown, Broken},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(DetectMetafile(C.Bytes), C.Kind);
    EXPECT_EQ(LoadError(C.Bytes), C.Text);
    TMemoryStream Stream{std::span<const std::uint8_t>(C.Bytes)};
    EXPECT_EQ(TMetafile::AcceptsStream(Stream), C.Kind != mkUnknown);
  }
}

TEST(Metafile, CorpusFilesAreRecognised) {
  std::string Dir = test::CorpusDir();
  if (Dir.empty()) GTEST_SKIP() << "no corpus";
  const std::pair<const char*, const std::string*> Files[] = {
      {"wmf/clock.wmf", &Windows}, {"wmf/drawing.wmf", &Windows}, {"wmf/drawing.emf", &Enhance}};
  for (const auto& [File, Text] : Files) {
    std::string Path = Dir + "/" + File;
    if (!std::filesystem::exists(Path)) continue;
    EXPECT_EQ(LoadError(test::ReadFileBytes(Path)), *Text) << File;
  }
}
