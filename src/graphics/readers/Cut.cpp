#include "graphics/readers/Cut.h"

#include "compression/RunLength.h"
#include "graphics/GraphicStrings.h"
#include "platform/ByteOrder.h"
#include "platform/ScopeExit.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

namespace pictoria {

const TGraphicClass TCUTGraphic::Class{"TCUTGraphic", &TDorazadErGraphic::Class, &CreateGraphic<TCUTGraphic>,
                                       &TCUTGraphic::AcceptsStream};

namespace {

constexpr std::int64_t CUTHeaderSize = 6;
constexpr const char* CUTName = "CUT";
constexpr std::size_t PaletteBlockSize = 512;
constexpr std::size_t PaletteCountOffset = 12;
constexpr std::size_t PaletteEntriesOffset = 40;
constexpr std::size_t PaletteEntrySize = 6;
// An entry starting beyond this offset of a block is taken from the start of the next block.
constexpr std::size_t PaletteLastEntryStart = 506;

bool IsFile(const std::filesystem::path& Path) {
  std::error_code Error;
  return std::filesystem::is_regular_file(Path, Error);
}

} // namespace

bool TCUTGraphic::AcceptsStream(TStream&) {
  return false;
}

bool TCUTGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  SetPixelFormat(pf8bit);
  std::array<std::uint8_t, 4> Header{};
  Stream.ReadBuffer(Header.data(), 4);
  FProperties.ImageWidth = LoadLE16(&Header[0]);
  FProperties.ImageHeight = LoadLE16(&Header[2]);
  FProperties.ColorLayout = clIndexed;
  FProperties.SampleBits = 8;
  FProperties.SampleCount = 1;
  FProperties.PixelBits = 8;
  FProperties.CompressionKind = icRLE;
  return true;
}

void TCUTGraphic::LoadFromFile(const std::string& FileName) {
  std::filesystem::path Palette(FileName);
  Palette.replace_extension(".pal");
  // Files moved from case-insensitive systems often carry the upper-case extension.
  if (!IsFile(Palette)) {
    std::filesystem::path Upper = Palette;
    Upper.replace_extension(".PAL");
    if (IsFile(Upper)) Palette = Upper;
  }
  FPaletteFileName = Palette.string();
  // The name belongs to this load only; a later load from a stream knows no palette file.
  const TScopeExit Forget([this] { FPaletteFileName.clear(); });
  TDorazadErGraphic::LoadFromFile(FileName);
}

TPalette TCUTGraphic::LoadPaletteFile() const {
  TFileStream Stream(FPaletteFileName);
  std::array<std::uint8_t, PaletteBlockSize> Block{};
  Stream.ReadBuffer(Block.data(), PaletteBlockSize);
  // The palette holds at most 256 entries, whatever the file declares.
  std::size_t Count = std::min<std::size_t>(LoadLE16(&Block[PaletteCountOffset]) + 1u, TPalette::MaxEntries);
  std::vector<TPaletteEntry> Entries(Count);
  std::size_t Offset = PaletteEntriesOffset;
  for (TPaletteEntry& Entry : Entries) {
    if (Offset > PaletteLastEntryStart) {
      Stream.ReadBuffer(Block.data(), PaletteBlockSize);
      Offset = 0;
    }
    // Components are 16-bit little-endian values of which the low byte is used.
    Entry.peRed = Block[Offset];
    Entry.peGreen = Block[Offset + 2];
    Entry.peBlue = Block[Offset + 4];
    Offset += PaletteEntrySize;
  }
  return TPalette(std::move(Entries));
}

void TCUTGraphic::LoadFromStream(TStream& Stream) {
  // Every header parses, so the failure text is never raised.
  BeginLoad(Stream, Format(gs::InvalidImage, {CUTName}), gs::PreviewTransfering);
  // The rows follow the reserved word that ends the header.
  Stream.SetPosition(FStartOffset + CUTHeaderSize);

  const int Width = FProperties.ImageWidth;
  const int Height = FProperties.ImageHeight;
  SetPixelFormat(pf8bit);
  SetSize(Width, Height);

  if (!FPaletteFileName.empty() && IsFile(FPaletteFileName)) {
    SetPalette(LoadPaletteFile());
  } else {
    std::vector<TPaletteEntry> Ramp(256);
    for (std::size_t i = 0; i < Ramp.size(); ++i)
      Ramp[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i), 0};
    SetPalette(TPalette(std::move(Ramp)));
  }

  // The rest of the stream holds the rows; mapped streams are used in place.
  const TStreamBytes Data(Stream);
  const std::uint8_t* Source = Data.Data.data();
  const std::uint8_t* const End = Source + Data.Data.size();

  TCUTRLEDecoder Decoder;
  Decoder.BeginDecoding();
  const TKeepDecodedRows Keep(*this);
  for (int Row = 0; Row < Height; ++Row) {
    // Each row stays inside its scan line and inside the data that is left; rows the data does not
    // reach keep their blank content. An image without columns has nothing to decode.
    if (Width > 0) {
      std::uint8_t* Target = ScanLine(Row);
      Decoder.DecodeBlock(Source, Target,
                          static_cast<std::int32_t>(std::min<std::int64_t>(End - Source, INT32_MAX)), Width);
      if (Source > End) Source = End;
    }
    RowProgress(static_cast<std::uint32_t>(Row), static_cast<std::uint32_t>(Height));
  }
  Decoder.EndDecoding();
  ProgressEnding();
}

} // namespace pictoria
