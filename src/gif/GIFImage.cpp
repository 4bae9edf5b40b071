// The GIF object model: colour tables, blocks, lists, extension registries, copying and registration.
#include "gif/GIFImage.h"

#include "platform/Format.h"
#include "platform/Limits.h"
#include "platform/Picture.h"
#include "platform/ScopeExit.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace pictoria {

// The default draw options include the dfTransparent, dfAnimate, dfDither and dfAutoDither bits of
// GIFGlobals.h but not dfTile; each new TGIFImage copies this value in its constructor.
TGIFDrawFlags GIFDefaultDrawOptions = 0x060F;
std::uint8_t GIFDefaultReductionMethod = 6;
std::int32_t GIFDefaultReductionBitCount = 8;
std::uint8_t GIFDefaultDitherKind = 0;
std::uint8_t GIFDefaultWriteCompression = 0;
std::int32_t GIFDefaultSpeedPercent = 100;
bool GIFRenderOnLoad = false;
// There is no palette display behind this program: pictures are shown on true-colour surfaces.
bool PaletteDisplay = false;
bool AutoDitherActive = false;

// Multiplies in 64 bits so A * B cannot overflow before the division. If C is negative, the signs
// of both numerator and divisor are flipped, so only a positive divisor reaches the rounding step.
int MulDiv(int A, int B, int C) {
  if (C == 0) return -1;
  std::int64_t N = std::int64_t(A) * B;
  std::int64_t D = C;
  if (D < 0) {
    N = -N;
    D = -D;
  }
  // Rounds half away from zero by computing (2N + D) / 2D on the magnitude. For example, MulDiv(1,
  // 100, 8) gives (200 + 8) / 16 = 13, MulDiv(-1, 100, 8) gives -13 and MulDiv(1, 100, 3) gives
  // 203 / 6 = 33.
  std::int64_t Q = N >= 0 ? (2 * N + D) / (2 * D) : -((-2 * N + D) / (2 * D));
  return static_cast<int>(Q);
}

// ---------------------------------------------------------------------------------------------------
// Colour tables

void TGIFColorMap::ClearEntries() {
  // Swapping with an empty vector releases the storage, which clear() would keep.
  std::vector<std::uint8_t>().swap(FEntries);
  FCount = 0;
  FCapacity = 0;
  FSorted = false;
}

void TGIFColorMap::ReserveEntries(int N) {
  // Only grows: when N is below the current capacity, the table is left as it is.
  if (N < FCapacity) return;
  // Capacity is at least 16 and otherwise rounded up to a multiple of 32, then capped at 256. For
  // example, N = 17 gives 32, N = 200 gives 224 and N = 250 gives 256. resize keeps the bytes of
  // entries already stored.
  int Capacity = N <= 16 ? 16 : ((N + 31) / 32) * 32;
  FCapacity = std::min(Capacity, 256);
  FEntries.resize(static_cast<std::size_t>(FCapacity) * 3, 0);
}

// Replaces the whole table with N entries read as raw red, green and blue bytes.
void TGIFColorMap::LoadFromStream(TStream& Stream, int N) {
  ClearEntries();
  ReserveEntries(N);
  if (Stream.Read(FEntries.data(), std::int64_t(N) * 3) != std::int64_t(N) * 3)
    throw GIFException(gifs::PrematureEOF);
  // The count is set only after a complete read, so a short read throws PrematureEOF and leaves an
  // empty table.
  FCount = N;
}

TColor TGIFColorMap::ColorAt(int Index) {
  if (Index < 0 || Index >= FCount) {
    ReportWarning(1, gifs::BadColorIndex);
    // An empty table has no entry 0 to fall back on, so the warning is followed by an exception.
    if (FCount == 0) throw GIFException(gifs::EmptyColorMap);
    Index = 0;
  }
  const std::uint8_t* E = Entry(Index);
  return RGBColor(E[0], E[1], E[2]);
}

// Appends the colour and returns its index. The 257th colour throws TooManyColors. MapChanged lets
// the owner drop the palette it built from this table.
int TGIFColorMap::AddColor(TColor Color) {
  if (FCount >= 256) throw GIFException(gifs::TooManyColors);
  if (FCount >= FCapacity) ReserveEntries(FCount + 1);
  std::uint8_t* E = FEntries.data() + 3 * FCount;
  E[0] = GetRValue(Color);
  E[1] = GetGValue(Color);
  E[2] = GetBValue(Color);
  FSorted = false;
  int Index = FCount++;
  MapChanged();
  return Index;
}

int TGIFColorMap::IndexOfColor(TColor Color) const {
  auto Matches = [&](int i) {
    const std::uint8_t* E = Entry(i);
    return E[0] == GetRValue(Color) && E[1] == GetGValue(Color) && E[2] == GetBValue(Color);
  };
  // Sorted tables are searched front to back and return the first match. Unsorted tables are
  // searched from the back, so a duplicate colour resolves to the most recently added entry.
  // Returns -1 when there is no match.
  if (FSorted) {
    for (int i = 0; i < FCount; ++i)
      if (Matches(i)) return i;
  } else {
    for (int i = FCount - 1; i >= 0; --i)
      if (Matches(i)) return i;
  }
  return -1;
}

void TGIFColorMap::DeleteColor(int Index) {
  if (Index < 0 || Index >= FCount) throw GIFException(gifs::BadColorIndex);
  // Shifts every later entry down one slot, so the indices above Index drop by one. The capacity
  // is not changed.
  std::memmove(FEntries.data() + 3 * Index, FEntries.data() + 3 * (Index + 1),
               static_cast<std::size_t>(FCount - Index - 1) * 3);
  --FCount;
  FSorted = false;
  MapChanged();
}

// Finds the smallest n ≥ 1 with 2^n ≥ Count. Counts 1 and 2 give 1, 3 gives 2, 17 gives 5 and 256
// gives 8. An empty table gives 0.
int TGIFColorMap::BitsForColors() const {
  if (FCount == 0) return 0;
  int n = 1;
  while ((1 << n) < FCount)
    ++n;
  return n;
}

std::optional<TPalette> TGIFColorMap::MakePaletteHandle() const {
  if (FCount == 0) return std::nullopt;
  // Each palette entry is flagged PC_NOCOLLAPSE. Returns nullopt for an empty table.
  constexpr std::uint8_t PC_NOCOLLAPSE = 0x04;
  std::vector<TPaletteEntry> Entries(static_cast<std::size_t>(FCount));
  for (int i = 0; i < FCount; ++i) {
    const std::uint8_t* E = Entry(i);
    Entries[static_cast<std::size_t>(i)] = TPaletteEntry{E[0], E[1], E[2], PC_NOCOLLAPSE};
  }
  return TPalette(std::move(Entries));
}

void TGIFColorMap::Assign(const TGIFColorMap& Source) {
  if (&Source == this) return;
  ClearEntries();
  // Copies the source's capacity as well as its count. The buffer is sized to that capacity, the
  // count's entries are copied, and the rest stay zero.
  FCapacity = Source.FCapacity;
  FCount = Source.FCount;
  FSorted = Source.FSorted;
  FEntries.assign(static_cast<std::size_t>(FCapacity) * 3, 0);
  if (FCount > 0) std::memcpy(FEntries.data(), Source.FEntries.data(), static_cast<std::size_t>(FCount) * 3);
  MapChanged();
}

void TGIFGlobalColorMap::ReportWarning(int Level, const std::string& Text) {
  // Forwards the warning to the owning picture with this table as the sender; without an owner or
  // picture the warning is dropped.
  if (FOwnerHeader && FOwnerHeader->Image()) FOwnerHeader->Image()->ReportWarning(this, Level, Text);
}

void TGIFGlobalColorMap::MapChanged() {
  // Dropping the picture's cached palette can also discard its composite bitmap (see
  // TGIFImage::SetPalette).
  if (FOwnerHeader && FOwnerHeader->Image()) FOwnerHeader->Image()->SetPalette(std::nullopt);
}

void TGIFLocalColorMap::ReportWarning(int Level, const std::string& Text) {
  if (FOwnerFrame && FOwnerFrame->Image()) FOwnerFrame->Image()->ReportWarning(this, Level, Text);
}

void TGIFLocalColorMap::MapChanged() {
  // A local table only invalidates its own frame's palette and rendered bitmap.
  if (FOwnerFrame) FOwnerFrame->SetFramePalette(std::nullopt);
}

// ---------------------------------------------------------------------------------------------------
// Blocks

void TGIFItem::ReportWarning(int Level, const std::string& Text) {
  // Items without an owning picture warn silently.
  if (FOwnerImage) FOwnerImage->ReportWarning(this, Level, Text);
}

template <typename T> void TGIFList<T>::ReportWarning(int Level, const std::string& Text) {
  if (FOwnerImage) FOwnerImage->ReportWarning(this, Level, Text);
}
// ReportWarning is defined in this file, so the two list kinds used elsewhere are instantiated
// explicitly here.
template class TGIFList<TGIFExtension>;
template class TGIFList<TGIFSubImage>;

TGIFExtension::TGIFExtension(TGIFSubImage* Frame)
    : TGIFItem(Frame ? Frame->Image() : nullptr), FOwnerFrame(Frame) {}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* Frame) : TGIFExtension(Frame) {
  // Only the first control extension created for a frame becomes its ControlBlock; later ones do
  // not replace it.
  if (FOwnerFrame && !FOwnerFrame->ControlBlock) FOwnerFrame->ControlBlock = this;
}

// Undoes the links the block made on its frame: it clears the frame's transparency flag if this
// block set it, and it unlinks ControlBlock only when ControlBlock points here. The frame clears
// its extensions before it goes, so FOwnerFrame is still valid here.
TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
  if (!FOwnerFrame) return;
  if (Transparent()) FOwnerFrame->HasTransparency = false;
  if (FOwnerFrame->ControlBlock == this) FOwnerFrame->ControlBlock = nullptr;
}

void TGIFGraphicControlExtension::SetTransparent(bool Value) {
  // The transparency flag is bit 0 of the packed byte and is mirrored into the frame's
  // HasTransparency.
  ControlRecord[1] = static_cast<std::uint8_t>(Value ? (ControlRecord[1] | 1) : (ControlRecord[1] & ~1));
  if (FOwnerFrame) FOwnerFrame->HasTransparency = Value;
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(int Index) {
  if (FOwnerFrame) {
    int Count = FOwnerFrame->ActiveColors().Count();
    // When the frame has no colours at all, any index is accepted. An out-of-range index warns and
    // becomes 0; for example, index 20 against 16 colours stores 0.
    if (Count > 0 && (Index < 0 || Index >= Count)) {
      ReportWarning(1, gifs::BadColorIndex);
      Index = 0;
    }
  }
  ControlRecord[4] = static_cast<std::uint8_t>(Index);
}

void TGIFGraphicControlExtension::SetDelay(std::uint16_t Value) {
  // The delay is stored little-endian: 300 becomes the bytes 0x2C, 0x01.
  ControlRecord[2] = static_cast<std::uint8_t>(Value);
  ControlRecord[3] = static_cast<std::uint8_t>(Value >> 8);
}

void TGIFGraphicControlExtension::SetUserInput(bool Value) {
  ControlRecord[1] = static_cast<std::uint8_t>(Value ? (ControlRecord[1] | 2) : (ControlRecord[1] & ~2));
}

void TGIFGraphicControlExtension::SetDisposal(int Value) {
  // Disposal occupies bits 2 to 4 of the packed byte; SetDisposal(2) sets those bits to 0x08 and
  // keeps the other bits.
  ControlRecord[1] = static_cast<std::uint8_t>((ControlRecord[1] & ~0x1C) | ((Value & 7) << 2));
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* Frame) : TGIFApplicationExtension(Frame) {
  static const char Ident[] = "NETSCAPE2.0";
  // Copies exactly the 11 identifier bytes, without the string's terminating zero.
  std::copy(Ident, Ident + 11, AppIdent.begin());
}

// ---------------------------------------------------------------------------------------------------
// Registries

namespace {

template <typename T> std::unique_ptr<TGIFExtension> CreateExtension(TGIFSubImage* Frame) {
  return std::make_unique<T>(Frame);
}

const TGIFExtensionClass* ResolveSelfGCE(TStream&) {
  return &TGIFGraphicControlExtension::Class;
}
const TGIFExtensionClass* ResolveSelfText(TStream&) {
  return &TGIFTextExtension::Class;
}
const TGIFExtensionClass* ResolveSelfComment(TStream&) {
  return &TGIFCommentExtension::Class;
}

// Application kinds: the identifier block decides the class.
const TGIFExtensionClass* ResolveApplication(TStream& Stream, const TGIFExtensionClass& Self) {
  // Reads the length byte of the block that follows the label. A length of 10 is read as an
  // identifier block but always resolves to the unknown kind. A length of 11 is looked up in the
  // application registry.
  std::int64_t S = Stream.Position();
  std::uint8_t B;
  if (Stream.Read(&B, 1) != 1) return nullptr;
  if (B == 10) {
    std::uint8_t Ident[10];
    return Stream.Read(Ident, 10) == 10 ? &TGIFUnknownAppExtension::Class : nullptr;
  }
  if (B == 11) {
    TGIFAppIdent Ident;
    if (Stream.Read(Ident.data(), 11) != 11) {
      // Failed or unexpected reads rewind and return Self, which ends the resolution loop of
      // ResolveExtensionClass. Successful reads leave the stream advanced; ResolveExtensionClass
      // restores the position afterwards.
      Stream.SetPosition(S);
      return &Self;
    }
    const TGIFExtensionClass* Found = FindAppExtension(Ident);
    // Unregistered identifiers fall back to the unknown kind, which can be created and keeps the
    // raw sub-blocks.
    return Found ? Found : &TGIFUnknownAppExtension::Class;
  }
  Stream.SetPosition(S);
  return &Self;
}

const TGIFExtensionClass* ResolveApp(TStream& S) {
  // Each application resolver passes its own class as Self.
  return ResolveApplication(S, TGIFApplicationExtension::Class);
}
const TGIFExtensionClass* ResolveUnknownApp(TStream& S) {
  return ResolveApplication(S, TGIFUnknownAppExtension::Class);
}
const TGIFExtensionClass* ResolveNSLoop(TStream& S) {
  return ResolveApplication(S, TGIFAppExtNSLoop::Class);
}

struct TExtensionEntry {
  const TGIFExtensionClass* Class;
  std::uint8_t Label;
};
struct TAppExtensionEntry {
  const TGIFExtensionClass* Class;
  TGIFAppIdent Ident;
};

// Both registries are created on first lookup and freed by UnregisterGIFModule. The next lookup
// rebuilds them with only the built-in entries, so earlier RegisterExtension and
// RegisterAppExtension calls are lost.
std::unique_ptr<std::vector<TExtensionEntry>> GExtensionList;
std::unique_ptr<std::vector<TAppExtensionEntry>> GAppExtensionList;

TGIFAppIdent MakeIdent(const char* Text) {
  TGIFAppIdent Ident{};
  // Copies 11 bytes, so Text must hold at least 11 characters.
  std::copy(Text, Text + 11, Ident.begin());
  return Ident;
}

std::vector<TExtensionEntry>& ExtensionList() {
  if (!GExtensionList) {
    GExtensionList = std::make_unique<std::vector<TExtensionEntry>>();
    // The built-in labels are appended first. Since lookups run from the back, later registrations
    // take precedence over them.
    GExtensionList->push_back({&TGIFTextExtension::Class, 0x01});
    GExtensionList->push_back({&TGIFGraphicControlExtension::Class, 0xF9});
    GExtensionList->push_back({&TGIFCommentExtension::Class, 0xFE});
    GExtensionList->push_back({&TGIFApplicationExtension::Class, 0xFF});
  }
  return *GExtensionList;
}

std::vector<TAppExtensionEntry>& AppExtensionList() {
  if (!GAppExtensionList) {
    GAppExtensionList = std::make_unique<std::vector<TAppExtensionEntry>>();
    GAppExtensionList->push_back({&TGIFAppExtNSLoop::Class, MakeIdent("NETSCAPE2.0")});
    // Both identifiers map to the same looping-extension class.
    GAppExtensionList->push_back({&TGIFAppExtNSLoop::Class, MakeIdent("ANIMEXTS1.0")});
  }
  return *GAppExtensionList;
}

} // namespace

const TGIFExtensionClass TGIFGraphicControlExtension::Class{
    "TGIFGraphicControlExtension", &CreateExtension<TGIFGraphicControlExtension>, &ResolveSelfGCE};
const TGIFExtensionClass TGIFTextExtension::Class{"TGIFTextExtension", &CreateExtension<TGIFTextExtension>,
                                                  &ResolveSelfText};
const TGIFExtensionClass TGIFCommentExtension::Class{
    "TGIFCommentExtension", &CreateExtension<TGIFCommentExtension>, &ResolveSelfComment};
// This class has no factory; ResolveExtensionClass never returns it.
const TGIFExtensionClass TGIFApplicationExtension::Class{"TGIFApplicationExtension", nullptr, &ResolveApp};
const TGIFExtensionClass TGIFUnknownAppExtension::Class{
    "TGIFUnknownAppExtension", &CreateExtension<TGIFUnknownAppExtension>, &ResolveUnknownApp};
const TGIFExtensionClass TGIFAppExtNSLoop::Class{"TGIFAppExtNSLoop", &CreateExtension<TGIFAppExtNSLoop>,
                                                 &ResolveNSLoop};

void RegisterExtension(std::uint8_t Label, const TGIFExtensionClass& Class) {
  // Appends even when the label is already present; the older entry remains but is no longer
  // found.
  ExtensionList().push_back({&Class, Label});
}

void RegisterAppExtension(const TGIFAppIdent& Ident, const TGIFExtensionClass& Class) {
  AppExtensionList().push_back({&Class, Ident});
}

const TGIFExtensionClass* FindExtension(std::uint8_t Label) {
  const auto& List = ExtensionList();
  // Searches from the back, so the newest registration for a label wins.
  for (auto It = List.rbegin(); It != List.rend(); ++It)
    if (It->Label == Label) return It->Class;
  return nullptr;
}

const TGIFExtensionClass* FindAppExtension(const TGIFAppIdent& Ident) {
  const auto& List = AppExtensionList();
  for (auto It = List.rbegin(); It != List.rend(); ++It)
    if (It->Ident == Ident) return It->Class;
  return nullptr;
}

const TGIFExtensionClass* ResolveExtensionClass(TStream& Stream) {
  std::int64_t R = Stream.Position();
  std::uint8_t Label;
  if (Stream.Read(&Label, 1) != 1) return nullptr;
  const TGIFExtensionClass* C = FindExtension(Label);
  // Refines the class until its resolver returns the class itself. A resolver that returns null
  // ends the loop with null, and so does a label with no registry entry.
  while (C) {
    const TGIFExtensionClass* D = C->ResolveClass(Stream);
    if (D == C) break;
    C = D;
  }
  if (C == &TGIFApplicationExtension::Class) C = &TGIFUnknownAppExtension::Class;
  // The position is put back to just after the 0x21 introducer, so the created extension reads the
  // label again itself.
  Stream.SetPosition(R);
  return C;
}

// ---------------------------------------------------------------------------------------------------
// Header

TGIFHeader::TGIFHeader(TGIFImage* OwnerImage) : TGIFItem(OwnerImage), GlobalColors(this) {}

void TGIFHeader::Reset() {
  GlobalColors.ClearEntries();
  // Zeroes all seven screen bytes: dimensions, packed byte, background index and aspect ratio.
  ScreenRecord.fill(0);
}

void TGIFHeader::Assign(const TGIFHeader& Source) {
  if (&Source == this) return;
  GlobalColors.Assign(Source.GlobalColors);
  // The screen bytes are copied after the table, so the packed byte matches the source exactly and
  // is not recomputed.
  ScreenRecord = Source.ScreenRecord;
}

void TGIFHeader::Assign(const TGIFColorMap& Source) {
  // Reset also zeroes the screen size, so only the colours survive this form of Assign.
  Reset();
  GlobalColors.Assign(Source);
}

void TGIFHeader::SetWidth(std::uint16_t Value) {
  ScreenRecord[0] = static_cast<std::uint8_t>(Value);
  ScreenRecord[1] = static_cast<std::uint8_t>(Value >> 8);
}

void TGIFHeader::SetHeight(std::uint16_t Value) {
  ScreenRecord[2] = static_cast<std::uint8_t>(Value);
  ScreenRecord[3] = static_cast<std::uint8_t>(Value >> 8);
}

void TGIFHeader::PackScreenFlags() {
  // The same value goes into the colour-resolution field (bits 4 to 6) and the table-size field
  // (bits 0 to 2). Five colours need 3 bits, which stores 2 and gives 0x22, and 0xA2 once the
  // table-present bit is added. An empty table gives 0.
  int Bits = std::max(GlobalColors.BitsForColors(), 1) - 1;
  std::uint8_t Packed = static_cast<std::uint8_t>(((Bits & 7) << 4) | (Bits & 7));
  if (GlobalColors.Count() > 0) Packed |= 0x80;
  if (GlobalColors.Sorted()) Packed |= 0x08;
  ScreenRecord[4] = Packed;
}

// ---------------------------------------------------------------------------------------------------
// Frames

TGIFSubImage::TGIFSubImage(TGIFImage* OwnerImage)
    : TGIFItem(OwnerImage), LocalColors(this), ExtensionBlocks(OwnerImage) {}

TGIFSubImage::~TGIFSubImage() {
  // The extensions look at their frame while they go, so they go first.
  ExtensionBlocks.ClearItems();
  ControlBlock = nullptr;
}

void TGIFSubImage::FreeCaches() {
  RenderedBitmap.reset();
  MaskHandle.reset();
}

void TGIFSubImage::ReleaseRendering() {
  FreeCaches();
  // Setting MaskPending makes EnsureMask rebuild the mask on the next draw.
  MaskPending = true;
}

void TGIFSubImage::Reset() {
  ExtensionBlocks.ClearItems();
  LocalColors.ClearEntries();
  std::vector<std::uint8_t>().swap(Pixels);
  PixelBytes = 0;
  // Shrinks height, then width, to zero while keeping Left and Top. Each size change calls
  // NewPixels, which allocates nothing for a zero area.
  SetGeometry(Left(), Top(), Width(), 0);
  SetGeometry(Left(), Top(), 0, 0);
  HasTransparency = false;
  ControlBlock = nullptr;
  FreeCaches();
  MaskPending = true;
}

bool TGIFSubImage::IsEmptyFrame() const {
  return Pixels.empty() || PixelBytes == 0 || Width() == 0 || Height() == 0;
}

void TGIFSubImage::NewPixels() {
  std::vector<std::uint8_t>().swap(Pixels);
  PixelBytes = 0;
  // The old pixels are released before the limit check and the allocation, so any failure leaves
  // the frame with no pixels and PixelBytes 0.
  CheckPixelLimit(Width(), Height());
  std::size_t Count = std::size_t(Width()) * std::size_t(Height());
  if (Count == 0) return;
  try {
    Pixels.assign(Count, 0);
  } catch (const std::bad_alloc&) {
    // Allocation failure is reported as the platform's out-of-memory exception rather than
    // std::bad_alloc.
    throw EOutOfMemory("Out of memory while allocating GIF frame pixels.");
  }
  PixelBytes = static_cast<std::int32_t>(Count);
}

TGIFColorMap& TGIFSubImage::ActiveColors() {
  // The frame's own table wins if it has colours, then the global table; the empty local table is
  // returned when neither has any.
  if (LocalColors.Count() > 0) return LocalColors;
  if (FOwnerImage && FOwnerImage->ScreenHeader.GlobalColors.Count() > 0)
    return FOwnerImage->ScreenHeader.GlobalColors;
  return LocalColors;
}

void TGIFSubImage::SetGeometry(int NewLeft, int NewTop, int NewWidth, int NewHeight) {
  // The old size is read before the words are written. Values are stored as 16-bit little-endian
  // words.
  bool SizeChanged = NewWidth != Width() || NewHeight != Height();
  SetWord(1, NewLeft);
  SetWord(3, NewTop);
  SetWord(5, NewWidth);
  SetWord(7, NewHeight);
  if (SizeChanged) {
    // A size change discards the rendered bitmap and mask and reallocates zeroed pixels, so the
    // previous pixel data is lost.
    FreeCaches();
    NewPixels();
  }
  if (!FOwnerImage) return;
  TGIFHeader& Header = FOwnerImage->ScreenHeader;
  // The logical screen grows to hold the frame, with right and bottom edges capped at 0xFFFF. For
  // example, a 100-wide screen and a frame at Left 80 with Width 40 warns twice and widens the
  // screen to 120. A zero-sized screen grows without warnings.
  int Right = std::min(Left() + Width(), 0xFFFF), Bottom = std::min(Top() + Height(), 0xFFFF);
  if (Right > Header.Width()) {
    if (Header.Width() != 0) {
      ReportWarning(1, gifs::ImageWidth);
      ReportWarning(1, gifs::ImageExceedsScreen);
    }
    Header.SetWidth(static_cast<std::uint16_t>(Right));
  }
  if (Bottom > Header.Height()) {
    if (Header.Height() != 0) {
      ReportWarning(1, gifs::ImageHeight);
      ReportWarning(1, gifs::ImageExceedsScreen);
    }
    Header.SetHeight(static_cast<std::uint16_t>(Bottom));
  }
}

std::uint8_t* TGIFSubImage::ScanLine(int Row) {
  if (Row < 0 || Row >= Height()) throw GIFException(gifs::BadPixelCoordinates);
  if (Pixels.empty()) throw GIFException(gifs::EmptyImage);
  // Pixels are stored row-major with Width bytes per row and no padding.
  return Pixels.data() + std::size_t(Row) * std::size_t(Width());
}

std::uint8_t TGIFSubImage::Pixel(int X, int Y) {
  if (X < 0 || X >= Width()) throw GIFException(gifs::BadPixelCoordinates);
  // ScanLine checks Y, so only X is checked here.
  return ScanLine(Y)[X];
}

std::uint8_t TGIFSubImage::TransparentIndex() const {
  // A frame without a control block reports index 0.
  return ControlBlock ? ControlBlock->TransparentColorIndex() : 0;
}

void TGIFSubImage::SetFramePalette(std::optional<TPalette> Value) {
  // Setting an equal value does nothing, so it does not bump the change count.
  if (Value == FramePalette) return;
  FramePalette = std::move(Value);
  // The rendered bitmap is kept only when its palette equals the new one. Discarding it marks the
  // picture's palette modified and signals a change.
  if (RenderedBitmap && (!FramePalette || RenderedBitmap->Palette() != *FramePalette)) {
    RenderedBitmap.reset();
    if (FOwnerImage) {
      FOwnerImage->PaletteModified = true;
      FOwnerImage->Changed();
    }
  }
}

void TGIFSubImage::Assign(const TGIFSubImage* Source) {
  if (Source == this) return;
  Reset();
  // A null or empty source leaves this frame reset.
  if (!Source || Source->IsEmptyFrame()) return;
  FrameRecord = Source->FrameRecord;
  HasTransparency = Source->HasTransparency;
  // FrameRecord is copied first so NewPixels allocates for the source's dimensions. This bypasses
  // SetGeometry, so the screen is not grown.
  NewPixels();
  std::copy_n(Source->Pixels.begin(), std::min(Pixels.size(), Source->Pixels.size()), Pixels.begin());
  LocalColors.Assign(Source->LocalColors);
  if (Source->ExtensionBlocks.Count() > 0) {
    // Extensions are copied through their written form.
    TMemoryStream Stream;
    // The round trip makes each copied extension owned by this frame, so a copied control
    // extension becomes this frame's ControlBlock.
    Source->ExtensionBlocks.SaveToStream(Stream);
    Stream.SetPosition(0);
    ExtensionBlocks.LoadFromStream(Stream, this);
  }
  if (Source->RenderedBitmap) {
    RenderedBitmap = std::make_unique<TBitmap>();
    // The mask is not copied; MaskPending, set by Reset, rebuilds it when needed.
    RenderedBitmap->Assign(*Source->RenderedBitmap);
  }
}

// ---------------------------------------------------------------------------------------------------
// The picture

const TGraphicClass TGIFImage::Class{"TGIFImage", &TGraphic::Class, &CreateGraphic<TGIFImage>, nullptr};

TGIFImage::TGIFImage()
    : FrameList(this), ScreenHeader(this), DrawFlags(GIFDefaultDrawOptions),
      ReductionMethod(GIFDefaultReductionMethod), ReductionBitCount(GIFDefaultReductionBitCount),
      DitherKind(GIFDefaultDitherKind), WriteCompression(GIFDefaultWriteCompression),
      SpeedPercent(GIFDefaultSpeedPercent) {
  // Each picture copies the module defaults at construction, so later changes to them affect only
  // newer pictures.
  Reset();
}

TGIFImage::~TGIFImage() {
  // Frames may report while they go; nobody listens any more.
  WarningHandler = nullptr;
  // Frames are cleared explicitly while the handler is already null.
  FrameList.ClearItems();
}

void TGIFImage::Reset() {
  CompositeBitmap.reset();
  FrameList.ClearItems();
  ScreenHeader.GlobalColors.ClearEntries();
  ScreenHeader.SetWidth(0);
  ScreenHeader.SetHeight(0);
  // With no colours the packed byte becomes 0.
  ScreenHeader.PackScreenFlags();
  // CompositeBitmap was dropped first, so clearing the palette here does not call Changed.
  SetPalette(std::nullopt);
}

void TGIFImage::SetWidth(int Value) {
  for (int i = 0; i < FrameList.Count(); ++i)
    if (FrameList[i]->Left() + FrameList[i]->Width() > Value) throw GIFException(gifs::ImageWidth);
  int Old = ScreenHeader.Width();
  ScreenHeader.SetWidth(static_cast<std::uint16_t>(Value));
  if (Old != Value) {
    CompositeBitmap.reset();
    Changed();
  }
}

void TGIFImage::SetHeight(int Value) {
  for (int i = 0; i < FrameList.Count(); ++i)
    if (FrameList[i]->Top() + FrameList[i]->Height() > Value) throw GIFException(gifs::ImageHeight);
  int Old = ScreenHeader.Height();
  ScreenHeader.SetHeight(static_cast<std::uint16_t>(Value));
  if (Old != Value) {
    CompositeBitmap.reset();
    Changed();
  }
}

void TGIFImage::SetPalette(std::optional<TPalette> Handle) {
  if (Handle == PaletteCache) return;
  PaletteCache = std::move(Handle);
  if (CompositeBitmap && (!PaletteCache || CompositeBitmap->Palette() != *PaletteCache)) {
    CompositeBitmap.reset();
    PaletteModified = true;
    Changed();
  }
}

// The frame is appended and owned by the list; the composite is discarded so the next draw
// rebuilds it.
int TGIFImage::AddFrame(std::unique_ptr<TGIFSubImage> Frame) {
  if (!Frame) throw GIFException(gifs::UnsupportedClass);
  int Index = FrameList.Add(std::move(Frame));
  CompositeBitmap.reset();
  Changed();
  return Index;
}

TGIFSubImage& TGIFImage::Frame(int Index) const {
  if (Index < 0 || Index >= FrameList.Count())
    throw EInvalidGraphic(Format(gifs::BadFrameIndex, {Index, FrameList.Count()}));
  return *FrameList[Index];
}

void TGIFImage::ReportWarning(const void* Sender, int Level, const std::string& Text) {
  if (WarningHandler) WarningHandler(Sender, Level, Text);
}

void TGIFImage::Assign(const TGraphic& Source) {
  if (&Source == this) return;
  const TGIFImage* Src = dynamic_cast<const TGIFImage*>(&Source);
  // Reset runs before the type check, so a non-GIF source still clears this picture first.
  Reset();
  if (!Src) {
    // Converting other graphics into frames is not part of this program.
    TGraphic::Assign(Source);
    return;
  }
  // The copy reports to the source's listeners while it runs.
  OnProgress = Src->OnProgress;
  WarningHandler = Src->WarningHandler;
  TScopeExit Release([this] {
    OnProgress = nullptr;
    WarningHandler = nullptr;
  });
  const TRect NoRect{};
  Progress(this, psStarting, 0, false, NoRect, gifs::ProgressCopying);
  // If copying throws, listeners still receive psEnding, with 0 percent.
  TScopeExit Failed([&] { Progress(this, psEnding, 0, false, NoRect, gifs::ProgressCopying); });
  ScreenHeader.Assign(Src->ScreenHeader);
  // ReductionBitCount, WriteCompression and SpeedPercent are not copied; this picture keeps its
  // own values.
  PainterPriority = Src->PainterPriority;
  BackgroundOverride = Src->BackgroundOverride;
  DrawFlags = Src->DrawFlags;
  ReductionMethod = Src->ReductionMethod;
  DitherKind = Src->DitherKind;
  int Count = Src->FrameList.Count();
  for (int i = 0; i < Count; ++i) {
    auto Frame = std::make_unique<TGIFSubImage>(this);
    Frame->Assign(Src->FrameList[i]);
    AddFrame(std::move(Frame));
    // Percentages are rounded: 3 frames report 33, 67 and 100.
    Progress(this, psRunning, static_cast<std::uint8_t>(MulDiv(i + 1, 100, Count)), false, NoRect,
             gifs::ProgressCopying);
  }
  Failed.Dismiss();
  Progress(this, psEnding, 100, false, NoRect, gifs::ProgressCopying);
}

// ---------------------------------------------------------------------------------------------------
// Module start-up and shutdown

void RegisterGIFModule() {
  TPicture::RegisterFileFormat("GIF", "GIF Image", TGIFImage::Class);
  PaletteDisplay = false;
  // AutoDitherActive follows PaletteDisplay, so both are false.
  AutoDitherActive = PaletteDisplay;
}

void UnregisterGIFModule() {
  GExtensionList.reset();
  GAppExtensionList.reset();
  // Freeing the registries drops every custom extension registration; they are rebuilt with only
  // the built-ins on the next lookup.
  TPicture::UnregisterGraphicClass(TGIFImage::Class);
}

} // namespace pictoria
