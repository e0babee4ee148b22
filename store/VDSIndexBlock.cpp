// The index block: an index stream held whole in memory.
#include "store/VDSIndexBlock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

constexpr std::int64_t kHugePage = 2 << 20;
constexpr std::int64_t kPage = 4096;

std::int64_t RoundUp(std::int64_t N, std::int64_t To) { return (N + To - 1) / To * To; }

}  // namespace

std::shared_ptr<TVDSIndexBlock> TVDSIndexBlock::Make(std::int64_t Capacity) {
  std::shared_ptr<TVDSIndexBlock> block(new TVDSIndexBlock);
  block->Reserve(std::max<std::int64_t>(Capacity, 1));
  return block;
}

std::shared_ptr<TVDSIndexBlock> TVDSIndexBlock::Read(const TFileStream& File, std::int64_t Offset, std::int64_t Size) {
  if (Size < 0) return nullptr;
  auto block = Make(Size);
  if (File.ReadAt(Offset, block->FData, Size) != Size) return nullptr;
  block->FSize = Size;
  return block;
}

TVDSIndexBlock::~TVDSIndexBlock() {
  if (FMapping) ::munmap(FMapping, FMapped);
}

void TVDSIndexBlock::Grow(std::int64_t Capacity) {
  std::int64_t cap = std::max<std::int64_t>(Capacity, FCapacity + FCapacity / 2);
  // Blocks of a huge page and more are laid out on huge-page boundaries, so that every huge page
  // they use lies wholly inside them; smaller ones take ordinary pages only.
  const bool huge = cap >= kHugePage;
  cap = RoundUp(cap, huge ? kHugePage : kPage);
  const std::size_t mapped = static_cast<std::size_t>(cap + (huge ? kHugePage : 0));
  std::uint8_t* mapping = nullptr;
  if (!FMapping) {
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    mapping = static_cast<std::uint8_t*>(p);
    FData = huge ? reinterpret_cast<std::uint8_t*>(RoundUp(reinterpret_cast<std::intptr_t>(mapping), kHugePage))
                 : mapping;
  } else {
    // The pages move with the mapping; what was written stays where it is in the block.
    void* p = ::mremap(FMapping, FMapped, mapped, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    mapping = static_cast<std::uint8_t*>(p);
    FData = mapping + (FData - FMapping);
  }
  FMapping = mapping;
  FMapped = mapped;
  FCapacity = static_cast<std::int64_t>(mapped) - (FData - FMapping);
  // Advice only: a system without transparent huge pages refuses it, and the block then uses
  // ordinary pages.
  if (huge) FHuge = ::madvise(FData, static_cast<std::size_t>(FCapacity / kHugePage * kHugePage), MADV_HUGEPAGE) == 0;
}
