// The album on disk under injected faults: every save is stopped at each of its file operations
// (a killed child process), cut off by a power failure (any part of the unsynced writes on the
// disk), or refused by the disk (full, I/O error). The album must then open with the content of
// its last save or of the new one, never damaged.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <numeric>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "AlbumFixture.h"
#include "FormatFixture.h"

namespace {

void CopyFile(const std::string& From, const std::string& To) { WriteAll(To, ReadAll(From)); }

// A 100 x 100 thumbnail picture, so that a password can be proved without decoding the chunk.
QImage Thumb(int Seed) {
  QImage img(100, 100, QImage::Format_RGB32);
  img.fill(qRgb(Seed * 40 % 256, 90, 200));
  return img;
}

TQENZVPhoto* AddPhoto(TTestAlbum& A, TQENZVFolder* Folder, const std::string& Title, std::size_t Size, int Seed) {
  TQENZVPhoto* p = A.Photo(Folder, Title, Bytes(Size, static_cast<std::uint8_t>(Seed)));
  const QImage thumb = Thumb(Seed);
  EXPECT_TRUE(SetThumbnail(*p, "note " + Title, &thumb));
  return p;
}

const std::vector<std::string> kPasswords = {"old", "new"};

// Opens the album; when that fails, Out says so ("open failed: " and the error) and false comes back.
bool OpenOrSay(TTestAlbum& A, const std::string& Name, std::string& Out) {
  try {
    A.File->Open(Name);
    return true;
  } catch (const Exception& e) {
    Out = "open failed: " + e.Message();
    return false;
  }
}

// What an album holds, as text: its tree, each photo's stored bytes (read with the key of its
// category, unlocked with whichever password opens it) and note. Damage of any kind shows.
std::string Describe(const std::string& Name) {
  TTestAlbum a;
  std::string out;
  if (!OpenOrSay(a, Name, out)) return out;
  for (auto* r : a.Index->Roots()) {
    auto* root = static_cast<TQENZVFolder*>(r);
    if (!root->Encrypted()) continue;
    out += "[" + root->Name() + " locked";
    for (const auto& pw : kPasswords) {
      try {
        SetFolderPassword(*root, pw, pw);
        out += " by " + pw;
        break;
      } catch (const Exception&) {
      }
    }
    out += "]";
  }
  for (std::int32_t i = 0; i < a.Index->GetCount(); ++i) {
    auto* node = static_cast<TVDSIndexTreeNode*>(a.Index->GetItem(i));
    out += "\n" + std::string(static_cast<std::size_t>(node->Level()) * 2, ' ');
    if (auto* f = dynamic_cast<TQENZVFolder*>(node)) {
      out += "C " + f->Name() + (f->Encrypted() ? " (encrypted)" : "");
      continue;
    }
    auto* p = static_cast<TQENZVPhoto*>(node);
    out += "P " + p->Title + ": ";
    if (p->GetChunkPos() == 0) {
      out += "no chunk";
    } else {
      try {
        const auto bytes = a.Read(p);
        out += std::to_string(bytes.size()) + " bytes, sum " +
               std::to_string(std::accumulate(bytes.begin(), bytes.end(), std::uint64_t(0),
                                              [](std::uint64_t s, std::uint8_t b) { return s * 31 + b; }));
      } catch (const Exception& e) {
        out += "unreadable: " + e.Message();
      }
    }
    std::string note = "(none)";
    GetThumbnail(*p, note, nullptr);
    out += ", " + note;
  }
  return out;
}

// Describe of the file as it is on disk now, while this process may hold it open.
std::string DescribeCopy(const std::string& Name) {
  const std::string probe = Name + ".probe";
  WriteAll(probe, ReadAll(Name));
  const std::string text = Describe(probe);
  std::remove(probe.c_str());
  return text;
}

// An album, opened, with what a scenario needs.
struct TOpenAlbum {
  TTestAlbum Album;
  std::string Dir;
  explicit TOpenAlbum(const std::string& Name, const std::string& Folder) : Dir(Folder) {
    Album.File->Open(Name);
    for (auto* r : Album.Index->Roots())
      if (auto* root = static_cast<TQENZVFolder*>(r); root->Encrypted()) SetFolderPassword(*root, "old", "old");
  }
  TQENZVFolder* Root(const std::string& Name) {
    for (auto* r : Album.Index->Roots())
      if (static_cast<TQENZVFolder*>(r)->Name() == Name) return static_cast<TQENZVFolder*>(r);
    return nullptr;
  }
};

// Runs Work in a child process that is killed just before its K-th file operation; returns the
// child's wait status (exit code 3 when Work raised, 0 when it ended).
int RunKilledAt(int K, const std::function<void()>& Work) {
  const pid_t pid = fork();
  if (pid == 0) {
    int n = 0;
    SetFileOpHook([&](const TFileOp&) -> std::int64_t {
      if (++n == K) ::kill(::getpid(), SIGKILL);
      return -1;
    });
    try {
      Work();
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) ADD_FAILURE() << "no child process";
  return status;
}

// A change made to the open album; the harness saves afterwards.
struct TScenario {
  const char* Name;
  std::function<void(TOpenAlbum&)> Change;
};

const TScenario kScenarios[] = {
    {"import",
     [](TOpenAlbum& A) {
       Import(A.Album.Index, A.Root("Plain"), A.Dir + "/a.jpg", "imported a");
       Import(A.Album.Index, A.Root("Locked"), A.Dir + "/b.jpg", "imported b");
     }},
    {"delete",
     [](TOpenAlbum& A) {
       // The last chunk of the file (the data end moves down over it) and the first photo.
       TQENZVPhoto* last = nullptr;
       for (std::int32_t i = 0; i < A.Album.Index->GetCount(); ++i)
         if (auto* p = dynamic_cast<TQENZVPhoto*>(A.Album.Index->GetItem(i)); p && (!last || p->GetChunkPos() > last->GetChunkPos()))
           last = p;
       A.Album.Index->Delete(last);
       A.Album.Index->Delete(A.Root("Plain")->Child(0));
     }},
    {"password change", [](TOpenAlbum& A) { SetFolderPassword(*A.Root("Locked"), "old", "new"); }},
    {"move",
     [](TOpenAlbum& A) {
       // A photo out of the locked root (its chunk is written again, plain) and a plain
       // category into it (its chunks are encrypted).
       TQENZVFolder* locked = A.Root("Locked");
       A.Album.Index->Move(A.Root("Plain"), locked->Child(0));
       A.Album.Index->Move(locked, A.Root("Second"));
     }},
};

struct FaultTest : ::testing::Test {
  TTempDir Dir;
  std::string Original = Dir.File("original.zvf");
  std::string Work = Dir.File("album.zvf");

  // Roots "Plain" (three photos), "Locked" (password "old", two photos and a sub-category with
  // one) and "Second" (one photo); pictures to import beside it.
  void SetUp() override {
    TestFormats();
    TTestAlbum a(Original);
    TQENZVFolder* plain = a.Folder("Plain");
    TQENZVFolder* locked = a.Folder("Locked");
    TQENZVFolder* second = a.Folder("Second");
    AddPhoto(a, plain, "p1", 300, 1);
    AddPhoto(a, plain, "p2", 2000, 2);
    AddPhoto(a, locked, "l1", 500, 3);
    AddPhoto(a, a.Folder("Sub", locked), "s1", 700, 4);
    AddPhoto(a, locked, "l2", 90, 5);
    AddPhoto(a, second, "x1", 400, 6);
    AddPhoto(a, plain, "p3", 1500, 7);
    SetFolderPassword(*locked, "", "old");
    a.File->Save();
    WriteJpeg(Dir.File("a.jpg"), TestPicture(150, 120));
    WriteJpeg(Dir.File("b.jpg"), TestPicture(80, 60));
  }

  // The album's content before and after the scenario (made without faults).
  std::pair<std::string, std::string> OldAndNew(const TScenario& S) {
    CopyFile(Original, Work);
    const std::string before = Describe(Work);
    {
      TOpenAlbum a(Work, Dir.File(""));
      S.Change(a);
      a.Album.File->Save();
    }
    const std::string after = Describe(Work);
    EXPECT_NE(before, after) << S.Name;
    EXPECT_EQ(before.find("unreadable"), std::string::npos) << before;
    EXPECT_EQ(after.find("unreadable"), std::string::npos) << after;
    return {before, after};
  }

  // The number of file operations the scenario and its save make.
  int CountOps(const TScenario& S) {
    CopyFile(Original, Work);
    int ops = 0;
    TOpenAlbum a(Work, Dir.File(""));
    THookScope hook([&](const TFileOp&) -> std::int64_t {
      ++ops;
      return -1;
    });
    S.Change(a);
    a.Album.File->Save();
    return ops;
  }
};

}  // namespace

TEST_F(FaultTest, KilledAtAnyWriteTheAlbumIsTheOldOrTheNewOne) {
  for (const TScenario& s : kScenarios) {
    const auto [before, after] = OldAndNew(s);
    const int ops = CountOps(s);
    ASSERT_GT(ops, 3) << s.Name;
    std::set<std::string> seen;
    for (int k = 1; k <= ops + 1; ++k) {
      CopyFile(Original, Work);
      const int status = RunKilledAt(k, [&] {
        TOpenAlbum a(Work, Dir.File(""));
        s.Change(a);
        a.Album.File->Save();
      });
      if (k <= ops)
        EXPECT_TRUE(WIFSIGNALED(status)) << s.Name << " at " << k;
      else
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << s.Name;
      const std::string state = Describe(Work);
      EXPECT_TRUE(state == before || state == after) << s.Name << " killed at operation " << k << " of " << ops
                                                      << ":\n" << state << "\nold:\n" << before << "\nnew:\n" << after;
      seen.insert(state == before ? "old" : "new");
    }
    EXPECT_EQ(seen.size(), 2u) << s.Name;
  }
}

namespace {

struct TRecordedOp {
  TFileOpKind Kind;
  std::int64_t Offset;
  std::vector<std::uint8_t> Data;
};

void Apply(std::vector<std::uint8_t>& Image, const TRecordedOp& Op, int Part) {
  if (Op.Kind == TFileOpKind::SetSize) {
    Image.resize(static_cast<std::size_t>(Op.Offset));
    return;
  }
  // Part 1: the whole write; 2 and 3: only its first or its second half (a torn write).
  std::size_t from = 0, to = Op.Data.size();
  if (Part == 2) to /= 2;
  if (Part == 3) from = to / 2;
  const auto at = static_cast<std::size_t>(Op.Offset);
  if (Image.size() < at + to) Image.resize(at + to);
  std::copy(Op.Data.begin() + static_cast<std::ptrdiff_t>(from), Op.Data.begin() + static_cast<std::ptrdiff_t>(to),
            Image.begin() + static_cast<std::ptrdiff_t>(at + from));
}

// Every file a power cut can leave: for each moment, what was synced before it plus any choice
// of the writes since (each absent, whole or torn; a write within one disk sector is never torn)
// and of a size change since.
std::set<std::vector<std::uint8_t>> PowerCutImages(const std::vector<std::uint8_t>& Start,
                                                   const std::vector<TRecordedOp>& Ops) {
  std::set<std::vector<std::uint8_t>> images;
  std::vector<std::uint8_t> durable = Start;
  std::vector<const TRecordedOp*> pending;
  for (std::size_t c = 0; c <= Ops.size(); ++c) {
    std::vector<int> choices;
    for (const auto* op : pending) {
      const bool tearable = op->Kind == TFileOpKind::Write &&
                            op->Offset / 512 != (op->Offset + static_cast<std::int64_t>(op->Data.size()) - 1) / 512;
      choices.push_back(tearable ? 4 : 2);
    }
    std::vector<int> pick(pending.size(), 0);
    for (;;) {
      std::vector<std::uint8_t> img = durable;
      for (std::size_t i = 0; i < pending.size(); ++i)
        if (pick[i] > 0) Apply(img, *pending[i], pick[i]);
      images.insert(std::move(img));
      std::size_t i = 0;
      while (i < pick.size() && ++pick[i] == choices[i]) pick[i++] = 0;
      if (i == pick.size()) break;
    }
    if (c == Ops.size()) break;
    if (Ops[c].Kind == TFileOpKind::Sync) {
      for (const auto* op : pending) Apply(durable, *op, 1);
      pending.clear();
    } else {
      pending.push_back(&Ops[c]);
    }
  }
  return images;
}

}  // namespace

TEST_F(FaultTest, APowerCutLeavesTheOldOrTheNewAlbum) {
  for (const TScenario& s : kScenarios) {
    const auto [before, after] = OldAndNew(s);
    CopyFile(Original, Work);
    const auto start = ReadAll(Work);
    std::vector<TRecordedOp> ops;
    {
      TOpenAlbum a(Work, Dir.File(""));
      THookScope hook([&](const TFileOp& Op) -> std::int64_t {
        if (Op.FileName != Work) return -1;
        const auto* d = static_cast<const std::uint8_t*>(Op.Data);
        ops.push_back({Op.Kind, Op.Offset, d ? std::vector<std::uint8_t>(d, d + Op.Size) : std::vector<std::uint8_t>{}});
        return -1;
      });
      s.Change(a);
      a.Album.File->Save();
    }
    ASSERT_EQ(Describe(Work), after);
    const auto images = PowerCutImages(start, ops);
    std::set<std::string> seen;
    for (const auto& img : images) {
      WriteAll(Work, img);
      const std::string state = Describe(Work);
      EXPECT_TRUE(state == before || state == after) << s.Name << ":\n" << state << "\nold:\n" << before;
      seen.insert(state == before ? "old" : "new");
    }
    EXPECT_EQ(seen.size(), 2u) << s.Name << ", " << images.size() << " images";
  }
}

TEST_F(FaultTest, AFullDiskOrAnIOErrorIsReportedAndLeavesTheLastSavedAlbum) {
  for (const TScenario& s : kScenarios) {
    const auto [before, after] = OldAndNew(s);
    const int ops = CountOps(s);
    for (int k = 1; k <= ops; ++k) {
      CopyFile(Original, Work);
      bool reported = false;
      {
        TOpenAlbum a(Work, Dir.File(""));
        int n = 0;
        THookScope hook([&](const TFileOp& Op) -> std::int64_t {
          if (++n != k) return -1;
          if (Op.Kind == TFileOpKind::Write) return Op.Size / 2;  // the disk fills up halfway
          throw EWriteError("Cannot write file. Input/output error");
        });
        bool changed = false;
        try {
          s.Change(a);
          changed = true;
          a.Album.File->Save();
        } catch (const Exception&) {
          reported = true;
        }
        const std::string state = DescribeCopy(Work);
        EXPECT_TRUE(state == before || state == after) << s.Name << " failing at " << k << ":\n" << state;
        if (!reported) { EXPECT_EQ(state, after) << s.Name << " failing at " << k; }
        if (reported && changed) {
          // The album in memory is still whole: saving again, on a disk that works, succeeds.
          SetFileOpHook(nullptr);
          a.Album.File->Save();
          EXPECT_EQ(DescribeCopy(Work), after) << s.Name << " saved again after failing at " << k;
        }
      }
    }
  }
}

TEST_F(FaultTest, SaveAsOverAnAlbumLeavesTheOldFileOrTheWholeCopy) {
  const std::string target = Dir.File("target.zvf");
  {
    TTestAlbum b(target);
    AddPhoto(b, b.Folder("B"), "b1", 600, 9);
    b.File->Save();
  }
  const auto targetBytes = ReadAll(target);
  const std::string oldTarget = Describe(target);
  const std::string source = Describe(Original);
  auto saveAs = [&] {
    TOpenAlbum a(Original, Dir.File(""));
    TTestAlbum copy;
    copy.File->NewFile(target);
    copy.File->Assign(a.Album.File.get());
  };
  int ops = 0;
  {
    THookScope hook([&](const TFileOp&) -> std::int64_t {
      ++ops;
      return -1;
    });
    saveAs();
  }
  EXPECT_EQ(Describe(target), source);
  ASSERT_GT(ops, 5);
  auto privateFiles = [&] {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
      if (e.path().filename().string()[0] == '.') found.insert(e.path().string());
    return found;
  };
  // A killed copy can leave its private file; opening the target removes it.
  int leftBehind = 0;
  for (int k = 1; k <= ops; ++k) {
    WriteAll(target, targetBytes);
    const int status = RunKilledAt(k, saveAs);
    EXPECT_TRUE(WIFSIGNALED(status)) << k;
    leftBehind += !privateFiles().empty();
    const std::string state = Describe(target);
    if (state != source) { EXPECT_EQ(ReadAll(target), targetBytes) << "killed at " << k << ":\n" << state; }
    EXPECT_TRUE(privateFiles().empty()) << "killed at " << k;
  }
  EXPECT_GT(leftBehind, 0);
  // A failing copy leaves the target as it was and no file of its own behind. The next copy to
  // the same target removes what a killed one left, but not the private file of a copy still
  // being written (locked), nor a user's file that merely looks alike: by its name, or by its
  // content.
  EXPECT_TRUE(WIFSIGNALED(RunKilledAt(ops - 1, saveAs)));  // just before the rename: the whole copy stays
  EXPECT_FALSE(privateFiles().empty());
  const std::string base = std::filesystem::path(target).filename().string();
  const std::string busy = Dir.File("." + base + "~zvsave.0123456789ab");
  WriteAll(busy, targetBytes);
  const std::set<std::string> alike = {Dir.File("." + base + ".20241214"), Dir.File("." + base + ".tmp"),
                                       Dir.File("." + base + "~zvsave.0123456789AB"),
                                       Dir.File("." + base + "~zvsave.0123456789abc")};
  for (const auto& f : alike) WriteAll(f, targetBytes);
  const std::string notAnAlbum = Dir.File("." + base + "~zvsave.00000000beef");
  WriteAll(notAnAlbum, {'V', 'Q', 'Z', 'X', 1, 1});  // the start of a user's own file
  const int busyFd = open(busy.c_str(), O_RDONLY);
  ASSERT_EQ(flock(busyFd, LOCK_EX | LOCK_NB), 0);
  for (int k = 1; k <= ops; ++k) {
    WriteAll(target, targetBytes);
    int n = 0;
    THookScope hook([&](const TFileOp& Op) -> std::int64_t {
      if (++n != k) return -1;
      if (Op.Kind == TFileOpKind::Write) return 0;
      throw EWriteError("Cannot write file. Input/output error");
    });
    // Only a failing cut behind the finished index, or a failing sync of the folder after the
    // rename, goes unreported: the copy is whole then.
    if (ErrorOf(saveAs).empty())
      EXPECT_EQ(Describe(target), source) << k;
    else
      EXPECT_EQ(ReadAll(target), targetBytes) << k;
  }
  auto kept = alike;
  kept.insert(notAnAlbum);
  const std::vector<unsigned char> notAnAlbumBytes = {'V', 'Q', 'Z', 'X', 1, 1};
  for (const auto& f : kept) EXPECT_EQ(ReadAll(f), f == notAnAlbum ? notAnAlbumBytes : targetBytes) << f;
  kept.insert(busy);
  EXPECT_EQ(privateFiles(), kept);
  close(busyFd);
  saveAs();
  kept.erase(busy);
  EXPECT_EQ(privateFiles(), kept);
}

TEST_F(FaultTest, AKilledSaveAsLeavesNothingOnceTheAlbumIsOpenedOrSaved) {
  const std::string target = Dir.File("target.zvf");
  CopyFile(Original, target);
  auto saveAs = [&] {
    TOpenAlbum a(Work, Dir.File(""));
    TTestAlbum copy;
    copy.File->NewFile(target);
    copy.File->Assign(a.Album.File.get());
  };
  CopyFile(Original, Work);
  {
    TOpenAlbum a(Work, Dir.File(""));
    a.Root("Plain")->SetName("Renamed");
    a.Album.File->Save();
  }
  // Killed just before the copy takes the target's name: the whole copy is left behind.
  int renameAt = 0;
  {
    int n = 0;
    THookScope hook([&](const TFileOp& Op) -> std::int64_t {
      ++n;
      if (Op.Kind == TFileOpKind::Rename) renameAt = n;
      return -1;
    });
    saveAs();
  }
  CopyFile(Original, target);
  ASSERT_GT(renameAt, 0);
  EXPECT_TRUE(WIFSIGNALED(RunKilledAt(renameAt, saveAs)));
  const std::string base = std::filesystem::path(target).filename().string();
  auto leftovers = [&] {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(Dir.Path()))
      if (e.path().filename().string().rfind("." + base, 0) == 0) found.push_back(e.path().string());
    return found;
  };
  ASSERT_EQ(leftovers().size(), 1u);
  EXPECT_EQ(Describe(leftovers()[0]), Describe(Work));
  EXPECT_EQ(Describe(target), Describe(Original));  // also opens it: gone now
  EXPECT_TRUE(leftovers().empty());

  // One found beside the album while it is open goes with its next save.
  TOpenAlbum a(target, Dir.File(""));
  const std::string leftover = Dir.File("." + base + "~zvsave.3f00a1b2c3d4");
  CopyFile(Work, leftover);
  a.Root("Plain")->SetName("Again");
  a.Album.File->Save();
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(FaultTest, NoOtherProcessCanTakeAnOpenAlbum) {
  CopyFile(Original, Work);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The second program: tries to take the album over and over until told to stop.
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(4);
    int taken = 0, tries = 0;
    pollfd p{go[0], POLLIN, 0};
    while (poll(&p, 1, 0) == 0) {
      ++tries;
      try {
        TFileStream f(Work, TFileStream::fmOpenRead);
        ++taken;
      } catch (const EFOpenError&) {
      }
    }
    _exit(taken == 0 && tries > 0 ? 0 : 1);
  }
  close(go[0]);
  {
    TOpenAlbum a(Work, Dir.File(""));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    for (const TScenario& s : kScenarios) {
      s.Change(a);
      a.Album.File->Save();
      EXPECT_FALSE(a.Album.File->Modified) << s.Name;
    }
    TTestAlbum copy;
    copy.File->NewFile(Dir.File("copy.zvf"));
    copy.File->Assign(a.Album.File.get());
    close(go[1]);  // stop while the album is still open
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process took the album";
  }
}

TEST_F(FaultTest, AnAlbumFileReplacedOrRemovedWhileOpenIsNotSavedInto) {
  CopyFile(Original, Work);
  const std::string before = Describe(Work);
  const std::string kept = Dir.File("kept.zvf");
  const std::string other = Dir.File("other.zvf");
  {
    TTestAlbum o(other);
    o.Folder("Other");
    o.File->Save();
  }
  for (const bool remove : {false, true}) {
    {
      TOpenAlbum a(Work, Dir.File(""));
      // Another program keeps the album file under another name and puts a file of its own in
      // its place, or deletes it.
      ASSERT_EQ(::link(Work.c_str(), kept.c_str()), 0);
      const auto keptBytes = ReadAll(kept);
      if (remove) {
        ASSERT_EQ(::unlink(Work.c_str()), 0);
      } else {
        CopyFile(other, Dir.File("other.tmp"));
        ASSERT_EQ(::rename(Dir.File("other.tmp").c_str(), Work.c_str()), 0);
      }
      const auto inPlace = remove ? std::vector<unsigned char>{} : ReadAll(Work);
      a.Root("Plain")->SetName("Renamed");
      EXPECT_EQ(ErrorOf([&] { a.Album.File->Save(); }), VDSMsg::FileReplaced);
      EXPECT_TRUE(a.Album.File->Modified);
      EXPECT_EQ(ReadAll(kept), keptBytes);
      EXPECT_EQ(std::filesystem::exists(Work), !remove);
      if (!remove) { EXPECT_EQ(ReadAll(Work), inPlace); }
      // Save As still gives the whole album.
      {
        TTestAlbum copy;
        copy.File->NewFile(Dir.File("rescued.zvf"));
        copy.File->Assign(a.Album.File.get());
      }
      const std::string rescued = Describe(Dir.File("rescued.zvf"));
      EXPECT_NE(rescued.find("C Renamed"), std::string::npos) << rescued;
      EXPECT_EQ(rescued.find("unreadable"), std::string::npos) << rescued;
    }
    ASSERT_EQ(::rename(kept.c_str(), Work.c_str()), 0);
    EXPECT_EQ(Describe(Work), before);
  }
}

TEST_F(FaultTest, AnAlbumFileRewrittenOrCutInPlaceIsNotSavedInto) {
  const std::string other = Dir.File("other.zvf");
  {
    TTestAlbum o(other);
    AddPhoto(o, o.Folder("Other"), "o1", 5000, 8);
    o.File->Save();
  }
  const auto otherBytes = ReadAll(other);
  struct TCase {
    const char* Name;
    std::function<void()> Change;  // what another program does to the open album's file
    bool PhotosSurvive;            // the photos that the file still holds are whole
  } cases[] = {
      // cp other.zvf album.zvf: the same file, other content.
      {"copied over", [&] { WriteAll(Work, otherBytes); }, false},
      {"cut", [&] { ASSERT_EQ(::truncate(Work.c_str(), static_cast<off_t>(ReadAll(Work).size() / 2)), 0); }, true},
      // One byte of the index changed, size and modification time put back as they were.
      {"written with its time put back",
       [&] {
         struct stat st {};
         ASSERT_EQ(::stat(Work.c_str(), &st), 0);
         const auto bytes = ReadAll(Work);
         const int fd = ::open(Work.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const unsigned char b = bytes.back() ^ 1;
         EXPECT_EQ(::pwrite(fd, &b, 1, static_cast<off_t>(bytes.size() - 1)), 1);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         EXPECT_EQ(::futimens(fd, times), 0);
         ::close(fd);
       },
       true},
  };
  for (const auto& c : cases) {
    CopyFile(Original, Work);
    TOpenAlbum a(Work, Dir.File(""));
    c.Change();
    const auto inPlace = ReadAll(Work);
    a.Root("Plain")->SetName("Renamed");
    EXPECT_EQ(ErrorOf([&] { a.Album.File->Save(); }), VDSMsg::FileReplaced) << c.Name;
    EXPECT_TRUE(a.Album.File->Modified) << c.Name;
    EXPECT_EQ(ReadAll(Work), inPlace) << c.Name;
    EXPECT_EQ(ReadAll(other), otherBytes) << c.Name;
    // Save As gives the album as it is in memory, with whatever of its photos the file still holds.
    const std::string rescue = Dir.File("rescued.zvf");
    {
      TTestAlbum copy;
      copy.File->NewFile(rescue);
      copy.File->Assign(a.Album.File.get());
    }
    const std::string rescued = Describe(rescue);
    EXPECT_NE(rescued.find("C Renamed"), std::string::npos) << c.Name << ":\n" << rescued;
    EXPECT_NE(rescued.find("P p3"), std::string::npos) << c.Name << ":\n" << rescued;
    if (c.PhotosSurvive) { EXPECT_EQ(rescued.find("unreadable"), std::string::npos) << c.Name << ":\n" << rescued; }
  }
}

namespace {

// What the album gives of one photo: what GetThumbnail shows (note and picture) and its stored
// picture ("no chunk", or "unreadable" when its chunk fails its checks).
struct TPhotoShown {
  bool Shown = false;
  std::string Note;
  QImage Thumbnail;
  std::vector<std::uint8_t> Picture;
  std::string PictureState;
};

// The album's photos by title; encrypted roots are unlocked first with whichever password opens
// them (Locked: every root opened).
std::map<std::string, TPhotoShown> Shown(TTestAlbum& A, bool* Unlocked = nullptr, bool Pictures = true) {
  if (Unlocked) *Unlocked = true;
  for (auto* r : A.Index->Roots()) {
    auto* root = static_cast<TQENZVFolder*>(r);
    if (!root->Encrypted() || root->Key()) continue;
    bool opened = false;
    for (const auto& pw : kPasswords) {
      if (!ErrorOf([&] { SetFolderPassword(*root, pw, pw); }).empty()) continue;
      opened = true;
      break;
    }
    if (Unlocked && !opened) *Unlocked = false;
  }
  std::map<std::string, TPhotoShown> out;
  for (std::int32_t i = 0; i < A.Index->GetCount(); ++i) {
    auto* p = dynamic_cast<TQENZVPhoto*>(A.Index->GetItem(i));
    if (!p) continue;
    TPhotoShown& s = out[p->Title];
    s.Shown = GetThumbnail(*p, s.Note, &s.Thumbnail);
    if (!Pictures) continue;
    if (p->GetChunkPos() == 0) {
      s.PictureState = "no chunk";
      continue;
    }
    s.PictureState = ErrorOf([&] { s.Picture = A.Read(p); });
    if (!s.PictureState.empty()) s.PictureState = "unreadable";
  }
  return out;
}

}  // namespace

TEST_F(FaultTest, WhatAnotherProgramWritesIntoTheOpenAlbumIsNeverShownSavedOrCopied) {
  // The album as it is when opened ("current"), an older copy of it, and a Save As copy of it.
  CopyFile(Original, Work);
  const auto older = ReadAll(Work);
  {
    TOpenAlbum a(Work, Dir.File(""));
    const QImage thumb = Thumb(11);
    ASSERT_TRUE(SetThumbnail(*static_cast<TQENZVPhoto*>(a.Root("Plain")->Child(1)), "note p2, newer", &thumb));
    AddPhoto(a.Album, a.Root("Plain"), "n1", 900, 12);
    AddPhoto(a.Album, a.Root("Locked"), "n2", 800, 13);
    a.Album.File->Save();
  }
  const auto current = ReadAll(Work);
  const std::string copyName = Dir.File("saved as.zvf");
  {
    TOpenAlbum a(Work, Dir.File(""));
    TTestAlbum copy;
    copy.File->NewFile(copyName);
    copy.File->Assign(a.Album.File.get());
  }
  const auto savedAs = ReadAll(copyName);
  std::map<std::string, TPhotoShown> expected;
  {
    TTestAlbum a;
    a.File->Open(Work);
    expected = Shown(a);
  }
  ASSERT_EQ(expected.size(), 9u);
  for (const auto& [title, s] : expected) ASSERT_TRUE(s.Shown && s.PictureState.empty()) << title;

  // Each case: WriteAll writes the file in place (same file, cut and written again), as a
  // program that copies over it does.
  enum TLost { kNone, kSome, kAll, kAny };
  struct TCase {
    const char* Name;
    std::function<void(TOpenAlbum&)> Change;  // what the other program does, and what the user does meanwhile
    TLost Lost;                               // photos whose picture the copy cannot have
  } cases[] = {
      {"cut to its data end",
       [&](TOpenAlbum& A) {
         ASSERT_EQ(::truncate(Work.c_str(), static_cast<off_t>(A.Album.File->Header()->DataEnd())), 0);
       },
       kNone},
      {"cut to half", [&](TOpenAlbum&) { ASSERT_EQ(::truncate(Work.c_str(), static_cast<off_t>(current.size() / 2)), 0); },
       kSome},
      {"rewritten by an older copy", [&](TOpenAlbum&) { WriteAll(Work, older); }, kAny},
      {"rewritten by a Save As copy", [&](TOpenAlbum&) { WriteAll(Work, savedAs); }, kAny},
      {"rewritten by zeros", [&](TOpenAlbum&) { WriteAll(Work, std::vector<unsigned char>(current.size(), 0)); }, kAll},
      {"put back with its time after an edit",
       [&](TOpenAlbum& A) {
         struct stat st {};
         ASSERT_EQ(::stat(Work.c_str(), &st), 0);
         WriteAll(Work, older);
         // Meanwhile a note is edited, which brings the thumbnail into memory, and a root locked,
         // which would write the root's chunks again: into a file that another program has
         // changed, so the lock is refused and the root stays as it was.
         ASSERT_TRUE(SetThumbnail(*static_cast<TQENZVPhoto*>(A.Root("Plain")->Child(0)), "edited note", nullptr));
         EXPECT_EQ(ErrorOf([&] { SetFolderPassword(*A.Root("Second"), "", "new"); }), VDSMsg::FileReplaced);
         EXPECT_FALSE(A.Root("Second")->Encrypted());
         expected["p1"].Note = "edited note";
         WriteAll(Work, current);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, Work.c_str(), times, 0), 0);
       },
       kAny},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto expectedBefore = expected;
    WriteAll(Work, current);
    {
      TOpenAlbum a(Work, Dir.File(""));
      c.Change(a);
      // The view: every note and thumbnail as the album held it, none of the file's new bytes.
      const auto shown = Shown(a.Album, nullptr, false);
      for (const auto& [title, s] : expected) {
        ASSERT_TRUE(shown.count(title)) << title;
        EXPECT_TRUE(shown.at(title).Shown) << title;
        EXPECT_EQ(shown.at(title).Note, s.Note) << title;
        EXPECT_TRUE(shown.at(title).Thumbnail == s.Thumbnail) << title;
      }
      // Save does not write into the other program's file.
      EXPECT_EQ(ErrorOf([&] { a.Album.File->Save(); }), VDSMsg::FileReplaced);
      // Save As: every note and thumbnail, every picture still whole, and the count of the
      // pictures that were not.
      const std::string rescue = Dir.File("rescued.zvf");
      std::remove(rescue.c_str());
      int lost = -1;
      {
        TTestAlbum copy;
        copy.File->NewFile(rescue);
        copy.File->Assign(a.Album.File.get());
        lost = copy.File->LostChunks();
      }
      TTestAlbum copy;
      copy.File->Open(rescue);
      bool unlocked = false;
      const auto copied = Shown(copy, &unlocked);
      EXPECT_TRUE(unlocked);
      ASSERT_EQ(copied.size(), expected.size());
      int missing = 0;
      for (const auto& [title, s] : expected) {
        const TPhotoShown& got = copied.at(title);
        EXPECT_TRUE(got.Shown) << title;
        EXPECT_EQ(got.Note, s.Note) << title;
        EXPECT_TRUE(got.Thumbnail == s.Thumbnail) << title;
        if (got.PictureState == "no chunk") {
          ++missing;
        } else {
          EXPECT_EQ(got.PictureState, "") << title;
          EXPECT_EQ(got.Picture, s.Picture) << title;
        }
      }
      EXPECT_EQ(lost, missing);
      if (c.Lost == kNone) { EXPECT_EQ(lost, 0); }
      if (c.Lost == kSome) { EXPECT_TRUE(lost > 0 && lost < static_cast<int>(expected.size())) << lost; }
      if (c.Lost == kAll) { EXPECT_EQ(lost, static_cast<int>(expected.size())); }
    }
    expected = expectedBefore;
  }
}

namespace {

// What another program does to an album file by its name while a save is held at one of its file
// operations.
enum class TOther { CopiedOver, Cut, Deleted, RenamedOver, Read };
struct TOtherCase {
  TOther Kind;
  const char* Name;
};
const TOtherCase kOthers[] = {{TOther::CopiedOver, "copied over"},
                              {TOther::Cut, "cut"},
                              {TOther::Deleted, "deleted"},
                              {TOther::RenamedOver, "renamed over"}};

// The lease that this process holds on the file under Name (F_WRLCK; F_RDLCK or F_UNLCK while
// another program waits for it to be let go; F_UNLCK when none is held), read from its own
// descriptors of that file. Nothing opens the file: that would wait for the lease.
int LeaseOn(const std::string& Name) {
  struct stat byName {};
  if (::stat(Name.c_str(), &byName) != 0) return F_UNLCK;
  int lease = F_UNLCK;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(e.path().filename().c_str());
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_dev == byName.st_dev && st.st_ino == byName.st_ino)
      if (const int l = ::fcntl(fd, F_GETLEASE); l != F_UNLCK) lease = l;
  }
  return lease;
}

// Whether the file system of Folder grants this process write leases.
bool LeasesGranted(const std::string& Folder) {
  const std::string probe = Folder + "/lease-probe";
  const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  const bool granted = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
  if (fd >= 0) ::close(fd);
  ::unlink(probe.c_str());
  return granted;
}

// Another program that rewrites the file under Name in place, in a process of its own: Start
// returns once it has done so, or once it waits for the lease that this process holds on the
// file (it goes on when the lease is let go); Finish waits for it to end.
struct TOtherWriter {
  pid_t Pid = -1;
  // The size the file is cut to (Cut), or -1.
  std::int64_t CutTo = -1;
  void Start(TOther Kind, const std::string& Name, const std::vector<unsigned char>& Other) {
    struct stat st {};
    if (::stat(Name.c_str(), &st) != 0) return;
    CutTo = Kind == TOther::Cut ? st.st_size / 2 : -1;
    const bool leased = LeaseOn(Name) == F_WRLCK;
    Pid = ::fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      // Only system calls here: the test process has threads.
      if (Kind == TOther::Cut) _exit(::truncate(Name.c_str(), CutTo) == 0 ? 0 : 1);
      if (Kind == TOther::Read) {
        char byte;
        const int fd = ::open(Name.c_str(), O_RDONLY);
        _exit(fd >= 0 && ::read(fd, &byte, 1) == 1 && ::close(fd) == 0 ? 0 : 1);
      }
      // As cp does: the same file, opened with O_TRUNC and written.
      const int fd = ::open(Name.c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) _exit(1);
      for (std::size_t done = 0; done < Other.size();) {
        const ssize_t n = ::write(fd, Other.data() + done, Other.size() - done);
        if (n <= 0) _exit(1);
        done += static_cast<std::size_t>(n);
      }
      _exit(::close(fd) == 0 ? 0 : 1);
    }
    if (!leased) {
      Finish();
      return;
    }
    // It cannot have opened the file while the lease is held: it waits for it, or has failed.
    while (LeaseOn(Name) == F_WRLCK) {
      int status;
      if (::waitpid(Pid, &status, WNOHANG) == Pid) {
        ADD_FAILURE() << "the other program ended while the lease was held, status " << status;
        Pid = -1;
        return;
      }
      ::sched_yield();
    }
  }
  void Finish() {
    if (Pid < 0) return;
    int status = 0;
    EXPECT_EQ(::waitpid(Pid, &status, 0), Pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Pid = -1;
  }
  ~TOtherWriter() { Finish(); }
};

// Does it to the file under Name (nothing when there is none to cut or delete). Other: the bytes
// of another album file. A rewrite in place is done by another process (Writer), which may wait
// for this process to let go of the file.
void DoOther(TOther Kind, const std::string& Name, const std::vector<unsigned char>& Other, TOtherWriter& Writer) {
  struct stat st {};
  const bool exists = ::stat(Name.c_str(), &st) == 0;
  switch (Kind) {
    case TOther::CopiedOver:
      if (exists)
        Writer.Start(Kind, Name, Other);
      else
        WriteAll(Name, Other);
      break;
    case TOther::Cut:
    case TOther::Read:
      if (exists) Writer.Start(Kind, Name, Other);
      break;
    case TOther::Deleted:
      if (exists) { EXPECT_EQ(::unlink(Name.c_str()), 0); }
      break;
    case TOther::RenamedOver:
      WriteAll(Name + ".other", Other);
      EXPECT_EQ(::rename((Name + ".other").c_str(), Name.c_str()), 0);
      break;
  }
}

// The album's tree and titles, read from the index alone (neither chunks nor thumbnails).
std::string Outline(const std::string& Name) {
  TTestAlbum a;
  std::string out;
  if (!OpenOrSay(a, Name, out)) return out;
  for (std::int32_t i = 0; i < a.Index->GetCount(); ++i) {
    auto* node = static_cast<TVDSIndexTreeNode*>(a.Index->GetItem(i));
    out += "\n" + std::string(static_cast<std::size_t>(node->Level()) * 2, ' ');
    if (auto* f = dynamic_cast<TQENZVFolder*>(node))
      out += "C " + f->Name();
    else
      out += "P " + static_cast<TQENZVPhoto*>(node)->Title;
  }
  return out;
}

// Whether Rescued (a Describe) is After but for photos whose picture the copy could not have:
// such a photo keeps its place, title and note, and shows "no chunk".
::testing::AssertionResult AllButLostPictures(const std::string& Rescued, const std::string& After) {
  auto lines = [](const std::string& Text) {
    std::vector<std::string> v;
    std::size_t at = 0;
    for (std::size_t nl; (nl = Text.find('\n', at)) != std::string::npos; at = nl + 1) v.push_back(Text.substr(at, nl - at));
    v.push_back(Text.substr(at));
    return v;
  };
  const auto got = lines(Rescued), want = lines(After);
  if (got.size() != want.size()) return ::testing::AssertionFailure() << Rescued << "\nis not\n" << After;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] == want[i]) continue;
    const std::size_t colon = want[i].find(": "), note = want[i].rfind(", ");
    if (colon == std::string::npos || note == std::string::npos ||
        got[i] != want[i].substr(0, colon + 2) + "no chunk" + want[i].substr(note))
      return ::testing::AssertionFailure() << "line " << i << ": " << got[i] << "\nnot: " << want[i];
  }
  return ::testing::AssertionSuccess();
}

// Save As of an open album into Target (replaced when it exists).
void SaveCopy(TVDSFile& From, const std::string& Target) {
  TTestAlbum copy;
  copy.File->NewFile(Target);
  copy.File->Assign(&From);
}

// Records the kind of each file operation that Work makes.
std::vector<TFileOpKind> OpsOf(const std::function<void()>& Work) {
  std::vector<TFileOpKind> ops;
  THookScope hook([&](const TFileOp& Op) -> std::int64_t {
    ops.push_back(Op.Kind);
    return -1;
  });
  Work();
  return ops;
}

struct OtherProgramTest : FaultTest {
  std::vector<unsigned char> OtherBytes;  // another album, larger than the test's
  std::string Rescue = Dir.File("rescued.zvf");
  void SetUp() override {
    FaultTest::SetUp();
    const std::string other = Dir.File("other.zvf");
    TTestAlbum o(other);
    AddPhoto(o, o.Folder("Other"), "o1", 50000, 8);
    o.File->Save();
    OtherBytes = ReadAll(other);
  }
  std::vector<TFileOpKind> Seen;  // the file operations of the last SaveWithOtherAt
  bool Leased = true;             // the album was leased at each of them
  // Runs Save while the other program does Kind to Work at file operation K (from 0), and waits
  // until the other program is done. Left: what the other program left under the name (the
  // file's bytes; cut: its first bytes, as many as it was cut to).
  std::string SaveWithOtherAt(std::size_t K, TOther Kind, const std::function<void()>& Save,
                              std::vector<unsigned char>* Left = nullptr) {
    Seen.clear();
    Leased = true;
    TOtherWriter writer;
    std::vector<unsigned char> before;
    std::string err;
    {
      THookScope hook([&](const TFileOp& Op) -> std::int64_t {
        Seen.push_back(Op.Kind);
        if (Op.Kind != TFileOpKind::SyncFolder) Leased = Leased && LeaseOn(Op.FileName) == F_WRLCK;
        if (Seen.size() == K + 1) DoOther(Kind, Work, OtherBytes, writer);
        return -1;
      });
      err = ErrorOf(Save);
    }
    writer.Finish();
    if (Left) {
      *Left = ReadAll(Work);
      if (Kind == TOther::CopiedOver) { EXPECT_EQ(*Left, OtherBytes); }
      if (writer.CutTo >= 0) { EXPECT_EQ(static_cast<std::int64_t>(Left->size()), writer.CutTo); }
    }
    return err;
  }
};

}  // namespace

// Another program copies another album over the open one, cuts it, deletes it or renames another
// file over it while Save is held at any one of its file operations: the save is reported failed,
// nothing more is written into the file that the other program left under the name, and Save As
// makes the album whole from memory and the open file: all of it where the other program left the
// file's bytes alone (deleted, renamed over); where it overwrote or cut them, all but the pictures
// that are no longer in the file.
TEST_F(OtherProgramTest, AnAlbumChangedDuringItsSaveIsReportedAndSavedAsWhole) {
  const TScenario changes[] = {
      // The index grows: it goes behind the old one and stays there.
      {"longer name", [](TOpenAlbum& A) { A.Root("Second")->SetName("Second, with a much longer name than before"); }},
      // The index shrinks: it is written a second time, lower down.
      {"photos deleted",
       [](TOpenAlbum& A) {
         A.Album.Index->Delete(A.Root("Plain")->Child(1));
         A.Album.Index->Delete(A.Root("Plain")->Child(0));
       }},
  };
  std::size_t writes[2] = {};
  for (std::size_t c = 0; c < 2; ++c) {
    const TScenario& s = changes[c];
    CopyFile(Original, Work);
    std::vector<TFileOpKind> ops;
    {
      TOpenAlbum a(Work, Dir.File(""));
      s.Change(a);
      ops = OpsOf([&] { a.Album.File->Save(); });
    }
    writes[c] = static_cast<std::size_t>(std::count(ops.begin(), ops.end(), TFileOpKind::Write));
    const std::string after = Describe(Work);
    for (std::size_t k = 0; k < ops.size(); ++k)
      for (const TOtherCase& o : kOthers) {
        SCOPED_TRACE(std::string(s.Name) + ", " + o.Name + " at file operation " + std::to_string(k + 1) + " of " +
                     std::to_string(ops.size()));
        CopyFile(Original, Work);
        TOpenAlbum a(Work, Dir.File(""));
        s.Change(a);
        std::vector<unsigned char> left;
        EXPECT_EQ(SaveWithOtherAt(k, o.Kind, [&] { a.Album.File->Save(); }, &left), VDSMsg::FileReplaced);
        EXPECT_TRUE(a.Album.File->Modified);
        EXPECT_EQ(std::filesystem::exists(Work), o.Kind != TOther::Deleted);
        // Held off by the lease at every step, where the file system grants one.
        EXPECT_TRUE(Leased || !LeasesGranted(Dir.File(""))) << "no lease at file operation " << Seen.size();
        SaveCopy(*a.Album.File, Rescue);
        if (o.Kind == TOther::Deleted || o.Kind == TOther::RenamedOver)
          EXPECT_EQ(Describe(Rescue), after);
        else
          EXPECT_TRUE(AllButLostPictures(Describe(Rescue), after));
      }
  }
  EXPECT_EQ(writes[0], 2u);  // the index, the header
  EXPECT_EQ(writes[1], 4u);  // twice each
}

// The same while a new file is written (the first save of a new album; Save As over another
// album). Until the new file has the name, the other program changes the file that had it (or
// makes one), which the new file then replaces: the save succeeds and the name leads to the whole
// album. From then on, the save is reported failed, and Save As makes the whole album again.
TEST_F(OtherProgramTest, ANewAlbumFileChangedDuringItsSaveIsReportedOnceItHasTheName) {
  const std::string source = Describe(Original);
  // A new album holds no chunks before its first save: categories, and photos with notes.
  auto makeNew = [&](TTestAlbum& A) {
    A.File->NewFile(Work);
    TQENZVFolder* f = A.Folder("New");
    A.Folder("Sub", f);
    for (const char* t : {"n1", "n2"}) {
      TQENZVPhoto* p = A.Photo(f, t);
      const QImage thumb = Thumb(t[1]);
      EXPECT_TRUE(SetThumbnail(*p, std::string("note ") + t, &thumb));
    }
  };
  std::filesystem::remove(Work);
  {
    TTestAlbum n;
    makeNew(n);
    n.File->Save();
  }
  const std::string newAlbum = Describe(Work);
  struct TCase {
    const char* Name;
    std::function<void()> Before;  // what the name holds before the save
    std::function<void(std::size_t K, TOther Kind)> Run;
    std::string Saved;  // the album the save writes
  };
  const TCase cases[] = {
      {"first save of a new album", [&] { std::filesystem::remove(Work); },
       [&](std::size_t K, TOther Kind) {
         TTestAlbum n;
         makeNew(n);
         const std::string err = SaveWithOtherAt(K, Kind, [&] { n.File->Save(); });
         EXPECT_EQ(n.File->Modified, !err.empty());
         if (err.empty()) return;
         EXPECT_EQ(err, VDSMsg::FileReplaced);
         SaveCopy(*n.File, Rescue);
       },
       newAlbum},
      {"Save As over an album", [&] { CopyFile(Dir.File("other.zvf"), Work); },
       [&](std::size_t K, TOther Kind) {
         TOpenAlbum a(Original, Dir.File(""));
         const std::string err = SaveWithOtherAt(K, Kind, [&] { SaveCopy(*a.Album.File, Work); });
         if (err.empty()) return;
         EXPECT_EQ(err, VDSMsg::FileReplaced);
         SaveCopy(*a.Album.File, Rescue);
       },
       source},
  };
  for (const TCase& c : cases) {
    c.Before();
    c.Run(~std::size_t(0), TOther::Cut);
    const std::vector<TFileOpKind> ops = Seen;
    ASSERT_GE(ops.size(), 2u) << c.Name;
    ASSERT_EQ(ops[ops.size() - 2], TFileOpKind::Rename) << c.Name;
    ASSERT_EQ(ops.back(), TFileOpKind::SyncFolder) << c.Name;
    for (std::size_t k = 0; k < ops.size(); ++k)
      for (const TOtherCase& o : kOthers) {
        SCOPED_TRACE(std::string(c.Name) + ", " + o.Name + " at file operation " + std::to_string(k + 1) + " of " +
                     std::to_string(ops.size()));
        c.Before();
        std::filesystem::remove(Rescue);
        c.Run(k, o.Kind);
        if (ops[k] != TFileOpKind::SyncFolder) {
          EXPECT_FALSE(std::filesystem::exists(Rescue));  // the save succeeded
          EXPECT_EQ(Describe(Work), c.Saved);
          continue;
        }
        EXPECT_EQ(Describe(Rescue), c.Saved);
        if (o.Kind == TOther::Deleted) {
          EXPECT_FALSE(std::filesystem::exists(Work));
        } else {
          // Left as the other program left it: nothing removed or written by name afterwards.
          EXPECT_TRUE(std::filesystem::exists(Work));
          if (o.Kind != TOther::Cut) { EXPECT_EQ(ReadAll(Work), OtherBytes); }
        }
      }
  }
}

// Once the store has seen another program's change, it writes nothing more into the file: a
// photo added is refused, and putting the file back as it was, with its old modification time,
// does not make Save write into it either. Save As still gives the album.
TEST_F(OtherProgramTest, AChangeSeenOnceIsNotHiddenByPuttingTheFileBack) {
  std::string expected = Outline(Original);
  expected.replace(expected.find("C Plain"), 7, "C Renamed");
  for (const TOther kind : {TOther::CopiedOver, TOther::Cut}) {
    SCOPED_TRACE(kind == TOther::Cut ? "cut" : "copied over");
    CopyFile(Original, Work);
    const std::string before = Describe(Work);
    TOpenAlbum a(Work, Dir.File(""));
    const auto bytes = ReadAll(Work);
    struct stat st {};
    ASSERT_EQ(::stat(Work.c_str(), &st), 0);
    TOtherWriter writer;
    DoOther(kind, Work, OtherBytes, writer);
    const auto changed = ReadAll(Work);
    const std::int32_t count = a.Album.Index->GetCount();
    EXPECT_EQ(ErrorOf([&] { Import(a.Album.Index, a.Root("Plain"), Dir.File("a.jpg"), "imported"); }),
              VDSMsg::FileReplaced);
    EXPECT_EQ(a.Album.Index->GetCount(), count);
    EXPECT_EQ(ReadAll(Work), changed);
    // Put back byte for byte, with its times.
    WriteAll(Work, bytes);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, Work.c_str(), times, 0), 0);
    a.Root("Plain")->SetName("Renamed");
    EXPECT_EQ(ErrorOf([&] { a.Album.File->Save(); }), VDSMsg::FileReplaced);
    EXPECT_TRUE(a.Album.File->Modified);
    EXPECT_EQ(ReadAll(Work), bytes);
    SaveCopy(*a.Album.File, Rescue);
    EXPECT_EQ(Outline(Rescue), expected);
    EXPECT_EQ(DescribeCopy(Work), before);
  }
}

// A change of the file's attributes or times alone is no other program's write: a new mode, owner
// or name, or one that leaves them as they were (a chmod to the same mode, an extended attribute,
// a touch to now or to another time) while the header and the index on disk are as they were
// left. Photos are added and the album saved.
TEST_F(OtherProgramTest, AChangeOfAttributesOrTimesAloneDoesNotStopWritingOrSaving) {
  const std::string original = Describe(Original);
  CopyFile(Original, Work);
  TOpenAlbum a(Work, Dir.File(""));
  const std::string link = Dir.File("link.zvf");
  const std::function<void()> changes[] = {
      [&] { ASSERT_EQ(::chmod(Work.c_str(), 0600), 0); },
      [&] { ASSERT_EQ(::chmod(Work.c_str(), 0600), 0); },  // the same mode: only the change time moves
      [&] { ASSERT_EQ(::link(Work.c_str(), link.c_str()), 0); },
      [&] { ASSERT_EQ(::unlink(link.c_str()), 0); },
      [&] {
        // Where the file system keeps extended attributes of users.
        if (::setxattr(Work.c_str(), "user.zorvale.test", "1", 1, 0) != 0) { ASSERT_EQ(errno, ENOTSUP); }
      },
      [&] { ASSERT_EQ(::chmod(Work.c_str(), 0644), 0); },
      [&] { ASSERT_EQ(::utimensat(AT_FDCWD, Work.c_str(), nullptr, 0), 0); },  // touch
      [&] {
        const timespec times[2] = {{1000000000, 0}, {1000000000, 5}};  // touch -d 2001-09-09
        ASSERT_EQ(::utimensat(AT_FDCWD, Work.c_str(), times, 0), 0);
      },
  };
  // Seen first by a photo's chunk being written, then by Save itself.
  TQENZVFolder* second = a.Root("Second");
  int n = 0;
  for (const bool import : {true, false})
    for (const auto& change : changes) {
      SCOPED_TRACE(n);
      change();
      if (import) Import(a.Album.Index, a.Root("Plain"), Dir.File(n % 2 ? "a.jpg" : "b.jpg"), "imported");
      second->SetName("Second " + std::to_string(n++));
      a.Album.File->Save();
      EXPECT_FALSE(a.Album.File->Modified);
    }
  const std::string saved = DescribeCopy(Work);
  EXPECT_EQ(saved.find("unreadable"), std::string::npos) << saved;
  EXPECT_NE(saved.find("C Second " + std::to_string(n - 1)), std::string::npos) << saved;
  // A photo added after each change.
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n') - std::count(original.begin(), original.end(), '\n'),
            static_cast<std::ptrdiff_t>(std::size(changes)));
}

// The moment between the store's check of the file and its change: the store's writes, cuts and
// syncs pass through these, and a test can run something just before the next one.
namespace {

std::atomic<bool> gArmed{false};
std::function<void()> gBeforeChange;

void ArmBeforeChange(std::function<void()> Work) {
  gBeforeChange = std::move(Work);
  gArmed = true;
}

void RunBeforeChange() {
  if (!gArmed.exchange(false)) return;
  std::exchange(gBeforeChange, nullptr)();
}

template <typename F>
F* Real(const char* Name) {
  return reinterpret_cast<F*>(::dlsym(RTLD_NEXT, Name));
}

}  // namespace

extern "C" ssize_t pwrite(int Fd, const void* Buf, size_t N, off_t Offset) {
  static auto* real = Real<ssize_t(int, const void*, size_t, off_t)>("pwrite");
  RunBeforeChange();
  return real(Fd, Buf, N, Offset);
}

extern "C" int ftruncate(int Fd, off_t Length) noexcept {
  static auto* real = Real<int(int, off_t)>("ftruncate");
  RunBeforeChange();
  return real(Fd, Length);
}

extern "C" int fdatasync(int Fd) {
  static auto* real = Real<int(int)>("fdatasync");
  RunBeforeChange();
  return real(Fd);
}

// Another program copies another album over the open one, or cuts it, in the moment between a
// save's check of the file and one of its changes (each write, sync and cut of a save that writes
// its index twice): where the system grants the album a lease, the other program waits until the
// save has let go, and the save is reported failed; the file is then as the other program left
// it, and Save As makes the album whole. A program that only reads the file is let in, and the
// save goes on.
TEST_F(OtherProgramTest, AChangeBetweenASavesCheckAndItsChangeWaitsAndFailsTheSave) {
  if (!LeasesGranted(Dir.File(""))) GTEST_SKIP() << "the file system grants no leases";
  auto change = [](TOpenAlbum& A) {
    A.Album.Index->Delete(A.Root("Plain")->Child(1));
    A.Album.Index->Delete(A.Root("Plain")->Child(0));
  };
  CopyFile(Original, Work);
  std::vector<TFileOpKind> ops;
  {
    TOpenAlbum a(Work, Dir.File(""));
    change(a);
    ops = OpsOf([&] { a.Album.File->Save(); });
  }
  ASSERT_EQ(ops.size(), 9u);
  const std::string after = Describe(Work);
  int ok = 0;
  for (std::size_t k = 0; k < ops.size(); ++k)
    for (const TOther kind : {TOther::CopiedOver, TOther::Cut, TOther::Read}) {
      SCOPED_TRACE(std::string(kind == TOther::Cut ? "cut" : kind == TOther::Read ? "read" : "copied over") +
                   " before file operation " + std::to_string(k + 1));
      CopyFile(Original, Work);
      TOpenAlbum a(Work, Dir.File(""));
      change(a);
      TOtherWriter writer;
      std::size_t n = 0;
      std::string err;
      {
        THookScope hook([&](const TFileOp&) -> std::int64_t {
          if (n++ == k) ArmBeforeChange([&] { writer.Start(kind, Work, OtherBytes); });
          return -1;
        });
        err = ErrorOf([&] { a.Album.File->Save(); });
      }
      EXPECT_FALSE(gArmed.exchange(false));
      writer.Finish();
      if (kind == TOther::Read) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(DescribeCopy(Work), after);
        continue;
      }
      ok += err.empty();
      EXPECT_EQ(err, VDSMsg::FileReplaced);
      EXPECT_TRUE(a.Album.File->Modified);
      const auto left = ReadAll(Work);
      if (kind == TOther::CopiedOver) {
        EXPECT_EQ(left, OtherBytes);
      } else {
        EXPECT_EQ(static_cast<std::int64_t>(left.size()), writer.CutTo);
      }
      SaveCopy(*a.Album.File, Rescue);
      EXPECT_TRUE(AllButLostPictures(Describe(Rescue), after));
    }
  std::printf("Save said OK %d times in %zu\n", ok, 2 * ops.size());
}

// The same for a photo's picture written between saves: the other program waits until the
// picture is written, and from then on nothing more is written into the file: the next import
// and Save fail as above, and the file is left as the other program left it.
TEST_F(OtherProgramTest, AChangeBetweenTheCheckAndTheWriteOfAPictureWaitsAndStopsLaterWrites) {
  if (!LeasesGranted(Dir.File(""))) GTEST_SKIP() << "the file system grants no leases";
  CopyFile(Original, Work);
  TOpenAlbum a(Work, Dir.File(""));
  const std::int32_t count = a.Album.Index->GetCount();
  TOtherWriter writer;
  bool armed = false;
  {
    THookScope hook([&](const TFileOp& Op) -> std::int64_t {
      if (Op.Kind == TFileOpKind::Write && !std::exchange(armed, true))
        ArmBeforeChange([&] { writer.Start(TOther::CopiedOver, Work, OtherBytes); });
      return -1;
    });
    Import(a.Album.Index, a.Root("Plain"), Dir.File("a.jpg"), "imported");
  }
  EXPECT_FALSE(gArmed.exchange(false));
  writer.Finish();
  EXPECT_EQ(ReadAll(Work), OtherBytes);
  EXPECT_EQ(ErrorOf([&] { Import(a.Album.Index, a.Root("Plain"), Dir.File("b.jpg"), "second"); }), VDSMsg::FileReplaced);
  EXPECT_EQ(a.Album.Index->GetCount(), count + 1);
  EXPECT_EQ(ErrorOf([&] { a.Album.File->Save(); }), VDSMsg::FileReplaced);
  EXPECT_EQ(ReadAll(Work), OtherBytes);
}

namespace {

// What a second copy of the program does with the album that the first holds.
enum class TSecond { Opens, SavesOver };

// A second copy of the program, in a process of its own, forked before the test's work: at each
// Ask it opens the album under Name as the program does (and lets it go again), or saves a new
// album over it as Save As does, and answers with the error that it met ("" for none).
struct TSecondCopy {
  pid_t Pid = -1;
  int To = -1, From = -1;
  explicit TSecondCopy(const std::string& Name) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    Pid = ::fork();
    if (Pid == 0) {
      ::close(to[1]);
      ::close(from[0]);
      for (char what; ::read(to[0], &what, 1) == 1;) {
        std::string said = ErrorOf([&] {
          TTestAlbum a;
          if (what == 'o') {
            a.File->Open(Name);
          } else {
            a.File->NewFile(Name);
            a.Folder("Second copy's");
            a.File->Save();
          }
        });
        said += '\n';
        if (::write(from[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(1);
      }
      _exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    To = to[1];
    From = from[0];
    if (Pid < 0) ADD_FAILURE() << "no child process";
  }
  std::string Ask(TSecond What) {
    const char what = What == TSecond::Opens ? 'o' : 's';
    std::string said;
    if (::write(To, &what, 1) != 1) return "no answer";
    for (char c; ::read(From, &c, 1) == 1 && c != '\n';) said += c;
    return said;
  }
  ~TSecondCopy() {
    ::close(To);
    int status = 0;
    if (Pid > 0) { EXPECT_EQ(::waitpid(Pid, &status, 0), Pid); }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(From);
  }
};

}  // namespace

// A second copy of the program opens the album, or saves another album over it, while the first
// holds it at any one file operation of a change and its save: a picture imported, a password
// change's rewrite, a category copied in from another album, a save. The second is told that the
// album is in use, without waiting for the first; the first's work goes on and its save succeeds
// (held by its lease, where the system grants one, until the second came); the album reopens
// whole, and opens in the second once the first has let it go.
TEST_F(FaultTest, ASecondCopyOfTheProgramIsToldTheAlbumIsInUseAndTheWorkGoesOn) {
  const bool granted = LeasesGranted(Dir.File(""));
  TSecondCopy second(Work);
  const std::string inUse = "无法打开文件“" + Work + "”：文件正被其他程序使用";
  std::vector<TScenario> scenarios(std::begin(kScenarios), std::end(kScenarios));
  scenarios.push_back({"category copied in", [](TOpenAlbum& A) {
                         TTestAlbum source;
                         source.File->Open(A.Dir + "/original.zvf");
                         EXPECT_GT(A.Album.File->CopyNodeFrom(source.Root(0)), 0);
                       }});
  scenarios.push_back({"saved", [](TOpenAlbum& A) { A.Root("Second")->SetName("Renamed"); }});
  // Between saves, held by the lock alone.
  CopyFile(Original, Work);
  {
    TOpenAlbum idle(Work, Dir.File(""));
    EXPECT_EQ(second.Ask(TSecond::Opens), inUse);
    EXPECT_EQ(second.Ask(TSecond::SavesOver), inUse);
  }
  for (const TScenario& s : scenarios) {
    const std::string after = OldAndNew(s).second;
    const int ops = CountOps(s);
    int unleased = 0;
    for (int k = 0; k < ops; ++k)
      for (const TSecond what : {TSecond::Opens, TSecond::SavesOver}) {
        SCOPED_TRACE(std::string(s.Name) + (what == TSecond::Opens ? ", opened" : ", saved over") +
                     " at file operation " + std::to_string(k + 1) + " of " + std::to_string(ops));
        CopyFile(Original, Work);
        std::string said = "not asked";
        {
          TOpenAlbum a(Work, Dir.File(""));
          int n = 0;
          THookScope hook([&](const TFileOp&) -> std::int64_t {
            if (n++ != k) return -1;
            unleased += LeaseOn(Work) != F_WRLCK;
            said = second.Ask(what);
            return -1;
          });
          EXPECT_EQ(ErrorOf([&] {
                      s.Change(a);
                      a.Album.File->Save();
                    }),
                    "");
          EXPECT_FALSE(a.Album.File->Modified);
        }
        EXPECT_EQ(said, inUse);
        EXPECT_EQ(Describe(Work), after);
      }
    if (granted) { EXPECT_EQ(unleased, 0) << s.Name; }
  }
  // Nothing of the second copy's saves is left beside the album.
  for (const auto& e : std::filesystem::directory_iterator(Dir.File("")))
    EXPECT_EQ(e.path().filename().string().find("~zvsave."), std::string::npos) << e.path();
  EXPECT_EQ(second.Ask(TSecond::Opens), "");
}
