// Opens arbitrary bytes as an album file. Whatever the bytes, opening ends in success or a
// clear error; an album that opened can be read chunk by chunk and thumbnail by thumbnail,
// take a new chunk, be saved, and the saved file opens again.
#include <QImage>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "store/ZVDataU.h"

namespace {

// One private scratch file per fuzzing process, removed when it ends.
struct TScratch {
  // Every save syncs the file: in memory (/dev/shm) that costs nothing, on a disk it would slow
  // the fuzzer down a hundredfold.
  std::string Name = "/dev/shm/zvfuzz-album-XXXXXX";
  TScratch() {
    int fd = mkstemp(Name.data());
    if (fd < 0) {
      Name = "/tmp/zvfuzz-album-XXXXXX";
      fd = mkstemp(Name.data());
    }
    if (fd < 0) std::abort();
    close(fd);
  }
  ~TScratch() { unlink(Name.c_str()); }
};

void WriteFile(const std::string& Name, const std::uint8_t* Data, std::size_t Size) {
  TFileStream f(Name, TFileStream::fmCreate);
  f.WriteBuffer(Data, static_cast<std::int64_t>(Size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static const TScratch scratch;
  const std::string& name = scratch.Name;
  WriteFile(name, Data, Size);
  {
    TVDSFile file(new TVDSHeaderBase, new TQENZVIndex);
    try {
      file.Open(name);
    } catch (const Exception&) {
      if (!file.FileName().empty() || file.Index()->GetCount() != 0) __builtin_trap();
      return 0;
    }
    const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (std::int32_t i = 0; i < file.Index()->GetCount(); ++i) {
      auto* item = file.Index()->GetItem(i);
      if (auto* folder = dynamic_cast<TQENZVFolder*>(item); folder && folder->Encrypted()) folder->SetKey(key);
      auto* photo = dynamic_cast<TQENZVPhoto*>(item);
      if (!photo) continue;
      TVDSChunk chunk(0, GetFolderKey(photo->GetFolder()), false);
      try {
        file.ReadChunk(photo->GetChunkPos(), chunk);
      } catch (const Exception&) {
      }
      std::string note;
      QImage thumb;
      GetThumbnail(*photo, note, &thumb);
      SetThumbnail(*photo, note + "x", nullptr);
    }
    try {
      TVDSChunk chunk(64, nullptr, true);
      file.AddChunk(chunk, 0);
    } catch (const Exception&) {
    }
    file.Save();
  }
  TVDSFile again(new TVDSHeaderBase, new TQENZVIndex);
  again.Open(name);  // our own save always opens
  return 0;
}
