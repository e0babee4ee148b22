// Adding photos to an album through the JPEG format plug-in of the Plug-ins folder. (Setting a
// password on 200 photos of 1 MiB is measured in bench_album, beside a plain read and write of the
// same bytes.)
//
// Pairs to compare within one run (real time, medians of the repetitions):
//   BM_AddPhotos200 vs BM_Djpeg200P8 (vs BM_AddPhotos200OneByOne, BM_Djpeg200, BM_VipsThumbnail200)
//       200 photos of 4000 x 3000 (JPEG quality 90, made here) added to a fresh album the way the
//       album document's ImportFilesStep adds the chosen files (ImportFilesInto: decoded ahead on
//       the cores, added to the category in order, the album saved once at the end); djpeg
//       decoding each of the same files as `xargs -P8 djpeg` runs it (eight processes at a time,
//       the picture written to /dev/null). For comparison: the files imported one after another
//       on one thread (AddPhotoFromFile for each), djpeg one process after another, and
//       vipsthumbnail making 100 x 100 thumbnails of all of them in one process. cpu_s is the CPU
//       time of the work (for the tools: of their processes).
//   BM_DropPhotos200 vs BM_AddPhotos200OneByOne (vs BM_AddPhotos200)
//       the same files dropped: the import item asks for them one by one while they are decoded
//       ahead (TImportAhead); run under `taskset -c 0,1` as well.
//   BM_AddPhotosPhases: the same 200 files through the steps of the import one by one, with the
//       milliseconds per photo of each step as counters.
//   BM_Import/jpeg, BM_Import/bmp: one photo at a time, with the peak memory of one import.
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true so that the
// repetitions of the tools alternate and a change of the machine's load falls on all of them.
// The benchmark sets the allocator as the program does at start (VKeepFreedMemory); with the
// environment variable ZV_BENCH_FREE_MEMORY set it leaves the allocator as it is.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "Common/VtCommon.h"
#include "bench/RunQuiet.h"
#include "plugins/Zvpluginscomm.h"
#include "plugins/Zvpluginsu.h"
#include "store/ZVDataU.h"

extern char** environ;

namespace {

constexpr int kW = 4000, kH = 3000;
constexpr int kPhotos = 200;

// The benchmark's own folder below the temporary folder, removed when the program ends.
struct TTempDir {
  std::string Path;
  TTempDir() {
    Path = (std::filesystem::temp_directory_path() / "zvbench-import-XXXXXX").string();
    if (!mkdtemp(Path.data())) std::abort();
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

std::string TempPath(const std::string& Name) {
  static TTempDir dir;
  return dir.Path + "/" + Name;
}

void InitPlugIns() {
  static const bool done = [] {
    static int argc = 1;
    static char name[] = "bench_import";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // As the program does at start (ZV_BENCH_FREE_MEMORY set: without it, for comparison).
    if (!getenv("ZV_BENCH_FREE_MEMORY")) VKeepFreedMemory();
    new QGuiApplication(argc, argv);
    GetPIManager()->LoadPlugIns(ZV_PLUGIN_DIR "/");
    return true;
  }();
  (void)done;
}

bool HaveJpegPlugIn() { return !GetPIManager()->FindFormatByExt(".jpg")->GetExtensions().empty(); }

// A photo-like picture: smooth gradients, shifted by Variant, with mild noise.
QImage Picture(int Variant = 0) {
  QImage img(kW, kH, QImage::Format_RGB32);
  std::mt19937 rng(7 + static_cast<unsigned>(Variant));
  const int shift = Variant * 37;
  for (int y = 0; y < kH; ++y) {
    auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
    for (int x = 0; x < kW; ++x) {
      const unsigned r = rng();
      const int n = static_cast<int>(r % 16);
      line[x] = qRgb(((x + shift) * 255 / kW + n) & 255, ((y + shift) * 255 / kH + n) & 255,
                     ((x + y) * 255 / (kW + kH) + n + Variant) & 255);
    }
  }
  return img;
}

void WriteFile(const std::string& Path, const std::vector<std::uint8_t>& Data) {
  std::ofstream(Path, std::ios::binary)
      .write(reinterpret_cast<const char*>(Data.data()), static_cast<std::streamsize>(Data.size()));
}

struct TSetup {
  std::string Jpeg = TempPath("photo.jpg");
  std::string Bmp = TempPath("photo.bmp");
  TSetup() {
    InitPlugIns();
    const QImage pic = Picture();
    std::vector<std::uint8_t> out;
    EncodeJpeg(pic, 90, out);
    WriteFile(Jpeg, out);
    TFileStream bmp(Bmp, TFileStream::fmCreate);
    GetPIManager()->FindFormatByExt(".bmp")->SaveToStream(bmp, pic, "");
  }
};

TSetup& Setup() {
  static TSetup s;
  return s;
}

// The 200 photos, each a different picture, made by three threads.
struct TPhotos {
  std::vector<std::string> Files;
  std::uint64_t Bytes = 0;
  TPhotos() {
    InitPlugIns();
    std::filesystem::create_directory(TempPath("photos"));
    for (int i = 0; i < kPhotos; ++i) Files.push_back(TempPath("photos/IMG_" + std::to_string(1000 + i) + ".jpg"));
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
      workers.emplace_back([this, t] {
        std::vector<std::uint8_t> out;
        for (int i = t; i < kPhotos; i += 3) {
          EncodeJpeg(Picture(i), 90, out);
          WriteFile(Files[static_cast<std::size_t>(i)], out);
        }
      });
    for (auto& w : workers) w.join();
    for (const auto& f : Files) Bytes += std::filesystem::file_size(f);
  }
};

TPhotos& Photos() {
  static TPhotos p;
  return p;
}

struct TAlbum {
  std::string Name;
  TQENZVIndex* Index = new TQENZVIndex;
  TVDSFile File{new TVDSHeaderBase, Index};
  TQENZVFolder* Folder = nullptr;
  explicit TAlbum(const std::string& FileName) : Name(FileName) {
    std::filesystem::remove(Name);
    File.NewFile(Name);
    Folder = new TQENZVFolder(Index, nullptr);
    Folder->SetName("F");
    Index->Add(Folder);
    File.Save();
  }
  ~TAlbum() { std::filesystem::remove(Name); }
};

long StatusKb(const char* Key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(Key, 0) == 0) return std::strtol(line.c_str() + std::strlen(Key), nullptr, 10);
  return -1;
}

double Seconds(const timeval& T) { return static_cast<double>(T.tv_sec) + T.tv_usec / 1e6; }

// Runs a program with its output to /dev/null; returns its exit status and adds its CPU time.
int Run(const std::vector<std::string>& Args, double* CpuSeconds = nullptr) {
  rusage usage{};
  const int status = RunQuiet(Args, &usage);
  if (CpuSeconds) *CpuSeconds += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  return status;
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

void ImportOnce(TAlbum& Album, const std::string& Path) {
  auto photo = std::make_unique<TQENZVPhoto>(Album.Folder);
  TQENZVPIImportItemData item{Path.c_str(), nullptr, nullptr, nullptr};
  ImportFromFile(*photo, item);
  photo->ReleaseData();
}

void BM_Import(benchmark::State& State, bool Jpeg) {
  TSetup& s = Setup();
  if (Jpeg && !HaveJpegPlugIn()) {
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

void SetPhotoCounters(benchmark::State& State, double Cpu) {
  State.counters["cpu_s"] = benchmark::Counter(Cpu, benchmark::Counter::kAvgIterations);
  State.counters["photos"] = kPhotos;
  State.counters["file_MB"] = Photos().Bytes / 1048576.0;
}

// Times Add(album) into a new album, saved afterwards, for every iteration; the album is made
// and closed outside the timing.
template <typename F>
void TimeAdding(benchmark::State& State, F&& Add) {
  if (!HaveJpegPlugIn()) {
    State.SkipWithError("no JPEG format plug-in in " ZV_PLUGIN_DIR);
    return;
  }
  double cpu = 0;
  for (auto _ : State) {
    State.PauseTiming();
    {
      TAlbum album(TempPath("add.zvf"));
      State.ResumeTiming();
      const double cpu0 = ProcessCpuSeconds();
      Add(album);
      album.File.Save();
      cpu += ProcessCpuSeconds() - cpu0;
      State.PauseTiming();
    }
    State.ResumeTiming();
  }
  SetPhotoCounters(State, cpu);
}

// What the main window does with the files chosen in its open dialog.
void BM_AddPhotos200(benchmark::State& State) {
  const TPhotos& photos = Photos();
  std::vector<TQENZVPIImportItemData> items;
  for (const auto& file : photos.Files) items.push_back({file.c_str(), nullptr, nullptr, nullptr});
  TimeAdding(State, [&](TAlbum& album) { ImportFilesInto(*album.Folder, items, nullptr); });
}

// The same files one after another on one thread; with Ahead, as a dropped file list: a plug-in
// asks for them one by one while they are read ahead (TImportAhead).
void AddOneByOne(benchmark::State& State, bool Ahead) {
  const TPhotos& photos = Photos();
  TimeAdding(State, [&](TAlbum& album) {
    std::unique_ptr<TImportAhead> ahead;
    if (Ahead) ahead = std::make_unique<TImportAhead>(photos.Files);
    for (const auto& file : photos.Files)
      AddPhotoFromFile(*album.Folder, {file.c_str(), nullptr, nullptr, nullptr}, ahead.get());
  });
}

void BM_AddPhotos200OneByOne(benchmark::State& State) { AddOneByOne(State, false); }
void BM_DropPhotos200(benchmark::State& State) { AddOneByOne(State, true); }

void BM_Djpeg200(benchmark::State& State) {
  const TPhotos& photos = Photos();
  double cpu = 0;
  for (auto _ : State)
    for (const auto& file : photos.Files)
      if (Run({"djpeg", "-outfile", "/dev/null", file}, &cpu) != 0) {
        State.SkipWithError("djpeg failed (tools/setup.sh installs libjpeg-turbo-progs)");
        return;
      }
  SetPhotoCounters(State, cpu);
}

// xargs -P8 djpeg over the same files.
void BM_Djpeg200P8(benchmark::State& State) {
  const TPhotos& photos = Photos();
  const std::string list = TempPath("photos.txt");
  {
    std::ofstream out(list);
    for (const auto& file : photos.Files) out << file << "\n";
  }
  double cpu = 0;
  for (auto _ : State)
    if (Run({"xargs", "-P8", "-n1", "-a", list, "djpeg", "-outfile", "/dev/null"}, &cpu) != 0) {
      State.SkipWithError("xargs djpeg failed (tools/setup.sh installs libjpeg-turbo-progs)");
      return;
    }
  SetPhotoCounters(State, cpu);
}

void BM_VipsThumbnail200(benchmark::State& State) {
  const TPhotos& photos = Photos();
  std::filesystem::create_directory(TempPath("thumbs"));
  std::vector<std::string> args{"vipsthumbnail", "-s", "100x100", "-o", TempPath("thumbs/tn_%s.jpg")};
  args.insert(args.end(), photos.Files.begin(), photos.Files.end());
  double cpu = 0;
  for (auto _ : State)
    if (Run(args, &cpu) != 0) {
      State.SkipWithError("vipsthumbnail failed (tools/setup.sh installs libvips-tools)");
      return;
    }
  SetPhotoCounters(State, cpu);
}

// The steps of ImportFromFile, timed one by one, in the order the import takes them.
void BM_AddPhotosPhases(benchmark::State& State) {
  const TPhotos& photos = Photos();
  if (!HaveJpegPlugIn()) {
    State.SkipWithError("no JPEG format plug-in in " ZV_PLUGIN_DIR);
    return;
  }
  using TClock = std::chrono::steady_clock;
  enum { kRead, kDecode, kDownscale, kThumbEncode, kChunkWrite, kRelease, kSave, kPhases };
  static const char* const kNames[kPhases] = {"read_ms",  "decode_ms", "downscale_ms", "thumb_encode_ms",
                                              "chunk_write_ms", "free_bitmap_ms", "save_ms"};
  double spent[kPhases] = {};
  IPlugInsFormat* format = GetPIManager()->FindFormatByExt(".jpg");
  for (auto _ : State) {
    TAlbum album(TempPath("phases.zvf"));
    for (const auto& file : photos.Files) {
      TQENZVPhoto photo(album.Folder);
      auto t = TClock::now();
      auto lap = [&](int Phase) {
        const auto now = TClock::now();
        spent[Phase] += std::chrono::duration<double, std::milli>(now - t).count();
        t = now;
      };
      TVDSChunk chunk(0, nullptr, false);
      {
        TFileStream source(file, TFileStream::fmOpenRead);
        chunk.Payload()->SetCapacity(source.GetSize());
        chunk.Payload()->CopyFrom(source, 0);
      }
      lap(kRead);
      QImage picture;
      format->LoadFromStream(*chunk.Payload(), picture);
      lap(kDecode);
      QImage thumb(TQENZVPhoto::kThumbSize, TQENZVPhoto::kThumbSize, QImage::Format_RGB888);
      const bool drawn = MakeThumbnail(picture, thumb);
      lap(kDownscale);
      SetThumbnail(photo, "", drawn ? &thumb : nullptr);
      lap(kThumbEncode);
      picture = QImage();
      lap(kRelease);
      photo.SetChunkPos(album.File.AddChunk(chunk, 0));
      lap(kChunkWrite);
    }
    const auto t = TClock::now();
    album.File.Save();
    spent[kSave] += std::chrono::duration<double, std::milli>(TClock::now() - t).count();
  }
  const double perPhoto = 1.0 / (static_cast<double>(State.iterations()) * kPhotos);
  for (int i = 0; i < kPhases; ++i) State.counters[kNames[i]] = spent[i] * perPhoto;
}

}  // namespace

BENCHMARK(BM_AddPhotos200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Djpeg200P8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AddPhotos200OneByOne)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DropPhotos200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Djpeg200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_VipsThumbnail200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_AddPhotosPhases)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(BM_Import, jpeg, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Import, bmp, false)->Unit(benchmark::kMillisecond)->UseRealTime();
