// Photos, their records in the index stream, and thumbnails.
#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "store/Crc1632.h"
#include "store/Datacrypt.h"
#include "store/ZVDataU.h"

namespace {

// Round to nearest, a half to the even neighbour.
int RoundHalfEven(double V) {
  // Works for negatives too: 2.5 gives 2, 3.5 gives 4, and -2.5 gives floor -3, which is odd, so
  // -2.
  const double f = std::floor(V);
  const double diff = V - f;
  if (diff > 0.5) return static_cast<int>(f) + 1;
  if (diff < 0.5) return static_cast<int>(f);
  const auto i = static_cast<long long>(f);
  return static_cast<int>(i % 2 == 0 ? i : i + 1);
}

// Leaves the position just past the note, where the picture bytes start.
std::string ReadNote(TMemoryStream& Stream) {
  std::string note;
  Stream.SetPosition(0);
  ReadStreamString(Stream, note);
  return note;
}

// The note at the head of a thumbnail stream of Size bytes, read as ReadStreamString reads it,
// and in At where the bytes after it start.
std::string NoteAt(const std::uint8_t* Data, std::int64_t Size, std::int64_t& At) {
  // The note is a 16-bit little-endian length and then its bytes. A stream cut short keeps the
  // length, with the missing bytes left zero. Fewer than 2 bytes gives an empty note and At 0.
  At = 0;
  if (Size < 2) return {};
  const std::uint16_t n = GetLE16(Data);
  std::string stored(n, '\0');
  const std::int64_t got = std::min<std::int64_t>(n, Size - 2);
  if (got > 0) std::memcpy(stored.data(), Data + 2, static_cast<std::size_t>(got));
  At = 2 + got;
  return StoreTextToUtf8(stored);
}

}  // namespace

double DateTimeNow() {
  const QDateTime now = QDateTime::currentDateTime();
  // Whole days since 1899-12-30 plus the fraction of today; noon on 1900-01-01 gives 2.5.
  const qint64 days = QDate(1899, 12, 30).daysTo(now.date());
  return static_cast<double>(days) + now.time().msecsSinceStartOfDay() / 86400000.0;
}

TQENZVPhoto::TQENZVPhoto(TQENZVFolder* Folder) : TVDSIndexTreeNode(Folder ? Folder->Owner() : nullptr, Folder) {}

TQENZVPhoto::~TQENZVPhoto() = default;

TVDSFile* TQENZVPhoto::GetFile() const { return Owner() ? Owner()->Owner : nullptr; }

void TQENZVPhoto::Assign(TVDSPersistent* Source) {
  // Assigning a photo to itself copies nothing, but the base Assign still runs.
  if (auto* p = dynamic_cast<TQENZVPhoto*>(Source); p && p != this) {
    FChunkPos = p->FChunkPos;
    Date = p->Date;
    FileName = p->FileName;
    Title = p->Title;
    Width = p->Width;
    Height = p->Height;
    ThumbPlain = p->ThumbPlain;
    ThumbCrc = p->ThumbCrc;
    // The copy, which may go into another album file, shares the index block that the source
    // refers to (the block is never written again), or holds a copy of the source's own bytes.
    FThumbnail.Clear();
    FBlock = p->FBlock;
    FThumbAt = p->FThumbAt;
    FThumbSize = p->FThumbSize;
    if (FThumbAt < 0) FThumbnail.WriteBuffer(p->FThumbnail.Memory(), p->FThumbnail.GetSize());
    FThumbnail.SetPosition(0);
    // A copy has not been saved, so a later ThumbnailStored cannot point it at the source's save
    // position.
    FSavedTo = nullptr;
    FThumbSaved = -1;
  }
  TVDSPersistent::Assign(Source);
}

void TQENZVPhoto::Clear() {
  FChunkPos = 0;
  FChunkDamaged = false;
  // The date is reset to now. Width, Height, ThumbPlain and ThumbCrc keep their values.
  Date = DateTimeNow();
  FileName.clear();
  Title.clear();
  FThumbnail.Clear();
  FBlock.reset();
  FThumbAt = -1;
  FThumbSize = 0;
  Modified = false;
}

void TQENZVPhoto::SetChunkPos(std::uint32_t Pos) {
  // Setting the same position does not mark the photo changed or clear the damage flag.
  if (Pos == FChunkPos) return;
  FChunkPos = Pos;
  FChunkDamaged = false;
  Changed();
}

// Reads a reserved u16, then the chunk position and size, date, width, height, file name and
// title, the thumbnail checksum, its length and its bytes. Returns the number of bytes read.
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
  // The file must accept the chunk's position and size. Otherwise the photo is kept without data
  // and flagged damaged, and the rest of the record is still read.
  if (TVDSFile* file = GetFile(); file && !file->MarkChunkUsed(FChunkPos, chunkSize)) {
    FChunkPos = 0;
    FChunkDamaged = true;
  }
  ThumbCrc = Stream.ReadU32();
  const auto n = static_cast<std::int32_t>(Stream.ReadU32());
  if (n > kMaxThumbnailStream) throw EVarnelDS(VDSMsg::IndexDamaged);
  FThumbnail.Clear();
  FBlock.reset();
  FThumbAt = -1;
  FThumbSize = 0;
  auto* block = dynamic_cast<TVDSIndexBlock*>(&Stream);
  if (n > 0 && block) {
    // Read from an index block: the bytes stay there, and the block with them.
    if (!block->Have(n)) throw EReadError("Stream read error");
    FBlock = block->shared_from_this();
    FThumbAt = Stream.GetPosition();
    FThumbSize = static_cast<std::uint32_t>(n);
    Stream.Seek(n, TSeekOrigin::soCurrent);
  } else if (n > 0) {
    FThumbnail.CopyFrom(Stream, n);  // raises, without allocating, when n runs past the end
  }
  FThumbnail.SetPosition(0);
  // After loading, thumbnails under an encrypted folder count as encrypted.
  ThumbPlain = !IsFolderEncrypted(GetFolder());
  return static_cast<std::int32_t>(Stream.GetPosition() - start);
}

std::int32_t TQENZVPhoto::SaveToStream(TStream& Stream) {
  const std::int64_t start = Stream.GetPosition();
  TVDSFile* file = GetFile();
  // The stored size is what LoadFromStream later checks through MarkChunkUsed.
  const std::uint32_t chunkSize = file ? file->GetChunkSize(FChunkPos) : 0;
  Stream.WriteU16(0);
  Stream.WriteU32(FChunkPos);
  Stream.WriteU32(chunkSize);
  Stream.WriteF64(Date);
  Stream.WriteU16(Width);
  Stream.WriteU16(Height);
  WriteStreamString(Stream, FileName);
  WriteStreamString(Stream, Title);
  // A plain thumbnail is encrypted with its chain key before it is written, so thumbnails below an
  // encrypted folder are never saved plain.
  if (ThumbPlain && IsFolderEncrypted(GetFolder())) EncryptThumbnail(*this, nullptr);
  Stream.WriteU32(ThumbCrc);
  Stream.WriteU32(static_cast<std::uint32_t>(ThumbnailSize()));
  // Remembered so that ThumbnailStored can later read the bytes from the block they were written
  // into.
  FSavedTo = &Stream;
  FThumbSaved = Stream.GetPosition();
  Stream.WriteBuffer(ThumbnailData(), ThumbnailSize());
  Modified = false;
  return static_cast<std::int32_t>(Stream.GetPosition() - start);
}

// Returns nullptr unless Target is a folder in a tree. The source-to-copy pair goes into the
// file's copy map when it has one.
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

// The bytes live either in a slice of a shared index block (FThumbAt >= 0) or in the photo's own
// stream.
std::int64_t TQENZVPhoto::ThumbnailSize() const { return FThumbAt >= 0 ? FThumbSize : FThumbnail.GetSize(); }

const std::uint8_t* TQENZVPhoto::ThumbnailData() const {
  return FThumbAt >= 0 ? FBlock->Memory() + FThumbAt : FThumbnail.Memory();
}

std::vector<std::uint8_t> TQENZVPhoto::ThumbnailBytes() const {
  const std::uint8_t* data = ThumbnailData();
  return data ? std::vector<std::uint8_t>(data, data + ThumbnailSize()) : std::vector<std::uint8_t>();
}

TMemoryStream& TQENZVPhoto::Thumbnail() {
  // Before the stream is handed out for change, the block slice is copied into the photo's own
  // stream and the block is let go, so the shared block is never altered.
  if (FThumbAt >= 0) {
    FThumbnail.Clear();
    FThumbnail.WriteBuffer(ThumbnailData(), FThumbSize);
    FThumbnail.SetPosition(0);
    FBlock.reset();
    FThumbAt = -1;
    FThumbSize = 0;
  }
  return FThumbnail;
}

void TQENZVPhoto::ReplaceThumbnail(TMemoryStream& Stream) {
  FThumbnail.TakeFrom(Stream);
  FBlock.reset();
  FThumbAt = -1;
  FThumbSize = 0;
}

void TQENZVPhoto::ThumbnailStored(const std::shared_ptr<TVDSIndexBlock>& Block) {
  const std::int64_t size = ThumbnailSize();
  // Switches only when Block is the very stream the last save wrote into and the saved range fits
  // inside it; an empty thumbnail stays in the photo's stream.
  if (!Block || Block.get() != FSavedTo || FThumbSaved < 0 || size == 0 || FThumbSaved + size > Block->GetSize())
    return;
  FThumbnail.Clear();
  FBlock = Block;
  FThumbAt = FThumbSaved;
  FThumbSize = static_cast<std::uint32_t>(size);
}

void TQENZVPhoto::ReleaseData() {
  if (TVDSFile* file = GetFile()) file->FreeChunk(FChunkPos);
}

void TQENZVPhoto::Move(const TVDSMoveInfo& Info) {
  // The old key comes from the old parent's chain.
  const std::uint8_t* oldKey = GetChainKey(dynamic_cast<TQENZVFolder*>(Info.OldParent));
  // A moved encrypted root had no parent: the key of its photos is the one it still holds (it
  // drops its lock only after its children have moved).
  if (!Info.OldParent)
    if (auto* root = dynamic_cast<TQENZVFolder*>(Info.Node); root && root->Encrypted()) oldKey = root->Key();
  // Decrypted under the old key before the move. The next SaveToStream encrypts it under the new
  // chain.
  DecryptThumbnail(*this, oldKey);
  TVDSIndexTreeNode::Move(Info);
  // A move through the album index has written the chunk under the new key already.
  std::uint32_t prepared = 0;
  // A chunk prepared by the index replaces the old one, which is then freed.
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
  // The checksum is taken over the plain bytes, and DecryptThumbnail tests against it. With no key
  // in the chain, only the checksum is updated and the thumbnail stays plain.
  if (!Photo.ThumbPlain) return;
  TMemoryStream& thumb = Photo.Thumbnail();
  Photo.ThumbCrc = DataCRC32(thumb, CHUNK_CRC32_POLY);
  if (!Key) Key = GetChainKey(Photo.GetFolder());
  if (!Key) return;
  DataEncrypt(thumb, Key);
  thumb.SetPosition(0);
  Photo.ThumbPlain = false;
}

// Works on a copy, so a wrong key or a failed checksum leaves the photo's bytes and flag
// untouched. Decryption errors surface as CrcError.
void DecryptThumbnail(TQENZVPhoto& Photo, const std::uint8_t* Key) {
  if (Photo.ThumbPlain) return;
  TMemoryStream scratch;
  scratch.WriteBuffer(Photo.ThumbnailData(), Photo.ThumbnailSize());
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

// Fills the box white. A picture that fits inside it returns false and nothing is drawn. Otherwise
// the picture is scaled to fit, keeping its aspect, and centred. For 400 x 200 into 100 x 100, r
// is 0.25, which gives columns 0 to 100 and rows 25 to 75.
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

// Never throws: failures of std::exception type, including a failed JPEG encoding at quality 50,
// return false. The new stream is the note and then the picture.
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
      // Without a new picture, the picture bytes that followed the old note are kept behind the
      // new note.
      DecryptThumbnail(Photo, nullptr);
      TMemoryStream& old = Photo.Thumbnail();
      ReadNote(old);  // the picture follows the old note
      const std::int64_t rest = old.GetSize() - old.GetPosition();
      if (rest > 0) fresh.WriteBuffer(old.Memory() + old.GetPosition(), rest);
    }
    fresh.SetPosition(0);
    Photo.ReplaceThumbnail(fresh);
    // Stored plain; SaveToStream encrypts it when the folder needs that.
    Photo.ThumbPlain = true;
    Photo.Changed();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// GetThumbnail, and GetThumbnailSoon when Pending is given.
bool ReadThumbnail(TQENZVPhoto& Photo, std::string& Note, QImage* Bitmap, bool* Pending) {
  // An empty thumbnail returns false and leaves Note and Bitmap as they were.
  if (Photo.ThumbnailSize() == 0) return false;
  try {
    // Decrypting replaces the stored bytes with their plain form for later reads.
    if (!Photo.ThumbPlain) DecryptThumbnail(Photo, nullptr);
    // Read where the bytes are held (an index block or the photo's own stream), never copied.
    const std::uint8_t* data = Photo.ThumbnailData();
    const std::int64_t size = Photo.ThumbnailSize();
    std::int64_t at = 0;
    std::string note = NoteAt(data, size, at);
    if (Bitmap) {
      const std::int64_t rest = size - at;
      QImage image;
      // With no picture bytes, the thumbnail is drawn from the photo's picture, through the
      // deferred drawer when Pending is given.
      if (rest > 0) {
        // Thumbnails are drawn into the 100 x 100 box: a larger picture is damage.
        if (!DecodeJpeg(data + at, static_cast<std::size_t>(rest), image, TQENZVPhoto::kThumbSize,
                        TQENZVPhoto::kThumbSize))
          return false;
      } else if (Pending ? !DrawPictureThumbnailSoon(Photo, image, *Pending) : !DrawPictureThumbnail(Photo, image)) {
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

}  // namespace

bool GetThumbnail(TQENZVPhoto& Photo, std::string& Note, QImage* Bitmap) {
  return ReadThumbnail(Photo, Note, Bitmap, nullptr);
}

bool GetThumbnailSoon(TQENZVPhoto& Photo, std::string& Note, QImage& Bitmap, bool* Pending) {
  bool pending = false;
  const bool read = ReadThumbnail(Photo, Note, &Bitmap, &pending);
  // Pending is set only for a successful read.
  if (Pending) *Pending = read && pending;
  return read;
}

void ReEncryptPhoto(TQENZVPhoto& Photo, const std::uint8_t* NewKey, const std::uint8_t* OldKey) {
  // Equal keys, no file or no chunk leave the photo as it is.
  if (SameKey(NewKey, OldKey)) return;
  TVDSFile* file = Photo.GetFile();
  if (!file || Photo.GetChunkPos() == 0) return;  // a photo without data has nothing to re-key
  if (!OldKey) OldKey = GetFolderKey(Photo.GetFolder());
  // The current position is passed as Place, and the photo takes whatever position AddChunk
  // returns.
  Photo.SetChunkPos(RekeyChunk(*file, Photo.GetChunkPos(), NewKey, OldKey, Photo.GetChunkPos()));
  Photo.Changed();
}

// Unlike ReEncryptPhoto, this leaves the photo's position alone and returns the new chunk's
// position, or 0 when nothing was written.
std::uint32_t WriteRekeyedChunk(TQENZVPhoto& Photo, const std::uint8_t* NewKey, const std::uint8_t* OldKey) {
  if (SameKey(NewKey, OldKey)) return 0;
  TVDSFile* file = Photo.GetFile();
  if (!file || Photo.GetChunkPos() == 0) return 0;
  return RekeyChunk(*file, Photo.GetChunkPos(), NewKey, OldKey, 0);
}

std::uint32_t RekeyChunk(TVDSFile& File, std::uint32_t Pos, const std::uint8_t* NewKey, const std::uint8_t* OldKey,
                         std::uint32_t Place) {
  // Read under the old key. The new chunk keeps the compressed flag and takes over the payload,
  // written under the new key.
  TVDSChunk old(0, OldKey, false);
  File.ReadChunk(Pos, old);
  TVDSChunk fresh(0, NewKey, (old.Flags() & TVDSChunk::kFlagCompressed) != 0);
  fresh.Payload()->TakeFrom(*old.Payload());
  return File.AddChunk(fresh, Place);
}
