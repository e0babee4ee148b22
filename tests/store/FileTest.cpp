// The album file: create, open, save, chunks and free space.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "StoreTestUtil.h"
#include "TestIndex.h"
#include "tests/FifoWatch.h"
#include "store/VDSCommon.h"

namespace {

std::vector<std::uint8_t> Payload(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 13);
  return v;
}

struct TAlbum {
  TTestIndex* Index = new TTestIndex;
  TVDSFile File{new TVDSHeaderBase, Index};

  // Stores a chunk and a node that names it.
  TTestNode* AddPhoto(const std::vector<std::uint8_t>& Bytes) {
    TVDSChunk c(static_cast<std::uint32_t>(Bytes.size()), nullptr, false);
    std::memcpy(c.Payload()->Memory(), Bytes.data(), Bytes.size());
    const std::uint32_t pos = File.AddChunk(c, 0);
    auto* n = new TTestNode(Index, nullptr);
    n->Pos = pos;
    Index->Add(n);
    return n;
  }
  std::vector<std::uint8_t> Read(std::uint32_t Pos) {
    TVDSChunk c(0, nullptr, false);
    File.ReadChunk(Pos, c);
    return {c.Payload()->Memory(), c.Payload()->Memory() + c.Payload()->GetSize()};
  }
};

struct TFileFixture : ::testing::Test {
  TTempDir Dir;
  std::string Name = Dir.File("album.zvf");
};

}  // namespace

TEST_F(TFileFixture, NewAlbumSavesHeaderTagAndIndex) {
  auto album = std::make_unique<TAlbum>();
  TAlbum& a = *album;
  int changes = 0;
  a.File.OnChange = [&](TVDSPersistent*) { ++changes; };
  a.File.NewFile(Name);
  a.File.Save();
  EXPECT_EQ(ReadAll(Name), (std::vector<unsigned char>{'V', 'Q', 'Z', 'V', 1, 1, 0, 0, 12, 0, 0, 0, 'V', 'D', 'S', 'I', 0, 0}));
  EXPECT_FALSE(a.File.Modified);
  a.AddPhoto(Payload(10, 1));
  a.AddPhoto(Payload(10, 2));
  EXPECT_TRUE(a.File.Modified);
  EXPECT_EQ(changes, 1);  // once per clean-to-modified step
  a.File.Save();
  EXPECT_FALSE(a.File.Modified);
  TAlbum b;
  EXPECT_THROW(b.File.Open(Name), EFOpenError);  // held by the first document
  album.reset();

  b.File.Open(Name);
  EXPECT_EQ(b.Index->GetCount(), 2);
  EXPECT_EQ(b.File.GetUsedSize(), 2u * 26);
  EXPECT_EQ(b.Read(static_cast<TTestNode*>(b.Index->GetItem(1))->Pos), Payload(10, 2));
  EXPECT_FALSE(b.File.Modified);
  // While it is open, nobody else can open it.
  TAlbum c;
  EXPECT_THROW(c.File.Open(Name), EFOpenError);
}

// An album of three chunks of different sizes, saved and closed.
std::vector<std::vector<std::uint8_t>> MakeAlbum(const std::string& Name) {
  std::vector<std::vector<std::uint8_t>> chunks = {Payload(100, 1), Payload(40, 2), Payload(300, 3)};
  TAlbum a;
  a.File.NewFile(Name);
  a.File.Save();
  for (auto& c : chunks) a.AddPhoto(c);
  a.File.Save();
  return chunks;
}

TEST_F(TFileFixture, DamagedFilesAreRefusedAndLeaveTheStoreCleared) {
  MakeAlbum(Name);
  const auto good = ReadAll(Name);
  const std::uint32_t dataEnd = GetLE32(good.data() + 8);
  // Index of the test album: count, then per node parent, position, size (12 bytes).
  const std::size_t node1 = dataEnd + 4 + 2, node2 = node1 + 12;
  struct TCase {
    const char* Name;
    std::function<void(std::vector<unsigned char>&)> Damage;
    std::string Message;  // empty: any clear error
  } cases[] = {
      {"short file", [](auto& b) { b.resize(5); }, "文件已经被破坏！"},
      {"empty file", [](auto& b) { b.clear(); }, "文件已经被破坏！"},
      {"signature", [](auto& b) { b[0] = 'X'; }, "文件已经被破坏！"},
      {"version 0x0102", [](auto& b) { b[4] = 2; }, "文件已经被破坏！"},
      {"data end at the file size", [](auto& b) { PutLE32(b.data() + 8, static_cast<std::uint32_t>(b.size())); }, "文件已经被破坏！"},
      {"data end far beyond", [](auto& b) { PutLE32(b.data() + 8, 0xFFFFFFF0u); }, "文件已经被破坏！"},
      {"data end inside the header", [](auto& b) { PutLE32(b.data() + 8, 4); }, "文件已经被破坏！"},
      {"index tag missing", [&](auto& b) { b[dataEnd] = 'X'; }, "索引已损坏！"},
      {"overlapping chunks", [&](auto& b) { PutLE32(b.data() + node2 + 4, GetLE32(b.data() + node1 + 4) + 1); }, "Allocator error!"},
      {"index cut short", [](auto& b) { b.resize(b.size() - 3); }, ""},
  };
  const std::string other = Dir.File("other.zvf");
  MakeAlbum(other);
  const auto otherBytes = ReadAll(other);
  for (auto& c : cases) {
    auto bytes = good;
    c.Damage(bytes);
    const std::string bad = Dir.File("bad.zvf");
    WriteAll(bad, bytes);
    TAlbum a;
    a.File.Open(other);
    const std::string err = ErrorOf([&] { a.File.Open(bad); });
    if (c.Message.empty())
      EXPECT_FALSE(err.empty()) << c.Name;
    else
      EXPECT_EQ(err, c.Message) << c.Name;
    // Nothing of the previous album or the refused file is left to be saved anywhere.
    EXPECT_EQ(a.File.FileName(), "") << c.Name;
    EXPECT_EQ(a.Index->GetCount(), 0) << c.Name;
    EXPECT_EQ(a.File.GetUsedSize(), 0u) << c.Name;
    EXPECT_EQ(a.File.Stream(), nullptr) << c.Name;
    EXPECT_EQ(ErrorOf([&] { a.File.Save(); }), "Save:No file name!") << c.Name;
    EXPECT_EQ(ReadAll(other), otherBytes) << c.Name;
    // The events work again: a change marks the cleared store modified.
    a.File.Header()->SetDataEnd(99);
    EXPECT_TRUE(a.File.Modified) << c.Name;
  }
}

TEST_F(TFileFixture, ReadOnlyAlbumOpensButIsNeverWritten) {
  const auto chunks = MakeAlbum(Name);
  ::chmod(Name.c_str(), 0444);
  const auto before = ReadAll(Name);
  TAlbum a;
  a.File.Open(Name);
  EXPECT_EQ(a.Read(static_cast<TTestNode*>(a.Index->GetItem(0))->Pos), chunks[0]);
  const auto used = a.File.Allocator().UsedBlocks();
  const std::uint32_t dataEnd = a.File.Header()->DataEnd();
  EXPECT_EQ(ErrorOf([&] { a.AddPhoto(Payload(20, 9)); }), "File is readonly!");
  EXPECT_EQ(a.File.Allocator().UsedBlocks(), used);  // the failed write left the map as it was
  EXPECT_EQ(a.File.Header()->DataEnd(), dataEnd);
  EXPECT_EQ(ErrorOf([&] { a.File.Save(); }), "File is readonly!");
  EXPECT_NE(a.File.Stream(), nullptr);  // still open for reading
  EXPECT_EQ(a.Read(static_cast<TTestNode*>(a.Index->GetItem(2))->Pos), chunks[2]);
  EXPECT_EQ(ReadAll(Name), before);
}

TEST_F(TFileFixture, ChunkReadsAndWritesOutsideTheFileAreRefused) {
  TAlbum none;
  TVDSChunk c(0, nullptr, false);
  EXPECT_EQ(ErrorOf([&] { none.File.ReadChunk(12, c); }), "ReadChunk:File no open or invalid size!");
  TMemoryStream data;
  data.WriteBuffer("abc", 3);
  EXPECT_EQ(ErrorOf([&] { none.File.WriteChunk(12, data); }), "WriteChunk:File no open or invalid size!");

  MakeAlbum(Name);
  TAlbum a;
  a.File.Open(Name);
  const auto size = static_cast<std::uint32_t>(ReadAll(Name).size());
  EXPECT_EQ(ErrorOf([&] { a.File.ReadChunk(size + 1, c); }), "ReadChunk:File no open or invalid size!");
  EXPECT_EQ(ErrorOf([&] { a.File.WriteChunk(size + 1, data); }), "WriteChunk:File no open or invalid size!");
  EXPECT_EQ(a.File.WriteChunk(size, data), 3);  // at the end: appends
  EXPECT_EQ(ReadAll(Name).size(), size + 3u);
}

// A chunk's stored bytes are read at their place without the file's position: several threads
// read at once while the calling thread appends chunks. A chunk that runs past the end of the
// file is damaged.
TEST_F(TFileFixture, ChunkBytesAreReadInPlaceWhileChunksAreWritten) {
  const auto chunks = MakeAlbum(Name);
  TAlbum a;
  a.File.Open(Name);
  const auto file = ReadAll(Name);
  std::vector<std::uint32_t> positions;
  std::vector<std::vector<std::uint8_t>> stored;
  for (int i = 0; i < 3; ++i) {
    positions.push_back(static_cast<TTestNode*>(a.Index->GetItem(i))->Pos);
    stored.emplace_back(file.begin() + positions.back(),
                        file.begin() + positions.back() + 16 + chunks[static_cast<std::size_t>(i)].size());
  }
  a.File.Stream()->SetPosition(5);
  TMemoryStream bytes;
  EXPECT_EQ(a.File.ReadChunkBytes(positions[2], bytes), 16 + 300);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.Memory(), bytes.Memory() + bytes.GetSize()), stored[2]);
  EXPECT_EQ(a.File.Stream()->GetPosition(), 5);

  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&, t] {
      TMemoryStream mine;
      for (int k = 0; k < 300; ++k) {
        const auto i = static_cast<std::size_t>((t + k) % 3);
        const std::int32_t n = a.File.ReadChunkBytes(positions[i], mine);
        if (n != mine.GetSize() || std::vector<std::uint8_t>(mine.Memory(), mine.Memory() + n) != stored[i]) ++wrong;
      }
    });
  for (int k = 0; k < 30; ++k) a.AddPhoto(Payload(5000, static_cast<std::uint8_t>(k)));
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong, 0);

  // Cut into the last chunk by another program: its stored bytes are missing.
  const auto size = a.File.Stream()->GetSize();
  a.File.Stream()->SetSize(size - 1);
  const std::uint32_t last = static_cast<TTestNode*>(a.Index->GetItem(a.Index->GetCount() - 1))->Pos;
  EXPECT_EQ(ErrorOf([&] { a.File.ReadChunkBytes(last, bytes); }), VDSMsg::DataDamaged);
  EXPECT_EQ(ErrorOf([&] { a.File.ReadChunkBytes(static_cast<std::uint32_t>(size), bytes); }),
            "ReadChunk:File no open or invalid size!");
}

// A large write reaches the kernel in pieces but is one step for the file operation hook, and
// a disk that fills up in the middle of it leaves exactly the bytes that fitted.
TEST_F(TFileFixture, ALargeWriteIsOneStepAndStopsWhereTheDiskFills) {
  const auto data = Payload((3u << 20) + 5, 7);
  const std::int64_t fits = (3u << 19) + 3;
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full);
    int steps = 0;
    SetFileOpHook([&](const TFileOp& Op) -> std::int64_t {
      ++steps;
      return full ? fits : Op.Size;
    });
    std::string error;
    {
      TFileStream f(Name, TFileStream::fmCreate);
      error = ErrorOf([&] { f.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size())); });
    }
    SetFileOpHook(nullptr);
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(error.empty(), !full);
    const auto written = ReadAll(Name);
    EXPECT_EQ(written, std::vector<std::uint8_t>(data.begin(), full ? data.begin() + fits : data.end()));
  }
}

TEST_F(TFileFixture, DataEndFollowsTheLastChunk) {
  MakeAlbum(Name);
  const auto before = ReadAll(Name);
  TAlbum a;
  a.File.Open(Name);
  auto* last = static_cast<TTestNode*>(a.Index->GetItem(2));
  const std::uint32_t lastPos = last->Pos;
  a.Index->Delete(last);
  EXPECT_EQ(a.File.Header()->DataEnd(), lastPos);
  EXPECT_TRUE(a.File.Modified);
  a.File.Save();
  const auto after = ReadAll(Name);
  EXPECT_LT(after.size(), before.size());
  // Only the header, the index block and the length changed.
  EXPECT_TRUE(std::equal(before.begin() + 12, before.begin() + lastPos, after.begin() + 12));
  EXPECT_EQ(after.size(), lastPos + 4 + 2 + 2 * 12u);
}

TEST_F(TFileFixture, DecliningToSaveKeepsTheAlbumOnDiskWhole) {
  const auto chunks = MakeAlbum(Name);
  const auto before = ReadAll(Name);
  {
    TAlbum a;
    a.File.Open(Name);
    auto* p0 = static_cast<TTestNode*>(a.Index->GetItem(0));
    auto* p1 = static_cast<TTestNode*>(a.Index->GetItem(1));
    auto* p2 = static_cast<TTestNode*>(a.Index->GetItem(2));
    const std::uint32_t freed = p1->Pos;
    a.Index->Delete(p1);  // frees a block in the middle
    const std::uint32_t lastPos = p2->Pos;
    a.Index->Delete(p2);  // frees the last block: the data end moves down over it
    // New chunks: one that would fit the freed middle block, one as large as the index block.
    auto* n1 = a.AddPhoto(Payload(24, 7));
    auto* n2 = a.AddPhoto(Payload(300, 8));
    EXPECT_NE(n1->Pos, freed);
    EXPECT_GE(n1->Pos, before.size());
    EXPECT_GE(n2->Pos, before.size());
    // Re-place a chunk that the album on disk still uses.
    TVDSChunk c(10, nullptr, true);
    const std::uint32_t old = p0->Pos;
    p0->Pos = a.File.AddChunk(c, old);
    EXPECT_NE(p0->Pos, old);
    EXPECT_NE(p0->Pos, lastPos);
    // Closed without saving.
  }
  EXPECT_TRUE(std::equal(before.begin(), before.end(), ReadAll(Name).begin()));
  TAlbum b;
  b.File.Open(Name);
  ASSERT_EQ(b.Index->GetCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.Read(static_cast<TTestNode*>(b.Index->GetItem(i))->Pos), chunks[i]) << i;
}

TEST_F(TFileFixture, FreedSpaceIsReusedAfterTheNextSave) {
  MakeAlbum(Name);
  TAlbum a;
  a.File.Open(Name);
  auto* p1 = static_cast<TTestNode*>(a.Index->GetItem(1));
  const std::uint32_t freed = p1->Pos;
  a.Index->Delete(p1);
  a.File.Save();
  auto* n = a.AddPhoto(Payload(40, 5));  // same stored size as the deleted one
  EXPECT_EQ(n->Pos, freed);
  a.File.Save();
  EXPECT_THROW(a.File.Open(Dir.File("missing.zvf")), EFOpenError);  // closes the album
  TAlbum b;
  b.File.Open(Name);
  EXPECT_EQ(b.Read(freed), Payload(40, 5));
}

// The first chunk's space, once freed, is used again, but only after the save that stops the
// album on disk naming it; the data end stays where it was.
TEST_F(TFileFixture, FreeSpaceBeforeTheFirstChunkIsUsedOnceSaved) {
  MakeAlbum(Name);
  TAlbum a;
  a.File.Open(Name);
  a.Index->Delete(a.Index->GetItem(0));
  auto* early = a.AddPhoto(Payload(10, 1));
  EXPECT_GE(early->Pos, 12u + 116u);  // the deleted 100-byte chunk is still named on disk
  a.File.Save();
  const std::uint32_t end = a.File.Header()->DataEnd();
  auto* n = a.AddPhoto(Payload(10, 2));
  EXPECT_EQ(n->Pos, 12u);
  EXPECT_EQ(a.File.Header()->DataEnd(), end);
  a.File.Save();
  a.File.Clear();  // lets the file go
  TAlbum b;
  b.File.Open(Name);
  EXPECT_EQ(b.Read(12), Payload(10, 2));
}

namespace {

// The files in a folder whose names start with a dot: private files of Save As.
std::vector<std::string> Hidden(const std::filesystem::path& Folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(Folder))
    if (e.path().filename().string()[0] == '.') found.push_back(e.path().filename().string());
  return found;
}

// Save As of the album at From into To.
void SaveAs(const std::string& From, const std::string& To) {
  TAlbum source;
  source.File.Open(From);
  TAlbum copy;
  copy.File.NewFile(To);
  copy.File.Assign(&source.File);
}

// The payloads of an album's chunks, in index order.
std::vector<std::vector<std::uint8_t>> Contents(const std::string& N) {
  TAlbum a;
  a.File.Open(N);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::int32_t i = 0; i < a.Index->GetCount(); ++i) out.push_back(a.Read(static_cast<TTestNode*>(a.Index->GetItem(i))->Pos));
  return out;
}

}  // namespace

// Save As onto a symbolic link replaces the file that the link leads to (made when it leads
// nowhere yet); the link stays a link and the private file is written beside the real file.
TEST_F(TFileFixture, SaveAsOntoALinkWritesThroughIt) {
  const auto chunks = MakeAlbum(Name);
  std::filesystem::create_directory(Dir.Path() / "real");
  const std::string real = Dir.File("real/target.zvf");
  for (const bool existing : {true, false}) {
    std::filesystem::remove(real);
    if (existing) MakeAlbum(real);
    const std::string link = Dir.File(existing ? "link.zvf" : "dangling.zvf");
    // Relative to the link's folder, through a second link.
    std::filesystem::create_symlink("real/target.zvf", Dir.File("hop.zvf"));
    std::filesystem::create_symlink("hop.zvf", link);
    SaveAs(Name, link);
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << existing;
    EXPECT_TRUE(std::filesystem::is_symlink(Dir.File("hop.zvf"))) << existing;
    EXPECT_EQ(Contents(real), chunks) << existing;
    EXPECT_TRUE(Hidden(Dir.Path()).empty() && Hidden(Dir.Path() / "real").empty()) << existing;
    {
      // Opened and saved under the link's name, it is still the album behind the link.
      TAlbum a;
      a.File.Open(link);
      a.AddPhoto(Payload(50, 4));
      a.File.Save();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << existing;
    EXPECT_EQ(Contents(real).size(), 4u) << existing;
    std::filesystem::remove(link);
    std::filesystem::remove(Dir.File("hop.zvf"));
  }
}

// Save As over another user's album keeps its owner, group and permissions (a process may give
// a file away only with the right to do so: run as root).
TEST_F(TFileFixture, SaveAsOverAnAlbumKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the right to give files away";
  MakeAlbum(Name);
  const std::string target = Dir.File("theirs.zvf");
  {
    TAlbum t;
    t.File.NewFile(target);
    t.File.Save();
  }
  ASSERT_EQ(::chown(target.c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  SaveAs(Name, target);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Contents(target), Contents(Name));
}

// Once the copy has the target's name, a failing sync of the folder no longer makes Save As fail:
// the error goes to the log.
TEST_F(TFileFixture, AFolderSyncErrorAfterTheRenameIsLoggedNotRaised) {
  MakeAlbum(Name);
  const std::string target = Dir.File("copy.zvf");
  std::vector<std::string> logged;
  SetStoreLogSink([&](const std::string& Function, const std::string& Text) { logged.push_back(Function + ": " + Text); });
  SetFileOpHook([](const TFileOp& Op) -> std::int64_t {
    if (Op.Kind == TFileOpKind::SyncFolder) throw EWriteError("Cannot write file. Input/output error");
    return -1;
  });
  const std::string err = ErrorOf([&] { SaveAs(Name, target); });
  SetFileOpHook(nullptr);
  SetStoreLogSink(nullptr);
  EXPECT_EQ(err, "");
  EXPECT_EQ(Contents(target), Contents(Name));
  EXPECT_EQ(logged, std::vector<std::string>{"Save: Cannot write file. Input/output error"});
}

// A named pipe in an album's place is refused at once with the message of a file that cannot be
// opened, whichever way it is opened; one with a private file's name does not hold up an open or
// a save, and Save As onto a pipe puts the album in its place.
TEST_F(TFileFixture, NamedPipesAreRefusedWithoutWaiting) {
  MakeAlbum(Name);
  const std::string pipe = Dir.File("pipe.zvf"), readOnly = Dir.File("readonly.zvf");
  const std::string leftover = Dir.File(".album.zvf~zvsave.0123456789ab"), target = Dir.File("target.zvf");
  ASSERT_TRUE(MakeFifo(pipe) && MakeFifo(readOnly, 0444) && MakeFifo(leftover) && MakeFifo(target));
  const auto refused = [](const std::string& name) { return "无法打开文件“" + name + "”：不是普通文件"; };
  TFifoWatch watch({pipe, readOnly, leftover, target});
  // The album, read-write and (without any write permission) read-only.
  for (const std::string& name : {pipe, readOnly}) {
    TAlbum a;
    a.File.Open(Name);
    EXPECT_EQ(ErrorOf([&] { a.File.Open(name); }), refused(name));
    EXPECT_EQ(a.File.FileName(), "");
    EXPECT_EQ(a.File.Stream(), nullptr);
  }
  // A picture being imported, a file being exported.
  EXPECT_EQ(ErrorOf([&] { TFileStream s(pipe, TFileStream::fmOpenRead, TFileStream::fmShareDenyNone); }),
            refused(pipe));
  EXPECT_EQ(ErrorOf([&] { TFileStream s(pipe, TFileStream::fmCreate); }), refused(pipe));
  {
    TAlbum a;
    a.File.Open(Name);
    a.AddPhoto(Payload(30, 7));
    a.File.Save();
  }
  SaveAs(Name, target);
  EXPECT_FALSE(watch.Stop());
  EXPECT_EQ(Contents(target).size(), 4u);
  struct stat st {};
  ASSERT_EQ(::lstat(leftover.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
