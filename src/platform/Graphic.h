#pragma once
// The graphic base class, its progress notification and the class descriptors that stand for
// "a graphic class" in the registries.
#include "platform/ColorFacts.h"
#include "platform/Streams.h"
#include "platform/Types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pictoria {

class TBitmap;
class TCanvas;
class TGraphic;

enum TProgressStage : std::uint8_t { psStarting, psRunning, psEnding };

using TProgressEvent = std::function<void(TGraphic* Sender, TProgressStage Stage, std::uint8_t PercentDone,
                                          bool RedrawNow, const TRect& R, const std::string& Msg)>;

// An image as 8-bit RGBA, rows top to bottom: what the viewer shows, the tool writes and tests compare.
struct TRGBAImage {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pixels; // Width * Height * 4 bytes
};

struct TSize {
  int Width = 0;
  int Height = 0;
};

// The size whose longest side is Size with the aspect of Width x Height kept (each side at least 1);
// an image already that small keeps its size: nothing is enlarged. Size must be at least 1.
TSize ThumbnailSize(int Width, int Height, int Size);

// Whether a Width x Height version of a FullWidth x FullHeight image (a reduced decode, a smaller page, an
// embedded thumbnail) has at least the pixels of the thumbnail of Size, so scaling it down loses nothing,
// and the same aspect to within a pixel.
bool ReducedFits(int Width, int Height, int FullWidth, int FullHeight, int Size);

// A band of rows of an image: rows First to First + Count - 1, row 0 at the top.
struct TRowBand {
  int First = 0;
  int Count = 0;
  bool Holds(int Row) const { return Row >= First && Row - First < Count; }
  bool operator==(const TRowBand&) const = default;
};

// Describes a graphic class: its name, how to create one, its signature test and its base class.
struct TGraphicClass {
  const char* Name;
  const TGraphicClass* Parent;
  std::unique_ptr<TGraphic> (*Create)();  // null for abstract classes
  bool (*AcceptsStream)(TStream& Stream); // null where the class has no signature test

  bool InheritsFrom(const TGraphicClass& Other) const {
    for (const TGraphicClass* C = this; C; C = C->Parent)
      if (C == &Other) return true;
    return false;
  }
};

template <typename T> std::unique_ptr<TGraphic> CreateGraphic() {
  return std::make_unique<T>();
}

class TGraphic {
public:
  static const TGraphicClass Class;

  TGraphic() = default;
  virtual ~TGraphic() = default;
  TGraphic(const TGraphic&) = delete;
  TGraphic& operator=(const TGraphic&) = delete;

  virtual const TGraphicClass& ClassType() const = 0;

  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual bool Empty() const { return Width() == 0 || Height() == 0; }
  bool Transparent() const { return FTransparent; }
  virtual void SetTransparent(bool Value) { FTransparent = Value; }

  // Copies Source; the default raises EConvertError for classes it cannot copy.
  virtual void Assign(const TGraphic& Source);
  virtual void Draw(TCanvas& Canvas, const TRect& R) const;

  virtual void LoadFromStream(TStream& Stream) = 0;
  // Loads the file, then runs FinishLoad (colours to the display's, orientation).
  virtual void LoadFromFile(const std::string& FileName);
  virtual void SaveToStream(TStream& Stream) const;

  // The image as 8-bit RGBA; an empty image gives 0 x 0.
  virtual TRGBAImage ToRGBA() const = 0;

  // A damaged file shows what it holds. When a load fails part-way (the file ends early or breaks after
  // some rows were decoded), the reader's exception still passes, but the graphic keeps its full size
  // and the rows decoded before the damage: PartialLoad() is then true and PartialRows() names those
  // rows (the top rows of a file stored top row first, the bottom rows of one stored bottom row first).
  // Every other row is defined: zeros in the pixel memory, transparent (alpha 0) in ToRGBA() and
  // drawing, so the background shows there. A load that succeeds, or fails before its first row, is
  // not partial. TPicture::LoadFromFile keeps such a graphic when the load fails (Graphic() is then
  // not null); the next load starts afresh.
  bool PartialLoad() const { return FPartialLoad; }
  TRowBand PartialRows() const { return FPartialRows; }

  // Calls OnProgress at once on this thread.
  void Progress(TGraphic* Sender, TProgressStage Stage, std::uint8_t PercentDone, bool RedrawNow,
                const TRect& R, const std::string& Msg);

  TProgressEvent OnProgress;

  // The longest side the next load is wanted at, for a thumbnail; 0 (the default) wants the whole image.
  // A reader may then decode a smaller version that still fits (ReducedFits) and reports that version's
  // size: JPEG's reduced decoding, a TIFF's reduced-resolution page, an embedded thumbnail.
  int WantedSize() const { return FWantedSize; }
  void SetWantedSize(int Size) { FWantedSize = Size > 0 ? Size : 0; }

  // What the last load found about the file's colours and orientation.
  TColorFacts& ColorFacts() { return FColorFacts; }
  const TColorFacts& ColorFacts() const { return FColorFacts; }
  // The bitmap that holds the decoded pixels, for the steps after a load; null when there is none.
  virtual TBitmap* PixelBitmap() { return nullptr; }

protected:
  void SetPartialRows(bool Partial, TRowBand Rows = {});

private:
  bool FTransparent = false;
  int FWantedSize = 0;
  bool FPartialLoad = false;
  TRowBand FPartialRows;
  TColorFacts FColorFacts;
};

} // namespace pictoria
