// Streams, the header object and chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "DeflateTestUtil.h"
#include "StoreTestUtil.h"
#include "store/Crc1632.h"
#include "store/Datacrypt.h"
#include "store/VDSCommon.h"

namespace {

const std::uint8_t kKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
const std::uint8_t kOtherKey[16] = {1};

std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
  return v;
}

// A saved chunk's bytes.
TMemoryStream SaveChunk(const std::vector<std::uint8_t>& Payload, const std::uint8_t* Key, bool Compress) {
  TVDSChunk c(static_cast<std::uint32_t>(Payload.size()), Key, Compress);
  if (!Payload.empty()) std::memcpy(c.Payload()->Memory(), Payload.data(), Payload.size());
  TMemoryStream out;
  const std::int32_t n = c.SaveToStream(out);
  EXPECT_EQ(n, static_cast<std::int32_t>(out.GetSize()));
  EXPECT_FALSE(c.Modified);
  out.SetPosition(0);
  return out;
}

// Photo-like bytes: a slow ramp with noise, so that deflate finds matches and literals both.
std::vector<std::uint8_t> Noisy(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 rng(3);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i / 97) + (rng() & 7));
  return v;
}

}  // namespace

TEST(Streams, MemoryStreamSizePositionAndCopy) {
  TMemoryStream s;
  s.SetPosition(4);
  s.WriteU16(0x0201);  // writing past the end fills the gap with zeros
  EXPECT_EQ(s.GetSize(), 6);
  EXPECT_EQ(s.Memory()[0], 0);
  EXPECT_EQ(s.Memory()[4], 1);
  s.SetSize(10);
  EXPECT_EQ(s.Memory()[9], 0);
  s.SetSize(3);
  EXPECT_EQ(s.GetPosition(), 3);

  TMemoryStream src;
  src.WriteBuffer("abcdef", 6);
  src.SetPosition(2);
  TMemoryStream dst;
  EXPECT_EQ(dst.CopyFrom(src, 3), 3);
  EXPECT_EQ(std::string(dst.Memory(), dst.Memory() + 3), "cde");
  EXPECT_EQ(dst.CopyFrom(src, 0), 6);  // 0 = the whole source from its start
  EXPECT_EQ(dst.GetSize(), 9);
  src.SetPosition(5);
  EXPECT_THROW(dst.CopyFrom(src, 1000000000), EReadError);  // never grows beyond what exists
  EXPECT_LT(dst.GetSize(), 100);
  std::uint8_t b[4];
  src.SetPosition(4);
  EXPECT_THROW(src.ReadBuffer(b, 4), EReadError);
}

TEST(Streams, FileStreamIsExclusiveAndCreateCutsOnlyWhenLocked) {
  TTempDir dir;
  const std::string name = dir.File("a.bin");
  {
    TFileStream f(name, TFileStream::fmCreate);
    f.WriteBuffer("hello", 5);
    EXPECT_THROW(TFileStream(name, TFileStream::fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(name, TFileStream::fmCreate), EFOpenError);
  }
  EXPECT_EQ(ReadAll(name).size(), 5u);  // the refused create did not empty it
  {
    TFileStream f(name, TFileStream::fmOpenRead);
    EXPECT_EQ(f.GetSize(), 5);
    EXPECT_THROW(f.WriteBuffer("x", 1), EWriteError);
  }
  EXPECT_THROW(TFileStream(dir.File("missing"), TFileStream::fmOpenRead), EFOpenError);
  EXPECT_FALSE(FileExists(dir.File("")));
  EXPECT_TRUE(FileExists(name));
}

// Another program's write between two of the stream's own changes is seen before the second:
// it is refused, and so is every later change, also once the file is put back as it was. A
// change of attributes alone is no write; one that leaves them as they were shows only in the
// change time and counts unless the owner's content check passes it.
TEST(Streams, AFileChangedElsewhereIsNotWrittenAgain) {
  TTempDir dir;
  const std::string name = dir.File("a.bin");
  TFileStream f(name, TFileStream::fmCreate);
  f.WriteBuffer("hello", 5);
  EXPECT_FALSE(f.ChangedElsewhere());
  ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
  ASSERT_EQ(::link(name.c_str(), dir.File("b.bin").c_str()), 0);
  EXPECT_FALSE(f.ChangedElsewhere());
  f.WriteBuffer("!", 1);
  bool passes = true;
  f.SetContentCheck([&] { return passes; });
  ASSERT_EQ(::chmod(name.c_str(), 0600), 0);  // the same mode
  EXPECT_FALSE(f.ChangedElsewhere());
  f.SetSize(6);
  passes = false;
  ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
  EXPECT_TRUE(f.ChangedElsewhere());

  TFileStream g(dir.File("c.bin"), TFileStream::fmCreate);
  g.WriteBuffer("hello", 5);
  const auto bytes = ReadAll(dir.File("c.bin"));
  WriteAll(dir.File("c.bin"), {'o', 't', 'h', 'e', 'r', '!'});
  EXPECT_THROW(g.WriteBuffer("x", 1), EFileChangedError);
  WriteAll(dir.File("c.bin"), bytes);
  EXPECT_TRUE(g.ChangedElsewhere());
  EXPECT_THROW(g.SetSize(2), EFileChangedError);
  EXPECT_THROW(g.Sync(), EFileChangedError);
  EXPECT_EQ(ReadAll(dir.File("c.bin")), bytes);
}

TEST(Header, FieldsEventsAndShortLoads) {
  TVDSHeaderBase h;
  TMemoryStream out;
  h.SaveToStream(out);  // never initialised: 12 zero bytes
  EXPECT_EQ(std::vector<std::uint8_t>(out.Memory(), out.Memory() + 12), std::vector<std::uint8_t>(12, 0));

  int events = 0;
  h.OnChange = [&](TVDSPersistent*) { ++events; };
  h.Init();
  EXPECT_EQ(h.Signature(), "VQZV");
  EXPECT_EQ(h.Version(), 0x0101);
  EXPECT_EQ(h.DataEnd(), 12u);
  EXPECT_EQ(events, 0);
  h.SetDataEnd(12);
  EXPECT_EQ(events, 0);
  EXPECT_FALSE(h.Modified);
  h.SetDataEnd(40);
  EXPECT_EQ(events, 1);
  EXPECT_TRUE(h.Modified);

  // A reserved word from a file survives Init; a short read is padded with zeros.
  TMemoryStream in;
  in.WriteBuffer("XXXX\x02\x01\x34\x12\x99", 9);
  in.SetPosition(0);
  EXPECT_EQ(h.LoadFromStream(in), 12);
  EXPECT_EQ(h.Reserved(), 0x1234);
  EXPECT_EQ(h.DataEnd(), 0x99u);
  EXPECT_FALSE(h.Modified);
  h.Init();
  EXPECT_EQ(h.Reserved(), 0x1234);

  // Assign from something that is not a header copies only the flag.
  TVDSChunk notHeader(1, nullptr, false);
  h.Assign(&notHeader);
  EXPECT_TRUE(h.Modified);
  EXPECT_EQ(h.DataEnd(), 12u);
}

TEST(Chunk, RoundTripsEveryVariant) {
  struct TCase {
    std::size_t Size;
    const std::uint8_t* Key;
    bool Compress;
  } cases[] = {{0, nullptr, false}, {0, kKey, true},      {1, nullptr, false}, {9, kKey, false},
               {100, kKey, true},   {100000, nullptr, true}, {100000, kKey, false}};
  for (auto& c : cases) {
    const auto payload = Pattern(c.Size);
    TMemoryStream stored = SaveChunk(payload, c.Key, c.Compress);
    TVDSChunk in(0, c.Key, false);
    SCOPED_TRACE(c.Size);
    SCOPED_TRACE(c.Compress);
    EXPECT_EQ(in.LoadFromStream(stored), static_cast<std::int32_t>(stored.GetSize()));
    EXPECT_EQ(in.Flags(), (c.Key ? 1 : 0) | (c.Compress ? 2 : 0));
    EXPECT_EQ(in.UncompressedSize(), c.Size);
    EXPECT_EQ(in.StoredSize() + 16, stored.GetSize());
    ASSERT_NE(in.Payload(), nullptr);
    EXPECT_EQ(in.Payload()->GetPosition(), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(in.Payload()->Memory(), in.Payload()->Memory() + in.Payload()->GetSize()), payload);
    if (c.Key && !c.Compress) {
      EXPECT_EQ(in.StoredSize(), (c.Size + 7) / 8 * 8 + 4);
    }
  }
  // An empty plain chunk is the bare header with CRC 0.
  TMemoryStream empty = SaveChunk({}, nullptr, false);
  EXPECT_EQ(empty.GetSize(), 16);
  EXPECT_EQ(empty.Memory()[0], 0x50);
  EXPECT_EQ(empty.Memory()[1], 0x01);
  for (int i = 2; i < 16; ++i) EXPECT_EQ(empty.Memory()[i], 0) << i;
}

TEST(Chunk, RefusesDamagedOrWronglyKeyedData) {
  const auto payload = Pattern(500);
  auto load = [](TMemoryStream& s, const std::uint8_t* key) {
    s.SetPosition(0);
    TVDSChunk c(0, key, false);
    std::string err = ErrorOf([&] { c.LoadFromStream(s); });
    if (!err.empty()) {
      EXPECT_EQ(c.Payload(), nullptr) << err;  // a failed load leaves no payload
    }
    return err;
  };
  {
    TMemoryStream s = SaveChunk(payload, kKey, true);
    EXPECT_EQ(load(s, kOtherKey), "数据已经损坏！");
    EXPECT_EQ(load(s, nullptr), VDSMsg::NoChunkKey);
  }
  {
    TMemoryStream s = SaveChunk(payload, nullptr, false);
    s.Memory()[100] ^= 1;
    EXPECT_EQ(load(s, nullptr), "数据已经损坏！");
  }
  {
    TMemoryStream s = SaveChunk(payload, nullptr, false);
    s.SetSize(s.GetSize() - 1);  // stored bytes cut short
    EXPECT_EQ(load(s, nullptr), "数据已经损坏！");
  }
  {
    TMemoryStream s = SaveChunk(payload, nullptr, false);
    s.Memory()[11] = 0x7F;  // StoredSize far beyond the stream: no huge allocation
    EXPECT_EQ(load(s, nullptr), "数据已经损坏！");
  }
  for (std::uint32_t wrong : {499u, 501u, 0xFFFFFFF0u}) {
    TMemoryStream s = SaveChunk(payload, nullptr, true);
    std::memcpy(s.Memory() + 12, &wrong, 4);  // UncompressedSize is not covered by the CRC
    EXPECT_EQ(load(s, nullptr), "数据已经损坏！") << wrong;
  }
  // Whatever does not carry a chunk header fails like a bad checksum: a wrong signature, an
  // unknown flag bit, and a hole of zeros where the file lost its data (an empty payload by its
  // sizes and checksum).
  struct TCase {
    const char* Name;
    std::function<void(TMemoryStream&)> Damage;
  } cases[] = {
      {"signature", [](TMemoryStream& s) { s.Memory()[0] = 'X'; }},
      {"signature version", [](TMemoryStream& s) { s.Memory()[1] = 0x02; }},
      {"unknown flag", [](TMemoryStream& s) { s.Memory()[2] |= 0x04; }},
      {"high flag", [](TMemoryStream& s) { s.Memory()[3] = 0x80; }},
      {"zero-filled", [](TMemoryStream& s) { std::memset(s.Memory(), 0, static_cast<std::size_t>(s.GetSize())); }},
  };
  for (const auto& c : cases) {
    TMemoryStream s = SaveChunk(payload, nullptr, false);
    c.Damage(s);
    EXPECT_EQ(load(s, nullptr), "数据已经损坏！") << c.Name;
  }
}

// Chunks written now are plain zlib streams at the default level (large ones deflated in
// pieces on several threads), and every stream zlib wrote (the chunks of older albums, and
// other levels and strategies) still loads.
TEST(Chunk, CompressedChunksReadBothWaysWithZlib) {
  for (std::size_t size : {0u, 1u, 100u, 70000u, 1u << 18, (9u << 20) + 3u}) {
    const auto plain = Noisy(size);
    for (const std::uint8_t* key : {static_cast<const std::uint8_t*>(nullptr), kKey}) {
      SCOPED_TRACE(size);
      SCOPED_TRACE(key != nullptr);
      // Ours, read by zlib.
      TMemoryStream saved = SaveChunk(plain, key, true);
      TMemoryStream stored;
      stored.WriteBuffer(saved.Memory() + 16, saved.GetSize() - 16);
      if (key) DataDecrypt(stored, key);
      ASSERT_GE(stored.GetSize(), 2);
      EXPECT_EQ(stored.Memory()[0], 0x78);  // deflate, 32 KiB window
      EXPECT_EQ(stored.Memory()[1], 0x9C);  // the default level
      std::vector<std::uint8_t> back(size + 1);
      uLongf backSize = static_cast<uLongf>(back.size());
      ASSERT_EQ(uncompress(back.data(), &backSize, stored.Memory(), static_cast<uLong>(stored.GetSize())), Z_OK);
      back.resize(backSize);
      EXPECT_EQ(back, plain);

      if (size > (1u << 18)) {
        // Deflated in pieces on threads (what a large payload gets on an idle machine), read by
        // zlib and by us.
        TMemoryStream pieces;
        DeflatePayload(plain.data(), size, pieces, 3);
        back.assign(size + 1, 0);
        backSize = static_cast<uLongf>(back.size());
        ASSERT_EQ(uncompress(back.data(), &backSize, pieces.Memory(), static_cast<uLong>(pieces.GetSize())), Z_OK);
        back.resize(backSize);
        EXPECT_EQ(back, plain);
        TMemoryStream chunk = HandMadeChunk({pieces.Memory(), pieces.Memory() + pieces.GetSize()},
                                            static_cast<std::uint32_t>(size), key);
        TVDSChunk in(0, key, false);
        ASSERT_NO_THROW(in.LoadFromStream(chunk));
        EXPECT_EQ(std::vector<std::uint8_t>(in.Payload()->Memory(), in.Payload()->Memory() + in.Payload()->GetSize()), plain);
        continue;  // zlib's writers below need no more than the smaller sizes
      }
      // zlib's, read by us.
      struct TWriter {
        int Level, Strategy;
      } writers[] = {{Z_DEFAULT_COMPRESSION, Z_DEFAULT_STRATEGY}, {0, Z_DEFAULT_STRATEGY}, {1, Z_DEFAULT_STRATEGY},
                     {9, Z_DEFAULT_STRATEGY}, {6, Z_FILTERED}, {6, Z_HUFFMAN_ONLY}, {6, Z_RLE}, {6, Z_FIXED}};
      for (const TWriter& w : writers) {
        TMemoryStream old = HandMadeChunk(ZlibDeflate(plain, w.Level, w.Strategy), static_cast<std::uint32_t>(size), key);
        TVDSChunk in(0, key, false);
        ASSERT_NO_THROW(in.LoadFromStream(old)) << w.Level << " " << w.Strategy;
        EXPECT_EQ(std::vector<std::uint8_t>(in.Payload()->Memory(), in.Payload()->Memory() + in.Payload()->GetSize()), plain)
            << w.Level << " " << w.Strategy;
      }
    }
  }
}

// A stream that passes the checksum but is not valid deflate data, or ends short of its claimed
// size, is damaged data for both libraries.
TEST(Chunk, DamagedDeflateDataIsRefused) {
  const auto plain = Noisy(5000);
  auto load = [](TMemoryStream s) {
    TVDSChunk c(0, nullptr, false);
    return ErrorOf([&] { c.LoadFromStream(s); });
  };
  auto deflated = ZlibDeflate(plain, 6, Z_DEFAULT_STRATEGY);
  auto flipped = deflated;
  flipped[flipped.size() / 2] ^= 0x55;
  EXPECT_EQ(load(HandMadeChunk(flipped, 5000, nullptr)), "数据已经损坏！");
  auto cut = deflated;
  cut.resize(cut.size() - 10);
  EXPECT_EQ(load(HandMadeChunk(cut, 5000, nullptr)), "数据已经损坏！");
  auto badSum = deflated;
  badSum.back() ^= 1;  // the Adler-32 at the stream's end
  EXPECT_EQ(load(HandMadeChunk(badSum, 5000, nullptr)), "数据已经损坏！");
  EXPECT_EQ(load(HandMadeChunk({0x78, 0x9C}, 0, nullptr)), "数据已经损坏！");
}

TEST(Chunk, LoadingTwiceRaisesAndKeepsTheData) {
  TMemoryStream s = SaveChunk(Pattern(10), nullptr, false);
  TVDSChunk c(0, nullptr, false);
  c.LoadFromStream(s);
  s.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { c.LoadFromStream(s); }), "已有数据！");
  EXPECT_EQ(c.Payload()->GetSize(), 10);
  TVDSChunk fresh(5, nullptr, false);
  EXPECT_TRUE(fresh.Modified);
  EXPECT_FALSE(TVDSChunk(0, nullptr, false).Modified);
}
