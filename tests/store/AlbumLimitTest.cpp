// An album file at the limit of its format (chunk offsets and sizes and the index's position are
// 32-bit numbers): whatever does not fit says that the album is full, what went in before stays
// and saves, nothing is written in front of the data or over the index on disk, and the album
// reopens whole. The albums are sparse files of nearly 4 GiB that take a few kilobytes of disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "FormatFixture.h"
#include "NearlyFullAlbum.h"

namespace {

constexpr std::uint64_t kLastOffset = 0xFFFFFFFFull;

// Watches every write into the album file: none may start in front of the end of the chunks the
// album on disk holds (the header's 12 bytes apart), reach past the largest album file, or touch
// the index on disk before the header has been written to name another one.
struct TWriteWatch {
  std::string Name;
  std::uint64_t DataEnd, IndexAt, IndexEnd;
  bool HeaderWritten = false;
  int Writes = 0;
  std::vector<std::string> Faults;
  THookScope Hook{[this](const TFileOp& Op) -> std::int64_t {
    if (Op.Kind != TFileOpKind::Write || Op.FileName != Name) return -1;
    ++Writes;
    const auto at = static_cast<std::uint64_t>(Op.Offset), end = at + static_cast<std::uint64_t>(Op.Size);
    const std::string where = std::to_string(Op.Size) + " bytes at " + std::to_string(at);
    if (at == 0 && Op.Size == TVDSHeaderBase::kSize) {
      HeaderWritten = true;
    } else if (at < DataEnd) {
      Faults.push_back(where + ": in front of the data's end");
    } else if (!HeaderWritten && at < IndexEnd && end > IndexAt) {
      Faults.push_back(where + ": over the index on disk");
    }
    if (end > static_cast<std::uint64_t>(TVDSFile::kMaxFileSize)) Faults.push_back(where + ": past the largest album");
    return -1;
  }};
  TWriteWatch(std::string N, std::uint64_t D, std::uint64_t At, std::uint64_t End)
      : Name(std::move(N)), DataEnd(D), IndexAt(At), IndexEnd(End) {}
};

std::vector<std::string> Titles(TVDSIndexTreeNode* Node) {
  std::vector<std::string> t;
  for (auto* c : Node->Children()) {
    if (auto* p = dynamic_cast<TQENZVPhoto*>(c)) t.push_back(p->Title);
    if (auto* f = dynamic_cast<TQENZVFolder*>(c)) t.push_back("[" + f->Name() + "]");
  }
  return t;
}

TQENZVFolder* RootNamed(TTestAlbum& A, const std::string& Name) {
  for (auto* r : A.Index->Roots())
    if (auto* f = static_cast<TQENZVFolder*>(r); f->Name() == Name) return f;
  return nullptr;
}

// Opens the album again and checks it whole: the categories, each photo's bytes as Expected has
// them (read and checksummed), and the filler's chunk as it was written.
void ExpectWhole(const std::string& Name, const TNearlyFullAlbum& Crafted,
                 const std::map<std::string, std::vector<std::string>>& Categories,
                 const std::map<std::string, std::vector<std::uint8_t>>& Expected, const std::string& What) {
  TTestAlbum a;
  ASSERT_EQ(ErrorOf([&] { a.File->Open(Name); }), "") << What;
  std::map<std::string, std::vector<std::string>> categories;
  for (auto* r : a.Index->Roots()) categories[static_cast<TQENZVFolder*>(r)->Name()] = Titles(r);
  EXPECT_EQ(categories, Categories) << What;
  for (std::int32_t i = 0; i < a.Index->GetCount(); ++i) {
    auto* p = dynamic_cast<TQENZVPhoto*>(a.Index->GetItem(i));
    if (!p) continue;
    EXPECT_FALSE(p->ChunkDamaged()) << What << ": " << p->Title;
    if (p->Title == "filler") {
      EXPECT_EQ(p->GetChunkPos(), 12u) << What;
      EXPECT_EQ(a.File->GetChunkSize(12), Crafted.Start - 12) << What;
      continue;
    }
    auto want = Expected.find(p->Title);
    ASSERT_NE(want, Expected.end()) << What << ": " << p->Title;
    if (want->second.empty()) {
      EXPECT_EQ(p->GetChunkPos(), 0u) << What << ": " << p->Title;
      continue;
    }
    EXPECT_EQ(ErrorOf([&] { EXPECT_EQ(a.Read(p), want->second) << What << ": " << p->Title; }), "")
        << What << ": " << p->Title;
  }
  EXPECT_EQ(FileBytesAt(Name, 12, TVDSChunk::kHeaderSize), Crafted.FillerHeader) << What;
  EXPECT_LE(std::filesystem::file_size(Name), static_cast<std::uint64_t>(TVDSFile::kMaxFileSize)) << What;
  // Nothing was written into the hole of the filler's zeros.
  EXPECT_LT(DiskUse(Name), 16u << 20) << What;
}

struct AlbumLimitTest : ::testing::Test {
  TTempDir Dir;
  std::string Name = Dir.File("full.zvf");
  std::map<std::string, std::vector<std::uint8_t>> Expected{
      {"last", Bytes(3000, 1)}, {"more", Bytes(1500, 2)}, {"note", {}}};

  void SetUp() override { TestFormats(); }

  // The album: the filler, and the category "Kept" with the photos "last" and "more".
  void Craft(TNearlyFullAlbum& A, std::int64_t Room) {
    TQENZVFolder* kept = A.Album.Folder("Kept");
    A.Photo(kept, "last", Expected["last"]);
    A.Photo(kept, "more", Expected["more"]);
    A.Write(Name, Room);
  }

  // A picture file of the test JPEG format (stored as it is: its chunk is 16 bytes more).
  std::string Picture(const std::string& Title, int W, int H) {
    const std::string name = Dir.File(Title + ".jpg");
    WriteJpeg(name, TestPicture(W, H));
    const auto bytes = ReadAll(name);
    Expected[Title] = {bytes.begin(), bytes.end()};
    return name;
  }
  std::uint64_t ChunkOf(const std::string& Title) { return Expected[Title].size() + TVDSChunk::kHeaderSize; }

  // The room that new chunks leave behind them in the album Craft writes, for the saves to come.
  std::uint64_t SaveRoom() {
    TNearlyFullAlbum probe;
    Craft(probe, 0);
    TTestAlbum a;
    a.File->Open(Name);
    return a.File->SaveRoom();
  }
};

}  // namespace

// Every way of writing new chunks, each in an album with room for part of what it writes.
TEST_F(AlbumLimitTest, WhatDoesNotFitSaysTheAlbumIsFullAndWhatCameBeforeStaysAndSaves) {
  const std::string f1 = Picture("f1", 120, 90), f2 = Picture("f2", 100, 80), big = Picture("big", 640, 480),
                    f4 = Picture("f4", 60, 40);
  ASSERT_GT(ChunkOf("big"), ChunkOf("f4") + 1000);
  // Another album to copy categories in from: "A" fits, "B" does not.
  const std::string source = Dir.File("source.zvf");
  Expected["a1"] = Bytes(2000, 3);
  Expected["b1"] = Bytes(200000, 4);
  {
    TTestAlbum s(source);
    s.Photo(s.Folder("A"), "a1", Expected["a1"]);
    s.Photo(s.Folder("B"), "b1", Expected["b1"]);
    s.File->Save();
  }
  // Behind the chunks that fit, the room for the saves to come, and some to spare: for the
  // records of the photos that go in before the last one, and less than a chunk that does not fit.
  const std::uint64_t room = SaveRoom();
  const std::uint64_t slack = 500;
  const std::uint64_t spare = (ChunkOf("big") - ChunkOf("f4")) / 2;
  const std::vector<std::string> kept = {"last", "more"}, filler = {"filler"};
  struct TCase {
    const char* What;
    std::uint64_t Room;  // behind the index on disk
    std::function<std::vector<std::string>(TTestAlbum&)> Work;  // the errors met
    std::map<std::string, std::vector<std::string>> After;
  } cases[] = {
      {"files added (the photos dialog): the run stops at the file that does not fit",
       ChunkOf("f1") + ChunkOf("f2") + ChunkOf("f4") + room + spare,
       [&](TTestAlbum& A) -> std::vector<std::string> {
         std::vector<TQENZVPIImportItemData> items;
         for (const std::string* f : {&f1, &f2, &big, &f4}) items.push_back({f->c_str(), nullptr, nullptr, nullptr});
         return {ErrorOf([&] { ImportFilesInto(*RootNamed(A, "Kept"), items, nullptr); })};
       },
       {{"Filler", filler}, {"Kept", {"last", "more", "f1", "f2"}}}},
      {"dropped files, each on its own (an import item): the file that does not fit is passed over",
       ChunkOf("f1") + ChunkOf("f2") + ChunkOf("f4") + room + spare,
       [&](TTestAlbum& A) {
         std::vector<std::string> errors;
         TImportAhead ahead({f1, f2, big, f4});
         for (const std::string* f : {&f1, &f2, &big, &f4}) {
           const std::string e = ErrorOf([&] {
             AddPhotoFromFile(*RootNamed(A, "Kept"), {f->c_str(), nullptr, nullptr, nullptr}, &ahead);
           });
           if (!e.empty()) errors.push_back(e);
         }
         return errors;
       },
       {{"Filler", filler}, {"Kept", {"last", "more", "f1", "f2", "f4"}}}},
      {"categories copied in from another album: the one that does not fit is taken out again",
       // Room for a1 and the saves behind it, not for b1.
       ChunkOf("a1") + room + 3 * 4096,
       [&](TTestAlbum& A) -> std::vector<std::string> {
         TTestAlbum from;
         from.File->Open(source);
         std::vector<std::string> errors;
         for (auto* root : from.Index->Roots()) {
           const std::string e = ErrorOf([&] { A.File->CopyNodeFrom(root); });
           if (!e.empty()) errors.push_back(e);
         }
         return errors;
       },
       {{"Filler", filler}, {"Kept", kept}, {"A", {"a1"}}}},
      {"a password set on a category: its photos are not all written again, so none is",
       // Room for the first photo's chunk under the new key, not for the second's.
       ChunkOf("last") + 8 + room + slack,
       [&](TTestAlbum& A) -> std::vector<std::string> {
         return {ErrorOf([&] { SetFolderPassword(*RootNamed(A, "Kept"), "", "pw"); })};
       },
       {{"Filler", filler}, {"Kept", kept}}},
      {"a category moved into a locked one: its photos are not all written again, so it stays",
       ChunkOf("last") + 8 + room + slack,
       [&](TTestAlbum& A) -> std::vector<std::string> {
         TQENZVFolder* locked = A.Folder("Locked");
         A.Photo(locked, "note");  // no chunk: locking writes nothing
         SetFolderPassword(*locked, "", "pw");
         return {ErrorOf([&] { A.Index->Move(locked, RootNamed(A, "Kept")); })};
       },
       {{"Filler", filler}, {"Kept", kept}, {"Locked", {"note"}}}},
  };
  for (const auto& c : cases) {
    TNearlyFullAlbum crafted;
    Craft(crafted, static_cast<std::int64_t>(c.Room));
    {
      TWriteWatch watch(Name, crafted.DataEnd, crafted.DataEnd, crafted.DataEnd + crafted.IndexSize);
      TTestAlbum a;
      a.File->Open(Name);
      const std::uint64_t sizeBefore = std::filesystem::file_size(Name);
      EXPECT_EQ(c.Work(a), std::vector<std::string>{VDSMsg::AlbumFull}) << c.What;
      EXPECT_FALSE(RootNamed(a, "Kept")->Encrypted()) << c.What;
      // The file never grows past the last 32-bit offset by chunks; only an index reaches past it.
      EXPECT_LE(std::filesystem::file_size(Name), std::max<std::uint64_t>(sizeBefore, kLastOffset)) << c.What;
      ASSERT_EQ(ErrorOf([&] { a.File->Save(); }), "") << c.What;
      EXPECT_FALSE(a.File->Modified) << c.What;
      EXPECT_EQ(watch.Faults, std::vector<std::string>{}) << c.What;
      EXPECT_GT(watch.Writes, 0) << c.What;
    }
    ExpectWhole(Name, crafted, c.After, Expected, c.What);
  }
}

// A save whose new index cannot start below 4 GiB behind the data and clear of the index on disk
// fails before it writes anything; the album on disk stays the last saved one and the changes
// stay in memory.
TEST_F(AlbumLimitTest, ASaveWithoutRoomForTheIndexSaysTheAlbumIsFullAndWritesNothing) {
  struct TCase {
    const char* What;
    std::int64_t Room;  // what lies between the index on disk and 4 GiB: in half index sizes, or
                        // -1: minus half an index, -2: minus a whole one
    int SavesThatFit;   // of two saves, each after a change that makes the index larger
  } cases[] = {
      {"the index on disk runs past the last 32-bit offset", -1, 0},
      {"the index on disk starts at the last 32-bit offset", -2, 0},
      {"a first index fits behind the one on disk, a larger second one fits nowhere", 1, 1},
      {"the indexes take turns in front of 4 GiB", 3, 2},
  };
  for (const auto& c : cases) {
    std::int64_t index = 0;
    {
      TNearlyFullAlbum probe;
      Craft(probe, 0);
      index = static_cast<std::int64_t>(probe.IndexSize);
    }
    const std::int64_t room = c.Room == -1 ? -index / 2 : c.Room == -2 ? -index : c.Room * index / 2;
    TNearlyFullAlbum crafted;
    Craft(crafted, room);
    ASSERT_EQ(crafted.DataEnd + crafted.IndexSize, static_cast<std::uint64_t>(static_cast<std::int64_t>(kLastOffset) - room));
    std::map<std::string, std::vector<std::string>> saved = {{"Filler", {"filler"}}, {"Kept", {"last", "more"}}};
    {
      TTestAlbum a;
      a.File->Open(Name);
      for (int i = 0; i < 2; ++i) {
        const std::string category = "New category " + std::to_string(i);
        a.Folder(category);
        const auto header = FileBytesAt(Name, 0, 12);
        const auto size = std::filesystem::file_size(Name);
        const std::uint64_t at = GetLE32(header.data() + 8);
        const auto onDisk = FileBytesAt(Name, at, static_cast<std::size_t>(size - at));
        TWriteWatch watch(Name, crafted.DataEnd, at, size);
        const std::string error = ErrorOf([&] { a.File->Save(); });
        if (i < c.SavesThatFit) {
          EXPECT_EQ(error, "") << c.What << ", save " << i;
          EXPECT_EQ(watch.Faults, std::vector<std::string>{}) << c.What << ", save " << i;
          saved[category] = {};
          continue;
        }
        EXPECT_EQ(error, VDSMsg::AlbumFull) << c.What << ", save " << i;
        EXPECT_EQ(watch.Writes, 0) << c.What << ", save " << i;
        EXPECT_TRUE(a.File->Modified) << c.What;
        EXPECT_EQ(std::filesystem::file_size(Name), size) << c.What;
        EXPECT_EQ(FileBytesAt(Name, 0, 12), header) << c.What;
        EXPECT_EQ(FileBytesAt(Name, at, static_cast<std::size_t>(size - at)), onDisk) << c.What;
        break;
      }
    }
    ExpectWhole(Name, crafted, saved, Expected, c.What);
  }
}

namespace {

// Opens the album Name and reads every photo's picture: what it holds is Pictures (title to
// bytes; empty: a photo without data); the categories in Passwords are unlocked first.
void ExpectPictures(const std::string& Name, const std::map<std::string, std::vector<std::uint8_t>>& Pictures,
                    const std::string& What, const std::map<std::string, std::string>& Passwords = {}) {
  TTestAlbum a;
  ASSERT_EQ(ErrorOf([&] { a.File->Open(Name); }), "") << What;
  for (auto* r : a.Index->Roots()) {
    auto* f = static_cast<TQENZVFolder*>(r);
    if (auto pw = Passwords.find(f->Name()); pw != Passwords.end()) {
      EXPECT_TRUE(f->Encrypted()) << What << ": " << f->Name();
      ASSERT_EQ(ErrorOf([&] { SetFolderPassword(*f, pw->second, pw->second); }), "") << What;
    } else {
      EXPECT_FALSE(f->Encrypted()) << What << ": " << f->Name();
    }
  }
  std::map<std::string, std::vector<std::uint8_t>> read;
  for (std::int32_t i = 0; i < a.Index->GetCount(); ++i) {
    auto* p = dynamic_cast<TQENZVPhoto*>(a.Index->GetItem(i));
    if (!p) continue;
    EXPECT_FALSE(p->ChunkDamaged()) << What << ": " << p->Title;
    if (p->GetChunkPos() == 0) {
      read[p->Title] = {};
      continue;
    }
    EXPECT_EQ(ErrorOf([&] { read[p->Title] = a.Read(p); }), "") << What << ": " << p->Title;
  }
  EXPECT_EQ(read, Pictures) << What;
}

}  // namespace

// Positions and sizes are unsigned 32-bit offsets: pictures stored past 2 GiB, up to the last
// offset, go through every copy, re-keying, move and delete with their bytes, and no copy leaves
// one out. The albums have free space in front of their pictures, so that their copies are small.
TEST_F(AlbumLimitTest, PicturesPast2GiBKeepTheirBytesThroughEveryOperation) {
  const std::string copy = Dir.File("copy.zvf"), source = Dir.File("source.zvf");
  const auto in1 = Bytes(700, 9);
  {
    TTestAlbum s(source);
    s.Photo(s.Folder("In"), "in1", in1);
    s.File->Save();
  }
  std::map<std::string, std::vector<std::uint8_t>> pictures{
      {"last", Bytes(3000, 1)}, {"more", Bytes(1500, 2)}, {"third", Bytes(2500, 5)}, {"note", {}}};
  auto without = [&](const std::string& Title) {
    auto p = pictures;
    p.erase(Title);
    return p;
  };
  auto with = [&](const std::string& Title, const std::vector<std::uint8_t>& Bytes) {
    auto p = pictures;
    p[Title] = Bytes;
    return p;
  };
  using TPictures = std::map<std::string, std::vector<std::uint8_t>>;
  using TPasswords = std::map<std::string, std::string>;
  struct TAfter {
    std::string File;
    TPictures Pictures;
    TPasswords Passwords;
  };
  // The album whose pictures end at the last offset has its index there: no save has room for
  // another index (only Save As, and a copy into a new album, write it again).
  struct TAlbumKind {
    const char* What;
    std::int64_t Room;  // behind the index on disk; -1: the pictures end at the last offset
    bool RoomForMore;   // chunks can still be added behind the pictures, and the album saved
  } kinds[] = {{"pictures past 2 GiB", 1ll << 30, true}, {"pictures up to the last 32-bit offset", -1, false}};
  for (const TAlbumKind& kind : kinds) {
    // Each work on the album opened from Name: its error, and the albums to read afterwards.
    struct TCase {
      const char* What;
      std::function<std::string(TTestAlbum&)> Work;
      std::string Error;  // expected
      std::vector<TAfter> After;
    };
    auto root = [](TTestAlbum& A, const std::string& N) { return RootNamed(A, N); };
    auto photo = [](TTestAlbum& A, const std::string& Title) -> TQENZVPhoto* {
      for (std::int32_t i = 0; i < A.Index->GetCount(); ++i)
        if (auto* p = dynamic_cast<TQENZVPhoto*>(A.Index->GetItem(i)); p && p->Title == Title) return p;
      return nullptr;
    };
    const std::string full = kind.RoomForMore ? "" : VDSMsg::AlbumFull;
    TCase cases[] = {
        {"Save As",
         [&](TTestAlbum& A) {
           TTestAlbum c;
           c.File->NewFile(copy);
           const std::string e = ErrorOf([&] { c.File->Assign(A.File.get()); });
           EXPECT_EQ(c.File->LostChunks(), 0);
           return e;
         },
         "", {{"", pictures, {}}, {copy, pictures, {}}}},
        {"a category copied out into a new album",
         [&](TTestAlbum& A) {
           TTestAlbum c;
           c.File->NewFile(copy);
           std::int32_t n = 0;
           const std::string e = ErrorOf([&] { n = c.File->CopyNodeFrom(root(A, "Kept")); });
           EXPECT_EQ(n, 4);
           EXPECT_EQ(c.File->LostChunks(), 0);
           return e;
         },
         "", {{"", pictures, {}}, {copy, without("third"), {}}}},
        {"a category copied in from another album",
         [&](TTestAlbum& A) {
           TTestAlbum s;
           s.File->Open(source);
           const std::string e = ErrorOf([&] { A.File->CopyNodeFrom(s.Index->Roots().front()); });
           EXPECT_EQ(A.File->LostChunks(), 0);
           return e;
         },
         full, {{"", kind.RoomForMore ? with("in1", in1) : pictures, {}}}},
        {"verify: every chunk reads back",
         [&](TTestAlbum& A) {
           std::string errors;
           for (std::int32_t i = 0; i < A.Index->GetCount(); ++i)
             if (auto* p = dynamic_cast<TQENZVPhoto*>(A.Index->GetItem(i)); p && p->GetChunkPos())
               errors += ErrorOf([&] { A.Read(p); });
           return errors;
         },
         "", {{"", pictures, {}}}},
        {"a password set, saved, changed, saved and removed",
         [&](TTestAlbum& A) {
           std::string e = ErrorOf([&] { SetFolderPassword(*root(A, "Kept"), "", "pw"); });
           if (e.empty()) e = ErrorOf([&] { A.File->Save(); });
           if (e.empty()) e = ErrorOf([&] { SetFolderPassword(*root(A, "Kept"), "pw", "new"); });
           if (e.empty()) e = ErrorOf([&] { A.File->Save(); });
           if (e.empty()) e = ErrorOf([&] { SetFolderPassword(*root(A, "Kept"), "new", ""); });
           return e;
         },
         full, {{"", pictures, {}}}},
        {"a password set and saved",
         [&](TTestAlbum& A) { return ErrorOf([&] { SetFolderPassword(*root(A, "Kept"), "", "pw"); }); }, full,
         {{"", pictures, kind.RoomForMore ? TPasswords{{"Kept", "pw"}} : TPasswords{}}}},
        {"a photo moved to another category, a category moved below another",
         [&](TTestAlbum& A) {
           std::string e = ErrorOf([&] { A.Index->Move(root(A, "Other"), photo(A, "last")); });
           if (e.empty()) e = ErrorOf([&] { A.Index->Move(root(A, "Other"), root(A, "Kept")); });
           return e;
         },
         "", {{"", pictures, {}}}},
        {"a photo deleted",
         [&](TTestAlbum& A) {
           A.Index->Delete(photo(A, "more"));
           return std::string();
         },
         "", {{"", without("more"), {}}}},
    };
    for (const TCase& c : cases) {
      const std::string what = std::string(kind.What) + ", " + c.What;
      TNearlyFullAlbum crafted(false);
      TQENZVFolder* kept = crafted.Album.Folder("Kept");
      crafted.Photo(kept, "last", pictures["last"]);
      crafted.Photo(kept, "more", pictures["more"]);
      auto* note = new TQENZVPhoto(kept);
      note->Title = "note";
      note->ThumbPlain = true;
      crafted.Album.Index->Add(note);
      ASSERT_TRUE(SetThumbnail(*note, "a note", nullptr));
      crafted.Photo(crafted.Album.Folder("Other"), "third", pictures["third"]);
      TMemoryStream index;
      crafted.Album.Index->SaveToStream(index);
      crafted.Write(Name, kind.Room < 0 ? -4 - index.GetSize() : kind.Room);
      ASSERT_GT(crafted.Start, 0x80000000ull) << what;
      if (kind.Room < 0) {
        ASSERT_EQ(crafted.DataEnd, kLastOffset) << what;
      }
      {
        TTestAlbum a;
        ASSERT_EQ(ErrorOf([&] { a.File->Open(Name); }), "") << what;
        EXPECT_EQ(c.Work(a), c.Error) << what;
        EXPECT_EQ(ErrorOf([&] { a.File->Save(); }), full) << what;
      }
      for (const TAfter& after : c.After) {
        if (after.File.empty() && !kind.RoomForMore)
          ExpectPictures(Name, pictures, what + " (not saved)");
        else
          ExpectPictures(after.File.empty() ? Name : after.File, after.Pictures, what + " (" + after.File + ")",
                         after.Passwords);
      }
      std::filesystem::remove(copy);
    }
  }
}

// Whatever goes into an album, it can be saved again. For every start room from none up to two
// photos and the room kept for the saves (in steps of a quarter index, so that the index's end
// falls on each side of the last offset and of each photo's limit), photos are added until the
// album is full; then Save, a photo deleted, Save, the longest note written, Save: each save goes
// through, and the album reopens whole with the note.
TEST_F(AlbumLimitTest, AFullAlbumCanAlwaysBeSavedAgain) {
  const std::string picture = Picture("p", 160, 120);
  const std::uint64_t chunk = ChunkOf("p"), room = SaveRoom();
  std::int64_t index = 0;
  {
    TNearlyFullAlbum probe;
    Craft(probe, 0);
    index = static_cast<std::int64_t>(probe.IndexSize);
  }
  const std::string note(60000, 'n');
  std::vector<std::int64_t> rooms;
  for (std::uint64_t base : {std::uint64_t{0}, room + chunk, room + 2 * chunk})
    for (std::int64_t d = -2 * index; d <= 2 * index; d += index / 4)
      if (static_cast<std::int64_t>(base) + d >= 0) rooms.push_back(static_cast<std::int64_t>(base) + d);
  int fitted[3] = {};
  for (std::size_t k = 0; k < rooms.size(); ++k) {
    const std::string what = "start room " + std::to_string(rooms[k]);
    TNearlyFullAlbum crafted;
    Craft(crafted, rooms[k]);
    std::vector<std::string> titles = {"last", "more"};
    {
      TTestAlbum a;
      a.File->Open(Name);
      TQENZVFolder* kept = RootNamed(a, "Kept");
      std::string error;
      int added = 0;
      for (; added < 4; ++added) {
        error = ErrorOf([&] { AddPhotoFromFile(*kept, {picture.c_str(), nullptr, nullptr, nullptr}); });
        if (!error.empty()) break;
        titles.push_back("p");
      }
      ASSERT_EQ(error, VDSMsg::AlbumFull) << what;
      ++fitted[std::min(added, 2)];
      ASSERT_EQ(ErrorOf([&] { a.File->Save(); }), "") << what << ": the save after adding";
      // Every other room the first photo (in front of the others), else the last one.
      TVDSIndexTreeNode* gone = kept->Child(k % 2 ? 0 : kept->ChildCount() - 1);
      titles.erase(titles.begin() + (k % 2 ? 0 : static_cast<std::ptrdiff_t>(titles.size()) - 1));
      a.Index->Delete(gone);
      ASSERT_EQ(ErrorOf([&] { a.File->Save(); }), "") << what << ": the save after deleting";
      ASSERT_TRUE(SetThumbnail(*static_cast<TQENZVPhoto*>(kept->Child(0)), note, nullptr)) << what;
      ASSERT_EQ(ErrorOf([&] { a.File->Save(); }), "") << what << ": the save after the note";
    }
    ExpectWhole(Name, crafted, {{"Filler", {"filler"}}, {"Kept", titles}}, Expected, what);
    TTestAlbum a;
    a.File->Open(Name);
    std::string read;
    ASSERT_TRUE(GetThumbnail(*static_cast<TQENZVPhoto*>(RootNamed(a, "Kept")->Child(0)), read, nullptr)) << what;
    EXPECT_EQ(read, note) << what;
  }
  // The rooms cover albums that take no photo, one and two.
  EXPECT_GT(fitted[0], 0);
  EXPECT_GT(fitted[1], 0);
  EXPECT_GT(fitted[2], 0);
}
