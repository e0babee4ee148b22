// Thumbnails drawn from the photo's picture, for photos whose thumbnail stream holds no picture
// of its own: decoded once and kept with the photo while it lives; for the views, decoded on
// worker threads that touch nothing but the bytes read for them.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <optional>

#include "store/VDSThreads.h"
#include "store/ZVDataU.h"

// What a photo's thumbnail was drawn from, and what came of it. Used on the photos' thread only;
// a worker knows it by a weak pointer that it never locks.
struct TPictureThumbnail {
  enum TState { Queued, Running, Done };
  TQENZVPhoto* Photo = nullptr;  // the photo that holds it, alive as long as this is
  const TVDSFile* File = nullptr;  // the photo's album
  std::uint32_t ChunkPos = 0;
  std::string FileName;          // its extension chooses the format
  std::uint64_t Generation = 0;  // of RedrawPictureThumbnails when it was asked for
  TState State = Queued;
  // Done: the picture as it fits the box (drawn scaled into it already when it was larger), or
  // null when it could not be decoded.
  QImage Picture;
};

namespace {

// Counts the calls of RedrawPictureThumbnails.
std::atomic<std::uint64_t> Generation{0};

// Decoding threads at most, and the decoding memory that may be under way at once (one decode
// always may run).
constexpr unsigned kMaxThreads = 4;
constexpr std::uint64_t kBudget = 1ull << 30;

// A decode posted to the workers, as the photos' thread and the worker share it.
struct TJob {
  const TVDSFile* File = nullptr;  // the album of the photo that asked
  std::atomic<bool> Cancelled{false};
};

// A picture decoded on a worker, waiting to be taken.
struct TFinished {
  std::weak_ptr<TPictureThumbnail> Thumb;
  std::shared_ptr<TJob> Job;
  QImage Picture;
  std::uint64_t Cost = 0;
};

// A picture read for its decode, waiting for room.
struct TPrepared {
  std::weak_ptr<TPictureThumbnail> Thumb;
  TPhotoPictureDecode Decode;
};

struct TQueue {
  // The photos' thread only.
  TPhotoPictureLoader Loader;
  std::deque<std::weak_ptr<TPictureThumbnail>> Waiting;
  std::optional<TPrepared> Next;
  std::uint64_t Running = 0;  // cost of the decodes posted and not yet taken
  unsigned RunningCount = 0;
  std::list<std::shared_ptr<TJob>> Jobs;  // those posted and not yet taken
  bool Stopped = false;  // StopPictureThumbnails was called: nothing more is decoded
  const unsigned Threads = WorkerThreads(kMaxThreads, 1, TCoreShare::ThreeQuarters);

  // Shared with the workers.
  std::mutex Lock;
  std::condition_variable Changed;
  std::list<TFinished> Finished;
  std::atomic<bool> Signalled{false};  // Ready was called and no collect has begun since
  std::mutex ReadyLock;
  std::map<const void*, std::function<void()>> Ready;

  TBackgroundJobs Workers{Threads};

  // The memory of the decodes goes back to the system once the last of them has ended.
  TQueue() { Workers.SetIdle([] { ReleaseFreedMemory(); }); }
};

// Never destroyed: no destructor at the program's exit waits for a decode, or runs one on while
// the rest of the program is taken down. The program stops them before (StopPictureThumbnails).
TQueue& Queue() {
  static TQueue& queue = *new TQueue;
  return queue;
}

void SignalReady() {
  TQueue& q = Queue();
  if (q.Signalled.exchange(true)) return;
  std::lock_guard<std::mutex> hold(q.ReadyLock);
  try {
    for (auto& [owner, ready] : q.Ready) ready();
  } catch (...) {
    q.Signalled = false;  // told nobody: the next one tries again
  }
}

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

// Runs a decode and fits its picture to the box; null on any failure, out of memory included,
// and when the decode is given up (Cancelled set, also before it began: then nothing is fitted).
QImage DecodeFitted(const TPhotoPictureDecode& Decode, const std::atomic<bool>* Cancelled = nullptr) noexcept {
  try {
    if (Cancelled && *Cancelled) return {};
    const TCancelScope scope(Cancelled);
    QImage picture;
    Decode.Decode(picture);
    if (picture.isNull() || (Cancelled && *Cancelled)) return {};
    return FitToBox(picture);
  } catch (...) {
    return {};
  }
}

bool IsCurrent(const TQENZVPhoto& Photo, const TPictureThumbnail* Thumb) {
  return Thumb && Thumb->ChunkPos == Photo.GetChunkPos() && Thumb->FileName == Photo.FileName &&
         Thumb->Generation == Generation.load(std::memory_order_relaxed);
}

// The photo's record when it still holds for it, else a new one (not yet asked for).
TPictureThumbnail& CurrentRecord(TQENZVPhoto& Photo, bool& Made) {
  Made = !IsCurrent(Photo, Photo.PictureThumbnail.get());
  if (Made) {
    auto made = std::make_shared<TPictureThumbnail>();
    made->Photo = &Photo;
    made->File = Photo.GetFile();
    made->ChunkPos = Photo.GetChunkPos();
    made->FileName = Photo.FileName;
    made->Generation = Generation.load(std::memory_order_relaxed);
    Photo.PictureThumbnail = std::move(made);
  }
  return *Photo.PictureThumbnail;
}

// Reads what the record's decode needs, on the photos' thread; an empty decode when there is no
// picture or it could not be read.
TPhotoPictureDecode Prepare(TPictureThumbnail& Thumb) {
  TQueue& q = Queue();
  if (!q.Loader) return {};
  try {
    return q.Loader(*Thumb.Photo);
  } catch (...) {
    return {};
  }
}

void Finish(TPictureThumbnail& Thumb, QImage Picture) {
  Thumb.Picture = std::move(Picture);
  Thumb.State = TPictureThumbnail::Done;
}

// Takes the pictures decoded on workers; true when a record still asked for one.
bool TakeFinished() {
  TQueue& q = Queue();
  q.Signalled = false;
  std::list<TFinished> done;
  {
    std::lock_guard<std::mutex> hold(q.Lock);
    done.splice(done.end(), q.Finished);
  }
  bool given = false;
  for (TFinished& f : done) {
    q.Running -= f.Cost;
    --q.RunningCount;
    q.Jobs.remove(f.Job);
    const auto thumb = f.Thumb.lock();
    if (!thumb || thumb->State != TPictureThumbnail::Running) continue;
    if (f.Job->Cancelled) {
      // Given up: the photo asks again when it is drawn next.
      if (thumb->Photo->PictureThumbnail == thumb) thumb->Photo->PictureThumbnail.reset();
      continue;
    }
    Finish(*thumb, std::move(f.Picture));
    given = true;
  }
  return given;
}

// Starts decodes while there is room; true when a record got its result here.
bool StartDecodes() {
  TQueue& q = Queue();
  bool drawn = false;
  if (q.Stopped) return false;
  for (;;) {
    if (!q.Next) {
      if (q.Waiting.empty()) return drawn;
      const std::shared_ptr<TPictureThumbnail> thumb = q.Waiting.front().lock();
      q.Waiting.pop_front();
      // Dropped: a photo gone, or one that has asked again since (another chunk, name or key).
      if (!thumb || thumb->State != TPictureThumbnail::Queued || thumb->Photo->PictureThumbnail != thumb ||
          !IsCurrent(*thumb->Photo, thumb.get()))
        continue;
      TPhotoPictureDecode decode = Prepare(*thumb);
      if (!decode.Decode) {
        Finish(*thumb, {});
        drawn = true;
        continue;
      }
      if (!decode.AnyThread) {
        // Decoded here, one picture at a time: the window answers between them.
        thumb->State = TPictureThumbnail::Running;
        Finish(*thumb, DecodeFitted(decode));
        if (!q.Waiting.empty()) {
          q.Signalled = false;
          SignalReady();
        }
        return true;
      }
      q.Next = TPrepared{thumb, std::move(decode)};
    }
    const std::shared_ptr<TPictureThumbnail> thumb = q.Next->Thumb.lock();
    if (!thumb || thumb->State != TPictureThumbnail::Queued || !IsCurrent(*thumb->Photo, thumb.get())) {
      q.Next.reset();  // gone, drawn meanwhile by a caller that waits, or read under another key
      continue;
    }
    const std::uint64_t cost = q.Next->Decode.Cost;
    if (q.RunningCount >= q.Threads || (q.RunningCount > 0 && q.Running + cost > kBudget)) return drawn;
    // The node that carries the result is made here, so that handing it over takes no memory.
    auto node = std::make_shared<std::list<TFinished>>(1);
    auto job = std::make_shared<TJob>();
    job->File = thumb->File;
    node->front().Thumb = thumb;
    node->front().Job = job;
    node->front().Cost = cost;
    auto decode = std::make_shared<TPhotoPictureDecode>(std::move(q.Next->Decode));
    q.Next.reset();
    thumb->State = TPictureThumbnail::Running;
    q.Running += cost;
    ++q.RunningCount;
    try {
      q.Jobs.push_back(job);
      q.Workers.Post([node, decode, job = job.get()]() mutable {
        node->front().Picture = DecodeFitted(*decode, &job->Cancelled);
        decode.reset();  // the picture's bytes go before the hand-over
        TQueue& q = Queue();
        {
          std::lock_guard<std::mutex> hold(q.Lock);
          q.Finished.splice(q.Finished.end(), *node);
        }
        q.Changed.notify_all();
        SignalReady();
      });
    } catch (...) {
      // Not even the job could be made: no thumbnail, as for a decode out of memory.
      q.Running -= cost;
      --q.RunningCount;
      q.Jobs.remove(job);
      Finish(*thumb, {});
      drawn = true;
    }
  }
}

// Draws the record's picture into the white box; false when it failed.
bool DrawInBox(const TPictureThumbnail& Thumb, QImage& Thumbnail) {
  const QImage& picture = Thumb.Picture;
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

// Whether a result for the record waits to be taken.
bool IsFinished(const TPictureThumbnail* Thumb) {
  TQueue& q = Queue();
  return std::any_of(q.Finished.begin(), q.Finished.end(), [&](const TFinished& f) {
    // Compared by owner, without locking the weak pointer on the worker's behalf.
    return !f.Thumb.owner_before(Thumb->Photo->PictureThumbnail) &&
           !Thumb->Photo->PictureThumbnail.owner_before(f.Thumb);
  });
}

}  // namespace

void RedrawPictureThumbnails() { Generation.fetch_add(1, std::memory_order_relaxed); }

void SetPhotoPictureLoader(TPhotoPictureLoader Loader) {
  Queue().Loader = std::move(Loader);
  RedrawPictureThumbnails();
}

void SetPhotoImageLoader(TPhotoImageLoader Loader) {
  if (!Loader) return SetPhotoPictureLoader(nullptr);
  SetPhotoPictureLoader([Loader = std::move(Loader)](TQENZVPhoto& Photo) {
    TPhotoPictureDecode decode;
    // Run at once on the photos' thread, while the photo stands.
    decode.Decode = [&Loader, &Photo](QImage& Image) { Loader(Photo, Image); };
    return decode;
  });
}

bool DrawPictureThumbnail(TQENZVPhoto& Photo, QImage& Thumbnail) {
  bool made = false;
  CurrentRecord(Photo, made);
  // Held here: a decode given up meanwhile takes the record from the photo.
  const std::shared_ptr<TPictureThumbnail> held = Photo.PictureThumbnail;
  TPictureThumbnail& thumb = *held;
  if (thumb.State == TPictureThumbnail::Queued) {
    // Not started yet: decoded here (a later turn of the queue passes it over).
    thumb.State = TPictureThumbnail::Running;
    const TPhotoPictureDecode decode = Prepare(thumb);
    Finish(thumb, decode.Decode ? DecodeFitted(decode) : QImage());
  } else if (thumb.State == TPictureThumbnail::Running) {
    // On a worker: waited for, not decoded twice.
    TQueue& q = Queue();
    {
      std::unique_lock<std::mutex> hold(q.Lock);
      q.Changed.wait(hold, [&] { return IsFinished(&thumb); });
    }
    CollectPictureThumbnails();
  }
  return DrawInBox(thumb, Thumbnail);
}

bool DrawPictureThumbnailSoon(TQENZVPhoto& Photo, QImage& Thumbnail, bool& Pending) {
  Pending = false;
  TQueue& q = Queue();
  if (!q.Loader) return false;
  bool made = false;
  TPictureThumbnail& thumb = CurrentRecord(Photo, made);
  if (made) {
    try {
      q.Waiting.push_back(Photo.PictureThumbnail);
    } catch (...) {
      Photo.PictureThumbnail.reset();  // asked for again at the next paint
      throw;
    }
    SignalReady();
  }
  if (thumb.State == TPictureThumbnail::Done) return DrawInBox(thumb, Thumbnail);
  QImage empty(TQENZVPhoto::kThumbSize, TQENZVPhoto::kThumbSize, QImage::Format_RGB888);
  if (empty.isNull()) return false;
  empty.fill(Qt::white);
  Thumbnail = std::move(empty);
  Pending = true;
  return true;
}

void AddPictureThumbnailsReady(const void* Owner, std::function<void()> Ready) {
  TQueue& q = Queue();
  std::lock_guard<std::mutex> hold(q.ReadyLock);
  q.Ready[Owner] = std::move(Ready);
}

void RemovePictureThumbnailsReady(const void* Owner) {
  TQueue& q = Queue();
  std::lock_guard<std::mutex> hold(q.ReadyLock);
  q.Ready.erase(Owner);
}

bool CollectPictureThumbnails() {
  const bool taken = TakeFinished();
  try {
    return StartDecodes() || taken;
  } catch (...) {
    return taken;  // out of memory: what waits is started at the next call
  }
}

bool FinishPictureThumbnails() {
  TQueue& q = Queue();
  bool given = false;
  for (;;) {
    given = CollectPictureThumbnails() || given;
    if (q.RunningCount == 0) {
      if (!q.Next && q.Waiting.empty()) return given;
      continue;  // the next one is decoded here, or posted
    }
    std::unique_lock<std::mutex> hold(q.Lock);
    q.Changed.wait(hold, [&] { return !q.Finished.empty(); });
  }
}

void CancelPictureThumbnails(const TVDSFile* File) {
  TQueue& q = Queue();
  for (const std::shared_ptr<TJob>& job : q.Jobs)
    if (!File || job->File == File) job->Cancelled = true;
  // Those not started are dropped; a photo that still stands asks again when it is drawn next.
  const auto given = [File](const std::weak_ptr<TPictureThumbnail>& Thumb) {
    const std::shared_ptr<TPictureThumbnail> thumb = Thumb.lock();
    if (!thumb) return true;
    if (File && thumb->File != File) return false;
    if (thumb->State == TPictureThumbnail::Queued && thumb->Photo->PictureThumbnail == thumb)
      thumb->Photo->PictureThumbnail.reset();
    return true;
  };
  if (q.Next && given(q.Next->Thumb)) q.Next.reset();
  std::erase_if(q.Waiting, given);
}

bool StopPictureThumbnails(std::chrono::milliseconds Limit) {
  TQueue& q = Queue();
  q.Stopped = true;
  CancelPictureThumbnails(nullptr);
  if (!q.Workers.Stop(Limit)) return false;
  TakeFinished();  // what the decodes given up leave goes now
  return true;
}
