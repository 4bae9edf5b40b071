#pragma once
// The LZW decoder of GIF image data.
#include "platform/Streams.h"

namespace pictoria {

class TGIFSubImage;

// Decodes the image data that starts at the stream's position (the minimum code size byte and the
// data sub-blocks) into the frame's pixels. Pixels the data never reaches keep the fill value: the
// transparent index of a transparent frame, else 0.
void DecodePixels(TGIFSubImage& Frame, TStream& Stream);

} // namespace pictoria
