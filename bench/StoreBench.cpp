// The album file layer: checksums, cipher, chunk loading and chunk placement.
//
// Pairs to compare within one run:
//   BM_Crc32 vs BM_ZlibCrc32                (bytes per second)
//   BM_ReadChunk vs BM_ReadSyscall          (bytes per second, file in the page cache)
//   BM_PlaceChunks/20000 vs /40000          (time)
//   BM_TeaEncrypt, BM_TeaDecrypt: the portable routine, each vector path on one core, and the
//                                 best path with DataEncrypt's threads (bytes per second)
//   BM_StoreBmpChunk/ours:1 vs /ours:0, BM_LoadBmpChunk/ours:1 vs /ours:0
//                                 a 34 MB compressed chunk, this store vs zlib (time); loading
//                                 a chunk zlib wrote (written:0) and one this store wrote
//                                 (written:1)
//   BM_DeflatePieces/pieces:N     deflating that payload in N pieces on up to 8 threads (1:
//                                 libdeflate on one thread), for the rule of DeflatePieces (time)
//   BM_Inflate/MiB:M/threads:N    inflating the first M MiB of it (as zlib deflated them) on N
//                                 threads (1: libdeflate, 0: zlib, on one thread), for the rule
//                                 of InflateThreads (time)
//
// The allocator is set as the program sets it at start (VKeepFreedMemory); with
// ZV_BENCH_FREE_MEMORY set it is left as it is, for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <fcntl.h>
#include <libdeflate.h>
#include <random>
#include <unistd.h>
#include <zlib.h>

#include "Common/VtCommon.h"
#include "store/Crc1632.h"
#include "store/Datacrypt.h"
#include "store/VDSCommon.h"
#include "store/VDSInflate.h"
#include "tests/store/TestIndex.h"

namespace {

const bool kAllocatorSet = [] {
  if (!getenv("ZV_BENCH_FREE_MEMORY")) VKeepFreedMemory();
  return true;
}();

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

// A 12-megapixel 24-bit BMP (4000 x 3000 x 3, about 34 MB): smooth shading with sensor-like
// noise of +-Noise per byte (3: what deflate meets in a photo; 0: drawn graphics).
const std::vector<std::uint8_t>& BmpPayload(int Noise) {
  static std::map<int, std::vector<std::uint8_t>> made;
  auto& v = made[Noise];
  if (v.empty()) {
    constexpr int W = 4000, H = 3000;
    std::vector<std::uint8_t> p(54 + std::size_t(W) * H * 3);
    std::mt19937 rng(9);
    std::size_t at = 54;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c) {
          const double shade = 128 + 60 * std::sin(x * 0.003 + c) * std::cos(y * 0.004) + 40 * std::sin((x + y) * 0.02);
          p[at++] = static_cast<std::uint8_t>(std::clamp(shade + int(rng() % (2 * Noise + 1)) - Noise, 0.0, 255.0));
        }
    v = std::move(p);
  }
  return v;
}

// The chunk path as it was with zlib (compress2 at the default level, inflate), for the
// comparison in the same run.
void ZlibSaveChunk(const TMemoryStream& Payload, TMemoryStream& Out) {
  uLongf bound = compressBound(static_cast<uLong>(Payload.GetSize()));
  TMemoryStream stored;
  stored.SetSize(static_cast<std::int64_t>(bound));
  compress2(stored.Memory(), &bound, Payload.Memory(), static_cast<uLong>(Payload.GetSize()), Z_DEFAULT_COMPRESSION);
  stored.SetSize(static_cast<std::int64_t>(bound));
  std::uint8_t header[16] = {0x50, 0x01, 2, 0};
  PutLE32(header + 4, DataCRC32(stored, CHUNK_CRC32_POLY));
  PutLE32(header + 8, static_cast<std::uint32_t>(bound));
  PutLE32(header + 12, static_cast<std::uint32_t>(Payload.GetSize()));
  Out.WriteBuffer(header, 16);
  Out.WriteBuffer(stored.Memory(), stored.GetSize());
}

void ZlibLoadChunk(TMemoryStream& In, TMemoryStream& Payload) {
  std::uint8_t header[16];
  In.ReadBuffer(header, 16);
  TMemoryStream stored;
  stored.CopyFrom(In, GetLE32(header + 8));
  if (DataCRC32(stored, CHUNK_CRC32_POLY) != GetLE32(header + 4)) throw Exception("crc");
  Payload.SetSize(GetLE32(header + 12));
  uLongf size = static_cast<uLongf>(Payload.GetSize());
  if (uncompress(Payload.Memory(), &size, stored.Memory(), static_cast<uLong>(stored.GetSize())) != Z_OK)
    throw Exception("inflate");
}

// range(0): 1 = this store's chunk, 0 = the zlib path above; range(1): the noise of the picture.
void BmpArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"ours", "noise"});
  for (int noise : {3, 0})
    for (int ours : {0, 1}) b->Args({ours, noise});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_StoreBmpChunk(benchmark::State& state) {
  const auto& bmp = BmpPayload(static_cast<int>(state.range(1)));
  TVDSChunk chunk(static_cast<std::uint32_t>(bmp.size()), nullptr, true);
  std::memcpy(chunk.Payload()->Memory(), bmp.data(), bmp.size());
  std::int64_t stored = 0;
  for (auto _ : state) {
    TMemoryStream out;
    if (state.range(0))
      chunk.SaveToStream(out);
    else
      ZlibSaveChunk(*chunk.Payload(), out);
    stored = out.GetSize();
    benchmark::DoNotOptimize(out.Memory());
  }
  state.counters["stored_MB"] = double(stored) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bmp.size()));
}
BENCHMARK(BM_StoreBmpChunk)->Apply(BmpArgs);

// range(2): who wrote the chunk (0: zlib, as in older albums; 1: this store).
void LoadArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"ours", "noise", "written"});
  for (int written : {0, 1})
    for (int noise : {3, 0})
      for (int ours : {0, 1}) b->Args({ours, noise, written});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_LoadBmpChunk(benchmark::State& state) {
  const auto& bmp = BmpPayload(static_cast<int>(state.range(1)));
  TVDSChunk chunk(static_cast<std::uint32_t>(bmp.size()), nullptr, true);
  std::memcpy(chunk.Payload()->Memory(), bmp.data(), bmp.size());
  TMemoryStream saved;
  if (state.range(2))
    chunk.SaveToStream(saved);
  else
    ZlibSaveChunk(*chunk.Payload(), saved);  // an album's chunk as zlib wrote it
  for (auto _ : state) {
    saved.SetPosition(0);
    if (state.range(0)) {
      TVDSChunk in(0, nullptr, false);
      in.LoadFromStream(saved);
      benchmark::DoNotOptimize(in.Payload()->Memory());
    } else {
      TMemoryStream payload;
      ZlibLoadChunk(saved, payload);
      benchmark::DoNotOptimize(payload.Memory());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bmp.size()));
}
BENCHMARK(BM_LoadBmpChunk)->Apply(LoadArgs);

void BM_DeflatePieces(benchmark::State& state) {
  const auto& bmp = BmpPayload(3);
  const auto pieces = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    TMemoryStream out;
    DeflatePayload(bmp.data(), bmp.size(), out, pieces);
    benchmark::DoNotOptimize(out.Memory());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bmp.size()));
}
BENCHMARK(BM_DeflatePieces)
    ->ArgName("pieces")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Arg(24)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// range(0): MiB of the photo-like payload, range(1): threads (1: libdeflate, 0: zlib).
void BM_Inflate(benchmark::State& state) {
  const auto& bmp = BmpPayload(3);
  const std::size_t size = std::min<std::size_t>(bmp.size(), std::size_t(state.range(0)) << 20);
  uLongf bound = compressBound(static_cast<uLong>(size));
  std::vector<std::uint8_t> deflated(bound);
  compress2(deflated.data(), &bound, bmp.data(), static_cast<uLong>(size), Z_DEFAULT_COMPRESSION);
  deflated.resize(bound);
  std::vector<std::uint8_t> out(size);
  const auto threads = static_cast<unsigned>(state.range(1));
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    bool ok;
    if (threads > 1) {
      ok = InflateParallel(deflated.data(), deflated.size(), out.data(), size, threads);
    } else if (threads == 1) {
      ok = libdeflate_zlib_decompress(decompressor, deflated.data(), deflated.size(), out.data(), size, nullptr) ==
           LIBDEFLATE_SUCCESS;
    } else {
      uLongf n = static_cast<uLongf>(size);
      ok = uncompress(out.data(), &n, deflated.data(), static_cast<uLong>(deflated.size())) == Z_OK;
    }
    if (!ok) state.SkipWithError("not inflated");
    benchmark::DoNotOptimize(out.data());
  }
  libdeflate_free_decompressor(decompressor);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Inflate)
    ->ArgNames({"MiB", "threads"})
    ->ArgsProduct({{2, 4, 8, 16, 32}, {0, 1, 2, 3, 4, 6, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
