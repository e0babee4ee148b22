// The commands on the open album: new, open, save, save as, properties, the recent-file menu and
// exit, with the routines the other commands share (caption, save question, clearing the views),
// and how the window follows the album document.
#include "app/MainD.h"

#include "Common/VListViewEx.h"
#include "app/AlbumDocument.h"
#include "app/FPropD.h"
#include "app/PViewD.h"
#include "app/ProgressD.h"
#include "app/WelcomeD.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "store/ZVDataUConfig.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

namespace {

// Whether two names lead to the same file: by device and inode when both exist, else by the
// cleaned absolute path.
bool SameFile(const QString& a, const QString& b) {
  if (a.isEmpty() || b.isEmpty()) return false;
  if (QFileInfo::exists(a) && QFileInfo::exists(b))
    return ::SameFile(QFile::encodeName(a).toStdString(), QFile::encodeName(b).toStdString());
  return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

}  // namespace

void TMainForm::ConnectDocument() {
  Document->RunLong = [this](TVDSFile* file, const std::function<void()>& work) {
    RunProgress(this, file, [&work](QObject*) { work(); });
  };
  connect(Document, &TAlbumDocument::Modified, this, &TMainForm::UpdateCaption);
  connect(Document, &TAlbumDocument::CategoriesChanged, this, &TMainForm::OnIndexNodeEvent);
  connect(Document, &TAlbumDocument::PhotosChanged, this, &TMainForm::FillPhotoList);
  connect(Document, &TAlbumDocument::AboutToSaveOrClose, this, &TMainForm::DocumentAboutToSaveOrClose);
}

void TMainForm::DocumentAboutToSaveOrClose(bool closing) {
  StoreViewerNote();
  if (!closing) return;
  if (PhotoDlg) PhotoDlg->ForgetPhoto();
  ClearViews();
}

void TMainForm::UpdateCaption() {
  const QString title = QStringLiteral("QEN - Zorvale - ") + Document->FileName();
  DlgService().SetAppTitle(title);
  setWindowTitle(Document->IsModified() ? title + QLatin1Char('*') : title);
}

bool TMainForm::SaveIfModified() {
  const QString name = Document->FileName();
  // A name that is not valid UTF-8 could not be chosen again from the lists, which hold text: it
  // is not listed.
  if (!name.isEmpty() && Config && QByteArrayView(Document->File()->FileName()).isValidUtf8()) {
    // Every entry of the same name, apart from letter case, makes way for the one at the top.
    TVStringList list;
    list.Add(name.toStdString());
    for (const auto& e : Config->RecentFiles->Entries())
      if (QString::fromStdString(e.Text).compare(name, Qt::CaseInsensitive) != 0) list.Add(e.Text);
    Config->RecentFiles->Assign(list);
    RefreshRecentMenu();
  }
  if (!Document->NeedsSave() ||
      DlgService().Message(this, QStringLiteral("文件已经被修改，是否保存？"), QStringLiteral("警告"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning) != QMessageBox::Yes)
    return true;
  try {
    Document->Save();
    return true;
  } catch (...) {
    // The changes are still in the open album: tell why, and offer another file for them.
    DlgService().ShowException(std::current_exception());
  }
  // The copy, now open, goes to the recent files in its turn.
  return OfferSaveAs() && SaveIfModified();
}

bool TMainForm::OfferSaveAs() {
  if (DlgService().Message(this, QStringLiteral("相册没有保存。是否另存为其他文件？"), QStringLiteral("警告"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning) != QMessageBox::Yes)
    return false;
  try {
    return SaveAlbumAs(true);
  } catch (...) {
    DlgService().ShowException(std::current_exception());
    return false;
  }
}

void TMainForm::RefreshRecentMenu() {
  if (!Config) return;
  auto& recent = *Config->RecentFiles;
  const int keep = std::max(Config->MaxRecent, 0);
  while (recent.Count() > keep) recent.Delete(recent.Count() - 1);
  QStringList texts;
  for (const auto& e : recent.Entries()) texts << QString::fromStdString(e.Text);
  FillSubMenu(miFileRecent, texts);
}

void TMainForm::ClearViews() {
  // The selection handlers stay away while both controls are emptied, each painted once.
  const QSignalBlocker treeSignals(tvCategory);
  const QSignalBlocker listSignals(lvPhotos->Selection());
  tvCategory->setUpdatesEnabled(false);
  tvCategory->clear();
  tvCategory->setUpdatesEnabled(true);
  lvPhotos->setUpdatesEnabled(false);
  lvPhotos->Items()->removeRows(0, lvPhotos->Items()->rowCount());
  lvPhotos->setUpdatesEnabled(true);
  FTreeSelected = QPersistentModelIndex();
  FTreeChangingAttached = true;
  FTreeCurrentChosen = false;
}

void TMainForm::actFileNewExecute(QObject*) {
  if (!SaveIfModified()) return;
  sdZVFile.FileName = QStringLiteral("未命名.zvf");
  if (DlgService().FileDialog(this, sdZVFile)) {
    bool create = true;
    if (QFileInfo::exists(sdZVFile.FileName)) {
      if (DlgService().Message(nullptr, QStringLiteral("文件已经存在，要覆盖吗？"), QStringLiteral("警告"),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning) == QMessageBox::Yes) {
        QFile::remove(sdZVFile.FileName);  // a failed delete shows up as the save's error
      } else {
        create = false;
      }
    }
    if (create) {
      Document->New(sdZVFile.FileName);
      return;
    }
  }
  // Nothing made: the window shows the album as it is.
  UpdateCaption();
  tvCategoryChange(nullptr);
}

bool TMainForm::OpenAlbum(QObject* sender, const std::string& systemName) {
  QString name;
  if (auto* welcome = qobject_cast<TWelcomeDlg*>(sender)) {
    name = welcome->SelectedFile();
  } else if (auto* item = qobject_cast<QAction*>(sender); item && item != actFileOpen) {
    const int i = item->data().toInt();
    if (Config && i >= 0 && i < Config->RecentFiles->Count())
      name = QString::fromStdString(Config->RecentFiles->Strings(i));
  } else if (auto* dlg = qobject_cast<TFileDialogInfo*>(sender); dlg && dlg->Save) {
    name = dlg->FileName;
  }
  if (!SaveIfModified()) return false;
  if (!systemName.empty()) {
    // Opened by its bytes; the dialog's text shows it as well as it can.
    odZVFile.FileName = QString::fromStdString(systemName);
    Document->OpenFile(systemName);
    return true;
  }
  if (!name.isEmpty()) {
    odZVFile.FileName = name;
  } else if (!DlgService().FileDialog(this, odZVFile)) {
    return false;
  }
  Document->Open(odZVFile.FileName);
  return true;
}

void TMainForm::actFileOpenExecute(QObject* sender) { RunOpenCommand(sender, {}); }

void TMainForm::RunOpenCommand(QObject* sender, const std::string& systemName) {
  try {
    OpenAlbum(sender, systemName);
  } catch (...) {
    // A failed open leaves the store cleared and without a name: no album is open any more, and
    // nothing can be written into the file named before.
    DlgService().ShowException(std::current_exception());
    if (Document->FileName().isEmpty() && !FInStartChoice && FStartChoiceRan && !FClosed)
      QTimer::singleShot(0, this, [this] { GuardHandler([this] { RunStartChoice(false); }); });
  }
}

void TMainForm::actFileSaveExecute(QObject*) { Document->Save(); }

void TMainForm::actFileSaveAsExecute(QObject*) { SaveAlbumAs(false); }

bool TMainForm::SaveAlbumAs(bool keepChanges) {
  if (!DlgService().FileDialog(this, sdZVFile)) return false;
  const QString target = sdZVFile.FileName;
  if (QFileInfo::exists(target) &&
      DlgService().Message(this, QStringLiteral("文件已经存在，是否要覆盖？"), QStringLiteral("警告"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning) != QMessageBox::Yes)
    return false;
  const QString current = Document->FileName();
  if (target == current || SameFile(target, current)) {
    DlgService().Message(nullptr, QStringLiteral("不可与当前文件同名！"), QStringLiteral("错误"), QMessageBox::Ok,
                         QMessageBox::Warning);
    return false;
  }
  // With keepChanges the copy holds every change: the album left behind is not offered for
  // saving once more. Nor is it when another program has replaced its file: the save could only
  // fail, and the copy holds all that the program has of the album.
  const bool replaced = Document->File()->Replaced();
  const int lost = Document->SaveCopy(target, keepChanges || replaced);
  // Pictures the album's file no longer holds (another program changed it) are not in the copy.
  if (lost > 0)
    DlgService().Message(this, QStringLiteral("有 %1 张照片的图片已无法读取，未能复制到新相册中。").arg(lost),
                         QStringLiteral("警告"), QMessageBox::Ok, QMessageBox::Warning);
  actFileOpenExecute(&sdZVFile);
  return Document->FileName() == target && !Document->IsModified();
}

void TMainForm::actFilePropExecute(QObject*) {
  TVDSFile* file = Document->File();
  auto dlg = std::make_unique<TFilePropDlg>(this, file);
  TVDSIndexBase* index = file->Index();
  const int n = index->GetCount();
  int p = 0;
  for (int i = 0; i < n; ++i)
    if (dynamic_cast<TQENZVPhoto*>(index->GetItem(i))) ++p;
  dlg->editCategories->setText(QString::number(n - p));
  dlg->editPhotos->setText(QString::number(p));
  // An album file reaches past 4 GiB when its index runs past the last 32-bit offset.
  const qint64 size = file->Stream() ? file->Stream()->GetSize() : QFileInfo(Document->FileName()).size();
  dlg->editFileSize->setText(FormatByteCount(static_cast<quint64>(std::max<qint64>(size, 0))));
  // The chunk area's bytes that no chunk uses.
  const quint64 area = file->Header()->DataEnd() - std::min<quint32>(file->Header()->DataEnd(), 12u);
  const quint64 free = area - std::min<quint64>(area, file->GetUsedSize());
  dlg->editFreeSize->setText(FormatByteCount(free));
  DlgService().ExecModal(dlg.get());
}

void TMainForm::actFileExitExecute(QObject*) { close(); }

void TMainForm::miFileRecentEmptyClick(QObject* sender) { actFileOpenExecute(sender); }
