#pragma once
// Helpers shared by the tests: files, the reference corpus and PAM images.
#include "platform/Graphic.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pictoria::test {

std::vector<std::uint8_t> ReadFileBytes(const std::string& Path);
void WriteFileBytes(const std::string& Path, const std::vector<std::uint8_t>& Bytes);

// The corpus folder (PICTORIA_CORPUS env var, else the build-time path), or "" when it is absent.
std::string CorpusDir();
// A fresh empty folder under the system's temporary folder.
std::string MakeTempDir();

// Reads a PAM (P7, RGB_ALPHA, MAXVAL 255) file, or nothing when it is not one.
std::optional<TRGBAImage> ReadPAM(const std::string& Path);

} // namespace pictoria::test
