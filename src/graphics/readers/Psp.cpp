/*
 * Reads Paint Shop Pro images. The file header and the attributes block give the size, bit depth,
 * compression, resolution and layer count. A load then either decodes a fitting JPEG thumbnail
 * from the composite image bank, or walks the top-level blocks for the palette and the first
 * eligible layer. Every block reader works on FInputStream, which ReadProperties sets, and expects
 * the stream to sit at a block boundary. ReadChannel keeps one source per channel type in
 * FChannels, and TransferRows pulls a row from each through NextRow before converting it;
 * LoadFromStream must set FRowLength before any channel is read.
 */
#include "graphics/readers/Psp.h"

#include "compression/Lz77.h"
#include "compression/RunLength.h"
#include "graphics/GraphicStrings.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/Jpeg.h"
#include "platform/Limits.h"
#include "platform/ScopeExit.h"
#include "platform/Streams.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>
#include <vector>
#include <zlib.h>

namespace pictoria {

const TGraphicClass TPSPGraphic::Class{"TPSPGraphic", &TDorazadErGraphic::Class, &CreateGraphic<TPSPGraphic>,
                                       &TPSPGraphic::AcceptsStream};

namespace {

const char Signature[] = "Paint Shop Pro Image File";
// The signature without its terminating zero; only these bytes are compared, and the major version
// is the little-endian word at offset 32 of the 36-byte header.
constexpr std::size_t SignatureLength = 25;
constexpr std::size_t FileHeaderSize = 36;
// The bytes of the attributes block that are read; the last field used, the layer count, ends at
// offset 38.
constexpr std::size_t AttributesSize = 42;
constexpr std::size_t LayerInfoSize = 115;
constexpr std::size_t Version3NameSize = 256;

// The file header: signature (case-insensitive) and a major version of at least 3.
bool HeaderAccepted(const std::uint8_t* Header) {
  for (std::size_t i = 0; i < SignatureLength; ++i)
    if (std::tolower(Header[i]) != std::tolower(static_cast<unsigned char>(Signature[i]))) return false;
  return LoadLE16(Header + 32) >= 3;
}

} // namespace

// Peeks, so the stream stays where it was; a stream with exactly 36 bytes left is refused.
bool TPSPGraphic::AcceptsStream(TStream& Stream) {
  std::uint8_t Header[FileHeaderSize];
  return Stream.Remaining() > std::int64_t(FileHeaderSize) &&
         Stream.Peek(Header, FileHeaderSize) == std::int64_t(FileHeaderSize) && HeaderAccepted(Header);
}

// Version 3 headers carry an extra 4-byte length before the total length, so they take 14 bytes
// against 10 in later versions; TotalLength counts the bytes after the header. Returns false only
// when the stream is already at its end.
bool TPSPGraphic::ReadBlockHeader(TBlockHeader& Header) {
  TStream& S = *FInputStream;
  if (S.Position() >= S.Size()) return false;
  S.ReadBuffer(Header.Identifier, 4);
  Header.Id = ReadLE16(S);
  if (FProperties.FormatVersion == 3) ReadLE32(S); // initial chunk length
  Header.TotalLength = ReadLE32(S);
  return true;
}

// The block after the file header is taken as the attributes block without checking its Id. From
// version 4 its body starts with a chunk length. The stream is left at the end of the block, where
// the block walks of LoadFromStream and LoadThumbnail begin.
bool TPSPGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  FInputStream = &Stream;
  std::uint8_t Header[FileHeaderSize];
  if (Stream.Read(Header, FileHeaderSize) != std::int64_t(FileHeaderSize) || !HeaderAccepted(Header))
    return false;
  TImageProperties& P = FProperties;
  P.FormatVersion = LoadLE16(Header + 32);
  TBlockHeader Block;
  if (!ReadBlockHeader(Block)) return false;
  std::int64_t BodyStart = Stream.Position();
  if (P.FormatVersion >= 4) ReadLE32(Stream); // chunk length
  std::uint8_t A[AttributesSize];
  Stream.ReadBuffer(A, AttributesSize);
  Stream.SetPosition(BodyStart + Block.TotalLength);

  std::int32_t Width = static_cast<std::int32_t>(LoadLE32(A)),
               Height = static_cast<std::int32_t>(LoadLE32(A + 4));
  double Resolution;
  std::memcpy(&Resolution, A + 8, sizeof Resolution);
  std::uint8_t Metric = A[16];
  std::uint16_t Compression = LoadLE16(A + 17), BitDepth = LoadLE16(A + 19);
  bool Greyscale = A[27] != 0;
  FLayerCount = LoadLE16(A + 36);

  // 24 bits are three 8-bit samples. Any other depth is one sample, gray or indexed by the
  // greyscale flag; LoadFromStream refuses depths other than 1, 4 and 8.
  if (BitDepth == 24) {
    P.SampleBits = 8;
    P.SampleCount = 3;
    P.ColorLayout = clRGB;
  } else {
    P.SampleBits = static_cast<std::uint8_t>(BitDepth);
    P.SampleCount = 1;
    P.ColorLayout = Greyscale ? clGray : clIndexed;
  }
  P.PixelBits = static_cast<std::uint8_t>(P.SampleBits * P.SampleCount);
  P.ImageWidth = Width;
  P.ImageHeight = Height;
  switch (Compression) {
  case 0:
    P.CompressionKind = icNone;
    break;
  case 1:
    P.CompressionKind = icRLE;
    break;
  case 2:
    P.CompressionKind = icLZ77;
    break;
  case 3:
    P.CompressionKind = icJPEG;
    break;
  default:
    P.CompressionKind = icUnknown;
    break;
  }
  // Clamped so that large codes stay unknown: 0 raw, 1 RLE, 2 LZ77. ReadChannel refuses the others
  // when it meets an image channel.
  FCompression = static_cast<std::uint8_t>(std::min<std::uint16_t>(Compression, 255));
  P.DpiX = static_cast<float>(Resolution);
  // Multiplying by 2.54 turns a resolution per centimetre into one per inch, e.g. 40 per cm gives
  // 101.6 dpi.
  if (Metric == 2) P.DpiX *= 2.54f;
  P.DpiY = P.DpiX;
  return true;
}

// Entries beyond 256 are not read; the caller's jump to the block end skips them. Each entry takes
// 4 bytes.
void TPSPGraphic::ReadPalette() {
  TStream& S = *FInputStream;
  if (FProperties.FormatVersion >= 4) ReadLE32(S); // chunk length
  std::uint32_t Count = std::min<std::uint32_t>(ReadLE32(S), 256);
  std::vector<std::uint8_t> Entries(std::size_t(Count) * 4);
  S.ReadBuffer(Entries.data(), static_cast<std::int64_t>(Entries.size()));
  SetPalette(ColorConverter().PaletteFromTable(Entries.data(), plPacked8x4, Count, true));
}

// Reads one channel block of a layer. Only channels of type 0 to 3 with bitmap type 0 are kept,
// indexed by type: slot 0 is the plane that single-sample images use, and slots 1 to 3 are the
// colour planes. A later channel of the same type replaces the earlier one.
void TPSPGraphic::ReadChannel() {
  TStream& S = *FInputStream;
  TBlockHeader Block;
  if (!ReadBlockHeader(Block)) throw EReadError();
  std::int64_t End = S.Position() + Block.TotalLength;
  std::int64_t ChunkStart = S.Position();
  std::uint32_t ChunkLength = FProperties.FormatVersion >= 4 ? ReadLE32(S) : 0;
  std::uint32_t Compressed = ReadLE32(S);
  std::uint32_t Uncompressed = ReadLE32(S);
  std::uint16_t BitmapType = ReadLE16(S);
  std::uint16_t ChannelType = ReadLE16(S);
  // The 16 bytes are the four fields read after the chunk length; a longer chunk is skipped to its
  // end.
  if (ChunkLength > 16) S.SetPosition(ChunkStart + ChunkLength);
  // Only the image bitmap fills the planes: a mask stored as "composite" would replace the image.
  if (ChannelType <= 3 && BitmapType == 0) {
    const std::size_t Height = static_cast<std::size_t>(FProperties.ImageHeight);
    // 4-bit rows: packed, unless an uncompressed channel shows rows of width div 2 + 1 bytes.
    const std::size_t Width = static_cast<std::size_t>(FProperties.ImageWidth);
    // Example: width 10 and height 5 give packed rows of 5 bytes, so 25 stored bytes are expected;
    // 30 stored bytes mean 6-byte rows. FRowLength stays changed for later channels and for
    // TransferRows.
    if (FProperties.SampleBits == 4 && FCompression == 0 && Width % 2 == 0 &&
        std::size_t(Compressed) == Height * (Width / 2 + 1))
      FRowLength = Width / 2 + 1;
    const std::uint64_t PlaneSize = std::uint64_t(FRowLength) * Height;
    TChannelSource& C = FChannels[ChannelType];
    C = TChannelSource();
    std::uint64_t Stored = Compressed;
    // Raw data reads no more than the smallest of the stored size, the expanded size and the
    // plane: 1000, 1200 and 900 read 900 bytes. Compressed data is read whole, and its output is
    // capped at the expanded size or at the plane.
    if (FCompression == 0) {
      Stored = std::min({std::uint64_t(Compressed), std::uint64_t(Uncompressed), PlaneSize});
      C.OutputLeft = Stored;
    } else if (FCompression == 1 || FCompression == 2) {
      C.OutputLeft = std::min<std::uint64_t>(Uncompressed, PlaneSize);
    } else {
      RaiseGraphicErrorFmt(gs::NotSupported, {gs::UnsupportedCompressionScheme, gs::PSPName});
    }
    C.In = ReadBlock(S, Stored, C.Buffer);
    C.End = C.In + Stored;
    // Each channel keeps its own decoder because TransferRows interleaves rows of different
    // channels, so each deflate stream must resume where its last row stopped.
    if (FCompression == 2) {
      C.Inflater = std::make_unique<TLZ77Decoder>(Z_NO_FLUSH, false);
      C.Inflater->BeginDecoding();
    }
    C.Present = true;
  }
  // Skips whatever the channel block holds past the data, and the whole block for a channel that
  // is not kept.
  S.SetPosition(End);
}

// Fills one row of Count bytes from the channel. The row is zeroed first, so bytes past OutputLeft
// or past the end of short data stay 0.
void TPSPGraphic::NextRow(TChannelSource& C, std::uint8_t* Out, std::size_t Count) const {
  std::fill(Out, Out + Count, 0);
  const std::size_t N = static_cast<std::size_t>(std::min<std::uint64_t>(Count, C.OutputLeft));
  C.OutputLeft -= N;
  std::uint8_t* const OutEnd = Out + N;
  if (FCompression == 0) {
    const std::size_t Copied = std::min<std::size_t>(N, C.End - C.In);
    std::copy(C.In, C.In + Copied, Out);
    C.In += Copied;
  } else if (FCompression == 2) {
    // The input length is capped at 0x40000000 so that it fits the decoder's 32-bit count.
    C.Inflater->DecodeBlock(C.In, Out,
                            static_cast<std::int32_t>(std::min<std::ptrdiff_t>(C.End - C.In, 0x40000000)),
                            static_cast<std::int32_t>(N));
  } else {
    // Literal packets (codes below 0x80) and runs (0x80 + count, then the value); a packet cut at
    // the end of the row goes on in the next one.
    for (;;) {
      // Example with 4-byte rows: code 0x86 followed by 7 is a run of six 7s. The first row takes
      // four, PendingCount keeps 2, and the next row starts with two 7s before a new code is read.
      if (C.PendingCount > 0) {
        std::size_t Room = static_cast<std::size_t>(OutEnd - Out);
        std::size_t Take = std::min(C.PendingCount, Room);
        if (!C.PendingRun) Take = std::min<std::size_t>(Take, C.End - C.In);
        if (C.PendingRun)
          std::fill(Out, Out + Take, C.RunValue);
        else {
          std::copy(C.In, C.In + Take, Out);
          C.In += Take;
        }
        Out += Take;
        // A literal packet cut off by the end of the data is dropped, so the loop ends instead of
        // waiting for bytes that never come.
        C.PendingCount = C.PendingRun || C.In < C.End ? C.PendingCount - Take : 0;
      }
      if (Out >= OutEnd || C.In >= C.End) break;
      const std::uint8_t Code = *C.In++;
      C.PendingRun = Code >= 0x80;
      // Code 0x80 gives a run of length 0, which writes nothing, and the loop reads the next code.
      C.PendingCount = C.PendingRun ? Code - 0x80u : Code;
      if (C.PendingRun) {
        // A run without its value byte ends the data.
        if (C.In >= C.End) {
          C.PendingCount = 0;
          break;
        }
        C.RunValue = *C.In++;
      }
    }
  }
}

// Produces every scan line of the layer. Gray and indexed output uses slot 0 only; colour output
// reads slots 1 to 3 and then slot 0 as a fourth plane.
void TPSPGraphic::TransferRows() {
  TColorManager& CM = ColorConverter();
  const bool Single = CM.OutLayout() == clIndexed || CM.OutLayout() == clGray;
  const std::uint32_t Width = static_cast<std::uint32_t>(FProperties.ImageWidth);
  // An image without pixels has no rows to walk (a width of 0 with a huge height would spin for long).
  const std::uint32_t Height = Width == 0 ? 0 : static_cast<std::uint32_t>(FProperties.ImageHeight);
  // One row of every plane; channels the layer lacks give zero rows.
  CheckWorkingSize(std::uint64_t(FRowLength) * 4);
  std::vector<std::uint8_t> Rows(FRowLength * 4);
  // Rows of absent channels are never written, so they stay zero for the whole image.
  std::uint8_t* const Row[4] = {Rows.data(), Rows.data() + FRowLength, Rows.data() + 2 * FRowLength,
                                Rows.data() + 3 * FRowLength};
  for (std::uint32_t r = 0; r < Height; ++r) {
    for (int p = Single ? 0 : 1; p < (Single ? 1 : 4); ++p)
      if (FChannels[p].Present) NextRow(FChannels[p], Row[p], FRowLength);
    if (Single)
      CM.ConvertLine(Row[0], ScanLine(static_cast<int>(r)), Width, 0xFF);
    else {
      // The composite plane is not read for an RGB source; the red plane stands in when it is absent.
      if (FChannels[0].Present) NextRow(FChannels[0], Row[0], FRowLength);
      const std::uint8_t* Planes[4] = {Row[1], Row[2], Row[3], FChannels[0].Present ? Row[0] : Row[1]};
      CM.ConvertLine(TSourceRow(Planes), ScanLine(static_cast<int>(r)), Width, 0xFF);
    }
    RowProgress(r, Height);
  }
}

// Walks the layer bank up to End and reads only the first layer that qualifies: type 0 in version
// 3, type 0 or 1 in later versions. The walk ends at a block that is not a layer (Id other than
// 4), or after one layer has been read.
void TPSPGraphic::ReadLayers(std::int64_t End) {
  TStream& S = *FInputStream;
  const std::uint32_t Version = FProperties.FormatVersion;
  TBlockHeader Block;
  while (S.Position() < End && ReadBlockHeader(Block)) {
    std::int64_t BlockEnd = S.Position() + Block.TotalLength;
    ProgressStarting(gs::PreviewLoading);
    if (Block.Id != 4) return;
    std::uint8_t LayerType;
    std::int64_t ChunkStart = S.Position();
    std::uint32_t ChunkLength = 0;
    // Version 3 layers start with a fixed 256-byte name; later ones start with a chunk length and
    // a name whose length comes first.
    if (Version == 3)
      S.Seek(Version3NameSize, soCurrent);
    else {
      ChunkLength = ReadLE32(S);
      S.Seek(ReadLE16(S), soCurrent); // name
    }
    S.ReadBuffer(&LayerType, 1);
    if (Version == 3 ? LayerType != 0 : LayerType >= 2) {
      S.SetPosition(BlockEnd);
      continue;
    }
    std::uint16_t ChannelCount;
    if (Version == 3) {
      // The type byte is part of the 115 bytes of layer information, hence one byte fewer is
      // skipped before the bitmap and channel counts.
      S.Seek(LayerInfoSize - 1, soCurrent);
      ReadLE16(S); // bitmap count
      ChannelCount = ReadLE16(S);
    } else {
      S.SetPosition(ChunkStart + ChunkLength);
      // Later versions put extension blocks between the layer information and the bitmap counts.
      for (;;) {
        std::uint8_t Id[4];
        // Extension blocks start with "~BK" and a zero byte; anything else is taken as the bitmap
        // information chunk.
        if (S.Peek(Id, 4) != 4 || std::memcmp(Id, "~BK\0", 4) != 0) break;
        TBlockHeader Extension;
        ReadBlockHeader(Extension);
        S.Seek(Extension.TotalLength, soCurrent);
      }
      std::int64_t Start = S.Position();
      std::uint32_t Length = ReadLE32(S);
      ReadLE16(S); // bitmap count
      ChannelCount = ReadLE16(S);
      S.SetPosition(Start + Length);
    }
    // More than three channels switch the output to BGRA at 32 bits, so the fourth plane taken
    // from slot 0 is kept in the scan lines.
    if (ChannelCount > 3) {
      ColorConverter().SetOutLayout(clBGRA);
      SetPixelFormat(pf32bit);
    }
    for (std::uint16_t i = 0; i < ChannelCount; ++i)
      ReadChannel();
    ProgressEnding();
    ProgressStarting(gs::PreviewTransfering);
    TransferRows();
    ProgressEnding();
    return;
  }
}

// Looks for a JPEG thumbnail no larger than the image that still fits the wanted size, and decodes
// it into the bitmap. Otherwise it returns false with the bitmap untouched. TKeepPosition returns
// the stream to the end of the attributes block, so the full load can follow.
bool TPSPGraphic::LoadThumbnail(TStream& Stream) {
  // Files of version 4 on keep a bank of composite images (block 16) before the layers: first the
  // attributes of each (sub-blocks 17: width, height, bit depth, compression 3 = JPEG, planes, colours,
  // type 1 = thumbnail), then the images in the same order, a JPEG one as sub-block 18.
  struct TAttributes {
    std::uint32_t Width = 0, Height = 0;
    std::uint16_t Compression = 0, Type = 0;
  };
  constexpr std::size_t MaxImages = 64;
  const TImageProperties& P = FProperties;
  // The composite thumbnail flattens every layer, where the image shown is the first layer: only a
  // file of one layer has a thumbnail of what is shown.
  if (P.FormatVersion < 4 || FLayerCount > 1) return false;
  TKeepPosition Keep(Stream);
  try {
    const std::int64_t Size = Stream.Size();
    TBlockHeader Block;
    while (ReadBlockHeader(Block)) {
      const std::int64_t End = Stream.Position() + Block.TotalLength;
      // Identifiers start with '~' (0x7E). The layer bank (Id 3) ends the search, as the image
      // bank is looked for before the layers.
      if (Block.Identifier[0] != 0x7E || Block.Id == 3 || End > Size) return false;
      if (Block.Id != 16) {
        Stream.SetPosition(End);
        continue;
      }
      const std::int64_t Bank = Stream.Position();
      Stream.SetPosition(Bank + ReadLE32(Stream)); // past the bank's information chunk
      std::vector<TAttributes> Images;
      std::size_t Next = 0; // the image the next image sub-block holds
      while (Stream.Position() < End && ReadBlockHeader(Block)) {
        const std::int64_t ChunkStart = Stream.Position();
        const std::int64_t SubEnd = ChunkStart + Block.TotalLength;
        if (Block.Identifier[0] != 0x7E || SubEnd > End) return false;
        // At most 64 attribute sets are kept. The offsets are those of width, height, compression
        // and type within the attributes chunk.
        if (Block.Id == 17 && Images.size() < MaxImages) {
          std::uint8_t A[24];
          Stream.ReadBuffer(A, sizeof A);
          Images.push_back({LoadLE32(A + 4), LoadLE32(A + 8), LoadLE16(A + 14), LoadLE16(A + 22)});
        } else if (Block.Id == 9 || Block.Id == 18) {
          // Blocks 9 and 18 both take the next attribute set, so the order stays matched. An image
          // block with no attribute set left gets zero attributes and is skipped.
          const TAttributes I = Next < Images.size() ? Images[Next] : TAttributes();
          ++Next;
          if (Block.Id == 18 && I.Type == 1 && I.Compression == 3 && I.Width <= std::uint32_t(P.ImageWidth) &&
              I.Height <= std::uint32_t(P.ImageHeight) &&
              ReducedFits(static_cast<int>(I.Width), static_cast<int>(I.Height), P.ImageWidth, P.ImageHeight,
                          WantedSize())) {
            // The JPEG information chunk (its length, the stored and expanded sizes, a type), then JPEG.
            Stream.SetPosition(ChunkStart + ReadLE32(Stream));
            const std::int64_t Start = Stream.Position();
            if (Start >= SubEnd) return false;
            std::vector<std::uint8_t> Copy;
            std::span<const std::uint8_t> Data;
            const std::size_t Length = static_cast<std::size_t>(SubEnd - Start);
            // A stream whose bytes lie in memory is decoded in place; other streams are copied
            // first.
            if (const std::uint8_t* M = Stream.Memory()) {
              Data = std::span<const std::uint8_t>(M + Start, Length);
            } else {
              Copy.resize(Length);
              Stream.ReadBuffer(Copy.data(), static_cast<std::int64_t>(Length));
              Data = Copy;
            }
            TJPEGImage Jpeg;
            try {
              TMemoryStream Memory{Data};
              Jpeg.LoadFromStream(Memory);
            } catch (const Exception&) {
              return false; // a thumbnail that cannot be read leaves the image itself to load
            }
            const TBitmap& B = Jpeg.Bitmap();
            // Only a 24-bit result of exactly the announced size is used; anything else returns
            // before the bitmap is touched.
            if (B.PixelFormat() != pf24bit || B.Width() != static_cast<int>(I.Width) ||
                B.Height() != static_cast<int>(I.Height))
              return false;
            SetPixelFormat(pf24bit);
            SetSize(B.Width(), B.Height());
            for (int y = 0; y < B.Height(); ++y)
              std::memcpy(ScanLine(y), B.ScanLine(y), std::size_t(B.Width()) * 3);
            return true;
          }
        }
        Stream.SetPosition(SubEnd);
      }
      return false;
    }
  } catch (const Exception&) {
    // A bank that cannot be read: the image itself is loaded.
  }
  return false;
}

// Release clears every channel source, buffers and decoders included, whether the load returns or
// throws.
void TPSPGraphic::LoadFromStream(TStream& Stream) {
  TScopeExit Release([this] {
    for (TChannelSource& C : FChannels)
      C = TChannelSource();
  });
  // ReadProperties leaves the stream at the end of the attributes block.
  BeginLoad(Stream, Format(gs::InvalidImage, {gs::PSPName}), gs::PreviewPreparing);
  if (WantedSize() > 0 && LoadThumbnail(Stream)) {
    ProgressEnding();
    return;
  }

  const TImageProperties& P = FProperties;
  const std::size_t Width = P.ImageWidth > 0 ? static_cast<std::size_t>(P.ImageWidth) : 0;
  switch (P.SampleBits) {
  case 1:
    // Row bytes by depth, e.g. width 10: 2 bytes at 1 bit, 5 at 4 bits (6 when ReadChannel detects
    // padded rows), 10 at 8 bits. Each RGB plane is 8-bit, one byte per pixel.
    FRowLength = (Width + 7) / 8;
    break;
  case 4:
    FRowLength = (Width + 1) / 2;
    break;
  case 8:
    FRowLength = Width;
    break;
  default:
    RaiseGraphicErrorFmt(gs::InvalidColorFormat, {gs::PSPName});
  }
  // RGB is converted to BGR; gray and indexed images keep their layout and depth.
  SetPixelFormat(ColorConverter().Configure({.InLayout = P.ColorLayout,
                                             .InBits = P.SampleBits,
                                             .InSamples = P.SampleCount,
                                             .InOptions = {},
                                             .OutLayout = P.ColorLayout == clRGB ? clBGR : P.ColorLayout,
                                             .OutBits = P.SampleBits,
                                             .OutSamples = P.SampleCount,
                                             .OutOptions = {}}));
  SetSize(P.ImageWidth, P.ImageHeight);
  ProgressEnding();

  TBlockHeader Block;
  // The palette (Id 2) and the layer bank (Id 3) are read. Every block is then skipped to its end,
  // whatever was read from it, and a block whose identifier does not start with '~' stops the
  // walk.
  while (ReadBlockHeader(Block)) {
    std::int64_t End = Stream.Position() + Block.TotalLength;
    if (Block.Identifier[0] != 0x7E) break;
    if (Block.Id == 2)
      ReadPalette();
    else if (Block.Id == 3)
      ReadLayers(End);
    Stream.SetPosition(End);
  }
}

} // namespace pictoria
