/*
 * Decodes Windows bitmap data held in memory into a TBitmap. LoadWindowsBitmap finds the info
 * header after a 'BM' file header, after the first header of an OS/2 'BA' array, or at the start
 * of a bare device-independent bitmap. DecodeDib then parses it with ParseHeader and checks depth
 * and compression. It picks the pixel offset and format, sizes the bitmap, reads the colour table
 * and writes the rows from run-length, packed or bit-field data. Icon images take the same path in
 * dmIcon mode: half the stored height, bottom-up rows and 32-bit output. After decoding, the
 * loader copies any embedded colour profile and leaves the stream just past the pixels; a failure
 * releases the image.
 */
#include "platform/BitmapFile.h"

#include "platform/Bitmap.h"
#include "platform/ByteOrder.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Limits.h"
#include "platform/ScopeExit.h"
#include "platform/Warnings.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

namespace pictoria {

namespace {

constexpr char SInvalidBitmap[] = "Bitmap image is not valid";

enum : std::uint32_t {
  BI_RGB = 0,
  BI_RLE8 = 1,
  BI_RLE4 = 2,
  BI_BITFIELDS = 3,
  BI_JPEG = 4,
  BI_PNG = 5,
  BI_ALPHABITFIELDS = 6,
};

constexpr std::size_t FileHeaderSize = 14;
constexpr std::uint32_t CoreHeaderSize = 12;
constexpr std::uint32_t MaxHeaderSize = 4096;

// Prefixes the shared message, so Invalid("no pixel data") raises "Bitmap image is not valid: no
// pixel data.".
[[noreturn]] void Invalid(const std::string& Detail) {
  throw EInvalidGraphic(std::string(SInvalidBitmap) + ": " + Detail + ".");
}

// 2 bits is accepted as a depth and later repacked into 4-bit pixels.
bool ValidBitCount(int Bits) {
  return Bits == 1 || Bits == 2 || Bits == 4 || Bits == 8 || Bits == 16 || Bits == 24 || Bits == 32;
}

// OS/2 2.x headers (64 bytes, or shortened ones) give compression values 3 and 4 other meanings.
bool IsOS2Header(std::uint32_t Size) {
  // Matches 64 and 13 to 39. ParseHeader rejects 13 to 15, so in practice this means 16 to 39 and
  // 64.
  return Size == 64 || (Size > CoreHeaderSize && Size < 40);
}

// Height holds the magnitude and TopDown its sign. MasksEnd is where the colour table begins.
struct TDibHeader {
  std::uint32_t HeaderSize = 0;
  std::int64_t Width = 0;
  std::int64_t Height = 0; // without sign
  bool TopDown = false;
  int BitCount = 0;
  std::uint32_t Compression = BI_RGB;
  std::uint32_t ClrUsed = 0;
  std::array<std::uint32_t, 4> Masks{}; // red, green, blue, alpha
  bool Core = false;
  std::size_t MasksEnd = 0; // offset after the header and any masks that follow it
};

// Reads the info header at Offset; fields a short header leaves out are zero.
TDibHeader ParseHeader(std::span<const std::uint8_t> D, std::size_t Offset) {
  TDibHeader H;
  // This check comes first so that the size subtraction below cannot wrap.
  if (D.size() < Offset + 4) Invalid("the header is truncated");
  H.HeaderSize = LoadLE32(D.data() + Offset);
  if (H.HeaderSize < CoreHeaderSize || H.HeaderSize > MaxHeaderSize ||
      (H.HeaderSize > CoreHeaderSize && H.HeaderSize < 16))
    Invalid(Format("unknown header size %u", {H.HeaderSize}));
  if (D.size() - Offset < H.HeaderSize) Invalid("the header is truncated");
  if (H.HeaderSize == CoreHeaderSize) {
    H.Core = true;
    H.Width = LoadLE16(D.data() + Offset + 4);
    H.Height = LoadLE16(D.data() + Offset + 6);
    H.BitCount = LoadLE16(D.data() + Offset + 10);
  } else {
    // A short header is copied into a zeroed 124-byte block, so fields past its end read as 0
    // without reading past the header.
    std::array<std::uint8_t, 124> Fields{};
    std::memcpy(Fields.data(), D.data() + Offset, std::min<std::size_t>(H.HeaderSize, Fields.size()));
    const std::uint8_t* F = Fields.data();
    // Width is read signed, so a negative width stays negative and DecodeDib rejects it.
    H.Width = static_cast<std::int32_t>(LoadLE32(F + 4));
    // The height is widened to 64 bits so that negating the most negative 32-bit value cannot
    // overflow.
    std::int64_t Height = static_cast<std::int32_t>(LoadLE32(F + 8));
    H.TopDown = Height < 0;
    H.Height = Height < 0 ? -Height : Height;
    H.BitCount = LoadLE16(F + 14);
    H.Compression = LoadLE32(F + 16);
    H.ClrUsed = LoadLE32(F + 32);
    if (H.HeaderSize >= 52 && !IsOS2Header(H.HeaderSize))
      for (int i = 0; i < 3; ++i)
        H.Masks[i] = LoadLE32(F + 40 + 4 * i);
    if (H.HeaderSize >= 56 && !IsOS2Header(H.HeaderSize)) H.Masks[3] = LoadLE32(F + 52);
  }
  H.MasksEnd = Offset + H.HeaderSize;
  // Info headers of 40 bytes carry their masks after the header.
  if (H.HeaderSize < 52 && !H.Core && !IsOS2Header(H.HeaderSize) &&
      (H.Compression == BI_BITFIELDS || H.Compression == BI_ALPHABITFIELDS)) {
    // A 40-byte header is followed by 3 masks (12 bytes), or 4 masks (16 bytes) for
    // BI_ALPHABITFIELDS, and MasksEnd moves past them.
    int Count = H.Compression == BI_ALPHABITFIELDS ? 4 : 3;
    if (D.size() - H.MasksEnd < std::size_t(4 * Count)) Invalid("the colour masks are truncated");
    for (int i = 0; i < Count; ++i)
      H.Masks[i] = LoadLE32(D.data() + H.MasksEnd + 4 * i);
    H.MasksEnd += 4 * Count;
  }
  return H;
}

// One colour channel of a bit-field pixel, scaled to 8 bits.
struct TMaskChannel {
  std::uint32_t Mask = 0;
  int Shift = 0;
  int Bits = 0;
  std::array<std::uint8_t, 256> Scale{};

  // Mask 0x03E0 gives Shift 5 and Bits 5, so the table maps 0..31 onto 0..255. A zero mask leaves
  // the channel reading as 0.
  void Init(std::uint32_t Value) {
    Mask = Value;
    if (!Mask) return;
    Shift = std::countr_zero(Mask);
    Bits = 32 - std::countl_zero(Mask) - Shift;
    if (Bits <= 8) {
      unsigned Max = (1u << Bits) - 1;
      for (unsigned v = 0; v <= Max; ++v)
        Scale[v] = static_cast<std::uint8_t>(v * 255 / Max);
    }
  }
  std::uint8_t Get(std::uint32_t Pixel) const {
    if (!Mask) return 0;
    std::uint32_t v = (Pixel & Mask) >> Shift;
    // Channels wider than 8 bits keep their top 8 bits; a 10-bit value is shifted right by 2.
    return Bits <= 8 ? Scale[v] : static_cast<std::uint8_t>(v >> (Bits - 8));
  }
};

// dmIcon halves the height, forces bottom-up rows and decodes into 32-bit pixels.
enum TDibMode { dmFile, dmIcon };

struct TDecodeResult {
  bool HasAlpha = false;
  // Byte offset just past the pixel data, which the stream loader uses to position the stream.
  std::size_t PixelEnd = 0;
  int BitCount = 0;
};

TPalette ReadPalette(std::span<const std::uint8_t> D, const TDibHeader& H, std::size_t Start,
                     std::size_t Limit) {
  int Bits = H.BitCount;
  // Wanted is 2^Bits, lowered to a non-zero ClrUsed. Only the whole entries that fit between Start
  // and Limit are read, 3 bytes each for core headers and 4 otherwise.
  std::size_t Wanted = std::size_t(1) << Bits;
  if (H.ClrUsed != 0 && H.ClrUsed < Wanted) Wanted = H.ClrUsed;
  std::size_t EntrySize = H.Core ? 3 : 4;
  std::size_t Available = Limit > Start ? (Limit - Start) / EntrySize : 0;
  std::size_t Count = std::min(Wanted, Available);
  std::vector<TPaletteEntry> Entries(Count);
  for (std::size_t i = 0; i < Count; ++i) {
    const std::uint8_t* P = D.data() + Start + i * EntrySize;
    // Entries are stored blue, green, red.
    Entries[i] = TPaletteEntry{P[2], P[1], P[0], 0};
  }
  if (Entries.empty()) {
    // No colour table in the file: a gray ramp keeps the image visible.
    std::size_t N = std::size_t(1) << Bits;
    Entries.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
      // The ramp spans 0 to 255; 1 bit gives black and white.
      auto v = static_cast<std::uint8_t>(i * 255 / (N - 1));
      Entries[i] = TPaletteEntry{v, v, v, 0};
    }
  }
  return TPalette(std::move(Entries));
}

// Writes the pixels of an indexed row as blue, green, red and an opaque fourth byte.
void ExpandIndexedRow(const std::uint8_t* S, int Bits, const TPalette& Palette, int Width, std::uint8_t* T) {
  for (int x = 0; x < Width; ++x, T += 4) {
    // Bits 8 reads whole bytes, 4 reads nibbles with the high one first, and any other value reads
    // single bits with the high one first.
    unsigned Index = Bits == 8   ? S[x]
                     : Bits == 4 ? (S[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F
                                 : (S[x >> 3] >> (7 - (x & 7))) & 1;
    TPaletteEntry E = Palette.EntryOrBlack(Index);
    T[0] = E.peBlue;
    T[1] = E.peGreen;
    T[2] = E.peRed;
    T[3] = 255;
  }
}

// Run-length data into an indexed bitmap, or with Expanded into a 32-bit one whose first byte of
// each pixel takes the index (the caller looks the indices up afterwards).
void DecodeRLE(TBitmap& B, std::span<const std::uint8_t> D, std::size_t Pos, const TDibHeader& H,
               bool Expanded) {
  // x and y follow file order. SelectRow maps y to a bitmap row only while it is in range, and the
  // loop stops once y reaches Rows.
  const bool Four = H.Compression == BI_RLE4;
  const std::int64_t W = H.Width;
  const std::int64_t Rows = H.Height;
  std::int64_t x = 0, y = 0; // y counts rows in file order
  std::uint8_t* Row = B.ScanLine(H.TopDown ? 0 : int(Rows - 1));
  auto SelectRow = [&] {
    if (y < Rows) Row = B.ScanLine(int(H.TopDown ? y : Rows - 1 - y));
  };
  auto Put = [&](unsigned Index) {
    // Pixels past the row width are dropped, but x still advances.
    if (x < W) {
      if (Expanded) {
        Row[4 * x] = static_cast<std::uint8_t>(Index);
      } else if (Four) {
        std::uint8_t& Byte = Row[x >> 1];
        // For 4-bit pixels, even x sets the high nibble and odd x the low one, keeping the other
        // nibble.
        Byte = (x & 1) ? std::uint8_t((Byte & 0xF0) | (Index & 0x0F))
                       : std::uint8_t((Byte & 0x0F) | (Index << 4));
      } else {
        Row[x] = static_cast<std::uint8_t>(Index);
      }
    }
    ++x;
  };
  const std::size_t End = D.size();
  bool Finished = false;
  while (y < Rows && Pos + 2 <= End) {
    unsigned Count = D[Pos];
    unsigned Value = D[Pos + 1];
    Pos += 2;
    if (Count > 0) {
      // Encoded run; pixels past the row's end are dropped.
      unsigned Limit = static_cast<unsigned>(std::min<std::int64_t>(Count, std::max<std::int64_t>(W - x, 0)));
      // In RLE4 a run alternates the high and low nibble of Value: count 3, value 0x12 gives 1, 2,
      // 1.
      if (Four || Expanded) {
        for (unsigned i = 0; i < Limit; ++i)
          Put(!Four ? Value : (i & 1) ? (Value & 0x0F) : (Value >> 4));
      } else if (Limit > 0) {
        std::memset(Row + x, int(Value), Limit);
        x += Limit;
      }
      // x still counts the pixels cut off, so a later delta starts from where the run really
      // ended.
      x += Count - Limit;
      continue;
    }
    if (Value == 0) { // end of line
      x = 0;
      ++y;
      SelectRow();
    } else if (Value == 1) { // end of bitmap
      Finished = true;
      break;
    } else if (Value == 2) { // delta
      // A delta whose two bytes are missing ends decoding.
      if (Pos + 2 > End) break;
      x += D[Pos];
      y += D[Pos + 1];
      Pos += 2;
      SelectRow();
    } else { // absolute run of Value pixels, padded to a word
      // Absolute data is padded to an even byte count: 5 RLE4 pixels take 3 bytes and Pos advances
      // 4.
      std::size_t Bytes = Four ? (Value + 1) / 2 : Value;
      std::size_t Available = std::min(Bytes, End - Pos);
      unsigned Pixels = Four ? static_cast<unsigned>(std::min<std::size_t>(Value, Available * 2))
                             : static_cast<unsigned>(Available);
      for (unsigned i = 0; i < Pixels; ++i)
        Put(Four ? ((i & 1) ? (D[Pos + i / 2] & 0x0F) : (D[Pos + i / 2] >> 4)) : D[Pos + i]);
      Pos += (Bytes + 1) & ~std::size_t(1);
      if (Pos > End) break;
    }
  }
  // The warning is shown unless an end-of-bitmap code was met or decoding ended on the last row
  // with it full.
  if (!Finished && y < Rows && !(y == Rows - 1 && x >= W))
    ShowWarning("Run-length encoded bitmap data ends before the image is complete.");
}

TDecodeResult DecodeDib(TBitmap& B, std::span<const std::uint8_t> D, std::size_t InfoOffset,
                        std::optional<std::size_t> FileOffBits, TDibMode Mode) {
  TDibHeader H = ParseHeader(D, InfoOffset);
  if (Mode == dmIcon) {
    H.Height /= 2;
    H.TopDown = false;
  }
  const int Bits = H.BitCount;
  if (!ValidBitCount(Bits)) Invalid(Format("unsupported bit depth %d", {Bits}));
  // Zero or negative sizes are rejected here, before any allocation.
  if (H.Width <= 0 || H.Height <= 0) Invalid(Format("invalid image size %d x %d", {H.Width, H.Height}));

  // Check the compression against the depth.
  bool OS2 = IsOS2Header(H.HeaderSize);
  switch (H.Compression) {
  case BI_RGB:
    break;
  case BI_RLE8:
    if (Bits != 8) Invalid("RLE8 compression needs 8 bits per pixel");
    break;
  case BI_RLE4:
    if (Bits != 4) Invalid("RLE4 compression needs 4 bits per pixel");
    break;
  case BI_BITFIELDS:
    // On OS/2 headers, compression 3 means Huffman and 4 means RLE24.
    if (OS2) throw EInvalidGraphic("Huffman compressed OS/2 bitmaps are not supported.");
    [[fallthrough]];
  case BI_ALPHABITFIELDS:
    if (Bits != 16 && Bits != 32) Invalid("bit fields need 16 or 32 bits per pixel");
    break;
  case BI_JPEG:
    throw EInvalidGraphic(OS2 ? "RLE24 compressed OS/2 bitmaps are not supported."
                              : "Bitmaps with embedded JPEG data are not supported.");
  case BI_PNG:
    throw EInvalidGraphic("Bitmaps with embedded PNG data are not supported.");
  default:
    Invalid(Format("unknown compression %u", {H.Compression}));
  }
  CheckPixelLimit(H.Width, H.Height);

  // Colour table and start of the pixels.
  const std::size_t PaletteStart = H.MasksEnd;
  const std::size_t EntrySize = H.Core ? 3 : 4;
  std::uint64_t TableEntries = H.ClrUsed;
  // Indexed images get a full-size table when ClrUsed is 0 or too large. For deeper images a table
  // of ClrUsed entries can still sit before the pixels.
  if (Bits <= 8 && (TableEntries == 0 || TableEntries > (1u << Bits))) TableEntries = 1u << Bits;
  std::uint64_t Computed = PaletteStart + TableEntries * EntrySize;
  std::size_t PixelOffset;
  // The file's pixel offset is used when it lies between the table start and the end of the data.
  // Otherwise the computed end of the table is used, for example 54 + 256 * 4 = 1078 for 8 bits.
  // As a last resort the file offset is used if it is past the header.
  if (FileOffBits && *FileOffBits >= PaletteStart && *FileOffBits < D.size())
    PixelOffset = *FileOffBits;
  else if (Computed <= D.size())
    PixelOffset = static_cast<std::size_t>(Computed);
  else if (FileOffBits && *FileOffBits >= InfoOffset + H.HeaderSize && *FileOffBits < D.size())
    PixelOffset = *FileOffBits;
  else
    Invalid("no pixel data");

  const bool Indexed = Bits <= 8;
  TPixelFormat PF;
  TMaskChannel Red, Green, Blue, Alpha;
  bool UseMasks = false;
  if (Indexed) {
    // 2-bit and 4-bit data both become pf4bit.
    PF = Bits == 1 ? pf1bit : Bits <= 4 ? pf4bit : pf8bit;
  } else if (Bits == 24) {
    PF = pf24bit;
  } else {
    std::array<std::uint32_t, 4> M = H.Masks;
    if (H.Compression == BI_RGB) {
      // Without masks, 16-bit pixels are 5-5-5 and 32-bit pixels are 8-8-8 with the fourth byte
      // unused.
      M = Bits == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                     : std::array<std::uint32_t, 4>{0xFF0000, 0x00FF00, 0x0000FF, 0};
      if (Mode == dmIcon && Bits == 32) M[3] = 0xFF000000; // icons keep their fourth byte
    }
    if (Bits == 16) {
      // 16-bit pixels hold only 16 bits, so mask bits above them are cleared.
      for (auto& Mask : M)
        Mask &= 0xFFFF;
    }
    Red.Init(M[0]);
    Green.Init(M[1]);
    Blue.Init(M[2]);
    Alpha.Init(M[3]);
    UseMasks = true;
    // 32 bits or an alpha mask gives pf32bit; other 16-bit masks decode to pf24bit.
    PF = (Bits == 32 || M[3]) ? pf32bit : pf24bit;
  }

  // Icon images go straight into a 32-bit bitmap: rows of other depths pass through one row buffer.
  const bool Expand = Mode == dmIcon && PF != pf32bit;
  const std::uint64_t NativeRowBytes = (static_cast<std::uint64_t>(H.Width) * PixelFormatBits(PF) + 7) / 8;
  if (Expand) CheckWorkingSize(NativeRowBytes);
  // Releasing first makes the size 0 x 0, so SetSize always allocates a fresh, zeroed buffer in
  // the chosen format.
  B.ReleaseImage();
  B.SetPixelFormat(Expand ? pf32bit : PF);
  B.SetSize(static_cast<int>(H.Width), static_cast<int>(H.Height));
  TPalette Palette;
  if (Indexed) {
    // The table may only run up to the pixel offset, or to the end of the data when that offset
    // comes before the table.
    Palette = ReadPalette(D, H, PaletteStart, PixelOffset >= PaletteStart ? PixelOffset : D.size());
    if (!Expand) B.SetPalette(Palette);
  }

  TDecodeResult Result;
  Result.BitCount = Bits;
  if (H.Compression == BI_RLE8 || H.Compression == BI_RLE4) {
    DecodeRLE(B, D, PixelOffset, H, Expand);
    if (Expand) {
      // Byte 0 of each pixel is copied out first, because ExpandIndexedRow overwrites the same row
      // it would read.
      std::vector<std::uint8_t> Indices(static_cast<std::size_t>(B.Width()));
      for (int y = 0; y < B.Height(); ++y) {
        std::uint8_t* T = B.ScanLine(y);
        for (std::size_t x = 0; x < Indices.size(); ++x)
          Indices[x] = T[4 * x];
        ExpandIndexedRow(Indices.data(), 8, Palette, B.Width(), T);
      }
    }
    // RLE data has no fixed length, so the whole input counts as consumed.
    Result.PixelEnd = D.size();
    return Result;
  }

  // Width 5 at 24 bits gives a stride of (120 + 31) / 32 * 4 = 16 bytes and 15 data bytes.
  const std::uint64_t Stride = ((static_cast<std::uint64_t>(H.Width) * Bits + 31) / 32) * 4;
  const std::size_t DataBytes =
      static_cast<std::size_t>((static_cast<std::uint64_t>(H.Width) * Bits + 7) / 8);
  const int W = static_cast<int>(H.Width);
  const int Rows = static_cast<int>(H.Height);
  const bool FastBGRA = UseMasks && Bits == 32 && Red.Mask == 0xFF0000 && Green.Mask == 0xFF00 &&
                        Blue.Mask == 0xFF && (Alpha.Mask == 0 || Alpha.Mask == 0xFF000000);
  bool AnyAlpha = false;
  std::vector<std::uint8_t> Native(Expand ? static_cast<std::size_t>(NativeRowBytes) : 0);
  int Row = 0;
  for (; Row < Rows; ++Row) {
    std::uint64_t Offset = PixelOffset + Row * Stride;
    // A row is decoded only if its data bytes fit; the last row needs no padding.
    if (Offset + DataBytes > D.size()) break;
    const std::uint8_t* S = D.data() + Offset;
    std::uint8_t* const Line = B.ScanLine(H.TopDown ? Row : Rows - 1 - Row);
    std::uint8_t* T = Expand ? Native.data() : Line;
    if (Bits == 2) {
      if (Expand) std::fill(Native.begin(), Native.end(), 0);
      for (int x = 0; x < W; ++x) {
        // Byte 0xE4 (binary 11 10 01 00) holds pixels 3, 2, 1, 0; they are ORed into nibbles of a
        // zeroed row.
        unsigned v = (S[x >> 2] >> (6 - 2 * (x & 3))) & 3;
        T[x >> 1] |= static_cast<std::uint8_t>((x & 1) ? v : v << 4);
      }
    } else if (!UseMasks) {
      std::memcpy(T, S, DataBytes);
    } else if (FastBGRA) {
      std::memcpy(T, S, DataBytes);
      // With no alpha mask the fourth byte is set opaque. Otherwise the loop only looks for a
      // non-zero alpha and stops at the first one.
      if (Alpha.Mask == 0)
        for (int x = 0; x < W; ++x)
          T[4 * x + 3] = 255;
      else
        for (int x = 0; x < W && !AnyAlpha; ++x)
          AnyAlpha = T[4 * x + 3] != 0;
    } else {
      const int Out = PF == pf32bit ? 4 : 3;
      for (int x = 0; x < W; ++x, T += Out) {
        std::uint32_t P = Bits == 16 ? LoadLE16(S + 2 * std::size_t(x)) : LoadLE32(S + 4 * std::size_t(x));
        T[0] = Blue.Get(P);
        T[1] = Green.Get(P);
        T[2] = Red.Get(P);
        if (Out == 4) {
          // Without an alpha mask the pixel is opaque.
          T[3] = Alpha.Mask ? Alpha.Get(P) : 255;
          AnyAlpha |= T[3] != 0;
        }
      }
    }
    if (Expand) {
      if (Indexed) {
        ExpandIndexedRow(Native.data(), PixelFormatBits(PF), Palette, W, Line);
      } else {
        // Three bytes per pixel go into four-byte slots; the fourth byte is left as the allocation
        // set it.
        for (int x = 0; x < W; ++x)
          std::memcpy(Line + 4 * std::size_t(x), &Native[3 * std::size_t(x)], 3);
      }
    }
  }
  if (Row < Rows) ShowWarning("Bitmap data ends before the image is complete.");
  // Rows the file lacks show index 0, as they do in an indexed bitmap.
  if (Expand && Indexed) {
    std::fill(Native.begin(), Native.end(), 0);
    for (int Missing = Row; Missing < Rows; ++Missing)
      ExpandIndexedRow(Native.data(), PixelFormatBits(PF), Palette, W,
                       B.ScanLine(H.TopDown ? Missing : Rows - 1 - Missing));
  }

  Result.HasAlpha = AnyAlpha;
  Result.PixelEnd = static_cast<std::size_t>(std::min<std::uint64_t>(PixelOffset + Rows * Stride, D.size()));
  // An alpha mask whose values are all zero marks no transparency: show the image opaque.
  if (Mode == dmFile && Alpha.Mask && !AnyAlpha)
    for (int y = 0; y < Rows; ++y) {
      std::uint8_t* T = B.ScanLine(y);
      for (int x = 0; x < W; ++x)
        T[4 * x + 3] = 255;
    }
  return Result;
}

bool IsKnownInfoHeader(std::span<const std::uint8_t> D, std::size_t Offset) {
  // Needs 16 bytes, a known header size, a bit depth of 1, 2, 4, 8, 16, 24 or 32, and a plane
  // count of 1. The plane count is at offset 8 in core headers and at offset 12 otherwise.
  if (D.size() < Offset + 16) return false;
  std::uint32_t Size = LoadLE32(D.data() + Offset);
  int Bits;
  if (Size == CoreHeaderSize)
    Bits = LoadLE16(D.data() + Offset + 10);
  else if (Size == 40 || Size == 52 || Size == 56 || Size == 64 || Size == 108 || Size == 124)
    Bits = LoadLE16(D.data() + Offset + 14);
  else
    return false;
  int Planes = LoadLE16(D.data() + Offset + (Size == CoreHeaderSize ? 8 : 12));
  return Planes == 1 && ValidBitCount(Bits);
}

} // namespace

bool AcceptsWindowsBitmap(TStream& Stream) {
  std::array<std::uint8_t, 16> Head{};
  bool Full = Stream.Peek(Head.data(), Head.size()) == std::int64_t(Head.size());
  // A 'BM' or 'BA' signature is accepted even from a short peek; a bare info header needs all 16
  // bytes.
  if (Head[0] == 'B' && (Head[1] == 'M' || Head[1] == 'A')) return true;
  return Full && IsKnownInfoHeader(Head, 0);
}

void LoadWindowsBitmap(TBitmap& Bitmap, TStream& Stream) {
  Bitmap.ReleaseImage();
  std::int64_t Start = Stream.Position();
  TStreamBytes Bytes(Stream);
  std::span<const std::uint8_t> D = Bytes.Data;
  std::size_t FileHeader = 0;
  // An OS/2 bitmap array: show its first bitmap.
  if (D.size() >= FileHeaderSize + 2 && D[0] == 'B' && D[1] == 'A' && D[FileHeaderSize] == 'B' &&
      D[FileHeaderSize + 1] == 'M')
    FileHeader = FileHeaderSize;
  std::optional<std::size_t> OffBits;
  std::size_t InfoOffset;
  // The file header's pixel offset is at byte 10; the info header follows the 14-byte file header.
  if (D.size() >= FileHeader + FileHeaderSize && D[FileHeader] == 'B' && D[FileHeader + 1] == 'M') {
    OffBits = LoadLE32(D.data() + FileHeader + 10);
    InfoOffset = FileHeader + FileHeaderSize;
  } else if (IsKnownInfoHeader(D, 0)) {
    InfoOffset = 0; // a bare device-independent bitmap
  } else {
    throw EInvalidGraphic(std::string(SInvalidBitmap) + ".");
  }
  // Any exception from here on leaves the bitmap released instead of half-decoded.
  TScopeExit Failure([&Bitmap] { Bitmap.ReleaseImage(); });
  TDecodeResult Result = DecodeDib(Bitmap, D, InfoOffset, OffBits, dmFile);
  // A version 5 header with an embedded profile ("MBED"): its offset counts from the info header.
  if (D.size() - InfoOffset >= 124 && LoadLE32(D.data() + InfoOffset) >= 124 &&
      LoadLE32(D.data() + InfoOffset + 56) == 0x4D424544) {
    // The profile's offset and size are at bytes 112 and 116 of the header. Comparing Size with
    // the bytes left keeps At + Size from overflowing.
    const std::size_t At = InfoOffset + std::size_t(LoadLE32(D.data() + InfoOffset + 112));
    const std::size_t Size = LoadLE32(D.data() + InfoOffset + 116);
    if (At <= D.size() && Size <= D.size() - At)
      Bitmap.ColorFacts().Profile.assign(D.begin() + static_cast<std::ptrdiff_t>(At),
                                         D.begin() + static_cast<std::ptrdiff_t>(At + Size));
  }
  // The stream is left just past the pixel data; for RLE data that is the end of the bytes read.
  Stream.SetPosition(Start + static_cast<std::int64_t>(Result.PixelEnd));
  Failure.Dismiss();
}

TIconBitmapInfo DecodeIconBitmap(TBitmap& Bitmap, std::span<const std::uint8_t> Data) {
  // Icon data starts with the info header and has no file offset, so the pixel offset comes from
  // the header and colour table.
  TDecodeResult Result = DecodeDib(Bitmap, Data, 0, std::nullopt, dmIcon);
  return TIconBitmapInfo{Result.HasAlpha, Result.PixelEnd, Result.BitCount};
}

// Reads the size and depth without decoding, halving the height as DecodeDib does for icons. It
// returns false for short data, unknown header sizes, non-positive sizes or an unsupported depth.
bool PeekIconBitmap(std::span<const std::uint8_t> Data, int& Width, int& Height, int& BitCount) {
  if (Data.size() < 16) return false;
  std::uint32_t Size = LoadLE32(Data.data());
  if (Size == CoreHeaderSize) {
    Width = LoadLE16(Data.data() + 4);
    Height = LoadLE16(Data.data() + 6) / 2;
    BitCount = LoadLE16(Data.data() + 10);
  } else if (Size >= 16 && Size <= MaxHeaderSize) {
    Width = static_cast<std::int32_t>(LoadLE32(Data.data() + 4));
    std::int64_t H = static_cast<std::int32_t>(LoadLE32(Data.data() + 8));
    Height = static_cast<int>((H < 0 ? -H : H) / 2);
    BitCount = LoadLE16(Data.data() + 14);
  } else {
    return false;
  }
  return Width > 0 && Height > 0 && ValidBitCount(BitCount);
}

} // namespace pictoria
