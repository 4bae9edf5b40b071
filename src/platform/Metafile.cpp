/*
 * Recognises Windows, placeable and enhanced metafiles by their headers, and keeps a loaded file's
 * bytes together with its frame for later drawing. DetectMetafile serves both AcceptsStream and
 * LoadFromStream. AcceptsStream peeks at up to HeaderPeekSize bytes and puts the stream back.
 * LoadFromStream checks the whole data and reads the frame through ReadMetafileFrame before it
 * stores anything. Render hands the stored bytes and frame to PlayMetafile.
 */
#include "platform/Metafile.h"

#include "platform/BitmapFile.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"

#include <array>

namespace pictoria {

const TGraphicClass TMetafile::Class{"TMetafile", &TGraphic::Class, &CreateGraphic<TMetafile>,
                                     &TMetafile::AcceptsStream};

namespace {

constexpr std::uint32_t PlaceableKey = 0x9AC6CDD7;
constexpr std::size_t PlaceableHeaderSize = 22;
constexpr std::uint32_t EmrHeader = 1;
constexpr std::uint32_t EnhancedSignature = 0x464D4520; // " EMF"
constexpr std::size_t EnhancedMinHeader = 88;
// Enough bytes for the larger of the two checks: a placeable header followed by the 18-byte
// Windows header, or the minimal enhanced header. Here 22 + 18 = 40 is less than 88, so 88 bytes
// are peeked.
constexpr std::size_t HeaderPeekSize =
    PlaceableHeaderSize + 18 > EnhancedMinHeader ? PlaceableHeaderSize + 18 : EnhancedMinHeader;

// Little-endian reads through unchecked span indexing; every caller checks the span's length
// first.
std::uint16_t Get16(std::span<const std::uint8_t> D, std::size_t Offset) {
  return static_cast<std::uint16_t>(D[Offset] | (D[Offset + 1] << 8));
}

std::uint32_t Get32(std::span<const std::uint8_t> D, std::size_t Offset) {
  return static_cast<std::uint32_t>(D[Offset]) | (static_cast<std::uint32_t>(D[Offset + 1]) << 8) |
         (static_cast<std::uint32_t>(D[Offset + 2]) << 16) |
         (static_cast<std::uint32_t>(D[Offset + 3]) << 24);
}

// The 18-byte header every Windows metafile starts with (after the placeable header, if any).
bool IsWindowsHeader(std::span<const std::uint8_t> D, std::size_t Offset) {
  if (D.size() < Offset + 18) return false;
  std::uint16_t Type = Get16(D, Offset);            // 1 in memory, 2 on disk
  std::uint16_t HeaderWords = Get16(D, Offset + 2); // always 9
  std::uint16_t Version = Get16(D, Offset + 4);
  return (Type == 1 || Type == 2) && HeaderWords == 9 && (Version == 0x0100 || Version == 0x0300);
}

} // namespace

TMetafileKind DetectMetafile(std::span<const std::uint8_t> D) {
  if (D.size() >= 4 && Get32(D, 0) == PlaceableKey) {
    if (D.size() < PlaceableHeaderSize) return mkUnknown;
    // The bounding box must not be empty.
    auto Left = static_cast<std::int16_t>(Get16(D, 6)), Top = static_cast<std::int16_t>(Get16(D, 8));
    auto Right = static_cast<std::int16_t>(Get16(D, 10)), Bottom = static_cast<std::int16_t>(Get16(D, 12));
    // Offsets 6 to 12 hold left, top, right and bottom as signed 16-bit values; a zero value at
    // offset 14 is refused as well.
    if (Right == Left || Bottom == Top || Get16(D, 14) == 0) return mkUnknown;
    return IsWindowsHeader(D, PlaceableHeaderSize) ? mkPlaceable : mkUnknown;
  }
  // An enhanced file starts with a record of type 1 whose size field at offset 4 covers at least
  // the minimal header, with the signature at offset 40.
  if (D.size() >= EnhancedMinHeader && Get32(D, 0) == EmrHeader && Get32(D, 4) >= EnhancedMinHeader &&
      Get32(D, 40) == EnhancedSignature)
    return mkEnhanced;
  // Neither of the other forms matched, so a plain Windows header at offset 0 is the last chance.
  return IsWindowsHeader(D, 0) ? mkWindows : mkUnknown;
}

bool TMetafile::AcceptsStream(TStream& Stream) {
  std::int64_t Start = Stream.Position();
  std::array<std::uint8_t, HeaderPeekSize> Head{};
  // A short stream yields fewer bytes, and only the bytes actually read are checked, so a tiny
  // file comes out as mkUnknown.
  std::int64_t Read = Stream.Read(Head.data(), Head.size());
  Stream.SetPosition(Start);
  return DetectMetafile(std::span<const std::uint8_t>(Head.data(), static_cast<std::size_t>(Read))) !=
         mkUnknown;
}

TMetafile::TMetafile() = default;
TMetafile::~TMetafile() = default;

void TMetafile::Assign(const TGraphic& Source) {
  if (&Source == this) return;
  if (const auto* M = dynamic_cast<const TMetafile*>(&Source)) {
    FData = M->FData;
    FFrame = M->FFrame;
    return;
  }
  TGraphic::Assign(Source);
}

void TMetafile::LoadFromStream(TStream& Stream) {
  // Cleared first, so a failing load leaves an empty picture instead of the previous one.
  FData.clear();
  FFrame = {};
  TStreamBytes Bytes(Stream);
  if (DetectMetafile(Bytes.Data) == mkUnknown) throw EInvalidGraphic("Metafile is not valid.");
  // The frame is read before the bytes are kept, so if ReadMetafileFrame raises, FData and FFrame
  // stay empty.
  TMetafileFrame Frame = ReadMetafileFrame(Bytes.Data);
  FData.assign(Bytes.Data.begin(), Bytes.Data.end());
  FFrame = Frame;
}

TRGBAImage TMetafile::Render(int Width, int Height) const {
  // An unloaded picture or a non-positive size gives an empty image without calling the player.
  if (FData.empty() || Width <= 0 || Height <= 0) return {};
  return PlayMetafile(FData, FFrame, Width, Height);
}

} // namespace pictoria
