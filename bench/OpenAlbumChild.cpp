// The fresh process of BM_OpenAlbumFresh (bench_album): opens the album named first on its
// command line, closes it again, and writes to the file named second, on one line:
//   seconds of the open, then resident KiB before the open, after it and after the close.
// The allocator is set as the program sets it at start (VKeepFreedMemory); with the environment
// variable ZV_BENCH_FREE_MEMORY set it is left as it is.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Common/VtCommon.h"
#include "store/ZVDataU.h"

namespace {

long ResidentKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s album result\n", argv[0]);
    return 2;
  }
  if (!std::getenv("ZV_BENCH_FREE_MEMORY")) VKeepFreedMemory();
  TVDSFile file(new TVDSHeaderBase, new TQENZVIndex);
  const long before = ResidentKb();
  const auto t0 = std::chrono::steady_clock::now();
  try {
    file.Open(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long opened = ResidentKb();
  file.Clear();
  const long closed = ResidentKb();
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) return 1;
  std::fprintf(out, "%.6f %ld %ld %ld\n", seconds, before, opened, closed);
  return std::fclose(out) == 0 ? 0 : 1;
}
