/*
 * Decodes the run-length formats named in the header, and encodes Targa. Each DecodeBlock walks
 * control codes, and the shared helpers clamp every count to the bytes left on both the input and
 * the output side, so broken codes end early instead of overrunning. Targa, streaming PackBits and
 * PCX DecodeRow keep a packet cut at a block end in member fields and finish it on the next call.
 * Those blocks must therefore arrive in stream order, and BeginDecoding clears that state between
 * images.
 */
#include "compression/RunLength.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace pictoria {

namespace {

// Remaining bytes of a block, negative sizes counting as empty.
inline std::ptrdiff_t BlockSize(std::int32_t Size) {
  // A size of 0 or less makes End equal the start pointer, so the decode loops run zero times.
  return Size > 0 ? Size : 0;
}

inline std::ptrdiff_t Min3(std::ptrdiff_t A, std::ptrdiff_t B, std::ptrdiff_t C) {
  return std::min(A, std::min(B, C));
}

// Block copy and fill that accept empty blocks (whose pointers may be null).
inline void CopyBytes(std::uint8_t* Dest, const std::uint8_t* Source, std::ptrdiff_t Count) {
  // memcpy and memset with a null pointer are undefined even for a zero count, hence the guard for
  // empty blocks.
  if (Count > 0) std::memcpy(Dest, Source, static_cast<std::size_t>(Count));
}

inline void FillBytes(std::uint8_t* Dest, std::uint8_t Value, std::ptrdiff_t Count) {
  if (Count > 0) std::memset(Dest, Value, static_cast<std::size_t>(Count));
}

// Copies a literal of Count bytes, as far as the input and the output reach.
inline void CopyLiteral(const std::uint8_t*& In, const std::uint8_t* InEnd, std::uint8_t*& Out,
                        std::uint8_t* OutEnd, std::ptrdiff_t Count) {
  // Example: Count 10 with 4 output bytes and 6 input bytes left copies 4 and moves both pointers
  // by 4.
  const std::ptrdiff_t N = Min3(Count, OutEnd - Out, InEnd - In);
  CopyBytes(Out, In, N);
  In += N;
  Out += N;
}

// Writes the next input byte Count times, as far as the output reaches; false when no byte is left.
inline bool FillRun(const std::uint8_t*& In, const std::uint8_t* InEnd, std::uint8_t*& Out,
                    std::uint8_t* OutEnd, std::ptrdiff_t Count) {
  // No value byte left means nothing is written and In stays put; the callers stop decoding on
  // false.
  if (In >= InEnd) return false;
  const std::ptrdiff_t N = std::min(Count, OutEnd - Out);
  FillBytes(Out, *In++, N);
  Out += N;
  return true;
}

// Writes Count copies of a Size-byte pattern, doubling the written part with block copies.
void FillPattern(std::uint8_t* Dest, const std::uint8_t* Pattern, std::size_t Size, std::size_t Count) {
  if (Count == 0) return;
  if (Size == 1) {
    FillBytes(Dest, Pattern[0], Count);
    return;
  }
  // Each copy doubles the written part. Example: Size 3, Count 5 gives Total 15; Done goes 3, 6,
  // 12, then a last Chunk of 3 reaches 15. Chunk never exceeds Done, so source and target never
  // overlap.
  const std::size_t Total = Size * Count;
  CopyBytes(Dest, Pattern, Size);
  std::size_t Done = Size;
  while (Done < Total) {
    const std::size_t Chunk = std::min(Done, Total - Done);
    CopyBytes(Dest + Done, Dest, Chunk);
    Done += Chunk;
  }
}

// Bytes per Targa pixel for a decodable depth, 0 otherwise.
unsigned TargaPixelBytes(std::uint32_t DepthBits) {
  // 15- and 16-bit pixels share the 2-byte layout; any depth not listed makes DecodeBlock return
  // at once.
  switch (DepthBits) {
  case 8:
    return 1;
  case 15:
  case 16:
    return 2;
  case 24:
    return 3;
  case 32:
    return 4;
  default:
    return 0;
  }
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Targa

void TTargaRLEDecoder::BeginDecoding() {
  FPendingCount = 0;
  FPendingRun = false;
}

void TTargaRLEDecoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                                   std::int32_t UnpackedSize) {
  const std::ptrdiff_t P = TargaPixelBytes(FDepthBits);
  // Returns before Source is written back, so the caller sees no input consumed.
  if (P == 0) return;
  const std::uint8_t* In = Source;
  const std::uint8_t* const InEnd = In + BlockSize(PackedSize);
  std::uint8_t* Out = Dest;
  std::ptrdiff_t Remaining = BlockSize(UnpackedSize);

  // First the rest of a packet cut at the end of the previous block.
  if (FPendingCount > 0 && Remaining > 0) {
    std::ptrdiff_t N;
    // A pending run repeats the stored FRunPixel and needs no input; a pending raw packet copies
    // only whole pixels that are present.
    if (FPendingRun) {
      N = std::min<std::ptrdiff_t>(FPendingCount, Remaining);
      FillPattern(Out, FRunPixel.data(), P, N);
    } else {
      N = Min3(FPendingCount, Remaining, (InEnd - In) / P);
      CopyBytes(Out, In, N * P);
      In += N * P;
    }
    Out += N * P;
    Remaining -= N;
    FPendingCount -= static_cast<std::int32_t>(N);
  }

  // The loop ends as soon as a packet is cut, by output or input, leaving FPendingCount above 0
  // for the next call.
  while (Remaining > 0 && FPendingCount == 0 && In < InEnd) {
    const std::uint8_t Header = *In;
    // Low seven bits plus one give 1 to 128 pixels.
    const std::ptrdiff_t N = (Header & 0x7F) + 1;
    std::ptrdiff_t Done;
    if (Header & 0x80) {
      if (InEnd - In - 1 < P)
        break; // the run's pixel is not in this block; leave the packet for the next one
      CopyBytes(FRunPixel.data(), In + 1, P);
      In += 1 + P;
      Done = std::min(N, Remaining);
      FillPattern(Out, FRunPixel.data(), P, Done);
      FPendingRun = true;
    } else {
      ++In;
      // A trailing partial pixel is not copied. It stays at In and is read as the first bytes of
      // the pending raw packet next time.
      Done = Min3(N, Remaining, (InEnd - In) / P);
      CopyBytes(Out, In, Done * P);
      In += Done * P;
      FPendingRun = false;
    }
    Out += Done * P;
    Remaining -= Done;
    // Example: header 0x83 (run of 4) with Remaining 3 writes 3 pixels and leaves 1 pending.
    FPendingCount = static_cast<std::int32_t>(N - Done);
  }
  Source = In;
}

void TTargaRLEDecoder::EncodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t& FreeSize,
                                   std::int32_t Count) {
  // Depth maps to bytes by rounding: 8 gives 1, 15 and 16 give 2, 24 gives 3, 32 gives 4.
  const std::ptrdiff_t P = (FDepthBits + 1) / 8;
  if (P < 1 || P > 4) return;
  const std::uint8_t* In = Source;
  std::uint8_t* Out = Dest;
  std::ptrdiff_t Free = BlockSize(FreeSize);
  std::ptrdiff_t Remaining = BlockSize(Count);
  auto Same = [P](const std::uint8_t* A, const std::uint8_t* B) { return std::memcmp(A, B, P) == 0; };

  while (Remaining > 0) {
    // Pixels before the first pair of equal neighbours (the last pixel goes into a packet of its own).
    std::ptrdiff_t Raw = 1;
    // Raw stops at the first pixel equal to its neighbour, or one pixel before the end. Example: A
    // B C C gives Raw 2 for A and B, then a run of the two Cs.
    if (Remaining > 1) {
      Raw = 0;
      while (Raw < 128 && Raw + 1 < Remaining && !Same(In + Raw * P, In + (Raw + 1) * P))
        ++Raw;
    }
    if (Raw > 0) {
      // Stopping here leaves Source, Dest and FreeSize after the last whole packet written.
      if (1 + Raw * P > Free) break;
      *Out++ = static_cast<std::uint8_t>(Raw - 1);
      CopyBytes(Out, In, Raw * P);
      Out += Raw * P;
      In += Raw * P;
      Free -= 1 + Raw * P;
      Remaining -= Raw;
      continue;
    }
    std::ptrdiff_t Run = 1;
    // Counts the pixels equal to the first one, up to 128; only one copy of the pixel is stored.
    while (Run < 128 && Run < Remaining && Same(In, In + Run * P))
      ++Run;
    if (1 + P > Free) break;
    *Out++ = static_cast<std::uint8_t>((Run - 1) | 0x80);
    CopyBytes(Out, In, P);
    Out += P;
    In += Run * P;
    Free -= 1 + P;
    Remaining -= Run;
  }
  Source = In;
  Dest = Out;
  FreeSize = static_cast<std::int32_t>(Free);
}

// ---------------------------------------------------------------------------------------------------
// PackBits

void TPackbitsRLEDecoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest,
                                      std::int32_t PackedSize, std::int32_t UnpackedSize) {
  const std::uint8_t* In = Source;
  const std::uint8_t* const InEnd = In + BlockSize(PackedSize);
  std::uint8_t* Out = Dest;
  std::uint8_t* const OutEnd = Out + BlockSize(UnpackedSize);
  // Only a streaming decoder ever sets FPendingCount, so this branch is skipped otherwise.
  if (FPendingCount > 0) {
    const std::ptrdiff_t N =
        FPendingRun ? std::min(FPendingCount, OutEnd - Out) : Min3(FPendingCount, OutEnd - Out, InEnd - In);
    if (FPendingRun) {
      FillBytes(Out, FPendingValue, N);
    } else {
      CopyBytes(Out, In, N);
      In += N;
    }
    Out += N;
    FPendingCount -= N;
  }
  while (Out < OutEnd && In < InEnd) {
    const auto Control = static_cast<std::int8_t>(*In++);
    // -128 is a no-op control byte and is skipped.
    if (Control == -128) continue;
    // Example: Control 5 copies 6 literal bytes; Control -3 repeats the next byte 4 times.
    const std::ptrdiff_t Count = Control >= 0 ? Control + 1 : 1 - Control;
    std::ptrdiff_t N;
    if (Control >= 0) {
      N = Min3(Count, OutEnd - Out, InEnd - In);
      CopyBytes(Out, In, N);
      In += N;
    } else {
      if (In >= InEnd) break;
      FPendingValue = *In++;
      N = std::min(Count, OutEnd - Out);
      FillBytes(Out, FPendingValue, N);
    }
    Out += N;
    // A packet is carried over only when the output block cut it; one cut by the end of the input
    // is dropped.
    if (FStreaming && N < Count && Out == OutEnd) {
      FPendingCount = Count - N;
      FPendingRun = Control < 0;
    }
  }
  // A non-streaming decoder leaves both pointers as they were, so each block starts afresh from
  // the caller's view.
  if (FStreaming) {
    Source = In;
    Dest = Out;
  }
}

// ---------------------------------------------------------------------------------------------------
// PCX

void TPCXRLEDecoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                                 std::int32_t UnpackedSize) {
  const std::uint8_t* In = Source;
  const std::uint8_t* const InEnd = In + BlockSize(PackedSize);
  std::uint8_t* Out = Dest;
  std::uint8_t* const OutEnd = Out + BlockSize(UnpackedSize);
  while (Out < OutEnd && In < InEnd) {
    const std::uint8_t C = *In++;
    // Bytes from 0xC0 up are counts in their low six bits (0 to 63) for the next byte; a count of
    // 0 still uses up that value byte.
    if (C < 0xC0)
      *Out++ = C;
    else if (!FillRun(In, InEnd, Out, OutEnd, C & 0x3F))
      break;
  }
}

std::size_t TPCXRLEDecoder::DecodeRow(const std::uint8_t*& Source, const std::uint8_t* SourceEnd,
                                      std::uint8_t* Dest, std::size_t Count) {
  // First finishes a run left over from the previous row, with the value stored at that time.
  std::size_t Done = std::min(FPendingCount, Count);
  FillBytes(Dest, FPendingValue, Done);
  FPendingCount -= Done;
  const std::uint8_t* In = Source;
  while (Done < Count && In < SourceEnd) {
    const std::uint8_t C = *In++;
    if (C < 0xC0) {
      Dest[Done++] = C;
      continue;
    }
    // A count byte with no value byte after it ends the row, with Source just past the count byte.
    if (In >= SourceEnd) break;
    const std::size_t Run = C & 0x3F;
    const std::size_t N = std::min(Run, Count - Done);
    FPendingValue = *In++;
    FillBytes(Dest + Done, FPendingValue, N);
    Done += N;
    // The part of the run past this row's end is saved and written at the start of the next row.
    FPendingCount = Run - N;
  }
  Source = In;
  return Done;
}

// ---------------------------------------------------------------------------------------------------
// SGI

void TSGIRLEDecoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                                 std::int32_t UnpackedSize) {
  const std::uint8_t* In = Source;
  const std::uint8_t* const InEnd = In + BlockSize(PackedSize);
  std::uint8_t* Out = Dest;
  // In 16-bit lines each control and value is a big-endian word, and UnpackedSize counts words, so
  // the output end is twice as far in bytes.
  if (FSampleWidthBits == 16) {
    std::uint8_t* const OutEnd = Out + 2 * BlockSize(UnpackedSize);
    while (Out < OutEnd && InEnd - In >= 2) {
      const unsigned Control = (unsigned(In[0]) << 8) | In[1];
      In += 2;
      const std::ptrdiff_t N = Control & 0x7F;
      // A count of 0 ends the scan line.
      if (N == 0) break;
      if (Control & 0x80) {
        const std::ptrdiff_t Words = Min3(N, (OutEnd - Out) / 2, (InEnd - In) / 2);
        CopyBytes(Out, In, Words * 2);
        Out += Words * 2;
        In += Words * 2;
      } else {
        // A run needs its whole 2-byte value word present, or decoding stops.
        if (InEnd - In < 2) break;
        const std::ptrdiff_t Words = std::min<std::ptrdiff_t>(N, (OutEnd - Out) / 2);
        // The value word is repeated byte for byte, so the samples keep their file byte order.
        FillPattern(Out, In, 2, Words);
        Out += Words * 2;
        In += 2;
      }
    }
    return;
  }
  std::uint8_t* const OutEnd = Out + BlockSize(UnpackedSize);
  while (Out < OutEnd && In < InEnd) {
    const std::uint8_t Control = *In++;
    const std::ptrdiff_t N = Control & 0x7F;
    if (N == 0) break;
    if (Control & 0x80)
      CopyLiteral(In, InEnd, Out, OutEnd, N);
    else if (!FillRun(In, InEnd, Out, OutEnd, N))
      break;
  }
}

// ---------------------------------------------------------------------------------------------------
// Dr. Halo CUT

void TCUTRLEDecoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                                 std::int32_t UnpackedSize) {
  const std::uint8_t* In = Source;
  const std::uint8_t* const InEnd = In + BlockSize(PackedSize);
  std::uint8_t* Out = Dest;
  std::uint8_t* const OutEnd = Out + BlockSize(UnpackedSize);
  // Skipped even when fewer than 2 bytes are present; the clamp keeps In within the block.
  In += std::min<std::ptrdiff_t>(2, InEnd - In); // the line's length word
  // Follow the codes to the terminator even once the output is full, so Source lands on the next line.
  while (In < InEnd) {
    const std::uint8_t Control = *In++;
    if (Control == 0) break;
    const std::ptrdiff_t N = Control & 0x7F;
    if (Control & 0x80) {
      // High bit set means a run: N copies of the next byte.
      if (!FillRun(In, InEnd, Out, OutEnd, N)) break;
    } else {
      const std::ptrdiff_t Available = std::min<std::ptrdiff_t>(N, InEnd - In);
      const std::ptrdiff_t Count = std::min<std::ptrdiff_t>(Available, OutEnd - Out);
      CopyBytes(Out, In, Count);
      Out += Count;
      // In moves past every literal byte present even when the output is full, so the codes stay
      // in step up to the terminating zero.
      In += Available;
    }
  }
  Source = In;
}

// ---------------------------------------------------------------------------------------------------
// Paint Shop Pro

void TPSPRLEDecoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                                 std::int32_t UnpackedSize) {
  const std::uint8_t* In = Source;
  const std::uint8_t* const InEnd = In + BlockSize(PackedSize);
  std::uint8_t* Out = Dest;
  std::uint8_t* const OutEnd = Out + BlockSize(UnpackedSize);
  while (Out < OutEnd && In < InEnd) {
    const std::uint8_t C = *In++;
    // Below 0x80 the byte is a literal count, where 0 copies nothing; from 0x80 up it is a run of
    // C - 0x80 copies.
    if (C < 0x80)
      CopyLiteral(In, InEnd, Out, OutEnd, C);
    else if (!FillRun(In, InEnd, Out, OutEnd, C - 0x80))
      break;
  }
}

// ---------------------------------------------------------------------------------------------------
// Wavefront RLA

void TRLADecoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                              std::int32_t UnpackedSize) {
  const std::uint8_t* In = Source;
  const std::uint8_t* const InEnd = In + BlockSize(PackedSize);
  std::uint8_t* Out = Dest;
  std::uint8_t* const OutEnd = Out + BlockSize(UnpackedSize);
  while (Out < OutEnd && In < InEnd) {
    const auto C = static_cast<std::int8_t>(*In++);
    // Example: C = -3 copies 3 literal bytes; C = 2 repeats the next byte 3 times.
    if (C < 0)
      CopyLiteral(In, InEnd, Out, OutEnd, -C);
    else if (!FillRun(In, InEnd, Out, OutEnd, C + 1))
      break;
  }
}

} // namespace pictoria
