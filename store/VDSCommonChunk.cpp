// Chunks: one stored block of an album file.
#include <algorithm>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <vector>
#include <zlib.h>

#include "plugins/Vpluginscomm.h"
#include "store/Crc1632.h"
#include "store/Datacrypt.h"
#include "store/VDSCommon.h"
#include "store/VDSInflate.h"
#include "store/VDSThreads.h"

namespace {

// Deflate never shrinks data by more than about 1032 to 1; a larger claimed size can only come
// from a damaged header.
constexpr std::uint64_t kMaxInflateRatio = 1032;
// The largest payload a compressed chunk holds: the file of a picture at the picture size
// limit, four bytes a pixel (a 32-bit bitmap), with room for its headers, palette and
// metadata. A chunk that claims more is damaged and is not inflated.
constexpr std::uint64_t kMaxPayload = static_cast<std::uint64_t>(VBitmapMaxPixels) * 4 + (16u << 20);
constexpr std::uint32_t kReadPiece = 256 * 1024;

// zlib's default compression level, which libdeflate's levels match.
constexpr int kDefaultLevel = 6;

struct TCompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct TDecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One compressor and one decompressor per thread, kept for the thread's life (the compressor
// holds several hundred kilobytes of tables).
libdeflate_compressor& Compressor() {
  thread_local std::unique_ptr<libdeflate_compressor, TCompressorFree> c;
  if (!c) c.reset(libdeflate_alloc_compressor(kDefaultLevel));
  if (!c) throw std::bad_alloc();
  return *c;
}

libdeflate_decompressor& Decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, TDecompressorFree> d;
  if (!d) d.reset(libdeflate_alloc_decompressor());
  if (!d) throw std::bad_alloc();
  return *d;
}

// Payloads of at least this size are deflated in pieces of at least kMinDeflatePiece, a few
// per thread, with at least kMinDeflateCores cores to run on.
constexpr std::size_t kMinPiecesPayload = 4u << 20;
constexpr std::size_t kMinDeflatePiece = 1u << 20;
constexpr unsigned kMinDeflateCores = 4;
constexpr unsigned kMaxDeflateThreads = 8;
constexpr unsigned kPiecesPerThread = 3;

unsigned DeflateThreads() { return WorkerThreads(kMaxDeflateThreads); }

}  // namespace

unsigned DeflatePieces(std::size_t Size) {
  // zlib on one core deflates at about half libdeflate's speed: two threads lose, four or more
  // win by far, on a quiet machine and on a busy one alike. A few pieces per thread, taken in
  // turn: a thread the system holds back then delays only a small piece.
  const unsigned threads = WorkerThreads(kMaxDeflateThreads, kMinDeflateCores);
  if (threads < 2 || Size < kMinPiecesPayload) return 1;
  return static_cast<unsigned>(std::min<std::size_t>(Size / kMinDeflatePiece, threads * kPiecesPerThread));
}

// Small payloads, or few cores: libdeflate on this thread. Otherwise the payload is cut
// into pieces deflated by zlib at the same level on a few threads, without shared
// history: each piece but the last ends with a sync flush (an empty stored block that brings it
// to a byte boundary), the last with the final block, so that together they form one deflate
// stream behind the zlib header, with the Adler-32 of the whole payload after it. (libdeflate
// cannot end a piece without ending the stream.)
void DeflatePayload(const std::uint8_t* In, std::size_t Size, TMemoryStream& Out, unsigned Pieces) {
  const unsigned pieces = std::max(1u, std::min<unsigned>(Pieces ? Pieces : DeflatePieces(Size),
                                                          static_cast<unsigned>(std::max<std::size_t>(Size, 1))));
  const std::uint8_t none = 0;
  if (pieces <= 1) {
    libdeflate_compressor& c = Compressor();
    const std::size_t bound = libdeflate_zlib_compress_bound(&c, Size);
    Out.SetSize(static_cast<std::int64_t>(bound));
    const std::size_t made = libdeflate_zlib_compress(&c, Size ? In : &none, Size, Out.Memory(), bound);
    if (made == 0) throw EVarnelDS("Compress error: output larger than its bound");
    Out.SetSize(static_cast<std::int64_t>(made));
    return;
  }
  struct TPiece {
    std::size_t From, Size;
    std::vector<std::uint8_t> Deflated;
    uLong Adler = 0;
    bool Done = false;
  };
  std::vector<TPiece> parts(pieces);
  const std::size_t per = (Size + pieces - 1) / pieces;
  for (unsigned i = 0; i < pieces; ++i) {
    parts[i].From = i * per;
    parts[i].Size = std::min(per, Size - parts[i].From);
  }
  RunJobs(DeflateThreads(), pieces, [&](unsigned i) {
    TPiece& p = parts[i];
    const bool last = i + 1 == pieces;
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
    p.Deflated.resize(deflateBound(&z, static_cast<uLong>(p.Size)) + 64);  // room for the flush as well
    z.next_in = const_cast<std::uint8_t*>(In + p.From);
    z.avail_in = static_cast<uInt>(p.Size);
    z.next_out = p.Deflated.data();
    z.avail_out = static_cast<uInt>(p.Deflated.size());
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    p.Done = (last ? rc == Z_STREAM_END : rc == Z_OK) && z.avail_in == 0 && z.avail_out > 0;
    p.Deflated.resize(z.total_out);
    deflateEnd(&z);
    p.Adler = adler32(adler32(0, nullptr, 0), In + p.From, static_cast<uInt>(p.Size));
  });
  std::size_t total = 2 + 4;
  uLong adler = adler32(0, nullptr, 0);
  for (const TPiece& p : parts) {
    if (!p.Done) throw EVarnelDS("Compress error: deflate failed");
    total += p.Deflated.size();
    adler = adler32_combine(adler, p.Adler, static_cast<z_off_t>(p.Size));
  }
  Out.SetSize(0);
  Out.SetPosition(0);
  Out.SetCapacity(static_cast<std::int64_t>(total));
  const std::uint8_t header[2] = {0x78, 0x9C};  // deflate with a 32 KiB window, default level
  Out.WriteBuffer(header, 2);
  for (const TPiece& p : parts) Out.WriteBuffer(p.Deflated.data(), static_cast<std::int64_t>(p.Deflated.size()));
  std::uint8_t trailer[4];
  for (int b = 0; b < 4; ++b) trailer[b] = static_cast<std::uint8_t>(adler >> (24 - 8 * b));  // big-endian
  Out.WriteBuffer(trailer, 4);
}

namespace {

// Inflates a zlib stream into exactly Size bytes at Out. A large payload is first tried on
// several threads, which only accept a stream that is whole and checks out; otherwise libdeflate
// reads every well-formed stream, and whatever it refuses is handed to zlib, which read every
// chunk written before and so stays the judge of the rest. True when the stream ends and yields
// exactly Size bytes.
bool InflateChunk(const std::uint8_t* In, std::size_t InSize, std::uint8_t* Out, std::uint32_t Size) {
  const unsigned threads = InflateThreads(Size);
  if (threads > 1 && InflateParallel(In, InSize, Out, Size, threads)) return true;
  std::uint8_t none = 0;  // both libraries want output and input pointers even for no bytes
  if (!Out) Out = &none;
  if (!In) In = &none;
  if (libdeflate_zlib_decompress(&Decompressor(), In, InSize, Out, Size, nullptr) == LIBDEFLATE_SUCCESS) return true;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<std::uint8_t*>(In);
  z.avail_in = static_cast<uInt>(InSize);
  z.next_out = Out;
  z.avail_out = Size;
  const int rc = inflate(&z, Z_FINISH);
  const bool whole = rc == Z_STREAM_END && z.total_out == Size;
  inflateEnd(&z);
  return whole;
}

}  // namespace

TVDSChunk::TVDSChunk(std::uint32_t Size, const std::uint8_t* Key, bool Compress)
    : FCompress(Compress), FKey(Key), FPayload(std::make_unique<TMemoryStream>()) {
  std::memset(FHeader, 0, sizeof FHeader);
  if (Size > 0) {
    FPayload->SetSize(Size);
    Changed();
  }
}

TVDSChunk::~TVDSChunk() = default;

void TVDSChunk::Clear() {
  Modified = false;
  FPayload.reset();
  std::memset(FHeader, 0, sizeof FHeader);
}

std::uint16_t TVDSChunk::Flags() const { return GetLE16(FHeader + 2); }
std::uint32_t TVDSChunk::Crc() const { return GetLE32(FHeader + 4); }
std::uint32_t TVDSChunk::StoredSize() const { return GetLE32(FHeader + 8); }
std::uint32_t TVDSChunk::UncompressedSize() const { return GetLE32(FHeader + 12); }
std::uint64_t TVDSChunk::MaxPayload() { return kMaxPayload; }

std::int32_t TVDSChunk::SaveToStream(TStream& Stream) {
  TMemoryStream empty;
  TMemoryStream& payload = FPayload ? *FPayload : empty;
  const std::int64_t plainSize = payload.GetSize();
  if (plainSize > 0xFFFFFFFFll) throw EVarnelDS(VDSMsg::AlbumFull);
  std::uint16_t flags = 0;
  if (FCompress) flags |= kFlagCompressed;
  if (FKey) flags |= kFlagEncrypted;

  TMemoryStream stored;
  if (FCompress) {
    DeflatePayload(payload.Memory(), static_cast<std::size_t>(plainSize), stored);
  } else {
    stored.WriteBuffer(payload.Memory(), plainSize);
  }
  const std::uint32_t crc = DataCRC32(stored, CHUNK_CRC32_POLY);
  if (FKey) DataEncrypt(stored, FKey);
  if (stored.GetSize() > 0xFFFFFFFFll - kHeaderSize) throw EVarnelDS(VDSMsg::AlbumFull);
  const auto storedSize = static_cast<std::uint32_t>(stored.GetSize());

  FHeader[0] = 0x50;
  FHeader[1] = 0x01;
  PutLE16(FHeader + 2, flags);
  PutLE32(FHeader + 4, crc);
  PutLE32(FHeader + 8, storedSize);
  PutLE32(FHeader + 12, static_cast<std::uint32_t>(plainSize));
  Stream.WriteBuffer(FHeader, kHeaderSize);
  Stream.WriteBuffer(stored.Memory(), storedSize);
  Modified = false;
  return static_cast<std::int32_t>(kHeaderSize + storedSize);
}

std::int32_t TVDSChunk::LoadFromStream(TStream& Stream) {
  if (FPayload && FPayload->GetSize() > 0) throw EVarnelDS(VDSMsg::HasData);
  Clear();
  if (Stream.Read(FHeader, kHeaderSize) != kHeaderSize) throw EVarnelDS(VDSMsg::DataDamaged);
  // Anything but a chunk header (a hole of zeros where the file lost its data, say) is damage.
  if (FHeader[0] != 0x50 || FHeader[1] != 0x01 || (Flags() & ~(kFlagEncrypted | kFlagCompressed)) != 0)
    throw EVarnelDS(VDSMsg::DataDamaged);
  const std::uint32_t storedSize = StoredSize();
  // A size beyond the end of the stream is damaged data; never allocate what it claims.
  if (storedSize > Stream.Remaining()) throw EVarnelDS(VDSMsg::DataDamaged);
  const std::uint16_t flags = Flags();
  if ((flags & kFlagEncrypted) && !FKey) throw EVarnelDS(VDSMsg::NoChunkKey);
  auto stored = std::make_unique<TMemoryStream>();
  stored->SetCapacity(storedSize);
  std::uint32_t crc = 0;
  // Plain bytes are checksummed piece by piece while they are still in the cache.
  for (std::uint32_t done = 0; done < storedSize;) {
    const std::uint32_t n = std::min<std::uint32_t>(storedSize - done, kReadPiece);
    stored->CopyFrom(Stream, n);
    if (!(flags & kFlagEncrypted)) crc = BufCRC32(stored->Memory() + done, n, CHUNK_CRC32_POLY, crc);
    done += n;
  }
  if (flags & kFlagEncrypted) {
    DataDecrypt(*stored, FKey);
    crc = DataCRC32(*stored, CHUNK_CRC32_POLY);
  }
  if (crc != Crc()) throw EVarnelDS(VDSMsg::DataDamaged);
  if (flags & kFlagCompressed) {
    const std::uint32_t plainSize = UncompressedSize();
    if (plainSize > kMaxPayload || plainSize > (static_cast<std::uint64_t>(stored->GetSize()) + 16) * kMaxInflateRatio)
      throw EVarnelDS(VDSMsg::DataDamaged);
    // The claimed size is not trusted with memory: the buffer is not filled in advance, so only
    // what the stream really yields is taken, and a stream that ends early is refused without
    // the rest ever being touched.
    auto plain = std::make_unique<TMemoryStream>();
    plain->SetSizeUnfilled(plainSize);
    if (!InflateChunk(stored->Memory(), static_cast<std::size_t>(stored->GetSize()), plain->Memory(), plainSize))
      throw EVarnelDS(VDSMsg::DataDamaged);
    stored = std::move(plain);
  }
  stored->SetPosition(0);
  FPayload = std::move(stored);
  return static_cast<std::int32_t>(kHeaderSize + storedSize);
}

namespace {

// The plain length of a stored chunk's bytes (after decryption), with the layout checks of
// DataDecrypt.
std::uint32_t PlainStoredSize(const std::uint8_t* Old, std::size_t Size, const std::uint8_t* OldKey) {
  if (Size < TVDSChunk::kHeaderSize) throw EVarnelDS(VDSMsg::DataDamaged);
  const std::uint32_t stored = GetLE32(Old + 8);
  if (stored > Size - TVDSChunk::kHeaderSize) throw EVarnelDS(VDSMsg::DataDamaged);
  if (!(GetLE16(Old + 2) & TVDSChunk::kFlagEncrypted)) return stored;
  if (!OldKey) throw EVarnelDS(VDSMsg::NoChunkKey);
  if (stored < 4 || (stored - 4) % 8 != 0) throw Exception("Invalid data size!");
  const std::uint32_t n = GetLE32(Old + TVDSChunk::kHeaderSize + stored - 4);
  if (n > stored - 4) throw Exception("Invalid data size!");
  return n;
}

std::uint64_t EncryptedSize(std::uint64_t n) { return (n + 7) / 8 * 8 + 4; }

}  // namespace

std::uint32_t TVDSChunk::RekeyedSize(const std::uint8_t* Old, std::size_t Size, const std::uint8_t* OldKey,
                                     const std::uint8_t* NewKey) {
  const std::uint64_t n = PlainStoredSize(Old, Size, OldKey);
  const std::uint64_t stored = NewKey ? EncryptedSize(n) : n;
  if (stored > 0xFFFFFFFFull - kHeaderSize) throw EVarnelDS(VDSMsg::AlbumFull);
  return static_cast<std::uint32_t>(kHeaderSize + stored);
}

void TVDSChunk::Rekey(const std::uint8_t* Old, std::size_t Size, const std::uint8_t* OldKey, const std::uint8_t* NewKey,
                      std::uint8_t* Out) {
  const std::uint32_t n = PlainStoredSize(Old, Size, OldKey);
  const std::uint16_t flags = GetLE16(Old + 2);
  const std::uint8_t* in = Old + kHeaderSize;
  std::uint8_t* plain = Out + kHeaderSize;
  // The plain bytes go straight to their place in Out (where they already are when Out is Old);
  // each block decrypts on its own, so only the blocks that hold the n bytes are needed, the
  // last one through a scratch block when Out has no room for its padding.
  if (flags & kFlagEncrypted) {
    const std::size_t whole = n / 8 * 8;
    if (plain != in) std::memcpy(plain, in, whole);
    TeaDecryptBlocks(plain, whole, OldKey, TTeaPath::Best, 1);
    if (n > whole) {
      std::uint8_t last[8];
      std::memcpy(last, in + whole, 8);
      TeaDecryptBlocks(last, 8, OldKey, TTeaPath::Best, 1);
      std::memcpy(plain + whole, last, n - whole);
    }
  } else if (plain != in) {
    std::memcpy(plain, in, n);
  }
  const std::uint32_t crc = GetLE32(Old + 4);
  if (BufCRC32(plain, n, CHUNK_CRC32_POLY) != crc) throw EVarnelDS(VDSMsg::DataDamaged);
  std::uint32_t stored = n;
  if (NewKey) {
    const std::size_t padded = (std::size_t(n) + 7) / 8 * 8;
    std::memset(plain + n, 0, padded - n);
    TeaEncryptBlocks(plain, padded, NewKey, TTeaPath::Best, 1);
    PutLE32(plain + padded, n);
    stored = static_cast<std::uint32_t>(padded + 4);
  }
  // As SaveToStream writes it: the signature, the flags of what the bytes are now, the same
  // checksum (it covers the bytes before encryption) and the payload's size.
  const bool compressed = (flags & kFlagCompressed) != 0;
  Out[0] = 0x50;
  Out[1] = 0x01;
  PutLE16(Out + 2, static_cast<std::uint16_t>((compressed ? kFlagCompressed : 0) | (NewKey ? kFlagEncrypted : 0)));
  PutLE32(Out + 4, crc);
  PutLE32(Out + 8, stored);
  PutLE32(Out + 12, compressed ? GetLE32(Old + 12) : n);
}
