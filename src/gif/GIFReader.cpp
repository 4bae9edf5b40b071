// Reading a GIF stream into the object model, and the written form of extension blocks.
#include "gif/GIFReader.h"

#include "gif/GIFLZW.h"
#include "platform/Format.h"
#include "platform/Limits.h"
#include "platform/ScopeExit.h"
#include "platform/Warnings.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace pictoria {

namespace gifio {

// Returns false at the end of the stream instead of throwing, so callers can stop quietly where
// the data simply runs out.
bool ReadByte(TStream& Stream, std::uint8_t& Byte) {
  return Stream.Read(&Byte, 1) == 1;
}

// A short read throws PrematureEOF; it is used where a cut-off record cannot be used in part.
void ReadExact(TStream& Stream, void* Buffer, std::int64_t Count) {
  if (Stream.Read(Buffer, Count) != Count) throw GIFException(gifs::PrematureEOF);
}

void WriteByte(TStream& Stream, std::uint8_t Byte) {
  Stream.WriteBuffer(&Byte, 1);
}

void StepBack(TStream& Stream) {
  Stream.Seek(-1, soCurrent);
}

// Each data sub-block becomes one line, cut at its first NUL byte. A stream with no size byte
// leaves Lines empty, and a stream that ends after a block keeps the lines read so far. A 255-byte
// buffer is enough because each size is a single byte.
void ReadTextLines(TStream& Stream, std::vector<std::string>& Lines) {
  Lines.clear();
  std::uint8_t Size;
  if (!ReadByte(Stream, Size)) return;
  char Buffer[255];
  while (Size != 0) {
    ReadExact(Stream, Buffer, Size);
    std::size_t Length = static_cast<std::size_t>(std::find(Buffer, Buffer + Size, '\0') - Buffer);
    Lines.emplace_back(Buffer, Length);
    if (!ReadByte(Stream, Size)) return;
  }
}

// A line longer than 255 characters is split into consecutive sub-blocks: 300 characters become
// 255 and then 45. Reading that back yields two lines, not one. An empty line writes nothing at
// all.
void WriteTextLines(TStream& Stream, const std::vector<std::string>& Lines) {
  for (const std::string& Line : Lines) {
    for (std::size_t Pos = 0; Pos < Line.size(); Pos += 255) {
      std::size_t Chunk = std::min<std::size_t>(255, Line.size() - Pos);
      WriteByte(Stream, static_cast<std::uint8_t>(Chunk));
      Stream.WriteBuffer(Line.data() + Pos, static_cast<std::int64_t>(Chunk));
    }
  }
  // The zero-size block ends the sequence.
  WriteByte(Stream, 0);
}

} // namespace gifio

using namespace gifio;

// ---------------------------------------------------------------------------------------------------
// Extensions

void TGIFExtension::ReadIntroducer(TStream& Stream) {
  // The introducer must be 0x21 followed by the label of this very class; the two failures raise
  // different errors.
  std::uint8_t Bytes[2];
  ReadExact(Stream, Bytes, 2);
  if (Bytes[0] != 0x21) throw GIFException(gifs::BadExtensionLabel);
  if (Bytes[1] != BlockLabel()) throw GIFException(gifs::ExtensionMismatch);
}

void TGIFExtension::WriteIntroducer(TStream& Stream) const {
  WriteByte(Stream, 0x21);
  WriteByte(Stream, BlockLabel());
}

void TGIFGraphicControlExtension::LoadFromStream(TStream& Stream) {
  ReadIntroducer(Stream);
  // A short control record only raises a warning, and in that case the owner frame's transparency
  // flag is not set.
  if (Stream.Read(ControlRecord.data(), 6) != 6) {
    ReportWarning(1, gifs::PrematureEOF);
    return;
  }
  // DecodePixels reads HasTransparency to choose the fill index. This works because a frame loads
  // its extensions before its pixels.
  if (Transparent() && FOwnerFrame) FOwnerFrame->HasTransparency = true;
}

void TGIFGraphicControlExtension::SaveToStream(TStream& Stream) const {
  WriteIntroducer(Stream);
  Stream.WriteBuffer(ControlRecord.data(), 6);
}

void TGIFTextExtension::LoadFromStream(TStream& Stream) {
  ReadIntroducer(Stream);
  ReadExact(Stream, TextRecord.data(), 13);
  ReadTextLines(Stream, TextLines);
}

void TGIFTextExtension::SaveToStream(TStream& Stream) const {
  WriteIntroducer(Stream);
  Stream.WriteBuffer(TextRecord.data(), 13);
  WriteTextLines(Stream, TextLines);
}

void TGIFCommentExtension::LoadFromStream(TStream& Stream) {
  ReadIntroducer(Stream);
  ReadTextLines(Stream, TextLines);
}

void TGIFCommentExtension::SaveToStream(TStream& Stream) const {
  WriteIntroducer(Stream);
  WriteTextLines(Stream, TextLines);
}

void TGIFApplicationExtension::LoadFromStream(TStream& Stream) {
  ReadIntroducer(Stream);
  std::uint8_t Size;
  if (!ReadByte(Stream, Size)) throw GIFException(gifs::PrematureEOF);
  // A block size of 10 reads ten identifier bytes and leaves the eleventh as the zero from the
  // fill. Larger sizes read 11 bytes and skip the rest: a size of 14 reads 11 and skips 3.
  if (Size < 10) throw GIFException(gifs::BadAppExtBlockSize);
  AppIdent.fill(0);
  if (Size == 10) {
    ReadExact(Stream, AppIdent.data(), 10);
  } else {
    ReadExact(Stream, AppIdent.data(), 11);
    if (Size > 11) {
      std::uint8_t Skip[255];
      ReadExact(Stream, Skip, Size - 11);
    }
  }
  // Each subclass reads the data sub-blocks that follow in its own way.
  ReadSubBlocks(Stream);
}

void TGIFApplicationExtension::SaveToStream(TStream& Stream) const {
  WriteIntroducer(Stream);
  // The block size is always written as 11, whatever size was read.
  WriteByte(Stream, 11);
  Stream.WriteBuffer(AppIdent.data(), 11);
  WriteSubBlocks(Stream);
}

void TGIFUnknownAppExtension::ReadSubBlocks(TStream& Stream) {
  DataBlocks.clear();
  std::uint8_t Size;
  // Each data sub-block is kept whole so it can be written back unchanged. If the stream ends
  // before the terminator, reading stops without an error.
  while (ReadByte(Stream, Size) && Size != 0) {
    TGIFBlock Block(Size);
    ReadExact(Stream, Block.Bytes.data(), Size);
    DataBlocks.push_back(std::move(Block));
  }
}

void TGIFUnknownAppExtension::WriteSubBlocks(TStream& Stream) const {
  for (const TGIFBlock& Block : DataBlocks) {
    WriteByte(Stream, static_cast<std::uint8_t>(Block.ByteCount()));
    Stream.WriteBuffer(Block.Bytes.data(), Block.ByteCount());
  }
  WriteByte(Stream, 0);
}

void TGIFAppExtNSLoop::ReadSubBlocks(TStream& Stream) {
  std::uint8_t Size;
  while (ReadByte(Stream, Size) && Size != 0) {
    std::uint8_t Id;
    ReadExact(Stream, &Id, 1);
    int Rest = Size - 1;
    // The low three bits of the id choose the field. Id 1 holds a 16-bit little-endian repeat
    // count and id 2 holds a 32-bit buffer size. Other ids, and any bytes past the fixed field,
    // are skipped through Rest; for example Size 3 with id 1 leaves Rest 0.
    switch (Id & 7) {
    case 1: {
      // The size check keeps the fixed field inside its sub-block.
      if (Size < 3) throw GIFException(gifs::InvalidData);
      std::uint8_t Count[2];
      ReadExact(Stream, Count, 2);
      RepeatCount = static_cast<std::uint16_t>(Count[0] | (Count[1] << 8));
      Rest = Size - 3;
      break;
    }
    case 2: {
      if (Size < 5) throw GIFException(gifs::InvalidData);
      std::uint8_t Bytes[4];
      ReadExact(Stream, Bytes, 4);
      BufferBytes = std::uint32_t(Bytes[0]) | (std::uint32_t(Bytes[1]) << 8) |
                    (std::uint32_t(Bytes[2]) << 16) | (std::uint32_t(Bytes[3]) << 24);
      Rest = Size - 5;
      break;
    }
    default:
      break;
    }
    if (Rest > 0) Stream.Seek(Rest, soCurrent);
  }
}

void TGIFAppExtNSLoop::WriteSubBlocks(TStream& Stream) const {
  // The loop sub-block is always written: size 3, id 1, then the count low byte first.
  const std::uint8_t Loop[] = {3, 1, static_cast<std::uint8_t>(RepeatCount),
                               static_cast<std::uint8_t>(RepeatCount >> 8)};
  Stream.WriteBuffer(Loop, sizeof Loop);
  // The buffer sub-block is written only when BufferBytes is nonzero.
  if (BufferBytes != 0) {
    const std::uint8_t Buffer[] = {5,
                                   2,
                                   static_cast<std::uint8_t>(BufferBytes),
                                   static_cast<std::uint8_t>(BufferBytes >> 8),
                                   static_cast<std::uint8_t>(BufferBytes >> 16),
                                   static_cast<std::uint8_t>(BufferBytes >> 24)};
    Stream.WriteBuffer(Buffer, sizeof Buffer);
  }
  WriteByte(Stream, 0);
}

void TGIFExtensionList::SaveToStream(TStream& Stream) const {
  for (const auto& Extension : FItems)
    Extension->SaveToStream(Stream);
}

// Extensions are read until an image separator 0x2C or a trailer 0x3B. That byte is then stepped
// back over, so the caller reads it again. If the stream ends, the function returns without
// stepping back.
void TGIFExtensionList::LoadFromStream(TStream& Stream, TGIFSubImage* Parent) {
  std::uint8_t Byte;
  if (!ReadByte(Stream, Byte)) return;
  while (Byte != 0x2C && Byte != 0x3B) {
    // Any other byte stops the list with a warning, and the byte is left for the caller.
    if (Byte != 0x21) {
      ReportWarning(1, gifs::BadExtensionLabel);
      break;
    }
    const TGIFExtensionClass* Class = ResolveExtensionClass(Stream);
    if (!Class || !Class->Create) throw GIFException(gifs::UnknownExtension);
    StepBack(Stream);
    // Added first, so that a failed read frees it from the list again.
    std::unique_ptr<TGIFExtension> Extension = Class->Create(Parent);
    TGIFExtension* Raw = Extension.get();
    Add(std::move(Extension));
    TScopeExit Unlist([&] { Delete(Raw); });
    Raw->LoadFromStream(Stream);
    Unlist.Dismiss();
    if (!ReadByte(Stream, Byte)) return;
  }
  StepBack(Stream);
}

// ---------------------------------------------------------------------------------------------------
// Header, frames, trailer, picture

void TGIFHeader::LoadFromStream(TStream& Stream) {
  std::int64_t Q = Stream.Position();
  // Only the first three bytes are compared, up to a NUL and ignoring case. The three version
  // bytes are read but not checked.
  auto SignatureOK = [&Stream] {
    char Bytes[6];
    ReadExact(Stream, Bytes, 6);
    std::string Text(Bytes, static_cast<std::size_t>(std::find(Bytes, Bytes + 3, '\0') - Bytes));
    for (char& C : Text)
      C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return Text == "GIF";
  };
  // If the signature is not at the start, one more attempt is made four bytes past the start.
  if (!SignatureOK()) {
    Stream.SetPosition(Q + 4);
    if (!SignatureOK()) throw GIFException(gifs::BadSignature);
  }
  ReadExact(Stream, ScreenRecord.data(), 7);
  // The logical screen is what a frame is shown on: it must fit the pixel limit.
  CheckPixelLimit(Width(), Height());
  // Bit 0x80 marks a global color table with 2 << (low three bits) entries: 0 gives 2 entries and
  // 7 gives 256.
  if (ScreenRecord[4] & 0x80)
    GlobalColors.LoadFromStream(Stream, 2 << (ScreenRecord[4] & 7));
  else
    GlobalColors.ClearEntries();
}

void TGIFSubImage::LoadFromStream(TStream& Stream) {
  Reset();
  ExtensionBlocks.LoadFromStream(Stream, this);
  std::uint8_t Byte;
  if (!ReadByte(Stream, Byte)) return;
  StepBack(Stream);
  // A trailer or a zero byte means no image follows. The byte stays unread for the caller.
  if (Byte == 0x3B || Byte == 0x00) return;
  ReadExact(Stream, FrameRecord.data(), 10);
  // A frame with zero width or height takes the owner image's size when there is an owner, and a
  // warning is reported.
  if (Width() == 0 || Height() == 0) {
    if (FOwnerImage) {
      SetWord(7, FOwnerImage->Height());
      SetWord(5, FOwnerImage->Width());
    }
    ReportWarning(1, gifs::ImageExceedsScreen);
  }
  // The local color table follows the same flag and size rule as the global one.
  if (FrameRecord[9] & 0x80) LocalColors.LoadFromStream(Stream, 2 << (FrameRecord[9] & 7));
  DecodePixels(*this, Stream);
  if (GIFRenderOnLoad) FrameBitmap();
}

void TGIFImageList::LoadFromStream(TStream& Stream, TGIFImage* Parent) {
  // Zero bytes between blocks are skipped.
  auto NextNonZero = [&Stream](std::uint8_t& Byte) {
    while (ReadByte(Stream, Byte))
      if (Byte != 0) return true;
    return false;
  };
  std::uint8_t Byte;
  if (!NextNonZero(Byte)) return;
  while (Byte != 0x3B) {
    StepBack(Stream);
    // On an unknown block the loader warns and stops, and the byte is left unread.
    if (Byte != 0x21 && Byte != 0x2C) {
      ReportWarning(1, gifs::UnknownBlock);
      return;
    }
    // The frame is added only after it has loaded. A frame whose load throws, including one that
    // exceeds the budget, is freed and never listed, so the frames read before it remain.
    auto Frame = std::make_unique<TGIFSubImage>(Parent);
    Frame->LoadFromStream(Stream);
    Add(std::move(Frame));
    if (Parent) {
      std::int64_t Size = Stream.Size(), Position = Stream.Position();
      // This is 100 * Position / Size rounded to the nearest integer: Position 1 of 3 gives 203 /
      // 6 = 33, and 2 of 3 gives 403 / 6 = 67.
      int Percent =
          Size > 0 ? static_cast<int>(std::clamp<std::int64_t>((Position * 200 + Size) / (2 * Size), 0, 100))
                   : 0;
      Parent->Progress(Parent, psRunning, static_cast<std::uint8_t>(Percent), GIFRenderOnLoad, TRect{},
                       gifs::ProgressLoading);
    }
    if (!NextNonZero(Byte)) return;
  }
  StepBack(Stream);
}

void TGIFTrailer::LoadFromStream(TStream& Stream) {
  std::uint8_t Byte;
  // A wrong trailer byte only raises a warning, and a stream that has ended is accepted silently.
  if (ReadByte(Stream, Byte) && Byte != 0x3B) ReportWarning(1, gifs::BadTrailer);
}

void TGIFImage::LoadFromStream(TStream& Stream) {
  const TRect NoRect{};
  Progress(this, psStarting, 0, false, NoRect, gifs::ProgressLoading);
  Reset();
  // The start position is saved so a failed load can restore it.
  std::int64_t P = Stream.Position();
  LoadPixelCount = 0;
  // On any exception the stream returns to P and progress ends at 0.
  TScopeExit Failed([&] {
    Stream.SetPosition(P);
    Progress(this, psEnding, 0, true, NoRect, gifs::ProgressLoading);
  });
  ScreenHeader.LoadFromStream(Stream);
  // Only the budget exception is caught here. The loader then keeps the frames already listed and
  // does not read the trailer, while every other error propagates through Failed.
  try {
    FrameList.LoadFromStream(Stream, this);
    TGIFTrailer Trailer(this);
    Trailer.LoadFromStream(Stream);
  } catch (const EGIFFrameBudget&) {
    // The frame past the budget was dropped; the picture is the frames before it.
    ShowWarning(Format(gifs::FramesCut, {FrameList.Count()}));
  }
  // Reached only on success, so the stream is left after the trailer.
  Failed.Dismiss();
  Progress(this, psEnding, 100, true, NoRect, gifs::ProgressLoading);
}

} // namespace pictoria
