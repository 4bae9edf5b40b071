#pragma once
// The GIF picture: a whole GIF file held as objects (header, frames, extensions, colour tables),
// read from a stream, decoded, rendered into bitmaps and drawn on a canvas.
#include "gif/GIFGlobals.h"
#include "gif/GIFStrings.h"
#include "platform/Bitmap.h"
#include "platform/Exceptions.h"
#include "platform/Graphic.h"
#include "platform/Palette.h"
#include "platform/Streams.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pictoria {

PICTORIA_EXCEPTION(GIFException, EInvalidGraphic);

class TGIFImage;
class TGIFSubImage;
class TGIFHeader;
class TGIFExtension;
class TGIFGraphicControlExtension;

// Warning handler of a picture: sender (the block, list or table that warns), level, text.
using TGIFWarningEvent = std::function<void(const void* Sender, int Level, const std::string& Text)>;

// Rounds A * B / C to the nearest integer, halves away from zero; -1 when C is 0.
int MulDiv(int A, int B, int C);

// ---------------------------------------------------------------------------------------------------
// Colour tables

class TGIFColorMap {
public:
  TGIFColorMap() = default;
  virtual ~TGIFColorMap() = default;
  TGIFColorMap(const TGIFColorMap&) = delete;
  TGIFColorMap& operator=(const TGIFColorMap&) = delete;

  void ClearEntries();
  void ReserveEntries(int N);
  void LoadFromStream(TStream& Stream, int N);
  // The entry as a colour (red in bits 0-7); a bad index warns and gives entry 0.
  TColor ColorAt(int Index);
  int AddColor(TColor Color);
  int IndexOfColor(TColor Color) const;
  void DeleteColor(int Index);
  int BitsForColors() const;
  std::optional<TPalette> MakePaletteHandle() const;
  void Assign(const TGIFColorMap& Source);

  int Count() const { return FCount; }
  int Capacity() const { return FCapacity; }
  bool Sorted() const { return FSorted; }
  void SetSorted(bool Value) { FSorted = Value; }
  // Red, green, blue of entry Index (0 <= Index < Count()).
  const std::uint8_t* Entry(int Index) const { return FEntries.data() + 3 * Index; }

  virtual void ReportWarning(int Level, const std::string& Text) = 0;
  virtual void MapChanged() = 0;

protected:
  std::vector<std::uint8_t> FEntries; // capacity x 3 bytes, red, green, blue
  int FCount = 0;
  int FCapacity = 0;
  bool FSorted = false;
};

class TGIFGlobalColorMap : public TGIFColorMap {
public:
  explicit TGIFGlobalColorMap(TGIFHeader* Owner) : FOwnerHeader(Owner) {}
  void ReportWarning(int Level, const std::string& Text) override;
  void MapChanged() override;

private:
  TGIFHeader* FOwnerHeader;
};

class TGIFLocalColorMap : public TGIFColorMap {
public:
  explicit TGIFLocalColorMap(TGIFSubImage* Owner) : FOwnerFrame(Owner) {}
  void ReportWarning(int Level, const std::string& Text) override;
  void MapChanged() override;

private:
  TGIFSubImage* FOwnerFrame;
};

// ---------------------------------------------------------------------------------------------------
// Blocks and lists

class TGIFItem {
public:
  explicit TGIFItem(TGIFImage* OwnerImage) : FOwnerImage(OwnerImage) {}
  virtual ~TGIFItem() = default;
  TGIFItem(const TGIFItem&) = delete;
  TGIFItem& operator=(const TGIFItem&) = delete;

  TGIFImage* Image() const { return FOwnerImage; }
  virtual void ReportWarning(int Level, const std::string& Text);
  virtual void LoadFromStream(TStream& Stream) = 0;

protected:
  TGIFImage* FOwnerImage;
};

// An ordered list that owns its items. Removing an item hands it back without freeing it.
template <typename T> class TGIFList {
public:
  explicit TGIFList(TGIFImage* OwnerImage) : FOwnerImage(OwnerImage) {}
  virtual ~TGIFList() { ClearItems(); }
  TGIFList(const TGIFList&) = delete;
  TGIFList& operator=(const TGIFList&) = delete;

  int Count() const { return static_cast<int>(FItems.size()); }
  T* operator[](int Index) const { return FItems.at(static_cast<std::size_t>(Index)).get(); }
  T* Last() const { return FItems.empty() ? nullptr : FItems.back().get(); }
  int Add(std::unique_ptr<T> Item) {
    FItems.push_back(std::move(Item));
    return Count() - 1;
  }
  int IndexOf(const T* Item) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i].get() == Item) return static_cast<int>(i);
    return -1;
  }
  std::unique_ptr<T> Remove(const T* Item) {
    int Index = IndexOf(Item);
    if (Index < 0) return nullptr;
    std::unique_ptr<T> Result = std::move(FItems[static_cast<std::size_t>(Index)]);
    FItems.erase(FItems.begin() + Index);
    return Result;
  }
  // Frees the item and takes it out of the list.
  void Delete(const T* Item) { Remove(Item).reset(); }
  // Frees every item, front to back.
  void ClearItems() {
    std::vector<std::unique_ptr<T>> Items = std::move(FItems);
    FItems.clear();
    for (auto& Item : Items)
      Item.reset();
  }
  void ReportWarning(int Level, const std::string& Text);
  TGIFImage* Image() const { return FOwnerImage; }

protected:
  std::vector<std::unique_ptr<T>> FItems;
  TGIFImage* FOwnerImage;
};

// One data sub-block of an unknown application extension.
struct TGIFBlock {
  explicit TGIFBlock(int Count) : Bytes(static_cast<std::size_t>(Count), 0) {}
  int ByteCount() const { return static_cast<int>(Bytes.size()); }
  std::vector<std::uint8_t> Bytes;
};

// ---------------------------------------------------------------------------------------------------
// Extensions

class TGIFExtension;

// Stands for an extension class in the registries.
struct TGIFExtensionClass {
  const char* Name;
  // Null for the abstract application extension.
  std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* Frame);
  // Reads on from the stream to find a more specific class; the class itself when there is none.
  const TGIFExtensionClass* (*ResolveClass)(TStream& Stream);
};

class TGIFExtension : public TGIFItem {
public:
  explicit TGIFExtension(TGIFSubImage* Frame);
  virtual std::uint8_t BlockLabel() const = 0;
  virtual const TGIFExtensionClass& ClassType() const = 0;
  TGIFSubImage* OwnerFrame() const { return FOwnerFrame; }
  // Writes the block in its file form, introducer and label first.
  virtual void SaveToStream(TStream& Stream) const = 0;

protected:
  // Reads the introducer and label and checks them against this class.
  void ReadIntroducer(TStream& Stream);
  void WriteIntroducer(TStream& Stream) const;

  TGIFSubImage* FOwnerFrame;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
  static const TGIFExtensionClass Class;
  explicit TGIFGraphicControlExtension(TGIFSubImage* Frame);
  ~TGIFGraphicControlExtension() override;
  std::uint8_t BlockLabel() const override { return 0xF9; }
  const TGIFExtensionClass& ClassType() const override { return Class; }
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) const override;

  bool Transparent() const { return (ControlRecord[1] & 0x01) != 0; }
  void SetTransparent(bool Value);
  std::uint8_t TransparentColorIndex() const { return ControlRecord[4]; }
  void SetTransparentColorIndex(int Index);
  std::uint16_t Delay() const {
    return static_cast<std::uint16_t>(ControlRecord[2] | (ControlRecord[3] << 8));
  }
  void SetDelay(std::uint16_t Value);
  bool UserInput() const { return (ControlRecord[1] & 0x02) != 0; }
  void SetUserInput(bool Value);
  int Disposal() const { return (ControlRecord[1] >> 2) & 7; }
  void SetDisposal(int Value);

  // Block size, packed byte, delay (2 bytes), transparent index, terminator.
  std::array<std::uint8_t, 6> ControlRecord{4, 0, 0, 0, 0, 0};
};

class TGIFTextExtension : public TGIFExtension {
public:
  static const TGIFExtensionClass Class;
  using TGIFExtension::TGIFExtension;
  std::uint8_t BlockLabel() const override { return 0x01; }
  const TGIFExtensionClass& ClassType() const override { return Class; }
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) const override;

  std::vector<std::string> TextLines;
  // Block size, grid left, top, width, height, cell width, cell height, foreground, background.
  std::array<std::uint8_t, 13> TextRecord{12};
};

class TGIFCommentExtension : public TGIFExtension {
public:
  static const TGIFExtensionClass Class;
  using TGIFExtension::TGIFExtension;
  std::uint8_t BlockLabel() const override { return 0xFE; }
  const TGIFExtensionClass& ClassType() const override { return Class; }
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) const override;

  std::vector<std::string> TextLines;
};

using TGIFAppIdent = std::array<std::uint8_t, 11>;

class TGIFApplicationExtension : public TGIFExtension {
public:
  static const TGIFExtensionClass Class;
  using TGIFExtension::TGIFExtension;
  std::uint8_t BlockLabel() const override { return 0xFF; }
  const TGIFExtensionClass& ClassType() const override { return Class; }
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) const override;
  virtual void WriteSubBlocks(TStream& Stream) const = 0;
  virtual void ReadSubBlocks(TStream& Stream) = 0;
  std::string Identifier() const { return std::string(AppIdent.begin(), AppIdent.end()); }

  // 8-byte identifier and 3-byte authentication code.
  TGIFAppIdent AppIdent{};
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
  static const TGIFExtensionClass Class;
  using TGIFApplicationExtension::TGIFApplicationExtension;
  const TGIFExtensionClass& ClassType() const override { return Class; }
  void WriteSubBlocks(TStream& Stream) const override;
  void ReadSubBlocks(TStream& Stream) override;

  std::vector<TGIFBlock> DataBlocks;
};

class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
  static const TGIFExtensionClass Class;
  explicit TGIFAppExtNSLoop(TGIFSubImage* Frame);
  const TGIFExtensionClass& ClassType() const override { return Class; }
  void WriteSubBlocks(TStream& Stream) const override;
  void ReadSubBlocks(TStream& Stream) override;

  std::uint16_t RepeatCount = 0;
  std::uint32_t BufferBytes = 0; // 0: not present
};

// Registries of extension kinds; a later registration of the same label or identifier wins.
void RegisterExtension(std::uint8_t Label, const TGIFExtensionClass& Class);
void RegisterAppExtension(const TGIFAppIdent& Ident, const TGIFExtensionClass& Class);
const TGIFExtensionClass* FindExtension(std::uint8_t Label);
const TGIFExtensionClass* FindAppExtension(const TGIFAppIdent& Ident);
// The extension class a block starting just after its 0x21 resolves to; the stream position is kept.
const TGIFExtensionClass* ResolveExtensionClass(TStream& Stream);

class TGIFExtensionList : public TGIFList<TGIFExtension> {
public:
  using TGIFList::TGIFList;
  void LoadFromStream(TStream& Stream, TGIFSubImage* Parent);
  void SaveToStream(TStream& Stream) const;
};

// ---------------------------------------------------------------------------------------------------
// Header, frames, trailer

class TGIFHeader : public TGIFItem {
public:
  explicit TGIFHeader(TGIFImage* OwnerImage);
  void Reset();
  void Assign(const TGIFHeader& Source);
  void Assign(const TGIFColorMap& Source);
  void LoadFromStream(TStream& Stream) override;
  // Recomputes the packed byte from the global table.
  void PackScreenFlags();

  std::uint16_t Width() const { return static_cast<std::uint16_t>(ScreenRecord[0] | (ScreenRecord[1] << 8)); }
  std::uint16_t Height() const {
    return static_cast<std::uint16_t>(ScreenRecord[2] | (ScreenRecord[3] << 8));
  }
  void SetWidth(std::uint16_t Value);
  void SetHeight(std::uint16_t Value);
  std::uint8_t BackgroundColorIndex() const { return ScreenRecord[5]; }
  TColor BackgroundColor() { return GlobalColors.ColorAt(BackgroundColorIndex()); }
  int BitsPerPixel() const { return GlobalColors.BitsForColors(); }
  int ColorResolution() const { return BitsPerPixel() - 1; }

  // Width, height, packed byte, background index, aspect ratio, as in the file.
  std::array<std::uint8_t, 7> ScreenRecord{};
  TGIFGlobalColorMap GlobalColors;
};

class TGIFSubImage : public TGIFItem {
public:
  explicit TGIFSubImage(TGIFImage* OwnerImage);
  ~TGIFSubImage() override;

  void Reset();
  void Assign(const TGIFSubImage* Source);
  void LoadFromStream(TStream& Stream) override;

  bool IsEmptyFrame() const;
  // Width x Height zeroed bytes (none when that is 0).
  void NewPixels();
  TGIFColorMap& ActiveColors();
  bool Interlaced() const { return (FrameRecord[9] & 0x40) != 0; }
  int Left() const { return Word(1); }
  int Top() const { return Word(3); }
  int Width() const { return Word(5); }
  int Height() const { return Word(7); }
  TRect BoundsRect() const { return TRect{Left(), Top(), Left() + Width(), Top() + Height()}; }
  void SetGeometry(int Left, int Top, int Width, int Height);
  // Row Row of the pixels; raises for a row outside the frame or a frame without pixels.
  std::uint8_t* ScanLine(int Row);
  std::uint8_t Pixel(int X, int Y);
  std::uint8_t TransparentIndex() const;

  // Rendering and drawing.
  TBitmap* FrameBitmap();
  bool EnsureMask();
  std::optional<TPalette> FramePaletteHandle();
  // Drops the cached palette; a rendered bitmap of another palette goes with it.
  void SetFramePalette(std::optional<TPalette> Value);
  void DrawSubImage(TCanvas& Canvas, const TRect& R, bool Transparent, bool Tiled);
  // Drops the rendered bitmap and mask; the next draw renders them again.
  void ReleaseRendering();
  TRect MapFrameRect(const TRect& R) const;

  std::unique_ptr<TBitmap> RenderedBitmap;
  std::unique_ptr<TBitmap> MaskHandle; // 1 bit per pixel, bit 1 = transparent
  bool MaskPending = true;
  std::optional<TPalette> FramePalette;
  std::vector<std::uint8_t> Pixels;
  std::int32_t PixelBytes = 0;
  TGIFLocalColorMap LocalColors;
  // Separator, left, top, width, height, packed byte, as in the file.
  std::array<std::uint8_t, 10> FrameRecord{0x2C};
  TGIFExtensionList ExtensionBlocks;
  bool HasTransparency = false;
  TGIFGraphicControlExtension* ControlBlock = nullptr;

private:
  int Word(int Offset) const { return FrameRecord[Offset] | (FrameRecord[Offset + 1] << 8); }
  void SetWord(int Offset, int Value) {
    FrameRecord[Offset] = static_cast<std::uint8_t>(Value);
    FrameRecord[Offset + 1] = static_cast<std::uint8_t>(Value >> 8);
  }
  void FreeCaches();
  std::unique_ptr<TBitmap> RenderIndexed();
  std::unique_ptr<TBitmap> RenderDithered();
};

class TGIFTrailer : public TGIFItem {
public:
  using TGIFItem::TGIFItem;
  void LoadFromStream(TStream& Stream) override;
};

class TGIFImageList : public TGIFList<TGIFSubImage> {
public:
  using TGIFList::TGIFList;
  void LoadFromStream(TStream& Stream, TGIFImage* Parent);
};

// ---------------------------------------------------------------------------------------------------
// The picture

class TGIFImage : public TGraphic {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  TGIFImage();
  ~TGIFImage() override;

  void Reset();
  void Assign(const TGraphic& Source) override;
  void Draw(TCanvas& Canvas, const TRect& R) const override;
  bool Equals(const TGraphic& Other) const { return &Other == this; }
  bool Empty() const override { return FrameList.Count() == 0; }
  int Width() const override { return ScreenHeader.Width(); }
  int Height() const override { return ScreenHeader.Height(); }
  void SetWidth(int Value);
  void SetHeight(int Value);
  std::optional<TPalette> GetPalette();
  void SetPalette(std::optional<TPalette> Handle);
  void LoadFromStream(TStream& Stream) override;
  // Frame 0 on the logical screen (see RenderFrameOnScreen); 0 x 0 without frames.
  TRGBAImage ToRGBA() const override;

  int AddFrame(std::unique_ptr<TGIFSubImage> Frame);
  int FrameCount() const { return FrameList.Count(); }
  TGIFSubImage& Frame(int Index) const;
  // The logical screen with frame Index drawn at its position and clipped; pixels the frame does not
  // cover and its transparent pixels have alpha 0.
  TRGBAImage RenderFrameOnScreen(int FrameIndex) const;
  // Row Row (0 <= Row < Height()) of RenderFrameOnScreen(FrameIndex) into Out, Width() x 4 bytes, without
  // rendering the rest of the screen.
  void RenderFrameRow(int FrameIndex, int Row, std::uint8_t* Out) const;

  void ReportWarning(const void* Sender, int Level, const std::string& Text);
  bool UseDither() const;
  // Signals that the picture changed (the platform's change notification).
  void Changed() { ++FChangeCount; }
  int ChangeCount() const { return FChangeCount; }

  bool InDraw = false;
  bool InPaletteQuery = false;
  TGIFImageList FrameList;
  TGIFHeader ScreenHeader;
  std::optional<TPalette> PaletteCache;
  TGIFDrawFlags DrawFlags;
  std::uint8_t ReductionMethod;
  std::int32_t ReductionBitCount;
  std::uint8_t DitherKind;
  std::uint8_t WriteCompression;
  TGIFWarningEvent WarningHandler;
  std::unique_ptr<TBitmap> CompositeBitmap;
  int PainterPriority = 0; // the platform's normal thread priority
  std::int32_t SpeedPercent;
  TColor BackgroundOverride = clNone;
  bool PaletteModified = false;

  // Pixels decoded by the running load, checked against the budget of the frames of one load.
  std::uint64_t LoadPixelCount = 0;

private:
  void DoDraw(TCanvas& Canvas, const TRect& R);
  int FChangeCount = 0;
};

} // namespace pictoria
