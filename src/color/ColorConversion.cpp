// Row routines of the colour manager. Each converts one row; the layout pair was settled when the
// routine was chosen, and the sample widths and options are resolved once per row into a specialised loop.
#include "color/ColorManager.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace pictoria {

namespace {

// Builds the 256-entry table whose entry V is V, at compile time, so gamma lookups can stay
// unconditional in shape.
constexpr std::array<std::uint8_t, 256> MakeIdentityMap() {
  std::array<std::uint8_t, 256> Map{};
  for (int I = 0; I < 256; ++I)
    Map[I] = static_cast<std::uint8_t>(I);
  return Map;
}
// Stands for "no gamma": RGBFamily compares the map pointer with this table's data to tell whether
// gamma is in use, so its address matters as well as its contents.
constexpr std::array<std::uint8_t, 256> IdentityMap = MakeIdentityMap();

// Reads a T from a byte pointer with memcpy, so the sample need not be aligned and no type-punned
// pointer is made; single bytes are read directly.
template <class T> inline T Load(const std::uint8_t* P) {
  if constexpr (sizeof(T) == 1) {
    return *P;
  } else {
    T V;
    std::memcpy(&V, P, sizeof(T));
    return V;
  }
}

// Writes V through memcpy for the same reason Load reads through it: target rows carry no
// alignment promise.
template <class T> inline void Store(std::uint8_t* P, T V) {
  if constexpr (sizeof(T) == 1)
    *P = V;
  else
    std::memcpy(P, &V, sizeof(T));
}

// Exchanges the two bytes of a 16-bit word, e.g. 0x1234 becomes 0x3412; the shift result is
// truncated back to 16 bits by the cast.
inline std::uint16_t Swap16(std::uint16_t V) {
  return static_cast<std::uint16_t>((V >> 8) | (V << 8));
}
// Compile-time switch around Swap16, so loops instantiated without swapping contain no swap at
// all.
template <bool Swap> inline std::uint16_t SwapIf(std::uint16_t V) {
  if constexpr (Swap)
    return Swap16(V);
  else
    return V;
}
// Scales an 8-bit value to 16 bits so that 0 stays 0 and 255 becomes 65535 (255 * 257); 128
// becomes 32896.
inline std::uint16_t Widen(std::uint32_t V) {
  return static_cast<std::uint16_t>(V * 257);
}
// Scales a 16-bit value to 8 bits, rounding down: 65535 gives 255, 32768 gives 127 (32768 * 255 /
// 65535 = 127.5).
inline std::uint8_t Narrow(std::uint32_t V) {
  return static_cast<std::uint8_t>(V * 255 / 65535);
}
// Clamps a signed intermediate to a byte, e.g. -20 gives 0 and 300 gives 255.
inline std::uint8_t Saturate(std::int32_t X) {
  return static_cast<std::uint8_t>(X < 0 ? 0 : X > 255 ? 255 : X);
}

// The pixel walk: calls Fn(K, I) for every pixel I of the row that Mask selects, where K counts the
// selected pixels so far (the position in the source). Unselected pixels consume no source.
template <class F> inline void ForSelected(std::uint32_t Count, std::uint8_t Mask, F&& Fn) {
  // All pixels selected: source and target positions coincide, so the bit test is skipped.
  if (Mask == 0xFF) {
    for (std::size_t I = 0; I < Count; ++I)
      Fn(I, I);
    return;
  }
  // No pixel selected means nothing is read or written.
  if (Mask == 0) return;
  // The same eight-bit Mask repeats every eight pixels, most significant bit first: with 0xAA,
  // pixels 0, 2, 4, 6, 8 … are visited with K = 0, 1, 2, 3, 4 ….
  std::size_t K = 0;
  for (std::size_t I = 0; I < Count; ++I)
    if (Mask & (0x80u >> (I & 7))) Fn(K++, I);
}

// Turns a run-time flag into std::true_type or std::false_type, so Fn can use it as a template
// argument and each flag value gets its own compiled loop.
template <class F> inline void WithBool(bool Value, F&& Fn) {
  if (Value)
    Fn(std::true_type{});
  else
    Fn(std::false_type{});
}

// Runs Fn.template operator()<InT, OutT>() for 8/16-bit widths; other widths do nothing.
template <class F> inline void WithSampleTypes(unsigned InBits, unsigned OutBits, F&& Fn) {
  // Each of the four width pairs instantiates Fn separately; any other pair (for example 4 or 32
  // bits) leaves the row untouched.
  if (InBits == 8 && OutBits == 8)
    Fn.template operator()<std::uint8_t, std::uint8_t>();
  else if (InBits == 8 && OutBits == 16)
    Fn.template operator()<std::uint8_t, std::uint16_t>();
  else if (InBits == 16 && OutBits == 8)
    Fn.template operator()<std::uint16_t, std::uint8_t>();
  else if (InBits == 16 && OutBits == 16)
    Fn.template operator()<std::uint16_t, std::uint16_t>();
}

// Sample J of source pixel K, interleaved: one pointer, Stride bytes per pixel, samples at Offset[J].
template <class T> struct TInterleavedSource {
  // Start of the single interleaved row; pixel K begins K * Stride bytes later.
  const std::uint8_t* Base;
  std::size_t Stride;
  // Byte offset inside a pixel for each target slot, taken from the sample order: for 16-bit RGBA
  // with red and blue exchanged the offsets are 4, 2, 0, 6.
  std::size_t Offset[4];
  T Get(std::size_t K, int J) const { return Load<T>(Base + K * Stride + Offset[J]); }
};

// Sample J of source pixel K, planar: one pointer per sample.
template <class T> struct TPlanarSource {
  const std::uint8_t* Plane[4];
  // Plane J advances by one sample per pixel; Plane[J] must be non-null whenever slot J is read.
  T Get(std::size_t K, int J) const { return Load<T>(Plane[J] + K * sizeof(T)); }
};

// Builds the source accessor for samples in the order Order (source sample index per target slot).
template <class T, class F>
inline void WithSource(TSourceRow Source, bool Planar, std::size_t SamplesPerPixel, const int (&Order)[4],
                       F&& Fn) {
  // More than one pointer in Source means planar data, one pointer per sample.
  if (Planar) {
    TPlanarSource<T> S{};
    // Slots whose source index lies beyond the given pointers get nullptr; callers read such a
    // slot only after checking the pointer (alpha in RGBFamily).
    for (int J = 0; J < 4; ++J)
      S.Plane[J] = static_cast<std::size_t>(Order[J]) < Source.size() ? Source[Order[J]] : nullptr;
    Fn(S);
  } else {
    // The stride counts every source sample of a pixel, alpha included, even when alpha is not
    // read.
    TInterleavedSource<T> S{Source[0], SamplesPerPixel * sizeof(T), {}};
    for (int J = 0; J < 4; ++J)
      S.Offset[J] = static_cast<std::size_t>(Order[J]) * sizeof(T);
    Fn(S);
  }
}

// Source sample per target colour slot: kept in order, or first and third exchanged.
constexpr int StraightOrder[4] = {0, 1, 2, 3};
// Target slot 0 reads source sample 2 and slot 2 reads sample 0, which exchanges red and blue;
// alpha (slot 3) stays in place.
constexpr int ExchangedOrder[4] = {2, 1, 0, 3};

// True when the source holds a first pointer and, for planar data, at least Planes pointers.
bool SourceUsable(TSourceRow Source, std::size_t Planes) {
  // A missing first pointer leaves nothing to read in either layout.
  if (Source.empty() || Source[0] == nullptr) return false;
  // One pointer is an interleaved row and needs no further pointers.
  if (Source.size() == 1) return true;
  // Planar rows must provide every plane the routine reads: with Planes 3, a two-pointer source is
  // refused; pointers past Planes are not checked here.
  if (Source.size() < Planes) return false;
  for (std::size_t I = 0; I < Planes; ++I)
    if (Source[I] == nullptr) return false;
  return true;
}

// ---- Indexed and gray ----

// Places V into field I (of Bits bits, most significant first) of Row, keeping the other bits.
template <unsigned Bits> inline void PutField(std::uint8_t* Row, std::size_t I, std::uint32_t V) {
  if constexpr (Bits == 8) {
    Row[I] = static_cast<std::uint8_t>(V);
  } else {
    // Fields are packed most significant first: with Bits 2 and I 5, Bit is 10, the byte is Row[1]
    // and Shift is 8 - 2 - 2 = 4, so bits 5..4 of that byte are replaced.
    constexpr unsigned FieldMask = (1u << Bits) - 1;
    const std::size_t Bit = I * Bits;
    const unsigned Shift = 8 - Bits - static_cast<unsigned>(Bit & 7);
    std::uint8_t& Byte = Row[Bit >> 3];
    Byte = static_cast<std::uint8_t>((Byte & ~(FieldMask << Shift)) | ((V & FieldMask) << Shift));
  }
}

// Reads field K the way PutField writes it: Bits 4, K 3 gives Bit 12, byte Row[1], shift 0, the
// low nibble.
template <unsigned Bits> inline std::uint32_t GetField(const std::uint8_t* Row, std::size_t K) {
  if constexpr (Bits == 8) {
    return Row[K];
  } else {
    constexpr unsigned FieldMask = (1u << Bits) - 1;
    const std::size_t Bit = K * Bits;
    return (Row[Bit >> 3] >> (8 - Bits - (Bit & 7))) & FieldMask;
  }
}

// Runs Fn(std::integral_constant<unsigned, Bits>) for the packed widths 1, 2, 4 and 8.
template <class F> inline bool WithPackedBits(unsigned Bits, F&& Fn) {
  // Returns false for widths other than 1, 2, 4 and 8, and Fn is then not called.
  switch (Bits) {
  case 1:
    Fn(std::integral_constant<unsigned, 1>{});
    return true;
  case 2:
    Fn(std::integral_constant<unsigned, 2>{});
    return true;
  case 4:
    Fn(std::integral_constant<unsigned, 4>{});
    return true;
  case 8:
    Fn(std::integral_constant<unsigned, 8>{});
    return true;
  default:
    return false;
  }
}

// Rescales each packed index from InB to OutB bits by V * T / S, rounding down: 1-bit 1 to 4 bits
// gives 15, 4-bit 14 to 1 bit gives 0 and only 15 gives 1; equal widths copy the value.
template <unsigned InB, unsigned OutB>
void IndexedPackedRow(const std::uint8_t* Source, std::uint8_t* Target, std::uint32_t Count,
                      std::uint8_t Mask) {
  constexpr std::uint32_t S = (1u << InB) - 1;
  constexpr std::uint32_t T = (1u << OutB) - 1;
  // Source fields are read by the compacted position K, target fields written at pixel I, so a
  // masked row packs its source densely.
  ForSelected(Count, Mask, [&](std::size_t K, std::size_t I) {
    const std::uint32_t V = GetField<InB>(Source, K);
    PutField<OutB>(Target, I, S == T ? V : V * T / S);
  });
}

// ---- 8-bit fast paths ----
// Plain 8-bit rows (no gamma, no mask, no byte swap) are most of what photographs need. These loops
// handle several pixels per step with word loads and stores; each step loads all it needs before it
// stores, so a row may still be converted in place (Source == Target). Bytes are the same as the
// generic loop gives.

inline std::uint32_t Load32(const std::uint8_t* P) {
  // Word access through memcpy avoids alignment and aliasing assumptions; the byte order of the
  // word follows the machine.
  std::uint32_t V;
  std::memcpy(&V, P, 4);
  return V;
}
inline void Store32(std::uint8_t* P, std::uint32_t V) {
  std::memcpy(P, &V, 4);
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// Marks that the SSSE3 routines below exist, so the portable loops can call them first and finish
// the remainder.
#define PICTORIA_SSSE3_ROWS 1
// Byte shuffles need SSSE3, which is not in the x86-64 baseline: the processor is asked once.
bool HasSSSE3() {
  // The function-local static is initialised once, on the first call, and C++ makes that
  // initialisation safe between threads.
  static const bool Has = __builtin_cpu_supports("ssse3");
  return Has;
}

using TShuffle = std::array<std::uint8_t, 16>;

// Byte J of five 3-byte pixels with red and blue exchanged; the sixteenth byte stays.
constexpr TShuffle SwapMask24() {
  // Indices refer to bytes of one 16-byte load; _mm_shuffle_epi8 picks source byte M[J] for output
  // byte J.
  TShuffle M{};
  // Pixel J / 3 starts at byte 3 * (J / 3) and J % 3 is the position inside it, so positions 0, 1,
  // 2 map to 2, 1, 0: J = 3 gives 5, J = 5 gives 3.
  for (int J = 0; J < 15; ++J)
    M[J] = static_cast<std::uint8_t>(3 * (J / 3) + 2 - J % 3);
  // Byte 15 is the first byte of a sixth pixel and is copied through unchanged.
  M[15] = 15;
  return M;
}
// Output vector V of 16 interleaved 3-byte pixels: the bytes that come from plane Plane (0x80: none).
constexpr TShuffle InterleaveMask(int V, int Plane) {
  TShuffle M{};
  for (int J = 0; J < 16; ++J) {
    // G is the position of this output byte in the 48-byte block of sixteen 3-byte pixels; G % 3
    // tells which plane feeds it and G / 3 which pixel.
    const int G = 16 * V + J;
    // 0x80 makes the shuffle write zero, so the three shuffled planes can be combined with OR: V
    // 1, J 0 gives G 16, which is plane 1, pixel 5.
    M[J] = G % 3 == Plane ? static_cast<std::uint8_t>(G / 3) : 0x80;
  }
  return M;
}
// Computed at compile time; the vector loops only load them.
constexpr TShuffle SwapMask24Bytes = SwapMask24();
constexpr TShuffle InterleaveMasks[3][3] = {
    {InterleaveMask(0, 0), InterleaveMask(0, 1), InterleaveMask(0, 2)},
    {InterleaveMask(1, 0), InterleaveMask(1, 1), InterleaveMask(1, 2)},
    {InterleaveMask(2, 0), InterleaveMask(2, 1), InterleaveMask(2, 2)}};

// Unaligned load, since std::array gives no 16-byte alignment promise.
inline __m128i LoadShuffle(const TShuffle& M) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(M.data()));
}

// Five pixels per step: 16 bytes are loaded and stored, the last unchanged (it is the next pixel's
// first byte, stored again by the next step). Returns the pixels done.
__attribute__((target("ssse3"))) std::size_t SwapRedBlue24SSSE3(const std::uint8_t* Source,
                                                                std::uint8_t* Target, std::size_t Count) {
  // Each step reads and writes 16 bytes starting at pixel I, i.e. through the first byte of pixel
  // I + 5.
  const __m128i Mask = LoadShuffle(SwapMask24Bytes);
  std::size_t I = 0;
  // I + 6 <= Count makes sure pixel I + 5 exists, so the sixteenth byte read and rewritten is
  // inside the row; in place, that byte is rewritten with its own value before the next step reads
  // it.
  for (; I + 6 <= Count; I += 5) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + 3 * I));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Target + 3 * I), _mm_shuffle_epi8(V, Mask));
  }
  return I;
}

// Four 4-byte pixels per step, red and blue exchanged. Returns the pixels done.
__attribute__((target("ssse3"))) std::size_t SwapRedBlue32SSSE3(const std::uint8_t* Source,
                                                                std::uint8_t* Target, std::size_t Count) {
  // Within each 4-byte pixel bytes 0 and 2 exchange, bytes 1 and 3 stay.
  const __m128i Mask = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  std::size_t I = 0;
  // Stops before a partial group of four; the caller's loop handles the remaining pixels.
  for (; I + 4 <= Count; I += 4) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + 4 * I));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Target + 4 * I), _mm_shuffle_epi8(V, Mask));
  }
  return I;
}

// Sixteen pixels per step from three planes. Returns the pixels done.
__attribute__((target("ssse3"))) std::size_t Interleave24SSSE3(const std::uint8_t* First,
                                                               const std::uint8_t* Second,
                                                               const std::uint8_t* Third,
                                                               std::uint8_t* Target, std::size_t Count) {
  // The nine masks are loaded into registers once, before the loop.
  __m128i M[3][3];
  for (int V = 0; V < 3; ++V)
    for (int P = 0; P < 3; ++P)
      M[V][P] = LoadShuffle(InterleaveMasks[V][P]);
  std::size_t I = 0;
  // Sixteen bytes from each plane make 48 target bytes, i.e. three full stores per step.
  for (; I + 16 <= Count; I += 16) {
    const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(First + I));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Second + I));
    const __m128i C = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Third + I));
    // Each output vector ORs the three planes' shuffles; bytes a plane does not supply are zero.
    for (int V = 0; V < 3; ++V) {
      const __m128i Out =
          _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(A, M[V][0]), _mm_shuffle_epi8(B, M[V][1])),
                       _mm_shuffle_epi8(C, M[V][2]));
      // Output vector V covers target bytes 3 * I + 16 * V to 3 * I + 16 * V + 15.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Target + 3 * I + 16 * V), Out);
    }
  }
  return I;
}
#endif

// Red and blue exchanged in Count 3-byte pixels.
void SwapRedBlue24(const std::uint8_t* Source, std::uint8_t* Target, std::size_t Count) {
  std::size_t I = 0;
#if defined(PICTORIA_SSSE3_ROWS)
  // The vector routine reports how many pixels it finished; the word loop and the byte loop
  // continue from there.
  if (HasSSSE3()) I = SwapRedBlue24SSSE3(Source, Target, Count);
#endif
  // The word formulas assume the first byte of memory is the low byte of a loaded word; on other
  // machines only the byte loop runs.
  if constexpr (std::endian::native == std::endian::little) {
    // Four pixels are three words: R0 G0 B0 R1 | G1 B1 R2 G2 | B2 R3 G3 B3.
    for (; I + 4 <= Count; I += 4) {
      const std::uint8_t* S = Source + 3 * I;
      // All three words are loaded before any store, which keeps the step correct when Target
      // equals Source.
      const std::uint32_t W0 = Load32(S), W1 = Load32(S + 4), W2 = Load32(S + 8);
      std::uint8_t* T = Target + 3 * I;
      // First output word: B0 G0 R0 B1 — B0 from W0's third byte, G0 kept, R0 moved up, B1 taken
      // from W1's second byte.
      Store32(T, ((W0 >> 16) & 0xFFu) | (W0 & 0xFF00u) | ((W0 & 0xFFu) << 16) | ((W1 & 0xFF00u) << 16));
      // Second word: G1 R1 B2 G2 — R1 is W0's top byte and B2 is W2's low byte.
      Store32(T + 4, (W1 & 0xFFu) | ((W0 >> 24) << 8) | ((W2 & 0xFFu) << 16) | (W1 & 0xFF000000u));
      // Third word: R2 B3 G3 R3 — R2 from W1's third byte, B3 from W2's top byte, R3 from W2's low
      // byte.
      Store32(T + 8, ((W1 >> 16) & 0xFFu) | ((W2 >> 24) << 8) | (W2 & 0xFF0000u) | ((W2 & 0xFF00u) << 16));
    }
  }
  // Finishes the remaining pixels one by one; all three bytes are read before they are written, so
  // in-place rows work here too.
  for (; I < Count; ++I) {
    const std::uint8_t R = Source[3 * I], G = Source[3 * I + 1], B = Source[3 * I + 2];
    Target[3 * I] = B;
    Target[3 * I + 1] = G;
    Target[3 * I + 2] = R;
  }
}

// Red and blue exchanged in Count 4-byte pixels, the fourth byte kept.
void SwapRedBlue32(const std::uint8_t* Source, std::uint8_t* Target, std::size_t Count) {
  // Pixels before First are done by the vector loop.
  std::size_t First = 0;
#if defined(PICTORIA_SSSE3_ROWS)
  if (HasSSSE3()) First = SwapRedBlue32SSSE3(Source, Target, Count);
#endif
  // 0xFF00FF00 keeps green and the fourth byte; the first and third bytes trade places with shifts
  // of 16.
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t I = First; I < Count; ++I) {
      const std::uint32_t W = Load32(Source + 4 * I);
      // One load and one store per pixel, so in-place conversion is unaffected.
      Store32(Target + 4 * I, (W & 0xFF00FF00u) | ((W >> 16) & 0xFFu) | ((W & 0xFFu) << 16));
    }
  } else {
    // Byte-wise exchange where word byte order is not little-endian.
    for (std::size_t I = First; I < Count; ++I) {
      const std::uint8_t R = Source[4 * I], B = Source[4 * I + 2];
      Target[4 * I] = B;
      Target[4 * I + 2] = R;
      Target[4 * I + 1] = Source[4 * I + 1];
      Target[4 * I + 3] = Source[4 * I + 3];
    }
  }
}

// Three 8-bit planes interleaved into Count 3-byte pixels: First, Second and Third give the bytes of
// each pixel in order. The planes never share memory with the target.
void Interleave24(const std::uint8_t* First, const std::uint8_t* Second, const std::uint8_t* Third,
                  std::uint8_t* Target, std::size_t Count) {
  std::size_t I = 0;
#if defined(PICTORIA_SSSE3_ROWS)
  // The vector loop covers whole groups of sixteen pixels; the byte loop finishes the rest.
  if (HasSSSE3()) I = Interleave24SSSE3(First, Second, Third, Target, Count);
#endif
  for (; I < Count; ++I) {
    Target[3 * I] = First[I];
    Target[3 * I + 1] = Second[I];
    Target[3 * I + 2] = Third[I];
  }
}

// True when [A, A + ASize) and [B, B + BSize) share no byte.
bool Disjoint(const std::uint8_t* A, std::size_t ASize, const std::uint8_t* B, std::size_t BSize) {
  // Comparing addresses as integers lets ranges from unrelated buffers be compared.
  const auto X = reinterpret_cast<std::uintptr_t>(A), Y = reinterpret_cast<std::uintptr_t>(B);
  // Both ranges are half-open: a range ending exactly where the other starts counts as disjoint.
  return X + ASize <= Y || Y + BSize <= X;
}

// ---- RGB and BGR ----

template <class InT, class OutT, bool Swap, bool Gamma> struct TRGBSample {
  // With Gamma true the 8-bit value is looked up in the gamma map; otherwise Map is ignored.
  static std::uint8_t Map8(std::uint8_t V, const std::uint8_t* Map) {
    if constexpr (Gamma)
      return Map[V];
    else
      return V;
  }
  // Gamma always applies on the 8-bit side: 8 to 16 maps first and then widens, 16 to 8 swaps,
  // narrows and then maps; 16 to 16 never uses the map. Swapping happens on whichever side is 16
  // bits.
  static OutT Colour(InT V, const std::uint8_t* Map) {
    if constexpr (sizeof(InT) == 1 && sizeof(OutT) == 1)
      return Map8(V, Map);
    else if constexpr (sizeof(InT) == 1)
      return SwapIf<Swap>(Widen(Map8(V, Map)));
    else if constexpr (sizeof(OutT) == 1)
      return Map8(Narrow(SwapIf<Swap>(V)), Map);
    else
      return SwapIf<Swap>(V);
  }
  // Alpha takes the same width and byte-order changes as colour but never passes through the gamma
  // map.
  static OutT Alpha(InT V) {
    if constexpr (sizeof(InT) == 1 && sizeof(OutT) == 1)
      return V;
    else if constexpr (sizeof(InT) == 1)
      return SwapIf<Swap>(Widen(V));
    else if constexpr (sizeof(OutT) == 1)
      return Narrow(SwapIf<Swap>(V));
    else
      return SwapIf<Swap>(V);
  }
};

// OutSamples (3 or 4) is fixed at compile time, so the target's stride is a constant of the loop.
template <class InT, class OutT, bool Swap, bool Gamma, bool CopyAlpha, std::size_t OutSamples, class Src>
void RGBRow(const Src& S, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask,
            const std::uint8_t* Map) {
  using C = TRGBSample<InT, OutT, Swap, Gamma>;
  constexpr std::size_t TargetStride = OutSamples * sizeof(OutT);
  // When the target has four samples but CopyAlpha is false, the fourth sample of each pixel is
  // not written.
  ForSelected(Count, Mask, [&](std::size_t K, std::size_t I) {
    // All samples are read before any is written, so a row may be converted in place.
    const OutT S0 = C::Colour(S.Get(K, 0), Map);
    const OutT S1 = C::Colour(S.Get(K, 1), Map);
    const OutT S2 = C::Colour(S.Get(K, 2), Map);
    // Alpha is read from the source before the first store, keeping the read-all-then-write order
    // that in-place rows rely on.
    std::uint8_t* D = Target + I * TargetStride;
    if constexpr (CopyAlpha) {
      const OutT A = C::Alpha(S.Get(K, 3));
      Store<OutT>(D + 3 * sizeof(OutT), A);
    }
    Store<OutT>(D, S0);
    Store<OutT>(D + sizeof(OutT), S1);
    Store<OutT>(D + 2 * sizeof(OutT), S2);
  });
}

// Bytes per pixel when RGB rows go across unchanged: the same order (Exchange false), bits and
// samples, and no gamma at 8 bits or byte swap at 16; else 0.
std::size_t StraightPixelBytes(const TColorManager& M, bool Exchange) {
  // Only the input side's width and alpha are read here; the output side is compared against them.
  const unsigned Bits = M.InBits();
  const bool Alpha = M.InOptions().Contains(roAlpha);
  // Any width change, an exchange of red and blue, a width other than 8 or 16, or an alpha
  // mismatch rules the copy out.
  if (Exchange || Bits != M.OutBits() || (Bits != 8 && Bits != 16) ||
      Alpha != M.OutOptions().Contains(roAlpha))
    return 0;
  // Gamma only matters at 8 bits and byte swapping only at 16, so each width checks just its own
  // option.
  if (Bits == 8 ? M.OutOptions().Contains(roGamma) : M.InOptions().Contains(roSwapBytes)) return 0;
  // For example 16-bit RGBA gives 4 * 2 = 8 bytes and 8-bit RGB gives 3.
  return (Alpha ? 4 : 3) * (Bits / 8);
}

void RGBFamily(const TColorManager& M, TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
               std::uint8_t Mask, bool Exchange) {
  const unsigned InBits = M.InBits();
  const unsigned OutBits = M.OutBits();
  // Unsupported widths or an unusable source leave the target unchanged.
  if ((InBits != 8 && InBits != 16) || (OutBits != 8 && OutBits != 16) || !SourceUsable(Source, 3)) return;
  const bool InAlpha = M.InOptions().Contains(roAlpha);
  const bool OutAlpha = M.OutOptions().Contains(roAlpha);
  // A single pointer is interleaved; SourceUsable has already checked that a planar source has
  // three non-null planes.
  const bool Planar = Source.size() > 1;
  // A planar source copies alpha only when it carries the fourth plane.
  const bool CopyAlpha = InAlpha && OutAlpha && (!Planar || (Source.size() >= 4 && Source[3] != nullptr));
  // Taken from the input options; the generic loop only applies it where a side is 16 bits.
  const bool Swap = M.InOptions().Contains(roSwapBytes);
  // Without gamma the identity table is used, and its address later tells the fast paths that no
  // mapping is needed.
  const std::uint8_t* Map = M.OutOptions().Contains(roGamma) ? M.GammaMap().data() : IdentityMap.data();
  const std::size_t InSamples = InAlpha ? 4 : 3;
  const std::size_t OutSamples = OutAlpha ? 4 : 3;
  // Bytes per target pixel; in the straight copy this equals the source's stride, because samples
  // and widths match.
  const std::size_t TargetStride = OutSamples * (OutBits / 8);

  // Straight copy where source and target agree sample for sample.
  if (!Planar && Mask == 0xFF && StraightPixelBytes(M, Exchange) != 0) {
    // memmove allows Source and Target to be the same or overlapping buffers.
    if (Count > 0) std::memmove(Target, Source[0], std::size_t{Count} * TargetStride);
    return;
  }

  // The word and vector paths work only on unmasked 8-bit rows with no gamma.
  if (InBits == 8 && OutBits == 8 && Mask == 0xFF && Map == IdentityMap.data() && Count > 0) {
    // Exchange with matching sample counts is a pure byte permutation; the 4-byte form keeps alpha
    // in place.
    if (!Planar && Exchange && InSamples == OutSamples) {
      if (InSamples == 3)
        SwapRedBlue24(Source[0], Target, Count);
      else
        SwapRedBlue32(Source[0], Target, Count);
      return;
    }
    // Planar 8-bit RGB without alpha on either side can be interleaved directly.
    if (Planar && InSamples == 3 && OutSamples == 3) {
      const std::uint8_t* R = Source[0];
      const std::uint8_t* G = Source[1];
      const std::uint8_t* B = Source[2];
      const std::size_t Bytes = std::size_t{Count} * 3;
      // Interleave24 writes the target before reading later plane bytes, so any overlap sends the
      // row to the generic loop instead.
      if (Disjoint(R, Count, Target, Bytes) && Disjoint(G, Count, Target, Bytes) &&
          Disjoint(B, Count, Target, Bytes)) {
        if (Exchange)
          Interleave24(B, G, R, Target, Count);
        else
          Interleave24(R, G, B, Target, Count);
        return;
      }
    }
  }

  // Straight or exchanged order is applied by the source accessor, so RGBRow itself never swaps
  // red and blue.
  const int(&Order)[4] = Exchange ? ExchangedOrder : StraightOrder;
  // From here on the loop is specialised for the width pair, the layout and four flags, giving one
  // compiled loop per combination.
  WithSampleTypes(InBits, OutBits, [&]<class InT, class OutT>() {
    WithSource<InT>(Source, Planar, InSamples, Order, [&](const auto& S) {
      // Swapping only matters for 16-bit sides, gamma only where 8-bit colour values pass.
      const bool SwapUsed = Swap && (sizeof(InT) == 2 || sizeof(OutT) == 2);
      // With both sides 16 bits the map is never consulted, so it is dropped from the
      // instantiation.
      const bool GammaUsed = Map != IdentityMap.data() && !(sizeof(InT) == 2 && sizeof(OutT) == 2);
      // Each nested WithBool doubles the instantiations; the innermost call sees all flags as
      // constants.
      WithBool(SwapUsed, [&](auto Sw) {
        WithBool(GammaUsed, [&](auto Ga) {
          WithBool(CopyAlpha, [&](auto CA) {
            WithBool(OutAlpha, [&](auto OA) {
              RGBRow<InT, OutT, decltype(Sw)::value, decltype(Ga)::value, decltype(CA)::value,
                     decltype(OA)::value ? 4 : 3>(S, Target, Count, Mask, Map);
            });
          });
        });
      });
    });
  });
}

// Positions (in samples) of red and blue in a colour target.
struct TTargetOrder {
  // Sample index of red in the target; multiplied by the sample size to get a byte offset.
  std::size_t Red;
  std::size_t Blue;
};
// Green is always sample 1; only red and blue swap between the two orders.
constexpr TTargetOrder RGBOrder{0, 2};
constexpr TTargetOrder BGROrder{2, 0};

// ---- CMYK ----

template <class InT, class OutT> inline OutT CMYKValue(std::uint32_t X, std::uint32_t K) {
  // Each colour value is X + K - X * K / max, ink plus black less their overlap, turned into light
  // by subtracting from the maximum: 8-bit X 128 with K 0 gives 255 - 128 = 127, and K 255 gives 0
  // whatever X is.
  if constexpr (sizeof(InT) == 1) {
    // The signed cast lets Saturate clamp the result to 0..255.
    const std::uint8_t V = Saturate(255 - static_cast<std::int32_t>(X - X * K / 255 + K));
    if constexpr (sizeof(OutT) == 1)
      return V;
    else
      return Widen(V);
  } else {
    // The 16-bit ink is computed at full width; for 8-bit output it is narrowed before being
    // subtracted from 255, for 16-bit output it is subtracted from 65535.
    const std::uint32_t Ink = (X - X * K / 65535 + K) & 0xFFFF;
    if constexpr (sizeof(OutT) == 1)
      return Saturate(255 - static_cast<std::int32_t>(Narrow(Ink)));
    else
      return static_cast<std::uint16_t>((65535 - Ink) & 0xFFFF);
  }
}

void CMYKFamily(const TColorManager& M, TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                std::uint8_t Mask, TTargetOrder Order) {
  // An absent first pointer leaves nothing to read.
  if (Source.empty() || Source[0] == nullptr) return;
  // Four pointers mean planar data and all four must be non-null; any other count is read as
  // interleaved from the first pointer with four samples per pixel.
  const bool Planar = Source.size() == 4 && SourceUsable(Source, 4);
  // A four-pointer source with a null plane is refused rather than read as interleaved.
  if (Source.size() == 4 && !Planar) return;
  // The target stride counts the alpha sample, but no alpha is written; it stays as it was.
  const std::size_t OutSamples = M.OutOptions().Contains(roAlpha) ? 4 : 3;
  const bool Swap = M.InOptions().Contains(roSwapBytes);
  WithSampleTypes(M.InBits(), M.OutBits(), [&]<class InT, class OutT>() {
    const std::size_t TargetStride = OutSamples * sizeof(OutT);
    const std::size_t RedAt = Order.Red * sizeof(OutT);
    const std::size_t BlueAt = Order.Blue * sizeof(OutT);
    // The source always has four samples per pixel, C, M, Y and K in that order.
    WithSource<InT>(Source, Planar, 4, StraightOrder, [&](const auto& S) {
      ForSelected(Count, Mask, [&](std::size_t Kp, std::size_t I) {
        std::uint8_t* D = Target + I * TargetStride;
        // 16-bit samples stored most significant byte first are swapped like every other family's.
        auto Get = [&](int J) -> std::uint32_t {
          const std::uint32_t V = S.Get(Kp, J);
          // Only 16-bit samples are swapped; 8-bit sources ignore roSwapBytes.
          return sizeof(InT) == 2 && Swap ? ((V >> 8) | (V << 8)) & 0xFFFF : V;
        };
        // Black is read once and shared by all three colour values of the pixel.
        const std::uint32_t K = Get(3);
        const OutT Red = CMYKValue<InT, OutT>(Get(0), K);
        const OutT Green = CMYKValue<InT, OutT>(Get(1), K);
        const OutT Blue = CMYKValue<InT, OutT>(Get(2), K);
        Store<OutT>(D + RedAt, Red);
        // Green sits at sample 1 in both orders, so its offset is just one sample width.
        Store<OutT>(D + sizeof(OutT), Green);
        Store<OutT>(D + BlueAt, Blue);
      });
    });
  });
}

// ---- CIE L*a*b* ----

struct TRGB8 {
  // Intermediate result of LabToRGB, always 8 bits per channel whatever the target width.
  std::uint8_t R, G, B;
};

// Double precision is plenty here: the results are rounded to bytes.
inline std::uint8_t LabChannel(double V) {
  // Scales 0..1 to 0..255 with rounding; values outside are clamped, e.g. 1.2 gives 306, clamped
  // to 255.
  const double X = std::nearbyint(V * 255.0);
  return X < 0 ? 0 : X > 255 ? 255 : static_cast<std::uint8_t>(X);
}

// Lab goes to XYZ and then through a fixed 3x3 matrix to RGB; L below the threshold uses the
// linear branch, above it the cubic one.
inline TRGB8 LabToRGB(double L, double A, double B) {
  double X, Y, Z;
  // The two branches meet near this L, so the result does not jump where they change over.
  if (L < 7.9996) {
    Y = L / 903.3;
    X = Y + A / 3893.5;
    Z = Y - B / 1557.4;
  } else {
    const double T = (L + 16) / 116;
    const double Tx = T + A / 500;
    const double Tz = T - B / 200;
    X = Tx * Tx * Tx;
    Y = T * T * T;
    Z = Tz * Tz * Tz;
  }
  // The matrix output is linear in XYZ; rows give red, green and blue in that order before
  // rounding.
  return {LabChannel(2.998 * X - 1.458 * Y - 0.541 * Z), LabChannel(-0.952 * X + 1.893 * Y + 0.059 * Z),
          LabChannel(0.099 * X - 0.198 * Y + 1.099 * Z)};
}

void LabFamily(const TColorManager& M, TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
               std::uint8_t Mask, TTargetOrder Order) {
  // Needs one interleaved pointer or three planes for L, a and b.
  if (!SourceUsable(Source, 3)) return;
  const bool Planar = Source.size() > 1;
  // Options that change how 8-bit L and both widths' a and b are decoded.
  const bool L255 = M.InOptions().Contains(roLabL255);
  const bool UnsignedAB = M.InOptions().Contains(roLabUnsignedAB);
  const bool Swap = M.InOptions().Contains(roSwapBytes);
  const std::size_t OutSamples = M.OutOptions().Contains(roAlpha) ? 4 : 3;
  // Colour is always computed at 8 bits; 16-bit output widens it afterwards, so it carries no
  // extra precision.
  WithSampleTypes(M.InBits(), M.OutBits(), [&]<class InT, class OutT>() {
    const std::size_t TargetStride = OutSamples * sizeof(OutT);
    const std::size_t RedAt = Order.Red * sizeof(OutT);
    const std::size_t BlueAt = Order.Blue * sizeof(OutT);
    WithSource<InT>(Source, Planar, 3, StraightOrder, [&](const auto& S) {
      ForSelected(Count, Mask, [&](std::size_t K, std::size_t I) {
        double L, A, B;
        if constexpr (sizeof(InT) == 1) {
          // 8-bit L is taken as 0..100 directly unless roLabL255 is set.
          L = S.Get(K, 0);
          // With roLabL255 the byte spans 0..255: 255 / 2.55 gives L = 100.
          if (L255) L /= 2.55;
          if (UnsignedAB) {
            // Unsigned a and b are centred at 128: a byte of 138 gives +10.
            A = static_cast<int>(S.Get(K, 1)) - 128;
            B = static_cast<int>(S.Get(K, 2)) - 128;
          } else {
            // Signed bytes: 0xF6 reads as -10.
            A = static_cast<std::int8_t>(S.Get(K, 1));
            B = static_cast<std::int8_t>(S.Get(K, 2));
          }
        } else {
          // 16-bit samples: L spans 0..65535 for 0..100; a and b carry 8 fraction bits, signed
          // (or unsigned around 32768 with roLabUnsignedAB); big-endian words are swapped first.
          const std::uint16_t Lw = Swap ? Swap16(S.Get(K, 0)) : S.Get(K, 0);
          const std::uint16_t Aw = Swap ? Swap16(S.Get(K, 1)) : S.Get(K, 1);
          const std::uint16_t Bw = Swap ? Swap16(S.Get(K, 2)) : S.Get(K, 2);
          // 65535 gives L = 100, 32768 gives about 50.
          L = Lw * 100.0 / 65535.0;
          if (UnsignedAB) {
            // 32768 + 256 gives +1.0; values below 32768 are negative.
            A = (static_cast<int>(Aw) - 32768) / 256.0;
            B = (static_cast<int>(Bw) - 32768) / 256.0;
          } else {
            // Two's complement words divided by 256: 0xFF00 gives -1.0.
            A = static_cast<std::int16_t>(Aw) / 256.0;
            B = static_cast<std::int16_t>(Bw) / 256.0;
          }
        }
        // All three channels are computed before any store.
        const TRGB8 C = LabToRGB(L, A, B);
        std::uint8_t* D = Target + I * TargetStride;
        // 8-bit targets write bytes directly, with RedAt and BlueAt giving the channel order.
        if constexpr (sizeof(OutT) == 1) {
          D[RedAt] = C.R;
          D[1] = C.G;
          D[BlueAt] = C.B;
        } else {
          // Green sits at byte 2, the second 16-bit sample.
          Store<std::uint16_t>(D + RedAt, Widen(C.R));
          Store<std::uint16_t>(D + 2, Widen(C.G));
          Store<std::uint16_t>(D + BlueAt, Widen(C.B));
        }
      });
    });
  });
}

// ---- YCbCr and Photo YCC ----

inline std::uint16_t Clamp16(float V) {
  // Rounds first, so 65535.4 still fits while 65535.6 becomes 65536 and is clamped.
  const float X = std::nearbyint(V);
  if (!(X >= 0)) // negative, or not a number (weights that divide by zero)
    return 0;
  // The range check follows the NaN test, so the cast only ever sees 0..65535.
  return X > 65535 ? 65535 : static_cast<std::uint16_t>(X);
}

} // namespace

void TColorManager::YCCFamily(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask,
                              bool ToBGR, bool Photo) {
  // The table paths index with values 0..255, so the tables must hold exactly 256 entries before
  // anything is written.
  if (!SourceUsable(Source, 3) || FRedFromCr.size() != 256 || FBlueFromCb.size() != 256 ||
      FGreenFromCr.size() != 256 || FGreenFromCb.size() != 256)
    return;
  // Planar needs three non-null planes, which SourceUsable checked above.
  const bool Planar = Source.size() > 1;
  const TTargetOrder Order = ToBGR ? BGROrder : RGBOrder;
  const std::size_t OutSamples = FOutOptions.Contains(roAlpha) ? 4 : 3;
  // Raw table pointers for the inner loop; the lookups are not range-checked, the size test above
  // provides the bound.
  const std::int32_t* RedCr = FRedFromCr.data();
  const std::int32_t* BlueCb = FBlueFromCb.data();
  const std::int32_t* GreenCr = FGreenFromCr.data();
  const std::int32_t* GreenCb = FGreenFromCb.data();
  // The 16-to-16 pair uses a floating-point formula; every other pair narrows to 8 bits and uses
  // the tables.
  WithSampleTypes(FInBits, FOutBits, [&]<class InT, class OutT>() {
    const std::size_t TargetStride = OutSamples * sizeof(OutT);
    const std::size_t RedAt = Order.Red * sizeof(OutT);
    const std::size_t BlueAt = Order.Blue * sizeof(OutT);
    WithSource<InT>(Source, Planar, 3, StraightOrder, [&](const auto& S) {
      // Chosen at compile time; the float path only exists for 16-bit on both sides.
      if constexpr (sizeof(InT) == 2 && sizeof(OutT) == 2) {
        // Photo YCC: luma is scaled by 1.3584 and both chroma values are taken relative to their
        // own centres before the fixed matrix is applied.
        if (Photo) {
          ForSelected(Count, Mask, [&](std::size_t K, std::size_t I) {
            // The float products are rounded and clamped by Clamp16, so results outside 0..65535
            // saturate.
            const float Y = S.Get(K, 0) * 1.3584f;
            const float C1 = static_cast<float>(S.Get(K, 1)) - 40092.0f;
            const float C2 = static_cast<float>(S.Get(K, 2)) - 35209.0f;
            std::uint8_t* D = Target + I * TargetStride;
            Store<std::uint16_t>(D + BlueAt, Clamp16(2.2179f * C1 + Y));
            Store<std::uint16_t>(D + 2, Clamp16(Y - 0.9271435f * C2 - 0.4302726f * C1));
            Store<std::uint16_t>(D + RedAt, Clamp16(1.8215f * C2 + Y));
          });
        } else {
          // YCbCr at full precision: chroma neutral at 32768, factors from the luma weights.
          const float CrR = FCrR, CrG = FCrG, CbB = FCbB, CbG = FCbG;
          // Neutral chroma leaves grey unchanged: Y 30000 with Cb = Cr = 32768 gives 30000 on all
          // three channels.
          ForSelected(Count, Mask, [&](std::size_t K, std::size_t I) {
            const float Y = S.Get(K, 0);
            const float Cb = static_cast<float>(S.Get(K, 1)) - 32768.0f;
            const float Cr = static_cast<float>(S.Get(K, 2)) - 32768.0f;
            std::uint8_t* D = Target + I * TargetStride;
            Store<std::uint16_t>(D + BlueAt, Clamp16(Y + CbB * Cb));
            Store<std::uint16_t>(D + 2, Clamp16(Y - CbG * Cb - CrG * Cr));
            Store<std::uint16_t>(D + RedAt, Clamp16(Y + CrR * Cr));
          });
        }
      } else {
        // Covers 8-to-8, 8-to-16 and 16-to-8; 16-bit input is first narrowed so that every value
        // can index the 256-entry tables.
        ForSelected(Count, Mask, [&](std::size_t K, std::size_t I) {
          std::int32_t Y, C1, C2;
          if constexpr (sizeof(InT) == 1) {
            Y = S.Get(K, 0);
            C1 = S.Get(K, 1);
            C2 = S.Get(K, 2);
          } else {
            // Narrowing rounds down, e.g. 32768 becomes 127.
            Y = Narrow(S.Get(K, 0));
            C1 = Narrow(S.Get(K, 1));
            C2 = Narrow(S.Get(K, 2));
          }
          // Each channel adds table offsets to Y and clamps to a byte: Y 100 with an offset of
          // -120 gives 0.
          const std::uint8_t B = Saturate(Y + BlueCb[C1]);
          const std::uint8_t G = Saturate(Y + GreenCb[C1] + GreenCr[C2]);
          const std::uint8_t R = Saturate(Y + RedCr[C2]);
          // Targets of 16 bits receive the 8-bit result widened, so 255 becomes 65535.
          std::uint8_t* D = Target + I * TargetStride;
          if constexpr (sizeof(OutT) == 1) {
            D[BlueAt] = B;
            D[1] = G;
            D[RedAt] = R;
          } else {
            Store<std::uint16_t>(D + BlueAt, Widen(B));
            Store<std::uint16_t>(D + 2, Widen(G));
            Store<std::uint16_t>(D + RedAt, Widen(R));
          }
        });
      }
    });
  });
}

// Packed indexed or gray rows of 1, 2, 4 or 8 bits per pixel; any other width leaves the target
// unchanged.
void TColorManager::RowIndexedPacked(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                     std::uint8_t Mask) {
  if (Source.empty() || Source[0] == nullptr) return;
  const unsigned InB = FInBits;
  const unsigned OutB = FOutBits;
  auto Packed = [](unsigned B) { return B == 1 || B == 2 || B == 4 || B == 8; };
  // Both widths must be packed widths before anything is copied or rescaled.
  if (!Packed(InB) || !Packed(OutB)) return;
  // Same width and every pixel selected: the packed bytes are copied unchanged.
  if (InB == OutB && Mask == 0xFF) {
    // Byte count rounds up: 4 bits for 5 pixels is (20 + 7) / 8 = 3 bytes, so trailing bits in the
    // last byte are copied too.
    std::memmove(Target, Source[0], (std::size_t{InB} * Count + 7) / 8);
    return;
  }
  // Both widths become template constants, giving one loop per pair out of sixteen.
  WithPackedBits(InB, [&](auto I) {
    WithPackedBits(OutB, [&](auto O) {
      IndexedPackedRow<decltype(I)::value, decltype(O)::value>(Source[0], Target, Count, Mask);
    });
  });
}

// 16-bit indexed or gray samples to 16 bits, with an optional byte swap.
void TColorManager::RowIndexed16To16(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                     std::uint8_t Mask) {
  if (Source.empty() || Source[0] == nullptr) return;
  const std::uint8_t* Src = Source[0];
  // With byte swapping every selected word is swapped; otherwise the bytes move as they are.
  if (FInOptions.Contains(roSwapBytes)) {
    ForSelected(Count, Mask, [&](std::size_t K, std::size_t I) {
      Store<std::uint16_t>(Target + 2 * I, Swap16(Load<std::uint16_t>(Src + 2 * K)));
    });
  } else if (Mask == 0xFF) {
    // Unmasked copy of Count words; memmove allows the buffers to overlap.
    std::memmove(Target, Src, std::size_t{Count} * 2);
  } else {
    ForSelected(Count, Mask,
                [&](std::size_t K, std::size_t I) { std::memcpy(Target + 2 * I, Src + 2 * K, 2); });
  }
}

// Reduces 16-bit samples to a packed width of 1, 2, 4 or 8 bits; other output widths leave the
// target unchanged.
void TColorManager::RowIndexed16ToPacked(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                         std::uint8_t Mask) {
  // Also refuses input that is not 16 bits wide.
  if (Source.empty() || Source[0] == nullptr || FInBits != 16) return;
  const std::uint8_t* Src = Source[0];
  WithPackedBits(FOutBits, [&](auto O) {
    constexpr unsigned OutB = decltype(O)::value;
    constexpr std::uint32_t T = (1u << OutB) - 1;
    WithBool(FInOptions.Contains(roSwapBytes), [&](auto Sw) {
      ForSelected(Count, Mask, [&](std::size_t K, std::size_t I) {
        const std::uint32_t V = SwapIf<decltype(Sw)::value>(Load<std::uint16_t>(Src + 2 * K));
        // Rounds down: 32768 to 4 bits is 32768 * 15 / 65535 = 7, and only 65535 reaches 15.
        PutField<OutB>(Target, I, V * T / 65535);
      });
    });
  });
}

// Expands packed 1-, 2-, 4- or 8-bit values to 16-bit words.
void TColorManager::RowIndexedPackedTo16(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                         std::uint8_t Mask) {
  if (Source.empty() || Source[0] == nullptr || FOutBits != 16) return;
  const std::uint8_t* Src = Source[0];
  WithPackedBits(FInBits, [&](auto In) {
    constexpr unsigned InB = decltype(In)::value;
    constexpr std::uint32_t S = (1u << InB) - 1;
    WithBool(FInOptions.Contains(roSwapBytes), [&](auto Sw) {
      ForSelected(Count, Mask, [&](std::size_t K, std::size_t I) {
        // Scales to the full 16-bit range: 4-bit 15 gives 65535 and 1 gives 4369.
        const std::uint32_t V = GetField<InB>(Src, K) * 65535 / S;
        // Each stored word has its bytes exchanged when roSwapBytes is set in the input options.
        Store<std::uint16_t>(Target + 2 * I, SwapIf<decltype(Sw)::value>(static_cast<std::uint16_t>(V)));
      });
    });
  });
}

// Gray rows of 8 or 16 bits, with an optional alpha sample in the source that is skipped; the
// target gets one sample per pixel.
void TColorManager::RowGrayWide(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                std::uint8_t Mask) {
  if (Source.empty() || Source[0] == nullptr) return;
  const std::uint8_t* Src = Source[0];
  // With alpha each source pixel has two samples, and only the first (gray) is read.
  const std::size_t InSamples = FInOptions.Contains(roAlpha) ? 2 : 1;
  const bool Swap = FInOptions.Contains(roSwapBytes);
  WithSampleTypes(FInBits, FOutBits, [&]<class InT, class OutT>() {
    const std::size_t Stride = InSamples * sizeof(InT);
    // A copy is possible only with equal widths, no alpha to drop, every pixel selected and no
    // 16-bit swap.
    if (sizeof(InT) == sizeof(OutT) && InSamples == 1 && Mask == 0xFF && (sizeof(InT) == 1 || !Swap)) {
      std::memmove(Target, Src, std::size_t{Count} * sizeof(OutT));
      return;
    }
    WithBool(Swap, [&](auto Sw) {
      constexpr bool DoSwap = decltype(Sw)::value;
      ForSelected(Count, Mask, [&](std::size_t K, std::size_t I) {
        // Pixel K's gray sample starts at K * Stride, stepping over the alpha sample when present.
        const InT V = Load<InT>(Src + K * Stride);
        OutT Out;
        if constexpr (sizeof(InT) == 1 && sizeof(OutT) == 1)
          Out = V;
        else if constexpr (sizeof(InT) == 1)
          Out = Widen(V);
        else if constexpr (sizeof(OutT) == 1)
          Out = Narrow(SwapIf<DoSwap>(V));
        else
          Out = SwapIf<DoSwap>(V);
        // Target pixels are packed tightly at one sample each, alpha never included.
        Store<OutT>(Target + I * sizeof(OutT), Out);
      });
    });
  });
}

// Reports how many bytes per pixel a row copies unchanged, or 0 when rows are converted.
std::size_t TColorManager::CopiedPixelBytes() {
  // A stale setting is resolved first, so the converter compared below matches the current
  // options.
  if (FStale) ChooseConverter();
  // Only the two routines that keep red and blue in place can copy straight; all others report 0.
  if (FRowConverter != &TColorManager::RowRGBToRGB && FRowConverter != &TColorManager::RowBGRToBGR) return 0;
  // Exchange is false because both accepted routines keep the sample order.
  return StraightPixelBytes(*this, false);
}

// Same order on both sides: the sample order is kept.
void TColorManager::RowRGBToRGB(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                std::uint8_t Mask) {
  RGBFamily(*this, Source, Target, Count, Mask, false);
}

// Red and blue swap places.
void TColorManager::RowRGBToBGR(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                std::uint8_t Mask) {
  RGBFamily(*this, Source, Target, Count, Mask, true);
}

// Same exchange as RGB to BGR: swapping first and third samples is its own inverse.
void TColorManager::RowBGRToRGB(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                std::uint8_t Mask) {
  RGBFamily(*this, Source, Target, Count, Mask, true);
}

// Same order on both sides, handled exactly like RGB to RGB.
void TColorManager::RowBGRToBGR(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                std::uint8_t Mask) {
  RGBFamily(*this, Source, Target, Count, Mask, false);
}

// CMYK to red-green-blue order.
void TColorManager::RowCMYKToRGB(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                 std::uint8_t Mask) {
  CMYKFamily(*this, Source, Target, Count, Mask, RGBOrder);
}

void TColorManager::RowCMYKToBGR(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                 std::uint8_t Mask) {
  CMYKFamily(*this, Source, Target, Count, Mask, BGROrder);
}

// Lab to red-green-blue order.
void TColorManager::RowLabToRGB(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                std::uint8_t Mask) {
  LabFamily(*this, Source, Target, Count, Mask, RGBOrder);
}

void TColorManager::RowLabToBGR(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                std::uint8_t Mask) {
  LabFamily(*this, Source, Target, Count, Mask, BGROrder);
}

// YCbCr to red-green-blue order, without the Photo YCC formula.
void TColorManager::RowYCbCrToRGB(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                  std::uint8_t Mask) {
  YCCFamily(Source, Target, Count, Mask, false, false);
}

void TColorManager::RowYCbCrToBGR(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                  std::uint8_t Mask) {
  YCCFamily(Source, Target, Count, Mask, true, false);
}

// Photo YCC to red-green-blue order.
void TColorManager::RowPhotoYCCToRGB(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                     std::uint8_t Mask) {
  YCCFamily(Source, Target, Count, Mask, false, true);
}

void TColorManager::RowPhotoYCCToBGR(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count,
                                     std::uint8_t Mask) {
  YCCFamily(Source, Target, Count, Mask, true, true);
}

} // namespace pictoria
