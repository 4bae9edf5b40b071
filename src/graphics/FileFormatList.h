/*
 * Declares the registry: one class entry is shared by all extensions mapped to the same reader and
 * carries their count, while each extension entry points to it without owning it.
 */
#pragma once
// The registry that ties file extensions to graphic classes and hands the pairs to the picture.
#include "platform/Graphic.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pictoria {

struct TClassEntry {
  const TGraphicClass* ReaderClass = nullptr;
  std::string Caption;
  // Number of extension entries whose Owner is this entry; at zero the entry is removed.
  std::uint32_t UseCount = 0;
};

struct TExtensionEntry {
  std::string Extension;
  std::string Caption;
  // Points into the class list, which owns the entry.
  TClassEntry* Owner = nullptr;
};

class TFileFormatList {
public:
  TFileFormatList();
  ~TFileFormatList();
  TFileFormatList(const TFileFormatList&) = delete;
  TFileFormatList& operator=(const TFileFormatList&) = delete;

  // Return the index into the matching list, or -1 when nothing matches.
  int FindExtension(std::string_view Extension) const;
  int FindClassEntry(const TGraphicClass& ReaderClass) const;
  void RegisterFormat(std::string_view Extension, std::string_view Caption, std::string_view ExtensionCaption,
                      bool AllowReplace, const TGraphicClass& ReaderClass);
  // With an empty extension withdraws the class and all its extensions.
  void UnregisterFormat(std::string_view Extension, const TGraphicClass& ReaderClass);
  void Clear();

  // Read-only views in registration order, for callers that enumerate the registered formats.
  const std::vector<std::unique_ptr<TClassEntry>>& ClassEntries() const { return FClassEntries; }
  const std::vector<std::unique_ptr<TExtensionEntry>>& ExtensionEntries() const { return FExtensionEntries; }

private:
  TClassEntry* ObtainClassEntry(const TGraphicClass& ReaderClass, std::string_view Caption);
  void RemoveClassEntry(TClassEntry* Entry);

  std::vector<std::unique_ptr<TClassEntry>> FClassEntries;
  std::vector<std::unique_ptr<TExtensionEntry>> FExtensionEntries;
};

} // namespace pictoria
