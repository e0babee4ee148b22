// The thumbnail view's background decodes of photos without a thumbnail picture of their own,
// drawn through the JPEG format plug-in of the Plug-ins folder, each measurement in a fresh
// process (this program started again) with the allocator set as the program sets it at start:
//
//   BM_ThumbnailDecodes/0: 32 photos of a progressive CMYK 8192 x 8192 JPEG; /1: 200 photos of a
//       sequential 4:2:0 JPEG of 4000 x 3000 (12 MP). From the switch to the thumbnail view until
//       every thumbnail is drawn, the window taking them as they come: cpu_s (user + system),
//       minflt (minor page faults), drawn_s (the time until all are drawn), peak_MiB (the most
//       memory resident); idle_MiB, what the process holds once all are drawn and it has been
//       idle for two seconds.
//   BM_CategoryClickedWhileDecoding: an album of two categories, 甲 with 32 photos of the CMYK
//       picture and 乙 with 8 of the 12 MP one; 甲 shown as thumbnails and, one second later
//       (ZV_BENCH_CLICK_AFTER), 乙 chosen: click_s, the time from the choice until all of 乙's
//       thumbnails are drawn; alone_s, the same when 乙 is shown as thumbnails at once.
//   BM_DecodesUnderAddressCap: 32 photos of a progressive RGB 8192 x 8192 JPEG under an address
//       space of 800 MiB (prlimit --as): crossed, the photos left without a thumbnail (the cross
//       of a picture that cannot be shown); drawn_s.
//   BM_QuitWhileDecoding: the time from the main window's close, three seconds after the switch
//       to the thumbnail view of the 32 CMYK photos, to the end of the process, which ends as the
//       program's main ends it; crashes counts the runs that did not end with status 0.
//
// Each figure is the median of ZV_BENCH_RUNS runs (5). With ZV_BENCH_BASE naming this program
// built against another build (tools/bench_against.sh), the runs of the two alternate, and each
// figure of the other build is given with "_base" after its name. Only what the album model and
// the window have long had is used (the program's end is taken where the build has it), so that
// the file builds against an older build as well. ZV_BENCH_SIDE changes the large pictures' side,
// ZV_BENCH_PHOTOS their number.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "Common/VtCommon.h"
#include "bench/MainFormSetup.h"
#include "plugins/Zvpluginsu.h"
#include "store/ZVDataU.h"
#include "tests/LibJpegEncode.h"

// Present only in builds that have it.
void EndBackgroundWork() __attribute__((weak));

namespace {

int EnvInt(const char* Name, int Default) {
  const char* value = std::getenv(Name);
  return value ? std::atoi(value) : Default;
}

int Side() { return EnvInt("ZV_BENCH_SIDE", 8192); }
int Photos() { return EnvInt("ZV_BENCH_PHOTOS", 32); }
int Runs() { return std::max(EnvInt("ZV_BENCH_RUNS", 5), 1); }

// A sequential 4:2:0 JPEG of W x H at quality 90, as a camera writes it: smooth gradients with
// mild noise.
std::vector<std::uint8_t> CameraJpeg(int W, int H) {
  std::mt19937 rng(11);
  return LibJpegEncode(
      JCS_RGB, 3, W, H,
      [&](int y, std::uint8_t* row) {
        for (int x = 0; x < W; ++x) {
          const int n = static_cast<int>(rng() % 16);
          std::uint8_t* px = row + static_cast<std::size_t>(x) * 3;
          px[0] = static_cast<std::uint8_t>((x * 255 / W + n) & 255);
          px[1] = static_cast<std::uint8_t>((y * 255 / H + n) & 255);
          px[2] = static_cast<std::uint8_t>(((x + y) * 255 / (W + H) + n) & 255);
        }
      },
      [](jpeg_compress_struct& cinfo) { jpeg_set_quality(&cinfo, 90, TRUE); });
}

std::string PictureDir;  // once made

// The picture of a kind ("cmyk", "rgb", "12mp"), written once into a file.
std::string PictureFile(const std::string& Kind) {
  static std::map<std::string, std::string> written;
  if (const auto found = written.find(Kind); found != written.end()) return found->second;
  if (PictureDir.empty()) {
    char dir[] = "/tmp/zv_bench_decodes_XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    PictureDir = dir;
  }
  const std::vector<std::uint8_t> jpeg = Kind == "12mp" ? CameraJpeg(4000, 3000)
                                                        : PhotoLikeProgressiveJpeg(Side(), 85, Kind == "cmyk");
  const std::string name = PictureDir + "/" + Kind + ".jpg";
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                               static_cast<std::streamsize>(jpeg.size()));
  std::fprintf(stderr, "picture %s: %zu bytes\n", Kind.c_str(), jpeg.size());
  return written[Kind] = name;
}

long StatusKiB(const char* Field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(Field);
  while (std::getline(status, line))
    if (line.compare(0, n, Field) == 0) return std::atol(line.c_str() + n + 1);
  return -1;
}

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double Seconds(const timeval& T) { return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_usec) / 1e6; }

// The program's own loop for Seconds.
void Idle(double Seconds) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(Seconds * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

// The program's own loop until every photo of Photos has its thumbnail drawn (or no thumbnail);
// each is asked as the view asks, until it is no longer pending. Returns how many have none.
int UntilDrawn(const std::vector<TQENZVPhoto*>& Photos) {
  std::vector<TQENZVPhoto*> pending = Photos;
  int crossed = 0;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, [&] {
    std::erase_if(pending, [&](TQENZVPhoto* photo) {
      std::string note;
      QImage thumb;
      bool waiting = false;
      if (!GetThumbnailSoon(*photo, note, thumb, &waiting)) ++crossed;
      return !waiting;
    });
    if (pending.empty()) loop.quit();
  });
  check.start(5);
  loop.exec();
  return crossed;
}

// A window with the photos: Photos of each picture named, in a category of its own.
struct TChildWindow {
  std::unique_ptr<TMainFormSetup> Setup = std::make_unique<TMainFormSetup>();
  std::vector<TQENZVFolder*> Folders;
  std::vector<std::vector<TQENZVPhoto*>> Photos;

  TChildWindow(const std::vector<std::pair<std::string, int>>& Pictures) {
    GetPIManager()->LoadPlugIns(ZV_PLUGIN_DIR "/");
    UsePhotoImageLoader();
    Setup->MakeForm("甲");
    TVDSFile& file = *Setup->Form->Document->File();
    for (const auto& [picture, count] : Pictures) {
      TQENZVFolder* folder = Setup->Folder;
      if (!Folders.empty()) {
        folder = new TQENZVFolder(Setup->Index, nullptr);
        folder->SetName("乙");
        Setup->Index->Add(folder);
      }
      Folders.push_back(folder);
      std::ifstream in(picture, std::ios::binary);
      const std::vector<char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      TVDSChunk chunk(static_cast<std::uint32_t>(jpeg.size()), nullptr, false);
      std::copy(jpeg.begin(), jpeg.end(), chunk.Payload()->Memory());
      const std::uint32_t pos = file.AddChunk(chunk, 0);
      Photos.emplace_back();
      for (int i = 0; i < count; ++i) {
        auto* photo = new TQENZVPhoto(folder);
        Photos.back().push_back(photo);
        photo->Title = folder->Name() + " " + std::to_string(i);
        photo->FileName = "IMG_" + std::to_string(i) + ".jpg";
        photo->ThumbPlain = true;
        photo->SetChunkPos(pos);
        if (!SetThumbnail(*photo, "", nullptr)) std::abort();
        Setup->Index->Add(photo);
      }
    }
    file.Modified = false;
    Form().show();
    Form().actViewByDetail->trigger();
    QApplication::processEvents();
  }
  TMainForm& Form() { return *Setup->Form; }
  void Choose(std::size_t Folder) {
    Form().tvCategory->setCurrentItem(static_cast<QTreeWidgetItem*>(Folders[Folder]->Data));
  }
};

// The child: one measurement, printed as one line. argv: --child Kind Arguments...
int Child(int argc, char** argv) {
  VKeepFreedMemory();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The offscreen platform's warnings would stand between the figures.
  qInstallMessageHandler([](QtMsgType Type, const QMessageLogContext&, const QString& Text) {
    if (Type != QtDebugMsg && Type != QtInfoMsg && Type != QtWarningMsg) std::fprintf(stderr, "%s\n", qPrintable(Text));
  });
  const std::string kind = argv[2];
  QApplication app(argc, argv);
  if (kind == "drawn" || kind == "quit") {
    // argv[3]: the picture; argv[4]: how many photos.
    TChildWindow w({{argv[3], std::atoi(argv[4])}});
    w.Choose(0);
    QApplication::processEvents();
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const double start = Now();
    w.Form().actViewByTn->trigger();
    PaintPhotoList(w.Form());
    if (kind == "quit") {
      Idle(3);
      std::printf("%.6f\n", Now());
      std::fflush(stdout);
      w.Form().close();  // the album closes with the window
      QApplication::processEvents();
      delete w.Setup->Form;
      w.Setup->Form = nullptr;
      w.Setup.reset();
      if (EndBackgroundWork) EndBackgroundWork();
      return 0;  // the application goes, then the program's static objects
    }
    const int crossed = UntilDrawn(w.Photos[0]);
    const double drawn = Now() - start;
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    PaintPhotoList(w.Form());
    const long peak = StatusKiB("VmHWM");
    Idle(2);
    const double cpu = Seconds(after.ru_utime) + Seconds(after.ru_stime) - Seconds(before.ru_utime) -
                       Seconds(before.ru_stime);
    std::printf("%.3f %ld %.3f %ld %ld %d\n", cpu, after.ru_minflt - before.ru_minflt, drawn, peak,
                StatusKiB("VmRSS"), crossed);
    std::fflush(stdout);
    std::_Exit(0);
  }
  if (kind == "category") {
    // argv[3]: 甲's picture, argv[4]: 乙's; argv[5]: when 乙 is chosen, in seconds after 甲 is
    // shown as thumbnails; below 0: 乙 is shown as thumbnails at once.
    TChildWindow w({{argv[3], Photos()}, {argv[4], 8}});
    const double after = std::atof(argv[5]);
    double start = 0;
    if (after >= 0) {
      w.Choose(0);
      QApplication::processEvents();
      w.Form().actViewByTn->trigger();
      PaintPhotoList(w.Form());
      Idle(after);
      start = Now();
      w.Choose(1);
    } else {
      w.Choose(1);
      QApplication::processEvents();
      start = Now();
      w.Form().actViewByTn->trigger();
    }
    PaintPhotoList(w.Form());
    UntilDrawn(w.Photos[1]);
    std::printf("%.3f\n", Now() - start);
    std::fflush(stdout);
    std::_Exit(0);
  }
  return 2;
}

// Runs a child of Program (this program when empty) under Prefix; its first line of output, the
// time it ended and how it ended.
std::string RunChild(const std::string& Program, const std::string& Arguments, double& Ended, bool& Clean,
                     const std::string& Prefix = "") {
  std::string program = Program;
  if (program.empty()) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::abort();
    self[n] = 0;
    program = self;
  }
  const std::string command = Prefix + "'" + program + "' --child " + Arguments;
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) std::abort();
  char line[256] = {};
  if (!std::fgets(line, sizeof line, out)) line[0] = 0;
  const int status = ::pclose(out);
  Ended = Now();
  Clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return line;
}

double Median(std::vector<double> Values) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const std::size_t n = Values.size();
  return n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

// Runs Measure for this build and, when ZV_BENCH_BASE names one, for the other build, their runs
// alternating; Measure fills the named figures of one run from a child of the program given, and
// returns false when the child failed. Sets the medians as counters.
bool Alternate(benchmark::State& State,
               const std::function<bool(const std::string&, std::map<std::string, double>&)>& Measure) {
  const char* base = std::getenv("ZV_BENCH_BASE");
  std::vector<std::pair<std::string, std::string>> builds{{"", ""}};
  if (base && *base) builds.emplace_back(base, "_base");
  std::map<std::string, std::vector<double>> figures;
  for (int run = 0; run < Runs(); ++run)
    for (const auto& [program, suffix] : builds) {
      std::map<std::string, double> one;
      if (!Measure(program, one)) {
        State.SkipWithError(("a child failed" + suffix).c_str());
        return false;
      }
      for (const auto& [name, value] : one) figures[name + suffix].push_back(value);
    }
  for (const auto& [name, values] : figures) State.counters[name] = Median(values);
  return true;
}

// Every thumbnail drawn: the kind of pictures by the benchmark's argument.
void BM_ThumbnailDecodes(benchmark::State& State) {
  const bool large = State.range(0) == 0;
  const std::string arguments =
      "drawn '" + PictureFile(large ? "cmyk" : "12mp") + "' " + std::to_string(large ? Photos() : 200);
  for (auto _ : State) {
    Alternate(State, [&](const std::string& Program, std::map<std::string, double>& Figures) {
      double ended = 0;
      bool clean = false;
      const std::string line = RunChild(Program, arguments, ended, clean);
      double cpu = 0, drawn = 0;
      long minflt = 0, peak = 0, idle = 0;
      int crossed = 0;
      if (std::sscanf(line.c_str(), "%lf %ld %lf %ld %ld %d", &cpu, &minflt, &drawn, &peak, &idle, &crossed) != 6)
        return false;
      Figures = {{"cpu_s", cpu},
                 {"minflt", static_cast<double>(minflt)},
                 {"drawn_s", drawn},
                 {"peak_MiB", static_cast<double>(peak) / 1024},
                 {"idle_MiB", static_cast<double>(idle) / 1024},
                 {"crossed", crossed}};
      return true;
    });
  }
}

void BM_CategoryClickedWhileDecoding(benchmark::State& State) {
  const std::string pictures = "'" + PictureFile("cmyk") + "' '" + PictureFile("12mp") + "' ";
  const char* given = std::getenv("ZV_BENCH_CLICK_AFTER");
  const std::string clickAfter = std::to_string(std::max(given ? std::atof(given) : 1.0, 0.0));
  for (auto _ : State) {
    Alternate(State, [&](const std::string& Program, std::map<std::string, double>& Figures) {
      for (const auto& [name, after] : {std::pair{"click_s", clickAfter}, std::pair{"alone_s", std::string("-1")}}) {
        double ended = 0;
        bool clean = false;
        const double seconds = std::atof(RunChild(Program, "category " + pictures + after, ended, clean).c_str());
        if (seconds <= 0) return false;
        Figures[name] = seconds;
      }
      return true;
    });
  }
}

void BM_DecodesUnderAddressCap(benchmark::State& State) {
  const std::string arguments = "drawn '" + PictureFile("rgb") + "' " + std::to_string(Photos());
  for (auto _ : State) {
    Alternate(State, [&](const std::string& Program, std::map<std::string, double>& Figures) {
      double ended = 0;
      bool clean = false;
      const std::string line = RunChild(Program, arguments, ended, clean, "prlimit --as=838860800 ");
      double cpu = 0, drawn = 0;
      long minflt = 0, peak = 0, idle = 0;
      int crossed = 0;
      if (std::sscanf(line.c_str(), "%lf %ld %lf %ld %ld %d", &cpu, &minflt, &drawn, &peak, &idle, &crossed) != 6)
        return false;
      Figures = {{"crossed", crossed}, {"drawn_s", drawn}};
      return true;
    });
  }
}

void BM_QuitWhileDecoding(benchmark::State& State) {
  int crashes = 0;
  double total = 0;
  const std::string arguments = "quit '" + PictureFile("cmyk") + "' " + std::to_string(Photos());
  for (auto _ : State) {
    double ended = 0;
    bool clean = false;
    const std::string line = RunChild("", arguments, ended, clean);
    const double closed = std::atof(line.c_str());
    if (closed <= 0) return State.SkipWithError("the child failed before the close");
    total += ended - closed;
    crashes += clean ? 0 : 1;
    State.SetIterationTime(ended - closed);
  }
  State.counters["quit_s"] = total / static_cast<double>(State.iterations());
  State.counters["crashes"] = crashes;
}

}  // namespace

BENCHMARK(BM_ThumbnailDecodes)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CategoryClickedWhileDecoding)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DecodesUnderAddressCap)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_QuitWhileDecoding)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return Child(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!PictureDir.empty()) std::filesystem::remove_all(PictureDir);
  return 0;
}
