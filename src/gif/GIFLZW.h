#pragma once
// The LZW decoder of GIF image data.
#include "gif/GIFImage.h"
#include "platform/Streams.h"

#include <cstdint>

namespace pictoria {

// The frames of one load share a pixel budget of this many times the image limit.
inline constexpr std::uint64_t GIFFrameBudgetFactor = 4;
std::uint64_t GIFFramePixelBudget();

// Raised by DecodePixels, before it allocates, when a frame would take the frames of the load past
// their budget. The picture keeps the frames read before it.
PICTORIA_EXCEPTION(EGIFFrameBudget, GIFException);

// Decodes the image data that starts at the stream's position (the minimum code size byte and the
// data sub-blocks) into the frame's pixels. Pixels the data never reaches keep the fill value: the
// transparent index of a transparent frame, else 0. The frame counts against the budget of the frames
// of its picture's load.
void DecodePixels(TGIFSubImage& Frame, TStream& Stream);

} // namespace pictoria
