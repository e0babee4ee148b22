/*
 * Encrypts streams in place with 32-round TEA on 8-byte blocks, with key words and block words
 * read little-endian. Work is dispatched to a portable, AVX2 or AVX-512 routine and, for large
 * buffers, split over threads in pieces of whole 512-byte groups. DataEncrypt pads the data to
 * whole blocks and appends the original length as a 4-byte trailer, and DataDecrypt checks the
 * trailer and cuts the plain text back to that length. Around this sit Base64 text for encrypted
 * strings and iconv conversion between UTF-8 and GB18030, with one descriptor per thread and
 * direction.
 */
#include "store/Datacrypt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <memory>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "store/VDSStream.h"
#include "store/VDSThreads.h"

namespace {

// Each encryption round adds this to the running sum; decryption starts from kDecryptSum and
// subtracts it.
constexpr std::uint32_t kDelta = 0x9E3779B9u;
constexpr std::uint32_t kDecryptSum = 0xC6EF3720u;  // 32 times kDelta

struct TTeaKey {
  std::uint32_t k0, k1, k2, k3;
  // Key must point to at least 16 bytes, read as four little-endian words.
  explicit TTeaKey(const std::uint8_t* Key)
      : k0(GetLE32(Key)), k1(GetLE32(Key + 4)), k2(GetLE32(Key + 8)), k3(GetLE32(Key + 12)) {}
};

// The portable routines: one block after the other, words read little-endian.
void PortableEncrypt(std::uint8_t* p, std::size_t nBlocks, const TTeaKey& k) {
  // Any bytes beyond nBlocks * 8 are left untouched; callers pass only whole blocks.
  for (std::size_t b = 0; b < nBlocks; ++b, p += 8) {
    std::uint32_t y = GetLE32(p), z = GetLE32(p + 4), sum = 0;
    for (int r = 0; r < 32; ++r) {
      sum += kDelta;
      y += ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
      z += ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
    }
    PutLE32(p, y);
    PutLE32(p + 4, z);
  }
}

// Runs the rounds backwards: z is undone before y and the sum drops after each round, so it
// exactly reverses PortableEncrypt.
void PortableDecrypt(std::uint8_t* p, std::size_t nBlocks, const TTeaKey& k) {
  for (std::size_t b = 0; b < nBlocks; ++b, p += 8) {
    std::uint32_t y = GetLE32(p), z = GetLE32(p + 4), sum = kDecryptSum;
    for (int r = 0; r < 32; ++r) {
      z -= ((y << 4) + k.k2) ^ (y + sum) ^ ((y >> 5) + k.k3);
      y -= ((z << 4) + k.k0) ^ (z + sum) ^ ((z >> 5) + k.k1);
      sum -= kDelta;
    }
    PutLE32(p, y);
    PutLE32(p + 4, z);
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZV_TEA_SIMD 1
// Vector forms: the y words of 8 (AVX2) or 16 (AVX-512) blocks in one register, their z words
// in another; several registers are in flight at once, since each block's rounds form one long
// dependency chain. x86 is little-endian, so the loaded lanes are the words the format means.
#define ZV_TEA_AVX2 __attribute__((target("avx2")))
#define ZV_TEA_AVX512 __attribute__((target("avx2,avx512f")))

// Computes the same mix as the portable rounds in each 32-bit lane. srli is a logical shift,
// matching >> on the unsigned words.
ZV_TEA_AVX2 inline __m256i Mix256(__m256i v, __m256i sum, __m256i ka, __m256i kb) {
  const __m256i a = _mm256_add_epi32(_mm256_slli_epi32(v, 4), ka);
  const __m256i b = _mm256_add_epi32(v, sum);
  const __m256i c = _mm256_add_epi32(_mm256_srli_epi32(v, 5), kb);
  return _mm256_xor_si256(_mm256_xor_si256(a, b), c);
}

// N registers of 8 blocks each, 64 * N bytes at p.
template <int N, bool Encrypt>
ZV_TEA_AVX2 void Avx2Blocks(std::uint8_t* p, const TTeaKey& k) {
  // Worked example: 32 loaded bytes hold y0 z0 y1 z1 y2 z2 y3 z3. split reorders them to y0 y1 y2
  // y3 z0 z1 z2 z3, and taking the low halves of both loads (0x20) collects the y words of eight
  // blocks, the high halves (0x31) their z words. join undoes this on the way out.
  const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  const __m256i join = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i k0 = _mm256_set1_epi32(static_cast<int>(k.k0)), k1 = _mm256_set1_epi32(static_cast<int>(k.k1));
  const __m256i k2 = _mm256_set1_epi32(static_cast<int>(k.k2)), k3 = _mm256_set1_epi32(static_cast<int>(k.k3));
  const __m256i delta = _mm256_set1_epi32(static_cast<int>(kDelta));
  __m256i y[N], z[N];
#pragma GCC unroll 8
  for (int j = 0; j < N; ++j) {
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * j)), split);
    const __m256i b =
        _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64 * j + 32)), split);
    y[j] = _mm256_permute2x128_si256(a, b, 0x20);
    z[j] = _mm256_permute2x128_si256(a, b, 0x31);
  }
  // The inner loops run over all N registers for the same round, so N independent dependency
  // chains overlap in the pipeline.
  if constexpr (Encrypt) {
    __m256i sum = _mm256_setzero_si256();
    for (int r = 0; r < 32; ++r) {
      sum = _mm256_add_epi32(sum, delta);
#pragma GCC unroll 8
      for (int j = 0; j < N; ++j) y[j] = _mm256_add_epi32(y[j], Mix256(z[j], sum, k0, k1));
#pragma GCC unroll 8
      for (int j = 0; j < N; ++j) z[j] = _mm256_add_epi32(z[j], Mix256(y[j], sum, k2, k3));
    }
  } else {
    __m256i sum = _mm256_set1_epi32(static_cast<int>(kDecryptSum));
    for (int r = 0; r < 32; ++r) {
#pragma GCC unroll 8
      for (int j = 0; j < N; ++j) z[j] = _mm256_sub_epi32(z[j], Mix256(y[j], sum, k2, k3));
#pragma GCC unroll 8
      for (int j = 0; j < N; ++j) y[j] = _mm256_sub_epi32(y[j], Mix256(z[j], sum, k0, k1));
      sum = _mm256_sub_epi32(sum, delta);
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < N; ++j) {
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(y[j], z[j], 0x20), join);
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(y[j], z[j], 0x31), join);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64 * j), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64 * j + 32), b);
  }
}

template <bool Encrypt>
ZV_TEA_AVX2 void Avx2Run(std::uint8_t* p, std::size_t nBlocks, const TTeaKey& k) {
  // Groups of 32 blocks (256 bytes) use four registers and groups of 8 use one. The last 0 to 7
  // blocks go through the portable routine.
  for (; nBlocks >= 32; nBlocks -= 32, p += 256) Avx2Blocks<4, Encrypt>(p, k);
  for (; nBlocks >= 8; nBlocks -= 8, p += 64) Avx2Blocks<1, Encrypt>(p, k);
  if (Encrypt)
    PortableEncrypt(p, nBlocks, k);
  else
    PortableDecrypt(p, nBlocks, k);
}

ZV_TEA_AVX512 inline __m512i Mix512(__m512i v, __m512i sum, __m512i ka, __m512i kb) {
  // The zero-masked shifts are the plain ones (all lanes kept); g++ 12 warns about the
  // undefined source operand inside the unmasked forms.
  const __mmask16 all = 0xFFFF;
  const __m512i a = _mm512_add_epi32(_mm512_maskz_slli_epi32(all, v, 4), ka);
  const __m512i b = _mm512_add_epi32(v, sum);
  const __m512i c = _mm512_add_epi32(_mm512_maskz_srli_epi32(all, v, 5), kb);
  return _mm512_ternarylogic_epi32(a, b, c, 0x96);  // a ^ b ^ c
}

// N registers of 16 blocks each, 128 * N bytes at p.
template <int N, bool Encrypt>
ZV_TEA_AVX512 void Avx512Blocks(std::uint8_t* p, const TTeaKey& k) {
  // Two loads cover 16 blocks as words 0 to 31. even picks words 0, 2, ..., 30, the y words, and
  // odd picks the z words. low and high interleave them back: index 16 + i means z word i, so low
  // writes y0 z0 y1 z1 ... y7 z7.
  const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
  const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
  const __m512i low = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const __m512i high = _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  const __m512i k0 = _mm512_set1_epi32(static_cast<int>(k.k0)), k1 = _mm512_set1_epi32(static_cast<int>(k.k1));
  const __m512i k2 = _mm512_set1_epi32(static_cast<int>(k.k2)), k3 = _mm512_set1_epi32(static_cast<int>(k.k3));
  const __m512i delta = _mm512_set1_epi32(static_cast<int>(kDelta));
  __m512i y[N], z[N];
#pragma GCC unroll 8
  for (int j = 0; j < N; ++j) {
    const __m512i a = _mm512_loadu_si512(reinterpret_cast<const void*>(p + 128 * j));
    const __m512i b = _mm512_loadu_si512(reinterpret_cast<const void*>(p + 128 * j + 64));
    y[j] = _mm512_permutex2var_epi32(a, even, b);
    z[j] = _mm512_permutex2var_epi32(a, odd, b);
  }
  if constexpr (Encrypt) {
    __m512i sum = _mm512_setzero_si512();
    for (int r = 0; r < 32; ++r) {
      sum = _mm512_add_epi32(sum, delta);
#pragma GCC unroll 8
      for (int j = 0; j < N; ++j) y[j] = _mm512_add_epi32(y[j], Mix512(z[j], sum, k0, k1));
#pragma GCC unroll 8
      for (int j = 0; j < N; ++j) z[j] = _mm512_add_epi32(z[j], Mix512(y[j], sum, k2, k3));
    }
  } else {
    __m512i sum = _mm512_set1_epi32(static_cast<int>(kDecryptSum));
    for (int r = 0; r < 32; ++r) {
#pragma GCC unroll 8
      for (int j = 0; j < N; ++j) z[j] = _mm512_sub_epi32(z[j], Mix512(y[j], sum, k2, k3));
#pragma GCC unroll 8
      for (int j = 0; j < N; ++j) y[j] = _mm512_sub_epi32(y[j], Mix512(z[j], sum, k0, k1));
      sum = _mm512_sub_epi32(sum, delta);
    }
  }
#pragma GCC unroll 8
  for (int j = 0; j < N; ++j) {
    _mm512_storeu_si512(reinterpret_cast<void*>(p + 128 * j), _mm512_permutex2var_epi32(y[j], low, z[j]));
    _mm512_storeu_si512(reinterpret_cast<void*>(p + 128 * j + 64), _mm512_permutex2var_epi32(y[j], high, z[j]));
  }
}

template <bool Encrypt>
ZV_TEA_AVX512 void Avx512Run(std::uint8_t* p, std::size_t nBlocks, const TTeaKey& k) {
  // Groups of 64 and 16 blocks use 512-bit registers. The last 0 to 15 blocks fall through to the
  // AVX2 path, which runs here because CpuHasAvx512 also requires AVX2.
  for (; nBlocks >= 64; nBlocks -= 64, p += 512) Avx512Blocks<4, Encrypt>(p, k);
  for (; nBlocks >= 16; nBlocks -= 16, p += 128) Avx512Blocks<1, Encrypt>(p, k);
  Avx2Run<Encrypt>(p, nBlocks, k);
}

bool CpuHasAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

bool CpuHasAvx512() {
  static const bool have = CpuHasAvx2() && __builtin_cpu_supports("avx512f");
  return have;
}
#endif

// The best path this processor can run that is not above the one asked for.
TTeaPath Resolve(TTeaPath Path) {
#ifdef ZV_TEA_SIMD
  // Best and Avx512 get AVX-512 when present. Any request other than Portable then falls to AVX2
  // when present, so asking for Avx512 on an AVX2-only processor yields Avx2.
  if ((Path == TTeaPath::Best || Path == TTeaPath::Avx512) && CpuHasAvx512()) return TTeaPath::Avx512;
  if (Path != TTeaPath::Portable && CpuHasAvx2()) return TTeaPath::Avx2;
#endif
  return TTeaPath::Portable;
}

// Path must already be resolved. Without the SIMD build only the portable case exists, so every
// path runs portably.
void RunBlocks(bool Encrypt, TTeaPath Path, std::uint8_t* p, std::size_t nBlocks, const TTeaKey& k) {
  switch (Path) {
#ifdef ZV_TEA_SIMD
    case TTeaPath::Avx512:
      Encrypt ? Avx512Run<true>(p, nBlocks, k) : Avx512Run<false>(p, nBlocks, k);
      return;
    case TTeaPath::Avx2:
      Encrypt ? Avx2Run<true>(p, nBlocks, k) : Avx2Run<false>(p, nBlocks, k);
      return;
#endif
    default:
      Encrypt ? PortableEncrypt(p, nBlocks, k) : PortableDecrypt(p, nBlocks, k);
  }
}

// Below this a thread costs more than it saves.
constexpr std::size_t kMinThreadPiece = 256 * 1024;
// This is the ceiling TeaThreads asks WorkerThreads for.
constexpr unsigned kMaxTeaThreads = 8;

void TeaBlocks(bool Encrypt, std::uint8_t* Data, std::size_t Size, const std::uint8_t* Key, TTeaPath Path,
               unsigned Threads) {
  const TTeaKey k(Key);
  const TTeaPath path = Resolve(Path);
  const std::size_t nBlocks = Size / 8;
  // The thread count is capped at one thread per 256 KiB of data, and the max keeps it at least 1
  // when the data is smaller. Example: 1 MiB with 8 threads requested gives min(8, 4) = 4.
  Threads = std::max(1u, std::min<unsigned>(Threads, static_cast<unsigned>(Size / kMinThreadPiece)));
  if (Threads <= 1) {
    RunBlocks(Encrypt, path, Data, nBlocks, k);
    return;
  }
  // Pieces of whole 512-byte groups, so that only the last piece has a tail.
  const std::size_t groups = (nBlocks + 63) / 64;
  // Example: 1 MiB is 131072 blocks or 2048 groups; with 4 threads each piece gets 512 groups,
  // 32768 blocks, and pieces = 4. Pieces can number fewer than Threads after rounding up.
  const std::size_t perPiece = (groups + Threads - 1) / Threads * 64;
  const auto pieces = static_cast<unsigned>((nBlocks + perPiece - 1) / perPiece);
  RunOnThreads(pieces, [&](unsigned i) {
    // The last piece takes only the blocks left, and every piece starts at a multiple of 512
    // bytes.
    const std::size_t first = i * perPiece;
    RunBlocks(Encrypt, path, Data + first * 8, std::min(perPiece, nBlocks - first), k);
  });
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps Base64 characters to their 6-bit values for Str2Data.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  return 63;  // "/" and every character outside the alphabet
}

// Bytes below 0x80 are the same in UTF-8 and GB18030, so such text needs no conversion.
bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

struct TIconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// Converts with a per-thread descriptor; an invalid input sequence is replaced and skipped one
// byte at a time.
std::string Convert(std::string_view In, const char* To, const char* From, std::string_view Replacement,
                    std::unique_ptr<void, TIconvCloser>& Slot) {
  // The descriptor is opened on first use and kept in the caller's per-thread slot. If opening
  // fails, the slot stays empty and the next call tries again.
  if (!Slot) {
    iconv_t cd = iconv_open(To, From);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw Exception(std::string("无法转换文字编码：") + From + " 到 " + To);
    Slot.reset(cd);
  }
  auto cd = static_cast<iconv_t>(Slot.get());
  // Resets the conversion state, so one call's leftovers never leak into the next.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  // Four output bytes per input byte plus slack covers most input; E2BIG below doubles the buffer
  // if not.
  out.resize(In.size() * 4 + 16);
  char* inp = const_cast<char*>(In.data());
  std::size_t inLeft = In.size();
  std::size_t used = 0;
  while (inLeft > 0) {
    // The output pointer is rebuilt from used on every pass, because resizing may move the
    // string's buffer.
    char* outp = out.data() + used;
    std::size_t outLeft = out.size() - used;
    std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    used = out.size() - outLeft;
    // Any result other than -1 means iconv consumed all the input.
    if (r != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ or EINVAL (a sequence cut at the end): replace one byte and go on.
    if (out.size() - used < Replacement.size()) out.resize(out.size() * 2 + Replacement.size());
    std::memcpy(out.data() + used, Replacement.data(), Replacement.size());
    used += Replacement.size();
    ++inp;
    --inLeft;
    // Resets the state after a skipped byte, so conversion starts fresh on the next byte.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state (none for these encodings, but harmless).
  char* outp = out.data() + used;
  std::size_t outLeft = out.size() - used;
  iconv(cd, nullptr, nullptr, &outp, &outLeft);
  used = out.size() - outLeft;
  out.resize(used);
  return out;
}

}  // namespace

// Resulting layout: the TEA-encrypted data padded with zeros to whole 8-byte blocks, then the
// original size as 4 bytes. Example: 13 bytes pad to 16, giving 20 bytes in all. Sizes above
// 0xFFFFFFFF are refused because the trailer holds only 32 bits. Threads = 0 lets TeaThreads
// choose.
void DataEncrypt(TMemoryStream& Stream, const std::uint8_t* Key, unsigned Threads) {
  const std::int64_t n = Stream.GetSize();
  if (n > 0xFFFFFFFFll) throw Exception("Invalid data size!");
  const std::int64_t padded = (n + 7) / 8 * 8;
  Stream.SetSize(padded);  // added bytes are zero
  TeaEncryptBlocks(Stream.Memory(), static_cast<std::size_t>(padded), Key, TTeaPath::Best,
                   Threads ? Threads : TeaThreads(static_cast<std::size_t>(padded)));
  // The trailer goes at the end whatever the stream's position was before.
  Stream.Seek(0, TSeekOrigin::soEnd);
  Stream.WriteU32(static_cast<std::uint32_t>(n));
}

// Reverses DataEncrypt: the last 4 bytes give the original size, the rest must be whole blocks,
// and after decryption the stream is cut to that size, dropping the zero padding.
void DataDecrypt(TMemoryStream& Stream, const std::uint8_t* Key, unsigned Threads) {
  const std::int64_t size = Stream.GetSize();
  if (size < 4) throw Exception("Invalid data size!");
  const std::uint32_t n = GetLE32(Stream.Memory() + size - 4);
  const std::int64_t r = size - 4;
  Stream.SetSize(r);
  if (r % 8 != 0) throw Exception("Invalid data size!");
  // A length beyond the decrypted blocks can only come from damaged data; refuse it rather
  // than grow the stream by what the field claims.
  if (n > r) throw Exception("Invalid data size!");
  TeaDecryptBlocks(Stream.Memory(), static_cast<std::size_t>(r), Key, TTeaPath::Best,
                   Threads ? Threads : TeaThreads(static_cast<std::size_t>(r)));
  Stream.SetSize(n);
}

bool HaveTeaPath(TTeaPath Path) {
  // Portable and Best can always run. Any other path is available only when Resolve would not
  // lower it.
  return Path == TTeaPath::Portable || Path == TTeaPath::Best || Resolve(Path) == Path;
}

unsigned TeaThreads(std::size_t Size) {
  // Data below 512 KiB, two minimum pieces, runs on one thread. Above that, one thread per 256
  // KiB, capped by WorkerThreads(kMaxTeaThreads).
  if (Size < 2 * kMinThreadPiece) return 1;
  return std::min(WorkerThreads(kMaxTeaThreads), static_cast<unsigned>(Size / kMinThreadPiece));
}

void TeaEncryptBlocks(std::uint8_t* Data, std::size_t Size, const std::uint8_t* Key, TTeaPath Path, unsigned Threads) {
  TeaBlocks(true, Data, Size, Key, Path, Threads);
}

void TeaDecryptBlocks(std::uint8_t* Data, std::size_t Size, const std::uint8_t* Key, TTeaPath Path, unsigned Threads) {
  TeaBlocks(false, Data, Size, Key, Path, Threads);
}

// Standard Base64 with '=' padding. Example: one leftover byte 0x4D gives v = 0x4D0000, whose
// indexes are 19 and 16, so the output ends "TQ==".
std::string Data2Str(const TMemoryStream& Stream) {
  const std::uint8_t* p = Stream.Memory();
  const std::int64_t n = Stream.GetSize();
  std::string out;
  out.reserve(static_cast<std::size_t>((n + 2) / 3 * 4));
  std::int64_t i = 0;
  for (; i + 3 <= n; i += 3) {
    std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (n - i == 1) {
    std::uint32_t v = std::uint32_t(p[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (n - i == 2) {
    std::uint32_t v = (std::uint32_t(p[i]) << 16) | (std::uint32_t(p[i + 1]) << 8);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Decoding stops at the first '='. Each character adds 6 bits, and a byte is emitted whenever 8
// are pending, so 4 characters give 3 bytes. Leftover bits below 8 are dropped. The stream is
// replaced by the bytes and rewound.
void Str2Data(TMemoryStream& Stream, std::string_view Text) {
  std::string bytes;
  bytes.reserve(Text.size() * 3 / 4 + 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : Text) {
    if (ch == '=') break;
    acc = (acc << 6) | static_cast<std::uint32_t>(Base64Value(static_cast<unsigned char>(ch)));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  Stream.Clear();
  Stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  Stream.SetPosition(0);
}

// A zero byte is appended so that StrDecrypt can find the text's end inside the padded plain text.
// Example: "abc" becomes 4 bytes, padded to 8 plus a 4-byte trailer, which gives 16 Base64
// characters.
std::string StrEncrypt(std::string_view Text, const std::uint8_t* Key) {
  TMemoryStream s;
  s.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  const char zero = 0;
  s.WriteBuffer(&zero, 1);
  DataEncrypt(s, Key);
  return Data2Str(s);
}

// The result ends at the first zero byte. Text that itself contains a zero therefore comes back
// cut at that zero.
std::string StrDecrypt(std::string_view Text, const std::uint8_t* Key) {
  TMemoryStream s;
  Str2Data(s, Text);
  DataDecrypt(s, Key);
  const char* p = reinterpret_cast<const char*>(s.Memory());
  const std::size_t n = static_cast<std::size_t>(s.GetSize());
  if (n == 0) return {};
  const void* z = std::memchr(p, 0, n);
  return std::string(p, z ? static_cast<std::size_t>(static_cast<const char*>(z) - p) : n);
}

// Characters that GB18030 cannot represent become "?". The descriptor is thread_local, so each
// thread converts with its own.
std::string Utf8ToStoreText(std::string_view Utf8) {
  if (IsAscii(Utf8)) return std::string(Utf8);
  thread_local std::unique_ptr<void, TIconvCloser> cd;
  return Convert(Utf8, "GB18030", "UTF-8", "?", cd);
}

// Invalid GB18030 bytes are replaced one byte at a time by the given replacement sequence, through
// this direction's own per-thread descriptor.
std::string StoreTextToUtf8(std::string_view Stored) {
  if (IsAscii(Stored)) return std::string(Stored);
  thread_local std::unique_ptr<void, TIconvCloser> cd;
  return Convert(Stored, "UTF-8", "GB18030", "\xEF\xBF\xBD", cd);
}
