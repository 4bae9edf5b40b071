#include "graphics/readers/PortableMap.h"

#include "graphics/GraphicStrings.h"

#include <algorithm>
#include <cstring>

namespace pictoria {

const TGraphicClass TPPMGraphic::Class{"TPPMGraphic", &TDorazadErGraphic::Class, &CreateGraphic<TPPMGraphic>,
                                       &TPPMGraphic::AcceptsStream};

bool TPPMGraphic::AcceptsStream(TStream& Stream) {
  char Magic[2];
  return Stream.Remaining() > 10 && Stream.Peek(Magic, 2) == 2 && Magic[0] == 'P' && Magic[1] >= '1' &&
         Magic[1] <= '6';
}

void TPPMGraphic::Refill() {
  std::int64_t Got = FInputStream->Read(FCharBuffer.data(), static_cast<std::int64_t>(FCharBuffer.size()));
  if (Got <= 0) RaiseGraphicErrorFmt(gs::StreamReadError, {gs::PortableMapReadName});
  FCharIndex = 0;
  FCharCount = static_cast<std::size_t>(Got);
}

std::uint8_t TPPMGraphic::NextChar() {
  if (FCharIndex >= FCharCount) Refill();
  return FCharBuffer[FCharIndex++];
}

std::string TPPMGraphic::ReadLine() {
  std::string Line;
  for (;;) {
    std::uint8_t C = NextChar();
    if (C == '\n') break;
    if (C == '\r') {
      if (FCharIndex >= FCharCount && FInputStream->Position() < FInputStream->Size()) Refill();
      if (PeekChar() == '\n') ++FCharIndex;
      break;
    }
    Line += static_cast<char>(C);
  }
  std::size_t Hash = Line.find('#');
  if (Hash != std::string::npos) Line.erase(Hash);
  return Line;
}

std::uint32_t TPPMGraphic::ReadNumber() {
  std::uint8_t C = NextChar();
  while (C < '0' || C > '9') {
    if (C == '#') ReadLine();
    C = NextChar();
  }
  std::uint64_t Value = 0;
  for (;;) {
    Value = std::min<std::uint64_t>(Value * 10 + (C - '0'), 0xFFFFFFFFu);
    // A number may end the file: stop there rather than fail on the missing separator.
    if (FCharIndex >= FCharCount && FInputStream->Position() >= FInputStream->Size()) break;
    C = NextChar();
    if (C < '0' || C > '9') break;
  }
  return static_cast<std::uint32_t>(Value);
}

void TPPMGraphic::ReadBytes(std::uint8_t* Target, std::size_t Count) {
  while (Count > 0) {
    if (FCharIndex >= FCharCount) Refill();
    std::size_t N = std::min(Count, FCharCount - FCharIndex);
    std::memcpy(Target, FCharBuffer.data() + FCharIndex, N);
    FCharIndex += N;
    Target += N;
    Count -= N;
  }
}

// Reads the magic line and returns its digit; -1 when the line does not begin with "P".
int TPPMGraphic::ReadMagic() {
  EmptyBuffer();
  std::string Line = ReadLine();
  if (Line.empty() || Line[0] != 'P') return -1;
  if (Line.size() < 2 || Line[1] < '0' || Line[1] > '9')
    throw EConvertError("'" + Line.substr(1, 1) + "' is not a valid integer value");
  return Line[1] - '0';
}

bool TPPMGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  FInputStream = &Stream;
  FKind = ReadMagic();
  FProperties.CompressionKind = icNone;
  if (FKind < 0) return false;
  auto& P = FProperties;
  switch (FKind) {
  case 1:
  case 4:
    P.ImageWidth = static_cast<std::int32_t>(std::min<std::uint32_t>(ReadNumber(), 0x7FFFFFFF));
    P.ImageHeight = static_cast<std::int32_t>(std::min<std::uint32_t>(ReadNumber(), 0x7FFFFFFF));
    P.SampleCount = 1;
    P.SampleBits = 1;
    P.ColorLayout = clIndexed;
    P.PixelBits = 1;
    break;
  case 2:
  case 5:
  case 3:
  case 6: {
    P.ImageWidth = static_cast<std::int32_t>(std::min<std::uint32_t>(ReadNumber(), 0x7FFFFFFF));
    P.ImageHeight = static_cast<std::int32_t>(std::min<std::uint32_t>(ReadNumber(), 0x7FFFFFFF));
    ReadNumber(); // the maximum sample value is ignored
    bool Gray = FKind == 2 || FKind == 5;
    P.SampleCount = Gray ? 1 : 3;
    P.SampleBits = 8;
    P.ColorLayout = Gray ? clIndexed : clRGB;
    P.PixelBits = Gray ? 8 : 24;
    break;
  }
  default:
    break;
  }
  // Only P1 to P6 carry an image; other digits, and a width or height of 0 (whose rows would be walked
  // without reading anything), are refused rather than shown as an empty picture.
  return P.SampleCount != 0 && P.ImageWidth != 0 && P.ImageHeight != 0;
}

void TPPMGraphic::LoadFromStream(TStream& Stream) {
  // The scanner stands on the first sample after the header.
  BeginLoad(Stream, Format(gs::InvalidImage, {gs::PortableMapName}), gs::PreviewTransfering);

  const bool Bitmap = FKind == 1 || FKind == 4;
  const bool Gray = FKind == 2 || FKind == 5;
  SetPixelFormat(Bitmap ? pf1bit : Gray ? pf8bit : pf24bit);
  const int Width = FProperties.ImageWidth;
  const int Height = FProperties.ImageHeight;
  SetSize(Width, Height);
  if (Bitmap || Gray) {
    // Rows are copied, not converted: only the gray ramp asks the colour manager, for the output depth.
    TColorManager& CM = ColorConverter();
    CM.SetOutSamples(1);
    CM.SetOutBits(Bitmap ? 1 : 8);
    SetPalette(CM.GrayRampPalette(Bitmap));
  }

  const std::size_t W = static_cast<std::size_t>(Width);
  for (int Row = 0; Row < Height; ++Row) {
    std::uint8_t* Line = ScanLine(Row);
    switch (FKind) {
    case 1: {
      unsigned Acc = 0;
      for (std::size_t x = 0; x < W; ++x) {
        Acc = ((Acc << 1) | (ReadNumber() & 1)) & 0xFF;
        if ((x & 7) == 7) *Line++ = static_cast<std::uint8_t>(Acc);
      }
      if (W % 8 != 0) *Line = static_cast<std::uint8_t>(Acc << (8 - W % 8));
      break;
    }
    case 2:
      for (std::size_t x = 0; x < W; ++x)
        Line[x] = static_cast<std::uint8_t>(ReadNumber());
      break;
    case 3:
      for (std::size_t x = 0; x < W; ++x, Line += 3) {
        Line[2] = static_cast<std::uint8_t>(ReadNumber());
        Line[1] = static_cast<std::uint8_t>(ReadNumber());
        Line[0] = static_cast<std::uint8_t>(ReadNumber());
      }
      break;
    case 4:
      ReadBytes(Line, (W + 7) / 8);
      break;
    case 5:
      ReadBytes(Line, W);
      break;
    case 6:
      ReadBytes(Line, 3 * W);
      for (std::size_t x = 0; x < W; ++x, Line += 3)
        std::swap(Line[0], Line[2]);
      break;
    }
    RowProgress(static_cast<std::uint32_t>(Row), static_cast<std::uint32_t>(Height));
  }
  ProgressEnding();
}

} // namespace pictoria
