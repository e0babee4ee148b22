// Store objects, the album file header and the generic index tree.
#include "store/VDSCommon.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// TVDSPersistent

void TVDSPersistent::Changed() {
  // Modified is set before OnChange fires, so a handler already sees the object as modified.
  Modified = true;
  if (OnChange) OnChange(this);
}

void TVDSPersistent::Assign(TVDSPersistent* Source) {
  if (Source) Modified = Source->Modified;
}

void TVDSPersistent::Clear() { Modified = false; }

// The base writes nothing and reports 0 bytes, but still counts as a save by clearing Modified.
std::int32_t TVDSPersistent::SaveToStream(TStream&) {
  Modified = false;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TVDSHeaderBase


TVDSHeaderBase::TVDSHeaderBase() { std::memset(FBytes, 0, sizeof FBytes); }

void TVDSHeaderBase::Assign(TVDSPersistent* Source) {
  TVDSPersistent::Assign(Source);
  // The header bytes are copied only when Source is itself a header; any other kind passes on just
  // its Modified flag.
  if (auto* h = dynamic_cast<TVDSHeaderBase*>(Source)) std::memcpy(FBytes, h->FBytes, sizeof FBytes);
}

void TVDSHeaderBase::Clear() {
  std::memset(FBytes, 0, sizeof FBytes);
  Modified = false;
}

std::int32_t TVDSHeaderBase::LoadFromStream(TStream& Stream) {
  // Clearing first means a short read leaves the unread header bytes zero; the result is kSize
  // whatever was actually read.
  Clear();
  Stream.Read(FBytes, kSize);
  return kSize;
}

std::int32_t TVDSHeaderBase::SaveToStream(TStream& Stream) {
  Stream.WriteBuffer(FBytes, kSize);
  Modified = false;
  return kSize;
}

void TVDSHeaderBase::Init() {
  // Bytes 6 and 7 (Reserved) are left as they are, and DataEnd starts at 12, right after the
  // header, so the chunk area is empty.
  std::memcpy(FBytes, "VQZV", 4);
  PutLE16(FBytes + 4, kVersion);
  PutLE32(FBytes + 8, kSize);
}

void TVDSHeaderBase::SetDataEnd(std::uint32_t Value) {
  if (Value == DataEnd()) return;
  PutLE32(FBytes + 8, Value);
  Changed();
}

std::string TVDSHeaderBase::Signature() const { return std::string(reinterpret_cast<const char*>(FBytes), 4); }
std::uint16_t TVDSHeaderBase::Version() const { return GetLE16(FBytes + 4); }
std::uint16_t TVDSHeaderBase::Reserved() const { return GetLE16(FBytes + 6); }
std::uint32_t TVDSHeaderBase::DataEnd() const { return GetLE32(FBytes + 8); }

// ---------------------------------------------------------------------------------------------
// TVDSIndexTreeNode

TVDSIndexTreeNode::TVDSIndexTreeNode(TVDSIndexTree* Owner, TVDSIndexTreeNode* Parent)
    : FLevel(Parent ? Parent->FLevel + 1 : 0), FOwner(Owner), FParent(Parent) {}

// Deletes the whole subtree: each child's destructor clears its own children in turn.
TVDSIndexTreeNode::~TVDSIndexTreeNode() { TVDSIndexTreeNode::Clear(); }

void TVDSIndexTreeNode::Changed() {
  if (FOwner) FOwner->Changed();
}

void TVDSIndexTreeNode::Clear() {
  // Taking the list out first leaves FChildren empty while the children are destroyed, so the loop
  // never walks a list that is changing.
  std::vector<TVDSIndexTreeNode*> children;
  children.swap(FChildren);
  for (auto* c : children) delete c;
  Modified = false;
}

TVDSIndexTreeNode* TVDSIndexTreeNode::Child(std::int32_t Index) const {
  if (Index < 0 || Index >= ChildCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FChildren[static_cast<std::size_t>(Index)];
}

void TVDSIndexTreeNode::Move(const TVDSMoveInfo& Info) {
  if (Info.Node == this) {
    // A node without a parent is looked up in its owner's roots, so a root must have an owner.
    auto& from = FParent ? FParent->FChildren : FOwner->FRoots;
    from.erase(std::find(from.begin(), from.end(), this));
    FParent = Info.NewParent;
    if (FParent) {
      FParent->Changed();
      FParent->FChildren.push_back(this);
    } else {
      FOwner->FRoots.push_back(this);
      Changed();
    }
  }
  // Runs top-down: the moved node relinks first, then each descendant takes its level from its
  // already-updated parent. For example, a level-2 node moved to the top becomes 0 and its child
  // becomes 1.
  FLevel = FParent ? FParent->FLevel + 1 : 0;
  for (auto* c : FChildren) c->Move(Info);
}

// ---------------------------------------------------------------------------------------------
// TVDSIndexTree

TVDSIndexTree::~TVDSIndexTree() { TVDSIndexTree::Clear(); }

void TVDSIndexTree::Assign(TVDSPersistent* Source) {
  auto* src = dynamic_cast<TVDSIndexTree*>(Source);
  if (!src) return;
  // Copy from a snapshot: copying into the same tree appends roots while we walk.
  const std::vector<TVDSIndexTreeNode*> roots = src->FRoots;
  // The existing roots stay; the copies are added after them.
  for (auto* r : roots) r->CopyTo(this);
  Modified = src->Modified;
}

void TVDSIndexTree::Clear() {
  std::vector<TVDSIndexTreeNode*> roots;
  roots.swap(FRoots);
  // The all-items list is emptied before any node is destroyed. Deletion fires no OnNode and calls
  // no ReleaseData.
  FItems.clear();
  for (auto* r : roots) delete r;
  Modified = false;
}

TVDSIndexItemBase* TVDSIndexTree::GetItem(std::int32_t Index) const {
  if (Index < 0 || Index >= GetCount()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FItems[static_cast<std::size_t>(Index)];
}

std::int32_t TVDSIndexTree::IndexOf(const TVDSIndexItemBase* Item) const {
  auto it = std::find(FItems.begin(), FItems.end(), Item);
  return it == FItems.end() ? -1 : static_cast<std::int32_t>(it - FItems.begin());
}

std::int32_t TVDSIndexTree::Add(TVDSIndexItemBase* Item) {
  auto* node = dynamic_cast<TVDSIndexTreeNode*>(Item);
  if (!node) return -1;
  // Room in both lists first: memory refused here leaves the tree as it was.
  auto room = [](std::vector<TVDSIndexTreeNode*>& List) {
    // Growth doubles, with at least 8 slots: an empty list reserves 8, and a full list of 8
    // reserves 16. After this, push_back needs no new memory.
    if (List.size() == List.capacity()) List.reserve(std::max<std::size_t>(8, List.size() * 2));
  };
  room(node->FParent ? node->FParent->FChildren : FRoots);
  room(FItems);
  if (node->FParent) {
    node->FParent->Changed();
    node->FParent->FChildren.push_back(node);
  } else {
    FRoots.push_back(node);
    Changed();
  }
  FItems.push_back(node);
  const auto pos = static_cast<std::int32_t>(FItems.size() - 1);
  // The event fires only after the node is linked and listed, so a handler finds it in the tree.
  if (OnNode) OnNode(this, node, vnaAdded);
  return pos;
}

void TVDSIndexTree::Delete(TVDSIndexItemBase* Item) {
  auto* node = dynamic_cast<TVDSIndexTreeNode*>(Item);
  if (!node) return;
  DeleteNode(node);
}

void TVDSIndexTree::DeleteNode(TVDSIndexTreeNode* Node) {
  // Children go first, the last one first, each with its event and its data released, so that
  // no destroyed node stays in the all-items list or in a view.
  while (!Node->FChildren.empty()) DeleteNode(Node->FChildren.back());
  // A node without an owner is treated as belonging to this tree.
  TVDSIndexTree* owner = Node->FOwner ? Node->FOwner : this;
  // The event comes before unlinking, so a handler still sees the node in place.
  if (OnNode) OnNode(this, Node, vnaDeleted);
  TVDSIndexTreeNode* parent = Node->FParent;
  auto& list = parent ? parent->FChildren : owner->FRoots;
  auto it = std::find(list.begin(), list.end(), Node);
  if (it != list.end()) list.erase(it);
  // The position is taken while the node still exists; the erase at the end is skipped when it was
  // -1 (not listed).
  const std::int32_t pos = owner->IndexOf(Node);
  Node->ReleaseData();
  delete Node;
  if (parent)
    parent->Changed();
  else
    Changed();
  if (pos >= 0 && pos < owner->GetCount()) owner->FItems.erase(owner->FItems.begin() + pos);
}

std::int32_t TVDSIndexTree::Move(TVDSIndexTreeNode* NewParent, TVDSIndexTreeNode* Node) {
  // Two null parents also count as equal, so moving a root to the top level returns -1.
  if (!Node || NewParent == Node->FParent) return -1;
  if ((NewParent && NewParent->FOwner != this) || Node->FOwner != this) throw EVarnelDS(VDSMsg::MoveOtherTree);
  // Walks up from NewParent. Meeting Node means NewParent is Node or lies below it: with A>B>C,
  // moving A under C visits C, then B, then A and raises.
  for (auto* p = NewParent; p; p = p->FParent)
    if (p == Node) throw EVarnelDS(VDSMsg::MoveToDescendant);
  Node->Move(TVDSMoveInfo{Node, Node->FParent, NewParent});
  return 0;
}

TVDSIndexTreeNode* TVDSIndexTree::GetNextSkipChildren(TVDSIndexTreeNode* Node) const {
  while (Node && Node->FOwner) {
    // The next sibling comes first; after the last sibling it climbs to the parent. With roots R1
    // (children a, b) and R2, the node after b is R2.
    const auto& list = Node->FParent ? Node->FParent->FChildren : Node->FOwner->FRoots;
    auto it = std::find(list.begin(), list.end(), Node);
    if (it == list.end()) return nullptr;
    if (++it != list.end()) return *it;
    Node = Node->FParent;
  }
  return nullptr;
}
