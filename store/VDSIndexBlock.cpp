// The index block: an index stream held whole in memory.
#include "store/VDSIndexBlock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

constexpr std::int64_t kHugePage = 2 << 20;
constexpr std::int64_t kPage = 4096;
// The most a block may hold: far more than any index, and far from where rounding a size up to a
// whole huge page could overflow.
constexpr std::int64_t kMaxCapacity = std::int64_t(1) << 48;
// While loading, the file is read ahead in pieces of what the block holds already, within these
// bounds: few reads for a long index, little read in vain behind a short one.
constexpr std::int64_t kMinPiece = 64 << 10;
constexpr std::int64_t kMaxPiece = 8 << 20;

std::int64_t RoundUp(std::int64_t N, std::int64_t To) { return (N + To - 1) / To * To; }

TIndexBlockMemoryHook& MemoryHook() {
  static TIndexBlockMemoryHook hook;
  return hook;
}

}  // namespace

void SetIndexBlockMemoryHook(TIndexBlockMemoryHook Hook) { MemoryHook() = std::move(Hook); }

std::shared_ptr<TVDSIndexBlock> TVDSIndexBlock::Make(std::int64_t Capacity) {
  std::shared_ptr<TVDSIndexBlock> block(new TVDSIndexBlock);
  block->Reserve(std::max<std::int64_t>(Capacity, 1));
  return block;
}

std::shared_ptr<TVDSIndexBlock> TVDSIndexBlock::Load(const TFileStream& File, std::int64_t Offset, std::int64_t Limit) {
  auto block = Make(std::clamp<std::int64_t>(Limit, 1, kMinPiece));
  block->FSource = &File;
  block->FSourceAt = Offset;
  block->FSourceLimit = std::max<std::int64_t>(Limit, 0);
  return block;
}

bool TVDSIndexBlock::Have(std::int64_t Count) {
  if (Count < 0) return false;
  if (FPosition <= FSize && Count <= FSize - FPosition) return true;
  if (!FSource || FPosition > FSourceLimit || Count > FSourceLimit - FPosition) return false;
  const std::int64_t need = FPosition + Count;
  const std::int64_t upTo = std::min(FSourceLimit, std::max(need, FSize + std::clamp(FSize, kMinPiece, kMaxPiece)));
  Reserve(upTo);
  const std::int64_t want = upTo - FSize;
  const std::int64_t got = FSource->ReadAt(FSourceAt + FSize, FData + FSize, want);
  FSize += got;
  // The file is shorter than its size said (another program cut it): nothing more comes.
  if (got < want) FSourceLimit = FSize;
  return need <= FSize;
}

std::int64_t TVDSIndexBlock::Read(void* Buffer, std::int64_t Count) {
  if (FSource && Count > 0 && FPosition < FSourceLimit) Have(std::min(Count, FSourceLimit - FPosition));
  return TBufferStream::Read(Buffer, Count);
}

void TVDSIndexBlock::EndLoad(std::int64_t Size) {
  FSource = nullptr;
  FSize = std::clamp<std::int64_t>(Size, 0, FSize);
  if (FPosition > FSize) FPosition = FSize;
  // The pages wholly behind the end were read in vain: they go back to the system (and come
  // back as zeros, should the block be written there).
  if (!FData) return;
  const std::int64_t keep = RoundUp(FSize, kPage);
  if (keep < FCapacity) ::madvise(FData + keep, static_cast<std::size_t>(FCapacity - keep), MADV_DONTNEED);
}

TVDSIndexBlock::~TVDSIndexBlock() {
  if (FMapping) ::munmap(FMapping, FMapped);
}

void TVDSIndexBlock::Grow(std::int64_t Capacity) {
  if (Capacity > kMaxCapacity || (MemoryHook() && !MemoryHook()(Capacity))) throw std::bad_alloc();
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
