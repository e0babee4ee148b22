// Checksums, cipher, Base64 and text coding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "store/Crc1632.h"
#include "store/Datacrypt.h"
#include "store/VDSStream.h"

namespace {

// The CRC exactly as the format defines it: bit by bit towards the top bit, initial value 0,
// no final XOR.
template <typename T>
T ReferenceCrc(const std::vector<std::uint8_t>& Data, T Poly) {
  // W is the register width in bits, 32 for std::uint32_t and 16 for std::uint16_t, so the top-bit
  // test below reads bit 31 or bit 15.
  constexpr int W = sizeof(T) * 8;
  T r = 0;
  for (std::uint8_t b : Data)
    for (int k = 7; k >= 0; --k) {
      // Data bits enter from the most significant bit of each byte; the register's top bit XORed
      // with the incoming bit decides whether the polynomial is added after the shift, e.g. with r
      // = 0 and an incoming 1 bit, r becomes Poly.
      const bool top = ((r >> (W - 1)) & 1) ^ ((b >> k) & 1);
      // The cast drops the bit shifted out past the width; without it a std::uint16_t is promoted
      // to int and keeps bit 16.
      r = static_cast<T>(r << 1);
      if (top) r = static_cast<T>(r ^ Poly);
    }
  return r;
}

TMemoryStream StreamOf(const std::vector<std::uint8_t>& Bytes) {
  TMemoryStream s;
  s.WriteBuffer(Bytes.data(), static_cast<std::int64_t>(Bytes.size()));
  return s;
}

// Copies GetSize() bytes from the start of the stream's memory, whatever the stream's position is.
std::vector<std::uint8_t> BytesOf(const TMemoryStream& S) { return {S.Memory(), S.Memory() + S.GetSize()}; }

// A fixed key shared by the cipher and Base64 tests, so every run enciphers the same way.
const std::uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

}  // namespace

TEST(Crc, MatchesBitwiseDefinitionForEveryLengthAndPolynomial) {
  // The fixed seed makes a failing length and polynomial reproduce on every run.
  std::mt19937 rng(7);
  // Lengths around the block sizes of the fast paths, and a large one.
  std::vector<std::size_t> lengths;
  // Every length from 0 to 300 gives each tail length a fast path could leave behind a block.
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // Lengths just below, at and just above several block multiples, plus one past 64 KiB.
  for (std::size_t n : {1023, 1024, 1025, 1100, 1279, 1280, 1343, 2048 + 17, 4096 + 13, 65536 + 5}) lengths.push_back(n);
  // 0x80000001 has only its top and bottom bits set, a third polynomial next to the two the format
  // names.
  for (std::uint32_t poly : {CHUNK_CRC32_POLY, KEY_CRC32_POLY2, 0x80000001u}) {
    for (std::size_t n : lengths) {
      std::vector<std::uint8_t> data(n);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      // ASSERT stops at the first mismatch instead of reporting every later length as well.
      ASSERT_EQ(BufCRC32(data.data(), n, poly), ReferenceCrc<std::uint32_t>(data, poly)) << "poly " << poly << " n " << n;
    }
  }
  // The 16-bit polynomials are each checked at one odd length of 77 bytes.
  for (std::uint16_t poly : {KEY_CRC16_POLY1, KEY_CRC16_POLY2, KEY_CRC16_POLY3, KEY_CRC16_POLY4}) {
    std::vector<std::uint8_t> data(77);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(BufCRC16(data.data(), data.size(), poly), ReferenceCrc<std::uint16_t>(data, poly));
  }
}

TEST(Crc, ContinuesARunningValue) {
  std::vector<std::uint8_t> data(70000);
  // A deterministic, non-repeating byte pattern, so a wrong cut point changes the result.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  const std::uint32_t whole = BufCRC32(data.data(), data.size(), CHUNK_CRC32_POLY);
  for (std::size_t cut : {1u, 100u, 5000u, 69000u}) {
    const std::uint32_t head = BufCRC32(data.data(), cut, CHUNK_CRC32_POLY);
    // The CRC of the first cut bytes, passed as the starting value, must carry on to the CRC of
    // the whole buffer; e.g. with cut 1, the first byte's register continues over the other 69999
    // bytes.
    EXPECT_EQ(BufCRC32(data.data() + cut, data.size() - cut, CHUNK_CRC32_POLY, head), whole) << cut;
  }
}

TEST(Crc, KnownValuesEmptyInputAndPositionIndependence) {
  // "123456789" with the plain MSB-first CRC and these polynomials (initial 0, no final XOR).
  EXPECT_EQ(StrCRC32("123456789", 0x04C11DB7), 0x89A1897Fu);
  EXPECT_EQ(StrCRC16("123456789", 0x1021), 0x31C3u);
  EXPECT_EQ(StrCRC16("123456789", 0x8005), 0xFEE8u);
  // With initial value 0 and no final XOR, an empty input leaves the register at 0.
  EXPECT_EQ(StrCRC32("", CHUNK_CRC32_POLY), 0u);
  EXPECT_EQ(StrCRC16("", KEY_CRC16_POLY1), 0u);
  TMemoryStream empty;
  EXPECT_EQ(DataCRC32(empty, CHUNK_CRC32_POLY), 0u);
  EXPECT_EQ(DataCRC16(empty, KEY_CRC16_POLY3), 0u);

  TMemoryStream s = StreamOf({'a', 'b', 'c', 0, 'd'});
  // Taken with the position at the stream's end, as StreamOf leaves it; the same value after
  // rewinding shows the whole stream is covered from its start.
  const std::uint32_t atEnd = DataCRC32(s, CHUNK_CRC32_POLY);
  s.SetPosition(0);
  EXPECT_EQ(DataCRC32(s, CHUNK_CRC32_POLY), atEnd);
  // The stream's position is restored after the CRC is taken.
  EXPECT_EQ(s.GetPosition(), 0);
  // A zero byte inside a string counts.
  EXPECT_EQ(StrCRC32(std::string("abc\0d", 5), CHUNK_CRC32_POLY), atEnd);
  // The three-byte prefix differs, so StrCRC32 does not stop at the zero byte.
  EXPECT_NE(StrCRC32("abc", CHUNK_CRC32_POLY), atEnd);
  // Polynomials alternate freely.
  EXPECT_EQ(StrCRC32("x", KEY_CRC32_POLY2), ReferenceCrc<std::uint32_t>({'x'}, KEY_CRC32_POLY2));
  EXPECT_EQ(StrCRC32("x", CHUNK_CRC32_POLY), ReferenceCrc<std::uint32_t>({'x'}, CHUNK_CRC32_POLY));
}

TEST(Crc, PolynomialsAreDistinctAndNotTrivial) {
  const std::vector<std::uint32_t> polys = {CHUNK_CRC32_POLY, KEY_CRC32_POLY2, KEY_CRC16_POLY1,
                                            KEY_CRC16_POLY2, KEY_CRC16_POLY3, KEY_CRC16_POLY4};
  for (std::size_t i = 0; i < polys.size(); ++i) {
    EXPECT_TRUE(polys[i] & 1) << i;  // a generator needs the x^0 term
    // Rules out the constant polynomial 1, which has only the x^0 term.
    EXPECT_GT(polys[i], 1u) << i;
    for (std::size_t j = i + 1; j < polys.size(); ++j) EXPECT_NE(polys[i], polys[j]);
  }
}

TEST(Tea, KnownVectorLayoutAndRoundTrip) {
  // TEA with an all-zero key and block gives the published 41EA3A0A 94BAA940.
  const std::uint8_t zeroKey[16] = {};
  TMemoryStream s = StreamOf(std::vector<std::uint8_t>(8, 0));
  DataEncrypt(s, zeroKey);
  // One 8-byte block plus the 4-byte length word.
  ASSERT_EQ(s.GetSize(), 12);
  // The last four bytes are the plain length, 8, little-endian.
  EXPECT_EQ(BytesOf(s), (std::vector<std::uint8_t>{0x0A, 0x3A, 0xEA, 0x41, 0x40, 0xA9, 0xBA, 0x94, 8, 0, 0, 0}));

  struct TCase {
    std::size_t Plain;
    std::int64_t Encrypted;
  } cases[] = {{0, 4}, {1, 12}, {8, 12}, {9, 20}, {16, 20}, {1000, 1004}};
  for (auto c : cases) {
    std::vector<std::uint8_t> plain(c.Plain);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
    TMemoryStream t = StreamOf(plain);
    DataEncrypt(t, kKey);
    EXPECT_EQ(t.GetSize(), c.Encrypted) << c.Plain;
    DataDecrypt(t, kKey);
    EXPECT_EQ(BytesOf(t), plain) << c.Plain;
  }
}

TEST(Tea, PaddingIsZeroBeforeEncryption) {
  // Nine bytes: the second block is the ninth byte and seven zeros.
  std::vector<std::uint8_t> nine = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  TMemoryStream a = StreamOf(nine);
  DataEncrypt(a, kKey);
  TMemoryStream b = StreamOf({9, 0, 0, 0, 0, 0, 0, 0});
  DataEncrypt(b, kKey);
  // The second block of a equals b's only block, so each block is enciphered on its own with no
  // chaining, and padding is zeros.
  EXPECT_TRUE(std::equal(a.Memory() + 8, a.Memory() + 16, b.Memory()));
  // Byte 16 starts the length word, whose low byte is 9.
  EXPECT_EQ(a.Memory()[16], 9);
}

TEST(Tea, DamagedLayoutsRaise) {
  struct TCase {
    std::vector<std::uint8_t> Bytes;
  } cases[] = {
      {{}},                                    // no length word at all
      {{1, 2, 3}},                             // shorter than the length word
      {{1, 2, 3, 4, 5, 0, 0, 0, 0}},           // 5 block bytes: not a multiple of 8
      {{1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0xFF, 0xFF}},  // length beyond the blocks
  };
  for (auto& c : cases) {
    TMemoryStream s = StreamOf(c.Bytes);
    EXPECT_THROW(DataDecrypt(s, kKey), Exception);
    // A refused layout never leaves the stream longer than it was.
    EXPECT_LE(s.GetSize(), static_cast<std::int64_t>(c.Bytes.size()));
  }
  try {
    TMemoryStream s = StreamOf({1, 2, 3, 4, 5, 0, 0, 0, 0});
    DataDecrypt(s, kKey);
  } catch (const Exception& e) {
    // The message is checked for the case of 5 block bytes.
    EXPECT_EQ(e.Message(), "Invalid data size!");
  }
}

// Every vector path and the threaded split give the portable routine's bytes, whatever the
// length, key and alignment; paths this processor lacks are reported and skipped.
TEST(Tea, FastPathsMatchThePortableRoutine) {
  std::vector<TTeaPath> paths;
  for (TTeaPath p : {TTeaPath::Avx2, TTeaPath::Avx512})
    if (HaveTeaPath(p)) paths.push_back(p);
    else std::printf("TEA path %d not available on this processor: not tested\n", static_cast<int>(p));
  // Best is tested on every processor, whatever vector paths it has.
  paths.push_back(TTeaPath::Best);

  std::vector<std::size_t> blockBytes;  // multiples of 8 around the vector widths
  // Every multiple of 8 up to 520 bytes, so each partial vector tail is met.
  for (std::size_t n = 0; n <= 64 * 8 + 8; n += 8) blockBytes.push_back(n);
  for (std::size_t n : {1016u, 1024u, 1032u, 4096u + 120u, 65536u + 8u, (1u << 20) + 8u * 13u}) blockBytes.push_back(n);
  const std::uint8_t keys[][16] = {{}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                                   {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}};
  std::mt19937 rng(11);
  for (std::size_t n : blockBytes) {
    // Three spare bytes let the data start at offsets 0, 1 or 3 in buf without reading past plain.
    std::vector<std::uint8_t> plain(n + 3);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    for (const auto& key : keys) {
      // The expected ciphertext comes from the portable path on the first n bytes only; the spare
      // bytes are never enciphered.
      std::vector<std::uint8_t> expect(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n));
      TeaEncryptBlocks(expect.data(), n, key, TTeaPath::Portable);
      for (TTeaPath path : paths)
        for (std::size_t shift : {0u, 1u, 3u})  // unaligned buffers as well
          for (unsigned threads : {1u, 4u}) {
            // The threaded runs are limited to buffers of 64 KiB or more.
            if (threads > 1 && n < 65536) continue;
            std::vector<std::uint8_t> buf(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n + shift));
            std::uint8_t* at = buf.data() + shift;
            // Copies the plain bytes to the shifted start, so the blocks begin at an unaligned
            // address.
            std::copy(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n), at);
            TeaEncryptBlocks(at, n, key, path, threads);
            ASSERT_TRUE(std::equal(expect.begin(), expect.end(), at))
                << "encrypt path " << int(path) << " n " << n << " shift " << shift << " threads " << threads;
            // Deciphering in place must restore exactly the plain bytes.
            TeaDecryptBlocks(at, n, key, path, threads);
            ASSERT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n), at))
                << "decrypt path " << int(path) << " n " << n << " shift " << shift << " threads " << threads;
          }
    }
  }
}

// The whole-stream routines (best path, threads for large streams) against the layout built
// with the portable routine: zero padding, blocks, plain length.
TEST(Tea, StreamLayoutMatchesThePortableRoutineForEveryLength) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 64; ++n) lengths.push_back(n);
  for (std::size_t n : {1000u, 4099u, (1u << 20) + 5u, (3u << 20) + 8u}) lengths.push_back(n);
  std::mt19937 rng(5);
  for (std::size_t n : lengths) {
    std::vector<std::uint8_t> plain(n);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> expect = plain;
    // Zero padding to the next multiple of 8, e.g. n = 9 gives 16 bytes.
    expect.resize((n + 7) / 8 * 8, 0);
    TeaEncryptBlocks(expect.data(), expect.size(), kKey, TTeaPath::Portable);
    // The plain length n appended as four little-endian bytes.
    for (int i = 0; i < 4; ++i) expect.push_back(static_cast<std::uint8_t>(n >> (8 * i)));

    TMemoryStream s = StreamOf(plain);
    DataEncrypt(s, kKey);
    ASSERT_EQ(BytesOf(s), expect) << n;
    DataDecrypt(s, kKey);
    ASSERT_EQ(BytesOf(s), plain) << n;
  }
}

TEST(Base64, EncodesDecodesAndTreatsStrangeCharactersAs63) {
  struct TCase {
    std::string Plain, Text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
               {std::string("\xFB\xFF", 2), "+/8="}};
  for (auto& c : cases) {
    TMemoryStream s = StreamOf({c.Plain.begin(), c.Plain.end()});
    EXPECT_EQ(Data2Str(s), c.Text);
    TMemoryStream d;
    Str2Data(d, c.Text);
    EXPECT_EQ(std::string(d.Memory(), d.Memory() + d.GetSize()), c.Plain);
  }
  // A line break is not skipped: it counts as "/" (63).
  TMemoryStream a, b;
  // A line break decodes like "/", so both texts give the same six bytes.
  Str2Data(a, "Zm9v\nYmFy");
  Str2Data(b, "Zm9v/YmFy");
  EXPECT_EQ(BytesOf(a), BytesOf(b));
  EXPECT_EQ(a.GetSize(), 6);

  const std::string secret = "密码 text";
  // A round trip of non-ASCII text through the key-based string routines.
  EXPECT_EQ(StrDecrypt(StrEncrypt(secret, kKey), kKey), secret);
}

TEST(StoreText, ConvertsBetweenUtf8AndGb18030) {
  EXPECT_EQ(Utf8ToStoreText("新分类"), "\xD0\xC2\xB7\xD6\xC0\xE0");
  EXPECT_EQ(StoreTextToUtf8("\xD0\xC2\xB7\xD6\xC0\xE0"), "新分类");
  // An embedded zero byte passes through unchanged.
  EXPECT_EQ(Utf8ToStoreText(std::string("a\0b", 3)), std::string("a\0b", 3));
  // Characters outside GBK take four bytes and survive the round trip.
  const std::string emoji = "x\xF0\x9F\x98\x80y";
  // Two ASCII characters plus one four-byte character give 6 bytes.
  EXPECT_EQ(Utf8ToStoreText(emoji).size(), 6u);
  EXPECT_EQ(StoreTextToUtf8(Utf8ToStoreText(emoji)), emoji);
  // Damaged bytes never raise.
  EXPECT_EQ(StoreTextToUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(StoreTextToUtf8("\xD0"), "\xEF\xBF\xBD");
  // A truncated UTF-8 sequence becomes "?" on the way to store text.
  EXPECT_EQ(Utf8ToStoreText("a\xC3"), "a?");
}
