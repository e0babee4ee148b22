// One log line written by a fresh process (bench_log_line) into a big log: a sparse log without
// line ends and a log of short lines, both 256 MiB. Counters: the child's CPU time and its peak
// resident memory. The child beside this program is run, or the one named by the environment
// variable ZV_BENCH_LOG_LINE (to measure another build's logger the same way).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "RunQuiet.h"

namespace {

constexpr off_t kBigLog = off_t{256} << 20;

std::string Child() {
  if (const char* named = std::getenv("ZV_BENCH_LOG_LINE"); named && *named) return named;
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "bench_log_line";
  std::string child(self);
  return child.substr(0, child.rfind('/') + 1) + "bench_log_line";
}

std::string LogName() {
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/zv_bench_log_" + std::to_string(::getpid()) + ".log";
}

// A log of kBigLog bytes: a hole without line ends, or lines as the program writes them.
bool MakeLog(const std::string& name, bool sparse) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  if (sparse) {
    ok = ::ftruncate(fd, kBigLog) == 0;
  } else {
    std::string block;
    for (int k = 0; block.size() < (1u << 20); ++k)
      block += "26-01-01 12:00:00  PPropD \"ShowProp\" line " + std::to_string(k) + "\r\n";
    block.resize(1u << 20);
    block.back() = '\n';
    block[block.size() - 2] = '\r';
    for (off_t done = 0; ok && done < kBigLog; done += static_cast<off_t>(block.size()))
      ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
  }
  return ::close(fd) == 0 && ok;
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

void BM_LogLineIntoBigLog(benchmark::State& state) {
  const bool sparse = state.range(0) == 0;
  const std::string child = Child();
  const std::string log = LogName();
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!MakeLog(log, sparse)) {
      state.SkipWithError("the log could not be made");
      break;
    }
    state.ResumeTiming();
    rusage usage{};
    if (RunQuiet({child, log}, &usage) != 0) {
      state.SkipWithError("bench_log_line failed");
      break;
    }
    cpu += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    peak += static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  ::unlink(log.c_str());
  state.SetLabel(sparse ? "256 MiB sparse, no line ends" : "256 MiB of lines");
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
  state.counters["peak_rss_MB"] = benchmark::Counter(peak, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LogLineIntoBigLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
