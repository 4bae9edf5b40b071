/*
 * Checks the ordering rules for file listings: NaturalCompare for names, FileBefore for the name,
 * date, size and type keys with the name as tie-break, and the conversion of key names and file
 * types.
 */
#include "app/FileSort.h"
#include "app/FileListModel.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace pictoria {
namespace {

// Reduces a comparison to -1, 0 or 1, since only its sign is defined.
int SignOf(int V) {
  return V < 0 ? -1 : (V > 0 ? 1 : 0);
}

TEST(FileSortTest, NaturalCompareTable) {
  struct TCase {
    const char* A;
    const char* B;
    int Expected;
  };
  // Each case is also checked with its arguments swapped, which must negate the result.
  const TCase Cases[] = {
      {"scan2", "scan10", -1},                  // numbers by value
      {"scan10", "scan9", 1},                   //
      {"Scan2", "scan10", -1},                  // letters regardless of case
      {"apple", "Banana", -1},                  //
      {"banana", "Apple", 1},                   //
      {"img12b", "img12a", 1},                  // after an equal number, the text
      {"file", "file1", -1},                    // a prefix first
      {"x1", "x01", -1},                        // equal values: fewer leading zeros first
      {"x01y2", "x1y1", 1},                     // ... only when nothing else differs
      {"A.png", "a.png", -1},                   // equal but for case: upper case first
      {"abc", "abc", 0},                        //
      {"n99", "n123456789012345678901234", -1}, // numbers longer than any integer
      {"n123456789012345678901235", "n123456789012345678901234", 1},
      {"Ärger2", "ärger10", -1}, // case folding beyond ASCII
      {"1.png", "a.png", -1},    // digits before letters
      {"a-1", "a.1", -1},        // other characters by code
      {"page 007", "page 7", 1},
      {"", "a", -1},
  };
  for (const TCase& C : Cases) {
    const QString A = QString::fromUtf8(C.A), B = QString::fromUtf8(C.B);
    EXPECT_EQ(SignOf(NaturalCompare(A, B)), C.Expected) << C.A << " vs " << C.B;
    EXPECT_EQ(SignOf(NaturalCompare(B, A)), -C.Expected) << C.B << " vs " << C.A;
  }
}

// A fixed seed makes the shuffles repeatable; every round must sort back to the same list, which
// mixes case, leading zeros, suffix letters and spaces.
TEST(FileSortTest, SortingAShuffledFolderGivesTheFileManagersOrder) {
  const QStringList Expected = {"IMG_1.jpg",   "img_2.JPG",  "IMG_10.jpg", "img_10b.jpg", "IMG_011.jpg",
                                "img_100.jpg", "scan 2.tif", "Scan 9.tif", "scan 10.tif", "scan10.tif"};
  QStringList Shuffled = Expected;
  std::mt19937 Random(7);
  for (int Round = 0; Round < 5; ++Round) {
    std::shuffle(Shuffled.begin(), Shuffled.end(), Random);
    std::sort(Shuffled.begin(), Shuffled.end(),
              [](const QString& A, const QString& B) { return NaturalCompare(A, B) < 0; });
    EXPECT_EQ(Shuffled, Expected);
  }
}

TEST(FileSortTest, KeysOrderByTheirValueThenByName) {
  auto Node = [](const char* Name, std::int64_t Size, std::int64_t Modified, std::int32_t Sequence) {
    TFileNodeData N;
    N.FileName = QString::fromUtf8(Name);
    N.Size = Size;
    N.ModifiedMs = Modified;
    N.Sequence = Sequence;
    return N;
  };
  // Sizes and times repeat, so the ties show the name tie-break.
  const std::vector<TFileNodeData> Files = {Node("b10.PNG", 300, 2000, 0), Node("b2.tga", 100, 3000, 1),
                                            Node("a.png", 300, 1000, 2), Node("c.bmp", 200, 3000, 3)};
  struct TCase {
    TFileSortKey Key;
    QStringList Expected;
  };
  // Times 1000, 2000, 3000, 3000 put b2.tga before c.bmp by name; sizes 300, 300 put a.png before
  // b10.PNG; types bmp, png, png, tga.
  const TCase Cases[] = {
      {skName, {"a.png", "b2.tga", "b10.PNG", "c.bmp"}},
      {skModified, {"a.png", "b10.PNG", "b2.tga", "c.bmp"}}, // equal times by name
      {skSize, {"b2.tga", "c.bmp", "a.png", "b10.PNG"}},
      {skType, {"c.bmp", "a.png", "b10.PNG", "b2.tga"}}, // extensions regardless of case
  };
  for (const TCase& C : Cases) {
    std::vector<TFileNodeData> Sorted = Files;
    std::sort(Sorted.begin(), Sorted.end(),
              [&C](const TFileNodeData& A, const TFileNodeData& B) { return FileBefore(A, B, C.Key); });
    QStringList Names;
    for (const TFileNodeData& F : Sorted)
      Names << F.FileName;
    EXPECT_EQ(Names, C.Expected) << SortKeyName(C.Key).toStdString();
  }
}

TEST(FileSortTest, KeyNamesRoundTrip) {
  // Every key must survive the round trip through its name.
  for (int K = 0; K < FileSortKeyCount; ++K)
    EXPECT_EQ(SortKeyFromName(SortKeyName(TFileSortKey(K))), TFileSortKey(K));
  // An unknown name falls back to skName.
  EXPECT_EQ(SortKeyFromName(QStringLiteral("colour")), skName);
  // TypeOf takes the last extension only, and gives an empty string for a name without a dot.
  EXPECT_EQ(TypeOf(QStringLiteral("archive.tar.gif")), QStringLiteral("gif"));
  EXPECT_EQ(TypeOf(QStringLiteral("README")), QString());
}

} // namespace
} // namespace pictoria
