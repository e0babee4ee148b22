// The thumbnail view's background decodes of 32 photos without a thumbnail picture of their own,
// each picture a progressive CMYK 8192 x 8192 JPEG, drawn through the JPEG format plug-in of the
// Plug-ins folder, each measurement in a fresh process (this program started again) with the
// allocator set as the program sets it at start:
//
//   BM_ThumbnailDecodesMemory: peak_MiB, the most memory resident from the switch to the
//       thumbnail view until every thumbnail is drawn, the window taking them as they come;
//       idle_MiB, what the process holds once all are drawn and it has been idle for two seconds.
//   BM_QuitWhileDecoding: the time from the main window's close, three seconds after the switch
//       to the thumbnail view, to the end of the process, which ends as the program's main ends
//       it; crashes counts the runs that did not end with status 0.
//
// Only what the album model and the window have long had is used (the program's end is taken
// where the build has it), so that the file builds against an older build as well: run both
// programs in one go for figures side by side. ZV_BENCH_SIDE changes the pictures' side (e.g.
// 18317), ZV_BENCH_PHOTOS their number; ZV_BENCH_PICTURE names a JPEG file to use instead.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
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

int Side() {
  const char* side = std::getenv("ZV_BENCH_SIDE");
  return side ? std::atoi(side) : 8192;
}

int Photos() {
  const char* photos = std::getenv("ZV_BENCH_PHOTOS");
  return photos ? std::atoi(photos) : 32;
}

std::string PictureName;  // once written

// A progressive CMYK JPEG of smooth gradients with mild noise, written once into a file.
std::string PictureFile() {
  if (const char* given = std::getenv("ZV_BENCH_PICTURE")) return given;
  std::string& name = PictureName;
  if (!name.empty()) return name;
  char dir[] = "/tmp/zv_bench_decodes_XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  name = std::string(dir) + "/cmyk.jpg";
  const int side = Side();
  const std::vector<std::uint8_t> jpeg = PhotoLikeProgressiveJpeg(side, 85, true);
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                               static_cast<std::streamsize>(jpeg.size()));
  std::fprintf(stderr, "picture: %d x %d progressive CMYK JPEG of %zu bytes, %d photos\n", side, side, jpeg.size(),
               Photos());
  return name;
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

void Idle(double Seconds) {
  const double end = Now() + Seconds;
  while (Now() < end) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The child: the window with its photos in the detail view, then switched to the thumbnail view.
int Child(int argc, char** argv) {
  VKeepFreedMemory();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const bool quit = std::strcmp(argv[2], "quit") == 0;
  QApplication app(argc, argv);
  auto setup = std::make_unique<TMainFormSetup>();
  GetPIManager()->LoadPlugIns(ZV_PLUGIN_DIR "/");
  UsePhotoImageLoader();
  setup->MakeForm("大图");
  TMainForm& f = *setup->Form;
  std::vector<TQENZVPhoto*> photos;
  {
    std::ifstream in(argv[3], std::ios::binary);
    const std::vector<char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    TVDSChunk chunk(static_cast<std::uint32_t>(jpeg.size()), nullptr, false);
    std::copy(jpeg.begin(), jpeg.end(), chunk.Payload()->Memory());
    const std::uint32_t pos = f.Document->File()->AddChunk(chunk, 0);
    for (int i = 0; i < Photos(); ++i) {
      auto* photo = new TQENZVPhoto(setup->Folder);
      photos.push_back(photo);
      photo->Title = "大图 " + std::to_string(i);
      photo->FileName = "IMG_" + std::to_string(i) + ".jpg";
      photo->ThumbPlain = true;
      photo->SetChunkPos(pos);
      if (!SetThumbnail(*photo, "", nullptr)) std::abort();
      setup->Index->Add(photo);
    }
  }
  f.Document->File()->Modified = false;
  f.show();
  f.actViewByDetail->trigger();
  QApplication::processEvents();
  f.tvCategory->setCurrentItem(static_cast<QTreeWidgetItem*>(setup->Folder->Data));
  QApplication::processEvents();
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak counts from here
  f.actViewByTn->trigger();
  PaintPhotoList(f);
  if (quit) {
    Idle(3);
    std::printf("%.6f\n", Now());
    std::fflush(stdout);
    f.close();  // the album closes with the window
    QApplication::processEvents();
    delete setup->Form;
    setup->Form = nullptr;
    setup.reset();
    if (EndBackgroundWork) EndBackgroundWork();
    return 0;  // the application goes, then the program's static objects
  }
  // The program's own loop: the window takes the thumbnails as they come and repaints, until none
  // is pending any more.
  for (bool pending = true; pending;) {
    Idle(0.2);
    pending = false;
    for (TQENZVPhoto* photo : photos) {
      std::string note;
      QImage thumb;
      bool waiting = false;
      GetThumbnailSoon(*photo, note, thumb, &waiting);
      pending = pending || waiting;
    }
  }
  PaintPhotoList(f);
  const long peak = StatusKiB("VmHWM");
  Idle(2);
  std::printf("%ld %ld\n", peak, StatusKiB("VmRSS"));
  std::fflush(stdout);
  std::_Exit(0);
}

// Runs the child; its first line of output, the time it ended and how it ended.
std::string RunChild(const char* Kind, double& Ended, bool& Clean) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) std::abort();
  self[n] = 0;
  const std::string command = "'" + std::string(self) + "' --child " + Kind + " '" + PictureFile() + "'";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) std::abort();
  char line[256] = {};
  if (!std::fgets(line, sizeof line, out)) line[0] = 0;
  const int status = ::pclose(out);
  Ended = Now();
  Clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return line;
}

void BM_ThumbnailDecodesMemory(benchmark::State& State) {
  long peak = 0, idle = 0;
  for (auto _ : State) {
    double ended = 0;
    bool clean = false;
    const std::string line = RunChild("memory", ended, clean);
    if (std::sscanf(line.c_str(), "%ld %ld", &peak, &idle) != 2) return State.SkipWithError("the child failed");
  }
  State.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
  State.counters["idle_MiB"] = static_cast<double>(idle) / 1024;
}

void BM_QuitWhileDecoding(benchmark::State& State) {
  int crashes = 0;
  double total = 0;
  for (auto _ : State) {
    double ended = 0;
    bool clean = false;
    const std::string line = RunChild("quit", ended, clean);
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

BENCHMARK(BM_ThumbnailDecodesMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_QuitWhileDecoding)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return Child(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!PictureName.empty()) {
    std::remove(PictureName.c_str());
    ::rmdir(PictureName.substr(0, PictureName.rfind('/')).c_str());
  }
  return 0;
}
