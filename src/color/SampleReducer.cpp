/*
 * Turns samples of any supported width and kind into 8-bit bytes. Configure fixes the width, kind,
 * byte order and scaling; it must run before Reduce, because integer samples of up to 16 bits are
 * read through the FTable it fills. Wider integers are scaled one at a time. Floats are decoded
 * from their bit layout, clamped, and optionally sRGB-encoded through a shared table.
 * UnpremultiplyRow then works separately on the finished 8-bit pixels.
 */
#include "color/SampleReducer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace pictoria {

namespace {

// Builds the value from the byte order: big-endian takes P[0] as the highest byte, little-endian
// takes P[Bytes - 1].
std::uint32_t LoadUnsigned(const std::uint8_t* P, unsigned Bytes, bool BigEndian) {
  std::uint32_t V = 0;
  for (unsigned i = 0; i < Bytes; ++i)
    V |= std::uint32_t(P[BigEndian ? i : Bytes - 1 - i]) << (8 * (Bytes - 1 - i));
  return V;
}

// Subnormals are Mantissa · 2^-24, and normal values are (Mantissa + 1024) · 2^(Exponent - 25).
// For example, 0x3C00 has exponent 15, giving 1024 · 2^-10 = 1.0.
float HalfToFloat(std::uint32_t H) {
  const std::uint32_t Exponent = (H >> 10) & 0x1F, Mantissa = H & 0x3FF;
  float V;
  if (Exponent == 0)
    V = std::ldexp(static_cast<float>(Mantissa), -24);
  else if (Exponent == 31)
    V = Mantissa ? NAN : INFINITY;
  else
    V = std::ldexp(static_cast<float>(Mantissa + 1024), static_cast<int>(Exponent) - 25);
  return H & 0x8000 ? -V : V;
}

// The 24-bit float of image files: sign, 7 exponent bits (bias 63), 16 mantissa bits.
float Float24ToFloat(std::uint32_t F) {
  // Same scheme as the half decoder: exponent 63 with mantissa 0 gives 65536 · 2^-16 = 1.0.
  const std::uint32_t Exponent = (F >> 16) & 0x7F, Mantissa = F & 0xFFFF;
  float V;
  if (Exponent == 0)
    V = std::ldexp(static_cast<float>(Mantissa), 1 - 63 - 16);
  else if (Exponent == 127)
    V = Mantissa ? NAN : INFINITY;
  else
    V = std::ldexp(static_cast<float>(Mantissa + 65536), static_cast<int>(Exponent) - 63 - 16);
  return F & 0x800000 ? -V : V;
}

constexpr std::uint32_t LinearSteps = 65535;

// sRGB encoding of linear values 0..1 in LinearSteps steps, built once and read-only.
const std::array<std::uint8_t, LinearSteps + 1>& EncodedTable() {
  static const std::array<std::uint8_t, LinearSteps + 1> Table = [] {
    std::array<std::uint8_t, LinearSteps + 1> T{};
    for (std::uint32_t i = 0; i <= LinearSteps; ++i) {
      const double L = double(i) / LinearSteps;
      const double E = L <= 0.0031308 ? 12.92 * L : 1.055 * std::pow(L, 1 / 2.4) - 0.055;
      T[i] = static_cast<std::uint8_t>(std::lround(std::clamp(E, 0.0, 1.0) * 255));
    }
    return T;
  }();
  return Table;
}

// Clamps to 0..1 (NaN gives 0) and rounds to a byte.
inline std::uint8_t FloatByte(double V, bool Linear) {
  // Written as !(V > 0) so that NaN, zero and negatives all give 0.
  if (!(V > 0)) return 0;
  if (V >= 1) return 255;
  // V lies below 1 here, so the rounded index stays within 0 ... 65535.
  if (Linear) return EncodedTable()[static_cast<std::uint32_t>(V * LinearSteps + 0.5)];
  return static_cast<std::uint8_t>(V * 255 + 0.5);
}

// An integer sample (its bits, sign-extended when Signed) scaled to a byte.
std::uint8_t IntegerByte(std::uint32_t Raw, unsigned Bits, bool Signed, bool Scaled) {
  // Negative samples give 0. Scaling rounds to nearest: for 4 bits, Raw 8 gives (8·510 + 15) / 30
  // = 136. For 8-bit signed samples, Raw 0xFF is -1 and gives 0, while 127 gives 255.
  std::int64_t V = Raw, Max = (std::int64_t(1) << Bits) - 1;
  if (Signed) {
    if (Raw >> (Bits - 1) & 1) V -= std::int64_t(1) << Bits;
    Max >>= 1;
  }
  if (V <= 0) return 0;
  if (!Scaled) return static_cast<std::uint8_t>(std::min<std::int64_t>(V, 255));
  return static_cast<std::uint8_t>((V * 255 * 2 + Max) / (2 * Max));
}

} // namespace

bool TSampleReducer::Supported(unsigned Bits, TSampleFormat Format) {
  switch (Format) {
  case sfUnsigned:
    return (Bits >= 1 && Bits <= 16) || Bits == 24 || Bits == 32;
  case sfSigned:
    return (Bits >= 2 && Bits <= 16) || Bits == 24 || Bits == 32;
  case sfFloat:
    return Bits == 16 || Bits == 24 || Bits == 32 || Bits == 64;
  }
  return false;
}

void TSampleReducer::Configure(unsigned Bits, TSampleFormat Format, bool BigEndian, bool Scaled,
                               bool Linear) {
  FBits = Bits;
  FFormat = Format;
  FBigEndian = BigEndian;
  FScaled = Scaled;
  FLinear = Linear;
  FTable.clear();
  // One byte per possible sample value, so 16 bits cost 65536 entries. Samples of 24 and 32 bits
  // skip the table and are scaled per sample in Reduce.
  if (Format != sfFloat && Bits <= 16) {
    FTable.resize(std::size_t(1) << Bits);
    for (std::uint32_t v = 0; v < FTable.size(); ++v)
      FTable[v] = IntegerByte(v, Bits, Format == sfSigned, Scaled);
  }
  // Builds the encoding table during Configure rather than on the first Reduce.
  if (Format == sfFloat && Linear) EncodedTable();
}

void TSampleReducer::Reduce(const std::uint8_t* Source, std::uint8_t* Target, std::size_t Count) const {
  if (FFormat == sfFloat) {
    const unsigned Bytes = FBits / 8;
    for (std::size_t i = 0; i < Count; ++i, Source += Bytes) {
      double V;
      if (FBits == 64) {
        // The high 32-bit half sits at byte 0 in big-endian order and at byte 4 in little-endian
        // order.
        const std::uint64_t High = LoadUnsigned(Source + (FBigEndian ? 0 : 4), 4, FBigEndian);
        const std::uint64_t Low = LoadUnsigned(Source + (FBigEndian ? 4 : 0), 4, FBigEndian);
        V = std::bit_cast<double>(High << 32 | Low);
      } else {
        const std::uint32_t Raw = LoadUnsigned(Source, Bytes, FBigEndian);
        V = FBits == 32 ? std::bit_cast<float>(Raw) : FBits == 24 ? Float24ToFloat(Raw) : HalfToFloat(Raw);
      }
      Target[i] = FloatByte(V, FLinear);
    }
    return;
  }
  if (FBits == 8) {
    for (std::size_t i = 0; i < Count; ++i)
      Target[i] = FTable[Source[i]];
  } else if (FBits == 16) {
    for (std::size_t i = 0; i < Count; ++i, Source += 2)
      Target[i] = FTable[FBigEndian ? std::uint32_t(Source[0]) << 8 | Source[1]
                                    : std::uint32_t(Source[1]) << 8 | Source[0]];
  } else if (FBits == 24 || FBits == 32) {
    const unsigned Bytes = FBits / 8;
    for (std::size_t i = 0; i < Count; ++i, Source += Bytes)
      Target[i] = IntegerByte(LoadUnsigned(Source, Bytes, FBigEndian), FBits, FFormat == sfSigned, FScaled);
  } else {
    // Packed samples: a bit stream, most significant bit first.
    std::uint32_t Held = 0;
    unsigned HeldBits = 0;
    const std::uint32_t Mask = (std::uint32_t(1) << FBits) - 1;
    for (std::size_t i = 0; i < Count; ++i) {
      while (HeldBits < FBits) {
        Held = Held << 8 | *Source++;
        HeldBits += 8;
      }
      HeldBits -= FBits;
      Target[i] = FTable[(Held >> HeldBits) & Mask];
      Held &= (std::uint32_t(1) << HeldBits) - 1;
    }
  }
}

void UnpremultiplyRow(std::uint8_t* Row, std::size_t Count, std::size_t Stride) {
  for (std::size_t i = 0; i < Count; ++i, Row += Stride) {
    const std::uint32_t A = Row[3];
    // Alpha 0 would divide by zero, and alpha 255 changes nothing. For example, colour 64 at alpha
    // 128 gives (64·510 + 128) / 256 = 128.
    if (A == 0 || A == 255) continue;
    for (int c = 0; c < 3; ++c)
      Row[c] = static_cast<std::uint8_t>(std::min<std::uint32_t>((Row[c] * 255u * 2 + A) / (2 * A), 255));
  }
}

} // namespace pictoria
