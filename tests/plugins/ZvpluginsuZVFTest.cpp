// The built-in album import and export items: merging albums, writing a category as an album of
// its own (locked chains included), refusing the open album, and the drop test.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <unistd.h>

#include "../TempDir.h"
#include "../store/AlbumFixture.h"
#include "../store/NearlyFullAlbum.h"
#include "plugins/Zvpluginsu.h"
#include "plugins/ZvpluginsuZVF.h"

namespace {

// Unlocking decodes a photo; its stand-in picture is drawn with a font.
void EnsureGuiApp() {
  static int argc = 1;
  static char name[] = "ZvpluginsuZVFTest";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
}

// The program's side, scripted: the album dialog answers with Chosen (empty: cancelled).
struct TFakeHost : IZVFPlugInsHost {
  std::string Chosen;
  std::vector<bool> DialogSaves;
  std::vector<std::string> Errors;
  std::vector<int> Hints;
  std::vector<int> ProgressMaximums;
  std::vector<std::string> Abouts;

  bool ChooseAlbumFile(bool save, std::string& fileName) override {
    DialogSaves.push_back(save);
    fileName = Chosen;
    return !Chosen.empty();
  }
  void ShowError(const std::string& text) override { Errors.push_back(text); }
  void ShowHint(int id) override { Hints.push_back(id); }
  void RunProgress(TVDSFile*, int maximum, const std::function<void()>& work) override {
    ProgressMaximums.push_back(maximum);
    work();
  }
  int ShowAbout(const std::string& line) override {
    Abouts.push_back(line);
    return 7;
  }
};

std::vector<std::string> RootNames(const TVDSFile& file) {
  std::vector<std::string> names;
  for (auto* r : static_cast<TQENZVIndex*>(file.Index())->Roots()) names.push_back(static_cast<TQENZVFolder*>(r)->Name());
  return names;
}

// Every photo below the folder, depth first, with the bytes of its chunk (read with the key in
// force) and its note.
std::vector<std::pair<std::vector<std::uint8_t>, std::string>> Contents(TTestAlbum& album, TQENZVFolder* folder) {
  TPhotoList list;
  ListFolderPhotos(*folder, list);
  std::vector<std::pair<std::vector<std::uint8_t>, std::string>> out;
  for (auto& e : list) {
    std::string note;
    EXPECT_TRUE(GetThumbnail(*e.Photo, note, nullptr));
    out.emplace_back(album.Read(e.Photo), note);
  }
  return out;
}

TQENZVPhoto* NotedPhoto(TTestAlbum& album, TQENZVFolder* folder, const std::string& title, std::uint8_t seed) {
  TQENZVPhoto* p = album.Photo(folder, title, Bytes(300, seed));
  EXPECT_TRUE(SetThumbnail(*p, "note " + title, nullptr));
  return p;
}

class ZVFPlugInsTest : public ::testing::Test {
 protected:
  TTempDir Dir;
  TFakeHost Host;
  TQENZVPlugInsImportZVF Import{&Host};
  TQENZVPlugInsExportZVF Export{&Host};

  // The open album: one root with one photo, saved.
  std::string OpenName = Dir.File("open.zvf");
  TTestAlbum Open{OpenName};
  TQENZVFolder* OpenRoot = nullptr;

  void SetUp() override {
    EnsureGuiApp();
    OpenRoot = Open.Folder("已有");
    NotedPhoto(Open, OpenRoot, "old", 1);
    Open.File->Save();
  }

  std::intptr_t RunImport(TQENZVPIDropData* drop = nullptr) {
    TQENZVPIImportData data{};
    data.Document = Open.File.get();
    data.Folder = OpenRoot;
    data.DropData = drop;
    return Import.Import(nullptr, &data);
  }
  std::intptr_t RunExport(TQENZVExportItems& items) {
    TQENZVPIExportData data{};
    data.Items = &items;
    data.ItemCount = static_cast<std::intptr_t>(items.Photos.size());
    data.FormatIndex = -1;
    data.Current = -1;
    return Export.Export(nullptr, &data);
  }
};

TEST_F(ZVFPlugInsTest, ImportAppendsEveryRootInOrderAndKeepsALockedRootLocked) {
  const std::string name = Dir.File("source.zvf");
  {
    TTestAlbum src(name);
    TQENZVFolder* a = src.Folder("甲");
    NotedPhoto(src, a, "a1", 10);
    NotedPhoto(src, src.Folder("子", a), "a2", 11);
    src.Folder("乙");
    TQENZVFolder* c = src.Folder("丙");
    NotedPhoto(src, c, "c1", 12);
    src.File->Save();
    SetFolderPassword(*c, "", "pw");
    src.File->Save();
  }
  Host.Chosen = name;
  // Two categories and two photos from the first root, one category from the second, one
  // category and one photo from the third.
  EXPECT_EQ(RunImport(), 4 + 1 + 2);
  EXPECT_EQ(Host.DialogSaves, std::vector<bool>{false});
  EXPECT_EQ(Host.Hints, std::vector<int>{1});
  EXPECT_EQ(Host.ProgressMaximums, std::vector<int>{310});
  EXPECT_TRUE(Host.Errors.empty());
  EXPECT_FALSE(Open.File->Modified);  // saved after each root
  Open.File.reset();  // closes the open album

  TTestAlbum back;
  back.File->Open(OpenName);
  EXPECT_EQ(RootNames(*back.File), (std::vector<std::string>{"已有", "甲", "乙", "丙"}));
  using C = std::vector<std::pair<std::vector<std::uint8_t>, std::string>>;
  EXPECT_EQ(Contents(back, back.Root(0)), (C{{Bytes(300, 1), "note old"}}));
  EXPECT_EQ(Contents(back, back.Root(1)), (C{{Bytes(300, 10), "note a1"}, {Bytes(300, 11), "note a2"}}));
  TQENZVFolder* locked = back.Root(3);
  EXPECT_TRUE(IsFolderLocked(locked));
  SetFolderPassword(*locked, "pw", "pw");
  EXPECT_EQ(Contents(back, locked), (C{{Bytes(300, 12), "note c1"}}));
}

TEST_F(ZVFPlugInsTest, ImportOfAnEmptyAlbumShowsNothingAndCopiesNothing) {
  const std::string name = Dir.File("empty.zvf");
  { TTestAlbum empty(name); }
  Host.Chosen = name;
  EXPECT_EQ(RunImport(), 0);
  EXPECT_TRUE(Host.Hints.empty());
  EXPECT_TRUE(Host.ProgressMaximums.empty());
  EXPECT_EQ(RootNames(*Open.File), std::vector<std::string>{"已有"});
}

TEST_F(ZVFPlugInsTest, TheOpenAlbumIsRefusedUnderAnyOfItsNames) {
  const auto before = ReadAll(OpenName);
  const std::string link = Dir.File("link.zvf");
  ASSERT_EQ(::link(OpenName.c_str(), link.c_str()), 0);
  for (const std::string& name : {OpenName, Dir.File("./open.zvf"), link}) {
    Host.Chosen = name;
    EXPECT_EQ(RunImport(), -1) << name;
    TQENZVExportItems items{{{"\\已有\\", static_cast<TQENZVPhoto*>(OpenRoot->Child(0))}}, OpenRoot};
    EXPECT_EQ(RunExport(items), -1) << name;
  }
  EXPECT_EQ(Host.Errors, (std::vector<std::string>{ZVFMsg::ImportSame, ZVFMsg::ExportSame, ZVFMsg::ImportSame,
                                                   ZVFMsg::ExportSame, ZVFMsg::ImportSame, ZVFMsg::ExportSame}));
  EXPECT_TRUE(Host.ProgressMaximums.empty());
  EXPECT_EQ(ReadAll(OpenName), before);
  EXPECT_EQ(RootNames(*Open.File), std::vector<std::string>{"已有"});
}

TEST_F(ZVFPlugInsTest, CancelledDialogsDoNothingAndSayNothing) {
  Host.Chosen.clear();
  EXPECT_EQ(RunImport(), 0);
  TQENZVExportItems items{{{"\\已有\\", static_cast<TQENZVPhoto*>(OpenRoot->Child(0))}}, OpenRoot};
  EXPECT_EQ(RunExport(items), 0);
  EXPECT_EQ(Host.DialogSaves, (std::vector<bool>{false, true}));
  EXPECT_TRUE(Host.Errors.empty());
  EXPECT_TRUE(Host.ProgressMaximums.empty());
}

TEST_F(ZVFPlugInsTest, ADropOfExactlyOneAlbumFileIsTakenWithoutADialog) {
  struct TCase {
    const char* FileList;
    std::intptr_t Accepted;
  };
  for (const TCase& c : {TCase{"/a/b.zvf\r\n", 1}, TCase{"/a/B.ZVF\r\n", 1}, TCase{"/a/b.zvf", 1},
                         TCase{"/a/b.zvf\r\n/a/c.zvf\r\n", 0}, TCase{"/a/b.jpg\r\n", 0}, TCase{"", 0},
                         TCase{"/a.zvf/b\r\n", 0}, TCase{"/a/zvf\r\n", 0}}) {
    TQENZVPIDropData drop{"", "", "", c.FileList, 0};
    EXPECT_EQ(Import.CanImport(&drop), c.Accepted) << c.FileList;
  }
  TQENZVPIDropData noList{"", "", "", nullptr, 0};
  EXPECT_EQ(Import.CanImport(&noList), 0);

  const std::string name = Dir.File("dropped.ZVF");
  {
    TTestAlbum src(name);
    NotedPhoto(src, src.Folder("拖入"), "d", 20);
    src.File->Save();
  }
  const std::string list = name + "\r\n";
  TQENZVPIDropData drop{"", "", "", list.c_str(), 0};
  EXPECT_EQ(RunImport(&drop), 2);
  EXPECT_TRUE(Host.DialogSaves.empty());
  EXPECT_EQ(RootNames(*Open.File), (std::vector<std::string>{"已有", "拖入"}));
}

// A sub-category B (with C below it) of an unlocked encrypted root A: the new album holds B as
// its only root, locked with A's key, and A's password opens every photo.
TEST_F(ZVFPlugInsTest, ExportOfASubCategoryOfAnUnlockedRootStaysLockedWithTheSameKey) {
  TQENZVFolder* a = Open.Folder("A");
  NotedPhoto(Open, a, "inA", 30);
  TQENZVFolder* b = Open.Folder("B", a);
  NotedPhoto(Open, b, "inB", 31);
  TQENZVFolder* c = Open.Folder("C", b);
  NotedPhoto(Open, c, "inC", 32);
  Open.File->Save();
  SetFolderPassword(*a, "", "pw");
  Open.File->Save();
  ASSERT_NE(a->Key(), nullptr);

  TQENZVExportItems items;
  ListFolderPhotos(*b, items.Photos);
  ASSERT_EQ(items.Photos.size(), 2u);
  // Once found from the list's relative folders, once given by the window.
  for (TQENZVFolder* start : {static_cast<TQENZVFolder*>(nullptr), b}) {
    const std::string name = Dir.File(start ? "given.zvf" : "found.zvf");
    items.StartFolder = start;
    Host.Chosen = name;
    EXPECT_EQ(RunExport(items), 4);  // B, C and their two photos
    EXPECT_EQ(Host.ProgressMaximums.back(), 0);

    TTestAlbum back;
    back.File->Open(name);
    EXPECT_EQ(RootNames(*back.File), std::vector<std::string>{"B"});
    TQENZVFolder* root = back.Root(0);
    EXPECT_TRUE(root->Encrypted());
    EXPECT_TRUE(IsFolderLocked(root));
    std::string note;
    EXPECT_FALSE(GetThumbnail(*back.Child<TQENZVPhoto>(root, 0), note, nullptr));  // no note while locked
    SetFolderPassword(*root, "pw", "pw");
    using C = std::vector<std::pair<std::vector<std::uint8_t>, std::string>>;
    EXPECT_EQ(Contents(back, root), (C{{Bytes(300, 31), "note inB"}, {Bytes(300, 32), "note inC"}}));
  }
  // The open album is untouched: A still holds B.
  EXPECT_EQ(b->Parent(), a);
  EXPECT_TRUE(Host.Errors.empty());
}

TEST_F(ZVFPlugInsTest, ExportOfAPlainCategoryFromTheListStaysPlain) {
  TQENZVFolder* sub = Open.Folder("子", OpenRoot);
  NotedPhoto(Open, sub, "s", 40);
  Open.File->Save();
  // A list of selected photos: relative folder "\", so the photo's own category is the start.
  TQENZVExportItems items{{{"\\", static_cast<TQENZVPhoto*>(sub->Child(0))}}, nullptr};
  Host.Chosen = Dir.File("plain.zvf");
  EXPECT_EQ(RunExport(items), 2);
  TTestAlbum back;
  back.File->Open(Host.Chosen);
  EXPECT_EQ(RootNames(*back.File), std::vector<std::string>{"子"});
  EXPECT_FALSE(back.Root(0)->Encrypted());
  using C = std::vector<std::pair<std::vector<std::uint8_t>, std::string>>;
  EXPECT_EQ(Contents(back, back.Root(0)), (C{{Bytes(300, 40), "note s"}}));

  TQENZVExportItems none;
  EXPECT_EQ(RunExport(none), 0);  // no photo, no category
}

// Chunk positions are unsigned offsets: an album whose pictures lie past 2 GiB (behind free space,
// so that the test's files stay small) is imported whole, and its category exported whole.
TEST_F(ZVFPlugInsTest, PicturesPast2GiBAreImportedAndExportedWhole) {
  const std::string far = Dir.File("far.zvf");
  {
    TNearlyFullAlbum crafted(false);
    TQENZVFolder* f = crafted.Album.Folder("远");
    crafted.Photo(f, "f1", Bytes(900, 50));
    crafted.Photo(crafted.Album.Folder("子", f), "f2", Bytes(1200, 51));
    crafted.Write(far, 1ll << 30);
    ASSERT_GT(crafted.Start, 0x80000000ull);
  }
  using C = std::vector<std::pair<std::vector<std::uint8_t>, std::string>>;
  const C whole{{Bytes(900, 50), ""}, {Bytes(1200, 51), ""}};

  Host.Chosen = far;
  EXPECT_EQ(RunImport(), 4);
  EXPECT_EQ(Open.File->LostChunks(), 0);
  EXPECT_EQ(RootNames(*Open.File), (std::vector<std::string>{"已有", "远"}));
  EXPECT_EQ(Contents(Open, Open.Root(1)), whole);

  // The far album open, its category exported.
  TTestAlbum source;
  source.File->Open(far);
  TQENZVExportItems items{{}, source.Root(0)};
  Host.Chosen = Dir.File("out.zvf");
  EXPECT_EQ(RunExport(items), 4);
  TTestAlbum out;
  out.File->Open(Host.Chosen);
  EXPECT_EQ(Contents(out, out.Root(0)), whole);
  EXPECT_TRUE(Host.Errors.empty());
}

TEST_F(ZVFPlugInsTest, ItemsAreRegisteredOnceAfterTheOthersAndShowTheirOwnAboutLine) {
  TPIManager manager;
  manager.LoadPlugIns(Dir.File("no-plugins") + "/");
  RegisterZVFPlugIns(manager, &Host);
  RegisterZVFPlugIns(manager, &Host);
  const TIVPlugInsItems& items = manager.GetItems();
  ASSERT_EQ(items.size(), 3u);  // the BMP format, then the two album items
  EXPECT_EQ(items[1]->GetFullName(), "#Internal^ImportZVF");
  EXPECT_EQ(items[1]->GetDescription(), "从ZVF文件中导入");
  EXPECT_EQ(items[2]->GetFullName(), "#Internal^ExportZVF");
  EXPECT_EQ(items[2]->GetDescription(), "导出为ZVF文件");
  EXPECT_TRUE(items[1]->IsKind(pikImport) && !items[1]->IsKind(pikExport));
  EXPECT_TRUE(items[2]->IsKind(pikExport) && !items[2]->IsKind(pikImport));
  EXPECT_EQ(items[1]->About(nullptr), 7);
  EXPECT_EQ(items[2]->About(nullptr), 7);
  EXPECT_EQ(Host.Abouts, (std::vector<std::string>{ZVFMsg::ImportAbout, ZVFMsg::ExportAbout}));
  // Without a program behind them they do nothing.
  RegisterZVFPlugIns(manager, nullptr);
  EXPECT_EQ(items[1]->About(nullptr), 0);
  TQENZVPIImportData data{};
  EXPECT_EQ(dynamic_cast<IPlugInsImport*>(items[1])->Import(nullptr, &data), 0);
}

}  // namespace
