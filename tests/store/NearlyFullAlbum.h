// An album whose data reaches close to 4 GiB, the limit of the album file, written as a sparse
// file so that it costs almost no disk: its first photo ("filler", in the category "Filler")
// has a chunk of zeros that spans the chunk area from the album header up to the chunks of the
// photos the test adds, and the file holds those zeros as a hole. A chunk of zeros is a whole
// chunk: its checksum (initial value 0, no final XOR) is 0. Without the filler, that space is
// free space of the album (and a hole of the file): the album's pictures lie near 4 GiB, and a
// copy of it, packed, is small.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "AlbumFixture.h"

class TNearlyFullAlbum {
 public:
  static constexpr std::uint64_t kLastOffset = 0xFFFFFFFFull;

  explicit TNearlyFullAlbum(bool WithFiller = true) {
    if (WithFiller) Filler = AddPhoto(Album.Folder("Filler"), "filler");
  }

  // The categories and photos to write, in memory.
  TTestAlbum Album;
  TQENZVPhoto* Filler = nullptr;

  // A photo whose chunk holds Data (uncompressed; encrypted with Key, when given); the chunks
  // follow one another in the order they are added, behind the filler.
  TQENZVPhoto* Photo(TQENZVFolder* Parent, const std::string& Title, const std::vector<std::uint8_t>& Data,
                     const std::uint8_t* Key = nullptr) {
    TVDSChunk chunk(static_cast<std::uint32_t>(Data.size()), Key, false);
    std::memcpy(chunk.Payload()->Memory(), Data.data(), Data.size());
    TMemoryStream bytes;
    chunk.SaveToStream(bytes);
    TQENZVPhoto* p = AddPhoto(Parent, Title);
    FChunks.push_back({p, std::vector<std::uint8_t>(bytes.Memory(), bytes.Memory() + bytes.GetSize())});
    return p;
  }

  // Writes the album to Name with Room bytes left between the end of its index and the last
  // 32-bit offset (negative: the index runs that far past it). Fills in the layout below.
  void Write(const std::string& Name, std::int64_t Room) {
    // The index's size does not depend on the chunk positions it names.
    TMemoryStream probe;
    Album.Index->SaveToStream(probe);
    IndexSize = 4 + static_cast<std::uint64_t>(probe.GetSize());
    std::uint64_t chunks = 0;
    for (const auto& c : FChunks) chunks += c.Bytes.size();
    DataEnd = static_cast<std::uint64_t>(static_cast<std::int64_t>(kLastOffset) - Room - static_cast<std::int64_t>(IndexSize));
    Start = DataEnd - chunks;
    TVDSFile& file = *Album.File;
    file.Header()->Init();
    file.Header()->SetDataEnd(static_cast<std::uint32_t>(DataEnd));
    if (Filler) {
      Filler->SetChunkPos(12);
      file.MarkChunkUsed(12, static_cast<std::uint32_t>(Start - 12));
    }
    std::uint64_t at = Start;
    for (const auto& c : FChunks) {
      c.Photo->SetChunkPos(static_cast<std::uint32_t>(at));
      file.MarkChunkUsed(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(c.Bytes.size()));
      at += c.Bytes.size();
    }
    TMemoryStream index;
    index.WriteBuffer("VDSI", 4);
    Album.Index->SaveToStream(index);
    TMemoryStream header;
    file.Header()->SaveToStream(header);
    std::uint8_t filler[TVDSChunk::kHeaderSize] = {0x50, 0x01};
    PutLE32(filler + 8, static_cast<std::uint32_t>(Start - 12 - TVDSChunk::kHeaderSize));
    PutLE32(filler + 12, static_cast<std::uint32_t>(Start - 12 - TVDSChunk::kHeaderSize));
    if (Filler) FillerHeader.assign(filler, filler + sizeof filler);

    const int fd = ::open(Name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + Name);
    auto put = [&](std::uint64_t At, const void* Data, std::size_t Size) {
      if (::pwrite(fd, Data, Size, static_cast<off_t>(At)) != static_cast<ssize_t>(Size)) {
        ::close(fd);
        throw std::runtime_error("cannot write " + Name);
      }
    };
    put(0, header.Memory(), static_cast<std::size_t>(header.GetSize()));
    if (Filler) put(12, filler, sizeof filler);
    at = Start;
    for (const auto& c : FChunks) {
      put(at, c.Bytes.data(), c.Bytes.size());
      at += c.Bytes.size();
    }
    put(DataEnd, index.Memory(), static_cast<std::size_t>(index.GetSize()));
    ::close(fd);
  }

  // The layout Write made: the photos' chunks from Start to DataEnd, then the index.
  std::uint64_t Start = 0, DataEnd = 0, IndexSize = 0;
  std::vector<std::uint8_t> FillerHeader;

 private:
  TQENZVPhoto* AddPhoto(TQENZVFolder* Parent, const std::string& Title) {
    auto* p = new TQENZVPhoto(Parent);
    p->Title = Title;
    p->FileName = Title + ".jpg";
    p->ThumbPlain = true;
    Album.Index->Add(p);
    // A thumbnail picture of its own, so that nothing ever decodes the chunk to draw one.
    QImage thumb(8, 8, QImage::Format_RGB32);
    thumb.fill(qRgb(20, 120, 220));
    if (!SetThumbnail(*p, "", &thumb)) throw std::runtime_error("no thumbnail");
    return p;
  }

  struct TChunk {
    TQENZVPhoto* Photo;
    std::vector<std::uint8_t> Bytes;
  };
  std::vector<TChunk> FChunks;
};

// The bytes of a file from At (a file far too large to read whole).
inline std::vector<std::uint8_t> FileBytesAt(const std::string& Name, std::uint64_t At, std::size_t Size) {
  std::vector<std::uint8_t> v(Size);
  const int fd = ::open(Name.c_str(), O_RDONLY);
  const ssize_t n = fd >= 0 ? ::pread(fd, v.data(), Size, static_cast<off_t>(At)) : -1;
  if (fd >= 0) ::close(fd);
  v.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return v;
}

// The bytes the file holds on the disk (its holes cost nothing).
inline std::uint64_t DiskUse(const std::string& Name) {
  struct stat st {};
  return ::stat(Name.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}
