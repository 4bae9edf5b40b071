/*
 * Holds the message and progress texts that the GIF code throws or reports, as constant C strings
 * in namespace gifs.
 */
#pragma once
// Message and progress texts of the GIF module.

namespace pictoria::gifs {

inline constexpr const char* UnsupportedClass = "Object type not supported for operation";
inline constexpr const char* ImageWidth = "Image width too small for contained frames";
inline constexpr const char* ImageHeight = "Image height too small for contained frames";
inline constexpr const char* ImageExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr const char* TooManyColors = "Color table overflow";
inline constexpr const char* BadColorIndex = "Invalid color index";
inline constexpr const char* EmptyColorMap = "Color table is empty";
// Thrown by ReadExact when the stream ends before the requested count of bytes.
inline constexpr const char* PrematureEOF = "Premature end of data";
inline constexpr const char* BadPixelCoordinates = "Invalid pixel coordinates";
inline constexpr const char* EmptyImage = "Image is empty";
inline constexpr const char* BadSignature = "Invalid GIF signature";
inline constexpr const char* UnknownExtension = "Unknown extension type";
inline constexpr const char* BadExtensionLabel = "Invalid extension introducer";
inline constexpr const char* ExtensionMismatch =
    "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* BadAppExtBlockSize = "Unsupported Application Extension block size";
inline constexpr const char* InvalidData = "Invalid GIF data";
inline constexpr const char* CircularTable = "Circular decoder table entry";
inline constexpr const char* UnknownBlock = "Unknown GIF block type";
inline constexpr const char* BadTrailer = "Invalid Image trailer";
inline constexpr const char* BitBufferUnderrun = "Decoder bit buffer under-run";
inline constexpr const char* BadCodeSize = "Invalid LZW code size";
// Also thrown by TGIFImage::GetPalette when it is entered again during its own query.
inline constexpr const char* NoColorTable = "No global or local color table defined";
// Thrown by TDIBWriter for any format other than pf8bit and pf24bit.
inline constexpr const char* UnsupportedPixelFormat = "Unsupported PixelFormat";
// Thrown by TDIBWriter when the width or height is 0 or less.
inline constexpr const char* InvalidDimensions = "Invalid image dimensions";
// Thrown by TDIBWriter::RowPointer when the target's size or pixel format no longer matches the
// writer's.
inline constexpr const char* NoDIB = "Image has no DIB";
// Replaces the out-of-memory text when the DIB writer's SetSize fails.
inline constexpr const char* DIBOutOfMemory = "Failed to allocate memory for GIF DIB";
inline constexpr const char* FrameBudget = "The frames of the animation exceed the memory budget";
// A format text whose %d receives the number of frames kept.
inline constexpr const char* FramesCut = "Animation too large: only its first %d frames are read.";
// A format text that takes two integers: the requested index, then the frame count.
inline constexpr const char* BadFrameIndex = "Frame %d does not exist; the picture has %d frames.";
inline constexpr const char* ProgressLoading = "Loading...";
inline constexpr const char* ProgressCopying = "Copying...";
// Text of every progress notice sent while a frame renders.
inline constexpr const char* ProgressRendering = "Rendering...";

} // namespace pictoria::gifs
