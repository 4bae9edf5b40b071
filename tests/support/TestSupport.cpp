#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace pictoria::test {

std::vector<std::uint8_t> ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In)
    throw std::runtime_error("cannot read " + Path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& Path, const std::vector<std::uint8_t>& Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

std::string CorpusDir() {
  std::string Dir;
  if (const char* Env = std::getenv("PICTORIA_CORPUS"))
    Dir = Env;
  else
    Dir = PICTORIA_CORPUS_DIR;
  std::error_code Ec;
  if (!std::filesystem::exists(std::filesystem::path(Dir) / "MANIFEST.tsv", Ec))
    return {};
  return Dir;
}

std::string MakeTempDir() {
  std::string Pattern = (std::filesystem::temp_directory_path() / "pictoria-test-XXXXXX").string();
  if (!::mkdtemp(Pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  return Pattern;
}

std::optional<TRGBAImage> ReadPAM(const std::string& Path) {
  std::vector<std::uint8_t> Bytes = ReadFileBytes(Path);
  std::string Text(Bytes.begin(), Bytes.end());
  std::size_t End = Text.find("ENDHDR\n");
  if (Text.rfind("P7\n", 0) != 0 || End == std::string::npos)
    return std::nullopt;
  std::istringstream Header(Text.substr(3, End - 3));
  TRGBAImage Image;
  int Depth = 0, MaxVal = 0;
  std::string Key;
  while (Header >> Key) {
    if (Key == "WIDTH") Header >> Image.Width;
    else if (Key == "HEIGHT") Header >> Image.Height;
    else if (Key == "DEPTH") Header >> Depth;
    else if (Key == "MAXVAL") Header >> MaxVal;
    else if (Key == "TUPLTYPE") Header >> Key;
  }
  std::size_t Size = static_cast<std::size_t>(Image.Width) * Image.Height * 4;
  std::size_t Start = End + 7;
  if (Depth != 4 || MaxVal != 255 || Bytes.size() < Start + Size)
    return std::nullopt;
  Image.Pixels.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(Start),
                      Bytes.begin() + static_cast<std::ptrdiff_t>(Start + Size));
  return Image;
}

} // namespace pictoria::test
