#pragma once
// The GIF module's settings (copied into each new picture) and its start-up and shutdown.
#include <cstdint>

namespace pictoria {

// Drawing options of a picture.
using TGIFDrawFlags = std::uint16_t;
inline constexpr TGIFDrawFlags dfTransparent = 0x0002;
inline constexpr TGIFDrawFlags dfAnimate = 0x0004;
inline constexpr TGIFDrawFlags dfTile = 0x0100;
inline constexpr TGIFDrawFlags dfDither = 0x0200;
inline constexpr TGIFDrawFlags dfAutoDither = 0x0400;

// Module settings, copied into each new picture.
extern TGIFDrawFlags GIFDefaultDrawOptions;
extern std::uint8_t GIFDefaultReductionMethod;
extern std::int32_t GIFDefaultReductionBitCount;
extern std::uint8_t GIFDefaultDitherKind;
extern std::uint8_t GIFDefaultWriteCompression;
extern std::int32_t GIFDefaultSpeedPercent;
// Render each frame right after its pixels are read.
extern bool GIFRenderOnLoad;
// The display has 8 or fewer bits per pixel (there is no such display here).
extern bool PaletteDisplay;
extern bool AutoDitherActive;

// Registers "GIF" with the picture framework; UnregisterGIFModule withdraws it and frees the registries.
void RegisterGIFModule();
void UnregisterGIFModule();

} // namespace pictoria
