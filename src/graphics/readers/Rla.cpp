#include "graphics/readers/Rla.h"

#include "compression/RunLength.h"
#include "graphics/GraphicStrings.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace pictoria {

const TGraphicClass TRLAGraphic::Class{"TRLAGraphic", &TDorazadErGraphic::Class, &CreateGraphic<TRLAGraphic>,
                                       &TRLAGraphic::AcceptsStream};

namespace {

constexpr std::int64_t HeaderSize = 740;
constexpr std::size_t ActiveLeftOffset = 8;
constexpr std::size_t ActiveRightOffset = 10;
constexpr std::size_t ActiveBottomOffset = 12;
constexpr std::size_t ActiveTopOffset = 14;
constexpr std::size_t ColorChannelsOffset = 20;
constexpr std::size_t MatteChannelsOffset = 22;
constexpr std::size_t RevisionOffset = 26;
constexpr std::size_t GammaOffset = 28;
constexpr std::size_t GammaLength = 16;
constexpr std::size_t ChannelOffset = 580;
constexpr std::size_t ChannelLength = 32;
constexpr std::size_t SampleBitsOffset = 658;
constexpr std::size_t MatteBitsOffset = 662;
constexpr std::uint16_t Revision = 0xFFFE;

using THeader = std::array<std::uint8_t, HeaderSize>;

// A text field up to its first zero byte.
std::string GetText(const THeader& H, std::size_t Offset, std::size_t Length) {
  const char* Begin = reinterpret_cast<const char*>(H.data() + Offset);
  return std::string(Begin, strnlen(Begin, Length));
}

std::string Lower(std::string Text) {
  for (char& C : Text)
    C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  return Text;
}

// The gamma text as a decimal number; surrounding blanks are allowed, anything else leaves 1.0.
float ParseGamma(const std::string& Text) {
  std::size_t First = Text.find_first_not_of(" \t");
  std::size_t Last = Text.find_last_not_of(" \t");
  if (First == std::string::npos) return 1.0f;
  const char* Begin = Text.data() + First;
  const char* End = Text.data() + Last + 1;
  if (*Begin == '+') ++Begin;
  float Value = 1.0f;
  auto [Ptr, Error] = std::from_chars(Begin, End, Value);
  return Error == std::errc() && Ptr == End ? Value : 1.0f;
}

// Channel samples of 9 to 16 bits are stored as a plane of high bytes followed by a plane of low
// bytes; they are scaled down to 8 bits (truncating).
void ReduceChannel(const std::uint8_t* Wide, std::uint8_t* Target, std::size_t Width, unsigned Bits) {
  const std::uint32_t Max = (1u << Bits) - 1;
  const std::uint8_t* High = Wide;
  const std::uint8_t* Low = Wide + Width;
  for (std::size_t x = 0; x < Width; ++x) {
    std::uint32_t Value = std::min<std::uint32_t>((std::uint32_t(High[x]) << 8) | Low[x], Max);
    Target[x] = static_cast<std::uint8_t>(Value * 255 / Max);
  }
}

} // namespace

bool TRLAGraphic::AcceptsStream(TStream& Stream) {
  THeader Header{};
  if (Stream.Remaining() <= HeaderSize || Stream.Peek(Header.data(), HeaderSize) != HeaderSize) return false;
  const std::string Channel = Lower(GetText(Header, ChannelOffset, ChannelLength));
  return LoadBE16(&Header[RevisionOffset]) == Revision && (Channel == "rgb" || Channel == "xyz");
}

bool TRLAGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  THeader Header{};
  Stream.ReadBuffer(Header.data(), HeaderSize);

  TImageProperties& P = FProperties;
  P.Flags = {ifMotorolaOrder};
  FColorChannels = LoadBE16(&Header[ColorChannelsOffset]);
  FMatteChannels = LoadBE16(&Header[MatteChannelsOffset]);
  FMatteBits = LoadBE16(&Header[MatteBitsOffset]);
  P.SampleCount = static_cast<std::uint8_t>(std::min<unsigned>(FColorChannels + (FMatteChannels == 1), 255));
  P.SampleBits = static_cast<std::uint8_t>(std::min<unsigned>(LoadBE16(&Header[SampleBitsOffset]), 255));
  P.PixelBits = static_cast<std::uint8_t>(std::min<unsigned>(P.SampleCount * P.SampleBits, 255));

  std::string Channel = Lower(GetText(Header, ChannelOffset, ChannelLength));
  if (Channel == "rgb")
    P.ColorLayout = FMatteChannels > 0 ? clRGBA : clRGB;
  else if (Channel == "xyz")
    return false;

  P.Gamma = ParseGamma(GetText(Header, GammaOffset, GammaLength));
  P.CompressionKind = icRLE;
  const std::int32_t Left = static_cast<std::int16_t>(LoadBE16(&Header[ActiveLeftOffset]));
  const std::int32_t Right = static_cast<std::int16_t>(LoadBE16(&Header[ActiveRightOffset]));
  const std::int32_t Bottom = static_cast<std::int16_t>(LoadBE16(&Header[ActiveBottomOffset]));
  const std::int32_t Top = static_cast<std::int16_t>(LoadBE16(&Header[ActiveTopOffset]));
  P.ImageWidth = Right - Left + 1;
  P.ImageHeight = std::abs(Bottom - Top) + 1;
  P.IsBottomUp = Bottom < Top;
  return true;
}

void TRLAGraphic::LoadFromStream(TStream& Stream) {
  // XYZ data has no conversion here: refused clearly instead of loading as an empty picture.
  BeginLoad(Stream, Format(gs::NotSupported, {gs::RLAXyzData, gs::RLAName}), gs::PreviewTransfering);

  TImageProperties& P = FProperties;
  const unsigned Bits = P.SampleBits;
  // Samples of 9 to 16 bits are reduced to 8 bits here; other widths have no sensible reading.
  if (Bits < 8 || Bits > 16)
    RaiseGraphicErrorFmt(gs::NotSupported, {Format(gs::BitsPerSample, {Bits}), gs::RLAName});
  // Three colour channels, with at most one matte channel; any other arrangement would not fit the
  // bitmap's pixels.
  if (P.ColorLayout != clUnknown && (FColorChannels != 3 || FMatteChannels > 1))
    RaiseGraphicErrorFmt(gs::NotSupported, {gs::RLAChannelLayout, gs::RLAName});

  TColorManager& CM = ColorConverter();
  // Gamma correction belongs to this file only, not to an earlier load of the same graphic.
  const bool Gamma = P.Gamma != 1.0f;
  TRowOptions OutOptions = CM.OutOptions();
  OutOptions.Exclude(roGamma);
  if (Gamma) OutOptions.Include(roGamma);
  SetPixelFormat(CM.Configure({.InLayout = P.ColorLayout,
                               .InBits = 8,
                               .InSamples = P.SampleCount,
                               .InOptions = CM.InOptions(),
                               .OutLayout = P.ColorLayout == clRGBA ? clBGRA : clBGR,
                               .OutBits = 8,
                               .OutSamples = P.SampleCount,
                               .OutOptions = OutOptions}));
  if (Gamma) {
    CM.SetGammaValues(P.Gamma, 2.2f);
    P.Flags.Include(ifGammaApplied);
  }
  const int Width = P.ImageWidth;
  const int Height = P.ImageHeight;

  // Row offsets, counted from the start of the image; read before the bitmap is sized, so a file cut
  // short fails before anything large is allocated.
  std::vector<std::uint32_t> Offsets(static_cast<std::size_t>(Height));
  {
    std::vector<std::uint8_t> Table;
    const std::uint8_t* Data = ReadBlock(Stream, Offsets.size() * 4, Table);
    std::memcpy(Offsets.data(), Data, Offsets.size() * 4);
    SwapLongs(Offsets.data(), Offsets.size());
  }
  SetSize(Width, Height);

  const std::size_t W = static_cast<std::size_t>(Width);
  const unsigned MatteBits = FMatteBits >= 8 && FMatteBits <= 16 ? FMatteBits : Bits;
  const std::size_t ChannelCount = P.ColorLayout == clRGBA ? 4 : 3;
  std::array<std::vector<std::uint8_t>, 4> Channels;
  for (auto& Channel : Channels)
    Channel.resize(W);
  std::vector<std::uint8_t> Wide((Bits > 8 || MatteBits > 8) ? 2 * W : 0);
  std::vector<std::uint8_t> PackedBuffer;
  std::array<const std::uint8_t*, 4> Sources{};
  for (std::size_t k = 0; k < 4; ++k)
    Sources[k] = Channels[k].data();
  const TSourceRow SourceRow(Sources.data(), ChannelCount);

  TRLADecoder Decoder;
  Decoder.BeginDecoding();
  const TKeepDecodedRows Keep(*this, P.IsBottomUp);
  // An image without columns has nothing to decode.
  for (int Row = 0; Row < Height && W > 0; ++Row) {
    Stream.SetPosition(std::int64_t(FStartOffset) + Offsets[static_cast<std::size_t>(Row)]);
    const int Target = P.IsBottomUp ? Height - 1 - Row : Row;
    for (std::size_t k = 0; k < ChannelCount; ++k) {
      const std::size_t Length = ReadBE16(Stream);
      const std::uint8_t* Source = ReadBlock(Stream, Length, PackedBuffer);
      const unsigned ChannelBits = k == 3 ? MatteBits : Bits;
      // Expansion is bounded by the channel buffer, whatever the run lengths claim.
      std::uint8_t* Dest = ChannelBits > 8 ? Wide.data() : Channels[k].data();
      Decoder.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Length),
                          static_cast<std::int32_t>(ChannelBits > 8 ? 2 * W : W));
      if (ChannelBits > 8) ReduceChannel(Wide.data(), Channels[k].data(), W, ChannelBits);
    }
    CM.ConvertLine(SourceRow, ScanLine(Target), static_cast<std::uint32_t>(W));
    RowProgress(static_cast<std::uint32_t>(Row), static_cast<std::uint32_t>(Height));
  }
  Decoder.EndDecoding();
  ProgressEnding();
}

} // namespace pictoria
