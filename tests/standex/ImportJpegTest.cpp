// Adding JPEG photos through the library's JPEG format, loaded from the plug-in folder as the
// program loads it: the decoded picture is exactly libjpeg's default decoding, the chunk holds the
// file's exact bytes, and the thumbnail is the one drawn from that picture, for pictures of odd
// sizes and around the thumbnail's size, in the usual kinds of JPEG. A photo without a thumbnail
// picture of its own has its thumbnail drawn from a reduced decoding of its large picture.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <jpeglib.h>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "StandexTestUtil.h"
#include "tests/LibJpegEncode.h"
#include "plugins/Zvpluginsu.h"
#include "store/ZVDataU.h"

namespace {

enum TKind { kYcc420, kYcc444, kYcc422Progressive, kGray };

// A picture with gradients and noise, so that every part of the decoder has work.
QImage Picture(int W, int H) {
  QImage img(W, H, QImage::Format_RGB32);
  std::mt19937 rng(static_cast<unsigned>(W * 7919 + H));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int n = static_cast<int>(rng() % 24);
      img.setPixel(x, y, qRgb((x * 255 / W + n) & 255, (y * 255 / H + 2 * n) & 255, ((x + y) * 97 + n) & 255));
    }
  return img;
}

std::vector<std::uint8_t> Encode(const QImage& Img, TKind Kind) {
  const bool gray = Kind == kGray;
  return LibJpegEncode(
      gray ? JCS_GRAYSCALE : JCS_RGB, gray ? 1 : 3, Img.width(), Img.height(),
      [&](int y, std::uint8_t* row) {
        for (int x = 0; x < Img.width(); ++x) {
          const QRgb p = Img.pixel(x, y);
          if (gray) {
            row[x] = static_cast<std::uint8_t>(qGray(p));
          } else {
            row[x * 3] = static_cast<std::uint8_t>(qRed(p));
            row[x * 3 + 1] = static_cast<std::uint8_t>(qGreen(p));
            row[x * 3 + 2] = static_cast<std::uint8_t>(qBlue(p));
          }
        }
      },
      [&](jpeg_compress_struct& cinfo) {
        if (Kind == kYcc444) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
        if (Kind == kYcc422Progressive) {
          cinfo.comp_info[0].v_samp_factor = 1;
          jpeg_simple_progression(&cinfo);
        }
      });
}

// libjpeg's default decoding (full size, full colour, its default DCT and upsampling), one RGB
// row at a time.
QImage Reference(const std::vector<std::uint8_t>& File) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, File.data(), static_cast<unsigned long>(File.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  QImage img(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), QImage::Format_RGB32);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(cinfo.output_width) * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&cinfo, &r, 1);
    for (int x = 0; x < img.width(); ++x) {
      const std::size_t i = static_cast<std::size_t>(x) * 3;
      img.setPixel(x, y, qRgb(row[i], row[i + 1], row[i + 2]));
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return img;
}

// A new album, saved, with one category "F" to import photos into.
struct TOneCategoryAlbum {
  TQENZVIndex* Index = new TQENZVIndex;
  TVDSFile Album{new TVDSHeaderBase, Index};
  TQENZVFolder* Folder = nullptr;
  explicit TOneCategoryAlbum(const std::string& Name) {
    Album.NewFile(Name);
    Folder = new TQENZVFolder(Index, nullptr);
    Folder->SetName("F");
    Index->Add(Folder);
    Album.Save();
  }
  // A photo named Title whose picture is the file Bytes in a chunk of its own, with no thumbnail
  // yet.
  TQENZVPhoto* PhotoOf(const std::vector<std::uint8_t>& Bytes, const std::string& Title = "") {
    auto* photo = new TQENZVPhoto(Folder);
    photo->FileName = "p.jpg";
    photo->Title = Title;
    photo->ThumbPlain = true;
    TVDSChunk chunk(static_cast<std::uint32_t>(Bytes.size()), nullptr, false);
    std::copy(Bytes.begin(), Bytes.end(), chunk.Payload()->Memory());
    photo->SetChunkPos(Album.AddChunk(chunk, 0));
    Index->Add(photo);
    return photo;
  }
};

struct ImportJpegTest : ::testing::Test {
  static void SetUpTestSuite() {
    standex_test::ConfigDir();
    static int argc = 1;
    static char name[] = "ImportJpegTest";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(argc, argv);
    GetPIManager()->LoadPlugIns(ZV_PLUGIN_DIR "/");
  }
  void SetUp() override {
    ASSERT_EQ(GetPIManager()->FindFormatByExt(".jpg")->GetDescription().empty(), false);
    ASSERT_NE(GetPIManager()->FindFormatByExt(".jpg")->GetExtensions(), "") << "no JPEG format in " ZV_PLUGIN_DIR;
  }
  QTemporaryDir Dir;
  std::string File(const std::string& Name) { return (Dir.path() + "/").toStdString() + Name; }
};

const TKind kKinds[] = {kYcc420, kYcc444, kYcc422Progressive, kGray};

}  // namespace

TEST_F(ImportJpegTest, DecodedPictureIsLibjpegsDefaultDecodingAndOpaque) {
  IPlugInsFormat* format = GetPIManager()->FindFormatByExt(".jpg");
  for (const QSize size : {QSize(1, 1), QSize(7, 5), QSize(17, 333), QSize(333, 17), QSize(129, 65)})
    for (TKind kind : kKinds) {
      const std::vector<std::uint8_t> file = Encode(Picture(size.width(), size.height()), kind);
      TMemoryStream stream;
      stream.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
      QImage decoded;
      format->LoadFromStream(stream, decoded);
      const QImage want = Reference(file);
      ASSERT_EQ(decoded.size(), want.size()) << size.width() << "x" << size.height() << " kind " << kind;
      EXPECT_EQ(decoded.format(), QImage::Format_RGB32);
      for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
          ASSERT_EQ(decoded.pixel(x, y), want.pixel(x, y))
              << size.width() << "x" << size.height() << " kind " << kind << " at " << x << "," << y;
      // The stream is left as the decoder found it: read from the start, the bytes unchanged.
      EXPECT_EQ(std::vector<std::uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize()), file);
    }
}

TEST_F(ImportJpegTest, StoresTheFileAndTheThumbnailOfItsPicture) {
  TOneCategoryAlbum made(File("album.zvf"));
  struct TCase {
    int W, H;
    TKind Kind;
  } cases[] = {
      {1001, 751, kYcc420}, {101, 100, kYcc420},  {100, 101, kYcc444}, {100, 100, kYcc420},
      {99, 100, kGray},     {60, 41, kYcc444},    {1, 300, kYcc420},   {333, 17, kYcc422Progressive},
      {640, 480, kGray},    {4001, 13, kYcc420},
  };
  for (const TCase& c : cases) {
    const std::string what = std::to_string(c.W) + "x" + std::to_string(c.H) + " kind " + std::to_string(c.Kind);
    const std::vector<std::uint8_t> bytes = Encode(Picture(c.W, c.H), c.Kind);
    const std::string path = File("p.jpg");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    auto* photo = new TQENZVPhoto(made.Folder);
    TQENZVPIImportItemData item{path.c_str(), nullptr, nullptr, "a note"};
    ImportFromFile(*photo, item);
    made.Index->Add(photo);
    EXPECT_EQ(photo->Width, c.W) << what;
    EXPECT_EQ(photo->Height, c.H) << what;

    TVDSChunk chunk(0, nullptr, false);
    made.Album.ReadChunk(photo->GetChunkPos(), chunk);
    EXPECT_EQ(std::vector<std::uint8_t>(chunk.Payload()->Memory(), chunk.Payload()->Memory() + chunk.Payload()->GetSize()), bytes)
        << what;

    // The thumbnail stream: the note, then (for pictures larger than the thumbnail) the JPEG of
    // the thumbnail drawn from libjpeg's decoding of the file.
    TMemoryStream want;
    WriteStreamString(want, "a note");
    QImage thumb(TQENZVPhoto::kThumbSize, TQENZVPhoto::kThumbSize, QImage::Format_RGB888);
    if (MakeThumbnail(Reference(bytes), thumb)) {
      std::vector<std::uint8_t> jpeg;
      ASSERT_TRUE(EncodeJpeg(thumb, 50, jpeg));
      want.WriteBuffer(jpeg.data(), static_cast<std::int64_t>(jpeg.size()));
    }
    EXPECT_EQ(std::vector<std::uint8_t>(photo->Thumbnail().Memory(), photo->Thumbnail().Memory() + photo->Thumbnail().GetSize()),
              std::vector<std::uint8_t>(want.Memory(), want.Memory() + want.GetSize()))
        << what;
  }
  made.Album.Save();
}

// Photos of JPEG pictures whose thumbnail stream holds a note only: a large picture is decoded
// reduced for its thumbnail, which shows what the thumbnail of the whole picture shows; a small
// one is decoded whole and drawn centred, unscaled.
TEST_F(ImportJpegTest, ThumbnailsWithoutAPictureOfTheirOwnComeFromAReducedDecode) {
  TOneCategoryAlbum made(File("album.zvf"));
  struct TCase {
    int W, H;
    QSize Decoded;  // the picture the thumbnail is drawn from
  } cases[] = {
      {2400, 1800, {300, 225}},  // 1/8
      {1100, 4096, {138, 512}},  // 1/8, rounded up
      {9000, 500, {2250, 125}},  // 1/4: at 1/8 the height would fall below the thumbnail
      {60, 41, {60, 41}},
  };
  IPlugInsFormat* format = GetPIManager()->FindFormatByExt(".jpg");
  QSize decoded;
  SetPhotoImageLoader([&](TQENZVPhoto& P, QImage& Img) {
    LoadPhotoPreview(P, Img);
    decoded = Img.size();
  });
  for (const TCase& c : cases) {
    const std::string what = std::to_string(c.W) + "x" + std::to_string(c.H);
    QImage picture(c.W, c.H, QImage::Format_RGB32);
    for (int y = 0; y < c.H; ++y)
      for (int x = 0; x < c.W; ++x) picture.setPixel(x, y, qRgb(x * 255 / c.W, y * 255 / c.H, (x + y) * 255 / (c.W + c.H)));
    const std::vector<std::uint8_t> bytes = Encode(picture, kYcc420);
    auto* photo = made.PhotoOf(bytes);
    ASSERT_TRUE(SetThumbnail(*photo, "", nullptr));

    std::string note;
    QImage thumb;
    ASSERT_TRUE(GetThumbnail(*photo, note, &thumb)) << what;
    EXPECT_EQ(decoded, c.Decoded) << what;

    // The thumbnail of the whole picture, as it was drawn before: scaled into the box when larger,
    // else centred.
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    QImage whole;
    format->LoadFromStream(stream, whole);
    QImage want(TQENZVPhoto::kThumbSize, TQENZVPhoto::kThumbSize, QImage::Format_RGB888);
    if (!MakeThumbnail(whole, want)) {
      QPainter painter(&want);
      painter.drawImage(QPoint(20, 30), whole);
    }
    ASSERT_EQ(thumb.size(), want.size()) << what;
    int worst = 0;
    double sum = 0;
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x) {
        const QRgb a = thumb.pixel(x, y), b = want.pixel(x, y);
        const int d = std::max({qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))});
        worst = std::max(worst, d);
        sum += d;
      }
    if (c.Decoded == QSize(c.W, c.H)) {
      EXPECT_EQ(worst, 0) << what;
    } else {
      EXPECT_LE(worst, 8) << what;
      EXPECT_LE(sum / (want.width() * want.height()), 1.0) << what;
    }
  }
  SetPhotoImageLoader(nullptr);
  made.Album.Save();
}

#if !defined(__SANITIZE_ADDRESS__)
namespace {

// Runs Child in a forked child whose address space is capped at what it holds and Extra bytes
// more, and gives the status the child ended with: what Child returned, 10 when the cap could not
// be set, -1 when the child did not end by itself.
int StatusUnderCap(rlim_t Extra, const std::function<int()>& Child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + Extra;
    const rlimit limit{cap, cap};
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
    ::_exit(Child());
  }
  int status = -1;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

long PeakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace
#endif

// A photo without a thumbnail picture whose JPEG names a size over the limit gets the thumbnail of
// a picture that cannot be drawn, by its header alone: nothing is decoded, not even reduced (a
// progressive stream would need its whole coefficient buffer, some 800 MB at 20000 x 20000).
// Checked in a child process whose address space is capped: a decode of the larger one fails
// there, and one of the smaller one would show in the child's peak memory.
TEST_F(ImportJpegTest, PicturesOverTheLimitGetNoThumbnailAndAreNeverDecoded) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address space cannot be capped under AddressSanitizer";
#else
  TOneCategoryAlbum made(File("album.zvf"));
  std::vector<TQENZVPhoto*> photos;
  for (int side : {20000, 65500}) {
    const std::vector<std::uint8_t> bytes = CraftedProgressiveJpeg(side);
    ASSERT_FALSE(bytes.empty()) << "no progressive frame header";
    ASSERT_LT(bytes.size(), 1000u);
    auto* photo = made.PhotoOf(bytes, std::to_string(side));
    ASSERT_TRUE(SetThumbnail(*photo, "note", nullptr));
    photos.push_back(photo);
  }
  UsePhotoImageLoader();
  // 1.25 GiB more address space than the child has: room for the smaller picture's decode, so
  // that it would show in the peak, never for the larger one's.
  const int status = StatusUnderCap(5ull << 28, [&] {
    const long before = PeakKiB();
    int code = 0;
    for (std::size_t i = 0; i < photos.size(); ++i) {
      std::string note;
      QImage thumb;
      if (!GetThumbnail(*photos[i], note, nullptr) || note != "note") code |= 1 << (2 * i);  // the note reads
      if (GetThumbnail(*photos[i], note, &thumb)) code |= 2 << (2 * i);                      // no thumbnail
      try {
        QImage picture;
        LoadPhotoPreview(*photos[i], picture);
        code |= 16;
      } catch (const EPictureUnreadable& e) {
        if (!e.TooLarge() || e.Width != std::stoi(photos[i]->Title)) code |= 16;
      }
    }
    if (PeakKiB() - before > 64 * 1024) code |= 32;
    return code;
  });
  EXPECT_EQ(status, 0) << "1, 4: a note not read; 2, 8: a thumbnail drawn; 16: not refused by its size; "
                                       "32: memory taken; 10: no cap; -1: the child did not end";
  SetPhotoImageLoader(nullptr);
#endif
}

// Memory refused to the JPEG decoders, the library's and the store's own, is told as memory
// refused (std::bad_alloc, which the program says as its out-of-memory text), not as a picture
// that cannot be read; damaged data under the same cap still reads as unreadable. A progressive
// 16000 x 16000 picture needs 512 MB of coefficients at any scale; the child has 400 MiB more
// address space than it holds.
TEST_F(ImportJpegTest, MemoryRefusedToTheDecodersIsToldAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address space cannot be capped under AddressSanitizer";
#else
  TOneCategoryAlbum made(File("album.zvf"));
  const std::vector<std::uint8_t> large = CraftedProgressiveJpeg(16000), damaged = {0xFF, 0xD8, 0xFF, 0xD9};
  ASSERT_FALSE(large.empty());
  TQENZVPhoto* photo = made.PhotoOf(large);
  TQENZVPhoto* other = made.PhotoOf(damaged);
  UsePhotoImageLoader();
  const int status = StatusUnderCap(400ull << 20, [&] {
    // 0: memory refused; 1: unreadable; 2: decoded; 3: another failure.
    auto through = [](auto&& Decode) {
      try {
        Decode();
        return 2;
      } catch (const std::bad_alloc&) {
        return 0;
      } catch (const EPictureUnreadable& e) {
        return e.TooLarge() ? 3 : 1;
      } catch (...) {
        return 3;
      }
    };
    QImage picture;
    int code = through([&] { LoadPhotoPreview(*photo, picture); });
    code |= (through([&] { LoadPhotoPreview(*other, picture); }) ^ 1) << 2;
    code |= through([&] {
      QImage image;
      if (!DecodeJpeg(large.data(), large.size(), image, 16000, 16000)) throw EPictureUnreadable();
    }) << 4;
    return code;
  });
  EXPECT_EQ(status, 0) << "bits 0-1: the library's decode, 2-3: damaged data, 4-5: the store's decode "
                                       "(1: unreadable, 2: decoded, 3: another failure); 10: no cap; -1: the child did not end";
  SetPhotoImageLoader(nullptr);
#endif
}
