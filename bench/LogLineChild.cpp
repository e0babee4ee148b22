// The fresh process of bench_log: names the log file given on its command line and writes one
// line to it, as the program does. Exits with 0 when the line was written.
#include <cstdio>

#include "Common/VtCommon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s log-file\n", argv[0]);
    return 2;
  }
  VLoggerInit(argv[1]);
  return TVLogger("Bench").WriteLog(1, "Line", "one line") ? 0 : 1;
}
