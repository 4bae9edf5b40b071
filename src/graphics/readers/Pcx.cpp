/*
 * Reads PCX pictures. It parses the 128-byte header into properties, then picks a palette: the 16
 * system colours, a gray ramp, the header colour map, or the trailing 256-colour section. Each row
 * of all planes is decoded, run-length or raw, into a zero-padded buffer. The colour manager
 * converts that buffer into the bitmap, except for four 1-bit planes, which are interleaved here.
 */
#include "graphics/readers/Pcx.h"

#include "compression/RunLength.h"
#include "graphics/GraphicStrings.h"
#include "platform/ByteOrder.h"
#include "platform/Limits.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace pictoria {

const TGraphicClass TPCXGraphic::Class{"TPCXGraphic", &TDorazadErGraphic::Class, &CreateGraphic<TPCXGraphic>,
                                       &TPCXGraphic::AcceptsStream};

namespace {

constexpr int HeaderSize = 128;
// A marker byte followed by 256 colours of 3 bytes.
constexpr int PaletteSectionSize = 769;

// Manufacturer bytes accepted by ReadProperties; AcceptsStream tests its own set of first bytes
// (10 or 12).
bool IsPCXManufacturer(std::uint8_t M) {
  return M == 10 || M == 205;
}

// The standard 16-colour palette of the display system.
TPalette SystemPalette16() {
  static const std::uint8_t Colors[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                             {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                                             {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                             {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  std::vector<TPaletteEntry> Entries;
  for (const auto& C : Colors)
    Entries.push_back(TPaletteEntry{C[0], C[1], C[2], 0});
  return TPalette(std::move(Entries));
}

// Forms 4-bit pixels from four 1-bit planes (plane 3 the most significant bit), two per output byte.
void InterleavePlanes(const std::uint8_t* Row, std::size_t BytesPerLine, std::uint8_t* Target,
                      std::size_t Width) {
  // The planes lie one after another in the row, BytesPerLine bytes each.
  const std::uint8_t* Plane[4] = {Row, Row + BytesPerLine, Row + 2 * BytesPerLine, Row + 3 * BytesPerLine};
  std::uint8_t Bits[4] = {};
  // Two 4-bit pixels per output byte: a width of 5 gives 3 bytes, the last nibble coming from
  // padding bits.
  const std::size_t OutBytes = (Width * 4 + 7) / 8;
  for (std::size_t I = 0; I < OutBytes; ++I) {
    // Each plane byte yields 8 pixels, which fill 4 output bytes, so a new byte is taken from
    // every plane at each fourth output byte.
    if (I % 4 == 0)
      for (int K = 0; K < 4; ++K)
        Bits[K] = *Plane[K]++;
    std::uint8_t Out = 0;
    for (int Half = 0; Half < 2; ++Half) {
      // The top bits of planes 3..0 form one nibble, and the first pixel lands in the upper half;
      // planes 3..0 giving bits 1, 0, 1, 1 make 0xB.
      const std::uint8_t Nibble = static_cast<std::uint8_t>(((Bits[3] >> 7) << 3) | ((Bits[2] >> 7) << 2) |
                                                            ((Bits[1] >> 7) << 1) | (Bits[0] >> 7));
      for (auto& B : Bits)
        B = static_cast<std::uint8_t>(B << 1);
      Out = static_cast<std::uint8_t>((Out << 4) | Nibble);
    }
    Target[I] = Out;
  }
}

} // namespace

bool TPCXGraphic::AcceptsStream(TStream& Stream) {
  std::array<std::uint8_t, 3> B;
  // More than 128 bytes are needed; version must be 0, 2, 3 or 5 and encoding 0 or 1.
  return Stream.Remaining() > HeaderSize && Stream.Peek(B.data(), 3) == 3 && (B[0] == 10 || B[0] == 12) &&
         (B[1] == 0 || B[1] == 2 || B[1] == 3 || B[1] == 5) && B[2] <= 1;
}

bool TPCXGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  std::array<std::uint8_t, HeaderSize> B;
  Stream.ReadBuffer(B.data(), HeaderSize);
  if (!IsPCXManufacturer(B[0])) return false;
  FVersion = B[1];
  std::memcpy(FColorMap.data(), &B[16], FColorMap.size());
  FBytesPerLine = LoadLE16(&B[66]);
  FPaletteInfo = LoadLE16(&B[68]);
  const std::uint8_t Planes = B[65];
  const std::uint8_t BitsPerPixel = B[3];
  auto& P = FProperties;
  // Width is Xmax - Xmin + 1 kept in 16 bits: Xmin 0 and Xmax 639 give 640.
  P.ImageWidth = static_cast<std::uint16_t>(LoadLE16(&B[8]) - LoadLE16(&B[4]) + 1);
  P.ImageHeight = static_cast<std::uint16_t>(LoadLE16(&B[10]) - LoadLE16(&B[6]) + 1);
  P.SampleCount = Planes;
  P.SampleBits = BitsPerPixel;
  P.PixelBits = static_cast<std::uint8_t>(Planes * BitsPerPixel);
  // Over 8 bits per pixel counts as RGB (3 planes of 8 give 24); 4 planes of 1 bit give 4 and stay
  // indexed.
  P.ColorLayout = P.PixelBits > 8 ? clRGB : clIndexed;
  // Only encoding byte 1 means run-length; any other value is read raw.
  P.CompressionKind = B[2] == 1 ? icRLE : icNone;
  P.DpiX = LoadLE16(&B[12]);
  P.DpiY = LoadLE16(&B[14]);
  return true;
}

void TPCXGraphic::LoadFromStream(TStream& Stream) {
  // A file that is no PCX file fails clearly instead of loading as an empty picture.
  BeginLoad(Stream, Format(gs::InvalidImage, {gs::PCXLoadName}), gs::PreviewPreparing);
  std::int64_t DataSize = Stream.Remaining();

  const auto& P = FProperties;
  const std::uint8_t Planes = P.SampleCount;
  const std::uint8_t BitsPerPixel = P.SampleBits;
  TColorManager& CM = ColorConverter();
  // Four 8-bit planes carry red, green, blue and alpha.
  const bool AlphaPlanes = Planes == 4 && BitsPerPixel == 8;
  // 2-bit pixels are widened to 4 output bits; other layouts keep their sample width.
  const TPixelFormat Converted =
      CM.Configure({.InLayout = AlphaPlanes ? clRGBA : P.ColorLayout,
                    .InBits = BitsPerPixel,
                    .InSamples = Planes,
                    .InOptions = CM.InOptions(),
                    .OutLayout = P.ColorLayout == clIndexed ? clIndexed
                                 : AlphaPlanes              ? clBGRA
                                                            : clBGR,
                    .OutBits = static_cast<std::uint8_t>(P.PixelBits == 2 ? 4 : BitsPerPixel),
                    .OutSamples = Planes,
                    .OutOptions = CM.OutOptions()});

  // The plane layouts this reader converts: one plane of 1, 2, 4 or 8 bits, four planes of 1 bit
  // (interleaved here into 4-bit pixels), three planes of 8 bits and four of 8 bits.
  const bool FourPlanes = Planes == 4 && BitsPerPixel == 1;
  const bool OnePlane =
      Planes == 1 && (BitsPerPixel == 1 || BitsPerPixel == 2 || BitsPerPixel == 4 || BitsPerPixel == 8);
  const bool ThreePlanes = Planes == 3 && BitsPerPixel == 8;
  if (!FourPlanes && !OnePlane && !ThreePlanes && !AlphaPlanes)
    RaiseGraphicErrorFmt(gs::InvalidColorFormat, {gs::PCXName});
  // Four 1-bit planes bypass the colour manager: pf4bit is set directly and InterleavePlanes
  // writes the rows.
  SetPixelFormat(FourPlanes ? pf4bit : Converted);

  // Each plane line must hold a row of pixels, whatever the header claims.
  const std::size_t Width = static_cast<std::size_t>(P.ImageWidth);
  const std::size_t Height = static_cast<std::size_t>(P.ImageHeight);
  const std::size_t BytesPerLine = FBytesPerLine;
  // For example, width 641 at 1 bit needs 81 bytes, so a BytesPerLine of 80 (640 bits) is refused.
  if (BytesPerLine * 8 < Width * BitsPerPixel) RaiseGraphicErrorFmt(gs::InvalidImage, {gs::PCXLoadName});
  // The decoded buffer holds the padding of every line too; it is held to the pixel limit as well.
  CheckPixelLimit(static_cast<std::int64_t>(BytesPerLine * 8 / BitsPerPixel),
                  static_cast<std::int64_t>(Height));

  // For 8-bit pixels the trailing palette section is not row data, so it is cut from the data
  // size, which never goes below zero.
  if (P.PixelBits == 8) DataSize = std::max<std::int64_t>(DataSize - PaletteSectionSize, 0);

  // Version 3 takes the system colours unless pixels are 1-bit; 1-bit gets a gray ramp; 4-bit
  // takes the header colour map unless palette info is 2.
  if (PixelFormat() != pf24bit && PixelFormat() != pf32bit) {
    if (FVersion == 3 && P.PixelBits != 1)
      SetPalette(SystemPalette16());
    else if (P.PixelBits == 1)
      SetPalette(CM.GrayRampPalette(false));
    else if (PixelFormat() == pf4bit)
      SetPalette(FPaletteInfo == 2 ? CM.GrayRampPalette(false)
                                   : CM.PaletteFromTable(FColorMap.data(), plPacked8x3, 16, false));
    else if (PixelFormat() == pf8bit) {
      // Restores the stream position after probing the end of the file, so row data is still read
      // from where the header ended.
      const TKeepPosition Keep(Stream);
      const std::int64_t Section = Stream.Size() - PaletteSectionSize;
      std::uint8_t Marker = 0;
      // The section is looked for only where it cannot overlap the header.
      if (Section >= Keep.Start()) {
        Stream.SetPosition(Section);
        Stream.ReadBuffer(&Marker, 1);
      }
      // Without marker 12 and without palette info 2, no palette is set here.
      if (Marker == 12) {
        std::array<std::uint8_t, 768> Table;
        Stream.ReadBuffer(Table.data(), Table.size());
        SetPalette(CM.PaletteFromTable(Table.data(), plPacked8x3, 256, false));
      } else if (FPaletteInfo == 2) {
        SetPalette(CM.GrayRampPalette(false));
      }
    }
  }

  SetWidth(P.ImageWidth);
  SetHeight(P.ImageHeight);
  // One row of all planes, for example 3 × 320 = 960 bytes.
  const std::size_t RowBytes = std::size_t(Planes) * BytesPerLine;

  // Rows are decoded one at a time into a row of all planes, zero where the file ends early.
  std::vector<std::uint8_t> Row(RowBytes);
  std::vector<std::uint8_t> Packed;
  const std::uint8_t* Source = ReadBlock(Stream, static_cast<std::uint64_t>(DataSize), Packed);
  // Both decoding paths stop at SourceEnd, so they never read past DataSize bytes.
  const std::uint8_t* const SourceEnd = Source + DataSize;
  TPCXRLEDecoder Decoder;
  Decoder.BeginDecoding();
  auto NextRow = [&] {
    std::size_t Done = 0;
    if (P.CompressionKind == icRLE) {
      Done = Decoder.DecodeRow(Source, SourceEnd, Row.data(), RowBytes);
    } else {
      // A raw row copies what is left, at most RowBytes.
      Done = std::min<std::size_t>(RowBytes, static_cast<std::size_t>(SourceEnd - Source));
      std::memcpy(Row.data(), Source, Done);
      Source += Done;
    }
    // Zeroes the rest of the row, so a truncated file yields zero samples instead of the previous
    // row's bytes.
    std::fill(Row.begin() + static_cast<std::ptrdiff_t>(Done), Row.end(), std::uint8_t{0});
  };

  // Ends the preparing phase and starts the transfer notification before any row is converted.
  ProgressEnding();
  ProgressStarting(gs::PreviewTransfering);

  const TKeepDecodedRows Keep(*this);
  for (std::size_t R = 0; R < Height; ++R) {
    NextRow();
    std::uint8_t* Line = ScanLine(static_cast<int>(R));
    // With no columns, rows are still counted for progress.
    if (Width == 0) {
      // nothing to convert
    } else if (FourPlanes) {
      InterleavePlanes(Row.data(), BytesPerLine, Line, Width);
    } else if (ThreePlanes || AlphaPlanes) {
      // Plane pointers into the single row buffer; only the first Planes (3 or 4) are passed on.
      const std::uint8_t* PlaneRows[4] = {Row.data(), Row.data() + BytesPerLine,
                                          Row.data() + 2 * BytesPerLine, Row.data() + 3 * BytesPerLine};
      CM.ConvertLine(TSourceRow(PlaneRows, Planes), Line, static_cast<std::uint32_t>(Width));
    } else {
      // A single plane is passed as packed pixels of BitsPerPixel each.
      CM.ConvertLine(Row.data(), Line, static_cast<std::uint32_t>(Width));
    }
    RowProgress(static_cast<std::uint32_t>(R), static_cast<std::uint32_t>(Height));
  }
  ProgressEnding();
}

} // namespace pictoria
