#pragma once
// Colour management through Little CMS 2: the display profile and switches the loads use, the
// conversion of a loaded bitmap from the file's colours to the display's, and the row converters the
// colour manager uses for CMYK with a profile, CIE L*a*b* and 16-bit RGB with a profile (converted at
// their full depth before the reduction to 8 bits).
#include "color/ColorManager.h"
#include "platform/ColorFacts.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pictoria {

// How loads treat colour; set once at start-up (the viewer's settings, the tool's options) and read by
// every load on whatever thread it runs.
struct TColorSettings {
  bool Enabled = true;                      // convert to the display profile
  std::vector<std::uint8_t> DisplayProfile; // the display's ICC profile; empty for sRGB
  std::string DisplaySource;                // where the display profile came from, for the user
  bool ApplyOrientation = true;             // turn images upright by their EXIF / TIFF orientation
};

void SetColorSettings(TColorSettings Settings);
TColorSettings ColorSettings();

// Installs colour management as the load step's colour service (idempotent).
void InstallColorManagement();

// What a profile says of itself.
struct TProfileInfo {
  bool Valid = false;
  std::string Description; // the profile's description text
  std::string ColorSpace;  // "RGB", "GRAY", "CMYK", "Lab", ...
  std::string Class;       // "input", "display", "output", "colorspace", ...
  std::string Problem;     // why it cannot be used, when not Valid
};
TProfileInfo DescribeProfile(const std::vector<std::uint8_t>& Profile);
// The description of the display profile in use ("sRGB" when none is set).
std::string DisplayProfileDescription();

// Converts Graphic's bitmap to the display's colours as ColorSettings say (a no-op for pixels already
// converted, or without colour information while the display is sRGB). A profile that cannot be used is
// reported through ShowWarning and the pixels are left as decoded.
void ConvertToDisplay(TGraphic& Graphic);

// Converts Height rows of Width pixels of 16-bit red, green, blue and alpha (native words, Stride bytes
// apart; gray images hold the gray value in all three) from the colours Facts describes to the
// display's, as ConvertToDisplay does for a bitmap, at full depth; alpha is kept. Rows without colour
// information, or with a profile that cannot be used, are left as they are (false for the latter).
bool ConvertWideRowsToDisplay(const TColorFacts& Facts, std::uint8_t* Rows, std::size_t Stride, int Width,
                              int Height);

// Row conversion through a profile for the colour manager's current conversion, or null when the plain
// row routines apply (no facts, no profile, colour management off, layouts the profiles do not cover).
class TProfileRows {
public:
  virtual ~TProfileRows() = default;
  virtual void Convert(TSourceRow Source, std::uint8_t* Target, std::uint32_t Count, std::uint8_t Mask) = 0;
};
std::shared_ptr<TProfileRows> ProfileRowsFor(const TConversion& Conversion, TColorFacts* Facts);

} // namespace pictoria
