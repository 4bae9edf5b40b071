#include "gif/GIFLZW.h"

#include "gif/GIFImage.h"
#include "platform/ByteOrder.h"
#include "platform/Limits.h"
#include "platform/ScopeExit.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace pictoria {

namespace {

constexpr int TableSize = 4096;
constexpr int StackSize = 8192;

// The state of one decoding run: dictionary, output stack and the sub-block bit buffer.
class TLZWDecoder {
public:
  TLZWDecoder(TGIFSubImage& Frame, TStream& Stream, int MinCodeSize)
      : FFrame(Frame), FStream(Stream), FMinCodeSize(MinCodeSize), FCodeWidth(MinCodeSize + 1),
        FClearCode(1 << MinCodeSize), FEndCode(FClearCode + 1), FGrowthLimit(2 * FClearCode),
        FNextFree(FClearCode + 2) {}

  // The next pixel value, or -1 (input ended without the end code) or -2 (end code read).
  int NextPixel() {
    if (FStackCount > 0) return FStack[--FStackCount];
    return DecodeNext();
  }

  // Stores up to Count pixels, each as its low 8 bits, as Count calls of NextPixel would; returns how
  // many were stored (fewer when the data ends).
  std::size_t Produce(std::uint8_t* Out, std::size_t Count) {
    std::size_t n = 0;
    while (n < Count) {
      if (FStackCount > 0) {
        // The stack is popped through locals: stores to Out may alias any member.
        const int k = static_cast<int>(std::min<std::size_t>(std::size_t(FStackCount), Count - n));
        const std::int32_t* Top = FStack + FStackCount;
        for (int i = 1; i <= k; ++i)
          Out[n++] = static_cast<std::uint8_t>(Top[-i]);
        FStackCount -= k;
        continue;
      }
      int Value = DecodeNext();
      if (Value < 0) break;
      Out[n++] = static_cast<std::uint8_t>(Value);
    }
    return n;
  }

  // Skips what is left of the image data up to and including its terminator.
  void SkipRest() {
    if (FTerminatorSeen) return;
    std::uint8_t Size;
    while (FStream.Read(&Size, 1) == 1 && Size != 0)
      FStream.Seek(Size, soCurrent);
    FTerminatorSeen = true;
  }

private:
  int DecodeNext();
  int ReadCode(int Width);
  void Push(int Value) {
    // Only a prefix cycle can fill the stack: a genuine string is at most 4096 entries long.
    if (FStackCount >= StackSize) throw GIFException(gifs::CircularTable);
    FStack[FStackCount++] = Value;
  }

  TGIFSubImage& FFrame;
  TStream& FStream;
  int FMinCodeSize;
  int FCodeWidth;
  int FClearCode;
  int FEndCode;
  int FGrowthLimit;
  int FNextFree;
  int FFirstValue = 0;
  int FPreviousCode = 0;
  std::int32_t FPrefix[TableSize] = {};
  std::int32_t FSuffix[TableSize] = {};
  std::int32_t FStack[StackSize] = {};
  int FStackCount = 0;
  // Two carried bytes and a sub-block, and slack for the 4-byte loads of ReadCode.
  std::uint8_t FBuffer[262] = {};
  int FBufferLength = 2;
  int FBitCursor = 0;
  int FBitLimit = 0;
  bool FInputExhausted = false;
  bool FTerminatorSeen = false;
  bool FEnded = false; // the end code was read
  bool FFirstCall = true;
};

int TLZWDecoder::ReadCode(int Width) {
  if (FFirstCall) {
    FFirstCall = false;
    return FClearCode;
  }
  // Refill while the code's bits are not all there; a code may span more than one short sub-block.
  // The two bytes carried over keep the unread bits of the previous sub-block.
  while (FBitCursor + Width > FBitLimit) {
    if (FInputExhausted) {
      FFrame.ReportWarning(1, gifs::BitBufferUnderrun);
      return -1;
    }
    FBuffer[0] = FBuffer[FBufferLength - 2];
    FBuffer[1] = FBuffer[FBufferLength - 1];
    std::uint8_t Size;
    if (FStream.Read(&Size, 1) != 1) return -1;
    int S = Size;
    if (S == 0) {
      FInputExhausted = true;
      FTerminatorSeen = true;
    } else {
      std::int64_t Left = std::max<std::int64_t>(FStream.Size() - FStream.Position(), 0);
      if (S > Left) {
        FFrame.ReportWarning(1, gifs::PrematureEOF);
        S = static_cast<int>(Left);
      }
      if (S > 0) S = static_cast<int>(FStream.Read(FBuffer + 2, S));
    }
    FBufferLength = S + 2;
    FBitCursor = FBitCursor - FBitLimit + 16;
    FBitLimit = 8 * FBufferLength;
  }
  // A code of up to 12 bits lies within the 4 bytes from its first; bytes past the data are masked off.
  const std::uint32_t Bits = LoadLE32(FBuffer + (FBitCursor >> 3));
  int Code = static_cast<int>((Bits >> (FBitCursor & 7)) & ((1u << Width) - 1));
  FBitCursor += Width;
  return Code;
}

int TLZWDecoder::DecodeNext() {
  if (FEnded) return -2;
  int Code = ReadCode(FCodeWidth);
  if (Code < 0) return Code;
  if (Code == FClearCode) {
    for (int i = 0; i < FClearCode; ++i) {
      FPrefix[i] = 0;
      FSuffix[i] = i;
    }
    // Only the entries added since the last clear hold anything: a flood of clear codes costs
    // little, and the table ends up as if cleared whole.
    std::fill(FPrefix + FClearCode, FPrefix + FNextFree, 0);
    std::fill(FSuffix + FClearCode, FSuffix + FNextFree, 0);
    FCodeWidth = FMinCodeSize + 1;
    FGrowthLimit = 2 * FClearCode;
    FNextFree = FClearCode + 2;
    FStackCount = 0;
    do {
      FFirstValue = FPreviousCode = ReadCode(FCodeWidth);
    } while (FFirstValue == FClearCode);
    return FFirstValue;
  }
  if (Code == FEndCode) {
    // What is left of the image data, up to and including the terminator, is skipped; the data ends here.
    SkipRest();
    FEnded = true;
    return -2;
  }
  int Incoming = Code;
  if (Code >= FNextFree) {
    Push(FFirstValue);
    Code = FPreviousCode;
  }
  {
    // The string is pushed through locals; only a prefix cycle can fill the stack or loop on itself.
    std::int32_t* Top = FStack + FStackCount;
    std::int32_t* const Full = FStack + StackSize;
    while (Code >= FClearCode) {
      if (Top == Full) throw GIFException(gifs::CircularTable);
      *Top++ = FSuffix[Code];
      if (FPrefix[Code] == Code) throw GIFException(gifs::CircularTable);
      Code = FPrefix[Code];
    }
    FStackCount = static_cast<int>(Top - FStack);
  }
  FFirstValue = FSuffix[Code];
  Push(FFirstValue);
  if (FNextFree <= TableSize - 1) {
    FPrefix[FNextFree] = FPreviousCode;
    FSuffix[FNextFree] = FFirstValue;
    ++FNextFree;
    if (FNextFree == FGrowthLimit && FGrowthLimit <= TableSize - 1) {
      FGrowthLimit *= 2;
      ++FCodeWidth;
    }
  }
  FPreviousCode = Incoming;
  return FStack[--FStackCount];
}

} // namespace

std::uint64_t GIFFramePixelBudget() {
  const std::uint64_t Limit = MaxPixels();
  return Limit > UINT64_MAX / GIFFrameBudgetFactor ? UINT64_MAX : Limit * GIFFrameBudgetFactor;
}

void DecodePixels(TGIFSubImage& Frame, TStream& Stream) {
  const int Width = Frame.Width();
  const int Height = Frame.Height();
  CheckPixelLimit(Width, Height);
  if (TGIFImage* Image = Frame.Image()) {
    // The frames of a load share one budget, so that many large frames with little data cannot claim
    // unbounded memory.
    const std::uint64_t Total = Image->LoadPixelCount + std::uint64_t(Width) * std::uint64_t(Height);
    if (Total > GIFFramePixelBudget()) throw EGIFFrameBudget(gifs::FrameBudget);
    Image->LoadPixelCount = Total;
  }
  Frame.NewPixels();
  std::uint8_t Fill =
      Frame.HasTransparency && Frame.ControlBlock ? Frame.ControlBlock->TransparentColorIndex() : 0;
  // New pixels are zero already.
  if (Fill != 0 && !Frame.Pixels.empty()) std::memset(Frame.Pixels.data(), Fill, Frame.Pixels.size());

  std::uint8_t MinCodeSize;
  if (Stream.Read(&MinCodeSize, 1) != 1) return;
  if (MinCodeSize > 11) throw GIFException(gifs::BadCodeSize);

  auto Decoder = std::make_unique<TLZWDecoder>(Frame, Stream, MinCodeSize);
  auto FillPixels = [&] {
    if (Frame.Pixels.empty()) return;
    if (!Frame.Interlaced()) {
      Decoder->Produce(Frame.Pixels.data(), Frame.Pixels.size());
      return;
    }
    int Row = 0, Step = 8, Pass = 0;
    for (int Done = 0; Done < Height && Row < Height; ++Done) {
      std::uint8_t* P = Frame.Pixels.data() + std::size_t(Row) * std::size_t(Width);
      if (Decoder->Produce(P, std::size_t(Width)) < std::size_t(Width)) return;
      Row += Step;
      while (Row >= Height && Pass < 4) {
        if (Pass > 0) Step /= 2;
        ++Pass;
        Row = Step / 2;
      }
    }
  };
  {
    // Reading on to the end code also when filling fails.
    TScopeExit ReadToEnd([&] { Decoder->NextPixel(); });
    FillPixels();
    ReadToEnd.Dismiss();
  }
  // Normally reads the end code, which skips the rest of the image data. Pixels past the frame's
  // last (a longer last string, or more codes) are skipped with the rest, so the blocks after the
  // image data are read from their start.
  if (Decoder->NextPixel() >= 0) Decoder->SkipRest();
}

} // namespace pictoria
