#pragma once
// The picture: holds one graphic of any registered class and loads files by their extension.
#include "platform/Graphic.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pictoria {

struct TFileFormat {
  std::string Extension; // without the dot, as registered
  std::string Description;
  const TGraphicClass* GraphicClass = nullptr;
};

class TPicture {
public:
  TPicture() = default;
  TPicture(const TPicture&) = delete;
  TPicture& operator=(const TPicture&) = delete;

  // Ties an extension (without the dot) to a class; a later registration of the same extension wins.
  static void RegisterFileFormat(std::string_view Extension, std::string_view Description,
                                 const TGraphicClass& GraphicClass);
  // Removes every extension of GraphicClass and of the classes derived from it.
  static void UnregisterGraphicClass(const TGraphicClass& GraphicClass);
  // The class registered for Extension (without the dot, any letter case), or null.
  static const TGraphicClass* FindGraphicClass(std::string_view Extension);
  static std::vector<TFileFormat> FileFormats();
  // The extension of a file name without the dot ("" when there is none).
  static std::string ExtensionOf(std::string_view FileName);

  // Creates the class registered for the file's extension and loads the file with it; an unknown
  // extension raises EInvalidGraphic. On failure the exception passes and the picture keeps no graphic,
  // except one that kept the rows it decoded before the damage (Graphic()->PartialLoad() is true).
  // WantedSize above 0 loads for a thumbnail of that size (TGraphic::SetWantedSize).
  void LoadFromFile(const std::string& FileName, int WantedSize = 0);
  void Assign(const TPicture& Source);
  void Assign(const TGraphic* Source);
  void Clear() { FGraphic.reset(); }
  // Takes Graphic as it is, without a copy.
  void Adopt(std::unique_ptr<TGraphic> Graphic);

  TGraphic* Graphic() const { return FGraphic.get(); }
  int Width() const { return FGraphic ? FGraphic->Width() : 0; }
  int Height() const { return FGraphic ? FGraphic->Height() : 0; }

  TProgressEvent OnProgress;

private:
  void ConnectProgress(TGraphic& Graphic);
  std::unique_ptr<TGraphic> FGraphic;
};

} // namespace pictoria
