/*
 * Keeps a process-wide registry that maps file extensions to graphic classes, guarded by one
 * mutex, and a picture that owns a single graphic. Loading looks up the file's extension without
 * regard to letter case, creates a graphic of that class, ties the graphic's progress to the
 * picture's handler and lets it read the file. Copying creates a fresh instance of the source's
 * class and assigns into it. Each path that gives the picture a graphic passes through
 * ConnectProgress.
 */
#include "platform/Picture.h"

#include "platform/Exceptions.h"
#include "platform/ScopeExit.h"

#include <algorithm>
#include <mutex>

namespace pictoria {

namespace {

// The list and its lock are function-local statics, so they exist on first use whatever the order
// of static initialization.
std::vector<TFileFormat>& Formats() {
  static std::vector<TFileFormat> List;
  return List;
}

std::mutex& FormatsLock() {
  static std::mutex Lock;
  return Lock;
}

// Only ASCII letters fold, so "PNG" equals "png". Other bytes must match exactly, and different
// lengths never match.
bool SameText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
           auto Lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return Lower(x) == Lower(y);
         });
}

} // namespace

void TPicture::RegisterFileFormat(std::string_view Extension, std::string_view Description,
                                  const TGraphicClass& GraphicClass) {
  std::lock_guard<std::mutex> Lock(FormatsLock());
  auto& List = Formats();
  // Replacing an entry in place keeps the extension's first position in FileFormats().
  for (TFileFormat& F : List)
    if (SameText(F.Extension, Extension)) {
      F = TFileFormat{std::string(Extension), std::string(Description), &GraphicClass};
      return;
    }
  List.push_back(TFileFormat{std::string(Extension), std::string(Description), &GraphicClass});
}

void TPicture::UnregisterGraphicClass(const TGraphicClass& GraphicClass) {
  std::lock_guard<std::mutex> Lock(FormatsLock());
  auto& List = Formats();
  // Erases every entry whose class InheritsFrom GraphicClass; the other entries keep their order.
  std::erase_if(List, [&](const TFileFormat& F) { return F.GraphicClass->InheritsFrom(GraphicClass); });
}

const TGraphicClass* TPicture::FindGraphicClass(std::string_view Extension) {
  // An empty extension returns null without taking the lock, so a file name with no dot is an
  // unknown format.
  if (Extension.empty()) return nullptr;
  std::lock_guard<std::mutex> Lock(FormatsLock());
  for (const TFileFormat& F : Formats())
    if (SameText(F.Extension, Extension)) return F.GraphicClass;
  return nullptr;
}

std::vector<TFileFormat> TPicture::FileFormats() {
  std::lock_guard<std::mutex> Lock(FormatsLock());
  // Returns a copy made under the lock, so callers can iterate it while other threads register
  // formats.
  return Formats();
}

std::string TPicture::ExtensionOf(std::string_view FileName) {
  // Only '/' separates directories. "dir.v2/photo" searches "photo" and gives "", "a.tar.gz" gives
  // "gz" and "photo." gives "".
  std::size_t Slash = FileName.find_last_of('/');
  std::string_view Name = Slash == std::string_view::npos ? FileName : FileName.substr(Slash + 1);
  std::size_t Dot = Name.find_last_of('.');
  if (Dot == std::string_view::npos) return {};
  return std::string(Name.substr(Dot + 1));
}

void TPicture::LoadFromFile(const std::string& FileName, int WantedSize) {
  // The old graphic goes first, so a failed load leaves the picture empty rather than showing the
  // previous image.
  FGraphic.reset();
  std::string Ext = ExtensionOf(FileName);
  const TGraphicClass* Class = FindGraphicClass(Ext);
  if (!Class || !Class->Create) throw EInvalidGraphic("Unknown picture file extension (." + Ext + ")");
  std::unique_ptr<TGraphic> Graphic = Class->Create();
  ConnectProgress(*Graphic);
  Graphic->SetWantedSize(WantedSize);
  // A load that fails part-way leaves its graphic here when it kept the rows it decoded.
  TScopeExit KeepPartial([&] {
    if (Graphic->PartialLoad()) FGraphic = std::move(Graphic);
  });
  Graphic->LoadFromFile(FileName);
  // Dismiss must come before the move: after the move Graphic is null, and the exit step would
  // call PartialLoad on it.
  KeepPartial.Dismiss();
  FGraphic = std::move(Graphic);
}

void TPicture::ConnectProgress(TGraphic& Graphic) {
  // The lambda captures this picture and reads OnProgress at each call, so a handler set after
  // loading still receives progress.
  Graphic.OnProgress = [this](TGraphic* Sender, TProgressStage Stage, std::uint8_t Percent, bool Redraw,
                              const TRect& R, const std::string& Msg) {
    if (OnProgress) OnProgress(Sender, Stage, Percent, Redraw, R, Msg);
  };
}

void TPicture::Adopt(std::unique_ptr<TGraphic> Graphic) {
  // The graphic reports later progress (drawing, lazy decoding) to this picture's handler, however
  // it came here.
  if (Graphic) ConnectProgress(*Graphic);
  FGraphic = std::move(Graphic);
}

void TPicture::Assign(const TGraphic* Source) {
  // A null source, or a class without a factory, leaves the picture empty.
  if (!Source || !Source->ClassType().Create) {
    FGraphic.reset();
    return;
  }
  std::unique_ptr<TGraphic> Copy = Source->ClassType().Create();
  Copy->Assign(*Source);
  Adopt(std::move(Copy));
}

void TPicture::Assign(const TPicture& Source) {
  // Assigning a picture to itself is skipped, which avoids a needless copy of its own graphic.
  if (&Source != this) Assign(Source.Graphic());
}

} // namespace pictoria
