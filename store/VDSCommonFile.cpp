// The album file: opening, saving and single chunks.
#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <new>
#include <optional>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "store/VDSCommon.h"

namespace {
constexpr char kIndexTag[4] = {'V', 'D', 'S', 'I'};
const std::string kSignature = "VQZV";
constexpr std::size_t kCheckPiece = 1 << 20;

std::uint32_t Crc(const void* Data, std::size_t Size, std::uint32_t Start = 0) {
  return static_cast<std::uint32_t>(::crc32_z(Start, static_cast<const Bytef*>(Data), Size));
}

// The CRC-32 of Size bytes of the file from At, read through a small buffer; false when the file
// holds fewer.
bool FileRangeCrc(const TFileStream& File, std::int64_t At, std::uint64_t Size, std::uint32_t& Result) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(Size, kCheckPiece)));
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < Size;) {
    const auto n = static_cast<std::int64_t>(std::min<std::uint64_t>(Size - done, piece.size()));
    if (File.ReadAt(At + static_cast<std::int64_t>(done), piece.data(), n) != n) return false;
    crc = Crc(piece.data(), static_cast<std::size_t>(n), crc);
    done += static_cast<std::uint64_t>(n);
  }
  Result = crc;
  return true;
}

// Once an open or a save has gone through: what a killed Save As to the name left behind goes.
// A failure here (memory refused) is no failure of the open or save.
void RemoveLeftoversAfter(const std::string& FileName) noexcept {
  try {
    TFileStream::RemoveLeftovers(ResolveLink(FileName), kSignature);
  } catch (...) {
  }
}
}  // namespace

// The program keeps freed memory for its own reuse (VKeepFreedMemory); the trim hands the free
// pages of every heap back to the system.
void ReleaseFreedMemory() noexcept { ::malloc_trim(0); }

TVDSFile::TVDSFile(TVDSHeaderBase* Header, TVDSIndexBase* Index) : FHeader(Header), FIndex(Index) {
  if (FIndex) FIndex->Owner = this;
  AttachEvents();
}

TVDSFile::~TVDSFile() {
  DetachEvents();
  DiscardNewFile();
  FStream.reset();
  FIndex.reset();
  FHeader.reset();
  ReleaseFreedMemory();
}

void TVDSFile::AttachEvents() {
  if (FHeader) FHeader->OnChange = [this](TVDSPersistent* s) { ChildChanged(s); };
  if (FIndex) FIndex->OnChange = [this](TVDSPersistent* s) { ChildChanged(s); };
}

void TVDSFile::DetachEvents() {
  if (FHeader) FHeader->OnChange = nullptr;
  if (FIndex) FIndex->OnChange = nullptr;
}

void TVDSFile::ChildChanged(TVDSPersistent*) {
  if (!Modified) Changed();
}

void TVDSFile::Clear() {
  // The album is closed: its file is let go.
  DiscardNewFile();
  FStream.reset();
  FAllocator.Clear();
  FDiskIndexUnkept = false;
  FIndexMeasured = 0;
  FPlacedSinceMeasured = 0;
  FHeader->Init();
  FIndex->Clear();
  FFileName.clear();
  Modified = false;
  ReleaseFreedMemory();
}

void TVDSFile::CheckWritable() const {
  // Another program's change first: compared now, a change of the permissions that makes the
  // file read-only shows in the permissions it changed, and is not later taken for a write.
  if (FStream && FStream->Writable() && FStream->ChangedElsewhere()) throw EVarnelDS(VDSMsg::FileReplaced);
  if ((FStream && !FStream->Writable()) || (!FNewFile && FileIsReadOnly(FFileName)))
    throw EVarnelDS(VDSMsg::FileReadOnly);
}

bool TVDSFile::DiskAlbumKept() const {
  std::uint8_t header[TVDSHeaderBase::kSize];
  if (FStream->ReadAt(0, header, sizeof header) != sizeof header || std::memcmp(header, FDiskHeader, sizeof header) != 0)
    return false;
  std::uint32_t crc = 0;
  return FileRangeCrc(*FStream, GetLE32(FDiskHeader + 8), FDiskIndexSize, crc) && crc == FDiskIndexCrc;
}

void TVDSFile::WatchOpenFile() {
  // A change that shows only in the file's change time is taken for one of attributes when the
  // album on disk is as it was left; never while a save is under way, whose new index the album
  // on disk does not hold yet.
  FStream->SetContentCheck([this] { return !FSaving && DiskAlbumKept(); });
}

void TVDSFile::CheckUnchanged() const {
  // Another program may have deleted, moved or replaced the album file, or written into it or
  // cut it in place, while it was open.
  const bool same = FStream->IsFile(FFileName) && !FStream->ChangedElsewhere() && DiskAlbumKept();
  if (!same) {
    // Not the album any more: nothing more is written into the file.
    FStream->MarkChangedElsewhere();
    throw EVarnelDS(VDSMsg::FileReplaced);
  }
}

bool TVDSFile::Replaced() const {
  if (!FStream || FNewFile) return false;
  try {
    CheckUnchanged();
    return false;
  } catch (const EVarnelDS&) {
    return true;
  }
}

void TVDSFile::CheckSaved() const {
  // The state after the save's own last change, the file under the name, and the header it
  // wrote; a change within one tick of the file system's clock that leaves the size shows only
  // in the bytes, so the header is read back (the index is not: reading it all would cost as much
  // as the comparison before the save).
  std::uint8_t header[TVDSHeaderBase::kSize];
  const bool same = !FStream->ChangedElsewhere() && FStream->IsFile(FFileName) &&
                    FStream->ReadAt(0, header, sizeof header) == sizeof header &&
                    std::memcmp(header, FDiskHeader, sizeof header) == 0;
  if (!same) {
    FStream->MarkChangedElsewhere();
    throw EVarnelDS(VDSMsg::FileReplaced);
  }
}

void TVDSFile::NoteDiskAlbum(const std::uint8_t* Header, std::uint64_t Size, std::uint32_t Crc) {
  std::memcpy(FDiskHeader, Header, sizeof FDiskHeader);
  FDiskIndexSize = Size;
  FDiskIndexCrc = Crc;
  // The index as read or written: measured.
  FIndexMeasured = Size;
  FPlacedSinceMeasured = 0;
}

// Saving. The album on disk is always whole: a crash at any moment leaves the album of the last
// save or that of the new one, never a mixture. The rules that keep it so:
//  1. Between saves, chunks are written into the open album file (held locked), but only where
//     the album on disk names nothing: a chunk freed or replaced stays reserved until a save has
//     written an index without it, and so does the index on disk (KeepDiskIndex). A crash leaves
//     the last saved album; the new chunks are bytes that nothing names.
//  2. Save writes into the open file only while it is the one last read or written (same file
//     under the name, same size and times, header and index checksum) and writable. Every change
//     the store makes to the open file (a chunk between saves, the index, the header, the cut,
//     the rename of a new file) is first compared with the state that its previous change left
//     (size, modification and change time, whether the file still has a name): another program's
//     change in between is remembered for as long as the file is open, nothing more is written
//     into the file, and Save fails with the message of a replaced file.
//  3. The new index goes behind everything used or reserved, never over the index the header
//     names; then the file is synced (fdatasync). A crash up to here: the header still names the
//     old index, and a reader stops at that index's end: the old album.
//  4. Then the header (12 bytes at the file's start, within one sector) is written to name the new
//     index, and the file synced again. A crash leaves the old header or the new one: each names
//     an index that is whole on disk. When this write fails, the new index stays reserved and the
//     header is read back to learn which album is on disk.
//  5. When that leaves more than an index's worth of free space behind the last chunk, the index
//     is written once more, lower down (over space the album on disk no longer names), and
//     steps 3 and 4 are repeated for the copy; the higher copy is left alone until the header
//     names the lower.
//  6. Only then is the file cut behind the index that the header names. A crash or a failed cut
//     leaves bytes behind it that readers ignore.
//  7. Save As, and the first save of a new album, write a new file under a private name in the
//     target's folder (created exclusively, locked, with the target's owner and permissions): the
//     header, the chunks, then steps 3 and 4. The target, if any, is then locked too (never
//     replaced under another process) and the new file renamed over it, and the folder synced.
//     A crash before the rename leaves the old file and a private leftover, which the next open
//     or save of that name removes (RemoveLeftovers); after it, the name leads to the old file or
//     to the new one, both whole. A failed folder sync is only logged: the rename was made.
//  8. After its last change, Save checks once more that the name leads to the file it wrote, with
//     the state and the header it left there; if not, the save has failed (the message of a
//     replaced file) and the album stays modified. Save As then copies it from memory and from
//     the open file, which still holds every chunk when its name was deleted or given to another
//     file. (A change by another program after this check is one after the save; the next save
//     sees it before it writes.)
void TVDSFile::BeginNewFile() {
  if (FileIsReadOnly(FFileName)) throw EVarnelDS(VDSMsg::FileReadOnly);
  DiscardNewFile();
  // Written beside the file that the name leads to, so that a link keeps leading to the album.
  FNewTarget = ResolveLink(FFileName);
  TFileStream::RemoveLeftovers(FNewTarget, kSignature);
  FStream = TFileStream::CreateTemporary(FNewTarget);
  FNewFile = true;
  FStream->SetPosition(0);
  FHeader->SaveToStream(*FStream);
}

void TVDSFile::DiscardNewFile() noexcept {
  if (!FNewFile) return;
  if (FStream) ::unlink(FStream->FileName().c_str());
  FStream.reset();
  FNewFile = false;
}

void TVDSFile::KeepDiskIndex() {
  FDiskIndexUnkept = true;
  FAllocator.ClearReserved();
  // The index block that the header names; bytes behind it are nothing the album relies on.
  if (FStream) FAllocator.Reserve(FHeader->DataEnd(), FDiskIndexSize);
  FDiskIndexUnkept = false;
}

void TVDSFile::KeepDiskIndexBeforePlacing() {
  if (FDiskIndexUnkept) KeepDiskIndex();
}

void TVDSFile::NewFile(const std::string& FileName) {
  Clear();
  FFileName = FileName;
}

void TVDSFile::Open(const std::string& FileName) {
  DetachEvents();
  FAllocator.Clear();
  try {
    DiscardNewFile();
    FStream.reset();  // lets the previous album go before its file may be taken again
    if (FileName.empty()) throw EFOpenError("无法打开文件：没有文件名");
    // Held open and locked until the album is closed; a read-only album is only read.
    FStream = std::make_unique<TFileStream>(
        FileName, FileIsReadOnly(FileName) ? TFileStream::fmOpenRead : TFileStream::fmOpenReadWrite);
    FStream->SetPosition(0);
    FHeader->LoadFromStream(*FStream);
    const std::int64_t size = FStream->GetSize();
    const std::uint32_t dataEnd = FHeader->DataEnd();
    if (FHeader->Signature() != kSignature || FHeader->Version() != TVDSHeaderBase::kVersion || dataEnd >= size ||
        dataEnd < TVDSHeaderBase::kSize || size > kMaxFileSize)
      throw EVarnelDS(VDSMsg::FileDamaged);
    // The tagged index follows the chunk area. It is read into a block as far as its parse goes,
    // never further: bytes behind it (a cut that failed) are not the album's. The checksum and
    // the items come from the block, and the photos keep referring into it for what they do not
    // unpack (their thumbnails), never into the file.
    const std::shared_ptr<TVDSIndexBlock> index =
        TVDSIndexBlock::Load(*FStream, dataEnd, std::min<std::int64_t>(size - dataEnd, kMaxIndexSize));
    char tag[4];
    if (index->Read(tag, 4) != 4 || std::memcmp(tag, kIndexTag, 4) != 0) throw EVarnelDS(VDSMsg::IndexDamaged);
    FIndex->LoadFromStream(*index);
    const std::int64_t indexSize = index->GetPosition();
    index->EndLoad(indexSize);
    // What Save compares the file with before it writes: the index as it stands on disk.
    const std::uint32_t indexCrc = Crc(index->Memory(), static_cast<std::size_t>(indexSize));
    NoteDiskAlbum(FHeader->Bytes(), static_cast<std::uint64_t>(indexSize), indexCrc);
    FFileName = FileName;
    Modified = false;
    KeepDiskIndex();
    WatchOpenFile();
  } catch (...) {
    // Never leave a mixture of the previous album and the refused file: a later save could
    // write it into the previous file.
    Clear();
    AttachEvents();
    throw;
  }
  AttachEvents();
  // What a killed Save As to this name left behind.
  RemoveLeftoversAfter(FileName);
}

void TVDSFile::PutIndex(TVDSIndexBlock& Index, std::uint64_t Place) {
  // The header names the index by a 32-bit offset: behind that there is no room for it, and
  // nothing has been written yet.
  if (Place > 0xFFFFFFFFull) throw EVarnelDS(VDSMsg::AlbumFull);
  FStream->SetPosition(static_cast<std::int64_t>(Place));
  FStream->WriteBuffer(Index.Memory(), Index.GetSize());
  // The chunks and the index that the new header names reach the disk before it does.
  FStream->Sync();
  const std::uint32_t oldEnd = FHeader->DataEnd();
  const auto size = static_cast<std::uint64_t>(Index.GetSize());
  const std::uint32_t crc = Crc(Index.Memory(), static_cast<std::size_t>(size));
  FHeader->SetDataEnd(static_cast<std::uint32_t>(Place));
  try {
    FStream->SetPosition(0);
    FHeader->SaveToStream(*FStream);
    FStream->Sync();
  } catch (...) {
    // The header on disk may name either index now: the next save keeps clear of both, and
    // takes the album on disk to be the one that the header names.
    FAllocator.Reserve(Place, size);
    try {
      std::uint8_t onDisk[TVDSHeaderBase::kSize];
      if (FStream->ReadAt(0, onDisk, sizeof onDisk) == sizeof onDisk &&
          std::memcmp(onDisk, FHeader->Bytes(), sizeof onDisk) == 0)
        NoteDiskAlbum(onDisk, size, crc);
    } catch (const EStreamError&) {
    }
    FHeader->SetDataEnd(oldEnd);
    throw;
  }
  NoteDiskAlbum(FHeader->Bytes(), size, crc);
  // The block written is what the album holds now: the items refer into it from here on, and
  // the memory they held goes.
  FIndex->StreamStored(Index.shared_from_this());
}

void TVDSFile::WriteIndex() {
  // Built where it stays once written: in a block the size of the last index.
  const std::shared_ptr<TVDSIndexBlock> block = TVDSIndexBlock::Make(static_cast<std::int64_t>(FDiskIndexSize));
  TVDSIndexBlock& index = *block;
  index.WriteBuffer(kIndexTag, 4);
  FIndex->SaveToStream(index);
  const auto size = static_cast<std::uint64_t>(index.GetSize());
  std::uint64_t place = FAllocator.TailPlace(size);
  PutIndex(index, place);
  // The album on disk is the new one now: the old index block and the chunks freed since the
  // last save are free space. When more than one index's worth of it would stay behind the last
  // chunk, the index moves down behind that chunk, the same way (it never touches the index the
  // header names until the header names the copy).
  const std::uint64_t low = std::max<std::uint64_t>(FAllocator.LastUsedEnd(), TVDSHeaderBase::kSize);
  if (place > low + size) {
    FAllocator.Reserve(place, size);
    PutIndex(index, low);
    place = low;
  }
  // Only now whatever lies behind the index may go. Should the cut fail, those bytes do no harm:
  // readers stop at the index's end.
  try {
    FStream->SetSize(static_cast<std::int64_t>(place + size));
  } catch (const EFileChangedError&) {
    throw;
  } catch (const EStreamError&) {
  }
}

void TVDSFile::Save() {
  if (FFileName.empty()) throw EVarnelDS(VDSMsg::NoFileName);
  DetachEvents();
  try {
    if (!FStream) BeginNewFile();
    // Another program's open or truncate of the file waits until the save is over, where the
    // system grants the lease; one that comes meanwhile fails the save (ChangedElsewhere).
    TFileLease lease(*FStream);
    if (!FNewFile) {
      // The index goes only into the album that was last read or written.
      CheckUnchanged();
      CheckWritable();
    }
    FSaving = true;
    WriteIndex();
    if (FNewFile) {
      // A file that another process holds open is not replaced under it; the lock is kept
      // until the new file has its name.
      std::unique_ptr<TFileStream> old;
      if (FileExists(FNewTarget)) old = std::make_unique<TFileStream>(FNewTarget, TFileStream::fmOpenRead);
      FStream->RenameTo(FNewTarget);
      FNewFile = false;
      // The target is the new album now, whether or not its name is on the disk yet.
      try {
        FStream->SyncFolder();
      } catch (const EFileChangedError&) {
        throw;
      } catch (const EStreamError& e) {
        StoreLog("Save", e.Message());
      }
    }
    CheckSaved();
    FSaving = false;
    WatchOpenFile();
    Modified = false;
    // The album is saved: memory refused now is no failure of the save. The index block is then
    // kept free before the next chunk is placed, which fails instead when memory is still short.
    try {
      KeepDiskIndex();
    } catch (const std::bad_alloc&) {
    }
  } catch (const EFileChangedError&) {
    FSaving = false;
    DiscardNewFile();
    AttachEvents();
    throw EVarnelDS(VDSMsg::FileReplaced);
  } catch (...) {
    FSaving = false;
    DiscardNewFile();
    AttachEvents();
    throw;
  }
  AttachEvents();
  RemoveLeftoversAfter(FFileName);
}

std::int32_t TVDSFile::ReadChunk(std::uint32_t Offset, TVDSChunk& Chunk) {
  if (!FStream || Offset > FStream->GetSize()) throw EVarnelDS(VDSMsg::ReadChunkError);
  FStream->SetPosition(Offset);
  return Chunk.LoadFromStream(*FStream);
}

std::int32_t TVDSFile::ReadChunkBytes(std::uint32_t Offset, TMemoryStream& Bytes) const {
  const std::int64_t size = FStream ? FStream->GetSize() : 0;
  if (!FStream || Offset > size) throw EVarnelDS(VDSMsg::ReadChunkError);
  std::uint8_t header[TVDSChunk::kHeaderSize];
  if (FStream->ReadAt(Offset, header, sizeof header) != sizeof header) throw EVarnelDS(VDSMsg::DataDamaged);
  const std::uint32_t stored = GetLE32(header + 8);
  if (stored > size - Offset - std::int64_t(sizeof header)) throw EVarnelDS(VDSMsg::DataDamaged);
  const auto total = static_cast<std::int64_t>(sizeof header + stored);
  Bytes.SetSize(total);  // keeps the memory of the previous chunk
  Bytes.SetPosition(total);
  std::memcpy(Bytes.Memory(), header, sizeof header);
  // The file may have been cut by another program since its size was taken.
  if (FStream->ReadAt(Offset + std::int64_t(sizeof header), Bytes.Memory() + sizeof header, stored) != stored)
    throw EVarnelDS(VDSMsg::DataDamaged);
  return static_cast<std::int32_t>(total);
}

std::int32_t TVDSFile::WriteChunk(std::uint32_t Offset, TMemoryStream& Data) {
  std::optional<TFileLease> lease;
  if (FStream) lease.emplace(*FStream);
  CheckWritable();
  if (!FStream || Offset > FStream->GetSize()) throw EVarnelDS(VDSMsg::WriteChunkError);
  FStream->SetPosition(Offset);
  try {
    FStream->WriteBuffer(Data.Memory(), Data.GetSize());
  } catch (const EFileChangedError&) {
    throw EVarnelDS(VDSMsg::FileReplaced);
  }
  return static_cast<std::int32_t>(Data.GetSize());
}

std::uint32_t TVDSFile::AddChunk(TVDSChunk& Chunk, std::uint32_t OldOffset) {
  TMemoryStream data;
  Chunk.SaveToStream(data);
  if (data.GetSize() > 0xFFFFFFFFll) throw EVarnelDS(VDSMsg::AlbumFull);
  const auto size = static_cast<std::uint32_t>(data.GetSize());

  // The old block is released, but the album on disk still names it until the next save: keep
  // it free of new data until then.
  KeepDiskIndexBeforePlacing();
  std::uint32_t oldSize = 0;
  const bool hadOld = OldOffset != 0 && FAllocator.Find(OldOffset, &oldSize);
  bool moved = false;
  if (hadOld) {
    moved = FAllocator.Free(OldOffset);
    FAllocator.Reserve(OldOffset, oldSize);
  }
  auto restoreOld = [&] {
    if (!hadOld) return;
    FAllocator.Unreserve(OldOffset);
    FAllocator.MarkUsed(OldOffset, oldSize);
  };
  std::uint32_t position = OldOffset ? OldOffset : FHeader->DataEnd();
  try {
    moved = FAllocator.Place(position, size) || moved;
  } catch (...) {
    restoreOld();
    throw;
  }
  try {
    CheckSaveRoom(FAllocator.LastUsedEnd());
    WriteChunk(position, data);
  } catch (...) {
    FAllocator.Free(position);
    restoreOld();
    throw;
  }
  if (moved || std::uint64_t(position) + size > FHeader->DataEnd())
    FHeader->SetDataEnd(static_cast<std::uint32_t>(FAllocator.LastUsedEnd()));
  return position;
}

std::uint32_t TVDSFile::PlaceChunk(std::uint32_t Size) {
  KeepDiskIndexBeforePlacing();
  std::uint32_t position = FHeader->DataEnd();
  const bool moved = FAllocator.Place(position, Size);
  try {
    CheckSaveRoom(FAllocator.LastUsedEnd());
  } catch (...) {
    FAllocator.Free(position);
    throw;
  }
  if (moved || std::uint64_t(position) + Size > FHeader->DataEnd())
    FHeader->SetDataEnd(static_cast<std::uint32_t>(FAllocator.LastUsedEnd()));
  return position;
}

bool TVDSFile::MarkChunkUsed(std::uint32_t Offset, std::uint32_t Size) {
  const std::uint32_t dataEnd = FHeader->DataEnd();
  if (Offset == 0 || std::uint64_t(Offset) + Size <= dataEnd) {
    FAllocator.MarkUsed(Offset, Size);
    return true;
  }
  return false;
}

void TVDSFile::FreeChunk(std::uint32_t Offset) {
  if (Offset == 0) return;
  std::uint32_t size = 0;
  if (!FAllocator.Find(Offset, &size)) return;
  const bool last = FAllocator.Free(Offset);
  FAllocator.Reserve(Offset, size);
  if (last) FHeader->SetDataEnd(Offset);
}

std::uint64_t TVDSFile::IndexSizeBound() const {
  // The larger of the index to come and the one on disk, which the next save keeps clear of.
  return std::max<std::uint64_t>(4 + FIndex->StreamSizeBound(), FDiskIndexSize);
}

std::uint64_t TVDSFile::SaveRoom() const { return 2 * (IndexSizeBound() + kIndexGrowth); }

void TVDSFile::CheckSaveRoom(std::uint64_t ChunksEnd) {
  // Measuring the index walks every item: it is done only where the room left could be too
  // small for what the index may have grown by since it was last measured.
  ++FPlacedSinceMeasured;
  const std::uint64_t guess = FIndexMeasured + FPlacedSinceMeasured * kRecordGuess;
  if (ChunksEnd + 2 * (guess + kIndexGrowth) <= kLastOffset) return;
  FIndexMeasured = IndexSizeBound();
  FPlacedSinceMeasured = 0;
  if (ChunksEnd + 2 * (FIndexMeasured + kIndexGrowth) > kLastOffset) throw EVarnelDS(VDSMsg::AlbumFull);
}

std::uint32_t TVDSFile::GetChunkSize(std::uint32_t Offset) const {
  std::uint32_t size = 0;
  return FAllocator.Find(Offset, &size) ? size : 0;
}
