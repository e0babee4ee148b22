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
  const std::uint64_t slack = 500;
  const std::vector<std::string> kept = {"last", "more"}, filler = {"filler"};
  struct TCase {
    const char* What;
    std::uint64_t Room;  // behind the index on disk
    std::function<std::vector<std::string>(TTestAlbum&)> Work;  // the errors met
    std::map<std::string, std::vector<std::string>> After;
  } cases[] = {
      {"files added (the photos dialog): the run stops at the file that does not fit",
       ChunkOf("f1") + ChunkOf("f2") + ChunkOf("f4") + slack,
       [&](TTestAlbum& A) -> std::vector<std::string> {
         std::vector<TQENZVPIImportItemData> items;
         for (const std::string* f : {&f1, &f2, &big, &f4}) items.push_back({f->c_str(), nullptr, nullptr, nullptr});
         return {ErrorOf([&] { ImportFilesInto(*RootNamed(A, "Kept"), items, nullptr); })};
       },
       {{"Filler", filler}, {"Kept", {"last", "more", "f1", "f2"}}}},
      {"dropped files, each on its own (an import item): the file that does not fit is passed over",
       ChunkOf("f1") + ChunkOf("f2") + ChunkOf("f4") + slack,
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
       // Room for a1 and an index behind it, not for b1.
       ChunkOf("a1") + 3 * 4096,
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
       ChunkOf("last") + 8 + slack,
       [&](TTestAlbum& A) -> std::vector<std::string> {
         return {ErrorOf([&] { SetFolderPassword(*RootNamed(A, "Kept"), "", "pw"); })};
       },
       {{"Filler", filler}, {"Kept", kept}}},
      {"a category moved into a locked one: its photos are not all written again, so it stays",
       ChunkOf("last") + 8 + slack,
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
