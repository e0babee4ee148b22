// Showing a 12-megapixel photo in the viewer (decode through the JPEG format plug-in of the
// Plug-ins folder, then the first paint in fit mode into a 1000 x 700 picture panel) against
// djpeg decoding the same file, both in this one run.
//
// djpeg runs as a process: BM_Djpeg/photo is the whole process, BM_Djpeg/startup the same
// program decoding a 16 x 16 file; their difference is djpeg's own decoding work. On a loaded
// machine the processor time says more than the time on the clock: the viewer's runs count the
// processor time of all threads of this process, djpeg's the child's ("cpu_ms").
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/PViewD.h"
#include "bench/QtBenchMain.h"
#include "bench/RunQuiet.h"
#include "plugins/Zvpluginsu.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

extern char** environ;

namespace {

constexpr int kW = 4000, kH = 3000;

const std::string& BenchDir() {
  static const std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "zvbench-viewer-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    return t;
  }();
  return dir;
}

std::string BenchFile(const std::string& Name) { return BenchDir() + "/" + Name; }

// Soft shapes and light grain, as in a photograph, so that the encoder has realistic work.
QImage PhotoLike(int W, int H) {
  QImage img(W, H, QImage::Format_RGB32);
  std::mt19937 rng(11);
  for (int y = 0; y < H; ++y) {
    auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
    for (int x = 0; x < W; ++x) {
      const double u = double(x) / W, v = double(y) / H;
      const int grain = static_cast<int>(rng() % 12);
      const int r = static_cast<int>(128 + 100 * std::sin(6.0 * u + 2.0 * v)) + grain;
      const int g = static_cast<int>(120 + 90 * std::cos(5.0 * v - 3.0 * u)) + grain;
      const int b = static_cast<int>(110 + 80 * std::sin(9.0 * u * v)) + grain;
      line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
    }
  }
  return img;
}

void WriteJpeg(const std::string& Name, const QImage& Img) {
  std::vector<std::uint8_t> out;
  if (!EncodeJpeg(Img, 90, out)) std::abort();
  std::ofstream(Name, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

struct TSetup {
  std::string Jpeg = BenchFile("photo.jpg");
  std::string Tiny = BenchFile("tiny.jpg");
  bool HaveJpegPlugIn = false;
  std::unique_ptr<TVDSFile> File;
  TQENZVPhoto* Photo = nullptr;
  std::unique_ptr<TPhotoDlg> Viewer;

  TSetup() {
    GetPIManager()->LoadPlugIns(ZV_PLUGIN_DIR "/");
    HaveJpegPlugIn = !GetPIManager()->FindFormatByExt(".jpg")->GetExtensions().empty();
    WriteJpeg(Jpeg, PhotoLike(kW, kH));
    WriteJpeg(Tiny, PhotoLike(16, 16));

    // The photo stored in an album the way an import stores it: the file's bytes in one chunk.
    auto* index = new TQENZVIndex;
    File = std::make_unique<TVDSFile>(new TVDSHeaderBase, index);
    std::filesystem::remove(BenchFile("a.zvf"));
    File->NewFile(BenchFile("a.zvf"));
    File->Save();
    auto* folder = new TQENZVFolder(index, nullptr);
    folder->SetName("F");
    index->Add(folder);
    Photo = new TQENZVPhoto(folder);
    Photo->FileName = "photo.jpg";
    TFileStream source(Jpeg, TFileStream::fmOpenRead);
    TVDSChunk chunk(0, nullptr, false);
    chunk.Payload()->CopyFrom(source, 0);
    Photo->SetChunkPos(File->AddChunk(chunk, 0));
    index->Add(Photo);
    File->Save();

    Viewer = std::make_unique<TPhotoDlg>();
    Viewer->Panel1->setFixedSize(1000, 700);
    Viewer->adjustSize();
    Viewer->show();
    if (!QTest::qWaitForWindowExposed(Viewer.get())) std::abort();
    Viewer->actZoomFit->trigger();
  }
  ~TSetup() {
    Viewer.reset();
    File.reset();
    std::error_code ec;
    std::filesystem::remove_all(BenchDir(), ec);
  }
};

TSetup& Setup() { return SharedSetup<TSetup>(); }

void BM_ViewerShowPhoto(benchmark::State& State) {
  TSetup& s = Setup();
  if (!s.HaveJpegPlugIn) {
    State.SkipWithError("no JPEG format plug-in in " ZV_PLUGIN_DIR);
    return;
  }
  TPhotoDlg& v = *s.Viewer;
  for (auto _ : State) {
    State.PauseTiming();
    v.ForgetPhoto();  // the next show decodes again
    v.PaintBox1->repaint();
    State.ResumeTiming();
    v.ShowPhoto(s.Photo);
    v.PaintBox1->repaint();  // the first paint, at once
  }
  if (!v.labError->isHidden() || v.FShownWidth != 933 || v.FShownHeight != 700)
    State.SkipWithError("the photo was not shown fitted into 1000 x 700");
}

// The parts of the show: the decode alone, and the fitted copy made from the decoded picture.
void BM_ViewerDecode(benchmark::State& State) {
  TSetup& s = Setup();
  for (auto _ : State) {
    QImage picture;
    LoadPhotoImage(*s.Photo, picture);
    benchmark::DoNotOptimize(picture.constBits());
  }
}

void BM_ViewerFitCopy(benchmark::State& State) {
  TSetup& s = Setup();
  QImage picture;
  LoadPhotoImage(*s.Photo, picture);
  for (auto _ : State) {
    QImage fitted = picture.scaled(933, 700, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(fitted.constBits());
  }
}

// Runs a program with its output thrown away; adds its processor time (user and system) to
// CpuMs.
int Run(const std::vector<std::string>& Args, double& CpuMs) {
  rusage usage{};
  const int status = RunQuiet(Args, &usage);
  CpuMs += (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  return status;
}

void BM_Djpeg(benchmark::State& State, bool Tiny) {
  const std::string& file = Tiny ? Setup().Tiny : Setup().Jpeg;
  double cpuMs = 0;
  for (auto _ : State)
    if (Run({"djpeg", file}, cpuMs) != 0) {
      State.SkipWithError("djpeg failed (tools/setup.sh installs libjpeg-turbo-progs)");
      break;
    }
  State.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_ViewerShowPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ViewerDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ViewerFitCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Djpeg, photo, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Djpeg, startup, true)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  return RunQtBenchmarks(argc, argv, [] { SetupHolder<TSetup>().reset(); });
}
