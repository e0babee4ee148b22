// A small concrete index for exercising the file layer on its own: nodes that carry a chunk
// position and size, stored as a flat list in tree order.
#pragma once

#include <memory>

#include "store/VDSCommon.h"

class TTestNode : public TVDSIndexTreeNode {
 public:
  using TVDSIndexTreeNode::TVDSIndexTreeNode;
  std::uint32_t Pos = 0;
  std::uint32_t Size = 0;
  int Released = 0;
  std::int32_t LoadFromStream(TStream&) override { return 0; }
  std::uint32_t GetChunkPos() const override { return Pos; }
  void SetChunkPos(std::uint32_t P) override { Pos = P; }
  TVDSIndexItemBase* CopyTo(TVDSPersistent* Target) override {
    auto* tree = dynamic_cast<TVDSIndexTree*>(Target);
    auto* parent = dynamic_cast<TTestNode*>(Target);
    if (parent) tree = parent->Owner();
    auto* n = new TTestNode(tree, parent);
    n->Pos = Pos;
    n->Size = Size;
    tree->Add(n);
    // A copy into another album file gets its chunk there.
    if (tree->Owner && tree->Owner->CopyMap()) (*tree->Owner->CopyMap())[this] = n;
    for (auto* c : Children()) c->CopyTo(n);
    return n;
  }
  void ReleaseData() override {
    ++Released;
    if (ReleasedCount) ++*ReleasedCount;
    if (Owner() && Owner()->Owner && Pos) Owner()->Owner->FreeChunk(Pos);
  }
  int* ReleasedCount = nullptr;
};

class TTestIndex : public TVDSIndexTree {
 public:
  // Count (u16), then per node in all-items order: parent position (i32, -1 for a root), chunk
  // position, chunk size.
  std::int32_t LoadFromStream(TStream& S) override {
    Clear();
    const auto start = S.GetPosition();
    const std::uint16_t n = S.ReadU16();
    for (std::uint16_t i = 0; i < n; ++i) {
      const auto parent = static_cast<std::int32_t>(S.ReadU32());
      TTestNode* p = nullptr;
      if (parent >= 0) {
        if (parent >= GetCount()) throw EVarnelDS(VDSMsg::IndexDamaged);
        p = static_cast<TTestNode*>(GetItem(parent));
      }
      auto owned = std::make_unique<TTestNode>(this, p);
      owned->Pos = S.ReadU32();
      owned->Size = S.ReadU32();
      auto* node = owned.release();
      Add(node);
      if (Owner) Owner->MarkChunkUsed(node->Pos, node->Size);
    }
    return static_cast<std::int32_t>(S.GetPosition() - start);
  }
  std::int32_t SaveToStream(TStream& S) override {
    const auto start = S.GetPosition();
    S.WriteU16(static_cast<std::uint16_t>(GetCount()));
    for (std::int32_t i = 0; i < GetCount(); ++i) {
      auto* node = static_cast<TTestNode*>(GetItem(i));
      S.WriteU32(static_cast<std::uint32_t>(node->Parent() ? IndexOf(node->Parent()) : -1));
      S.WriteU32(node->Pos);
      S.WriteU32(Owner ? Owner->GetChunkSize(node->Pos) : node->Size);
    }
    Modified = false;
    return static_cast<std::int32_t>(S.GetPosition() - start);
  }
};
