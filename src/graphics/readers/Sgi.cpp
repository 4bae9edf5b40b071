#include "graphics/readers/Sgi.h"

#include "graphics/GraphicStrings.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>

namespace pictoria {

const TGraphicClass TSGIGraphic::Class{"TSGIGraphic", &TDorazadErGraphic::Class, &CreateGraphic<TSGIGraphic>,
                                       &TSGIGraphic::AcceptsStream};

namespace {

constexpr int HeaderSize = 512;
constexpr std::uint16_t Magic = 474;

struct TSGIHeader {
  std::uint16_t Magic;
  std::uint8_t Storage;
  std::uint8_t BytesPerChannel;
  std::uint16_t Dimension;
  std::uint16_t XSize, YSize, ZSize;
};

std::uint16_t BigWord(const std::uint8_t* P) {
  return static_cast<std::uint16_t>((P[0] << 8) | P[1]);
}

TSGIHeader ReadHeader(TStream& Stream) {
  std::array<std::uint8_t, HeaderSize> B;
  Stream.ReadBuffer(B.data(), HeaderSize);
  return {BigWord(&B[0]), B[2], B[3], BigWord(&B[4]), BigWord(&B[6]), BigWord(&B[8]), BigWord(&B[10])};
}

// Sends the closing notification however the load ends.
class TEndingGuard {
public:
  explicit TEndingGuard(std::function<void()> Send) : FSend(std::move(Send)) {}
  ~TEndingGuard() {
    try {
      FSend();
    } catch (...) {
      // A failing handler must not replace the exception already passing.
    }
  }
  TEndingGuard(const TEndingGuard&) = delete;
  TEndingGuard& operator=(const TEndingGuard&) = delete;

private:
  std::function<void()> FSend;
};

} // namespace

bool TSGIGraphic::AcceptsStream(TStream& Stream) {
  const std::int64_t Start = Stream.Position();
  bool Result = false;
  if (Stream.Size() - Start > HeaderSize) {
    const TSGIHeader H = ReadHeader(Stream);
    Result = H.Magic == Magic && (H.BytesPerChannel == 1 || H.BytesPerChannel == 2) && H.Dimension >= 1 &&
             H.Dimension <= 3;
  }
  Stream.SetPosition(Start);
  return Result;
}

bool TSGIGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  const TSGIHeader H = ReadHeader(Stream);
  if (H.Magic != Magic)
    return false;
  auto& P = FProperties;
  P.Flags = TImageFlags{ifMotorolaOrder};
  P.SampleBits = static_cast<std::uint8_t>(H.BytesPerChannel * 8);
  P.ImageWidth = H.XSize;
  P.ImageHeight = H.YSize;
  P.SampleCount = static_cast<std::uint8_t>(H.ZSize);
  P.ColorLayout = P.SampleCount == 3 ? clRGB : P.SampleCount == 4 ? clRGBA : clIndexed;
  P.PixelBits = static_cast<std::uint8_t>(P.SampleBits * P.SampleCount);
  P.CompressionKind = H.Storage == 1 ? icRLE : icNone;
  return true;
}

void TSGIGraphic::ReadChannelRow(std::uint8_t* Target, std::uint32_t Channel, std::uint32_t Row,
                                 std::uint32_t BytesPerChannel) {
  const std::size_t Width = static_cast<std::size_t>(FProperties.ImageWidth);
  const std::size_t Height = static_cast<std::size_t>(FProperties.ImageHeight);
  const std::size_t LineBytes = Width * BytesPerChannel;
  // Whatever the file does not deliver stays zero.
  std::memset(Target, 0, LineBytes);
  TStream& Stream = *FInputStream;
  const std::int64_t Size = Stream.Size();
  const std::uint8_t* Memory = Stream.Memory();

  if (!FRowDecoder) {
    const std::int64_t Offset = std::int64_t(FStartOffset) + HeaderSize +
                                static_cast<std::int64_t>((Channel * Height + Row) * LineBytes);
    if (Offset >= Size)
      return;
    const std::size_t Count = static_cast<std::size_t>(std::min<std::int64_t>(LineBytes, Size - Offset));
    if (Memory) {
      std::memcpy(Target, Memory + Offset, Count);
    } else {
      Stream.SetPosition(Offset);
      Stream.Read(Target, static_cast<std::int64_t>(Count));
    }
    return;
  }

  const std::size_t Index = Row + Channel * Height;
  const std::int64_t Offset = std::int64_t(FStartOffset) + FRowStarts[Index];
  if (Offset >= Size)
    return;
  const std::int64_t Count =
      std::min<std::int64_t>(std::int64_t(FRowSizes[Index]) * BytesPerChannel, Size - Offset);
  const std::int32_t PackedSize =
      static_cast<std::int32_t>(std::min<std::int64_t>(Count, std::numeric_limits<std::int32_t>::max()));
  const std::uint8_t* Source;
  if (Memory) {
    Source = Memory + Offset;
  } else {
    FPackedBuffer.resize(static_cast<std::size_t>(PackedSize));
    Stream.SetPosition(Offset);
    const std::int64_t Got = Stream.Read(FPackedBuffer.data(), PackedSize);
    FPackedBuffer.resize(static_cast<std::size_t>(std::max<std::int64_t>(Got, 0)));
    Source = FPackedBuffer.data();
  }
  std::uint8_t* Dest = Target;
  FRowDecoder->DecodeBlock(Source, Dest,
                           Memory ? PackedSize : static_cast<std::int32_t>(FPackedBuffer.size()),
                           static_cast<std::int32_t>(Width));
}

void TSGIGraphic::ReadPlanes(std::uint8_t* Red, std::uint8_t* Green, std::uint8_t* Blue, std::uint8_t* Alpha,
                             std::uint32_t Row, std::uint32_t BytesPerChannel) {
  std::uint8_t* const Buffers[4] = {Red, Green, Blue, Alpha};
  for (std::uint32_t K = 0; K < 4; ++K)
    if (Buffers[K])
      ReadChannelRow(Buffers[K], K, Row, BytesPerChannel);
}

void TSGIGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  FInputStream = &Stream;
  FStartOffset = static_cast<std::int32_t>(Stream.Position());
  if (!ReadProperties(Stream, 0))
    RaiseGraphicErrorFmt(gs::InvalidImage, {gs::SGIName});
  CheckImageSize();

  ResetProgressArea();
  ProgressStarting(gs::PreviewPreparing);
  // Buffers and decoder go, and the closing notification is sent, on every path.
  std::vector<std::uint8_t> PlaneBuffer;
  TEndingGuard Guard([this, &PlaneBuffer] {
    std::vector<std::uint8_t>().swap(PlaneBuffer);
    std::vector<std::uint8_t>().swap(FPackedBuffer);
    FRowDecoder.reset();
    FRowStarts.clear();
    FRowSizes.clear();
    ProgressEnding(100, true);
  });

  Stream.SetPosition(FStartOffset);
  const TSGIHeader H = ReadHeader(Stream);
  const auto& P = FProperties;
  TColorManager& CM = ColorConverter();
  CM.SetInOptions(TRowOptions{roSwapBytes});

  // The colour manager checks sample width and count before the row tables are sized from them.
  CM.SetInBits(P.SampleBits);
  CM.SetOutBits(8);
  CM.SetInSamples(P.SampleCount);
  CM.SetOutSamples(P.SampleCount);
  CM.SetInLayout(P.ColorLayout);
  CM.SetOutLayout(P.ColorLayout == clRGB ? clBGR : P.ColorLayout == clRGBA ? clBGRA : clIndexed);
  SetPixelFormat(CM.OutPixelFormat());

  const std::uint32_t Width = static_cast<std::uint32_t>(P.ImageWidth);
  const std::uint32_t Height = static_cast<std::uint32_t>(P.ImageHeight);
  const std::uint32_t BytesPerChannel = H.BytesPerChannel;
  if (P.CompressionKind == icRLE) {
    // Missing table entries read as zero (offset 0 lies in the header, giving empty rows).
    const std::size_t Entries = std::size_t(Height) * P.SampleCount;
    FRowStarts.assign(Entries, 0);
    FRowSizes.assign(Entries, 0);
    Stream.Read(FRowStarts.data(), static_cast<std::int64_t>(Entries * 4));
    Stream.Read(FRowSizes.data(), static_cast<std::int64_t>(Entries * 4));
    SwapLongs(FRowStarts.data(), Entries);
    SwapLongs(FRowSizes.data(), Entries);
    FRowDecoder = std::make_unique<TSGIRLEDecoder>(P.SampleBits);
  } else {
    FRowDecoder.reset();
  }

  SetWidth(P.ImageWidth);
  SetHeight(P.ImageHeight);
  ProgressEnding(100, true);
  ProgressStarting(gs::PreviewTransfering);

  const std::size_t PlaneBytes = std::size_t(Width) * BytesPerChannel;
  const std::size_t Planes = P.ColorLayout == clRGB ? 3 : P.ColorLayout == clRGBA ? 4 : 1;
  PlaneBuffer.resize(PlaneBytes * Planes);
  std::uint8_t* Plane[4] = {};
  for (std::size_t K = 0; K < Planes; ++K)
    Plane[K] = PlaneBuffer.data() + K * PlaneBytes;
  if (Planes == 1)
    SetPalette(CM.GrayRampPalette(false));

  for (std::uint32_t N = 0; N < Height; ++N) {
    std::uint8_t* Line = ScanLine(static_cast<int>(Height - 1 - N));
    if (Width == 0) {
      // nothing to read
    } else if (Planes == 1) {
      // 8-bit samples go straight into the scan line; 16-bit ones are reduced to 8 bits.
      if (BytesPerChannel == 1) {
        ReadPlanes(Line, nullptr, nullptr, nullptr, N, BytesPerChannel);
      } else {
        ReadPlanes(Plane[0], nullptr, nullptr, nullptr, N, BytesPerChannel);
        CM.ConvertLine(Plane[0], Line, Width);
      }
    } else {
      ReadPlanes(Plane[0], Plane[1], Plane[2], Plane[3], N, BytesPerChannel);
      const std::uint8_t* Sources[4] = {Plane[0], Plane[1], Plane[2], Plane[3]};
      CM.ConvertLine(TSourceRow(Sources, Planes), Line, Width);
    }
    RowProgress(N, Height);
  }
}

} // namespace pictoria
