/*
 * Checks the 30-byte binary header of an EPS file, moves the stream to the TIFF section the header
 * points to, and lets the inherited TIFF loader read from there.
 */
#include "graphics/readers/Eps.h"

#include "graphics/GraphicStrings.h"
#include "platform/ByteOrder.h"

namespace pictoria {

const TGraphicClass TEPSGraphic::Class{"TEPSGraphic", &TTIFFGraphic::Class, &CreateGraphic<TEPSGraphic>,
                                       &TEPSGraphic::AcceptsStream};

namespace {

constexpr std::uint32_t EPSSignature = 0xC6D3D0C5;
constexpr std::int64_t HeaderSize = 30;
constexpr std::size_t TIFFOffsetAt = 20;
constexpr std::size_t TIFFLengthAt = 24;

} // namespace

bool TEPSGraphic::AcceptsStream(TStream& Stream) {
  std::uint8_t Header[HeaderSize];
  const std::int64_t Position = Stream.Position();
  // Requires more than 30 bytes past the current position. Offset and length are read as signed
  // 32-bit values, so a value with the top bit set fails the tests below.
  if (Stream.Size() - Position <= HeaderSize || Stream.Peek(Header, HeaderSize) != HeaderSize) return false;
  const auto TIFFOffset = static_cast<std::int32_t>(LoadLE32(Header + TIFFOffsetAt));
  const auto TIFFLength = static_cast<std::int32_t>(LoadLE32(Header + TIFFLengthAt));
  return LoadLE32(Header) == EPSSignature && TIFFOffset > Position + HeaderSize && TIFFLength > 0;
}

void TEPSGraphic::LoadFromStream(TStream& Stream) {
  std::uint8_t Header[HeaderSize];
  Stream.ReadBuffer(Header, HeaderSize);
  // Only the signature is checked on load; offset and length are used as they stand.
  if (LoadLE32(Header) != EPSSignature) RaiseGraphicErrorFmt(gs::InvalidImage, {gs::EPSName});
  // Offsets count from the first byte of the header; the TIFF reader starts where the section does.
  Stream.Seek(std::int64_t(LoadLE32(Header + TIFFOffsetAt)) - HeaderSize, soCurrent);
  // The stream now stands at the header start plus the TIFF offset; for example, an offset of 32
  // is reached by a further 2-byte seek. The section length is not passed on.
  TTIFFGraphic::LoadFromStream(Stream);
}

} // namespace pictoria
