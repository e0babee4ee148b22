// Albums opened, saved and shown while memory is refused: every allocation after the first N
// fails, for each N in turn. Each failure comes out as refused memory (which the windows tell in
// words), the album on disk stays as it was, and once memory is there again the work succeeds.
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <cstdlib>
#include <new>

#include "AlbumFixture.h"

namespace {

// Allocations still granted; -1: all of them.
std::atomic<long> gGranted{-1};

struct TRefuseAfter {
  explicit TRefuseAfter(long N) { gGranted = N; }
  ~TRefuseAfter() { gGranted = -1; }
};

bool Grant() {
  long left = gGranted.load();
  while (left >= 0) {
    if (left == 0) return false;
    if (gGranted.compare_exchange_weak(left, left - 1)) break;
  }
  return true;
}

// Runs Work with ever more allocations granted until it succeeds; each failure must be refused
// memory, and After(failed) checks what it left. Returns how many runs failed.
int Sweep(const std::function<void()>& Work, const std::function<void()>& AfterFailure) {
  for (long n = 0; n < 1000000; ++n) {
    bool refused = false;
    try {
      TRefuseAfter refuse(n);
      Work();
    } catch (const std::bad_alloc&) {
      refused = true;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "after " << n << " allocations: " << e.what();
      return static_cast<int>(n);
    }
    if (!refused) return static_cast<int>(n);
    AfterFailure();
    if (::testing::Test::HasFailure()) return static_cast<int>(n);
  }
  ADD_FAILURE() << "never succeeded";
  return -1;
}

}  // namespace

void* operator new(std::size_t Size) {
  if (!Grant()) throw std::bad_alloc();
  if (void* p = std::malloc(Size ? Size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }

TEST(AlbumMemory, OpenAndSaveUnderRefusedMemoryLeaveTheAlbumAsItWas) {
  TTempDir dir;
  const std::string name = dir.File("a.zvf");
  {
    TTestAlbum a(name);
    auto* f = a.Folder("f");
    a.Photo(a.Folder("sub", f), "one", Bytes(3000, 1));
    ASSERT_TRUE(SetThumbnail(*a.Photo(f, "two", Bytes(2000, 2)), "a note", nullptr));
    a.File->Save();
  }
  const auto saved = ReadAll(name);

  TTestAlbum album;
  const int openFailures = Sweep([&] { album.File->Open(name); },
                                 [&] {
                                   EXPECT_EQ(album.File->FileName(), "");
                                   EXPECT_EQ(ReadAll(name), saved);
                                 });
  EXPECT_GT(openFailures, 0);
  ASSERT_EQ(album.Index->GetCount(), 4);

  // A change and a save: a save that fails leaves the album on disk the one saved before, and the
  // changes still to be saved; a save that has put the new album on disk never fails for memory
  // refused to its bookkeeping afterwards.
  album.Photo(album.Root(0), "three", Bytes(1500, 3));
  const std::uint32_t dataEnd = GetLE32(saved.data() + 8);
  const int saveFailures = Sweep([&] { album.File->Save(); },
                                 [&] {
                                   const auto now = ReadAll(name);
                                   ASSERT_GE(now.size(), 12u);
                                   ASSERT_TRUE(std::equal(saved.begin(), saved.begin() + 12, now.begin()));
                                   EXPECT_TRUE(album.File->Modified);
                                   ASSERT_GE(now.size(), saved.size());
                                   EXPECT_TRUE(std::equal(saved.begin() + dataEnd, saved.end(), now.begin() + dataEnd));
                                 });
  EXPECT_GT(saveFailures, 0);
  EXPECT_FALSE(album.File->Modified);
  // The block of the index on disk stays free, also when memory was refused while it was marked
  // after the save: a photo added now lands elsewhere, and the album on disk still opens whole.
  album.Photo(album.Root(0), "four", Bytes(4000, 4));
  album.File->Clear();

  TTestAlbum again;
  again.File->Open(name);
  ASSERT_EQ(again.Index->GetCount(), 5);
  auto* two = again.Child<TQENZVPhoto>(again.Root(0), 0);
  ASSERT_NE(two, nullptr);
  std::string note;
  // A thumbnail under refused memory is not shown, and nothing else happens.
  Sweep([&] {
    if (!GetThumbnail(*two, note, nullptr)) throw std::bad_alloc();
  }, [] {});
  EXPECT_EQ(note, "a note");
}
