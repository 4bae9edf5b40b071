/*
 * Builds in-memory image files, one per format and variant, whose headers claim a picture at or
 * near a pixel budget while the body holds only a few bytes, is cut short, or reuses one small
 * block for every strip, tile or row. HostileFiles derives the claimed sizes from MaxPixels and
 * returns each file as a name, a description of what it claims, and its bytes. The per-format
 * builders in the anonymous namespace share the byte appenders, and the TIFF variants all go
 * through one directory writer that lays out tags, overflow values and data.
 */
#include "support/HostileFiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <zlib.h>

namespace pictoria::test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the low 16 bits of V most significant byte first; higher bits are dropped.
void BE16(Bytes& B, std::uint32_t V) {
  B.insert(B.end(), {std::uint8_t(V >> 8), std::uint8_t(V)});
}
// Big-endian 32-bit write as two 16-bit halves, so 0x01020304 becomes 01 02 03 04.
void BE32(Bytes& B, std::uint32_t V) {
  BE16(B, V >> 16);
  BE16(B, V & 0xFFFF);
}
// Little-endian counterpart of BE16: 0x0102 becomes 02 01.
void LE16(Bytes& B, std::uint32_t V) {
  B.insert(B.end(), {std::uint8_t(V), std::uint8_t(V >> 8)});
}
// Low half first, so 0x01020304 becomes 04 03 02 01.
void LE32(Bytes& B, std::uint32_t V) {
  LE16(B, V & 0xFFFF);
  LE16(B, V >> 16);
}
void Append(Bytes& B, const Bytes& More) {
  B.insert(B.end(), More.begin(), More.end());
}

// The longest side of a square image under the limit, capped for formats with 16-bit sizes.
std::uint32_t SquareSide(std::uint64_t MaxPixels, std::uint32_t Cap = 0xFFFFFFFF) {
  // The double square root can land one off for large values, so the two loops below correct it to
  // the exact floor root.
  auto Side = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(MaxPixels)));
  while (Side * Side > MaxPixels)
    --Side;
  // For MaxPixels 10 the root 3.16 truncates to 3; 4 * 4 = 16 exceeds 10, so 3 stays, and a budget
  // of 2^40 gives 2^20, which a Cap of 0xFFFF cuts to 65535.
  while ((Side + 1) * (Side + 1) <= MaxPixels)
    ++Side;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(Side, Cap));
}

// The start of a zlib stream of zeros that never ends: image data that simply runs out.
Bytes TruncatedDeflate() {
  // 64 KiB of zeros compresses to a short stream at level 9; the compress2 result is not checked.
  Bytes Raw(1 << 16, 0);
  uLongf Size = compressBound(static_cast<uLong>(Raw.size()));
  Bytes Out(Size);
  compress2(Out.data(), &Size, Raw.data(), static_cast<uLong>(Raw.size()), 9);
  // Keeping only the first half drops the stream's ending and checksum, so a decoder reads valid
  // data and then finds nothing more.
  Out.resize(Size / 2);
  return Out;
}

// A chunk is length, four-character type, data, then a CRC computed over type and data together,
// never over the length.
Bytes PngChunk(const char* Type, const Bytes& Data) {
  Bytes B;
  BE32(B, static_cast<std::uint32_t>(Data.size()));
  B.insert(B.end(), Type, Type + 4);
  Append(B, Data);
  uLong Crc = crc32(0, reinterpret_cast<const Bytef*>(Type), 4);
  // An empty body, as for IEND, leaves the CRC covering only the type.
  if (!Data.empty()) Crc = crc32(Crc, Data.data(), static_cast<uInt>(Data.size()));
  BE32(B, static_cast<std::uint32_t>(Crc));
  return B;
}

Bytes Png(std::uint32_t Width, std::uint32_t Height, int Depth, int ColorType, int Interlace = 0) {
  Bytes B = {137, 80, 78, 71, 13, 10, 26, 10};
  Bytes H;
  BE32(H, Width);
  BE32(H, Height);
  // The two zeros are the compression and filter methods; Interlace 1 selects Adam7.
  H.insert(H.end(), {std::uint8_t(Depth), std::uint8_t(ColorType), 0, 0, std::uint8_t(Interlace)});
  Append(B, PngChunk("IHDR", H));
  // The single IDAT holds the cut-short zlib stream, so the image data runs out long before the
  // claimed size.
  Append(B, PngChunk("IDAT", TruncatedDeflate()));
  Append(B, PngChunk("IEND", {}));
  return B;
}

// An icon with one entry holding Image.
Bytes Icon(const Bytes& Image) {
  Bytes B;
  // Reserved field, resource type, then an image count of one.
  LE16(B, 0);
  LE16(B, 1);
  LE16(B, 1);
  B.insert(B.end(), {0, 0, 0, 0}); // 256 x 256 in the directory; the image header says otherwise
  LE16(B, 1);
  LE16(B, 32);
  LE32(B, static_cast<std::uint32_t>(Image.size()));
  // The image starts right after the 6-byte header and one 16-byte directory entry: 6 + 16 = 22.
  LE32(B, 22);
  Append(B, Image);
  return B;
}

// A 40-byte info header.
Bytes InfoHeader(std::int32_t Width, std::int32_t Height, int Bits, std::uint32_t Compression = 0) {
  Bytes B;
  // Width and height are written as raw two's-complement bits, so a negative height keeps its sign
  // for readers that use it for row order.
  LE32(B, 40);
  LE32(B, static_cast<std::uint32_t>(Width));
  LE32(B, static_cast<std::uint32_t>(Height));
  LE16(B, 1);
  LE16(B, static_cast<std::uint32_t>(Bits));
  LE32(B, Compression);
  // Pads the fields not set here (image size, resolutions, colour counts) with zeros up to 40
  // bytes.
  B.resize(40, 0);
  return B;
}

// An 8-bit header followed by its 256-entry colour table.
Bytes WithPalette(Bytes Header) {
  // 256 entries of 4 bytes each make 1024 bytes, every byte 0x80.
  Header.resize(Header.size() + 1024, 0x80);
  return Header;
}

Bytes BitmapFile(std::int32_t Width, std::int32_t Height, int Bits, std::uint32_t Compression,
                 const Bytes& Pixels) {
  Bytes B = {'B', 'M'};
  // Only depths up to 8 carry a palette: 8 bits gives 4 << 8 = 1024 bytes, while 32 bits gives
  // none.
  const std::uint32_t Palette = Bits <= 8 ? 4u << Bits : 0;
  // File size and pixel offset both count the 14-byte file header and 40-byte info header; for the
  // RLE8 file that is 14 + 40 + 1024 + 6 = 1084 bytes with pixels at 1078.
  LE32(B, 14 + 40 + Palette + static_cast<std::uint32_t>(Pixels.size()));
  LE32(B, 0);
  LE32(B, 14 + 40 + Palette);
  Append(B, InfoHeader(Width, Height, Bits, Compression));
  B.resize(B.size() + Palette, 0x80);
  Append(B, Pixels);
  return B;
}

// The segment length counts its own two bytes, so a 65-byte body is written as 67.
void JpegMarker(Bytes& B, std::uint8_t Code, const Bytes& Body) {
  B.insert(B.end(), {0xFF, Code});
  BE16(B, static_cast<std::uint32_t>(Body.size() + 2));
  Append(B, Body);
}

// Three components (4:2:0), one quantisation table, one DC table whose only code is "0", a first
// DC scan, then a few bytes of scan data.
Bytes Jpeg(std::uint16_t Width, std::uint16_t Height, bool Progressive) {
  Bytes B = {0xFF, 0xD8};
  Bytes Quant = {0};
  // One table byte then 64 quantiser values, all 1.
  Quant.resize(65, 1);
  JpegMarker(B, 0xDB, Quant);
  Bytes Frame = {8};
  BE16(Frame, Height);
  BE16(Frame, Width);
  // Component 1 is sampled 2x2 and components 2 and 3 1x1, all using quantisation table 0.
  Frame.insert(Frame.end(), {3, 1, 0x22, 0, 2, 0x11, 0, 3, 0x11, 0});
  JpegMarker(B, Progressive ? 0xC2 : 0xC0, Frame);
  // The DC table has exactly one code of length 1, followed by its single symbol.
  Bytes Dc = {0x00, 1};
  Dc.resize(17, 0);
  Dc.push_back(0); // category 0
  JpegMarker(B, 0xC4, Dc);
  // Only the baseline scan decodes AC coefficients, so only it gets the AC table; the progressive
  // file's first scan is DC only.
  if (!Progressive) {
    Bytes Ac = {0x10, 1};
    Ac.resize(17, 0);
    Ac.push_back(0); // end of block
    JpegMarker(B, 0xC4, Ac);
  }
  Bytes Scan = {3, 1, 0x00, 2, 0x00, 3, 0x00};
  // Spectral selection 0..0 makes the progressive scan DC-only, while 0..63 covers the whole block
  // for baseline.
  Scan.insert(Scan.end(), Progressive ? std::initializer_list<std::uint8_t>{0, 0, 0}
                                      : std::initializer_list<std::uint8_t>{0, 63, 0});
  JpegMarker(B, 0xDA, Scan);
  // Sixteen zero bytes of entropy data, then end of image; the frame needs far more than this to
  // fill its claimed size.
  B.insert(B.end(), 16, 0x00);
  B.insert(B.end(), {0xFF, 0xD9});
  return B;
}

Bytes Pcx(std::uint16_t Side, std::uint8_t Planes) {
  Bytes B = {10, 5, 1, 8};
  LE16(B, 0);
  LE16(B, 0);
  // The window runs from 0 to Side - 1 on each axis, so the image is Side pixels a side.
  LE16(B, Side - 1u);
  LE16(B, Side - 1u);
  LE16(B, 72);
  LE16(B, 72);
  // Planes sit at offset 65, followed by bytes per line per plane (Side) and the palette info
  // field.
  B.resize(65, 0);
  B.push_back(Planes);
  LE16(B, Side);
  LE16(B, 1);
  B.resize(128, 0);
  // After the 128-byte header comes one run-length byte pair; the rest of the image is missing.
  B.insert(B.end(), {0xC1, 0x00});
  return B;
}

// Photoshop: colour document with Channels planes of Depth bits; PackBits with all-empty rows.
Bytes Psd(std::uint32_t Side, std::uint16_t Channels, std::uint16_t Depth, bool PackBits) {
  Bytes B = {'8', 'B', 'P', 'S'};
  BE16(B, 1);
  // Six reserved bytes follow the version.
  B.insert(B.end(), 6, 0);
  BE16(B, Channels);
  BE32(B, Side);
  BE32(B, Side);
  BE16(B, Depth);
  // Colour mode 3, then three zero lengths that leave the colour-mode, resource and layer sections
  // empty.
  BE16(B, 3);
  BE32(B, 0);
  BE32(B, 0);
  BE32(B, 0);
  BE16(B, PackBits ? 1 : 0);
  // PackBits row counts come first, one 2-byte count per row per channel, all zero; Side 1000 with
  // 4 channels adds 8000 bytes.
  if (PackBits) B.resize(B.size() + std::size_t(Side) * Channels * 2, 0);
  return B;
}

// Paint Shop Pro 5: a 24-bit image of one layer whose three channels hold a few bytes each.
Bytes Psp(std::uint32_t Side, std::uint16_t Compression) {
  // Each block is a four-byte marker, a 16-bit id and a 32-bit body length, so blocks can nest by
  // wrapping one block's bytes as another's body.
  auto Block = [](std::uint16_t Id, const Bytes& Body) {
    Bytes B = {'~', 'B', 'K', 0};
    LE16(B, Id);
    LE32(B, static_cast<std::uint32_t>(Body.size()));
    Append(B, Body);
    return B;
  };
  // The 27-byte signature sits in a 32-byte field, then version 5.0 is appended.
  Bytes Head(32, 0);
  std::memcpy(Head.data(), "Paint Shop Pro Image File\n\x1a", 27);
  LE16(Head, 5);
  LE16(Head, 0);
  Bytes A;
  LE32(A, 46);
  LE32(A, Side);
  LE32(A, Side);
  A.insert(A.end(), 8, 0); // resolution
  A.push_back(1);
  LE16(A, Compression);
  LE16(A, 24);
  LE16(A, 1);
  LE32(A, 1u << 24);
  A.push_back(0);
  LE32(A, 0);
  LE32(A, 0);
  LE16(A, 1);
  LE32(A, 0);
  Append(Head, Block(0, A));
  Bytes Body;
  // The layer's own header length, 4 + 2 + 5 + 115 = 126, counts this field, the name length, the
  // five name bytes and the zero padding.
  LE32(Body, 4 + 2 + 5 + 115);
  LE16(Body, 5);
  Append(Body, Bytes{'L', 'a', 'y', 'e', 'r'});
  Body.resize(Body.size() + 115, 0);
  LE32(Body, 8);
  LE16(Body, 1);
  LE16(Body, 3);
  // Deflate channels reuse the cut-short zlib stream; otherwise two bytes of run-length data stand
  // in for the whole channel.
  const Bytes Data = Compression == 2 ? TruncatedDeflate() : Bytes{0x81, 0x00};
  for (std::uint16_t Channel = 1; Channel <= 3; ++Channel) {
    Bytes Ch;
    LE32(Ch, 16);
    LE32(Ch, static_cast<std::uint32_t>(Data.size()));
    // Each channel claims Side * Side decoded bytes while carrying only Data.size() stored bytes.
    LE32(Ch, Side * Side);
    LE16(Ch, 0);
    LE16(Ch, Channel);
    Append(Ch, Data);
    Append(Body, Block(5, Ch));
  }
  // Nests the layer body in block 4 and that in block 3, after the attributes block.
  Append(Head, Block(3, Block(4, Body)));
  return Head;
}

Bytes Sgi(std::uint16_t Side, std::uint8_t Storage) {
  Bytes B;
  // 474 is the SGI magic; Storage 0 is verbatim and 1 run-length.
  BE16(B, 474);
  B.push_back(Storage);
  B.push_back(1);
  BE16(B, 3);
  BE16(B, Side);
  BE16(B, Side);
  BE16(B, 4);
  // The header is padded to 512 bytes, then only 16 more bytes follow, far short of four Side x
  // Side channels.
  B.resize(512, 0);
  B.insert(B.end(), 16, 0);
  return B;
}

Bytes Rla(std::uint16_t Side) {
  Bytes B(740, 0);
  // Writes a big-endian 16-bit value at a fixed offset of the 740-byte header.
  auto Put = [&B](std::size_t At, std::uint32_t V) {
    B[At] = std::uint8_t(V >> 8);
    B[At + 1] = std::uint8_t(V);
  };
  Put(8, 0);
  Put(10, Side - 1u);
  Put(12, Side - 1u);
  Put(14, 0);
  Put(20, 3);
  Put(22, 1);
  Put(26, 0xFFFE);
  std::memcpy(&B[28], "1.0", 3);
  std::memcpy(&B[580], "rgb", 3);
  Put(658, 8);
  Put(662, 8);
  // Every row points at one short packet set at the end of the table.
  const std::uint32_t Rows = 740 + std::uint32_t(Side) * 4;
  for (std::uint32_t r = 0; r < Side; ++r)
    BE32(B, Rows);
  // Four packets, each a 2-byte length of 2 followed by two bytes of run data.
  for (int Channel = 0; Channel < 4; ++Channel)
    B.insert(B.end(), {0, 2, 0x7F, 0x00});
  return B;
}

Bytes Gif(std::uint16_t Side) {
  Bytes B = {'G', 'I', 'F', '8', '9', 'a'};
  LE16(B, Side);
  LE16(B, Side);
  B.insert(B.end(), {0xF0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF}); // two-entry global table
  B.push_back(0x2C);
  // The one image descriptor covers the whole logical screen at 0,0.
  LE16(B, 0);
  LE16(B, 0);
  LE16(B, Side);
  LE16(B, Side);
  // A zero byte means no local colour table and no interlace.
  B.push_back(0);
  B.insert(B.end(), {2, 2, 0x44, 0x01, 0, 0x3B}); // clear, one pixel, end
  return B;
}

Bytes Targa(std::uint16_t Side, std::uint8_t Type) {
  // Type 2 is uncompressed true colour and 10 run-length; every other header byte up to width is
  // zero.
  Bytes B = {0, 0, Type};
  B.resize(12, 0);
  LE16(B, Side);
  LE16(B, Side);
  // 32 bits per pixel with 8 attribute bits.
  B.insert(B.end(), {32, 8});
  // The RLE variant gets one packet repeating a single 4-byte pixel; the uncompressed variant has
  // no pixel data at all.
  if (Type == 10) B.insert(B.end(), {0x80, 1, 2, 3, 4});
  return B;
}

Bytes Cel(std::uint16_t Side) {
  Bytes B = {0x19, 0x91};
  LE16(B, Side);
  LE16(B, Side);
  // Pads the offset fields with zeros before the 8-bit depth field.
  B.resize(10, 0);
  B.insert(B.end(), {8, 0});
  // Header and 768-byte palette, with no pixel bytes after them.
  B.resize(32 + 768, 0);
  return B;
}

Bytes Cut(std::uint16_t Side) {
  Bytes B;
  LE16(B, Side);
  LE16(B, Side);
  LE16(B, 0);
  // One row record with a length field of 3, then three bytes of run data.
  B.insert(B.end(), {3, 0, 0x81, 7, 0});
  return B;
}

Bytes PhotoCd() {
  // Three 2048-byte sectors, with only the marker text in the second; every other byte is zero.
  Bytes B(3 * 2048, 0);
  std::memcpy(&B[2048], "PCD_IPI", 7);
  return B;
}

Bytes Text(const std::string& S) {
  return Bytes(S.begin(), S.end());
}

// A little-endian TIFF of one directory: Tags are (tag, type, values); values that do not fit in
// the entry go after the directory, then Data. Offsets tags (273, 324) get their values moved past
// the directory to point into Data.
struct TTag {
  std::uint16_t Tag;
  std::uint16_t Type; // 3 SHORT, 4 LONG
  std::vector<std::uint32_t> Values;
};

Bytes Tiff(std::vector<TTag> Tags, const Bytes& Data) {
  // Entries must be sorted by tag, so the caller can list tags in any order.
  std::sort(Tags.begin(), Tags.end(), [](const TTag& A, const TTag& B) { return A.Tag < B.Tag; });
  // Entry count, 12 bytes per entry, then the 4-byte next-directory offset.
  const std::uint32_t DirectorySize = 2 + 12 * static_cast<std::uint32_t>(Tags.size()) + 4;
  std::uint32_t Extra = 8 + DirectorySize;
  for (const TTag& T : Tags) {
    const std::uint32_t Size = static_cast<std::uint32_t>(T.Values.size()) * (T.Type == 3 ? 2 : 4);
    // Values of four bytes or less fit inside the entry; larger ones go after the directory, so
    // Data begins after all of them.
    if (Size > 4) Extra += Size;
  }
  const std::uint32_t DataStart = Extra;
  Bytes B = {'I', 'I', 42, 0};
  LE32(B, 8);
  LE16(B, static_cast<std::uint32_t>(Tags.size()));
  Bytes Values;
  for (TTag& T : Tags) {
    // Offset tags are given relative to Data and become absolute here; the shift must happen
    // before the values are written.
    if (T.Tag == 273 || T.Tag == 324)
      for (std::uint32_t& V : T.Values)
        V += DataStart;
    const std::uint32_t Size = static_cast<std::uint32_t>(T.Values.size()) * (T.Type == 3 ? 2 : 4);
    LE16(B, T.Tag);
    LE16(B, T.Type);
    LE32(B, static_cast<std::uint32_t>(T.Values.size()));
    // Overflowing values go into the side buffer, and the entry records where that buffer's
    // current end will be; three SHORTs (6 bytes) overflow, one SHORT (2 bytes) stays inline.
    Bytes& Into = Size > 4 ? Values : B;
    if (Size > 4) LE32(B, 8 + DirectorySize + static_cast<std::uint32_t>(Values.size()));
    for (std::uint32_t V : T.Values)
      T.Type == 3 ? LE16(Into, V) : LE32(Into, V);
    // Inline values are padded to the 4-byte value field; a tag with no values gets four zero
    // bytes.
    if (Size < 4) B.resize(B.size() + 4 - Size, 0);
  }
  // A zero next-directory offset makes this the only directory.
  LE32(B, 0);
  Append(B, Values);
  Append(B, Data);
  return B;
}

// An RGB image of Side x Side with Bits per sample stored as Compression in one strip (or one tile
// of the whole image), or planar with one strip per plane.
Bytes TiffRgb(std::uint32_t Side, std::uint32_t Bits, std::uint32_t Compression, const Bytes& Data,
              bool Planar = false, bool Tiled = false, std::uint32_t Predictor = 1,
              std::uint32_t Photometric = 2) {
  const auto Count = static_cast<std::uint32_t>(Data.size());
  std::vector<TTag> Tags = {
      {256, 4, {Side}},        {257, 4, {Side}}, {258, 3, {Bits, Bits, Bits}}, {259, 3, {Compression}},
      {262, 3, {Photometric}}, {277, 3, {3}},    {317, 3, {Predictor}},
  };
  if (Tiled) {
    // One tile covering the image rounded down to a multiple of 16 but never under 16: Side 1000
    // gives 992 and Side 10 gives 16.
    const std::uint32_t Tile = std::max<std::uint32_t>(16, Side / 16 * 16);
    Tags.push_back({322, 4, {Tile}});
    Tags.push_back({323, 4, {Tile}});
    Tags.push_back({324, 4, {0}});
    Tags.push_back({325, 4, {Count}});
  } else if (Planar) {
    Tags.push_back({273, 4, {0, 0, 0}});
    // All three planes point at the same Data with the same byte count.
    Tags.push_back({279, 4, {Count, Count, Count}});
    Tags.push_back({284, 3, {2}});
  } else {
    Tags.push_back({273, 4, {0}});
    Tags.push_back({279, 4, {Count}});
  }
  return Tiff(Tags, Data);
}

// A bilevel page of Side x Side in one group 4 strip.
Bytes TiffFax(std::uint32_t Side) {
  const Bytes Data = {0x26, 0xA0, 0x00, 0x10, 0x01};
  return Tiff({{256, 4, {Side}},
               {257, 4, {Side}},
               {258, 3, {1}},
               {259, 3, {4}},
               {262, 3, {0}},
               {273, 4, {0}},
               {279, 4, {static_cast<std::uint32_t>(Data.size())}}},
              Data);
}

// A bilevel page of Width x Height in one-row strips that all point at the same few bytes of fax
// data: Compression 3 (with T4Options) or 4.
Bytes TiffFaxStrips(std::uint32_t Width, std::uint32_t Height, std::uint32_t Compression,
                    std::uint32_t T4Options) {
  // An end-of-line code, then codes that end the row at once.
  const Bytes Data = Compression == 4 ? Bytes{0x26, 0xA0, 0x00, 0x10, 0x01} : Bytes{0x00, 0x10, 0x00, 0x10};
  // Every strip offset is 0, which the directory writer turns into Data's start, so all Height
  // strips share the same bytes.
  std::vector<std::uint32_t> Offsets(Height, 0), Counts(Height, static_cast<std::uint32_t>(Data.size()));
  std::vector<TTag> Tags = {{256, 4, {Width}}, {257, 4, {Height}}, {258, 3, {1}}, {259, 3, {Compression}},
                            {262, 3, {0}},     {273, 4, Offsets},  {278, 4, {1}}, {279, 4, Counts}};
  // T4Options is written only for group 3; group 4 files leave it out.
  if (Compression == 3) Tags.push_back({292, 4, {T4Options}});
  return Tiff(Tags, Data);
}

// A gray 8-bit image of Width x Height in tiles of TileWidth x TileLength that all point at the
// same few bytes, stored (Compression 1) or PackBits (32773).
Bytes TiffGrayTiles(std::uint32_t Width, std::uint32_t Height, std::uint32_t TileWidth,
                    std::uint32_t TileLength, std::uint32_t Compression) {
  const Bytes Data = Compression == 1 ? Bytes(16, 0x80) : Bytes{0x81, 0x80, 0x81, 0x80};
  // Rounds up on both axes: Width 16 with TileWidth 4096 is one column, so the narrow image has
  // Height / TileLength tiles, rounded up.
  const std::uint32_t Tiles = (Height + TileLength - 1) / TileLength * ((Width + TileWidth - 1) / TileWidth);
  std::vector<std::uint32_t> Offsets(Tiles, 0), Counts(Tiles, static_cast<std::uint32_t>(Data.size()));
  // All tiles get offset 0, so each reads the same Data.
  return Tiff({{256, 4, {Width}},
               {257, 4, {Height}},
               {258, 3, {8}},
               {259, 3, {Compression}},
               {262, 3, {1}},
               {322, 4, {TileWidth}},
               {323, 4, {TileLength}},
               {324, 4, Offsets},
               {325, 4, Counts}},
              Data);
}

// A binary EPS header in front of a tiny PostScript part and the TIFF preview.
Bytes Eps(const Bytes& Preview) {
  const Bytes PostScript = Text("%!PS-Adobe-3.0 EPSF-3.0\n");
  // The header is 30 bytes: a 4-byte marker, six 32-bit fields and a 16-bit checksum.
  Bytes B = {0xC5, 0xD0, 0xD3, 0xC6};
  LE32(B, 30);
  LE32(B, static_cast<std::uint32_t>(PostScript.size()));
  // The metafile offset and length are zero, so the only preview is the TIFF.
  LE32(B, 0);
  LE32(B, 0);
  LE32(B, 30 + static_cast<std::uint32_t>(PostScript.size()));
  LE32(B, static_cast<std::uint32_t>(Preview.size()));
  // 0xFFFF stands in the checksum field.
  LE16(B, 0xFFFF);
  Append(B, PostScript);
  Append(B, Preview);
  return B;
}

// A bitmap info header claiming 32767 x 32767 RLE8 pixels, with two bytes of data.
Bytes HugeDib() {
  Bytes B;
  LE32(B, 40);
  LE32(B, 32767);
  LE32(B, 32767);
  LE16(B, 1);
  LE16(B, 8);
  // Compression 1, then five zero fields finish the 40-byte header.
  LE32(B, 1);
  for (int i = 0; i < 5; ++i)
    LE32(B, 0);
  Append(B, Bytes(1024, 0x40));
  // The whole pixel stream is one end-of-bitmap escape, so 40 + 1024 + 2 = 1066 bytes stand for
  // 32767 x 32767 pixels.
  Append(B, {0x00, 0x01});
  return B;
}

// A placeable WMF of Side x Side pixels: an ellipse over the picture and the huge bitmap stretched.
Bytes Wmf(std::uint16_t Side) {
  Bytes B;
  LE32(B, 0x9AC6CDD7);
  // Handle 0, a bounding box from 0,0 to Side,Side, then 96 units per inch.
  for (std::uint32_t V : {0u, 0u, 0u, std::uint32_t(Side), std::uint32_t(Side), 96u})
    LE16(B, V);
  LE32(B, 0);
  LE16(B, 0);
  Append(B, {1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  auto Record = [&B](std::uint16_t Function, std::initializer_list<std::uint32_t> Words, const Bytes& Tail) {
    // Sizes are counted in 16-bit words including the 3-word prefix, so the stretch record with 11
    // words and the 1066-byte bitmap is 3 + 11 + 533 = 547 words.
    LE32(B, std::uint32_t(3 + Words.size() + Tail.size() / 2));
    LE16(B, Function);
    for (std::uint32_t W : Words)
      LE16(B, W);
    Append(B, Tail);
  };
  Record(0x02FC, {0, 0x00FF, 0, 0}, {});
  Record(0x012D, {0}, {});
  Record(0x0418, {Side, Side, 0, 0}, {});
  Record(0x0F43, {0x0020, 0x00CC, 0, 0x7FFF, 0x7FFF, 0, 0, Side, Side, 0, 0}, HugeDib());
  // A record of just its three-word prefix and function 0 closes the metafile.
  Record(0, {}, {});
  return B;
}

// An EMF whose frame is Side x Side pixels at 96 dpi: a rectangle over the picture and the huge
// bitmap stretched.
Bytes Emf(std::uint32_t Side) {
  Bytes Records;
  auto Record = [&Records](std::uint32_t Type, std::initializer_list<std::uint32_t> Values,
                           const Bytes& Tail) {
    LE32(Records, Type);
    // Sizes are counted in bytes including the 8-byte type and size prefix.
    LE32(Records, std::uint32_t(8 + 4 * Values.size() + Tail.size()));
    for (std::uint32_t V : Values)
      LE32(Records, V);
    Append(Records, Tail);
  };
  Record(39, {1, 0, 0x00FF00, 0}, {});
  Record(37, {1}, {});
  Record(43, {0, 0, Side, Side}, {});
  const Bytes Dib = HugeDib();
  // The source header offset 80 is the record's 8-byte prefix plus 18 values of 4 bytes; the bits
  // follow at 80 + 1064, two bytes long.
  Record(81,
         {0, 0, 0, 0, 0, 0, 0, 0, 32767, 32767, 80, 40 + 1024, 80 + 40 + 1024, 2, 0, 0x00CC0020, Side, Side},
         Dib);
  // The final record carries 0, 16 and 20 as its values.
  Record(14, {0, 16, 20}, {});
  Bytes B;
  // The frame is in hundredths of a millimetre at 96 dpi: Side 96 gives 96 * 2540 / 96 = 2540, one
  // inch.
  const std::uint32_t Frame = static_cast<std::uint32_t>(std::uint64_t(Side) * 2540 / 96);
  for (std::uint32_t V : {1u, 108u, 0u, 0u, Side - 1, Side - 1, 0u, 0u, Frame, Frame, 0x464D4520u, 0x10000u})
    LE32(B, V);
  // Total size is the 108-byte header plus every record; the count of 6 is the header and the five
  // records.
  LE32(B, std::uint32_t(108 + Records.size()));
  LE32(B, 6);
  LE32(B, 2);
  // A reference device of 960 x 960 pixels over 254 x 254 mm, which works out to 96 pixels per
  // inch.
  for (std::uint32_t V : {0u, 0u, 0u, 960u, 960u, 254u, 254u, 0u, 0u, 0u, 0u, 0u})
    LE32(B, V);
  Append(B, Records);
  return B;
}

} // namespace

std::vector<THostileFile> HostileFiles(std::uint64_t MaxPixels) {
  const std::uint32_t Side = SquareSide(MaxPixels);
  // Formats whose sizes are 16-bit fields get a side capped at 65535, so they claim less than the
  // full budget once MaxPixels exceeds 65535 squared.
  const auto Side16 = static_cast<std::uint16_t>(SquareSide(MaxPixels, 0xFFFF));
  // A one-row PNG claims the whole budget as width, kept within 31 bits.
  const auto Wide = static_cast<std::uint32_t>(std::min<std::uint64_t>(MaxPixels, 0x7FFFFFFF));
  const std::string Square = std::to_string(Side) + " x " + std::to_string(Side);
  const std::string Square16 = std::to_string(Side16) + " x " + std::to_string(Side16);
  // Tiles far wider than the image; narrow, tall images in tiles of 4096 columns; fax pages whose
  // strips all point at the same few bytes.
  const auto TileWide = static_cast<std::uint32_t>(std::min<std::uint64_t>(MaxPixels, 0x7FFFFFFF));
  // MaxPixels 2^26 gives 8192, clamped to 256; the narrow image is then 16 x 4194304 in 16384
  // tiles of 4096 x 256.
  const auto NarrowTile = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(MaxPixels / 8192, 1, 256));
  // Sixteen columns times MaxPixels / 16 rows keeps the narrow image's area within the budget.
  const auto NarrowHeight = static_cast<std::uint32_t>(std::min<std::uint64_t>(MaxPixels / 16, 0x7FFFFFFF));
  const std::string Narrow = "16 x " + std::to_string(NarrowHeight);
  // The wide fax page has 8 rows, and the strip pages have 256, so each page's area stays within
  // MaxPixels.
  const auto FaxWide = static_cast<std::uint32_t>(std::min<std::uint64_t>(MaxPixels / 8, 0x7FFFFFFF));
  const auto FaxStrips = static_cast<std::uint32_t>(std::min<std::uint64_t>(MaxPixels / 256, 0x7FFFFFFF));
  // Metafiles are drawn in one piece of at most 32767 pixels a side.
  const auto Side15 = static_cast<std::uint16_t>(SquareSide(MaxPixels, 0x7FFF));
  const std::string SquareMeta = std::to_string(Side15) + " x " + std::to_string(Side15);
  // Each entry gives a file name, a description of the size and layout the file claims, and the
  // bytes; the descriptions reuse the size strings built above so they match the headers.
  std::vector<THostileFile> Files = {
      {"png-wide-rgba16.png", std::to_string(Wide) + " x 1 RGBA 16-bit", Png(Wide, 1, 16, 6)},
      {"png-square-rgba16.png", Square + " RGBA 16-bit", Png(Side, Side, 16, 6)},
      {"png-adam7-gray1.png", Square + " gray 1-bit interlaced", Png(Side, Side, 1, 0, 1)},
      {"ico-dib32.ico", Square + " 32-bit bitmap entry",
       Icon(InfoHeader(std::int32_t(Side), std::int32_t(2 * Side), 32))},
      {"ico-dib8.ico", Square + " 8-bit bitmap entry",
       Icon(WithPalette(InfoHeader(std::int32_t(Side), std::int32_t(2 * Side), 8)))},
      {"ico-png-rgba.ico", Square + " RGBA PNG entry", Icon(Png(Side, Side, 8, 6))},
      {"ico-png-gray.ico", Square + " 8-bit gray PNG entry", Icon(Png(Side, Side, 8, 0))},
      {"jpeg-progressive.jpg", Square16 + " progressive", Jpeg(Side16, Side16, true)},
      {"jpeg-baseline.jpg", Square16 + " baseline", Jpeg(Side16, Side16, false)},
      {"bmp-32.bmp", Square + " 32-bit", BitmapFile(std::int32_t(Side), std::int32_t(Side), 32, 0, {})},
      {"bmp-rle8.bmp", Square + " RLE8",
       BitmapFile(std::int32_t(Side), std::int32_t(Side), 8, 1, {0, 2, 0xFF, 0xFF, 0, 1})},
      {"pcx-4planes.pcx", Square16 + " 4 planes of 8 bits", Pcx(Side16, 4)},
      {"psd-rgba16-packbits.psd", Square + " RGBA 16-bit PackBits, empty rows", Psd(Side, 4, 16, true)},
      {"psd-rgb8-raw.psd", Square + " RGB 8-bit raw", Psd(Side, 3, 8, false)},
      {"psp-rgb-rle.psp", Square + " RGB, RLE channels", Psp(Side, 1)},
      {"psp-rgb-deflate.psp", Square + " RGB, deflate channels", Psp(Side, 2)},
      {"sgi-rgba-verbatim.sgi", Square16 + " RGBA verbatim", Sgi(Side16, 0)},
      {"sgi-rgba-rle.sgi", Square16 + " RGBA run-length", Sgi(Side16, 1)},
      {"rla-rgba.rla", Square16 + " RGB + matte", Rla(Side16)},
      {"gif-one-frame.gif", Square16 + " one frame", Gif(Side16)},
      {"tga-32.tga", Square16 + " 32-bit", Targa(Side16, 2)},
      {"tga-32-rle.tga", Square16 + " 32-bit RLE", Targa(Side16, 10)},
      {"cel-8.cel", Square16 + " 8-bit", Cel(Side16)},
      {"cut-8.cut", Square16 + " 8-bit", Cut(Side16)},
      {"pcd-base.pcd", "768 x 512 base image", PhotoCd()},
      {"tiff-none-rgb8.tif", Square + " RGB 8-bit, one uncompressed strip", TiffRgb(Side, 8, 1, {1, 2, 3})},
      {"tiff-packbits-rgb16.tif", Square + " RGB 16-bit, one PackBits strip",
       TiffRgb(Side, 16, 32773, {0x81, 0x00})},
      {"tiff-deflate-rgb8.tif", Square + " RGB 8-bit, one deflate strip, predictor",
       TiffRgb(Side, 8, 8, TruncatedDeflate(), false, false, 2)},
      {"tiff-lzw-rgb8.tif", Square + " RGB 8-bit, one LZW strip", TiffRgb(Side, 8, 5, {0x80, 0x00, 0x40})},
      {"tiff-jpeg-rgb8.tif", Square16 + " YCbCr 8-bit, one JPEG strip",
       TiffRgb(Side16, 8, 7, Jpeg(Side16, Side16, false), false, false, 1, 6)},
      {"tiff-planar-rgb8.tif", Square + " RGB 8-bit planar, one PackBits strip per plane",
       TiffRgb(Side, 8, 32773, {0x81, 0x00}, true)},
      {"tiff-tile-rgb8.tif", Square + " RGB 8-bit, one PackBits tile",
       TiffRgb(Side, 8, 32773, {0x81, 0x00}, false, true)},
      {"tiff-g4.tif", Square + " bilevel, one group 4 strip", TiffFax(Side)},
      {"tiff-tile-wider-than-image.tif",
       Square + " gray 8-bit, " + std::to_string(Side) + " tiles of " + std::to_string(TileWide) +
           " x 1 on the same 16 bytes",
       TiffGrayTiles(Side, Side, TileWide, 1, 1)},
      {"tiff-tiles-narrow-none.tif",
       Narrow + " gray 8-bit, stored tiles of 4096 x " + std::to_string(NarrowTile) + " on the same 16 bytes",
       TiffGrayTiles(16, NarrowHeight, 4096, NarrowTile, 1)},
      {"tiff-tiles-narrow-packbits.tif",
       Narrow + " gray 8-bit, PackBits tiles of 4096 x " + std::to_string(NarrowTile) +
           " on the same 4 bytes",
       TiffGrayTiles(16, NarrowHeight, 4096, NarrowTile, 32773)},
      {"tiff-g3-1d-wide.tif", std::to_string(FaxWide) + " x 8 bilevel, group 3 1-D, one-row strips",
       TiffFaxStrips(FaxWide, 8, 3, 0)},
      {"tiff-g3-1d-strips.tif", std::to_string(FaxStrips) + " x 256 bilevel, group 3 1-D, one-row strips",
       TiffFaxStrips(FaxStrips, 256, 3, 0)},
      {"tiff-g3-2d-strips.tif", std::to_string(FaxStrips) + " x 256 bilevel, group 3 2-D, one-row strips",
       TiffFaxStrips(FaxStrips, 256, 3, 1)},
      {"tiff-g4-strips.tif", std::to_string(FaxStrips) + " x 256 bilevel, group 4, one-row strips",
       TiffFaxStrips(FaxStrips, 256, 4, 0)},
      {"eps-tiff.eps", Square + " TIFF preview, one uncompressed strip", Eps(TiffRgb(Side, 8, 1, {1, 2, 3}))},
      {"wmf-placeable.wmf", SquareMeta + " placeable, a 32767 x 32767 RLE8 bitmap stretched over it",
       Wmf(Side15)},
      {"emf-frame.emf", SquareMeta + " frame, a 32767 x 32767 RLE8 bitmap stretched over it", Emf(Side15)},
      {"ppm-p6.ppm", Square + " P6",
       Text("P6\n" + std::to_string(Side) + " " + std::to_string(Side) + "\n255\n")},
  };
  return Files;
}

} // namespace pictoria::test
