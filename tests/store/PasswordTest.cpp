// Category passwords: keys, the four password operations and the re-keying of photos.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "AlbumFixture.h"
#include "FormatFixture.h"
#include "store/Crc1632.h"
#include "store/Datacrypt.h"

namespace {

std::vector<std::uint8_t> KeyOf(const std::string& Password) {
  std::vector<std::uint8_t> k(16);
  DeriveFolderKey(Password, k.data());
  return k;
}

// An album on disk with root "R" (two JPEG photos, one of them small, and a sub-category with
// a BMP photo) and an empty root "E".
struct PasswordTest : ::testing::Test {
  TTempDir Dir;
  std::string Name = Dir.File("album.zvf");
  std::unique_ptr<TTestAlbum> Album = std::make_unique<TTestAlbum>(Name);
  std::vector<std::vector<std::uint8_t>> Sources;

  void SetUp() override {
    TestFormats();
    TQENZVFolder* r = Album->Folder("R");
    Album->Folder("E");
    WriteJpeg(Dir.File("big.jpg"), TestPicture(300, 200));
    WriteJpeg(Dir.File("small.jpg"), TestPicture(60, 40));
    WriteBmp(Dir.File("pic.bmp"), TestPicture(120, 110));
    Import(Album->Index, r, Dir.File("big.jpg"), "big");
    Import(Album->Index, r, Dir.File("small.jpg"), "small");
    Import(Album->Index, Album->Folder("S", r), Dir.File("pic.bmp"), "bmp");
    for (const char* n : {"big.jpg", "small.jpg", "pic.bmp"}) Sources.push_back(ReadAll(Dir.File(n)));
    Album->File->Save();
  }
  TQENZVFolder* Root() { return Album->Root(0); }
  std::vector<TQENZVPhoto*> Photos() {
    TPhotoList list;
    ListFolderPhotos(*Root(), list);
    std::vector<TQENZVPhoto*> v;
    for (auto& e : list) v.push_back(e.Photo);
    return v;
  }
  void SaveAndReopen() {
    Album->File->Save();
    Album.reset();
    Album = std::make_unique<TTestAlbum>();
    Album->File->Open(Name);
  }
  // Every photo's chunk holds its source file under the key in force, and every thumbnail reads.
  void ExpectAllReadable(bool Encrypted) {
    const auto photos = Photos();
    ASSERT_EQ(photos.size(), Sources.size());
    for (std::size_t i = 0; i < photos.size(); ++i) {
      TVDSChunk c(0, GetFolderKey(photos[i]->GetFolder()), false);
      Album->File->ReadChunk(photos[i]->GetChunkPos(), c);
      EXPECT_EQ(std::vector<std::uint8_t>(c.Payload()->Memory(), c.Payload()->Memory() + c.Payload()->GetSize()),
                Sources[i])
          << i;
      EXPECT_EQ((c.Flags() & TVDSChunk::kFlagEncrypted) != 0, Encrypted) << i;
      std::string note;
      QImage thumb;
      EXPECT_TRUE(GetThumbnail(*photos[i], note, &thumb)) << i;
      EXPECT_EQ(thumb.size(), QSize(100, 100)) << i;
    }
  }
  bool AnyThumbnailReadable() {
    for (TQENZVPhoto* p : Photos()) {
      std::string note;
      if (GetThumbnail(*p, note, nullptr)) return true;
    }
    return false;
  }
};

}  // namespace

TEST(FolderKey, LayoutOfTheSixChecksums) {
  EXPECT_EQ(KeyOf(""), std::vector<std::uint8_t>(16, 0));
  // The password's bytes are its album text coding, not UTF-8.
  const std::string stored = Utf8ToStoreText("密码");
  ASSERT_EQ(stored.size(), 4u);
  const auto k = KeyOf("密码");
  const auto u32 = [&](int at) { return GetLE32(k.data() + at); };
  const auto u16 = [&](int at) { return GetLE16(k.data() + at); };
  EXPECT_EQ(u32(0), StrCRC32(stored, CHUNK_CRC32_POLY));
  EXPECT_EQ(u16(4), StrCRC16(stored, KEY_CRC16_POLY1));
  EXPECT_EQ(u16(6), StrCRC16(stored, KEY_CRC16_POLY2));
  EXPECT_EQ(u32(8), StrCRC32(stored, KEY_CRC32_POLY2));
  EXPECT_EQ(u16(12), StrCRC16(stored, KEY_CRC16_POLY3));
  EXPECT_EQ(u16(14), StrCRC16(stored, KEY_CRC16_POLY4));
}

TEST(FolderKey, TestFolderPassword) {
  TTestAlbum album;
  TQENZVFolder* plain = album.Folder("P");
  TQENZVFolder* unlocked = album.Folder("U");
  unlocked->SetEncrypted(true);
  unlocked->SetKey(KeyOf("pw").data());
  TQENZVFolder* locked = album.Folder("L");
  locked->SetEncrypted(true);
  struct TCase {
    TQENZVFolder* F;
    const char* Password;
    bool Expected;
  } cases[] = {{plain, "", true},     {plain, "x", false},     {unlocked, "pw", true},
               {unlocked, "pW", false}, {unlocked, "", false}, {locked, "pw", false}};
  for (const auto& c : cases) EXPECT_EQ(TestFolderPassword(*c.F, c.Password), c.Expected) << c.F->Name() << c.Password;
}

TEST_F(PasswordTest, SetUnlockChangeAndRemoveAcrossSaves) {
  ASSERT_NO_FATAL_FAILURE(ExpectAllReadable(false));
  SetFolderPassword(*Root(), "", "old");
  EXPECT_TRUE(Root()->Encrypted());
  EXPECT_TRUE(TestFolderPassword(*Root(), "old"));
  ExpectAllReadable(true);

  SaveAndReopen();
  EXPECT_TRUE(IsFolderLocked(Root()));
  EXPECT_FALSE(AnyThumbnailReadable());
  QImage img;
  EXPECT_NE(ErrorOf([&] { LoadPhotoImage(*Photos()[0], img); }), "");
  EXPECT_EQ(ErrorOf([&] { SetFolderPassword(*Root(), "bad", "bad"); }), QENZVMsg::UnlockFailed);
  EXPECT_EQ(ErrorOf([&] { SetFolderPassword(*Root(), "old", "new"); }), QENZVMsg::BadUnlock);
  EXPECT_TRUE(IsFolderLocked(Root()));
  EXPECT_EQ(Root()->Key(), nullptr);
  SetFolderPassword(*Root(), "old", "old");
  ExpectAllReadable(true);

  // A change re-keys thumbnails that were never shown as well.
  SaveAndReopen();
  SetFolderPassword(*Root(), "old", "old");
  EXPECT_EQ(ErrorOf([&] { SetFolderPassword(*Root(), "wrong", "new"); }), QENZVMsg::WrongOldPassword);
  SetFolderPassword(*Root(), "old", "new");
  SaveAndReopen();
  EXPECT_EQ(ErrorOf([&] { SetFolderPassword(*Root(), "old", "old"); }), QENZVMsg::UnlockFailed);
  SetFolderPassword(*Root(), "new", "new");
  ExpectAllReadable(true);

  SetFolderPassword(*Root(), "new", "");
  EXPECT_FALSE(Root()->Encrypted());
  EXPECT_EQ(Root()->Key(), nullptr);
  SaveAndReopen();
  EXPECT_FALSE(IsFolderEncrypted(Root()));
  ExpectAllReadable(false);
}

TEST_F(PasswordTest, RefusalsLeaveTheCategoryAsItWas) {
  TQENZVFolder* sub = Album->Child<TQENZVFolder>(Root(), 2);
  ASSERT_NE(sub, nullptr);
  TQENZVFolder* empty = Album->Root(1);
  EXPECT_EQ(ErrorOf([&] { SetFolderPassword(*sub, "", "x"); }), QENZVMsg::RootOnly);
  EXPECT_EQ(ErrorOf([&] { SetFolderPassword(*Root(), "x", "y"); }), QENZVMsg::WrongOldPassword);
  EXPECT_EQ(ErrorOf([&] { SetFolderPassword(*empty, "", "x"); }), QENZVMsg::NoPhotos);
  for (TQENZVFolder* f : {sub, Root(), empty}) {
    EXPECT_FALSE(f->Encrypted()) << f->Name();
    EXPECT_EQ(f->Key(), nullptr) << f->Name();
  }
  ExpectAllReadable(false);
}

TEST_F(PasswordTest, UnlockingARootWithoutPhotosMakesItPlain) {
  TQENZVFolder* empty = Album->Root(1);
  empty->SetEncrypted(true);
  Album->File->Modified = false;
  SetFolderPassword(*empty, "anything", "anything");
  EXPECT_FALSE(empty->Encrypted());
  EXPECT_EQ(empty->Key(), nullptr);
  EXPECT_TRUE(Album->File->Modified);
}

TEST(PasswordProgress, OneReportPerChildOfTheRoot) {
  TTempDir dir;
  TTestAlbum album(dir.File("p.zvf"));
  struct TCase {
    int Children;
    std::vector<int> Reports;
  } cases[] = {{4, {0, 25, 50, 75}}, {1, {0}}};
  for (const auto& c : cases) {
    TQENZVFolder* root = album.Folder("R" + std::to_string(c.Children));
    album.Photo(root, "p", Bytes(100, 1));
    for (int i = 1; i < c.Children; ++i) {
      if (i % 2) album.Folder("S", root);
      else album.Photo(root, "q", Bytes(50, 2));
    }
    std::vector<int> seen;
    album.File->OnProgress = [&](TVDSFile* Sender, std::int32_t Percent, const std::string& Text) {
      EXPECT_EQ(Sender, album.File.get());
      EXPECT_EQ(Text, QENZVMsg::ProgressText);
      seen.push_back(Percent);
    };
    SetFolderPassword(*root, "", "pw");
    EXPECT_EQ(seen, c.Reports) << c.Children;
  }
}

// A failure in the middle of the re-keying: a damaged chunk, or a file that can no longer be
// written. Every photo keeps its chunk under the key the category keeps, and no chunk is left
// that no photo names.
TEST_F(PasswordTest, FailureInTheMiddleChangesNothing) {
  struct TCase {
    const char* What;
    bool Change;  // change an existing password, else set a first one
    bool Damage;  // damage the second photo's chunk, else make the file read-only after one child
                  // (the re-keying writes in steps: large photos make it take two)
  } cases[] = {{"set, damaged", false, true}, {"set, read-only", false, false}, {"change, damaged", true, true},
               {"change, read-only", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TearDown();
    Album.reset();
    std::filesystem::remove(Name);
    Sources.clear();
    Album = std::make_unique<TTestAlbum>(Name);
    SetUp();
    std::string old;
    if (c.Change) {
      SetFolderPassword(*Root(), "", "old");
      Album->File->Save();
      old = "old";
    }
    if (!c.Damage) {
      TQENZVFolder* large = Album->Folder("L", Root());
      for (std::uint8_t seed : {1, 2}) {
        Sources.push_back(Bytes(5u << 20, seed));
        Album->Photo(large, "large", Sources.back());
      }
    }
    if (c.Damage) {
      // Damaged on disk while the album is closed (a write by another program into the open
      // album would stop every write into it), then read again.
      const std::uint32_t second = Photos()[1]->GetChunkPos();
      Album->File->Clear();
      {
        std::fstream f(Name, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(second + TVDSChunk::kHeaderSize + 3);
        f.put('\x5a');
      }
      Album->File->Open(Name);
      if (c.Change) SetFolderPassword(*Root(), "old", "old");
    }
    std::vector<std::uint32_t> positions;
    for (TQENZVPhoto* p : Photos()) positions.push_back(p->GetChunkPos());
    const auto blocks = Album->File->Allocator().UsedBlocks();
    const std::uint32_t dataEnd = Album->File->Header()->DataEnd();
    const auto fileBytes = ReadAll(Name);

    if (!c.Damage) {
      Album->File->OnProgress = [&](TVDSFile*, std::int32_t, const std::string&) { chmod(Name.c_str(), 0444); };
    }
    EXPECT_NE(ErrorOf([&] { SetFolderPassword(*Root(), old, "new"); }), "");
    chmod(Name.c_str(), 0644);
    Album->File->OnProgress = nullptr;
    if (!c.Damage) {
      EXPECT_NE(ReadAll(Name), fileBytes);  // the first step was written before the failure
    }

    EXPECT_EQ(Root()->Encrypted(), c.Change);
    EXPECT_EQ(Root()->Key() != nullptr, c.Change);
    if (c.Change) {
      EXPECT_TRUE(TestFolderPassword(*Root(), "old"));
    }
    const auto photos = Photos();
    for (std::size_t i = 0; i < photos.size(); ++i) EXPECT_EQ(photos[i]->GetChunkPos(), positions[i]) << i;
    EXPECT_EQ(Album->File->Allocator().UsedBlocks(), blocks);
    EXPECT_EQ(Album->File->Header()->DataEnd(), dataEnd);
    // Every photo but the damaged one still reads under the old key, after a save and reopen too.
    SaveAndReopen();
    if (c.Change) SetFolderPassword(*Root(), "old", "old");
    const auto again = Photos();
    for (std::size_t i = 0; i < again.size(); ++i) {
      if (!c.Damage || i != 1) {
        EXPECT_EQ(Album->Read(again[i]), Sources[i]) << i;
      }
    }
  }
}

TEST_F(PasswordTest, PhotoWithoutItsFormatIsReKeyedToo) {
  TQENZVPhoto* raw = Album->Photo(Root(), "raw", Bytes(300, 9));
  raw->FileName = "raw.zzz";
  ASSERT_EQ(GetPIManager()->FindFormatByExt(".zzz")->GetExtensions(), "");
  SetFolderPassword(*Root(), "", "pw");
  EXPECT_EQ(Album->Read(raw, KeyOf("pw").data()), Bytes(300, 9));
  EXPECT_NE(ErrorOf([&] { Album->Read(raw, KeyOf("other").data()); }), "");
  SetFolderPassword(*Root(), "pw", "");
  TVDSChunk c(0, nullptr, false);
  Album->File->ReadChunk(raw->GetChunkPos(), c);
  EXPECT_EQ(c.Flags() & TVDSChunk::kFlagEncrypted, 0);
}

// A first photo that holds nothing under the key (a file no format reads: any key decrypts its
// empty thumbnail) does not decide the password test, nor does the lack of a picture decide it
// against a photo that holds only a note: the right password unlocks at the first try.
TEST_F(PasswordTest, PhotoWithNothingEncryptedDoesNotDecideTheUnlock) {
  WriteAll(Dir.File("notes.txt"), Bytes(10, 1));
  for (const bool withNote : {false, true}) {
    TQENZVFolder* root = Album->Folder("N");
    TQENZVPhoto* text = Import(Album->Index, root, Dir.File("notes.txt"));
    EXPECT_EQ(text->GetChunkPos(), 0u);
    if (withNote) {
      EXPECT_TRUE(SetThumbnail(*text, "a note", nullptr));
    }
    Import(Album->Index, root, Dir.File("big.jpg"));
    SetFolderPassword(*root, "", "pw");
    SaveAndReopen();
    root = Album->Root(2);
    SetFolderPassword(*root, "pw", "pw");
    EXPECT_TRUE(root->Encrypted()) << withNote;
    EXPECT_TRUE(TestFolderPassword(*root, "pw")) << withNote;
    std::string note;
    EXPECT_TRUE(GetThumbnail(*static_cast<TQENZVPhoto*>(root->Child(0)), note, nullptr) || !withNote);
    EXPECT_EQ(note, withNote ? "a note" : "");
    SaveAndReopen();
    root = Album->Root(2);
    EXPECT_EQ(ErrorOf([&] { SetFolderPassword(*root, "x", "x"); }), QENZVMsg::UnlockFailed) << withNote;
    SetFolderPassword(*root, "pw", "pw");
    EXPECT_TRUE(TestFolderPassword(*root, "pw")) << withNote;
    SetFolderPassword(*root, "pw", "");
    Album->Index->Delete(root->Child(1));
    Album->Index->Delete(root->Child(0));
    Album->Index->Delete(root);
  }
}

TEST_F(PasswordTest, ImportBelowAnUnlockedRootIsEncrypted) {
  SetFolderPassword(*Root(), "", "pw");
  TQENZVPhoto* p = Import(Album->Index, Root(), Dir.File("big.jpg"));
  TVDSChunk c(0, Root()->Key(), false);
  Album->File->ReadChunk(p->GetChunkPos(), c);
  EXPECT_NE(c.Flags() & TVDSChunk::kFlagEncrypted, 0);
  const std::uint32_t pos = p->GetChunkPos();
  SaveAndReopen();
  SetFolderPassword(*Root(), "pw", "pw");
  std::string note;
  QImage thumb;
  const auto photos = Photos();
  const auto it = std::find_if(photos.begin(), photos.end(), [&](TQENZVPhoto* q) { return q->GetChunkPos() == pos; });
  ASSERT_NE(it, photos.end());
  EXPECT_TRUE(GetThumbnail(**it, note, &thumb));
}

TEST_F(PasswordTest, UnknownNodeKindEndsTheWalkAndChangesNothing) {
  struct TOtherNode : TVDSIndexTreeNode {
    using TVDSIndexTreeNode::TVDSIndexTreeNode;
    std::int32_t LoadFromStream(TStream&) override { return 0; }
    std::uint32_t GetChunkPos() const override { return 0; }
    void SetChunkPos(std::uint32_t) override {}
    TVDSIndexItemBase* CopyTo(TVDSPersistent*) override { return nullptr; }
  };
  Album->Index->Add(new TOtherNode(Album->Index, Root()));
  std::vector<std::uint32_t> positions;
  for (TQENZVPhoto* p : Photos()) positions.push_back(p->GetChunkPos());
  const auto blocks = Album->File->Allocator().UsedBlocks();
  EXPECT_EQ(ErrorOf([&] { SetFolderPassword(*Root(), "", "pw"); }), QENZVMsg::UnknownNode);
  EXPECT_FALSE(Root()->Encrypted());
  std::vector<std::uint32_t> after;
  for (TQENZVPhoto* p : Photos()) after.push_back(p->GetChunkPos());
  EXPECT_EQ(after, positions);
  EXPECT_EQ(Album->File->Allocator().UsedBlocks(), blocks);
  ExpectAllReadable(false);
}

// Re-keying a stored chunk gives the chunk that storing the payload under the new key gives,
// into a buffer of its own or in place, for every change of key, for lengths that are and are
// not multiples of 8, plain and compressed.
TEST(Rekey, InPlaceOrIntoItsOwnBufferEveryChangeOfKey) {
  const auto a = KeyOf("a"), b = KeyOf("b");
  const std::uint8_t* keys[] = {nullptr, a.data(), b.data()};
  for (std::uint32_t n : {1u, 7u, 8u, 9u, 1000u, 65537u})
    for (bool compress : {false, true})
      for (const std::uint8_t* from : keys)
        for (const std::uint8_t* to : keys) {
          if (from == to) continue;
          SCOPED_TRACE(testing::Message() << n << (compress ? " compressed " : " plain ") << (from == nullptr)
                                          << (to == nullptr));
          TVDSChunk chunk(n, from, compress);
          const auto data = Bytes(n, static_cast<std::uint8_t>(n));
          std::memcpy(chunk.Payload()->Memory(), data.data(), n);
          TMemoryStream old;
          chunk.SaveToStream(old);
          const auto size = static_cast<std::size_t>(old.GetSize());
          const std::uint32_t rekeyed = TVDSChunk::RekeyedSize(old.Memory(), size, from, to);

          std::vector<std::uint8_t> out(rekeyed);
          TVDSChunk::Rekey(old.Memory(), size, from, to, out.data());
          std::vector<std::uint8_t> same(old.Memory(), old.Memory() + size);
          same.resize(std::max<std::size_t>(size, rekeyed));
          TVDSChunk::Rekey(same.data(), size, from, to, same.data());
          same.resize(rekeyed);
          EXPECT_EQ(same, out);

          TMemoryStream stored;
          stored.WriteBuffer(out.data(), rekeyed);
          stored.SetPosition(0);
          TVDSChunk back(0, to, false);
          EXPECT_EQ(back.LoadFromStream(stored), std::int32_t(rekeyed));
          EXPECT_EQ(std::vector<std::uint8_t>(back.Payload()->Memory(), back.Payload()->Memory() + n), data);
          EXPECT_EQ((back.Flags() & TVDSChunk::kFlagEncrypted) != 0, to != nullptr);
          EXPECT_EQ(back.Crc(), chunk.Crc());
        }
}

namespace {

// A long re-keying run: many photos of many sizes (one larger than everything the workers may
// take ahead, photos without data, a sub-category), so that the work runs far ahead of the
// writing.
struct TLongRun {
  std::vector<std::vector<std::uint8_t>> Data;  // in the order the photos are re-keyed
  TTestAlbum Album;
  TQENZVFolder* Root;
  std::vector<TQENZVPhoto*> Photos;  // those with data, in the same order

  explicit TLongRun(const std::string& Name) : Album(Name), Root(Album.Folder("R")) {
    TQENZVFolder* sub = nullptr;
    for (int i = 0; i < 150; ++i) {
      if (i == 100) sub = Album.Folder("S", Root);
      if (i % 40 == 5) Album.Photo(sub ? sub : Root, "empty");
      const std::size_t n = i == 70 ? (17u << 20) + 3 : i % 10 == 0 ? (1u << 20) + 5 : 1 + (i * 997u) % 9000;
      Data.push_back(Bytes(n, static_cast<std::uint8_t>(i)));
      Photos.push_back(Album.Photo(sub ? sub : Root, "p" + std::to_string(i), Data.back()));
    }
    Album.File->Save();
  }
  std::vector<std::uint32_t> Positions() const {
    std::vector<std::uint32_t> v;
    for (const TQENZVPhoto* p : Photos) v.push_back(p->GetChunkPos());
    return v;
  }
  // The album read again from its file.
  void Reopen(const std::string& Name) {
    Album.File->Open(Name);
    Root = Album.Root(0);
    Photos.clear();
    for (std::int32_t i = 0; i < Album.Index->GetCount(); ++i)
      if (auto* p = dynamic_cast<TQENZVPhoto*>(Album.Index->GetItem(i)); p && p->GetChunkPos() != 0) Photos.push_back(p);
    ASSERT_EQ(Photos.size(), Data.size());
  }
};

struct TWriteOp {
  std::uint32_t Offset;
  std::int64_t Size;
  bool operator==(const TWriteOp& O) const { return Offset == O.Offset && Size == O.Size; }
};

}  // namespace

// Every new chunk takes the place that adding the chunks one by one in the same order would
// give it, all of them are written by the calling thread, one write each, in that order, and
// each photo reads back under the key in force. Three changes in a row, unsaved: the chunks
// let go stay kept free alike in both albums.
TEST(PasswordLongRun, PlacesAndWritesAsAddingOneByOne) {
  TTempDir dir;
  TLongRun run(dir.File("run.zvf")), twin(dir.File("twin.zvf"));
  std::vector<std::vector<std::uint8_t>> keys = {{}, KeyOf("a"), KeyOf("b"), {}};
  const char* passwords[] = {"", "a", "b", ""};
  for (int step = 1; step < 4; ++step) {
    SCOPED_TRACE(passwords[step]);
    const std::uint8_t* key = keys[step].empty() ? nullptr : keys[step].data();
    // The twin adds each photo's chunk under the new key, one by one, and then lets the old ones go.
    std::vector<TWriteOp> expected;
    std::vector<std::uint32_t> old = twin.Positions();
    for (std::size_t i = 0; i < twin.Photos.size(); ++i) {
      TVDSChunk c(static_cast<std::uint32_t>(twin.Data[i].size()), key, false);
      std::memcpy(c.Payload()->Memory(), twin.Data[i].data(), twin.Data[i].size());
      twin.Photos[i]->SetChunkPos(twin.Album.File->AddChunk(c, 0));
      expected.push_back({twin.Photos[i]->GetChunkPos(), twin.Album.File->GetChunkSize(twin.Photos[i]->GetChunkPos())});
    }
    for (std::uint32_t pos : old) twin.Album.File->FreeChunk(pos);

    std::vector<TWriteOp> writes;
    bool otherThread = false;
    const auto caller = std::this_thread::get_id();
    SetFileOpHook([&](const TFileOp& Op) -> std::int64_t {
      if (std::this_thread::get_id() != caller) otherThread = true;
      else if (Op.Kind == TFileOpKind::Write) writes.push_back({static_cast<std::uint32_t>(Op.Offset), Op.Size});
      return -1;
    });
    SetFolderPassword(*run.Root, passwords[step - 1], passwords[step]);
    SetFileOpHook(nullptr);
    EXPECT_FALSE(otherThread);
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(run.Positions(), twin.Positions());
    EXPECT_EQ(run.Album.File->Header()->DataEnd(), twin.Album.File->Header()->DataEnd());
    // The stored bytes are those of the chunks the twin stored.
    TMemoryStream mine, its;
    for (std::size_t i = 0; i < run.Photos.size(); ++i) {
      run.Album.File->ReadChunkBytes(run.Photos[i]->GetChunkPos(), mine);
      twin.Album.File->ReadChunkBytes(twin.Photos[i]->GetChunkPos(), its);
      ASSERT_EQ(mine.GetSize(), its.GetSize()) << i;
      EXPECT_EQ(std::memcmp(mine.Memory(), its.Memory(), static_cast<std::size_t>(its.GetSize())), 0) << i;
      if (i % 10 == 3 || i == 70) {
        EXPECT_EQ(run.Album.Read(run.Photos[i], key), run.Data[i]) << i;
      }
    }
  }
}

// A damaged chunk far into a long run, met after the workers made many of the chunks behind it:
// nothing changes, and every chunk placed so far is free again.
TEST(PasswordLongRun, ADamagedChunkLateInTheRunChangesNothing) {
  TTempDir dir;
  const std::string name = dir.File("run.zvf");
  TLongRun run(name);
  // Damaged on disk while the album is closed, then read again.
  const std::uint32_t damaged = run.Photos[120]->GetChunkPos();
  run.Album.File->Clear();
  {
    std::fstream f(name, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(damaged + TVDSChunk::kHeaderSize + 5);
    f.put('\x5a');
  }
  run.Reopen(name);
  const auto positions = run.Positions();
  const auto blocks = run.Album.File->Allocator().UsedBlocks();
  const std::uint32_t dataEnd = run.Album.File->Header()->DataEnd();
  EXPECT_EQ(ErrorOf([&] { SetFolderPassword(*run.Root, "", "a"); }), VDSMsg::DataDamaged);
  EXPECT_FALSE(run.Root->Encrypted());
  EXPECT_EQ(run.Positions(), positions);
  EXPECT_EQ(run.Album.File->Allocator().UsedBlocks(), blocks);
  EXPECT_EQ(run.Album.File->Header()->DataEnd(), dataEnd);
  for (std::size_t i = 0; i < run.Photos.size(); ++i)
    if (i != 120) {
      EXPECT_EQ(run.Album.Read(run.Photos[i]), run.Data[i]) << i;
    }
}

// Space let go by a password run is used again once the album that no longer names it is saved.
// Set, change and remove over and over keep the file near twice its photos; photos added after
// a run go into that space. Until the save, nothing new lies on a chunk the album on disk names.
TEST(PasswordSpace, FreedSpaceIsReusedOnceTheAlbumIsSaved) {
  TTempDir dir;
  const std::string name = dir.File("space.zvf");
  auto album = std::make_unique<TTestAlbum>(name);
  std::vector<std::vector<std::uint8_t>> data;
  std::uint64_t photoBytes = 0;
  {
    TQENZVFolder* root = album->Folder("R");
    for (int i = 0; i < 40; ++i) {
      data.push_back(Bytes(20000 + 37u * static_cast<std::size_t>(i), static_cast<std::uint8_t>(i)));
      TQENZVPhoto* p = album->Photo(root, "p" + std::to_string(i), data.back());
      photoBytes += album->File->GetChunkSize(p->GetChunkPos());
    }
    album->File->Save();
  }
  auto photos = [&] {
    std::vector<TQENZVPhoto*> v;
    for (TVDSIndexTreeNode* c : album->Root(0)->Children()) v.push_back(static_cast<TQENZVPhoto*>(c));
    return v;
  };
  const auto fileSize = [&] { return std::filesystem::file_size(name); };
  const std::uint64_t limit = 2 * photoBytes + 16384;  // room for the index
  const char* passwords[] = {"", "a", "b", ""};
  for (int round = 0; round < 4; ++round) {
    for (int step = 1; step < 4; ++step) {
      SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
      std::map<std::uint32_t, std::uint32_t> onDisk;
      for (TQENZVPhoto* p : photos()) onDisk[p->GetChunkPos()] = album->File->GetChunkSize(p->GetChunkPos());
      SetFolderPassword(*album->Root(0), passwords[step - 1], passwords[step]);
      for (TQENZVPhoto* p : photos()) {
        const std::uint64_t at = p->GetChunkPos(), end = at + album->File->GetChunkSize(p->GetChunkPos());
        auto next = onDisk.upper_bound(p->GetChunkPos());
        EXPECT_TRUE(next == onDisk.end() || next->first >= end) << at;
        if (next != onDisk.begin()) {
          EXPECT_LE(std::prev(next)->first + std::uint64_t(std::prev(next)->second), at);
        }
      }
      album->File->Save();
      EXPECT_LE(fileSize(), limit);
    }
    album = std::make_unique<TTestAlbum>();
    album->File->Open(name);
  }
  const auto ps = photos();
  ASSERT_EQ(ps.size(), data.size());
  for (std::size_t i = 0; i < ps.size(); ++i) EXPECT_EQ(album->Read(ps[i]), data[i]) << i;

  // A password run leaves one copy's worth of space behind: ten more photos fit into it.
  SetFolderPassword(*album->Root(0), "", "a");
  album->File->Save();
  const std::uint64_t before = fileSize();
  for (int i = 0; i < 10; ++i) album->Photo(album->Root(0), "more", Bytes(20000, 7));
  album->File->Save();
  EXPECT_LE(fileSize(), before + 4096);
}
