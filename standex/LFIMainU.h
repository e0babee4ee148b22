// The library's import item: picture files, folders of pictures and dropped file lists from the
// local disk, handed to the program one file at a time.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "plugins/Zvpluginscomm.h"
#include "standex/StandexU.h"

class QGroupBox;
class QProgressBar;
class QPushButton;
class TAboutDialog;

// The sub-key of the import item's settings below StandexPlugInsKey.
inline constexpr char LocalImportSubKey[] = "\\VarnelLocalImport";

// The folder last chosen for a folder import (module-wide, empty when the library is loaded).
extern std::string LFIDefPath;

// --- commands ---
std::intptr_t ImportLocalFiles(QWidget* owner, TQENZVPIImportData* data);
std::intptr_t CanImportDrop(const TQENZVPIDropData* drop);
std::intptr_t ShowImportAbout(QWidget* owner);

// The upper-case extensions (".JPG") named by the masks after the last "|" of an open-dialog
// filter ("*.jpg;*.jpeg;*.bmp").
std::set<std::string> ExtListFromFilter(const std::string& filter);
// True when the file's upper-case extension is one of the list; a name without one never is.
bool FileQualifies(const std::string& path, const std::set<std::string>& extensions);
// The folder part of a path: everything up to and including its last "/".
std::string ExtractFilePath(const std::string& path);
// Appends the qualifying regular files below folder (which ends in "/"), depth first in the
// order the file system lists them. Folders whose name begins with "." are skipped; a folder
// reached again below itself through a link is not entered a second time.
void FindFiles(const std::string& folder, const std::set<std::string>& extensions, std::vector<std::string>& files);
// Each path in order: a file is kept when it qualifies; anything else is searched as a folder.
std::vector<std::string> ExpandFileList(const std::vector<std::string>& paths, const std::set<std::string>& extensions);

// The import dialog.
class TImportPicDlg : public TStandexDlg {
  Q_OBJECT

 public:
  TImportPicDlg(QWidget* parent, TQENZVPIImportData* data);

  QGroupBox* GroupBox1;
  QProgressBar* pbImport;
  QPushButton* btnFromFiles;
  QPushButton* btnFromFolder;
  QPushButton* btnCancel;
  QPushButton* btnAbout;
  TAboutDialog* AboutDialog1;

  // Files handed over successfully while the dialog was open.
  int FileCount() const { return FFileCount; }

  void FormActivate();
  void btnFromFilesClick();
  void btnFromFolderClick();
  void btnAboutClick();
  // Hands each file to the program; returns how many were imported.
  int ImportFileList(const std::vector<std::string>& files);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::set<std::string> FExtList;
  TQENZVPIImportData* FImportData;
  int FFileCount = 0;
  std::string FBaseDir;    // what the record's BaseDir points to
  bool FActivated = false;
};
