// Photos made from image files, decoded for display and written out again, all through the
// format plug-in found for the extension of the photo's file name.
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <cstdio>

#include "plugins/ZvFilterGroup.h"
#include "plugins/Zvpluginscomm.h"
#include "plugins/Zvpluginsu.h"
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
  if (!info.exists() || info.isDir()) throw EFOpenError("Cannot open file \"" + Path + "\". No such file");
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
  std::int64_t written = 0;
  try {
    written = Write(*out);
  } catch (...) {
    out.reset();
    std::remove(Name.c_str());
    throw;
  }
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

void UsePhotoImageLoader() {
  SetPhotoImageLoader([](TQENZVPhoto& Photo, QImage& Image) { LoadPhotoImage(Photo, Image); });
}

void ImportFromFile(TQENZVPhoto& Photo, const TQENZVPIImportItemData& Item) {
  if (!Item.SourcePath || !*Item.SourcePath) throw EQENZV(QENZVMsg::ImportNoSource);
  const std::string path = Item.SourcePath;
  if (IsFolderLocked(Photo.GetFolder())) throw EQENZV(QENZVMsg::ImportLocked);
  Photo.Date = FileDate(path);
  Photo.FileName = Item.FileName ? Item.FileName : path.substr(path.rfind('/') + 1);
  Photo.Title = Item.Title ? Item.Title : WithoutExt(Photo.FileName);
  const std::string note = Item.Note ? Item.Note : "";
  Photo.ThumbPlain = true;

  IPlugInsFormat* format = FormatOf(Photo);
  if (!format || format->GetExtensions().empty()) return;

  // The file is read once: the picture is decoded from the bytes that the chunk stores.
  TVDSChunk chunk(0, GetFolderKey(Photo.GetFolder()), Compresses(format));
  TMemoryStream& bytes = *chunk.Payload();
  {
    TFileStream source(path, TFileStream::fmOpenRead, TFileStream::fmShareDenyNone);
    bytes.SetCapacity(source.GetSize());
    bytes.CopyFrom(source, 0);
  }
  bytes.SetPosition(0);
  {
    QImage picture;
    int width = 0, height = 0;
    try {
      // Only the thumbnail is made from the picture: a large one may come reduced.
      format->LoadPreviewFromStream(bytes, picture, TQENZVPhoto::kThumbSize, width, height);
    } catch (const EPictureUnreadable& e) {
      // Stored all the same, without a thumbnail; a picture too large to show keeps its size.
      picture = QImage();
      width = e.Width;
      height = e.Height;
    }
    Photo.Width = static_cast<std::uint16_t>(width & 0xFFFF);
    Photo.Height = static_cast<std::uint16_t>(height & 0xFFFF);
    QImage thumb(TQENZVPhoto::kThumbSize, TQENZVPhoto::kThumbSize, QImage::Format_RGB888);
    const bool drawn = !picture.isNull() && MakeThumbnail(picture, thumb);
    // The decoded picture goes before the chunk is written.
    picture = QImage();
    if (!SetThumbnail(Photo, note, drawn ? &thumb : nullptr)) throw EQENZV(QENZVMsg::ImportThumbnail);
  }

  TVDSFile* file = Photo.GetFile();
  if (!file) throw EQENZV(QENZVMsg::NoIndex);
  Photo.SetChunkPos(file->AddChunk(chunk, 0));
}

void LoadPhotoImage(TQENZVPhoto& Photo, QImage& Graphic) {
  IPlugInsFormat* format = FormatOf(Photo);
  if (!format) return;
  const std::unique_ptr<TVDSChunk> chunk = ReadPhotoChunk(Photo);
  format->LoadFromStream(*chunk->Payload(), Graphic);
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
