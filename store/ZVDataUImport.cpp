// Photos made from image files, decoded for display and written out again, all through the
// format plug-in found for the extension of the photo's file name.
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "Common/ScopeGuard.h"
#include "plugins/ZvFilterGroup.h"
#include "plugins/Zvpluginscomm.h"
#include "plugins/Zvpluginsu.h"
#include "store/VDSThreads.h"
#include "store/ZVDataU.h"

namespace {

const bool kImageLoaderSet = (UsePhotoImageLoader(), true);

// The extension of a file name with its dot ("" when there is none); a dot of a folder part
// does not count.
std::string ExtOf(const std::string& Name) {
  const std::size_t slash = Name.rfind('/');
  const std::size_t dot = Name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return Name.substr(dot);
}

std::string WithoutExt(const std::string& Name) { return Name.substr(0, Name.size() - ExtOf(Name).size()); }

IPlugInsFormat* FormatOf(const TQENZVPhoto& Photo) { return GetPIManager()->FindFormatByExt(ExtOf(Photo.FileName)); }

bool Compresses(IPlugInsFormat* Format) {
  const TQENZVPIFormatSettings* s = Format->GetSettings();
  return s && s->Compress != 0;
}

// The last-write time in local time at the 2-second resolution of a DOS date, as a day count
// since 1899-12-30.
double FileDate(const std::string& Path) {
  const QFileInfo info(QString::fromUtf8(Path.data(), static_cast<qsizetype>(Path.size())));
  if (!info.exists() || info.isDir()) throw EFOpenError("无法打开文件“" + Path + "”：文件不存在");
  const QDateTime t = info.lastModified();
  const QTime time = t.time();
  const int secs = time.hour() * 3600 + time.minute() * 60 + (time.second() & ~1);
  return static_cast<double>(QDate(1899, 12, 30).daysTo(t.date())) + secs / 86400.0;
}

// Reads the photo's chunk with the key in force for its category; the payload is positioned at 0.
std::unique_ptr<TVDSChunk> ReadPhotoChunk(TQENZVPhoto& Photo) {
  TVDSFile* file = Photo.GetFile();
  if (Photo.ChunkDamaged()) throw EVarnelDS(VDSMsg::DataDamaged);
  if (!file || Photo.GetChunkPos() == 0) throw EVarnelDS(VDSMsg::ReadChunkError);
  auto chunk = std::make_unique<TVDSChunk>(0, GetFolderKey(Photo.GetFolder()), false);
  file->ReadChunk(Photo.GetChunkPos(), *chunk);
  chunk->Payload()->SetPosition(0);
  return chunk;
}

// Writes a new file; a failed write leaves no part of it behind.
template <typename F>
std::int64_t WriteNewFile(const std::string& Name, F&& Write) {
  auto out = std::make_unique<TFileStream>(Name, TFileStream::fmCreate);
  const TUndoOnFailure removeFile([&] {
    out.reset();
    std::remove(Name.c_str());
  });
  const std::int64_t written = Write(*out);
  out.reset();
  if (written <= 0) std::remove(Name.c_str());
  return written;
}

// The text of an extension list before the first ";", reduced to a safe name part.
std::string FirstExtension(IPlugInsFormat* Format) {
  const std::string list = Format->GetExtensions();
  const std::string ext = list.substr(0, list.find(';'));
  return ext.empty() ? ext : MakeSafeFileName(ext);
}

}  // namespace

namespace {

// LoadPhotoPreview in its two steps: the chunk is read here, the picture decoded by the decode
// returned, which holds the chunk and the format and touches no photo and no album.
TPhotoPictureDecode PreparePhotoPreview(TQENZVPhoto& Photo) {
  IPlugInsFormat* format = FormatOf(Photo);
  if (!format) return {};
  const std::shared_ptr<TVDSChunk> chunk = ReadPhotoChunk(Photo);
  const TMemoryStream& payload = *chunk->Payload();
  TPhotoPictureDecode decode;
  decode.AnyThread = format->DecodesOnAnyThread();
  decode.Cost = PictureDecodeCost(payload.Memory(), static_cast<std::size_t>(payload.GetSize()), TQENZVPhoto::kThumbSize);
  decode.Decode = [format, chunk](QImage& Image) {
    int w = 0, h = 0;
    format->LoadPreviewFromStream(*chunk->Payload(), Image, TQENZVPhoto::kThumbSize, w, h);
  };
  return decode;
}

}  // namespace

void UsePhotoImageLoader() { SetPhotoPictureLoader(PreparePhotoPreview); }

namespace {

// What decoding makes of one image file: its bytes (the chunk's payload), the picture's size
// and the thumbnail's JPEG.
struct TDecodedFile {
  TMemoryStream Bytes;
  std::uint16_t Width = 0;
  std::uint16_t Height = 0;
  bool Drawn = false;         // the picture is larger than the thumbnail: Jpeg holds it
  bool Encoded = false;       // the thumbnail's JPEG was made
  std::vector<std::uint8_t> Jpeg;
};

// The steps of ImportFromFile before the file is read; returns the format that decodes it,
// null when the photo gets no chunk.
IPlugInsFormat* PrepareImport(TQENZVPhoto& Photo, const TQENZVPIImportItemData& Item, std::string& Note) {
  if (!Item.SourcePath || !*Item.SourcePath) throw EQENZV(QENZVMsg::ImportNoSource);
  const std::string path = Item.SourcePath;
  if (IsFolderLocked(Photo.GetFolder())) throw EQENZV(QENZVMsg::ImportLocked);
  Photo.Date = FileDate(path);
  Photo.FileName = Item.FileName ? Item.FileName : path.substr(path.rfind('/') + 1);
  Photo.Title = Item.Title ? Item.Title : WithoutExt(Photo.FileName);
  Note = Item.Note ? Item.Note : "";
  Photo.ThumbPlain = true;
  IPlugInsFormat* format = FormatOf(Photo);
  if (!format || format->GetExtensions().empty()) return nullptr;
  return format;
}

// Reads and decodes the file and makes the thumbnail's JPEG; touches no photo and no album, so
// that it may run on any thread for a format that decodes on any thread.
void DecodeFile(const std::string& Path, IPlugInsFormat& Format, TDecodedFile& Out) {
  // The file is read once: the picture is decoded from the bytes that the chunk stores.
  TMemoryStream& bytes = Out.Bytes;
  {
    TFileStream source(Path, TFileStream::fmOpenRead, TFileStream::fmShareDenyNone);
    bytes.SetCapacity(source.GetSize());
    bytes.CopyFrom(source, 0);
  }
  bytes.SetPosition(0);
  QImage picture;
  int width = 0, height = 0;
  try {
    // Only the thumbnail is made from the picture: a large one may come reduced.
    Format.LoadPreviewFromStream(bytes, picture, TQENZVPhoto::kThumbSize, width, height);
  } catch (const EPictureUnreadable& e) {
    // Stored all the same, without a thumbnail; a picture too large to show keeps its size.
    picture = QImage();
    width = e.Width;
    height = e.Height;
  }
  Out.Width = static_cast<std::uint16_t>(width & 0xFFFF);
  Out.Height = static_cast<std::uint16_t>(height & 0xFFFF);
  QImage thumb(TQENZVPhoto::kThumbSize, TQENZVPhoto::kThumbSize, QImage::Format_RGB888);
  Out.Drawn = !picture.isNull() && MakeThumbnail(picture, thumb);
  // The decoded picture goes before the chunk is written.
  picture = QImage();
  Out.Encoded = Out.Drawn && EncodeJpeg(thumb, 50, Out.Jpeg);
}

// The steps of ImportFromFile after the decoding: the thumbnail and the chunk.
void FinishImport(TQENZVPhoto& Photo, const std::string& Note, IPlugInsFormat& Format, TDecodedFile& File) {
  Photo.Width = File.Width;
  Photo.Height = File.Height;
  if (File.Drawn) {
    // As SetThumbnail with the picture, from the JPEG made already.
    bool stored = false;
    if (File.Encoded && !IsFolderLocked(Photo.GetFolder())) {
      try {
        TMemoryStream fresh;
        WriteStreamString(fresh, Note);
        fresh.WriteBuffer(File.Jpeg.data(), static_cast<std::int64_t>(File.Jpeg.size()));
        fresh.SetPosition(0);
        Photo.ReplaceThumbnail(fresh);
        Photo.ThumbPlain = true;
        Photo.Changed();
        stored = true;
      } catch (const std::exception&) {
      }
    }
    if (!stored) throw EQENZV(QENZVMsg::ImportThumbnail);
  } else if (!SetThumbnail(Photo, Note, nullptr)) {
    throw EQENZV(QENZVMsg::ImportThumbnail);
  }

  TVDSFile* file = Photo.GetFile();
  if (!file) throw EQENZV(QENZVMsg::NoIndex);
  TVDSChunk chunk(0, GetFolderKey(Photo.GetFolder()), Compresses(&Format));
  chunk.Payload()->TakeFrom(File.Bytes);
  chunk.Payload()->SetPosition(0);
  Photo.SetChunkPos(file->AddChunk(chunk, 0));
}

// ImportFromFile, with the file decoded ahead by the format Ahead (File, or the error met in
// Error) when there is one. The steps fail in the order ImportFromFile takes them: what the
// decoding met counts only once the file has come that far, and a file decoded by another
// format than the one the photo's name finds is read again.
void ImportDecoded(TQENZVPhoto& Photo, const TQENZVPIImportItemData& Item, IPlugInsFormat* Ahead,
                   std::unique_ptr<TDecodedFile> File, const std::exception_ptr& Error) {
  std::string note;
  IPlugInsFormat* format = PrepareImport(Photo, Item, note);
  if (!format) return;
  if (Error && format == Ahead) std::rethrow_exception(Error);
  if (!File || format != Ahead) {
    File = std::make_unique<TDecodedFile>();
    DecodeFile(Item.SourcePath, *format, *File);
  }
  FinishImport(Photo, note, *format, *File);
}

// Makes a photo below Folder, has Fill fill it and adds it to Index. On failure the album is as
// it was: the photo goes and a chunk it was given is freed.
template <typename F>
TQENZVPhoto& AddNewPhoto(TQENZVFolder& Folder, TVDSIndexTree& Index, F&& Fill) {
  auto photo = std::make_unique<TQENZVPhoto>(&Folder);
  Fill(*photo);
  const TUndoOnFailure freeChunk([&] { photo->ReleaseData(); });
  Index.Add(photo.get());
  return *photo.release();
}

}  // namespace

void ImportFromFile(TQENZVPhoto& Photo, const TQENZVPIImportItemData& Item) {
  ImportDecoded(Photo, Item, nullptr, nullptr, nullptr);
}

TQENZVPhoto& AddPhotoFromFile(TQENZVFolder& Folder, const TQENZVPIImportItemData& Item, TImportAhead* Ahead) {
  TVDSIndexTree* index = Folder.Owner();
  if (!index) throw EQENZV(QENZVMsg::NoIndex);
  return AddNewPhoto(Folder, *index, [&](TQENZVPhoto& Photo) {
    if (Ahead)
      Ahead->Import(Photo, Item);
    else
      ImportFromFile(Photo, Item);
  });
}

namespace {

// Decoding ahead: how many threads at most, and how many bytes of read files may wait for their
// turn (one always may).
constexpr unsigned kMaxImportThreads = 8;
constexpr std::uint64_t kImportAheadBytes = 256u << 20;

}  // namespace

void ImportFilesInto(TQENZVFolder& Folder, const std::vector<TQENZVPIImportItemData>& Items,
                     const std::function<void(std::size_t, TQENZVPhoto&)>& Added) {
  TVDSIndexTree* index = Folder.Owner();
  if (!index) throw EQENZV(QENZVMsg::NoIndex);
  // Which files may be decoded ahead: those whose format decodes on any thread. Looked up here,
  // on the calling thread, as the import itself looks it up.
  std::vector<IPlugInsFormat*> ahead(Items.size(), nullptr);
  bool any = false;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    const TQENZVPIImportItemData& item = Items[i];
    if (!item.SourcePath || !*item.SourcePath) continue;
    const std::string path = item.SourcePath;
    const std::string name = item.FileName ? item.FileName : path.substr(path.rfind('/') + 1);
    IPlugInsFormat* format = GetPIManager()->FindFormatByExt(ExtOf(name));
    if (format && !format->GetExtensions().empty() && format->DecodesOnAnyThread()) {
      ahead[i] = format;
      any = true;
    }
  }
  const unsigned workers = any ? WorkerThreads(kMaxImportThreads) : 0;
  std::vector<std::unique_ptr<TDecodedFile>> decoded(Items.size());
  RunAhead(
      workers > 1 ? workers : 0, Items.size(), 2 * std::size_t(workers), kImportAheadBytes,
      [&](std::size_t i) -> std::uint64_t {
        if (!ahead[i]) return 0;
        auto file = std::make_unique<TDecodedFile>();
        DecodeFile(Items[i].SourcePath, *ahead[i], *file);
        const auto size = static_cast<std::uint64_t>(file->Bytes.GetSize());
        decoded[i] = std::move(file);
        return size;
      },
      [&](std::size_t i, std::exception_ptr Error) {
        TQENZVPhoto& added = AddNewPhoto(Folder, *index, [&](TQENZVPhoto& Photo) {
          ImportDecoded(Photo, Items[i], ahead[i], std::move(decoded[i]), Error);
        });
        if (Added) Added(i, added);
      });
}

namespace {

// Ends a read-ahead whose import has gone.
struct TAheadStopped {};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

}  // namespace

// The files read ahead and the hand-over to the import: one thread runs RunAhead, whose Take
// offers each file in turn and waits until the import has taken it or asked for a later one.
struct TImportAhead::TState {
  std::vector<std::string> Paths;       // the files read ahead, in list order
  std::vector<IPlugInsFormat*> Formats; // their formats
  std::vector<std::unique_ptr<TDecodedFile>> Decoded;  // made and not yet offered
  std::mutex Lock;
  std::condition_variable Changed;
  std::size_t Next = 0;       // the first file the import may still ask for
  std::size_t Ready = kNone;  // the file on offer
  std::unique_ptr<TDecodedFile> ReadyFile;
  std::exception_ptr ReadyError;
  bool Stop = false;
  bool Finished = false;  // nothing more will be offered
  std::thread Thread;

  void Run(unsigned Workers) {
    try {
      RunAhead(
          Workers, Paths.size(), 2 * std::size_t(Workers), kImportAheadBytes,
          [&](std::size_t i) -> std::uint64_t {
            {
              std::lock_guard<std::mutex> hold(Lock);
              if (Stop || i < Next) return 0;  // passed over: not read
            }
            auto file = std::make_unique<TDecodedFile>();
            DecodeFile(Paths[i], *Formats[i], *file);
            const auto size = static_cast<std::uint64_t>(file->Bytes.GetSize());
            Decoded[i] = std::move(file);
            return size;
          },
          [&](std::size_t i, std::exception_ptr Error) {
            std::unique_ptr<TDecodedFile> file = std::move(Decoded[i]);
            std::unique_lock<std::mutex> hold(Lock);
            if (Stop) throw TAheadStopped{};
            if (i < Next) return;
            Ready = i;
            ReadyFile = std::move(file);
            ReadyError = Error;
            Changed.notify_all();
            Changed.wait(hold, [&] { return Stop || Ready != i; });
            if (Stop) throw TAheadStopped{};
          });
    } catch (...) {
    }
    {
      std::lock_guard<std::mutex> hold(Lock);
      Finished = true;
      Ready = kNone;
      ReadyFile.reset();
      ReadyError = nullptr;
    }
    Changed.notify_all();
  }
};

TImportAhead::TImportAhead(const std::vector<std::string>& Paths) : FState(std::make_unique<TState>()) {
  TState& s = *FState;
  s.Finished = true;
  const unsigned workers = WorkerThreads(kMaxImportThreads);
  if (workers <= 1) return;
  // The formats are looked up here, on the calling thread, as the import looks them up.
  for (const std::string& path : Paths) {
    if (path.empty()) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    IPlugInsFormat* format = GetPIManager()->FindFormatByExt(ExtOf(path.substr(path.rfind('/') + 1)));
    if (!format || format->GetExtensions().empty() || !format->DecodesOnAnyThread()) continue;
    s.Paths.push_back(path);
    s.Formats.push_back(format);
  }
  if (s.Paths.size() < 2) return;
  s.Decoded.resize(s.Paths.size());
  s.Finished = false;
  try {
    s.Thread = std::thread([&s, workers] { s.Run(workers); });
  } catch (const std::system_error&) {
    s.Finished = true;
  }
}

TImportAhead::~TImportAhead() {
  TState& s = *FState;
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    s.Stop = true;
  }
  s.Changed.notify_all();
  if (s.Thread.joinable()) s.Thread.join();
}

void TImportAhead::Import(TQENZVPhoto& Photo, const TQENZVPIImportItemData& Item) {
  std::unique_ptr<TDecodedFile> file;
  std::exception_ptr error;
  IPlugInsFormat* ahead = nullptr;
  if (Item.SourcePath && *Item.SourcePath) {
    TState& s = *FState;
    const std::string path = Item.SourcePath;
    std::unique_ptr<TDecodedFile> dropped;
    std::unique_lock<std::mutex> hold(s.Lock);
    const std::size_t j = static_cast<std::size_t>(
        std::find(s.Paths.begin() + static_cast<std::ptrdiff_t>(s.Next), s.Paths.end(), path) - s.Paths.begin());
    if (j < s.Paths.size()) {
      // The files before it will not be asked for in order: they are dropped.
      s.Next = j;
      if (s.Ready != kNone && s.Ready < j) {
        dropped = std::move(s.ReadyFile);
        s.ReadyError = nullptr;
        s.Ready = kNone;
      }
      s.Changed.notify_all();
      s.Changed.wait(hold, [&] { return s.Ready == j || s.Finished; });
      if (s.Ready == j) {
        file = std::move(s.ReadyFile);
        error = s.ReadyError;
        s.ReadyError = nullptr;
        ahead = s.Formats[j];
        s.Ready = kNone;
      }
      s.Next = j + 1;
      hold.unlock();
      s.Changed.notify_all();
    }
  }
  ImportDecoded(Photo, Item, ahead, std::move(file), error);
}

void LoadPhotoImage(TQENZVPhoto& Photo, QImage& Graphic) {
  IPlugInsFormat* format = FormatOf(Photo);
  if (!format) return;
  const std::unique_ptr<TVDSChunk> chunk = ReadPhotoChunk(Photo);
  format->LoadFromStream(*chunk->Payload(), Graphic);
}

void LoadPhotoPreview(TQENZVPhoto& Photo, QImage& Graphic) {
  const TPhotoPictureDecode decode = PreparePhotoPreview(Photo);
  if (decode.Decode) decode.Decode(Graphic);
}

std::int64_t ExportPhotoToFile(TQENZVPhoto& Photo, const std::string& FileName, const TQENZVFilterGroup* Filters,
                               IPlugInsFormat* Target) {
  std::unique_ptr<TVDSChunk> chunk = ReadPhotoChunk(Photo);
  IPlugInsFormat* source = FormatOf(Photo);
  TMemoryStream& payload = *chunk->Payload();
  const bool filtered = Filters && !Filters->Items.empty();
  if (!filtered && (!Target || Target == source)) {
    return WriteNewFile(FileName, [&](TStream& Out) {
      Out.WriteBuffer(payload.Memory(), payload.GetSize());
      return payload.GetSize();
    });
  }

  QImage picture;
  source->LoadFromStream(payload, picture);
  payload.SetPosition(0);
  const std::string exif = source->GetExif(payload);
  chunk.reset();
  if (filtered) {
    TQENZVPIFilterData data{};
    const std::intptr_t original = VImageToBitmap(picture);
    data.Bitmap = original;
    MakePhotoPropertyAccessor(&Photo, data);
    ApplyFilterGroup(Filters->Items, &data);
    // The filtered bitmap becomes the picture without a copy; the original goes when replaced.
    if (data.Bitmap != original) VBitmapFree(original);
    if (data.Bitmap) picture = VAdoptBitmap(data.Bitmap);
  }
  IPlugInsFormat* output = Target ? Target : source;
  const std::string name = MakeUniqueFileName(WithoutExt(FileName) + FirstExtension(output));
  return WriteNewFile(name, [&](TStream& Out) { return output->SaveToStream(Out, picture, exif); });
}

std::string GetPhotoFormatInfo(TQENZVPhoto& Photo) {
  IPlugInsFormat* format = FormatOf(Photo);
  if (!format || format->GetExtensions().empty()) return {};
  const std::unique_ptr<TVDSChunk> chunk = ReadPhotoChunk(Photo);
  return format->GetExif(*chunk->Payload());
}

IPlugInsFormat* GetPhotoFormat(const TQENZVPhoto& Photo) { return FormatOf(Photo); }

extern "C" std::intptr_t PhotoPropertyCallback(std::intptr_t Photo, std::intptr_t Code) noexcept {
  auto* photo = reinterpret_cast<TQENZVPhoto*>(Photo);
  if (!photo) return 0;
  switch (Code) {
    case pipTitle: return reinterpret_cast<std::intptr_t>(photo->Title.c_str());
    case pipDate: return reinterpret_cast<std::intptr_t>(&photo->Date);
    case pipWidth: return photo->Width;
    case pipHeight: return photo->Height;
    case pipFileName: return reinterpret_cast<std::intptr_t>(photo->FileName.c_str());
    default: return 0;
  }
}

void MakePhotoPropertyAccessor(TQENZVPhoto* Photo, TQENZVPIFilterData& Data) {
  Data.Photo = reinterpret_cast<std::intptr_t>(Photo);
  Data.OnGetProperty = &PhotoPropertyCallback;
}

std::string MakeSafeFileName(const std::string& Name) {
  std::string safe = Name;
  for (char& c : safe) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
  }
  if (safe.find_first_not_of('.') == std::string::npos) safe.insert(0, "_");
  return safe;
}
