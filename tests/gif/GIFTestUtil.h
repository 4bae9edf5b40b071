#pragma once
// Small GIF files built in code: blocks, a compact LZW encoder, and a warning recorder.
#include "gif/GIFImage.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

namespace pictoria::test {

using TBytes = std::vector<std::uint8_t>;

// Packs codes least significant bit first.
class TBitWriter {
public:
  void Put(int Code, int Width) {
    Acc |= std::uint64_t(Code) << Bits;
    Bits += Width;
    while (Bits >= 8) {
      Out.push_back(static_cast<std::uint8_t>(Acc));
      Acc >>= 8;
      Bits -= 8;
    }
  }
  TBytes Finish() {
    if (Bits > 0) Out.push_back(static_cast<std::uint8_t>(Acc));
    Acc = 0;
    Bits = 0;
    return std::move(Out);
  }

private:
  std::uint64_t Acc = 0;
  int Bits = 0;
  TBytes Out;
};

// GIF LZW code stream (no sub-blocks) for Pixels; clear first, end last. With ClearWhenFull false the
// full dictionary is kept and codes stay 12 bits wide.
inline TBytes LZWEncode(const TBytes& Pixels, int MinCodeSize, bool ClearWhenFull = true) {
  const int Clear = 1 << MinCodeSize, End = Clear + 1;
  int Width = MinCodeSize + 1, Next = Clear + 2;
  std::unordered_map<std::uint32_t, int> Dict;
  TBitWriter W;
  W.Put(Clear, Width);
  auto Emit = [&](int Code) {
    W.Put(Code, Width);
    if (Next < 4096) ++Next;
    if (Next > (1 << Width) && Width < 12) ++Width;
  };
  if (!Pixels.empty()) {
    int Prefix = Pixels[0];
    for (std::size_t i = 1; i < Pixels.size(); ++i) {
      std::uint32_t Key = (std::uint32_t(Prefix) << 8) | Pixels[i];
      auto It = Dict.find(Key);
      if (It != Dict.end()) {
        Prefix = It->second;
        continue;
      }
      int NewCode = Next;
      Emit(Prefix);
      if (NewCode < (ClearWhenFull ? 4095 : 4096)) Dict[Key] = NewCode;
      if (ClearWhenFull && Next >= 4095) {
        W.Put(Clear, Width);
        Dict.clear();
        Width = MinCodeSize + 1;
        Next = Clear + 2;
      }
      Prefix = Pixels[i];
    }
    Emit(Prefix);
  }
  W.Put(End, Width);
  return W.Finish();
}

// Data in sub-blocks of at most BlockSize bytes, then the terminator.
inline TBytes SubBlocks(const TBytes& Data, std::size_t BlockSize = 255) {
  TBytes Out;
  for (std::size_t Pos = 0; Pos < Data.size(); Pos += BlockSize) {
    std::size_t N = std::min(BlockSize, Data.size() - Pos);
    Out.push_back(static_cast<std::uint8_t>(N));
    Out.insert(Out.end(), Data.begin() + static_cast<std::ptrdiff_t>(Pos),
               Data.begin() + static_cast<std::ptrdiff_t>(Pos + N));
  }
  Out.push_back(0);
  return Out;
}

class TGIFBuilder {
public:
  TBytes Bytes;

  TGIFBuilder& Raw(std::initializer_list<int> Values) {
    for (int V : Values)
      Bytes.push_back(static_cast<std::uint8_t>(V));
    return *this;
  }
  TGIFBuilder& Raw(const TBytes& Values) {
    Bytes.insert(Bytes.end(), Values.begin(), Values.end());
    return *this;
  }
  TGIFBuilder& Word(int V) { return Raw({V & 0xFF, (V >> 8) & 0xFF}); }
  // Header and screen descriptor; Colors > 0 adds a global table of that many entries (a power of 2),
  // entry i = (i, 2 i, 3 i).
  TGIFBuilder& Header(int Width, int Height, int Colors = 4, const char* Signature = "GIF89a") {
    for (int i = 0; i < 6; ++i)
      Bytes.push_back(static_cast<std::uint8_t>(Signature[i]));
    Word(Width).Word(Height);
    Raw({Colors > 0 ? 0x80 | TableBits(Colors) : 0, 0, 0});
    return ColorTable(Colors);
  }
  TGIFBuilder& ColorTable(int Colors) {
    for (int i = 0; i < Colors; ++i)
      Raw({i & 0xFF, (2 * i) & 0xFF, (3 * i) & 0xFF});
    return *this;
  }
  TGIFBuilder& GraphicControl(int Packed, int TransparentIndex = 0, int Delay = 0) {
    return Raw({0x21, 0xF9, 4, Packed, Delay & 0xFF, Delay >> 8, TransparentIndex, 0});
  }
  TGIFBuilder& Comment(const std::string& Text) {
    Raw({0x21, 0xFE});
    TBytes Data(Text.begin(), Text.end());
    return Raw(SubBlocks(Data));
  }
  TGIFBuilder& Descriptor(int Left, int Top, int Width, int Height, int Packed = 0) {
    Raw({0x2C});
    return Word(Left).Word(Top).Word(Width).Word(Height).Raw({Packed});
  }
  // Descriptor plus LZW data of Pixels (row order as stored in the file).
  TGIFBuilder& Image(int Left, int Top, int Width, int Height, const TBytes& Pixels, int MinCodeSize = 2,
                     int Packed = 0, int LocalColors = 0) {
    Descriptor(Left, Top, Width, Height, LocalColors > 0 ? (Packed | 0x80 | TableBits(LocalColors)) : Packed);
    ColorTable(LocalColors);
    Raw({MinCodeSize});
    return Raw(SubBlocks(LZWEncode(Pixels, MinCodeSize)));
  }
  TGIFBuilder& Trailer() { return Raw({0x3B}); }

  static int TableBits(int Colors) {
    int n = 0;
    while ((2 << n) < Colors)
      ++n;
    return n;
  }
};

struct TWarningLog {
  std::vector<std::string> Texts;
  void Attach(TGIFImage& Image) {
    Image.WarningHandler = [this](const void*, int Level, const std::string& Text) {
      if (Level == 1) Texts.push_back(Text);
    };
  }
  bool Has(const std::string& Text) const {
    for (const auto& T : Texts)
      if (T == Text) return true;
    return false;
  }
};

inline void LoadBytes(TGIFImage& Image, const TBytes& Bytes) {
  TMemoryStream Stream{std::span<const std::uint8_t>(Bytes)};
  Image.LoadFromStream(Stream);
}

} // namespace pictoria::test
