// Drops from other programs onto the photo list, a category of the tree or the drop basket:
// what the drop offers is read into the window's drop record and handed to the first import item
// of the user's order that takes it.
#include "app/MainD.h"

#include "Common/VOleDragDrop.h"
#include "app/DlgService.h"
#include "plugins/Zvpluginsu.h"
#include "store/ZVDataU.h"
#include "store/ZVDataUConfig.h"

#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

// ---------------------------------------------------------------------------------------------
// The drop record

TQENZVPIImportDataTemp::TQENZVPIImportDataTemp() { Clear(); }

TQENZVPIImportDataTemp::~TQENZVPIImportDataTemp() { VBitmapFree(DropData.Bitmap); }

void TQENZVPIImportDataTemp::Clear() {
  Text.clear();
  URL.clear();
  HTML.clear();
  FileList.clear();
  Image = QImage();
  VBitmapFree(DropData.Bitmap);
  ImportData = TQENZVPIImportData{};
  DropData = TQENZVPIDropData{};
  Importer = nullptr;
  FillDropData();
}

void TQENZVPIImportDataTemp::FillDropData() {
  DropData.Text = Text.c_str();
  DropData.URL = URL.c_str();
  DropData.HTML = HTML.c_str();
  DropData.FileList = FileList.c_str();
  VBitmapFree(DropData.Bitmap);
  DropData.Bitmap = Image.isNull() ? 0 : VImageToBitmap(Image);
}

TQENZVPIDropData* TMainForm::ReadDropData(TQENZVPIImportDataTemp& record, TVOleDragDrop* component,
                                          const QMimeData* data, TVDropTypes kinds) {
  if (!component) return nullptr;
  record.Clear();
  auto readText = [&](TVDropType kind, std::string& out) {
    QString text;
    component->GetDropData(data, kind, text);
    out = text.toStdString();
  };
  if (kinds.Contains(vdtText) || kinds.Contains(vdtWideText)) readText(vdtText, record.Text);
  if (kinds.Contains(vdtURL)) readText(vdtURL, record.URL);
  // The page fragment keeps its clipboard header, which the fragment readers need.
  if (kinds.Contains(vdtHTML)) component->GetDropData(data, vdtHTML, record.HTML);
  QStringList files;
  if (kinds.Contains(vdtFiles)) component->GetDropData(data, vdtFiles, files);
  for (const QString& file : files) record.FileList += file.toStdString() + "\r\n";
  if (kinds.Contains(vdtBitmap)) component->GetDropData(data, vdtBitmap, record.Image);
  record.FillDropData();
  return &record.DropData;
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TMainForm::ConnectDrops() {
  voddPhotos->OnSimpleDrop = [this](TVOleDragDrop* sender, const QMimeData* data, std::uint32_t keyState, QPoint pt,
                                    std::uint32_t& effect, TVDropTypes kinds) {
    voddPhotosSimpleDrop(sender, data, keyState, pt, effect, kinds);
  };
  voddCategory->OnDragEnter = [this](TVOleDragDrop*, const QMimeData*, std::uint32_t, QPoint, std::uint32_t& effect,
                                     TVDropFormat&, TVDropTypes) { voddCategoryDragEnter(effect); };
  voddCategory->OnDragOver = [this](TVOleDragDrop*, std::uint32_t, QPoint pt, std::uint32_t& effect,
                                    TVDropTypes kinds) { voddCategoryDragOver(pt, effect, kinds); };
  voddCategory->OnSimpleDrop = [this](TVOleDragDrop* sender, const QMimeData* data, std::uint32_t keyState,
                                      QPoint pt, std::uint32_t& effect, TVDropTypes kinds) {
    voddCategorySimpleDrop(sender, data, keyState, pt, effect, kinds);
  };
}

TQENZVFolder* TMainForm::DropFolderAt(QPoint pt) const {
  QTreeWidgetItem* node = tvCategory->itemAt(tvCategory->viewport()->mapFromGlobal(pt));
  TQENZVFolder* folder = NodeFolder(node);
  return folder && !IsFolderLocked(folder) ? folder : nullptr;
}

bool TMainForm::DropOnFolder(TQENZVFolder* folder, TVOleDragDrop* sender, const QMimeData* data, TVDropTypes kinds) {
  try {
    TQENZVPIDropData* drop = ReadDropData(DropTemp, sender, data, kinds);
    if (!drop) return false;
    IPlugInsImport* importer = Config ? Config->ImporterOrder->FindImporter(drop) : nullptr;
    const bool files = drop->FileList && *drop->FileList;
    if (RunImportPlugIn(folder, importer, drop)) return true;
    // A drop without files that no item took and that brought no picture: say so rather than
    // let the user think it came in.
    if (!importer && !files) {
      QTimer::singleShot(0, this, [this] {
        DlgService().Message(this, QStringLiteral("拖入的内容中没有可以导入的图片！"), QStringLiteral("信息"),
                             QMessageBox::Ok, QMessageBox::Information);
      });
    }
    return false;
  } catch (...) {
    // Shown once the drop is over; the drag source learns that the drop failed.
    const std::exception_ptr error = std::current_exception();
    QTimer::singleShot(0, this, [error] { DlgService().ShowException(error); });
    throw;
  }
}

void TMainForm::voddPhotosSimpleDrop(TVOleDragDrop* sender, const QMimeData* data, std::uint32_t, QPoint,
                                     std::uint32_t& effect, TVDropTypes kinds) {
  TQENZVFolder* folder = SelectedFolder();
  if (!folder || IsFolderLocked(folder)) return;
  // The drag source is told "copy" only when something came in.
  effect = DropOnFolder(folder, sender, data, kinds) ? vdeCopy : vdeNone;
}

void TMainForm::voddCategoryDragEnter(std::uint32_t& effect) { effect = vdeNone; }

void TMainForm::voddCategoryDragOver(QPoint pt, std::uint32_t& effect, TVDropTypes kinds) {
  effect = !kinds.Empty() && DropFolderAt(pt) ? vdeCopy : vdeNone;
}

void TMainForm::voddCategorySimpleDrop(TVOleDragDrop* sender, const QMimeData* data, std::uint32_t, QPoint pt,
                                       std::uint32_t& effect, TVDropTypes kinds) {
  TQENZVFolder* folder = DropFolderAt(pt);
  if (!folder) return;
  effect = DropOnFolder(folder, sender, data, kinds) ? vdeCopy : vdeNone;
}
