// The packaging's lists of types and extensions and the README's format table follow the format table.
// GCC 12 warns falsely inside std::regex when built with the sanitizers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "formats/Registration.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace pictoria;

namespace {

// The path comes from the build's PICTORIA_SOURCE_DIR definition, so the packaging files and
// README are read from the source tree wherever the test binary runs.
const std::filesystem::path SourceDir = PICTORIA_SOURCE_DIR;

// A file that cannot be opened gives an empty string rather than an error; the parsers then find
// nothing, and every entry of the format table is reported as missing.
std::string ReadText(const std::filesystem::path& Path) {
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// The texts the lists are read from, by their names in the messages.
struct TListFiles {
  std::string Desktop, Thumbnailer, AppStream, MimePackage, Readme;
};

TListFiles ProjectFiles() {
  TListFiles F;
  F.Desktop = ReadText(SourceDir / "packaging/pictoria.desktop");
  F.Thumbnailer = ReadText(SourceDir / "packaging/pictoria.thumbnailer");
  // Directory order is unspecified, so if several files end in .metainfo.xml, the one the iterator
  // reaches last is the one used.
  for (const auto& Entry : std::filesystem::directory_iterator(SourceDir / "packaging"))
    if (Entry.path().string().ends_with(".metainfo.xml")) F.AppStream = ReadText(Entry.path());
  F.MimePackage = ReadText(SourceDir / "packaging/pictoria.xml");
  F.Readme = ReadText(SourceDir / "README.md");
  return F;
}

// The entries of the first "MimeType=" line.
std::set<std::string> MimeTypeKey(const std::string& Text) {
  std::set<std::string> Types;
  std::smatch M;
  // The pattern matches only at the start of the text or right after a newline, so "MimeType="
  // inside another line is not taken. Group 2 is the rest of that line, and no match gives an
  // empty set.
  if (!std::regex_search(Text, M, std::regex("(^|\n)MimeType=([^\n]*)"))) return Types;
  std::stringstream List(M[2].str());
  // Entries are split at ';' and empty pieces are dropped, such as the one after a trailing
  // semicolon: "a/b;c/d;" gives {a/b, c/d}.
  for (std::string Type; std::getline(List, Type, ';');)
    if (!Type.empty()) Types.insert(Type);
  return Types;
}

std::set<std::string> AppStreamTypes(const std::string& Text) {
  std::set<std::string> Types;
  // Every <mediatype> element in the text counts, wherever it stands, not only those inside
  // <provides>.
  const std::regex Entry("<mediatype>([^<]*)</mediatype>");
  for (auto It = std::sregex_iterator(Text.begin(), Text.end(), Entry); It != std::sregex_iterator(); ++It)
    Types.insert((*It)[1].str());
  return Types;
}

// Extension (lower case, no dot) -> the type whose <mime-type> element holds the glob "*.extension".
std::multimap<std::string, std::string> MimeGlobs(const std::string& Text) {
  std::multimap<std::string, std::string> Globs;
  // The lazy [\s\S]*? ends each match at the element's own closing tag, so each glob is paired
  // with the type that encloses it. [\s\S] also spans newlines, which '.' would not.
  const std::regex Type("<mime-type type=\"([^\"]+)\"[^>]*>([\\s\\S]*?)</mime-type>");
  // Only patterns of the form "*.ext" are captured; globs of any other shape are ignored.
  const std::regex Glob("<glob pattern=\"\\*\\.([^\"]+)\"");
  for (auto T = std::sregex_iterator(Text.begin(), Text.end(), Type); T != std::sregex_iterator(); ++T) {
    const std::string Body = (*T)[2].str();
    for (auto G = std::sregex_iterator(Body.begin(), Body.end(), Glob); G != std::sregex_iterator(); ++G) {
      std::string Extension = (*G)[1].str();
      // Extensions are lowered so that "*.TIF" and "*.tif" both match the table's lower-case
      // extension. The unsigned char cast keeps std::tolower defined for bytes above 127.
      for (char& C : Extension)
        C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
      // A multimap keeps every type an extension is globbed under, since one extension may appear
      // in several <mime-type> elements.
      Globs.emplace(Extension, (*T)[1].str());
    }
  }
  return Globs;
}

bool HasGlob(const std::multimap<std::string, std::string>& Globs, const std::string& Extension,
             const std::string& Type) {
  // True only if some pair for this extension names exactly this type; a glob under another type
  // does not count.
  auto [First, Last] = Globs.equal_range(Extension);
  for (auto It = First; It != Last; ++It)
    if (It->second == Type) return true;
  return false;
}

// The extensions of the README's format table (its second column).
std::set<std::string> ReadmeExtensions(const std::string& Text) {
  std::set<std::string> Extensions;
  // The table is found by its exact header text. Without that header the set is empty, and every
  // format's extension is then reported as missing.
  const std::size_t Start = Text.find("| format | extensions |");
  if (Start == std::string::npos) return Extensions;
  std::stringstream Lines(Text.substr(Start));
  std::string Line;
  // This skips the header. The separator row that follows has a second cell, but it holds only
  // dashes, so it adds no extension.
  std::getline(Lines, Line);
  const std::regex Extension("\\.([a-z0-9]+)");
  // Reading stops at the first line that does not start with '|', which is the end of the table.
  while (std::getline(Lines, Line) && Line.starts_with("|")) {
    // The second cell lies between the second and third '|'. For "| Fake | .fakeimg | all | |",
    // Second is 7 and Third is 18, so the cell is " .fakeimg " and yields "fakeimg". A row with
    // fewer than three bars is skipped.
    const std::size_t Second = Line.find('|', 1);
    const std::size_t Third = Second == std::string::npos ? Second : Line.find('|', Second + 1);
    if (Third == std::string::npos) continue;
    const std::string Cell = Line.substr(Second + 1, Third - Second - 1);
    for (auto It = std::sregex_iterator(Cell.begin(), Cell.end(), Extension); It != std::sregex_iterator();
         ++It)
      Extensions.insert((*It)[1].str());
  }
  return Extensions;
}

// Every way in which the files disagree with Rows, one message each, naming the missing entry.
std::vector<std::string> Disagreements(const std::vector<TFormatRow>& Rows, const TListFiles& Files) {
  std::vector<std::string> Out;
  const std::set<std::string> Desktop = MimeTypeKey(Files.Desktop);
  const std::set<std::string> Thumbnailer = MimeTypeKey(Files.Thumbnailer);
  const std::set<std::string> AppStream = AppStreamTypes(Files.AppStream);
  const auto Globs = MimeGlobs(Files.MimePackage);
  const std::set<std::string> Readme = ReadmeExtensions(Files.Readme);

  std::set<std::string> Types, ThumbnailTypes, Extensions, OwnGlobs;
  for (const TFormatRow& Row : Rows) {
    Types.insert(Row.MimeType);
    if (Row.Flags & ffThumbnailer) ThumbnailTypes.insert(Row.MimeType);
    Extensions.insert(Row.Extension);
    if (Row.Flags & ffOwnGlob) OwnGlobs.insert(Row.Extension);
  }
  // A type is thumbnailed by all of its rows or by none of them, so a row without ffThumbnailer
  // whose type another row thumbnails is reported.
  for (const TFormatRow& Row : Rows)
    if (!(Row.Flags & ffThumbnailer) && ThumbnailTypes.count(Row.MimeType))
      Out.push_back(std::string("format table: .") + Row.Extension + " leaves " + Row.MimeType +
                    " to other thumbnailers, other rows of that type do not");

  // Each list is checked in both directions: every table type must appear in it, and every entry
  // it has must be a table type. Messages come out in check order, each check in sorted set order,
  // and the second test's expected vector depends on that order.
  for (const std::string& Type : Types) {
    if (!Desktop.count(Type)) Out.push_back("packaging/pictoria.desktop: MimeType lacks " + Type);
    if (!AppStream.count(Type))
      Out.push_back("packaging metainfo: <provides> lacks <mediatype>" + Type + "</mediatype>");
  }
  for (const std::string& Type : ThumbnailTypes)
    if (!Thumbnailer.count(Type)) Out.push_back("packaging/pictoria.thumbnailer: MimeType lacks " + Type);
  for (const std::string& Type : Desktop)
    if (!Types.count(Type))
      Out.push_back("packaging/pictoria.desktop: MimeType names " + Type + ", no format's type");
  for (const std::string& Type : AppStream)
    if (!Types.count(Type)) Out.push_back("packaging metainfo: provides " + Type + ", no format's type");
  for (const std::string& Type : Thumbnailer)
    if (!ThumbnailTypes.count(Type))
      Out.push_back("packaging/pictoria.thumbnailer: MimeType names " + Type + ", not a type we thumbnail");

  // Only ffOwnGlob rows need a glob in pictoria.xml, under their own type. The reverse check at
  // 869 matches by extension alone.
  for (const TFormatRow& Row : Rows)
    if ((Row.Flags & ffOwnGlob) && !HasGlob(Globs, Row.Extension, Row.MimeType))
      Out.push_back(std::string("packaging/pictoria.xml: lacks <glob pattern=\"*.") + Row.Extension +
                    "\"/> in <mime-type type=\"" + Row.MimeType + "\">");
  for (const auto& [Extension, Type] : Globs)
    if (!OwnGlobs.count(Extension))
      Out.push_back("packaging/pictoria.xml: glob *." + Extension + " (" + Type +
                    ") is no format's own glob in the format table");

  for (const std::string& Extension : Extensions)
    if (!Readme.count(Extension)) Out.push_back("README.md: the format table lacks ." + Extension);
  for (const std::string& Extension : Readme)
    if (!Extensions.count(Extension))
      Out.push_back("README.md: the format table names ." + Extension + ", no format's extension");
  return Out;
}

std::vector<TFormatRow> TableRows() {
  // The rows are copied so that a test can append rows without touching the real table.
  return {FormatTable().begin(), FormatTable().end()};
}

std::string Joined(const std::vector<std::string>& Lines) {
  std::string Text;
  for (const std::string& Line : Lines)
    Text += Line + "\n";
  return Text;
}

} // namespace

TEST(FormatLists, PackagingAndReadmeAgreeWithTheFormatTable) {
  const std::vector<std::string> Found = Disagreements(TableRows(), ProjectFiles());
  EXPECT_TRUE(Found.empty()) << Joined(Found);
}

// A row carrying both flags must be missed by exactly five checks, once in each list, in the order
// Disagreements emits them.
TEST(FormatLists, ANewFormatIsMissedInEveryListUntilItIsAdded) {
  std::vector<TFormatRow> Rows = TableRows();
  Rows.push_back({"fakeimg", nullptr, "Fake images", "", "image/x-fake", ffThumbnailer | ffOwnGlob});
  const std::vector<std::string> Found = Disagreements(Rows, ProjectFiles());
  EXPECT_EQ(
      Found,
      (std::vector<std::string>{
          "packaging/pictoria.desktop: MimeType lacks image/x-fake",
          "packaging metainfo: <provides> lacks <mediatype>image/x-fake</mediatype>",
          "packaging/pictoria.thumbnailer: MimeType lacks image/x-fake",
          "packaging/pictoria.xml: lacks <glob pattern=\"*.fakeimg\"/> in <mime-type type=\"image/x-fake\">",
          "README.md: the format table lacks .fakeimg",
      }));

  // Files that name it agree again; a type or extension the table does not know is named too.
  TListFiles Files = ProjectFiles();
  // Every "MimeType=" in the text is rewritten, but MimeTypeKey reads only the first such line.
  Files.Desktop = std::regex_replace(Files.Desktop, std::regex("MimeType="), "MimeType=image/x-fake;");
  Files.Thumbnailer =
      std::regex_replace(Files.Thumbnailer, std::regex("MimeType="), "MimeType=image/x-fake;");
  Files.AppStream = std::regex_replace(Files.AppStream, std::regex("<provides>"),
                                       "<provides><mediatype>image/x-fake</mediatype>");
  // The added image/x-gone type has a glob that no row owns, so exactly one disagreement remains.
  Files.MimePackage = std::regex_replace(
      Files.MimePackage, std::regex("</mime-info>"),
      "<mime-type type=\"image/x-fake\"><glob pattern=\"*.fakeimg\"/></mime-type>"
      "<mime-type type=\"image/x-gone\"><glob pattern=\"*.gone\"/></mime-type></mime-info>");
  // $1 keeps the rest of the header line and $2 the separator line, so the new row lands inside
  // the table, right after them.
  Files.Readme =
      std::regex_replace(Files.Readme, std::regex("\\| format \\| extensions \\|([^\n]*)\n([^\n]*)\n"),
                         "| format | extensions |$1\n$2\n| Fake | .fakeimg | all | |\n");
  EXPECT_EQ(
      Disagreements(Rows, Files),
      (std::vector<std::string>{"packaging/pictoria.xml: glob *.gone (image/x-gone) is no format's own glob "
                                "in the format table"}));
}

TEST(FormatLists, ExtensionsLeftToTheSystemDatabaseAreInIt) {
  const std::filesystem::path System = "/usr/share/mime/packages/freedesktop.org.xml";
  if (!std::filesystem::exists(System)) GTEST_SKIP() << "shared-mime-info is not installed";
  const auto Globs = MimeGlobs(ReadText(System));
  for (const TFormatRow& Row : FormatTable()) {
    // Rows with ffOwnGlob are checked against pictoria.xml instead, and ffNoGlob rows are skipped
    // here.
    if (Row.Flags & (ffOwnGlob | ffNoGlob)) continue;
    EXPECT_TRUE(HasGlob(Globs, Row.Extension, Row.MimeType))
        << "shared-mime-info does not tie *." << Row.Extension << " to " << Row.MimeType
        << ": give the row ffOwnGlob and add the glob to packaging/pictoria.xml";
  }
}
