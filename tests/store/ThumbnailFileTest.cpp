// Thumbnails held in the index block of the open or of the last save: found through saves
// that move the index, failed saves, copies and password changes.
#include <gtest/gtest.h>

#include <QImage>
#include <map>

#include "AlbumFixture.h"
#include "store/VDSStream.h"

namespace {

using TThumbs = std::map<std::string, std::vector<std::uint8_t>>;  // title -> thumbnail stream

QImage Thumb(int Seed) {
  QImage img(100, 100, QImage::Format_RGB32);
  img.fill(qRgb(Seed * 40 % 256, 90, 200));
  return img;
}

// Ten photos with chunks: notes with a picture, notes alone, and one without any thumbnail.
void Fill(TTestAlbum& A, TQENZVFolder* F) {
  for (int i = 0; i < 10; ++i) {
    TQENZVPhoto* p = A.Photo(F, "p" + std::to_string(i), Bytes(300 + 50 * i, static_cast<std::uint8_t>(i)));
    const QImage picture = Thumb(i);
    if (i < 9) {
      ASSERT_TRUE(SetThumbnail(*p, "note " + std::to_string(i), i % 2 ? nullptr : &picture));
    }
  }
}

TThumbs Thumbs(TTestAlbum& A) {
  TThumbs t;
  for (std::int32_t i = 0; i < A.Index->GetCount(); ++i)
    if (auto* p = dynamic_cast<TQENZVPhoto*>(A.Index->GetItem(i))) t[p->Title] = p->ThumbnailBytes();
  return t;
}

// Every thumbnail of the album reads as expected, and (unless told otherwise) the photos refer
// to them in an index block.
void ExpectThumbs(TTestAlbum& A, const TThumbs& Expected, const std::string& When, bool InFile = true) {
  EXPECT_EQ(Thumbs(A), Expected) << When;
  for (std::int32_t i = 0; i < A.Index->GetCount(); ++i) {
    auto* p = dynamic_cast<TQENZVPhoto*>(A.Index->GetItem(i));
    if (!p || p->ThumbnailSize() == 0) continue;
    if (InFile) {
      EXPECT_TRUE(p->ThumbnailInIndexBlock()) << When << ": " << p->Title;
    }
    std::string note;
    EXPECT_TRUE(GetThumbnail(*p, note, nullptr)) << When << ": " << p->Title;
    EXPECT_EQ(note, "note " + p->Title.substr(1)) << When;
    // The even photos have a thumbnail picture of their own.
    QImage picture;
    if ((p->Title.back() - '0') % 2 == 0) {
      EXPECT_TRUE(GetThumbnail(*p, note, &picture) && picture.width() == 100) << When;
    }
  }
}

TQENZVPhoto* Find(TTestAlbum& A, const std::string& Title) {
  for (std::int32_t i = 0; i < A.Index->GetCount(); ++i)
    if (auto* p = dynamic_cast<TQENZVPhoto*>(A.Index->GetItem(i)); p && p->Title == Title) return p;
  return nullptr;
}

}  // namespace

TEST(ThumbnailsInFile, FoundAfterOpeningAndAfterSavesThatMoveTheIndex) {
  TTempDir dir;
  const std::string name = dir.File("a.zvf");
  TThumbs expected;
  {
    TTestAlbum a(name);
    Fill(a, a.Folder("F"));
    expected = Thumbs(a);
    a.File->Save();
    ExpectThumbs(a, expected, "after the first save");
  }
  TTestAlbum b;
  b.File->Open(name);
  ExpectThumbs(b, expected, "opened");

  // A large chunk behind the index: the next save writes the index behind it.
  const std::uint32_t before = b.File->Header()->DataEnd();
  TQENZVPhoto* big = b.Photo(b.Root(0), "big", Bytes(200000, 9));
  ASSERT_TRUE(SetThumbnail(*Find(b, "p2"), "note 2", nullptr));
  expected["big"] = {};
  b.File->Save();
  EXPECT_GT(b.File->Header()->DataEnd(), before + 200000);
  ExpectThumbs(b, expected, "index moved up");

  // Without it, the index moves down again (written twice on the way).
  b.Index->Delete(big);
  expected.erase("big");
  b.File->Save();
  EXPECT_LT(b.File->Header()->DataEnd(), before + 1000);
  ExpectThumbs(b, expected, "index moved down");
  b.File->Save();
  ExpectThumbs(b, expected, "saved unchanged");
  b.File->Clear();

  TTestAlbum c;
  c.File->Open(name);
  ExpectThumbs(c, expected, "reopened");
}

TEST(ThumbnailsInFile, AFailedSaveLeavesEveryThumbnailReadable) {
  TTempDir dir;
  const std::string name = dir.File("a.zvf");
  TThumbs expected;
  {
    TTestAlbum a(name);
    Fill(a, a.Folder("F"));
    a.Photo(a.Root(0), "big", Bytes(300, 3));  // smaller than the index
    expected = Thumbs(a);
    a.File->Save();
  }
  const std::vector<std::uint8_t> original = ReadAll(name);
  // Each step of a save that moves the index down fails in turn (thrown, or a full disk): the
  // index is written behind the last chunk and then once more where the freed chunk was, over
  // the index that the album was opened with.
  bool saved = false;
  for (int k = 1; !saved && k < 100; ++k) {
    for (const bool full : {false, true}) {
      WriteAll(name, original);
      TTestAlbum b;
      b.File->Open(name);
      ASSERT_NE(Find(b, "big"), nullptr);
      b.Index->Delete(Find(b, "big"));
      ASSERT_TRUE(SetThumbnail(*Find(b, "p4"), "note 4", nullptr));
      TThumbs now = expected;
      now.erase("big");
      int n = 0;
      try {
        THookScope hook([&](const TFileOp& Op) -> std::int64_t {
          if (++n != k) return -1;
          if (full && Op.Kind == TFileOpKind::Write) return Op.Size / 2;
          throw EWriteError("failing step " + std::to_string(k));
        });
        b.File->Save();
        saved = true;
      } catch (const Exception&) {
      }
      ExpectThumbs(b, now, "after failing at step " + std::to_string(k), saved);
      b.File->Save();
      ExpectThumbs(b, now, "saved after failing at step " + std::to_string(k));
      b.File->Clear();
      TTestAlbum c;
      c.File->Open(name);
      ExpectThumbs(c, now, "reopened after failing at step " + std::to_string(k));
    }
  }
  EXPECT_TRUE(saved) << "every step was made to fail";
}

TEST(ThumbnailsInFile, CopiesAndPasswordChangesFindEveryThumbnail) {
  TTempDir dir;
  const std::string name = dir.File("a.zvf");
  TThumbs expected;
  {
    TTestAlbum a(name);
    Fill(a, a.Folder("F"));
    expected = Thumbs(a);
    a.File->Save();
  }
  TTestAlbum a;
  a.File->Open(name);

  {  // Save As
    TTestAlbum copy;
    copy.File->NewFile(dir.File("copy.zvf"));
    copy.File->Assign(a.File.get());
    ExpectThumbs(copy, expected, "saved as");
  }
  {  // one category into another album
    TTestAlbum other(dir.File("other.zvf"));
    ASSERT_EQ(other.File->CopyNodeFrom(a.Root(0)), 11);
    ExpectThumbs(other, expected, "copied");
    other.File->Clear();
    TTestAlbum reopened;
    reopened.File->Open(dir.File("other.zvf"));
    ExpectThumbs(reopened, expected, "copied and reopened");
  }
  {
    TTestAlbum reopened;
    reopened.File->Open(dir.File("copy.zvf"));
    ExpectThumbs(reopened, expected, "saved as and reopened");
  }

  // Locking the category encrypts the thumbnails read from the file.
  SetFolderPassword(*a.Root(0), "", "pw");
  a.File->Save();
  a.File->Clear();
  TTestAlbum locked;
  locked.File->Open(name);
  ASSERT_TRUE(locked.Root(0)->Encrypted());
  SetFolderPassword(*locked.Root(0), "pw", "pw");
  for (auto& [title, bytes] : expected) {
    TQENZVPhoto* p = Find(locked, title);
    ASSERT_NE(p, nullptr);
    if (bytes.empty()) continue;
    DecryptThumbnail(*p, nullptr);
    EXPECT_EQ(p->ThumbnailBytes(), bytes) << title;
  }
}
