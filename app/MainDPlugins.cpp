// Running plug-ins from the main window: the plug-in menus' commands, an import or export run
// on the album document with what it leaves to tell the user, the About boxes, and the built-in
// album items' view of the window.
#include "app/MainD.h"

#include "Common/About.h"
#include "Common/ScopeGuard.h"
#include "Common/VListViewEx.h"
#include "app/AlbumDocument.h"
#include "app/BoxLayer.h"
#include "app/HintD.h"
#include "app/ProgressD.h"
#include "plugins/Zvpluginsu.h"
#include "plugins/ZvpluginsuZVF.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QStandardItem>

namespace {

// One message naming what failed during the run, as much as the box shows, and how many more
// failed (more).
void ShowFailures(QWidget* owner, const QString& heading, const QString& more, const QStringList& failures) {
  if (failures.isEmpty()) return;
  DlgService().Message(owner, ListMessageText(heading, failures, more), QStringLiteral("错误"), QMessageBox::Ok,
                       QMessageBox::Warning);
}

// A plug-in item of a filled menu item, or none for the placeholder.
IVPlugInsItem* MenuPlugIn(const QAction* item) {
  if (!item) return nullptr;
  const QVariant data = item->data();
  if (data.typeId() != QMetaType::ULongLong) return nullptr;
  return reinterpret_cast<IVPlugInsItem*>(data.value<quintptr>());
}

}  // namespace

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
    const TScopeGuard restore([&] { about->SetLicence(saved); });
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
  TPlugInOutcome outcome;
  // Once an item has run, the record and the drop are emptied however the run ends, but only
  // after the dropped picture has had its chance below.
  TScopeGuard clear([this] { DropTemp.Clear(); });
  if (importer) {
    DropTemp.Importer = importer;
    QPointer<QWidget> previous = QApplication::activeWindow();
    raise();
    activateWindow();
    outcome = Document->ImportPlugIn(this, *folder, *importer, DropTemp.ImportData, drop, odPhoto.Filter.toStdString());
    // The window that was active before gets the keyboard back, unless the user has gone to
    // another program during the import.
    if (previous && previous != this && ProgramIsActive()) previous->activateWindow();
  } else {
    clear.Dismiss();
  }
  ShowFailures(this, QStringLiteral("下列文件未能导入："), QStringLiteral("……以及另外 %1 个文件"), outcome.Failures);
  ShowPicturesTooLarge(outcome.TooLarge);
  // Nothing came in through an item: a dropped picture is imported as a file of its own.
  bool pictureImported = false;
  if (outcome.Result == 0 && drop && drop->Bitmap) {
    Document->ImportDropBitmap(*folder, *drop);
    pictureImported = true;
  }
  Document->ImportDone(outcome.Result);
  return outcome.Result > 0 || pictureImported;
}

int TMainForm::RunExportPlugIn(IPlugInsExport* exporter, TQENZVExportItems& items) {
  if (!exporter || items.Photos.empty()) return 0;
  const TPlugInOutcome outcome = Document->ExportPlugIn(this, *exporter, items);
  // A failed export is not a success: what the item raised, and every photo not written.
  if (outcome.Error) DlgService().ShowException(outcome.Error);
  ShowFailures(this, QStringLiteral("下列相片未能导出："), QStringLiteral("……以及另外 %1 张相片"), outcome.Failures);
  return static_cast<int>(items.Photos.size());
}

void TMainForm::ShowPicturesTooLarge(const QStringList& Files) {
  if (Files.isEmpty()) return;
  DlgService().Message(this,
                       ListMessageText(QStringLiteral("下列图片太大，已经导入，但无法显示："), Files,
                                       QStringLiteral("……以及另外 %1 张图片")),
                       QStringLiteral("警告"), QMessageBox::Ok, QMessageBox::Warning);
}
