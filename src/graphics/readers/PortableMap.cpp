#include "graphics/readers/PortableMap.h"

#include "graphics/GraphicStrings.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace pictoria {

const TGraphicClass TPPMGraphic::Class{"TPPMGraphic", &TDorazadErGraphic::Class, &CreateGraphic<TPPMGraphic>,
                                       &TPPMGraphic::AcceptsStream};

bool TPPMGraphic::AcceptsStream(TStream& Stream) {
  char Magic[2];
  return Stream.Remaining() > 10 && Stream.Peek(Magic, 2) == 2 && Magic[0] == 'P' && Magic[1] >= '1' &&
         Magic[1] <= '7';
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

const std::uint8_t* TPPMGraphic::RawBytes(std::size_t Count) {
  // The scanner reads ahead: the next byte lies before the stream's position by what is buffered.
  const std::uint8_t* const Mapped = FInputStream->Memory();
  const std::int64_t Here = FInputStream->Position() - static_cast<std::int64_t>(FCharCount - FCharIndex);
  if (Mapped && FInputStream->Size() - Here >= static_cast<std::int64_t>(Count)) {
    EmptyBuffer();
    FInputStream->SetPosition(Here + static_cast<std::int64_t>(Count));
    return Mapped + Here;
  }
  FRow.resize(Count);
  ReadBytes(FRow.data(), Count);
  return FRow.data();
}

std::uint8_t TPPMGraphic::ReadBit() {
  std::uint8_t C = NextChar();
  while (C < '0' || C > '9') {
    if (C == '#') ReadLine();
    C = NextChar();
  }
  return C & 1;
}

bool TPPMGraphic::ReadMaxValue() {
  FMaxValue = ReadNumber();
  return FMaxValue >= 1 && FMaxValue <= 65535;
}

void TPPMGraphic::BuildScale() {
  // Exact integer scaling, truncating like every other rescale of samples: v * 255 / maximum.
  FScale.resize(Wide() ? 65536 : 256);
  for (std::uint32_t V = 0; V < FScale.size(); ++V)
    FScale[V] = static_cast<std::uint8_t>(std::min(V, FMaxValue) * 255 / FMaxValue);
}

// Reads the magic number and returns its digit; -1 when the file does not begin with "P". The header
// numbers may follow on the same line.
int TPPMGraphic::ReadMagic() {
  EmptyBuffer();
  if (NextChar() != 'P') return -1;
  const std::uint8_t Digit = NextChar();
  if (Digit < '0' || Digit > '9') {
    const bool Blank = Digit == '\n' || Digit == '\r';
    throw EConvertError("'" + (Blank ? std::string() : std::string(1, static_cast<char>(Digit))) +
                        "' is not a valid integer value");
  }
  return Digit - '0';
}

bool TPPMGraphic::ReadArbitraryMapHeader() {
  auto& P = FProperties;
  std::uint32_t Width = 0, Height = 0;
  FDepth = 0;
  FMaxValue = 0;
  std::string Tuple;
  // Every line is read up to its end, so the header ends at ENDHDR or at the end of the stream.
  for (;;) {
    std::istringstream Line(ReadLine());
    std::string Key;
    if (!(Line >> Key)) continue;
    if (Key == "ENDHDR") break;
    std::uint64_t Value = 0;
    if (Key == "TUPLTYPE") {
      std::string Word;
      while (Line >> Word)
        Tuple += (Tuple.empty() ? "" : " ") + Word;
    } else if (Line >> Value) {
      const auto Number = static_cast<std::uint32_t>(std::min<std::uint64_t>(Value, 0x7FFFFFFF));
      if (Key == "WIDTH") Width = Number;
      if (Key == "HEIGHT") Height = Number;
      if (Key == "DEPTH") FDepth = Number;
      if (Key == "MAXVAL") FMaxValue = Number;
    }
  }
  if (FMaxValue == 0 || FMaxValue > 65535) return false;
  // The tuple type decides the layout; without one, the depth does.
  if (Tuple.empty())
    Tuple = FDepth == 1   ? (FMaxValue == 1 ? "BLACKANDWHITE" : "GRAYSCALE")
            : FDepth == 2 ? "GRAYSCALE_ALPHA"
            : FDepth == 3 ? "RGB"
            : FDepth == 4 ? "RGB_ALPHA"
                          : "";
  struct TTuple {
    const char* Name;
    std::uint32_t Depth;
    TColorLayout Layout;
  };
  static constexpr TTuple Tuples[] = {{"BLACKANDWHITE", 1, clIndexed},
                                      {"GRAYSCALE", 1, clIndexed},
                                      {"GRAYSCALE_ALPHA", 2, clGrayAlpha},
                                      {"RGB", 3, clRGB},
                                      {"RGB_ALPHA", 4, clRGBA}};
  const auto Found = std::find_if(std::begin(Tuples), std::end(Tuples),
                                  [&](const TTuple& T) { return Tuple == T.Name && FDepth == T.Depth; });
  if (Found == std::end(Tuples)) return false;
  P.ImageWidth = static_cast<std::int32_t>(Width);
  P.ImageHeight = static_cast<std::int32_t>(Height);
  P.SampleCount = static_cast<std::uint8_t>(FDepth);
  P.SampleBits = FMaxValue > 255 ? 16 : 8;
  P.ColorLayout = Found->Layout;
  P.PixelBits = static_cast<std::uint8_t>(P.SampleCount * P.SampleBits);
  P.HasAlphaChannel = FDepth == 2 || FDepth == 4;
  return true;
}

void TPPMGraphic::ConvertArbitraryMapRow(const std::uint8_t* In, std::uint8_t* Line,
                                         std::size_t Width) const {
  const bool Two = Wide();
  const std::uint8_t* const Scale = FScale.data();
  const auto Next = [&] {
    const std::uint32_t V = Two ? (std::uint32_t{In[0]} << 8) | In[1] : In[0];
    In += Two ? 2 : 1;
    return Scale[V];
  };
  switch (FProperties.ColorLayout) {
  case clIndexed:
    if (FMaxValue == 1) {
      // BLACKANDWHITE: 0 is black, 1 white; one bit per pixel, first pixel in the high bit.
      std::fill_n(Line, (Width + 7) / 8, std::uint8_t{0});
      for (std::size_t x = 0; x < Width; ++x)
        if (Next() != 0) Line[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    } else {
      for (std::size_t x = 0; x < Width; ++x)
        Line[x] = Next();
    }
    break;
  case clGrayAlpha:
    for (std::size_t x = 0; x < Width; ++x, Line += 4) {
      Line[0] = Line[1] = Line[2] = Next();
      Line[3] = Next();
    }
    break;
  default: {
    // RGB and RGB_ALPHA into blue, green, red (and alpha).
    const std::size_t Step = FDepth;
    for (std::size_t x = 0; x < Width; ++x, Line += Step) {
      Line[2] = Next();
      Line[1] = Next();
      Line[0] = Next();
      if (Step == 4) Line[3] = Next();
    }
    break;
  }
  }
}

void TPPMGraphic::ConvertScaledRow(const std::uint8_t* In, std::uint8_t* Line, std::size_t Width) const {
  const std::uint8_t* const Scale = FScale.data();
  if (FKind == 5) {
    if (Wide())
      for (std::size_t x = 0; x < Width; ++x, In += 2)
        Line[x] = Scale[(std::uint32_t{In[0]} << 8) | In[1]];
    else
      for (std::size_t x = 0; x < Width; ++x)
        Line[x] = Scale[In[x]];
    return;
  }
  if (Wide())
    for (std::size_t x = 0; x < Width; ++x, In += 6, Line += 3) {
      Line[2] = Scale[(std::uint32_t{In[0]} << 8) | In[1]];
      Line[1] = Scale[(std::uint32_t{In[2]} << 8) | In[3]];
      Line[0] = Scale[(std::uint32_t{In[4]} << 8) | In[5]];
    }
  else
    for (std::size_t x = 0; x < Width; ++x, In += 3, Line += 3) {
      Line[2] = Scale[In[0]];
      Line[1] = Scale[In[1]];
      Line[0] = Scale[In[2]];
    }
}

bool TPPMGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  FInputStream = &Stream;
  FKind = ReadMagic();
  FProperties.CompressionKind = icNone;
  FMaxValue = 1;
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
    if (!ReadMaxValue()) return false;
    bool Gray = FKind == 2 || FKind == 5;
    P.SampleCount = Gray ? 1 : 3;
    P.SampleBits = Wide() ? 16 : 8;
    P.ColorLayout = Gray ? clIndexed : clRGB;
    P.PixelBits = static_cast<std::uint8_t>(P.SampleCount * P.SampleBits);
    break;
  }
  case 7:
    ReadLine(); // the rest of the magic line
    if (!ReadArbitraryMapHeader()) return false;
    break;
  default:
    break;
  }
  // Only P1 to P7 carry an image; other digits, and a width or height of 0 (whose rows would be walked
  // without reading anything), are refused rather than shown as an empty picture.
  return P.SampleCount != 0 && P.ImageWidth != 0 && P.ImageHeight != 0;
}

void TPPMGraphic::LoadFromStream(TStream& Stream) {
  // The scanner stands on the first sample after the header.
  BeginLoad(Stream, Format(gs::InvalidImage, {gs::PortableMapName}), gs::PreviewTransfering);

  const TColorLayout Layout = FProperties.ColorLayout;
  const bool Arbitrary = FKind == 7;
  const bool Bitmap = FKind == 1 || FKind == 4 || (Arbitrary && Layout == clIndexed && FMaxValue == 1);
  const bool Gray = FKind == 2 || FKind == 5 || (Arbitrary && Layout == clIndexed && FMaxValue > 1);
  const bool Alpha = Arbitrary && (Layout == clGrayAlpha || Layout == clRGBA);
  SetPixelFormat(Bitmap ? pf1bit : Gray ? pf8bit : Alpha ? pf32bit : pf24bit);
  const int Width = FProperties.ImageWidth;
  const int Height = FProperties.ImageHeight;
  SetSize(Width, Height);
  if (Bitmap || Gray) {
    // Rows are copied, not converted: only the gray ramp asks the colour manager, for the output depth.
    TColorManager& CM = ColorConverter();
    CM.SetOutSamples(1);
    CM.SetOutBits(Bitmap ? 1 : 8);
    // Plain bitmaps store 1 for black; arbitrary maps store 1 for white.
    SetPalette(CM.GrayRampPalette(Bitmap && !Arbitrary));
  }
  BuildScale();
  // P6 rows of maximum 255 are RGB, the scan lines BGR.
  if (FKind == 6) ColorConverter().Configure({});
  // Binary samples as they lie in the file: 8-bit ones of maximum 255 are copied or only reordered,
  // others scaled through the table.
  const bool Plain = FMaxValue == 255;

  const std::size_t W = static_cast<std::size_t>(Width);
  const std::size_t SampleBytes = Wide() ? 2 : 1;
  // 16-bit binary samples also go to a wide-row sink as they are.
  const TWideSamples WideSamples{.Layout = FKind == 6                          ? clRGB
                                           : FKind == 5 || Layout == clIndexed ? clGray
                                                                               : Layout,
                                 .MaxValue =
                                     static_cast<std::uint16_t>(std::min<std::uint32_t>(FMaxValue, 65535))};
  const bool WideRows = Wide() && (FKind == 5 || FKind == 6 || (FKind == 7 && !Bitmap));
  const TKeepDecodedRows Keep(*this);
  for (int Row = 0; Row < Height; ++Row) {
    std::uint8_t* Line = ScanLine(Row);
    const std::uint8_t* Raw = nullptr;
    switch (FKind) {
    case 1: {
      unsigned Acc = 0;
      for (std::size_t x = 0; x < W; ++x) {
        Acc = ((Acc << 1) | ReadBit()) & 0xFF;
        if ((x & 7) == 7) *Line++ = static_cast<std::uint8_t>(Acc);
      }
      if (W % 8 != 0) *Line = static_cast<std::uint8_t>(Acc << (8 - W % 8));
      break;
    }
    case 2:
      for (std::size_t x = 0; x < W; ++x)
        Line[x] = FScale[std::min(ReadNumber(), FMaxValue)];
      break;
    case 3:
      for (std::size_t x = 0; x < W; ++x, Line += 3) {
        Line[2] = FScale[std::min(ReadNumber(), FMaxValue)];
        Line[1] = FScale[std::min(ReadNumber(), FMaxValue)];
        Line[0] = FScale[std::min(ReadNumber(), FMaxValue)];
      }
      break;
    case 4:
      std::memcpy(Line, RawBytes((W + 7) / 8), (W + 7) / 8);
      break;
    case 5:
      if (Plain)
        std::memcpy(Line, RawBytes(W), W);
      else
        ConvertScaledRow(Raw = RawBytes(W * SampleBytes), Line, W);
      break;
    case 6:
      if (Plain)
        ColorConverter().ConvertLine(RawBytes(3 * W), Line, static_cast<std::uint32_t>(W));
      else
        ConvertScaledRow(Raw = RawBytes(3 * W * SampleBytes), Line, W);
      break;
    case 7:
      ConvertArbitraryMapRow(Raw = RawBytes(W * FDepth * SampleBytes), Line, W);
      break;
    }
    if (WideRows && Raw)
      WideRow(static_cast<std::uint32_t>(Row), Raw, static_cast<std::uint32_t>(W), WideSamples);
    RowProgress(static_cast<std::uint32_t>(Row), static_cast<std::uint32_t>(Height));
  }
  ProgressEnding();
}

} // namespace pictoria
