// Importing a 4000 x 3000 picture into an album (decode, thumbnail, chunk write) through the
// JPEG format plug-in of the Plug-ins folder (and the built-in BMP format), against
// vipsthumbnail making a 100 x 100 thumbnail of the same file. (Setting a password on 200
// photos of 1 MiB is measured in bench_album, beside a plain read and write of the same bytes.)
//
// vipsthumbnail runs as a process: BM_VipsThumbnail is the whole process, BM_VipsStartup the
// same process doing nothing but start and print its version; their difference is vips's own
// work, to compare with the in-process import.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "plugins/Zvpluginscomm.h"
#include "plugins/Zvpluginsu.h"
#include "store/ZVDataU.h"

extern char** environ;

namespace {

constexpr int kW = 4000, kH = 3000;

std::string TempPath(const std::string& Name) {
  static const std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "zvbench-import-XXXXXX").string();
    if (!mkdtemp(t.data())) std::abort();
    return t;
  }();
  return dir + "/" + Name;
}

// A photo-like picture: smooth gradients with mild noise.
QImage Picture() {
  QImage img(kW, kH, QImage::Format_RGB32);
  std::mt19937 rng(7);
  for (int y = 0; y < kH; ++y) {
    auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
    for (int x = 0; x < kW; ++x) {
      const int n = static_cast<int>(rng() % 16);
      line[x] = qRgb((x * 255 / kW + n) & 255, (y * 255 / kH + n) & 255, ((x + y) * 255 / (kW + kH) + n) & 255);
    }
  }
  return img;
}

struct TSetup {
  std::string Jpeg = TempPath("photo.jpg");
  std::string Bmp = TempPath("photo.bmp");
  bool HaveJpegPlugIn = false;
  TSetup() {
    static int argc = 1;
    static char name[] = "bench_import";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(argc, argv);
    GetPIManager()->LoadPlugIns(ZV_PLUGIN_DIR "/");
    IPlugInsFormat* jpg = GetPIManager()->FindFormatByExt(".jpg");
    HaveJpegPlugIn = !jpg->GetExtensions().empty();
    const QImage pic = Picture();
    std::vector<std::uint8_t> out;
    EncodeJpeg(pic, 90, out);
    std::ofstream(Jpeg, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    TFileStream bmp(Bmp, TFileStream::fmCreate);
    GetPIManager()->FindFormatByExt(".bmp")->SaveToStream(bmp, pic, "");
  }
};

TSetup& Setup() {
  static TSetup s;
  return s;
}

struct TAlbum {
  TQENZVIndex* Index = new TQENZVIndex;
  TVDSFile File{new TVDSHeaderBase, Index};
  TQENZVFolder* Folder = nullptr;
  explicit TAlbum(const std::string& Name) {
    std::filesystem::remove(Name);
    File.NewFile(Name);
    Folder = new TQENZVFolder(Index, nullptr);
    Folder->SetName("F");
    Index->Add(Folder);
    File.Save();
  }
};

long StatusKb(const char* Key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(Key, 0) == 0) return std::strtol(line.c_str() + std::strlen(Key), nullptr, 10);
  return -1;
}

void ImportOnce(TAlbum& Album, const std::string& Path) {
  auto photo = std::make_unique<TQENZVPhoto>(Album.Folder);
  TQENZVPIImportItemData item{Path.c_str(), nullptr, nullptr, nullptr};
  ImportFromFile(*photo, item);
  photo->ReleaseData();
}

void BM_Import(benchmark::State& State, bool Jpeg) {
  TSetup& s = Setup();
  if (Jpeg && !s.HaveJpegPlugIn) {
    State.SkipWithError("no JPEG format plug-in in " ZV_PLUGIN_DIR);
    return;
  }
  const std::string& path = Jpeg ? s.Jpeg : s.Bmp;
  TAlbum album(TempPath(Jpeg ? "jpeg.zvf" : "bmp.zvf"));
  // Peak memory of one import above the resident size before it (the high-water mark is reset
  // first).
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = StatusKb("VmRSS:");
  ImportOnce(album, path);
  const long peak = StatusKb("VmHWM:");
  for (auto _ : State) ImportOnce(album, path);
  const double bitmap = double(kW) * kH * 4;
  State.counters["peak_MB"] = (peak - before) / 1024.0;
  State.counters["peak_x_bitmap"] = (peak - before) * 1024.0 / bitmap;
  State.counters["file_MB"] = std::filesystem::file_size(path) / 1048576.0;
}

int Run(const std::vector<std::string>& Args) {
  std::vector<char*> argv;
  for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int status = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&fa);
  return status;
}

void BM_VipsThumbnail(benchmark::State& State) {
  const std::string& jpeg = Setup().Jpeg;
  for (auto _ : State)
    if (Run({"vipsthumbnail", jpeg, "-s", "100x100", "-o", TempPath("tn_%s.jpg")}) != 0) {
      State.SkipWithError("vipsthumbnail failed (tools/setup.sh installs libvips-tools)");
      break;
    }
}

void BM_VipsStartup(benchmark::State& State) {
  for (auto _ : State)
    if (Run({"vipsthumbnail", "--vips-version"}) != 0) {
      State.SkipWithError("vipsthumbnail failed");
      break;
    }
}

}  // namespace

BENCHMARK_CAPTURE(BM_Import, jpeg, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Import, bmp, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VipsStartup)->Unit(benchmark::kMillisecond)->UseRealTime();
