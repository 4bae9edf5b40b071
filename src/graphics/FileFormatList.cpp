/*
 * Keeps two lists, each owned through unique_ptr. Extension entries each point to the class entry
 * of the reader that handles them. Class entries count how many extensions refer to them.
 * RegisterFormat and UnregisterFormat keep those counts in step, drop a class entry when its count
 * reaches zero, and mirror every change into the picture's format list. Extensions are compared as
 * ASCII without regard to letter case, while classes are compared by the address of their
 * TGraphicClass. Clear, which the destructor also runs, withdraws every remaining class from the
 * picture.
 */
#include "graphics/FileFormatList.h"

#include "graphics/DorazadEr.h"
#include "graphics/GraphicStrings.h"
#include "platform/Picture.h"

#include <algorithm>

namespace pictoria {

namespace {

// Only 'A'..'Z' are folded, so "JPG" matches "jpg", but every other byte, including those of
// multi-byte UTF-8 sequences, must match exactly.
bool SameTextAscii(std::string_view A, std::string_view B) {
  auto Lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [&](char x, char y) { return Lower(x) == Lower(y); });
}

} // namespace

// Touching the picture's format list first makes it outlive every registry, so a registry destroyed at
// program exit can still withdraw its classes from it.
TFileFormatList::TFileFormatList() {
  (void)TPicture::FileFormats();
}

TFileFormatList::~TFileFormatList() {
  Clear();
}

// A linear search; an empty extension never matches and gives -1 just as an unknown one does.
int TFileFormatList::FindExtension(std::string_view Extension) const {
  if (Extension.empty()) return -1;
  for (std::size_t i = 0; i < FExtensionEntries.size(); ++i)
    if (SameTextAscii(FExtensionEntries[i]->Extension, Extension)) return static_cast<int>(i);
  return -1;
}

int TFileFormatList::FindClassEntry(const TGraphicClass& ReaderClass) const {
  for (std::size_t i = 0; i < FClassEntries.size(); ++i)
    if (FClassEntries[i]->ReaderClass == &ReaderClass) return static_cast<int>(i);
  return -1;
}

// Reuses the class's entry or appends one with an empty caption; a non-empty Caption replaces the
// stored one, and each call takes one more reference that the caller must later give back through
// UseCount.
TClassEntry* TFileFormatList::ObtainClassEntry(const TGraphicClass& ReaderClass, std::string_view Caption) {
  int c = FindClassEntry(ReaderClass);
  TClassEntry* Entry;
  if (c < 0) {
    FClassEntries.push_back(std::make_unique<TClassEntry>(TClassEntry{&ReaderClass, std::string(), 0}));
    Entry = FClassEntries.back().get();
  } else {
    Entry = FClassEntries[static_cast<std::size_t>(c)].get();
  }
  if (!Caption.empty()) Entry->Caption = std::string(Caption);
  ++Entry->UseCount;
  return Entry;
}

// Destroys the entry itself, so any extension still pointing to it would dangle; callers remove
// only entries whose count has reached zero.
void TFileFormatList::RemoveClassEntry(TClassEntry* Entry) {
  std::erase_if(FClassEntries, [Entry](const std::unique_ptr<TClassEntry>& E) { return E.get() == Entry; });
}

void TFileFormatList::RegisterFormat(std::string_view Extension, std::string_view Caption,
                                     std::string_view ExtensionCaption, bool AllowReplace,
                                     const TGraphicClass& ReaderClass) {
  if (Extension.empty()) return;
  int e = FindExtension(Extension);
  TExtensionEntry* Entry;
  if (e < 0) {
    FExtensionEntries.push_back(std::make_unique<TExtensionEntry>(
        TExtensionEntry{std::string(Extension), std::string(ExtensionCaption), nullptr}));
    Entry = FExtensionEntries.back().get();
    Entry->Owner = ObtainClassEntry(ReaderClass, Caption);
  } else {
    // With AllowReplace the existing entry keeps its own Caption; only its owning class may
    // change.
    if (!AllowReplace) RaiseGraphicErrorFmt(gs::DuplicateExtension, {Extension});
    Entry = FExtensionEntries[static_cast<std::size_t>(e)].get();
    // Registering an extension again for the same class leaves the counts alone, so repeats do not
    // inflate UseCount. A switch takes the new reference before releasing the old one, so an old
    // class whose count was 1 is removed right after the switch.
    if (Entry->Owner->ReaderClass != &ReaderClass) {
      TClassEntry* Previous = Entry->Owner;
      Entry->Owner = ObtainClassEntry(ReaderClass, Caption);
      if (--Previous->UseCount == 0) RemoveClassEntry(Previous);
    }
  }
  // The picture receives the extension's own caption, or else the owning class's caption, which
  // after a switch is the new class's.
  TPicture::RegisterFileFormat(
      Extension, ExtensionCaption.empty() ? std::string_view(Entry->Owner->Caption) : ExtensionCaption,
      ReaderClass);
}

void TFileFormatList::UnregisterFormat(std::string_view Extension, const TGraphicClass& ReaderClass) {
  if (!Extension.empty()) {
    int e = FindExtension(Extension);
    if (e < 0) return;
    TExtensionEntry* Entry = FExtensionEntries[static_cast<std::size_t>(e)].get();
    TClassEntry* Owner = Entry->Owner;
    // The class leaves the picture only with its last extension; while other extensions remain,
    // the picture keeps it.
    if (--Owner->UseCount == 0) {
      TPicture::UnregisterGraphicClass(*Owner->ReaderClass);
      RemoveClassEntry(Owner);
    }
    FExtensionEntries.erase(FExtensionEntries.begin() + e);
    return;
  }
  int c = FindClassEntry(ReaderClass);
  if (c < 0) return;
  TClassEntry* Owner = FClassEntries[static_cast<std::size_t>(c)].get();
  // Walks backwards so that erasing index i leaves the indices still to visit unchanged, and stops
  // once the class has no references left.
  for (std::size_t i = FExtensionEntries.size(); i-- > 0;) {
    if (FExtensionEntries[i]->Owner->ReaderClass != &ReaderClass) continue;
    --Owner->UseCount;
    FExtensionEntries.erase(FExtensionEntries.begin() + static_cast<std::ptrdiff_t>(i));
    if (Owner->UseCount == 0) break;
  }
  RemoveClassEntry(Owner);
  TPicture::UnregisterGraphicClass(ReaderClass);
}

void TFileFormatList::Clear() {
  for (const auto& Entry : FClassEntries)
    TPicture::UnregisterGraphicClass(*Entry->ReaderClass);
  FClassEntries.clear();
  FExtensionEntries.clear();
}

} // namespace pictoria
