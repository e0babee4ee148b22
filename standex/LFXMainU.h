// The library's export item (photos into a local folder, with format conversion, the run's
// filter group and an index file of picture links) and the index filter that completes each line
// of that index file during the export run.
#pragma once

#include <cstdint>
#include <string>

#include "plugins/Zvpluginscomm.h"
#include "standex/StandexU.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QWidget;
class TAboutDialog;

// The sub-key of the export item's settings below StandexPlugInsKey.
inline constexpr char LocalExportSubKey[] = "\\VarnelLocalExport";

// The target folder of the last export (module-wide, no trailing "/"; empty when loaded).
extern std::string LFXDefPath;

// The export run in progress, which the index filter fills the index file of.
struct TExportRun {
  bool Active = false;     // an export of this library is writing photos
  bool Html = false;       // the index holds HTML lines (else UBB lines)
  std::string IndexFile;   // the run's index file; empty when the run writes none
};
extern TExportRun LFXRun;

// --- commands ---
std::intptr_t ExportLocalFiles(QWidget* owner, TQENZVPIExportData* data);
std::intptr_t ShowExportAbout(QWidget* owner);
std::intptr_t ConfigExportIndex();
std::intptr_t FillExportIndexLine(TQENZVPIFilterData* data);

// The index file of the export run in progress; empty when no run writes one.
std::string GetIndexFileName();

// The target folder as typed, less one trailing "/" (the root stays "/").
std::string ExportTargetDir(const std::string& typed);
// One index line for a photo: the template of the form with the address prefix before "#1".
std::string MakeIndexLine(bool html, const std::string& prefix);
// The line with "#1" (file name), "#2" (width) and "#3" (height) filled in one pass, so that
// text put in is never taken for a placeholder.
std::string FillIndexLine(const std::string& line, bool html, const std::string& fileName, std::intptr_t width,
                          std::intptr_t height);

// The export dialog.
class TExportPicDlg : public TStandexDlg {
  Q_OBJECT

 public:
  TExportPicDlg(QWidget* parent, TQENZVPIExportData* data);

  QGroupBox* GroupBox1;
  QLineEdit* editPath;
  QPushButton* btnBrowse;
  QPushButton* Button3;
  QPushButton* Button4;
  QPushButton* btnAbout;
  QProgressBar* pbMain;
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QCheckBox* chkFilterGroup;
  QPushButton* btnFGConfig;
  QWidget* TabSheet2;
  QRadioButton* rbRawFormat;
  QRadioButton* rbNewFormat;
  QComboBox* cbFormats;
  QPushButton* btnSettings;
  QWidget* TabSheet3;
  QCheckBox* chkGenerate;
  QGroupBox* gbGenerate;
  QRadioButton* rbUBB;
  QRadioButton* rbHTML;
  QLabel* Label1;
  QLineEdit* editURLPrefix;
  TAboutDialog* AboutDialog1;

  // Fills the dialog from the stored settings and the record; run before it is shown.
  void FormShow();
  // Runs the export when the dialog closes with result 1; false keeps the dialog open.
  bool FormCloseQuery(int result);
  void btnBrowseClick();
  void btnSettingsClick();
  void btnFGConfigClick();
  void btnAboutClick();

  void done(int result) override;

 private:
  // The chosen format, or -1 for the stored bytes unchanged.
  std::intptr_t SelectedFormat() const;

  TQENZVPIExportData* FExportData;
  std::string FTargetDir;  // what the record's TargetDir points to
};
