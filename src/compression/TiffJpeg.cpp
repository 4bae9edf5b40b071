#include "compression/TiffJpeg.h"

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/GuardedCall.h"
#include "platform/Warnings.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace pictoria {

// libjpeg reports fatal errors through error_exit, which must not return. It jumps back to RunGuarded
// (platform/GuardedCall.h), which made the library call; no object with a destructor lies between
// the two. The C++ caller then raises the exception.
struct TJpegError {
  jpeg_error_mgr Pub;
  std::jmp_buf Jump;
  int Code;
};

struct TJpegSource {
  jpeg_source_mgr Pub;
  const std::uint8_t* Data;
  std::size_t Size;
  bool Warned;
};

struct TJpegState {
  jpeg_decompress_struct Info;
  TJpegError Error;
  TJpegSource Source;
  bool Created;
};

namespace {

const JOCTET EndOfImage[2] = {0xFF, JPEG_EOI};

void ErrorExit(j_common_ptr Info) {
  auto* Error = reinterpret_cast<TJpegError*>(Info->err);
  Error->Code = Info->err->msg_code;
  std::longjmp(Error->Jump, 1);
}

void OutputMessage(j_common_ptr) {}
void EmitMessage(j_common_ptr, int) {}

void InitSource(j_decompress_ptr Info) {
  auto* Source = reinterpret_cast<TJpegSource*>(Info->src);
  Source->Pub.next_input_byte = Source->Data;
  Source->Pub.bytes_in_buffer = Source->Size;
  Source->Warned = false;
}

// Called only when the data is exhausted: warn and end the image so decoding completes.
boolean FillInputBuffer(j_decompress_ptr Info) {
  auto* Source = reinterpret_cast<TJpegSource*>(Info->src);
  if (!Source->Warned) {
    Source->Warned = true;
    try {
      ShowWarning("JPEG decompression error. Unexpected end of input.");
    } catch (...) {
      // A failing warning handler must not unwind through the library.
    }
  }
  Source->Pub.next_input_byte = EndOfImage;
  Source->Pub.bytes_in_buffer = 2;
  return TRUE;
}

void SkipInputData(j_decompress_ptr Info, long Count) {
  if (Count <= 0) return;
  auto* Source = reinterpret_cast<TJpegSource*>(Info->src);
  if (static_cast<unsigned long>(Count) > Source->Pub.bytes_in_buffer)
    FillInputBuffer(Info);
  else {
    Source->Pub.next_input_byte += Count;
    Source->Pub.bytes_in_buffer -= static_cast<std::size_t>(Count);
  }
}

void TermSource(j_decompress_ptr) {}

// Reads up to Rows rows into consecutive RowBytes slots of Dest. Rows the library delivers wider than
// a slot go through Scratch and are cut to the slot. Runs inside RunGuarded: it builds no object with
// a destructor.
void ReadRows(jpeg_decompress_struct& Info, std::uint8_t* Dest, std::size_t RowBytes, std::size_t Rows,
              std::uint8_t* Scratch, std::size_t LibraryRowBytes) {
  for (std::size_t Row = 0; Row < Rows; ++Row) {
    std::uint8_t* Slot = Dest + Row * RowBytes;
    JSAMPROW Line = Scratch ? Scratch : Slot;
    if (jpeg_read_scanlines(&Info, &Line, 1) != 1) break;
    if (Scratch) std::copy(Scratch, Scratch + std::min(RowBytes, LibraryRowBytes), Slot);
  }
}

[[noreturn]] void RaiseJpegError(int Code) {
  throw EInvalidGraphic(Format("JPEG error #%d", {Code}));
}

// Runs one library call and raises the library's error when it fails.
template <class F> void Call(TJpegState& State, const F& Step) {
  if (!RunGuarded(State.Error.Jump, Step)) RaiseJpegError(State.Error.Code);
}

} // namespace

TTIFFJPEGDecoder::TTIFFJPEGDecoder(TImageProperties& ImageInfo) : FImageInfo(&ImageInfo) {
  TakeTables();
}

// The tables are taken from the properties record again at each start, so a record whose array
// was replaced in between is never read through a stale pointer.
void TTIFFJPEGDecoder::TakeTables() {
  const TByteArray& Tables = FImageInfo->JpegTableData;
  FTablesData = Tables.empty() ? nullptr : Tables.data();
  FTablesSize = static_cast<std::int32_t>(std::min<std::size_t>(Tables.size(), 0x7FFFFFFF));
}

TTIFFJPEGDecoder::~TTIFFJPEGDecoder() {
  EndDecoding();
}

void TTIFFJPEGDecoder::RaiseLibraryError() {
  RaiseJpegError(FState->Error.Code);
}

void TTIFFJPEGDecoder::BeginDecoding() {
  EndDecoding();
  TakeTables();
  FState = std::make_unique<TJpegState>();
  TJpegState& S = *FState;
  S.Info.err = jpeg_std_error(&S.Error.Pub);
  S.Error.Pub.error_exit = ErrorExit;
  S.Error.Pub.output_message = OutputMessage;
  S.Error.Pub.emit_message = EmitMessage;
  S.Created = true; // destroying a partly created object is safe
  Call(S, [&] { jpeg_create_decompress(&S.Info); });
  S.Source.Pub.init_source = InitSource;
  S.Source.Pub.fill_input_buffer = FillInputBuffer;
  S.Source.Pub.skip_input_data = SkipInputData;
  S.Source.Pub.resync_to_restart = jpeg_resync_to_restart;
  S.Source.Pub.term_source = TermSource;
  S.Info.src = &S.Source.Pub;

  const TByteArray& Chroma = FImageInfo->ChromaSubsampling;
  FChromaH = Chroma.size() > 0 ? Chroma[0] : 1;
  FChromaV = Chroma.size() > 1 ? Chroma[1] : 1;

  if (FTablesData) {
    S.Source.Data = FTablesData;
    S.Source.Size = static_cast<std::size_t>(FTablesSize);
    int Result = 0;
    Call(S, [&] { Result = jpeg_read_header(&S.Info, FALSE); });
    if (Result != JPEG_HEADER_TABLES_ONLY) RaiseCompressionError("Bogus JPEG tables field.");
  }
  S.Source.Data = nullptr;
  S.Source.Size = 0;
}

void TTIFFJPEGDecoder::StartBlock(const std::uint8_t* Source, std::int32_t PackedSize) {
  if (!FState) RaiseCompressionError("Improper JPEG strip/tile size.");
  TJpegState& S = *FState;
  jpeg_decompress_struct& Info = S.Info;
  const TImageProperties& Image = *FImageInfo;

  Call(S, [&] { jpeg_abort_decompress(&Info); });
  S.Source.Data = Source;
  S.Source.Size = PackedSize > 0 ? static_cast<std::size_t>(PackedSize) : 0;
  Call(S, [&] { jpeg_read_header(&Info, TRUE); });

  std::int64_t Width = Image.ImageWidth;
  std::int64_t Height = std::int64_t(Image.ImageHeight) - Image.RowsDone;
  if (!Image.StripRows.empty()) Height = std::min<std::int64_t>(Height, Image.StripRows[0]);
  FRowBytes = Image.LineBytes;
  if (Image.Flags.Contains(ifTiled)) {
    // Every tile is a whole tile, also at the right and bottom edges.
    Width = Image.TileSizeX;
    Height = Image.TileSizeY;
    FRowBytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        (std::uint64_t(Image.SampleBits) * Image.SampleCount * Image.TileSizeX + 7) / 8, 0xFFFFFFFF));
  }
  // Old-style JPEG streams may hold more rows than the image (their last strip); the rows needed
  // are read and the rest dropped.
  const bool Old = Image.CompressionKind == icOldJPEG;
  if (std::int64_t(Info.image_width) != Width ||
      (Old ? std::int64_t(Info.image_height) < Height : std::int64_t(Info.image_height) != Height))
    RaiseCompressionError("Improper JPEG strip/tile size.");
  // Samples are interleaved unless the image says otherwise (no PlanarConfiguration tag is 0 here).
  const bool Interleaved = Image.PlanarLayout != 2;
  int Components = Interleaved ? Image.SampleCount : 1;
  if (Info.num_components != Components) RaiseCompressionError("Improper JPEG component count.");
  if (Info.data_precision != Image.SampleBits) RaiseCompressionError("Improper JPEG data precision.");
  // Old-style JPEG tags often disagree with the stream's own sampling, which the library follows.
  if (!Old && Interleaved) {
    if (Info.comp_info[0].h_samp_factor != FChromaH || Info.comp_info[0].v_samp_factor != FChromaV)
      RaiseCompressionError("Improper JPEG sampling factors.");
    for (int c = 1; c < Info.num_components; ++c)
      if (Info.comp_info[c].h_samp_factor != 1 || Info.comp_info[c].v_samp_factor != 1)
        RaiseCompressionError("Improper JPEG sampling factors.");
  } else if (!Old && (Info.comp_info[0].h_samp_factor != 1 || Info.comp_info[0].v_samp_factor != 1)) {
    RaiseCompressionError("Improper JPEG sampling factors.");
  }

  // RGB images store their JPEG data as RGB, whatever markers the data carries. Gray and CMYK data
  // keep their samples (CMYK transformed to YCCK when an Adobe marker says so).
  const bool Gray = Image.ColorLayout == clGray && Info.num_components == 1;
  const bool CMYK = Image.ColorLayout == clCMYK && Info.num_components == 4;
  Info.jpeg_color_space = Image.ColorLayout == clYCbCr ? JCS_YCbCr
                          : Image.ColorLayout == clRGB ? JCS_RGB
                          : Gray                       ? JCS_GRAYSCALE
                          : CMYK ? (Info.saw_Adobe_marker && Info.Adobe_transform == 2 ? JCS_YCCK : JCS_CMYK)
                                 : JCS_UNKNOWN;
  Info.out_color_space = Gray ? JCS_GRAYSCALE : CMYK ? JCS_CMYK : JCS_EXT_BGR;
  // Adobe's CMYK streams hold inverted inks.
  FInverted = CMYK && Info.saw_Adobe_marker;
  Info.raw_data_out = FALSE;
  // Old-style JPEG chroma is replicated over its block, as other readers of these files do.
  if (Old) Info.do_fancy_upsampling = FALSE;
  Call(S, [&] { jpeg_start_decompress(&Info); });
  const std::size_t LibraryRowBytes = std::size_t(Info.output_width) * Info.output_components;
  FScratch.resize(LibraryRowBytes > FRowBytes ? LibraryRowBytes : 0);
}

bool TTIFFJPEGDecoder::TryReadRows(std::uint8_t* Dest, std::size_t Rows) {
  TJpegState& S = *FState;
  std::uint8_t* Wide = FScratch.empty() ? nullptr : FScratch.data();
  const std::size_t LibraryRowBytes = FScratch.empty() ? FRowBytes : FScratch.size();
  const bool Done =
      RunGuarded(S.Error.Jump, [&] { ReadRows(S.Info, Dest, FRowBytes, Rows, Wide, LibraryRowBytes); });
  if (Done && FInverted)
    for (std::uint8_t *P = Dest, *End = Dest + Rows * FRowBytes; P != End; ++P)
      *P = static_cast<std::uint8_t>(~*P);
  return Done;
}

void TTIFFJPEGDecoder::ReadBlockRows(std::uint8_t* Dest, std::size_t Rows) {
  std::fill(Dest, Dest + Rows * FRowBytes, std::uint8_t(0));
  if (!TryReadRows(Dest, Rows)) RaiseLibraryError();
}

void TTIFFJPEGDecoder::DecodeBlock(const std::uint8_t*& Source, std::uint8_t*& Dest, std::int32_t PackedSize,
                                   std::int32_t UnpackedSize) {
  StartBlock(Source, PackedSize);
  TJpegState& S = *FState;
  jpeg_decompress_struct& Info = S.Info;

  // Protected section: the decompression is finished whatever happens; a library error while
  // finishing takes the place of any earlier failure.
  bool Fractional =
      FRowBytes == 0 || UnpackedSize < 0 || UnpackedSize % static_cast<std::int64_t>(FRowBytes) != 0;
  const bool RowsFailed =
      !Fractional && !TryReadRows(Dest, static_cast<std::size_t>(UnpackedSize) / FRowBytes);
  int RowsError = S.Error.Code;
  Call(S, [&] { jpeg_finish_decompress(&Info); });
  if (RowsFailed) {
    S.Error.Code = RowsError;
    RaiseLibraryError();
  }
  if (Fractional) RaiseCompressionError("Fractional JPEG scanline unsupported.");
}

void TTIFFJPEGDecoder::EndDecoding() {
  if (FState && FState->Created) jpeg_destroy_decompress(&FState->Info);
  FState.reset();
}

} // namespace pictoria
