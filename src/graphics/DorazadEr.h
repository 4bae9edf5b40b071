#pragma once
// The base class of every format reader, and the small routines the readers share.
#include "color/ColorManager.h"
#include "color/ImageProperties.h"
#include "platform/Bitmap.h"
#include "platform/Format.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

namespace pictoria {

[[noreturn]] void RaiseGraphicError(const std::string& Message);
[[noreturn]] void RaiseGraphicErrorFmt(std::string_view FormatText, std::initializer_list<FormatArg> Args);

void SwapWords(void* Buffer, std::size_t Count);
void SwapLongs(void* Buffer, std::size_t Count);
std::uint32_t SwapLong(std::uint32_t Value);
void UndoDifference1(std::uint8_t* Row, std::size_t Count);
void UndoDifference3(std::uint8_t* Row, std::size_t Count);
void UndoDifference4(std::uint8_t* Row, std::size_t Count);
// Doubles an 8-bit plane in place: the source occupies Width bytes of rows 0..Height-1, the result
// 2*Width bytes of rows 0..2*Height-1. Stride >= 2*Width; the buffer holds 2*Height rows.
void UpsamplePlane(std::size_t Width, std::size_t Height, std::size_t Stride, std::uint8_t* Buffer);

// Percentage of a row notification: Row * 100 / Height, halves rounded away from zero.
std::uint8_t RowPercent(std::uint32_t Row, std::uint32_t Height);

// Takes rows of 16-bit samples as 16-bit RGBA for a caller that wants the file's full precision,
// beside the 8-bit bitmap the load fills as usual.
class TWideRowSink {
public:
  virtual ~TWideRowSink() = default;
  // Where row Row (0 at the top of the bitmap) of Count pixels of 16-bit red, green, blue and alpha
  // goes, or null to drop it. Readers may call it from their worker threads, for different rows at once.
  virtual std::uint16_t* WideRowTarget(std::uint32_t Row, std::uint32_t Count) = 0;
};

// How a reader's 16-bit source row is laid out, for TDorazadErGraphic::WideRow.
struct TWideSamples {
  TColorLayout Layout = clRGB;    // clGray, clGrayAlpha, clRGB or clRGBA
  bool BigEndian = true;          // byte order of the words
  std::uint16_t MaxValue = 65535; // the file's largest sample value; samples are scaled to 0..65535
};

class TDorazadErGraphic : public TBitmap {
public:
  static const TGraphicClass Class;
  const TGraphicClass& ClassType() const override { return Class; }

  TDorazadErGraphic();
  ~TDorazadErGraphic() override;

  void Assign(const TGraphic& Source) override;

  // Opens the file read-only and asks the class's signature test (file-open errors pass through).
  static bool AcceptsFile(const std::string& FileName, const TGraphicClass& ReaderClass = Class);
  static bool AcceptsStream(TStream& Stream);
  // Clears Properties (Gamma 1.0) and returns false; readers override it to parse their header.
  virtual bool ReadProperties(TStream& Stream, int ImageIndex);

  TColorManager& ColorConverter() { return *FColorConverter; }
  TImageProperties& Properties() { return FProperties; }
  const TImageProperties& Properties() const { return FProperties; }
  const TRect& ProgressArea() const { return FProgressArea; }

  // Readers of 16-bit gray, gray and alpha, RGB and RGBA samples (PNG, portable maps, SGI, Photoshop,
  // TIFF) also hand every row to Sink while it is set (not owned); other files give it nothing.
  void SetWideRowSink(TWideRowSink* Sink) { FWideSink = Sink; }

protected:
  // Row Row of the bitmap as Source holds it (one pointer for interleaved samples, one per sample for
  // planes) to the wide-row sink as 16-bit RGBA; nothing without a sink.
  void WideRow(std::uint32_t Row, TSourceRow Source, std::uint32_t Count, const TWideSamples& Samples) const {
    if (FWideSink) PutWideRow(Row, Source, Count, Samples);
  }
  void WideRow(std::uint32_t Row, const void* Source, std::uint32_t Count,
               const TWideSamples& Samples) const {
    const std::uint8_t* One[1] = {static_cast<const std::uint8_t*>(Source)};
    WideRow(Row, TSourceRow(One), Count, Samples);
  }

  // The opening of every load: releases the image, notes the start offset and the input stream,
  // parses the header once through ReadProperties with ImageIndex (raising EInvalidGraphic with FailureText
  // when it answers false), checks the size against the pixel limit, resets the progress area and sends the
  // starting notification with StartMessage. The stream stays where ReadProperties left it.
  void BeginLoad(TStream& Stream, const std::string& FailureText, const std::string& StartMessage,
                 int ImageIndex = 0);
  // ProgressArea <- the first row band (0, 0, image width, 1).
  void ResetProgressArea();
  void ProgressStarting(const std::string& Message);
  void ProgressEnding(std::uint8_t Percent = 0, bool Redraw = false);
  // Running notification for Row of Height (rounded percentage, redraw), then ProgressArea moves down.
  // Each call stands for one more row finished in file order (TKeepDecodedRows counts them).
  void RowProgress(std::uint32_t Row, std::uint32_t Height);
  // Refuses an image without pixels (a width or height of 0 or less) and one above the pixel limit,
  // before any buffer is sized from the header.
  void CheckImageSize() const;

  std::unique_ptr<TColorManager> FColorConverter;
  TImageProperties FProperties;
  std::int32_t FStartOffset = 0;
  TStream* FInputStream = nullptr;
  TRect FProgressArea;
  // Rows finished in file order since the load (or its TKeepDecodedRows) began.
  std::uint32_t FRowsDone = 0;
  TWideRowSink* FWideSink = nullptr;

private:
  void PutWideRow(std::uint32_t Row, TSourceRow Source, std::uint32_t Count,
                  const TWideSamples& Samples) const;

  friend class TKeepDecodedRows;
};

// Held by a reader that converts rows in file order straight into the bitmap, from the moment the
// bitmap has its size to the end of its row loop. When an exception leaves the load after rows were
// finished (each RowProgress call finishes one), the bitmap keeps them as a partial image
// (TGraphic::PartialLoad, TBitmap::KeepPartialRows): the top rows, or the bottom rows of a file stored
// bottom row first. The exception passes on unchanged; a load that ends normally is not touched.
class TKeepDecodedRows {
public:
  explicit TKeepDecodedRows(TDorazadErGraphic& Graphic, bool BottomUp = false);
  ~TKeepDecodedRows();
  TKeepDecodedRows(const TKeepDecodedRows&) = delete;
  TKeepDecodedRows& operator=(const TKeepDecodedRows&) = delete;

private:
  TDorazadErGraphic& FGraphic;
  bool FBottomUp;
  int FExceptions; // exceptions in flight when the guard was made
};

} // namespace pictoria
