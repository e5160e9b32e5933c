// Runs a fuzz target over files and folders of inputs, without libFuzzer: the
// seed corpus and any saved crash inputs become ordinary regression tests in
// every build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size);

namespace fs = std::filesystem;

static void Run(const fs::path& File) {
  std::ifstream In(File, std::ios::binary);
  const std::vector<char> Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so that a read past its end shows.
  std::vector<uint8_t> Input(Bytes.begin(), Bytes.end());
  LLVMFuzzerTestOneInput(Input.data(), Input.size());
}

int main(int argc, char** argv) {
  size_t Count = 0;
  for (int I = 1; I < argc; ++I) {
    const fs::path P = argv[I];
    if (fs::is_directory(P)) {
      std::vector<fs::path> Files;
      for (const auto& E : fs::recursive_directory_iterator(P))
        if (E.is_regular_file()) Files.push_back(E.path());
      std::sort(Files.begin(), Files.end());
      for (const auto& F : Files) {
        Run(F);
        ++Count;
      }
    } else if (fs::exists(P)) {
      Run(P);
      ++Count;
    } else {
      std::fprintf(stderr, "%s: no such input\n", argv[I]);
      return 2;
    }
  }
  std::printf("%zu inputs run\n", Count);
  return Count > 0 ? 0 : 1;
}
