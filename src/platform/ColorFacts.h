#pragma once
// What a reader found in a file about the meaning of its colours (an embedded ICC profile, PNG's sRGB,
// gamma and chromaticity chunks) and its orientation. Readers only record these; one shared step after
// the load (FinishLoad) converts the pixels to the display's colours and turns the image upright.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pictoria {

class TGraphic;

struct TColorFacts {
  std::vector<std::uint8_t> Profile; // the embedded ICC profile, as stored
  bool SRGB = false;                 // the file says its colours are sRGB (PNG sRGB chunk)
  float Gamma = 0.0f;                // PNG gAMA (the encoding exponent, e.g. 0.45455); 0 when absent
  bool HasChromaticities = false;    // PNG cHRM: white point, then red, green and blue (x, y)
  float Chromaticities[8] = {};
  std::uint8_t Orientation = 0; // EXIF / TIFF orientation 1..8; 0 when the file has none
  bool Converted = false;       // the pixels were converted to the display's colours while decoding

  // Gamma alone is applied by the reader's gamma map; with chromaticities it describes the colours.
  bool HasColorInformation() const { return !Profile.empty() || SRGB || (Gamma > 0.0f && HasChromaticities); }
};

// The orientation (1..8) an EXIF block (a TIFF header and its first directory) records, or 0.
std::uint8_t ExifOrientation(const std::uint8_t* Data, std::size_t Size);

// Converts Count pixels of a row.
class TRowTransform {
public:
  virtual ~TRowTransform() = default;
  virtual void Convert(const std::uint8_t* Source, std::uint8_t* Target, std::size_t Count) = 0;
};

// The colour management the load step uses, installed by the layer that provides it. Without one the
// pixels are left as decoded and only the orientation is applied.
class TColorService {
public:
  virtual ~TColorService() = default;
  // Converts Graphic's pixels from the file's colours to the display's (warning, never failing, on a
  // profile that cannot be used).
  virtual void ConvertToDisplay(TGraphic& Graphic) = 0;
  // Whether the loaded image is turned upright by its orientation.
  virtual bool ApplyOrientation() const = 0;
  // A converter of 8-bit C, M, Y, K rows (Inverted: the inks stored as 255 - value) to blue, green, red
  // through Facts' profile; null when colour management is off or the profile cannot be used.
  virtual std::unique_ptr<TRowTransform> CMYKToBGR(const TColorFacts& Facts, bool Inverted) = 0;
  // A converter of 8-bit blue, green, red rows (Alpha: with a fourth byte, kept) from Facts' colours to
  // the display's, run where the rows lie (Source == Target) while they are still in the cache; null
  // when there is nothing to do or the load step has to (a profile it warns about, other colour spaces).
  virtual std::unique_ptr<TRowTransform> BGRToDisplay(const TColorFacts& Facts, bool Alpha) = 0;
  // The same for rows of red, green, blue (a reader's stored rows, converted before they become scan lines).
  virtual std::unique_ptr<TRowTransform> RGBToDisplay(const TColorFacts& Facts, bool Alpha) = 0;
};

// Installs Service (not owned; it must outlive every load) and returns the previous one.
TColorService* SetColorService(TColorService* Service);
TColorService* ColorService();

// The shared step after a load: colours to the display's, then the orientation. LoadFromFile runs it;
// code that loads through LoadFromStream calls it itself.
void FinishLoad(TGraphic& Graphic);

} // namespace pictoria
