/*
 * Decodes SGI images into a bottom-up bitmap. AcceptsStream checks the magic number, the bytes per
 * channel (1 or 2) and the dimension (1 to 3), and ReadProperties fills FProperties and
 * FBytesPerChannel from the 512-byte header. LoadFromStream configures the colour manager and, for
 * RLE files, reads the row start and size tables into FRowStarts and FRowSizes, with one entry per
 * row of each channel. Rows are then decoded one at a time through ReadChannelRow, or in bands by
 * LoadRowsInParallel when the stream is in memory. A scope guard clears the decoder and tables
 * when loading ends.
 */
#include "graphics/readers/Sgi.h"

#include "graphics/GraphicStrings.h"
#include "platform/ByteOrder.h"
#include "platform/ScopeExit.h"
#include "platform/WorkerPool.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace pictoria {

namespace {

// The samples of a row of Planes channels as a wide row has them.
TColorLayout SgiWideLayout(std::size_t Planes) {
  // Three planes give RGB, one gives gray, and any other count gives RGBA.
  return Planes == 1 ? clGray : Planes == 3 ? clRGB : clRGBA;
}

} // namespace

const TGraphicClass TSGIGraphic::Class{"TSGIGraphic", &TDorazadErGraphic::Class, &CreateGraphic<TSGIGraphic>,
                                       &TSGIGraphic::AcceptsStream};

namespace {

constexpr int HeaderSize = 512;
constexpr std::uint16_t Magic = 474;

} // namespace

bool TSGIGraphic::AcceptsStream(TStream& Stream) {
  std::array<std::uint8_t, 6> B;
  // The stream must be longer than the 512-byte header; byte 2 holds the storage kind, byte 3 the
  // bytes per channel and bytes 4 and 5 the dimension.
  if (Stream.Remaining() <= HeaderSize || Stream.Peek(B.data(), 6) != 6) return false;
  const std::uint16_t Dimension = LoadBE16(&B[4]);
  return LoadBE16(&B[0]) == Magic && (B[3] == 1 || B[3] == 2) && Dimension >= 1 && Dimension <= 3;
}

bool TSGIGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  std::array<std::uint8_t, HeaderSize> B;
  Stream.ReadBuffer(B.data(), HeaderSize);
  if (LoadBE16(&B[0]) != Magic) return false;
  FBytesPerChannel = B[3];
  auto& P = FProperties;
  P.Flags = TImageFlags{ifMotorolaOrder};
  // One byte per channel gives 8-bit samples, and two give 16-bit samples.
  P.SampleBits = static_cast<std::uint8_t>(FBytesPerChannel * 8);
  P.ImageWidth = LoadBE16(&B[6]);
  P.ImageHeight = LoadBE16(&B[8]);
  P.SampleCount = static_cast<std::uint8_t>(LoadBE16(&B[10]));
  // Any sample count other than 3 or 4 is treated as indexed, which the loader reads as a single
  // gray plane.
  P.ColorLayout = P.SampleCount == 3 ? clRGB : P.SampleCount == 4 ? clRGBA : clIndexed;
  P.PixelBits = static_cast<std::uint8_t>(P.SampleBits * P.SampleCount);
  // A storage byte of 1 marks RLE data, and any other value marks uncompressed data.
  P.CompressionKind = B[2] == 1 ? icRLE : icNone;
  return true;
}

void TSGIGraphic::ReadChannelRow(TStreamWindow& Input, std::uint8_t* Target, std::uint32_t Channel,
                                 std::uint32_t Row) {
  const std::size_t Width = static_cast<std::size_t>(FProperties.ImageWidth);
  const std::size_t Height = static_cast<std::size_t>(FProperties.ImageHeight);
  const std::size_t LineBytes = Width * FBytesPerChannel;
  // Whatever the file does not deliver stays zero.
  std::memset(Target, 0, LineBytes);
  TStream& Stream = *FInputStream;
  if (!FRowDecoder) {
    // Uncompressed planes are stored one channel after another, each holding Height rows. For
    // example, channel 1, row 5, Height 10 and LineBytes 200 give 512 + (10 + 5) * 200 = 3512 from
    // the image start.
    Stream.SetPosition(std::int64_t(FStartOffset) + HeaderSize +
                       static_cast<std::int64_t>((Channel * Height + Row) * LineBytes));
    const std::span<const std::uint8_t> Plain = Input.Fetch(LineBytes);
    std::copy(Plain.begin(), Plain.end(), Target);
    return;
  }
  // The row tables use the same channel-major order as the uncompressed planes, so row r of
  // channel c is entry r + c * Height.
  const std::size_t Index = Row + Channel * Height;
  Stream.SetPosition(std::int64_t(FStartOffset) + FRowStarts[Index]);
  // Table sizes are counted in samples, so they are multiplied by the bytes per channel to get the
  // packed byte count.
  const std::span<const std::uint8_t> Packed =
      Input.Fetch(std::uint64_t(FRowSizes[Index]) * FBytesPerChannel);
  const std::uint8_t* Source = Packed.data();
  std::uint8_t* Dest = Target;
  FRowDecoder->DecodeBlock(Source, Dest, static_cast<std::int32_t>(Packed.size()),
                           static_cast<std::int32_t>(Width));
}

void TSGIGraphic::LoadFromStream(TStream& Stream) {
  BeginLoad(Stream, Format(gs::InvalidImage, {gs::SGIName}), gs::PreviewPreparing);
  // Buffers and decoder go, and the closing notification is sent, on every path.
  std::vector<std::uint8_t> PlaneBuffer;
  const TScopeExit Ending([this, &PlaneBuffer] {
    // Swapping with an empty vector frees the buffer's capacity, not just its contents.
    std::vector<std::uint8_t>().swap(PlaneBuffer);
    FRowDecoder.reset();
    FRowStarts.clear();
    FRowSizes.clear();
    ProgressEnding(100, true);
  });

  const auto& P = FProperties;
  TColorManager& CM = ColorConverter();
  // The colour manager checks sample width and count before the row tables are sized from them.
  SetPixelFormat(CM.Configure({.InLayout = P.ColorLayout,
                               .InBits = P.SampleBits,
                               .InSamples = P.SampleCount,
                               .InOptions = TRowOptions{roSwapBytes},
                               .OutLayout = P.ColorLayout == clRGB    ? clBGR
                                            : P.ColorLayout == clRGBA ? clBGRA
                                                                      : clIndexed,
                               .OutBits = 8,
                               .OutSamples = P.SampleCount,
                               .OutOptions = CM.OutOptions()}));

  const std::uint32_t Width = static_cast<std::uint32_t>(P.ImageWidth);
  const std::uint32_t Height = static_cast<std::uint32_t>(P.ImageHeight);
  if (P.CompressionKind == icRLE) {
    // Missing table entries read as zero (offset 0 lies in the header, giving empty rows).
    const std::size_t Entries = std::size_t(Height) * P.SampleCount;
    FRowStarts.assign(Entries, 0);
    FRowSizes.assign(Entries, 0);
    Stream.Read(FRowStarts.data(), static_cast<std::int64_t>(Entries * 4));
    Stream.Read(FRowSizes.data(), static_cast<std::int64_t>(Entries * 4));
    SwapLongs(FRowStarts.data(), Entries);
    SwapLongs(FRowSizes.data(), Entries);
    // The decoder is built for the sample width, so the same one expands both 8- and 16-bit rows.
    FRowDecoder = std::make_unique<TSGIRLEDecoder>(P.SampleBits);
  } else {
    FRowDecoder.reset();
  }
  // Rows are taken in place from memory, else read into a buffer that grows to the longest row.
  TStreamWindow Input(Stream, 0);

  SetWidth(P.ImageWidth);
  SetHeight(P.ImageHeight);
  // This closes the preparing phase before the transfer phase starts; the scope guard closes the
  // transfer phase on every exit.
  ProgressEnding(100, true);
  ProgressStarting(gs::PreviewTransfering);

  const std::size_t PlaneBytes = std::size_t(Width) * FBytesPerChannel;
  const std::size_t Planes = P.ColorLayout == clRGB ? 3 : P.ColorLayout == clRGBA ? 4 : 1;
  // Each plane holds one channel of the current row, and the planes lie side by side in one
  // buffer.
  PlaneBuffer.resize(PlaneBytes * Planes);
  std::uint8_t* Plane[4] = {};
  for (std::size_t K = 0; K < Planes; ++K)
    Plane[K] = PlaneBuffer.data() + K * PlaneBytes;
  // A single plane is shown through a gray ramp palette, so 8-bit samples can be copied as palette
  // indices.
  if (Planes == 1) SetPalette(CM.GrayRampPalette(false));

  // Rows are stored bottom row first.
  const TKeepDecodedRows Keep(*this, true);
  const TWideSamples WideSamples{.Layout = SgiWideLayout(Planes)};
  // The parallel path is used only for RLE data with non-empty rows held in memory, with more than
  // one decode thread and more than one row.
  if (FRowDecoder && Width != 0 && Stream.Memory() && DecodeThreads() > 1 && Height > 1) {
    LoadRowsInParallel(Stream, Planes);
    return;
  }
  for (std::uint32_t N = 0; N < Height; ++N) {
    // File row N goes to scan line Height - 1 - N, so the first stored row ends up at the bottom.
    std::uint8_t* Line = ScanLine(static_cast<int>(Height - 1 - N));
    if (Width == 0) {
      // nothing to read
    } else if (Planes == 1) {
      // 8-bit samples go straight into the scan line; 16-bit ones are reduced to 8 bits.
      if (FBytesPerChannel == 1) {
        ReadChannelRow(Input, Line, 0, N);
      } else {
        ReadChannelRow(Input, Plane[0], 0, N);
        CM.ConvertLine(Plane[0], Line, Width);
        // The 16-bit plane is also passed to WideRow for the same target row.
        WideRow(Height - 1 - N, Plane[0], Width, WideSamples);
      }
    } else {
      for (std::uint32_t K = 0; K < Planes; ++K)
        ReadChannelRow(Input, Plane[K], K, N);
      const std::uint8_t* Sources[4] = {Plane[0], Plane[1], Plane[2], Plane[3]};
      CM.ConvertLine(TSourceRow(Sources, Planes), Line, Width);
      if (FBytesPerChannel == 2) WideRow(Height - 1 - N, TSourceRow(Sources, Planes), Width, WideSamples);
    }
    RowProgress(N, Height);
  }
}

void TSGIGraphic::LoadRowsInParallel(TStream& Stream, std::size_t Planes) {
  const auto& P = FProperties;
  TColorManager& CM = ColorConverter();
  const std::uint32_t Width = static_cast<std::uint32_t>(P.ImageWidth);
  const std::uint32_t Height = static_cast<std::uint32_t>(P.ImageHeight);
  const std::size_t PlaneBytes = std::size_t(Width) * FBytesPerChannel;
  const std::size_t RowBytes = PlaneBytes * Planes;
  // Bands of about 256 KiB of decoded rows, every channel of a row side by side.
  const std::uint32_t BandRows =
      static_cast<std::uint32_t>(std::clamp<std::size_t>((256 << 10) / RowBytes, 1, Height));
  const std::size_t Jobs = (Height + BandRows - 1) / BandRows;
  // Job j writes to slot j % SlotCount. Job j + SlotCount is queued only after job j's band has
  // been copied out, so no slot is overwritten while it is still being read.
  const std::size_t SlotCount = std::min<std::size_t>(DecodeThreads() + 1, Jobs);
  std::vector<std::vector<std::uint8_t>> Slots(SlotCount);
  const std::uint8_t* Memory = Stream.Memory();
  const std::uint64_t Size = static_cast<std::uint64_t>(Stream.Size());
  TOrderedJobs Work(SlotCount, [&](std::size_t Job) {
    std::vector<std::uint8_t>& Band = Slots[Job % SlotCount];
    const std::uint32_t First = static_cast<std::uint32_t>(Job * BandRows);
    const std::uint32_t Rows = std::min(BandRows, Height - First);
    // Whatever the file does not deliver stays zero.
    Band.assign(Rows * RowBytes, 0);
    // Each job has its own decoder, so concurrent jobs share no decoder state and FRowDecoder is
    // not touched.
    TSGIRLEDecoder Decoder(P.SampleBits);
    for (std::uint32_t r = 0; r < Rows; ++r)
      for (std::size_t K = 0; K < Planes; ++K) {
        const std::size_t Index = First + r + K * Height;
        const std::uint64_t Start = std::uint64_t(FStartOffset) + FRowStarts[Index];
        // The readable length is limited by the bytes left in memory, the table's row size and the
        // int32 range. A start past the end gives 0, so that row stays zero.
        const std::size_t Available =
            Start < Size ? static_cast<std::size_t>(std::min<std::uint64_t>(
                               {Size - Start, std::uint64_t(FRowSizes[Index]) * FBytesPerChannel,
                                static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())}))
                         : 0;
        if (Available == 0) continue;
        const std::uint8_t* Source = Memory + Start;
        std::uint8_t* Dest = Band.data() + r * RowBytes + K * PlaneBytes;
        Decoder.DecodeBlock(Source, Dest, static_cast<std::int32_t>(Available),
                            static_cast<std::int32_t>(Width));
      }
  });
  for (std::size_t j = 0; j < SlotCount; ++j)
    Work.Queue(j);
  for (std::size_t j = 0; j < Jobs; ++j) {
    // Bands are taken in job order, and the first job error is rethrown on this thread.
    if (const std::exception_ptr Error = Work.Take(j)) std::rethrow_exception(Error);
    const std::vector<std::uint8_t>& Band = Slots[j % SlotCount];
    const std::uint32_t First = static_cast<std::uint32_t>(j * BandRows);
    const std::uint32_t Rows = std::min(BandRows, Height - First);
    for (std::uint32_t r = 0; r < Rows; ++r) {
      const std::uint32_t N = First + r;
      std::uint8_t* Line = ScanLine(static_cast<int>(Height - 1 - N));
      const std::uint8_t* Row = Band.data() + r * RowBytes;
      // Single 8-bit gray rows are copied unchanged into the scan line, as in the sequential path.
      if (Planes == 1 && FBytesPerChannel == 1) {
        std::memcpy(Line, Row, PlaneBytes);
      } else {
        const std::uint8_t* Sources[4] = {Row, Row + PlaneBytes, Row + 2 * PlaneBytes, Row + 3 * PlaneBytes};
        CM.ConvertLine(TSourceRow(Sources, Planes), Line, Width);
        if (FBytesPerChannel == 2)
          WideRow(Height - 1 - N, TSourceRow(Sources, Planes), Width,
                  TWideSamples{.Layout = SgiWideLayout(Planes)});
      }
      RowProgress(N, Height);
    }
    // The slot just emptied is refilled with the next job not yet queued.
    if (j + SlotCount < Jobs) Work.Queue(j + SlotCount);
  }
}

} // namespace pictoria
