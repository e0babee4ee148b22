// The thumbnail of a photo whose thumbnail stream holds a note only (a large picture of an old or
// crafted album), drawn from its picture through the JPEG format plug-in of the Plug-ins folder,
// as the photo list's thumbnail view asks for it.
//
//   BM_PictureThumbnail/photo:0, /photo:1: the first thumbnail of a photo of one 8192 x 8192
//       JPEG (0: a single colour, 1: a photo-like picture), the photo made anew for each
//       iteration (naming the same chunk), outside the timing.
//   BM_PictureThumbnailAgain/photo:0, /photo:1: the same photo's thumbnail asked for again, as
//       each later paint of the view asks for it.
//   BM_OverLimitThumbnail/side:20000, /side:65500: the thumbnail of a photo whose picture is a
//       progressive JPEG of a few hundred bytes whose frame header names side x side pixels, over
//       the picture-size limit (run one at a time, under /usr/bin/time, for its CPU time and
//       peak memory).
//
// Only what the album model has long had is used here, so that the file builds against an older
// build as well: run both programs in one go for figures side by side, with the machine's load
// (/proc/loadavg) before and after.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

#include "plugins/Zvpluginsu.h"
#include "store/ZVDataU.h"
#include "tests/LibJpegEncode.h"

namespace {

constexpr int kSide = 8192;

std::string TempPath(const std::string& Name) {
  static const std::string dir = [] {
    std::string path = (std::filesystem::temp_directory_path() / "zvbench-thumbnail-XXXXXX").string();
    if (!mkdtemp(path.data())) std::abort();
    return path;
  }();
  return dir + "/" + Name;
}

QImage Solid() {
  QImage img(kSide, kSide, QImage::Format_RGB888);
  img.fill(QColor(40, 110, 170));
  return img;
}

// Smooth gradients with mild noise.
QImage PhotoLike() {
  QImage img(kSide, kSide, QImage::Format_RGB32);
  std::mt19937 rng(7);
  for (int y = 0; y < kSide; ++y) {
    auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
    for (int x = 0; x < kSide; ++x) {
      const int n = static_cast<int>(rng() % 16);
      line[x] = qRgb((x * 255 / kSide + n) & 255, (y * 255 / kSide + n) & 255, ((x + y) * 255 / (2 * kSide) + n) & 255);
    }
  }
  return img;
}

// An album in the temporary folder with one category and the two pictures' chunks.
struct TAlbum {
  TQENZVIndex* Index = new TQENZVIndex;
  TVDSFile File{new TVDSHeaderBase, Index};
  TQENZVFolder* Folder = nullptr;
  std::uint32_t Chunks[2] = {0, 0};
  bool Ready = false;

  // The album with the chunks of the pictures that Make gives.
  explicit TAlbum(std::vector<std::vector<std::uint8_t>> (*Make)()) {
    static int argc = 1;
    static char name[] = "bench_thumbnail";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
    if (GetPIManager()->FindFormatByExt(".jpg")->GetExtensions().empty()) GetPIManager()->LoadPlugIns(ZV_PLUGIN_DIR "/");
    UsePhotoImageLoader();
    if (GetPIManager()->FindFormatByExt(".jpg")->GetExtensions().empty()) return;
    File.NewFile(TempPath(std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".zvf"));
    File.Save();
    Folder = new TQENZVFolder(Index, nullptr);
    Folder->SetName("F");
    Index->Add(Folder);
    const std::vector<std::vector<std::uint8_t>> pictures = Make();
    for (std::size_t i = 0; i < pictures.size() && i < 2; ++i) {
      const std::vector<std::uint8_t>& jpeg = pictures[i];
      TVDSChunk chunk(static_cast<std::uint32_t>(jpeg.size()), nullptr, false);
      std::memcpy(chunk.Payload()->Memory(), jpeg.data(), jpeg.size());
      Chunks[i] = File.AddChunk(chunk, 0);
    }
    Ready = true;
  }
  ~TAlbum() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(TempPath("")).parent_path(), ec);
  }

  // A photo of the picture whose thumbnail stream holds an empty note only.
  std::unique_ptr<TQENZVPhoto> Photo(int Picture) {
    auto photo = std::make_unique<TQENZVPhoto>(Folder);
    photo->FileName = "p.jpg";
    photo->ThumbPlain = true;
    photo->SetChunkPos(Chunks[Picture]);
    if (!SetThumbnail(*photo, "", nullptr)) std::abort();
    return photo;
  }
};

std::vector<std::vector<std::uint8_t>> LargePictures() {
  std::vector<std::vector<std::uint8_t>> out(2);
  if (!EncodeJpeg(Solid(), 90, out[0]) || !EncodeJpeg(PhotoLike(), 90, out[1])) std::abort();
  return out;
}

// Progressive JPEGs of a few hundred bytes whose frame headers name sizes over the limit.
std::vector<std::uint8_t> Crafted(int Side) {
  std::vector<std::uint8_t> bytes = CraftedProgressiveJpeg(Side);
  if (bytes.empty()) std::abort();
  return bytes;
}

std::vector<std::vector<std::uint8_t>> CraftedPictures() { return {Crafted(20000), Crafted(65500)}; }

TAlbum& Album() {
  static TAlbum album(LargePictures);
  return album;
}

TAlbum& CraftedAlbum() {
  static TAlbum album(CraftedPictures);
  return album;
}

bool Thumbnail(TQENZVPhoto& Photo) {
  std::string note;
  QImage thumb;
  const bool ok = GetThumbnail(Photo, note, &thumb);
  benchmark::DoNotOptimize(thumb);
  return ok && thumb.width() == TQENZVPhoto::kThumbSize;
}

void BM_PictureThumbnail(benchmark::State& state) {
  TAlbum& album = Album();
  if (!album.Ready) return state.SkipWithError("no JPEG format in " ZV_PLUGIN_DIR);
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<TQENZVPhoto> photo = album.Photo(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    if (!Thumbnail(*photo)) return state.SkipWithError("no thumbnail");
    state.PauseTiming();
    photo.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PictureThumbnail)->ArgName("photo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PictureThumbnailAgain(benchmark::State& state) {
  TAlbum& album = Album();
  if (!album.Ready) return state.SkipWithError("no JPEG format in " ZV_PLUGIN_DIR);
  std::unique_ptr<TQENZVPhoto> photo = album.Photo(static_cast<int>(state.range(0)));
  if (!Thumbnail(*photo)) return state.SkipWithError("no thumbnail");
  for (auto _ : state)
    if (!Thumbnail(*photo)) return state.SkipWithError("no thumbnail");
}
BENCHMARK(BM_PictureThumbnailAgain)->ArgName("photo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OverLimitThumbnail(benchmark::State& state) {
  TAlbum& album = CraftedAlbum();
  if (!album.Ready) return state.SkipWithError("no JPEG format in " ZV_PLUGIN_DIR);
  for (auto _ : state) {
    std::unique_ptr<TQENZVPhoto> photo = album.Photo(state.range(0) == 20000 ? 0 : 1);
    std::string note;
    QImage thumb;
    benchmark::DoNotOptimize(GetThumbnail(*photo, note, &thumb));
  }
}
BENCHMARK(BM_OverLimitThumbnail)->ArgName("side")->Arg(20000)->Arg(65500)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
