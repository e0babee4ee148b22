#include "store/Datacrypt.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <memory>

#include "store/VDSStream.h"

namespace {

constexpr std::uint32_t kDelta = 0x9E3779B9u;

void EncryptBlocks(std::uint8_t* p, std::int64_t n, const std::uint8_t* Key) {
  const std::uint32_t k0 = GetLE32(Key), k1 = GetLE32(Key + 4), k2 = GetLE32(Key + 8), k3 = GetLE32(Key + 12);
  for (std::int64_t i = 0; i < n; i += 8) {
    std::uint32_t y = GetLE32(p + i), z = GetLE32(p + i + 4), sum = 0;
    for (int r = 0; r < 32; ++r) {
      sum += kDelta;
      y += ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
      z += ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
    }
    PutLE32(p + i, y);
    PutLE32(p + i + 4, z);
  }
}

void DecryptBlocks(std::uint8_t* p, std::int64_t n, const std::uint8_t* Key) {
  const std::uint32_t k0 = GetLE32(Key), k1 = GetLE32(Key + 4), k2 = GetLE32(Key + 8), k3 = GetLE32(Key + 12);
  for (std::int64_t i = 0; i < n; i += 8) {
    std::uint32_t y = GetLE32(p + i), z = GetLE32(p + i + 4), sum = 0xC6EF3720u;
    for (int r = 0; r < 32; ++r) {
      z -= ((y << 4) + k2) ^ (y + sum) ^ ((y >> 5) + k3);
      y -= ((z << 4) + k0) ^ (z + sum) ^ ((z >> 5) + k1);
      sum -= kDelta;
    }
    PutLE32(p + i, y);
    PutLE32(p + i + 4, z);
  }
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  return 63;  // "/" and every character outside the alphabet
}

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
  if (!Slot) {
    iconv_t cd = iconv_open(To, From);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw Exception(std::string("Text conversion not available: ") + From + " to " + To);
    Slot.reset(cd);
  }
  auto cd = static_cast<iconv_t>(Slot.get());
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  out.resize(In.size() * 4 + 16);
  char* inp = const_cast<char*>(In.data());
  std::size_t inLeft = In.size();
  std::size_t used = 0;
  while (inLeft > 0) {
    char* outp = out.data() + used;
    std::size_t outLeft = out.size() - used;
    std::size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    used = out.size() - outLeft;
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

void DataEncrypt(TMemoryStream& Stream, const std::uint8_t* Key) {
  const std::int64_t n = Stream.GetSize();
  if (n > 0xFFFFFFFFll) throw Exception("Invalid data size!");
  const std::int64_t padded = (n + 7) / 8 * 8;
  Stream.SetSize(padded);  // added bytes are zero
  EncryptBlocks(Stream.Memory(), padded, Key);
  Stream.Seek(0, TSeekOrigin::soEnd);
  Stream.WriteU32(static_cast<std::uint32_t>(n));
}

void DataDecrypt(TMemoryStream& Stream, const std::uint8_t* Key) {
  const std::int64_t size = Stream.GetSize();
  if (size < 4) throw Exception("Invalid data size!");
  const std::uint32_t n = GetLE32(Stream.Memory() + size - 4);
  const std::int64_t r = size - 4;
  Stream.SetSize(r);
  if (r % 8 != 0) throw Exception("Invalid data size!");
  // A length beyond the decrypted blocks can only come from damaged data; refuse it rather
  // than grow the stream by what the field claims.
  if (n > r) throw Exception("Invalid data size!");
  DecryptBlocks(Stream.Memory(), r, Key);
  Stream.SetSize(n);
}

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

std::string StrEncrypt(std::string_view Text, const std::uint8_t* Key) {
  TMemoryStream s;
  s.WriteBuffer(Text.data(), static_cast<std::int64_t>(Text.size()));
  const char zero = 0;
  s.WriteBuffer(&zero, 1);
  DataEncrypt(s, Key);
  return Data2Str(s);
}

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

std::string Utf8ToStoreText(std::string_view Utf8) {
  if (IsAscii(Utf8)) return std::string(Utf8);
  thread_local std::unique_ptr<void, TIconvCloser> cd;
  return Convert(Utf8, "GB18030", "UTF-8", "?", cd);
}

std::string StoreTextToUtf8(std::string_view Stored) {
  if (IsAscii(Stored)) return std::string(Stored);
  thread_local std::unique_ptr<void, TIconvCloser> cd;
  return Convert(Stored, "UTF-8", "GB18030", "\xEF\xBF\xBD", cd);
}
