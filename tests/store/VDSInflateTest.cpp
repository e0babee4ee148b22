// Inflating one zlib stream on several threads: whatever it accepts is exactly what zlib makes of
// the stream, and every writer's streams are accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <libdeflate.h>
#include <random>
#include <string>
#include <zlib.h>

#include "DeflateTestUtil.h"
#include "StoreTestUtil.h"
#include "store/VDSCommon.h"
#include "store/VDSInflate.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

// Test pictures and data, all made from a fixed seed.
enum class TData { Photo, Smooth, Random, Runs };

TBytes Make(TData Kind, std::size_t n) {
  TBytes v(n);
  std::mt19937 rng(static_cast<unsigned>(n) + static_cast<unsigned>(Kind));
  for (std::size_t i = 0; i < n; ++i) {
    const double x = double(i % 3000), y = double(i / 3000);
    const double shade = 128 + 60 * std::sin(x * 0.003) * std::cos(y * 0.004) + 40 * std::sin((x + y) * 0.02);
    switch (Kind) {
      case TData::Photo:  // a shaded picture with sensor noise of +-3
        v[i] = static_cast<std::uint8_t>(std::clamp(shade + int(rng() % 7) - 3, 0.0, 255.0));
        break;
      case TData::Smooth:
        v[i] = static_cast<std::uint8_t>(shade);
        break;
      case TData::Random:
        v[i] = static_cast<std::uint8_t>(rng());
        break;
      case TData::Runs:  // long runs, with a literal now and then
        v[i] = static_cast<std::uint8_t>((i >> 14) % 5 == 0 ? rng() : (i >> 16) & 0xFF);
        break;
    }
  }
  return v;
}

TBytes Libdeflate(const TBytes& Plain, int Level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(Level);
  TBytes out(libdeflate_zlib_compress_bound(c, Plain.size()));
  out.resize(libdeflate_zlib_compress(c, Plain.data(), Plain.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

TBytes Pieces(const TBytes& Plain, unsigned N) {
  TMemoryStream s;
  DeflatePayload(Plain.data(), Plain.size(), s, N);
  return {s.Memory(), s.Memory() + s.GetSize()};
}

// zlib's result for a stream that should give Size bytes: false when zlib refuses it or it
// gives another size.
bool ZlibInflate(const TBytes& In, std::size_t Size, TBytes& Out) {
  Out.assign(Size + 1, 0);
  uLongf n = static_cast<uLongf>(Out.size());
  uLong inSize = static_cast<uLong>(In.size());
  if (uncompress2(Out.data(), &n, In.data(), &inSize) != Z_OK || n != Size) return false;
  Out.resize(Size);
  return true;
}

// The parallel result, checked against zlib's: accepted only when zlib gives the same bytes.
bool Parallel(const TBytes& In, std::size_t Size, unsigned Threads) {
  TBytes out(Size), expected;
  const bool ok = InflateParallel(In.data(), In.size(), out.data(), Size, Threads);
  if (ok) {
    EXPECT_TRUE(ZlibInflate(In, Size, expected)) << "accepted what zlib refuses";
    EXPECT_TRUE(out == expected) << "accepted with other bytes than zlib's";
  }
  return ok;
}

const char* Name(TData Kind) {
  static const char* names[] = {"photo", "smooth", "random", "runs"};
  return names[static_cast<int>(Kind)];
}

}  // namespace

// Every writer's streams, over every kind of data: byte-identical to zlib's inflate, with up to
// 16 threads. Streams with block headers to find are accepted; streams of fixed-code blocks
// only have none, and may be handed back, as are streams that barely compress.
TEST(InflateParallel, MatchesZlibForEveryWriter) {
  struct TWriter {
    std::string Name;
    std::function<TBytes(const TBytes&)> Deflate;
    bool Splittable;
  };
  const std::vector<TWriter> writers = {
      {"zlib 0", [](const TBytes& p) { return ZlibDeflate(p, 0, Z_DEFAULT_STRATEGY); }, true},
      {"zlib 1", [](const TBytes& p) { return ZlibDeflate(p, 1, Z_DEFAULT_STRATEGY); }, true},
      {"zlib 6", [](const TBytes& p) { return ZlibDeflate(p, 6, Z_DEFAULT_STRATEGY); }, true},
      {"zlib 9", [](const TBytes& p) { return ZlibDeflate(p, 9, Z_DEFAULT_STRATEGY); }, true},
      {"zlib filtered", [](const TBytes& p) { return ZlibDeflate(p, 6, Z_FILTERED); }, true},
      {"zlib huffman", [](const TBytes& p) { return ZlibDeflate(p, 6, Z_HUFFMAN_ONLY); }, true},
      {"zlib rle", [](const TBytes& p) { return ZlibDeflate(p, 6, Z_RLE); }, true},
      {"zlib fixed", [](const TBytes& p) { return ZlibDeflate(p, 6, Z_FIXED); }, false},
      {"libdeflate 1", [](const TBytes& p) { return Libdeflate(p, 1); }, true},
      {"libdeflate 6", [](const TBytes& p) { return Libdeflate(p, 6); }, true},
      {"libdeflate 12", [](const TBytes& p) { return Libdeflate(p, 12); }, true},
      {"pieces", [](const TBytes& p) { return Pieces(p, 5); }, true},
  };
  for (TData kind : {TData::Photo, TData::Smooth, TData::Random, TData::Runs}) {
    const TBytes plain = Make(kind, (3u << 20) + 777);
    for (const TWriter& w : writers) {
      SCOPED_TRACE(std::string(Name(kind)) + ", " + w.Name);
      const TBytes deflated = w.Deflate(plain);
      for (unsigned threads : {2u, 8u, 16u}) {
        SCOPED_TRACE(threads);
        const bool ok = Parallel(deflated, plain.size(), threads);
        // Smooth data deflates into a few large blocks; only a few ranges can start on one.
        // Streams that barely compress are left to one thread.
        if (w.Splittable && (kind != TData::Smooth || threads == 2) && deflated.size() < plain.size() * 63 / 64) {
          EXPECT_TRUE(ok);
        }
      }
    }
  }
}

// Around the sizes where the chunk starts to use threads, and streams whose ranges are small.
TEST(InflateParallel, SizesAroundTheThreshold) {
  for (std::size_t size : {std::size_t(200000), std::size_t(4u << 20) - 1, std::size_t(4u << 20), std::size_t(4u << 20) + 1}) {
    SCOPED_TRACE(size);
    const TBytes plain = Make(TData::Photo, size);
    const TBytes deflated = ZlibDeflate(plain, 6, Z_DEFAULT_STRATEGY);
    EXPECT_TRUE(Parallel(deflated, size, 8));
    EXPECT_TRUE(Parallel(deflated, size, 40));
  }
  EXPECT_EQ(InflateThreads(1000), 1u);
  EXPECT_LE(InflateThreads(64u << 20), 8u);
}

// Damage the checksum, the sizes or the bits: the parallel path refuses it, never with a wrong
// result, and the chunk reports damage as it always did.
TEST(InflateParallel, RefusesDamagedStreams) {
  const std::size_t size = 5u << 20;
  const TBytes plain = Make(TData::Photo, size);
  const TBytes good = ZlibDeflate(plain, 6, Z_DEFAULT_STRATEGY);
  ASSERT_TRUE(Parallel(good, size, 8));
  EXPECT_FALSE(Parallel(good, size - 1, 8));
  EXPECT_FALSE(Parallel(good, size + 1, 8));
  TBytes sum = good;
  sum.back() ^= 1;
  EXPECT_FALSE(Parallel(sum, size, 8));
  for (std::size_t keep : {good.size() - 1, good.size() - 4, good.size() - 5, good.size() / 2})
    EXPECT_FALSE(Parallel(TBytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep)), size, 8));
  TBytes header = good;
  header[1] = 0xBB;  // a preset dictionary
  EXPECT_FALSE(Parallel(header, size, 8));
  std::mt19937 rng(11);
  for (int i = 0; i < 24; ++i) {
    TBytes flipped = good;
    flipped[2 + rng() % (good.size() - 6)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    EXPECT_FALSE(Parallel(flipped, size, 8)) << i;
  }

  // Through a chunk: the checksum is over the damaged bytes, so only inflating finds it.
  TBytes flipped = good;
  flipped[good.size() / 3] ^= 0x10;
  TMemoryStream chunk = HandMadeChunk(flipped, static_cast<std::uint32_t>(size), nullptr);
  TVDSChunk c(0, nullptr, false);
  EXPECT_EQ(ErrorOf([&] { c.LoadFromStream(chunk); }), "数据已经损坏！");
}

// Streams the threads hand back (no block header to find, a smaller window) or accept with
// bytes after the trailer still load through the chunk, as they always did.
TEST(InflateParallel, UnusualStreamsStillLoadThroughTheChunk) {
  const std::size_t size = (5u << 20) + 3;
  const TBytes plain = Make(TData::Photo, size);
  TBytes trailing = ZlibDeflate(plain, 6, Z_DEFAULT_STRATEGY);
  trailing.insert(trailing.end(), {1, 2, 3});
  const std::vector<std::pair<const char*, TBytes>> streams = {
      {"fixed codes only", ZlibDeflate(plain, 6, Z_FIXED)},
      {"1 KiB window", ZlibDeflate(plain, 6, Z_DEFAULT_STRATEGY, 10)},
      {"bytes after the trailer", trailing},
  };
  for (const auto& [name, stream] : streams) {
    SCOPED_TRACE(name);
    Parallel(stream, size, 8);
    TMemoryStream chunk = HandMadeChunk(stream, static_cast<std::uint32_t>(size), nullptr);
    TVDSChunk c(0, nullptr, false);
    ASSERT_NO_THROW(c.LoadFromStream(chunk));
    EXPECT_TRUE(TBytes(c.Payload()->Memory(), c.Payload()->Memory() + c.Payload()->GetSize()) == plain);
  }
}
