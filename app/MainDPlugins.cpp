// Running plug-ins from the main window: the plug-in menus' commands, an import or export run
// with the callbacks the plug-in makes during it, the About boxes, the built-in album items'
// view of the window, and the import of a dropped picture that no import item took.
#include "app/MainD.h"

#include "Common/About.h"
#include "Common/VListViewEx.h"
#include "app/FltGrpD.h"
#include "app/HintD.h"
#include "app/ProgressD.h"
#include "plugins/ZvFilterGroup.h"
#include "plugins/ZvpluginscommWeb.h"
#include "plugins/Zvpluginsu.h"
#include "plugins/ZvpluginsuBmp.h"
#include "plugins/ZvpluginsuZVF.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QStandardItem>
#include <QTemporaryDir>

#include <exception>
#include <vector>

namespace {

constexpr const char* kNoFolder = "无法打开分类！";

// The run in progress: the window, the records handed to the plug-in, and what went wrong in
// the callbacks, so that it can be shown once the plug-in has returned.
struct TPlugInRun {
  TMainForm* Form = nullptr;
  TVDSFile* Document = nullptr;         // the import's album and category, as the window gave
  TQENZVFolder* Folder = nullptr;       // them (the record's copies are the plug-in's to spoil)
  TQENZVPIImportData* Import = nullptr;
  TQENZVPIExportData* Export = nullptr;
  TQENZVExportItems* Items = nullptr;
  TQENZVFilterGroup* Group = nullptr;
  std::unique_ptr<TImportAhead> Ahead;   // the dropped files, read ahead for the import
  std::vector<IPlugInsFormat*> Formats;  // in the order of the names handed to the plug-in
  QStringList Failures;                  // "name: reason", one per failed file or photo
  QStringList TooLarge;                  // files imported whose pictures are too large to show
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
    gRun->Failures << name + QStringLiteral(": ") + ExceptionText(std::current_exception());
  } catch (...) {
  }
  return -1;
}

// One message naming everything that failed during the run.
void ShowFailures(QWidget* owner, const QString& heading, const QStringList& failures) {
  if (failures.isEmpty()) return;
  DlgService().Message(owner, heading + QStringLiteral("\n") + failures.join(QLatin1Char('\n')),
                       QStringLiteral("错误"), QMessageBox::Ok, QMessageBox::Warning);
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

// A plug-in item of a filled menu item, or none for the placeholder.
IVPlugInsItem* MenuPlugIn(const QAction* item) {
  if (!item) return nullptr;
  const QVariant data = item->data();
  if (data.typeId() != QMetaType::ULongLong) return nullptr;
  return reinterpret_cast<IVPlugInsItem*>(data.value<quintptr>());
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
      gRun->TooLarge << QStringLiteral("%1 (%2 × %3)").arg(source).arg(photo.Width).arg(photo.Height);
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
      if (format) format->ShowSettings(gRun->Form);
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
// The built-in album items' view of the window.

namespace {

class TMainFormZVFHost : public IZVFPlugInsHost {
 public:
  explicit TMainFormZVFHost(TMainForm* form) : FForm(form) {}

  bool ChooseAlbumFile(bool save, std::string& fileName) override {
    TFileDialogInfo& dlg = save ? FForm->sdZVFile : FForm->odZVFile;
    if (!DlgService().FileDialog(FForm, dlg)) return false;
    fileName = dlg.FileName.toStdString();
    return true;
  }
  void ShowError(const std::string& text) override {
    DlgService().Message(nullptr, QString::fromStdString(text), QStringLiteral("错误"), QMessageBox::Ok,
                         QMessageBox::Critical);
  }
  void ShowHint(int id) override { ShowHintDlg(id); }
  void RunProgress(TVDSFile* file, int maximum, const std::function<void()>& work) override {
    auto step = [&work](QObject*) { work(); };
    if (maximum <= 0)
      ::RunProgress(FForm, file, step);
    else
      RunProgressCount(FForm, file, maximum, step);
  }
  int ShowAbout(const std::string& line) override {
    TAboutDialog* about = FForm->AboutDialog1;
    const QStringList saved = about->Licence();
    about->SetLicence({QString::fromStdString(line)});
    struct TRestore {
      TAboutDialog* About;
      const QStringList& Lines;
      ~TRestore() { About->SetLicence(Lines); }
    } restore{about, saved};
    return about->Execute();
  }

 private:
  TMainForm* FForm;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Menus

void TMainForm::ConnectPlugInMenus() {
  ZVFHost = std::make_unique<TMainFormZVFHost>(this);
  auto bind = [this](QMenu* menu, void (TMainForm::*handler)(QAction*)) {
    connect(menu, &QMenu::triggered, this, [this, menu, handler](QAction* item) {
      if (item != menu->actions().value(0)) GuardHandler([&] { (this->*handler)(item); });
    });
  };
  for (QMenu* m : {miCatImport, pmiCatImport, pmiPhotoImport}) bind(m, &TMainForm::miCatImportItemClick);
  for (QMenu* m : {miCatExport, pmiCatExport, pmiPhotoExport}) bind(m, &TMainForm::miCatExportItemClick);
  for (QMenu* m : {miAboutImport, miAboutExport, miAboutFormat, miAboutFilter}) bind(m, &TMainForm::miAboutItemClick);
  // The filter items of the photo menu do nothing.
  connect(actHelpAbout, &QAction::triggered, this, [this] { GuardHandler([this] { actHelpAboutExecute(actHelpAbout); }); });
}

void TMainForm::miCatImportItemClick(QAction* item) {
  TQENZVFolder* folder = SelectedFolder();
  auto* importer = dynamic_cast<IPlugInsImport*>(MenuPlugIn(item));
  if (folder && importer) RunImportPlugIn(folder, importer, nullptr);
}

void TMainForm::miCatExportItemClick(QAction* item) {
  TQENZVFolder* folder = SelectedFolder();
  auto* exporter = dynamic_cast<IPlugInsExport*>(MenuPlugIn(item));
  if (!folder || !exporter) return;
  TQENZVExportItems items;
  items.StartFolder = folder;
  if (item->parent() == pmiPhotoExport) {
    for (QStandardItem* row : lvPhotos->SelectedItems())
      if (TQENZVPhoto* photo = ItemPhoto(row)) items.Photos.push_back({"\\", photo});
  } else {
    ListFolderPhotos(*folder, items.Photos);
  }
  RunExportPlugIn(exporter, items);
}

void TMainForm::miAboutItemClick(QAction* item) {
  if (IVPlugInsItem* plugIn = MenuPlugIn(item)) plugIn->About(this);
}

void TMainForm::actHelpAboutExecute(QObject*) { AboutDialog1->Execute(); }

// ---------------------------------------------------------------------------------------------
// Runs

bool TMainForm::RunImportPlugIn(TQENZVFolder* folder, IPlugInsImport* importer, TQENZVPIDropData* drop) {
  if (!folder) return false;
  std::intptr_t result = 0;
  TPlugInRun run;
  run.Form = this;
  // Once an item has run, the record and the drop are emptied however the run ends, but only
  // after the dropped picture has had its chance below.
  struct TClear {
    TQENZVPIImportDataTemp& Temp;
    bool Active = false;
    ~TClear() {
      if (Active) Temp.Clear();
    }
  } clear{DropTemp};
  if (importer) {
    clear.Active = true;
    DropTemp.Importer = importer;
    TQENZVPIImportData& data = DropTemp.ImportData;
    const std::string filter = odPhoto.Filter.toStdString();
    data.Filter = filter.c_str();
    data.BaseDir = nullptr;
    data.Document = FileDoc;
    data.Folder = folder;
    data.OnImportItem = &ZvImportItemCallback;
    data.DropData = drop;
    run.Import = &data;
    run.Document = FileDoc;
    run.Folder = folder;
    QPointer<QWidget> previous = QApplication::activeWindow();
    raise();
    activateWindow();
    // The files of a dropped list are read ahead while the item imports them one by one.
    if (drop && drop->FileList && *drop->FileList) run.Ahead = std::make_unique<TImportAhead>(DroppedFiles(drop->FileList));
    {
      TRunScope scope(run);
      result = importer->Import(this, &data);
    }
    run.Ahead.reset();
    if (previous && previous != this) previous->activateWindow();
  }
  ShowFailures(this, QStringLiteral("下列文件未能导入："), run.Failures);
  ShowPicturesTooLarge(run.TooLarge);
  // Nothing came in through an item: a dropped picture is imported as a file of its own.
  bool pictureImported = false;
  if (result == 0 && drop && drop->Bitmap) {
    ImportDropBitmap(folder, drop);
    pictureImported = true;
  }
  if (result > 0) {
    StoreViewerNote();
    FileDoc->Save();
  }
  if (result >= 0) {
    UpdateCaption();
    FillPhotoList();
  }
  return result > 0 || pictureImported;
}

void TMainForm::ImportDropBitmap(TQENZVFolder* folder, TQENZVPIDropData* drop) {
  const QImage image = VBitmapToImage(drop->Bitmap);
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
  FillImportItem(temp, QFile::encodeName(path).toStdString(), drop->HTML && *drop->HTML ? drop->HTML : nullptr,
                 &item);
  AddPhotoFromFile(*folder, item);
}

int TMainForm::RunExportPlugIn(IPlugInsExport* exporter, TQENZVExportItems& items) {
  if (!exporter || items.Photos.empty()) return 0;
  TQENZVFilterGroup group;
  group.SamplePhoto = items.Photos.front().Photo;
  TPlugInRun run;
  run.Form = this;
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
  std::exception_ptr error;
  {
    TRunScope scope(run);
    try {
      exporter->Export(this, &data);
    } catch (...) {
      error = std::current_exception();
    }
  }
  ClearFilterGroup(group.Items);
  // A failed export is not a success: what the item raised, and every photo not written.
  if (error) DlgService().ShowException(error);
  ShowFailures(this, QStringLiteral("下列相片未能导出："), run.Failures);
  return static_cast<int>(items.Photos.size());
}

void TMainForm::ShowPicturesTooLarge(const QStringList& Files) {
  if (Files.isEmpty()) return;
  DlgService().Message(this, QStringLiteral("下列图片太大，已经导入，但无法显示：\n") + Files.join(QLatin1Char('\n')),
                       QStringLiteral("警告"), QMessageBox::Ok, QMessageBox::Warning);
}
