#pragma once
// Writes an RGBA image as an 8-bit PNG file through libpng: RGBA when any pixel is not opaque, RGB
// otherwise. Rows go out one at a time straight from the image; nothing else is allocated.
#include "platform/Graphic.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pictoria::tool {

// True when some pixel of Image has an alpha below 255.
bool HasTransparency(const TRGBAImage& Image);

// Writes Image to Path, with Profile embedded (iCCP) when given. Returns an empty string on success,
// otherwise libpng's or the system's message; a file that could not be written completely is removed.
// Fast compresses with zlib's fastest level (thumbnails: written once per file shown, and small).
std::string WritePng(const std::string& Path, const TRGBAImage& Image,
                     const std::vector<std::uint8_t>* Profile = nullptr, bool Fast = false);

} // namespace pictoria::tool
