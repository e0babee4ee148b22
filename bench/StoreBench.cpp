// The album file layer: checksums, cipher, chunk loading and chunk placement.
//
// Pairs to compare within one run:
//   BM_Crc32 vs BM_ZlibCrc32                (bytes per second)
//   BM_ReadChunk vs BM_ReadSyscall          (bytes per second, file in the page cache)
//   BM_PlaceChunks/20000 vs /40000          (time)
//   BM_TeaEncrypt, BM_TeaDecrypt: the portable routine, each vector path on one core, and the
//                                 best path with DataEncrypt's threads (bytes per second)
#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <zlib.h>

#include "store/Crc1632.h"
#include "store/Datacrypt.h"
#include "store/VDSCommon.h"
#include "tests/store/TestIndex.h"

namespace {

constexpr std::size_t kBuf = 4u << 20;

std::vector<std::uint8_t> Bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 rng(1);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

void BM_Crc32(benchmark::State& state) {
  const auto data = Bytes(kBuf);
  for (auto _ : state) benchmark::DoNotOptimize(BufCRC32(data.data(), data.size(), CHUNK_CRC32_POLY));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuf));
}
BENCHMARK(BM_Crc32);

void BM_ZlibCrc32(benchmark::State& state) {
  const auto data = Bytes(kBuf);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuf));
}
BENCHMARK(BM_ZlibCrc32);

// TEA over 64 MiB in place, block layer only: range(0) is the path (TTeaPath), range(1) the
// number of threads (0: what DataEncrypt would take).
constexpr std::size_t kTeaBuf = 64u << 20;

void TeaArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"path", "threads"});
  b->Args({int(TTeaPath::Portable), 1});
  b->Args({int(TTeaPath::Avx2), 1});
  b->Args({int(TTeaPath::Avx512), 1});
  b->Args({int(TTeaPath::Best), 0});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

template <bool Encrypt>
void TeaBench(benchmark::State& state) {
  const auto path = static_cast<TTeaPath>(state.range(0));
  if (!HaveTeaPath(path)) {
    state.SkipWithError("path not available on this processor");
    return;
  }
  const unsigned threads = state.range(1) ? static_cast<unsigned>(state.range(1)) : TeaThreads(kTeaBuf);
  auto data = Bytes(kTeaBuf);
  const std::uint8_t key[16] = {1, 2, 3};
  for (auto _ : state) {
    // Each run turns the buffer over once more; the work does not depend on its content.
    if (Encrypt)
      TeaEncryptBlocks(data.data(), kTeaBuf, key, path, threads);
    else
      TeaDecryptBlocks(data.data(), kTeaBuf, key, path, threads);
    benchmark::DoNotOptimize(data.data());
  }
  state.counters["threads"] = threads;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTeaBuf));
}

void BM_TeaEncrypt(benchmark::State& state) { TeaBench<true>(state); }
BENCHMARK(BM_TeaEncrypt)->Apply(TeaArgs);
void BM_TeaDecrypt(benchmark::State& state) { TeaBench<false>(state); }
BENCHMARK(BM_TeaDecrypt)->Apply(TeaArgs);

// An album in /tmp holding one plain 4 MiB chunk, read once so that it is in the page cache.
struct TChunkFile {
  std::string Name = "/tmp/zvbench-XXXXXX";
  std::uint32_t Pos = 0;
  TChunkFile() {
    int fd = mkstemp(Name.data());
    close(fd);
    unlink(Name.c_str());
    TVDSFile f(new TVDSHeaderBase, new TTestIndex);
    f.NewFile(Name);
    f.Save();
    const auto data = Bytes(kBuf);
    TVDSChunk c(static_cast<std::uint32_t>(kBuf), nullptr, false);
    std::memcpy(c.Payload()->Memory(), data.data(), kBuf);
    Pos = f.AddChunk(c, 0);
    f.Save();
  }
  ~TChunkFile() { unlink(Name.c_str()); }
};

void BM_ReadChunk(benchmark::State& state) {
  TChunkFile file;
  TVDSFile f(new TVDSHeaderBase, new TTestIndex);
  f.Open(file.Name);
  for (auto _ : state) {
    TVDSChunk c(0, nullptr, false);
    f.ReadChunk(file.Pos, c);
    benchmark::DoNotOptimize(c.Payload()->Memory());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuf));
}
BENCHMARK(BM_ReadChunk);

void BM_ReadSyscall(benchmark::State& state) {
  TChunkFile file;
  int fd = open(file.Name.c_str(), O_RDONLY);
  std::vector<std::uint8_t> buf(kBuf);
  for (auto _ : state) {
    if (pread(fd, buf.data(), kBuf, file.Pos + 16) != static_cast<ssize_t>(kBuf)) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf.data());
  }
  close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBuf));
}
BENCHMARK(BM_ReadSyscall);

// Places N chunks of mixed sizes; every third step frees an earlier one, so that placement has
// gaps of all sizes to search.
void BM_PlaceChunks(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    TVDSDataAllocator a;
    std::mt19937 rng(5);
    std::vector<std::uint32_t> live;
    live.reserve(static_cast<std::size_t>(n));
    std::uint32_t end = 12;
    for (int i = 0; i < n; ++i) {
      std::uint32_t pos = end;
      const std::uint32_t size = 1000 + rng() % 60000;
      a.Allocate(pos, size);
      end = std::max(end, pos + size);
      live.push_back(pos);
      if (i % 3 == 2) {
        const std::size_t k = rng() % live.size();
        a.Free(live[k]);
        live[k] = live.back();
        live.pop_back();
      }
    }
    benchmark::DoNotOptimize(a.GetUsedSize());
  }
}
BENCHMARK(BM_PlaceChunks)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
