// libFuzzer target: GIF files decoded by our reader and by giflib. When both accept a file, the frames
// must agree (place, size, palette indices, colour tables, transparent index); a file giflib reads
// must load with ours too.
//
// Deliberate differences (what is not a finding):
// - A frame of width or height 0 takes the logical screen's size in ours (with a warning); giflib
//   keeps it empty. Such frames are not compared.
// - Extensions after the last image make one more, empty frame in ours; giflib keeps them apart.
//   Empty frames of ours are not counted.
// - The frames of a load share a budget of 4 x the pixel limit in ours: the frames past it are
//   dropped (with a warning), so only the frames before it are compared.
// - Leniencies of ours: truncated image data and LZW errors leave the rest of a frame at its
//   transparent index (or 0), a missing trailer ends the file, and code sizes up to 11 bits decode;
//   giflib refuses those files, which are not compared.
// - LZW data with a code past the next table entry is corrupt: giflib decodes such a code through
//   table entries that were never set, ours as its decoder says. Frames whose codes go wrong before
//   the frame is full are not compared.
// - A looping extension ("NETSCAPE2.0", "ANIMEXTS1.0") with a sub-block too short for its kind is
//   an error in ours ("Invalid GIF data"); giflib keeps application data unread. Such files are not
//   checked for acceptance.
// - A graphic control extension whose block size byte is not 4 (the only valid value): ours reads
//   the block as its fixed 6 bytes and goes on after them, as its reader is documented to; giflib
//   skips the size claimed, so the two see different blocks after it. Such files are not compared.
// - Screens and frames over the pixel limit are refused by ours on purpose.
#include "DiffSupport.h"
#include "gif/GIFImage.h"
#include "gif/GIFLZW.h"

#include <gif_lib.h>

#include <cstring>
#include <vector>

namespace {

using namespace pictoria;

struct TMemoryInput {
  const std::uint8_t* Data;
  std::size_t Size, Position = 0;
};

int ReadInput(GifFileType* Gif, GifByteType* Out, int Count) {
  auto* In = static_cast<TMemoryInput*>(Gif->UserData);
  const std::size_t N =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(Count, 0)), In->Size - In->Position);
  std::memcpy(Out, In->Data + In->Position, N);
  In->Position += N;
  return static_cast<int>(N);
}

// For every image of the file in order: true when its LZW codes fill the frame without a code past
// the next table entry (a walk of the codes that counts the pixels of each).
// Largest gives the pixels of the largest image.
std::vector<bool> CleanImages(const std::uint8_t* Data, std::size_t Size, std::uint64_t& Largest) {
  Largest = 0;
  std::vector<bool> Clean;
  std::size_t P = 13;
  if (Size < P) return Clean;
  if (Data[10] & 0x80) P += 3u * (2u << (Data[10] & 7));
  auto SkipBlocks = [&] {
    while (P < Size && Data[P] != 0)
      P += Data[P] + 1u;
    ++P;
  };
  while (P < Size) {
    if (Data[P] == 0x21) {
      P += 2;
      SkipBlocks();
      continue;
    }
    if (Data[P] != 0x2C || P + 11 > Size) break;
    const std::uint64_t Pixels =
        std::uint64_t(Data[P + 5] | (Data[P + 6] << 8)) * (Data[P + 7] | (Data[P + 8] << 8));
    const std::uint8_t Flags = Data[P + 9];
    Largest = std::max(Largest, Pixels);
    P += 10;
    if (Flags & 0x80) P += 3u * (2u << (Flags & 7));
    if (P >= Size) break;
    const unsigned MinSize = Data[P++];
    std::vector<std::uint8_t> Codes;
    while (P < Size && Data[P] != 0) {
      const std::size_t N = std::min<std::size_t>(Data[P], Size - P - 1);
      Codes.insert(Codes.end(), Data + P + 1, Data + P + 1 + N);
      P += Data[P] + 1u;
    }
    ++P;
    bool Good = MinSize >= 2 && MinSize <= 8;
    if (Good) {
      const unsigned ClearCode = 1u << MinSize, EndCode = ClearCode + 1;
      std::vector<std::uint32_t> Length(4096, 1);
      unsigned CodeSize = MinSize + 1, Next = ClearCode + 2;
      int Previous = -1;
      std::uint64_t Done = 0, BitPos = 0;
      while (Done < Pixels && BitPos + CodeSize <= Codes.size() * 8) {
        unsigned Code = 0;
        for (unsigned b = 0; b < CodeSize; ++b, ++BitPos)
          Code |= ((Codes[BitPos / 8] >> (BitPos % 8)) & 1u) << b;
        if (Code == ClearCode) {
          CodeSize = MinSize + 1;
          Next = ClearCode + 2;
          Previous = -1;
          continue;
        }
        if (Code == EndCode) break;
        if (Previous < 0) {
          if (Code > ClearCode) Good = false;
          if (!Good) break;
          Done += 1;
          Previous = static_cast<int>(Code);
          continue;
        }
        if (Code > Next || (Code == Next && Next >= 4096)) {
          Good = false;
          break;
        }
        const std::uint32_t Emitted = Code == Next ? Length[Previous] + 1 : Length[Code];
        Done += Emitted;
        if (Next < 4096) {
          Length[Next] = Length[Previous] + 1;
          ++Next;
          if (Next == (1u << CodeSize) && CodeSize < 12) ++CodeSize;
        }
        Previous = static_cast<int>(Code);
      }
    }
    Clean.push_back(Good);
  }
  return Clean;
}

// True when a looping extension holds a sub-block too short for its kind (1: 3 bytes, 2: 5 bytes).
bool ShortLoopBlock(const std::uint8_t* Data, std::size_t Size) {
  for (std::size_t P = 13; P + 14 < Size; ++P) {
    if (Data[P] != 0x21 || Data[P + 1] != 0xFF || Data[P + 2] != 11) continue;
    if (std::memcmp(Data + P + 3, "NETSCAPE2.0", 11) != 0 &&
        std::memcmp(Data + P + 3, "ANIMEXTS1.0", 11) != 0)
      continue;
    for (std::size_t B = P + 14; B + 1 < Size && Data[B] != 0; B += Data[B] + 1u) {
      const unsigned Kind = Data[B + 1] & 7;
      if ((Kind == 1 && Data[B] < 3) || (Kind == 2 && Data[B] < 5)) return true;
    }
  }
  return false;
}

// True when a graphic control extension claims a block size other than 4.
bool OddControlBlock(const std::uint8_t* Data, std::size_t Size) {
  for (std::size_t P = 13; P + 2 < Size; ++P)
    if (Data[P] == 0x21 && Data[P + 1] == 0xF9 && Data[P + 2] != 4) return true;
  return false;
}

std::string Where(int Frame) {
  return "frame " + std::to_string(Frame) + ": ";
}

void CompareColors(const TGIFColorMap& Ours, const ColorMapObject* Theirs, const std::string& What) {
  const int Count = Theirs ? Theirs->ColorCount : 0;
  if (Ours.Count() != Count)
    fuzz::Difference(What + "colour table of " + std::to_string(Ours.Count()) + " entries, theirs " +
                     std::to_string(Count));
  for (int i = 0; i < Count; ++i) {
    const std::uint8_t* E = Ours.Entry(i);
    const GifColorType& C = Theirs->Colors[i];
    if (E[0] != C.Red || E[1] != C.Green || E[2] != C.Blue)
      fuzz::Difference(What + "colour " + std::to_string(i) + " differs");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  using namespace pictoria;
  SetMaxPixels(fuzz::DiffMaxPixels);
  TMemoryStream Stream(std::span<const std::uint8_t>(Data, Size));
  TGIFImage Ours;
  bool OursLoaded = true;
  try {
    Ours.LoadFromStream(Stream);
  } catch (const Exception&) {
    OursLoaded = false;
  }

  // giflib sizes every frame as its header says: frames over the limit, which ours refuses, are not
  // given to it.
  if (OddControlBlock(Data, Size)) return 0;
  std::uint64_t Largest = 0;
  const std::vector<bool> Clean = CleanImages(Data, Size, Largest);
  if (Largest > fuzz::DiffMaxPixels) return 0;
  TMemoryInput Input{Data, Size};
  int Error = 0;
  GifFileType* Gif = DGifOpen(&Input, ReadInput, &Error);
  if (!Gif) return 0;
  const std::uint64_t Screen = std::uint64_t(Gif->SWidth) * std::uint64_t(Gif->SHeight);
  const bool TheirsLoaded = DGifSlurp(Gif) == GIF_OK && Screen <= fuzz::DiffMaxPixels;
  bool OverLimit = false;
  std::uint64_t Total = 0; // the frames' pixels as ours counts them against its budget
  if (TheirsLoaded)
    for (int i = 0; i < Gif->ImageCount; ++i) {
      const GifImageDesc& D = Gif->SavedImages[i].ImageDesc;
      const std::uint64_t Pixels = D.Width == 0 || D.Height == 0 ? Screen : std::uint64_t(D.Width) * D.Height;
      if (Pixels > fuzz::DiffMaxPixels) OverLimit = true;
      Total += Pixels;
    }
  const bool Budget = Total > GIFFrameBudgetFactor * fuzz::DiffMaxPixels;
  if (TheirsLoaded && !OverLimit && !OursLoaded && !ShortLoopBlock(Data, Size))
    fuzz::Difference("giflib reads the file, ours refuses it");
  if (TheirsLoaded && !OverLimit && OursLoaded) {
    if (Ours.Width() != Gif->SWidth || Ours.Height() != Gif->SHeight)
      fuzz::Difference("logical screen differs");
    CompareColors(Ours.ScreenHeader.GlobalColors, Gif->SColorMap, "global: ");
    int Frames = 0;
    for (int i = 0; i < Ours.FrameCount(); ++i)
      if (!Ours.Frame(i).IsEmptyFrame()) ++Frames;
    if (Frames > Gif->ImageCount || (Frames < Gif->ImageCount && !Budget))
      fuzz::Difference(std::to_string(Frames) + " frames, theirs " + std::to_string(Gif->ImageCount));
    for (int i = 0, j = 0; i < Ours.FrameCount() && j < Gif->ImageCount; ++i) {
      TGIFSubImage& F = Ours.Frame(i);
      if (F.IsEmptyFrame()) continue;
      const SavedImage& S = Gif->SavedImages[j];
      const GifImageDesc& D = S.ImageDesc;
      const int Index = j++;
      if (D.Width == 0 || D.Height == 0) continue;
      if (F.Left() != D.Left || F.Top() != D.Top || F.Width() != D.Width || F.Height() != D.Height)
        fuzz::Difference(Where(Index) + "place or size differs");
      if (D.ColorMap) CompareColors(F.LocalColors, D.ColorMap, Where(Index) + "local: ");
      GraphicsControlBlock Control{};
      Control.TransparentColor = NO_TRANSPARENT_COLOR;
      DGifSavedExtensionToGCB(Gif, Index, &Control);
      const int OurTransparent = F.HasTransparency ? F.TransparentIndex() : NO_TRANSPARENT_COLOR;
      if (OurTransparent != Control.TransparentColor)
        fuzz::Difference(Where(Index) + "transparent index " + std::to_string(OurTransparent) + ", theirs " +
                         std::to_string(Control.TransparentColor));
      const std::size_t Pixels = std::size_t(D.Width) * std::size_t(D.Height);
      if (F.Pixels.size() != Pixels) fuzz::Difference(Where(Index) + "pixel count differs");
      if (std::size_t(Index) >= Clean.size() || !Clean[std::size_t(Index)]) continue;
      for (std::size_t p = 0; p < Pixels; ++p)
        if (F.Pixels[p] != S.RasterBits[p])
          fuzz::Difference(Where(Index) + "pixel (" + std::to_string(p % D.Width) + "," +
                           std::to_string(p / D.Width) + ") of " + std::to_string(D.Width) + "x" +
                           std::to_string(D.Height) + (D.Interlace ? " interlaced" : "") + ": ours " +
                           std::to_string(F.Pixels[p]) + ", theirs " + std::to_string(S.RasterBits[p]));
    }
  }
  DGifCloseFile(Gif, &Error);
  return 0;
}
