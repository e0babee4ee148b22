// Photos, thumbnails and keys.
#include <gtest/gtest.h>

#include <QImage>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <thread>

#include "AlbumFixture.h"
#include "store/Crc1632.h"
#include "plugins/Zvpluginsu.h"
#include "tests/DecodeGate.h"

namespace {

const std::uint8_t kKey[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
const std::uint8_t kOtherKey[16] = {2, 7, 1, 8, 2, 8, 1, 8, 2, 8, 4, 5, 9, 0, 4, 5};

QImage Solid(int W, int H, QColor C) {
  QImage img(W, H, QImage::Format_RGB32);
  img.fill(C);
  return img;
}

// Bounding box (left, top, right, bottom; right and bottom exclusive) of the dark pixels.
QRect DarkBox(const QImage& Img) {
  int l = Img.width(), t = Img.height(), r = -1, b = -1;
  for (int y = 0; y < Img.height(); ++y)
    for (int x = 0; x < Img.width(); ++x)
      if (qGray(Img.pixel(x, y)) < 128) {
        l = std::min(l, x);
        t = std::min(t, y);
        r = std::max(r, x);
        b = std::max(b, y);
      }
  return QRect(QPoint(l, t), QPoint(r, b));
}

// An encrypted category of A whose key is given: unlocked.
TQENZVFolder* UnlockedRoot(TTestAlbum& A, const std::string& Name) {
  auto* root = A.Folder(Name);
  root->SetEncrypted(true);
  root->SetKey(kKey);
  return root;
}

std::vector<std::uint8_t> StreamBytes(const TMemoryStream& S) { return {S.Memory(), S.Memory() + S.GetSize()}; }

}  // namespace

TEST(Thumbnail, MakeThumbnailRectangles) {
  struct TCase {
    int W, H;
    bool Drawn;
    int Left, Top, Right, Bottom;
  } cases[] = {
      {400, 300, true, 0, 12, 100, 87}, {300, 400, true, 12, 0, 87, 100}, {1000, 50, true, 0, 48, 100, 53},
      {101, 100, true, 0, 0, 100, 99},  {100, 100, false, 0, 0, 0, 0},    {60, 41, false, 0, 0, 0, 0},
  };
  for (auto c : cases) {
    QImage thumb(100, 100, QImage::Format_RGB888);
    thumb.fill(Qt::red);
    EXPECT_EQ(MakeThumbnail(Solid(c.W, c.H, Qt::black), thumb), c.Drawn) << c.W << "x" << c.H;
    EXPECT_EQ(thumb.pixelColor(0, 0), QColor(c.Drawn && c.Top == 0 && c.Left == 0 ? Qt::black : Qt::white));
    if (c.Drawn) {
      EXPECT_EQ(DarkBox(thumb), QRect(QPoint(c.Left, c.Top), QPoint(c.Right - 1, c.Bottom - 1))) << c.W << "x" << c.H;
    } else {
      EXPECT_FALSE(DarkBox(thumb).isValid()) << "nothing drawn, all white";
    }
  }
}

TEST(Thumbnail, NoteOnlyNoteWithPictureAndNoteRewrite) {
  TTestAlbum a;
  auto* f = a.Folder("f");
  auto* p = a.Photo(f, "p");
  std::string note = "unchanged";
  EXPECT_FALSE(GetThumbnail(*p, note, nullptr));  // no thumbnail stream yet
  EXPECT_EQ(note, "unchanged");

  ASSERT_TRUE(SetThumbnail(*p, "备注", nullptr));
  EXPECT_EQ(StreamBytes(p->Thumbnail()), (std::vector<std::uint8_t>{4, 0, 0xB1, 0xB8, 0xD7, 0xA2}));
  EXPECT_TRUE(GetThumbnail(*p, note, nullptr));
  EXPECT_EQ(note, "备注");

  QImage thumb(100, 100, QImage::Format_RGB888);
  MakeThumbnail(Solid(400, 300, QColor(0, 0, 200)), thumb);
  ASSERT_TRUE(SetThumbnail(*p, "n", &thumb));
  const auto withJpeg = StreamBytes(p->Thumbnail());
  ASSERT_GT(withJpeg.size(), 3u + 100);
  EXPECT_EQ(withJpeg[3], 0xFF);  // JPEG SOI right after the note
  EXPECT_EQ(withJpeg[4], 0xD8);
  QImage back;
  ASSERT_TRUE(GetThumbnail(*p, note, &back));
  EXPECT_EQ(note, "n");
  EXPECT_EQ(back.size(), QSize(100, 100));
  EXPECT_LT(qAbs(back.pixelColor(50, 50).blue() - 200), 12);
  EXPECT_GT(back.pixelColor(50, 5).red(), 240);  // the white field

  // A new note keeps the JPEG bytes; the stream changes by the difference of the note lengths.
  ASSERT_TRUE(SetThumbnail(*p, "a longer note", nullptr));
  const auto rewritten = StreamBytes(p->Thumbnail());
  EXPECT_EQ(rewritten.size(), withJpeg.size() + 12);
  EXPECT_TRUE(std::equal(withJpeg.begin() + 3, withJpeg.end(), rewritten.begin() + 15));
}

TEST(Thumbnail, EncryptedBelowALockedRootUntilTheKeyIsGiven) {
  TTempDir dir;
  const std::string name = dir.File("a.zvf");
  std::vector<std::uint8_t> plain;
  {
    TTestAlbum a(name);
    auto* root = UnlockedRoot(a, "locked");
    auto* sub = a.Folder("sub", root);
    auto* p = a.Photo(sub, "p", Bytes(100, 4));
    ASSERT_TRUE(SetThumbnail(*p, "secret note", nullptr));
    plain = StreamBytes(p->Thumbnail());
    a.File->Save();
    // Saved encrypted with a fresh checksum of the plain stream.
    EXPECT_FALSE(p->ThumbPlain);
    EXPECT_EQ(p->Thumbnail().GetSize(), 16 + 4);
    EXPECT_EQ(p->ThumbCrc, BufCRC32(plain.data(), plain.size(), CHUNK_CRC32_POLY));
    std::string note;
    EXPECT_TRUE(GetThumbnail(*p, note, nullptr));  // still unlocked: decrypts again
    EXPECT_EQ(note, "secret note");
  }
  TTestAlbum b;
  b.File->Open(name);
  auto* root = b.Root(0);
  auto* p = b.Child<TQENZVPhoto>(root->Child(0), 0);
  EXPECT_FALSE(p->ThumbPlain);
  std::string note = "before";
  EXPECT_FALSE(GetThumbnail(*p, note, nullptr));
  EXPECT_EQ(ErrorOf([&] { DecryptThumbnail(*p, nullptr); }), "CRC Error!");
  EXPECT_EQ(ErrorOf([&] { DecryptThumbnail(*p, kOtherKey); }), "CRC Error!");
  EXPECT_FALSE(SetThumbnail(*p, "x", nullptr));  // nothing plain is written below a locked root
  EXPECT_FALSE(p->ThumbPlain);
  EXPECT_EQ(note, "before");
  root->SetKey(kKey);
  EXPECT_TRUE(GetThumbnail(*p, note, nullptr));
  EXPECT_EQ(note, "secret note");
  EXPECT_EQ(b.Read(p), Bytes(100, 4));
}

TEST(Thumbnail, SmallPicturesAreDrawnCentredFromThePhoto) {
  TTestAlbum a;
  auto* p = a.Photo(a.Folder("f"), "p");
  ASSERT_TRUE(SetThumbnail(*p, "", nullptr));
  QImage out;
  std::string note;
  EXPECT_FALSE(GetThumbnail(*p, note, &out));  // nobody decodes photos yet
  SetPhotoImageLoader([](TQENZVPhoto&, QImage& img) { img = Solid(60, 41, Qt::black); });
  ASSERT_TRUE(GetThumbnail(*p, note, &out));
  SetPhotoImageLoader(nullptr);
  EXPECT_EQ(out.size(), QSize(100, 100));
  EXPECT_EQ(DarkBox(out), QRect(20, 30, 60, 41));  // x = R(20), y = R(29.5) = 30
}

// Photos whose thumbnail stream holds a note only: what is drawn from each kind of picture the
// loader gives, the picture decoded once however often the thumbnail is asked for, and again
// once the photo names another chunk or file name, or the loader is set again.
TEST(Thumbnail, APictureIsDecodedOnceForItsThumbnailUntilThePhotoChanges) {
  struct TCase {
    const char* Title;
    QSize Picture;  // invalid: the loader raises; empty: it gives no picture
    QRect Dark;     // where the picture shows; null when there is no thumbnail
  } cases[] = {
      {"wider", {400, 300}, QRect(QPoint(0, 12), QPoint(99, 86))},   // scaled into the box as MakeThumbnail does
      {"taller", {300, 400}, QRect(QPoint(12, 0), QPoint(86, 99))},
      {"smaller", {60, 41}, QRect(20, 30, 60, 41)},                 // centred, unscaled
      {"the box", {100, 100}, QRect(0, 0, 100, 100)},
      {"raises", {-1, -1}, QRect()},
      {"nothing", {0, 0}, QRect()},
  };
  TTempDir dir;
  TTestAlbum a(dir.File("a.zvf"));
  auto* f = a.Folder("f");
  std::map<std::string, int> decoded;
  std::map<std::string, QSize> pictures;
  std::vector<TQENZVPhoto*> photos;
  for (const TCase& c : cases) {
    photos.push_back(a.Photo(f, c.Title, Bytes(16, 1)));
    ASSERT_TRUE(SetThumbnail(*photos.back(), c.Title, nullptr));
    pictures[c.Title] = c.Picture;
  }
  SetPhotoImageLoader([&](TQENZVPhoto& P, QImage& Img) {
    ++decoded[P.Title];
    const QSize size = pictures[P.Title];
    if (!size.isValid()) throw EQENZV("无法读取此图片！");
    if (!size.isEmpty()) Img = Solid(size.width(), size.height(), Qt::black);
  });
  auto i = [&](const TCase& C) { return &C - cases; };
  auto expectDrawn = [&](const char* When) {
    for (std::size_t i = 0; i < photos.size(); ++i) {
      const TCase& c = cases[i];
      std::string note = "before";
      QImage out;
      const bool shown = GetThumbnail(*photos[i], note, &out);
      EXPECT_EQ(shown, !c.Dark.isNull()) << c.Title << When;
      EXPECT_EQ(note, shown ? c.Title : "before") << c.Title << When;
      if (!shown) continue;
      EXPECT_EQ(out.size(), QSize(100, 100)) << c.Title << When;
      EXPECT_EQ(DarkBox(out), c.Dark) << c.Title << When;
    }
  };
  for (int paint = 0; paint < 3; ++paint) expectDrawn(", asked again");
  for (const TCase& c : cases) EXPECT_EQ(decoded[c.Title], 1) << c.Title;

  // A new note is read at once; the picture is not decoded for it.
  ASSERT_TRUE(SetThumbnail(*photos[2], "new note", nullptr));
  std::string note;
  QImage out;
  ASSERT_TRUE(GetThumbnail(*photos[2], note, &out));
  EXPECT_EQ(note, "new note");
  ASSERT_TRUE(SetThumbnail(*photos[2], cases[2].Title, nullptr));
  EXPECT_EQ(decoded["smaller"], 1);

  // Another chunk, another file name: decoded again, once.
  photos[0]->SetChunkPos(a.Photo(f, "other", Bytes(16, 2))->GetChunkPos());
  photos[1]->FileName = "taller.bmp";
  for (int paint = 0; paint < 2; ++paint) expectDrawn(", after the changes");
  for (const TCase& c : cases) EXPECT_EQ(decoded[c.Title], i(c) < 2 ? 2 : 1) << c.Title;

  // The key of another category changes: nothing is decoded again. Every picture is, failures
  // included, once the loader is set again (RedrawPictureThumbnails).
  auto* other = a.Folder("g");
  other->SetEncrypted(true);
  other->SetKey(kKey);
  expectDrawn(", after another category's key changed");
  for (const TCase& c : cases) EXPECT_EQ(decoded[c.Title], i(c) < 2 ? 2 : 1) << c.Title;
  RedrawPictureThumbnails();
  for (int paint = 0; paint < 2; ++paint) expectDrawn(", after the loader was set again");
  for (const TCase& c : cases) EXPECT_EQ(decoded[c.Title], i(c) < 2 ? 3 : 2) << c.Title;

  // A thumbnail picture of its own is drawn from the stream; the picture is not decoded.
  QImage thumb(100, 100, QImage::Format_RGB888);
  MakeThumbnail(Solid(400, 300, QColor(0, 0, 200)), thumb);
  ASSERT_TRUE(SetThumbnail(*photos[0], "n", &thumb));
  ASSERT_TRUE(GetThumbnail(*photos[0], note, &out));
  EXPECT_LT(qAbs(out.pixelColor(50, 50).blue() - 200), 12);
  EXPECT_EQ(decoded["wider"], 3);
  SetPhotoImageLoader(nullptr);
}

// Below an encrypted root the picture reads only under the right key: what was drawn or failed
// under one key is not given under another, nor without a key.
TEST(Thumbnail, APictureIsDrawnOnlyUnderTheKeyItReadsWith) {
  TTempDir dir;
  TTestAlbum a(dir.File("a.zvf"));
  auto* root = UnlockedRoot(a, "root");
  auto* p = a.Photo(a.Folder("sub", root), "p", Bytes(64, 1));
  ASSERT_TRUE(SetThumbnail(*p, "note", nullptr));  // plain, as while the root is unlocked
  int decoded = 0;
  SetPhotoImageLoader([&](TQENZVPhoto& P, QImage& Img) {
    ++decoded;
    TVDSChunk c(0, GetFolderKey(P.GetFolder()), false);
    P.GetFile()->ReadChunk(P.GetChunkPos(), c);  // raises without the key or under another
    Img = Solid(400, 300, Qt::black);
  });
  const struct {
    const std::uint8_t* Key;
    bool Shown;
  } steps[] = {{nullptr, false}, {kOtherKey, false}, {kKey, true}, {kOtherKey, false}, {nullptr, false}, {kKey, true}};
  int step = 0;
  for (const auto& s : steps) {
    root->SetKey(s.Key);
    for (int paint = 0; paint < 2; ++paint) {
      std::string note;
      QImage out;
      EXPECT_EQ(GetThumbnail(*p, note, &out), s.Shown) << "step " << step;
    }
    EXPECT_EQ(decoded, ++step);
  }
  SetPhotoImageLoader(nullptr);
}

namespace {

// What a view gets for the photo now: "pending" (the empty thumbnail), "none", or the colour of
// the picture's centre.
std::string Soon(TQENZVPhoto& P) {
  std::string note;
  QImage out;
  bool pending = false;
  if (!GetThumbnailSoon(P, note, out, &pending)) return "none";
  if (out.size() != QSize(100, 100)) return "wrong size";
  if (pending) return out == Solid(100, 100, Qt::white).convertToFormat(out.format()) ? "pending" : "pending, not empty";
  return out.pixelColor(50, 50).name().toStdString();
}

}  // namespace

// Views get the empty thumbnail at once while pictures are decoded on the workers; the result
// goes only to a photo that still names the same picture under the same key, each picture is
// decoded once for it, and a photo deleted or renamed meanwhile, or a key changed, drops it.
TEST(Thumbnail, ViewsGetPicturesDecodedOnTheWorkersOnlyWhileTheyStillHold) {
  TTempDir dir;
  TTestAlbum a(dir.File("a.zvf"));
  auto* plain = a.Folder("plain");
  auto* locked = UnlockedRoot(a, "locked");
  std::map<std::string, TQENZVPhoto*> photos;
  for (const char* title : {"kept", "deleted", "renamed", "no memory"}) photos[title] = a.Photo(plain, title, Bytes(32, 1));
  photos["re-keyed"] = a.Photo(locked, "re-keyed", Bytes(32, 2));
  for (auto& [title, photo] : photos) ASSERT_TRUE(SetThumbnail(*photo, title, nullptr));
  TDecodeGate gate;
  UseGatedPictureLoader(gate);

  for (int paint = 0; paint < 3; ++paint)
    for (auto& [title, photo] : photos) EXPECT_EQ(Soon(*photo), "pending") << title;
  EXPECT_FALSE(CollectPictureThumbnails());
  gate.WaitStarted("deleted");  // the first asked for runs; the others run or wait their turn
  a.Index->Delete(photos["deleted"]);
  photos.erase("deleted");
  photos["renamed"]->FileName = "renamed.bmp";
  EXPECT_FALSE(CollectPictureThumbnails());
  gate.Open();
  FinishPictureThumbnails();
  EXPECT_EQ(Soon(*photos["kept"]), "#000000");
  EXPECT_EQ(Soon(*photos["no memory"]), "none");
  EXPECT_EQ(Soon(*photos["re-keyed"]), "#0000ff");
  EXPECT_EQ(Soon(*photos["renamed"]), "pending");  // asked for again, for its new name
  FinishPictureThumbnails();
  EXPECT_EQ(Soon(*photos["renamed"]), "#000000");
  for (const char* title : {"deleted", "kept", "re-keyed"}) EXPECT_EQ(gate.Started(title), 1) << title;
  // Refused memory beside the others, it was tried once more alone.
  EXPECT_GE(gate.Started("no memory"), 1);
  EXPECT_LE(gate.Started("no memory"), 2);
  // Renamed while waiting its turn, it was dropped before it ran.
  EXPECT_GE(gate.Started("renamed"), 1);
  EXPECT_LE(gate.Started("renamed"), 2);

  // A key changed while the picture is decoded under the old one.
  gate.Shut();
  RedrawPictureThumbnails();
  EXPECT_EQ(Soon(*photos["re-keyed"]), "pending");
  CollectPictureThumbnails();
  gate.WaitStarted("re-keyed", 2);
  locked->SetKey(kOtherKey);
  gate.Open();
  FinishPictureThumbnails();
  EXPECT_EQ(Soon(*photos["re-keyed"]), "pending");  // never the picture read under the old key
  FinishPictureThumbnails();
  EXPECT_EQ(Soon(*photos["re-keyed"]), "none");  // unreadable under this key
  locked->SetKey(kKey);
  EXPECT_EQ(Soon(*photos["re-keyed"]), "pending");
  FinishPictureThumbnails();
  EXPECT_EQ(Soon(*photos["re-keyed"]), "#0000ff");
  EXPECT_EQ(gate.Started("re-keyed"), 3);

  // The waiting reader (GetThumbnail) takes the decode already under way, without a second one.
  auto* waited = a.Photo(plain, "waited", Bytes(32, 3));
  ASSERT_TRUE(SetThumbnail(*waited, "", nullptr));
  gate.Shut();
  EXPECT_EQ(Soon(*waited), "pending");
  CollectPictureThumbnails();
  std::thread opener([&] {
    gate.WaitStarted("waited");
    gate.Open();
  });
  std::string note;
  QImage out;
  EXPECT_TRUE(GetThumbnail(*waited, note, &out));
  opener.join();
  EXPECT_EQ(out.pixelColor(50, 50), QColor(Qt::black));
  EXPECT_EQ(gate.Started("waited"), 1);
  SetPhotoPictureLoader(nullptr);
}

// An album closed while its pictures are being decoded: the decodes under way are told to stop,
// those waiting never start, and their results go nowhere.
TEST(Thumbnail, AnAlbumClosedWhileItsPicturesAreDecodedDropsThem) {
  TTempDir dir;
  auto a = std::make_unique<TTestAlbum>(dir.File("a.zvf"));
  auto* f = a->Folder("f");
  std::vector<TQENZVPhoto*> photos;
  for (const char* title : {"one", "two", "three", "four", "five", "six"}) {
    photos.push_back(a->Photo(f, title, Bytes(32, 1)));
    ASSERT_TRUE(SetThumbnail(*photos.back(), "", nullptr));
  }
  TDecodeGate gate;
  UseGatedPictureLoader(gate);
  for (TQENZVPhoto* p : photos) EXPECT_EQ(Soon(*p), "pending");
  CollectPictureThumbnails();
  gate.WaitStarted("one");
  a.reset();
  gate.Open();
  EXPECT_FALSE(FinishPictureThumbnails());
  EXPECT_EQ(gate.Started("six"), 0);  // still waiting its turn (four run at most) when its photo went
  EXPECT_EQ(gate.GivenUpCount("one"), 1);  // told to stop when its album went
  SetPhotoPictureLoader(nullptr);
}

namespace {

// A picture loader for the workers that counts its calls by photo title (on the photos' thread)
// and gives a black 400 x 300 picture, read under the key in force (raising without it).
void UseCountingPictureLoader(std::map<std::string, int>& Asked) {
  SetPhotoPictureLoader([&Asked](TQENZVPhoto& P) {
    ++Asked[P.Title];
    TVDSChunk c(0, GetFolderKey(P.GetFolder()), false);
    P.GetFile()->ReadChunk(P.GetChunkPos(), c);
    TPhotoPictureDecode decode;
    decode.AnyThread = true;
    decode.Cost = 1;
    decode.Decode = [](QImage& Img) { Img = Solid(400, 300, Qt::black); };
    return decode;
  });
}

}  // namespace

// The window's way with the decodes: a paint asks for every photo shown, and each Ready is
// answered by a collect on the photos' thread, which starts the next decodes. The memory goes
// back to the system once, when the last decode is done, not while others wait or run.
TEST(Thumbnail, TheDecodesMemoryGoesBackOnceWhenAllAreDone) {
  TTempDir dir;
  TTestAlbum a(dir.File("a.zvf"));
  auto* f = a.Folder("f");
  std::vector<TQENZVPhoto*> photos;
  for (int i = 0; i < 12; ++i) {
    photos.push_back(a.Photo(f, "p" + std::to_string(i), Bytes(32, 1)));
    ASSERT_TRUE(SetThumbnail(*photos.back(), "", nullptr));
  }
  std::map<std::string, int> asked;
  UseCountingPictureLoader(asked);
  int released = 0;
  SetPictureThumbnailsRelease([&] { ++released; });
  std::mutex lock;
  std::condition_variable changed;
  bool ready = false;
  AddPictureThumbnailsReady(&lock, [&] {
    {
      std::lock_guard<std::mutex> hold(lock);
      ready = true;
    }
    changed.notify_all();
  });
  auto paint = [&] {
    int pending = 0;
    for (TQENZVPhoto* p : photos) pending += Soon(*p) == "pending";
    return pending;
  };
  for (int round = 0; round < 2; ++round) {
    while (paint() > 0) {
      EXPECT_EQ(released, round) << "with decodes still to come";
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return ready; });
      ready = false;
      hold.unlock();
      CollectPictureThumbnails();
    }
    EXPECT_EQ(released, round + 1);
    for (TQENZVPhoto* p : photos) EXPECT_EQ(Soon(*p), "#000000") << p->Title;
    CollectPictureThumbnails();  // nothing new: nothing goes back again
    EXPECT_EQ(released, round + 1);
    RedrawPictureThumbnails();  // the same again
  }
  for (TQENZVPhoto* p : photos) EXPECT_EQ(asked[p->Title], 2) << p->Title;
  RemovePictureThumbnailsReady(&lock);
  SetPictureThumbnailsRelease(nullptr);
  SetPhotoPictureLoader(nullptr);
}

// Unlocking a category (its password checked, its key set) leaves the thumbnails drawn for the
// photos of other categories as they are: only the photos whose key changed are drawn again.
TEST(Thumbnail, UnlockingOneCategoryKeepsTheThumbnailsOfAnother) {
  TTempDir dir;
  const std::string name = dir.File("a.zvf");
  {
    TTestAlbum a(name);
    auto* plain = a.Folder("A");
    for (const char* title : {"a1", "a2", "a3"})
      ASSERT_TRUE(SetThumbnail(*a.Photo(plain, title, Bytes(32, 1)), "", nullptr));
    auto* locked = a.Folder("E");
    ASSERT_TRUE(SetThumbnail(*a.Photo(locked, "e", Bytes(32, 2)), "", nullptr));
    SetFolderPassword(*locked, "", "密码");
    a.File->Save();
  }
  TTestAlbum a;
  a.File->Open(name);
  auto* plain = a.Root(0);
  auto* locked = a.Root(1);
  ASSERT_TRUE(IsFolderLocked(locked));
  std::map<std::string, int> asked;
  UseCountingPictureLoader(asked);
  std::vector<TQENZVPhoto*> shown;
  for (TVDSIndexTreeNode* n : plain->Children()) shown.push_back(dynamic_cast<TQENZVPhoto*>(n));
  for (TQENZVPhoto* p : shown) EXPECT_EQ(Soon(*p), "pending");
  FinishPictureThumbnails();
  auto* e = a.Child<TQENZVPhoto>(locked, 0);
  EXPECT_EQ(Soon(*e), "none");  // its thumbnail stream does not read without the key

  SetFolderPassword(*locked, "密码", "密码");
  ASSERT_FALSE(IsFolderLocked(locked));
  for (TQENZVPhoto* p : shown) EXPECT_EQ(Soon(*p), "#000000") << p->Title;
  EXPECT_EQ(Soon(*e), "#000000");  // drawn once, by the password check
  FinishPictureThumbnails();
  EXPECT_EQ(asked, (std::map<std::string, int>{{"a1", 1}, {"a2", 1}, {"a3", 1}, {"e", 1}}));
  SetPhotoPictureLoader(nullptr);
}

namespace {

// Decodes that are refused memory while another runs at the same time: the first that runs
// holds until the test opens; one that finds another under way raises std::bad_alloc, and so
// does the one titled "never", always. Tries are counted by photo title.
struct TCrowd {
  std::mutex Lock;
  std::condition_variable Changed;
  int Running = 0;
  bool Open = false;
  std::map<std::string, int> Tries;

  void Decode(const std::string& Name, QImage& Img) {
    std::unique_lock<std::mutex> hold(Lock);
    ++Tries[Name];
    const bool crowded = ++Running > 1;
    Changed.notify_all();
    if (crowded || Name == "never") {
      --Running;
      throw std::bad_alloc();
    }
    Changed.wait(hold, [&] { return Open; });
    --Running;
    Img = Solid(400, 300, Qt::black);
  }
  int TriesOf(std::initializer_list<const char*> Names) {
    std::lock_guard<std::mutex> hold(Lock);
    int n = 0;
    for (const char* name : Names) n += Tries[name];
    return n;
  }
  void WaitTries(std::initializer_list<const char*> Names, int Count) {
    std::unique_lock<std::mutex> hold(Lock);
    Changed.wait(hold, [&] {
      int n = 0;
      for (const char* name : Names) n += Tries[name];
      return n >= Count;
    });
  }
  void SetOpen(bool Value) {
    {
      std::lock_guard<std::mutex> hold(Lock);
      Open = Value;
    }
    Changed.notify_all();
  }
};

}  // namespace

// A decode refused memory while another ran beside it is tried again once it can run alone,
// and its picture is drawn; one refused memory alone gets no thumbnail and is not tried again.
TEST(Thumbnail, ADecodeRefusedMemoryBesideAnotherIsTriedAgainAlone) {
  if (WorkerThreads(4, 1, TCoreShare::ThreeQuarters) < 2) GTEST_SKIP() << "one decode at a time on one core";
  TTempDir dir;
  TTestAlbum a(dir.File("a.zvf"));
  auto* f = a.Folder("f");
  std::map<std::string, TQENZVPhoto*> photos;
  for (const char* title : {"one", "two", "three", "never"}) {
    photos[title] = a.Photo(f, title, Bytes(32, 1));
    ASSERT_TRUE(SetThumbnail(*photos[title], "", nullptr));
  }
  TCrowd crowd;
  SetPhotoPictureLoader([&crowd](TQENZVPhoto& P) {
    TPhotoPictureDecode decode;
    decode.AnyThread = true;
    decode.Cost = 1;
    decode.Decode = [&crowd, name = P.Title](QImage& Img) { crowd.Decode(name, Img); };
    return decode;
  });
  // Two at once: one holds, the other is refused; it runs again once the first is done.
  for (const char* title : {"one", "two"}) EXPECT_EQ(Soon(*photos[title]), "pending");
  CollectPictureThumbnails();
  crowd.WaitTries({"one", "two"}, 2);
  crowd.SetOpen(true);
  FinishPictureThumbnails();
  for (const char* title : {"one", "two"}) EXPECT_EQ(Soon(*photos[title]), "#000000") << title;
  EXPECT_EQ(crowd.TriesOf({"one", "two"}), 3);
  EXPECT_EQ(std::max(crowd.Tries["one"], crowd.Tries["two"]), 2);

  // Refused beside another and again alone: no thumbnail, and no further try.
  crowd.SetOpen(false);
  for (const char* title : {"three", "never"}) EXPECT_EQ(Soon(*photos[title]), "pending");
  CollectPictureThumbnails();
  crowd.WaitTries({"three", "never"}, 2);
  crowd.SetOpen(true);
  FinishPictureThumbnails();
  EXPECT_EQ(Soon(*photos["three"]), "#000000");
  EXPECT_EQ(Soon(*photos["never"]), "none");
  FinishPictureThumbnails();
  EXPECT_EQ(Soon(*photos["never"]), "none");
  EXPECT_EQ(crowd.TriesOf({"never"}), 2);
  SetPhotoPictureLoader(nullptr);
}

TEST(Photo, ClearKeepsTheSizeAndTakesTheDateOfNow) {
  TTestAlbum a;
  auto* p = a.Photo(a.Folder("f"), "p");
  p->Width = 10;
  p->Height = 20;
  p->Date = 1;
  p->Clear();
  EXPECT_EQ(p->Width, 10);
  EXPECT_EQ(p->Height, 20);
  EXPECT_NEAR(p->Date, DateTimeNow(), 1.0 / 24);
  EXPECT_GT(p->Date, 40000);  // after 2009
  EXPECT_EQ(p->Title, "");
}

TEST(Photo, MovingRekeysChunksAndThumbnails) {
  TTempDir dir;
  TTestAlbum a(dir.File("a.zvf"));
  auto* plain = a.Folder("plain");
  auto* locked = UnlockedRoot(a, "root");
  auto* p = a.Photo(locked, "p", Bytes(64, 1));
  ASSERT_TRUE(SetThumbnail(*p, "note", nullptr));
  EncryptThumbnail(*p, nullptr);
  ASSERT_FALSE(p->ThumbPlain);

  // Out of the encrypted root: the chunk is rewritten plain and the thumbnail made plain.
  a.Index->Move(plain, p);
  EXPECT_TRUE(p->ThumbPlain);
  EXPECT_EQ(a.Read(p, nullptr), Bytes(64, 1));
  TVDSChunk c(0, nullptr, false);
  a.File->ReadChunk(p->GetChunkPos(), c);
  EXPECT_EQ(c.Flags() & TVDSChunk::kFlagEncrypted, 0);

  // Back in: encrypted under the root's key.
  a.Index->Move(locked, p);
  TVDSChunk d(0, nullptr, false);
  EXPECT_EQ(ErrorOf([&] { a.File->ReadChunk(p->GetChunkPos(), d); }), VDSMsg::NoChunkKey);
  EXPECT_EQ(a.Read(p, kKey), Bytes(64, 1));

  // The encrypted root itself moved below a plain category: its photos become readable without key.
  a.Index->Move(plain, locked);
  EXPECT_FALSE(locked->Encrypted());
  EXPECT_EQ(locked->Key(), nullptr);
  EXPECT_EQ(a.Read(p, nullptr), Bytes(64, 1));
  std::string note;
  EXPECT_TRUE(GetThumbnail(*p, note, nullptr));
  EXPECT_EQ(note, "note");

  // Nothing moves out of or into a locked category.
  auto* closed = a.Folder("closed");
  closed->SetEncrypted(true);
  EXPECT_EQ(ErrorOf([&] { a.Index->Move(closed, p); }), "Move:Category is locked!");
  EXPECT_EQ(p->Parent(), locked);
}

TEST(Photo, AMoveThatCannotRekeyEveryPhotoMovesNothing) {
  TTempDir dir;
  TTestAlbum a(dir.File("a.zvf"));
  auto* plain = a.Folder("plain");
  auto* root = UnlockedRoot(a, "root");
  auto* sub = a.Folder("sub", root);
  auto* good = a.Photo(sub, "good", Bytes(64, 1));
  auto* bad = a.Photo(sub, "bad", Bytes(64, 2));
  bad->SetChunkPos(good->GetChunkPos() + 1);  // names bytes that are no chunk
  a.File->Save();
  const std::uint32_t goodPos = good->GetChunkPos();
  const std::uint32_t used = a.File->GetUsedSize();
  const std::uint32_t dataEnd = a.File->Header()->DataEnd();
  EXPECT_NE(ErrorOf([&] { a.Index->Move(plain, sub); }), "");
  EXPECT_EQ(sub->Parent(), root);
  EXPECT_EQ(good->GetChunkPos(), goodPos);
  EXPECT_EQ(a.File->GetUsedSize(), used);
  EXPECT_EQ(a.File->Header()->DataEnd(), dataEnd);
  EXPECT_EQ(a.Read(good, kKey), Bytes(64, 1));

  // A file that cannot be written: refused before anything moved.
  bad->SetChunkPos(0);
  ::chmod(dir.File("a.zvf").c_str(), 0444);
  EXPECT_EQ(ErrorOf([&] { a.Index->Move(plain, sub); }), "File is readonly!");
  EXPECT_EQ(sub->Parent(), root);
  EXPECT_EQ(a.Read(good, kKey), Bytes(64, 1));
  ::chmod(dir.File("a.zvf").c_str(), 0644);
  a.Index->Move(plain, sub);
  EXPECT_EQ(sub->Parent(), plain);
  EXPECT_EQ(a.Read(good, nullptr), Bytes(64, 1));
  EXPECT_NE(good->GetChunkPos(), goodPos);
}

// The memory a background decode is counted for, from the JPEG's frame header alone: the
// coefficients of every component at its sampling (the whole picture's for a progressive
// stream, at any scale), and the output, reduced for the thumbnail when the picture is large.
TEST(Thumbnail, ADecodeCountsTheMemoryTheJpegDecoderTakes) {
  // SOI and a frame header of Side x Side with the components' sampling factors (h << 4 | v).
  auto header = [](std::uint8_t Sof, int Side, std::vector<std::uint8_t> Sampling) {
    const auto n = static_cast<std::uint8_t>(Sampling.size());
    std::vector<std::uint8_t> b = {0xFF, 0xD8, 0xFF, Sof, 0, static_cast<std::uint8_t>(8 + 3 * n), 8};
    for (int i = 0; i < 2; ++i) {
      b.push_back(static_cast<std::uint8_t>(Side >> 8));
      b.push_back(static_cast<std::uint8_t>(Side & 0xFF));
    }
    b.push_back(n);
    for (std::uint8_t c = 0; c < n; ++c) b.insert(b.end(), {static_cast<std::uint8_t>(c + 1), Sampling[c], 0});
    b.insert(b.end(), {0xFF, 0xD9});
    return b;
  };
  constexpr std::uint64_t MiB = 1 << 20;
  const struct {
    const char* Name;
    std::vector<std::uint8_t> File;
    std::uint64_t Coefficients, Output;  // in bytes
  } cases[] = {
      // 4 components of 2 bytes a pixel each; 1/8 of the side comes out.
      {"progressive CMYK 8192", header(0xC2, 8192, {0x11, 0x11, 0x11, 0x11}), 512 * MiB, 4 * MiB},
      {"progressive YCbCr 4:4:4 8192", header(0xC2, 8192, {0x11, 0x11, 0x11}), 384 * MiB, 4 * MiB},
      {"progressive YCbCr 4:2:0 8192", header(0xC2, 8192, {0x22, 0x11, 0x11}), 192 * MiB, 4 * MiB},
      // A row of MCUs only: 2 rows of blocks of Y, one of each chroma, 1024 blocks wide.
      {"sequential YCbCr 4:2:0 8192", header(0xC0, 8192, {0x22, 0x11, 0x11}), (2048 + 1024) * 128, 4 * MiB},
      // Not reduced below 4 Mi pixels; 250 x 250 blocks.
      {"progressive gray 2000", header(0xC2, 2000, {0x11}), 250 * 250 * 128, 2000ull * 2000 * 4},
  };
  for (const auto& c : cases) {
    const std::uint64_t cost = PictureDecodeCost(c.File.data(), c.File.size(), TQENZVPhoto::kThumbSize);
    EXPECT_GE(cost, c.Coefficients + c.Output) << c.Name;
    EXPECT_LE(cost, c.Coefficients + c.Output + 64 * 1024) << c.Name;
  }
  // Two CMYK pictures of 8192 x 8192 do not fit the 1 GiB the background decodes may take.
  EXPECT_GT(2 * PictureDecodeCost(cases[0].File.data(), cases[0].File.size(), TQENZVPhoto::kThumbSize), 1024 * MiB);
}
