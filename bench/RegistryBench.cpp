// Reading settings files: a good one as the program writes it, next to crafted ones (a key
// nested 40,000 levels, 100,000 values in one key). Each case is one registry object made from
// its file; the peak memory of the process is reported once at the end.
#include "Common/VRegistry.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The folder is made once per process, on the first call, and named after the process id so that
// two runs at once do not share files; gReport removes it at exit.
const fs::path& Folder() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("zv_regbench_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The text is written unchanged (binary mode, so no newline conversion), and the path comes back
// for SetStorageFileName.
std::string Prepare(const std::string& name, const std::string& text) {
  const fs::path file = Folder() / name;
  std::ofstream(file, std::ios::binary) << text;
  return file.string();
}

// The good file is written by the registry itself. SetStorageFileName goes first so that the
// writer targets this file. Then come 30 integers under the program's key and 8 recent-file
// strings under RecentFiles, and Flush puts them on disk.
std::string GoodFile() {
  const std::string file = (Folder() / "good.ini").string();
  TVRegistry::SetStorageFileName(file);
  TVRegistry reg;
  reg.OpenKey("Software\\Varnel Studio\\QEN\\Zorvale", true);
  for (int i = 0; i < 30; ++i) reg.WriteInteger("Setting" + std::to_string(i), i);
  reg.OpenKey("RecentFiles", true);
  for (int i = 0; i < 8; ++i) reg.WriteString(std::to_string(i), "/home/user/albums/album " + std::to_string(i) + ".zvf");
  reg.Flush();
  return file;
}

// One section header of 40,000 names joined by backslashes (x, then 39,999 more times \x), holding
// a single dword value.
std::string DeepKeyFile() {
  std::string text = "[x";
  for (int i = 1; i < 40000; ++i) text += "\\x";
  return Prepare("deep.ini", text + "]\n\"v\"=dword:00000001\n");
}

// 100,000 dword values named 0 to 99999 in a single section.
std::string ManyValuesFile() {
  std::string text = "[Software\\Varnel Studio\\QEN\\Zorvale\\RecentFiles]\n";
  for (int i = 0; i < 100000; ++i) text += "\"" + std::to_string(i) + "\"=dword:00000001\n";
  return Prepare("many.ini", text);
}

// Each iteration constructs a registry from the chosen file and asks one question. The timed work
// is therefore mostly the constructor reading and parsing the file. Bytes processed are iterations
// times the file size.
void Read(benchmark::State& state, const std::string& file) {
  TVRegistry::SetStorageFileName(file);
  for (auto _ : state) {
    TVRegistry reg;
    benchmark::DoNotOptimize(reg.KeyExists("Software"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(file)));
}

void BM_ReadGoodSettings(benchmark::State& state) {
  // The static makes each file only once, on the first run of its benchmark, not for every
  // repetition.
  static const std::string file = GoodFile();
  Read(state, file);
}
void BM_ReadKeyNested40000Levels(benchmark::State& state) {
  static const std::string file = DeepKeyFile();
  Read(state, file);
}
void BM_Read100000Values(benchmark::State& state) {
  static const std::string file = ManyValuesFile();
  Read(state, file);
}

BENCHMARK(BM_ReadGoodSettings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadKeyNested40000Levels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read100000Values)->Unit(benchmark::kMillisecond);

struct Report {
  // gReport's destructor runs among the static destructors, after every benchmark. On Linux
  // ru_maxrss is in KiB, so dividing by 1024 gives MB.
  ~Report() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::fprintf(stderr, "peak resident memory: %ld MB\n", ru.ru_maxrss / 1024);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing during exit.
    fs::remove_all(Folder(), ec);
  }
} gReport;

}  // namespace
