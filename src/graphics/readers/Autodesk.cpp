/*
 * Recognises the file by its little-endian magic word together with header bytes 10 and 11. It
 * takes the size from a 32-byte header, then reads a 768-byte palette of 6-bit components. Rows
 * follow as Width bytes each, top row first. Once the data runs short, the remaining rows stay
 * blank.
 */
#include "graphics/readers/Autodesk.h"

#include "graphics/GraphicStrings.h"
#include "platform/ByteOrder.h"

#include <array>
#include <vector>

namespace pictoria {

const TGraphicClass TAutodeskGraphic::Class{"TAutodeskGraphic", &TDorazadErGraphic::Class,
                                            &CreateGraphic<TAutodeskGraphic>,
                                            &TAutodeskGraphic::AcceptsStream};

namespace {

constexpr std::uint16_t AutodeskMagic = 0x9119;
constexpr std::size_t HeaderSize = 32;
constexpr std::size_t PaletteSize = 768;

} // namespace

// Needs more than the 32 header bytes, and peeks so the stream does not move; bytes 10 and 11 must
// be 8 and 0.
bool TAutodeskGraphic::AcceptsStream(TStream& Stream) {
  std::array<std::uint8_t, 12> Header{};
  return Stream.Remaining() > static_cast<std::int64_t>(HeaderSize) && Stream.Peek(Header.data(), 12) == 12 &&
         LoadLE16(Header.data()) == AutodeskMagic && Header[10] == 8 && Header[11] == 0;
}

bool TAutodeskGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  std::array<std::uint8_t, HeaderSize> Header{};
  // The magic word is read alone first, so a foreign file fails after two bytes with Properties
  // already cleared by the base call.
  Stream.ReadBuffer(Header.data(), 2);
  if (LoadLE16(Header.data()) != AutodeskMagic) return false;
  Stream.ReadBuffer(Header.data() + 2, HeaderSize - 2);
  FProperties.ColorLayout = clIndexed;
  FProperties.ImageWidth = LoadLE16(&Header[2]);
  FProperties.ImageHeight = LoadLE16(&Header[4]);
  FProperties.SampleBits = 8;
  FProperties.SampleCount = 1;
  FProperties.PixelBits = 8;
  FProperties.CompressionKind = icNone;
  return true;
}

void TAutodeskGraphic::LoadFromStream(TStream& Stream) {
  BeginLoad(Stream, Format(gs::InvalidImage, {gs::AutodeskName}), gs::PreviewTransfering);

  // The palette follows the header.
  std::array<std::uint8_t, PaletteSize> Table{};
  Stream.ReadBuffer(Table.data(), PaletteSize);
  std::vector<TPaletteEntry> Entries(256);
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    // 6-bit components: 63 becomes 252.
    Entries[i].peRed = static_cast<std::uint8_t>(Table[3 * i] << 2);
    Entries[i].peGreen = static_cast<std::uint8_t>(Table[3 * i + 1] << 2);
    Entries[i].peBlue = static_cast<std::uint8_t>(Table[3 * i + 2] << 2);
  }

  SetPixelFormat(pf8bit);
  SetPalette(TPalette(std::move(Entries)));
  const int Width = FProperties.ImageWidth;
  const int Height = FProperties.ImageHeight;
  SetSize(Width, Height);

  // Rows that the file does not hold keep their blank content.
  bool DataLeft = Width > 0;
  // Made after SetSize, so an exception in the loop keeps the rows RowProgress has already
  // counted.
  const TKeepDecodedRows Keep(*this);
  for (int Row = 0; Row < Height; ++Row) {
    if (DataLeft) DataLeft = Stream.Read(ScanLine(Row), Width) == Width;
    RowProgress(static_cast<std::uint32_t>(Row), static_cast<std::uint32_t>(Height));
  }
  ProgressEnding();
}

} // namespace pictoria
