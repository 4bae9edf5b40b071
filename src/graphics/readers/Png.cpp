#include "graphics/readers/Png.h"

#include "color/ColorProfile.h"
#include "graphics/GraphicStrings.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "platform/ScopeExit.h"
#include "platform/WorkerPool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pictoria {

const TGraphicClass TPNGGraphic::Class{"TPNGGraphic", &TDorazadErGraphic::Class, &CreateGraphic<TPNGGraphic>,
                                       &TPNGGraphic::AcceptsStream};

namespace {

const std::uint8_t Signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// What each colour type holds and converts to; Depths has bit n set for every bit depth n it allows.
struct TColorTypeSetup {
  TColorLayout In, Out;
  std::uint8_t Samples;     // samples the conversion handles per pixel
  std::uint8_t FileSamples; // samples a pixel has in the file
  bool GrayRamp;
  std::uint32_t Depths;
};

constexpr std::uint32_t LowDepths = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 8);
constexpr std::uint32_t WideDepths = (1u << 8) | (1u << 16);
constexpr TColorTypeSetup UnknownType{clUnknown, clUnknown, 1, 1, false, 0};

const TColorTypeSetup ColorTypes[7] = {
    {clGray, clGray, 1, 1, true, LowDepths | WideDepths},
    UnknownType,
    {clRGB, clBGR, 3, 3, false, WideDepths},
    {clIndexed, clIndexed, 1, 1, false, LowDepths},
    {clGrayAlpha, clIndexed, 1, 2, true, WideDepths},
    UnknownType,
    {clRGBA, clBGRA, 4, 4, false, WideDepths},
};

const TColorTypeSetup& ColorTypeSetup(int ColorType) {
  return ColorType >= 0 && ColorType < 7 ? ColorTypes[ColorType] : UnknownType;
}

// The colour chunks: the embedded profile (name, method 0, deflated profile), sRGB, the chromaticities
// and EXIF (for the orientation). A damaged profile is kept as it is and reported when it is used.
void ReadColorChunk(TColorFacts& Facts, const std::uint8_t* Code, std::span<const std::uint8_t> Data) {
  const std::string Type(reinterpret_cast<const char*>(Code), 4);
  if (Type == "iCCP") {
    const auto Name = std::find(Data.begin(), Data.end(), std::uint8_t(0));
    if (Name == Data.end() || Data.end() - Name < 2 || Name[1] != 0) return;
    const std::span<const std::uint8_t> Packed(&*(Name + 2),
                                               static_cast<std::size_t>(Data.end() - (Name + 2)));
    z_stream Z{};
    if (inflateInit(&Z) != Z_OK) return;
    const TScopeExit End([&Z] { inflateEnd(&Z); });
    Z.next_in = const_cast<Bytef*>(Packed.data());
    Z.avail_in = static_cast<uInt>(Packed.size());
    // Profiles are small; the bound keeps a hostile stream from growing without end.
    constexpr std::size_t MaxProfile = std::size_t(16) << 20;
    std::vector<std::uint8_t> Out;
    int Result = Z_OK;
    while (Result == Z_OK && Out.size() < MaxProfile) {
      const std::size_t Have = Out.size();
      Out.resize(std::min(MaxProfile, Have + 65536));
      Z.next_out = Out.data() + Have;
      Z.avail_out = static_cast<uInt>(Out.size() - Have);
      Result = inflate(&Z, Z_NO_FLUSH);
      Out.resize(Out.size() - Z.avail_out);
      if (Result == Z_BUF_ERROR && Z.avail_in == 0) break;
    }
    if (Result == Z_STREAM_END)
      Facts.Profile = std::move(Out);
    else
      Facts.Profile = {0}; // there is a profile, but not one that can be read
  } else if (Type == "sRGB") {
    Facts.SRGB = true;
  } else if (Type == "cHRM" && Data.size() >= 32) {
    for (int i = 0; i < 8; ++i)
      Facts.Chromaticities[i] = static_cast<float>(LoadBE32(Data.data() + 4 * i)) / 100000.0f;
    Facts.HasChromaticities = true;
  } else if (Type == "eXIf") {
    Facts.Orientation = ExifOrientation(Data.data(), Data.size());
  }
}

// True when colour management converts the file's colours after the load: an embedded profile, sRGB, or
// gamma with chromaticities (gamma alone stays with the reader's gamma map).
bool ColourManaged(const TColorFacts& F) {
  return ColorSettings().Enabled && (!F.Profile.empty() || F.SRGB || (F.Gamma > 0.0f && F.HasChromaticities));
}

float GammaOf(std::span<const std::uint8_t> Chunk) {
  return static_cast<float>(LoadBE32(Chunk.data()) / 100000.0);
}

struct TAdam7Pass {
  int FirstRow, RowStep, FirstColumn, ColumnStep;
  std::uint8_t Mask;
};

const TAdam7Pass Adam7[7] = {
    {0, 8, 0, 8, 0x80}, {0, 8, 4, 8, 0x08}, {4, 8, 0, 4, 0x88}, {0, 4, 2, 4, 0x22},
    {2, 4, 0, 2, 0xAA}, {0, 2, 1, 2, 0x55}, {1, 2, 0, 1, 0xFF},
};

// A bKGD or tRNS sample scaled the way the bitmap stores it.
std::uint32_t ScaleSample(std::uint32_t Value, int BitDepth) {
  if (BitDepth == 2) return Value * 15 / 3;
  if (BitDepth == 16) return Value * 255 / 65535;
  return Value & 0xFF;
}

#if defined(__SSE2__)
#define PICTORIA_SSE2_FILTERS 1
// Vector forms of the Up, Average and Paeth filters (SSE2 is part of every x86-64 processor). Each
// returns the bytes it reconstructed; the caller's byte loop does the rest. Average and Paeth take one
// 3- or 4-byte pixel per step through 4-byte loads, so they stop while 4 bytes remain in the row.

inline __m128i Load4(const std::uint8_t* P) {
  std::int32_t V;
  std::memcpy(&V, P, 4);
  return _mm_cvtsi32_si128(V);
}
template <std::size_t Stride> inline void StorePixel(std::uint8_t* P, __m128i V) {
  const std::int32_t W = _mm_cvtsi128_si32(V);
  std::memcpy(P, &W, Stride);
}

std::size_t UpSSE2(std::uint8_t* Row, const std::uint8_t* Previous, std::size_t Count) {
  std::size_t i = 0;
  for (; i + 16 <= Count; i += 16) {
    const __m128i X = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Row + i));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Previous + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Row + i), _mm_add_epi8(X, B));
  }
  return i;
}

template <std::size_t Stride>
std::size_t AverageSSE2(std::uint8_t* Row, const std::uint8_t* Previous, std::size_t Count) {
  const __m128i One = _mm_set1_epi8(1);
  __m128i A = _mm_setzero_si128(); // the pixel to the left, zero before the first
  std::size_t i = 0;
  for (; i + 4 <= Count; i += Stride) {
    const __m128i B = Load4(Previous + i);
    // pavgb rounds up; the odd sums are taken back down to floor((a + b) / 2).
    const __m128i Average = _mm_sub_epi8(_mm_avg_epu8(A, B), _mm_and_si128(_mm_xor_si128(A, B), One));
    A = _mm_add_epi8(Load4(Row + i), Average);
    StorePixel<Stride>(Row + i, A);
  }
  return i;
}

template <std::size_t Stride>
std::size_t PaethSSE2(std::uint8_t* Row, const std::uint8_t* Previous, std::size_t Count) {
  const __m128i Zero = _mm_setzero_si128();
  auto Abs = [&](__m128i V) { return _mm_max_epi16(V, _mm_sub_epi16(Zero, V)); };
  auto Select = [](__m128i Mask, __m128i Then, __m128i Else) {
    return _mm_or_si128(_mm_and_si128(Mask, Then), _mm_andnot_si128(Mask, Else));
  };
  // 16-bit lanes; left (a) and upper left (c) are zero before the first pixel.
  __m128i A = Zero, C = Zero;
  std::size_t i = 0;
  for (; i + 4 <= Count; i += Stride) {
    const __m128i B = _mm_unpacklo_epi8(Load4(Previous + i), Zero);
    // p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |(b - c) + (a - c)|.
    const __m128i BC = _mm_sub_epi16(B, C), AC = _mm_sub_epi16(A, C);
    const __m128i Pa = Abs(BC), Pb = Abs(AC), Pc = Abs(_mm_add_epi16(BC, AC));
    const __m128i Smallest = _mm_min_epi16(Pc, _mm_min_epi16(Pa, Pb));
    // Ties go to a, then b, then c.
    __m128i Nearest = Select(_mm_cmpeq_epi16(Smallest, Pc), C, B);
    Nearest = Select(_mm_cmpeq_epi16(Smallest, Pb), B, Nearest);
    Nearest = Select(_mm_cmpeq_epi16(Smallest, Pa), A, Nearest);
    const __m128i Out = _mm_add_epi8(Load4(Row + i), _mm_packus_epi16(Nearest, Nearest));
    StorePixel<Stride>(Row + i, Out);
    A = _mm_unpacklo_epi8(Out, Zero);
    C = B;
  }
  return i;
}
#endif

// Rows passed from the thread that inflates them to the one that unfilters and converts them, through
// a ring of row buffers: row R lives in slot R % Slots, and converting it reads row R - 1 as well, so
// the inflating thread stays at most Slots - 2 rows ahead. Whichever thread finds a row waiting and
// nobody converting takes it, so the load goes on when no worker is free.
struct TRowRing {
  std::mutex Lock;
  std::condition_variable Changed;
  std::uint32_t Produced = 0;  // rows inflated
  std::uint32_t Converted = 0; // rows unfiltered and written to the bitmap
  int Waiting = 0;
  bool Converting = false; // a thread is converting row Converted
  bool Finished = false;   // no more rows come
  bool Stopped = false;    // the load left: a worker that starts now does nothing
  std::exception_ptr Error;
  std::function<void(std::uint32_t Row)> ConvertRow;

  // Converts the next row when one waits and nobody converts it (Lock held on entry and on return).
  bool ConvertNext(std::unique_lock<std::mutex>& Held) {
    if (Converting || Stopped || Error || Converted == Produced) return false;
    Converting = true;
    const std::uint32_t Row = Converted;
    Held.unlock();
    std::exception_ptr Failure;
    try {
      ConvertRow(Row);
    } catch (...) {
      Failure = std::current_exception();
    }
    Held.lock();
    Converting = false;
    if (Failure)
      Error = Failure;
    else
      Converted = Row + 1;
    if (Waiting > 0) Changed.notify_all();
    return true;
  }

  void Wait(std::unique_lock<std::mutex>& Held) {
    ++Waiting;
    Changed.wait(Held);
    --Waiting;
  }

  // The worker's part: rows as they come, until the last one or the end of the load.
  void Work() {
    std::unique_lock<std::mutex> Held(Lock);
    while (!Stopped && !Error && !(Finished && Converted == Produced))
      if (!ConvertNext(Held)) Wait(Held);
  }
};

// Rows of the ring: about 2 MiB of them, from 4 to 64.
constexpr std::size_t RingBytes = std::size_t(2) << 20;
constexpr std::size_t MinRingRows = 4;
constexpr std::size_t MaxRingRows = 64;
// Rows longer than this keep the one-thread path (the ring would outweigh its purpose).
constexpr std::size_t MaxRingRow = std::size_t(2) << 20;

} // namespace

bool TPNGGraphic::AcceptsStream(TStream& Stream) {
  std::uint8_t Head[8];
  return Stream.Remaining() > 8 && Stream.Peek(Head, 8) == 8 && std::memcmp(Head, Signature, 8) == 0;
}

bool TPNGGraphic::IsChunk(const char* Type) const {
  for (int i = 0; i < 4; ++i)
    if ((FChunkCode[i] & ~0x20) != (static_cast<std::uint8_t>(Type[i]) & ~0x20)) return false;
  return true;
}

std::uint32_t TPNGGraphic::ReadChunkHeader() {
  std::uint8_t Header[8];
  FInputStream->ReadBuffer(Header, 8);
  FChunkLength = LoadBE32(Header);
  std::memcpy(FChunkCode, Header + 4, 4);
  return Crc32(0, FChunkCode, 4);
}

void TPNGGraphic::ReadChunkData() {
  TStream& Stream = *FInputStream;
  // A length beyond the end of the stream is a read error before anything is allocated for it.
  if (std::int64_t(FChunkLength) + 4 > Stream.Remaining()) throw EReadError();
  FChunkData = std::span<const std::uint8_t>(ReadBlock(Stream, FChunkLength, FChunkBuffer), FChunkLength);
  std::uint8_t Stored[4];
  Stream.ReadBuffer(Stored, 4);
  // An empty chunk keeps the CRC of its type.
  FRunningCrc = Crc32(FRunningCrc, FChunkData.data(), FChunkLength);
  if (FRunningCrc != LoadBE32(Stored)) RaiseGraphicErrorFmt(gs::CRCError, {gs::PNGName});
}

std::uint8_t TPNGGraphic::ReadOrientation(TStream& Stream) {
  std::int64_t At = FChunksStart;
  std::uint8_t Header[8];
  while (At >= 0 && At + 12 <= Stream.Size()) {
    Stream.SetPosition(At);
    if (Stream.Read(Header, 8) != 8) break;
    const std::uint32_t Length = LoadBE32(Header);
    if (std::memcmp(Header + 4, "IDAT", 4) == 0 || std::memcmp(Header + 4, "IEND", 4) == 0) break;
    if (std::int64_t(Length) + 4 > Stream.Remaining()) break;
    if (std::memcmp(Header + 4, "eXIf", 4) == 0) {
      std::vector<std::uint8_t> Data(Length);
      Stream.ReadBuffer(Data.data(), Length);
      return ExifOrientation(Data.data(), Data.size());
    }
    At += std::int64_t(Length) + 12;
  }
  return 0;
}

void TPNGGraphic::SkipChunk() {
  FInputStream->Seek(std::int64_t(FChunkLength) + 4, soCurrent);
}

bool TPNGGraphic::ReadProperties(TStream& Stream, int ImageIndex) {
  TDorazadErGraphic::ReadProperties(Stream, ImageIndex);
  FInputStream = &Stream;
  std::uint8_t Head[8];
  if (Stream.Read(Head, 8) != 8 || std::memcmp(Head, Signature, 8) != 0) return false;
  FRunningCrc = ReadChunkHeader();
  if (!IsChunk("IHDR")) return false;
  TImageProperties& P = FProperties;
  P.Flags.Include(ifMotorolaOrder);
  ReadChunkData();
  if (FChunkData.size() < 13) return false;
  const std::uint8_t* H = FChunkData.data();
  std::uint32_t Width = LoadBE32(H), Height = LoadBE32(H + 4);
  if (Width == 0 || Height == 0) return false;
  // What the load needs of the header besides the properties, and where the chunks after it start.
  FBitDepth = H[8];
  FColorType = H[9];
  FInterlace = H[12];
  FChunksStart = Stream.Position();
  P.ImageWidth = static_cast<std::int32_t>(Width);
  P.ImageHeight = static_cast<std::int32_t>(Height);
  P.CompressionKind = H[10] == 0 ? icLZ77 : icUnknown;
  P.SampleBits = H[8];
  const TColorTypeSetup& Type = ColorTypeSetup(H[9]);
  P.ColorLayout = Type.In;
  P.SampleCount = Type.FileSamples;
  P.PixelBits = static_cast<std::uint8_t>(P.SampleCount * P.SampleBits);
  P.FilterMethod = H[11];
  P.IsInterlaced = H[12] != 0;
  P.HasAlphaChannel = P.ColorLayout == clGrayAlpha || P.ColorLayout == clRGBA || P.ColorLayout == clBGRA;
  for (;;) {
    FRunningCrc = ReadChunkHeader();
    if (IsChunk("gAMA")) {
      ReadChunkData();
      if (FChunkData.size() >= 4) P.Gamma = GammaOf(FChunkData);
      return true;
    }
    SkipChunk();
    if (IsChunk("IEND")) return true;
  }
}

int TPNGGraphic::SetupColorManager(int ColorType, int BitDepth) {
  const TColorTypeSetup& T = ColorTypeSetup(ColorType);
  if (BitDepth > 16 || ((T.Depths >> BitDepth) & 1) == 0)
    RaiseGraphicErrorFmt(gs::InvalidColorFormat, {gs::PNGName});
  TColorManager& CM = ColorConverter();
  // 2-bit samples widen to 4 bits and 16-bit ones narrow to 8; the options set so far stay.
  const auto OutBits = static_cast<std::uint8_t>(BitDepth == 2 ? 4 : std::min(BitDepth, 8));
  SetPixelFormat(CM.Configure({.InLayout = T.In,
                               .InBits = static_cast<std::uint8_t>(BitDepth),
                               .InSamples = T.Samples,
                               .InOptions = CM.InOptions(),
                               .OutLayout = T.Out,
                               .OutBits = OutBits,
                               .OutSamples = T.Samples,
                               .OutOptions = CM.OutOptions()}));
  if (T.GrayRamp) {
    FPaletteHandle = CM.GrayRampPalette(false);
    FHasPalette = true;
  }
  FColorManagerReady = true;
  return std::max(1, BitDepth * T.FileSamples / 8);
}

void TPNGGraphic::ApplyRowFilter(std::uint8_t FilterType, std::uint8_t* Row, const std::uint8_t* Previous,
                                 std::size_t Count, std::size_t Stride) {
  // Bytes before Done are reconstructed by a vector loop; the loops below finish the row.
  std::size_t Done = 0;
  switch (FilterType) {
  case 1: {
    // Sub is a running sum of pixels: 1-, 3- and 4-byte pixels go through the vector prefix sums.
    const std::size_t Pixels = Count / Stride;
    if (Pixels > 0 && (Stride == 1 || Stride == 3 || Stride == 4)) {
      (Stride == 1 ? UndoDifference1 : Stride == 3 ? UndoDifference3 : UndoDifference4)(Row, Pixels - 1);
      Done = Pixels * Stride;
    }
    for (std::size_t i = std::max(Done, Stride); i < Count; ++i)
      Row[i] = static_cast<std::uint8_t>(Row[i] + Row[i - Stride]);
    break;
  }
  case 2:
#if defined(PICTORIA_SSE2_FILTERS)
    Done = UpSSE2(Row, Previous, Count);
#endif
    for (std::size_t i = Done; i < Count; ++i)
      Row[i] = static_cast<std::uint8_t>(Row[i] + Previous[i]);
    break;
  case 3:
#if defined(PICTORIA_SSE2_FILTERS)
    if (Stride == 3 || Stride == 4)
      Done = (Stride == 3 ? AverageSSE2<3> : AverageSSE2<4>)(Row, Previous, Count);
#endif
    for (std::size_t i = Done; i < Count; ++i) {
      const unsigned Left = i >= Stride ? Row[i - Stride] : 0;
      Row[i] = static_cast<std::uint8_t>(Row[i] + ((Left + Previous[i]) >> 1));
    }
    break;
  case 4:
#if defined(PICTORIA_SSE2_FILTERS)
    if (Stride == 3 || Stride == 4) Done = (Stride == 3 ? PaethSSE2<3> : PaethSSE2<4>)(Row, Previous, Count);
#endif
    for (std::size_t i = Done; i < Count; ++i) {
      // Without a left neighbour a = c = 0 and the predictor is b.
      const int a = i >= Stride ? Row[i - Stride] : 0, b = Previous[i],
                c = i >= Stride ? Previous[i - Stride] : 0;
      const int p = a + b - c;
      const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int Predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
      Row[i] = static_cast<std::uint8_t>(Row[i] + Predictor);
    }
    break;
  default:
    break; // 0 (None) and unknown types leave the row as stored
  }
}

std::size_t TPNGGraphic::DecodeRow(std::uint8_t* Buffer, std::size_t Count) {
  std::uint8_t* Out = Buffer;
  std::uint8_t* const End = Buffer + Count;
  while (Out < End) {
    if (FInflater->InputLeft() == 0) {
      FIdatSize = 0;
      while (FIdatSize == 0) {
        if (!IsChunk("IDAT")) {
          FDataEnded = true;
          return static_cast<std::size_t>(Out - Buffer); // image data ran out: the rest stays as it is
        }
        ReadChunkData();
        FChunkCursor = FChunkData.data();
        FIdatSize = FChunkLength;
        FRunningCrc = ReadChunkHeader();
      }
    }
    const std::uint8_t* ChunkEnd = FChunkData.data() + FChunkData.size();
    std::int32_t Packed =
        static_cast<std::int32_t>(std::min<std::ptrdiff_t>(ChunkEnd - FChunkCursor, 0x40000000));
    std::int32_t Unpacked = static_cast<std::int32_t>(std::min<std::ptrdiff_t>(End - Out, 0x40000000));
    const std::uint8_t* const InputFrom = FChunkCursor;
    std::uint8_t* const OutputFrom = Out;
    FInflater->DecodeBlock(FChunkCursor, Out, Packed, Unpacked);
    FOutputAdler = Adler32(FOutputAdler, OutputFrom, static_cast<std::size_t>(Out - OutputFrom));
    if (FChunkCursor - InputFrom >= 4)
      FLastInput = LoadBE32(FChunkCursor - 4);
    else
      for (const std::uint8_t* P = InputFrom; P != FChunkCursor; ++P)
        FLastInput = (FLastInput << 8) | *P;
    if (FInflater->LastResult() == Z_STREAM_END) {
      // A wrong check value is the error inflate itself would have reported.
      if (FLastInput != FOutputAdler) RaiseGraphicErrorFmt(gs::CompressionError, {gs::PNGName});
      if (FInflater->OutputLeft() != 0 || FInflater->InputLeft() != 0)
        RaiseGraphicErrorFmt(gs::ExtraCompressedData, {gs::PNGName});
      return Count;
    }
    if (FInflater->LastResult() != Z_OK) RaiseGraphicErrorFmt(gs::CompressionError, {gs::PNGName});
  }
  return Count;
}

void TPNGGraphic::ReadBackgroundChunk() {
  ReadChunkData();
  const std::uint8_t* D = FChunkData.data();
  switch (FColorType) {
  case 2:
  case 6:
    if (FChunkData.size() >= 6) {
      std::uint32_t R = LoadBE16(D), G = LoadBE16(D + 2), B = LoadBE16(D + 4);
      if (FBitDepth == 16) R = R * 255 / 65535, G = G * 255 / 65535, B = B * 255 / 65535;
      FBackgroundValue = RGBColor(std::uint8_t(R), std::uint8_t(G), std::uint8_t(B));
    }
    break;
  case 0:
  case 4:
    if (FChunkData.size() >= 2)
      FBackgroundIndex = static_cast<std::int32_t>(ScaleSample(LoadBE16(D), FBitDepth));
    break;
  default:
    if (FChunkData.size() >= 1) FBackgroundIndex = FBitDepth == 2 ? D[0] * 15 / 3 : D[0];
    break;
  }
}

void TPNGGraphic::ReadTransparencyChunk() {
  ReadChunkData();
  const std::uint8_t* D = FChunkData.data();
  if (FColorType == 0 && FChunkData.size() >= 2) {
    std::uint8_t V = static_cast<std::uint8_t>(ScaleSample(LoadBE16(D), FBitDepth));
    FTransparentValue = RGBColor(V, V, V);
  } else if (FColorType == 2 && FChunkData.size() >= 6) {
    FTransparentValue = RGBColor(static_cast<std::uint8_t>(ScaleSample(LoadBE16(D), FBitDepth)),
                                 static_cast<std::uint8_t>(ScaleSample(LoadBE16(D + 2), FBitDepth)),
                                 static_cast<std::uint8_t>(ScaleSample(LoadBE16(D + 4), FBitDepth)));
  }
}

// A bitmap row of the background: the bKGD level or index directly for indexed bitmaps, the palette
// entry nearest to the colour otherwise.
std::vector<std::uint8_t> TPNGGraphic::BackgroundRow() {
  int Bits = PixelFormatBits(PixelFormat());
  std::vector<std::uint8_t> Pattern(RowDataBytes());
  if (Bits <= 8) {
    unsigned Max = (1u << Bits) - 1;
    unsigned Index;
    if (FBackgroundIndex >= 0) {
      Index = static_cast<unsigned>(FBackgroundIndex) & Max;
      TPaletteEntry E = Palette().EntryOrBlack(Index);
      FBackgroundValue = RGBColor(E.peRed, E.peGreen, E.peBlue);
    } else
      Index = NearestPaletteIndex(Palette(), FBackgroundValue) & Max;
    std::uint8_t Byte = 0;
    for (int i = 0; i < 8; i += Bits)
      Byte = static_cast<std::uint8_t>((Byte << Bits) | Index);
    std::fill(Pattern.begin(), Pattern.end(), Byte);
  } else {
    int Step = Bits / 8;
    for (std::size_t x = 0; x + Step <= Pattern.size(); x += Step) {
      Pattern[x] = GetBValue(FBackgroundValue);
      Pattern[x + 1] = GetGValue(FBackgroundValue);
      Pattern[x + 2] = GetRValue(FBackgroundValue);
      if (Step == 4) Pattern[x + 3] = 255;
    }
  }
  return Pattern;
}

void TPNGGraphic::FillBackground(const std::vector<std::uint8_t>& Pattern, std::uint32_t FirstRow) {
  for (int y = static_cast<int>(FirstRow); y < Height(); ++y)
    std::copy(Pattern.begin(), Pattern.end(), ScanLine(y));
}

void TPNGGraphic::LoadImageData() {
  ProgressStarting(gs::PreviewTransfering);
  FImageDataSeen = true;
  if (!FColorManagerReady) FFilterStride = SetupColorManager(FColorType, FBitDepth);
  std::size_t Samples = FBitDepth == 16 ? std::size_t(FFilterStride) / 2 : std::size_t(FFilterStride);
  if (FHasPalette) SetPalette(FPaletteHandle);
  const std::uint32_t Width = static_cast<std::uint32_t>(FProperties.ImageWidth);
  const std::uint32_t ImageHeight = static_cast<std::uint32_t>(FProperties.ImageHeight);
  // The two row buffers are working memory beside the bitmap, checked before anything is allocated:
  // a width whose rows would outweigh the bitmap is refused.
  CheckWorkingSize(2 * ((std::uint64_t(Width) * FBitDepth + 7) / 8 * Samples + 1));
  auto RowSize = [&](std::uint64_t Pixels) {
    return static_cast<std::size_t>((Pixels * FBitDepth + 7) / 8 * Samples + 1);
  };
  // On two threads the worker fills each row with the background before converting it: it is the
  // first to touch the bitmap's pages, and every byte of the bitmap is written once.
  const bool TwoThreads = FInterlace != 1 && DecodeThreads() >= 2 && RowSize(Width) <= MaxRingRow;
  SetOpaqueStart(!TwoThreads);
  const TScopeExit OpaqueAgain([this] { SetOpaqueStart(true); });
  SetSize(static_cast<int>(Width), static_cast<int>(ImageHeight));
  const std::vector<std::uint8_t> Background = BackgroundRow();
  if (!TwoThreads) FillBackground(Background, 0);
  if (FTransparentValue != clNone) {
    SetTransparentColor(FTransparentValue);
    SetTransparent(true);
  }

  const std::size_t FullRow = RowSize(Width);
  std::vector<std::uint8_t> Current(FullRow), Previous(FullRow);
  TColorManager& CM = ColorConverter();
  const std::size_t Stride = static_cast<std::size_t>(FFilterStride);
  // 16-bit rows of whole images also go to a wide-row sink, unless a gamma map or a transparent colour
  // changes what the 8-bit rows show.
  const bool WideRows = FBitDepth == 16 && FInterlace != 1 && FTransparentValue == clNone &&
                        !CM.OutOptions().Contains(roGamma) &&
                        (FColorType == 0 || FColorType == 2 || FColorType == 4 || FColorType == 6);
  const TWideSamples WideSamples{.Layout = FColorType == 0   ? clGray
                                           : FColorType == 2 ? clRGB
                                           : FColorType == 4 ? clGrayAlpha
                                                             : clRGBA};

  auto DoRow = [&](std::size_t Size, int Row, std::uint8_t Mask) {
    // Once the data has run out, an unfiltered buffer converts to the row it gave two rows up.
    if (FDataEnded && FInterlace != 1 && Row >= 2 && Current[0] == 0) {
      std::memcpy(ScanLine(Row), ScanLine(Row - 2), RowDataBytes());
      std::swap(Current, Previous);
      return;
    }
    DecodeRow(Current.data(), Size);
    ApplyRowFilter(Current[0], Current.data() + 1, Previous.data() + 1, Size - 1, Stride);
    CM.ConvertLine(Current.data() + 1, ScanLine(Row), Width, Mask);
    if (WideRows) WideRow(static_cast<std::uint32_t>(Row), Current.data() + 1, Width, WideSamples);
    std::swap(Current, Previous);
  };

  if (FInterlace == 1) {
    for (const TAdam7Pass& Pass : Adam7) {
      if (Width <= std::uint32_t(Pass.FirstColumn)) continue;
      std::size_t Size = RowSize((Width + Pass.ColumnStep - Pass.FirstColumn - 1) / Pass.ColumnStep);
      std::fill(Previous.begin(), Previous.begin() + static_cast<std::ptrdiff_t>(Size), 0);
      for (std::uint32_t Row = Pass.FirstRow; Row < ImageHeight; Row += Pass.RowStep) {
        DoRow(Size, static_cast<int>(Row), Pass.Mask);
        if (Pass.Mask == 0xFF) RowProgress(Row + Pass.RowStep, ImageHeight);
      }
    }
  } else {
    std::uint32_t Row = 0;
    if (TwoThreads)
      Row = LoadRowsOnTwoThreads(Current, Previous, Background, WideRows ? &WideSamples : nullptr);
    for (; Row < ImageHeight; ++Row) {
      DoRow(FullRow, static_cast<int>(Row), 0xFF);
      RowProgress(Row, ImageHeight);
    }
  }
  // Image data beyond what the rows needed is read (and its CRC checked) but not inflated.
  while (IsChunk("IDAT")) {
    ReadChunkData();
    FRunningCrc = ReadChunkHeader();
  }
}

std::uint32_t TPNGGraphic::LoadRowsOnTwoThreads(std::vector<std::uint8_t>& Current,
                                                std::vector<std::uint8_t>& Previous,
                                                const std::vector<std::uint8_t>& Background,
                                                const TWideSamples* Wide) {
  const std::uint32_t Width = static_cast<std::uint32_t>(FProperties.ImageWidth);
  const std::uint32_t Height = static_cast<std::uint32_t>(FProperties.ImageHeight);
  const std::size_t RowBytes = Current.size();
  const std::size_t Stride = static_cast<std::size_t>(FFilterStride);
  const std::size_t Slots = std::clamp(RingBytes / RowBytes, MinRingRows, MaxRingRows);
  std::vector<std::uint8_t> Rows(Slots * RowBytes);
  auto Slot = [&](std::uint32_t Row) { return Rows.data() + (Row % Slots) * RowBytes; };
  TColorManager& CM = ColorConverter();

  // Previous is all zeros: the row above the first.
  const auto Ring = std::make_shared<TRowRing>();
  Ring->ConvertRow = [&](std::uint32_t Row) {
    std::uint8_t* Line = Slot(Row);
    const std::uint8_t* Above = Row == 0 ? Previous.data() : Slot(Row - 1);
    ApplyRowFilter(Line[0], Line + 1, Above + 1, RowBytes - 1, Stride);
    std::uint8_t* Target = ScanLine(static_cast<int>(Row));
    std::copy(Background.begin(), Background.end(), Target);
    CM.ConvertLine(Line + 1, Target, Width, 0xFF);
    if (Wide) WideRow(Row, Line + 1, Width, *Wide);
  };
  // A load that fails leaves the rows it did not finish filled with the background, as on one thread
  // (once the worker has stopped).
  TScopeExit Unfinished([&] {
    std::unique_lock<std::mutex> Held(Ring->Lock);
    const std::uint32_t Done = Ring->Converted;
    Held.unlock();
    FillBackground(Background, Done);
  });
  TOrderedJobs Worker(1, [Ring](std::size_t) { Ring->Work(); });
  // Leaving early (an error, a cancellation) stops the worker before the ring goes away.
  const TScopeExit Leave([&Ring] {
    const std::lock_guard<std::mutex> Lock(Ring->Lock);
    Ring->Stopped = true;
    Ring->Changed.notify_all();
  });
  Worker.Queue(0);

  // Notifications come from this thread, in row order, as rows are finished.
  std::uint32_t Reported = 0;
  auto Report = [&](std::unique_lock<std::mutex>& Held) {
    const std::uint32_t Done = Ring->Converted;
    Held.unlock();
    for (; Reported < Done; ++Reported)
      RowProgress(Reported, Height);
    Held.lock();
  };

  std::uint32_t Row = 0;
  std::size_t Written = RowBytes;
  std::exception_ptr DecodeError;
  std::unique_lock<std::mutex> Held(Ring->Lock);
  while (Row < Height) {
    while (Row + 2 > Ring->Converted + Slots && !Ring->Error)
      if (!Ring->ConvertNext(Held)) Ring->Wait(Held);
    if (Ring->Error) break;
    Report(Held);
    Held.unlock();
    try {
      Written = DecodeRow(Slot(Row), RowBytes);
    } catch (...) {
      DecodeError = std::current_exception();
    }
    Held.lock();
    if (DecodeError || FDataEnded) break;
    Ring->Produced = ++Row;
    if (Ring->Waiting > 0) Ring->Changed.notify_all();
  }
  // The rows inflated before a failure or the end of the data are finished first, as on one thread.
  while (Ring->Converted < Ring->Produced && !Ring->Error) {
    if (!Ring->ConvertNext(Held)) Ring->Wait(Held);
    Report(Held);
  }
  Report(Held);
  Ring->Finished = true;
  if (Ring->Waiting > 0) Ring->Changed.notify_all();
  const std::exception_ptr ConvertError = Ring->Error;
  Held.unlock();
  if (const std::exception_ptr E = Worker.Take(0)) std::rethrow_exception(E);
  if (ConvertError) std::rethrow_exception(ConvertError);
  if (DecodeError) std::rethrow_exception(DecodeError);
  Unfinished.Dismiss();
  if (!FDataEnded) return Height;
  FillBackground(Background, Row);

  // The data ran out in row Row: it is finished from the buffers the one-thread loop would have, the
  // one of two rows up with the bytes that came on top, and the row above.
  if (Row >= 2) std::memcpy(Current.data(), Slot(Row - 2), RowBytes);
  std::memcpy(Current.data(), Slot(Row), Written);
  if (Row >= 1) std::memcpy(Previous.data(), Slot(Row - 1), RowBytes);
  ApplyRowFilter(Current[0], Current.data() + 1, Previous.data() + 1, RowBytes - 1, Stride);
  CM.ConvertLine(Current.data() + 1, ScanLine(static_cast<int>(Row)), Width, 0xFF);
  if (Wide) WideRow(Row, Current.data() + 1, Width, *Wide);
  std::swap(Current, Previous);
  RowProgress(Row, Height);
  return Row + 1;
}

void TPNGGraphic::FinishLoad() {
  std::unique_ptr<TLZ77Decoder> Inflater = std::move(FInflater);
  FChunkBuffer = std::vector<std::uint8_t>();
  FChunkData = {};
  FChunkCursor = nullptr;
  ProgressEnding(0, false);
  if (Inflater) Inflater->EndDecoding();
}

void TPNGGraphic::LeaveGammaToProfile() {
  if (!ColourManaged(ColorFacts())) return;
  TColorManager& CM = ColorConverter();
  CM.SetOutOptions(CM.OutOptions() - TRowOptions{roGamma});
  FProperties.Flags.Exclude(ifGammaApplied);
}

void TPNGGraphic::LoadFromStream(TStream& Stream) {
  FInflater.reset();
  BeginLoad(Stream, Format(gs::InvalidImage, {gs::PNGName}), gs::PreviewPreparing);
  Stream.SetPosition(FChunksStart);
  FPaletteHandle = TPalette();
  FHasPalette = false;
  FBackgroundValue = clWhite;
  FBackgroundIndex = -1;
  FTransparentValue = clNone;
  FColorManagerReady = false;
  FImageDataSeen = false;
  FIdatSize = 0;
  FDataEnded = false;
  FChunkData = {};
  TColorManager& CM = ColorConverter();
  CM.SetInOptions(TRowOptions{roSwapBytes});
  CM.SetOutOptions(TRowOptions{}); // no gamma left over from an earlier load

  // Rows come in order unless interlaced: a load that fails keeps those it finished.
  std::optional<TKeepDecodedRows> Keep;
  if (FInterlace != 1) Keep.emplace(*this);
  // A failing load still ends its phase and releases the inflater.
  TScopeExit Failure([this] { FinishLoad(); });
  if (FProperties.CompressionKind != icLZ77)
    RaiseGraphicErrorFmt(gs::NotSupported, {gs::UnsupportedCompressionScheme, gs::PNGName});
  FInflater = std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, false);
  FInflater->BeginDecoding();
  // The check value is computed by DecodeRow, with faster code than inflate's.
  FInflater->SkipCheckValue();
  FOutputAdler = 1;
  FLastInput = 0;

  for (;;) {
    FRunningCrc = ReadChunkHeader();
    if (IsChunk("IDAT")) {
      ProgressEnding(0, false);
      LeaveGammaToProfile();
      LoadImageData();
    } else if (IsChunk("PLTE")) {
      if (FChunkLength % 3 != 0) RaiseGraphicErrorFmt(gs::InvalidPalette, {gs::PNGName});
      ReadChunkData();
      if (FColorType == 3) {
        LeaveGammaToProfile();
        FFilterStride = SetupColorManager(3, FBitDepth);
        FPaletteHandle = CM.PaletteFromTable(FChunkData.data(), plPacked8x3, FChunkLength / 3, false);
        FHasPalette = true;
      }
      continue;
    } else if (IsChunk("iCCP") || IsChunk("sRGB") || IsChunk("cHRM") || IsChunk("eXIf")) {
      ReadChunkData();
      ReadColorChunk(ColorFacts(), FChunkCode, FChunkData);
      continue;
    } else if (IsChunk("gAMA")) {
      ReadChunkData();
      if (FChunkData.size() >= 4) ColorFacts().Gamma = GammaOf(FChunkData);
      if (FChunkData.size() >= 4) {
        // The map is built for 8-bit intensities, whatever the depths configured so far.
        std::uint8_t InBits = CM.InBits(), OutBits = CM.OutBits();
        CM.SetInBits(8);
        CM.SetOutBits(8);
        CM.SetGammaValues(GammaOf(FChunkData), 2.2f);
        CM.SetInBits(InBits);
        CM.SetOutBits(OutBits);
        CM.SetOutOptions(CM.OutOptions() + TRowOptions{roGamma});
        FProperties.Flags.Include(ifGammaApplied);
      }
      continue;
    } else if (IsChunk("bKGD")) {
      ReadBackgroundChunk();
      continue;
    } else if (IsChunk("tRNS")) {
      ReadTransparencyChunk();
      continue;
    }
    // Other chunks, and the chunk that follows the image data.
    SkipChunk();
    if (IsChunk("IEND")) break;
    if ((FChunkCode[0] & 0x20) == 0) RaiseGraphicError(gs::PNGCriticalChunk);
  }
  // A file that ends without image data has no image to show.
  if (!FImageDataSeen) RaiseGraphicErrorFmt(gs::InvalidImage, {gs::PNGName});
  Failure.Dismiss();
  FinishLoad();
}

} // namespace pictoria
