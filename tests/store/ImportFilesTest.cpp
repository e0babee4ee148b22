// Adding a known list of files: the pictures are decoded ahead, the album comes out as adding
// them one by one makes it.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <thread>

#include "AlbumFixture.h"
#include "FormatFixture.h"

namespace {

struct TOutcome {
  std::string Error;                // empty: the run went through
  std::vector<std::string> Titles;  // the photos in the category afterwards
  std::vector<std::uint8_t> Saved;  // the album file once saved after the run
};

std::vector<std::string> Titles(const TQENZVFolder* F) {
  std::vector<std::string> t;
  for (auto* c : F->Children())
    if (auto* p = dynamic_cast<TQENZVPhoto*>(c)) t.push_back(p->Title);
  return t;
}

// The outcome once the run is over: the category's photos and the album file saved.
TOutcome Finished(TOutcome& Out, TTestAlbum& Album, const TQENZVFolder* Folder, const std::string& Name) {
  Out.Titles = Titles(Folder);
  Album.File->Save();
  Out.Saved = ReadAll(Name);
  return Out;
}

// One file after another.
TOutcome OneByOne(const std::string& Name, const std::vector<std::string>& Files) {
  TTestAlbum album(Name);
  TQENZVFolder* folder = album.Folder("F");
  TOutcome out;
  try {
    for (const std::string& f : Files) AddPhotoFromFile(*folder, {f.c_str(), nullptr, nullptr, nullptr});
  } catch (const std::exception& e) {
    out.Error = e.what();
  }
  return Finished(out, album, folder, Name);
}

TOutcome AllAtOnce(const std::string& Name, const std::vector<std::string>& Files, std::vector<std::size_t>* Added) {
  TTestAlbum album(Name);
  TQENZVFolder* folder = album.Folder("F");
  std::vector<TQENZVPIImportItemData> items;
  for (const std::string& f : Files) items.push_back({f.c_str(), nullptr, nullptr, nullptr});
  TOutcome out;
  const auto caller = std::this_thread::get_id();
  try {
    ImportFilesInto(*folder, items, [&](std::size_t i, TQENZVPhoto& photo) {
      // Progress is reported on the calling thread, for the photo just added.
      EXPECT_EQ(std::this_thread::get_id(), caller);
      EXPECT_EQ(photo.Parent(), folder);
      EXPECT_EQ(folder->Children().back(), &photo);
      Added->push_back(i);
    });
  } catch (const std::exception& e) {
    out.Error = e.what();
  }
  return Finished(out, album, folder, Name);
}

struct ImportFilesTest : ::testing::Test {
  TTempDir Dir;
  void SetUp() override { TestFormats(); }
  // Pictures of the built-in BMP format (decoded ahead) and of the test JPEG format (decoded on
  // the calling thread), small and large, and a file of no format.
  std::vector<std::string> MixedFiles() {
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) {
      const std::string name = Dir.File("p" + std::to_string(i) + (i % 5 == 3 ? ".jpg" : ".bmp"));
      const QImage picture = TestPicture(i == 4 ? 60 : 150 + 37 * i, i == 4 ? 40 : 120 + 11 * i);
      if (i % 5 == 3)
        WriteJpeg(name, picture);
      else
        WriteBmp(name, picture);
      files.push_back(name);
    }
    const std::string text = Dir.File("notes.txt");
    WriteAll(text, {'h', 'i'});
    files.insert(files.begin() + 7, text);
    return files;
  }
};

}  // namespace

TEST_F(ImportFilesTest, GivesTheAlbumThatAddingOneByOneGives) {
  const std::vector<std::string> files = MixedFiles();
  const TOutcome one = OneByOne(Dir.File("one.zvf"), files);
  std::vector<std::size_t> added;
  const TOutcome all = AllAtOnce(Dir.File("all.zvf"), files, &added);
  ASSERT_EQ(one.Error, "");
  EXPECT_EQ(all.Error, "");
  EXPECT_EQ(all.Titles, one.Titles);
  EXPECT_EQ(all.Saved, one.Saved) << "chunks, positions and thumbnails byte for byte";
  std::vector<std::size_t> expected(files.size());
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  EXPECT_EQ(added, expected);
}

TEST_F(ImportFilesTest, AFailureStopsAtItsFileWithItsMessage) {
  struct TCase {
    const char* Name;
    std::size_t At;
    std::function<void(const std::string&)> Spoil;
  } cases[] = {
      {"missing file", 5, [](const std::string& f) { std::remove(f.c_str()); }},
      {"damaged bitmap", 2, [](const std::string& f) { WriteAll(f, {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}); }},
      {"damaged JPEG", 3, [](const std::string& f) { WriteAll(f, {0xFF, 0xD8, 0xFF, 0x00}); }},
      {"first file", 0, [](const std::string& f) { std::remove(f.c_str()); }},
      {"last file", 12, [](const std::string& f) { WriteAll(f, {'B', 'M'}); }},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> files = MixedFiles();
    c.Spoil(files[c.At]);
    const TOutcome one = OneByOne(Dir.File("one.zvf"), files);
    std::vector<std::size_t> added;
    const TOutcome all = AllAtOnce(Dir.File("all.zvf"), files, &added);
    ASSERT_NE(one.Error, "") << c.Name;
    EXPECT_EQ(all.Error, one.Error) << c.Name;
    EXPECT_EQ(all.Titles, one.Titles) << c.Name;
    EXPECT_EQ(one.Titles.size(), c.At) << c.Name;
    EXPECT_EQ(added.size(), c.At) << c.Name;
    EXPECT_EQ(all.Saved, one.Saved) << c.Name;
  }
}

TEST_F(ImportFilesTest, ALockedCategoryRefusesTheFirstFile) {
  TTestAlbum album(Dir.File("a.zvf"));
  TQENZVFolder* root = album.Folder("R");
  root->SetEncrypted(true);  // encrypted, and no key held: locked
  const std::vector<std::string> files = MixedFiles();
  std::vector<TQENZVPIImportItemData> items;
  for (const std::string& f : files) items.push_back({f.c_str(), nullptr, nullptr, nullptr});
  try {
    ImportFilesInto(*root, items, nullptr);
    FAIL() << "imported into a locked category";
  } catch (const EQENZV& e) {
    EXPECT_EQ(e.Message(), QENZVMsg::ImportLocked);
  }
  EXPECT_TRUE(root->Children().empty());
}

namespace {

// A plug-in's run: the files are asked for one at a time, a failure is noted and the run goes
// on with the next file. With List, the files of List are read ahead.
TOutcome Asked(const std::string& Name, const std::vector<std::string>& Order, const std::vector<std::string>* List) {
  TTestAlbum album(Name);
  TQENZVFolder* folder = album.Folder("F");
  TOutcome out;
  {
    std::unique_ptr<TImportAhead> ahead;
    if (List) ahead = std::make_unique<TImportAhead>(*List);
    for (std::size_t i = 0; i < Order.size(); ++i) {
      try {
        AddPhotoFromFile(*folder, {Order[i].c_str(), nullptr, nullptr, nullptr}, ahead.get());
      } catch (const std::exception& e) {
        out.Error += std::to_string(i) + ": " + e.what() + "\n";
      }
    }
  }
  return Finished(out, album, folder, Name);
}

}  // namespace

TEST_F(ImportFilesTest, ADroppedListReadAheadGivesTheAlbumAndFailuresOfOneByOne) {
  struct TCase {
    const char* Name;
    std::size_t Damaged;  // the file spoilt, or none
    std::function<std::vector<std::string>(std::vector<std::string>)> Order;  // what the plug-in asks for
    std::function<std::vector<std::string>(std::vector<std::string>)> List = nullptr;  // the list dropped
  } cases[] = {
      {"in order", SIZE_MAX, [](std::vector<std::string> f) { return f; }},
      {"damaged in the middle", 6, [](std::vector<std::string> f) { return f; }},
      {"some passed over, the damaged one too", 2,
       [](std::vector<std::string> f) {
         f.erase(f.begin() + 9);
         f.erase(f.begin() + 1, f.begin() + 4);
         return f;
       }},
      {"out of order, twice and not in the list", 5,
       [](std::vector<std::string> f) {
         std::vector<std::string> o = {f[4], f[2], f[3], f[4], f[0] + ".none", f[10]};
         o.insert(o.end(), f.begin() + 5, f.end());
         return o;
       }},
      {"none of the list", SIZE_MAX, [](std::vector<std::string> f) { return std::vector<std::string>{f[3], f[1]}; },
       [](std::vector<std::string> f) { return std::vector<std::string>{f[5], f[6], f[8]}; }},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> files = MixedFiles();
    if (c.Damaged != SIZE_MAX) WriteAll(files[c.Damaged], {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
    const std::vector<std::string> order = c.Order(files);
    const std::vector<std::string> list = c.List ? c.List(files) : files;
    const TOutcome one = Asked(Dir.File("one.zvf"), order, nullptr);
    const TOutcome dropped = Asked(Dir.File("drop.zvf"), order, &list);
    const bool asked = c.Damaged != SIZE_MAX && std::count(order.begin(), order.end(), files[c.Damaged]) > 0;
    EXPECT_EQ(one.Error != "", asked) << c.Name;
    EXPECT_EQ(dropped.Error, one.Error) << c.Name;
    EXPECT_EQ(dropped.Titles, one.Titles) << c.Name;
    EXPECT_EQ(dropped.Saved, one.Saved) << c.Name << ": chunks, positions and thumbnails byte for byte";
  }
}

TEST_F(ImportFilesTest, AReadAheadLeftEarlyStopsAndFreesItsFiles) {
  // Gone after one file of many, or before any: no file is left waiting and nothing hangs.
  const std::vector<std::string> files = MixedFiles();
  for (int asked : {0, 1}) {
    TTestAlbum album(Dir.File("a.zvf"));
    TQENZVFolder* folder = album.Folder("F");
    {
      TImportAhead ahead(files);
      if (asked) AddPhotoFromFile(*folder, {files[0].c_str(), nullptr, nullptr, nullptr}, &ahead);
    }
    EXPECT_EQ(Titles(folder).size(), std::size_t(asked));
  }
}

TEST_F(ImportFilesTest, AnAddRefusedByAFullCategoryLeavesTheAlbumAsItWas) {
  // The index refuses the photo only once its file has been stored: the chunk is freed again.
  TTestAlbum album(Dir.File("a.zvf"));
  TQENZVFolder* folder = album.Folder("F");
  for (std::size_t i = 0; i < TQENZVIndex::kMaxCount; ++i) album.Index->Add(new TQENZVPhoto(folder));
  const std::vector<std::string> files = MixedFiles();
  const TQENZVPIImportItemData item{files[0].c_str(), nullptr, nullptr, nullptr};
  TImportAhead ahead(files);
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"one file", [&] { AddPhotoFromFile(*folder, item); }},
      {"read ahead", [&] { AddPhotoFromFile(*folder, item, &ahead); }},
      {"a list", [&] { ImportFilesInto(*folder, {item, item}, [](std::size_t, TQENZVPhoto&) { ADD_FAILURE(); }); }},
  };
  for (const auto& [name, add] : ways) {
    const std::size_t blocks = album.File->Allocator().Count();
    EXPECT_EQ(ErrorOf(add), QENZVMsg::TooManyItems) << name;
    EXPECT_EQ(album.File->Allocator().Count(), blocks) << name << ": the chunk is freed";
    EXPECT_EQ(folder->Children().size(), TQENZVIndex::kMaxCount) << name;
    EXPECT_EQ(album.Index->GetCount(), static_cast<std::int32_t>(TQENZVIndex::kMaxCount) + 1) << name;
  }
}
