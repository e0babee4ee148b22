// Category passwords: keys, the password test and the re-keying of a category's photos.
#include <QImage>
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "store/Crc1632.h"
#include "store/Datacrypt.h"
#include "store/VDSThreads.h"
#include "store/ZVDataU.h"

namespace {

// A photo that keeps nothing under the key cannot tell a right key from a wrong one: no chunk,
// and a thumbnail stream that is empty in its plain form (encrypted, that is the 4-byte length
// word 0 alone, which any key decrypts).
bool HoldsEncryptedData(const TQENZVPhoto& Photo) {
  if (Photo.GetChunkPos() != 0) return true;
  const std::int64_t n = Photo.ThumbnailSize();
  if (Photo.ThumbPlain || n != 4) return n > 0;
  return GetLE32(Photo.ThumbnailData()) != 0;
}

// One photo whose chunk is written again under the new key; the photo is switched over to
// the new chunk only when every chunk was written.
struct TRekeyJob {
  TQENZVPhoto* Photo;
  const std::uint8_t* OldKey;
  std::uint32_t NewPos = 0;  // 0 until placed
};

// Brings every thumbnail of the subtree to plain form and lists the chunks to re-key, in
// children order. Marks (root only): the number of jobs listed when each child was done.
bool CollectRekeyJobs(TQENZVFolder& Folder, const std::uint8_t* NewKey, std::vector<TRekeyJob>& Jobs,
                      std::vector<std::size_t>* Marks) {
  bool met = false;
  for (TVDSIndexTreeNode* child : Folder.Children()) {
    if (auto* photo = dynamic_cast<TQENZVPhoto*>(child)) {
      const std::uint8_t* oldKey = GetFolderKey(&Folder);
      DecryptThumbnail(*photo, oldKey);
      if (!SameKey(NewKey, oldKey) && photo->GetFile() && photo->GetChunkPos() != 0) Jobs.push_back({photo, oldKey});
      met = true;
    } else if (auto* sub = dynamic_cast<TQENZVFolder*>(child)) {
      if (CollectRekeyJobs(*sub, NewKey, Jobs, nullptr)) met = true;
    } else {
      throw EQENZV(QENZVMsg::UnknownNode);
    }
    if (Marks) Marks->push_back(Jobs.size());
  }
  return met;
}

// How far the making of new chunks may run ahead of their writing: bytes of old chunks, and
// jobs (at least one chunk is always under way).
constexpr std::uint64_t kRekeyAhead = 16u << 20;
constexpr std::size_t kRekeyAheadJobs = 64;
constexpr unsigned kMaxRekeyThreads = 8;

// Makes the new chunks of the jobs on worker threads kept for the whole run. A worker takes the
// next job that was let through, reads its old chunk (positioned reads: the file's position is
// not used) and re-keys it; the calling thread collects the new chunks in job order and places
// and writes them itself, so the file sees the writes that one thread would make, in the same
// order. Waking a sleeping thread is dear on some machines (tens of microseconds), so the
// hand-over uses atomics, jobs are let through in batches and nobody waits for a lock (which is
// why this is not RunAhead, whose hand-over takes a lock and a condition variable per result).
//
// The hand-over, all of what the threads share:
//  1. FAdmitted: the jobs before it are let through. Only the calling thread raises it (Admit),
//     after it has readied each new job's slot (a buffer, no error, Done false); a worker that
//     reads FAdmitted past job J therefore finds J's slot ready. Workers sleep on it
//     (atomic wait) when every admitted job is taken.
//  2. FNext: the next job to make. A worker, or the calling thread when it would otherwise wait
//     for job J (Collect), claims a job by compare-exchange: each job is made exactly once.
//  3. The slot of job J (FSlots[J % kRekeyAheadJobs]): its maker fills Chunk and Error, then sets
//     Done (release); the calling thread waits for Done (acquire) before it reads them. At most
//     kRekeyAheadJobs jobs past the first one not yet collected are admitted, so a slot is
//     readied again only after its last job was collected and its buffer released.
//  4. Errors: Make keeps whatever it raised in the slot; Collect raises it on the calling thread
//     when that job's turn comes, as one thread working in order would have met it. Unwinding
//     from there (or from a failed write) runs the destructor, which sets FStop, wakes the
//     workers and joins them; a worker finishes the chunk it is on into a buffer that outlives it.
//  5. Memory: the jobs admitted and not yet written hold at most kRekeyAhead bytes of old chunks
//     and kRekeyAheadJobs jobs (or the one job under way), and the idle buffers kept for reuse at
//     most kRekeyAhead bytes between them.
//  The buffers and the free list belong to the calling thread alone.
class TRekeyWorkers {
 public:
  TRekeyWorkers(const TVDSFile& File, const std::vector<TRekeyJob>& Jobs, const std::uint8_t* NewKey)
      : FFile(File), FJobs(Jobs), FNewKey(NewKey) {
    // The calling thread writes, and makes a chunk itself when it would otherwise wait: it is
    // one of the threads counted.
    const unsigned cores = WorkerThreads(kMaxRekeyThreads);
    const std::size_t count = std::min<std::size_t>(cores - 1, Jobs.size() - 1);
    for (std::size_t i = 0; i < count; ++i) {
      try {
        FThreads.emplace_back([this] { Work(); });
      } catch (...) {
        break;  // fewer workers; with none, the calling thread makes every chunk
      }
    }
  }

  ~TRekeyWorkers() {
    FStop.store(true);
    FAdmitted.store(FJobs.size() + 1);
    FAdmitted.notify_all();
    for (std::thread& t : FThreads) t.join();
  }

  // Lets the workers take the jobs before Last, each with a buffer for its chunk.
  void Admit(std::size_t Last) {
    std::size_t first = FAdmitted.load();
    if (Last <= first) return;
    for (; first < Last; ++first) {
      if (FFree.empty()) {
        FBuffers.push_back(std::make_unique<TMemoryStream>());
        FFree.push_back(FBuffers.back().get());
      }
      // The slot's last job, kRekeyAheadJobs before, was collected.
      TSlot& slot = Slot(first);
      slot.Chunk = FFree.back();
      FFree.pop_back();
      FKept -= slot.Chunk->GetSize();
      slot.Error = nullptr;
      slot.Done.store(false);
    }
    FAdmitted.store(Last);
    FAdmitted.notify_all();
  }

  // Job J's chunk was written: its buffer serves a later job. The buffers waiting keep at most
  // kRekeyAhead bytes between them; past that a buffer lets its memory go.
  void Release(std::size_t J) {
    TMemoryStream* chunk = std::exchange(Slot(J).Chunk, nullptr);
    const std::int64_t size = chunk->GetSize();
    if (FKept + size > std::int64_t(kRekeyAhead)) {
      chunk->Clear();
    } else {
      FKept += size;
    }
    FFree.push_back(chunk);
  }

  // The new chunk of job J (admitted, and every job before it collected), made here when no
  // worker has taken it yet; raises what making it raised.
  TMemoryStream& Collect(std::size_t J) {
    std::size_t next = J;
    if (FNext.compare_exchange_strong(next, J + 1)) Make(J);
    TSlot& slot = Slot(J);
    while (!slot.Done.load(std::memory_order_acquire)) slot.Done.wait(false, std::memory_order_acquire);
    if (slot.Error) std::rethrow_exception(slot.Error);
    return *slot.Chunk;
  }

 private:
  struct TSlot {
    TMemoryStream* Chunk = nullptr;  // set when the job is admitted
    std::atomic<bool> Done{false};
    std::exception_ptr Error;
  };

  TSlot& Slot(std::size_t J) { return FSlots[J % kRekeyAheadJobs]; }

  void Work() {
    for (;;) {
      const std::size_t limit = FAdmitted.load();
      if (FStop.load()) return;
      std::size_t next = FNext.load();
      if (next >= FJobs.size()) return;  // every job is taken
      if (next < limit) {
        if (FNext.compare_exchange_weak(next, next + 1)) Make(next);
        continue;
      }
      FAdmitted.wait(limit);
    }
  }

  void Make(std::size_t J) {
    TSlot& slot = Slot(J);
    try {
      // The old chunk is read into the buffer of the new one and re-keyed where it lies.
      TMemoryStream& chunk = *slot.Chunk;
      const TRekeyJob& job = FJobs[J];
      FFile.ReadChunkBytes(job.Photo->GetChunkPos(), chunk);
      const auto size = static_cast<std::size_t>(chunk.GetSize());
      const std::uint32_t rekeyed = TVDSChunk::RekeyedSize(chunk.Memory(), size, job.OldKey, FNewKey);
      if (rekeyed > size) chunk.SetSize(rekeyed);
      TVDSChunk::Rekey(chunk.Memory(), size, job.OldKey, FNewKey, chunk.Memory());
      chunk.SetSize(rekeyed);
    } catch (...) {
      slot.Error = std::current_exception();
    }
    slot.Done.store(true, std::memory_order_release);
    slot.Done.notify_one();
  }

  const TVDSFile& FFile;
  const std::vector<TRekeyJob>& FJobs;
  const std::uint8_t* FNewKey;
  std::array<TSlot, kRekeyAheadJobs> FSlots;  // job J's: FSlots[J % kRekeyAheadJobs]
  // The chunks' buffers, and those not in use; only the calling thread hands them out.
  std::vector<std::unique_ptr<TMemoryStream>> FBuffers;
  std::vector<TMemoryStream*> FFree;
  std::int64_t FKept = 0;  // the bytes of the buffers in FFree
  std::atomic<std::size_t> FNext{0}, FAdmitted{0};
  std::atomic<bool> FStop{false};
  std::vector<std::thread> FThreads;  // last: the workers start once everything else is made
};

// Writes every job's new chunk, placed in job order as adding them one by one would place them,
// while the workers make the chunks that follow. Progress is reported per direct child of the
// root once its photos are written.
void WriteRekeyedChunks(TQENZVFolder& Root, std::vector<TRekeyJob>& Jobs, const std::vector<std::size_t>& Marks,
                        const std::uint8_t* NewKey) {
  TVDSFile* file = Root.Owner() ? Root.Owner()->Owner : nullptr;
  std::size_t reported = 0;
  auto progress = [&](std::size_t done) {
    for (; reported < Marks.size() && Marks[reported] <= done; ++reported)
      if (file && file->OnProgress)
        file->OnProgress(file, static_cast<std::int32_t>(reported * 100 / Marks.size()), QENZVMsg::ProgressText);
  };
  if (Jobs.empty()) {
    progress(0);
    return;
  }
  TVDSFile& target = *Jobs.front().Photo->GetFile();
  // What a job weighs against kRekeyAhead: its old chunk's size.
  auto weight = [&](std::size_t j) -> std::uint64_t {
    return std::max<std::uint32_t>(target.GetChunkSize(Jobs[j].Photo->GetChunkPos()), TVDSChunk::kHeaderSize);
  };
  TRekeyWorkers workers(target, Jobs, NewKey);
  std::size_t admitted = 0;
  std::uint64_t ahead = 0;  // weight of the jobs admitted and not yet written
  for (std::size_t j = 0; j < Jobs.size(); ++j) {
    // Let through in batches, once half of the last batch is written: each batch costs the
    // workers a wake-up.
    if (admitted == j || (ahead <= kRekeyAhead / 2 && admitted - j <= kRekeyAheadJobs / 2)) {
      for (; admitted < Jobs.size() && (admitted == j || (ahead < kRekeyAhead && admitted - j < kRekeyAheadJobs));
           ++admitted)
        ahead += weight(admitted);
      workers.Admit(admitted);
    }
    TMemoryStream& chunk = workers.Collect(j);
    ahead -= weight(j);
    Jobs[j].NewPos = target.PlaceChunk(static_cast<std::uint32_t>(chunk.GetSize()));
    target.WriteChunk(Jobs[j].NewPos, chunk);
    workers.Release(j);
    progress(j + 1);
  }
}

}  // namespace

void DeriveFolderKey(const std::string& Password, std::uint8_t* Key) {
  const std::string bytes = Utf8ToStoreText(Password);
  PutLE32(Key + 0, StrCRC32(bytes, CHUNK_CRC32_POLY));
  PutLE16(Key + 4, StrCRC16(bytes, KEY_CRC16_POLY1));
  PutLE16(Key + 6, StrCRC16(bytes, KEY_CRC16_POLY2));
  PutLE32(Key + 8, StrCRC32(bytes, KEY_CRC32_POLY2));
  PutLE16(Key + 12, StrCRC16(bytes, KEY_CRC16_POLY3));
  PutLE16(Key + 14, StrCRC16(bytes, KEY_CRC16_POLY4));
}

bool TestFolderPassword(const TQENZVFolder& Folder, const std::string& Password) {
  if (!Folder.Encrypted()) return Password.empty();
  if (!Folder.Key()) return false;
  std::uint8_t key[TQENZVFolder::kKeySize];
  DeriveFolderKey(Password, key);
  return std::memcmp(key, Folder.Key(), sizeof key) == 0;
}

bool CheckFolderPassword(TQENZVFolder& Folder) {
  // A small picture's thumbnail is drawn from the picture itself: through the loader in force,
  // else the import's. Setting a loader would draw every photo's thumbnail again.
  if (!PhotoPictureLoaderSet()) UsePhotoImageLoader();
  // Only the first photo that holds anything encrypted is tried; photos that hold nothing are
  // passed over like the absence of photos.
  for (auto* c : Folder.Children()) {
    auto* photo = dynamic_cast<TQENZVPhoto*>(c);
    if (!photo || !HoldsEncryptedData(*photo)) continue;
    std::string note;
    QImage scratch;
    if (GetThumbnail(*photo, note, &scratch)) return true;
    // A photo without picture data (a note only) proves the key by its thumbnail's checksum.
    if (photo->GetChunkPos() == 0 && photo->ThumbPlain) return true;
    throw EQENZV(QENZVMsg::WrongPassword);
  }
  for (auto* c : Folder.Children())
    if (auto* sub = dynamic_cast<TQENZVFolder*>(c))
      if (CheckFolderPassword(*sub)) return true;
  return false;
}

bool EncryptFolderData(TQENZVFolder& Folder, const std::uint8_t* NewKey) {
  std::vector<TRekeyJob> jobs;
  std::vector<std::size_t> marks;
  const bool met = CollectRekeyJobs(Folder, NewKey, jobs, Folder.Parent() ? nullptr : &marks);
  TVDSFile* file = Folder.Owner() ? Folder.Owner()->Owner : nullptr;
  const std::uint32_t dataEnd = file ? file->Header()->DataEnd() : 0;
  try {
    WriteRekeyedChunks(Folder, jobs, marks, NewKey);
  } catch (...) {
    // Nothing names the new chunks yet: free them, and the index goes back where it was.
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
      if (it->NewPos) it->Photo->GetFile()->FreeChunk(it->NewPos);
    if (file) file->Header()->SetDataEnd(dataEnd);
    throw;
  }
  for (const TRekeyJob& job : jobs) {
    const std::uint32_t old = job.Photo->GetChunkPos();
    job.Photo->SetChunkPos(job.NewPos);
    job.Photo->GetFile()->FreeChunk(old);
  }
  return met;
}

void SetFolderPassword(TQENZVFolder& Folder, const std::string& OldPassword, const std::string& NewPassword) {
  if (Folder.Parent()) throw EQENZV(QENZVMsg::RootOnly);
  std::uint8_t key[TQENZVFolder::kKeySize];
  if (Folder.Encrypted() && !Folder.Key()) {
    // Locked: unlock.
    if (OldPassword != NewPassword) throw EQENZV(QENZVMsg::BadUnlock);
    DeriveFolderKey(NewPassword, key);
    Folder.SetKey(key);
    bool proved = false;
    try {
      proved = CheckFolderPassword(Folder);
    } catch (...) {
      Folder.SetKey(nullptr);
      throw EQENZV(QENZVMsg::UnlockFailed);
    }
    if (!proved) {
      // Nothing below is kept under the key: the category becomes plain.
      Folder.SetEncrypted(false);
      Folder.SetKey(nullptr);
      Folder.Changed();
    }
    return;
  }
  if (!TestFolderPassword(Folder, OldPassword)) throw EQENZV(QENZVMsg::WrongOldPassword);
  if (!NewPassword.empty()) {
    DeriveFolderKey(NewPassword, key);
    if (!EncryptFolderData(Folder, key)) throw EQENZV(QENZVMsg::NoPhotos);
    Folder.SetKey(key);
    Folder.SetEncrypted(true);
    Folder.Changed();
  } else {
    EncryptFolderData(Folder, nullptr);
    Folder.SetKey(nullptr);
    Folder.SetEncrypted(false);
    Folder.Changed();
  }
}
