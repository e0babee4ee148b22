// Import and export runs of plug-in items on the open album, with the callbacks the item makes
// during a run, and the import of a dropped picture that no import item took.
#include "app/AlbumDocument.h"

#include "Common/ScopeGuard.h"
#include "app/DlgService.h"
#include "app/FltGrpD.h"
#include "plugins/Vpluginscomm.h"
#include "plugins/ZvFilterGroup.h"
#include "plugins/Zvpluginscomm.h"
#include "plugins/ZvpluginscommWeb.h"
#include "plugins/Zvpluginsu.h"
#include "plugins/ZvpluginsuBmp.h"
#include "plugins/ZvpluginsuZVF.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <vector>

namespace {

constexpr const char* kNoFolder = "无法打开分类！";

// The run in progress: the window the item belongs to, the records handed to the plug-in, and
// what went wrong in the callbacks, so that it can be shown once the plug-in has returned.
struct TPlugInRun {
  QWidget* Owner = nullptr;
  TVDSFile* Document = nullptr;         // the import's album and category, as the window gave
  TQENZVFolder* Folder = nullptr;       // them (the record's copies are the plug-in's to spoil)
  TQENZVPIImportData* Import = nullptr;
  TQENZVPIExportData* Export = nullptr;
  TQENZVExportItems* Items = nullptr;
  TQENZVFilterGroup* Group = nullptr;
  std::unique_ptr<TImportAhead> Ahead;   // the dropped files, read ahead for the import
  std::vector<IPlugInsFormat*> Formats;  // in the order of the names handed to the plug-in
  TPlugInOutcome Outcome;
};

TPlugInRun* gRun = nullptr;

// Makes a run the current one for as long as the plug-in's command lasts.
struct TRunScope {
  TPlugInRun* Previous;
  explicit TRunScope(TPlugInRun& run) : Previous(gRun) { gRun = &run; }
  ~TRunScope() { gRun = Previous; }
  TRunScope(const TRunScope&) = delete;
  TRunScope& operator=(const TRunScope&) = delete;
};

// Keeps the error being handled for the message after the run; the callback's answer, -1.
std::intptr_t Failed(const QString& name) noexcept {
  try {
    gRun->Outcome.Failures << name + QStringLiteral(": ") + ExceptionText(std::current_exception());
  } catch (...) {
  }
  return -1;
}

QString FromUtf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// The folder below target for a photo's relative folder ("\A\B\"): every part reduced to one
// safe file-name component, so that nothing can lead outside target.
std::string ExportFolder(const std::string& target, const std::string& relative) {
  std::string folder = target;
  std::size_t p = 0;
  while (p < relative.size()) {
    std::size_t end = relative.find('\\', p);
    if (end == std::string::npos) end = relative.size();
    if (end > p) folder += "/" + MakeSafeFileName(relative.substr(p, end - p));
    p = end + 1;
  }
  return folder;
}

// The paths of a dropped file list, one a line.
std::vector<std::string> DroppedFiles(const char* list) {
  std::vector<std::string> paths;
  const std::string text = list;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t end = text.find_first_of("\r\n", p);
    if (end == std::string::npos) end = text.size();
    if (end > p) paths.push_back(text.substr(p, end - p));
    p = end + 1;
  }
  return paths;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The callbacks a plug-in calls during a run. Nothing escapes them: a failure is kept for the
// message after the run and answered with -1.

extern "C" std::intptr_t ZvImportItemCallback(std::intptr_t importData) noexcept {
  auto* data = reinterpret_cast<TQENZVPIImportData*>(importData);
  if (!gRun || !data || data != gRun->Import) return -1;
  const QString source = FromUtf8(data->Item.SourcePath);
  try {
    auto* index = gRun->Document ? dynamic_cast<TQENZVIndex*>(gRun->Document->Index()) : nullptr;
    if (!index || !data->Item.SourcePath) throw EQENZV(kNoFolder);
    TQENZVFolder* folder = FindFolderByPath(*index, gRun->Folder, data->BaseDir ? data->BaseDir : "",
                                            data->Item.SourcePath, true);
    if (!folder) throw EQENZV(kNoFolder);
    const TQENZVPhoto& photo = AddPhotoFromFile(*folder, data->Item, gRun->Ahead.get());
    if (VPictureTooLarge(photo.Width, photo.Height))
      gRun->Outcome.TooLarge << QStringLiteral("%1 (%2 × %3)").arg(source).arg(photo.Width).arg(photo.Height);
    return 0;
  } catch (...) {
    return Failed(source);
  }
}

extern "C" std::intptr_t ZvExportItemCallback(std::intptr_t exportData) noexcept {
  auto* data = reinterpret_cast<TQENZVPIExportData*>(exportData);
  if (!gRun || !data || data != gRun->Export || !gRun->Items) return -1;
  QString name;
  try {
    IPlugInsFormat* format = nullptr;
    if (data->FormatIndex >= 0 && static_cast<std::size_t>(data->FormatIndex) < gRun->Formats.size())
      format = gRun->Formats[static_cast<std::size_t>(data->FormatIndex)];
    if (data->Current == -1) {
      if (format) format->ShowSettings(gRun->Owner);
      return 0;
    }
    const auto& photos = gRun->Items->Photos;
    if (data->Current < 0 || static_cast<std::size_t>(data->Current) >= photos.size()) return -1;
    const TPhotoListEntry& entry = photos[static_cast<std::size_t>(data->Current)];
    name = QString::fromStdString(entry.Photo->FileName);
    if (!data->TargetDir || !*data->TargetDir) throw EQENZV("导出目标路径无效！");
    const std::string folder = ExportFolder(data->TargetDir, entry.Path);
    if (!QDir().mkpath(QString::fromStdString(folder)))
      throw EQENZV("无法创建文件夹 " + folder);
    const std::string target = MakeUniqueFileName(folder + "/" + MakeSafeFileName(entry.Photo->FileName));
    const std::int64_t written = ExportPhotoToFile(*entry.Photo, target, gRun->Group, format);
    if (written <= 0) throw EQENZV("无法转换为目标格式");
    return static_cast<std::intptr_t>(written);
  } catch (...) {
    return Failed(name);
  }
}

extern "C" std::intptr_t ZvFilterGroupCallback(std::intptr_t filterGroup) noexcept {
  if (!gRun || !gRun->Group || filterGroup != reinterpret_cast<std::intptr_t>(gRun->Group)) return 0;
  return ShowFilterGroupDlg(gRun->Group);
}

// ---------------------------------------------------------------------------------------------
// Runs

TPlugInOutcome TAlbumDocument::ImportPlugIn(QWidget* owner, TQENZVFolder& folder, IPlugInsImport& importer,
                                            TQENZVPIImportData& data, TQENZVPIDropData* drop,
                                            const std::string& filter) {
  TPlugInRun run;
  run.Owner = owner;
  data.Filter = filter.c_str();
  data.BaseDir = nullptr;
  data.Document = FFile.get();
  data.Folder = &folder;
  data.OnImportItem = &ZvImportItemCallback;
  data.DropData = drop;
  run.Import = &data;
  run.Document = FFile.get();
  run.Folder = &folder;
  if (drop && drop->FileList && *drop->FileList) run.Ahead = std::make_unique<TImportAhead>(DroppedFiles(drop->FileList));
  {
    TRunScope scope(run);
    run.Outcome.Result = importer.Import(owner, &data);
  }
  return std::move(run.Outcome);
}

void TAlbumDocument::ImportDropBitmap(TQENZVFolder& folder, TQENZVPIDropData& drop) {
  const QImage image = VBitmapToImage(drop.Bitmap);
  const QByteArray bytes = VEncodeBmp(image);
  if (bytes.isEmpty()) throw EQENZV("无法读取拖入的图片！");
  QTemporaryDir dir;  // removed with the file on every way out
  if (!dir.isValid()) throw EQENZV("无法创建临时文件夹！");
  const QString path = dir.filePath(QStringLiteral("NoName.bmp"));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
      throw EQENZV("无法写入临时文件 " + QFile::encodeName(path).toStdString());
  }
  TQENZVPIImportItemDataTemp temp;
  TQENZVPIImportItemData item{};
  FillImportItem(temp, QFile::encodeName(path).toStdString(), drop.HTML && *drop.HTML ? drop.HTML : nullptr, &item);
  AddPhotoFromFile(folder, item);
}

void TAlbumDocument::ImportDone(std::intptr_t result) {
  if (result > 0)
    Save();
  else if (result == 0)
    emit Modified();
  if (result >= 0) emit PhotosChanged();
}

TPlugInOutcome TAlbumDocument::ExportPlugIn(QWidget* owner, IPlugInsExport& exporter, TQENZVExportItems& items) {
  TQENZVFilterGroup group;
  group.SamplePhoto = items.Photos.front().Photo;
  const TScopeGuard clearGroup([&group] { ClearFilterGroup(group.Items); });
  TPlugInRun run;
  run.Owner = owner;
  run.Items = &items;
  run.Group = &group;
  TVStringList names;
  GetPIManager()->GetNames(pikFormat, names);
  std::string formats;
  for (const auto& e : names.Entries()) {
    formats += e.Text + "\r\n";
    run.Formats.push_back(dynamic_cast<IPlugInsFormat*>(static_cast<IVPlugInsItem*>(e.Object)));
  }
  TQENZVPIExportData data{};
  data.Formats = formats.c_str();
  data.TargetDir = nullptr;
  data.FormatIndex = -1;
  data.FilterGroup = reinterpret_cast<std::intptr_t>(&group);
  data.Items = &items;
  data.ItemCount = static_cast<std::intptr_t>(items.Photos.size());
  data.Current = -1;
  data.OnExportItem = &ZvExportItemCallback;
  data.OnEditFilterGroup = &ZvFilterGroupCallback;
  run.Export = &data;
  {
    TRunScope scope(run);
    try {
      exporter.Export(owner, &data);
    } catch (...) {
      run.Outcome.Error = std::current_exception();
    }
  }
  return std::move(run.Outcome);
}
