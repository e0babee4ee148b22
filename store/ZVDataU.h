// The album model on the index tree: the album index with its index stream, categories and
// photos with their thumbnails, and the lookups the import and export build on.
//
// Text is UTF-8 in memory and GB18030 in the album file; the 16-bit lengths of the stream
// strings count the stored bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/VDSCommon.h"

class QImage;
class TQENZVFolder;
class TQENZVPhoto;
struct TPictureThumbnail;

// The messages the album model raises (EQENZV).
namespace QENZVMsg {
inline constexpr const char* NoIndex = "未取得QENZVIndex!";
inline constexpr const char* CrcError = "CRC Error!";
inline constexpr const char* TooManyItems = "分类中的项目太多！";
inline constexpr const char* MoveLocked = "Move:Category is locked!";
inline constexpr const char* TooDeep = "分类的层次太深！";
}  // namespace QENZVMsg

// A stream string: u16 byte count (the length modulo 65536), then that many stored bytes.
// Reading: a string that runs past the end keeps zero bytes for what is missing; fewer than two
// bytes left give an empty string.
void ReadStreamString(TStream& Stream, std::string& Str);
void WriteStreamString(TStream& Stream, const std::string& Str);

// The album index: roots are categories, photos hang below categories.
//
// Index stream: u16 root count, then one category block per root. Category block: the category
// record, u16 photo count, the photo records, u16 sub-category count, the sub-category blocks.
class TQENZVIndex : public TVDSIndexTree {
 public:
  // Counts are 16-bit in the stream: no category holds more than this many photos or
  // sub-categories, and there are no more roots than this.
  static constexpr std::size_t kMaxCount = 65535;
  // The deepest category level (roots are level 0): deeper nesting is taken for a damaged index,
  // and adding or moving categories below it is refused.
  static constexpr int kMaxDepth = 1000;

  ~TQENZVIndex() override;

  // Replaces the tree by the stream's content. A truncated or damaged stream raises
  // EVarnelDS "索引已损坏！" (or the error of the step that refused it, such as "Allocator error!").
  std::int32_t LoadFromStream(TStream& Stream) override;
  std::int32_t SaveToStream(TStream& Stream) override;
  // At least the size of the stream SaveToStream would write now, without writing it.
  std::uint64_t StreamSizeBound() const override;
  // Refuses (EQENZV) an addition that would pass the 16-bit counts or the deepest level.
  std::int32_t Add(TVDSIndexItemBase* Item) override;
  // Also refuses moving from or into a category whose pictures are locked, and moving categories
  // below the deepest level. A move that changes the key of the photos it carries is all or
  // nothing: their thumbnails are made plain and their chunks written under the new key first;
  // when any of that fails, nothing has moved.
  std::int32_t Move(TVDSIndexTreeNode* NewParent, TVDSIndexTreeNode* Node) override;
  // During a move: the chunk already written for the photo under its new key, if any (taken once).
  bool TakePreparedChunk(const TQENZVPhoto& Photo, std::uint32_t& Pos);
  // The photos refer to their thumbnails in Block, the index stream the last save wrote, and
  // give back the memory they held them in.
  void StreamStored(const std::shared_ptr<TVDSIndexBlock>& Block) override;
  void Clear() override;

 private:
  std::map<const TQENZVPhoto*, std::uint32_t>* FPrepared = nullptr;
  std::shared_ptr<TVDSIndexBlock> FBlock;  // the block the photos were last pointed into
};

void LoadFolderBlock(TQENZVIndex& Index, TQENZVFolder* Parent, TStream& Stream);
void SaveFolderBlock(TQENZVIndex& Index, TQENZVFolder& Folder, TStream& Stream);

// A category: a name and, for a root, the password lock (Encrypted, and the key while unlocked).
class TQENZVFolder : public TVDSIndexTreeNode {
 public:
  static constexpr std::size_t kKeySize = 16;

  TQENZVFolder(TVDSIndexTree* Owner, TQENZVFolder* Parent);
  ~TQENZVFolder() override;

  void Assign(TVDSPersistent* Source) override;
  void Clear() override;
  // Category record: u16 flags (bit 0 Encrypted), then the name as a stream string.
  std::int32_t LoadFromStream(TStream& Stream) override;
  std::int32_t SaveToStream(TStream& Stream) override;
  // A category has no chunk.
  std::uint32_t GetChunkPos() const override { return kNoChunk; }
  void SetChunkPos(std::uint32_t) override {}
  // Copies the category with its subtree below Target (a category, or a tree as a new root).
  TVDSIndexItemBase* CopyTo(TVDSPersistent* Target) override;
  // Moves, then drops the lock: a moved root becomes a plain sub-category.
  void Move(const TVDSMoveInfo& Info) override;

  const std::string& Name() const { return FName; }
  // Renames; an equal name changes nothing and fires nothing. Names need not be unique.
  void SetName(const std::string& Name);
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool Value) { FEncrypted = Value; }
  // The unlock key (16 bytes) while unlocked, else null. SetKey copies into the category's own
  // buffer; null releases it.
  const std::uint8_t* Key() const { return FKey ? FKey.get() : nullptr; }
  void SetKey(const std::uint8_t* Key);
  // The first child category with exactly this name, else null.
  TQENZVFolder* FindChild(const std::string& Name) const;

 private:
  bool FEncrypted = false;
  std::string FName;
  std::unique_ptr<std::uint8_t[]> FKey;
};

// A photo: a leaf below a category. Its picture lives in one chunk of the album file; the
// thumbnail stream holds the note (a stream string) and, for pictures larger than 100 x 100,
// a baseline JPEG (quality 50) of the 100 x 100 thumbnail.
class TQENZVPhoto : public TVDSIndexTreeNode {
 public:
  static constexpr int kThumbSize = 100;
  // The longest thumbnail stream a photo record may hold: a note (at most 64 KiB) and a JPEG of
  // a 100 x 100 picture take far less, plain or encrypted. A record that claims more is damage.
  static constexpr std::int32_t kMaxThumbnailStream = 1 << 20;

  explicit TQENZVPhoto(TQENZVFolder* Folder);
  ~TQENZVPhoto() override;

  void Assign(TVDSPersistent* Source) override;
  // ChunkPos 0, Date now, names empty, thumbnail emptied; Width, Height, ThumbPlain and
  // ThumbCrc are kept.
  void Clear() override;
  std::int32_t LoadFromStream(TStream& Stream) override;
  std::int32_t SaveToStream(TStream& Stream) override;
  std::uint32_t GetChunkPos() const override { return FChunkPos; }
  // Stores a different position and calls Changed.
  void SetChunkPos(std::uint32_t Pos) override;
  TVDSIndexItemBase* CopyTo(TVDSPersistent* Target) override;
  // Frees the photo's chunk in the owning album file.
  void ReleaseData() override;
  // Brings the thumbnail to plain form, moves, and re-keys the chunk for the new place.
  void Move(const TVDSMoveInfo& Info) override;

  TQENZVFolder* GetFolder() const { return static_cast<TQENZVFolder*>(Parent()); }
  // The album file that owns the photo's tree, or null.
  TVDSFile* GetFile() const;
  // The record read from the index named a chunk past the album's data: the photo has no data
  // (ChunkPos 0) and reads of its picture raise "数据已经损坏！". It is saved as a photo without
  // data: kept, the record could come to name another photo's chunk once the data grows.
  bool ChunkDamaged() const { return FChunkDamaged; }
  // The thumbnail GetThumbnail drew from the picture, for a thumbnail stream that holds no
  // picture of its own (see DrawPictureThumbnail), or the one being made; kept in memory only,
  // never saved or copied. Only the photo holds it: it lives as long as the photo.
  std::shared_ptr<TPictureThumbnail> PictureThumbnail;

  double Date = 0;  // days since 1899-12-30, fraction = time of day
  std::string FileName;
  std::string Title;
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  bool ThumbPlain = false;  // the thumbnail stream holds plain bytes
  std::uint32_t ThumbCrc = 0;  // CRC-32 of the plain thumbnail stream, below encrypted categories

  // The thumbnail stream: what the album file held when it was opened, or what the last save
  // wrote, or what was set since; never read from the album file again. A photo read from its
  // album file (or saved into it) refers to its thumbnail bytes in the index block of that open
  // or save (shared with the other photos, kept as long as any photo refers to it); a photo
  // whose thumbnail was set since holds it in memory of its own. Thumbnail brings the bytes into
  // memory of its own for good (to change them); ThumbnailData and ThumbnailBytes only read them.
  TMemoryStream& Thumbnail();
  std::int64_t ThumbnailSize() const;
  // The thumbnail's ThumbnailSize bytes, valid until the thumbnail is changed or brought into
  // memory of its own.
  const std::uint8_t* ThumbnailData() const;
  std::vector<std::uint8_t> ThumbnailBytes() const;
  // Takes Stream's bytes as the thumbnail stream; Stream is left empty.
  void ReplaceThumbnail(TMemoryStream& Stream);
  // True while the thumbnail bytes are those of an index block (not a copy of the photo's own).
  bool ThumbnailInIndexBlock() const { return FThumbAt >= 0; }
  // Block holds the index stream that the last SaveToStream wrote into: the photo refers to
  // its thumbnail there from now on and gives back its own memory. Nothing changes when Block
  // is not that stream.
  void ThumbnailStored(const std::shared_ptr<TVDSIndexBlock>& Block);

 private:
  std::uint32_t FChunkPos = 0;
  bool FChunkDamaged = false;
  TMemoryStream FThumbnail;
  std::shared_ptr<const TVDSIndexBlock> FBlock;  // the block that holds the thumbnail, if any
  std::int64_t FThumbAt = -1;                    // where in FBlock; -1: in FThumbnail
  std::uint32_t FThumbSize = 0;                  // its size there
  const TStream* FSavedTo = nullptr;             // the stream of the last SaveToStream
  std::int64_t FThumbSaved = -1;                 // where it wrote the thumbnail in that stream
};

// The present local date and time as a day count since 1899-12-30.
double DateTimeNow();

// True when the category or any ancestor is encrypted.
bool IsFolderEncrypted(const TQENZVFolder* Folder);
// The key in force for a category: its own, else its nearest ancestor's; null when none.
const std::uint8_t* GetFolderKey(const TQENZVFolder* Folder);
// The key in force for the photos of a category when its chain is encrypted; null when the
// chain is plain or the category is null.
const std::uint8_t* GetChainKey(const TQENZVFolder* Folder);
// True when the category's pictures are encrypted and no key is held for them.
bool IsFolderLocked(const TQENZVFolder* Folder);
// True when A and B are the same key; two nulls (both plain) are the same.
bool SameKey(const std::uint8_t* A, const std::uint8_t* B);

// Fills the thumbnail with white and, when the picture is larger than the thumbnail in either
// direction, draws it scaled (smoothly) into the centred rectangle; returns whether it drew.
bool MakeThumbnail(const QImage& Picture, QImage& Thumbnail);
// Replaces note and picture (Picture given) or the note alone (Picture null). False on any
// failure, and always below a locked category (whose thumbnails can only be written encrypted).
bool SetThumbnail(TQENZVPhoto& Photo, const std::string& Note, const QImage* Picture);
// Reads the note and, when Bitmap is given, the 100 x 100 thumbnail. False when there is no
// thumbnail stream or anything failed (the note is then left as it was).
bool GetThumbnail(TQENZVPhoto& Photo, std::string& Note, QImage* Bitmap);
// Makes the thumbnail stream plain; raises EQENZV "CRC Error!" when it fails its checksum.
// Key null: the key in force for the photo's category.
void DecryptThumbnail(TQENZVPhoto& Photo, const std::uint8_t* Key);
// Computes ThumbCrc and encrypts the stream when a key is given or found.
void EncryptThumbnail(TQENZVPhoto& Photo, const std::uint8_t* Key);
// Rewrites the photo's chunk under NewKey (null: plain), reading it with OldKey (null: the key
// in force for the photo's category). The chunk keeps its compression.
void ReEncryptPhoto(TQENZVPhoto& Photo, const std::uint8_t* NewKey, const std::uint8_t* OldKey);
// Writes a copy of the photo's chunk under NewKey, read with OldKey, in a new place (the photo
// keeps naming its old chunk) and returns the copy's position; 0 when the keys are the same or
// the photo has no chunk in an album file.
std::uint32_t WriteRekeyedChunk(TQENZVPhoto& Photo, const std::uint8_t* NewKey, const std::uint8_t* OldKey);
// Reads the chunk at Pos with OldKey and adds it again under NewKey at Place (0: a new place),
// keeping its compression; returns where it went.
std::uint32_t RekeyChunk(TVDSFile& File, std::uint32_t Pos, const std::uint8_t* NewKey, const std::uint8_t* OldKey,
                         std::uint32_t Place);

// Decodes a photo's stored picture for its thumbnail; supplied by the format layer (GetThumbnail
// uses it to draw pictures that have no thumbnail JPEG of their own). The picture may come
// reduced by a whole factor, as long as both sides stay at least the thumbnail's size. Raises on
// failure. A loader set this way runs whole on the photos' thread.
using TPhotoImageLoader = std::function<void(TQENZVPhoto& Photo, QImage& Image)>;
void SetPhotoImageLoader(TPhotoImageLoader Loader);
// The same decode split in two, so that the decoding may run on a worker thread: the loader runs
// on the photos' thread, reads what the decode needs (the chunk, under the key in force) and
// returns Decode, which touches no photo and no album and raises on failure; an empty Decode
// means there is no picture. AnyThread: Decode may run on any thread (the format decodes on any
// thread). Cost: the memory the decode may take at most, in bytes, for the bound on the decodes
// running at once.
struct TPhotoPictureDecode {
  std::function<void(QImage& Image)> Decode;
  bool AnyThread = false;
  std::uint64_t Cost = 0;
};
using TPhotoPictureLoader = std::function<TPhotoPictureDecode(TQENZVPhoto& Photo)>;
void SetPhotoPictureLoader(TPhotoPictureLoader Loader);
// True while a loader is set (SetPhotoPictureLoader, SetPhotoImageLoader).
bool PhotoPictureLoaderSet();
// The thumbnail of a photo whose thumbnail stream holds no picture, as GetThumbnail gives it: the
// picture from the loader drawn into a white 100 x 100 box, centred as it is when it fits the
// box, else scaled into it as MakeThumbnail scales. The picture is decoded once and the result
// kept with the photo (in PictureThumbnail) until the photo names another chunk or file name,
// the key in force for its category changes (GetChainKey), or RedrawPictureThumbnails is called;
// a picture that failed is not tried again until then either. A decode of the photo's picture
// already running on a worker thread is waited for, not made again. False when the picture
// failed or there is no loader.
bool DrawPictureThumbnail(TQENZVPhoto& Photo, QImage& Thumbnail);
// As DrawPictureThumbnail, without waiting: a picture not decoded yet is asked for in the
// background (see GetThumbnailSoon) and Thumbnail is the empty thumbnail with Pending set.
bool DrawPictureThumbnailSoon(TQENZVPhoto& Photo, QImage& Thumbnail, bool& Pending);
// Makes every photo's picture be decoded again at its next DrawPictureThumbnail, also one that
// failed. Called when the loader is set: a picture reads, or fails, only through the loader of
// its time (and under the key of its time: a photo whose key changed is drawn again by itself).
void RedrawPictureThumbnails();

// Thumbnails drawn from pictures for views that must not wait (the photo list). As GetThumbnail,
// except that a picture to be decoded for the thumbnail is decoded in the background, on up to
// four worker threads of the album model (fewer on fewer cores, and no more at once than about
// 1 GiB of decoding memory allows, one always), in the order asked for; until it is ready the
// result is true with the empty thumbnail (a white 100 x 100 box) and Pending set. The result
// is taken by CollectPictureThumbnails and given only to the photo that asked, when it still
// names the same chunk and file name under the same keys; otherwise it is dropped, as it is when
// the photo is deleted or its album closed meanwhile. A decode that fails gives false (no
// thumbnail) once taken; one that fails for want of memory (std::bad_alloc) while other decodes
// ran beside it is tried again once it can run alone, before any other starts, and gives false
// only when it fails alone.
bool GetThumbnailSoon(TQENZVPhoto& Photo, std::string& Note, QImage& Bitmap, bool* Pending = nullptr);
// Ready is called, on any thread, when background thumbnails wait to be taken or decoding waits
// for the photos' thread; its owner then calls CollectPictureThumbnails on the photos' thread
// (it posts a call there; it must not wait). Once RemovePictureThumbnailsReady has returned,
// the owner's Ready is not called any more.
void AddPictureThumbnailsReady(const void* Owner, std::function<void()> Ready);
void RemovePictureThumbnailsReady(const void* Owner);
// On the photos' thread: gives the thumbnails decoded since to their photos and starts the next
// decodes (a format that cannot decode on any thread decodes one picture here, then Ready is
// called again). True when a photo got its result: views then repaint. Once no decode runs,
// waits or is to start any more, the memory the decodes took goes back to the system, once for
// all of them (ReleaseFreedMemory).
bool CollectPictureThumbnails();
// On the photos' thread: waits until every decode asked for has ended, taking the results as
// CollectPictureThumbnails does; true when a photo got its result.
bool FinishPictureThumbnails();
// On the photos' thread: gives up the background decodes asked for photos of File (of every
// album when null): those not started are dropped, those running are told to stop (a decoder
// that can stops between rows; a picture decoded all the same is not fitted) and their results
// are dropped. Does not wait. Called when an album is cleared or goes.
void CancelPictureThumbnails(const TVDSFile* File);
// On the photos' thread: drops the background decodes asked for and not started, of every
// album; those running go on and their results stay with their photos. A photo asks again when
// it is drawn next. Called by a view when the photos it shows change.
void DropWaitingPictureThumbnails();
// How the background decodes' memory goes back to the system (see CollectPictureThumbnails):
// ReleaseFreedMemory, or Release while it is set (null sets it back). Called on the photos'
// thread.
void SetPictureThumbnailsRelease(std::function<void()> Release);
// At the program's end, on the photos' thread: gives up every background decode and takes no
// more, and waits up to Limit for those running. True when none runs any more (the worker
// threads are gone); false when one still ran at the limit (a decoder that cannot be stopped):
// it is left running and the program must end without taking down what it may use (Qt).
bool StopPictureThumbnails(std::chrono::milliseconds Limit);

// JPEG helpers (libjpeg-turbo; errors return instead of ending the process).
// Encodes an image as a baseline JPEG of the given quality; false on failure.
bool EncodeJpeg(const QImage& Image, int Quality, std::vector<std::uint8_t>& Out);
// Decodes a JPEG of at most MaxWidth x MaxHeight pixels into a 24-bit image; false on failure,
// also for a stream of more than 500 scans and for a decode given up (WorkCancelled); raises
// std::bad_alloc when memory is refused.
bool DecodeJpeg(const std::uint8_t* Data, std::size_t Size, QImage& Image, int MaxWidth = 4096, int MaxHeight = 4096);

// ---------------------------------------------------------------------------------------------
// Category passwords

namespace QENZVMsg {
inline constexpr const char* RootOnly = "只能对根类别加密！";
inline constexpr const char* BadUnlock = "无效的解密操作！";
inline constexpr const char* WrongPassword = "密码错误！";
inline constexpr const char* UnlockFailed = "错误的密码或文件已损坏！";
inline constexpr const char* WrongOldPassword = "原密码错误！";
inline constexpr const char* NoPhotos = "没有照片，加密无效！";
inline constexpr const char* UnknownNode = "未知VDS节点类型！";
inline constexpr const char* ProgressText = "正在加密/解密……";
}  // namespace QENZVMsg

// The 16-byte key of a password (UTF-8; its bytes are taken in the album's text coding): six
// checksums of those bytes, little-endian. The empty password gives sixteen zero bytes.
void DeriveFolderKey(const std::string& Password, std::uint8_t* Key);
// Encrypted category: true when the password's key equals the held key. Plain category: true
// for the empty password only.
bool TestFolderPassword(const TQENZVFolder& Folder, const std::string& Password);
// True when a photo below proved the held key, false when the subtree holds no photo with
// anything encrypted. Raises EQENZV "密码错误！" when the first such photo cannot be read.
bool CheckFolderPassword(TQENZVFolder& Folder);
// Locks, unlocks, changes or removes the password of a root category; raises EQENZV on refusal.
// Every photo is re-keyed or none is: on failure the photos keep their chunks and the category
// keeps its state.
void SetFolderPassword(TQENZVFolder& Folder, const std::string& OldPassword, const std::string& NewPassword);
// Re-keys every photo of the subtree under NewKey (null: plain); true when a photo was met.
// All or nothing: the new chunks are written first and the photos switched over only when all
// were written; on failure they are freed again and the error is passed on.
bool EncryptFolderData(TQENZVFolder& Folder, const std::uint8_t* NewKey);

// ---------------------------------------------------------------------------------------------
// Import, decoding and export through the format plug-ins

struct TQENZVPIImportItemData;
struct TQENZVPIFilterData;
struct TQENZVFilterGroup;
class IPlugInsFormat;

namespace QENZVMsg {
inline constexpr const char* ImportLocked = "Import:Category is locked!";
inline constexpr const char* ImportNoSource = "Import:No source file!";
inline constexpr const char* ImportThumbnail = "Import:Can not make the thumbnail!";
}  // namespace QENZVMsg

// Fills a photo (created below its category, not yet added) from an image file and stores the
// file's bytes in a new chunk. Files no format reads give names and date only (no chunk). On
// failure nothing is stored. A caller that discards the photo after a successful import calls
// its ReleaseData first, so that its chunk is freed.
void ImportFromFile(TQENZVPhoto& Photo, const TQENZVPIImportItemData& Item);
// Adds a photo for each item to Folder, in order, as AddPhotoFromFile would one item after
// another (a photo whose Add fails has its chunk freed), and calls Added
// for each after its Add. On a machine with more than one core, pictures whose format decodes
// on any thread are read and decoded ahead on worker threads (with about twice as many files
// under way as threads, and a bound on the bytes read ahead); the album sees the same steps in
// the same order. A failure stops the run at its item
// with that item's error; the photos before it stay added.
void ImportFilesInto(TQENZVFolder& Folder, const std::vector<TQENZVPIImportItemData>& Items,
                     const std::function<void(std::size_t, TQENZVPhoto&)>& Added);
// Reads and decodes a list of image files ahead, on worker threads, for an import that asks for
// them one at a time (a plug-in's run over a dropped file list). Only files whose format decodes
// on any thread are read ahead, with about as many under way as ImportFilesInto has and the same
// bound on the bytes read ahead; nothing starts on a machine with one core. Import does what
// ImportFromFile does, taking the file read ahead for the item's path when it comes up in list
// order; a path not in the rest of the list is read as ImportFromFile reads it, and the files
// of the list before an asked-for path are dropped. The decoding stops and its memory is freed
// when the object goes.
class TImportAhead {
public:
  explicit TImportAhead(const std::vector<std::string>& Paths);
  ~TImportAhead();
  TImportAhead(const TImportAhead&) = delete;
  TImportAhead& operator=(const TImportAhead&) = delete;
  void Import(TQENZVPhoto& Photo, const TQENZVPIImportItemData& Item);

private:
  struct TState;
  std::unique_ptr<TState> FState;
};
// Makes a photo below Folder, fills it from the item's file (ImportFromFile, or Ahead's Import
// when a dropped list is read ahead) and adds it to the folder's index (EQENZV NoIndex when it has
// none). On failure the album is left as it was, the photo gone and a chunk it got freed, and
// the error is passed on. Returns the photo added.
TQENZVPhoto& AddPhotoFromFile(TQENZVFolder& Folder, const TQENZVPIImportItemData& Item, TImportAhead* Ahead = nullptr);
// Makes GetThumbnail draw pictures without a thumbnail picture of their own through
// LoadPhotoPreview. Done at start-up in every program that links the import; a caller that needs
// it without calling anything else of the import calls it.
void UsePhotoImageLoader();
// Decodes the stored picture through the photo's format. Raises on failure (no chunk, damaged
// chunk, locked category, undecodable data).
void LoadPhotoImage(TQENZVPhoto& Photo, QImage& Graphic);
// As LoadPhotoImage, for a thumbnail: the format may give the picture reduced where it can do
// that cheaply (a JPEG decoded at 1/2, 1/4 or 1/8 of its size), both sides staying at least the
// thumbnail's size. The loader that UsePhotoImageLoader sets.
void LoadPhotoPreview(TQENZVPhoto& Photo, QImage& Graphic);
// Writes the photo to FileName: the stored bytes unchanged when there is nothing to filter and
// no other format, else decoded, filtered and encoded under a unique name with the output
// format's extension. Returns the bytes written (0 when the encoder failed; no file is left).
std::int64_t ExportPhotoToFile(TQENZVPhoto& Photo, const std::string& FileName, const TQENZVFilterGroup* Filters,
                               IPlugInsFormat* Target);
// The format's information text (EXIF as XML) of the stored bytes; empty when there is none.
std::string GetPhotoFormatInfo(TQENZVPhoto& Photo);
// The format item for the extension of the photo's file name (the unsupported-format item when
// no format claims it).
IPlugInsFormat* GetPhotoFormat(const TQENZVPhoto& Photo);
// The property callback of filter plug-ins: Photo is a TQENZVPhoto*; codes pipTitle to
// pipFileName. Never raises; 0 for no photo or an unknown code.
extern "C" std::intptr_t PhotoPropertyCallback(std::intptr_t Photo, std::intptr_t Code) noexcept;
// Fills the record's photo and property callback.
void MakePhotoPropertyAccessor(TQENZVPhoto* Photo, TQENZVPIFilterData& Data);
// A stored file name reduced to one safe file-name component: separators and control
// characters become "_"; a name of dots only gets "_" in front, and no name becomes "_".
std::string MakeSafeFileName(const std::string& Name);

// ---------------------------------------------------------------------------------------------
// Lookups and lists

// The category standing for the folder part of Path below Start (after cutting Base off the
// front). File paths use "/"; a Base of "\\" (or "//") never cuts anything. Missing categories
// are created when Create is set, else the result is null.
TQENZVFolder* FindFolderByPath(TQENZVIndex& Index, TQENZVFolder* Start, const std::string& Base,
                               const std::string& Path, bool Create);
// Path itself when no file exists there, else the first free "name(n).ext".
std::string MakeUniqueFileName(const std::string& Path);

struct TPhotoListEntry {
  std::string Path;  // category path relative to the listed category's parent: "\A\B\"
  TQENZVPhoto* Photo;
};
using TPhotoList = std::vector<TPhotoListEntry>;
// Appends every photo of the category's subtree (depth first, children order); returns the count.
int ListFolderPhotos(TQENZVFolder& Folder, TPhotoList& List);
int CollectFolderPhotos(TQENZVFolder& Folder, const std::string& Prefix, TPhotoList& List);
// True when Node is Ancestor or lies below it.
bool IsInSubtree(const TVDSIndexTreeNode* Node, const TVDSIndexTreeNode* Ancestor);
