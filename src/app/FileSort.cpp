/*
 * Implements the file list's orderings: the sort keys' settings words in both directions, a
 * natural comparison of names, and FileBefore, the strict ordering the model's sort uses.
 * FileBefore compares by the chosen key, then by natural name order, then by Sequence, so two
 * entries with different Sequence numbers never tie.
 */
#include "app/FileSort.h"

#include "app/FileListModel.h"

namespace pictoria {

namespace {

bool IsDigit(QChar C) {
  // Only ASCII digits form numbers; other Unicode digits compare as ordinary characters.
  return C >= QLatin1Char('0') && C <= QLatin1Char('9');
}

int Sign(qsizetype V) {
  return V < 0 ? -1 : (V > 0 ? 1 : 0);
}

} // namespace

// skName, and any value outside the enum, get the word "name".
QString SortKeyName(TFileSortKey Key) {
  switch (Key) {
  case skModified:
    return QStringLiteral("date");
  case skSize:
    return QStringLiteral("size");
  case skType:
    return QStringLiteral("type");
  case skName:
    break;
  }
  return QStringLiteral("name");
}

TFileSortKey SortKeyFromName(const QString& Name) {
  // An unknown or empty word matches no key and gives skName.
  for (int K = 0; K < FileSortKeyCount; ++K)
    if (Name == SortKeyName(TFileSortKey(K))) return TFileSortKey(K);
  return skName;
}

int NaturalCompare(const QString& A, const QString& B) {
  qsizetype i = 0, j = 0;
  // The first difference that does not decide on its own: leading zeros, then letter case.
  int ZerosTie = 0;
  int CaseTie = 0;
  while (i < A.size() && j < B.size()) {
    // For "scan2" and "scan10", the runs "2" and "10" differ in length, so "scan2" comes first;
    // "a007" and "a7" are both 7, so only ZerosTie records a difference.
    if (IsDigit(A[i]) && IsDigit(B[j])) {
      // Numbers: without leading zeros, the longer is larger; at equal length, the first differing digit.
      qsizetype ZeroA = i, ZeroB = j;
      while (ZeroA < A.size() && A[ZeroA] == QLatin1Char('0'))
        ++ZeroA;
      while (ZeroB < B.size() && B[ZeroB] == QLatin1Char('0'))
        ++ZeroB;
      qsizetype EndA = ZeroA, EndB = ZeroB;
      while (EndA < A.size() && IsDigit(A[EndA]))
        ++EndA;
      while (EndB < B.size() && IsDigit(B[EndB]))
        ++EndB;
      // Comparing run lengths and then digits, instead of converting to integers, cannot overflow
      // on long digit runs.
      if (EndA - ZeroA != EndB - ZeroB) return Sign((EndA - ZeroA) - (EndB - ZeroB));
      for (qsizetype k = 0; k < EndA - ZeroA; ++k)
        if (A[ZeroA + k] != B[ZeroB + k]) return A[ZeroA + k] < B[ZeroB + k] ? -1 : 1;
      // Only the first leading-zero difference is kept: "a007" against "a7" gives +1, so "a7"
      // sorts first.
      if (ZerosTie == 0 && ZeroA - i != ZeroB - j) ZerosTie = Sign((ZeroA - i) - (ZeroB - j));
      i = EndA;
      j = EndB;
      continue;
    }
    const QChar CA = A[i], CB = B[j];
    if (CA != CB) {
      // Case folding works per UTF-16 unit, so characters outside the Basic Multilingual Plane
      // compare by their surrogate halves.
      const char32_t FA = CA.toCaseFolded().unicode(), FB = CB.toCaseFolded().unicode();
      if (FA != FB) return FA < FB ? -1 : 1;
      // Upper case first, as a tie only.
      if (CaseTie == 0) CaseTie = CA.unicode() < CB.unicode() ? -1 : 1;
    }
    ++i;
    ++j;
  }
  // When one name runs out first, the shorter one comes first: "scan" before "scan2".
  if (i < A.size() || j < B.size()) return i < A.size() ? 1 : -1; // a prefix comes first
  return ZerosTie != 0 ? ZerosTie : CaseTie;
}

QString TypeOf(const QString& FileName) {
  // The last dot decides: "a.tar.gz" gives "gz", ".hidden" gives "hidden", and "name." gives "".
  const qsizetype Dot = FileName.lastIndexOf(QLatin1Char('.'));
  return Dot < 0 ? QString() : FileName.mid(Dot + 1);
}

bool FileBefore(const TFileNodeData& A, const TFileNodeData& B, TFileSortKey Key) {
  switch (Key) {
  case skModified:
    if (A.ModifiedMs != B.ModifiedMs) return A.ModifiedMs < B.ModifiedMs;
    break;
  case skSize:
    if (A.Size != B.Size) return A.Size < B.Size;
    break;
  case skType:
    // Types regardless of case: "JPG" and "jpg" files mix, by name.
    if (const int C = NaturalCompare(TypeOf(A.FileName).toCaseFolded(), TypeOf(B.FileName).toCaseFolded());
        C != 0)
      return C < 0;
    break;
  case skName:
    break;
  }
  if (const int C = NaturalCompare(A.FileName, B.FileName); C != 0) return C < 0;
  // Equal names fall back to Sequence, which makes the order total and keeps the order in which
  // the files were found.
  return A.Sequence < B.Sequence;
}

} // namespace pictoria
