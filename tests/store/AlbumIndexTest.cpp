// The album index stream and categories.
#include <gtest/gtest.h>

#include "AlbumFixture.h"
#include "store/Datacrypt.h"

namespace {

// Every test that serialises the index also checks that the count SaveToStream returns equals the
// bytes it wrote.
std::vector<std::uint8_t> Save(TQENZVIndex& Index) {
  TMemoryStream s;
  const std::int32_t n = Index.SaveToStream(s);
  EXPECT_EQ(n, s.GetSize());
  return {s.Memory(), s.Memory() + s.GetSize()};
}

// The stream is rewound to 0, because LoadFromStream reads from the current position.
TMemoryStream StreamOf(const std::vector<std::uint8_t>& B) {
  TMemoryStream s;
  s.WriteBuffer(B.data(), static_cast<std::int64_t>(B.size()));
  s.SetPosition(0);
  return s;
}

}  // namespace

TEST(AlbumIndex, EmptyAlbumIsTwoZeroBytes) {
  TTempDir dir;
  {
    TTestAlbum a(dir.File("a.zvf"));
  }
  const auto bytes = ReadAll(dir.File("a.zvf"));
  // After the 12-byte header, an empty album holds only "VDSI" and the index's two zero bytes of
  // root count.
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 12, bytes.end()), (std::vector<unsigned char>{'V', 'D', 'S', 'I', 0, 0}));
  TTestAlbum b;
  b.File->Open(dir.File("a.zvf"));
  EXPECT_EQ(b.Index->GetCount(), 0);
}

TEST(AlbumIndex, PhotosAreWrittenBeforeSubCategoriesAndLoadInTreeOrder) {
  TTempDir dir;
  const std::string name = dir.File("a.zvf");
  {
    TTestAlbum a(name);
    auto* c = a.Folder("新分类");
    a.Photo(c, "p1", Bytes(30, 1));
    auto* s = a.Folder("sub", c);
    a.Photo(s, "deep", Bytes(5, 2));
    a.Photo(c, "p2", Bytes(40, 3));
    a.Folder("second");
    a.File->Save();
    // Root count 2, then "新分类" as GB18030: flags 0, length 6, bytes, photo count 2.
    auto stream = Save(*a.Index);
    ASSERT_GE(stream.size(), 12u);
    EXPECT_EQ(std::vector<std::uint8_t>(stream.begin(), stream.begin() + 10),
              (std::vector<std::uint8_t>{2, 0, 0, 0, 6, 0, 0xD0, 0xC2, 0xB7, 0xD6}));
    // Byte 10 is not checked; byte 11 is the name's last byte and byte 12 the low byte of the
    // photo count.
    EXPECT_EQ(stream[11], 0xE0);
    EXPECT_EQ(stream[12], 2);  // photo count
  }
  TTestAlbum b;
  std::vector<std::string> events;
  // OnNode fires once per loaded node, so the events give the load order: a category's photos,
  // then its sub-categories, each with its contents right after it.
  b.Index->OnNode = [&](TVDSIndexTree*, TVDSIndexTreeNode* n, int action) {
    EXPECT_EQ(action, vnaAdded);
    if (auto* f = dynamic_cast<TQENZVFolder*>(n)) events.push_back("F:" + f->Name());
    if (auto* p = dynamic_cast<TQENZVPhoto*>(n)) events.push_back("P:" + p->Title);
  };
  b.File->Open(name);
  EXPECT_EQ(events, (std::vector<std::string>{"F:新分类", "P:p1", "P:p2", "F:sub", "P:deep", "F:second"}));
  auto* c = b.Root(0);
  EXPECT_EQ(b.Child<TQENZVPhoto>(c, 0)->Title, "p1");
  EXPECT_EQ(b.Child<TQENZVPhoto>(c, 1)->Title, "p2");
  EXPECT_EQ(b.Child<TQENZVFolder>(c, 2)->Name(), "sub");
  EXPECT_EQ(b.Read(b.Child<TQENZVPhoto>(c, 1)), Bytes(40, 3));
  // Each chunk takes 16 header bytes plus its payload: 46 + 21 + 56 = 123 used bytes.
  EXPECT_EQ(b.File->GetUsedSize(), (16 + 30) + (16 + 5) + (16 + 40u));
  // Opening an album must not mark it changed.
  EXPECT_FALSE(b.File->Modified);
}

TEST(AlbumIndex, RecordsRoundTripExactly) {
  TTestAlbum a;
  auto* f = a.Folder("f");
  // A photo without Data gets a record and no chunk.
  auto* p = a.Photo(f, "t");
  p->Date = 45000.25;
  p->Width = 640;
  p->Height = 480;
  p->FileName = "名字.jpg";
  p->ThumbCrc = 0x12345678;
  p->Thumbnail().WriteBuffer("\x02\x00hi", 4);
  const auto bytes = Save(*a.Index);
  TQENZVIndex b;
  TMemoryStream s = StreamOf(bytes);
  EXPECT_EQ(b.LoadFromStream(s), static_cast<std::int32_t>(bytes.size()));
  // The folder loads as item 0 and its photo as item 1.
  auto* q = dynamic_cast<TQENZVPhoto*>(b.GetItem(1));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->Date, 45000.25);
  EXPECT_EQ(q->Width, 640);
  EXPECT_EQ(q->Height, 480);
  EXPECT_EQ(q->FileName, "名字.jpg");
  EXPECT_EQ(q->Title, "t");
  EXPECT_EQ(q->ThumbCrc, 0x12345678u);
  EXPECT_EQ(q->Thumbnail().GetSize(), 4);
  EXPECT_TRUE(q->ThumbPlain);
  // Saving the loaded index gives the same bytes, so no field is dropped or altered on the way
  // through.
  EXPECT_EQ(Save(b), bytes);
}

TEST(AlbumIndex, LongNamesAreCutToTheirLengthModulo65536) {
  struct TCase {
    std::size_t Length;
    std::size_t Stored;
  } cases[] = {{65535, 65535}, {65536, 0}, {65537, 1}};
  for (auto c : cases) {
    TTestAlbum a;
    a.Folder(std::string(c.Length, 'n'));
    const auto bytes = Save(*a.Index);
    TQENZVIndex b;
    TMemoryStream s = StreamOf(bytes);
    b.LoadFromStream(s);
    EXPECT_EQ(static_cast<TQENZVFolder*>(b.GetItem(0))->Name(), std::string(c.Stored, 'n')) << c.Length;
  }
}

TEST(AlbumIndex, CategoryFlagsTestOnlyBitZero) {
  // 0xFFFE sets every bit except bit 0, and it must still read as unencrypted.
  for (auto [flags, encrypted] : {std::pair{0xFFFE, false}, std::pair{0x0001, true}}) {
    TMemoryStream s;
    // The stream is built by hand: root count 1, flags, name, then zero photos and zero
    // sub-categories.
    s.WriteU16(1);
    s.WriteU16(static_cast<std::uint16_t>(flags));
    WriteStreamString(s, "x");
    s.WriteU16(0);
    s.WriteU16(0);
    s.SetPosition(0);
    TQENZVIndex b;
    b.LoadFromStream(s);
    auto* f = static_cast<TQENZVFolder*>(b.GetItem(0));
    EXPECT_EQ(f->Encrypted(), encrypted);
    EXPECT_EQ(f->Key(), nullptr);  // an encrypted category comes back locked
  }
}

TEST(AlbumIndex, DamagedStreamsEndInAClearError) {
  TTestAlbum a;
  auto* f = a.Folder("folder");
  auto* p = a.Photo(f, "photo");
  p->Thumbnail().WriteBuffer("\x01\x00xJPEGDATA", 11);
  a.Folder("sub", f);
  const auto bytes = Save(*a.Index);
  // Every cut of the stream.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    TMemoryStream s = StreamOf(cut);
    TQENZVIndex b;
    const std::string err = ErrorOf([&] { b.LoadFromStream(s); });
    // A cut inside the last name is read as a shorter name; everything else is refused.
    if (!err.empty()) {
      EXPECT_EQ(err, "索引已损坏！") << n;
    }
  }
  // Huge counts and lengths.
  TMemoryStream s;
  // A root count of 65535 with no records behind it.
  s.WriteU16(0xFFFF);
  s.SetPosition(0);
  TQENZVIndex b;
  EXPECT_EQ(ErrorOf([&] { b.LoadFromStream(s); }), "索引已损坏！");
  auto bigThumb = bytes;
  // From the end: the sub-category block (11 bytes), the sub-category count, the 11 thumbnail
  // bytes, then their length.
  const std::size_t lenAt = bytes.size() - 11 - 2 - 11 - 4;
  ASSERT_EQ(bigThumb[lenAt], 11);
  // This sets the top byte of the little-endian 32-bit thumbnail length, which makes it about 2
  // GiB, far more than the stream holds.
  bigThumb[lenAt + 3] = 0x7F;
  TMemoryStream big = StreamOf(bigThumb);
  EXPECT_EQ(ErrorOf([&] { b.LoadFromStream(big); }), "索引已损坏！");
  // Nesting deeper than any album holds.
  TMemoryStream deep;
  deep.WriteU16(1);
  // Each level has flags 0, name "d", no photos and one sub-category, so the nesting claims
  // kMaxDepth + 10 levels.
  for (int i = 0; i < TQENZVIndex::kMaxDepth + 10; ++i) {
    deep.WriteU16(0);
    WriteStreamString(deep, "d");
    deep.WriteU16(0);
    deep.WriteU16(1);
  }
  deep.SetPosition(0);
  EXPECT_EQ(ErrorOf([&] { b.LoadFromStream(deep); }), "索引已损坏！");
}

// Whatever the index is given it can read back: categories reach 1001 levels (0 to 1000), and
// adding or moving one deeper is refused.
TEST(AlbumIndex, CategoryDepthStaysReadable) {
  TTempDir dir;
  const std::string name = dir.File("deep.zvf");
  {
    TTestAlbum a(name);
    TQENZVFolder* f = nullptr;
    // Levels 0 to kMaxDepth make kMaxDepth + 1 nested folders.
    for (int level = 0; level <= TQENZVIndex::kMaxDepth; ++level) f = a.Folder("d", f);
    ASSERT_EQ(f->Level(), TQENZVIndex::kMaxDepth);
    a.Photo(f, "deepest", Bytes(10, 1));  // photos below the deepest category are fine
    auto* tooDeep = new TQENZVFolder(a.Index, f);
    // A folder one level below kMaxDepth is refused when it is added.
    EXPECT_EQ(ErrorOf([&] { a.Index->Add(tooDeep); }), QENZVMsg::TooDeep);
    delete tooDeep;
    // A chain of two moved below level 999 would reach 1001.
    TQENZVFolder* top = a.Folder("top");
    a.Folder("below", top);
    TQENZVFolder* at999 = static_cast<TQENZVFolder*>(f->Parent());
    // The move would put top at level 1000 and its child at 1001.
    EXPECT_EQ(ErrorOf([&] { a.Index->Move(at999, top); }), QENZVMsg::TooDeep);
    // The refused move leaves top as a root.
    EXPECT_EQ(top->Parent(), nullptr);
    // Under the level-998 folder, top sits at 999 and its child at kMaxDepth.
    a.Index->Move(static_cast<TQENZVFolder*>(at999->Parent()), top);  // to level 999: fits
    EXPECT_EQ(top->Child(0)->Level(), TQENZVIndex::kMaxDepth);
    a.File->Save();
  }
  TTestAlbum b;
  b.File->Open(name);
  // The chain's kMaxDepth + 1 folders, the photo, and top with its child.
  EXPECT_EQ(b.Index->GetCount(), TQENZVIndex::kMaxDepth + 1 + 1 + 2);
  // In load order the whole chain comes first and the deepest folder's photo follows it, at
  // position kMaxDepth + 1.
  EXPECT_EQ(b.Read(dynamic_cast<TQENZVPhoto*>(b.Index->GetItem(TQENZVIndex::kMaxDepth + 1))), Bytes(10, 1));
}

TEST(AlbumIndex, CountsNeverPassSixteenBits) {
  TTestAlbum a;
  auto* f = a.Folder("f");
  // Filling to kMaxCount photos must go through; the next photo is refused.
  for (std::size_t i = 0; i < TQENZVIndex::kMaxCount; ++i) a.Index->Add(new TQENZVPhoto(f));
  auto* extra = new TQENZVPhoto(f);
  EXPECT_EQ(ErrorOf([&] { a.Index->Add(extra); }), "分类中的项目太多！");
  delete extra;
  a.Folder("sub", f);  // categories count separately
  // kMaxCount photos plus one sub-category make 65536, so kMaxCount is 65535 and each count fits
  // its own 16-bit field.
  EXPECT_EQ(f->ChildCount(), 65536);
}

TEST(Folder, NamesLookupsCopiesAndChunkPosition) {
  TTestAlbum a;
  auto* root = a.Folder("root");
  // Modified is cleared so that only the renames below can set it.
  a.Index->Modified = false;
  int changes = 0;
  a.Index->OnChange = [&](TVDSPersistent*) { ++changes; };
  // Setting the same name fires no change event and leaves Modified false.
  root->SetName("root");
  EXPECT_EQ(changes, 0);
  EXPECT_FALSE(a.Index->Modified);
  root->SetName("renamed");
  EXPECT_EQ(changes, 1);

  auto* photo = a.Photo(root, "twin");
  auto* first = a.Folder("twin", root);
  a.Folder("twin", root);
  EXPECT_EQ(root->FindChild("twin"), first);  // the earlier of two, never the photo
  // FindChild matches names case-sensitively.
  EXPECT_EQ(root->FindChild("Twin"), nullptr);
  (void)photo;
  // A folder has no chunk; its position reads as 0xFFFFFFFF.
  EXPECT_EQ(root->GetChunkPos(), 0xFFFFFFFFu);

  const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  root->SetEncrypted(true);
  root->SetKey(key);
  auto* copy = static_cast<TQENZVFolder*>(root->CopyTo(a.Index));
  EXPECT_EQ(copy->Name(), "renamed");
  EXPECT_TRUE(copy->Encrypted());
  ASSERT_NE(copy->Key(), nullptr);
  // The copy holds its own key buffer with the same 16 bytes.
  EXPECT_NE(copy->Key(), root->Key());
  EXPECT_EQ(std::memcmp(copy->Key(), key, 16), 0);
  // The photo and both "twin" folders were copied.
  EXPECT_EQ(copy->ChildCount(), 3);
  while (copy->ChildCount() > 0) a.Index->Delete(copy->Child(0));
  copy->Clear();
  // Clear drops only the copy's key; the source folder's key is unchanged.
  EXPECT_EQ(copy->Key(), nullptr);
  EXPECT_EQ(std::memcmp(root->Key(), key, 16), 0);
  TVDSChunk notATree(0, nullptr, false);
  // A target that is not an index is refused with this message.
  EXPECT_EQ(ErrorOf([&] { root->CopyTo(&notATree); }), "未取得QENZVIndex!");
}
