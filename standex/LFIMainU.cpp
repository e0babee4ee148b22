/*
 * Imports pictures from the local disk into the program, one file at a time, through the import
 * record the program passes in. ImportLocalFiles opens TImportPicDlg. When it is first shown, the
 * dialog either imports a dropped file list itself or waits for the user to pick files or a
 * folder. Each route turns its paths into qualifying files with the file-list helpers, sets the
 * record's BaseDir and hands the files to ImportFileList. ImportFileList fills the record's Item
 * for each file and calls the program's OnImportItem. Extensions come from the record's filter,
 * and the last folder chosen is kept in LFIDefPath and in the settings key.
 */
#include "standex/LFIMainU.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <utility>

#include "Common/About.h"
#include "Common/VRegistry.h"
#include "plugins/ZvpluginscommWeb.h"

// Loaded from the "DefPath" setting by FormActivate and stored back by btnFromFolderClick, so the
// folder browser opens where the last folder import left off.
std::string LFIDefPath;

namespace {

// Takes the length explicitly, so the whole std::string is converted as UTF-8 even if it holds
// zero bytes.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The case is folded through QString, so letters beyond ASCII fold the same way for masks and for
// file names.
std::string Upper(const std::string& s) { return Q(s).toUpper().toStdString(); }

// The open-dialog filter "text|masks|text|masks" in the form of Qt's file dialog.
QString QtFilter(const std::string& filter) {
  // Texts and masks alternate, so pairs are taken two at a time; a trailing text without masks is
  // dropped.
  const QStringList parts = Q(filter).split(QLatin1Char('|'));
  QStringList result;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString text = parts[i].trimmed();
    // The text usually names the masks in brackets itself; Qt reads the last brackets.
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    // For example "Pictures (*.jpg)|*.jpg;*.png" first becomes the text "Pictures", and the loop
    // then adds the masks to give "Pictures (*.jpg *.png)".
    if (open > 0 && text.endsWith(QLatin1Char(')'))) text = text.left(open).trimmed();
    QStringList masks = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& m : masks) m = m.trimmed();
    result << text + QStringLiteral(" (") + masks.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  // Qt separates filter entries with ";;".
  return result.join(QStringLiteral(";;"));
}

using TDirId = std::pair<dev_t, ino_t>;

// The chain holds the device and inode of each folder on the current descent. stat follows links,
// so a link back to an ancestor is caught by identity rather than by name.
void FindFilesIn(const std::string& folder, const std::set<std::string>& extensions, std::vector<std::string>& files,
                 std::vector<TDirId>& chain) {
  struct stat st {};
  // A missing path or a non-folder ends the search quietly, which is how ExpandFileList's guesses
  // at folders fail without error.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  const TDirId id{st.st_dev, st.st_ino};
  for (const TDirId& above : chain)
    if (above == id) return;  // a link back to a folder being searched: a loop
  // closedir runs on every exit from here on, including exceptions thrown while recursing.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  // Pushed only after the folder opened, and popped again below, so sibling folders that share no
  // ancestry never block each other.
  chain.push_back(id);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + name;
    struct stat est {};
    if (::stat(path.c_str(), &est) != 0) continue;  // a dangling link, or gone meanwhile
    if (S_ISDIR(est.st_mode)) {
      // Hidden sub-folders are skipped, but hidden files are not, and the starting folder is
      // entered whatever its name.
      if (name[0] == '.') continue;
      FindFilesIn(path + "/", extensions, files, chain);
    } else if (S_ISREG(est.st_mode) && FileQualifies(path, extensions)) {
      files.push_back(path);
    }
  }
  chain.pop_back();
}

// Anything that exists and is not a folder counts, including devices; a path that cannot be
// stat-ed is not a file and so goes to the folder search, where it yields nothing.
bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File lists.
// ---------------------------------------------------------------------------------------------

std::set<std::string> ExtListFromFilter(const std::string& filter) {
  std::set<std::string> result;
  const std::size_t bar = filter.rfind('|');
  // Only the part after the last "|" is read, so with several filter entries only the final
  // entry's masks count.
  const std::string masks = Upper(bar == std::string::npos ? filter : filter.substr(bar + 1));
  std::size_t p = 0;
  // The loop uses <= so that the last piece, after the final ";", is read too; p then passes the
  // size and the loop ends.
  while (p <= masks.size()) {
    std::size_t end = masks.find(';', p);
    if (end == std::string::npos) end = masks.size();
    std::string mask = masks.substr(p, end - p);
    const auto first = mask.find_first_not_of(' ');
    const auto last = mask.find_last_not_of(' ');
    mask = first == std::string::npos ? std::string() : mask.substr(first, last - first + 1);
    // "*.JPG" names the extension ".JPG"; other masks name none.
    if (mask.size() > 2 && mask[0] == '*' && mask[1] == '.' && mask.find_first_of("*?", 1) == std::string::npos)
      result.insert(mask.substr(1));
    // For example "*.jpg;*.*" yields {".JPG"}: "*.*" has a second "*" after index 1 and so names
    // no extension.
    p = end + 1;
  }
  return result;
}

bool FileQualifies(const std::string& path, const std::set<std::string>& extensions) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  // The dot must come after the last slash and must not be the last character: "a/b.jpg" gives
  // ".JPG", while "a.b/c" and "x." are rejected.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return false;
  return extensions.count(Upper(path.substr(dot))) > 0;
}

std::string ExtractFilePath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A bare name with no slash gives an empty folder.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void FindFiles(const std::string& folder, const std::set<std::string>& extensions, std::vector<std::string>& files) {
  std::vector<TDirId> chain;
  FindFilesIn(folder, extensions, files, chain);
}

std::vector<std::string> ExpandFileList(const std::vector<std::string>& paths, const std::set<std::string>& extensions) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    if (IsFile(path)) {
      if (FileQualifies(path, extensions)) files.push_back(path);
    } else {
      // Every non-file is searched as a folder with a "/" appended; an empty path stays empty, and
      // its stat fails, so it adds nothing.
      FindFiles(path.empty() || path.back() == '/' ? path : path + "/", extensions, files);
    }
  }
  return files;
}

// ---------------------------------------------------------------------------------------------
// Commands.
// ---------------------------------------------------------------------------------------------

std::intptr_t ImportLocalFiles(QWidget* owner, TQENZVPIImportData* data) {
  // Without a record there is nothing to import into and the count is zero.
  if (!data) return 0;
  SetStandexAppWindow(owner);
  auto dlg = std::make_unique<TImportPicDlg>(StandexAppWindow(), data);
  dlg->Execute();
  // The count of files the program accepted becomes the command's result.
  return dlg->FileCount();
}

// Only dropped files are this item's: a picture or a page fragment without files is left to the
// program, which imports the picture itself.
std::intptr_t CanImportDrop(const TQENZVPIDropData* drop) { return drop && drop->FileList && *drop->FileList ? 1 : 0; }

// Builds the dialog with no record just to reach its About box; the dialog itself is never run.
std::intptr_t ShowImportAbout(QWidget* owner) {
  SetStandexAppWindow(owner);
  auto dlg = std::make_unique<TImportPicDlg>(StandexAppWindow(), nullptr);
  dlg->btnAboutClick();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The dialog.
// ---------------------------------------------------------------------------------------------

TImportPicDlg::TImportPicDlg(QWidget* parent, TQENZVPIImportData* data) : TStandexDlg(parent), FImportData(data) {
  setObjectName(QStringLiteral("ImportPicDlg"));
  setWindowTitle(QStringLiteral("从本地文件/文件夹导入"));
  setFont(StandexFont(QStringLiteral("宋体"), 12));
  setFixedSize(394, 206);

  GroupBox1 = Place<QGroupBox>(this, nullptr, {8, 8, 378, 150});
  pbImport = Place<QProgressBar>(GroupBox1, "pbImport", {16, 112, 346, 18});
  pbImport->setRange(0, 100);
  pbImport->setValue(0);
  btnFromFiles = Place<QPushButton>(GroupBox1, "btnFromFiles", {16, 24, 346, 32}, QStringLiteral("从文件(&F)"));
  btnFromFolder = Place<QPushButton>(GroupBox1, "btnFromFolder", {16, 64, 346, 32}, QStringLiteral("从文件夹(&D)"));
  btnCancel = Place<QPushButton>(this, "btnCancel", {228, 170, 75, 25}, QStringLiteral("关闭(&C)"));
  btnAbout = Place<QPushButton>(this, "btnAbout", {311, 170, 75, 25}, QStringLiteral("关于"));

  AboutDialog1 = new TAboutDialog(this);
  AboutDialog1->ReleaseDate = QStringLiteral("2004");
  AboutDialog1->SetLicence({QStringLiteral("本地文件/目录导入插件")});

  // Each handler runs inside Guard, so an exception from a click does not escape into Qt's event
  // loop.
  connect(btnFromFiles, &QPushButton::clicked, this, [this] { Guard([this] { btnFromFilesClick(); }); });
  connect(btnFromFolder, &QPushButton::clicked, this, [this] { Guard([this] { btnFromFolderClick(); }); });
  // Closing always ends with 2, the result that FormActivate also uses when nothing was imported.
  connect(btnCancel, &QPushButton::clicked, this, [this] { done(2); });
  connect(btnAbout, &QPushButton::clicked, this, [this] { Guard([this] { btnAboutClick(); }); });
}

void TImportPicDlg::showEvent(QShowEvent* event) {
  TStandexDlg::showEvent(event);
  // The dialog's work on being shown runs once, from the modal loop, even when the window is
  // shown or activated again later (a dropped file list is imported only once).
  if (!FActivated) {
    FActivated = true;
    // The zero-delay timer defers FormActivate until the modal loop is running, so its done() call
    // can end the dialog.
    QTimer::singleShot(0, this, [this] { Guard([this] { FormActivate(); }); });
  }
}

void TImportPicDlg::FormActivate() {
  // The About-only dialog has no record and does nothing here.
  if (!FImportData) return;
  // The extension set is built here and used by both the drop import and the folder import.
  FExtList = ExtListFromFilter(FImportData->Filter ? FImportData->Filter : "");
  {
    TVRegistry reg;
    OpenStandexKey(reg, LocalImportSubKey);
    if (const auto path = ReadStoredString(reg, "DefPath")) LFIDefPath = *path;
  }
  int result = 0;
  if (const TQENZVPIDropData* drop = FImportData->DropData) {
    // Drop data without a file list closes the dialog at once with 2.
    if (!drop->FileList) {
      result = 2;
    } else {
      std::vector<std::string> lines = SplitFileList(drop->FileList);
      // With several dropped files the window is brought forward and painted before the wait, so
      // the progress bar can be seen.
      if (lines.size() > 1) {
        raise();
        activateWindow();
        repaint();
      }
      if (!lines.empty()) {
        // The base folder is the folder of the first dropped path; FBaseDir owns the text that the
        // record points to.
        FBaseDir = ExtractFilePath(lines.front());
        FImportData->BaseDir = FBaseDir.c_str();
        TWaitCursor wait;
        try {
          lines = ExpandFileList(lines, FExtList);
          ImportFileList(lines);
        } catch (...) {
        }
        result = 1;
      }
      // Checked after the expansion, so a drop in which no file qualifies still ends with 2.
      if (lines.empty()) result = 2;
    }
  }
  // With no drop data the result stays 0 and the dialog stays open for the buttons.
  if (result != 0) done(result);
}

void TImportPicDlg::btnFromFilesClick() {
  if (!FImportData) return;
  // The same filter drives the dialog's masks, converted to Qt's form by QtFilter.
  QFileDialog odFiles(this, QString(), QString(), QtFilter(FImportData->Filter ? FImportData->Filter : ""));
  odFiles.setObjectName(QStringLiteral("odFiles"));
  odFiles.setFileMode(QFileDialog::ExistingFiles);
  odFiles.setAcceptMode(QFileDialog::AcceptOpen);
  odFiles.setOption(QFileDialog::ReadOnly, true);
  if (odFiles.exec() != QDialog::Accepted) return;
  std::vector<std::string> files;
  for (const QString& f : odFiles.selectedFiles()) files.push_back(f.toStdString());
  // Cancelling or selecting nothing leaves the dialog open.
  if (files.empty()) return;
  FBaseDir = ExtractFilePath(files.front());
  FImportData->BaseDir = FBaseDir.c_str();
  {
    TWaitCursor wait;
    try {
      ImportFileList(files);
    } catch (...) {
    }
  }
  // The dialog closes with 1 once the dialog's files were handed over, even if the program
  // accepted none of them.
  done(1);
}

void TImportPicDlg::btnFromFolderClick() {
  if (!FImportData) return;
  const QString chosen = BrowseForFolder(this, QStringLiteral("选择要导入的文件夹"), Q(LFIDefPath));
  if (chosen.isEmpty()) return;
  // Stored before the search runs, so the choice is remembered even if nothing is imported.
  LFIDefPath = chosen.toStdString();
  {
    TVRegistry reg;
    OpenStandexKey(reg, LocalImportSubKey);
    reg.WriteString("DefPath", LFIDefPath);
    reg.Flush();
  }
  {
    TWaitCursor wait;
    try {
      // FindFiles needs the trailing "/", and the base computation below relies on it.
      if (LFIDefPath.back() != '/') LFIDefPath += '/';
      std::vector<std::string> files;
      FindFiles(LFIDefPath, FExtList, files);
      if (!files.empty()) {
        // The chosen folder becomes a sub-category of the target category: the base is its parent.
        std::string base = LFIDefPath;
        // The trailing "/" is blanked so that ExtractFilePath stops one level up: "/pics/trip/"
        // becomes "/pics/trip " and then "/pics/".
        base.back() = ' ';
        FBaseDir = ExtractFilePath(base);
        FImportData->BaseDir = FBaseDir.c_str();
        ImportFileList(files);
      }
    } catch (...) {
    }
  }
  done(1);
}

void TImportPicDlg::btnAboutClick() { AboutDialog1->Execute(); }

int TImportPicDlg::ImportFileList(const std::vector<std::string>& files) {
  // The bar counts files, clamped to int; it advances by one per file whether the file was
  // accepted or not.
  pbImport->setRange(0, static_cast<int>(std::min<std::size_t>(files.size(), 0x7FFFFFFF)));
  pbImport->setValue(0);
  // Only a non-empty HTML fragment from a drop is passed on; otherwise FillImportItem gets null.
  const char* html = FImportData->DropData && FImportData->DropData->HTML && FImportData->DropData->HTML[0]
                         ? FImportData->DropData->HTML
                         : nullptr;
  int imported = 0;
  for (const std::string& file : files) {
    TQENZVPIImportItemDataTemp temp;
    try {
      // Cleared before filling, so no field from the previous file carries over.
      FImportData->Item = TQENZVPIImportItemData{};
      FillImportItem(temp, file, html, &FImportData->Item);
      // SourcePath points into temp, which dies at the end of this iteration; that is why Item is
      // cleared again below.
      FImportData->Item.SourcePath = temp.SourcePath.c_str();
      // A missing callback counts nothing; a negative result from the program means the file was
      // not imported.
      if (FImportData->OnImportItem &&
          FImportData->OnImportItem(reinterpret_cast<std::intptr_t>(FImportData)) >= 0)
        ++imported;
    } catch (...) {
      // The program could not place this file; go on with the next one.
    }
    // The texts belong to this loop; the record keeps no pointer to them.
    FImportData->Item = TQENZVPIImportItemData{};
    pbImport->setValue(pbImport->value() + 1);
    pbImport->repaint();
  }
  // Adds to the running total, so several imports in one dialog session all count towards
  // FileCount.
  FFileCount += imported;
  return imported;
}
