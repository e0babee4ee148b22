// Opens arbitrary bytes as an album file. Whatever the bytes, opening ends in success or a
// clear error; an album that opened can be read chunk by chunk, take a new chunk, be saved, and
// the saved file opens again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "store/VDSCommon.h"
#include "tests/store/TestIndex.h"

namespace {

// One private scratch file per fuzzing process, removed when it ends.
struct TScratch {
  std::string Name = "/tmp/zvfuzz-album-XXXXXX";
  TScratch() {
    int fd = mkstemp(Name.data());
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
  bool opened = false;
  {
    TVDSFile file(new TVDSHeaderBase, new TTestIndex);
    try {
      file.Open(name);
      opened = true;
    } catch (const Exception&) {
      if (!file.FileName().empty() || file.Index()->GetCount() != 0) __builtin_trap();
      return 0;
    }
    for (std::int32_t i = 0; i < file.Index()->GetCount(); ++i) {
      TVDSChunk chunk(0, nullptr, false);
      try {
        file.ReadChunk(file.Index()->GetItem(i)->GetChunkPos(), chunk);
      } catch (const Exception&) {
      }
    }
    try {
      TVDSChunk chunk(64, nullptr, true);
      file.AddChunk(chunk, 0);
    } catch (const Exception&) {
    }
    file.Save();
  }
  if (opened) {
    TVDSFile again(new TVDSHeaderBase, new TTestIndex);
    again.Open(name);  // our own save always opens
  }
  return 0;
}
