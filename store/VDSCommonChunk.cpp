// Chunks: one stored block of an album file.
#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "store/Crc1632.h"
#include "store/Datacrypt.h"
#include "store/VDSCommon.h"

namespace {

// Deflate never shrinks data by more than about 1032 to 1; a larger claimed size can only come
// from a damaged header.
constexpr std::uint64_t kMaxInflateRatio = 1032;
constexpr std::uint32_t kReadPiece = 256 * 1024;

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

std::int32_t TVDSChunk::SaveToStream(TStream& Stream) {
  TMemoryStream empty;
  TMemoryStream& payload = FPayload ? *FPayload : empty;
  const std::int64_t plainSize = payload.GetSize();
  if (plainSize > 0xFFFFFFFFll) throw EVarnelDS(VDSMsg::AllocatorError);
  std::uint16_t flags = 0;
  if (FCompress) flags |= kFlagCompressed;
  if (FKey) flags |= kFlagEncrypted;

  TMemoryStream stored;
  if (FCompress) {
    uLongf bound = compressBound(static_cast<uLong>(plainSize));
    stored.SetSize(static_cast<std::int64_t>(bound));
    int rc = compress2(stored.Memory(), &bound, payload.Memory(), static_cast<uLong>(plainSize), Z_DEFAULT_COMPRESSION);
    if (rc != Z_OK) throw EVarnelDS(std::string("Compress error: ") + zError(rc));
    stored.SetSize(static_cast<std::int64_t>(bound));
  } else {
    stored.WriteBuffer(payload.Memory(), plainSize);
  }
  const std::uint32_t crc = DataCRC32(stored, CHUNK_CRC32_POLY);
  if (FKey) DataEncrypt(stored, FKey);
  if (stored.GetSize() > 0xFFFFFFFFll - kHeaderSize) throw EVarnelDS(VDSMsg::AllocatorError);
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
    if (plainSize > (static_cast<std::uint64_t>(stored->GetSize()) + 16) * kMaxInflateRatio)
      throw EVarnelDS(VDSMsg::DataDamaged);
    auto plain = std::make_unique<TMemoryStream>();
    plain->SetSize(plainSize);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EVarnelDS(VDSMsg::DataDamaged);
    z.next_in = stored->Memory();
    z.avail_in = static_cast<uInt>(stored->GetSize());
    std::uint8_t none = 0;  // zlib wants an output pointer even for an empty payload
    z.next_out = plainSize ? plain->Memory() : &none;
    z.avail_out = plainSize;
    int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.total_out == plainSize;
    inflateEnd(&z);
    if (!whole) throw EVarnelDS(VDSMsg::DataDamaged);
    stored = std::move(plain);
  }
  stored->SetPosition(0);
  FPayload = std::move(stored);
  return static_cast<std::int32_t>(kHeaderSize + storedSize);
}
