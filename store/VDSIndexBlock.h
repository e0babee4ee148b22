// The index block: the tagged index stream of an album file held whole in memory, as it was read
// at open or as the last save wrote it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "store/VDSStream.h"

// One index stream in memory: at open the tagged index is read from the file into a block as the
// parse of it goes (bytes behind the index's end are never read), checksummed and parsed from there; a save builds its index stream in a new block, writes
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
  // A block that takes its bytes from File, from Offset on, as they are read (Read, Have), up to
  // Limit bytes; the position at 0. The file stays in use until EndLoad. A failing read of the
  // file raises as the file's reads do.
  static std::shared_ptr<TVDSIndexBlock> Load(const TFileStream& File, std::int64_t Offset, std::int64_t Limit);

  // Reads as a buffer stream does; while loading, the bytes asked for are first taken from the
  // file as far as it holds them.
  std::int64_t Read(void* Buffer, std::int64_t Count) override;
  // Whether Count bytes from the position are in the block: while loading, they are taken from
  // the file first. False when neither holds them.
  bool Have(std::int64_t Count);
  // Ends the loading: the block is the Size bytes read so far from its start (no more than were
  // read), and the memory of anything read beyond them goes back to the system.
  void EndLoad(std::int64_t Size);

  ~TVDSIndexBlock() override;
  TVDSIndexBlock(const TVDSIndexBlock&) = delete;
  TVDSIndexBlock& operator=(const TVDSIndexBlock&) = delete;

  // Whether the system took the advice to back the block with huge pages.
  bool HugePages() const { return FHuge; }

 private:
  TVDSIndexBlock() = default;
  void Grow(std::int64_t Capacity) override;

  std::uint8_t* FMapping = nullptr;  // the mapping; FData is its first huge-page boundary
  std::size_t FMapped = 0;           // the mapping's length
  bool FHuge = false;
  // While loading: the file, where the block's bytes start in it, and how many it may take.
  const TFileStream* FSource = nullptr;
  std::int64_t FSourceAt = 0;
  std::int64_t FSourceLimit = 0;
};

// Asked before a block takes memory for Capacity bytes; false refuses it, and the block fails as
// when the system refuses the memory (std::bad_alloc). Fault-injection tests set it; it is unset
// otherwise.
using TIndexBlockMemoryHook = std::function<bool(std::int64_t Capacity)>;
void SetIndexBlockMemoryHook(TIndexBlockMemoryHook Hook);
