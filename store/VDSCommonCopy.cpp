// Copying index items with their chunks between album files (Save As, album import and export).
#include <algorithm>
#include <cstring>
#include <optional>

#include "store/VDSCommon.h"

namespace {

// Clears the copy-map field on every way out.
struct TCopyMapScope {
  TVDSFile::TCopyMap*& Field;
  TCopyMapScope(TVDSFile::TCopyMap*& F, TVDSFile::TCopyMap* Map) : Field(F) { Field = Map; }
  ~TCopyMapScope() { Field = nullptr; }
};

// Whether the file holds a chunk of Size bytes (header included) at Pos: a chunk header, the
// stored size it names matching, and all of it before the file's end. (Its checksum is checked
// whenever the copy's chunk is read.)
bool ChunkInPlace(const TFileStream& File, std::uint32_t Pos, std::uint32_t Size) {
  std::uint8_t header[TVDSChunk::kHeaderSize];
  if (Size < sizeof header || std::int64_t(Pos) + Size > File.GetSize() ||
      File.ReadAt(Pos, header, sizeof header) != std::int64_t(sizeof header))
    return false;
  const std::uint16_t known = TVDSChunk::kFlagEncrypted | TVDSChunk::kFlagCompressed;
  return header[0] == 0x50 && header[1] == 0x01 && (GetLE16(header + 2) & ~known) == 0 &&
         std::uint64_t(GetLE32(header + 8)) + sizeof header == Size;
}

}  // namespace

void TVDSFile::CopyChunk(TVDSFile& Source, const TVDSIndexItemBase& Item, TVDSIndexItemBase& Copy,
                         std::int64_t& WritePos, std::uint64_t Room) {
  if (!Item.HasChunk()) return;  // categories, and photos without data
  const std::uint32_t pos = Item.GetChunkPos();
  const std::uint32_t size = Source.GetChunkSize(pos);
  if (size == 0) throw EVarnelDS(VDSMsg::AssignNoChunk);
  if (!Source.FStream) throw EVarnelDS(VDSMsg::ReadChunkError);
  // Another program may have cut the source's file or written over it since it was opened: a
  // chunk that is not where its record says, in the size it says, is not copied. The item is
  // copied without data, and counted, so that the rest of the album still reaches the copy.
  if (!ChunkInPlace(*Source.FStream, pos, size)) {
    Copy.SetChunkPos(0);
    ++FLostChunks;
    return;
  }
  if (static_cast<std::uint64_t>(WritePos) + size + Room > kLastOffset) throw EVarnelDS(VDSMsg::AlbumFull);
  FAllocator.MarkUsed(static_cast<std::uint32_t>(WritePos), size);
  Copy.SetChunkPos(static_cast<std::uint32_t>(WritePos));
  Source.FStream->SetPosition(pos);
  FStream->SetPosition(WritePos);
  try {
    FStream->CopyFrom(*Source.FStream, size);
  } catch (...) {
    // Nothing names the block yet: it is free again at once.
    FAllocator.Free(static_cast<std::uint32_t>(WritePos));
    Copy.SetChunkPos(0);
    try {
      throw;
    } catch (const EFileChangedError&) {
      throw EVarnelDS(VDSMsg::FileReplaced);
    }
  }
  WritePos += size;
}

void TVDSFile::Assign(TVDSPersistent* Source) {
  auto* src = dynamic_cast<TVDSFile*>(Source);
  if (!src || src == this) return;
  // Replacing the source's own file would take the album away from under the open document.
  if (SameFile(FFileName, src->FFileName)) throw EVarnelDS(VDSMsg::AssignSameFile);
  TCopyMap copies;
  FLostChunks = 0;
  {
    TCopyMapScope scope(FCopyMap, &copies);
    FIndex->Assign(src->FIndex.get());
  }
  // The copy is written under a private name and replaces the target only once it is complete.
  try {
    BeginNewFile();
    std::int64_t writePos = FStream->GetPosition();
    const std::int32_t count = src->FIndex->GetCount();
    for (std::int32_t i = 0; i < count; ++i) {
      TVDSIndexItemBase* item = src->FIndex->GetItem(i);
      auto found = copies.find(item);
      TVDSIndexItemBase* copy = found == copies.end() ? nullptr : found->second;
      if (copy) CopyChunk(*src, *item, *copy, writePos, 0);
      if (OnProgress) OnProgress(this, static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 100 / count), "正在复制ZVF数据……");
    }
    FHeader->SetDataEnd(static_cast<std::uint32_t>(writePos));
    Save();
  } catch (...) {
    DiscardNewFile();
    throw;
  }
}

std::int32_t TVDSFile::CopyNodeFrom(TVDSIndexTreeNode* Node) {
  TVDSIndexTree* tree = Node ? Node->Owner() : nullptr;
  TVDSFile* src = tree ? tree->Owner : nullptr;
  if (!src || src == this) return -1;
  TCopyMap copies;
  FLostChunks = 0;
  TVDSIndexItemBase* top = nullptr;
  {
    TCopyMapScope scope(FCopyMap, &copies);
    top = Node->CopyTo(FIndex.get());
  }
  // Items whose chunk is not yet copied here still carry the source's offsets.
  std::map<TVDSIndexItemBase*, bool> done;
  const std::uint32_t oldDataEnd = FHeader->DataEnd();
  // Until the save starts, the chunks copied lie behind everything the album on disk holds and
  // nothing on disk names them: a failed copy gives their blocks and their bytes back.
  bool saving = false;
  std::int64_t oldSize = -1;
  try {
    std::optional<TFileLease> lease;
    std::int64_t writePos;
    std::uint64_t room = 0;
    if (FStream && !FNewFile) {
      lease.emplace(*FStream);
      CheckWritable();
      oldSize = FStream->GetSize();
      // Behind everything the album on disk holds, its index block included: the album on disk
      // stays whole until the final save.
      writePos = std::max<std::int64_t>(FHeader->DataEnd(), FStream->GetSize());
      // The album, the copies included, stays one that its saves have room for.
      room = SaveRoom();
    } else {
      BeginNewFile();
      writePos = FStream->GetPosition();
    }
    const auto count = static_cast<std::int32_t>(copies.size());
    const std::int64_t firstPos = writePos;
    std::int32_t i = 0;
    for (auto& [item, copy] : copies) {
      CopyChunk(*src, *item, *copy, writePos, room);
      done[copy] = true;
      if (OnProgress) OnProgress(this, static_cast<std::int32_t>(static_cast<std::int64_t>(i) * 100 / count), "");
      ++i;
    }
    // The data now ends behind the last chunk copied (within 32-bit offsets: CopyChunk sees to
    // it). Without one it ends where it did; the place to start from may lie past 4 GiB then,
    // behind an index that runs past it.
    if (writePos != firstPos) FHeader->SetDataEnd(static_cast<std::uint32_t>(writePos));
    saving = true;
    Save();
  } catch (...) {
    // Take the copies out again, so that none of them names data it does not own. Copies not yet
    // given a chunk here drop the source's offsets first; the others free their blocks: at once
    // before the save started, else kept free until the next save (the album on disk may name
    // them now).
    for (auto& [item, copy] : copies) {
      if (!copy->HasChunk()) continue;
      if (!done.count(copy)) {
        copy->SetChunkPos(0);
      } else if (!saving) {
        FAllocator.Free(copy->GetChunkPos());
        copy->SetChunkPos(0);
      }
    }
    try {
      if (top) FIndex->Delete(top);
      FHeader->SetDataEnd(oldDataEnd);
      if (!saving && oldSize >= 0 && FStream && !FNewFile && FStream->GetSize() > oldSize) FStream->SetSize(oldSize);
    } catch (...) {
    }
    DiscardNewFile();
    throw;
  }
  return static_cast<std::int32_t>(copies.size());
}
