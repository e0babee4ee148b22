// Inflates arbitrary bytes, and zlib streams with mutations, on several threads. Whatever the
// parallel path accepts must be exactly what zlib makes of the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>
#include <zlib.h>

#include "store/VDSInflate.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

void Check(const TBytes& In, std::size_t Size, unsigned Threads) {
  TBytes out(Size);
  if (!InflateParallel(In.data(), In.size(), out.data(), Size, Threads)) return;
  TBytes expected(Size + 1);
  uLongf n = static_cast<uLongf>(expected.size());
  uLong inSize = static_cast<uLong>(In.size());
  if (uncompress2(expected.data(), &n, In.data(), &inSize) != Z_OK || n != Size) std::abort();
  if (std::memcmp(out.data(), expected.data(), Size) != 0) std::abort();
}

// A payload grown from the input: its bytes repeated with drift and noise, so that deflate
// finds matches at every distance and literals both.
TBytes Grow(const std::uint8_t* Data, std::size_t Size, std::size_t Length, std::mt19937& Rng) {
  TBytes v(Length);
  for (std::size_t i = 0; i < Length; ++i) {
    const std::uint8_t base = Size ? Data[i % Size] : 0;
    v[i] = static_cast<std::uint8_t>(base + (i / 4099) + ((Rng() & 15) == 0 ? Rng() & 7 : 0));
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 4) return 0;
  const unsigned threads = 2 + Data[1] % 15;
  if (Data[0] & 1) {
    // Arbitrary bytes as a stream, with a claimed size of up to 1 MiB.
    const std::size_t claimed = 1 + ((std::size_t(Data[2]) << 12 | std::size_t(Data[3]) << 4) % (1u << 20));
    Check(TBytes(Data + 4, Data + Size), claimed, threads);
    return 0;
  }
  // A stream zlib makes of a payload grown from the input, with small blocks (a low memory
  // level) and some of its bits flipped, bytes cut or the claimed size changed.
  std::mt19937 rng(Data[2] | Data[3] << 8);
  const std::size_t length = 1 + (std::size_t(Data[2]) << 8 | Data[3]) % (64u << 10);
  const TBytes plain = Grow(Data + 4, Size - 4, length, rng);
  const int level = Data[0] >> 1 & 7 ? (Data[0] >> 1 & 7) + 2 : 0;
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 1 + Data[0] % 9, strategies[(Data[0] >> 4) % 5]) != Z_OK) return 0;
  TBytes stream(deflateBound(&z, static_cast<uLong>(length)));
  z.next_in = const_cast<std::uint8_t*>(plain.data());
  z.avail_in = static_cast<uInt>(length);
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  const int rc = deflate(&z, Z_FINISH);
  stream.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return 0;
  std::size_t size = length;
  const unsigned mutations = Data[0] >> 7 ? 1 + rng() % 4 : 0;
  for (unsigned m = 0; m < mutations && !stream.empty(); ++m) {
    switch (rng() % 4) {
      case 0:
      case 1:
        stream[rng() % stream.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 2:
        stream.resize(rng() % stream.size());
        break;
      default:
        size = size + (rng() % 3) - 1;
        break;
    }
  }
  if (size == 0) return 0;
  Check(stream, size, threads);
  return 0;
}
