// The used-block map of an album file.
//
// Placement is first fit over the gaps between blocks, the space in front of the first block
// included. The gaps are kept in a small balanced
// search tree (a treap keyed by gap start) in which every node knows the largest gap of its
// subtree, so the lowest gap that fits is found in logarithmic time instead of by walking every
// block.
#include <algorithm>
#include <random>
#include <vector>

#include "store/VDSCommon.h"

struct TVDSDataAllocator::TGapIndex {
  struct TNode {
    std::uint64_t Start, Len, MaxLen;
    std::uint32_t Prio;
    TNode* L = nullptr;
    TNode* R = nullptr;
  };
  TNode* Root = nullptr;
  std::minstd_rand Rng{12345};

  ~TGapIndex() { Free(Root); }
  static void Free(TNode* n) {
    while (n) {
      Free(n->L);
      TNode* r = n->R;
      delete n;
      n = r;
    }
  }
  void Clear() {
    Free(Root);
    Root = nullptr;
  }
  static std::uint64_t Max(TNode* n) { return n ? n->MaxLen : 0; }
  static void Update(TNode* n) { n->MaxLen = std::max({n->Len, Max(n->L), Max(n->R)}); }

  // Splits into keys < Key and keys >= Key.
  static void Split(TNode* n, std::uint64_t Key, TNode*& A, TNode*& B) {
    if (!n) {
      A = B = nullptr;
      return;
    }
    if (n->Start < Key) {
      Split(n->R, Key, n->R, B);
      A = n;
    } else {
      Split(n->L, Key, A, n->L);
      B = n;
    }
    Update(n);
  }
  static TNode* Merge(TNode* A, TNode* B) {
    if (!A) return B;
    if (!B) return A;
    if (A->Prio > B->Prio) {
      A->R = Merge(A->R, B);
      Update(A);
      return A;
    }
    B->L = Merge(A, B->L);
    Update(B);
    return B;
  }
  void Insert(std::uint64_t Start, std::uint64_t Len) {
    auto* n = new TNode{Start, Len, Len, static_cast<std::uint32_t>(Rng())};
    TNode *a, *b;
    Split(Root, Start, a, b);
    Root = Merge(Merge(a, n), b);
  }
  void Erase(std::uint64_t Start) {
    TNode *a, *b, *m, *c;
    Split(Root, Start, a, b);
    Split(b, Start + 1, m, c);
    Free(m);
    Root = Merge(a, c);
  }
  // Changes the length of the gap that starts at Start (which exists) in place.
  static void SetLen(TNode* n, std::uint64_t Start, std::uint64_t Len) {
    if (!n) return;
    if (Start < n->Start)
      SetLen(n->L, Start, Len);
    else if (Start > n->Start)
      SetLen(n->R, Start, Len);
    else
      n->Len = Len;
    Update(n);
  }
  // The lowest gap of at least Len bytes; false when none.
  bool FindFirst(std::uint64_t Len, std::uint64_t& Start) const {
    TNode* n = Root;
    if (Max(n) < Len) return false;
    while (n) {
      if (Max(n->L) >= Len) {
        n = n->L;
      } else if (n->Len >= Len) {
        Start = n->Start;
        return true;
      } else {
        n = n->R;
      }
    }
    return false;
  }
};

namespace {
constexpr std::uint32_t kChunkAreaStart = 12;
// The last 32-bit offset: every block ends at it or before it.
constexpr std::uint64_t kLastOffset = 0xFFFFFFFFull;
}

TVDSDataAllocator::TVDSDataAllocator() : FGaps(std::make_unique<TGapIndex>()) {}
TVDSDataAllocator::~TVDSDataAllocator() = default;

void TVDSDataAllocator::Clear() {
  FUsed.clear();
  FReserved.clear();
  FPlaced.clear();
  FGaps->Clear();
  FReservedHighEnd = 0;
  FZeroBlock = false;
  FUsedSize = 0;
}

void TVDSDataAllocator::SetGap(std::uint64_t Start, std::uint64_t Len, bool Existed) {
  if (Len == 0) {
    if (Existed) FGaps->Erase(Start);
  } else if (Existed) {
    FGaps->SetLen(FGaps->Root, Start, Len);
  } else {
    FGaps->Insert(Start, Len);
  }
}

// Placed blocks never overlap; a gap is the space between a placed block and the next one.
void TVDSDataAllocator::InsertPlaced(std::uint32_t Offset, std::uint32_t Size) {
  auto next = FPlaced.lower_bound(Offset);
  const std::uint64_t end = std::uint64_t(Offset) + Size;
  if (next != FPlaced.begin()) {
    auto prev = std::prev(next);
    const std::uint64_t prevEnd = std::uint64_t(prev->first) + prev->second;
    SetGap(prevEnd, Offset - prevEnd, next != FPlaced.end() && next->first > prevEnd);
  }
  if (next != FPlaced.end()) SetGap(end, next->first - end, false);
  FPlaced.emplace_hint(next, Offset, Size);
}

void TVDSDataAllocator::ErasePlaced(std::uint32_t Offset) {
  auto it = FPlaced.find(Offset);
  if (it == FPlaced.end()) return;
  auto next = std::next(it);
  const std::uint64_t end = std::uint64_t(it->first) + it->second;
  if (next != FPlaced.end() && next->first > end) FGaps->Erase(end);
  if (it != FPlaced.begin()) {
    auto prev = std::prev(it);
    const std::uint64_t prevEnd = std::uint64_t(prev->first) + prev->second;
    SetGap(prevEnd, next != FPlaced.end() ? next->first - prevEnd : 0, Offset > prevEnd);
  }
  FPlaced.erase(it);
}

void TVDSDataAllocator::MarkUsed(std::uint32_t Offset, std::uint32_t Size) {
  if (Offset == 0 && Size == 0) {
    FZeroBlock = true;
    return;
  }
  const std::uint64_t end = std::uint64_t(Offset) + Size;
  // Blocks lie in the chunk area behind the 12-byte album header and within 32-bit offsets.
  if (end > kLastOffset || (Size > 0 && Offset < kChunkAreaStart)) throw EVarnelDS(VDSMsg::AllocatorError);
  auto next = FUsed.upper_bound(Offset);
  if (next != FUsed.end() && end > next->first) throw EVarnelDS(VDSMsg::AllocatorError);
  if (next != FUsed.begin()) {
    auto prev = std::prev(next);
    if (std::uint64_t(prev->first) + prev->second > Offset) throw EVarnelDS(VDSMsg::AllocatorError);
    // A second block at the same offset: only two empty blocks do not conflict.
    if (prev->first == Offset) {
      if (Size == 0 && prev->second == 0) return;
      throw EVarnelDS(VDSMsg::AllocatorError);
    }
  }
  if (Size > 0) {
    // Kept-free space that the caller now fills explicitly is no longer kept free.
    auto r = FReserved.lower_bound(Offset);
    if (r != FReserved.begin()) {
      auto p = std::prev(r);
      if (std::uint64_t(p->first) + p->second > Offset) r = p;
    }
    while (r != FReserved.end() && r->first < end) {
      const std::uint32_t ro = r->first;
      const std::uint64_t re = std::uint64_t(ro) + r->second;
      ErasePlaced(ro);
      r = FReserved.erase(r);
      if (ro < Offset) {
        FReserved.emplace(ro, Offset - ro);
        InsertPlaced(ro, Offset - ro);
      }
      if (re > end) {
        FReserved.emplace(static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(re - end));
        InsertPlaced(static_cast<std::uint32_t>(end), static_cast<std::uint32_t>(re - end));
        break;
      }
    }
    InsertPlaced(Offset, Size);
  }
  FUsed.emplace(Offset, Size);
  FUsedSize += Size;
}

bool TVDSDataAllocator::Allocate(std::uint32_t& Position, std::uint32_t Size) {
  bool moved = false;
  if (Position != 0) moved = Free(Position);
  return Place(Position, Size) || moved;
}

bool TVDSDataAllocator::Place(std::uint32_t& Position, std::uint32_t Size) {
  bool moved = false;
  std::uint64_t chosen = Position;
  bool pastLast = true;
  if (!FPlaced.empty()) {
    std::uint64_t start;
    if (Size > 0 && FPlaced.begin()->first >= std::uint64_t(kChunkAreaStart) + Size) {
      // The space between the album header and the first block is a gap like any other: once
      // the blocks that lay there are freed and no longer kept free, it is used again.
      chosen = kChunkAreaStart;
      pastLast = false;
    } else if (Size > 0 && FGaps->FindFirst(Size, start)) {
      chosen = start;
      pastLast = false;
    } else if (Size == 0 && FPlaced.size() > 1) {
      // An empty block fits the first gap after the first block, even an empty one.
      auto first = FPlaced.begin();
      chosen = std::uint64_t(first->first) + first->second;
      pastLast = false;
    } else {
      auto last = std::prev(FPlaced.end());
      chosen = std::uint64_t(last->first) + last->second;
    }
  }
  if (chosen == 0) throw EVarnelDS(VDSMsg::AllocatorError);
  // No gap fits and the space behind the last block runs out before the offsets do: the album
  // file is full.
  if (chosen + Size > kLastOffset) throw EVarnelDS(VDSMsg::AlbumFull);
  if (pastLast && chosen < Position) moved = true;
  const auto offset = static_cast<std::uint32_t>(chosen);
  if (FUsed.count(offset)) throw EVarnelDS(VDSMsg::AllocatorError);
  if (Size > 0) InsertPlaced(offset, Size);
  FUsed.emplace(offset, Size);
  FUsedSize += Size;
  Position = offset;
  return moved;
}

bool TVDSDataAllocator::Free(std::uint32_t Offset) {
  auto it = FUsed.find(Offset);
  if (it == FUsed.end()) return false;
  const bool last = std::next(it) == FUsed.end();
  FUsedSize -= it->second;
  if (it->second > 0) ErasePlaced(Offset);
  FUsed.erase(it);
  return last;
}

bool TVDSDataAllocator::Find(std::uint32_t Offset, std::uint32_t* Size) const {
  auto it = FUsed.find(Offset);
  if (it == FUsed.end()) {
    if (Offset == 0 && FZeroBlock) {
      if (Size) *Size = 0;
      return true;
    }
    return false;
  }
  if (Size) *Size = it->second;
  return true;
}

std::uint32_t TVDSDataAllocator::GetUsedSize() const { return static_cast<std::uint32_t>(FUsedSize); }

std::uint64_t TVDSDataAllocator::LastUsedEnd() const {
  if (FUsed.empty()) return 0;
  auto last = std::prev(FUsed.end());
  return std::uint64_t(last->first) + last->second;
}

std::uint64_t TVDSDataAllocator::TailPlace(std::uint64_t Size) const {
  std::uint64_t at = std::max<std::uint64_t>(LastUsedEnd(), kChunkAreaStart);
  // Behind the last used block there are only kept-free blocks: take the first gap that fits.
  auto it = FPlaced.upper_bound(static_cast<std::uint32_t>(std::min<std::uint64_t>(at, kLastOffset)));
  if (it != FPlaced.begin()) at = std::max(at, std::uint64_t(std::prev(it)->first) + std::prev(it)->second);
  for (; it != FPlaced.end() && it->first < at + Size; ++it) at = std::max(at, std::uint64_t(it->first) + it->second);
  // Kept-free space past the last 32-bit offset starts at that offset: whatever reaches it
  // touches that space, and can only go behind it.
  if (FReservedHighEnd > at && at + Size > kLastOffset) at = FReservedHighEnd;
  return at;
}

void TVDSDataAllocator::Reserve(std::uint64_t Offset, std::uint64_t Size) {
  // The maps hold 32-bit blocks: what runs past the last 32-bit offset is kept as one end.
  if (Offset + Size > kLastOffset) FReservedHighEnd = std::max(FReservedHighEnd, Offset + Size);
  const std::uint64_t end = std::min<std::uint64_t>(Offset + Size, kLastOffset);
  if (Offset >= end) return;
  // Keep free only the pieces that no placed block covers yet.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> covered;
  auto it = FPlaced.upper_bound(static_cast<std::uint32_t>(Offset));
  if (it != FPlaced.begin()) {
    auto p = std::prev(it);
    if (std::uint64_t(p->first) + p->second > Offset) covered.emplace_back(p->first, std::uint64_t(p->first) + p->second);
  }
  for (; it != FPlaced.end() && it->first < end; ++it) covered.emplace_back(it->first, std::uint64_t(it->first) + it->second);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
  std::uint64_t cur = Offset;
  for (auto [s, e] : covered) {
    if (s > cur) pieces.emplace_back(cur, s);
    cur = std::max(cur, e);
  }
  if (cur < end) pieces.emplace_back(cur, end);
  for (auto [s, e] : pieces) {
    FReserved.emplace(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e - s));
    InsertPlaced(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(e - s));
  }
}

void TVDSDataAllocator::Unreserve(std::uint32_t Offset) {
  auto it = FReserved.find(Offset);
  if (it == FReserved.end()) return;
  ErasePlaced(Offset);
  FReserved.erase(it);
}

void TVDSDataAllocator::ClearReserved() {
  for (auto& [off, size] : FReserved) ErasePlaced(off);
  FReserved.clear();
  FReservedHighEnd = 0;
}
