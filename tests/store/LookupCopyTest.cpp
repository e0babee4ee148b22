// Lookups and lists, and copying between album files.
#include <gtest/gtest.h>

#include <filesystem>

#include "AlbumFixture.h"

namespace {

// Builds "/a/b" by walking parents up to the root. It casts every ancestor to a folder, so it is
// only meant for category nodes.
std::string PathOf(const TQENZVFolder* F) {
  std::string p;
  for (const TVDSIndexTreeNode* n = F; n; n = n->Parent()) p = "/" + static_cast<const TQENZVFolder*>(n)->Name() + p;
  return p;
}

}  // namespace

// The file name at the end of Path is dropped. When Path starts with Base, the rest is looked up
// under start, and otherwise the whole directory path is. Empty segments are skipped, and with
// Create false only existing categories are found, else null.
TEST(Lookup, FindFolderByPath) {
  struct TCase {
    std::string Base, Path;
    bool Create;
    std::string Expected;  // category path, "" for none
  } cases[] = {
      {"/Pics/", "/Pics/a.jpg", true, "/start"},
      {"/Pics/", "/Pics/2004/May/a.jpg", true, "/start/2004/May"},
      {"/Pics/", "/Pics/2004/May/b.jpg", false, "/start/2004/May"},  // found again, not created
      {"/Pics", "/Pics/2004/a.jpg", true, "/start/2004"},
      {"/Pics/", "/Other/x/a.jpg", true, "/start/Other/x"},
      {"/Pics/", "/Other/y/a.jpg", false, ""},
      {"\\\\", "/Pics/a.jpg", true, "/start/Pics"},
      {"", "/Pics/z/a.jpg", false, ""},
      {"/Pics/", "/Pics//2004//a.jpg", true, "/start/2004"},
      {"/Pics/", "/Pics/trip/a.jpg", true, "/start/trip"},
      {"/Pics/", "/Pics/Trip/a.jpg", true, "/start/Trip"},  // names compare exactly
      {"/Pics/", "/Pics/dir/", true, "/start/dir"},
  };
  TTestAlbum a;
  auto* start = a.Folder("start");
  for (auto& c : cases) {
    // The cases share one album, so categories created by earlier cases are the ones later cases
    // find.
    TQENZVFolder* f = FindFolderByPath(*a.Index, start, c.Base, c.Path, c.Create);
    EXPECT_EQ(f ? PathOf(f) : "", c.Expected) << c.Base << " " << c.Path;
  }
  // Six children, because repeated and empty segments reuse or skip categories instead of adding
  // more.
  EXPECT_EQ(start->ChildCount(), 6);  // 2004, Other, Pics, trip, Trip, dir
}

// Adds "(n)" before the extension, using the first n that does not name an existing file. A
// directory does not count as taken, and only a dot in the last component starts an extension.
TEST(Lookup, MakeUniqueFileName) {
  TTempDir dir;
  WriteAll(dir.File("photo.jpg"), {1});
  WriteAll(dir.File("photo(1).jpg"), {1});
  WriteAll(dir.File("readme"), {1});
  std::filesystem::create_directory(dir.File("folder.jpg"));
  std::filesystem::create_directory(dir.File("d.x"));
  WriteAll(dir.File("d.x/noext"), {1});
  struct TCase {
    std::string In, Out;
  } cases[] = {
      {"photo.jpg", "photo(2).jpg"}, {"free.jpg", "free.jpg"}, {"readme", "readme(1)"},
      {"folder.jpg", "folder.jpg"},  // a directory is not a file
      {"d.x/noext", "d.x/noext(1)"},  // the dot of a folder name is not an extension
  };
  for (auto& c : cases) EXPECT_EQ(MakeUniqueFileName(dir.File(c.In)), dir.File(c.Out)) << c.In;
}

// ListFolderPhotos appends to the list, keeping entries already there. It walks depth first in
// child order, records each photo with its category path in backslash form, and returns how many
// it added. IsInSubtree counts a node as inside its own subtree.
TEST(Lookup, ListFolderPhotosAndIsInSubtree) {
  TTestAlbum a;
  auto* A = a.Folder("A");
  auto* p1 = a.Photo(A, "p1");
  auto* B = a.Folder("B", A);
  auto* p2 = a.Photo(B, "p2");
  auto* p3 = a.Photo(A, "p3");
  TPhotoList list = {{"keep", nullptr}};
  EXPECT_EQ(ListFolderPhotos(*A, list), 3);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[1].Path, "\\A\\");
  EXPECT_EQ(list[1].Photo, p1);
  EXPECT_EQ(list[2].Path, "\\A\\B\\");
  EXPECT_EQ(list[2].Photo, p2);
  EXPECT_EQ(list[3].Photo, p3);
  auto* empty = a.Folder("E");
  EXPECT_EQ(ListFolderPhotos(*empty, list), 0);
  EXPECT_TRUE(IsInSubtree(B, B));
  EXPECT_TRUE(IsInSubtree(p2, A));
  EXPECT_FALSE(IsInSubtree(A, B));
  EXPECT_FALSE(IsInSubtree(A, nullptr));
}

TEST(Copy, SaveAsPacksChunksAndPairsEveryCopy) {
  TTempDir dir;
  const std::string src = dir.File("src.zvf"), dst = dir.File("dst.zvf");
  TTestAlbum a(src);
  auto* f1 = a.Folder("f1");
  auto* f2 = a.Folder("f2");
  a.Photo(f1, "a", Bytes(100, 1));
  auto* gone = a.Photo(f2, "b", Bytes(50, 2));
  a.Photo(f2, "c", Bytes(70, 3));
  a.File->Save();
  a.Index->Delete(gone);  // leaves free space
  // The index's all-items order now differs from the tree order.
  a.Photo(f1, "late", Bytes(30, 4));  // all-items order now differs from tree order
  a.File->Save();

  std::vector<int> progress;
  {
    TTestAlbum b;
    b.File->NewFile(dst);
    // One report per index item: five items at 20 points each give 0, 20, 40, 60, 80.
    b.File->OnProgress = [&](TVDSFile*, std::int32_t pct, const std::string& text) {
      progress.push_back(pct);
      EXPECT_EQ(text, "正在复制ZVF数据……");
    };
    b.File->Assign(a.File.get());
    // 12 bytes before the first chunk, then the three kept payloads of 100, 70 and 30 bytes at 16
    // more bytes each. The deleted 50-byte photo takes no room.
    EXPECT_EQ(b.File->Header()->DataEnd(), 12u + (116 + 86 + 46));
  }
  EXPECT_EQ(progress, (std::vector<int>{0, 20, 40, 60, 80}));
  TTestAlbum c;
  c.File->Open(dst);
  std::map<std::string, std::vector<std::uint8_t>> want = {
      {"a", Bytes(100, 1)}, {"c", Bytes(70, 3)}, {"late", Bytes(30, 4)}};
  // Keyed by position, so walking the map in order checks that each chunk begins exactly where the
  // one before it ended.
  std::map<std::uint32_t, std::uint32_t> blocks;
  for (std::int32_t i = 0; i < c.Index->GetCount(); ++i)
    if (auto* p = dynamic_cast<TQENZVPhoto*>(c.Index->GetItem(i))) {
      EXPECT_EQ(c.Read(p), want[p->Title]) << p->Title;
      blocks[p->GetChunkPos()] = c.File->GetChunkSize(p->GetChunkPos());
    }
  std::uint32_t expect = 12;  // no gaps
  for (auto [pos, size] : blocks) {
    EXPECT_EQ(pos, expect);
    expect = pos + size;
  }
  EXPECT_EQ(blocks.size(), 3u);
  // The open album is never its own Save As target.
  TTestAlbum same;
  same.File->NewFile(src);
  // The message names the refusal, and the source album stays readable afterwards.
  EXPECT_EQ(ErrorOf([&] { same.File->Assign(a.File.get()); }), "Assign file error:target is the source file!");
  EXPECT_EQ(a.Read(static_cast<TQENZVPhoto*>(f1->Child(0))), Bytes(100, 1));
}

TEST(Copy, SaveAsOfAnEmptyAlbum) {
  TTempDir dir;
  TTestAlbum a(dir.File("a.zvf"));
  {
    TTestAlbum b;
    b.File->NewFile(dir.File("b.zvf"));
    b.File->Assign(a.File.get());
  }
  // A copy of an empty album is the same file byte for byte.
  EXPECT_EQ(ReadAll(dir.File("b.zvf")), ReadAll(dir.File("a.zvf")));
  EXPECT_EQ(ReadAll(dir.File("b.zvf")).size(), 18u);
}

// CopyNodeFrom copies a whole subtree and returns the number of nodes. From A that is 5: A, p1, B,
// p2 and beyond. Into an existing album the new chunks go after its old end, and its old data
// stays in place.
TEST(Copy, CopyNodeFromIntoNewAndExistingAlbums) {
  TTempDir dir;
  TTestAlbum src(dir.File("src.zvf"));
  auto* A = src.Folder("A");
  src.Photo(A, "p1", Bytes(10, 1));
  auto* B = src.Folder("B", A);
  src.Photo(B, "p2", Bytes(20, 2));
  auto* broken = src.Photo(B, "beyond");
  // Position 0 means no stored data, as with an unsupported import; the copy keeps the 0 rather
  // than failing.
  broken->SetChunkPos(0);
  src.File->Save();

  {
    TTestAlbum out;
    out.File->NewFile(dir.File("new.zvf"));
    std::vector<std::string> texts;
    out.File->OnProgress = [&](TVDSFile*, std::int32_t, const std::string& t) { texts.push_back(t); };
    EXPECT_EQ(out.File->CopyNodeFrom(A), 5);
    EXPECT_EQ(texts, std::vector<std::string>(5, ""));
  }
  {
    TTestAlbum check;
    check.File->Open(dir.File("new.zvf"));  // no "Allocator error!"
    EXPECT_EQ(check.Index->GetCount(), 5);
  }

  const std::string existing = dir.File("existing.zvf");
  TTestAlbum ex(existing);
  auto* old = ex.Photo(ex.Folder("old"), "old", Bytes(40, 9));
  ex.File->Save();
  const auto before = ReadAll(existing);
  const std::uint32_t oldEnd = static_cast<std::uint32_t>(before.size());
  // 3 nodes: B, p2 and beyond.
  EXPECT_EQ(ex.File->CopyNodeFrom(B), 3);
  EXPECT_EQ(ex.Read(old), Bytes(40, 9));
  const auto after = ReadAll(existing);
  // The data end is read from offset 8 of the old file; the bytes from 12 up to it must be
  // unchanged.
  const std::uint32_t oldDataEnd = GetLE32(before.data() + 8);
  EXPECT_TRUE(std::equal(before.begin() + 12, before.begin() + oldDataEnd, after.begin() + 12));
  // Root 0 is "old", so the copied B is root 1.
  auto* copiedB = ex.Root(1);
  auto* p2 = dynamic_cast<TQENZVPhoto*>(copiedB->Child(0));
  EXPECT_GE(p2->GetChunkPos(), oldEnd);  // behind everything the album held
  EXPECT_EQ(ex.Read(p2), Bytes(20, 2));
  EXPECT_EQ(dynamic_cast<TQENZVPhoto*>(copiedB->Child(1))->GetChunkPos(), 0u);
}

// A chunk that cannot be found halfway through makes the copy throw. Every node it added is taken
// out again and no block is kept, so the count returns to 2: the "keep" category and its photo.
TEST(Copy, FailedCopyNodeFromTakesItsCopiesOutAgain) {
  TTempDir dir;
  TTestAlbum src(dir.File("src.zvf"));
  auto* A = src.Folder("A");
  src.Photo(A, "good", Bytes(10, 1));
  auto* bad = src.Photo(A, "bad", Bytes(10, 2));
  src.File->Save();
  // Shifted by one byte, so no chunk starts at this position.
  bad->SetChunkPos(bad->GetChunkPos() + 1);  // names no chunk

  const std::string name = dir.File("t.zvf");
  TTestAlbum t(name);
  auto* keep = t.Photo(t.Folder("keep"), "keep", Bytes(33, 3));
  t.File->Save();
  const auto before = ReadAll(name);
  const std::uint32_t used = t.File->GetUsedSize();
  EXPECT_EQ(ErrorOf([&] { t.File->CopyNodeFrom(A); }), "Assign file error:can not find chunk!");
  EXPECT_EQ(t.Index->GetCount(), 2);
  EXPECT_EQ(t.File->GetUsedSize(), used);
  EXPECT_EQ(t.Read(keep), Bytes(33, 3));
  const auto now = ReadAll(name);
  // Compares only as many bytes as the file had before.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), now.begin()));  // the album on disk is whole
  t.File->Save();
  t.File.reset();
  TTestAlbum again;
  again.File->Open(name);
  EXPECT_EQ(again.Index->GetCount(), 2);
}

// A copy into an open album that the disk refuses at a chunk (an I/O error, a full disk), at its
// first chunk or after some: the copy gives back its index entries, its blocks and the file's
// bytes, and the next copy works; the album then saves and opens whole.
TEST(Copy, ACopyFailedAtAChunkWriteGivesBackAllItTookAndALaterCopyWorks) {
  struct TCase {
    const char* Name;
    int FailAt;  // the chunk write that fails (from 1)
    bool Full;   // the disk is full (part written), else an I/O error
  } cases[] = {{"I/O error, first chunk", 1, false},
               {"I/O error, third chunk", 3, false},
               {"full disk, first chunk", 1, true},
               {"full disk, third chunk", 3, true}};
  TTempDir dir;
  TTestAlbum src(dir.File("src.zvf"));
  auto* A = src.Folder("A");
  for (int i = 0; i < 4; ++i) src.Photo(A, "p" + std::to_string(i), Bytes(3000 + i, static_cast<std::uint8_t>(i)));
  src.File->Save();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = dir.File("t.zvf");
    // Each case starts from a new album file.
    std::filesystem::remove(name);
    TTestAlbum t(name);
    t.Photo(t.Folder("keep"), "keep", Bytes(33, 3));
    t.File->Save();
    const auto before = ReadAll(name);
    const std::uint32_t used = t.File->GetUsedSize();
    {
      int writes = 0;
      // The hook returns -1 for every operation except the chosen write. For that write it either
      // reports half the size written, or throws.
      THookScope hook([&](const TFileOp& Op) -> std::int64_t {
        if (Op.Kind != TFileOpKind::Write || ++writes != c.FailAt) return -1;
        if (c.Full) return Op.Size / 2;
        throw EWriteError("Cannot write file. Input/output error");
      });
      EXPECT_NE(ErrorOf([&] { t.File->CopyNodeFrom(A); }), "");
    }
    EXPECT_EQ(t.Index->GetCount(), 2);
    EXPECT_EQ(t.File->GetUsedSize(), used);
    EXPECT_EQ(ReadAll(name), before);
    // Twice: a copy after a copy.
    EXPECT_EQ(t.File->CopyNodeFrom(A), 5);
    EXPECT_EQ(t.File->CopyNodeFrom(A), 5);
    t.File->Save();
    t.File.reset();
    TTestAlbum again;
    again.File->Open(name);
    // 12 = 2 for the kept category and photo, plus 5 for each of the two copies.
    ASSERT_EQ(again.Index->GetCount(), 12);
    EXPECT_EQ(again.Read(again.Child<TQENZVPhoto>(again.Root(0), 0)), Bytes(33, 3));
    for (int r = 1; r <= 2; ++r)
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(again.Read(again.Child<TQENZVPhoto>(again.Root(r), i)), Bytes(3000 + i, static_cast<std::uint8_t>(i)));
  }
}
