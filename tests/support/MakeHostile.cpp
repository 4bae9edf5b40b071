// Writes the crafted files of HostileFiles into a folder, for scripts/measure-hostile.
//   make-hostile FOLDER [MAX_PIXELS]
#include "support/HostileFiles.h"

#include <cstdlib>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: make-hostile FOLDER [MAX_PIXELS]\n";
    return 2;
  }
  // Without a second argument the limit is 2^28 pixels; text that strtoull cannot read as a number
  // gives 0, which goes to HostileFiles as is.
  const std::uint64_t MaxPixels = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : std::uint64_t(1) << 28;
  for (const auto& F : pictoria::test::HostileFiles(MaxPixels)) {
    std::ofstream Out(std::string(argv[1]) + "/" + F.Name, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(F.Bytes.data()), static_cast<std::streamsize>(F.Bytes.size()));
    // The stream state after the write catches a file that could not be opened as well as a short
    // write; the first failure ends the run with exit 1 and leaves the files already written.
    if (!Out) {
      std::cerr << "make-hostile: cannot write " << F.Name << "\n";
      return 1;
    }
    std::cout << F.Name << "\t" << F.Bytes.size() << "\t" << F.Claim << "\n";
  }
  return 0;
}
