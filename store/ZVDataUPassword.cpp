// Category passwords: keys, the password test and the re-keying of a category's photos.
#include <QImage>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "store/Crc1632.h"
#include "store/Datacrypt.h"
#include "store/ZVDataU.h"

namespace {

// A photo that keeps nothing under the key cannot tell a right key from a wrong one: no chunk,
// and a thumbnail stream that is empty in its plain form (encrypted, that is the 4-byte length
// word 0 alone, which any key decrypts).
bool HoldsEncryptedData(const TQENZVPhoto& Photo) {
  if (Photo.GetChunkPos() != 0) return true;
  const std::int64_t n = Photo.Thumbnail.GetSize();
  if (Photo.ThumbPlain || n != 4) return n > 0;
  return GetLE32(Photo.Thumbnail.Memory()) != 0;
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

// A step of the re-keying: the chunks of jobs [First, Last) as read, and the new chunks in runs
// that lie back to back in the file, so that each run is written at once.
struct TRekeyBatch {
  struct TSlot {
    std::size_t Run, Offset;
  };
  struct TRun {
    std::uint32_t Pos;
    TMemoryStream Bytes;
  };
  std::size_t First = 0, Last = 0;
  std::vector<TMemoryStream> Old;
  std::vector<TSlot> Slots;
  std::vector<TRun> Runs;
};

// Reading and writing stop after about this many bytes, so that the file is used in large
// sequential steps while the cipher works on the step before.
constexpr std::uint64_t kRekeyStep = 4u << 20;

// Reads the chunks of the jobs from First on and places their new chunks (in job order, as
// adding them one by one would place them).
void ReadRekeyBatch(TVDSFile& File, std::vector<TRekeyJob>& Jobs, std::size_t First, const std::uint8_t* NewKey,
                    TRekeyBatch& B) {
  B.First = B.Last = First;
  B.Slots.clear();
  std::size_t runs = 0;
  std::vector<std::uint32_t> runSize;
  std::uint64_t bytes = 0;
  while (B.Last < Jobs.size() && (B.Last == First || bytes < kRekeyStep)) {
    TRekeyJob& job = Jobs[B.Last];
    const std::size_t i = B.Last - First;
    if (B.Old.size() <= i) B.Old.emplace_back();
    TMemoryStream& old = B.Old[i];
    File.ReadChunkBytes(job.Photo->GetChunkPos(), old);
    const std::uint32_t size =
        TVDSChunk::RekeyedSize(old.Memory(), static_cast<std::size_t>(old.GetSize()), job.OldKey, NewKey);
    job.NewPos = File.PlaceChunk(size);
    if (runs > 0 && std::uint64_t(B.Runs[runs - 1].Pos) + runSize[runs - 1] == job.NewPos) {
      B.Slots.push_back({runs - 1, runSize[runs - 1]});
      runSize[runs - 1] += size;
    } else {
      if (B.Runs.size() <= runs) B.Runs.emplace_back();
      B.Runs[runs].Pos = job.NewPos;
      runSize.push_back(size);
      B.Slots.push_back({runs, 0});
      ++runs;
    }
    bytes += old.GetSize();
    ++B.Last;
  }
  B.Runs.resize(runs);
  for (std::size_t r = 0; r < runs; ++r) B.Runs[r].Bytes.SetSize(runSize[r]);
}

// Re-keys the chunks of one batch on a few threads while the caller goes on with the file.
class TRekeyCipher {
 public:
  ~TRekeyCipher() {
    if (FRunner.joinable()) FRunner.join();
  }

  void Start(std::vector<TRekeyJob>& Jobs, TRekeyBatch& B, const std::uint8_t* NewKey) {
    FError = nullptr;
    auto run = [this, &Jobs, &B, NewKey] {
      try {
        const std::size_t count = B.Last - B.First;
        std::atomic<std::size_t> next{0};
        const auto threads = static_cast<unsigned>(
            std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8u, count}));
        RunOnThreads(threads, [&](unsigned) {
          for (std::size_t i; (i = next++) < count;) {
            const TRekeyBatch::TSlot& slot = B.Slots[i];
            TVDSChunk::Rekey(B.Old[i].Memory(), static_cast<std::size_t>(B.Old[i].GetSize()), Jobs[B.First + i].OldKey,
                             NewKey, B.Runs[slot.Run].Bytes.Memory() + slot.Offset);
          }
        });
      } catch (...) {
        FError = std::current_exception();
      }
    };
    try {
      FRunner = std::thread(run);
    } catch (const std::system_error&) {
      run();  // no thread to be had: re-key the batch before going on
    }
  }

  // Waits for the batch and passes on the first error met.
  void Wait() {
    if (FRunner.joinable()) FRunner.join();
    if (FError) std::rethrow_exception(std::exchange(FError, nullptr));
  }

 private:
  std::thread FRunner;
  std::exception_ptr FError;
};

// Writes every job's new chunk: the next batch is read while the cipher works on the current
// one, and written while the cipher works on the next. Progress is reported per direct child of
// the root once its photos are written.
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
  TRekeyBatch batches[2];
  TRekeyCipher cipher;
  ReadRekeyBatch(target, Jobs, 0, NewKey, batches[0]);
  cipher.Start(Jobs, batches[0], NewKey);
  for (std::size_t k = 0;; ++k) {
    TRekeyBatch& current = batches[k % 2];
    TRekeyBatch& next = batches[(k + 1) % 2];
    const bool more = current.Last < Jobs.size();
    if (more) ReadRekeyBatch(target, Jobs, current.Last, NewKey, next);
    cipher.Wait();
    if (more) cipher.Start(Jobs, next, NewKey);
    for (TRekeyBatch::TRun& run : current.Runs) target.WriteChunk(run.Pos, run.Bytes);
    progress(current.Last);
    if (!more) break;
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
  // A small picture's thumbnail is drawn from the picture itself.
  UsePhotoImageLoader();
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
