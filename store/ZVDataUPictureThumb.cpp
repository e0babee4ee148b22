// Thumbnails drawn from the photo's picture, for photos whose thumbnail stream holds no picture
// of its own: decoded once and kept with the photo while it lives; for the views, decoded on
// worker threads that touch nothing but the bytes read for them.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "Common/VtCommon.h"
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
  // The key of the photo's category chain that the picture is read under, when it has one.
  bool Keyed = false;
  std::array<std::uint8_t, TQENZVFolder::kKeySize> Key{};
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
  // The photos' thread only: another decode ran beside it at some time; it runs alone (a decode
  // tried again after it was refused memory beside others).
  bool Company = false;
  bool Alone = false;
};

// A picture decoded on a worker, waiting to be taken.
struct TFinished {
  std::weak_ptr<TPictureThumbnail> Thumb;
  std::shared_ptr<TJob> Job;
  QImage Picture;
  bool NoMemory = false;  // the decode failed for want of memory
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
  // Refused memory beside other decodes: each is tried again alone, before anything else starts.
  std::deque<std::weak_ptr<TPictureThumbnail>> Retry;
  std::uint64_t Running = 0;  // cost of the decodes posted and not yet taken
  unsigned RunningCount = 0;
  std::list<std::shared_ptr<TJob>> Jobs;  // those posted and not yet taken
  bool Alone = false;  // a decode tried again runs: nothing starts beside it
  bool Stopped = false;  // StopPictureThumbnails was called: nothing more is decoded
  // A decode ran since the decodes' memory last went back to the system (meanwhile the heap
  // keeps what they free: the next decode takes it again), and how it goes back.
  bool Decoded = false;
  std::function<void()> Release = ReleaseFreedMemory;
  const unsigned Threads = WorkerThreads(kMaxThreads, 1, TCoreShare::ThreeQuarters);

  // Shared with the workers.
  std::mutex Lock;
  std::condition_variable Changed;
  std::list<TFinished> Finished;
  std::atomic<bool> Signalled{false};  // Ready was called and no collect has begun since
  std::mutex ReadyLock;
  std::map<const void*, std::function<void()>> Ready;

  TBackgroundJobs Workers{Threads};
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
  if (q.Ready.empty()) q.Signalled = false;  // nobody to tell: an owner added later is told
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
  if (box.isNull()) throw std::bad_alloc();
  return MakeThumbnail(Picture, box) ? box : Picture;
}

// Runs a decode and fits its picture to the box; null on any failure, and when the decode is
// given up (Cancelled set, also before it began: then nothing is fitted). NoMemory tells a
// failure for want of memory.
QImage DecodeFitted(const TPhotoPictureDecode& Decode, const std::atomic<bool>* Cancelled, bool& NoMemory) noexcept {
  NoMemory = false;
  try {
    if (Cancelled && *Cancelled) return {};
    const TCancelScope scope(Cancelled);
    QImage picture;
    Decode.Decode(picture);
    if (picture.isNull() || (Cancelled && *Cancelled)) return {};
    return FitToBox(picture);
  } catch (const std::bad_alloc&) {
    NoMemory = true;
    return {};
  } catch (...) {
    return {};
  }
}

// Whether the record was made under the key now in force for the photo.
bool SameKeyAs(const TQENZVPhoto& Photo, const TPictureThumbnail& Thumb) {
  const std::uint8_t* key = GetChainKey(Photo.GetFolder());
  return key ? Thumb.Keyed && std::memcmp(key, Thumb.Key.data(), Thumb.Key.size()) == 0 : !Thumb.Keyed;
}

bool IsCurrent(const TQENZVPhoto& Photo, const TPictureThumbnail* Thumb) {
  return Thumb && Thumb->ChunkPos == Photo.GetChunkPos() && Thumb->FileName == Photo.FileName &&
         Thumb->Generation == Generation.load(std::memory_order_relaxed) && SameKeyAs(Photo, *Thumb);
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
    if (const std::uint8_t* key = GetChainKey(Photo.GetFolder())) {
      made->Keyed = true;
      std::memcpy(made->Key.data(), key, made->Key.size());
    }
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

// Whether the record still waits for its decode: its photo stands and still holds it, and it
// holds for the photo (drawn meanwhile by a caller that waits, or asked for again since under
// another chunk, name or key, it is passed over).
bool StillWaits(const std::shared_ptr<TPictureThumbnail>& Thumb) {
  return Thumb && Thumb->State == TPictureThumbnail::Queued && Thumb->Photo->PictureThumbnail == Thumb &&
         IsCurrent(*Thumb->Photo, Thumb.get());
}

// A decode that was refused memory while others ran beside it is tried again once it can run
// alone; one refused memory alone gets no thumbnail, as any failed decode.
void Failed(const std::shared_ptr<TPictureThumbnail>& Thumb, bool NoMemory, bool Company) {
  TQueue& q = Queue();
  if (NoMemory && Company) {
    try {
      q.Retry.push_back(Thumb);
      Thumb->State = TPictureThumbnail::Queued;
      return;
    } catch (...) {
      // not even that: no thumbnail, as for any decode out of memory
    }
  }
  Finish(*Thumb, {});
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
    if (f.Job->Alone) q.Alone = false;
    q.Jobs.remove(f.Job);
    const auto thumb = f.Thumb.lock();
    if (!thumb || thumb->State != TPictureThumbnail::Running) continue;
    if (f.Job->Cancelled) {
      // Given up: the photo asks again when it is drawn next.
      if (thumb->Photo->PictureThumbnail == thumb) thumb->Photo->PictureThumbnail.reset();
      continue;
    }
    if (f.Picture.isNull()) {
      Failed(thumb, f.NoMemory, f.Job->Company);
      given = given || thumb->State == TPictureThumbnail::Done;
      continue;
    }
    Finish(*thumb, std::move(f.Picture));
    given = true;
  }
  return given;
}

// A decode starts: until the last one is done, the memory they free stays with the program.
void Decoding() {
  TQueue& q = Queue();
  if (!q.Decoded) VHoldFreedMemory(true);
  q.Decoded = true;
}

// Decodes the record's picture here, on the photos' thread, beside the decodes on the workers.
void DecodeHere(const std::shared_ptr<TPictureThumbnail>& Thumb, const TPhotoPictureDecode& Decode) {
  TQueue& q = Queue();
  for (const std::shared_ptr<TJob>& job : q.Jobs) job->Company = true;
  Thumb->State = TPictureThumbnail::Running;
  Decoding();
  bool noMemory = false;
  QImage picture = DecodeFitted(Decode, nullptr, noMemory);
  if (picture.isNull())
    Failed(Thumb, noMemory, q.RunningCount > 0);
  else
    Finish(*Thumb, std::move(picture));
}

// Posts the record's decode to the workers; Alone: nothing is to start beside it. False when
// not even the job could be made (the record then has no thumbnail, as for a decode out of
// memory).
bool Post(const std::shared_ptr<TPictureThumbnail>& Thumb, TPhotoPictureDecode&& Decode, bool Alone) {
  TQueue& q = Queue();
  const std::uint64_t cost = Decode.Cost;
  Decoding();
  std::shared_ptr<TJob> job;
  try {
    // The node that carries the result is made here, so that handing it over takes no memory.
    auto node = std::make_shared<std::list<TFinished>>(1);
    job = std::make_shared<TJob>();
    job->File = Thumb->File;
    job->Alone = Alone;
    node->front().Thumb = Thumb;
    node->front().Job = job;
    node->front().Cost = cost;
    auto decode = std::make_shared<TPhotoPictureDecode>(std::move(Decode));
    q.Jobs.push_back(job);
    q.Workers.Post([node, decode, job = job.get()]() mutable {
      bool noMemory = false;
      node->front().Picture = DecodeFitted(*decode, &job->Cancelled, noMemory);
      node->front().NoMemory = noMemory;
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
    if (job) q.Jobs.remove(job);
    Finish(*Thumb, {});
    return false;
  }
  // Every decode under way now runs beside another.
  if (q.RunningCount > 0)
    for (const std::shared_ptr<TJob>& other : q.Jobs) other->Company = true;
  Thumb->State = TPictureThumbnail::Running;
  q.Running += cost;
  ++q.RunningCount;
  q.Alone = q.Alone || Alone;
  return true;
}

// Takes the first record of From that still waits and reads its decode into Decode; one
// without a picture to decode gets no thumbnail on the way (Drawn is set). Null when none of
// From is left.
std::shared_ptr<TPictureThumbnail> TakeWaiting(std::deque<std::weak_ptr<TPictureThumbnail>>& From,
                                               TPhotoPictureDecode& Decode, bool& Drawn) {
  while (!From.empty()) {
    std::shared_ptr<TPictureThumbnail> thumb = From.front().lock();
    From.pop_front();
    // Dropped: a photo gone, or one that has asked again since (another chunk, name or key).
    if (!StillWaits(thumb)) continue;
    Decode = Prepare(*thumb);
    if (Decode.Decode) return thumb;
    Finish(*thumb, {});
    Drawn = true;
  }
  return nullptr;
}

// Starts decodes while there is room; true when a record got its result here.
bool StartDecodes() {
  TQueue& q = Queue();
  bool drawn = false;
  if (q.Stopped) return false;
  for (;;) {
    if (q.Alone) return drawn;
    if (!q.Retry.empty()) {
      // Tried again once nothing else runs; nothing new starts before.
      if (q.RunningCount > 0) return drawn;
      TPhotoPictureDecode decode;
      const std::shared_ptr<TPictureThumbnail> thumb = TakeWaiting(q.Retry, decode, drawn);
      if (!thumb) continue;
      if (!decode.AnyThread) {
        DecodeHere(thumb, decode);
        drawn = true;
      } else if (!Post(thumb, std::move(decode), true)) {
        drawn = true;
      }
      continue;
    }
    if (!q.Next) {
      TPhotoPictureDecode decode;
      const std::shared_ptr<TPictureThumbnail> thumb = TakeWaiting(q.Waiting, decode, drawn);
      if (!thumb) return drawn;
      if (!decode.AnyThread) {
        // Decoded here, one picture at a time: the window answers between them.
        DecodeHere(thumb, decode);
        if (!q.Waiting.empty() || !q.Retry.empty()) {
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
    TPhotoPictureDecode decode = std::move(q.Next->Decode);
    q.Next.reset();
    if (!Post(thumb, std::move(decode), false)) drawn = true;
  }
}

// Once no decode runs, waits or is to start, the memory the decodes took goes back to the
// system, once for all of them.
void ReleaseWhenDone() {
  TQueue& q = Queue();
  if (!q.Decoded || q.RunningCount > 0 || q.Next || !q.Waiting.empty() || !q.Retry.empty()) return;
  q.Decoded = false;
  VHoldFreedMemory(false);
  if (q.Release) q.Release();
}

// Drops the decodes not started for photos of File (of every album when null); a photo that
// still stands asks again when it is drawn next.
void DropWaiting(const TVDSFile* File) {
  TQueue& q = Queue();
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
  std::erase_if(q.Retry, given);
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
    // Not started yet: decoded here (a later turn of the queue passes it over), beside the
    // decodes on the workers.
    thumb.State = TPictureThumbnail::Running;
    const TPhotoPictureDecode decode = Prepare(thumb);
    bool noMemory = false;
    if (decode.Decode)
      for (const std::shared_ptr<TJob>& job : Queue().Jobs) job->Company = true;
    Finish(thumb, decode.Decode ? DecodeFitted(decode, nullptr, noMemory) : QImage());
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
  q.Signalled = false;  // the new owner was told nothing yet: the next result tells it
}

void RemovePictureThumbnailsReady(const void* Owner) {
  TQueue& q = Queue();
  std::lock_guard<std::mutex> hold(q.ReadyLock);
  q.Ready.erase(Owner);
}

bool CollectPictureThumbnails() {
  const bool taken = TakeFinished();
  bool started = false;
  try {
    started = StartDecodes();
  } catch (...) {
    // out of memory: what waits is started at the next call
  }
  ReleaseWhenDone();
  return started || taken;
}

bool FinishPictureThumbnails() {
  TQueue& q = Queue();
  bool given = false;
  for (;;) {
    given = CollectPictureThumbnails() || given;
    if (q.RunningCount == 0) {
      if (!q.Next && q.Waiting.empty() && q.Retry.empty()) return given;
      continue;  // the next one is decoded here, or posted
    }
    std::unique_lock<std::mutex> hold(q.Lock);
    q.Changed.wait(hold, [&] { return !q.Finished.empty(); });
  }
}

void CancelPictureThumbnails(const TVDSFile* File) {
  for (const std::shared_ptr<TJob>& job : Queue().Jobs)
    if (!File || job->File == File) job->Cancelled = true;
  DropWaiting(File);
}

void DropWaitingPictureThumbnails() { DropWaiting(nullptr); }

void SetPictureThumbnailsRelease(std::function<void()> Release) {
  Queue().Release = Release ? std::move(Release) : ReleaseFreedMemory;
}

bool PhotoPictureLoaderSet() { return static_cast<bool>(Queue().Loader); }

bool StopPictureThumbnails(std::chrono::milliseconds Limit) {
  TQueue& q = Queue();
  q.Stopped = true;
  CancelPictureThumbnails(nullptr);
  if (!q.Workers.Stop(Limit)) return false;
  TakeFinished();  // what the decodes given up leave goes now
  return true;
}
