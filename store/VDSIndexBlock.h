// The index block: the tagged index stream of an album file held whole in memory, as it was read
// at open or as the last save wrote it.
#pragma once

#include <cstdint>
#include <memory>

#include "store/VDSStream.h"

// One index stream in memory: at open the tagged index is read from the file into a block in one
// go, checksummed and parsed from there; a save builds its index stream in a new block, writes
// it, and the block stays as what the album on disk holds. Items of the index refer into the
// block for the parts they do not unpack (a photo's thumbnail stream), so that what is shown,
// saved and copied of them never comes from the file again: another program may rewrite the
// file while it is open.
//
// The memory is an anonymous mapping, with transparent huge pages asked for (madvise) where the
// system offers them, so that a block of many megabytes costs few page faults; without them it
// uses ordinary pages. It grows by remapping (nothing is copied) and takes memory from the system
// only as it is written. A block is shared (std::shared_ptr): it lives as long as anything
// refers to it, and nothing writes into it once it has been handed to the items.
//
// As a stream it reads, writes and is sized as every buffer stream is (TBufferStream).
class TVDSIndexBlock : public TBufferStream, public std::enable_shared_from_this<TVDSIndexBlock> {
 public:
  // An empty block with room for Capacity bytes before it grows (address space only).
  static std::shared_ptr<TVDSIndexBlock> Make(std::int64_t Capacity);
  // Size bytes of File from Offset, read in one go, the position at 0. Null when the file holds
  // fewer bytes there; a failing read raises as the file's reads do.
  static std::shared_ptr<TVDSIndexBlock> Read(const TFileStream& File, std::int64_t Offset, std::int64_t Size);

  ~TVDSIndexBlock() override;
  TVDSIndexBlock(const TVDSIndexBlock&) = delete;
  TVDSIndexBlock& operator=(const TVDSIndexBlock&) = delete;

  using TBufferStream::Read;
  // Whether the system took the advice to back the block with huge pages.
  bool HugePages() const { return FHuge; }

 private:
  TVDSIndexBlock() = default;
  void Grow(std::int64_t Capacity) override;

  std::uint8_t* FMapping = nullptr;  // the mapping; FData is its first huge-page boundary
  std::size_t FMapped = 0;           // the mapping's length
  bool FHuge = false;
};
