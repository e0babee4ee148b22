// Thumbnails drawn from the photo's picture, for photos whose thumbnail stream holds no picture
// of its own: decoded once and kept with the photo while it lives.
#include <QImage>
#include <QPainter>
#include <atomic>
#include <exception>

#include "store/ZVDataU.h"

// What a photo's thumbnail was drawn from, and what came of it.
struct TPictureThumbnail {
  std::uint32_t ChunkPos = 0;
  std::string FileName;          // its extension chooses the format
  std::uint64_t Generation = 0;  // of RedrawPictureThumbnails when it was drawn
  // The picture as it fits the box (drawn scaled into it already when it was larger), or null
  // when it could not be decoded.
  QImage Picture;
};

namespace {

// Counts the calls of RedrawPictureThumbnails.
std::atomic<std::uint64_t> Generation{0};

// Where a picture of Size pixels starts when it is centred in the box: half of the free room,
// a half rounded to the even neighbour. Size is at most the box.
int CentredAt(int Size) {
  const int free = TQENZVPhoto::kThumbSize - Size;
  const int half = free / 2;
  return free % 2 == 0 || half % 2 == 0 ? half : half + 1;
}

// The picture reduced to what the thumbnail needs of it: a picture larger than the box in
// either direction is drawn scaled into the box now; a smaller one is kept as it is.
QImage FitToBox(const QImage& Picture) {
  QImage box(TQENZVPhoto::kThumbSize, TQENZVPhoto::kThumbSize, QImage::Format_RGB888);
  if (box.isNull()) return {};
  return MakeThumbnail(Picture, box) ? box : Picture;
}

std::shared_ptr<const TPictureThumbnail> MakePictureThumbnail(TQENZVPhoto& Photo, const TPhotoImageLoader& Loader,
                                                              std::uint64_t Drawn) {
  auto made = std::make_shared<TPictureThumbnail>();
  made->ChunkPos = Photo.GetChunkPos();
  made->FileName = Photo.FileName;
  made->Generation = Drawn;
  try {
    QImage picture;
    Loader(Photo, picture);
    if (!picture.isNull()) made->Picture = FitToBox(picture);
  } catch (const std::exception&) {
    // kept as failed: the picture is not decoded again at every paint
  }
  return made;
}

}  // namespace

void RedrawPictureThumbnails() { Generation.fetch_add(1, std::memory_order_relaxed); }

bool DrawPictureThumbnail(TQENZVPhoto& Photo, const TPhotoImageLoader& Loader, QImage& Thumbnail) {
  const std::uint64_t now = Generation.load(std::memory_order_relaxed);
  const TPictureThumbnail* kept = Photo.PictureThumbnail.get();
  if (!kept || kept->ChunkPos != Photo.GetChunkPos() || kept->FileName != Photo.FileName ||
      kept->Generation != now) {
    Photo.PictureThumbnail = MakePictureThumbnail(Photo, Loader, now);
    kept = Photo.PictureThumbnail.get();
  }
  const QImage& picture = kept->Picture;
  if (picture.isNull()) return false;
  QImage image(TQENZVPhoto::kThumbSize, TQENZVPhoto::kThumbSize, QImage::Format_RGB888);
  if (image.isNull()) return false;
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.drawImage(QPoint(CentredAt(picture.width()), CentredAt(picture.height())), picture);
  }
  Thumbnail = std::move(image);
  return true;
}
