#include "plugins/Zvpluginsu.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Common/VtCommon.h"
#include "plugins/ZvpluginsuBmp.h"
#include "store/VDSStream.h"
#include "store/VDSThreads.h"

namespace {

// Longest extension list read from a library (it is NUL-terminated; this only bounds a damaged one).
constexpr std::size_t kMaxExtensionList = 4096;

const TQENZVPIFormatSettings kStoreCompressed = {1, {0, 0, 0}};
const TQENZVPIFormatSettings kStoreAsIs = {0, {0, 0, 0}};

bool IsHandle(std::intptr_t r) { return r != 0 && r != -1; }

// The rest of a stream from its position, which moves to the end: a memory stream hands out its
// own bytes (a picture's file is not copied once more to be decoded), any other stream is read
// into Copy.
struct TStreamBytes {
  const std::uint8_t* Data;
  std::size_t Size;
};

TStreamBytes ReadRest(TStream& stream, std::vector<std::uint8_t>& copy) {
  const std::int64_t remaining = std::max<std::int64_t>(stream.Remaining(), 0);
  if (auto* memory = dynamic_cast<TMemoryStream*>(&stream)) {
    const std::uint8_t* data = remaining > 0 ? memory->Memory() + memory->GetPosition() : nullptr;
    memory->Seek(0, TSeekOrigin::soEnd);
    return {data, static_cast<std::size_t>(remaining)};
  }
  copy.resize(static_cast<std::size_t>(remaining));
  stream.ReadBuffer(copy.data(), remaining);
  return {copy.data(), copy.size()};
}

// Writes all bytes at the stream's position; on failure the stream is cut back to its old size.
bool WriteAll(TStream& stream, const void* data, std::int64_t size) {
  const std::int64_t pos = stream.GetPosition();
  const std::int64_t oldSize = stream.GetSize();
  try {
    stream.WriteBuffer(data, size);
    return true;
  } catch (...) {
  }
  try {
    if (stream.GetSize() > oldSize) stream.SetSize(oldSize);
    stream.SetPosition(pos);
  } catch (...) {
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Wrappers.
// ---------------------------------------------------------------------------------------------

std::intptr_t TQENZVPlugInsImportComm::Import(QWidget* owner, TQENZVPIImportData* data) {
  return Call(reinterpret_cast<std::intptr_t>(owner), picImport, reinterpret_cast<std::intptr_t>(data), 0);
}

std::intptr_t TQENZVPlugInsImportComm::CanImport(TQENZVPIDropData* drop) {
  return Call(0, picCanImport, reinterpret_cast<std::intptr_t>(drop), 0);
}

std::intptr_t TQENZVPlugInsExportComm::Export(QWidget* owner, TQENZVPIExportData* data) {
  return Call(reinterpret_cast<std::intptr_t>(owner), picExport, reinterpret_cast<std::intptr_t>(data), 0);
}

std::intptr_t TQENZVPlugInsFilterComm::GetSettingsSize() { return Call(0, picFltSettingsSize, 0, 0); }

std::intptr_t TQENZVPlugInsFilterComm::Setting(QWidget* owner, TQENZVPIFilterData* data) {
  return Call(reinterpret_cast<std::intptr_t>(owner), picFltSetting, reinterpret_cast<std::intptr_t>(data), 0);
}

std::intptr_t TQENZVPlugInsFilterComm::Apply(TQENZVPIFilterData* data) {
  return Call(0, picFltApply, reinterpret_cast<std::intptr_t>(data), 0);
}

TQENZVPlugInsFormatComm::TQENZVPlugInsFormatComm(TVPlugInsLibrary* library, const std::string& name,
                                                 const std::string& description, int version)
    : TVPlugInsItem<IPlugInsFormat>(library, name, description, version) {
  const std::intptr_t ext = Call(0, picFmtExtensions, 0, 0);
  if (IsHandle(ext)) Extensions = VPlugInsFieldText(reinterpret_cast<const char*>(ext), kMaxExtensionList);
  const std::intptr_t settings = Call(0, picFmtSettings, 0, 0);
  if (IsHandle(settings)) Settings = reinterpret_cast<const TQENZVPIFormatSettings*>(settings);
}

bool TQENZVPlugInsFormatComm::DecodesOnAnyThread() {
  if (AnyThread < 0) AnyThread = Call(0, picFmtDecodeAnyThread, 0, 0) == 1 ? 1 : 0;
  return AnyThread == 1;
}

bool TQENZVPlugInsFormatComm::SupportsExt(const std::string& ext) {
  return Extensions.find(ext + ";") != std::string::npos;
}

EPictureUnreadable::EPictureUnreadable() : EQENZV("无法读取此图片！") {}

EPictureUnreadable::EPictureUnreadable(int width, int height)
    : EQENZV(QStringLiteral("图片太大（%1 × %2），无法显示！").arg(width).arg(height).toStdString()),
      Width(width),
      Height(height) {}

namespace {

// What a JPEG's frame header says, read without decoding (Qt's reader stops at 65500 a side).
struct TJpegFrame {
  int Width = 0;
  int Height = 0;
  bool Progressive = false;
  int Components = 0;
  int H[4] = {1, 1, 1, 1};  // sampling factors of the first four components
  int V[4] = {1, 1, 1, 1};
};

// False when no frame header is found; Sampled is false when only the size could be read.
bool JpegFrameHeader(const std::uint8_t* p, std::size_t size, TJpegFrame& frame, bool& sampled) {
  sampled = false;
  if (size < 4 || p[0] != 0xFF || p[1] != 0xD8) return false;
  std::size_t at = 2;
  while (at + 4 <= size) {
    if (p[at] != 0xFF) return false;
    const std::uint8_t marker = p[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // the end, or scan data before any frame
    const std::size_t length = (std::size_t(p[at + 2]) << 8) | p[at + 3];
    if (length < 2) return false;
    const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (isFrame) {
      if (length < 7 || at + 9 > size) return false;
      frame.Height = (p[at + 5] << 8) | p[at + 6];
      frame.Width = (p[at + 7] << 8) | p[at + 8];
      frame.Progressive = (marker & 0x03) == 0x02;  // SOF2, SOF6, SOF10, SOF14
      if (at + 10 <= size) {
        const int n = p[at + 9];
        if (n >= 1 && n <= 4 && length >= 8u + 3u * static_cast<std::size_t>(n) && at + 10 + 3 * std::size_t(n) <= size) {
          frame.Components = n;
          sampled = true;
          for (int c = 0; c < n; ++c) {
            const std::uint8_t hv = p[at + 11 + 3 * c];
            frame.H[c] = std::clamp(hv >> 4, 1, 4);
            frame.V[c] = std::clamp(hv & 0x0F, 1, 4);
          }
        }
      }
      return true;
    }
    at += 2 + length;
  }
  return false;
}

bool JpegFrameSize(const std::uint8_t* p, std::size_t size, int& width, int& height) {
  TJpegFrame frame;
  bool sampled = false;
  if (!JpegFrameHeader(p, size, frame, sampled)) return false;
  width = frame.Width;
  height = frame.Height;
  return true;
}

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

}  // namespace

bool PictureHeaderSize(const void* data, std::size_t size, int& width, int& height) {
  if (!data || size == 0) return false;
  if (JpegFrameSize(static_cast<const std::uint8_t*>(data), size, width, height)) return true;
  if (size > static_cast<std::size_t>(std::numeric_limits<qsizetype>::max())) return false;
  // Other formats: only the header is read, for the size the picture would have.
  QByteArray bytes = QByteArray::fromRawData(static_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  const QSize s = QImageReader(&buffer).size();
  if (s.width() <= 0 || s.height() <= 0) return false;
  width = s.width();
  height = s.height();
  return true;
}

std::uint64_t PictureDecodeCost(const void* data, std::size_t size, int least) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  TJpegFrame frame;
  bool sampled = false;
  if (data && JpegFrameHeader(p, size, frame, sampled)) {
    const std::uint64_t w = static_cast<std::uint64_t>(frame.Width), h = static_cast<std::uint64_t>(frame.Height);
    // The output: a picture of more than 4 Mi pixels comes reduced by the largest factor that
    // keeps both sides at least Least, a smaller one whole; 32-bit pixels, which the QImage
    // adopts, and a row of 4 bytes a pixel for CMYK.
    std::uint64_t scale = 1;
    if (least > 0 && w * h > (4ull << 20))
      for (std::uint64_t d : {8u, 4u, 2u})
        if (w / d >= static_cast<std::uint64_t>(least) && h / d >= static_cast<std::uint64_t>(least)) {
          scale = d;
          break;
        }
    const std::uint64_t outW = CeilDiv(w, scale), outH = CeilDiv(h, scale);
    std::uint64_t cost = outW * outH * 4 + outW * 4 + size;
    // The coefficients: a progressive stream keeps those of the whole picture, 64 coefficients
    // of 2 bytes for each 8 x 8 block of each component (at its own sampling, rounded up to
    // whole MCUs); a sequential one a row of MCUs. Without the sampling: 4 components at full
    // resolution, the most there can be.
    const int n = sampled ? frame.Components : 4;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < n; ++c) {
      hMax = std::max(hMax, frame.H[c]);
      vMax = std::max(vMax, frame.V[c]);
    }
    for (int c = 0; c < n; ++c) {
      const std::uint64_t hs = static_cast<std::uint64_t>(frame.H[c]), vs = static_cast<std::uint64_t>(frame.V[c]);
      const std::uint64_t blocksW = CeilDiv(CeilDiv(w * hs, static_cast<std::uint64_t>(hMax)), 8);
      const std::uint64_t blocksH = CeilDiv(CeilDiv(h * vs, static_cast<std::uint64_t>(vMax)), 8);
      const std::uint64_t rowBlocks = CeilDiv(blocksW, hs) * hs;
      const std::uint64_t rows = frame.Progressive ? CeilDiv(blocksH, vs) * vs : vs;
      cost += rowBlocks * rows * 128;
    }
    return cost;
  }
  int width = 0, height = 0;
  if (PictureHeaderSize(data, size, width, height))
    return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 + size;
  return size;
}

void RaisePictureUnreadable(const void* data, std::size_t size) {
  int width = 0, height = 0;
  if (PictureHeaderSize(data, size, width, height) && VPictureTooLarge(width, height))
    throw EPictureUnreadable(width, height);
  throw EPictureUnreadable();
}

void TQENZVPlugInsFormatComm::LoadFromStream(TStream& stream, QImage& bitmap) { Decode(stream, bitmap, nullptr); }

void TQENZVPlugInsFormatComm::LoadPreviewFromStream(TStream& stream, QImage& bitmap, int least, int& width,
                                                    int& height) {
  TQENZVPIDecodeSize size{least, 0, 0};
  Decode(stream, bitmap, &size);
  // A library that does not know the record decodes the whole picture.
  const bool told = size.Width > 0 && size.Height > 0;
  width = told ? size.Width : bitmap.width();
  height = told ? size.Height : bitmap.height();
}

void TQENZVPlugInsFormatComm::Decode(TStream& stream, QImage& bitmap, TQENZVPIDecodeSize* size) {
  stream.SetPosition(0);
  std::vector<std::uint8_t> copy;
  TStreamBytes bytes{nullptr, 0};
  std::intptr_t r = -1;
  try {
    bytes = ReadRest(stream, copy);
    stream.SetPosition(0);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    RaisePictureUnreadable(nullptr, 0);
  }
  // A picture over the limit is refused by its header before the library sees it: a reduced
  // decode of a large progressive JPEG costs as much memory as the whole picture.
  int width = 0, height = 0;
  if (size && PictureHeaderSize(bytes.Data, bytes.Size, width, height) && VPictureTooLarge(width, height))
    throw EPictureUnreadable(width, height);
  if (WorkCancelled()) throw EWorkCancelled();
  errno = 0;
  try {
    r = Call(reinterpret_cast<std::intptr_t>(size), picFmtDecode, reinterpret_cast<std::intptr_t>(bytes.Data),
             static_cast<std::intptr_t>(bytes.Size));
  } catch (...) {
    r = -1;
  }
  if (r == -1 && errno == ENOMEM) throw std::bad_alloc();
  if (r == 0) {
    bitmap = QImage();
    return;
  }
  if (r != -1 && WorkCancelled()) {
    // Given up meanwhile: the picture is let go as the library made it, without Qt.
    VBitmapFree(r);
    throw EWorkCancelled();
  }
  if (r != -1) {
    QImage picture = VAdoptBitmap(r);
    if (!picture.isNull()) {
      bitmap = std::move(picture);
      return;
    }
  }
  // The failure goes to the caller; its picture stays as it was.
  RaisePictureUnreadable(bytes.Data, bytes.Size);
}

void TQENZVPlugInsFormatComm::LoadFromFile(const std::string& fileName, QImage& bitmap) {
  TFileStream file(fileName, TFileStream::fmOpenRead, TFileStream::fmShareDenyNone);
  if (file.GetSize() > 0) LoadFromStream(file, bitmap);
}

std::string TQENZVPlugInsFormatComm::GetExif(TStream& stream) {
  std::string result;
  stream.SetPosition(0);
  // One byte more than the file, zero, so that a text the plug-in leaves unterminated in the
  // buffer still ends inside it.
  std::vector<char> buffer(static_cast<std::size_t>(stream.GetSize()) + 1, '\0');
  const std::size_t size = buffer.size() - 1;
  try {
    stream.ReadBuffer(buffer.data(), static_cast<std::int64_t>(size));
    stream.SetPosition(0);
    const std::intptr_t r =
        Call(0, picFmtExif, reinterpret_cast<std::intptr_t>(buffer.data()), static_cast<std::intptr_t>(size));
    if (!IsHandle(r)) return result;
    const char* text = reinterpret_cast<const char*>(r);
    const char* begin = buffer.data();
    if (text >= begin && text < begin + buffer.size())
      result = VPlugInsFieldText(text, static_cast<std::size_t>(begin + buffer.size() - text));
    else
      result = text;
  } catch (...) {
  }
  return result;
}

void TQENZVPlugInsFormatComm::ShowSettings(QWidget* owner) {
  Call(reinterpret_cast<std::intptr_t>(owner), picFmtShowSettings, 0, 0);
}

std::int64_t TQENZVPlugInsFormatComm::SaveToStream(TStream& stream, const QImage& bitmap, const std::string& exif) {
  const std::intptr_t handle = VImageToBitmap(bitmap);
  const std::intptr_t block = Call(handle, picFmtEncode, reinterpret_cast<std::intptr_t>(exif.c_str()), 0);
  VBitmapFree(handle);
  if (!IsHandle(block)) return 0;
  bool ok = false;
  try {
    const void* data = VGlobalLock(block);
    const std::size_t size = VGlobalSize(block);
    ok = data && size > 0 && WriteAll(stream, data, static_cast<std::int64_t>(size));
    VGlobalUnlock(block);
  } catch (...) {
    ok = false;
  }
  VGlobalFree(block);
  return ok ? stream.GetSize() : 0;
}

const TQENZVPIFormatSettings* TQENZVPlugInsFormatComm::GetSettings() { return Settings ? Settings : &kStoreAsIs; }

IVPlugInsItem* TQENZVPlugInsItemFactory::Create(const TVPlugInsInfoEntry* entry, TVPlugInsLibrary* library) {
  if (!library || !entry || entry->Version < 1) return nullptr;
  const std::string name = VPlugInsFieldText(entry->ExportName, sizeof entry->ExportName);
  const std::string description = VPlugInsFieldText(entry->Description, sizeof entry->Description);
  // An entry naming an export the library lacks can never be called: it gives no item.
  if (entry->Kind < pikImport || entry->Kind > pikExport || !library->GetEntry(name)) return nullptr;
  switch (entry->Kind) {
    case pikImport: return new TQENZVPlugInsImportComm(library, name, description, entry->Version);
    case pikFormat: return new TQENZVPlugInsFormatComm(library, name, description, entry->Version);
    case pikFilter: return new TQENZVPlugInsFilterComm(library, name, description, entry->Version);
    case pikExport: return new TQENZVPlugInsExportComm(library, name, description, entry->Version);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Built-in formats.
// ---------------------------------------------------------------------------------------------

TQENZVPlugInsFormatBMP::TQENZVPlugInsFormatBMP() : TVPlugInsItem<IPlugInsFormat>(nullptr, "", "BMP 格式文件", 1) {}

void TQENZVPlugInsFormatBMP::LoadFromStream(TStream& stream, QImage& bitmap) {
  std::vector<std::uint8_t> copy;
  const TStreamBytes bytes = ReadRest(stream, copy);
  bitmap = VDecodeBmp(bytes.Data, bytes.Size);
}

void TQENZVPlugInsFormatBMP::LoadFromFile(const std::string& fileName, QImage& bitmap) {
  TFileStream file(fileName, TFileStream::fmOpenRead, TFileStream::fmShareDenyNone);
  LoadFromStream(file, bitmap);
}

std::int64_t TQENZVPlugInsFormatBMP::SaveToStream(TStream& stream, const QImage& bitmap, const std::string&) {
  const QByteArray data = VEncodeBmp(bitmap);
  if (data.isEmpty() || !WriteAll(stream, data.constData(), data.size())) return 0;
  return stream.GetSize();
}

const TQENZVPIFormatSettings* TQENZVPlugInsFormatBMP::GetSettings() { return &kStoreCompressed; }

TQENZVPlugInsFormatInv::TQENZVPlugInsFormatInv()
    : TVPlugInsItem<IPlugInsFormat>(nullptr, "", "不支持的文件格式", 0) {}

void TQENZVPlugInsFormatInv::LoadFromStream(TStream&, QImage& bitmap) { DrawUnsupported(bitmap); }

void TQENZVPlugInsFormatInv::LoadFromFile(const std::string&, QImage& bitmap) { DrawUnsupported(bitmap); }

const TQENZVPIFormatSettings* TQENZVPlugInsFormatInv::GetSettings() { return &kStoreAsIs; }

void DrawUnsupported(QImage& bitmap) {
  QImage image(100, 100, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setPen(QColor(255, 0, 0));
    const QString text = QStringLiteral("Unsupported");
    const QFontMetrics metrics(painter.font());
    const int w = metrics.horizontalAdvance(text);
    const int h = metrics.height();
    // Top-left corner at (50 - w/2, 50 - h/2), as the text is measured.
    painter.drawText(50 - w / 2, 50 - h / 2 + metrics.ascent(), text);
  }
  bitmap = image;
}

// ---------------------------------------------------------------------------------------------
// The manager.
// ---------------------------------------------------------------------------------------------

namespace {
TPIManager* gPIManager = nullptr;
}

TPIManager* GetPIManager() {
  if (!gPIManager) gPIManager = new TPIManager();
  return gPIManager;
}

TPIManager::TPIManager()
    : TVPlugInsManager(PlugInsInterfaceID, new TQENZVPlugInsItemFactory()), InvalidFormat(new TQENZVPlugInsFormatInv()) {}

TPIManager::~TPIManager() {
  delete InvalidFormat;
  if (gPIManager == this) gPIManager = nullptr;
}

int TPIManager::LoadPlugIns(const std::string& folder) {
  // Loading ends once the formats' first calls are over.
  LoadLibraries(folder);
  AddItem(new TQENZVPlugInsFormatBMP());

  TIVPlugInsItems formats;
  SelectByKind(pikFormat, formats);
  std::string a, b;
  for (IVPlugInsItem* item : formats) {
    auto* format = dynamic_cast<IPlugInsFormat*>(item);
    if (!format) continue;
    // A library's first calls are recorded like its loading.
    if (TVPlugInsLibrary* library = item->GetLibrary()) MarkLoading(library->GetFileName());
    const std::string extensions = format->GetExtensions();
    std::string e;
    for (char c : extensions) {
      if (c == '.') e += "*.";
      else e += c;
    }
    b += e;
    if (!e.empty()) e.pop_back();
    a += item->GetName() + " 格式文件( " + e + " )|" + e + "|";
    for (const std::string& ext : VSplitDelimited(extensions, ';')) ExtMap.emplace(ext, format);
  }
  EndLoading();
  if (!b.empty()) b.pop_back();
  OpenFilter = a + "所有支持的格式文件( " + b + " )|" + b;
  return 0;
}

void TPIManager::GetNames(int kind, TVStringList& list) const {
  list.Clear();
  TIVPlugInsItems items;
  SelectByKind(kind, items);
  for (IVPlugInsItem* item : items) list.Add(item->GetDescription(), item);
}

IPlugInsFormat* TPIManager::FindFormatByExt(const std::string& ext) const {
  const std::string key = QString::fromUtf8(ext.data(), static_cast<qsizetype>(ext.size())).toLower().toStdString();
  const auto it = ExtMap.find(key);
  return it == ExtMap.end() ? InvalidFormat : it->second;
}

// ---------------------------------------------------------------------------------------------
// Importer order.
// ---------------------------------------------------------------------------------------------

void TPIImporterOrder::GetFullNames(TVStringList& dest, const TVStringList& source) {
  TVStringList result;
  for (const auto& entry : source.Entries()) {
    auto* item = static_cast<IVPlugInsItem*>(entry.Object);
    if (item) result.Add(item->GetFullName(), item);
  }
  dest.Assign(result);
}

void TPIImporterOrder::Apply(const TVStringList& items) {
  TVStringList saved;
  saved.Assign(*this);
  Clear();
  TVStringList loaded;
  GetFullNames(loaded, items);
  for (const auto& entry : saved.Entries()) {
    const int i = loaded.IndexOf(entry.Text);
    if (i < 0) continue;
    Add(loaded.Strings(i), loaded.Objects(i));
    loaded.Delete(i);
  }
  for (const auto& entry : loaded.Entries()) Add(entry.Text, entry.Object);
}

int TPIImporterOrder::GetDescriptions(TVStringList& dest) const {
  TVStringList result;
  for (const auto& entry : FEntries) {
    auto* item = static_cast<IVPlugInsItem*>(entry.Object);
    if (item) result.Add(item->GetDescription(), item);
  }
  dest.Assign(result);
  return dest.Count();
}

void TPIImporterOrder::SetOrder(const TVStringList& list) {
  TVStringList names;
  GetFullNames(names, list);
  Assign(names);
}

IPlugInsImport* TPIImporterOrder::FindImporter(TQENZVPIDropData* drop) const {
  for (const auto& entry : FEntries) {
    auto* item = dynamic_cast<IPlugInsImport*>(static_cast<IVPlugInsItem*>(entry.Object));
    if (item && item->CanImport(drop) != 0) return item;
  }
  return nullptr;
}
