// The album model: opening and saving large albums, Save As, and reading thumbnails.
//
// Pairs to compare within one run:
//   BM_OpenAlbumFresh/1 vs /40000                                 (fresh process: open time, memory)
//   BM_OpenAlbum/20000 vs /40000, BM_SaveAlbum/20000 vs /40000   (time; bytes = index stream)
//   BM_SaveAs vs BM_CopyLoop                                      (bytes per second)
//   BM_GetThumbnail vs BM_LibjpegDecode                           (time)
//   BM_SetFolderPassword vs BM_PlainReadWrite                     (bytes per second)
//
// Run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true. The benchmark
// sets the allocator as the program does at start (VKeepFreedMemory); with the environment
// variable ZV_BENCH_FREE_MEMORY set it leaves the allocator as it is.
#include <benchmark/benchmark.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <jpeglib.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include "Common/VtCommon.h"
#include "store/ZVDataU.h"

namespace {

// Before main, so that every buffer of the benchmarks comes from the allocator as set.
const bool kAllocatorSet = [] {
  if (!std::getenv("ZV_BENCH_FREE_MEMORY")) VKeepFreedMemory();
  return true;
}();

std::string TempName() {
  std::string name = "/tmp/zvbench-XXXXXX";
  int fd = mkstemp(name.data());
  close(fd);
  return name;
}

// The thumbnail stream of a typical photo: a note and a 100 x 100 JPEG of a gradient.
std::vector<std::uint8_t> ThumbnailStream() {
  QImage pic(400, 300, QImage::Format_RGB32);
  for (int y = 0; y < pic.height(); ++y)
    for (int x = 0; x < pic.width(); ++x) pic.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  QImage thumb(100, 100, QImage::Format_RGB888);
  MakeThumbnail(pic, thumb);
  TMemoryStream s;
  WriteStreamString(s, "a note about the photo");
  std::vector<std::uint8_t> jpeg;
  EncodeJpeg(thumb, 50, jpeg);
  s.WriteBuffer(jpeg.data(), static_cast<std::int64_t>(jpeg.size()));
  return {s.Memory(), s.Memory() + s.GetSize()};
}

// An album of N photos in categories of 1000, each with a 2 KiB chunk and a thumbnail.
struct TBigAlbum {
  std::string Name = TempName();
  std::int64_t IndexBytes = 0;
  explicit TBigAlbum(int N) {
    const auto thumb = ThumbnailStream();
    const std::uint32_t chunk = 2048;
    const std::uint32_t dataEnd = 12 + static_cast<std::uint32_t>(N) * chunk;
    {
      TFileStream f(Name, TFileStream::fmCreate);
      f.SetSize(dataEnd);
    }
    auto* index = new TQENZVIndex;
    TVDSFile file(new TVDSHeaderBase, index);
    file.NewFile(Name);
    // The chunks lie below DataEnd: set first, so that every photo's block is recorded.
    file.Header()->SetDataEnd(dataEnd);
    TQENZVFolder* folder = nullptr;
    for (int i = 0; i < N; ++i) {
      if (i % 1000 == 0) {
        folder = new TQENZVFolder(index, nullptr);
        folder->SetName("分类 " + std::to_string(i / 1000));
        index->Add(folder);
      }
      auto* p = new TQENZVPhoto(folder);
      p->Title = "IMG_" + std::to_string(i);
      p->FileName = p->Title + ".jpg";
      p->Width = 4000;
      p->Height = 3000;
      p->Date = 45000 + i;
      p->ThumbPlain = true;
      p->Thumbnail().WriteBuffer(thumb.data(), static_cast<std::int64_t>(thumb.size()));
      const std::uint32_t pos = 12 + static_cast<std::uint32_t>(i) * chunk;
      p->SetChunkPos(pos);
      file.MarkChunkUsed(pos, chunk);
      index->Add(p);
    }
    file.Save();
    IndexBytes = file.Stream()->GetSize() - dataEnd - 4;
  }
  ~TBigAlbum() { unlink(Name.c_str()); }
};

TBigAlbum& BigAlbum(int N) {
  static std::map<int, std::unique_ptr<TBigAlbum>> albums;
  auto& a = albums[N];
  if (!a) a = std::make_unique<TBigAlbum>(N);
  return *a;
}

void BM_OpenAlbum(benchmark::State& state) {
  TBigAlbum& album = BigAlbum(static_cast<int>(state.range(0)));
  TVDSFile file(new TVDSHeaderBase, new TQENZVIndex);
  for (auto _ : state) file.Open(album.Name);
  state.SetBytesProcessed(state.iterations() * album.IndexBytes);
}
BENCHMARK(BM_OpenAlbum)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Opening in a fresh process, as a user opens an album after starting the program: the open,
// run by bench_open_album, pays for every first touch of memory. Counters: the open's own
// seconds, the resident memory it adds and what stays resident once the album is closed
// (compare /40000 with /1). The time is that of the whole child process.
void BM_OpenAlbumFresh(benchmark::State& state) {
  TBigAlbum& album = BigAlbum(static_cast<int>(state.range(0)));
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    state.SkipWithError("no /proc/self/exe");
    return;
  }
  std::string child(self);
  child = child.substr(0, child.rfind('/') + 1) + "bench_open_album";
  const std::string result = TempName();
  double open = 0, added = 0, closed = 0;
  for (auto _ : state) {
    std::vector<char*> argv{child.data(), album.Name.data(), const_cast<char*>(result.c_str()), nullptr};
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("bench_open_album failed");
      break;
    }
    double seconds = 0;
    long before = 0, opened = 0, after = 0;
    std::FILE* in = std::fopen(result.c_str(), "r");
    const int got = in ? std::fscanf(in, "%lf %ld %ld %ld", &seconds, &before, &opened, &after) : 0;
    if (in) std::fclose(in);
    if (got != 4) {
      state.SkipWithError("no result from bench_open_album");
      break;
    }
    open += seconds;
    added += (opened - before) / 1024.0;
    closed += (after - before) / 1024.0;
  }
  unlink(result.c_str());
  state.counters["open_ms"] = benchmark::Counter(open * 1000, benchmark::Counter::kAvgIterations);
  state.counters["rss_added_MB"] = benchmark::Counter(added, benchmark::Counter::kAvgIterations);
  state.counters["rss_after_close_MB"] = benchmark::Counter(closed, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_OpenAlbumFresh)->Arg(1)->Arg(40000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SaveAlbum(benchmark::State& state) {
  TBigAlbum& album = BigAlbum(static_cast<int>(state.range(0)));
  TVDSFile file(new TVDSHeaderBase, new TQENZVIndex);
  file.Open(album.Name);
  for (auto _ : state) file.Save();
  state.SetBytesProcessed(state.iterations() * album.IndexBytes);
}
BENCHMARK(BM_SaveAlbum)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

// Adding one photo's chunk (4 KiB, plain) to a large album, as an import does for every photo:
// the placement, the check that the saves to come keep their room, and the write. Compare /20000
// and /40000 with /1000 (and with the previous build): what grows with the album is the
// placement's share.
void BM_AddChunk(benchmark::State& state) {
  TBigAlbum& album = BigAlbum(static_cast<int>(state.range(0)));
  const std::string name = TempName();
  {
    std::FILE* in = std::fopen(album.Name.c_str(), "rb");
    std::FILE* out = std::fopen(name.c_str(), "wb");
    char buf[1 << 16];
    for (std::size_t n; in && out && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) std::fwrite(buf, 1, n, out);
    if (in) std::fclose(in);
    if (out) std::fclose(out);
  }
  TVDSFile file(new TVDSHeaderBase, new TQENZVIndex);
  file.Open(name);
  TVDSChunk chunk(4096, nullptr, false);
  for (auto _ : state) benchmark::DoNotOptimize(file.AddChunk(chunk, 0));
  unlink(name.c_str());
}
BENCHMARK(BM_AddChunk)->Arg(1000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMicrosecond);

// Save after the user changed one photo's title: the whole index is written again.
void BM_SaveAfterOneChange(benchmark::State& state) {
  TBigAlbum& album = BigAlbum(static_cast<int>(state.range(0)));
  TVDSFile file(new TVDSHeaderBase, new TQENZVIndex);
  file.Open(album.Name);
  TQENZVPhoto* photo = nullptr;
  for (std::int32_t i = 0; i < file.Index()->GetCount() && !photo; ++i)
    photo = dynamic_cast<TQENZVPhoto*>(file.Index()->GetItem(i));
  bool flip = false;
  for (auto _ : state) {
    photo->Title = (flip = !flip) ? "changed" : "IMG_0";
    photo->Changed();
    file.Save();
  }
  state.SetBytesProcessed(state.iterations() * album.IndexBytes);
}
BENCHMARK(BM_SaveAfterOneChange)->Arg(40000)->Unit(benchmark::kMillisecond);

// 512 chunks of 1 MiB.
struct TLargeAlbum {
  std::string Name = TempName();
  std::int64_t Size = 0;
  TLargeAlbum() {
    unlink(Name.c_str());
    auto* index = new TQENZVIndex;
    TVDSFile file(new TVDSHeaderBase, index);
    file.NewFile(Name);
    // The chunks lie below DataEnd: set first, so that every photo's block is recorded.
    file.Save();
    auto* folder = new TQENZVFolder(index, nullptr);
    index->Add(folder);
    for (int i = 0; i < 512; ++i) {
      TVDSChunk c(1 << 20, nullptr, false);
      std::memset(c.Payload()->Memory(), i & 0xFF, 1 << 20);
      auto* p = new TQENZVPhoto(folder);
      p->SetChunkPos(file.AddChunk(c, 0));
      index->Add(p);
    }
    file.Save();
    Size = file.Stream()->GetSize();
  }
  ~TLargeAlbum() { unlink(Name.c_str()); }
};

TLargeAlbum& LargeAlbum() {
  static TLargeAlbum album;
  return album;
}

void BM_SaveAs(benchmark::State& state) {
  TLargeAlbum& album = LargeAlbum();
  TVDSFile src(new TVDSHeaderBase, new TQENZVIndex);
  src.Open(album.Name);
  const std::string target = TempName();
  for (auto _ : state) {
    TVDSFile dst(new TVDSHeaderBase, new TQENZVIndex);
    dst.NewFile(target);
    dst.Assign(&src);
  }
  unlink(target.c_str());
  state.SetBytesProcessed(state.iterations() * album.Size);
}
BENCHMARK(BM_SaveAs)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CopyLoop(benchmark::State& state) {
  TLargeAlbum& album = LargeAlbum();
  const std::string target = TempName();
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    int in = open(album.Name.c_str(), O_RDONLY);
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ssize_t n;
    while ((n = read(in, buf.data(), buf.size())) > 0)
      if (write(out, buf.data(), static_cast<std::size_t>(n)) != n) state.SkipWithError("write");
    close(in);
    close(out);
  }
  unlink(target.c_str());
  state.SetBytesProcessed(state.iterations() * album.Size);
}
BENCHMARK(BM_CopyLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_GetThumbnail(benchmark::State& state) {
  const auto thumb = ThumbnailStream();
  TQENZVIndex index;
  auto* folder = new TQENZVFolder(&index, nullptr);
  index.Add(folder);
  auto* p = new TQENZVPhoto(folder);
  index.Add(p);
  p->ThumbPlain = true;
  p->Thumbnail().WriteBuffer(thumb.data(), static_cast<std::int64_t>(thumb.size()));
  std::string note;
  QImage image;
  for (auto _ : state) {
    if (!GetThumbnail(*p, note, &image)) state.SkipWithError("no thumbnail");
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_GetThumbnail);

void BM_LibjpegDecode(benchmark::State& state) {
  const auto thumb = ThumbnailStream();
  const std::size_t at = 2 + (thumb[0] | (thumb[1] << 8));
  std::vector<std::uint8_t> rgb(100 * 100 * 3);
  for (auto _ : state) {
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, thumb.data() + at, static_cast<unsigned long>(thumb.size() - at));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = rgb.data() + info.output_scanline * 300;
      jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(rgb.data());
  }
}
BENCHMARK(BM_LibjpegDecode);

// 200 photos of 1 MiB (random bytes, stored plain) below one root, in the page cache.
struct TPasswordAlbum {
  static constexpr int kPhotos = 200;
  static constexpr std::uint32_t kSize = 1 << 20;
  std::string Name = TempName();
  TQENZVIndex* Index = new TQENZVIndex;
  TVDSFile File{new TVDSHeaderBase, Index};
  TQENZVFolder* Root = nullptr;
  std::vector<std::uint32_t> Chunks;
  TPasswordAlbum() {
    unlink(Name.c_str());
    File.NewFile(Name);
    File.Save();
    Root = new TQENZVFolder(Index, nullptr);
    Index->Add(Root);
    std::vector<std::uint8_t> data(kSize);
    std::uint32_t x = 3;
    for (int i = 0; i < kPhotos; ++i) {
      for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
      TVDSChunk c(kSize, nullptr, false);
      std::memcpy(c.Payload()->Memory(), data.data(), kSize);
      auto* p = new TQENZVPhoto(Root);
      p->FileName = "p" + std::to_string(i) + ".jpg";
      p->ThumbPlain = true;
      p->SetChunkPos(File.AddChunk(c, 0));
      Index->Add(p);
      Chunks.push_back(p->GetChunkPos());
    }
    File.Save();
  }
  ~TPasswordAlbum() { unlink(Name.c_str()); }
};

// Setting a password (timed) re-keys every photo: 200 MiB read and written again in the same
// file. Removing it again and saving are not timed.
void BM_SetFolderPassword(benchmark::State& state) {
  TPasswordAlbum album;
  for (auto _ : state) {
    SetFolderPassword(*album.Root, "", "password");
    state.PauseTiming();
    SetFolderPassword(*album.Root, "password", "");
    album.File.Save();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * album.kPhotos * album.kSize);
}
BENCHMARK(BM_SetFolderPassword)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same bytes read chunk by chunk and written 1 MiB at a time behind the end of a second file
// in the same folder, nothing else done to them. Each run writes new pages, as the password
// runs do (writing over pages still waiting to be written back would cost the file system
// nothing), and the untimed part writes as many again, as the untimed removal of the password
// does, so that both leave the system the same amount of data to write back.
void BM_PlainReadWrite(benchmark::State& state) {
  TPasswordAlbum album;
  const std::string target = TempName();
  std::vector<std::uint8_t> buf(album.kSize + 16);
  const auto n = static_cast<ssize_t>(buf.size());
  int in = open(album.Name.c_str(), O_RDONLY);
  int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  off_t at = 0;
  auto copy = [&] {
    for (std::uint32_t pos : album.Chunks) {
      if (pread(in, buf.data(), buf.size(), pos) != n || pwrite(out, buf.data(), buf.size(), at) != n)
        state.SkipWithError("read or write");
      at += n;
    }
  };
  for (auto _ : state) {
    copy();
    state.PauseTiming();
    copy();
    state.ResumeTiming();
  }
  close(in);
  close(out);
  unlink(target.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * album.kPhotos * album.kSize);
}
BENCHMARK(BM_PlainReadWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
