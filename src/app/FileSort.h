#pragma once
// The orders of the file list: by name (natural: "scan2" before "scan10", letters regardless of case),
// modification date, size or type (the extension), each ascending or descending.
#include <QString>

#include <cstdint>

namespace pictoria {

struct TFileNodeData;

enum TFileSortKey : std::uint8_t { skName, skModified, skSize, skType };
constexpr int FileSortKeyCount = 4;

// The settings word of a key and back (an unknown word is skName).
QString SortKeyName(TFileSortKey Key);
TFileSortKey SortKeyFromName(const QString& Name);

// Natural order of two names: runs of digits compare as numbers, other characters without regard to
// case. Names that differ only there fall back to fewer leading zeros first, then case, so the order is
// total. Negative, 0 or positive as A sorts before, with or after B.
int NaturalCompare(const QString& A, const QString& B);

// The extension of a name, without the dot ("" when it has none).
QString TypeOf(const QString& FileName);

// True when A comes before B in ascending order of Key; ties go by name, then by the order found.
bool FileBefore(const TFileNodeData& A, const TFileNodeData& B, TFileSortKey Key);

} // namespace pictoria
