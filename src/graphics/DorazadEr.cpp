/*
 * Shared base of raster readers: byte-order helpers, undoing horizontal byte differencing (with
 * SSE2 paths for 1-, 3- and 4-byte pixels), doubling a plane in place, and row-based progress.
 * BeginLoad releases the old image, reads properties, checks the size and sends the starting
 * notice. Each decoded row then calls RowProgress, which counts FRowsDone and moves a one-row
 * progress rectangle down. If an exception leaves a load, TKeepDecodedRows uses that count to hand
 * the decoded band to KeepPartialRows. PutWideRow turns 16-bit samples into four-channel 16-bit
 * rows for FWideSink.
 */
#include "graphics/DorazadEr.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Limits.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pictoria {

// The class record names TBitmap's record and this class's AcceptsStream, which refuses every
// stream.
const TGraphicClass TDorazadErGraphic::Class{"TDorazadErGraphic", &TBitmap::Class, nullptr,
                                             &TDorazadErGraphic::AcceptsStream};

void RaiseGraphicError(const std::string& Message) {
  throw EInvalidGraphic(Message);
}

void RaiseGraphicErrorFmt(std::string_view FormatText, std::initializer_list<FormatArg> Args) {
  throw EInvalidGraphic(Format(FormatText, Args));
}

// Swaps each byte pair in place; Count is the number of 16-bit values.
void SwapWords(void* Buffer, std::size_t Count) {
  auto* P = static_cast<std::uint8_t*>(Buffer);
  for (std::size_t i = 0; i < Count; ++i, P += 2)
    std::swap(P[0], P[1]);
}

// Reverses the four bytes of each of the Count 32-bit values in place.
void SwapLongs(void* Buffer, std::size_t Count) {
  auto* P = static_cast<std::uint8_t*>(Buffer);
  for (std::size_t i = 0; i < Count; ++i, P += 4) {
    std::swap(P[0], P[3]);
    std::swap(P[1], P[2]);
  }
}

// Reverses byte order, so 0x11223344 becomes 0x44332211.
std::uint32_t SwapLong(std::uint32_t Value) {
  return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}

// Byte I from Step on is the difference to byte I - Step; Count is the number of pixels after the first.
// With SSE2, 16 undecoded bytes are loaded at a time and summed with themselves shifted by Step,
// 2 * Step, ... bytes; the last decoded pixel, spread over the lanes, is added to that. The next
// carry comes from the result in a register, so no load waits for the stores before it. The tail is
// done byte by byte.
static void UndoDifference(std::uint8_t* Row, std::size_t Count, std::size_t Step) {
  // End is the byte after the last pixel: with Count 3 and Step 3, End is 12 and bytes 3 to 11 are
  // decoded.
  const std::size_t End = Step * (Count + 1);
  std::size_t I = Step;
#if defined(__SSE2__)
  auto Load = [](const std::uint8_t* P) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P)); };
  switch (Step) {
  case 1: {
    // The last byte in every lane.
    auto Spread = [](__m128i V) {
      // Copies byte 15 into word 7, then broadcasts that word's dword to all four dwords.
      return _mm_shuffle_epi32(_mm_shufflehi_epi16(_mm_unpackhi_epi8(V, V), 0xFF), 0xFF);
    };
    __m128i Carry = _mm_set1_epi8(static_cast<char>(Row[0]));
    for (; I + 16 <= End; I += 16) {
      __m128i V = Load(Row + I);
      // Four shifted additions by 1, 2, 4 and 8 leave in each lane the sum of itself and all lanes
      // before it, modulo 256.
      V = _mm_add_epi8(V, _mm_slli_si128(V, 1));
      V = _mm_add_epi8(V, _mm_slli_si128(V, 2));
      V = _mm_add_epi8(V, _mm_slli_si128(V, 4));
      V = _mm_add_epi8(V, _mm_slli_si128(V, 8));
      V = _mm_add_epi8(V, Carry);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Row + I), V);
      Carry = Spread(V);
    }
    break;
  }
  case 3: {
    // Four pixels per step: the last four lanes belong to the next step and are not stored. A pixel
    // in lanes 0 to 2 is spread over lanes 0 to 11.
    auto Spread = [](__m128i V) {
      V = _mm_or_si128(V, _mm_slli_si128(V, 3));
      return _mm_or_si128(V, _mm_slli_si128(V, 6));
    };
    // The first pixel's three bytes go to lanes 0 to 2 and are repeated in lanes 3 to 11.
    __m128i Carry = Spread(_mm_cvtsi32_si128(Row[0] | Row[1] << 8 | Row[2] << 16));
    // The loop advances 12 bytes but loads 16, so it needs 16 bytes left; bytes 12 to 15 are
    // loaded again on the next step.
    for (; I + 16 <= End; I += 12) {
      __m128i V = Load(Row + I);
      V = _mm_add_epi8(V, _mm_slli_si128(V, 3));
      V = _mm_add_epi8(V, _mm_slli_si128(V, 6));
      V = _mm_add_epi8(V, Carry);
      // Stores 8 and then 4 bytes, 12 in all, leaving lanes 12 to 15 unwritten.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(Row + I), V);
      const std::uint32_t High = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(V, 8)));
      std::memcpy(Row + I + 8, &High, 4);
      // Lanes 9 to 11, the last pixel, to lanes 0 to 2.
      Carry = Spread(_mm_srli_si128(_mm_slli_si128(V, 4), 13));
    }
    break;
  }
  case 4: {
    std::int32_t First;
    std::memcpy(&First, Row, 4);
    __m128i Carry = _mm_set1_epi32(First);
    for (; I + 16 <= End; I += 16) {
      __m128i V = Load(Row + I);
      V = _mm_add_epi8(V, _mm_slli_si128(V, 4));
      V = _mm_add_epi8(V, _mm_slli_si128(V, 8));
      V = _mm_add_epi8(V, Carry);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Row + I), V);
      Carry = _mm_shuffle_epi32(V, 0xFF);
    }
    break;
  }
  default:
    break;
  }
#endif
  // Handles the tail, any other Step, and builds without SSE2. Each byte adds the already decoded
  // byte Step before it, wrapping at 256.
  for (; I < End; ++I)
    Row[I] = static_cast<std::uint8_t>(Row[I] + Row[I - Step]);
}

void UndoDifference1(std::uint8_t* Row, std::size_t Count) {
  UndoDifference(Row, Count, 1);
}
void UndoDifference3(std::uint8_t* Row, std::size_t Count) {
  UndoDifference(Row, Count, 3);
}
void UndoDifference4(std::uint8_t* Row, std::size_t Count) {
  UndoDifference(Row, Count, 4);
}

// Doubles a Width x Height plane in place; row 10, 20 becomes 10, 15, 20, 20, since (10 + 20 + 1)
// >> 1 = 15. Odd rows average the rows above and below, and their odd columns average four
// neighbours.
void UpsamplePlane(std::size_t Width, std::size_t Height, std::size_t Stride, std::uint8_t* Buffer) {
  if (Width == 0 || Height == 0) return;
  // Horizontal pass, last row first so no source row is overwritten before it is read.
  for (std::size_t r = Height; r-- > 0;) {
    const std::uint8_t* Src = Buffer + r * Stride;
    std::uint8_t* Dst = Buffer + 2 * r * Stride;
    std::uint8_t Last = Src[Width - 1];
    Dst[2 * (Width - 1) + 1] = Last;
    Dst[2 * (Width - 1)] = Last;
    // Inside a row the work runs right to left, so writes at 2i and 2i + 1 only reach bytes
    // already read. This matters for row 0, where source and destination share an address.
    for (std::size_t i = Width - 1; i-- > 0;) {
      unsigned a = Src[i], b = Src[i + 1];
      Dst[2 * i + 1] = static_cast<std::uint8_t>((a + b + 1) >> 1);
      Dst[2 * i] = static_cast<std::uint8_t>(a);
    }
  }
  // Vertical pass fills the odd rows between two even rows.
  for (std::size_t y = 0; y + 1 < Height; ++y) {
    const std::uint8_t* Up = Buffer + 2 * y * Stride;
    const std::uint8_t* Down = Buffer + (2 * y + 2) * Stride;
    std::uint8_t* Out = Buffer + (2 * y + 1) * Stride;
    for (std::size_t x = 0; x + 1 < Width; ++x) {
      Out[2 * x] = static_cast<std::uint8_t>((Up[2 * x] + Down[2 * x] + 1) >> 1);
      Out[2 * x + 1] =
          static_cast<std::uint8_t>((Up[2 * x] + Up[2 * x + 2] + Down[2 * x] + Down[2 * x + 2] + 2) >> 2);
    }
    std::uint8_t Edge = static_cast<std::uint8_t>((Up[2 * Width - 2] + Down[2 * Width - 2] + 1) >> 1);
    Out[2 * Width - 2] = Edge;
    Out[2 * Width - 1] = Edge;
  }
  // The last output row has no row below it, so it copies the row above.
  const std::uint8_t* Prev = Buffer + (2 * Height - 2) * Stride;
  std::uint8_t* Last = Buffer + (2 * Height - 1) * Stride;
  for (std::size_t x = 0; x < 2 * Width; ++x)
    Last[x] = Prev[x];
}

std::uint8_t RowPercent(std::uint32_t Row, std::uint32_t Height) {
  if (Height == 0) return 0;
  // Rounds Row x 100 / Height to the nearest integer and caps it at 100; row 1 of 3 gives (200 +
  // 3) / 6 = 33.
  std::uint64_t P = (std::uint64_t(Row) * 200 + Height) / (2 * std::uint64_t(Height));
  return static_cast<std::uint8_t>(P > 100 ? 100 : P);
}

void TDorazadErGraphic::PutWideRow(std::uint32_t Row, TSourceRow Source, std::uint32_t Count,
                                   const TWideSamples& Samples) const {
  const unsigned N = Samples.Layout == clGray        ? 1
                     : Samples.Layout == clGrayAlpha ? 2
                     : Samples.Layout == clRGB       ? 3
                     : Samples.Layout == clRGBA      ? 4
                                                     : 0;
  const bool Planar = Source.size() > 1;
  // Returns silently for an unknown layout, missing channel buffers, MaxValue 0 or, below, no
  // target row. More than one buffer means one buffer per channel.
  if (N == 0 || Source.empty() || (Planar && Source.size() < N) || Samples.MaxValue == 0) return;
  for (std::size_t k = 0; k < (Planar ? N : 1); ++k)
    if (!Source[k]) return;
  std::uint16_t* Out = FWideSink->WideRowTarget(Row, Count);
  if (!Out) return;
  const std::uint32_t Max = Samples.MaxValue;
  auto Sample = [&](std::size_t x, unsigned k) -> std::uint16_t {
    const std::uint8_t* P = Planar ? Source[k] + 2 * x : Source[0] + 2 * (x * N + k);
    std::uint32_t V = Samples.BigEndian ? (P[0] << 8 | P[1]) : (P[1] << 8 | P[0]);
    // Values above Max are clamped, then scaled to 0 .. 65535 with rounding. With Max 4095, a
    // sample of 2048 becomes (2048 x 65535 + 2047) / 4095 = 32776.
    if (Max != 65535) V = (std::min(V, Max) * 65535 + Max / 2) / Max;
    return static_cast<std::uint16_t>(V);
  };
  for (std::size_t x = 0; x < Count; ++x, Out += 4) {
    // Gray goes to all three colour channels; a missing alpha channel becomes 65535.
    if (N <= 2) {
      Out[0] = Out[1] = Out[2] = Sample(x, 0);
      Out[3] = N == 2 ? Sample(x, 1) : 65535;
    } else {
      Out[0] = Sample(x, 0);
      Out[1] = Sample(x, 1);
      Out[2] = Sample(x, 2);
      Out[3] = N == 4 ? Sample(x, 3) : 65535;
    }
  }
}

TDorazadErGraphic::TDorazadErGraphic() : FColorConverter(std::make_unique<TColorManager>()) {
  FColorConverter->SetColorFacts(&ColorFacts());
}

TDorazadErGraphic::~TDorazadErGraphic() = default;

void TDorazadErGraphic::Assign(const TGraphic& Source) {
  // Properties are copied only from another TDorazadErGraphic; the pixels come from
  // TBitmap::Assign.
  if (const auto* Reader = dynamic_cast<const TDorazadErGraphic*>(&Source)) FProperties = Reader->FProperties;
  TBitmap::Assign(Source);
}

bool TDorazadErGraphic::AcceptsFile(const std::string& FileName, const TGraphicClass& ReaderClass) {
  TFileStream Stream(FileName);
  // A class without a stream probe refuses every file.
  return ReaderClass.AcceptsStream ? ReaderClass.AcceptsStream(Stream) : false;
}

bool TDorazadErGraphic::AcceptsStream(TStream&) {
  return false;
}

// This base version resets the properties with gamma 1.0 and returns false, so BeginLoad raises
// FailureText unless a subclass overrides it.
bool TDorazadErGraphic::ReadProperties(TStream&, int) {
  FProperties = TImageProperties{};
  FProperties.Gamma = 1.0f;
  return false;
}

void TDorazadErGraphic::BeginLoad(TStream& Stream, const std::string& FailureText,
                                  const std::string& StartMessage, int ImageIndex) {
  ReleaseImage();
  FStartOffset = static_cast<std::int32_t>(Stream.Position());
  FInputStream = &Stream;
  FRowsDone = 0;
  // Properties come before the size check because the check reads ImageWidth and ImageHeight from
  // them.
  if (!ReadProperties(Stream, ImageIndex)) RaiseGraphicError(FailureText);
  CheckImageSize();
  ResetProgressArea();
  ProgressStarting(StartMessage);
}

void TDorazadErGraphic::ResetProgressArea() {
  // A band one row high over the image width, starting at row 0; each RowProgress call moves it
  // down a row.
  FProgressArea = TRect{0, 0, FProperties.ImageWidth, 1};
}

void TDorazadErGraphic::ProgressStarting(const std::string& Message) {
  Progress(this, psStarting, 0, false, FProgressArea, Message);
}

void TDorazadErGraphic::ProgressEnding(std::uint8_t Percent, bool Redraw) {
  Progress(this, psEnding, Percent, Redraw, FProgressArea, std::string());
}

void TDorazadErGraphic::RowProgress(std::uint32_t Row, std::uint32_t Height) {
  ++FRowsDone;
  Progress(this, psRunning, RowPercent(Row, Height), true, FProgressArea, std::string());
  ++FProgressArea.Top;
  ++FProgressArea.Bottom;
}

void TDorazadErGraphic::CheckImageSize() const {
  // An image without pixels is refused here for every reader: a width of 0 passes the pixel limit, and
  // a row loop over a height of two billion would then only send notifications.
  if (FProperties.ImageWidth <= 0 || FProperties.ImageHeight <= 0)
    throw EInvalidGraphic(Format("Invalid image size %d x %d.", {std::int64_t(FProperties.ImageWidth),
                                                                 std::int64_t(FProperties.ImageHeight)}));
  CheckPixelLimit(FProperties.ImageWidth, FProperties.ImageHeight);
}

TKeepDecodedRows::TKeepDecodedRows(TDorazadErGraphic& Graphic, bool BottomUp)
    : FGraphic(Graphic), FBottomUp(BottomUp), FExceptions(std::uncaught_exceptions()) {
  FGraphic.FRowsDone = 0;
}

TKeepDecodedRows::~TKeepDecodedRows() {
  // Acts only when a new exception is unwinding. With Height 100 and 30 rows done, a bottom-up
  // image keeps the band starting at row 70 that is 30 rows high, and a top-down image keeps rows
  // 0 to 29. Done is capped at Height.
  if (std::uncaught_exceptions() <= FExceptions) return;
  const int Height = FGraphic.Height();
  const int Done =
      static_cast<int>(std::min<std::uint32_t>(FGraphic.FRowsDone, static_cast<std::uint32_t>(Height)));
  FGraphic.KeepPartialRows(FBottomUp ? TRowBand{Height - Done, Done} : TRowBand{0, Done});
}

} // namespace pictoria
