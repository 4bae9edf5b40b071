#pragma once
// A small TIFF writer for tests and benchmarks: pages of tagged fields and strips, in either byte order.
#include "compression/Ccitt.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <zlib.h>

namespace pictoria::tifftest {

using Bytes = std::vector<std::uint8_t>;

enum : std::uint16_t {
  tByte = 1,
  tAscii,
  tShort,
  tLong,
  tRational,
  tSByte,
  tUndefined,
  tSShort,
  tSLong,
  tSRational,
  tFloat
};

struct TField {
  std::uint16_t Type = tShort;
  std::vector<std::uint32_t> Values; // RATIONAL: numerator, denominator pairs
  // Set: the count written instead of the number of values, and (values kept out of the entry) the
  // offset written instead of theirs.
  std::int64_t Count = -1;
  std::int64_t Offset = -1;
};

inline TField Short(std::vector<std::uint32_t> V) {
  return {tShort, std::move(V)};
}
inline TField Long(std::vector<std::uint32_t> V) {
  return {tLong, std::move(V)};
}
inline TField Rational(std::uint32_t N, std::uint32_t D) {
  return {tRational, {N, D}};
}
inline TField Undefined(const Bytes& B) {
  return {tUndefined, std::vector<std::uint32_t>(B.begin(), B.end())};
}

struct TPage {
  std::map<std::uint16_t, TField> Fields;
  // Strip data; StripOffsets and StripByteCounts are added for them unless Fields has its own.
  std::vector<Bytes> Strips;
  bool AddByteCounts = true;
  // The strips are tiles: TileOffsets and TileByteCounts are added for them instead.
  bool Tiled = false;
};

class TTiffWriter {
public:
  explicit TTiffWriter(bool BigEndian) : FBig(BigEndian) {}

  Bytes Build(const std::vector<TPage>& Pages) {
    B = {FBig ? std::uint8_t('M') : std::uint8_t('I'), FBig ? std::uint8_t('M') : std::uint8_t('I')};
    Put16(42);
    Put32(0);
    std::size_t LinkAt = 4;
    for (TPage Page : Pages) {
      std::vector<std::uint32_t> Offsets, Counts;
      for (const Bytes& S : Page.Strips) {
        Offsets.push_back(static_cast<std::uint32_t>(B.size()));
        Counts.push_back(static_cast<std::uint32_t>(S.size()));
        B.insert(B.end(), S.begin(), S.end());
        if (B.size() % 2) B.push_back(0);
      }
      if (!Page.Strips.empty()) {
        Page.Fields.try_emplace(Page.Tiled ? 324 : 273, Long(Offsets));
        if (Page.AddByteCounts) Page.Fields.try_emplace(Page.Tiled ? 325 : 279, Long(Counts));
      }
      // Values that do not fit into their entry go before the directory.
      std::map<std::uint16_t, std::uint32_t> Outside;
      for (const auto& [Tag, F] : Page.Fields) {
        Bytes V = Values(F);
        if (V.size() > 4 && F.Offset < 0) {
          Outside[Tag] = static_cast<std::uint32_t>(B.size());
          B.insert(B.end(), V.begin(), V.end());
          if (B.size() % 2) B.push_back(0);
        }
      }
      const std::uint32_t Directory = static_cast<std::uint32_t>(B.size());
      Patch32(LinkAt, Directory);
      Put16(static_cast<std::uint32_t>(Page.Fields.size()));
      for (const auto& [Tag, F] : Page.Fields) {
        Bytes V = Values(F);
        Put16(Tag);
        Put16(F.Type);
        Put32(F.Count >= 0 ? static_cast<std::uint32_t>(F.Count) : Elements(F));
        if (F.Offset >= 0) {
          Put32(static_cast<std::uint32_t>(F.Offset));
        } else if (V.size() > 4) {
          Put32(Outside[Tag]);
        } else {
          V.resize(4, 0);
          B.insert(B.end(), V.begin(), V.end());
        }
      }
      LinkAt = B.size();
      Put32(0);
    }
    return B;
  }

  bool FBig;

private:
  static std::uint32_t Elements(const TField& F) {
    return static_cast<std::uint32_t>(F.Type == tRational ? F.Values.size() / 2 : F.Values.size());
  }
  Bytes Values(const TField& F) const {
    Bytes V;
    for (std::uint32_t X : F.Values) {
      switch (F.Type) {
      case tShort:
      case tSShort:
        Append(V, X, 2);
        break;
      case tLong:
      case tSLong:
      case tFloat:
      case tRational:
        Append(V, X, 4);
        break;
      default:
        V.push_back(static_cast<std::uint8_t>(X));
        break;
      }
    }
    return V;
  }
  void Append(Bytes& V, std::uint32_t X, int Size) const {
    for (int i = 0; i < Size; ++i)
      V.push_back(static_cast<std::uint8_t>(X >> (8 * (FBig ? Size - 1 - i : i))));
  }
  void Put16(std::uint32_t X) { Append(B, X, 2); }
  void Put32(std::uint32_t X) { Append(B, X, 4); }
  void Patch32(std::size_t At, std::uint32_t X) {
    for (int i = 0; i < 4; ++i)
      B[At + i] = static_cast<std::uint8_t>(X >> (8 * (FBig ? 3 - i : i)));
  }

  Bytes B;
};

// A page of Width x Height with the usual fields of an image of one strip per Strips entry.
inline TPage Page(std::uint32_t Width, std::uint32_t Height, std::uint32_t Bits, std::uint32_t Samples,
                  std::uint32_t Photometric, std::uint32_t Compression, std::vector<Bytes> Strips,
                  std::uint32_t RowsPerStrip = 0) {
  TPage P;
  P.Fields[256] = Long({Width});
  P.Fields[257] = Long({Height});
  P.Fields[258] = Short(std::vector<std::uint32_t>(Samples, Bits));
  P.Fields[259] = Short({Compression});
  P.Fields[262] = Short({Photometric});
  P.Fields[277] = Short({Samples});
  if (RowsPerStrip) P.Fields[278] = Long({RowsPerStrip});
  P.Fields[284] = Short({1});
  P.Strips = std::move(Strips);
  return P;
}

// Cuts rows of Width pixels of Bits bits into tiles of TileWidth x TileLength pixels, left to right and
// top to bottom, the parts outside the image 0.
inline std::vector<Bytes> CutTiles(const Bytes& Raw, std::size_t Width, std::size_t Height, std::size_t Bits,
                                   std::size_t TileWidth, std::size_t TileLength) {
  const std::size_t RowBytes = (Width * Bits + 7) / 8, TileRowBytes = (TileWidth * Bits + 7) / 8;
  std::vector<Bytes> Tiles;
  for (std::size_t y0 = 0; y0 < Height; y0 += TileLength)
    for (std::size_t x0 = 0; x0 < Width; x0 += TileWidth) {
      Bytes T(TileRowBytes * TileLength, 0);
      for (std::size_t y = 0; y < TileLength && y0 + y < Height; ++y)
        for (std::size_t b = 0; b < TileWidth * Bits && x0 * Bits + b < Width * Bits; ++b) {
          const std::size_t From = x0 * Bits + b;
          if (Raw[(y0 + y) * RowBytes + From / 8] & (0x80 >> (From % 8)))
            T[y * TileRowBytes + b / 8] =
                static_cast<std::uint8_t>(T[y * TileRowBytes + b / 8] | (0x80 >> (b % 8)));
        }
      Tiles.push_back(T);
    }
  return Tiles;
}

inline Bytes Deflate(const Bytes& Raw) {
  uLongf Size = compressBound(static_cast<uLong>(Raw.size()));
  Bytes Z(Size);
  compress2(Z.data(), &Size, Raw.data(), static_cast<uLong>(Raw.size()), 6);
  Z.resize(Size);
  return Z;
}

// PackBits: runs for three or more equal bytes, literals of up to 128 bytes between them.
inline Bytes PackBits(const Bytes& Raw) {
  Bytes P;
  std::size_t i = 0;
  while (i < Raw.size()) {
    std::size_t n = 1;
    while (i + n < Raw.size() && n < 128 && Raw[i + n] == Raw[i])
      ++n;
    if (n >= 3) {
      P.insert(P.end(), {static_cast<std::uint8_t>(257 - n), Raw[i]});
      i += n;
      continue;
    }
    std::size_t Start = i, Length = 0;
    while (i < Raw.size() && Length < 128 &&
           !(i + 2 < Raw.size() && Raw[i] == Raw[i + 1] && Raw[i] == Raw[i + 2])) {
      ++i;
      ++Length;
    }
    P.push_back(static_cast<std::uint8_t>(Length - 1));
    P.insert(P.end(), Raw.begin() + static_cast<std::ptrdiff_t>(Start),
             Raw.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return P;
}

// Horizontal differences of rows of Width pixels with Samples samples of Bits (8 or 16) bits.
inline Bytes Difference(const Bytes& Raw, std::size_t Width, std::size_t Samples, int Bits, bool BigEndian) {
  Bytes D = Raw;
  const std::size_t Step = Bits / 8, RowBytes = Width * Samples * Step;
  for (std::size_t Row = 0; Row < Raw.size() / RowBytes; ++Row)
    for (std::size_t i = Width * Samples; i-- > Samples;) {
      const std::size_t At = Row * RowBytes + i * Step, Left = At - Samples * Step;
      if (Bits == 8) {
        D[At] = static_cast<std::uint8_t>(Raw[At] - Raw[Left]);
      } else {
        auto Get = [&](std::size_t P) {
          return BigEndian ? (Raw[P] << 8) | Raw[P + 1] : Raw[P] | (Raw[P + 1] << 8);
        };
        const std::uint16_t V = static_cast<std::uint16_t>(Get(At) - Get(Left));
        D[At] = static_cast<std::uint8_t>(BigEndian ? V >> 8 : V);
        D[At + 1] = static_cast<std::uint8_t>(BigEndian ? V : V >> 8);
      }
    }
  return D;
}

// Bits written most significant first.
struct TBitWriter {
  Bytes Data;
  int Free = 0;
  void Put(std::uint32_t Bits, int Length) {
    for (int i = Length - 1; i >= 0; --i) {
      if (Free == 0) {
        Data.push_back(0);
        Free = 8;
      }
      --Free;
      if ((Bits >> i) & 1) Data.back() = static_cast<std::uint8_t>(Data.back() | (1 << Free));
    }
  }
  // Pads with 0 bits up to a multiple of Bytes bytes from the start.
  void Align(std::size_t Bytes) {
    Free = 0;
    while (Data.size() % Bytes)
      Data.push_back(0);
  }
};

inline void PutRun(TBitWriter& W, bool White, std::uint32_t Run) {
  for (; Run >= 2560; Run -= 2560)
    W.Put(CCITTRunCode(White, 2560).Bits, CCITTRunCode(White, 2560).Length);
  if (Run >= 64) {
    const TCCITTCode C = CCITTRunCode(White, Run / 64 * 64);
    W.Put(C.Bits, C.Length);
  }
  const TCCITTCode C = CCITTRunCode(White, Run % 64);
  W.Put(C.Bits, C.Length);
}

// Rows of pixels (1 black) as modified Huffman runs, white first.
inline void PutRow(TBitWriter& W, const std::string& Row) {
  bool White = true;
  for (std::size_t x = 0; x <= Row.size();) {
    std::size_t n = 0;
    while (x + n < Row.size() && (Row[x + n] == '1') != White)
      ++n;
    PutRun(W, White, static_cast<std::uint32_t>(n));
    x += n;
    White = !White;
    if (x == Row.size()) break;
  }
}

// The changing elements of a row of pixels ('1' black), followed by three copies of the width.
inline std::vector<std::size_t> Changes(const std::string& Row) {
  std::vector<std::size_t> C;
  char Colour = '0';
  for (std::size_t x = 0; x < Row.size(); ++x)
    if ((Row[x] == '1' ? '1' : '0') != Colour) {
      C.push_back(x);
      Colour = Colour == '0' ? '1' : '0';
    }
  C.insert(C.end(), 3, Row.size());
  return C;
}

// A row coded two-dimensionally against the row above (T.4 two-dimensional coding, T.6): pass mode
// where the reference changes end before a1, vertical mode within 3 pixels, horizontal mode otherwise.
inline void PutRow2D(TBitWriter& W, const std::string& Row, const std::string& Above) {
  const std::vector<std::size_t> C = Changes(Row), R = Changes(Above);
  const std::ptrdiff_t Width = static_cast<std::ptrdiff_t>(Row.size());
  std::ptrdiff_t A0 = -1;
  std::size_t j = 0; // index of a1 in C: changes before it give the colour of a0
  while (A0 < Width) {
    while (static_cast<std::ptrdiff_t>(C[j]) <= A0)
      ++j;
    std::size_t i = 0;
    while (static_cast<std::ptrdiff_t>(R[i]) <= A0)
      ++i;
    if ((i ^ j) & 1) ++i;
    const auto A1 = static_cast<std::ptrdiff_t>(C[j]);
    const auto B1 = static_cast<std::ptrdiff_t>(R[i]), B2 = static_cast<std::ptrdiff_t>(R[i + 1]);
    if (B2 < A1) {
      W.Put(0b0001, 4);
      A0 = B2;
    } else if (A1 - B1 >= -3 && A1 - B1 <= 3) {
      static const std::pair<std::uint32_t, int> Vertical[] = {
          {0b0000010, 7}, {0b000010, 6}, {0b010, 3}, {1, 1}, {0b011, 3}, {0b000011, 6}, {0b0000011, 7}};
      W.Put(Vertical[A1 - B1 + 3].first, Vertical[A1 - B1 + 3].second);
      A0 = A1;
    } else {
      const bool White = j % 2 == 0;
      const auto A2 = static_cast<std::ptrdiff_t>(C[j + 1]);
      W.Put(0b001, 3);
      PutRun(W, White, static_cast<std::uint32_t>(A1 - std::max<std::ptrdiff_t>(A0, 0)));
      PutRun(W, !White, static_cast<std::uint32_t>(A2 - A1));
      A0 = A2;
    }
  }
}

// Group3TwoD tags every fourth row, from the first, one-dimensional and codes the others against the
// row above; Group4 codes every row against the row above and ends with two end-of-line codes.
enum class TFax { Group3, Group3Fill, MH, MHWords, Group3TwoD, Group4 };

inline Bytes FaxStrip(const std::vector<std::string>& Rows, TFax Kind, bool Reverse) {
  TBitWriter W;
  std::string Above = Rows.empty() ? std::string() : std::string(Rows[0].size(), '0');
  for (std::size_t y = 0; y < Rows.size(); ++y) {
    const std::string& Row = Rows[y];
    if (Kind == TFax::Group3Fill) {
      // Fill bits so that the end-of-line code ends on a byte boundary.
      while ((W.Data.size() * 8 - W.Free + 12) % 8)
        W.Put(0, 1);
    }
    if (Kind == TFax::Group3 || Kind == TFax::Group3Fill || Kind == TFax::Group3TwoD) W.Put(1, 12);
    if (Kind == TFax::Group3TwoD) W.Put(y % 4 == 0 ? 1 : 0, 1);
    if (Kind == TFax::Group4 || (Kind == TFax::Group3TwoD && y % 4 != 0))
      PutRow2D(W, Row, Above);
    else
      PutRow(W, Row);
    if (Kind == TFax::MH) W.Align(1);
    if (Kind == TFax::MHWords) W.Align(2);
    Above = Row;
  }
  if (Kind == TFax::Group4) {
    W.Put(1, 12);
    W.Put(1, 12);
  }
  if (Reverse)
    for (std::uint8_t& B : W.Data) {
      std::uint8_t R = 0;
      for (int i = 0; i < 8; ++i)
        if (B & (1 << i)) R = static_cast<std::uint8_t>(R | (0x80 >> i));
      B = R;
    }
  return W.Data;
}

// LZW codes of the given widths, first bit first (standard) or least significant bit first (compat).
struct TLzwWriter {
  explicit TLzwWriter(bool OldOrder = false) : Compat(OldOrder) {}
  bool Compat;
  Bytes Data;
  std::uint64_t Bits = 0;
  int Count = 0;
  void Put(std::uint32_t Code, int Width) {
    if (Compat) {
      Bits |= std::uint64_t{Code} << Count;
      Count += Width;
      for (; Count >= 8; Count -= 8, Bits >>= 8)
        Data.push_back(static_cast<std::uint8_t>(Bits));
    } else {
      Bits = (Bits << Width) | Code;
      Count += Width;
      for (; Count >= 8; Count -= 8)
        Data.push_back(static_cast<std::uint8_t>(Bits >> (Count - 8)));
    }
  }
  Bytes Finish() {
    if (Count > 0) Data.push_back(static_cast<std::uint8_t>(Compat ? Bits : Bits << (8 - Count)));
    Count = 0;
    Bits = 0;
    return Data;
  }
};

// TIFF LZW: a clear code first, the table cleared again when it is full, the end code last.
inline Bytes Lzw(const Bytes& Raw, bool Compat = false) {
  TLzwWriter W(Compat);
  // (prefix code, byte) -> code, open addressing; entries of older generations are free.
  struct TSlot {
    std::uint32_t Key = 0, Generation = 0;
    std::uint16_t Code = 0;
  };
  std::vector<TSlot> Table(8192);
  std::uint32_t Generation = 1;
  unsigned Next = 258, Width = 9;
  // The decoder adds its entries one code later than the encoder: standard data widens when the
  // encoder's table reaches the next power of two, compat data one entry after that.
  const unsigned Late = Compat ? 1 : 0;
  const auto Added = [&] {
    ++Next;
    if (Next == (1u << Width) + Late && Width < 12) ++Width;
  };
  W.Put(256, 9);
  if (Raw.empty()) {
    W.Put(257, 9);
    return W.Finish();
  }
  unsigned Prefix = Raw[0];
  for (std::size_t i = 1; i < Raw.size(); ++i) {
    const std::uint32_t Key = (Prefix << 8) | Raw[i];
    std::size_t h = (Key * 2654435761u) >> 19;
    while (Table[h].Generation == Generation && Table[h].Key != Key)
      h = (h + 1) & 8191;
    if (Table[h].Generation == Generation) {
      Prefix = Table[h].Code;
      continue;
    }
    W.Put(Prefix, static_cast<int>(Width));
    if (Next == 4094) {
      W.Put(256, static_cast<int>(Width));
      Next = 258;
      Width = 9;
      ++Generation;
    } else {
      Table[h] = {Key, Generation, static_cast<std::uint16_t>(Next)};
      Added();
    }
    Prefix = Raw[i];
  }
  W.Put(Prefix, static_cast<int>(Width));
  if (Next < 4094) Added();
  W.Put(257, static_cast<int>(Width));
  return W.Finish();
}

// A YCbCr JPEG datastream (2 x 2 luma sampling) of Width x Height RGB pixels, with or without its
// tables (which go to Tables when asked for).
inline Bytes JpegStrip(int Width, int Height, const Bytes& RGB, bool Abbreviated, Bytes* Tables = nullptr) {
  jpeg_compress_struct C;
  jpeg_error_mgr E;
  C.err = jpeg_std_error(&E);
  jpeg_create_compress(&C);
  unsigned char* Buffer = nullptr;
  unsigned long Size = 0;
  auto Setup = [&](int H) {
    C.image_width = static_cast<JDIMENSION>(Width);
    C.image_height = static_cast<JDIMENSION>(H);
    C.input_components = 3;
    C.in_color_space = JCS_RGB;
    jpeg_set_defaults(&C);
    jpeg_set_quality(&C, 95, TRUE);
    C.comp_info[0].h_samp_factor = 2;
    C.comp_info[0].v_samp_factor = 2;
  };
  if (Tables) {
    jpeg_mem_dest(&C, &Buffer, &Size);
    Setup(8);
    jpeg_write_tables(&C);
    Tables->assign(Buffer, Buffer + Size);
    std::free(Buffer);
    Buffer = nullptr;
    Size = 0;
  }
  jpeg_mem_dest(&C, &Buffer, &Size);
  Setup(Height);
  if (Abbreviated) jpeg_suppress_tables(&C, TRUE);
  jpeg_start_compress(&C, Abbreviated ? FALSE : TRUE);
  while (C.next_scanline < C.image_height) {
    JSAMPROW R = const_cast<JSAMPROW>(RGB.data() + std::size_t(C.next_scanline) * Width * 3);
    jpeg_write_scanlines(&C, &R, 1);
  }
  jpeg_finish_compress(&C);
  jpeg_destroy_compress(&C);
  Bytes Out(Buffer, Buffer + Size);
  std::free(Buffer);
  return Out;
}

} // namespace pictoria::tifftest
