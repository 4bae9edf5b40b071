#include "graphics/readers/Pcx.h"

#include "compression/RunLength.h"
#include "graphics/GraphicStrings.h"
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
constexpr int PaletteSectionSize = 769;

struct TPCXHeader {
  std::uint8_t Manufacturer;
  std::uint8_t Version;
  std::uint8_t Encoding;
  std::uint8_t BitsPerPixel;
  std::uint16_t XMin, YMin, XMax, YMax;
  std::uint16_t HRes, VRes;
  std::array<std::uint8_t, 48> ColorMap;
  std::uint8_t Planes;
  std::uint16_t BytesPerLine;
  std::uint16_t PaletteInfo;
};

std::uint16_t Word(const std::uint8_t* P) {
  return static_cast<std::uint16_t>(P[0] | (P[1] << 8));
}

TPCXHeader ReadHeader(TStream& Stream) {
  std::array<std::uint8_t, HeaderSize> B;
  Stream.ReadBuffer(B.data(), HeaderSize);
  TPCXHeader H;
  H.Manufacturer = B[0];
  H.Version = B[1];
  H.Encoding = B[2];
  H.BitsPerPixel = B[3];
  H.XMin = Word(&B[4]);
  H.YMin = Word(&B[6]);
  H.XMax = Word(&B[8]);
  H.YMax = Word(&B[10]);
  H.HRes = Word(&B[12]);
  H.VRes = Word(&B[14]);
  std::memcpy(H.ColorMap.data(), &B[16], 48);
  H.Planes = B[65];
  H.BytesPerLine = Word(&B[66]);
  H.PaletteInfo = Word(&B[68]);
  return H;
}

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
  const std::uint8_t* Plane[4] = {Row, Row + BytesPerLine, Row + 2 * BytesPerLine, Row + 3 * BytesPerLine};
  std::uint8_t Bits[4] = {};
  const std::size_t OutBytes = (Width * 4 + 7) / 8;
  for (std::size_t I = 0; I < OutBytes; ++I) {
    if (I % 4 == 0)
      for (int K = 0; K < 4; ++K)
        Bits[K] = *Plane[K]++;
    std::uint8_t Out = 0;
    for (int Half = 0; Half < 2; ++Half) {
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
  const std::int64_t Start = Stream.Position();
  bool Result = false;
  if (Stream.Size() - Start > HeaderSize) {
    const TPCXHeader H = ReadHeader(Stream);
    Result = (H.Manufacturer == 10 || H.Manufacturer == 12) &&
             (H.Version == 0 || H.Version == 2 || H.Version == 3 || H.Version == 5) && H.Encoding <= 1;
  }
  Stream.SetPosition(Start);
  return Result;
}

bool TPCXGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  const TPCXHeader H = ReadHeader(Stream);
  if (!IsPCXManufacturer(H.Manufacturer))
    return false;
  auto& P = FProperties;
  P.ImageWidth = static_cast<std::uint16_t>(H.XMax - H.XMin + 1);
  P.ImageHeight = static_cast<std::uint16_t>(H.YMax - H.YMin + 1);
  P.SampleCount = H.Planes;
  P.SampleBits = H.BitsPerPixel;
  P.PixelBits = static_cast<std::uint8_t>(H.Planes * H.BitsPerPixel);
  P.ColorLayout = P.PixelBits > 8 ? clRGB : clIndexed;
  P.CompressionKind = H.Encoding == 1 ? icRLE : icNone;
  P.DpiX = H.HRes;
  P.DpiY = H.VRes;
  return true;
}

void TPCXGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  FStartOffset = static_cast<std::int32_t>(Stream.Position());
  // A file that is no PCX file fails clearly instead of loading as an empty picture.
  if (!ReadProperties(Stream, 0))
    RaiseGraphicErrorFmt(gs::InvalidImage, {gs::PCXLoadName});
  CheckImageSize();
  Stream.SetPosition(FStartOffset);
  ResetProgressArea();
  ProgressStarting(gs::PreviewPreparing);

  const TPCXHeader H = ReadHeader(Stream);
  std::int64_t DataSize = Stream.Size() - Stream.Position();
  if (!IsPCXManufacturer(H.Manufacturer))
    RaiseGraphicErrorFmt(gs::InvalidImage, {gs::PCXLoadName});

  const auto& P = FProperties;
  TColorManager& CM = ColorConverter();
  // Four 8-bit planes carry red, green, blue and alpha.
  const bool AlphaPlanes = H.Planes == 4 && H.BitsPerPixel == 8;
  CM.SetInLayout(AlphaPlanes ? clRGBA : P.ColorLayout);
  CM.SetInBits(P.SampleBits);
  CM.SetInSamples(P.SampleCount);
  CM.SetOutLayout(P.ColorLayout == clIndexed ? clIndexed : AlphaPlanes ? clBGRA : clBGR);
  CM.SetOutBits(P.PixelBits == 2 ? 4 : P.SampleBits);
  CM.SetOutSamples(P.SampleCount);

  // The plane layouts this reader converts: one plane of 1, 2, 4 or 8 bits, four planes of 1 bit
  // (interleaved here into 4-bit pixels), three planes of 8 bits and four of 8 bits.
  const bool FourPlanes = H.Planes == 4 && H.BitsPerPixel == 1;
  const bool OnePlane = H.Planes == 1 && (H.BitsPerPixel == 1 || H.BitsPerPixel == 2 || H.BitsPerPixel == 4 ||
                                          H.BitsPerPixel == 8);
  const bool ThreePlanes = H.Planes == 3 && H.BitsPerPixel == 8;
  if (!FourPlanes && !OnePlane && !ThreePlanes && !AlphaPlanes)
    RaiseGraphicErrorFmt(gs::InvalidColorFormat, {gs::PCXName});
  SetPixelFormat(FourPlanes ? pf4bit : CM.OutPixelFormat());

  // Each plane line must hold a row of pixels, whatever the header claims.
  const std::size_t Width = static_cast<std::size_t>(P.ImageWidth);
  const std::size_t Height = static_cast<std::size_t>(P.ImageHeight);
  const std::size_t BytesPerLine = H.BytesPerLine;
  if (BytesPerLine * 8 < Width * H.BitsPerPixel)
    RaiseGraphicErrorFmt(gs::InvalidImage, {gs::PCXLoadName});
  // The decoded buffer holds the padding of every line too; it is held to the pixel limit as well.
  CheckPixelLimit(static_cast<std::int64_t>(BytesPerLine * 8 / H.BitsPerPixel),
                  static_cast<std::int64_t>(Height));

  if (P.PixelBits == 8)
    DataSize = std::max<std::int64_t>(DataSize - PaletteSectionSize, 0);

  if (PixelFormat() != pf24bit && PixelFormat() != pf32bit) {
    if (H.Version == 3 && P.PixelBits != 1)
      SetPalette(SystemPalette16());
    else if (P.PixelBits == 1)
      SetPalette(CM.GrayRampPalette(false));
    else if (PixelFormat() == pf4bit)
      SetPalette(H.PaletteInfo == 2 ? CM.GrayRampPalette(false)
                                    : CM.PaletteFromTable(H.ColorMap.data(), plPacked8x3, 16, false));
    else if (PixelFormat() == pf8bit) {
      const std::int64_t Position = Stream.Position();
      const std::int64_t Section = Stream.Size() - PaletteSectionSize;
      std::uint8_t Marker = 0;
      // The section is looked for only where it cannot overlap the header.
      if (Section >= Position) {
        Stream.SetPosition(Section);
        Stream.ReadBuffer(&Marker, 1);
      }
      if (Marker == 12) {
        std::array<std::uint8_t, 768> Table;
        Stream.ReadBuffer(Table.data(), Table.size());
        SetPalette(CM.PaletteFromTable(Table.data(), plPacked8x3, 256, false));
      } else if (H.PaletteInfo == 2) {
        SetPalette(CM.GrayRampPalette(false));
      }
      Stream.SetPosition(Position);
    }
  }

  SetWidth(P.ImageWidth);
  SetHeight(P.ImageHeight);
  const std::size_t RowBytes = std::size_t(H.Planes) * BytesPerLine;

  // The whole pixel data, zero where the file ends early.
  std::vector<std::uint8_t> Pixels(RowBytes * Height);
  std::vector<std::uint8_t> Packed;
  const std::uint8_t* Source = ReadBlock(Stream, static_cast<std::uint64_t>(DataSize), Packed);
  if (P.CompressionKind == icRLE) {
    TPCXRLEDecoder Decoder;
    std::uint8_t* Dest = Pixels.data();
    Decoder.BeginDecoding();
    Decoder.DecodeBlock(
        Source, Dest,
        static_cast<std::int32_t>(std::min<std::int64_t>(DataSize, std::numeric_limits<std::int32_t>::max())),
        static_cast<std::int32_t>(
            std::min<std::size_t>(Pixels.size(), std::numeric_limits<std::int32_t>::max())));
    Decoder.EndDecoding();
  } else if (const std::size_t Count =
                 std::min<std::size_t>(Pixels.size(), static_cast<std::size_t>(DataSize))) {
    std::memcpy(Pixels.data(), Source, Count);
  }
  std::vector<std::uint8_t>().swap(Packed);

  ProgressEnding();
  ProgressStarting(gs::PreviewTransfering);

  for (std::size_t R = 0; R < Height; ++R) {
    const std::uint8_t* Row = Pixels.data() + R * RowBytes;
    std::uint8_t* Line = ScanLine(static_cast<int>(R));
    if (Width == 0) {
      // nothing to convert
    } else if (FourPlanes) {
      InterleavePlanes(Row, BytesPerLine, Line, Width);
    } else if (ThreePlanes || AlphaPlanes) {
      const std::uint8_t* Planes[4] = {Row, Row + BytesPerLine, Row + 2 * BytesPerLine,
                                       Row + 3 * BytesPerLine};
      CM.ConvertLine(TSourceRow(Planes, H.Planes), Line, static_cast<std::uint32_t>(Width));
    } else {
      CM.ConvertLine(Row, Line, static_cast<std::uint32_t>(Width));
    }
    RowProgress(static_cast<std::uint32_t>(R), static_cast<std::uint32_t>(Height));
  }
  ProgressEnding();
}

} // namespace pictoria
