// The used-block map.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "StoreTestUtil.h"
#include "store/VDSCommon.h"

namespace {

// The placement walk written out directly: the lowest gap that fits (the space behind the album
// header counts), else after the last block.
struct TReference {
  std::map<std::uint32_t, std::uint32_t> Blocks;
  bool Allocate(std::uint32_t& Position, std::uint32_t Size) {
    bool moved = false;
    if (Position != 0) {
      auto it = Blocks.find(Position);
      if (it != Blocks.end()) {
        moved = std::next(it) == Blocks.end();
        Blocks.erase(it);
      }
    }
    std::uint64_t prevEnd = Blocks.empty() ? 0 : 12;
    bool fitted = false;
    for (auto [off, size] : Blocks) {
      if (prevEnd != 0 && off - prevEnd >= Size) {
        fitted = true;
        break;
      }
      prevEnd = std::uint64_t(off) + size;
    }
    const auto chosen = static_cast<std::uint32_t>(prevEnd ? prevEnd : Position);
    if (!fitted && chosen < Position) moved = true;
    Blocks[chosen] = Size;
    Position = chosen;
    return moved;
  }
};

}  // namespace

TEST(Allocator, PlacementCases) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Used;
    std::uint32_t Position, Size, Expected;
    bool Moved;
  } cases[] = {
      {"empty map takes the given position", {}, 12, 100, 12, false},
      {"exact fit", {{12, 100}, {300, 50}}, 0, 188, 112, false},
      {"one byte too many goes after the last", {{12, 100}, {300, 50}}, 0, 189, 350, false},
      {"space before the first block is used", {{500, 10}}, 0, 4, 12, false},
      {"space before the first block, exact fit", {{500, 10}}, 0, 488, 12, false},
      {"space before the first block, one byte short", {{500, 10}}, 0, 489, 510, false},
      {"first of two fitting gaps", {{12, 10}, {40, 10}, {100, 10}}, 0, 18, 22, false},
      {"re-placed last block, larger, no gap", {{12, 100}, {112, 50}, {200, 40}}, 200, 60, 162, true},
      {"re-placed into its own place", {{12, 100}, {112, 88}, {200, 40}, {300, 5}}, 200, 40, 200, false},
      {"re-placed into an earlier gap", {{12, 100}, {200, 40}, {300, 5}}, 200, 40, 112, false},
      {"after the last, below the data end", {{12, 100}}, 900, 10, 112, true},
  };
  for (auto& c : cases) {
    TVDSDataAllocator a;
    for (auto [o, s] : c.Used) a.MarkUsed(o, s);
    std::uint32_t pos = c.Position;
    EXPECT_EQ(a.Allocate(pos, c.Size), c.Moved) << c.Name;
    EXPECT_EQ(pos, c.Expected) << c.Name;
    std::uint32_t size = 0;
    EXPECT_TRUE(a.Find(pos, &size)) << c.Name;
    EXPECT_EQ(size, c.Size) << c.Name;
  }
}

TEST(Allocator, MarkUsedFreeFindAndTheEmptyBlock) {
  TVDSDataAllocator a;
  a.MarkUsed(12, 100);
  a.MarkUsed(112, 50);  // ends exactly where the next begins: fine
  EXPECT_EQ(ErrorOf([&] { a.MarkUsed(111, 1); }), "Allocator error!");
  EXPECT_EQ(ErrorOf([&] { a.MarkUsed(12, 1); }), "Allocator error!");
  EXPECT_EQ(ErrorOf([&] { a.MarkUsed(200, 0xFFFFFFF0u); }), "Allocator error!");
  EXPECT_EQ(ErrorOf([&] { a.MarkUsed(5, 8); }), "Allocator error!");
  EXPECT_EQ(ErrorOf([&] { a.MarkUsed(0, 5); }), "Allocator error!");  // over the album header
  for (int i = 0; i < 3; ++i) a.MarkUsed(0, 0);
  EXPECT_EQ(a.GetUsedSize(), 150u);
  EXPECT_FALSE(a.Find(13));  // an offset inside a block finds nothing
  EXPECT_FALSE(a.Free(13));
  EXPECT_FALSE(a.Free(12));
  EXPECT_TRUE(a.Free(112));
  EXPECT_EQ(a.GetUsedSize(), 0u);
  std::uint32_t pos = 500;
  a.Allocate(pos, 10);  // only the empty block left: it takes no part in placement
  EXPECT_EQ(pos, 500u);
}

TEST(Allocator, KeptFreeSpaceIsSkippedUntilReleased) {
  TVDSDataAllocator a;
  a.MarkUsed(12, 100);
  a.MarkUsed(112, 100);
  a.MarkUsed(212, 100);
  a.Free(112);
  a.Reserve(112, 100);
  a.Reserve(312, 50);  // e.g. the index block on disk
  std::uint32_t pos = 0;
  a.Allocate(pos, 100);
  EXPECT_EQ(pos, 362u);
  EXPECT_EQ(a.GetUsedSize(), 300u);
  EXPECT_FALSE(a.Find(112));
  a.ClearReserved();
  pos = 0;
  a.Allocate(pos, 100);
  EXPECT_EQ(pos, 112u);
  // Reserving over used blocks keeps only the uncovered pieces.
  TVDSDataAllocator b;
  b.MarkUsed(12, 10);
  b.MarkUsed(40, 10);
  b.Reserve(12, 100);  // covers 22..40 and 50..112
  pos = 0;
  b.Allocate(pos, 5);
  EXPECT_EQ(pos, 112u);
  // Marking a block over kept-free space takes it over.
  b.MarkUsed(60, 10);
  EXPECT_TRUE(b.Find(60));
}

// Blocks end at the last 32-bit offset at the latest: a block that fits nowhere below says that
// the album is full, and space kept free past that offset (an index on disk) keeps the index
// that is placed behind the blocks clear of it.
TEST(Allocator, TheLastThirtyTwoBitOffsetIsTheLimit) {
  constexpr std::uint64_t kLast = 0xFFFFFFFFull;
  TVDSDataAllocator a;
  a.MarkUsed(12, static_cast<std::uint32_t>(kLast - 112));  // up to 100 bytes before the limit
  std::uint32_t pos = 0;
  EXPECT_EQ(ErrorOf([&] { a.Allocate(pos, 101); }), VDSMsg::AlbumFull);
  EXPECT_EQ(a.Count(), 1u);
  a.Allocate(pos, 100);
  EXPECT_EQ(pos, kLast - 100);
  EXPECT_EQ(a.LastUsedEnd(), kLast);
  EXPECT_EQ(ErrorOf([&] { a.Allocate(pos = 0, 1); }), VDSMsg::AlbumFull);
  // Overlapping blocks keep their own message.
  EXPECT_EQ(ErrorOf([&] { a.MarkUsed(static_cast<std::uint32_t>(kLast - 50), 10); }), "Allocator error!");

  struct TCase {
    const char* What;
    std::uint64_t UsedEnd;           // the blocks run from 12 to here
    std::uint64_t KeptAt, KeptSize;  // kept free
    std::uint64_t Size, Expected;    // the index's size and place
  } cases[] = {
      {"kept-free space below the limit", 1000, 1000, 300, 400, 1300},
      {"an index in front of kept-free space that runs past the limit", 1000, kLast - 300, 400, 100, 1000},
      {"kept-free space past the limit, right behind the blocks", 1000, 1000, kLast - 1000 + 50, 400, kLast + 50},
      {"kept-free space from the limit on, the blocks ending there", kLast, kLast, 70, 400, kLast + 70},
      {"kept-free space from the limit on, an index that ends in front of it", kLast - 400, kLast, 70, 400,
       kLast - 400},
  };
  for (const auto& c : cases) {
    TVDSDataAllocator b;
    b.MarkUsed(12, static_cast<std::uint32_t>(c.UsedEnd - 12));
    b.Reserve(c.KeptAt, c.KeptSize);
    EXPECT_EQ(b.TailPlace(c.Size), c.Expected) << c.What;
    b.ClearReserved();
    EXPECT_EQ(b.TailPlace(c.Size), c.UsedEnd) << c.What;
  }
}

TEST(Allocator, AgreesWithTheWalkOnRandomWork) {
  std::mt19937 rng(3);
  TVDSDataAllocator a;
  TReference ref;
  std::vector<std::uint32_t> live;
  std::uint32_t dataEnd = 12;
  for (int step = 0; step < 4000; ++step) {
    const int op = static_cast<int>(rng() % 10);
    if (op < 3 && !live.empty()) {
      const std::size_t i = rng() % live.size();
      EXPECT_EQ(a.Free(live[i]), [&] {
        auto it = ref.Blocks.find(live[i]);
        bool last = std::next(it) == ref.Blocks.end();
        ref.Blocks.erase(it);
        return last;
      }());
      live.erase(live.begin() + static_cast<long>(i));
    } else {
      const std::uint32_t size = 16 + rng() % 200;
      std::uint32_t old = 0;
      std::size_t i = 0;
      if (op < 5 && !live.empty()) {
        i = rng() % live.size();
        old = live[i];
      }
      std::uint32_t p1 = old ? old : dataEnd, p2 = p1;
      ASSERT_EQ(a.Allocate(p1, size), ref.Allocate(p2, size)) << step;
      ASSERT_EQ(p1, p2) << step;
      if (old)
        live[i] = p1;
      else
        live.push_back(p1);
      dataEnd = std::max<std::uint32_t>(dataEnd, p1 + size);
    }
  }
  std::uint64_t used = 0;
  for (auto [o, s] : ref.Blocks) used += s;
  EXPECT_EQ(a.GetUsedSize(), used);
}
