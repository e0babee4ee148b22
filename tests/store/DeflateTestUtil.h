// What the chunk tests share: zlib streams made by zlib itself, and chunks made by hand from
// stored bytes as another writer made them.
#pragma once

#include <cstdint>
#include <vector>
#include <zlib.h>

#include "store/Crc1632.h"
#include "store/Datacrypt.h"
#include "store/VDSCommon.h"

// zlib's deflate of Plain with the given level, strategy and window (empty when zlib fails).
inline std::vector<std::uint8_t> ZlibDeflate(const std::vector<std::uint8_t>& Plain, int Level, int Strategy,
                                             int WindowBits = 15) {
  z_stream z{};
  if (deflateInit2(&z, Level, Z_DEFLATED, WindowBits, 8, Strategy) != Z_OK) return {};
  std::vector<std::uint8_t> out(deflateBound(&z, static_cast<uLong>(Plain.size())));
  z.next_in = const_cast<std::uint8_t*>(Plain.data());
  z.avail_in = static_cast<uInt>(Plain.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
  out.resize(done ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

// A chunk assembled by hand from stored bytes: CRC over them, then encryption when a key is
// given.
inline TMemoryStream HandMadeChunk(const std::vector<std::uint8_t>& Deflated, std::uint32_t PlainSize,
                                   const std::uint8_t* Key) {
  TMemoryStream stored;
  stored.WriteBuffer(Deflated.data(), static_cast<std::int64_t>(Deflated.size()));
  const std::uint32_t crc = DataCRC32(stored, CHUNK_CRC32_POLY);
  if (Key) DataEncrypt(stored, Key);
  std::uint8_t header[16] = {0x50, 0x01, static_cast<std::uint8_t>(Key ? 3 : 2), 0};
  PutLE32(header + 4, crc);
  PutLE32(header + 8, static_cast<std::uint32_t>(stored.GetSize()));
  PutLE32(header + 12, PlainSize);
  TMemoryStream out;
  out.WriteBuffer(header, 16);
  out.WriteBuffer(stored.Memory(), stored.GetSize());
  out.SetPosition(0);
  return out;
}
