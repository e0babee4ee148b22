// The album file layer: store objects, the file header, chunks, the used-block map, the album
// file and the generic index tree.
//
// Album file layout (little-endian):
//   0          12 bytes  header: "VQZV", version 0x0101, reserved word, DataEnd
//   12         ...       chunk area: chunks at the offsets the photo records name
//   DataEnd    4 bytes   index tag "VDSI"
//   DataEnd+4  ...       index stream, up to the end of the file
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/VDSIndexBlock.h"
#include "store/VDSStream.h"

// Errors of the file layer (chunks, allocator, file, index tree).
class EVarnelDS : public Exception {
 public:
  using Exception::Exception;
};
// Errors of the album model (categories, photos, passwords).
class EQENZV : public Exception {
 public:
  using Exception::Exception;
};
// A list position outside the list.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// The messages the file layer raises.
namespace VDSMsg {
inline constexpr const char* HasData = "已有数据！";
inline constexpr const char* DataDamaged = "数据已经损坏！";
inline constexpr const char* AllocatorError = "Allocator error!";
inline constexpr const char* FileDamaged = "文件已经被破坏！";
inline constexpr const char* IndexDamaged = "索引已损坏！";
inline constexpr const char* FileReadOnly = "File is readonly!";
inline constexpr const char* ReadChunkError = "ReadChunk:File no open or invalid size!";
inline constexpr const char* WriteChunkError = "WriteChunk:File no open or invalid size!";
inline constexpr const char* NoFileName = "Save:No file name!";
inline constexpr const char* NoChunkKey = "ReadChunk:Encrypted chunk without key!";
inline constexpr const char* MoveOtherTree = "Source's owner or destination's owner is not this tree!";
inline constexpr const char* MoveToDescendant = "Can not move a node to itself or it's descendant!";
inline constexpr const char* AssignNoChunk = "Assign file error:can not find chunk!";
inline constexpr const char* AssignSameFile = "Assign file error:target is the source file!";
// Memory was refused: what was under way did not happen, and the album is as it was.
inline constexpr const char* OutOfMemory = "内存不足，无法完成此操作！相册没有改变。";
inline constexpr const char* FileReplaced = "相册文件已被其他程序删除、移动或替换，无法保存！请用“另存为”保存相册。";
// The album file is at the limit of its format: chunk offsets and sizes and the index's position
// are 32-bit numbers, so a chunk that would end, or an index that would start, past 4 GiB has no
// place.
inline constexpr const char* AlbumFull = "相册已满（相册文件不能超过4GB），无法完成此操作！";
}  // namespace VDSMsg

class TVDSPersistent;
using TVDSNotifyEvent = std::function<void(TVDSPersistent* Sender)>;

// Base of every store object: a modified flag, a change event and the five operations for change
// notification, copying, clearing and streaming.
class TVDSPersistent {
 public:
  TVDSPersistent() = default;
  virtual ~TVDSPersistent() = default;
  TVDSPersistent(const TVDSPersistent&) = delete;
  TVDSPersistent& operator=(const TVDSPersistent&) = delete;

  // Sets Modified, then fires OnChange.
  virtual void Changed();
  // Copies the source's Modified flag (derived classes copy their data as well).
  virtual void Assign(TVDSPersistent* Source);
  virtual void Clear();
  // Both return the number of bytes read or written.
  virtual std::int32_t LoadFromStream(TStream& Stream) = 0;
  virtual std::int32_t SaveToStream(TStream& Stream);

  bool Modified = false;
  TVDSNotifyEvent OnChange;
};

// The 12-byte album file header, kept as its raw bytes in file order.
class TVDSHeaderBase : public TVDSPersistent {
 public:
  static constexpr std::uint16_t kVersion = 0x0101;
  static constexpr std::uint32_t kSize = 12;

  TVDSHeaderBase();
  void Assign(TVDSPersistent* Source) override;
  void Clear() override;
  // Reads 12 bytes at the position (a short read leaves the rest zero); returns 12.
  std::int32_t LoadFromStream(TStream& Stream) override;
  std::int32_t SaveToStream(TStream& Stream) override;

  // Signature "VQZV", version 0x0101, DataEnd 12; Reserved is kept; fires nothing.
  void Init();
  // Stores a different value and calls Changed; an equal value does nothing.
  void SetDataEnd(std::uint32_t Value);

  std::string Signature() const;
  std::uint16_t Version() const;
  std::uint16_t Reserved() const;
  std::uint32_t DataEnd() const;
  const std::uint8_t* Bytes() const { return FBytes; }

 private:
  std::uint8_t FBytes[kSize];
};

// One stored block of an album file: a 16-byte chunk header and the stored bytes (the payload,
// optionally zlib-compressed, checksummed, optionally TEA-encrypted).
//
// Chunk header (little-endian): 0 signature 0x50 0x01; 2 u16 flags (bit 0 encrypted, bit 1
// compressed); 4 u32 CRC-32 of the stored bytes after compression and before encryption;
// 8 u32 StoredSize; 12 u32 UncompressedSize.
class TVDSChunk : public TVDSPersistent {
 public:
  static constexpr std::uint32_t kHeaderSize = 16;
  static constexpr std::uint16_t kFlagEncrypted = 1;
  static constexpr std::uint16_t kFlagCompressed = 2;

  // Size > 0 gives a payload of that many zero bytes to be filled (and Modified true); size 0
  // an empty chunk to load into. Key (16 bytes) is borrowed, never copied or freed.
  TVDSChunk(std::uint32_t Size, const std::uint8_t* Key, bool Compress);
  ~TVDSChunk() override;

  void Clear() override;
  // Loads the chunk at the stream's position; returns 16 + StoredSize.
  std::int32_t LoadFromStream(TStream& Stream) override;
  // Writes the chunk at the stream's position; returns 16 + StoredSize.
  std::int32_t SaveToStream(TStream& Stream) override;

  // The plain data; null after Clear or a failed load.
  TMemoryStream* Payload() { return FPayload.get(); }
  const std::uint8_t* Key() const { return FKey; }
  void SetKey(const std::uint8_t* Key) { FKey = Key; }
  bool Compress() const { return FCompress; }

  std::uint16_t Flags() const;
  std::uint32_t Crc() const;
  std::uint32_t StoredSize() const;
  std::uint32_t UncompressedSize() const;
  // The largest payload a compressed chunk is inflated to: what a picture under the picture
  // size limit can need. A chunk that claims more loads as damaged.
  static std::uint64_t MaxPayload();
  const std::uint8_t* HeaderBytes() const { return FHeader; }

  // Re-keying a stored chunk without decoding its payload (a password change). Old holds the
  // header and stored bytes as read from the file (Size bytes, at least 16 + StoredSize).
  // RekeyedSize: the size of the chunk that Rekey makes of it under NewKey (none: unencrypted),
  // known from the header and, for an encrypted chunk, its plain length word. Rekey decrypts the
  // stored bytes with OldKey when the chunk is encrypted, tests them against the checksum and
  // writes the chunk under NewKey into Out (RekeyedSize bytes); compressed bytes stay as they
  // are. Out may be Old itself, with room for the larger of Size and RekeyedSize bytes. Both
  // raise what LoadFromStream raises for such data.
  static std::uint32_t RekeyedSize(const std::uint8_t* Old, std::size_t Size, const std::uint8_t* OldKey,
                                   const std::uint8_t* NewKey);
  static void Rekey(const std::uint8_t* Old, std::size_t Size, const std::uint8_t* OldKey, const std::uint8_t* NewKey,
                    std::uint8_t* Out);

 private:
  std::uint8_t FHeader[kHeaderSize];
  bool FCompress;
  const std::uint8_t* FKey;
  std::unique_ptr<TMemoryStream> FPayload;
};

// The zlib form (RFC 1950, default level) of a payload, as SaveToStream stores it, into Out.
// Pieces: how many pieces are deflated, on up to 8 threads (1: one piece, through libdeflate;
// 0: DeflatePieces decides).
void DeflatePayload(const std::uint8_t* In, std::size_t Size, TMemoryStream& Out, unsigned Pieces = 0);
// The number of pieces for Size bytes: one per MiB, up to three per core (and 24), for payloads
// of 4 MiB and more with at least 4 cores to run on (WorkerThreads), else 1.
unsigned DeflatePieces(std::size_t Size);

// Hands the memory the program has freed back to the system (done when an album goes and when
// the pictures decoded in the background are done).
void ReleaseFreedMemory() noexcept;

// The album file's map of used blocks (chunk offset to chunk size). New blocks go to the lowest
// gap that is large enough (first fit; the space between the album header and the first block
// counts as a gap), else directly after the last block. Blocks end at 4 GiB - 1 at the latest
// (offsets and sizes are 32-bit): a block that fits nowhere below raises EVarnelDS with the
// message of a full album.
//
// Besides the used blocks the map can hold blocks that are kept free for a while (Reserve): they
// take part in placement as if used, so nothing new is put there, but they are not used blocks
// (Find, Free and GetUsedSize do not see them). The album file keeps the blocks that the album
// on disk still relies on this way until the next save.
class TVDSDataAllocator {
 public:
  TVDSDataAllocator();
  ~TVDSDataAllocator();
  TVDSDataAllocator(const TVDSDataAllocator&) = delete;
  TVDSDataAllocator& operator=(const TVDSDataAllocator&) = delete;

  // Records an existing block; raises EVarnelDS "Allocator error!" when it overlaps a used
  // block or does not fit in 32 bits. The block (0, 0) of a photo without chunk is accepted
  // any number of times and never takes part in placement. A block that overlaps kept-free
  // space takes that space over.
  void MarkUsed(std::uint32_t Offset, std::uint32_t Size);
  // Places a new block (Position 0) or re-places the block at Position. Writes the chosen offset
  // into Position; returns true when the end of the used area may have moved.
  bool Allocate(std::uint32_t& Position, std::uint32_t Size);
  // Allocate without releasing anything first: Position is only the place to use when no
  // block is recorded.
  bool Place(std::uint32_t& Position, std::uint32_t Size);
  // Removes the used block that starts at Offset; true when it was the last one.
  bool Free(std::uint32_t Offset);
  // Size of the used block that starts exactly at Offset, 0 when there is none.
  bool Find(std::uint32_t Offset, std::uint32_t* Size = nullptr) const;
  std::uint32_t GetUsedSize() const;
  // End of the used block with the highest offset; 0 when there is none.
  std::uint64_t LastUsedEnd() const;
  // The lowest offset, at or after the end of the last used block (and never inside the album
  // header), where Size bytes touch no kept-free block: where the index can be written without
  // touching anything the album on disk relies on. It may lie past 4 GiB - 1, where no index can
  // start (the caller then has no place for it).
  std::uint64_t TailPlace(std::uint64_t Size) const;
  std::size_t Count() const { return FUsed.size(); }
  void Clear();

  // Keeps [Offset, Offset + Size) free of new blocks (the parts not covered by used blocks).
  // Offset is at most 4 GiB - 1; the space may run past it (an index block), and TailPlace keeps
  // clear of that part as well.
  void Reserve(std::uint64_t Offset, std::uint64_t Size);
  // Ends keeping free the block that Reserve recorded at Offset (the part of it below 4 GiB - 1;
  // what lay past that stays kept free until ClearReserved).
  void Unreserve(std::uint32_t Offset);
  void ClearReserved();
  const std::map<std::uint32_t, std::uint32_t>& UsedBlocks() const { return FUsed; }

 private:
  struct TGapIndex;
  void InsertPlaced(std::uint32_t Offset, std::uint32_t Size);
  void ErasePlaced(std::uint32_t Offset);
  void SetGap(std::uint64_t Start, std::uint64_t Len, bool Existed);

  std::map<std::uint32_t, std::uint32_t> FUsed;      // used blocks
  std::map<std::uint32_t, std::uint32_t> FReserved;  // kept-free blocks
  std::map<std::uint32_t, std::uint32_t> FPlaced;    // both, non-empty blocks only
  std::unique_ptr<TGapIndex> FGaps;                  // gaps between placed blocks
  // The end of the kept-free space that runs past the last 32-bit offset (0xFFFFFFFF, which no
  // block reaches): the maps hold such space only up to there. 0: none.
  std::uint64_t FReservedHighEnd = 0;
  bool FZeroBlock = false;
  std::uint64_t FUsedSize = 0;
};

class TVDSFile;
class TVDSIndexTree;
class TVDSIndexItemBase;
class TVDSIndexTreeNode;

// Abstract index of an album file.
class TVDSIndexBase : public TVDSPersistent {
 public:
  TVDSFile* Owner = nullptr;

  virtual std::int32_t GetCount() const = 0;
  virtual TVDSIndexItemBase* GetItem(std::int32_t Index) const = 0;
  virtual std::int32_t Add(TVDSIndexItemBase* Item) = 0;
  virtual void Delete(TVDSIndexItemBase* Item) = 0;
  // At least as many bytes as SaveToStream would write now; 0 when not known.
  virtual std::uint64_t StreamSizeBound() const { return 0; }
  // After a save has written it: Block holds what the last SaveToStream wrote (the tagged index
  // stream), and items may refer into it from now on instead of holding their parts themselves.
  virtual void StreamStored(const std::shared_ptr<TVDSIndexBlock>& Block) {}
};

// Abstract item of an index.
class TVDSIndexItemBase : public TVDSPersistent {
 public:
  // Free for the user interface; never owned or read by the store.
  void* Data = nullptr;

  // The chunk position of an item that has none by nature (a category): all bits set.
  static constexpr std::uint32_t kNoChunk = 0xFFFFFFFFu;
  // Offset of the item's chunk: kNoChunk for an item that has none by nature, 0 for one without
  // data. Every other value, up to 4 GiB, is an offset in the album file.
  virtual std::uint32_t GetChunkPos() const = 0;
  // Whether the item names a chunk of its album file.
  bool HasChunk() const {
    const std::uint32_t pos = GetChunkPos();
    return pos != 0 && pos != kNoChunk;
  }
  virtual void SetChunkPos(std::uint32_t Pos) = 0;
  // Copies the item with everything below it into Target (a tree or a node) and returns the copy.
  virtual TVDSIndexItemBase* CopyTo(TVDSPersistent* Target) = 0;
};

// The record handed down a moved subtree.
struct TVDSMoveInfo {
  TVDSIndexTreeNode* Node = nullptr;       // top of the moved subtree
  TVDSIndexTreeNode* OldParent = nullptr;  // null: was a root
  TVDSIndexTreeNode* NewParent = nullptr;  // null: becomes a root
};

// Node event actions.
inline constexpr int vnaAdded = 1;
inline constexpr int vnaDeleted = 2;
using TVDSNodeEvent = std::function<void(TVDSIndexTree* Sender, TVDSIndexTreeNode* Node, int Action)>;

// Node of the index tree: level, children (owned), owner tree and parent.
class TVDSIndexTreeNode : public TVDSIndexItemBase {
 public:
  // Sets up the node; it is linked into the tree only by the tree's Add.
  TVDSIndexTreeNode(TVDSIndexTree* Owner, TVDSIndexTreeNode* Parent);
  ~TVDSIndexTreeNode() override;

  // Calls the owner tree's Changed.
  void Changed() override;
  // Destroys every child; Modified = false.
  void Clear() override;
  // Called by the tree just before it deletes the node.
  virtual void ReleaseData() {}
  // Relinks the node (when it is Info.Node), sets its level and passes Info to every child.
  virtual void Move(const TVDSMoveInfo& Info);

  std::int32_t Level() const { return FLevel; }
  TVDSIndexTree* Owner() const { return FOwner; }
  TVDSIndexTreeNode* Parent() const { return FParent; }
  const std::vector<TVDSIndexTreeNode*>& Children() const { return FChildren; }
  std::int32_t ChildCount() const { return static_cast<std::int32_t>(FChildren.size()); }
  TVDSIndexTreeNode* Child(std::int32_t Index) const;

 private:
  friend class TVDSIndexTree;
  std::int32_t FLevel;
  std::vector<TVDSIndexTreeNode*> FChildren;
  TVDSIndexTree* FOwner;
  TVDSIndexTreeNode* FParent;
};

// Index tree: the roots, the list of all items (in the order Add received them) and the node
// event. Owns every node reachable from its roots.
class TVDSIndexTree : public TVDSIndexBase {
 public:
  TVDSIndexTree() = default;
  ~TVDSIndexTree() override;

  // Appends copies of the source tree's roots (with their subtrees) after the existing roots.
  void Assign(TVDSPersistent* Source) override;
  // Destroys every node without events and without releasing chunk data.
  void Clear() override;
  std::int32_t GetCount() const override { return static_cast<std::int32_t>(FItems.size()); }
  // Raises EListError for a position outside the list.
  TVDSIndexItemBase* GetItem(std::int32_t Index) const override;
  // Links the node below its parent (or among the roots); returns its position in the all-items
  // list, -1 when the item is not a node of this kind.
  std::int32_t Add(TVDSIndexItemBase* Item) override;
  // Removes and destroys a node (after releasing its data). A node that still has children has
  // them deleted first, deepest first, with their events.
  void Delete(TVDSIndexItemBase* Item) override;
  // Moves Node below NewParent (null: to the top level). -1 when NewParent already is its parent.
  virtual std::int32_t Move(TVDSIndexTreeNode* NewParent, TVDSIndexTreeNode* Node);

  // The node that follows Node's subtree in tree order, or null.
  TVDSIndexTreeNode* GetNextSkipChildren(TVDSIndexTreeNode* Node) const;
  const std::vector<TVDSIndexTreeNode*>& Roots() const { return FRoots; }
  std::int32_t RootCount() const { return static_cast<std::int32_t>(FRoots.size()); }
  // The position of a node in the all-items list, -1 when absent.
  std::int32_t IndexOf(const TVDSIndexItemBase* Item) const;

  TVDSNodeEvent OnNode;

 private:
  friend class TVDSIndexTreeNode;
  void DeleteNode(TVDSIndexTreeNode* Node);
  std::vector<TVDSIndexTreeNode*> FItems;
  std::vector<TVDSIndexTreeNode*> FRoots;
};

using TVDSProgressEvent = std::function<void(TVDSFile* Sender, std::int32_t Percent, const std::string& Text)>;

// An album document on disk: header, used-block map, index and file stream. From Open (or the
// first Save) until the album is closed, the file is held open on one descriptor with an
// exclusive lock; it is never reopened by name.
//
// Until the next successful Save, no new chunk is placed over the index block on disk nor over a
// block freed since the last save, so that an album that is closed without saving still opens
// with all it held. Save writes the new index behind everything the album on disk relies on,
// syncs, and only then switches the header to it (one 12-byte write) and syncs again: whenever
// the process or the machine stops, the file holds the album of the last save or of this one.
// A new file (a new album, Save As, a copy into a new album) is written under a private name in
// the target's folder and renamed over the target once it is complete; a target that is a
// symbolic link is written through: the file it leads to is replaced, the link stays.
//
// The lock on the file holds off only programs that ask for it. So that the index never goes
// into a file that another program has rewritten or cut in the meantime, the file keeps the
// header and the index as they are on disk (the header bytes, the index's length and checksum)
// and Save compares them, and the file's size and times, before it writes. Every change of the
// file compares its state with the one the previous change left (a change seen there is
// remembered, and the file is not written again), and Save checks after its last change that
// the name still leads to the file as it left it; otherwise Save fails with the message of a
// replaced file, and the album is kept, for Save As, in memory and in the open file. Nor is
// the index read from the file again after the open: it is read whole into an index block, and
// what its items do not unpack is taken from there (or from the block of the last save), so that
// bytes another program puts into the file are never shown, saved or copied as the album's.
// Only the chunks are read from the file, each checked as it is read.
class TVDSFile : public TVDSPersistent {
 public:
  using TCopyMap = std::map<const TVDSIndexItemBase*, TVDSIndexItemBase*>;

  // The longest tagged index that an album holds: the byte count of its stream is a signed 32-bit
  // number. A longer one is damaged.
  static constexpr std::int64_t kMaxIndexSize = 4 + 0x7FFFFFFFll;
  // The largest album file: the chunk area ends below 4 GiB (DataEnd is 32-bit) and the index
  // follows it. No save makes a larger one, nor leaves one behind when its cut fails: a larger
  // file is damaged.
  static constexpr std::int64_t kMaxFileSize = 0xFFFFFFFFll + kMaxIndexSize;
  // The last 32-bit offset: chunks end there at the latest, and an index starts there at the
  // latest.
  static constexpr std::uint64_t kLastOffset = 0xFFFFFFFFull;
  // What the index may grow by, beyond its present size, before the saves to come write it: the
  // record of the photo being added, or a note or a title that the user changes.
  static constexpr std::uint64_t kIndexGrowth = 128u << 10;
  // More than the record that a photo added with a chunk brings into the index (its names and
  // its thumbnail stream with the note): chunks are placed without measuring the index as long
  // as the room behind them is larger than this for every chunk placed since it was measured.
  static constexpr std::uint64_t kRecordGuess = 256u << 10;

  // Takes ownership of both; sets the index's owner and hooks both change events.
  TVDSFile(TVDSHeaderBase* Header, TVDSIndexBase* Index);
  ~TVDSFile() override;

  void Clear() override;
  std::int32_t LoadFromStream(TStream& Stream) override { return 0; }
  // Save As: writes the source album (another TVDSFile) into this file's name with its chunks
  // packed from offset 12. This file must have been reset by NewFile. Raises EVarnelDS when
  // the target is the source's own file. A chunk that the source's file no longer holds whole
  // (another program cut or rewrote it) is not copied: its item is copied without data and
  // counted in LostChunks.
  void Assign(TVDSPersistent* Source) override;
  // Copies a node of another open album, with everything below it, into this album as a new root
  // and appends the chunks. Returns the number of items copied, -1 when the node belongs to no
  // album file. On failure the copied items are taken out of the index again. Chunks the
  // source's file no longer holds whole are treated as Assign treats them.
  std::int32_t CopyNodeFrom(TVDSIndexTreeNode* Node);
  // The number of items that the last Assign or CopyNodeFrom copied without their data because
  // the source's file no longer held their chunk whole.
  std::int32_t LostChunks() const { return FLostChunks; }

  // Clear, then name the file that the next Save creates.
  void NewFile(const std::string& FileName);
  // Loads an existing album: the header, and the tagged index as far as it goes (what lies
  // behind it, as a save whose cut failed leaves it, is not read). On failure the store is left cleared, without a file name, and the
  // error is passed on.
  void Open(const std::string& FileName);
  // Writes header, tag and index and cuts the file after them. Raises EVarnelDS when no file is
  // named, and with the message of a full album when the new index has no place that starts
  // below 4 GiB behind the chunks and clear of the index on disk: nothing is written then, and
  // the album on disk stays the last saved one.
  void Save();
  // True when the open file is no longer the album last read or written (another program
  // deleted, moved, replaced, rewrote or cut it): Save would fail with the message of a replaced
  // file. Remembered from then on, as a failed Save remembers it.
  bool Replaced() const;

  std::int32_t ReadChunk(std::uint32_t Offset, TVDSChunk& Chunk);
  // Reads the chunk at Offset as it is stored (header and stored bytes) into Bytes, replacing
  // its content; returns 16 + StoredSize. Raises as ReadChunk does for a chunk cut short. It
  // leaves the file's position alone: several threads may read chunks at once, also while one
  // thread writes chunks.
  std::int32_t ReadChunkBytes(std::uint32_t Offset, TMemoryStream& Bytes) const;
  std::int32_t WriteChunk(std::uint32_t Offset, TMemoryStream& Data);
  // Stores a chunk in free space (re-placing the chunk at OldOffset when it is not 0) and
  // returns its offset. On failure the used-block map is as it was; a chunk that fits nowhere
  // below 4 GiB raises with the message of a full album, before anything is written.
  std::uint32_t AddChunk(TVDSChunk& Chunk, std::uint32_t OldOffset);
  // Places a new block of Size bytes as AddChunk places a new chunk, without writing it, and
  // returns its offset; the caller writes it (WriteChunk) or frees it again (FreeChunk).
  std::uint32_t PlaceChunk(std::uint32_t Size);
  // Records the block of a chunk that a photo record names (an index being read). False, and
  // nothing recorded, when the block runs past the chunk area (past DataEnd): such a record
  // names data the file does not hold, its photo is damaged, and the used-block map never
  // reaches past the data because of it.
  bool MarkChunkUsed(std::uint32_t Offset, std::uint32_t Size);
  void FreeChunk(std::uint32_t Offset);
  std::uint32_t GetChunkSize(std::uint32_t Offset) const;
  std::uint32_t GetUsedSize() const { return FAllocator.GetUsedSize(); }
  // The room that new chunks leave between the end of the last of them and the last 32-bit
  // offset: two tagged indexes of the index's present size and growth. A save writes its index
  // behind the chunks, clear of the index on disk; it then moves it down behind the chunks when
  // there is room for it there, so that it ends within two indexes of them. The next save
  // writes its index behind that one or below it: within this room each of them starts at or
  // before the last 32-bit offset, whatever the user deletes or changes in a note in between.
  // Chunks that would leave less are refused with the message of a full album (Save As and a
  // copy into a new album write the chunks closely packed and are not held to it).
  std::uint64_t SaveRoom() const;

  TVDSHeaderBase* Header() const { return FHeader.get(); }
  TVDSIndexBase* Index() const { return FIndex.get(); }
  const std::string& FileName() const { return FFileName; }
  TStream* Stream() const { return FStream.get(); }
  const TVDSDataAllocator& Allocator() const { return FAllocator; }
  // Set only while items are copied in from another album.
  TCopyMap* CopyMap() const { return FCopyMap; }

  TVDSProgressEvent OnProgress;

 protected:
  // Raises "File is readonly!" when the open file may not be written.
  void CheckWritable() const;
  // Raises the message of a replaced file unless the open file is still the album last read or
  // written: the same file under its name, unchanged by others, with the header and the index
  // on disk as they were left.
  void CheckUnchanged() const;
  // After a save's last change: raises the message of a replaced file unless the name still leads
  // to the open file, unchanged by others since, with the header the save wrote.
  void CheckSaved() const;
  // True when the header and the tagged index on disk are those last read or written.
  bool DiskAlbumKept() const;
  // Gives the open album file the content check that tells a change of its attributes from a
  // rewrite (TFileStream::ChangedElsewhere).
  void WatchOpenFile();
  // Takes the header and the tagged index (Size bytes, checksum Crc) now on disk.
  void NoteDiskAlbum(const std::uint8_t* Header, std::uint64_t Size, std::uint32_t Crc);
  // Starts a new file under a private name beside FileName, with the header at offset 0; the
  // next Save renames it over FileName.
  void BeginNewFile();
  // Drops a new file that was not completed.
  void DiscardNewFile() noexcept;
  // Writes tag and index behind everything in use, then switches the header to them.
  void WriteIndex();
  // Writes the tagged index at Place, syncs, then points the header at it and syncs again; the
  // index's items then refer into Index (StreamStored).
  void PutIndex(TVDSIndexBlock& Index, std::uint64_t Place);
  // Copies the chunk of a source item to WritePos and gives its copy that position.
  // A chunk copied into an album that is not new leaves Room (SaveRoom) behind it.
  void CopyChunk(TVDSFile& Source, const TVDSIndexItemBase& Item, TVDSIndexItemBase& Copy, std::int64_t& WritePos,
                 std::uint64_t Room);
  // Raises the message of a full album when the chunks, the last of them now ending at
  // ChunksEnd, leave less than SaveRoom.
  void CheckSaveRoom(std::uint64_t ChunksEnd);
  // The tagged index's size as the saves to come write it, at least.
  std::uint64_t IndexSizeBound() const;
  void DetachEvents();
  void AttachEvents();
  void ChildChanged(TVDSPersistent* Sender);
  // After the album on disk has been read or written: the index block on disk is kept free.
  void KeepDiskIndex();
  // Before a chunk is placed: the index block on disk is kept free, also when memory was refused
  // while a save that had gone through was marking it.
  void KeepDiskIndexBeforePlacing();

  TVDSDataAllocator FAllocator;
  TCopyMap* FCopyMap = nullptr;
  std::unique_ptr<TVDSHeaderBase> FHeader;
  std::unique_ptr<TVDSIndexBase> FIndex;
  std::string FFileName;
  std::unique_ptr<TFileStream> FStream;
  bool FNewFile = false;  // FStream is a new file still under its private name
  bool FSaving = false;   // Save is writing the file
  std::string FNewTarget;  // the file that a new file replaces (FFileName, its links followed)
  // The header and the tagged index as they are on disk.
  std::uint8_t FDiskHeader[TVDSHeaderBase::kSize] = {};
  std::uint64_t FDiskIndexSize = 0;
  bool FDiskIndexUnkept = false;  // the index block on disk is not yet kept free (KeepDiskIndex)
  std::uint32_t FDiskIndexCrc = 0;
  std::int32_t FLostChunks = 0;
  // The tagged index's size when it was last measured (or read or written), and the chunks
  // placed since.
  std::uint64_t FIndexMeasured = 0;
  std::uint64_t FPlacedSinceMeasured = 0;
};
