// Categories and the key in force for them.
#include <cstring>

#include "store/ZVDataU.h"

TQENZVFolder::TQENZVFolder(TVDSIndexTree* Owner, TQENZVFolder* Parent) : TVDSIndexTreeNode(Owner, Parent) {}

TQENZVFolder::~TQENZVFolder() { FKey.reset(); }

// Copies `kKeySize` bytes, so `Key` must point to at least that many. The folder owns its copy
// apart from the caller's buffer, and a null pointer clears it.
void TQENZVFolder::SetKey(const std::uint8_t* Key) {
  if (!Key) {
    FKey.reset();
    return;
  }
  auto buf = std::make_unique<std::uint8_t[]>(kKeySize);
  std::memcpy(buf.get(), Key, kKeySize);
  FKey = std::move(buf);
}

void TQENZVFolder::Assign(TVDSPersistent* Source) {
  // The folder fields are copied only from another folder, while the base `Assign` runs for any
  // source.
  if (auto* f = dynamic_cast<TQENZVFolder*>(Source)) {
    FEncrypted = f->FEncrypted;
    FName = f->FName;
    SetKey(f->Key());
  }
  TVDSPersistent::Assign(Source);
}

void TQENZVFolder::Clear() {
  FEncrypted = false;
  FName.clear();
  FKey.reset();
  TVDSIndexTreeNode::Clear();
}

std::int32_t TQENZVFolder::LoadFromStream(TStream& Stream) {
  const std::int64_t start = Stream.GetPosition();
  // Only bit 0 of the 16-bit flag word is used; the key never comes from the stream.
  FEncrypted = (Stream.ReadU16() & 1) != 0;
  ReadStreamString(Stream, FName);
  // Returns the number of bytes consumed, measured by position.
  return static_cast<std::int32_t>(Stream.GetPosition() - start);
}

std::int32_t TQENZVFolder::SaveToStream(TStream& Stream) {
  const std::int64_t start = Stream.GetPosition();
  // Only the flag and the name are stored; the key is never written.
  Stream.WriteU16(FEncrypted ? 1 : 0);
  WriteStreamString(Stream, FName);
  Modified = false;
  return static_cast<std::int32_t>(Stream.GetPosition() - start);
}

void TQENZVFolder::SetName(const std::string& Name) {
  // An equal name sends no change notification.
  if (Name == FName) return;
  FName = Name;
  Changed();
}

TQENZVFolder* TQENZVFolder::FindChild(const std::string& Name) const {
  for (auto* c : Children())
    if (auto* f = dynamic_cast<TQENZVFolder*>(c); f && f->FName == Name) return f;
  return nullptr;
}

TVDSIndexItemBase* TQENZVFolder::CopyTo(TVDSPersistent* Target) {
  auto* parent = dynamic_cast<TQENZVFolder*>(Target);
  // The target is either a folder that becomes the parent or a tree in which the copy becomes a
  // root.
  TVDSIndexTree* tree = parent ? parent->Owner() : dynamic_cast<TVDSIndexTree*>(Target);
  if (!tree) throw EQENZV(QENZVMsg::NoIndex);
  // A snapshot taken first: copying into our own subtree must not walk the copies.
  const std::vector<TVDSIndexTreeNode*> children = Children();
  auto owned = std::make_unique<TQENZVFolder>(tree, parent);
  owned->Assign(this);
  // A category taken out of an encrypted chain as a new root keeps its photos' chunks and
  // thumbnails as they are, so the copy carries the chain's lock, and its key while unlocked.
  if (!parent && !FEncrypted && IsFolderEncrypted(this)) {
    owned->SetEncrypted(true);
    owned->SetKey(GetFolderKey(this));
  }
  TQENZVFolder* copy = owned.get();
  tree->Add(owned.release());
  // Records original to copy, when the tree's owner keeps such a map.
  if (tree->Owner && tree->Owner->CopyMap()) (*tree->Owner->CopyMap())[this] = copy;
  for (auto* c : children) c->CopyTo(copy);
  return copy;
}

void TQENZVFolder::Move(const TVDSMoveInfo& Info) {
  TVDSIndexTreeNode::Move(Info);
  // A moved folder drops its own lock and key; whether it is still encrypted then depends only on
  // its new ancestors.
  if (FEncrypted) {
    FEncrypted = false;
    FKey.reset();
  }
}

bool IsFolderEncrypted(const TQENZVFolder* Folder) {
  // Walks from the folder up to the root; one encrypted folder anywhere on the chain is enough.
  for (const TVDSIndexTreeNode* n = Folder; n; n = n->Parent())
    if (auto* f = dynamic_cast<const TQENZVFolder*>(n); f && f->Encrypted()) return true;
  return false;
}

const std::uint8_t* GetFolderKey(const TQENZVFolder* Folder) {
  for (const TVDSIndexTreeNode* n = Folder; n; n = n->Parent())
    if (auto* f = dynamic_cast<const TQENZVFolder*>(n); f && f->Key()) return f->Key();
  return nullptr;
}

const std::uint8_t* GetChainKey(const TQENZVFolder* Folder) {
  return Folder && IsFolderEncrypted(Folder) ? GetFolderKey(Folder) : nullptr;
}

// An encrypted chain with no key anywhere on it. A child holding its own key is not locked even
// under a keyless encrypted parent.
bool IsFolderLocked(const TQENZVFolder* Folder) { return Folder && IsFolderEncrypted(Folder) && !GetFolderKey(Folder); }

bool SameKey(const std::uint8_t* A, const std::uint8_t* B) {
  // The same pointer, including both null, matches; exactly one null does not; otherwise
  // `kKeySize` bytes are compared.
  if (A == B) return true;
  return A && B && std::memcmp(A, B, TQENZVFolder::kKeySize) == 0;
}
