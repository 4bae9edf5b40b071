/*
 * Reads and writes Truevision Targa images. AcceptsStream only peeks at the 18-byte header,
 * checking the image type, colour map type and sizes. ReadProperties reads that header into
 * FHeader and the properties record. LoadFromStream then relies on both: it skips the image ID,
 * builds the palette or gray ramp, and decodes each row, plain or run-length, into its scan line.
 * Rows are flipped from bottom-up storage unless the descriptor says top-down. SaveToStream always
 * writes run-length packets, top-down, and adds a 256-entry 24-bit colour map for one-byte pixels.
 */
#include "graphics/readers/Targa.h"

#include "compression/RunLength.h"
#include "graphics/GraphicStrings.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

namespace pictoria {

const TGraphicClass TTargaGraphic::Class{"TTargaGraphic", &TDorazadErGraphic::Class,
                                         &CreateGraphic<TTargaGraphic>, &TTargaGraphic::AcceptsStream};

namespace {

// Targa headers have a fixed size; width and height sit at bytes 12 and 14, outside THeader.
constexpr int HeaderSize = 18;
constexpr const char* TargaName = "Targa";

// Type 3 is plain gray and 11 is its run-length form.
bool IsGrayType(std::uint8_t ImageType) {
  return ImageType == 3 || ImageType == 11;
}
// Types 9 to 11 are the run-length forms of types 1 to 3.
bool IsRLEType(std::uint8_t ImageType) {
  return ImageType >= 9 && ImageType <= 11;
}
bool IsPlainType(std::uint8_t ImageType) {
  return ImageType >= 1 && ImageType <= 3;
}

// 15-bit pixels take two bytes; the other sizes are whole bytes, so 8, 16, 24 and 32 give 1, 2, 3
// and 4.
unsigned PixelBytes(std::uint8_t PixelSize) {
  return PixelSize == 15 ? 2 : PixelSize / 8u;
}

// 15- and 16-bit entries both take two bytes.
unsigned ColorMapEntryBytes(std::uint8_t EntrySize) {
  switch (EntrySize) {
  case 24:
    return 3;
  case 32:
    return 4;
  default:
    return 2;
  }
}

// A 5-bit colour value spread over the full 8-bit range, so that 31 gives 255.
std::uint8_t Widen5(unsigned V) {
  // Example: 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
  V &= 0x1F;
  return static_cast<std::uint8_t>((V << 3) | (V >> 2));
}

// Gray and alpha bytes into blue, green, red and alpha.
void ExpandGrayAlpha(const std::uint8_t* Source, std::uint8_t* Target, std::size_t Width) {
  for (std::size_t X = 0; X < Width; ++X, Source += 2, Target += 4) {
    Target[0] = Target[1] = Target[2] = Source[0];
    Target[3] = Source[1];
  }
}

} // namespace

TTargaGraphic::THeader TTargaGraphic::ParseHeader(const std::uint8_t* B) {
  // Field offsets: ID length 0, map type 1, image type 2, map first 3–4, map length 5–6, entry
  // size 7, pixel size 16, descriptor 17; multi-byte fields are little-endian.
  return {B[0], B[1], B[2], LoadLE16(&B[3]), LoadLE16(&B[5]), B[7], B[16], B[17]};
}

bool TTargaGraphic::THeader::IsGrayAlpha() const {
  return IsGrayType(ImageType) && PixelSize == 16;
}

bool TTargaGraphic::AcceptsStream(TStream& Stream) {
  std::array<std::uint8_t, HeaderSize> B;
  // A stream holding only a header, with no byte after it, is refused.
  if (Stream.Remaining() <= HeaderSize || Stream.Peek(B.data(), HeaderSize) != HeaderSize) return false;
  const THeader H = ParseHeader(B.data());
  const auto T = H.ImageType;
  // Type 0 passes here. The entry size is checked even when ColorMapType is 0.
  return (T <= 3 || (T >= 9 && T <= 11)) && H.ColorMapType <= 1 &&
         (H.ColorMapEntrySize == 15 || H.ColorMapEntrySize == 16 || H.ColorMapEntrySize == 24 ||
          H.ColorMapEntrySize == 32) &&
         (H.PixelSize == 8 || H.PixelSize == 15 || H.PixelSize == 16 || H.PixelSize == 24 ||
          H.PixelSize == 32);
}

bool TTargaGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  std::array<std::uint8_t, HeaderSize> B;
  Stream.ReadBuffer(B.data(), HeaderSize);
  FHeader = ParseHeader(B.data());
  auto& P = FProperties;
  P.ImageWidth = LoadLE16(&B[12]);
  P.ImageHeight = LoadLE16(&B[14]);
  P.SampleBits = 8;
  switch (FHeader.PixelSize) {
  case 8:
    P.ColorLayout = IsGrayType(FHeader.ImageType) ? clGray : clIndexed;
    P.SampleCount = 1;
    break;
  case 15:
  case 16:
    if (FHeader.IsGrayAlpha()) {
      P.ColorLayout = clGrayAlpha;
      P.SampleCount = 2;
    } else {
      P.ColorLayout = clRGB;
      // Two-byte colour pixels hold three 5-bit samples, so PixelBits is 15 even for 16-bit
      // pixels.
      P.SampleBits = 5;
      P.SampleCount = 3;
    }
    break;
  case 24:
    P.ColorLayout = clRGB;
    P.SampleCount = 3;
    break;
  case 32:
    P.ColorLayout = clRGBA;
    P.SampleCount = 4;
    break;
  default:
    P.ColorLayout = clUnknown;
    P.SampleCount = 0;
    break;
  }
  // Example: 24-bit gives 3 × 8 = 24, 16-bit colour gives 3 × 5 = 15, and gray with alpha gives 2
  // × 8 = 16.
  P.PixelBits = static_cast<std::uint8_t>(P.SampleCount * P.SampleBits);
  P.CompressionKind = IsRLEType(FHeader.ImageType) ? icRLE : icNone;
  return true;
}

void TTargaGraphic::LoadFromStream(TStream& Stream) {
  // Every header parses, so the failure text is never raised.
  BeginLoad(Stream, Format(gs::InvalidImage, {TargaName}), gs::PreviewPreparing);
  const THeader& H = FHeader;
  const auto& P = FProperties;
  // Descriptor bit 0x20 marks the first stored row as the top one; otherwise the bottom row comes
  // first.
  const bool TopDown = (H.Descriptor & 0x20) != 0;
  // The image ID field of IDLength bytes comes before any colour map and is skipped.
  Stream.Seek(H.IDLength, soCurrent);

  const bool GrayAlpha = H.IsGrayAlpha();
  TColorManager& CM = ColorConverter();
  if (GrayAlpha) {
    // No platform format holds gray with alpha; the rows are widened to 32 bits below.
    SetPixelFormat(pf32bit);
  } else {
    SetPixelFormat(CM.Configure({.InLayout = P.ColorLayout,
                                 .InBits = P.SampleBits,
                                 .InSamples = P.SampleCount,
                                 .InOptions = {},
                                 .OutLayout = clBGR,
                                 .OutBits = P.SampleBits,
                                 .OutSamples = P.SampleCount,
                                 .OutOptions = CM.OutOptions()}));
  }

  // Example: 256 entries of 24 bits take 768 bytes. The whole map is read or skipped, even though
  // at most 256 entries are used.
  const std::size_t MapBytes = std::size_t(H.ColorMapLength) * ColorMapEntryBytes(H.ColorMapEntrySize);
  if (IsGrayType(H.ImageType)) {
    // The gray ramp replaces any colour map, whose bytes are skipped.
    if (!GrayAlpha) SetPalette(CM.GrayRampPalette(false));
    if (H.ColorMapType == 1) Stream.Seek(static_cast<std::int64_t>(MapBytes), soCurrent);
  } else if (H.ColorMapType == 1) {
    std::vector<std::uint8_t> Map(MapBytes);
    Stream.ReadBuffer(Map.data(), static_cast<std::int64_t>(Map.size()));
    // Map entries past the 256 a palette holds are read but dropped.
    const std::uint32_t Count = std::min<std::uint32_t>(H.ColorMapLength, 256);
    std::vector<TPaletteEntry> Entries;
    if (H.ColorMapEntrySize == 24 || H.ColorMapEntrySize == 32) {
      const TPalette Table =
          CM.PaletteFromTable(Map.data(), H.ColorMapEntrySize == 24 ? plPacked8x3 : plPacked8x4, Count, true);
      Entries = Table.Entries();
    } else {
      for (std::uint32_t I = 0; I < Count; ++I) {
        // Each little-endian word holds three 5-bit fields at bits 10, 5 and 0, each widened to 8
        // bits; bit 15 is ignored.
        const std::uint16_t W = LoadLE16(&Map[2 * I]);
        Entries.push_back(TPaletteEntry{Widen5(W >> 10), Widen5(W >> 5), Widen5(W), 0});
      }
    }
    // The first stored entry stands for the header's first colour map index.
    Entries.insert(Entries.begin(), std::min<std::size_t>(H.ColorMapFirst, 256), TPaletteEntry{});
    if (Entries.size() > TPalette::MaxEntries) Entries.resize(TPalette::MaxEntries);
    SetPalette(TPalette(std::move(Entries)));
  }

  const std::size_t Width = static_cast<std::size_t>(P.ImageWidth);
  // Example: 100 pixels at 15 bits take 200 bytes a row.
  const std::size_t RowLength = Width * PixelBytes(H.PixelSize);
  // Plain rows end the load with a read error at the row where the data ends. A file that cannot
  // hold even its first row fails before the bitmap is sized, so a mere claim costs no work; one cut
  // later keeps the rows before the cut.
  const std::int64_t Left = Stream.Size() - Stream.Position();
  // Only plain types are checked; run-length data has no fixed size to compare.
  if (IsPlainType(H.ImageType) && Width > 0 && P.ImageHeight > 0 &&
      (Left < 0 || std::uint64_t(Left) < std::uint64_t(RowLength)))
    throw EReadError();
  SetWidth(P.ImageWidth);
  SetHeight(P.ImageHeight);

  ProgressEnding();
  ProgressStarting(gs::PreviewTransfering);

  const int Height = P.ImageHeight;
  // A zero-width image has no pixel data to read.
  if ((IsPlainType(H.ImageType) || IsRLEType(H.ImageType)) && Width > 0) {
    std::vector<std::uint8_t> GrayAlphaRow(GrayAlpha ? RowLength : 0);
    const bool RLE = IsRLEType(H.ImageType);
    TTargaRLEDecoder Decoder(H.PixelSize);
    // A row's packed size is at most one count byte per pixel more than its plain size.
    TStreamWindow Input(Stream, RowLength + Width);
    Decoder.BeginDecoding();
    const TKeepDecodedRows Keep(*this, !TopDown);
    for (int R = 0; R < Height; ++R) {
      std::uint8_t* Line = ScanLine(TopDown ? R : Height - 1 - R);
      std::uint8_t* Target = GrayAlpha ? GrayAlphaRow.data() : Line;
      if (RLE) {
        // Packets may span rows: the decoder carries a cut packet over to the next row. Pixels the
        // data does not reach keep the bitmap's zero fill.
        if (GrayAlpha) std::fill(GrayAlphaRow.begin(), GrayAlphaRow.end(), 0);
        const std::span<const std::uint8_t> Packed = Input.Fetch();
        const std::uint8_t* Source = Packed.data();
        Decoder.DecodeBlock(Source, Target, static_cast<std::int32_t>(Packed.size()),
                            static_cast<std::int32_t>(Width));
        // The decoder moves Source past the packets it used; only those bytes leave the window.
        Input.Consume(Source - Packed.data());
      } else {
        Stream.ReadBuffer(Target, static_cast<std::int64_t>(RowLength));
      }
      // Both the plain and run-length paths fill GrayAlphaRow first; each pair then becomes a
      // 32-bit pixel in the scan line.
      if (GrayAlpha) ExpandGrayAlpha(GrayAlphaRow.data(), Line, Width);
      RowProgress(static_cast<std::uint32_t>(R), static_cast<std::uint32_t>(Height));
    }
    Decoder.EndDecoding();
  }
  ProgressEnding();
}

void TTargaGraphic::SaveToStream(TStream& Stream) const {
  // Progress notifications are part of saving; they change nothing of the image.
  auto& Self = const_cast<TTargaGraphic&>(*this);
  // The progress area is one row high and moves down one row per written row.
  Self.FProgressArea = TRect{0, 0, Width(), 1};
  Self.ProgressStarting(gs::PreviewPreparing);

  std::size_t P;
  // P is the file's bytes per pixel: 1-, 4- and 8-bit bitmaps are written as one index byte per
  // pixel, 15- and 16-bit ones as two bytes, 24-bit ones as three bytes, and any other format as
  // four.
  switch (PixelFormat()) {
  case pf1bit:
  case pf4bit:
  case pf8bit:
    P = 1;
    break;
  case pf15bit:
  case pf16bit:
    P = 2;
    break;
  case pf24bit:
    P = 3;
    break;
  default:
    P = 4;
    break;
  }
  // An empty bitmap writes nothing, not even a header.
  if (Empty()) {
    Self.ProgressEnding();
    return;
  }

  // Sizes above 65535 are clamped to fit the 16-bit header fields.
  const auto W = static_cast<std::uint16_t>(std::min(Width(), 0xFFFF));
  const auto Hgt = static_cast<std::uint16_t>(std::min(Height(), 0xFFFF));
  // Rows are written from the top row down, so the file is always stored top-down.
  const std::uint8_t Header[HeaderSize] = {0,
                                           static_cast<std::uint8_t>(P == 1 ? 1 : 0),
                                           static_cast<std::uint8_t>(P == 1 ? 9 : 10),
                                           0,
                                           0,
                                           0,
                                           1,
                                           24,
                                           0,
                                           0,
                                           0,
                                           0,
                                           static_cast<std::uint8_t>(W),
                                           static_cast<std::uint8_t>(W >> 8),
                                           static_cast<std::uint8_t>(Hgt),
                                           static_cast<std::uint8_t>(Hgt >> 8),
                                           static_cast<std::uint8_t>(P * 8),
                                           0x20};
  // Byte 2 is 9 (colour-mapped, run-length) for one-byte pixels and 10 (true colour, run-length)
  // otherwise. Bytes 5 and 6 give a map length of 256, with 24-bit entries. Byte 16 is P × 8, so
  // 15- and 16-bit bitmaps are marked 16.
  Stream.WriteBuffer(Header, HeaderSize);
  if (P == 1) {
    std::array<std::uint8_t, 256 * 3> Map{};
    for (std::size_t I = 0; I < 256; ++I) {
      // Indices past the palette's end are written as black.
      const TPaletteEntry E = Palette().EntryOrBlack(I);
      Map[3 * I] = E.peBlue;
      Map[3 * I + 1] = E.peGreen;
      Map[3 * I + 2] = E.peRed;
    }
    Stream.WriteBuffer(Map.data(), Map.size());
  }
  Self.ProgressEnding();
  Self.ProgressStarting(gs::PreviewTransfering);

  const std::size_t PixelCount = W;
  std::vector<std::uint8_t> Row(PixelCount * P);
  // The packed buffer allows twice the row plus two bytes, room for the encoder's worst case.
  std::vector<std::uint8_t> Packed(2 * Row.size() + 2);
  // Two-byte pixels are encoded as 15-bit, matching the 5-5-5 words written below.
  TTargaRLEDecoder Encoder(static_cast<std::uint32_t>(P == 2 ? 15 : P * 8));
  for (int Y = 0; Y < Hgt; ++Y) {
    const std::uint8_t* Line = ScanLine(Y);
    switch (PixelFormat()) {
    case pf1bit:
      for (std::size_t X = 0; X < PixelCount; ++X)
        Row[X] = (Line[X / 8] >> (7 - X % 8)) & 1;
      break;
    case pf4bit:
      for (std::size_t X = 0; X < PixelCount; ++X)
        Row[X] = (X % 2 == 0 ? Line[X / 2] >> 4 : Line[X / 2]) & 0x0F;
      break;
    case pf16bit:
      // 5-6-5 words become the file's 5-5-5 words.
      for (std::size_t X = 0; X < PixelCount; ++X) {
        const std::uint16_t V = LoadLE16(Line + 2 * X);
        // The lowest green bit is dropped and red moves down one place, while blue stays. Example:
        // 0xFFFF becomes 0x7FFF.
        const std::uint16_t Out = static_cast<std::uint16_t>(((V >> 1) & 0x7FE0) | (V & 0x1F));
        Row[2 * X] = static_cast<std::uint8_t>(Out);
        Row[2 * X + 1] = static_cast<std::uint8_t>(Out >> 8);
      }
      break;
    default:
      std::memcpy(Row.data(), Line, Row.size());
      break;
    }
    const std::uint8_t* Source = Row.data();
    std::uint8_t* Dest = Packed.data();
    std::int32_t Free = static_cast<std::int32_t>(Packed.size());
    // EncodeBlock advances Dest past what it wrote, which gives the byte count to write.
    Encoder.EncodeBlock(Source, Dest, Free, static_cast<std::int32_t>(PixelCount));
    Stream.WriteBuffer(Packed.data(), Dest - Packed.data());
    // One notification is sent per written row, with the current one-row area.
    Self.Progress(&Self, psRunning, 0, false, FProgressArea, std::string());
    ++Self.FProgressArea.Top;
    ++Self.FProgressArea.Bottom;
  }
  Self.ProgressEnding();
}

} // namespace pictoria
