// Photos, their records in the index stream, and thumbnails.
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <cstring>

#include "store/Crc1632.h"
#include "store/Datacrypt.h"
#include "store/ZVDataU.h"

namespace {

TPhotoImageLoader& ImageLoader() {
  static TPhotoImageLoader loader;
  return loader;
}

// Round to nearest, a half to the even neighbour.
int RoundHalfEven(double V) {
  const double f = std::floor(V);
  const double diff = V - f;
  if (diff > 0.5) return static_cast<int>(f) + 1;
  if (diff < 0.5) return static_cast<int>(f);
  const auto i = static_cast<long long>(f);
  return static_cast<int>(i % 2 == 0 ? i : i + 1);
}

std::string ReadNote(TMemoryStream& Stream) {
  std::string note;
  Stream.SetPosition(0);
  ReadStreamString(Stream, note);
  return note;
}

}  // namespace

double DateTimeNow() {
  const QDateTime now = QDateTime::currentDateTime();
  const qint64 days = QDate(1899, 12, 30).daysTo(now.date());
  return static_cast<double>(days) + now.time().msecsSinceStartOfDay() / 86400000.0;
}

void SetPhotoImageLoader(TPhotoImageLoader Loader) {
  ImageLoader() = std::move(Loader);
  RedrawPictureThumbnails();
}

TQENZVPhoto::TQENZVPhoto(TQENZVFolder* Folder) : TVDSIndexTreeNode(Folder ? Folder->Owner() : nullptr, Folder) {}

TQENZVPhoto::~TQENZVPhoto() = default;

TVDSFile* TQENZVPhoto::GetFile() const { return Owner() ? Owner()->Owner : nullptr; }

void TQENZVPhoto::Assign(TVDSPersistent* Source) {
  if (auto* p = dynamic_cast<TQENZVPhoto*>(Source); p && p != this) {
    FChunkPos = p->FChunkPos;
    Date = p->Date;
    FileName = p->FileName;
    Title = p->Title;
    Width = p->Width;
    Height = p->Height;
    ThumbPlain = p->ThumbPlain;
    ThumbCrc = p->ThumbCrc;
    // The copy may go into another album file: it holds its thumbnail in memory. A thumbnail
    // that the album file no longer holds whole (another program cut the file short) is not
    // copied, so that the rest of the album can still be saved elsewhere.
    std::vector<std::uint8_t> bytes;
    if (!p->ReadThumbnail(bytes)) bytes.clear();
    FThumbnail.Clear();
    FThumbnail.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    FThumbnail.SetPosition(0);
    FThumbAt = -1;
  }
  TVDSPersistent::Assign(Source);
}

void TQENZVPhoto::Clear() {
  FChunkPos = 0;
  FChunkDamaged = false;
  Date = DateTimeNow();
  FileName.clear();
  Title.clear();
  FThumbnail.Clear();
  FThumbAt = -1;
  FThumbSize = 0;
  Modified = false;
}

void TQENZVPhoto::SetChunkPos(std::uint32_t Pos) {
  if (Pos == FChunkPos) return;
  FChunkPos = Pos;
  FChunkDamaged = false;
  Changed();
}

std::int32_t TQENZVPhoto::LoadFromStream(TStream& Stream) {
  const std::int64_t start = Stream.GetPosition();
  Stream.ReadU16();  // reserved
  FChunkPos = Stream.ReadU32();
  const std::uint32_t chunkSize = Stream.ReadU32();
  Date = Stream.ReadF64();
  Width = Stream.ReadU16();
  Height = Stream.ReadU16();
  ReadStreamString(Stream, FileName);
  ReadStreamString(Stream, Title);
  FChunkDamaged = false;
  if (TVDSFile* file = GetFile(); file && !file->MarkChunkUsed(FChunkPos, chunkSize)) {
    FChunkPos = 0;
    FChunkDamaged = true;
  }
  ThumbCrc = Stream.ReadU32();
  const auto n = static_cast<std::int32_t>(Stream.ReadU32());
  FThumbnail.Clear();
  FThumbAt = -1;
  FThumbSize = 0;
  const auto* range = dynamic_cast<TFileRangeStream*>(&Stream);
  if (n > 0 && range && GetFile() && GetFile()->Stream() == &range->File()) {
    // Read from the photo's own album file: the bytes stay there until they are needed.
    if (n > Stream.Remaining()) throw EReadError("Stream read error");
    FThumbAt = range->Start() + Stream.GetPosition();
    FThumbSize = static_cast<std::uint32_t>(n);
    Stream.Seek(n, TSeekOrigin::soCurrent);
  } else if (n > 0) {
    FThumbnail.CopyFrom(Stream, n);  // raises, without allocating, when n runs past the end
  }
  FThumbnail.SetPosition(0);
  ThumbPlain = !IsFolderEncrypted(GetFolder());
  return static_cast<std::int32_t>(Stream.GetPosition() - start);
}

std::int32_t TQENZVPhoto::SaveToStream(TStream& Stream) {
  const std::int64_t start = Stream.GetPosition();
  TVDSFile* file = GetFile();
  const std::uint32_t chunkSize = file ? file->GetChunkSize(FChunkPos) : 0;
  Stream.WriteU16(0);
  Stream.WriteU32(FChunkPos);
  Stream.WriteU32(chunkSize);
  Stream.WriteF64(Date);
  Stream.WriteU16(Width);
  Stream.WriteU16(Height);
  WriteStreamString(Stream, FileName);
  WriteStreamString(Stream, Title);
  if (ThumbPlain && IsFolderEncrypted(GetFolder())) EncryptThumbnail(*this, nullptr);
  Stream.WriteU32(ThumbCrc);
  Stream.WriteU32(static_cast<std::uint32_t>(ThumbnailSize()));
  FThumbSaved = Stream.GetPosition();
  if (FThumbAt >= 0) {
    const std::vector<std::uint8_t> bytes = ThumbnailBytes();
    Stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  } else {
    Stream.WriteBuffer(FThumbnail.Memory(), FThumbnail.GetSize());
  }
  Modified = false;
  return static_cast<std::int32_t>(Stream.GetPosition() - start);
}

TVDSIndexItemBase* TQENZVPhoto::CopyTo(TVDSPersistent* Target) {
  auto* folder = dynamic_cast<TQENZVFolder*>(Target);
  if (!folder || !folder->Owner()) return nullptr;
  auto owned = std::make_unique<TQENZVPhoto>(folder);
  owned->Assign(this);
  TQENZVPhoto* copy = owned.get();
  TVDSIndexTree* tree = folder->Owner();
  tree->Add(owned.release());
  if (tree->Owner && tree->Owner->CopyMap()) (*tree->Owner->CopyMap())[this] = copy;
  return copy;
}

namespace {

const TFileStream* AlbumStream(const TQENZVPhoto& Photo) {
  TVDSFile* file = Photo.GetFile();
  return file ? dynamic_cast<const TFileStream*>(file->Stream()) : nullptr;
}

}  // namespace

std::int64_t TQENZVPhoto::ThumbnailSize() const { return FThumbAt >= 0 ? FThumbSize : FThumbnail.GetSize(); }

bool TQENZVPhoto::ReadThumbnail(std::vector<std::uint8_t>& Bytes) const {
  if (FThumbAt < 0) {
    Bytes.assign(FThumbnail.Memory(), FThumbnail.Memory() + FThumbnail.GetSize());
    return true;
  }
  const TFileStream* file = AlbumStream(*this);
  if (!file) throw EVarnelDS(VDSMsg::ReadChunkError);
  Bytes.resize(FThumbSize);
  return file->ReadAt(FThumbAt, Bytes.data(), FThumbSize) == FThumbSize;
}

std::vector<std::uint8_t> TQENZVPhoto::ThumbnailBytes() const {
  std::vector<std::uint8_t> bytes;
  if (!ReadThumbnail(bytes)) throw EReadError("Stream read error");
  return bytes;
}

TMemoryStream& TQENZVPhoto::Thumbnail() {
  if (FThumbAt >= 0) {
    const std::vector<std::uint8_t> bytes = ThumbnailBytes();
    FThumbnail.Clear();
    FThumbnail.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    FThumbnail.SetPosition(0);
    FThumbAt = -1;
    FThumbSize = 0;
  }
  return FThumbnail;
}

void TQENZVPhoto::ReplaceThumbnail(TMemoryStream& Stream) {
  FThumbnail.TakeFrom(Stream);
  FThumbAt = -1;
  FThumbSize = 0;
}

void TQENZVPhoto::ThumbnailStored(std::int64_t Offset) {
  // Kept: a save may store the same stream twice (moving it down in the file).
  const std::int64_t saved = FThumbSaved;
  const std::int64_t size = ThumbnailSize();
  if (saved < 0 || size == 0 || !AlbumStream(*this)) return;
  FThumbnail.Clear();
  FThumbAt = Offset + saved;
  FThumbSize = static_cast<std::uint32_t>(size);
}

void TQENZVPhoto::ReleaseData() {
  if (TVDSFile* file = GetFile()) file->FreeChunk(FChunkPos);
}

void TQENZVPhoto::Move(const TVDSMoveInfo& Info) {
  const std::uint8_t* oldKey = GetChainKey(dynamic_cast<TQENZVFolder*>(Info.OldParent));
  // A moved encrypted root had no parent: the key of its photos is the one it still holds (it
  // drops its lock only after its children have moved).
  if (!Info.OldParent)
    if (auto* root = dynamic_cast<TQENZVFolder*>(Info.Node); root && root->Encrypted()) oldKey = root->Key();
  DecryptThumbnail(*this, oldKey);
  TVDSIndexTreeNode::Move(Info);
  // A move through the album index has written the chunk under the new key already.
  std::uint32_t prepared = 0;
  if (auto* index = dynamic_cast<TQENZVIndex*>(Owner()); index && index->TakePreparedChunk(*this, prepared)) {
    const std::uint32_t old = FChunkPos;
    SetChunkPos(prepared);
    if (TVDSFile* file = GetFile()) file->FreeChunk(old);
    return;
  }
  ReEncryptPhoto(*this, GetChainKey(dynamic_cast<TQENZVFolder*>(Info.NewParent)), oldKey);
}

// ---------------------------------------------------------------------------------------------
// Thumbnails

void EncryptThumbnail(TQENZVPhoto& Photo, const std::uint8_t* Key) {
  if (!Photo.ThumbPlain) return;
  TMemoryStream& thumb = Photo.Thumbnail();
  Photo.ThumbCrc = DataCRC32(thumb, CHUNK_CRC32_POLY);
  if (!Key) Key = GetChainKey(Photo.GetFolder());
  if (!Key) return;
  DataEncrypt(thumb, Key);
  thumb.SetPosition(0);
  Photo.ThumbPlain = false;
}

void DecryptThumbnail(TQENZVPhoto& Photo, const std::uint8_t* Key) {
  if (Photo.ThumbPlain) return;
  TMemoryStream scratch;
  {
    const std::vector<std::uint8_t> bytes = Photo.ThumbnailBytes();
    scratch.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }
  if (!Key) Key = GetFolderKey(Photo.GetFolder());
  if (Key) {
    try {
      DataDecrypt(scratch, Key);
    } catch (const Exception&) {
      throw EQENZV(QENZVMsg::CrcError);
    }
  }
  if (DataCRC32(scratch, CHUNK_CRC32_POLY) != Photo.ThumbCrc) throw EQENZV(QENZVMsg::CrcError);
  scratch.SetPosition(0);
  Photo.ReplaceThumbnail(scratch);
  Photo.ThumbPlain = true;
}

bool MakeThumbnail(const QImage& Picture, QImage& Thumbnail) {
  Thumbnail.fill(Qt::white);
  const int pw = Picture.width(), ph = Picture.height();
  const int tw = Thumbnail.width(), th = Thumbnail.height();
  if (pw <= tw && ph <= th) return false;
  double r = static_cast<double>(tw) / pw;
  if (ph * r > th) r = static_cast<double>(th) / ph;
  const int left = RoundHalfEven((tw - pw * r) * 0.5);
  const int right = left + RoundHalfEven(pw * r);
  const int top = RoundHalfEven((th - ph * r) * 0.5);
  const int bottom = top + RoundHalfEven(ph * r);
  QPainter painter(&Thumbnail);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(QRect(left, top, right - left, bottom - top), Picture);
  return true;
}

bool SetThumbnail(TQENZVPhoto& Photo, const std::string& Note, const QImage* Picture) {
  try {
    // Below a locked category a thumbnail could only be written plain, and it would then fail
    // its checksum once the album is reopened.
    if (IsFolderLocked(Photo.GetFolder())) return false;
    TMemoryStream fresh;
    WriteStreamString(fresh, Note);
    if (Picture) {
      std::vector<std::uint8_t> jpeg;
      if (!EncodeJpeg(*Picture, 50, jpeg)) return false;
      fresh.WriteBuffer(jpeg.data(), static_cast<std::int64_t>(jpeg.size()));
    } else {
      DecryptThumbnail(Photo, nullptr);
      TMemoryStream& old = Photo.Thumbnail();
      ReadNote(old);  // the picture follows the old note
      const std::int64_t rest = old.GetSize() - old.GetPosition();
      if (rest > 0) fresh.WriteBuffer(old.Memory() + old.GetPosition(), rest);
    }
    fresh.SetPosition(0);
    Photo.ReplaceThumbnail(fresh);
    Photo.ThumbPlain = true;
    Photo.Changed();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool GetThumbnail(TQENZVPhoto& Photo, std::string& Note, QImage* Bitmap) {
  if (Photo.ThumbnailSize() == 0) return false;
  try {
    if (!Photo.ThumbPlain) DecryptThumbnail(Photo, nullptr);
    // A thumbnail left in the album file is read for this once and not kept.
    TMemoryStream read;
    if (Photo.ThumbnailInFile()) {
      const std::vector<std::uint8_t> bytes = Photo.ThumbnailBytes();
      read.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    TMemoryStream& thumb = Photo.ThumbnailInFile() ? read : Photo.Thumbnail();
    std::string note = ReadNote(thumb);
    if (Bitmap) {
      const std::int64_t at = thumb.GetPosition();
      const std::int64_t rest = thumb.GetSize() - at;
      QImage image;
      if (rest > 0) {
        // Thumbnails are drawn into the 100 x 100 box: a larger picture is damage.
        if (!DecodeJpeg(thumb.Memory() + at, static_cast<std::size_t>(rest), image, TQENZVPhoto::kThumbSize,
                        TQENZVPhoto::kThumbSize))
          return false;
      } else if (!ImageLoader() || !DrawPictureThumbnail(Photo, ImageLoader(), image)) {
        return false;
      }
      *Bitmap = std::move(image);
    }
    Note = std::move(note);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ReEncryptPhoto(TQENZVPhoto& Photo, const std::uint8_t* NewKey, const std::uint8_t* OldKey) {
  if (SameKey(NewKey, OldKey)) return;
  TVDSFile* file = Photo.GetFile();
  if (!file || Photo.GetChunkPos() == 0) return;  // a photo without data has nothing to re-key
  if (!OldKey) OldKey = GetFolderKey(Photo.GetFolder());
  Photo.SetChunkPos(RekeyChunk(*file, Photo.GetChunkPos(), NewKey, OldKey, Photo.GetChunkPos()));
  Photo.Changed();
}

std::uint32_t WriteRekeyedChunk(TQENZVPhoto& Photo, const std::uint8_t* NewKey, const std::uint8_t* OldKey) {
  if (SameKey(NewKey, OldKey)) return 0;
  TVDSFile* file = Photo.GetFile();
  if (!file || Photo.GetChunkPos() == 0) return 0;
  return RekeyChunk(*file, Photo.GetChunkPos(), NewKey, OldKey, 0);
}

std::uint32_t RekeyChunk(TVDSFile& File, std::uint32_t Pos, const std::uint8_t* NewKey, const std::uint8_t* OldKey,
                         std::uint32_t Place) {
  TVDSChunk old(0, OldKey, false);
  File.ReadChunk(Pos, old);
  TVDSChunk fresh(0, NewKey, (old.Flags() & TVDSChunk::kFlagCompressed) != 0);
  fresh.Payload()->TakeFrom(*old.Payload());
  return File.AddChunk(fresh, Place);
}
