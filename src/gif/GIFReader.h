#pragma once
// Reading a GIF stream into the object model of GIFImage.h (whose LoadFromStream and SaveToStream
// members GIFReader.cpp defines), and the byte and data sub-block routines that reading and writing
// share.
#include "gif/GIFImage.h"
#include "platform/Streams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pictoria::gifio {

// One byte; false at the end of the stream.
bool ReadByte(TStream& Stream, std::uint8_t& Byte);
// Count bytes, or "Premature end of data".
void ReadExact(TStream& Stream, void* Buffer, std::int64_t Count);
void WriteByte(TStream& Stream, std::uint8_t Byte);
// Moves back over the byte just read.
void StepBack(TStream& Stream);
// Data sub-blocks up to the terminator, one line each, cut at its first byte of value 0.
void ReadTextLines(TStream& Stream, std::vector<std::string>& Lines);
// Each line as sub-blocks of at most 255 bytes, then the terminator.
void WriteTextLines(TStream& Stream, const std::vector<std::string>& Lines);

} // namespace pictoria::gifio
