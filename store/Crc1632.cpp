/*
 * Computes non-reflected CRC-32 and CRC-16 checksums for a polynomial chosen by the caller. The
 * lookup tables for each polynomial are built on first use and kept in a small per-thread cache.
 * CRC-32 has three paths that give equal results. Short input uses eight-bytes-per-step tables.
 * From 128 bytes on x86 with PCLMUL, 128-bit folding is used. From 1024 bytes with VPCLMULQDQ and
 * AVX-512, 512-bit folding takes over. Both folding paths end through FinishLanes, which reduces
 * to a 32-bit register with the tables and then handles the tail. CRC-16 always goes byte by byte
 * through one table.
 */
#include "store/Crc1632.h"

#include <array>

#include "store/VDSStream.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The folding code is only compiled for x86. Whether it runs is decided at run time by HaveClmul
// and HaveWideClmul.
#define ZV_CRC_CLMUL 1
#endif

namespace {

// Tables and folding constants of one 32-bit polynomial. Entry i of Table[0] is the CRC
// register after shifting byte i through an all-zero register; Table[t] advances t more zero
// bytes, which lets the loop take eight bytes per step with the same result as one at a time.
struct TCrc32State {
  // Poly is the cache key. Valid stays false until BuildState has filled the slot, so an unused
  // slot never matches a lookup.
  std::uint32_t Poly = 0;
  bool Valid = false;
  std::uint32_t Table[8][256];
  // These are pairs for Fold, one per 64-bit half of a 128-bit remainder: the low half moves
  // forward by k bits and the high half by k + 64. 128/192 step 16 bytes, 512/576 step 64 bytes
  // and 2048/2112 step 256 bytes.
  std::uint64_t XPow128, XPow192, XPow512, XPow576, XPow2048, XPow2112;  // x^k mod P
};

struct TCrc16State {
  std::uint16_t Poly = 0;
  bool Valid = false;
  std::uint16_t Table[256];
};

// Shifts 1 left K times and subtracts P (XOR with x^32 + Poly) whenever bit 32 appears. The result
// stays below 2^32. Example: K = 32 reaches exactly bit 32 on the last step, so the result is Poly
// itself.
std::uint64_t XPowMod(unsigned K, std::uint32_t Poly) {
  std::uint64_t r = 1;
  const std::uint64_t full = (std::uint64_t(1) << 32) | Poly;
  for (unsigned i = 0; i < K; ++i) {
    r <<= 1;
    if (r & (std::uint64_t(1) << 32)) r ^= full;
  }
  return r;
}

// Table[0][i] comes from feeding the eight bits of i, top bit first, through a zero register. When
// the top bit of data XOR register is set, the shifted register takes Poly.
void BuildState(TCrc32State& S, std::uint32_t Poly) {
  for (unsigned i = 0; i < 256; ++i) {
    std::uint32_t c = i << 24, r = 0;
    for (int k = 0; k < 8; ++k) {
      r = ((c ^ r) & 0x80000000u) ? (r << 1) ^ Poly : (r << 1);
      c <<= 1;
    }
    S.Table[0][i] = r;
  }
  // Each entry of Table[t] shifts the previous table's entry by one more zero byte, folding its
  // top byte back in through Table[0].
  for (unsigned i = 0; i < 256; ++i)
    for (int t = 1; t < 8; ++t) S.Table[t][i] = (S.Table[t - 1][i] << 8) ^ S.Table[0][S.Table[t - 1][i] >> 24];
  S.XPow128 = XPowMod(128, Poly);
  S.XPow192 = XPowMod(192, Poly);
  S.XPow512 = XPowMod(512, Poly);
  S.XPow576 = XPowMod(576, Poly);
  S.XPow2048 = XPowMod(2048, Poly);
  S.XPow2112 = XPowMod(2112, Poly);
}

void BuildState(TCrc16State& S, std::uint16_t Poly) {
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i << 8), r = 0;
    for (int k = 0; k < 8; ++k) {
      r = ((c ^ r) & 0x8000u) ? static_cast<std::uint16_t>((r << 1) ^ Poly) : static_cast<std::uint16_t>(r << 1);
      c = static_cast<std::uint16_t>(c << 1);
    }
    S.Table[i] = r;
  }
}

// A few polynomials are in use at a time (chunks and keys); keep one state per slot.
template <class TState, class TPoly>
const TState& CachedState(TPoly Poly) {
  // The cache is per thread, so no locking is needed, and each polynomial's tables cost up to 8
  // KiB per slot. On a miss, slots are reused round-robin. The returned reference stays valid only
  // until a later miss on this thread rebuilds that slot, so each routine uses it within a single
  // call. The header's four 16-bit polynomials exactly fill the separate 16-bit cache.
  thread_local std::array<TState, 4> cache;
  thread_local unsigned next = 0;
  for (auto& s : cache)
    if (s.Valid && s.Poly == Poly) return s;
  TState& s = cache[next];
  next = (next + 1) % cache.size();
  BuildState(s, Poly);
  s.Poly = Poly;
  s.Valid = true;
  return s;
}

// In each step the register is XORed into the first four bytes, read big-endian. Each of the eight
// bytes is then advanced by the number of bytes after it: the first byte goes through Table[7],
// the last through Table[0].
std::uint32_t TableCrc32(const std::uint8_t* p, std::size_t n, std::uint32_t r, const TCrc32State& S) {
  const auto& T = S.Table;
  while (n >= 8) {
    std::uint32_t a = r ^ ((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3]);
    r = T[7][a >> 24] ^ T[6][(a >> 16) & 0xFF] ^ T[5][(a >> 8) & 0xFF] ^ T[4][a & 0xFF] ^ T[3][p[4]] ^ T[2][p[5]] ^
        T[1][p[6]] ^ T[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) r = T[0][((r >> 24) ^ *p++) & 0xFF] ^ (r << 8);
  return r;
}

#ifdef ZV_CRC_CLMUL
// Carry-less multiplication folding: the message is kept as 128-bit remainders that are shifted
// forward by multiplying with x^k mod P, so the result equals the byte-wise CRC.
#define ZV_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))
#define ZV_VCLMUL_TARGET __attribute__((target("pclmul,ssse3,avx512f,avx512bw,vpclmulqdq")))

ZV_CLMUL_TARGET inline __m128i LoadSwapped(const std::uint8_t* q, __m128i swap) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), swap);
}

// Multiplies the low half by k's low constant and the high half by k's high constant, then XORs
// the two products. This yields the remainder moved forward by the step the constants encode,
// without reducing it.
ZV_CLMUL_TARGET inline __m128i Fold(__m128i a, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

// Four remainders of consecutive 16-byte blocks, the rest of the message at p.
ZV_CLMUL_TARGET std::uint32_t FinishLanes(__m128i a0, __m128i a1, __m128i a2, __m128i a3, const std::uint8_t* p,
                                          std::size_t n, const TCrc32State& S) {
  const __m128i swap = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(S.XPow576), static_cast<long long>(S.XPow512));
  // The four lanes are 64 bytes apart, so each lane jumps 64 bytes and absorbs the next block that
  // is 16 bytes per lane.
  while (n >= 64) {
    a0 = _mm_xor_si128(Fold(a0, k4), LoadSwapped(p, swap));
    a1 = _mm_xor_si128(Fold(a1, k4), LoadSwapped(p + 16, swap));
    a2 = _mm_xor_si128(Fold(a2, k4), LoadSwapped(p + 32, swap));
    a3 = _mm_xor_si128(Fold(a3, k4), LoadSwapped(p + 48, swap));
    p += 64;
    n -= 64;
  }
  // Lanes are merged 16 bytes at a time: a0 into a1, a1 into a2, then a2 into a3. After this, a3
  // alone stands for everything consumed so far.
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(S.XPow192), static_cast<long long>(S.XPow128));
  a1 = _mm_xor_si128(a1, Fold(a0, k1));
  a2 = _mm_xor_si128(a2, Fold(a1, k1));
  a3 = _mm_xor_si128(a3, Fold(a2, k1));
  while (n >= 16) {
    a3 = _mm_xor_si128(Fold(a3, k1), LoadSwapped(p, swap));
    p += 16;
    n -= 16;
  }
  // The 128-bit a3, written back in message byte order, is fed through the tables from register 0.
  // Its CRC equals the CRC of all bytes consumed so far, and that value continues through the
  // remaining n < 16 bytes.
  alignas(16) std::uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(a3, swap));
  return TableCrc32(p, n, TableCrc32(rest, 16, 0, S), S);
}

// Requires n >= 128: 64 bytes seed the four lanes here, and FinishLanes then still finds whole
// blocks. BufCRC32 guarantees this size.
ZV_CLMUL_TARGET std::uint32_t ClmulCrc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc,
                                         const TCrc32State& S) {
  const __m128i swap = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  // Byte swapping puts the message's first byte in the top bits, so the incoming crc is XORed into
  // the top 32 bits of the first block. This is the same as the table path XORing the register
  // into the first four bytes.
  __m128i a0 = _mm_xor_si128(LoadSwapped(p, swap), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  return FinishLanes(a0, LoadSwapped(p + 16, swap), LoadSwapped(p + 32, swap), LoadSwapped(p + 48, swap), p + 64,
                     n - 64, S);
}

// The same folding on 64-byte registers: four blocks per register, 256 bytes per step.
ZV_VCLMUL_TARGET inline __m512i WideLoad(const std::uint8_t* q, __m512i swap) {
  return _mm512_shuffle_epi8(_mm512_loadu_si512(reinterpret_cast<const void*>(q)), swap);
}

ZV_VCLMUL_TARGET inline __m512i WideFold(__m512i a, __m512i k) {
  return _mm512_xor_si512(_mm512_clmulepi64_epi128(a, k, 0x00), _mm512_clmulepi64_epi128(a, k, 0x11));
}

ZV_VCLMUL_TARGET inline __m512i WideConst(std::uint64_t lo, std::uint64_t hi) {
  const auto l = static_cast<long long>(lo), h = static_cast<long long>(hi);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

// Each 512-bit register holds four consecutive 16-byte blocks; a0 to a3 cover 256 bytes and each
// jumps 256 bytes per step. BufCRC32 calls this only from 1024 bytes.
ZV_VCLMUL_TARGET std::uint32_t WideClmulCrc32(const std::uint8_t* p, std::size_t n, std::uint32_t crc,
                                              const TCrc32State& S) {
  const long long sw0 = 0x08090A0B0C0D0E0Fll, sw1 = 0x0001020304050607ll;
  const __m512i swap = _mm512_set_epi64(sw1, sw0, sw1, sw0, sw1, sw0, sw1, sw0);
  __m512i a0 = _mm512_xor_si512(WideLoad(p, swap),
                                _mm512_set_epi32(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<int>(crc), 0, 0, 0));
  __m512i a1 = WideLoad(p + 64, swap), a2 = WideLoad(p + 128, swap), a3 = WideLoad(p + 192, swap);
  p += 256;
  n -= 256;
  const __m512i k256 = WideConst(S.XPow2048, S.XPow2112);
  while (n >= 256) {
    a0 = _mm512_xor_si512(WideFold(a0, k256), WideLoad(p, swap));
    a1 = _mm512_xor_si512(WideFold(a1, k256), WideLoad(p + 64, swap));
    a2 = _mm512_xor_si512(WideFold(a2, k256), WideLoad(p + 128, swap));
    a3 = _mm512_xor_si512(WideFold(a3, k256), WideLoad(p + 192, swap));
    p += 256;
    n -= 256;
  }
  // The registers are 64 bytes apart, so they merge with the 64-byte step. The four 128-bit lanes
  // of a3 are then consecutive blocks, which is the form FinishLanes expects, and the leftover
  // bytes (< 256) continue there.
  const __m512i k64 = WideConst(S.XPow512, S.XPow576);
  a1 = _mm512_xor_si512(a1, WideFold(a0, k64));
  a2 = _mm512_xor_si512(a2, WideFold(a1, k64));
  a3 = _mm512_xor_si512(a3, WideFold(a2, k64));
  alignas(64) __m128i lane[4];
  _mm512_store_si512(reinterpret_cast<void*>(lane), a3);
  return FinishLanes(lane[0], lane[1], lane[2], lane[3], p, n, S);
}

// Both checks are cached in function statics, so the CPU is queried once per process.
bool HaveClmul() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return have;
}

bool HaveWideClmul() {
  static const bool have = HaveClmul() && __builtin_cpu_supports("avx512f") &&
                           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("vpclmulqdq");
  return have;
}
#endif

}  // namespace

// An empty buffer returns Crc unchanged without building tables. Because all three paths give the
// same value, a checksum split across calls (passing Crc on) matches one taken in a single call,
// whatever path each piece took.
std::uint32_t BufCRC32(const void* Data, std::size_t Size, std::uint32_t Poly, std::uint32_t Crc) {
  if (Size == 0) return Crc;
  const TCrc32State& s = CachedState<TCrc32State>(Poly);
  const auto* p = static_cast<const std::uint8_t*>(Data);
#ifdef ZV_CRC_CLMUL
  if (Size >= 1024 && HaveWideClmul()) return WideClmulCrc32(p, Size, Crc, s);
  if (Size >= 128 && HaveClmul()) return ClmulCrc32(p, Size, Crc, s);
#endif
  return TableCrc32(p, Size, Crc, s);
}

// Byte-wise: the register's top byte XOR the data byte selects the entry, which is XORed with the
// register shifted left by eight.
std::uint16_t BufCRC16(const void* Data, std::size_t Size, std::uint16_t Poly, std::uint16_t Crc) {
  if (Size == 0) return Crc;
  const TCrc16State& s = CachedState<TCrc16State>(Poly);
  const auto* p = static_cast<const std::uint8_t*>(Data);
  std::uint16_t r = Crc;
  for (std::size_t i = 0; i < Size; ++i) r = static_cast<std::uint16_t>(s.Table[((r >> 8) ^ p[i]) & 0xFF] ^ (r << 8));
  return r;
}

std::uint16_t DataCRC16(const TMemoryStream& Stream, std::uint16_t Poly) {
  return BufCRC16(Stream.Memory(), static_cast<std::size_t>(Stream.GetSize()), Poly);
}

std::uint32_t DataCRC32(const TMemoryStream& Stream, std::uint32_t Poly) {
  return BufCRC32(Stream.Memory(), static_cast<std::size_t>(Stream.GetSize()), Poly);
}

std::uint16_t StrCRC16(std::string_view Str, std::uint16_t Poly) { return BufCRC16(Str.data(), Str.size(), Poly); }

std::uint32_t StrCRC32(std::string_view Str, std::uint32_t Poly) { return BufCRC32(Str.data(), Str.size(), Poly); }
