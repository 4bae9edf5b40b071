/*
 * Exercises the PNG reader by assembling files byte by byte in memory: helpers write the signature
 * and checksummed chunks, wrap scanlines in zlib streams, and build filtered, interlaced or stored
 * image data. Load runs one graphic over a memory stream and returns either the decoded RGBA image
 * and palette facts or the thrown exception's message and class name, so each test compares plain
 * values. The tests call the row filters directly and then cover header properties, exact failure
 * texts, chunk rules, pixel formats, Adam7, progress notifications and partial loads. Later tests
 * check a reference corpus listed in a manifest, and loads spread over one to three threads that
 * must give identical results.
 */
#include "graphics/readers/Png.h"

#include "platform/Exceptions.h"
#include "platform/Limits.h"
#include "support/TestSupport.h"
#include "support/ThreadedLoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <zlib.h>

namespace pictoria {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------------
// Building PNG files in code

void Put32(Bytes& B, std::uint32_t V) {
  // Writes V big-endian, most significant byte first, the byte order of every 32-bit PNG field.
  for (int s = 24; s >= 0; s -= 8)
    B.push_back(static_cast<std::uint8_t>(V >> s));
}

// Builds one chunk as 4-byte length, 4-byte type, data and CRC-32; exactly 4 characters of Type
// are copied, so Type must have at least 4. BadCrc flips the lowest CRC bit, leaving a well-formed
// chunk that fails only its check.
Bytes Chunk(const std::string& Type, const Bytes& Data, bool BadCrc = false) {
  // Length, type, data and CRC, sized at once.
  Bytes B(8 + Data.size() + 4);
  // Stores V big-endian at byte At of the preallocated buffer.
  auto Put = [&B](std::size_t At, std::uint32_t V) {
    for (int i = 0; i < 4; ++i)
      B[At + std::size_t(i)] = static_cast<std::uint8_t>(V >> (24 - 8 * i));
  };
  Put(0, static_cast<std::uint32_t>(Data.size()));
  std::copy_n(Type.begin(), 4, B.begin() + 4);
  std::copy(Data.begin(), Data.end(), B.begin() + 8);
  // The CRC covers the type bytes and then the data, never the length field.
  uLong Crc = crc32(0, reinterpret_cast<const Bytef*>(Type.data()), 4);
  // Skipped for empty data such as IEND, so the CRC is that of the type alone.
  if (!Data.empty()) Crc = crc32(Crc, Data.data(), static_cast<uInt>(Data.size()));
  Put(8 + Data.size(), static_cast<std::uint32_t>(Crc) ^ (BadCrc ? 1u : 0u));
  return B;
}

// The IHDR payload is 13 bytes: width, height, bit depth, colour type, compression method, filter
// method (always 0 here) and interlace method.
Bytes Ihdr(std::uint32_t W, std::uint32_t H, int Depth, int ColorType, int Interlace = 0,
           int Compression = 0) {
  Bytes D;
  Put32(D, W);
  Put32(D, H);
  D.push_back(static_cast<std::uint8_t>(Depth));
  D.push_back(static_cast<std::uint8_t>(ColorType));
  D.push_back(static_cast<std::uint8_t>(Compression));
  D.push_back(0);
  D.push_back(static_cast<std::uint8_t>(Interlace));
  return Chunk("IHDR", D);
}

// zlib-wraps Raw at level 9; the buffer starts at compressBound and shrinks to the size compress2
// reports, and a failure shows up as a test failure rather than a throw.
Bytes Deflate(const Bytes& Raw) {
  uLongf Size = compressBound(static_cast<uLong>(Raw.size()));
  Bytes Out(Size);
  EXPECT_EQ(compress2(Out.data(), &Size, Raw.data(), static_cast<uLong>(Raw.size()), 9), Z_OK);
  Out.resize(Size);
  return Out;
}

// Prepends the eight-byte PNG signature and concatenates the chunks as given, with no checks, so
// tests can build out-of-order or incomplete files.
Bytes Png(const std::vector<Bytes>& Chunks) {
  Bytes B = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Bytes& C : Chunks)
    B.insert(B.end(), C.begin(), C.end());
  return B;
}

// IEND with empty data, shared by most files.
const Bytes IendChunk = Chunk("IEND", {});

// Filtered rows (filter type 0) of an 8-bit image with Channels bytes per pixel.
Bytes RawRows(const Bytes& Pixels, int W, int H, int Channels) {
  // Pixels must hold W * H * Channels bytes; each row becomes filter byte 0 followed by W *
  // Channels samples.
  Bytes Raw;
  for (int y = 0; y < H; ++y) {
    Raw.push_back(0);
    Raw.insert(Raw.end(), Pixels.begin() + y * W * Channels, Pixels.begin() + (y + 1) * W * Channels);
  }
  return Raw;
}

// The Adam7 passes of an 8-bit image, each row with filter type 0.
Bytes InterlacedRows(const Bytes& Pixels, int W, int H, int Channels) {
  // Each pass lists its starting row, row step, starting column and column step, so pass 1 takes
  // every eighth row and column from (0, 0) and pass 7 every odd row in full.
  static const int P[7][4] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                              {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
  Bytes Raw;
  for (const auto& Pass : P) {
    // A pass with no columns at this width contributes no rows and no filter bytes; a pass with no
    // rows at this height is skipped by the row loop below.
    if (W <= Pass[2]) continue;
    for (int y = Pass[0]; y < H; y += Pass[1]) {
      Raw.push_back(0);
      for (int x = Pass[2]; x < W; x += Pass[3])
        for (int c = 0; c < Channels; ++c)
          Raw.push_back(Pixels[(y * W + x) * Channels + c]);
    }
  }
  return Raw;
}

// Ok is set only after LoadFromStream returns; Error and Kind are filled only when an Exception is
// caught, and the image fields only on success.
struct TLoadResult {
  bool Ok = false;
  std::string Error;
  std::string Kind;
  TRGBAImage Image;
  TPixelFormat Format = pfDevice;
  std::size_t PaletteCount = 0;
};

// Loads into Graphic when given, so the test can inspect it afterwards, otherwise into a local
// graphic; exceptions not derived from Exception reach the test.
TLoadResult Load(const Bytes& File, TPNGGraphic* Graphic = nullptr) {
  TPNGGraphic Local;
  TPNGGraphic& G = Graphic ? *Graphic : Local;
  TMemoryStream Stream{std::span<const std::uint8_t>(File)};
  TLoadResult R;
  try {
    G.LoadFromStream(Stream);
    R.Ok = true;
    R.Image = G.ToRGBA();
    R.Format = G.PixelFormat();
    R.PaletteCount = G.Palette().Count();
  } catch (const Exception& E) {
    R.Error = E.Message();
    R.Kind = E.ClassName();
  }
  return R;
}

// Sample i is i * 7 + 3 truncated to a byte, so neighbours differ: pixel 0 is 3, pixel 1 is 10.
Bytes Gray8(int W, int H) {
  Bytes P(static_cast<std::size_t>(W * H));
  for (int i = 0; i < W * H; ++i)
    P[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return P;
}

// Takes the first byte of each four-byte RGBA pixel, enough to compare gray images whose colour
// samples are equal.
Bytes GrayOf(const TRGBAImage& Image) {
  Bytes G;
  for (std::size_t i = 0; i < Image.Pixels.size(); i += 4)
    G.push_back(Image.Pixels[i]);
  return G;
}

// ---------------------------------------------------------------------------------------------------
// Row filters

TEST(PngFilter, ReconstructsEveryType) {
  // A prior row shared by all cases; with stride 2, byte i's left neighbour is byte i - 2.
  const Bytes Prior = {10, 20, 30, 40, 250, 5};
  struct TCase {
    int Type;
    Bytes Raw, Expected;
  } Cases[] = {
      {0, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {1, {1, 2, 3, 4, 255, 6}, {1, 2, 4, 6, 3, 12}}, // stride 2, wraps mod 256
      {2, {1, 2, 3, 4, 10, 6}, {11, 22, 33, 44, 4, 11}},
      {3, {1, 2, 3, 4, 5, 6}, {6, 12, 21, 30, 140, 23}}, // floor((a + b) / 2)
      {7, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},       // unknown: left as stored
  };
  // Worked value for type 3, byte 4: 5 + floor((21 + 250) / 2) = 140, where 21 is byte 2 already
  // reconstructed.
  for (const TCase& C : Cases) {
    Bytes Row = C.Raw;
    // The row is reconstructed in place.
    TPNGGraphic::ApplyRowFilter(static_cast<std::uint8_t>(C.Type), Row.data(), Prior.data(), Row.size(), 2);
    EXPECT_EQ(Row, C.Expected) << "filter " << C.Type;
  }
}

TEST(PngFilter, PaethPredictorAndTies) {
  // One byte per pixel; Raw 0 makes the output equal to the predictor.
  struct TCase {
    std::uint8_t A, B, C, Expected;
  } Cases[] = {
      {10, 10, 10, 10}, // all equal: a
      {20, 20, 10, 20}, // p = 30, pa = pb = 10, pc = 20: tie a/b goes to a
      {10, 30, 20, 20}, // p = 20, pa = 10, pb = 10, pc = 0: c
      {30, 10, 20, 20}, // p = 20: pa = 10, pb = 10, pc = 0: c
      {10, 20, 10, 20}, // p = 20: pa = 10, pb = 0: b
      {20, 10, 10, 20}, // p = 20: pa = 0: a
      {0, 5, 0, 5},     // p = 5: pa = 5, pb = 0, pc = 5: b
      {5, 0, 0, 5},     // p = 5: pa = 0: a
      {4, 10, 7, 7},    // p = 7: pa = 3, pb = 3, pc = 0: c
      {200, 100, 150, 150},
  };
  // The last case has p = 150, pa = pb = 50 and pc = 0, so c = 150 wins.
  for (const TCase& T : Cases) {
    // Byte 0 has no left neighbour (predictor b = Prior[0] = c); byte 1 sees a, b and c.
    const Bytes Prior = {T.C, T.B};
    // A - C wraps mod 256; when C is 0 the predictor for byte 0 is a = 0, which equals C as well,
    // so byte 0 always returns to A.
    Bytes Row = {static_cast<std::uint8_t>(T.A - T.C), 0};
    // Filter type 4 is Paeth, with one byte per pixel.
    TPNGGraphic::ApplyRowFilter(4, Row.data(), Prior.data(), 2, 1);
    EXPECT_EQ(Row[0], T.A);
    EXPECT_EQ(Row[1], T.Expected) << int(T.A) << " " << int(T.B) << " " << int(T.C);
  }
}

TEST(PngFilter, EveryTypeStrideAndLengthMatchesTheDefinition) {
  // Rows around the widths of the vector loops (16 bytes, one 3- or 4-byte pixel at a time), against
  // the filters as defined byte by byte; the byte past the row stays untouched.
  auto Reference = [](int Type, Bytes Row, const Bytes& Prior, std::size_t Count, std::size_t Stride) {
    // Reference works on its own copy, treats a and c as 0 within the first stride, and changes
    // only the first Count bytes.
    for (std::size_t i = 0; i < Count; ++i) {
      const int a = i >= Stride ? Row[i - Stride] : 0, b = Prior[i], c = i >= Stride ? Prior[i - Stride] : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Types outside 1 to 4 add 0, so type 0 leaves the row unchanged.
      const int Predictor = Type == 1   ? a
                            : Type == 2 ? b
                            : Type == 3 ? (a + b) / 2
                            : Type == 4 ? (pa <= pb && pa <= pc ? a
                                           : pb <= pc           ? b
                                                                : c)
                                        : 0;
      Row[i] = static_cast<std::uint8_t>(Row[i] + Predictor);
    }
    return Row;
  };
  // Strides 1 to 8 span 8-bit gray through 16-bit RGBA; counts 0 to 40 straddle 16 and 32 bytes.
  for (int Type = 0; Type <= 4; ++Type)
    for (std::size_t Stride : {1, 2, 3, 4, 6, 8})
      for (std::size_t Count = 0; Count <= 40; ++Count) {
        // Each buffer holds one byte past Count; that byte must still match the reference, which
        // never touches it.
        Bytes Row(Count + 1), Prior(Count + 1);
        for (std::size_t i = 0; i <= Count; ++i) {
          // Deterministic fillers that differ by type, stride and length.
          Row[i] = static_cast<std::uint8_t>(i * 73 + Count * 5 + Type);
          Prior[i] = static_cast<std::uint8_t>(255 - i * 29 + Stride * 13);
        }
        const Bytes Expected = Reference(Type, Row, Prior, Count, Stride);
        TPNGGraphic::ApplyRowFilter(static_cast<std::uint8_t>(Type), Row.data(), Prior.data(), Count, Stride);
        EXPECT_EQ(Row, Expected) << "filter " << Type << ", stride " << Stride << ", " << Count << " bytes";
      }
}

TEST(PngFilter, ShortRowsAndWideStride) {
  // Stride larger than the row (16-bit RGBA, a one-pixel row narrower than the stride): no left pixels.
  Bytes Row = {1, 2, 3};
  const Bytes Prior = {4, 6, 8};
  // With stride 8 past a 3-byte row, a and c are 0, so Average adds Prior / 2: 1 + 2, 2 + 3, 3 +
  // 4.
  TPNGGraphic::ApplyRowFilter(3, Row.data(), Prior.data(), Row.size(), 8);
  EXPECT_EQ(Row, (Bytes{3, 5, 7}));
  // Reset because the filter wrote into Row.
  Row = {1, 2, 3};
  // Paeth with a = c = 0 has p = b and pb = 0, so b is added: 1 + 4, 2 + 6, 3 + 8.
  TPNGGraphic::ApplyRowFilter(4, Row.data(), Prior.data(), Row.size(), 8);
  EXPECT_EQ(Row, (Bytes{5, 8, 11}));
  // A count of zero must read and write neither buffer.
  TPNGGraphic::ApplyRowFilter(1, Row.data(), Prior.data(), 0, 1); // empty row: nothing happens
}

// ---------------------------------------------------------------------------------------------------
// Header and signature

TEST(PngHeader, SignatureAndProperties) {
  // A 3 x 2, 16-bit, colour type 6, interlaced header; tEXt is ancillary and skipped, and gAMA
  // holds gamma times 100000, expected below as 0.45455.
  Bytes File =
      Png({Ihdr(3, 2, 16, 6, 1), Chunk("tEXt", {'a', 0, 'b'}), Chunk("gAMA", {0, 0, 0xB1, 0x8F}), IendChunk});
  TMemoryStream Stream{std::span<const std::uint8_t>(File)};
  EXPECT_TRUE(TPNGGraphic::AcceptsStream(Stream));
  // AcceptsStream only peeks: the stream stays at its start.
  EXPECT_EQ(Stream.Position(), 0);
  TPNGGraphic G;
  ASSERT_TRUE(G.ReadProperties(Stream, 0));
  const TImageProperties& P = G.Properties();
  EXPECT_EQ(P.ImageWidth, 3);
  EXPECT_EQ(P.ImageHeight, 2);
  EXPECT_EQ(P.ColorLayout, clRGBA);
  EXPECT_EQ(P.SampleBits, 16);
  EXPECT_EQ(P.SampleCount, 4);
  EXPECT_EQ(P.PixelBits, 64);
  EXPECT_EQ(P.CompressionKind, icLZ77);
  EXPECT_TRUE(P.IsInterlaced);
  EXPECT_TRUE(P.HasAlphaChannel);
  // Big-endian samples are flagged with ifMotorolaOrder.
  EXPECT_TRUE(P.Flags.Contains(ifMotorolaOrder));
  EXPECT_FLOAT_EQ(P.Gamma, 0.45455f);

  // The signature alone, without IHDR, is rejected, so acceptance needs more than eight bytes.
  Bytes Short(File.begin(), File.begin() + 8);
  TMemoryStream ShortStream{std::span<const std::uint8_t>(Short)};
  EXPECT_FALSE(TPNGGraphic::AcceptsStream(ShortStream));
  Bytes Wrong = File;
  // Changes the second signature byte.
  Wrong[1] = 'p';
  TMemoryStream WrongStream{std::span<const std::uint8_t>(Wrong)};
  EXPECT_FALSE(TPNGGraphic::AcceptsStream(WrongStream));
}

// ---------------------------------------------------------------------------------------------------
// Failure texts

TEST(PngErrors, EachFailureText) {
  // A 4 x 4 8-bit gray image whose valid IDAT goes into most cases, so only the intended fault
  // differs.
  const Bytes Raw = RawRows(Gray8(4, 4), 4, 4, 1);
  const Bytes Idat = Chunk("IDAT", Deflate(Raw));
  // No IEND follows the image data.
  Bytes Truncated = Png({Ihdr(4, 4, 8, 0), Idat});
  const std::string Invalid = "Cannot load image. Invalid or unexpected PNG image format.";
  const std::string Crc = "Cannot load image. CRC error found in PNG file.";
  Bytes Extra = Deflate(Raw);
  // One byte after the complete zlib stream.
  Extra.push_back(0);
  // Only 7 raw bytes, fewer than the 20 the image needs; this case expects the same message as
  // trailing data.
  Bytes Short = Deflate(Bytes(Raw.begin(), Raw.begin() + 7)); // ends before the image does
  Bytes Corrupt = Deflate(Raw);
  Corrupt[2] = 0xFF; // reserved block type
  struct TCase {
    const char* Name;
    Bytes File;
    std::string Message;
  } Cases[] = {
      {"no signature", Bytes(20, 0), Invalid},
      {"first chunk not IHDR", Png({Chunk("gAMA", {0, 0, 0, 1}), IendChunk}), Invalid},
      {"width 0", Png({Ihdr(0, 4, 8, 0), Idat, IendChunk}), Invalid},
      {"compression method", Png({Ihdr(4, 4, 8, 0, 0, 1), Idat, IendChunk}),
       "Cannot load image. The compression scheme is not supported for PNG files."},
      {"PLTE length", Png({Ihdr(4, 4, 8, 3), Chunk("PLTE", Bytes(7)), Idat, IendChunk}),
       "Cannot load image. Palette in PNG file is invalid."},
      {"colour type 5", Png({Ihdr(4, 4, 8, 5), Idat, IendChunk}), "Invalid color format in PNG file."},
      {"RGB 4-bit", Png({Ihdr(4, 4, 4, 2), Idat, IendChunk}), "Invalid color format in PNG file."},
      {"indexed 16-bit", Png({Ihdr(4, 4, 16, 3), Idat, IendChunk}), "Invalid color format in PNG file."},
      {"IHDR CRC",
       [&] {
         Bytes F = Png({Ihdr(4, 4, 8, 0), Idat, IendChunk});
         // Byte 29 is the first CRC byte of IHDR: 8 signature bytes, 8 of length and type, then 13
         // of data.
         F[29] ^= 1;
         return F;
       }(),
       Crc},
      {"IDAT CRC", Png({Ihdr(4, 4, 8, 0), Chunk("IDAT", Deflate(Raw), true), IendChunk}), Crc},
      {"PLTE CRC", Png({Ihdr(4, 4, 8, 3), Chunk("PLTE", Bytes(6), true), Idat, IendChunk}), Crc},
      {"gAMA CRC", Png({Ihdr(4, 4, 8, 0), Chunk("gAMA", {0, 0, 0xB1, 0x8F}, true), Idat, IendChunk}), Crc},
      {"bKGD CRC", Png({Ihdr(4, 4, 8, 0), Chunk("bKGD", {0, 1}, true), Idat, IendChunk}), Crc},
      {"tRNS CRC", Png({Ihdr(4, 4, 8, 0), Chunk("tRNS", {0, 1}, true), Idat, IendChunk}), Crc},
      {"extra compressed data", Png({Ihdr(4, 4, 8, 0), Chunk("IDAT", Extra), IendChunk}),
       "Cannot load image. Extra compressed data found in PNG file."},
      {"stream ends early", Png({Ihdr(4, 4, 8, 0), Chunk("IDAT", Short), IendChunk}),
       "Cannot load image. Extra compressed data found in PNG file."},
      {"deflate data error", Png({Ihdr(4, 4, 8, 0), Chunk("IDAT", Corrupt), IendChunk}),
       "Cannot load image. Compression error found in PNG file."},
      {"unknown critical chunk", Png({Ihdr(4, 4, 8, 0), Chunk("CRIT", {1}), Idat, IendChunk}),
       "Cannot load PNG image. Unexpected but critical chunk detected."},
      {"PLTE right after image data", Png({Ihdr(4, 4, 8, 0), Idat, Chunk("PLTE", Bytes(6)), IendChunk}),
       "Cannot load PNG image. Unexpected but critical chunk detected."},
      {"no IEND", Truncated, "Stream read error"},
      {"no image data", Png({Ihdr(4, 4, 8, 0), IendChunk}), Invalid},
  };
  // Only the message is compared; the exception class is not.
  for (const TCase& C : Cases) {
    TLoadResult R = Load(C.File);
    EXPECT_FALSE(R.Ok) << C.Name;
    EXPECT_EQ(R.Error, C.Message) << C.Name;
  }
}

TEST(PngErrors, LyingLengthsAndTruncationEndCleanly) {
  // A 16 x 16 RGB image with every sample 9.
  Bytes Good =
      Png({Ihdr(16, 16, 8, 2), Chunk("IDAT", Deflate(RawRows(Bytes(16 * 16 * 3, 9), 16, 16, 3))), IendChunk});
  ASSERT_TRUE(Load(Good).Ok);
  // The chunk after the image data is skipped unread, so only a cut before IEND's CRC is an error.
  for (std::size_t Cut = 0; Cut + 4 < Good.size(); ++Cut) {
    Bytes F(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(Cut));
    EXPECT_FALSE(Load(F).Ok) << Cut;
  }
  // Every length field claims 2^32 - 1 bytes.
  for (std::size_t At : {std::size_t(8), std::size_t(33)}) {
    Bytes F = Good;
    F[At] = F[At + 1] = F[At + 2] = F[At + 3] = 0xFF;
    TLoadResult R = Load(F);
    EXPECT_FALSE(R.Ok);
    EXPECT_EQ(R.Error, "Stream read error");
  }
}

TEST(PngErrors, ImageSizeIsCheckedAgainstThePixelLimit) {
  // A few bytes that claim a huge image fail before anything is allocated for it.
  Bytes Bomb = Png({Ihdr(0x7FFFFFFF, 0x7FFFFFFF, 16, 6), Chunk("IDAT", Deflate(Bytes(100))), IendChunk});
  TLoadResult R = Load(Bomb);
  EXPECT_FALSE(R.Ok);
  // Kind is the class name of the thrown exception.
  EXPECT_EQ(R.Kind, "EInvalidGraphic");
  // A width of 0xFFFFFFFF with a single row; only the failure is checked.
  Bytes Wide = Png({Ihdr(0xFFFFFFFF, 1, 8, 0), Chunk("IDAT", Deflate(Bytes(100))), IendChunk});
  EXPECT_FALSE(Load(Wide).Ok);
}

TEST(PngErrors, DeflateBombStopsAtTheImageSize) {
  // 64 MB of zeros compressed into a few KB, for a 16 x 16 image: only the rows needed are inflated.
  z_stream Z{};
  ASSERT_EQ(deflateInit(&Z, 9), Z_OK);
  Bytes Zeros(1 << 20), Out;
  Bytes Buffer(1 << 16);
  // 64 passes over the same 1 MiB of zeros; only the last requests Z_FINISH.
  for (int i = 0; i < 64; ++i) {
    Z.next_in = Zeros.data();
    Z.avail_in = static_cast<uInt>(Zeros.size());
    // Drains output in 64 KiB pieces until deflate leaves room unused, meaning it has consumed the
    // input for now.
    do {
      Z.next_out = Buffer.data();
      Z.avail_out = static_cast<uInt>(Buffer.size());
      deflate(&Z, i == 63 ? Z_FINISH : Z_NO_FLUSH);
      Out.insert(Out.end(), Buffer.begin(), Buffer.end() - Z.avail_out);
    } while (Z.avail_out == 0);
  }
  deflateEnd(&Z);
  // 16 rows of 17 bytes need 272 inflated bytes; everything after that is the bomb.
  Bytes File = Png({Ihdr(16, 16, 8, 0), Chunk("IDAT", Out), IendChunk});
  TLoadResult R = Load(File);
  ASSERT_TRUE(R.Ok) << R.Error; // the rest of the stream is never inflated
  EXPECT_EQ(R.Image.Width, 16);
}

// ---------------------------------------------------------------------------------------------------
// Chunk handling

TEST(PngChunks, CaseInsensitiveTypesEmptyIdatAndAncillaryChunks) {
  const Bytes Pixels = Gray8(5, 3);
  Bytes Z = Deflate(RawRows(Pixels, 5, 3, 1));
  // The compressed stream is cut after 5 bytes, so the image data spans two IDAT chunks of
  // different letter case.
  Bytes A(Z.begin(), Z.begin() + 5), B(Z.begin() + 5, Z.end());
  // zzZz and tIME are ancillary and skipped; the empty IDATs between and after must do no harm,
  // and the lowercase iend ends the file.
  Bytes File = Png({Ihdr(5, 3, 8, 0), Chunk("zzZz", {1, 2}), Chunk("idat", A), Chunk("IDAT", {}),
                    Chunk("Idat", B), Chunk("IDAT", {}), Chunk("tIME", Bytes(7)), Chunk("iend", {})});
  TLoadResult R = Load(File);
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(GrayOf(R.Image), Pixels);
  EXPECT_EQ(R.Format, pf8bit);
}

TEST(PngChunks, TheStreamsCheckValueIsComparedWhenItArrivesWithTheRows) {
  // The Adler-32 ends the stream. Where chunks split it, the rows are whole before it is, and data
  // past the rows is not inflated: the image loads. In the chunk of the last rows it is compared.
  const Bytes Pixels = Gray8(6, 5);
  const Bytes Z = Deflate(RawRows(Pixels, 6, 5, 1));
  for (bool Damaged : {false, true}) {
    SCOPED_TRACE(Damaged ? "damaged" : "intact");
    Bytes Data = Z;
    // Flips a bit in the second-to-last byte, which lies inside the four-byte Adler-32.
    if (Damaged) Data[Data.size() - 2] ^= 0x10;
    for (std::size_t Back = 1; Back <= 6; ++Back) {
      SCOPED_TRACE(testing::Message() << "split " << Back << " from the end");
      const auto Split = static_cast<std::ptrdiff_t>(Data.size() - Back);
      // A holds all but the last Back bytes, B the rest except the final byte (empty when Back is
      // 1), C the final byte alone; an empty IDAT sits between B and C.
      const Bytes A(Data.begin(), Data.begin() + Split), B(Data.begin() + Split, Data.end() - 1),
          C(Data.end() - 1, Data.end());
      const TLoadResult R = Load(Png({Ihdr(6, 5, 8, 0), Chunk("IDAT", A), Chunk("IDAT", B), Chunk("IDAT", {}),
                                      Chunk("IDAT", C), IendChunk}));
      ASSERT_TRUE(R.Ok) << R.Error;
      EXPECT_EQ(GrayOf(R.Image), Pixels);
    }
    // The same data in one chunk: intact loads with an empty Error, damaged fails on the check
    // value.
    const TLoadResult Whole = Load(Png({Ihdr(6, 5, 8, 0), Chunk("IDAT", Data), IendChunk}));
    EXPECT_EQ(Whole.Error, Damaged ? "Cannot load image. Compression error found in PNG file." : "");
  }
}

TEST(PngChunks, ImageDataThatRunsOutIsNotAnError) {
  const Bytes Pixels = Gray8(4, 4);
  Bytes Z = Deflate(RawRows(Pixels, 4, 4, 1));
  // Only the first half of the compressed bytes; the later rows never arrive, yet the load
  // succeeds.
  Bytes Part(Z.begin(), Z.begin() + static_cast<std::ptrdiff_t>(Z.size() / 2));
  TLoadResult R = Load(Png({Ihdr(4, 4, 8, 0), Chunk("IDAT", Part), IendChunk}));
  EXPECT_TRUE(R.Ok) << R.Error;
}

TEST(PngChunks, RowsAfterTheDataRanOutComeFromTheRowBuffers) {
  // Two rows flushed without ending the stream; the two row buffers then alternate: the first
  // (filter None) gives 10 again and again, the second (filter Up) adds the first each time.
  z_stream Z{};
  ASSERT_EQ(deflateInit(&Z, 9), Z_OK);
  // Two one-pixel rows: filter 0 with value 10, then filter 2 (Up) adding 5 to give 15.
  Bytes Raw = {0, 10, 2, 5}, Out(64);
  Z.next_in = Raw.data();
  Z.avail_in = static_cast<uInt>(Raw.size());
  Z.next_out = Out.data();
  Z.avail_out = static_cast<uInt>(Out.size());
  // Z_SYNC_FLUSH emits all pending output but writes neither the end of the stream nor the
  // Adler-32.
  ASSERT_EQ(deflate(&Z, Z_SYNC_FLUSH), Z_OK);
  Out.resize(Out.size() - Z.avail_out);
  deflateEnd(&Z);
  // One pixel wide and seven rows tall, so five rows get no data.
  TLoadResult R = Load(Png({Ihdr(1, 7, 8, 0), Chunk("IDAT", Out), IendChunk}));
  ASSERT_TRUE(R.Ok) << R.Error;
  // Rows 0 and 1 are 10 and 15; row 2 reuses buffer one (10), row 3 filters buffer two Up over it
  // (15 + 10 = 25), and so on.
  EXPECT_EQ(GrayOf(R.Image), (Bytes{10, 15, 10, 25, 10, 35, 10}));
}

TEST(PngChunks, PaletteOf300EntriesIsCappedAndBackgroundMapsToItsColour) {
  // 300 entries whose red is the index truncated to a byte, green 1 and blue 2, a 900-byte PLTE.
  Bytes Plte(300 * 3);
  for (int i = 0; i < 300; ++i)
    Plte[i * 3] = static_cast<std::uint8_t>(i), Plte[i * 3 + 1] = 1, Plte[i * 3 + 2] = 2;
  // Image data for the first row only: later rows are converted from what the row buffers hold.
  Bytes Z = Deflate(Bytes{0, 1, 2});
  TPNGGraphic G;
  TLoadResult R =
      Load(Png({Ihdr(2, 2, 8, 3), Chunk("PLTE", Plte), Chunk("bKGD", {9}), Chunk("IDAT", Z), IendChunk}), &G);
  ASSERT_TRUE(R.Ok) << R.Error;
  // Entries past 256 are dropped.
  EXPECT_EQ(R.PaletteCount, 256u);
  // bKGD index 9 resolves to palette entry 9.
  EXPECT_EQ(G.BackgroundValue(), RGBColor(9, 1, 2));
  // Pixel 0 takes its red from index 1, and pixel 1 (byte 4) from index 2.
  EXPECT_EQ(R.Image.Pixels[0], 1);
  EXPECT_EQ(R.Image.Pixels[4], 2);
}

TEST(PngChunks, GrayBackgroundIsTheLevelItStandsFor) {
  // 2-bit gray, level 2 of 3 -> 4-bit level 10 -> gray 170.
  Bytes Z = Deflate(Bytes{0, 0x1B}); // first row only: 0, 1, 2, 3
  TPNGGraphic G;
  // For gray images bKGD is one 16-bit level, here 2.
  TLoadResult R = Load(Png({Ihdr(4, 2, 2, 0), Chunk("bKGD", {0, 2}), Chunk("IDAT", Z), IendChunk}), &G);
  ASSERT_TRUE(R.Ok) << R.Error;
  // 2-bit gray loads as a 16-level 4-bit palette: level v becomes 4-bit level 5v and gray 17 times
  // that, so 1, 2 and 3 give 85, 170 and 255.
  EXPECT_EQ(R.Format, pf4bit);
  EXPECT_EQ(R.PaletteCount, 16u);
  EXPECT_EQ(G.BackgroundValue(), RGBColor(170, 170, 170));
  Bytes Gray = GrayOf(R.Image);
  EXPECT_EQ(Bytes(Gray.begin(), Gray.begin() + 4), (Bytes{0, 85, 170, 255}));
}

TEST(PngChunks, TransparencyIsRecordedNotApplied) {
  // A 2 x 2 RGB image with every sample 40.
  const Bytes Pixels(2 * 2 * 3, 40);
  TPNGGraphic G;
  // For RGB, tRNS holds three 16-bit samples, here 40 each, naming the transparent colour.
  TLoadResult R = Load(Png({Ihdr(2, 2, 8, 2), Chunk("tRNS", {0, 40, 0, 40, 0, 40}),
                            Chunk("IDAT", Deflate(RawRows(Pixels, 2, 2, 3))), IendChunk}),
                       &G);
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(G.TransparentValue(), RGBColor(40, 40, 40));
  EXPECT_TRUE(G.Transparent());
  // Alpha of pixel 0 stays 255: the transparent colour is reported through TransparentValue and
  // Transparent, not written into the pixels.
  EXPECT_EQ(R.Image.Pixels[3], 255);
}

TEST(PngChunks, IndexedWithoutPaletteAndUnknownFilterType) {
  // Two rows of three indices; the first has the unknown filter type 7, the second filter 0.
  Bytes Raw = {7, 1, 2, 3, 0, 4, 5, 6};
  // Colour type 3 with no PLTE chunk at all.
  TLoadResult R = Load(Png({Ihdr(3, 2, 8, 3), Chunk("IDAT", Deflate(Raw)), IendChunk}));
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Format, pf8bit);
  EXPECT_EQ(R.PaletteCount, 0u);
}

TEST(PngChunks, ReloadStartsClean) {
  TPNGGraphic G;
  const Bytes Pixels = Gray8(3, 3);
  Bytes WithGamma = Png({Ihdr(3, 3, 8, 0), Chunk("gAMA", {0, 0, 0x27, 0x10}),
                         Chunk("IDAT", Deflate(RawRows(Pixels, 3, 3, 1))), IendChunk});
  Bytes Plain = Png({Ihdr(3, 3, 8, 0), Chunk("IDAT", Deflate(RawRows(Pixels, 3, 3, 1))), IendChunk});
  ASSERT_TRUE(Load(WithGamma, &G).Ok);
  // The first load, with gAMA, sets ifGammaApplied.
  EXPECT_TRUE(G.Properties().Flags.Contains(ifGammaApplied));
  // Reloading the same graphic from a file without gAMA must return the stored samples unchanged,
  // so gamma from the first load does not carry over.
  TLoadResult R = Load(Plain, &G);
  ASSERT_TRUE(R.Ok);
  EXPECT_EQ(GrayOf(R.Image), Pixels);
}

// ---------------------------------------------------------------------------------------------------
// Pixel formats and interlacing

TEST(PngFormats, ColourTypesAndDepths) {
  // 16-bit gray -> 8-bit gray bitmap; gray + alpha -> gray without alpha; RGBA keeps alpha.
  Bytes Gray16 = {0, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x80};
  // After the filter byte come three big-endian samples, 0x1234, 0xFFFF and 0x0080; only the high
  // byte survives.
  TLoadResult R = Load(Png({Ihdr(3, 1, 16, 0), Chunk("IDAT", Deflate(Gray16)), IendChunk}));
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Format, pf8bit);
  EXPECT_EQ(GrayOf(R.Image), (Bytes{0x12, 0xFF, 0x00}));

  // Two gray-alpha pixels, 10 with alpha 0 and 200 with alpha 99; alpha is dropped and reads 255.
  Bytes GrayAlpha = {0, 10, 0, 200, 99};
  R = Load(Png({Ihdr(2, 1, 8, 4), Chunk("IDAT", Deflate(GrayAlpha)), IendChunk}));
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Format, pf8bit);
  EXPECT_EQ(R.Image.Pixels, (Bytes{10, 10, 10, 255, 200, 200, 200, 255}));

  Bytes Rgba16 = {0, 0x10, 0xFF, 0x20, 0x00, 0x30, 0x00, 0x80, 0x00};
  // One RGBA16 pixel 0x10FF, 0x2000, 0x3000, 0x8000; for example 0x10FF is 4351, times 255 is
  // 1109505, and divided by 65535 gives 16 (0x10), while 0x8000 gives 127 (0x7F).
  R = Load(Png({Ihdr(1, 1, 16, 6), Chunk("IDAT", Deflate(Rgba16)), IendChunk}));
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Format, pf32bit);
  EXPECT_EQ(R.Image.Pixels, (Bytes{0x10, 0x1F, 0x2F, 0x7F})); // v * 255 div 65535

  Bytes Gray1 = {0, 0xA0};
  // 0xA0 is bits 1010 0000, so the three pixels are 1, 0, 1.
  R = Load(Png({Ihdr(3, 1, 1, 0), Chunk("IDAT", Deflate(Gray1)), IendChunk}));
  ASSERT_TRUE(R.Ok) << R.Error;
  EXPECT_EQ(R.Format, pf1bit);
  EXPECT_EQ(GrayOf(R.Image), (Bytes{255, 0, 255}));
}

TEST(PngFormats, Adam7MatchesTheProgressiveImageAtEverySize) {
  // One channel is gray (colour type 0) and three are RGB (colour type 2).
  for (int Channels : {1, 3}) {
    for (int W = 1; W <= 10; ++W) {
      for (int H : {1, 2, 5, 9}) {
        Bytes Pixels(static_cast<std::size_t>(W * H * Channels));
        for (std::size_t i = 0; i < Pixels.size(); ++i)
          Pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
        int Type = Channels == 1 ? 0 : 2;
        TLoadResult Plain = Load(
            Png({Ihdr(W, H, 8, Type), Chunk("IDAT", Deflate(RawRows(Pixels, W, H, Channels))), IendChunk}));
        TLoadResult Laced =
            Load(Png({Ihdr(W, H, 8, Type, 1), Chunk("IDAT", Deflate(InterlacedRows(Pixels, W, H, Channels))),
                      IendChunk}));
        // Widths 1 to 10 with heights 1, 2, 5 and 9 include sizes where several passes are empty.
        ASSERT_TRUE(Plain.Ok && Laced.Ok) << W << "x" << H << " " << Laced.Error;
        EXPECT_EQ(Laced.Image.Pixels, Plain.Image.Pixels) << W << "x" << H << " channels " << Channels;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Notifications

using TNote = test::TNotification;

// Loads File into a fresh graphic with a recorder attached and returns every event recorded; Ok,
// when given, receives whether the load succeeded.
std::vector<TNote> Notes(const Bytes& File, bool* Ok = nullptr) {
  TPNGGraphic G;
  test::TNotificationRecorder Recorder(G);
  bool Loaded = Load(File, &G).Ok;
  if (Ok) *Ok = Loaded;
  return Recorder.Events;
}

TEST(PngProgress, NotificationSequence) {
  const Bytes Pixels = Gray8(2, 3);
  bool Ok = false;
  auto N = Notes(Png({Ihdr(2, 3, 8, 0), Chunk("IDAT", Deflate(RawRows(Pixels, 2, 3, 1))), IendChunk}), &Ok);
  ASSERT_TRUE(Ok);
  // Preparing ends before transferring starts; the running steps come one per row, 0, 33 and 67
  // being 0/3, 1/3 and 2/3 of the height in percent.
  std::vector<TNote> Expected = {{psStarting, 0, false, "Preparing..."},
                                 {psEnding, 0, false, ""},
                                 {psStarting, 0, false, "Transfering..."},
                                 {psRunning, 0, true, ""},
                                 {psRunning, 33, true, ""},
                                 {psRunning, 67, true, ""},
                                 {psEnding, 0, false, ""}};
  EXPECT_EQ(N, Expected);

  // Interlaced: progress only in pass 7, with the row already advanced.
  N = Notes(Png({Ihdr(2, 3, 8, 0, 1), Chunk("IDAT", Deflate(InterlacedRows(Pixels, 2, 3, 1))), IendChunk}),
            &Ok);
  ASSERT_TRUE(Ok);
  std::vector<TNote> Running;
  for (const TNote& Note : N)
    if (Note.Stage == psRunning) Running.push_back(Note);
  EXPECT_EQ(Running, (std::vector<TNote>{{psRunning, 100, true, ""}}));

  // A failing load still ends both phases.
  N = Notes(Png({Ihdr(2, 3, 8, 0), Chunk("IDAT", Deflate(RawRows(Pixels, 2, 3, 1)), true), IendChunk}), &Ok);
  EXPECT_FALSE(Ok);
  ASSERT_FALSE(N.empty());
  EXPECT_EQ(N.back(), (TNote{psEnding, 0, false, ""}));
}

// ---------------------------------------------------------------------------------------------------
// The reference corpus

struct TManifestRow {
  // Columns 0, 2, 5 and 8 of a manifest line.
  std::string Path, Variant, Reference, Note;
};

// Reads MANIFEST.tsv from the corpus directory; an empty directory name yields no rows, and both
// corpus tests then skip.
std::vector<TManifestRow> PngRows() {
  std::vector<TManifestRow> Rows;
  std::string Dir = test::CorpusDir();
  if (Dir.empty()) return Rows;
  std::ifstream In(Dir + "/MANIFEST.tsv");
  std::string Line;
  while (std::getline(In, Line)) {
    std::vector<std::string> F;
    std::stringstream S(Line);
    std::string Field;
    while (std::getline(S, Field, '\t'))
      F.push_back(Field);
    // Padding to 9 fields makes short lines safe to index; missing columns read as empty.
    F.resize(9);
    // Keeps only lines whose column 1 is png.
    if (F[1] == "png") Rows.push_back({F[0], F[2], F[5], F[8]});
  }
  return Rows;
}

TEST(PngCorpus, ValidFilesMatchTheReferenceUnderTheNotes) {
  auto Rows = PngRows();
  if (Rows.empty()) GTEST_SKIP() << "no corpus";
  int Checked = 0;
  for (const TManifestRow& Row : Rows) {
    // Files noted corrupt belong to the next test.
    if (Row.Note.find("corrupt") != std::string::npos) continue;
    std::string Path = test::CorpusDir() + "/" + Row.Path;
    TPNGGraphic Graphic;
    TLoadResult R = Load(test::ReadFileBytes(Path), &Graphic);
    ASSERT_TRUE(R.Ok) << Row.Path << ": " << R.Error;
    auto Ref = test::ReadPAM(Path + ".ref.pam");
    ASSERT_TRUE(Ref) << Row.Path;
    // Sizes must match before samples are compared index by index.
    ASSERT_EQ(R.Image.Width, Ref->Width) << Row.Path;
    ASSERT_EQ(R.Image.Height, Ref->Height) << Row.Path;

    // Gamma: the reference is a plain decode, Pictoria maps colours through the display gamma map.
    std::array<std::uint8_t, 256> Map;
    // Starts as the identity map.
    for (int i = 0; i < 256; ++i)
      Map[i] = static_cast<std::uint8_t>(i);
    // Gamma with chromaticities is left to colour management after the load: the rows stay plain.
    std::size_t G = Row.Variant.find("gAMA=");
    if (G != std::string::npos && !Graphic.ColorFacts().HasChromaticities) {
      TColorManager CM;
      // The text after gAMA= is read as gamma times 100000 and set with a display gamma of 2.2;
      // reference samples are then looked up through the manager's map.
      CM.SetGammaValues(static_cast<float>(std::atoi(Row.Variant.c_str() + G + 5) / 100000.0), 2.2f);
      Map = CM.GammaMap();
    }
    // For 16-bit files the reference may be off by one before mapping.
    bool Wide = Row.Note.find("16-bit") != std::string::npos;
    bool AlphaKept = Row.Variant.find("RGBA") != std::string::npos;
    int Bad = 0;
    // Stops after three mismatches in a file.
    for (std::size_t i = 0; i < R.Image.Pixels.size() && Bad < 3; ++i) {
      int Got = R.Image.Pixels[i], Want = Ref->Pixels[i];
      // Byte 3 of each pixel is alpha: compared to the reference, within 1 for 16-bit, only for
      // RGBA variants, and otherwise it must be 255.
      if (i % 4 == 3) {
        if (AlphaKept ? std::abs(Got - Want) > (Wide ? 1 : 0) : Got != 255)
          ++Bad, ADD_FAILURE() << Row.Path << " alpha at " << i / 4 << ": " << Got << " vs " << Want;
        continue;
      }
      // Accepts the mapped values of Want - 1 to Want + 1, clamped to 0 to 255, for 16-bit files
      // and the single mapped value otherwise.
      int Lo = Map[Wide ? std::max(Want - 1, 0) : Want], Hi = Map[Wide ? std::min(Want + 1, 255) : Want];
      if (Got < Lo || Got > Hi)
        ++Bad, ADD_FAILURE() << Row.Path << " pixel " << i / 4 << " sample " << i % 4 << ": " << Got
                             << " expected " << Lo << ".." << Hi << " (reference " << Want << ")";
    }
    ++Checked;
  }
  // More than 100 valid files must have been checked.
  EXPECT_GT(Checked, 100);
}

TEST(PngCorpus, CorruptFilesFailWithTheirMessage) {
  auto Rows = PngRows();
  if (Rows.empty()) GTEST_SKIP() << "no corpus";
  // The exact message each corrupt file must produce; a corrupt row whose name is absent fails the
  // test.
  const std::map<std::string, std::string> Expected = {
      {"xc1n0g08", "Invalid color format in PNG file."},
      {"xc9n2c08", "Invalid color format in PNG file."},
      {"xd0n2c08", "Invalid color format in PNG file."},
      {"xd3n2c08", "Invalid color format in PNG file."},
      {"xd9n2c08", "Invalid color format in PNG file."},
      {"xcsn0g01", "Cannot load image. CRC error found in PNG file."},
      {"xhdn0g08", "Cannot load image. CRC error found in PNG file."},
      {"xcrn0g04", "Cannot load image. Invalid or unexpected PNG image format."},
      {"xlfn0g04", "Cannot load image. Invalid or unexpected PNG image format."},
      {"xs1n0g01", "Cannot load image. Invalid or unexpected PNG image format."},
      {"xs2n0g01", "Cannot load image. Invalid or unexpected PNG image format."},
      {"xs4n0g01", "Cannot load image. Invalid or unexpected PNG image format."},
      {"xs7n0g01", "Cannot load image. Invalid or unexpected PNG image format."},
      {"xdtn0g01", "Cannot load image. Invalid or unexpected PNG image format."},
  };
  int Checked = 0;
  for (const TManifestRow& Row : Rows) {
    if (Row.Note.find("corrupt") == std::string::npos) continue;
    // Characters 4 to 11 of the path form the key.
    std::string Name = Row.Path.substr(4, 8);
    TLoadResult R = Load(test::ReadFileBytes(test::CorpusDir() + "/" + Row.Path));
    EXPECT_FALSE(R.Ok) << Row.Path;
    auto It = Expected.find(Name);
    ASSERT_NE(It, Expected.end()) << Row.Path << ": " << R.Error;
    EXPECT_EQ(R.Error, It->second) << Row.Path;
    ++Checked;
  }
  // The number of corrupt rows must equal the number of entries.
  EXPECT_EQ(Checked, static_cast<int>(Expected.size()));
}

} // namespace
// A zlib stream of stored blocks: rows come out of the inflater as their bytes arrive.
Bytes StoredZlib(const Bytes& Raw) {
  // Level 0 writes stored blocks, so the output is the raw bytes plus the 2-byte header, 5 bytes
  // per block and the 4-byte Adler-32; 64 spare bytes cover those for inputs of a few blocks.
  Bytes Z(Raw.size() + 64);
  uLongf Size = static_cast<uLongf>(Z.size());
  EXPECT_EQ(compress2(Z.data(), &Size, Raw.data(), static_cast<uLong>(Raw.size()), 0), Z_OK);
  Z.resize(Size);
  return Z;
}

TEST(PngErrors, ImageDataThatBreaksKeepsTheRowsDecodedBeforeIt) {
  // The image data comes in chunks of 40 bytes; the fourth chunk's CRC is wrong.
  const int W = 16, H = 16;
  for (const int Interlace : {0, 1}) {
    SCOPED_TRACE(Interlace);
    // A 16 x 16 gray image stored uncompressed, so each row's 17 bytes appear as they are in the
    // image data.
    const Bytes Data =
        StoredZlib(Interlace ? InterlacedRows(Gray8(W, H), W, H, 1) : RawRows(Gray8(W, H), W, H, 1));
    std::vector<Bytes> Good{Ihdr(W, H, 8, 0, Interlace)}, Bad = Good;
    // Good and Bad share the same 40-byte pieces; only piece n == 3 in Bad gets a flipped CRC.
    for (std::size_t At = 0, n = 0; At < Data.size(); At += 40, ++n) {
      const Bytes Part(Data.begin() + static_cast<std::ptrdiff_t>(At),
                       Data.begin() + static_cast<std::ptrdiff_t>(std::min(At + 40, Data.size())));
      Good.push_back(Chunk("IDAT", Part));
      Bad.push_back(Chunk("IDAT", Part, n == 3));
    }
    Good.push_back(IendChunk);
    Bad.push_back(IendChunk);
    TPNGGraphic Whole, Damaged;
    // Whole is the reference the kept rows are compared against.
    test::LoadFromBytes(Whole, Png(Good));
    EXPECT_THROW(test::LoadFromBytes(Damaged, Png(Bad)), Exception);
    if (Interlace) {
      // Interlaced rows come in passes over the whole image: nothing is kept.
      EXPECT_FALSE(Damaged.PartialLoad());
      continue;
    }
    // Three chunks of 40 bytes hold about 6 rows of 17 bytes.
    ASSERT_TRUE(Damaged.PartialLoad());
    const TRowBand Kept = Damaged.PartialRows();
    EXPECT_EQ(Kept.First, 0);
    EXPECT_GE(Kept.Count, 4);
    EXPECT_LE(Kept.Count, 7);
    // The kept rows must match the whole image.
    test::CheckPartialImage(Whole, Damaged, Kept);
  }
}

// ---------------------------------------------------------------------------------------------------
// Rows inflated on one thread, unfiltered and converted on another

namespace {

// Rows of arbitrary bytes behind filter types 0 to 4 in turn, and the unknown type 7 now and then.
Bytes FilteredRows(std::size_t RowBytes, int H, std::uint32_t Seed) {
  Bytes Raw;
  for (int y = 0; y < H; ++y) {
    // Rows with y % 11 == 10 get filter 7; the rest cycle through 0 to 4.
    Raw.push_back(static_cast<std::uint8_t>(y % 11 == 10 ? 7 : y % 5));
    for (std::size_t i = 0; i < RowBytes; ++i) {
      // A linear congruential step whose top byte is the sample, so the same Seed gives the same
      // rows.
      Seed = Seed * 1103515245u + 12345u;
      Raw.push_back(static_cast<std::uint8_t>(Seed >> 24));
    }
  }
  return Raw;
}

// A file whose image data is split into IDAT chunks of Size bytes; chunk BadCrc (if any) has a wrong CRC.
Bytes SplitPng(const Bytes& Header, const Bytes& Z, std::size_t Size, int BadCrc = -1) {
  // The header comes first, then pieces of Size bytes with the last one shorter; BadCrc of -1
  // marks no chunk.
  std::vector<Bytes> Chunks{Header};
  for (std::size_t At = 0, n = 0; At < Z.size(); At += Size, ++n)
    Chunks.push_back(Chunk("IDAT",
                           Bytes(Z.begin() + static_cast<std::ptrdiff_t>(At),
                                 Z.begin() + static_cast<std::ptrdiff_t>(std::min(At + Size, Z.size()))),
                           static_cast<int>(n) == BadCrc));
  Chunks.push_back(IendChunk);
  return Png(Chunks);
}

} // namespace

TEST(PngThreads, EveryLayoutLoadsAlikeOnOneTwoAndThreeThreads) {
  struct TCase {
    const char* Name;
    std::uint32_t W, H;
    int Depth, Type;
  };
  // Heights beyond the ring of rows the two threads share, and a single row.
  const TCase Cases[] = {
      {"rgb8", 37, 300, 8, 2},     {"rgba16", 9, 150, 16, 6},     {"gray1", 61, 200, 1, 0},
      {"palette4", 13, 130, 4, 3}, {"gray-alpha8", 20, 90, 8, 4}, {"one row", 50, 1, 8, 2},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // Samples per pixel: RGB 3, RGBA 4, gray-alpha 2, gray and indexed 1.
    const int Samples = C.Type == 2 ? 3 : C.Type == 6 ? 4 : C.Type == 4 ? 2 : 1;
    // Rounded up to whole bytes: gray1 at width 61 is 61 bits, 8 bytes; rgba16 at width 9 is 72
    // bytes.
    const std::size_t RowBytes = (std::size_t(C.W) * Samples * C.Depth + 7) / 8;
    // The width is the seed, so each layout gets different rows.
    const Bytes Z = Deflate(FilteredRows(RowBytes, static_cast<int>(C.H), C.W));
    std::vector<Bytes> Chunks{Ihdr(C.W, C.H, C.Depth, C.Type)};
    // 48 bytes of filler, 16 palette entries, one for each 4-bit index.
    if (C.Type == 3) Chunks.push_back(Chunk("PLTE", FilteredRows(47, 1, 3)));
    Chunks.push_back(Chunk("IDAT", Z));
    Chunks.push_back(IendChunk);
    // The file must load alike on one, two and three threads; half the height, rounded up, is
    // passed as the second argument.
    test::ExpectLoadsAlikeWithThreads<TPNGGraphic>(Png(Chunks), static_cast<int>(C.H + 1) / 2);
  }
}

TEST(PngThreads, FailuresAndDataThatRunsOutAlikeOnOneTwoAndThreeThreads) {
  const std::uint32_t W = 29, H = 240;
  // A filter byte plus 29 RGB pixels, 88 bytes.
  const std::size_t Row = W * 3 + 1;
  const Bytes Raw = FilteredRows(W * 3, H, 5);
  const Bytes Header = Ihdr(W, H, 8, 2);
  const Bytes Z = Deflate(Raw);
  Bytes Corrupt = Z, BadCheck = Z;
  // Flips the middle byte of the compressed stream.
  Corrupt[Z.size() / 2] ^= 0x55;
  // Flips the last byte of the Adler-32.
  BadCheck.back() ^= 1;
  // Stored blocks give the rows as their bytes come: the data can stop anywhere in a row.
  const Bytes Stored = StoredZlib(Raw);
  // Keeps stored data through RawBytes raw bytes: the 7 cover the 2-byte zlib header and the
  // 5-byte header of the one stored block, which holds all 240 x 88 = 21120 raw bytes; split into
  // 300-byte IDATs.
  auto StoredUpTo = [&](std::size_t RawBytes) {
    return SplitPng(Header, Bytes(Stored.begin(), Stored.begin() + static_cast<std::ptrdiff_t>(7 + RawBytes)),
                    300);
  };
  // The file with 500-byte IDATs cut in half ends inside the image data, with no IEND.
  Bytes Truncated = SplitPng(Header, Z, 500);
  Truncated.resize(Truncated.size() / 2);
  struct TCase {
    const char* Name;
    Bytes File;
    bool Fails;
  };
  // The cases where data runs out load without error; all others fail.
  const TCase Cases[] = {
      {"whole", SplitPng(Header, Z, 500), false},
      {"CRC of the fourth chunk", SplitPng(Header, Z, 500, 3), true},
      {"file cut in the image data", Truncated, true},
      {"deflate data error", SplitPng(Header, Corrupt, 500), true},
      {"wrong check value", SplitPng(Header, BadCheck, 500), true},
      {"data runs out in the first row", StoredUpTo(50), false},
      {"data runs out in the second row", StoredUpTo(Row + 40), false},
      {"data runs out at the start of row 150", StoredUpTo(Row * 150), false},
      {"data runs out in row 150", StoredUpTo(Row * 150 + 20), false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The single-thread load is the baseline, with an empty Error exactly for the cases that do
    // not fail.
    const test::TThreadedLoad One = test::LoadWithThreads<TPNGGraphic>(C.File, 1);
    EXPECT_EQ(One.Error.empty(), !C.Fails) << One.Error;
    for (const unsigned Threads : {2u, 3u}) {
      SCOPED_TRACE(Threads);
      // Two and three threads must match the baseline's error, pixels, notifications and warnings.
      const test::TThreadedLoad More = test::LoadWithThreads<TPNGGraphic>(C.File, Threads);
      EXPECT_EQ(More.Error, One.Error);
      EXPECT_EQ(More.Pixels, One.Pixels);
      EXPECT_EQ(More.Notes, One.Notes);
      EXPECT_EQ(More.Warnings, One.Warnings);
    }
  }
}

} // namespace pictoria
