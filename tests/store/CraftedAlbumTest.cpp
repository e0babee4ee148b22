// Albums made the way an attacker or a damaged disk makes them: each is refused as damaged, in
// little time and memory, and never makes the album file grow.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <unistd.h>

#include "AlbumFixture.h"
#include "DeflateTestUtil.h"
#include "store/Crc1632.h"
#include "tests/LibJpegEncode.h"

namespace {

// -------------------------------------------------------------------------------------------
// Measuring: how far the peak resident memory rose while F ran (-1 when the kernel cannot reset
// the peak), and how long it took.

std::int64_t PeakResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return -1;
}

struct TCost {
  std::int64_t Memory = -1;
  double Seconds = 0;
};

TCost CostOf(const std::function<void()>& F) {
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5" << std::flush;
  const bool canReset = static_cast<bool>(reset);
  const std::int64_t before = PeakResident();
  const auto start = std::chrono::steady_clock::now();
  F();
  TCost cost;
  cost.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Under ThreadSanitizer the resident memory holds its shadow of every byte touched as well:
  // the peak says nothing about the program's own memory there.
#if !defined(__SANITIZE_THREAD__)
  if (canReset && before >= 0) cost.Memory = PeakResident() - before;
#else
  (void)canReset;
  (void)before;
#endif
  return cost;
}

// What every refusal is held to: well under 100 MB. The time limit is only a safety net against
// a hang; the real figures are far below it.
void ExpectCheap(const TCost& Cost, const std::string& What) {
  if (Cost.Memory >= 0) {
    EXPECT_LT(Cost.Memory, 100ll << 20) << What;
  }
  EXPECT_LT(Cost.Seconds, 30.0) << What;
}

// -------------------------------------------------------------------------------------------
// Crafted pieces.

std::vector<std::uint8_t> RandomBytes(std::size_t N) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> v(N);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// A zlib stream that really inflates to Size zero bytes, at 13 bits for every 258 of them: one
// block of fixed codes, a literal zero, then back-references of length 258 at distance 1.
std::vector<std::uint8_t> ZerosStream(std::uint64_t Size) {
  std::vector<std::uint8_t> out{0x78, 0x01};
  std::uint64_t acc = 0;
  unsigned n = 0;
  auto put = [&](std::uint32_t V, unsigned Len) {  // least significant bit first
    acc |= std::uint64_t(V) << n;
    for (n += Len; n >= 8; n -= 8, acc >>= 8) out.push_back(static_cast<std::uint8_t>(acc));
  };
  auto code = [&](std::uint32_t C, unsigned Len) {  // Huffman codes go most significant bit first
    std::uint32_t r = 0;
    for (unsigned i = 0; i < Len; ++i) r |= ((C >> i) & 1) << (Len - 1 - i);
    put(r, Len);
  };
  put(1, 1);  // final block
  put(1, 2);  // fixed codes
  code(0x30, 8);  // the literal 0
  std::uint64_t left = Size - 1;
  for (; left >= 258; left -= 258) {
    code(0xC5, 8);  // length 258
    code(0, 5);     // distance 1
  }
  for (; left > 0; --left) code(0x30, 8);
  code(0, 7);  // end of block
  if (n) put(0, 8 - n);
  const std::uint32_t adler = static_cast<std::uint32_t>(Size % 65521) << 16 | 1;
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(adler >> s));
  return out;
}

// A progressive JPEG of a small picture whose last scan is repeated Repeats more times.
std::vector<std::uint8_t> ManyScansJpeg(int Size, int Repeats) {
  QImage img(Size, Size, QImage::Format_RGB888);
  for (int y = 0; y < Size; ++y)
    for (int x = 0; x < Size; ++x) img.setPixelColor(x, y, QColor(x * 13 % 256, y * 7 % 256, (x + y) % 256));
  const std::vector<std::uint8_t> jpeg = LibJpegEncode(
      JCS_RGB, 3, Size, Size,
      [&](int y, std::uint8_t* row) { std::memcpy(row, img.constScanLine(y), static_cast<std::size_t>(Size) * 3); },
      [](jpeg_compress_struct& c) {
        jpeg_set_quality(&c, 75, TRUE);  // libjpeg's default
        jpeg_simple_progression(&c);
      });
  // The last scan runs from its SOS marker to the EOI marker that ends the file.
  std::size_t sos = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) sos = i;
  const std::vector<std::uint8_t> scan(jpeg.begin() + static_cast<std::ptrdiff_t>(sos), jpeg.end() - 2);
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.end() - 2);
  for (int r = 0; r < Repeats; ++r) out.insert(out.end(), scan.begin(), scan.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

std::vector<std::uint8_t> BaselineJpeg(int W, int H) {
  QImage img(W, H, QImage::Format_RGB888);
  img.fill(Qt::darkCyan);
  std::vector<std::uint8_t> jpeg;
  EncodeJpeg(img, 50, jpeg);
  return jpeg;
}

// The thumbnail stream of a picture: the note, then the JPEG.
void SetThumbnailBytes(TQENZVPhoto& Photo, const std::vector<std::uint8_t>& Jpeg) {
  Photo.Thumbnail().Clear();
  WriteStreamString(Photo.Thumbnail(), "note");
  Photo.Thumbnail().WriteBuffer(Jpeg.data(), static_cast<std::int64_t>(Jpeg.size()));
  Photo.Thumbnail().SetPosition(0);
  Photo.ThumbPlain = true;
  Photo.Changed();
}

// An album of one category with a good photo and, second, the photo under test; the good
// photo's chunk comes first in the file.
struct TCrafted {
  TTempDir Dir;
  std::string Name = Dir.File("crafted.zvf");
  std::vector<std::uint8_t> Good = Bytes(3000, 1);

  // Builds and saves the album; Craft prepares the second photo.
  void Make(const std::function<void(TTestAlbum&, TQENZVPhoto&)>& Craft) {
    TTestAlbum a(Name);
    auto* f = a.Folder("f");
    a.Photo(f, "good", Good);
    auto* p = a.Photo(f, "crafted", Bytes(2000, 2));
    Craft(a, *p);
    a.File->Save();
  }
  // Rewrites the chunk position and size of the record that names Pos with Size.
  void PatchRecord(std::uint32_t Pos, std::uint32_t Size, std::uint32_t NewPos, std::uint32_t NewSize) {
    auto bytes = ReadAll(Name);
    std::uint8_t want[8], put[8];
    PutLE32(want, Pos);
    PutLE32(want + 4, Size);
    PutLE32(put, NewPos);
    PutLE32(put + 4, NewSize);
    const std::uint32_t dataEnd = GetLE32(bytes.data() + 8);
    auto at = std::search(bytes.begin() + dataEnd, bytes.end(), want, want + 8);
    ASSERT_NE(at, bytes.end());
    std::copy(put, put + 8, at);
    WriteAll(Name, bytes);
  }
};

TQENZVPhoto* PhotoNamed(TTestAlbum& A, const std::string& Title) {
  for (std::int32_t i = 0; i < A.Index->GetCount(); ++i)
    if (auto* p = dynamic_cast<TQENZVPhoto*>(A.Index->GetItem(i)); p && p->Title == Title) return p;
  return nullptr;
}

std::string ShowError(TQENZVPhoto& Photo, const std::string& Out) {
  return ErrorOf([&] { ExportPhotoToFile(Photo, Out, nullptr, nullptr); });
}

}  // namespace

// -------------------------------------------------------------------------------------------

TEST(CraftedAlbum, ThumbnailsWithTooManyScansOrBeyondTheirBoxAreRefused) {
  struct TCase {
    const char* What;
    std::vector<std::uint8_t> Jpeg;
    bool Shown;
  } cases[] = {
      {"the thumbnail this program writes", BaselineJpeg(100, 100), true},
      {"a progressive thumbnail with a few scans", ManyScansJpeg(16, 0), true},
      {"a thumbnail of 1000 scans", ManyScansJpeg(16, 1000), false},
      {"a thumbnail wider than its box", BaselineJpeg(101, 100), false},
      {"a thumbnail of 2048 x 2048", BaselineJpeg(2048, 2048), false},
  };
  for (const auto& c : cases) {
    TCrafted album;
    album.Make([&](TTestAlbum&, TQENZVPhoto& P) { SetThumbnailBytes(P, c.Jpeg); });
    TTestAlbum opened;
    opened.File->Open(album.Name);
    TQENZVPhoto* p = PhotoNamed(opened, "crafted");
    ASSERT_NE(p, nullptr);
    std::string note;
    QImage thumb;
    bool shown = false;
    ExpectCheap(CostOf([&] { shown = GetThumbnail(*p, note, &thumb); }), c.What);
    EXPECT_EQ(shown, c.Shown) << c.What;
    if (c.Shown) {
      EXPECT_FALSE(thumb.isNull()) << c.What;
    }
  }
}

// Photos of large pictures whose thumbnail stream holds a note only, as an old album or one made
// elsewhere may have them, read from the album file: however often the thumbnails are drawn,
// each picture is decoded once, and a picture that does not decode is tried once.
TEST(CraftedAlbum, LargePicturesWithoutAThumbnailPictureAreDecodedOncePerPhoto) {
  TTempDir dir;
  const std::string name = dir.File("large.zvf");
  constexpr int kLarge = 4;
  {
    TTestAlbum a(name);
    auto* f = a.Folder("f");
    QImage picture(2048, 1536, QImage::Format_RGB888);
    picture.fill(QColor(0, 128, 128));
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(EncodeJpeg(picture, 90, jpeg));
    for (int i = 0; i < kLarge; ++i) ASSERT_TRUE(SetThumbnail(*a.Photo(f, "large " + std::to_string(i), jpeg), "", nullptr));
    ASSERT_TRUE(SetThumbnail(*a.Photo(f, "damaged", RandomBytes(5000)), "", nullptr));
    a.File->Save();
  }
  TTestAlbum opened;
  opened.File->Open(name);
  std::map<std::string, int> decoded;
  SetPhotoImageLoader([&](TQENZVPhoto& P, QImage& Img) {
    ++decoded[P.Title];
    TVDSChunk c(0, nullptr, false);
    opened.File->ReadChunk(P.GetChunkPos(), c);
    if (!DecodeJpeg(c.Payload()->Memory(), static_cast<std::size_t>(c.Payload()->GetSize()), Img, 8192, 8192))
      throw EQENZV("无法读取此图片！");
  });
  for (int paint = 0; paint < 5; ++paint)
    for (TVDSIndexTreeNode* node : opened.Root(0)->Children()) {
      auto* p = dynamic_cast<TQENZVPhoto*>(node);
      ASSERT_NE(p, nullptr);
      std::string note;
      QImage thumb;
      const bool shown = GetThumbnail(*p, note, &thumb);
      EXPECT_EQ(shown, p->Title != "damaged") << p->Title;
      if (!shown) continue;
      // 4:3, scaled into the box: a white band above and below.
      EXPECT_EQ(thumb.pixelColor(50, 5), QColor(Qt::white)) << p->Title;
      const QColor middle = thumb.pixelColor(50, 50);
      EXPECT_LT(qAbs(middle.green() - 128) + qAbs(middle.blue() - 128) + middle.red(), 12) << p->Title;
    }
  EXPECT_EQ(decoded.size(), std::size_t(kLarge + 1));
  for (const auto& [title, times] : decoded) EXPECT_EQ(times, 1) << title;
  SetPhotoImageLoader(nullptr);
}

TEST(CraftedAlbum, CompressedChunksAreInflatedOnlyAsFarAsAPictureCanNeed) {
  // A stream that really inflates past what any picture needs is refused before it is inflated.
  const std::uint64_t over = TVDSChunk::MaxPayload() + 1;
  ASSERT_LE(over, 0xFFFFFFFFull);
  {
    TMemoryStream small = HandMadeChunk(ZerosStream(1u << 20), 1u << 20, nullptr);
    TVDSChunk chunk(0, nullptr, false);
    chunk.LoadFromStream(small);
    ASSERT_EQ(chunk.Payload()->GetSize(), 1 << 20) << "the crafted stream is a good one";
    EXPECT_EQ(chunk.Payload()->Memory()[12345], 0);
  }
  TMemoryStream huge = HandMadeChunk(ZerosStream(over), static_cast<std::uint32_t>(over), nullptr);
  std::string error;
  ExpectCheap(CostOf([&] {
                TVDSChunk chunk(0, nullptr, false);
                error = ErrorOf([&] { chunk.LoadFromStream(huge); });
              }),
              "a stream of more than a picture's worth");
  EXPECT_EQ(error, VDSMsg::DataDamaged);
}

TEST(CraftedAlbum, PhotosWithDamagedChunksAreRefusedWithoutTakingTheClaimedMemory) {
  // Each claims far more than its stream yields; the memory is never taken for it.
  const std::uint32_t claim = 200u << 20;
  ASSERT_LT(claim, TVDSChunk::MaxPayload());
  struct TCase {
    const char* What;
    std::vector<std::uint8_t> Stream;
    std::uint32_t Claim;
  } cases[] = {
      {"stored blocks that end early", ZlibDeflate(RandomBytes(200u << 10), 0, Z_DEFAULT_STRATEGY), claim},
      {"a claim over the limit", ZlibDeflate(RandomBytes(300u << 10), 0, Z_DEFAULT_STRATEGY), 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    TCrafted album;
    album.Make([&](TTestAlbum& A, TQENZVPhoto& P) {
      TMemoryStream chunk = HandMadeChunk(c.Stream, c.Claim, nullptr);
      const std::uint32_t pos = A.File->PlaceChunk(static_cast<std::uint32_t>(chunk.GetSize()));
      A.File->WriteChunk(pos, chunk);
      P.SetChunkPos(pos);
    });
    TTestAlbum opened;
    opened.File->Open(album.Name);
    std::string error;
    ExpectCheap(CostOf([&] { error = ShowError(*PhotoNamed(opened, "crafted"), album.Dir.File("out")); }), c.What);
    EXPECT_EQ(error, VDSMsg::DataDamaged) << c.What;
    EXPECT_EQ(opened.Read(PhotoNamed(opened, "good")), album.Good);
  }
}

TEST(CraftedAlbum, RecordsNamingChunksPastTheDataAreDamagedAndNeverGrowTheFile) {
  struct TCase {
    const char* What;
    bool KeepPos;  // the record keeps its real position, only the size is crafted
    std::uint32_t Pos, Size;
  } cases[] = {
      {"a chunk far beyond the end", false, 0xFFFFFF00u, 0xF0u},
      {"a chunk of 4 GiB", true, 0, 0xFFFFFFF0u},
      {"a chunk inside the index", false, 0, 64},
  };
  for (const auto& c : cases) {
    TCrafted album;
    std::uint32_t pos = 0, size = 0, dataEnd = 0;
    album.Make([&](TTestAlbum& A, TQENZVPhoto& P) {
      pos = P.GetChunkPos();
      size = A.File->GetChunkSize(pos);
      dataEnd = A.File->Header()->DataEnd();
    });
    const std::uint32_t newPos = c.KeepPos ? pos : c.Pos ? c.Pos : dataEnd + 4;
    album.PatchRecord(pos, size, newPos, c.Size);
    const auto before = std::filesystem::file_size(album.Name);

    // Shown and verified as damaged; an edit and a save put the new chunk into the file's
    // data, never past what it held.
    {
      TTestAlbum opened;
      ExpectCheap(CostOf([&] { opened.File->Open(album.Name); }), c.What);
      TQENZVPhoto* bad = PhotoNamed(opened, "crafted");
      ASSERT_NE(bad, nullptr) << c.What;
      EXPECT_TRUE(bad->ChunkDamaged()) << c.What;
      EXPECT_EQ(bad->GetChunkPos(), 0u) << c.What << ": counted by the verify as a photo without data";
      EXPECT_EQ(ShowError(*bad, album.Dir.File("out")), VDSMsg::DataDamaged) << c.What;
      EXPECT_EQ(opened.Read(PhotoNamed(opened, "good")), album.Good) << c.What;
      opened.Photo(opened.Root(0), "new", Bytes(500, 9));
      opened.File->Save();
      EXPECT_LT(std::filesystem::file_size(album.Name), before + 2000) << c.What;
    }
    // Saved as a photo without data: the crafted record can never come to name a chunk.
    const auto bytes = ReadAll(album.Name);
    std::uint8_t rec[8];
    PutLE32(rec, newPos);
    PutLE32(rec + 4, c.Size);
    EXPECT_EQ(std::search(bytes.begin() + GetLE32(bytes.data() + 8), bytes.end(), rec, rec + 8), bytes.end()) << c.What;
    TTestAlbum again;
    again.File->Open(album.Name);
    EXPECT_EQ(PhotoNamed(again, "crafted")->GetChunkPos(), 0u) << c.What;
    EXPECT_EQ(again.Read(PhotoNamed(again, "good")), album.Good) << c.What;
    EXPECT_EQ(again.Read(PhotoNamed(again, "new")), Bytes(500, 9)) << c.What;
  }
}

namespace {

// The first Size bytes of a file (a crafted file may be far too large to read whole).
std::vector<std::uint8_t> Head(const std::string& Name, std::size_t Size) {
  std::ifstream f(Name, std::ios::binary);
  std::vector<std::uint8_t> v(Size);
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(Size));
  v.resize(static_cast<std::size_t>(f.gcount()));
  return v;
}

}  // namespace

// Bytes behind the index (what a save whose cut failed leaves, or a crafted tail) are not the
// album's: they are never read. A thumbnail stream longer than any thumbnail, or a file larger
// than any album, is damage. Each case costs little, and a refused file is left as it was.
TEST(CraftedAlbum, TailsAndThumbnailsThatRunToTheEndOfAHugeFileAreNeverRead) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  const std::vector<std::uint8_t> mark = RandomBytes(64);
  struct TCase {
    const char* What;
    std::uint64_t FileSize;
    bool ThumbToEnd;  // the crafted photo's thumbnail stream is made to run to the file's end
    const char* Error;  // nullptr: opens
  } cases[] = {
      {"a sparse tail of 1 GiB", kGiB, false, nullptr},
      {"a sparse tail of 8 GiB", 8 * kGiB, false, VDSMsg::FileDamaged},
      {"a thumbnail to the end of a 1 GiB file", kGiB, true, VDSMsg::IndexDamaged},
  };
  for (const auto& c : cases) {
    TCrafted album;
    album.Make([&](TTestAlbum&, TQENZVPhoto& P) { SetThumbnailBytes(P, mark); });
    auto head = ReadAll(album.Name);
    const std::size_t indexEnd = head.size();
    if (c.ThumbToEnd) {
      // The record's length field comes right before the stream (note "note", then the mark);
      // the category's sub-category count (2 bytes) is all that follows the stream.
      const auto at = std::search(head.begin() + GetLE32(head.data() + 8), head.end(), mark.begin(), mark.end()) - head.begin();
      const std::size_t thumb = static_cast<std::size_t>(at) - 6;
      PutLE32(head.data() + thumb - 4, static_cast<std::uint32_t>(c.FileSize - thumb - 2));
      head.resize(head.size() - 2);  // the count moves to the file's last two bytes: zeros
      WriteAll(album.Name, head);
    }
    std::filesystem::resize_file(album.Name, c.FileSize);

    TTestAlbum opened;
    std::string error;
    ExpectCheap(CostOf([&] { error = ErrorOf([&] { opened.File->Open(album.Name); }); }), c.What);
    if (c.Error) {
      EXPECT_EQ(error, c.Error) << c.What;
      EXPECT_EQ(std::filesystem::file_size(album.Name), c.FileSize) << c.What;
      EXPECT_EQ(Head(album.Name, head.size()), head) << c.What;
      continue;
    }
    ASSERT_EQ(error, "") << c.What;
    TQENZVPhoto* p = PhotoNamed(opened, "crafted");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ThumbnailBytes().size(), 6 + mark.size()) << c.What;
    EXPECT_EQ(opened.Read(PhotoNamed(opened, "good")), album.Good) << c.What;
    // The next save puts its index behind the chunks and cuts the tail off.
    opened.Photo(opened.Root(0), "new", Bytes(500, 9));
    ExpectCheap(CostOf([&] { opened.File->Save(); }), c.What);
    EXPECT_LT(std::filesystem::file_size(album.Name), indexEnd + 2000) << c.What;
    const auto thumb = p->ThumbnailBytes();
    opened.File->Clear();
    TTestAlbum again;
    again.File->Open(album.Name);
    EXPECT_EQ(again.Read(PhotoNamed(again, "new")), Bytes(500, 9)) << c.What;
    EXPECT_EQ(PhotoNamed(again, "crafted")->ThumbnailBytes(), thumb) << c.What;
  }
}

// An album file of the largest size a file can have (where the file system allows it: tmpfs) is
// refused, without arithmetic on its size running over.
TEST(CraftedAlbum, AnAlbumOfTheLargestFileSizeIsRefused) {
  const std::filesystem::path shm = "/dev/shm";
  if (!std::filesystem::is_directory(shm)) GTEST_SKIP() << "no tmpfs at /dev/shm";
  TCrafted album;
  album.Make([](TTestAlbum&, TQENZVPhoto&) {});
  const std::string name = (shm / ("zv-crafted-" + std::to_string(::getpid()) + ".zvf")).string();
  std::filesystem::copy_file(album.Name, name, std::filesystem::copy_options::overwrite_existing);
  struct TRemove {
    std::string Name;
    ~TRemove() { std::filesystem::remove(Name); }
  } remove{name};
  constexpr std::uint64_t kLargest = 0x7FFFFFFFFFFFFFFFull;
  std::error_code ec;
  std::filesystem::resize_file(name, kLargest, ec);
  if (ec) GTEST_SKIP() << "/dev/shm does not take a file of 2^63 - 1 bytes: " << ec.message();
  TTestAlbum opened;
  std::string error;
  ExpectCheap(CostOf([&] { error = ErrorOf([&] { opened.File->Open(name); }); }), "2^63 - 1 bytes");
  EXPECT_EQ(error, VDSMsg::FileDamaged);
  EXPECT_EQ(std::filesystem::file_size(name), kLargest);
}
