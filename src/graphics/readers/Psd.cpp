#include "graphics/readers/Psd.h"

#include "color/SampleReducer.h"

#include "compression/RunLength.h"
#include "graphics/GraphicStrings.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Limits.h"
#include "platform/ScopeExit.h"
#include "platform/WorkerPool.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

namespace pictoria {

const TGraphicClass TPSDGraphic::Class{"TPSDGraphic", &TDorazadErGraphic::Class, &CreateGraphic<TPSDGraphic>,
                                       &TPSDGraphic::AcceptsStream};

namespace {

constexpr std::int64_t HeaderSize = 26;
constexpr std::size_t IndexedTableSize = 768;

// Skips a section that starts with its 4-byte length.
void SkipSection(TStream& Stream) {
  Stream.Seek(ReadBE32(Stream), soCurrent);
}

// Where the thumbnail resource lies.
struct TThumbnailResource {
  std::int64_t Start = 0;
  std::uint32_t Length = 0;
  bool Swapped = false;
};

// The image resources section: the embedded ICC profile (resource 1039) and the EXIF data (1058, for
// the orientation) go into the colour facts, the place of the thumbnail (1036, or the older 1033) into
// Thumbnail; everything else is skipped. The stream ends after the section.
void ReadImageResources(TStream& Stream, TColorFacts& Facts, TThumbnailResource& Thumbnail) {
  const std::uint32_t Length = ReadBE32(Stream);
  const std::int64_t Start = Stream.Position();
  const std::int64_t End = Start + Length;
  const TScopeExit AtEnd([&Stream, End] { Stream.SetPosition(End); });
  std::int64_t At = Start;
  while (End - At >= 12 && End <= Stream.Size()) {
    Stream.SetPosition(At);
    std::array<std::uint8_t, 7> Head{};
    Stream.ReadBuffer(Head.data(), 7); // signature, identifier, length of the name
    if (std::memcmp(Head.data(), "8BIM", 4) != 0) return;
    const std::uint16_t Id = LoadBE16(&Head[4]);
    // The name is a Pascal string padded to an even length, counting its length byte.
    const std::int64_t NameBytes = (Head[6] + 2) & ~1;
    Stream.SetPosition(At + 6 + NameBytes);
    if (End - Stream.Position() < 4) return;
    const std::uint32_t Size = ReadBE32(Stream);
    const std::int64_t Data = Stream.Position();
    if (Size > End - Data) return;
    if ((Id == 1036 || (Id == 1033 && Thumbnail.Length == 0)) && Size > 0) {
      Thumbnail = {Data, Size, Id == 1033};
    } else if ((Id == 1039 || Id == 1058) && Size > 0) {
      std::vector<std::uint8_t> Bytes(Size);
      Stream.ReadBuffer(Bytes.data(), Size);
      if (Id == 1039)
        Facts.Profile = std::move(Bytes);
      else
        Facts.Orientation = ExifOrientation(Bytes.data(), Bytes.size());
    }
    At = Data + ((std::int64_t(Size) + 1) & ~std::int64_t(1));
  }
}

std::int32_t ClampSize(std::size_t Value) {
  return static_cast<std::int32_t>(std::min<std::size_t>(Value, INT32_MAX));
}

} // namespace

bool TPSDGraphic::AcceptsStream(TStream& Stream) {
  std::uint8_t Header[6];
  if (Stream.Remaining() <= HeaderSize || Stream.Peek(Header, 6) != 6) return false;
  char Signature[4];
  for (int i = 0; i < 4; ++i)
    Signature[i] = static_cast<char>(std::toupper(Header[i]));
  return std::memcmp(Signature, "8BPS", 4) == 0 && LoadBE16(&Header[4]) == 1;
}

bool TPSDGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  FChannels = 0;
  std::array<std::uint8_t, HeaderSize> Header{};
  Stream.ReadBuffer(Header.data(), HeaderSize);
  if (std::memcmp(Header.data(), "8BPS", 4) != 0) return false;

  TImageProperties& P = FProperties;
  P.Flags = {ifMotorolaOrder};
  FChannels = LoadBE16(&Header[12]);
  P.SampleBits = static_cast<std::uint8_t>(std::min<unsigned>(LoadBE16(&Header[22]), 255));
  P.ChannelCount = static_cast<std::uint8_t>(std::min<unsigned>(FChannels, 255));
  P.SampleCount = static_cast<std::uint8_t>(std::min<unsigned>(FChannels, 4));
  P.PixelBits = static_cast<std::uint8_t>(std::min<unsigned>(P.SampleCount * P.SampleBits, 255));
  // Documents of 32 bits per channel hold linear floating-point values.
  if (P.SampleBits == 32) {
    P.SampleFormat = sfFloat;
    P.IsLinear = true;
  }
  switch (LoadBE16(&Header[24])) {
  case 0:
    P.ColorLayout = clGray;
    P.Flags.Include(ifWhiteIsZero);
    break;
  case 1:
  case 8:
    P.ColorLayout = clGray;
    break;
  case 2:
    P.ColorLayout = clIndexed;
    break;
  case 3:
    P.ColorLayout = FChannels == 3 ? clRGB : clRGBA;
    break;
  case 7:
    // Multichannel: fewer than three channels show the first one as gray.
    P.ColorLayout = FChannels < 3 ? clGray : FChannels == 3 ? clRGB : clRGBA;
    break;
  case 4:
    P.ColorLayout = clCMYK;
    break;
  case 9:
    P.ColorLayout = clCIELab;
    break;
  default:
    P.ColorLayout = clUnknown;
    break;
  }
  P.ImageHeight = static_cast<std::int32_t>(LoadBE32(&Header[14]));
  P.ImageWidth = static_cast<std::int32_t>(LoadBE32(&Header[18]));

  // The colour mode data (the palette of indexed documents) is read by the load.
  FModeDataLength = ReadBE32(Stream);
  FModeDataStart = Stream.Position();
  Stream.Seek(FModeDataLength, soCurrent);
  TThumbnailResource Thumbnail;
  ReadImageResources(Stream, ColorFacts(), Thumbnail);
  FThumbnailStart = Thumbnail.Start;
  FThumbnailLength = Thumbnail.Length;
  FThumbnailSwapped = Thumbnail.Swapped;
  SkipSection(Stream); // layers and masks
  P.CompressionKind = ReadBE16(Stream) == 1 ? icPackBits : icNone;
  return true;
}

bool TPSDGraphic::LoadThumbnailResource(TStream& Stream) {
  // A header of 28 bytes (format 1 = JPEG, width, height, row bytes, sizes, 24 bits, 1 plane), then JPEG.
  constexpr std::uint32_t HeaderBytes = 28;
  const TImageProperties& P = FProperties;
  if (FThumbnailLength <= HeaderBytes) return false;
  std::array<std::uint8_t, HeaderBytes> Header{};
  TKeepPosition Keep(Stream);
  Stream.SetPosition(FThumbnailStart);
  Stream.ReadBuffer(Header.data(), HeaderBytes);
  const std::uint32_t Width = LoadBE32(&Header[4]), Height = LoadBE32(&Header[8]);
  if (LoadBE32(&Header[0]) != 1 || Width > std::uint32_t(P.ImageWidth) ||
      Height > std::uint32_t(P.ImageHeight) ||
      !ReducedFits(static_cast<int>(Width), static_cast<int>(Height), P.ImageWidth, P.ImageHeight,
                   WantedSize()))
    return false;
  std::vector<std::uint8_t> Data(FThumbnailLength - HeaderBytes);
  Stream.ReadBuffer(Data.data(), static_cast<std::int64_t>(Data.size()));
  TJPEGImage Jpeg;
  try {
    TMemoryStream Memory{std::span<const std::uint8_t>(Data)};
    Jpeg.LoadFromStream(Memory);
  } catch (const Exception&) {
    return false; // a thumbnail that cannot be read leaves the image itself to load
  }
  const TBitmap& B = Jpeg.Bitmap();
  if (B.PixelFormat() != pf24bit || B.Width() != static_cast<int>(Width) ||
      B.Height() != static_cast<int>(Height))
    return false;
  SetPixelFormat(pf24bit);
  SetSize(B.Width(), B.Height());
  for (int y = 0; y < B.Height(); ++y) {
    std::uint8_t* Row = ScanLine(y);
    std::memcpy(Row, B.ScanLine(y), std::size_t(B.Width()) * 3);
    if (FThumbnailSwapped)
      for (int x = 0; x < B.Width(); ++x)
        std::swap(Row[3 * x], Row[3 * x + 2]);
  }
  // The thumbnail is RGB: a profile of other colours does not describe it.
  if (P.ColorLayout != clRGB && P.ColorLayout != clRGBA) ColorFacts().Profile.clear();
  return true;
}

void TPSDGraphic::LoadFromStream(TStream& Stream) {
  BeginLoad(Stream, Format(gs::InvalidImage, {gs::PSDName}), gs::PreviewPreparing);
  if (WantedSize() > 0 && LoadThumbnailResource(Stream)) {
    ProgressEnding();
    return;
  }

  const TImageProperties& P = FProperties;
  const TColorLayout Layout = P.ColorLayout;
  const unsigned Bits = P.SampleBits;
  TColorManager& CM = *FColorConverter;
  // Float channels are reduced to bytes a row at a time before they are converted.
  const bool Floats = Bits == 32;
  TSampleReducer Reducer;
  if (Floats) Reducer.Configure(32, sfFloat, true, true, P.IsLinear);
  TConversion Conversion{.InLayout = Layout,
                         .InBits = static_cast<std::uint8_t>(Floats ? 8 : Bits),
                         .InSamples = P.SampleCount,
                         .InOptions = {roSwapBytes},
                         .OutLayout = CM.OutLayout(), // kept for layouts without a conversion
                         .OutBits = static_cast<std::uint8_t>(Bits > 8 || Floats ? 8 : Bits),
                         .OutSamples = P.SampleCount,
                         .OutOptions = CM.OutOptions()};
  switch (Layout) {
  case clIndexed:
  case clGray:
    Conversion.OutLayout = Layout;
    break;
  case clRGB:
  case clCMYK:
    Conversion.OutLayout = clBGR;
    break;
  case clRGBA:
    Conversion.OutLayout = clBGRA;
    break;
  case clCIELab:
    Conversion.OutLayout = clBGR;
    Conversion.InOptions = {roSwapBytes, roLabL255, roLabUnsignedAB};
    break;
  default:
    break;
  }
  // The CMYK and Lab conversions write three samples per pixel, so a fourth channel gets no room.
  if (Layout == clCMYK || Layout == clCIELab) Conversion.OutSamples = 3;
  // Rows of gray and indexed documents go into the bitmap as they are (16-bit samples are reduced
  // through the colour manager); colour documents are converted from their planes. Of gray and
  // indexed documents with extra channels (alpha, further channels) the first channel is shown.
  const bool Direct = Layout == clIndexed || Layout == clGray;
  const bool Planar = Layout == clRGB || Layout == clRGBA || Layout == clCMYK || Layout == clCIELab;
  if (Direct) Conversion.InSamples = Conversion.OutSamples = 1;
  CM.Configure(Conversion);

  // The channels the layout shows must be there (a gray or indexed document without channels has
  // no byte counts for its rows).
  if (Planar && P.SampleCount < (Layout == clRGB || Layout == clCIELab ? 3 : 4)) throw EInvalidOperation();
  if (Direct && P.SampleCount == 0) throw EInvalidOperation();
  if ((Direct && Bits != 1 && Bits != 8 && !((Bits == 16 || Floats) && Layout == clGray)) ||
      (Planar && Bits != 8 && Bits != 16 && !(Floats && (Layout == clRGB || Layout == clRGBA))))
    RaiseGraphicErrorFmt(gs::NotSupported, {Format(gs::BitsPerSample, {Bits}), gs::PSDName});

  SetPixelFormat(CM.OutPixelFormat());
  SetSize(P.ImageWidth, P.ImageHeight);

  // Colour mode data: the palette of indexed documents (red, green and blue planes).
  if (Layout == clIndexed) {
    // Only one 256-entry table fits the palette; anything beyond it is skipped.
    std::array<std::uint8_t, IndexedTableSize> Table{};
    const std::uint32_t Kept = std::min<std::uint32_t>(FModeDataLength, IndexedTableSize);
    TKeepPosition ImageData(Stream);
    Stream.SetPosition(FModeDataStart);
    Stream.ReadBuffer(Table.data(), Kept);
    const std::uint32_t N = Kept / 3;
    const void* Planes[3] = {Table.data(), Table.data() + N, Table.data() + 2 * N};
    SetPalette(CM.PaletteFromTable(std::span<const void* const>(Planes), plPlanar8x3, N, false));
  } else if (Layout == clGray) {
    SetPalette(CM.GrayRampPalette(P.Flags.Contains(ifWhiteIsZero)));
  }

  const std::size_t Width = static_cast<std::size_t>(P.ImageWidth);
  // An image without pixels has no rows to walk (a width of 0 with a huge height would spin for long).
  const std::size_t Height = Width == 0 ? 0 : static_cast<std::size_t>(P.ImageHeight);
  const bool PackBits = P.CompressionKind == icPackBits;
  // Byte counts of every row of every channel, channel by channel.
  std::vector<std::uint16_t> Counts;
  if (PackBits) {
    std::vector<std::uint8_t> Table;
    const std::uint8_t* Data = ReadBlock(Stream, std::uint64_t(Height) * FChannels * 2, Table);
    Counts.resize(Height * FChannels);
    if (!Counts.empty()) std::memcpy(Counts.data(), Data, Counts.size() * 2);
    SwapWords(Counts.data(), Counts.size());
  }
  ProgressEnding();

  TPackbitsRLEDecoder Decoder;
  std::vector<std::uint8_t> PackedBuffer;
  // The transfer phase is closed even when a row fails.
  TScopeExit Failure([this] { ProgressEnding(); });
  const TKeepDecodedRows Keep(*this);
  Decoder.BeginDecoding();
  if (Direct) {
    ProgressStarting(gs::PreviewTransfering);
    const std::size_t FileRowBytes = (Width * Bits + 7) / 8;
    const bool Reduce = Bits == 16 || Floats;
    if (Reduce) CheckWorkingSize(FileRowBytes);
    std::vector<std::uint8_t> RowBuffer(Reduce ? FileRowBytes : 0);
    const std::size_t CopyBytes = Reduce ? FileRowBytes : std::min(FileRowBytes, RowDataBytes());
    const std::uint8_t* Packed = nullptr;
    if (PackBits)
      Packed = ReadBlock(Stream, std::accumulate(Counts.begin(), Counts.begin() + Height, std::uint64_t(0)),
                         PackedBuffer);
    for (std::size_t Row = 0; Row < Height; ++Row) {
      std::uint8_t* Line = ScanLine(static_cast<int>(Row));
      std::uint8_t* Target = Reduce ? RowBuffer.data() : Line;
      if (PackBits) {
        const std::uint8_t* Source = Packed;
        Decoder.DecodeBlock(Source, Target, Counts[Row], ClampSize(CopyBytes));
        Packed += Counts[Row];
      } else {
        Stream.ReadBuffer(Target, static_cast<std::int64_t>(CopyBytes));
      }
      if (Floats) {
        Reducer.Reduce(RowBuffer.data(), Line, Width);
      } else if (Reduce) {
        CM.ConvertLine(RowBuffer.data(), Line, static_cast<std::uint32_t>(Width));
        WideRow(static_cast<std::uint32_t>(Row), RowBuffer.data(), static_cast<std::uint32_t>(Width),
                TWideSamples{.Layout = clGray});
      }
      RowProgress(static_cast<std::uint32_t>(Row), static_cast<std::uint32_t>(Height));
    }
  } else if (Planar) {
    ProgressStarting(gs::PreviewLoading);
    // Only the channels the conversion uses are kept; further channels are skipped. The planes are
    // expanded a row at a time into row buffers, never as whole planes beside the bitmap.
    const std::size_t PlaneCount = P.SampleCount;
    const std::size_t RowBytes = Width * (Bits / 8);
    // 16-bit RGB and RGBA rows also go to a wide-row sink.
    const bool WideRows = Bits == 16 && (Layout == clRGB || Layout == clRGBA);
    const TWideSamples WideSamples{.Layout = Layout};
    const std::uint64_t PlaneSize = std::uint64_t(RowBytes) * Height;
    CheckWorkingSize(std::uint64_t(PlaneCount) * RowBytes);
    std::vector<std::uint8_t> Rows(PlaneCount * RowBytes);
    std::vector<std::uint8_t> Reduced(Floats ? PlaneCount * Width : 0);
    // Where the next row of each plane starts: in the packed data, or in the stream for raw planes.
    std::array<std::uint64_t, 4> Next{};
    const std::uint8_t* Packed = nullptr;
    std::int64_t RawStart = 0;
    if (PackBits) {
      std::uint64_t Total = 0;
      for (std::size_t k = 0; k < PlaneCount; ++k) {
        Next[k] = Total;
        Total = std::accumulate(Counts.begin() + k * Height, Counts.begin() + (k + 1) * Height, Total);
      }
      Packed = ReadBlock(Stream, Total, PackedBuffer);
    } else {
      // Raw planes must all be there before anything is converted, as a whole read would demand.
      if (std::uint64_t(Stream.Remaining()) < PlaneCount * PlaneSize) throw EReadError();
      RawStart = Stream.Position();
      for (std::size_t k = 0; k < PlaneCount; ++k)
        Next[k] = k * PlaneSize;
    }
    ProgressEnding();
    ProgressStarting(gs::PreviewTransfering);

    std::array<const std::uint8_t*, 4> Sources{};
    for (std::size_t k = 0; k < PlaneCount; ++k)
      Sources[k] = Floats ? Reduced.data() + k * Width : Rows.data() + k * RowBytes;
    const TSourceRow SourceRow(Sources.data(), PlaneCount);
    // Rows of bands of about 256 KiB decoded on the worker pool, converted here in order.
    if (PackBits && DecodeThreads() > 1 && Height > 1) {
      const std::size_t BandRows =
          std::clamp<std::size_t>((256 << 10) / std::max<std::size_t>(PlaneCount * RowBytes, 1), 1, Height);
      const std::size_t Jobs = (Height + BandRows - 1) / BandRows;
      const std::size_t SlotCount = std::min<std::size_t>(DecodeThreads() + 1, Jobs);
      struct TSlot {
        std::vector<std::uint8_t> Rows;
        std::array<std::uint64_t, 4> Start{};
      };
      std::vector<TSlot> Slots(SlotCount);
      TOrderedJobs Work(SlotCount, [&](std::size_t Job) {
        TSlot& S = Slots[Job % SlotCount];
        const std::size_t First = Job * BandRows, Count = std::min(BandRows, Height - First);
        S.Rows.assign(Count * PlaneCount * RowBytes, 0);
        TPackbitsRLEDecoder RowDecoder;
        for (std::size_t k = 0; k < PlaneCount; ++k) {
          std::uint64_t At = S.Start[k];
          for (std::size_t r = 0; r < Count; ++r) {
            const std::uint16_t Bytes = Counts[k * Height + First + r];
            const std::uint8_t* Source = Packed + At;
            std::uint8_t* Target = S.Rows.data() + (r * PlaneCount + k) * RowBytes;
            RowDecoder.DecodeBlock(Source, Target, Bytes, ClampSize(RowBytes));
            At += Bytes;
          }
        }
      });
      auto Queue = [&](std::size_t Job) {
        TSlot& S = Slots[Job % SlotCount];
        const std::size_t First = Job * BandRows, Count = std::min(BandRows, Height - First);
        for (std::size_t k = 0; k < PlaneCount; ++k) {
          S.Start[k] = Next[k];
          Next[k] = std::accumulate(Counts.begin() + static_cast<std::ptrdiff_t>(k * Height + First),
                                    Counts.begin() + static_cast<std::ptrdiff_t>(k * Height + First + Count),
                                    Next[k]);
        }
        Work.Queue(Job);
      };
      for (std::size_t j = 0; j < SlotCount; ++j)
        Queue(j);
      for (std::size_t j = 0; j < Jobs; ++j) {
        if (const std::exception_ptr Error = Work.Take(j)) std::rethrow_exception(Error);
        TSlot& S = Slots[j % SlotCount];
        const std::size_t First = j * BandRows, Count = std::min(BandRows, Height - First);
        for (std::size_t r = 0; r < Count; ++r) {
          std::uint8_t* Band = S.Rows.data() + r * PlaneCount * RowBytes;
          if (Layout == clCMYK)
            for (std::uint8_t* B = Band; B != Band + PlaneCount * RowBytes; ++B)
              *B = static_cast<std::uint8_t>(255 - *B);
          std::array<const std::uint8_t*, 4> Planes{};
          for (std::size_t k = 0; k < PlaneCount; ++k) {
            if (Floats) Reducer.Reduce(Band + k * RowBytes, Reduced.data() + k * Width, Width);
            Planes[k] = Floats ? Reduced.data() + k * Width : Band + k * RowBytes;
          }
          CM.ConvertLine(TSourceRow(Planes.data(), PlaneCount), ScanLine(static_cast<int>(First + r)),
                         static_cast<std::uint32_t>(Width));
          if (WideRows)
            WideRow(static_cast<std::uint32_t>(First + r), TSourceRow(Planes.data(), PlaneCount),
                    static_cast<std::uint32_t>(Width), WideSamples);
          RowProgress(static_cast<std::uint32_t>(First + r), static_cast<std::uint32_t>(Height));
        }
        if (j + SlotCount < Jobs) Queue(j + SlotCount);
      }
    } else {
      for (std::size_t Row = 0; Row < Height; ++Row) {
        for (std::size_t k = 0; k < PlaneCount; ++k) {
          std::uint8_t* Target = Rows.data() + k * RowBytes;
          if (PackBits) {
            // Row by row, so that a row whose data runs long cannot spill into the next one.
            const std::uint16_t Count = Counts[k * Height + Row];
            std::fill(Target, Target + RowBytes, 0);
            const std::uint8_t* Source = Packed + Next[k];
            Decoder.DecodeBlock(Source, Target, Count, ClampSize(RowBytes));
            Next[k] += Count;
          } else {
            Stream.SetPosition(RawStart + static_cast<std::int64_t>(Next[k]));
            Stream.ReadBuffer(Target, static_cast<std::int64_t>(RowBytes));
            Next[k] += RowBytes;
          }
        }
        if (Layout == clCMYK) {
          for (std::uint8_t& Byte : Rows)
            Byte = static_cast<std::uint8_t>(255 - Byte);
        }
        if (Floats)
          for (std::size_t k = 0; k < PlaneCount; ++k)
            Reducer.Reduce(Rows.data() + k * RowBytes, Reduced.data() + k * Width, Width);
        CM.ConvertLine(SourceRow, ScanLine(static_cast<int>(Row)), static_cast<std::uint32_t>(Width));
        if (WideRows)
          WideRow(static_cast<std::uint32_t>(Row), SourceRow, static_cast<std::uint32_t>(Width), WideSamples);
        RowProgress(static_cast<std::uint32_t>(Row), static_cast<std::uint32_t>(Height));
      }
    }
    if (!PackBits) Stream.SetPosition(RawStart + static_cast<std::int64_t>(PlaneCount * PlaneSize));
  }
  Decoder.EndDecoding();
  Failure.Dismiss();
  ProgressEnding();
}

} // namespace pictoria
