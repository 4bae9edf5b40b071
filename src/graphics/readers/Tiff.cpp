#include "graphics/readers/Tiff.h"

#include "color/SampleReducer.h"
#include "compression/Ccitt.h"
#include "compression/Decoder.h"
#include "compression/Lz77.h"
#include "compression/Lzw.h"
#include "compression/RunLength.h"
#include "compression/Thunder.h"
#include "compression/TiffJpeg.h"
#include "graphics/GraphicStrings.h"
#include "platform/ByteOrder.h"
#include "platform/Limits.h"
#include "platform/ScopeExit.h"
#include "platform/Warnings.h"
#include "platform/WorkerPool.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

namespace pictoria {

const TGraphicClass TTIFFGraphic::Class{"TTIFFGraphic", &TDorazadErGraphic::Class,
                                        &CreateGraphic<TTIFFGraphic>, &TTIFFGraphic::AcceptsStream};

namespace {

enum : std::uint16_t {
  tgNewSubfileType = 254,
  tgImageWidth = 256,
  tgImageLength = 257,
  tgBitsPerSample = 258,
  tgCompression = 259,
  tgPhotometric = 262,
  tgFillOrder = 266,
  tgStripOffsets = 273,
  tgSamplesPerPixel = 277,
  tgRowsPerStrip = 278,
  tgStripByteCounts = 279,
  tgXResolution = 282,
  tgYResolution = 283,
  tgPlanarConfiguration = 284,
  tgT4Options = 292,
  tgT6Options = 293,
  tgResolutionUnit = 296,
  tgPredictor = 317,
  tgColorMap = 320,
  tgTileWidth = 322,
  tgTileLength = 323,
  tgTileOffsets = 324,
  tgTileByteCounts = 325,
  tgSubIFDs = 330,
  tgExtraSamples = 338,
  tgSampleFormat = 339,
  tgJPEGTables = 347,
  tgJPEGProc = 512,
  tgJPEGInterchangeFormat = 513,
  tgJPEGInterchangeFormatLength = 514,
  tgJPEGRestartInterval = 515,
  tgJPEGQTables = 519,
  tgJPEGDCTables = 520,
  tgJPEGACTables = 521,
  tgYCbCrCoefficients = 529,
  tgYCbCrSubSampling = 530,
};

enum : std::uint16_t {
  ftByte = 1,
  ftAscii,
  ftShort,
  ftLong,
  ftRational,
  ftSByte,
  ftUndefined,
  ftSShort,
  ftSLong,
  ftSRational,
  ftFloat,
  ftDouble,
  ftIfd,
  ftLong8 = 16,
  ftSLong8,
  ftIfd8,
};

constexpr std::size_t EntrySize = 12;
constexpr int MaxDirectories = 65535;
// Reduced-resolution versions of the first page looked at for a thumbnail (its SubIFDs, then the
// directories after it that are marked reduced).
constexpr int MaxReducedPages = 16;
// Rows of uncompressed, PackBits, deflate and LZW strips are converted in pieces of about this size, so
// a strip of the whole image needs no buffer of its own size.
constexpr std::uint64_t ChunkTarget = 256 * 1024;
// A row of tiles taller than this is read a piece at a time as well, each tile of the row going on
// where it stopped; rows of more tiles than MaxPiecedTiles keep whole tiles.
constexpr std::uint64_t MaxTileBand = 4 << 20;
constexpr std::uint64_t MaxPiecedTiles = 64;
// Tiles up to this wide are taken whatever the image width (writers use fixed tile sizes).
constexpr std::uint64_t MaxTileWidth = 4096;
constexpr std::uint64_t MaxBlock = std::numeric_limits<std::int32_t>::max();
// Deflate strips up to this size decoded are inflated whole by libdeflate into a buffer of their
// size (a bounded working set); longer ones are inflated by zlib a piece at a time.
constexpr std::uint64_t MaxWholeStrip = 16 << 20;
// Strips decoded side by side on the worker pool, each into a buffer of its own, are at most this
// size decoded (a few of them are held at once); longer ones are decoded on the calling thread.
constexpr std::uint64_t MaxParallelStrip = 8 << 20;
// The blocks held at once by a load on the worker pool stay within this many bytes decoded, however
// many cores the machine has.
constexpr std::uint64_t MaxParallelSet = 64 << 20;

// Slots for Jobs blocks of at most Largest bytes decoded: one per thread and one more, Held more for
// blocks kept while the next is taken, within MaxParallelSet.
std::size_t SlotsFor(std::size_t Jobs, std::uint64_t Largest, std::size_t Held = 0) {
  const std::uint64_t Fit = MaxParallelSet / std::max<std::uint64_t>(Largest, 1);
  const std::uint64_t Slots =
      std::min<std::uint64_t>(DecodeThreads() + 1, std::max<std::uint64_t>(Fit, 2 + Held) - Held) + Held;
  return static_cast<std::size_t>(std::min<std::uint64_t>(Slots, Jobs));
}

// Rows of RowBytes bytes in a piece of about ChunkTarget: at least one, and a multiple of Divisor
// (the rows of a block of subsampled rows).
std::uint64_t PieceRowsFor(std::uint64_t RowBytes, std::uint32_t Divisor = 1) {
  const std::uint64_t Rows = std::max<std::uint64_t>(1, ChunkTarget / std::max<std::uint64_t>(RowBytes, 1));
  return (Rows + Divisor - 1) / Divisor * Divisor;
}

std::uint32_t FieldSize(std::uint16_t Type) {
  switch (Type) {
  case ftByte:
  case ftAscii:
  case ftSByte:
  case ftUndefined:
    return 1;
  case ftShort:
  case ftSShort:
    return 2;
  case ftLong:
  case ftSLong:
  case ftFloat:
    return 4;
  case ftRational:
  case ftSRational:
  case ftDouble:
  case ftLong8:
  case ftSLong8:
  case ftIfd8:
    return 8;
  case ftIfd:
    return 4;
  default:
    return 0;
  }
}

bool IsInline(const TDirectoryEntry& E) {
  return E.Inline;
}

bool IsLong8(std::uint16_t Type) {
  return Type == ftLong8 || Type == ftSLong8 || Type == ftIfd8;
}

std::uint64_t Load64(const std::uint8_t* P, bool BigEndian) {
  const std::uint64_t First = Load32(P, BigEndian), Second = Load32(P + 4, BigEndian);
  return BigEndian ? First << 32 | Second : Second << 32 | First;
}

// The values an entry holds as integers: none for other or unknown field types, whatever count they
// claim, so no loop runs over a count no data backs.
std::uint32_t IntegerCount(const TDirectoryEntry& E) {
  const std::uint32_t Size = FieldSize(E.FieldType);
  return ((Size >= 1 && Size <= 4) || IsLong8(E.FieldType)) && E.FieldType != ftFloat ? E.ValueCount : 0;
}

TImageCompression CompressionKindOf(std::uint32_t Code) {
  switch (Code) {
  case 1:
    return icNone;
  case 2:
    return icModifiedHuffman;
  case 3:
    return icFax3;
  case 4:
    return icFax4;
  case 5:
    return icLZW;
  case 6:
    return icOldJPEG;
  case 7:
    return icJPEG;
  case 8:
  case 32946:
    return icLZ77;
  case 32766:
    return icNeXT;
  case 32771:
    return icModifiedHuffmanWords;
  case 32773:
    return icPackBits;
  case 32809:
    return icThunderScan;
  case 32895:
    return icIT8CTPad;
  case 32896:
    return icIT8LineWork;
  case 32897:
    return icIT8Monochrome;
  case 32898:
    return icIT8BinaryLineArt;
  case 32908:
    return icPixarFilm;
  case 32909:
    return icPixarLog;
  case 32947:
    return icKodakDCS;
  case 34661:
    return icJBIG;
  default:
    return icUnknown;
  }
}

TColorLayout LayoutOf(std::uint32_t Photometric, std::uint32_t SampleCount) {
  switch (Photometric) {
  case 0:
  case 1:
    return clGray;
  case 2:
    return SampleCount >= 4 ? clRGBA : clRGB;
  case 3:
    return clIndexed;
  case 5:
    return clCMYK;
  case 6:
    return clYCbCr;
  case 8:
    return clCIELab;
  default:
    return clUnknown;
  }
}

// Samples per pixel a conversion from Layout reads (interleaved) or planes it takes (planar).
std::uint32_t SamplesRead(TColorLayout Layout) {
  switch (Layout) {
  case clGrayAlpha:
    return 2;
  case clRGB:
  case clBGR:
  case clCMY:
  case clCIELab:
  case clYCbCr:
  case clPhotoYCC:
    return 3;
  case clRGBA:
  case clBGRA:
  case clCMYK:
    return 4;
  default:
    return 1;
  }
}

const std::array<std::uint8_t, 256> ReversedBits = [] {
  std::array<std::uint8_t, 256> T{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b)
      if (i & (1u << b)) r |= 0x80u >> b;
    T[i] = static_cast<std::uint8_t>(r);
  }
  return T;
}();

void ReverseBits(std::uint8_t* Data, std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i)
    Data[i] = ReversedBits[Data[i]];
}

// Horizontal differencing (predictor 2) undone on one stored row of Width pixels with Stride samples
// each: bytes for 8-bit samples, words in the file's byte order for 16-bit samples.
void UndoPredictor(std::uint8_t* Row, std::size_t Width, std::size_t Stride, unsigned Bits, bool BigEndian) {
  if (Width < 2) return;
  if (Bits == 8) {
    switch (Stride) {
    case 1:
      UndoDifference1(Row, Width - 1);
      return;
    case 3:
      UndoDifference3(Row, Width - 1);
      return;
    case 4:
      UndoDifference4(Row, Width - 1);
      return;
    default:
      for (std::size_t i = Stride; i < Width * Stride; ++i)
        Row[i] = static_cast<std::uint8_t>(Row[i] + Row[i - Stride]);
      return;
    }
  }
  for (std::size_t i = Stride; i < Width * Stride; ++i) {
    const std::uint16_t V = static_cast<std::uint16_t>(Load16(Row + 2 * i, BigEndian) +
                                                       Load16(Row + 2 * (i - Stride), BigEndian));
    Row[2 * i] = static_cast<std::uint8_t>(BigEndian ? V >> 8 : V);
    Row[2 * i + 1] = static_cast<std::uint8_t>(BigEndian ? V : V >> 8);
  }
}

// ORs Count bits from the start of Source into Dest from bit Offset on (first bit in the high bit).
void CopyBits(std::uint8_t* Dest, std::uint64_t Offset, const std::uint8_t* Source, std::uint64_t Count) {
  Dest += Offset / 8;
  const unsigned Shift = Offset % 8;
  const std::uint64_t Whole = Count / 8;
  const unsigned Rest = Count % 8;
  if (Shift == 0) {
    std::memcpy(Dest, Source, static_cast<std::size_t>(Whole));
    if (Rest) Dest[Whole] |= static_cast<std::uint8_t>(Source[Whole] & (0xFF00u >> Rest));
    return;
  }
  // Each source byte straddles two destination bytes.
  for (std::uint64_t i = 0; i < Whole; ++i) {
    Dest[i] |= static_cast<std::uint8_t>(Source[i] >> Shift);
    Dest[i + 1] |= static_cast<std::uint8_t>(Source[i] << (8 - Shift));
  }
  if (Rest) {
    const auto Last = static_cast<std::uint8_t>(Source[Whole] & (0xFF00u >> Rest));
    Dest[Whole] |= static_cast<std::uint8_t>(Last >> Shift);
    if (Shift + Rest > 8) Dest[Whole + 1] |= static_cast<std::uint8_t>(Last << (8 - Shift));
  }
}

// Inflates one deflate strip or tile into the whole of Dest: in one call where that works, else
// through the streaming inflater, which keeps what a broken stream gives. Bytes the stream does not
// fill are zero.
void InflateStrip(TLZ77Decoder& Inflater, std::span<const std::uint8_t> Data, std::span<std::uint8_t> Dest) {
  std::ptrdiff_t Written = Inflater.InflateWhole(Data, Dest);
  if (Written < 0) {
    const std::uint8_t* Source = Data.data();
    std::uint8_t* Out = Dest.data();
    Inflater.BeginDecoding();
    Inflater.DecodeBlock(Source, Out, static_cast<std::int32_t>(Data.size()),
                         static_cast<std::int32_t>(Dest.size()));
    Written = Out - Dest.data();
  }
  std::fill(Dest.begin() + Written, Dest.end(), std::uint8_t(0));
}

// Old-style JPEG streams: markers and marker segments.
enum : std::uint8_t {
  mkSOF0 = 0xC0,
  mkSOF1 = 0xC1,
  mkDHT = 0xC4,
  mkSOI = 0xD8,
  mkEOI = 0xD9,
  mkSOS = 0xDA,
  mkDQT = 0xDB,
  mkDRI = 0xDD
};

void PutSegment(std::vector<std::uint8_t>& Out, std::uint8_t Marker, std::span<const std::uint8_t> Body) {
  const std::size_t Length = Body.size() + 2;
  Out.insert(Out.end(),
             {0xFF, Marker, static_cast<std::uint8_t>(Length >> 8), static_cast<std::uint8_t>(Length)});
  Out.insert(Out.end(), Body.begin(), Body.end());
}

// Position of the first segment with Marker among the marker segments of a JPEG stream that starts
// with SOI, or the size when the segments end (at a scan or at damage) before one is found.
std::size_t FindSegment(std::span<const std::uint8_t> Data, std::uint8_t Marker) {
  std::size_t i = 2;
  while (i + 4 <= Data.size() && Data[i] == 0xFF) {
    const std::uint8_t M = Data[i + 1];
    if (M == 0xFF) {
      ++i; // fill byte
      continue;
    }
    if (M == Marker) return i;
    if (M == mkSOS || M == mkEOI) break;
    i += 2 + (std::size_t(Data[i + 2]) << 8 | Data[i + 3]);
  }
  return Data.size();
}

bool StartsWith(std::span<const std::uint8_t> Data, std::uint8_t Marker) {
  return Data.size() >= 2 && Data[0] == 0xFF && Data[1] == Marker;
}

} // namespace

// The state of one load: the strip layout derived from the header, and the working buffers.
struct TTIFFGraphic::TLoad {
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  // Tiles: blocks of TileSizeX x TileSizeY pixels; BlockWidth is the width of a decoded row (the
  // tile width, or the image width for strips).
  bool Tiled = false;
  std::uint32_t BlockWidth = 0;
  const TDirectoryEntry* Offsets = nullptr;
  const TDirectoryEntry* ByteCounts = nullptr;
  std::uint32_t StripCount = 0;
  std::uint32_t ByteCountCount = 0;
  // Planar data: one plane per converted sample, each stored row holding PlaneRowBytes[p] bytes for
  // PlaneRowDivisor[p] image rows. Interleaved data: one plane; a stored unit of UnitBytes bytes holds
  // UnitRows image rows (more than one for subsampled YCbCr).
  bool Planar = false;
  std::size_t Planes = 1;
  std::array<std::uint64_t, 4> PlaneRowBytes{};
  std::array<std::uint32_t, 4> PlaneRowDivisor{1, 1, 1, 1};
  std::uint64_t UnitBytes = 0;
  std::uint32_t UnitRows = 1;
  bool Subsampled = false;
  std::uint32_t SubH = 1;
  std::uint32_t SubV = 1;
  // Predictor 2 (0 when not applied), with the samples between neighbours of a stored row.
  unsigned PredictorBits = 0;
  std::size_t PredictorStride = 1;
  // Predictor 3 (floats): bytes differenced across the row, each sample's bytes stored in planes
  // from the most significant one; Shuffled holds a row while its bytes are put back.
  bool FloatPredictor = false;
  mutable std::vector<std::uint8_t> Shuffled;
  bool Reverse = false;
  // PackBits, deflate and LZW: every strip is a stream of its own, started by BeginDecoding.
  bool Streamed = false;
  // Uncompressed or streamed: a strip or tile can be read a few rows at a time.
  bool Pieced = false;
  // JPEG strips are read a few rows at a time as well, straight into the scan lines when the
  // conversion would only copy their rows.
  TTIFFJPEGDecoder* JpegStrips = nullptr;
  bool JpegIntoScanLines = false;
  // Colours of 24- and 32-bit rows to the display's, row by row as they are written.
  std::unique_ptr<TRowTransform> Display;
  // The same for stored rows of 8-bit colour in their own order that only need placing in the scan
  // lines: strips decoded on the worker pool are converted there (DisplayDone), not on the loading thread.
  std::unique_ptr<TRowTransform> StoredDisplay;
  bool DisplayDone = false;
  std::unique_ptr<TDecoder> Decoder;
  // Deflate: the decoder, which inflates strips and tiles of bounded size in one call.
  TLZ77Decoder* Inflater = nullptr;
  std::vector<std::uint8_t> Packed;
  std::vector<std::uint8_t> Chunk;
  std::vector<std::uint8_t> Expanded;
  std::array<std::vector<std::uint8_t>, 4> PlaneBuffers;
  std::array<const std::uint8_t*, 4> PlaneData{};
  std::vector<std::uint8_t> Tile;
  // Samples the row routines do not take (other widths, signed, float) are reduced to bytes first,
  // row by row, into Reduced: SamplesPerRow[p] samples of plane p.
  bool Reduce = false;
  TSampleReducer Reducer;
  std::array<std::size_t, 4> SamplesPerRow{};
  std::array<std::vector<std::uint8_t>, 4> Reduced;
  // Associated alpha: the colour of every converted pixel is divided by its alpha.
  bool Unpremultiply = false;
  // Old-style JPEG: the whole image's stream when it is one (Whole), else the tables every strip's
  // scan is given (Tables: quantisation, Huffman and restart segments), and a strip's stream.
  bool OldJpeg = false;
  bool OldJpegWhole = false;
  std::vector<std::uint8_t> OldJpegData;
  std::vector<std::uint8_t> OldJpegTables;
  std::vector<std::uint8_t> OldJpegStrip;
  TDirectoryEntry OldJpegOffsets;
  TDirectoryEntry OldJpegByteCounts;
};

// A strip or tile handed out a few rows at a time: decoded, taken from the mapped file, or read from
// the stream. Planes and tiles read side by side have one each, with a decoder of their own.
struct TTIFFGraphic::TPieces {
  TDecoder* Decoder = nullptr;
  TTIFFJPEGDecoder* Jpeg = nullptr;
  std::unique_ptr<TDecoder> Owned;
  std::vector<std::uint8_t> Packed;
  const std::uint8_t* Source = nullptr;
  const std::uint8_t* SourceEnd = nullptr;
  // Stored rows of a stream that is not in memory.
  std::uint64_t Position = 0;
  std::uint64_t Available = 0;
};

TTIFFGraphic::TTIFFGraphic() = default;
TTIFFGraphic::~TTIFFGraphic() = default;

bool TTIFFGraphic::AcceptsStream(TStream& Stream) {
  std::uint8_t Header[8];
  const std::int64_t Remaining = Stream.Remaining();
  if (Remaining < 9 || Stream.Peek(Header, 8) != 8) return false;
  bool BigEndian;
  if (Header[0] == 'I' && Header[1] == 'I')
    BigEndian = false;
  else if (Header[0] == 'M' && Header[1] == 'M')
    BigEndian = true;
  else
    return false;
  // BigTIFF: 8-byte offsets, whose first directory offset follows.
  if (Load16(Header + 2, BigEndian) == 43)
    return Load16(Header + 4, BigEndian) == 8 && Load16(Header + 6, BigEndian) == 0 && Remaining >= 16;
  const auto FirstOffset = static_cast<std::int32_t>(Load32(Header + 4, BigEndian));
  return Load16(Header + 2, BigEndian) == 42 && std::int64_t(FirstOffset) < Remaining;
}

void TTIFFGraphic::SaveToStream(TStream&) const {}

const TDirectoryEntry* TTIFFGraphic::FindTag(std::uint16_t Tag) const {
  auto It = std::lower_bound(FDirectory.begin(), FDirectory.end(), Tag,
                             [](const TDirectoryEntry& E, std::uint16_t T) { return E.Tag < T; });
  return It != FDirectory.end() && It->Tag == Tag ? &*It : nullptr;
}

std::uint32_t TTIFFGraphic::GetTagValue(std::uint16_t Tag, std::uint32_t Default) const {
  const TDirectoryEntry* E = FindTag(Tag);
  if (!E) return Default;
  if (E->ValueCount != 1) return E->ValueOrOffset;
  switch (E->FieldType) {
  case ftByte:
    return E->ValueOrOffset & 0xFF;
  case ftShort:
  case ftSShort:
    return E->ValueOrOffset & 0xFFFF;
  case ftLong:
  case ftSLong:
  case ftLong8:
  case ftSLong8:
  case ftIfd8:
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(E->ValueOrOffset, 0xFFFFFFFF));
  default:
    return Default;
  }
}

void TTIFFGraphic::ReadBytes(TStream& Stream, std::uint64_t Position, void* Buffer, std::size_t Count) {
  const std::uint64_t Size = static_cast<std::uint64_t>(Stream.Size());
  if (Position > Size || Count > Size - Position) throw EReadError();
  if (const std::uint8_t* Memory = Stream.Memory()) {
    std::memcpy(Buffer, Memory + Position, Count);
    return;
  }
  Stream.SetPosition(static_cast<std::int64_t>(Position));
  Stream.ReadBuffer(Buffer, static_cast<std::int64_t>(Count));
}

void TTIFFGraphic::CheckValues(TStream& Stream, const TDirectoryEntry& Entry) {
  if (IsInline(Entry)) return;
  const std::uint64_t End =
      Base() + Entry.ValueOrOffset + std::uint64_t(FieldSize(Entry.FieldType)) * Entry.ValueCount;
  if (End > static_cast<std::uint64_t>(Stream.Size())) throw EReadError();
}

std::uint64_t TTIFFGraphic::Element(TStream& Stream, const TDirectoryEntry& Entry, std::uint32_t Index) {
  const std::uint32_t Size = FieldSize(Entry.FieldType);
  if (Size == 0 || (Size > 4 && !IsLong8(Entry.FieldType)) || Index >= Entry.ValueCount) return 0;
  std::uint8_t Bytes[8];
  bool BigEndian = false;
  if (IsInline(Entry)) {
    const std::uint64_t V = Entry.ValueOrOffset;
    for (int i = 0; i < 8; ++i)
      Bytes[i] = static_cast<std::uint8_t>(V >> (8 * i));
    std::memmove(Bytes, Bytes + Index * Size, Size);
  } else {
    ReadBytes(Stream, Base() + Entry.ValueOrOffset + std::uint64_t(Index) * Size, Bytes, Size);
    BigEndian = FBigEndian;
  }
  switch (Entry.FieldType) {
  case ftShort:
  case ftSShort:
    return Load16(Bytes, BigEndian);
  case ftLong:
  case ftSLong:
  case ftIfd:
    return Load32(Bytes, BigEndian);
  case ftLong8:
  case ftSLong8:
  case ftIfd8:
    return Load64(Bytes, BigEndian);
  case ftFloat:
    return 0;
  default:
    return Bytes[0];
  }
}

void TTIFFGraphic::Rational(TStream& Stream, const TDirectoryEntry& Entry, std::uint32_t Index,
                            std::uint32_t& Numerator, std::uint32_t& Denominator) {
  if (IsInline(Entry)) {
    Numerator = static_cast<std::uint32_t>(Entry.ValueOrOffset);
    Denominator = static_cast<std::uint32_t>(Entry.ValueOrOffset >> 32);
    return;
  }
  std::uint8_t Bytes[8];
  ReadBytes(Stream, Base() + Entry.ValueOrOffset + std::uint64_t(Index) * 8, Bytes, 8);
  Numerator = Load32(Bytes, FBigEndian);
  Denominator = Load32(Bytes + 4, FBigEndian);
}

float TTIFFGraphic::GetTagFloat(TStream& Stream, std::uint16_t Tag, float Default) {
  const TDirectoryEntry* E = FindTag(Tag);
  if (!E || E->ValueCount != 1) return Default;
  switch (E->FieldType) {
  case ftByte:
  case ftShort:
  case ftSShort:
  case ftLong:
  case ftSLong:
    return static_cast<float>(Element(Stream, *E, 0));
  case ftRational:
  case ftSRational: {
    std::uint32_t N = 0, D = 0;
    Rational(Stream, *E, 0, N, D);
    // A zero denominator gives no value.
    return D == 0 ? Default : static_cast<float>(double(N) / double(D));
  }
  case ftFloat: {
    // A FLOAT fits into the entry, where it is stored.
    const float V = std::bit_cast<float>(static_cast<std::uint32_t>(E->ValueOrOffset));
    return std::isfinite(V) ? V : Default;
  }
  default:
    return Default;
  }
}

bool TTIFFGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  FDirectory.clear();
  FYCbCrWeights.clear();
  TImageProperties& P = FProperties;
  std::uint8_t Header[16];
  Stream.SetPosition(static_cast<std::int64_t>(Base()));
  Stream.ReadBuffer(Header, 8);
  FBigEndian = Header[0] == 'M' && Header[1] == 'M';
  if (FBigEndian) P.Flags.Include(ifMotorolaOrder);
  P.FormatVersion = Load16(Header + 2, FBigEndian);
  FBigTiff = P.FormatVersion == 43;
  std::uint64_t Offset = Load32(Header + 4, FBigEndian);
  if (FBigTiff) {
    if (Load16(Header + 4, FBigEndian) != 8 || Load16(Header + 6, FBigEndian) != 0) return false;
    Stream.ReadBuffer(Header + 8, 8);
    Offset = Load64(Header + 8, FBigEndian);
  }
  P.FirstIfdOffset = static_cast<std::uint32_t>(std::min<std::uint64_t>(Offset, 0xFFFFFFFF));
  if ((P.FormatVersion != 42 && !FBigTiff) || ImageIndex < 0) return false;
  // BigTIFF entries: tag, type, 8-byte count, 8 bytes of value or offset; 8-byte entry counts.
  const std::size_t EntryBytes = FBigTiff ? 20 : EntrySize;
  const std::size_t CountBytes = FBigTiff ? 8 : 2, OffsetBytes = FBigTiff ? 8 : 4;
  const std::uint64_t ValueBytes = FBigTiff ? 8 : 4;

  // Walk to the chosen directory; a chain that loops or leaves the stream ends the walk.
  const std::uint64_t Size = static_cast<std::uint64_t>(Stream.Size());
  std::unordered_set<std::uint64_t> Seen;
  FNextDirectory = 0;
  int Start = ImageIndex;
  if (FDirectoryAt != 0) {
    Offset = FDirectoryAt; // a directory outside the chain (a SubIFD) or named by its place
    Start = 0;
  }
  for (int Index = Start;; --Index) {
    if (Offset == 0 || Offset >= Size || Base() + Offset + CountBytes > Size || !Seen.insert(Offset).second)
      return false;
    Stream.SetPosition(static_cast<std::int64_t>(Base() + Offset));
    std::uint8_t CountField[8];
    Stream.ReadBuffer(CountField, static_cast<std::int64_t>(CountBytes));
    const std::uint64_t Count = FBigTiff ? Load64(CountField, FBigEndian) : Load16(CountField, FBigEndian);
    // A directory holds at most 65535 entries, as in classic TIFF.
    if (Count > 0xFFFF) return false;
    if (Index == 0) {
      std::vector<std::uint8_t> Buffer;
      const std::uint8_t* Entries = ReadBlock(Stream, Count * EntryBytes, Buffer);
      FDirectory.resize(static_cast<std::size_t>(Count));
      for (std::size_t i = 0; i < Count; ++i) {
        const std::uint8_t* R = Entries + i * EntryBytes;
        TDirectoryEntry& E = FDirectory[i];
        E.Tag = Load16(R, FBigEndian);
        E.FieldType = Load16(R + 2, FBigEndian);
        const std::uint64_t ValueCount = FBigTiff ? Load64(R + 4, FBigEndian) : Load32(R + 4, FBigEndian);
        // Counts beyond 32 bits are no table this reader can use: they point past any stream.
        E.ValueCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(ValueCount, 0xFFFFFFFF));
        const std::uint8_t* Value = R + (FBigTiff ? 12 : 8);
        const std::uint32_t ElementSize = FieldSize(E.FieldType);
        E.Inline = std::uint64_t(ElementSize) * ValueCount <= ValueBytes;
        if (ElementSize == 0 || !IsInline(E)) {
          E.ValueOrOffset = FBigTiff ? Load64(Value, FBigEndian) : Load32(Value, FBigEndian);
        } else {
          // Values in the entry: element by element in their own type, as little-endian elements.
          std::uint64_t V = 0;
          for (std::uint32_t k = 0; k < E.ValueCount; ++k) {
            const std::uint8_t* Q = Value + k * ElementSize;
            const std::uint64_t X = ElementSize == 1       ? Q[0]
                                    : ElementSize == 2     ? Load16(Q, FBigEndian)
                                    : ElementSize == 4     ? Load32(Q, FBigEndian)
                                    : IsLong8(E.FieldType) ? Load64(Q, FBigEndian)
                                                           : std::uint64_t(Load32(Q + 4, FBigEndian)) << 32 |
                                                                 Load32(Q, FBigEndian);
            V |= ElementSize == 8 ? X : X << (8 * k * ElementSize);
          }
          E.ValueOrOffset = V;
        }
      }
      // The link to the next directory, where the stream holds it.
      if (Base() + Offset + CountBytes + Count * EntryBytes + OffsetBytes <= Size) {
        std::uint8_t Next[8];
        Stream.ReadBuffer(Next, static_cast<std::int64_t>(OffsetBytes));
        FNextDirectory = FBigTiff ? Load64(Next, FBigEndian) : Load32(Next, FBigEndian);
      }
      break;
    }
    Stream.Seek(static_cast<std::int64_t>(Count * EntryBytes), soCurrent);
    std::uint8_t Next[8];
    Stream.ReadBuffer(Next, static_cast<std::int64_t>(OffsetBytes));
    Offset = FBigTiff ? Load64(Next, FBigEndian) : Load32(Next, FBigEndian);
  }
  std::stable_sort(FDirectory.begin(), FDirectory.end(),
                   [](const TDirectoryEntry& A, const TDirectoryEntry& B) { return A.Tag < B.Tag; });

  const std::uint32_t Width = GetTagValue(tgImageWidth, 0);
  const std::uint32_t Height = GetTagValue(tgImageLength, 0);
  if (Width == 0 || Height == 0 || Width > 0x7FFFFFFF || Height > 0x7FFFFFFF) return false;
  P.ImageWidth = static_cast<std::int32_t>(Width);
  P.ImageHeight = static_cast<std::int32_t>(Height);

  // Only as many RowsPerStrip values as there are strips can be used.
  if (const TDirectoryEntry* E = FindTag(tgRowsPerStrip)) {
    const TDirectoryEntry* Offsets = FindTag(tgStripOffsets);
    const std::uint32_t Used = std::min(
        {IntegerCount(*E), std::max<std::uint32_t>(Offsets ? IntegerCount(*Offsets) : 1, 1), Height});
    for (std::uint32_t i = 0; i < Used; ++i)
      P.StripRows.push_back(Element(Stream, *E, i));
  }
  if (P.StripRows.empty() || P.StripRows[0] == 0xFFFFFFFF) P.StripRows.assign(1, Height);

  const std::uint32_t SampleCount = GetTagValue(tgSamplesPerPixel, 1);
  P.SampleCount = static_cast<std::uint8_t>(std::min<std::uint32_t>(SampleCount, 255));
  const TDirectoryEntry* Bits = FindTag(tgBitsPerSample);
  const std::uint32_t SampleBits = Bits && Bits->ValueCount > 0 ? Element(Stream, *Bits, 0) : 1;
  P.SampleBits = static_cast<std::uint8_t>(std::min<std::uint32_t>(SampleBits, 255));

  P.TileSizeX = GetTagValue(tgTileWidth, 0);
  P.TileSizeY = GetTagValue(tgTileLength, 0);
  if (P.TileSizeX != 0 && P.TileSizeY != 0) P.Flags.Include(ifTiled);

  const std::uint32_t Photometric = GetTagValue(tgPhotometric, 0);
  if (const TDirectoryEntry* E = FindTag(tgExtraSamples); E && E->ValueCount > 0) {
    CheckValues(Stream, *E);
    P.HasAlphaChannel = true;
    const std::uint32_t Count =
        std::min<std::uint32_t>(IntegerCount(*E), std::max<std::uint32_t>(SampleCount, 1));
    for (std::uint32_t i = 0; i < Count && P.HasAlphaChannel; ++i)
      P.HasAlphaChannel = Element(Stream, *E, i) <= 2;
    P.IsPremultiplied = P.HasAlphaChannel && Count > 0 && Element(Stream, *E, 0) == 1;
  }
  const TDirectoryEntry* Format = FindTag(tgSampleFormat);
  switch (Format && Format->ValueCount > 0 ? Element(Stream, *Format, 0) : 1) {
  case 2:
    P.SampleFormat = sfSigned;
    break;
  case 3:
    P.SampleFormat = sfFloat;
    break;
  default:
    P.SampleFormat = sfUnsigned;
    break;
  }
  P.PixelBits = static_cast<std::uint8_t>(std::min<std::uint32_t>(P.SampleBits * P.SampleCount, 255));
  // Without a Compression tag the data is stored uncompressed.
  P.CompressionKind = CompressionKindOf(GetTagValue(tgCompression, 1));

  P.ColorLayout = LayoutOf(Photometric, P.SampleCount);
  if (Photometric == 0) P.Flags.Include(ifWhiteIsZero);
  if (Photometric == 6) {
    const TDirectoryEntry* E = FindTag(tgYCbCrSubSampling);
    if (E && E->ValueCount >= 2)
      P.ChromaSubsampling = {static_cast<std::uint8_t>(Element(Stream, *E, 0)),
                             static_cast<std::uint8_t>(Element(Stream, *E, 1))};
    else
      P.ChromaSubsampling = {2, 2};
    // Coefficients other than three fractions between 0 and 1 would make the chroma tables
    // meaningless (a zero green weight divides by zero); the standard ones take their place.
    FYCbCrWeights = {0.299f, 0.587f, 0.114f};
    if (const TDirectoryEntry* C = FindTag(tgYCbCrCoefficients); C && C->ValueCount >= 3) {
      std::array<float, 3> W{};
      bool Valid = true;
      for (std::uint32_t i = 0; i < 3 && Valid; ++i) {
        if (C->FieldType == ftRational || C->FieldType == ftSRational) {
          std::uint32_t N = 0, D = 0;
          Rational(Stream, *C, i, N, D);
          W[i] = D == 0 ? 0.0f : static_cast<float>(double(N) / double(D));
        } else {
          W[i] = static_cast<float>(Element(Stream, *C, i));
        }
        Valid = W[i] > 0.0f && W[i] < 1.0f;
      }
      if (Valid) FYCbCrWeights.assign(W.begin(), W.end());
    }
  }
  P.PlanarLayout = GetTagValue(tgPlanarConfiguration, 0);
  P.DpiX = GetTagFloat(Stream, tgXResolution, 0.0f);
  P.DpiY = GetTagFloat(Stream, tgYResolution, 0.0f);
  if (GetTagValue(tgResolutionUnit, 2) == 3) {
    P.DpiX *= 2.54f;
    P.DpiY *= 2.54f;
  }
  P.PredictorKind = GetTagValue(tgPredictor, 0);
  if (GetTagValue(tgFillOrder, 1) == 2) P.Flags.Include(ifBitsReversed);
  // Known with the header, so the upright size is too.
  ColorFacts().Orientation = StoredOrientation(Stream);
  return true;
}

int TTIFFGraphic::CountImages(TStream& Stream) {
  TKeepPosition Keep(Stream);
  const std::uint64_t Size = static_cast<std::uint64_t>(Stream.Size());
  std::uint8_t Header[16];
  if (Base() + 8 > Size) return 0;
  ReadBytes(Stream, Base(), Header, 8);
  const bool BigEndian = Header[0] == 'M' && Header[1] == 'M';
  const bool Big = Load16(Header + 2, BigEndian) == 43;
  if (Load16(Header + 2, BigEndian) != 42 && !Big) return 0;
  std::uint64_t Offset = Load32(Header + 4, BigEndian);
  if (Big) {
    if (Base() + 16 > Size) return 0;
    ReadBytes(Stream, Base() + 8, Header + 8, 8);
    Offset = Load64(Header + 8, BigEndian);
  }
  const std::uint64_t CountBytes = Big ? 8 : 2, OffsetBytes = Big ? 8 : 4, EntryBytes = Big ? 20 : EntrySize;
  std::unordered_set<std::uint64_t> Seen;
  int Count = 0;
  while (Count < MaxDirectories && Offset != 0 && Offset < Size && Base() + Offset + CountBytes <= Size &&
         Seen.insert(Offset).second) {
    std::uint8_t Bytes[8];
    ReadBytes(Stream, Base() + Offset, Bytes, static_cast<std::size_t>(CountBytes));
    const std::uint64_t Entries = Big ? Load64(Bytes, BigEndian) : Load16(Bytes, BigEndian);
    if (Entries > 0xFFFF) break;
    const std::uint64_t NextAt = Base() + Offset + CountBytes + Entries * EntryBytes;
    if (NextAt + OffsetBytes > Size) break;
    ++Count;
    ReadBytes(Stream, NextAt, Bytes, static_cast<std::size_t>(OffsetBytes));
    Offset = Big ? Load64(Bytes, BigEndian) : Load32(Bytes, BigEndian);
  }
  return Count;
}

std::uint8_t TTIFFGraphic::StoredOrientation(TStream& Stream) {
  auto Valid = [](std::uint64_t V) {
    return V >= 1 && V <= 8 ? static_cast<std::uint8_t>(V) : std::uint8_t(0);
  };
  if (FindTag(274)) return Valid(GetTagValue(274, 0));
  // Some writers put it in the EXIF directory (tag 34665, its offset held in the entry).
  const TDirectoryEntry* Exif = FindTag(34665);
  if (!Exif || Exif->ValueCount != 1 || !Exif->Inline) return 0;
  const std::size_t CountBytes = FBigTiff ? 8 : 2, EntryBytes = FBigTiff ? 20 : EntrySize;
  try {
    const std::uint64_t At = Base() + Exif->ValueOrOffset;
    std::uint8_t Bytes[20];
    ReadBytes(Stream, At, Bytes, CountBytes);
    const std::uint64_t Count = FBigTiff ? Load64(Bytes, FBigEndian) : Load16(Bytes, FBigEndian);
    for (std::uint64_t i = 0; i < std::min<std::uint64_t>(Count, 0xFFFF); ++i) {
      ReadBytes(Stream, At + CountBytes + i * EntryBytes, Bytes, EntryBytes);
      if (Load16(Bytes, FBigEndian) == 274) return Valid(Load16(Bytes + (FBigTiff ? 12 : 8), FBigEndian));
    }
  } catch (const EReadError&) {
  }
  return 0;
}

void TTIFFGraphic::ReadColorTags(TStream& Stream) {
  TColorFacts& Facts = ColorFacts();
  Facts.Orientation = StoredOrientation(Stream);
  const TDirectoryEntry* E = FindTag(34675);
  // A profile is bytes (BYTE or UNDEFINED); anything else, or one running past the file, is none.
  if (!E || (E->FieldType != ftByte && E->FieldType != ftUndefined) || E->ValueCount < 4 ||
      E->ValueCount > (std::uint32_t(64) << 20))
    return;
  std::vector<std::uint8_t> Profile(E->ValueCount);
  try {
    ReadBytes(Stream, Base() + E->ValueOrOffset, Profile.data(), Profile.size());
  } catch (const EReadError&) {
    Profile = {0}; // there is a profile, but not one that can be read
  }
  Facts.Profile = std::move(Profile);
}

void TTIFFGraphic::ChooseReducedPage(TStream& Stream) {
  const int FullWidth = FProperties.ImageWidth, FullHeight = FProperties.ImageHeight;
  const TColorFacts Main = ColorFacts();
  const std::uint64_t Size = static_cast<std::uint64_t>(Stream.Size());
  // The first page's SubIFDs, then the directories that follow it in the chain.
  std::vector<std::uint64_t> SubIFDs;
  if (const TDirectoryEntry* E = FindTag(tgSubIFDs)) {
    try {
      for (std::uint32_t i = 0; i < std::min<std::uint32_t>(E->ValueCount, MaxReducedPages); ++i)
        SubIFDs.push_back(E->FieldType == ftLong || E->FieldType == ftIfd || E->FieldType == ftLong8 ||
                                  E->FieldType == ftIfd8
                              ? Element(Stream, *E, i)
                              : 0);
    } catch (const EReadError&) {
      // Offsets past the end of the file: the ones read are tried.
    }
  }
  std::uint64_t Chain = FNextDirectory;
  std::uint64_t Best = 0;
  std::int64_t BestPixels = std::int64_t(FullWidth) * FullHeight;
  std::unordered_set<std::uint64_t> Seen;
  for (int Tried = 0; Tried < MaxReducedPages; ++Tried) {
    const bool FromChain = static_cast<std::size_t>(Tried) >= SubIFDs.size();
    const std::uint64_t At = FromChain ? Chain : SubIFDs[static_cast<std::size_t>(Tried)];
    if (FromChain && (At == 0 || At >= Size || !Seen.insert(At).second)) break;
    if (At == 0 || At >= Size) continue;
    FDirectoryAt = At;
    bool Reduced = false;
    try {
      if (ReadProperties(Stream, 0)) {
        Reduced = (GetTagValue(tgNewSubfileType, 0) & 1) != 0;
        const TImageProperties& P = FProperties;
        const std::int64_t Pixels = std::int64_t(P.ImageWidth) * P.ImageHeight;
        if (Reduced && Pixels < BestPixels &&
            ReducedFits(P.ImageWidth, P.ImageHeight, FullWidth, FullHeight, WantedSize())) {
          Best = At;
          BestPixels = Pixels;
        }
      }
    } catch (const Exception&) {
      Reduced = false; // a directory that cannot be read is not one to use
    }
    // The chain goes on only through reduced versions of the first page.
    if (FromChain) {
      if (!Reduced) break;
      Chain = FNextDirectory;
    }
  }
  FDirectoryAt = Best;
  const bool Read = ReadProperties(Stream, 0);
  FDirectoryAt = 0;
  if (!Read) RaiseGraphicErrorFmt(gs::InvalidImage, {gs::TIFFName});
  if (Best == 0) return;
  // The reduced page shows the first page: its orientation, and its profile where it has none.
  ReadColorTags(Stream);
  ColorFacts().Orientation = Main.Orientation;
  if (ColorFacts().Profile.empty()) ColorFacts().Profile = Main.Profile;
}

void TTIFFGraphic::SetupPalette(TStream& Stream) {
  TColorManager& CM = ColorConverter();
  const TImageProperties& P = FProperties;
  if (CM.OutLayout() == clIndexed) {
    const TDirectoryEntry* E = FindTag(tgColorMap);
    if (!E || E->ValueCount == 0) return;
    // Three planes of N / 3 words; of a longer map only the 256 entries a palette holds are read.
    const std::uint32_t PerPlane = E->ValueCount / 3;
    const std::uint32_t Kept = std::min<std::uint32_t>(PerPlane, 256);
    if (Kept == 0) return;
    const std::uint64_t Start = Base() + E->ValueOrOffset;
    if (Start + 2 * std::uint64_t(E->ValueCount) > static_cast<std::uint64_t>(Stream.Size()))
      throw EReadError();
    for (std::uint32_t Plane = 0; Plane < 3; ++Plane)
      ReadBytes(Stream, Start + 2 * std::uint64_t(Plane) * PerPlane, &FColorMapWords[Plane * 256], 2 * Kept);
    const std::uint16_t* Planes[3] = {&FColorMapWords[0], &FColorMapWords[256], &FColorMapWords[512]};
    SetPalette(CM.PaletteFromTable(Planes, plPlanar16x3, Kept, false));
  } else if (CM.OutLayout() == clGray) {
    SetPalette(CM.GrayRampPalette(P.Flags.Contains(ifWhiteIsZero)));
  } else if (CM.InLayout() == clYCbCr) {
    CM.SetYCbCrValues(FYCbCrWeights, P.ChromaSubsampling[0], P.ChromaSubsampling[1]);
  }
}

std::unique_ptr<TDecoder> TTIFFGraphic::CreateDecoder(TStream& Stream, std::uint32_t BlockWidth) {
  TImageProperties& P = FProperties;
  switch (P.CompressionKind) {
  case icNone:
    return nullptr;
  case icPackBits:
    return std::make_unique<TPackbitsRLEDecoder>(true);
  case icLZ77:
    // Each strip is its own zlib stream; the inflater is started afresh for every strip, which lets
    // a strip be inflated in pieces.
    return std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, false);
  case icLZW:
    return std::make_unique<TTIFFLZWDecoder>();
  case icOldJPEG:
    P.JpegTableData.clear();
    return std::make_unique<TTIFFJPEGDecoder>(P);
  case icJPEG: {
    P.JpegTableData.clear();
    if (const TDirectoryEntry* E = FindTag(tgJPEGTables); E && E->ValueCount > 0) {
      CheckValues(Stream, *E);
      if (FieldSize(E->FieldType) == 1 && !IsInline(*E)) {
        P.JpegTableData.resize(E->ValueCount);
        ReadBytes(Stream, Base() + E->ValueOrOffset, P.JpegTableData.data(), E->ValueCount);
      } else {
        for (std::uint32_t i = 0; i < IntegerCount(*E); ++i)
          P.JpegTableData.push_back(static_cast<std::uint8_t>(Element(Stream, *E, i)));
      }
    }
    return std::make_unique<TTIFFJPEGDecoder>(P);
  }
  case icFax3:
  case icFax4:
  case icModifiedHuffman:
  case icModifiedHuffmanWords: {
    const bool Reversed = P.Flags.Contains(ifBitsReversed);
    const std::uint32_t Width = BlockWidth;
    if (P.CompressionKind == icFax4)
      return std::make_unique<TCCITTFax4Decoder>(GetTagValue(tgT6Options, 0), Reversed, false, Width);
    const std::uint32_t Options = GetTagValue(tgT4Options, 0);
    if (P.CompressionKind != icFax3)
      return std::make_unique<TCCITTMHDecoder>(Options, Reversed, P.CompressionKind == icModifiedHuffmanWords,
                                               Width);
    return std::make_unique<TCCITTFax3Decoder>(Options, Reversed, false, Width);
  }
  case icThunderScan:
    return std::make_unique<TThunderDecoder>(static_cast<std::int32_t>(BlockWidth));
  default:
    break;
  }
  RaiseGraphicErrorFmt(gs::NotSupported, {gs::UnsupportedCompressionScheme, gs::TIFFName});
}

void TTIFFGraphic::LoadFromStream(TStream& Stream) {
  ReleaseImage();
  FStartOffset = static_cast<std::int32_t>(Stream.Position());
  FInputStream = &Stream;
  FDirectoryAt = 0;
  if (!ReadProperties(Stream, FImageIndex)) RaiseGraphicErrorFmt(gs::InvalidImage, {gs::TIFFName});
  ReadColorTags(Stream);
  if (WantedSize() > 0 && FImageIndex == 0) ChooseReducedPage(Stream);
  TImageProperties& P = FProperties;
  CheckImageSize();
  ResetProgressArea();
  ProgressStarting(gs::PreviewPreparing);

  TLoad L;
  TScopeExit Cleanup([&] {
    ProgressEnding();
    if (L.Decoder) L.Decoder->EndDecoding();
  });

  L.Width = static_cast<std::uint32_t>(P.ImageWidth);
  L.Height = static_cast<std::uint32_t>(P.ImageHeight);
  L.Tiled = P.Flags.Contains(ifTiled);
  if (L.Tiled) {
    // A tile is decoded whole: one much larger than the image it covers is refused before its
    // buffer is sized. So is one much wider: every row of it is decoded, also the part right of
    // the image (MaxTileWidth, or the image width rounded up to whole tiles of 16, where larger).
    const std::uint64_t TilePixels = std::uint64_t(P.TileSizeX) * P.TileSizeY;
    if (TilePixels > MaxPixels() ||
        TilePixels > std::max<std::uint64_t>(std::uint64_t(1) << 20, 4 * std::uint64_t(L.Width) * L.Height) ||
        P.TileSizeX > std::max<std::uint64_t>(MaxTileWidth, (std::uint64_t(L.Width) + 15) / 16 * 16))
      RaiseGraphicErrorFmt(gs::InvalidImage, {gs::TIFFName});
  }
  L.BlockWidth = L.Tiled ? P.TileSizeX : L.Width;
  // Tile positions are found in the strip tags when the tile tags are missing, as other readers do.
  L.Offsets = L.Tiled && FindTag(tgTileOffsets) ? FindTag(tgTileOffsets) : FindTag(tgStripOffsets);
  L.ByteCounts = L.Tiled && FindTag(tgTileOffsets) ? FindTag(tgTileByteCounts) : FindTag(tgStripByteCounts);
  // Positions and sizes are integers; entries of another type are no table at all.
  if (L.Offsets && IntegerCount(*L.Offsets) == 0) L.Offsets = nullptr;
  if (L.ByteCounts && IntegerCount(*L.ByteCounts) == 0) L.ByteCounts = nullptr;
  if (L.Offsets) {
    CheckValues(Stream, *L.Offsets);
    L.StripCount = L.Offsets->ValueCount;
  }
  if (L.ByteCounts) {
    CheckValues(Stream, *L.ByteCounts);
    L.ByteCountCount = L.ByteCounts->ValueCount;
  }

  // Colour conversion.
  const bool Jpeg = P.CompressionKind == icJPEG || P.CompressionKind == icOldJPEG;
  const bool IndexedAlpha = P.ColorLayout == clIndexed && P.HasAlphaChannel;
  L.Planar = P.PlanarLayout == 2 && P.SampleCount > 1 && !Jpeg;
  TConversion C;
  C.InOptions = FBigEndian ? TRowOptions{roSwapBytes} : TRowOptions{};
  if (P.Flags.Contains(ifWhiteIsZero)) C.InOptions.Include(roMinIsWhite);
  C.InBits = P.SampleBits;
  // 2-bit samples are widened to the 4 bits a pixel of the bitmap holds.
  C.OutBits = P.SampleBits == 16 ? 8 : P.SampleBits == 2 ? 4 : P.SampleBits;
  // The row routines take 1, 2, 4, 8 and 16-bit gray, indices of up to 8 bits and 8 or 16-bit colour
  // samples (L*a*b* ones signed or not); every other width and kind is reduced to bytes first.
  const unsigned Bits = P.SampleBits;
  bool Native = Jpeg || P.SampleFormat == sfUnsigned ||
                (P.ColorLayout == clCIELab && P.SampleFormat == sfSigned && Bits == 8);
  if (P.ColorLayout == clIndexed)
    Native = Native && (Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8);
  else if (P.ColorLayout == clGray)
    Native = Native && (Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8 || Bits == 16);
  else
    Native = Native && (Bits == 8 || Bits == 16);
  if (!Native && TSampleReducer::Supported(Bits, P.SampleFormat)) {
    L.Reduce = true;
    // Indices keep their values; gray levels and colours are scaled.
    L.Reducer.Configure(Bits, P.SampleFormat, FBigEndian, P.ColorLayout != clIndexed, P.IsLinear);
    C.InBits = C.OutBits = 8;
  } else if (!Native && P.SampleFormat != sfUnsigned) {
    throw EColorConversionError("Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.");
  }
  // JPEG data of colour images is decoded to blue, green, red; gray and CMYK data keep their samples.
  C.InLayout = Jpeg && P.ColorLayout != clGray && P.ColorLayout != clCMYK ? clBGR : P.ColorLayout;
  switch (C.InLayout) {
  case clIndexed:
    C.OutLayout = clIndexed;
    // Interleaved index and alpha samples; of planar data only the index plane is converted.
    if (IndexedAlpha && !L.Planar) C.InLayout = clGrayAlpha;
    break;
  case clRGB:
    C.OutLayout = clBGR;
    break;
  case clRGBA:
    C.OutLayout = clBGRA;
    break;
  case clCMY:
  case clCMYK:
  case clCIELab:
  case clYCbCr:
    C.OutLayout = clBGR;
    break;
  default:
    C.OutLayout = C.InLayout;
    break;
  }
  C.InSamples = P.SampleCount;
  C.OutSamples = C.InLayout == clCMYK ? 3 : P.SampleCount;
  if (C.InLayout == clGray && P.SampleCount > 1) {
    // Gray with extra samples (alpha): the gray sample is shown, from its own plane or from pairs
    // of 8- or 16-bit samples.
    if (L.Planar) {
      C.InSamples = C.OutSamples = 1;
    } else if (P.SampleCount == 2 && (P.SampleBits == 8 || P.SampleBits == 16 || L.Reduce)) {
      C.InLayout = clGrayAlpha;
      C.OutSamples = 1;
    }
  }
  if (C.InLayout == clCIELab) C.InOptions = C.InOptions + TRowOptions{roLabL255};
  TPixelFormat Format = ColorConverter().Configure(C);
  L.Unpremultiply = P.IsPremultiplied && C.OutLayout == clBGRA;
  if (IndexedAlpha) Format = pf8bit;
  // Rows that go through a profile in the colour manager (16-bit RGB, CMYK, L*a*b*) are the display's
  // already.
  if ((Format == pf24bit || Format == pf32bit) && ColorService() && !ColorConverter().UsesProfile()) {
    L.Display = ColorService()->BGRToDisplay(ColorFacts(), Format == pf32bit);
    const bool Straight = P.SampleBits == 8 && !L.Planar && !L.Reduce && !L.Unpremultiply &&
                          !ColorConverter().OutOptions().Contains(roGamma);
    const bool Three =
        (C.InLayout == clRGB || C.InLayout == clBGR) && P.SampleCount == 3 && Format == pf24bit;
    const bool Four = C.InLayout == clRGBA && P.SampleCount == 4 && Format == pf32bit;
    if (L.Display && Straight && (Three || Four))
      L.StoredDisplay = C.InLayout == clBGR ? ColorService()->BGRToDisplay(ColorFacts(), false)
                                            : ColorService()->RGBToDisplay(ColorFacts(), Four);
  }
  if (L.Display) ColorFacts().Converted = true;
  SetPixelFormat(Format);
  SetSize(P.ImageWidth, P.ImageHeight);
  SetupPalette(Stream);

  // Layout of the stored rows.
  const std::uint64_t Width = L.Width;
  P.LineBytes = static_cast<std::uint32_t>(
      std::min<std::uint64_t>((std::uint64_t(P.SampleBits) * P.SampleCount * Width + 7) / 8,
                              std::numeric_limits<std::uint32_t>::max()));
  L.Subsampled = C.InLayout == clYCbCr && P.SampleBits == 8 &&
                 (P.ChromaSubsampling[0] != 1 || P.ChromaSubsampling[1] != 1);
  L.SubH = L.Subsampled ? P.ChromaSubsampling[0] : 1;
  L.SubV = L.Subsampled ? P.ChromaSubsampling[1] : 1;
  const std::uint64_t ChromaWidth = (Width + L.SubH - 1) / L.SubH;
  if (L.Planar) {
    L.Planes = SamplesRead(C.InLayout);
    for (std::size_t p = 0; p < L.Planes; ++p) {
      const bool Chroma = L.Subsampled && p > 0;
      L.PlaneRowBytes[p] = (std::uint64_t(P.SampleBits) * (Chroma ? ChromaWidth : Width) + 7) / 8;
      L.PlaneRowDivisor[p] = Chroma ? L.SubV : 1;
    }
  } else if (L.Subsampled) {
    // Blocks of SubH x SubV luma samples followed by one Cb and one Cr sample.
    L.UnitBytes = ChromaWidth * (L.SubH * L.SubV + 2);
    L.UnitRows = L.SubV;
  } else {
    L.UnitBytes = P.LineBytes;
  }
  if (L.Subsampled) L.Expanded.resize(3 * Width);
  if (L.Reduce) {
    for (std::size_t p = 0; p < (L.Planar ? L.Planes : 1); ++p) {
      L.SamplesPerRow[p] = static_cast<std::size_t>(L.Planar ? Width : Width * P.SampleCount);
      L.Reduced[p].resize(L.SamplesPerRow[p]);
    }
  }
  if (P.CompressionKind != icNone && P.PredictorKind == 2 && !L.Subsampled &&
      (P.SampleBits == 8 || P.SampleBits == 16)) {
    L.PredictorBits = P.SampleBits;
    L.PredictorStride = L.Planar ? 1 : P.SampleCount;
  } else if (P.CompressionKind != icNone && P.PredictorKind == 3 && P.SampleFormat == sfFloat &&
             !L.Subsampled && P.SampleBits % 8 == 0) {
    L.FloatPredictor = true;
    L.PredictorBits = P.SampleBits;
    L.PredictorStride = L.Planar ? 1 : P.SampleCount;
    L.Shuffled.resize(
        static_cast<std::size_t>(std::uint64_t(L.BlockWidth) * L.PredictorStride * (P.SampleBits / 8)));
  }
  // FillOrder 2 reverses the bits of every byte of the data these schemes store.
  L.Reverse =
      P.Flags.Contains(ifBitsReversed) && (P.CompressionKind == icNone || P.CompressionKind == icPackBits ||
                                           P.CompressionKind == icLZ77 || P.CompressionKind == icLZW);

  L.Decoder = CreateDecoder(Stream, L.BlockWidth);
  if (L.Decoder) L.Decoder->BeginDecoding();
  L.Streamed = P.CompressionKind == icPackBits || P.CompressionKind == icLZ77 || P.CompressionKind == icLZW;
  L.Pieced = P.CompressionKind == icNone || L.Streamed;
  if (Jpeg && !L.Tiled) L.JpegStrips = static_cast<TTIFFJPEGDecoder*>(L.Decoder.get());
  if (P.CompressionKind == icOldJPEG) {
    if (L.Tiled) RaiseGraphicErrorFmt(gs::NotSupported, {gs::UnsupportedCompressionScheme, gs::TIFFName});
    PrepareOldJpeg(Stream, L);
  }
  L.JpegIntoScanLines = L.JpegStrips && L.UnitRows == 1 && L.UnitBytes != 0 &&
                        L.UnitBytes <= RowDataBytes() &&
                        L.UnitBytes == Width * ColorConverter().CopiedPixelBytes();
  if (P.CompressionKind == icLZ77) L.Inflater = static_cast<TLZ77Decoder*>(L.Decoder.get());

  // A conversion reads as many samples (or planes) as its layout has: fewer in the file would take
  // it past the end of the rows.
  if (SamplesRead(C.InLayout) > P.SampleCount)
    throw EColorConversionError("Sample count per pixel does not correspond to the given color scheme.");

  ProgressEnding();
  ProgressStarting(gs::PreviewTransfering);
  const TKeepDecodedRows Keep(*this);
  if (L.Tiled)
    LoadTiles(Stream, L);
  else
    LoadStrips(Stream, L);

  Cleanup.Dismiss();
  ProgressEnding();
  if (L.Decoder) L.Decoder->EndDecoding();
}

std::span<const std::uint8_t> TTIFFGraphic::StripData(TStream& Stream, const TLoad& L, std::uint32_t Strip,
                                                      std::uint64_t Needed,
                                                      std::vector<std::uint8_t>& Buffer) {
  if (!L.Offsets || Strip >= L.StripCount) return {};
  const std::uint64_t Size = static_cast<std::uint64_t>(Stream.Size());
  const std::uint64_t Start = Base() + Element(Stream, *L.Offsets, Strip);
  if (Start >= Size) return {};
  std::uint64_t Length = Needed;
  if (FProperties.CompressionKind != icNone) {
    if (Strip < L.ByteCountCount) {
      Length = Element(Stream, *L.ByteCounts, Strip);
    } else {
      // Without a byte count the strip reaches to the next one or to the end of the data.
      const std::uint64_t Next =
          Strip + 1 < L.StripCount ? Base() + Element(Stream, *L.Offsets, Strip + 1) : 0;
      Length = Next > Start ? Next - Start : Size - Start;
    }
  }
  Length = std::min({Length, Size - Start, MaxBlock});
  if (const std::uint8_t* Memory = Stream.Memory(); Memory && !L.Reverse)
    return {Memory + Start, static_cast<std::size_t>(Length)};
  Buffer.resize(static_cast<std::size_t>(Length));
  ReadBytes(Stream, Start, Buffer.data(), Buffer.size());
  if (L.Reverse) ReverseBits(Buffer.data(), Buffer.size());
  return Buffer;
}

void TTIFFGraphic::DecodeStrip(TStream& Stream, TLoad& L, std::uint32_t Strip, std::uint64_t Units,
                               std::size_t Plane, std::vector<std::uint8_t>& Target) {
  const std::uint64_t RowBytes = L.Planar ? L.PlaneRowBytes[Plane] : L.UnitBytes;
  L.PlaneData[Plane] = DecodeBlock(Stream, L, Strip, Units, RowBytes, Target);
}

const std::uint8_t* TTIFFGraphic::DecodeBlock(TStream& Stream, TLoad& L, std::uint32_t Index,
                                              std::uint64_t Units, std::uint64_t RowBytes,
                                              std::vector<std::uint8_t>& Target) {
  const std::uint64_t Bytes = Units * RowBytes;
  if (Bytes > MaxBlock) RaiseGraphicErrorFmt(gs::InvalidImage, {gs::TIFFName});
  std::span<const std::uint8_t> Data = StripData(Stream, L, Index, Bytes, L.Packed);
  if (!L.Decoder) {
    // Stored rows are used where they lie when the block is whole.
    if (Data.size() == Bytes && Data.data() != L.Packed.data()) return Data.data();
    Target.assign(static_cast<std::size_t>(Bytes), 0);
    if (!Data.empty()) std::memcpy(Target.data(), Data.data(), Data.size());
  } else if (L.Inflater) {
    Target.resize(static_cast<std::size_t>(Bytes));
    InflateStrip(*L.Inflater, Data, Target);
    UndoPredictorRows(L, Target.data(), Units, RowBytes, L.BlockWidth);
  } else {
    Target.assign(static_cast<std::size_t>(Bytes), 0);
    const std::uint8_t* Source = Data.data();
    std::uint8_t* Dest = Target.data();
    if (L.Streamed) L.Decoder->BeginDecoding();
    L.Decoder->DecodeBlock(Source, Dest, static_cast<std::int32_t>(Data.size()),
                           static_cast<std::int32_t>(Bytes));
    // LZW may use the output past what it produced as scratch.
    if (L.Streamed) std::fill(Dest, Target.data() + Bytes, std::uint8_t(0));
    UndoPredictorRows(L, Target.data(), Units, RowBytes, L.BlockWidth);
  }
  return Target.data();
}

void TTIFFGraphic::UndoPredictorRows(const TLoad& L, std::uint8_t* Data, std::uint64_t Units,
                                     std::uint64_t RowBytes, std::uint32_t Width,
                                     std::vector<std::uint8_t>* Scratch) const {
  if (L.PredictorBits == 0) return;
  if (L.FloatPredictor) {
    std::vector<std::uint8_t>& Shuffled = Scratch ? *Scratch : L.Shuffled;
    const std::size_t Bytes = L.PredictorBits / 8, Samples = std::size_t(Width) * L.PredictorStride;
    if (Samples * Bytes > RowBytes || Samples * Bytes > Shuffled.size()) return;
    for (std::uint64_t Row = 0; Row < Units; ++Row) {
      std::uint8_t* R = Data + Row * RowBytes;
      for (std::size_t i = L.PredictorStride; i < Samples * Bytes; ++i)
        R[i] = static_cast<std::uint8_t>(R[i] + R[i - L.PredictorStride]);
      // Byte plane b holds byte b of every sample, most significant first; the file's order returns.
      for (std::size_t i = 0; i < Samples; ++i)
        for (std::size_t b = 0; b < Bytes; ++b)
          Shuffled[i * Bytes + (FBigEndian ? b : Bytes - 1 - b)] = R[b * Samples + i];
      std::memcpy(R, Shuffled.data(), Samples * Bytes);
    }
    return;
  }
  for (std::uint64_t Row = 0; Row < Units; ++Row)
    UndoPredictor(Data + Row * RowBytes, Width, L.PredictorStride, L.PredictorBits, FBigEndian);
}

void TTIFFGraphic::ConvertRow(TLoad& L, TSourceRow Source) {
  TImageProperties& P = FProperties;
  std::array<const std::uint8_t*, 4> Reduced{};
  if (L.Reduce) {
    for (std::size_t p = 0; p < Source.size() && p < Reduced.size(); ++p) {
      L.Reducer.Reduce(Source[p], L.Reduced[p].data(), L.SamplesPerRow[p]);
      Reduced[p] = L.Reduced[p].data();
    }
    Source = TSourceRow(Reduced.data(), std::min(Source.size(), Reduced.size()));
  }
  std::uint8_t* Line = ScanLine(static_cast<int>(P.RowsDone));
  TColorManager& CM = ColorConverter();
  CM.ConvertLine(Source, Line, L.Width);
  // 16-bit gray, RGB and RGBA rows that are shown as they are also go to a wide-row sink.
  if (FWideSink && !L.Reduce && !L.Unpremultiply && !L.Display && CM.InBits() == 16) {
    const TColorLayout Layout = CM.InLayout();
    const unsigned Samples = Layout == clGray ? 1 : Layout == clRGB ? 3 : Layout == clRGBA ? 4 : 0;
    if (Samples != 0 && CM.InSamples() == Samples && !(Layout == clGray && P.Flags.Contains(ifWhiteIsZero)))
      WideRow(P.RowsDone, Source, L.Width, TWideSamples{.Layout = Layout, .BigEndian = FBigEndian});
  }
  if (L.Unpremultiply) UnpremultiplyRow(Line, L.Width);
  if (L.Display && !L.DisplayDone) L.Display->Convert(Line, Line, L.Width);
  ++P.RowsDone;
  RowProgress(P.RowsDone, L.Height);
}

void TTIFFGraphic::ConvertUnits(TLoad& L, const std::uint8_t* Data, std::uint64_t Units) {
  TImageProperties& P = FProperties;
  for (std::uint64_t u = 0; u < Units && P.RowsDone < L.Height; ++u) {
    const std::uint8_t* Unit = Data + u * L.UnitBytes;
    if (!L.Subsampled) {
      const std::uint8_t* Row[1] = {Unit};
      ConvertRow(L, Row);
      continue;
    }
    // One stored unit holds SubV rows; every pixel takes the chroma of its block.
    const std::uint32_t BlockBytes = L.SubH * L.SubV + 2;
    for (std::uint32_t r = 0; r < L.SubV && P.RowsDone < L.Height; ++r) {
      std::uint8_t* Out = L.Expanded.data();
      for (std::uint32_t x = 0; x < L.Width; ++x, Out += 3) {
        const std::uint8_t* Block = Unit + std::uint64_t(x / L.SubH) * BlockBytes;
        Out[0] = Block[r * L.SubH + x % L.SubH];
        Out[1] = Block[L.SubH * L.SubV];
        Out[2] = Block[L.SubH * L.SubV + 1];
      }
      const std::uint8_t* Row[1] = {L.Expanded.data()};
      ConvertRow(L, Row);
    }
  }
}

void TTIFFGraphic::ConvertPlanarRows(TLoad& L, std::uint64_t Rows) {
  TImageProperties& P = FProperties;
  for (std::uint64_t r = 0; r < Rows && P.RowsDone < L.Height; ++r) {
    std::array<const std::uint8_t*, 4> Row{};
    for (std::size_t p = 0; p < L.Planes; ++p)
      Row[p] = L.PlaneData[p] + (r / L.PlaneRowDivisor[p]) * L.PlaneRowBytes[p];
    if (!L.Subsampled) {
      ConvertRow(L, TSourceRow(Row.data(), L.Planes));
      continue;
    }
    std::uint8_t* Out = L.Expanded.data();
    for (std::uint32_t x = 0; x < L.Width; ++x, Out += 3) {
      Out[0] = Row[0][x];
      Out[1] = Row[1][x / L.SubH];
      Out[2] = Row[2][x / L.SubH];
    }
    const std::uint8_t* Interleaved[1] = {L.Expanded.data()};
    ConvertRow(L, Interleaved);
  }
}

void TTIFFGraphic::OpenPieces(TStream& Stream, TLoad& L, std::uint32_t Index, std::uint64_t Needed,
                              TPieces& Pieces) {
  Pieces.Source = Pieces.SourceEnd = nullptr;
  Pieces.Available = 0;
  if (L.Decoder || Stream.Memory()) {
    std::span<const std::uint8_t> Data = L.OldJpegWhole ? std::span<const std::uint8_t>(L.OldJpegData)
                                                        : StripData(Stream, L, Index, Needed, Pieces.Packed);
    if (L.OldJpeg && !L.OldJpegWhole) Data = OldJpegStream(Stream, L, Index, Data);
    Pieces.Source = Data.data();
    Pieces.SourceEnd = Data.data() + Data.size();
  } else if (L.Offsets && Index < L.StripCount) {
    Pieces.Position = Base() + Element(Stream, *L.Offsets, Index);
    const std::uint64_t Size = static_cast<std::uint64_t>(Stream.Size());
    Pieces.Available = Pieces.Position < Size ? std::min(Needed, Size - Pieces.Position) : 0;
  }
  if (Pieces.Jpeg)
    Pieces.Jpeg->StartBlock(Pieces.Source, static_cast<std::int32_t>(Pieces.SourceEnd - Pieces.Source));
  else if (Pieces.Decoder)
    Pieces.Decoder->BeginDecoding();
}

void TTIFFGraphic::ReadPiece(TStream& Stream, const TLoad& L, TPieces& Pieces, std::uint8_t* Dest,
                             std::uint64_t Units, std::uint64_t RowBytes) {
  const std::uint64_t Bytes = Units * RowBytes;
  if (Bytes > MaxBlock) RaiseGraphicErrorFmt(gs::InvalidImage, {gs::TIFFName});
  if (Pieces.Jpeg) {
    Pieces.Jpeg->ReadBlockRows(Dest, static_cast<std::size_t>(Units));
    return;
  }
  std::uint8_t* Out = Dest;
  if (Pieces.Decoder) {
    Pieces.Decoder->DecodeBlock(Pieces.Source, Out,
                                static_cast<std::int32_t>(Pieces.SourceEnd - Pieces.Source),
                                static_cast<std::int32_t>(Bytes));
  } else if (Pieces.Source) {
    const auto Copied = static_cast<std::size_t>(
        std::min<std::uint64_t>(Bytes, std::uint64_t(Pieces.SourceEnd - Pieces.Source)));
    if (Copied) std::memcpy(Out, Pieces.Source, Copied);
    Pieces.Source += Copied;
    Out += Copied;
  } else {
    const auto Copied = static_cast<std::size_t>(std::min(Bytes, Pieces.Available));
    if (Copied) ReadBytes(Stream, Pieces.Position, Out, Copied);
    if (L.Reverse) ReverseBits(Out, Copied);
    Pieces.Position += Copied;
    Pieces.Available -= Copied;
    Out += Copied;
  }
  std::fill(Out, Dest + Bytes, std::uint8_t(0));
  UndoPredictorRows(L, Dest, Units, RowBytes, L.BlockWidth);
}

void TTIFFGraphic::LoadStrips(TStream& Stream, TLoad& L) {
  TImageProperties& P = FProperties;
  P.RowsDone = 0;
  P.StripIndex = 0;
  P.StripTotal = L.StripCount;
  if (L.Planar) {
    LoadPlanarStrips(Stream, L);
    return;
  }

  if (LoadStripsInParallel(Stream, L)) return;
  std::vector<std::uint8_t> StripBuffer;
  const std::uint64_t ChunkUnits = PieceRowsFor(L.UnitBytes);
  TPieces Pieces;
  Pieces.Jpeg = L.JpegStrips;
  Pieces.Decoder = L.JpegStrips ? nullptr : L.Decoder.get();
  for (std::uint32_t Strip = 0; Strip < L.StripCount && P.RowsDone < L.Height; ++Strip) {
    P.StripIndex = Strip;
    const std::uint64_t StripRows = P.StripRows[std::min<std::size_t>(Strip, P.StripRows.size() - 1)];
    const std::uint64_t Rows = std::min<std::uint64_t>(StripRows, L.Height - P.RowsDone);
    if (Rows == 0) continue;
    const std::uint64_t Units = (Rows + L.UnitRows - 1) / L.UnitRows;
    if (!L.Pieced && !L.JpegStrips) {
      DecodeStrip(Stream, L, Strip, Units, 0, StripBuffer);
      ConvertUnits(L, L.PlaneData[0], Units);
      continue;
    }
    // Stored rows are converted where they lie when the strip is whole; otherwise the strip goes
    // through a buffer of a few rows at a time.
    const std::uint64_t Needed = Units * L.UnitBytes;
    OpenPieces(Stream, L, Strip, Needed, Pieces);
    if (L.JpegIntoScanLines) {
      for (std::uint64_t Done = 0; Done < Units && P.RowsDone < L.Height; ++Done) {
        std::uint8_t* Line = ScanLine(static_cast<int>(P.RowsDone));
        Pieces.Jpeg->ReadBlockRows(Line, 1);
        if (L.Display) L.Display->Convert(Line, Line, L.Width);
        ++P.RowsDone;
        RowProgress(P.RowsDone, L.Height);
      }
      continue;
    }
    if (!Pieces.Decoder && !Pieces.Jpeg && Pieces.Source &&
        std::uint64_t(Pieces.SourceEnd - Pieces.Source) == Needed) {
      ConvertUnits(L, Pieces.Source, Units);
      continue;
    }
    if (L.Inflater && Needed <= MaxWholeStrip) {
      // A deflate strip of bounded size is inflated in one call.
      L.Chunk.resize(static_cast<std::size_t>(Needed));
      InflateStrip(*L.Inflater, {Pieces.Source, Pieces.SourceEnd}, L.Chunk);
      UndoPredictorRows(L, L.Chunk.data(), Units, L.UnitBytes, L.Width);
      ConvertUnits(L, L.Chunk.data(), Units);
      continue;
    }
    if (L.Inflater && InflateIntoRows(L, {Pieces.Source, Pieces.SourceEnd}, Units)) continue;
    for (std::uint64_t Done = 0; Done < Units && P.RowsDone < L.Height;) {
      const std::uint64_t Count = std::min(ChunkUnits, Units - Done);
      L.Chunk.resize(static_cast<std::size_t>(Count * L.UnitBytes));
      ReadPiece(Stream, L, Pieces, L.Chunk.data(), Count, L.UnitBytes);
      ConvertUnits(L, L.Chunk.data(), Count);
      Done += Count;
    }
  }
}

// A deflate strip too long for a buffer of its own is inflated in one call into the bitmap rows it
// becomes, at their end, when its rows take no more bytes than the bitmap's: each row then goes through
// a row buffer into its place, which lies before the rows still to convert. False, with the rows as
// they were, when that does not fit or the stream is broken (the pieces path then keeps what it gives).
bool TTIFFGraphic::InflateIntoRows(TLoad& L, std::span<const std::uint8_t> Data, std::uint64_t Units) {
  TImageProperties& P = FProperties;
  if (L.Subsampled || L.UnitRows != 1 || Units < 2 || P.RowsDone + Units > std::uint64_t(Height()))
    return false;
  const int First = static_cast<int>(P.RowsDone);
  std::uint8_t* const Begin = ScanLine(First);
  const auto RowBytes = static_cast<std::uint64_t>(ScanLine(First + 1) - Begin);
  if (L.UnitBytes > RowBytes) return false;
  const auto Needed = static_cast<std::size_t>(Units * L.UnitBytes);
  std::uint8_t* const End = Begin + Units * RowBytes;
  std::uint8_t* const Rows = End - Needed;
  const std::ptrdiff_t Written = L.Inflater->InflateWhole(Data, {Rows, Needed});
  if (Written < 0) {
    // The rows go back to what a new bitmap holds: zeros, opaque black for 32-bit pixels.
    std::fill(Begin, End, std::uint8_t(0));
    if (PixelFormatBits(PixelFormat()) == 32)
      for (std::uint8_t* Alpha = Begin + 3; Alpha < End; Alpha += 4)
        *Alpha = 255;
    return false;
  }
  std::fill(Rows + Written, End, std::uint8_t(0));
  UndoPredictorRows(L, Rows, Units, L.UnitBytes, L.Width);
  L.Chunk.resize(static_cast<std::size_t>(L.UnitBytes));
  for (std::uint64_t u = 0; u < Units && P.RowsDone < L.Height; ++u) {
    std::memcpy(L.Chunk.data(), Rows + u * L.UnitBytes, L.Chunk.size());
    ConvertUnits(L, L.Chunk.data(), 1);
  }
  return true;
}

void TTIFFGraphic::ConsumeUnits(TLoad& L, const std::uint8_t* Data, std::uint64_t Units) {
  TImageProperties& P = FProperties;
  if (!L.JpegIntoScanLines) {
    ConvertUnits(L, Data, Units);
    return;
  }
  for (std::uint64_t u = 0; u < Units && P.RowsDone < L.Height; ++u) {
    std::uint8_t* Line = ScanLine(static_cast<int>(P.RowsDone));
    std::memcpy(Line, Data + u * L.UnitBytes, static_cast<std::size_t>(L.UnitBytes));
    if (L.Display && !L.DisplayDone) L.Display->Convert(Line, Line, L.Width);
    ++P.RowsDone;
    RowProgress(P.RowsDone, L.Height);
  }
}

// A strip or tile decoded on the worker pool: its stored bytes (fetched by the loading thread), its
// decoded rows, how many of them it finished (when its decoder failed, those before the failure), and
// the warnings it gave.
struct TTIFFGraphic::TWorkSlot {
  std::vector<std::uint8_t> Packed;
  std::span<const std::uint8_t> Data;
  std::exception_ptr FetchError;
  std::vector<std::uint8_t> Rows;
  std::vector<std::uint8_t> Shuffled;
  std::uint64_t UnitsDone = 0;
  std::vector<std::string> Warnings;
  // The JPEG decoder reads the row a strip starts at from its image record.
  TImageProperties Image;
  std::unique_ptr<TDecoder> Decoder;
};

void TTIFFGraphic::MakeWorkSlots(TStream& Stream, const TLoad& L, std::vector<TWorkSlot>& Slots,
                                 std::size_t Count) {
  Slots = std::vector<TWorkSlot>(Count);
  const bool Jpeg = FProperties.CompressionKind == icJPEG;
  for (TWorkSlot& S : Slots) {
    S.Shuffled.resize(L.Shuffled.size());
    if (Jpeg) {
      S.Image = FProperties;
      S.Decoder = std::make_unique<TTIFFJPEGDecoder>(S.Image);
    } else {
      S.Decoder = CreateDecoder(Stream, L.BlockWidth);
    }
    S.Decoder->BeginDecoding();
  }
}

namespace {

// Collects the warnings of the calling thread into a slot while a job runs.
class TCollectWarnings {
public:
  explicit TCollectWarnings(std::vector<std::string>& Into)
      : FPrevious(SetThreadWarningHandler([&Into](const std::string& Message) { Into.push_back(Message); })) {
  }
  ~TCollectWarnings() { SetThreadWarningHandler(std::move(FPrevious)); }
  TCollectWarnings(const TCollectWarnings&) = delete;
  TCollectWarnings& operator=(const TCollectWarnings&) = delete;

private:
  TWarningHandler FPrevious;
};

} // namespace

void TTIFFGraphic::LoadBlocksInParallel(
    TStream& Stream, const TLoad& L, std::size_t JobCount, std::size_t Held,
    const std::function<void(TWorkSlot& Slot, std::size_t Job)>& Decode,
    const std::function<std::pair<std::uint32_t, std::uint64_t>(std::size_t Job)>& Where,
    const std::function<void(const std::function<const TWorkSlot&(std::size_t Job)>& Take)>& Consume) {
  std::uint64_t Largest = 0;
  for (std::size_t j = 0; j < JobCount; ++j)
    Largest = std::max(Largest, Where(j).second);
  const std::size_t SlotCount = SlotsFor(JobCount, Largest, Held);
  std::vector<TWorkSlot> Slots;
  MakeWorkSlots(Stream, L, Slots, SlotCount);
  TOrderedJobs Work(SlotCount, [&](std::size_t Job) {
    TWorkSlot& S = Slots[Job % SlotCount];
    S.UnitsDone = 0;
    S.Warnings.clear();
    const TCollectWarnings Collect(S.Warnings);
    Decode(S, Job);
  });
  // A block whose bytes cannot be fetched fails when its turn comes, after the blocks before it.
  auto Queue = [&](std::size_t Job) {
    TWorkSlot& S = Slots[Job % SlotCount];
    S.FetchError = nullptr;
    try {
      const auto [Index, Bytes] = Where(Job);
      S.Data = StripData(Stream, L, Index, Bytes, S.Packed);
    } catch (...) {
      S.FetchError = std::current_exception();
      return;
    }
    Work.Queue(Job);
  };
  for (std::size_t j = 0; j < SlotCount; ++j)
    Queue(j);
  std::size_t Next = 0;
  Consume([&](std::size_t Job) -> const TWorkSlot& {
    // The caller is done with the jobs before the held ones: their slots take the next jobs.
    for (; Next + Held < Job; ++Next)
      if (Next + SlotCount < JobCount) Queue(Next + SlotCount);
    TWorkSlot& S = Slots[Job % SlotCount];
    if (S.FetchError) std::rethrow_exception(S.FetchError);
    const std::exception_ptr Error = Work.Take(Job);
    for (const std::string& Message : S.Warnings)
      ShowWarning(Message);
    if (Error) std::rethrow_exception(Error);
    return S;
  });
  for (TWorkSlot& S : Slots)
    S.Decoder->EndDecoding();
}

bool TTIFFGraphic::LoadStripsInParallel(TStream& Stream, TLoad& L) {
  TImageProperties& P = FProperties;
  const unsigned Threads = DecodeThreads();
  if (Threads < 2 || L.Planar || L.Tiled || !L.Decoder || L.OldJpeg || L.StripCount < 2) return false;
  // The strips in file order: which one, its stored units and the row it starts at, as the
  // one-thread loop meets them. Strips decoded into buffers of bounded size only.
  struct TJob {
    std::uint32_t Strip;
    std::uint64_t Units;
    std::uint32_t FirstRow;
  };
  std::vector<TJob> Jobs;
  std::uint64_t Done = 0;
  for (std::uint32_t Strip = 0; Strip < L.StripCount && Done < L.Height; ++Strip) {
    const std::uint64_t StripRows = P.StripRows[std::min<std::size_t>(Strip, P.StripRows.size() - 1)];
    const std::uint64_t Rows = std::min<std::uint64_t>(StripRows, L.Height - Done);
    if (Rows == 0) continue;
    const std::uint64_t Units = (Rows + L.UnitRows - 1) / L.UnitRows;
    if (Units * L.UnitBytes > MaxParallelStrip) return false;
    Jobs.push_back({Strip, Units, static_cast<std::uint32_t>(Done)});
    Done += std::min<std::uint64_t>(Units * L.UnitRows, L.Height - Done);
  }
  if (Jobs.size() < 2) return false;

  std::uint64_t Largest = 0;
  for (const TJob& J : Jobs)
    Largest = std::max(Largest, J.Units * L.UnitBytes);
  const std::size_t SlotCount = SlotsFor(Jobs.size(), Largest);
  std::vector<TWorkSlot> Slots;
  MakeWorkSlots(Stream, L, Slots, SlotCount);
  // Pieces of the size the one-thread loop reads, so a strip whose decoder fails keeps the same
  // rows; JPEG rows going straight into the scan lines are taken one at a time.
  const std::uint64_t ChunkUnits = L.JpegIntoScanLines ? 1 : PieceRowsFor(L.UnitBytes);
  // Rows that only need placing are converted to the display's colours here too, also those a
  // failing decoder finished.
  TRowTransform* const StoredDisplay = L.StoredDisplay.get();
  auto Run = [&](std::size_t Index) {
    const TJob& J = Jobs[Index];
    TWorkSlot& S = Slots[Index % Slots.size()];
    S.UnitsDone = 0;
    S.Warnings.clear();
    const TCollectWarnings Collect(S.Warnings);
    const std::uint64_t Bytes = J.Units * L.UnitBytes;
    S.Rows.resize(static_cast<std::size_t>(Bytes));
    std::uint8_t* Out = S.Rows.data();
    const TScopeExit ToDisplay([&] {
      if (StoredDisplay)
        for (std::uint64_t u = 0; u < S.UnitsDone; ++u)
          StoredDisplay->Convert(Out + u * L.UnitBytes, Out + u * L.UnitBytes, L.Width);
    });
    if (L.JpegStrips) {
      auto& Jpeg = static_cast<TTIFFJPEGDecoder&>(*S.Decoder);
      S.Image.RowsDone = J.FirstRow;
      Jpeg.StartBlock(S.Data.data(), static_cast<std::int32_t>(S.Data.size()));
      while (S.UnitsDone < J.Units) {
        const std::uint64_t Count = std::min(ChunkUnits, J.Units - S.UnitsDone);
        Jpeg.ReadBlockRows(Out + S.UnitsDone * L.UnitBytes, static_cast<std::size_t>(Count));
        S.UnitsDone += Count;
      }
    } else if (L.Inflater) {
      InflateStrip(static_cast<TLZ77Decoder&>(*S.Decoder), S.Data, S.Rows);
      UndoPredictorRows(L, Out, J.Units, L.UnitBytes, L.Width, &S.Shuffled);
      S.UnitsDone = J.Units;
    } else if (L.Streamed) {
      const std::uint8_t* Source = S.Data.data();
      const std::uint8_t* SourceEnd = Source + S.Data.size();
      S.Decoder->BeginDecoding();
      while (S.UnitsDone < J.Units) {
        const std::uint64_t Count = std::min(ChunkUnits, J.Units - S.UnitsDone);
        std::uint8_t* Piece = Out + S.UnitsDone * L.UnitBytes;
        std::uint8_t* End = Piece;
        S.Decoder->DecodeBlock(Source, End, static_cast<std::int32_t>(SourceEnd - Source),
                               static_cast<std::int32_t>(Count * L.UnitBytes));
        std::fill(End, Piece + Count * L.UnitBytes, std::uint8_t(0));
        UndoPredictorRows(L, Piece, Count, L.UnitBytes, L.BlockWidth, &S.Shuffled);
        S.UnitsDone += Count;
      }
    } else {
      std::fill(S.Rows.begin(), S.Rows.end(), std::uint8_t(0));
      const std::uint8_t* Source = S.Data.data();
      S.Decoder->DecodeBlock(Source, Out, static_cast<std::int32_t>(S.Data.size()),
                             static_cast<std::int32_t>(Bytes));
      UndoPredictorRows(L, S.Rows.data(), J.Units, L.UnitBytes, L.BlockWidth, &S.Shuffled);
      S.UnitsDone = J.Units;
    }
  };

  // The stored bytes are fetched here, in order (the stream is this thread's); the rows are
  // converted here, in order, so notifications and cancellation keep their place.
  // A strip whose bytes cannot be fetched fails when its turn comes, after the strips before it.
  TOrderedJobs Work(SlotCount, Run);
  auto Queue = [&](std::size_t Index) {
    TWorkSlot& S = Slots[Index % Slots.size()];
    S.FetchError = nullptr;
    try {
      S.Data = StripData(Stream, L, Jobs[Index].Strip, Jobs[Index].Units * L.UnitBytes, S.Packed);
    } catch (...) {
      S.FetchError = std::current_exception();
      return;
    }
    Work.Queue(Index);
  };
  for (std::size_t i = 0; i < SlotCount; ++i)
    Queue(i);
  L.DisplayDone = StoredDisplay != nullptr;
  for (std::size_t i = 0; i < Jobs.size(); ++i) {
    P.StripIndex = Jobs[i].Strip;
    TWorkSlot& S = Slots[i % Slots.size()];
    if (S.FetchError) std::rethrow_exception(S.FetchError);
    const std::exception_ptr Error = Work.Take(i);
    for (const std::string& Message : S.Warnings)
      ShowWarning(Message);
    ConsumeUnits(L, S.Rows.data(), S.UnitsDone);
    if (Error) std::rethrow_exception(Error);
    if (i + SlotCount < Jobs.size()) Queue(i + SlotCount);
  }
  for (TWorkSlot& S : Slots)
    S.Decoder->EndDecoding();
  return true;
}

bool TTIFFGraphic::LoadPlanarStripsInParallel(TStream& Stream, TLoad& L, std::uint64_t Rows,
                                              std::uint64_t PerPlane) {
  TImageProperties& P = FProperties;
  if (DecodeThreads() < 2 || !L.Decoder || L.OldJpeg || L.Planes > 4) return false;
  // The strip of every plane of every band, in the order of the one-thread loop.
  struct TJob {
    std::uint32_t Strip;
    std::uint64_t Units;
    std::uint32_t FirstRow;
    std::size_t Plane;
  };
  std::vector<TJob> Jobs;
  for (std::uint64_t Band = 0, Done = 0; Done < L.Height; ++Band) {
    const std::uint64_t BandRows = std::min<std::uint64_t>(Rows, L.Height - Done);
    for (std::size_t p = 0; p < L.Planes; ++p) {
      const std::uint64_t Units = (BandRows + L.PlaneRowDivisor[p] - 1) / L.PlaneRowDivisor[p];
      if (Units * L.PlaneRowBytes[p] > MaxParallelStrip) return false;
      Jobs.push_back({static_cast<std::uint32_t>(std::min<std::uint64_t>(p * PerPlane + Band, 0xFFFFFFFF)),
                      Units, static_cast<std::uint32_t>(Done), p});
    }
    Done += BandRows;
  }
  if (Jobs.size() < 2) return false;
  LoadBlocksInParallel(
      Stream, L, Jobs.size(), L.Planes - 1,
      [&](TWorkSlot& S, std::size_t j) {
        const TJob& J = Jobs[j];
        const std::uint64_t RowBytes = L.PlaneRowBytes[J.Plane], Bytes = J.Units * RowBytes;
        S.Image.RowsDone = J.FirstRow;
        S.Rows.resize(static_cast<std::size_t>(Bytes));
        if (L.Inflater) {
          InflateStrip(static_cast<TLZ77Decoder&>(*S.Decoder), S.Data, S.Rows);
        } else {
          std::fill(S.Rows.begin(), S.Rows.end(), std::uint8_t(0));
          const std::uint8_t* Source = S.Data.data();
          std::uint8_t* Dest = S.Rows.data();
          if (L.Streamed) S.Decoder->BeginDecoding();
          S.Decoder->DecodeBlock(Source, Dest, static_cast<std::int32_t>(S.Data.size()),
                                 static_cast<std::int32_t>(Bytes));
          if (L.Streamed) std::fill(Dest, S.Rows.data() + Bytes, std::uint8_t(0));
        }
        UndoPredictorRows(L, S.Rows.data(), J.Units, RowBytes, L.BlockWidth, &S.Shuffled);
      },
      [&](std::size_t j) {
        return std::pair<std::uint32_t, std::uint64_t>(Jobs[j].Strip,
                                                       Jobs[j].Units * L.PlaneRowBytes[Jobs[j].Plane]);
      },
      [&](const auto& Take) {
        for (std::size_t j = 0; j < Jobs.size(); j += L.Planes) {
          for (std::size_t p = 0; p < L.Planes; ++p) {
            P.StripIndex = Jobs[j + p].Strip;
            L.PlaneData[p] = Take(j + p).Rows.data();
          }
          ConvertPlanarRows(L, std::min<std::uint64_t>(Rows, L.Height - P.RowsDone));
        }
      });
  return true;
}

void TTIFFGraphic::LoadPlanarStrips(TStream& Stream, TLoad& L) {
  TImageProperties& P = FProperties;
  // Strips of the first plane, then those of the second, and so on.
  const std::uint64_t Rows =
      P.StripRows[0] == 0 ? L.Height : std::min<std::uint64_t>(P.StripRows[0], L.Height);
  const std::uint64_t PerPlane = (L.Height + Rows - 1) / Rows;
  auto StripOf = [&](std::size_t Plane, std::uint64_t Band) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(Plane * PerPlane + Band, 0xFFFFFFFF));
  };
  // Deflate planes of bounded size are inflated whole, a band at a time.
  std::uint64_t BandBytes = 0;
  for (std::size_t p = 0; p < L.Planes; ++p)
    BandBytes += (Rows + L.PlaneRowDivisor[p] - 1) / L.PlaneRowDivisor[p] * L.PlaneRowBytes[p];
  if (!L.Pieced || (L.Inflater && BandBytes <= MaxWholeStrip)) {
    if (LoadPlanarStripsInParallel(Stream, L, Rows, PerPlane)) return;
    for (std::uint64_t Band = 0; P.RowsDone < L.Height; ++Band) {
      const std::uint64_t BandRows = std::min<std::uint64_t>(Rows, L.Height - P.RowsDone);
      for (std::size_t p = 0; p < L.Planes; ++p) {
        const std::uint64_t Units = (BandRows + L.PlaneRowDivisor[p] - 1) / L.PlaneRowDivisor[p];
        P.StripIndex = StripOf(p, Band);
        DecodeStrip(Stream, L, P.StripIndex, Units, p, L.PlaneBuffers[p]);
      }
      ConvertPlanarRows(L, BandRows);
    }
    return;
  }

  // The planes' strips of a band are read side by side, a few rows at a time; a piece holds whole
  // blocks of subsampled rows.
  std::array<TPieces, 4> Pieces;
  std::uint64_t RowBytes = 0;
  std::uint32_t Divisor = 1;
  for (std::size_t p = 0; p < L.Planes; ++p) {
    if (p == 0)
      Pieces[p].Decoder = L.Decoder.get();
    else if (L.Decoder)
      Pieces[p].Decoder = (Pieces[p].Owned = CreateDecoder(Stream, L.BlockWidth)).get();
    RowBytes += L.PlaneRowBytes[p];
    Divisor = std::max(Divisor, L.PlaneRowDivisor[p]);
  }
  const std::uint64_t PieceRows = PieceRowsFor(RowBytes, Divisor);
  for (std::uint64_t Band = 0; P.RowsDone < L.Height; ++Band) {
    const std::uint64_t BandRows = std::min<std::uint64_t>(Rows, L.Height - P.RowsDone);
    for (std::size_t p = 0; p < L.Planes; ++p) {
      const std::uint64_t Units = (BandRows + L.PlaneRowDivisor[p] - 1) / L.PlaneRowDivisor[p];
      P.StripIndex = StripOf(p, Band);
      OpenPieces(Stream, L, P.StripIndex, Units * L.PlaneRowBytes[p], Pieces[p]);
    }
    for (std::uint64_t Done = 0; Done < BandRows;) {
      const std::uint64_t Count = std::min(PieceRows, BandRows - Done);
      for (std::size_t p = 0; p < L.Planes; ++p) {
        const std::uint64_t Units = (Count + L.PlaneRowDivisor[p] - 1) / L.PlaneRowDivisor[p];
        L.PlaneBuffers[p].resize(static_cast<std::size_t>(Units * L.PlaneRowBytes[p]));
        ReadPiece(Stream, L, Pieces[p], L.PlaneBuffers[p].data(), Units, L.PlaneRowBytes[p]);
        L.PlaneData[p] = L.PlaneBuffers[p].data();
      }
      ConvertPlanarRows(L, Count);
      Done += Count;
    }
  }
}

std::uint64_t TTIFFGraphic::StoredBits(const TLoad& L, std::size_t Plane, std::uint64_t Pixels) const {
  const TImageProperties& P = FProperties;
  const std::uint64_t Blocks = (Pixels + L.SubH - 1) / L.SubH;
  if (L.Planar) return (L.Subsampled && Plane > 0 ? Blocks : Pixels) * P.SampleBits;
  if (L.Subsampled) return Blocks * (L.SubH * L.SubV + 2) * 8;
  return Pixels * P.SampleBits * P.SampleCount;
}

void TTIFFGraphic::LoadTiles(TStream& Stream, TLoad& L) {
  TImageProperties& P = FProperties;
  const std::uint64_t TileWidth = P.TileSizeX, TileLength = P.TileSizeY;
  const std::uint64_t Across = (L.Width + TileWidth - 1) / TileWidth;
  const std::uint64_t Down = (L.Height + TileLength - 1) / TileLength;
  const std::size_t Planes = L.Planar ? L.Planes : 1;
  P.RowsDone = 0;
  P.StripIndex = 0;
  P.StripTotal = L.StripCount;
  // Rows of a plane per stored row, bytes of a stored band row and of a stored tile row.
  std::array<std::uint32_t, 4> Divisor{};
  std::array<std::uint64_t, 4> BandRowBytes{}, TileBits{};
  std::uint64_t TallBand = 0, PieceRowBytes = 0;
  std::uint32_t PieceDivisor = 1;
  for (std::size_t p = 0; p < Planes; ++p) {
    Divisor[p] = L.Planar ? L.PlaneRowDivisor[p] : L.UnitRows;
    BandRowBytes[p] = L.Planar ? L.PlaneRowBytes[p] : L.UnitBytes;
    TileBits[p] = StoredBits(L, p, TileWidth);
    TallBand +=
        BandRowBytes[p] * ((std::min<std::uint64_t>(TileLength, L.Height) + Divisor[p] - 1) / Divisor[p]);
    PieceRowBytes += BandRowBytes[p];
    PieceDivisor = std::max(PieceDivisor, Divisor[p]);
  }
  auto Units = [&](std::size_t p, std::uint64_t Rows) { return (Rows + Divisor[p] - 1) / Divisor[p]; };
  auto TileIndex = [&](std::size_t p, std::uint64_t Row, std::uint64_t Column) {
    return (p * Down + Row) * Across + Column;
  };
  // Units rows of a decoded tile (TileRowBytes apart) into the band of plane p at tile column Column,
  // clipped at the right edge.
  auto PlaceTile = [&](std::size_t p, std::uint64_t Column, const std::uint8_t* Tile, std::uint64_t Units,
                       std::uint64_t TileRowBytes) {
    const std::uint64_t Offset = StoredBits(L, p, Column * TileWidth);
    if (Offset >= BandRowBytes[p] * 8) return;
    const std::uint64_t Bits = std::min(TileBits[p], BandRowBytes[p] * 8 - Offset);
    for (std::uint64_t u = 0; u < Units; ++u)
      CopyBits(L.PlaneBuffers[p].data() + u * BandRowBytes[p], Offset, Tile + u * TileRowBytes, Bits);
  };
  // The part of each of the first Units rows of a stored tile that lies inside the image, read
  // straight into the band of plane p; rows past the data stay black.
  auto ReadStoredTile = [&](std::size_t p, std::uint64_t Column, std::uint32_t Index, std::uint64_t Units,
                            std::uint64_t TileRowBytes) {
    const std::uint64_t Offset = StoredBits(L, p, Column * TileWidth);
    if (!L.Offsets || Offset >= BandRowBytes[p] * 8) return;
    const std::uint64_t Bits = std::min(TileBits[p], BandRowBytes[p] * 8 - Offset);
    const std::uint64_t Size = static_cast<std::uint64_t>(Stream.Size());
    const std::uint64_t Start = Base() + Element(Stream, *L.Offsets, Index);
    L.Tile.resize(static_cast<std::size_t>((Bits + 7) / 8));
    for (std::uint64_t u = 0; u < Units; ++u) {
      const std::uint64_t Position = Start + u * TileRowBytes;
      if (Position >= Size) break;
      const auto Count = static_cast<std::size_t>(std::min<std::uint64_t>(L.Tile.size(), Size - Position));
      ReadBytes(Stream, Position, L.Tile.data(), Count);
      std::fill(L.Tile.begin() + static_cast<std::ptrdiff_t>(Count), L.Tile.end(), std::uint8_t(0));
      if (L.Reverse) ReverseBits(L.Tile.data(), Count);
      CopyBits(L.PlaneBuffers[p].data() + u * BandRowBytes[p], Offset, L.Tile.data(), Bits);
    }
  };
  // Decodes the first Units rows of a tile with a streaming decoder into L.Tile without clearing what
  // the data does not reach; returns the rows it reached (the last one completed with zeros).
  auto DecodeTileRows = [&](std::uint32_t Index, std::uint64_t Units, std::uint64_t TileRowBytes) {
    const std::uint64_t Bytes = Units * TileRowBytes;
    if (Bytes > MaxBlock) RaiseGraphicErrorFmt(gs::InvalidImage, {gs::TIFFName});
    const std::span<const std::uint8_t> Data = StripData(Stream, L, Index, Bytes, L.Packed);
    L.Tile.resize(static_cast<std::size_t>(Bytes));
    std::ptrdiff_t Written = L.Inflater ? L.Inflater->InflateWhole(Data, L.Tile) : -1;
    if (Written < 0) {
      const std::uint8_t* Source = Data.data();
      std::uint8_t* Out = L.Tile.data();
      L.Decoder->BeginDecoding();
      L.Decoder->DecodeBlock(Source, Out, static_cast<std::int32_t>(Data.size()),
                             static_cast<std::int32_t>(Bytes));
      Written = Out - L.Tile.data();
    }
    const std::uint64_t Reached = (static_cast<std::uint64_t>(Written) + TileRowBytes - 1) / TileRowBytes;
    std::fill(L.Tile.data() + Written, L.Tile.data() + Reached * TileRowBytes, std::uint8_t(0));
    UndoPredictorRows(L, L.Tile.data(), Reached, TileRowBytes, L.BlockWidth);
    return Reached;
  };
  auto Convert = [&](std::uint64_t Rows) {
    if (L.Planar)
      ConvertPlanarRows(L, Rows);
    else
      ConvertUnits(L, L.PlaneData[0], Units(0, Rows));
  };

  // A tall row of tiles is read a few rows at a time, every tile of the row going on where it stopped,
  // so no buffer of the band's size is needed.
  if (L.Pieced && TallBand > MaxTileBand && Across * Planes <= MaxPiecedTiles) {
    std::vector<TPieces> Tiles(static_cast<std::size_t>(Across * Planes));
    for (std::size_t t = 0; t < Tiles.size(); ++t)
      if (L.Decoder) Tiles[t].Decoder = (Tiles[t].Owned = CreateDecoder(Stream, L.BlockWidth)).get();
    const std::uint64_t PieceRows = PieceRowsFor(PieceRowBytes, PieceDivisor);
    for (std::uint64_t Row = 0; Row < Down && P.RowsDone < L.Height; ++Row) {
      const std::uint64_t BandRows = std::min<std::uint64_t>(TileLength, L.Height - P.RowsDone);
      for (std::size_t p = 0; p < Planes; ++p)
        for (std::uint64_t Column = 0; Column < Across; ++Column) {
          const std::uint64_t Index = TileIndex(p, Row, Column);
          P.StripIndex = static_cast<std::uint32_t>(std::min<std::uint64_t>(Index, 0xFFFFFFFF));
          OpenPieces(Stream, L, P.StripIndex, Units(p, TileLength) * ((TileBits[p] + 7) / 8),
                     Tiles[p * Across + Column]);
        }
      for (std::uint64_t Done = 0; Done < BandRows;) {
        const std::uint64_t Count = std::min(PieceRows, BandRows - Done);
        for (std::size_t p = 0; p < Planes; ++p) {
          const std::uint64_t PieceUnits = Units(p, Count), TileRowBytes = (TileBits[p] + 7) / 8;
          std::vector<std::uint8_t>& Band = L.PlaneBuffers[p];
          Band.assign(static_cast<std::size_t>(PieceUnits * BandRowBytes[p]), 0);
          L.Tile.resize(static_cast<std::size_t>(PieceUnits * TileRowBytes));
          for (std::uint64_t Column = 0; Column < Across; ++Column) {
            ReadPiece(Stream, L, Tiles[p * Across + Column], L.Tile.data(), PieceUnits, TileRowBytes);
            PlaceTile(p, Column, L.Tile.data(), PieceUnits, TileRowBytes);
          }
          L.PlaneData[p] = Band.data();
        }
        Convert(Count);
        Done += Count;
      }
    }
    return;
  }

  // Compressed tiles decoded on the worker pool; the loading thread fetches their bytes, places them
  // and converts the bands, in the order of the loop below.
  if (DecodeThreads() > 1 && L.Decoder && !L.OldJpeg) {
    const bool Jpeg = P.CompressionKind == icJPEG;
    struct TJob {
      std::uint64_t Column;
      std::uint32_t Index;
      std::uint64_t Units, BandUnits, TileRowBytes;
    };
    // Per band row and plane, the jobs of its tiles.
    std::vector<TJob> Jobs;
    std::vector<std::array<std::size_t, 5>> BandStarts;
    bool Suited = true;
    std::uint64_t Done = 0;
    for (std::uint64_t Row = 0; Row < Down && Done < L.Height && Suited; ++Row) {
      const std::uint64_t BandRows = std::min<std::uint64_t>(TileLength, L.Height - Done);
      std::array<std::size_t, 5> Starts{};
      for (std::size_t p = 0; p < Planes; ++p) {
        Starts[p] = Jobs.size();
        const std::uint64_t TileRowBytes = (TileBits[p] + 7) / 8;
        const std::uint64_t Decoded = (Jpeg ? Units(p, TileLength) : Units(p, BandRows)) * TileRowBytes;
        if (Decoded > MaxParallelStrip) Suited = false;
        for (std::uint64_t Column = 0; Column < Across; ++Column) {
          const std::uint64_t Index = TileIndex(p, Row, Column);
          if (Index >= L.StripCount) continue;
          Jobs.push_back({Column, static_cast<std::uint32_t>(Index),
                          Jpeg ? Units(p, TileLength) : Units(p, BandRows), Units(p, BandRows),
                          TileRowBytes});
        }
      }
      Starts[Planes] = Jobs.size();
      BandStarts.push_back(Starts);
      Done += L.Planar ? BandRows : std::min(Units(0, BandRows) * L.UnitRows, L.Height - Done);
    }
    if (Suited && Jobs.size() >= 2) {
      LoadBlocksInParallel(
          Stream, L, Jobs.size(), 0,
          [&](TWorkSlot& S, std::size_t j) {
            const TJob& J = Jobs[j];
            const std::uint64_t Bytes = J.Units * J.TileRowBytes;
            S.Rows.resize(static_cast<std::size_t>(Bytes));
            if (!L.Streamed) {
              std::fill(S.Rows.begin(), S.Rows.end(), std::uint8_t(0));
              const std::uint8_t* Source = S.Data.data();
              std::uint8_t* Out = S.Rows.data();
              S.Decoder->DecodeBlock(Source, Out, static_cast<std::int32_t>(S.Data.size()),
                                     static_cast<std::int32_t>(Bytes));
              UndoPredictorRows(L, S.Rows.data(), J.Units, J.TileRowBytes, L.BlockWidth, &S.Shuffled);
              S.UnitsDone = J.BandUnits;
              return;
            }
            // As DecodeTileRows: rows the data does not reach are left to the cleared band.
            std::ptrdiff_t Written =
                L.Inflater ? static_cast<TLZ77Decoder&>(*S.Decoder).InflateWhole(S.Data, S.Rows) : -1;
            if (Written < 0) {
              const std::uint8_t* Source = S.Data.data();
              std::uint8_t* Out = S.Rows.data();
              S.Decoder->BeginDecoding();
              S.Decoder->DecodeBlock(Source, Out, static_cast<std::int32_t>(S.Data.size()),
                                     static_cast<std::int32_t>(Bytes));
              Written = Out - S.Rows.data();
            }
            const std::uint64_t Reached =
                (static_cast<std::uint64_t>(Written) + J.TileRowBytes - 1) / J.TileRowBytes;
            std::fill(S.Rows.data() + Written, S.Rows.data() + Reached * J.TileRowBytes, std::uint8_t(0));
            UndoPredictorRows(L, S.Rows.data(), Reached, J.TileRowBytes, L.BlockWidth, &S.Shuffled);
            S.UnitsDone = Reached;
          },
          [&](std::size_t j) {
            return std::pair<std::uint32_t, std::uint64_t>(Jobs[j].Index,
                                                           Jobs[j].Units * Jobs[j].TileRowBytes);
          },
          [&](auto Take) {
            for (std::size_t Row = 0; Row < BandStarts.size() && P.RowsDone < L.Height; ++Row) {
              const std::uint64_t BandRows = std::min<std::uint64_t>(TileLength, L.Height - P.RowsDone);
              for (std::size_t p = 0; p < Planes; ++p) {
                const std::uint64_t BandUnits = Units(p, BandRows);
                std::vector<std::uint8_t>& Band = L.PlaneBuffers[p];
                if (BandUnits * BandRowBytes[p] > MaxBlock)
                  RaiseGraphicErrorFmt(gs::InvalidImage, {gs::TIFFName});
                Band.assign(static_cast<std::size_t>(BandUnits * BandRowBytes[p]), 0);
                for (std::size_t j = BandStarts[Row][p]; j < BandStarts[Row][p + 1]; ++j) {
                  P.StripIndex = Jobs[j].Index;
                  const TWorkSlot& S = Take(j);
                  PlaceTile(p, Jobs[j].Column, S.Rows.data(), S.UnitsDone, Jobs[j].TileRowBytes);
                }
                L.PlaneData[p] = Band.data();
              }
              Convert(BandRows);
            }
          });
      return;
    }
  }

  // Every row of tiles is put together into a band of whole image rows, clipped at the right and
  // bottom edges, and converted like a strip.
  for (std::uint64_t Row = 0; Row < Down && P.RowsDone < L.Height; ++Row) {
    const std::uint64_t BandRows = std::min<std::uint64_t>(TileLength, L.Height - P.RowsDone);
    for (std::size_t p = 0; p < Planes; ++p) {
      const std::uint64_t BandUnits = Units(p, BandRows);
      const std::uint64_t TileUnits = Units(p, TileLength);
      const std::uint64_t TileRowBytes = (TileBits[p] + 7) / 8;
      std::vector<std::uint8_t>& Band = L.PlaneBuffers[p];
      if (BandUnits * BandRowBytes[p] > MaxBlock) RaiseGraphicErrorFmt(gs::InvalidImage, {gs::TIFFName});
      Band.assign(static_cast<std::size_t>(BandUnits * BandRowBytes[p]), 0);
      for (std::uint64_t Column = 0; Column < Across; ++Column) {
        const std::uint64_t Index = TileIndex(p, Row, Column);
        if (Index >= L.StripCount) continue; // a missing tile stays black
        P.StripIndex = static_cast<std::uint32_t>(Index);
        // Work stays within the image: stored tiles read only the part of each row inside it, and
        // compressed ones decode only the rows inside it, leaving what their data does not reach
        // to the cleared band. JPEG tiles are decoded whole.
        if (!L.Decoder) {
          ReadStoredTile(p, Column, P.StripIndex, BandUnits, TileRowBytes);
          continue;
        }
        if (L.Streamed) {
          const std::uint64_t Reached = DecodeTileRows(P.StripIndex, BandUnits, TileRowBytes);
          PlaceTile(p, Column, L.Tile.data(), Reached, TileRowBytes);
          continue;
        }
        const bool Jpeg = P.CompressionKind == icJPEG || P.CompressionKind == icOldJPEG;
        const std::uint64_t Units = Jpeg ? TileUnits : BandUnits;
        const std::uint8_t* Tile = DecodeBlock(Stream, L, P.StripIndex, Units, TileRowBytes, L.Tile);
        PlaceTile(p, Column, Tile, BandUnits, TileRowBytes);
      }
      L.PlaneData[p] = Band.data();
    }
    Convert(BandRows);
  }
}

} // namespace pictoria

namespace pictoria {

void TTIFFGraphic::PrepareOldJpeg(TStream& Stream, TLoad& L) {
  TImageProperties& P = FProperties;
  L.OldJpeg = true;
  if (GetTagValue(tgJPEGProc, 1) != 1)
    RaiseGraphicErrorFmt(gs::NotSupported, {gs::UnsupportedCompressionScheme, gs::TIFFName});
  const std::uint64_t Size = static_cast<std::uint64_t>(Stream.Size());
  const std::uint64_t Start = Base() + GetTagValue(tgJPEGInterchangeFormat, 0);
  const std::uint32_t Samples = std::max<std::uint32_t>(P.SampleCount, 1);
  if (FindTag(tgJPEGInterchangeFormat) && Start + 2 <= Size) {
    // An interchange-format stream: the whole image when it holds a scan; otherwise its tables and
    // frame header, followed by the strips as one scan.
    const std::uint32_t Claimed = GetTagValue(tgJPEGInterchangeFormatLength, 0);
    const std::uint64_t Length =
        std::min({Claimed != 0 ? std::uint64_t(Claimed) : Size - Start, Size - Start, MaxBlock});
    CheckWorkingSize(Length);
    L.OldJpegData.resize(static_cast<std::size_t>(Length));
    ReadBytes(Stream, Start, L.OldJpegData.data(), L.OldJpegData.size());
    if (StartsWith(L.OldJpegData, mkSOI)) {
      L.OldJpegWhole = true;
      if (FindSegment(L.OldJpegData, mkSOS) == L.OldJpegData.size()) {
        // Without a scan of its own the stream ends with its last segment; the strips follow it.
        std::size_t End = 2;
        while (End + 4 <= L.OldJpegData.size() && L.OldJpegData[End] == 0xFF &&
               L.OldJpegData[End + 1] != mkEOI && L.OldJpegData[End + 1] != mkSOS)
          End += 2 + (std::size_t(L.OldJpegData[End + 2]) << 8 | L.OldJpegData[End + 3]);
        L.OldJpegData.resize(std::min(End, L.OldJpegData.size()));
        // Every strip is coded on its own: the strips are restart intervals of the one scan, so a
        // restart marker goes between them, as many coded units apart as a strip holds.
        const std::size_t FrameAt =
            std::min(FindSegment(L.OldJpegData, mkSOF0), FindSegment(L.OldJpegData, mkSOF1));
        unsigned MaxH = 1, MaxV = 1;
        if (FrameAt + 10 <= L.OldJpegData.size()) {
          const std::uint8_t* F = L.OldJpegData.data() + FrameAt + 4;
          const std::size_t FrameEnd =
              FrameAt + 2 + (std::size_t(L.OldJpegData[FrameAt + 2]) << 8 | L.OldJpegData[FrameAt + 3]);
          for (std::size_t c = 0;
               c < F[5] && FrameAt + 10 + 3 * c + 3 <= std::min(FrameEnd, L.OldJpegData.size()); ++c) {
            MaxH = std::max<unsigned>(MaxH, F[7 + 3 * c] >> 4);
            MaxV = std::max<unsigned>(MaxV, F[7 + 3 * c] & 15);
          }
        }
        const std::uint64_t Interval = (std::uint64_t(L.Width) + 8 * MaxH - 1) / (8 * MaxH) *
                                       ((std::uint64_t(P.StripRows[0]) + 8 * MaxV - 1) / (8 * MaxV));
        const bool Restarts = L.StripCount > 1 && Interval <= 0xFFFF &&
                              FindSegment(L.OldJpegData, mkDRI) == L.OldJpegData.size();
        if (Restarts) {
          const std::uint8_t Body[2] = {static_cast<std::uint8_t>(Interval >> 8),
                                        static_cast<std::uint8_t>(Interval)};
          PutSegment(L.OldJpegData, mkDRI, Body);
        }
        std::vector<std::uint8_t> Buffer;
        for (std::uint32_t Strip = 0; Strip < L.StripCount; ++Strip) {
          const std::span<const std::uint8_t> Data = StripData(Stream, L, Strip, 0, Buffer);
          if (Strip > 0 && Restarts)
            L.OldJpegData.insert(L.OldJpegData.end(),
                                 {0xFF, static_cast<std::uint8_t>(0xD0 + (Strip - 1) % 8)});
          if (Strip == 0 && !StartsWith(Data, mkSOS)) {
            std::vector<std::uint8_t> Scan{static_cast<std::uint8_t>(Samples)};
            for (std::uint32_t c = 0; c < Samples; ++c)
              Scan.insert(Scan.end(),
                          {static_cast<std::uint8_t>(c + 1), static_cast<std::uint8_t>(c << 4 | c)});
            Scan.insert(Scan.end(), {0, 63, 0});
            PutSegment(L.OldJpegData, mkSOS, Scan);
          }
          CheckWorkingSize(L.OldJpegData.size() + Data.size());
          L.OldJpegData.insert(L.OldJpegData.end(), Data.begin(), Data.end());
        }
        L.OldJpegData.insert(L.OldJpegData.end(), {0xFF, mkEOI});
      }
      // The one stream is the one strip of the image.
      L.OldJpegOffsets = {tgStripOffsets, ftLong, 1, 0, true};
      L.OldJpegByteCounts = {tgStripByteCounts, ftLong, 1, L.OldJpegData.size(), true};
      L.Offsets = &L.OldJpegOffsets;
      L.ByteCounts = &L.OldJpegByteCounts;
      L.StripCount = L.ByteCountCount = 1;
      P.StripRows.assign(1, L.Height);
      return;
    }
    L.OldJpegData.clear();
  }

  // Scans per strip: the tables come from the tags, one of each kind per component.
  const TDirectoryEntry* Q = FindTag(tgJPEGQTables);
  const TDirectoryEntry* DC = FindTag(tgJPEGDCTables);
  const TDirectoryEntry* AC = FindTag(tgJPEGACTables);
  if (!Q || !DC || !AC) return; // every strip must then be a stream of its own
  for (std::uint32_t c = 0; c < Samples && c < 4; ++c) {
    std::uint8_t Table[1 + 64];
    Table[0] = static_cast<std::uint8_t>(c);
    ReadBytes(Stream, Base() + Element(Stream, *Q, std::min(c, Q->ValueCount - 1)), Table + 1, 64);
    PutSegment(L.OldJpegTables, mkDQT, Table);
    for (int Kind = 0; Kind < 2; ++Kind) {
      const TDirectoryEntry& E = Kind == 0 ? *DC : *AC;
      const std::uint64_t At = Base() + Element(Stream, E, std::min(c, E.ValueCount - 1));
      std::uint8_t Huffman[1 + 16 + 256];
      Huffman[0] = static_cast<std::uint8_t>(Kind << 4 | c);
      ReadBytes(Stream, At, Huffman + 1, 16);
      std::size_t Values = 0;
      for (int i = 1; i <= 16; ++i)
        Values += Huffman[i];
      if (Values > 256) RaiseCompressionError("Bogus JPEG tables field.");
      ReadBytes(Stream, At + 16, Huffman + 17, Values);
      PutSegment(L.OldJpegTables, mkDHT, std::span<const std::uint8_t>(Huffman, 17 + Values));
    }
  }
  if (const std::uint32_t Interval = GetTagValue(tgJPEGRestartInterval, 0);
      Interval != 0 && Interval <= 0xFFFF) {
    const std::uint8_t Body[2] = {static_cast<std::uint8_t>(Interval >> 8),
                                  static_cast<std::uint8_t>(Interval)};
    PutSegment(L.OldJpegTables, mkDRI, Body);
  }
}

std::span<const std::uint8_t> TTIFFGraphic::OldJpegStream(TStream&, TLoad& L, std::uint32_t,
                                                          std::span<const std::uint8_t> Data) {
  const TImageProperties& P = FProperties;
  // A strip that is a stream of its own, or strips without tables, go to the library as they are.
  if (StartsWith(Data, mkSOI) || L.OldJpegTables.empty()) return Data;
  const std::uint32_t Samples = std::min<std::uint32_t>(std::max<std::uint32_t>(P.SampleCount, 1), 4);
  const std::uint64_t Rows = std::min<std::uint64_t>(P.StripRows[0], L.Height - P.RowsDone);
  std::vector<std::uint8_t>& Out = L.OldJpegStrip;
  Out.assign({0xFF, mkSOI});
  Out.insert(Out.end(), L.OldJpegTables.begin(), L.OldJpegTables.end());
  // Frame header: 8-bit samples, the strip's size; the first component carries the subsampling.
  std::vector<std::uint8_t> Frame{8,
                                  static_cast<std::uint8_t>(Rows >> 8),
                                  static_cast<std::uint8_t>(Rows),
                                  static_cast<std::uint8_t>(L.Width >> 8),
                                  static_cast<std::uint8_t>(L.Width),
                                  static_cast<std::uint8_t>(Samples)};
  const std::uint8_t H = P.ChromaSubsampling.size() > 0 && Samples == 3 ? P.ChromaSubsampling[0] : 1;
  const std::uint8_t V = P.ChromaSubsampling.size() > 1 && Samples == 3 ? P.ChromaSubsampling[1] : 1;
  for (std::uint32_t c = 0; c < Samples; ++c)
    Frame.insert(Frame.end(),
                 {static_cast<std::uint8_t>(c + 1), static_cast<std::uint8_t>(c == 0 ? (H << 4 | V) : 0x11),
                  static_cast<std::uint8_t>(c)});
  PutSegment(Out, mkSOF0, Frame);
  if (!StartsWith(Data, mkSOS)) {
    std::vector<std::uint8_t> Scan{static_cast<std::uint8_t>(Samples)};
    for (std::uint32_t c = 0; c < Samples; ++c)
      Scan.insert(Scan.end(), {static_cast<std::uint8_t>(c + 1), static_cast<std::uint8_t>(c << 4 | c)});
    Scan.insert(Scan.end(), {0, 63, 0});
    PutSegment(Out, mkSOS, Scan);
  }
  Out.insert(Out.end(), Data.begin(), Data.end());
  Out.insert(Out.end(), {0xFF, mkEOI});
  return Out;
}

} // namespace pictoria
