// The album index and its stream form.
#include <algorithm>
#include <cstring>
#include <vector>

#include "store/Datacrypt.h"
#include "store/ZVDataU.h"

void ReadStreamString(TStream& Stream, std::string& Str) {
  // An index block being loaded holds only what has been read of the file so far.
  auto* block = dynamic_cast<TVDSIndexBlock*>(&Stream);
  if (block ? !block->Have(2) : Stream.Remaining() < 2) {
    Str.clear();
    return;
  }
  const std::uint16_t n = Stream.ReadU16();
  std::string stored(n, '\0');
  if (n > 0) Stream.Read(stored.data(), n);
  Str = StoreTextToUtf8(stored);
}

void WriteStreamString(TStream& Stream, const std::string& Str) {
  const std::string stored = Utf8ToStoreText(Str);
  const auto n = static_cast<std::uint16_t>(stored.size() & 0xFFFF);
  Stream.WriteU16(n);
  Stream.WriteBuffer(stored.data(), n);
}

namespace {

void LoadBlock(TQENZVIndex& Index, TQENZVFolder* Parent, TStream& Stream, int Depth) {
  if (Depth > TQENZVIndex::kMaxDepth) throw EVarnelDS(VDSMsg::IndexDamaged);
  auto owned = std::make_unique<TQENZVFolder>(&Index, Parent);
  owned->LoadFromStream(Stream);
  // Owned here until the index has taken it (Add raises before it links the node).
  Index.Add(owned.get());
  TQENZVFolder* folder = owned.release();
  const std::uint16_t photos = Stream.ReadU16();
  for (std::uint16_t i = 0; i < photos; ++i) {
    auto photo = std::make_unique<TQENZVPhoto>(folder);
    photo->LoadFromStream(Stream);
    Index.Add(photo.get());
    photo.release();
  }
  const std::uint16_t subs = Stream.ReadU16();
  for (std::uint16_t i = 0; i < subs; ++i) LoadBlock(Index, folder, Stream, Depth + 1);
}

}  // namespace

void LoadFolderBlock(TQENZVIndex& Index, TQENZVFolder* Parent, TStream& Stream) {
  LoadBlock(Index, Parent, Stream, Parent ? Parent->Level() + 1 : 0);
}

void SaveFolderBlock(TQENZVIndex& Index, TQENZVFolder& Folder, TStream& Stream) {
  std::size_t photos = 0;
  for (auto* c : Folder.Children())
    if (dynamic_cast<TQENZVPhoto*>(c)) ++photos;
  Folder.SaveToStream(Stream);
  Stream.WriteU16(static_cast<std::uint16_t>(photos));
  for (auto* c : Folder.Children())
    if (auto* p = dynamic_cast<TQENZVPhoto*>(c)) p->SaveToStream(Stream);
  Stream.WriteU16(static_cast<std::uint16_t>(Folder.Children().size() - photos));
  for (auto* c : Folder.Children())
    if (auto* f = dynamic_cast<TQENZVFolder*>(c)) SaveFolderBlock(Index, *f, Stream);
}

std::int32_t TQENZVIndex::LoadFromStream(TStream& Stream) {
  Clear();
  const std::int64_t start = Stream.GetPosition();
  try {
    const std::uint16_t roots = Stream.ReadU16();
    for (std::uint16_t i = 0; i < roots; ++i) LoadBlock(*this, nullptr, Stream, 0);
  } catch (const EStreamError&) {
    // Counts or lengths that run past the end of the stream.
    throw EVarnelDS(VDSMsg::IndexDamaged);
  }
  return static_cast<std::int32_t>(Stream.GetPosition() - start);
}

std::int32_t TQENZVIndex::SaveToStream(TStream& Stream) {
  const std::int64_t start = Stream.GetPosition();
  Stream.WriteU16(static_cast<std::uint16_t>(Roots().size()));
  for (auto* r : Roots())
    if (auto* f = dynamic_cast<TQENZVFolder*>(r)) SaveFolderBlock(*this, *f, Stream);
  Modified = false;
  return static_cast<std::int32_t>(Stream.GetPosition() - start);
}

namespace {

// The most bytes a stream string of Text takes: its count, and at most four bytes in the album's
// encoding for every byte of UTF-8 (a byte that is no UTF-8 included), up to the count's limit.
std::uint64_t StreamStringBound(const std::string& Text) {
  return 2 + std::min<std::uint64_t>(0xFFFF, 4 * static_cast<std::uint64_t>(Text.size()));
}

}  // namespace

std::uint64_t TQENZVIndex::StreamSizeBound() const {
  // Photo record: reserved word, chunk position and size, date, width and height, the two names,
  // the thumbnail's checksum and length, and the thumbnail stream, which a save may still
  // encrypt (padded to 8 bytes, and the length word). Category block: flags, the name, and the
  // counts of photos and sub-categories.
  constexpr std::uint64_t kPhotoFixed = 2 + 4 + 4 + 8 + 2 + 2 + 4 + 4, kEncryptGrowth = 7 + 4;
  std::uint64_t size = 2;
  for (std::int32_t i = 0, n = GetCount(); i < n; ++i) {
    const TVDSIndexItemBase* item = GetItem(i);
    if (const auto* p = dynamic_cast<const TQENZVPhoto*>(item)) {
      size += kPhotoFixed + StreamStringBound(p->FileName) + StreamStringBound(p->Title) +
              static_cast<std::uint64_t>(p->ThumbnailSize()) + (p->ThumbPlain ? kEncryptGrowth : 0);
    } else if (const auto* f = dynamic_cast<const TQENZVFolder*>(item)) {
      size += 2 + StreamStringBound(f->Name()) + 2 + 2;
    }
  }
  return size;
}

namespace {

// Whether one more child of this kind fits in the 16-bit count of the list it joins.
bool RoomFor(const std::vector<TVDSIndexTreeNode*>& Siblings, bool IsPhoto) {
  if (Siblings.size() < TQENZVIndex::kMaxCount) return true;  // neither kind can be full
  std::size_t same = 0;
  for (auto* s : Siblings)
    if ((dynamic_cast<TQENZVPhoto*>(s) != nullptr) == IsPhoto) ++same;
  return same < TQENZVIndex::kMaxCount;
}

// How many category levels lie below Node (0 when none).
int CategoryHeight(const TVDSIndexTreeNode* Node) {
  int height = 0;
  std::vector<const TVDSIndexTreeNode*> open{Node};
  while (!open.empty()) {
    const TVDSIndexTreeNode* n = open.back();
    open.pop_back();
    for (const auto* c : n->Children())
      if (dynamic_cast<const TQENZVFolder*>(c)) {
        height = std::max(height, c->Level() - Node->Level());
        open.push_back(c);
      }
  }
  return height;
}

}  // namespace

std::int32_t TQENZVIndex::Add(TVDSIndexItemBase* Item) {
  auto* node = dynamic_cast<TVDSIndexTreeNode*>(Item);
  if (node) {
    // What the index stream cannot be read back with is never made.
    if (dynamic_cast<TQENZVFolder*>(node) && node->Level() > kMaxDepth) throw EQENZV(QENZVMsg::TooDeep);
    const auto& siblings = node->Parent() ? node->Parent()->Children() : Roots();
    if (!RoomFor(siblings, dynamic_cast<TQENZVPhoto*>(node) != nullptr)) throw EQENZV(QENZVMsg::TooManyItems);
  }
  return TVDSIndexTree::Add(Item);
}

namespace {

void CollectPhotos(TVDSIndexTreeNode* Node, std::vector<TQENZVPhoto*>& Photos) {
  if (auto* p = dynamic_cast<TQENZVPhoto*>(Node)) Photos.push_back(p);
  for (auto* c : Node->Children()) CollectPhotos(c, Photos);
}

}  // namespace

void TQENZVIndex::StreamStored(const std::shared_ptr<TVDSIndexBlock>& Block) {
  // A save that writes its index twice hands the same block over twice.
  if (!Block || Block == FBlock) return;
  FBlock = Block;
  for (std::int32_t i = 0, n = GetCount(); i < n; ++i)
    if (auto* photo = dynamic_cast<TQENZVPhoto*>(GetItem(i))) photo->ThumbnailStored(Block);
}

TQENZVIndex::~TQENZVIndex() {
  if (Owner) CancelPictureThumbnails(Owner);
}

void TQENZVIndex::Clear() {
  // The photos go: their pictures are not decoded any further.
  if (Owner) CancelPictureThumbnails(Owner);
  TVDSIndexTree::Clear();
  FBlock.reset();
}

bool TQENZVIndex::TakePreparedChunk(const TQENZVPhoto& Photo, std::uint32_t& Pos) {
  if (!FPrepared) return false;
  auto it = FPrepared->find(&Photo);
  if (it == FPrepared->end()) return false;
  Pos = it->second;
  FPrepared->erase(it);
  return true;
}

std::int32_t TQENZVIndex::Move(TVDSIndexTreeNode* NewParent, TVDSIndexTreeNode* Node) {
  if (!Node || NewParent == Node->Parent()) return -1;
  if ((NewParent && NewParent->Owner() != this) || Node->Owner() != this) throw EVarnelDS(VDSMsg::MoveOtherTree);
  if (IsInSubtree(NewParent, Node)) throw EVarnelDS(VDSMsg::MoveToDescendant);
  // The pictures below a locked category cannot be re-keyed: moving them in or out would leave
  // them under a key that nothing holds.
  auto folderOf = [](TVDSIndexTreeNode* n) -> TQENZVFolder* {
    if (auto* f = dynamic_cast<TQENZVFolder*>(n)) return f;
    return n ? dynamic_cast<TQENZVFolder*>(n->Parent()) : nullptr;
  };
  TQENZVFolder* from = folderOf(Node);
  TQENZVFolder* to = folderOf(NewParent);
  if (IsFolderLocked(from) || (NewParent && IsFolderLocked(to))) throw EQENZV(QENZVMsg::MoveLocked);
  if (NewParent && !RoomFor(NewParent->Children(), dynamic_cast<TQENZVPhoto*>(Node) != nullptr))
    throw EQENZV(QENZVMsg::TooManyItems);
  if (!NewParent && !RoomFor(Roots(), false)) throw EQENZV(QENZVMsg::TooManyItems);
  if (dynamic_cast<TQENZVFolder*>(Node) && (NewParent ? NewParent->Level() + 1 : 0) + CategoryHeight(Node) > kMaxDepth)
    throw EQENZV(QENZVMsg::TooDeep);

  // Everything that can fail happens before the tree changes.
  const std::uint8_t* oldKey = GetChainKey(from);
  const std::uint8_t* newKey = GetChainKey(to);
  std::vector<TQENZVPhoto*> photos;
  CollectPhotos(Node, photos);
  std::map<const TQENZVPhoto*, std::uint32_t> prepared;
  TVDSFile* file = Owner;
  const std::uint32_t dataEnd = file ? file->Header()->DataEnd() : 0;
  try {
    for (auto* p : photos) DecryptThumbnail(*p, oldKey);
    for (auto* p : photos)
      if (const std::uint32_t pos = WriteRekeyedChunk(*p, newKey, oldKey)) prepared[p] = pos;
  } catch (...) {
    // Nothing names the new chunks: free them again (they stay unused until the next save).
    for (auto& [p, pos] : prepared) file->FreeChunk(pos);
    if (file) file->Header()->SetDataEnd(dataEnd);
    throw;
  }
  struct TScope {
    std::map<const TQENZVPhoto*, std::uint32_t>*& Field;
    ~TScope() { Field = nullptr; }
  } scope{FPrepared};
  FPrepared = &prepared;
  return TVDSIndexTree::Move(NewParent, Node);
}
