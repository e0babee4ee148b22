/*
 * Implements what the library's items share, and the four C entry points through which the host
 * reaches them. The info record is built once, at static initialization, with four entries. Around
 * it sit the owner-window pointer and helpers for logging, fonts, settings and folder browsing.
 * Each entry point switches on the command number and casts its pointer-sized arguments to what
 * that command expects: for most commands p1 is the owner window and p3 the command's record. The
 * dialog base keeps an exception raised in a handler, and Execute rethrows it after exec has
 * returned.
 */
#include "standex/StandexU.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QWidget>

#include <cstring>

#include "Common/VRegistry.h"
#include "Common/VtCommon.h"
#include "plugins/Zvpluginscomm.h"
#include "standex/FmtJpgMainU.h"
#include "standex/LFIMainU.h"
#include "standex/LFXMainU.h"

namespace {

// A QPointer turns null when the window is destroyed, so StandexAppWindow returns null rather than
// a dangling pointer.
QPointer<QWidget> gAppWindow;

// The entry starts zeroed and strncpy copies at most size - 1 bytes, so a longer name or
// description is cut and still ends with a zero byte.
TVPlugInsInfoEntry MakeEntry(const char* name, std::int32_t kind, const char* description) {
  TVPlugInsInfoEntry entry{};
  std::strncpy(entry.ExportName, name, sizeof entry.ExportName - 1);
  entry.Kind = kind;
  entry.Version = 1;
  std::strncpy(entry.Description, description, sizeof entry.Description - 1);
  return entry;
}

// EntryCount must equal the template's array size of 4. Head hands out this record, and the host
// resolves each entry's ExportName to one of the exported functions below.
TVPlugInsInfoRecord<4> MakeInfo() {
  TVPlugInsInfoRecord<4> info{};
  info.EntryCount = 4;
  // Copied from the shared contract while the library is loaded, before any export can be called.
  info.InterfaceID = PlugInsInterfaceID;
  std::strncpy(info.Vendor, StandexVendor, sizeof info.Vendor - 1);
  info.Entries[0] = MakeEntry("JPEGFormat", pikFormat, "JPEG文件格式");
  info.Entries[1] = MakeEntry("LocFileImport", pikImport, "本地文件或目录导入");
  info.Entries[2] = MakeEntry("LocFileExport", pikExport, "本地文件或目录导出");
  info.Entries[3] = MakeEntry("ExportIndex", pikFilter, "生成导出索引文件");
  return info;
}

// Built during static initialization of the loaded library, so the pointer StandexInfo returns is
// valid from load on.
TVPlugInsInfoRecord<4> gInfo = MakeInfo();

// sizeof counts the terminator, so the vendor text and its zero fit in Vendor and the size - 1
// copy above never cuts it.
static_assert(sizeof(StandexVendor) <= sizeof(TVPlugInsInfo::Vendor));

QWidget* Owner(std::intptr_t p1) { return reinterpret_cast<QWidget*>(p1); }

}  // namespace

QWidget* StandexAppWindow() { return gAppWindow.data(); }

void SetStandexAppWindow(QWidget* window) { gAppWindow = window; }

TVPlugInsInfo* StandexInfo() { return gInfo.Head(); }

// When no QCoreApplication exists the log name cannot be derived and initialization is skipped,
// but the line is still written. Any exception is swallowed to keep the noexcept promise.
void StandexLog(const std::string& function, const std::string& message) noexcept {
  try {
    // The library shares the program's log file; it names it the way the program does.
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    if (!program.isEmpty()) VLoggerInit(VDefaultLogFileName(program.toStdString()));
    TVLogger("Standex").WriteLog(0, function, message);
  } catch (...) {
  }
}

QFont StandexFont(const QString& family, int pixelSize) {
  QFont font;
  font.setFamilies({family, QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
  font.setPixelSize(pixelSize);
  return font;
}

// subKey is appended as it stands, so it must bring its own leading separator, as
// LocalExportSubKey does with its backslash.
void OpenStandexKey(TVRegistry& reg, const char* subKey) {
  const std::string key = std::string(StandexPlugInsKey) + subKey;
  if (!reg.OpenKey(key, true)) throw ERegistryException("Cannot open the settings key " + key);
}

// A value stored with another type reads as nullopt, just like a missing one, so callers fall back
// to their defaults.
std::optional<std::string> ReadStoredString(const TVRegistry& reg, const char* name) {
  if (reg.GetDataType(name) != rdString) return std::nullopt;
  return reg.ReadString(name);
}

std::optional<std::int32_t> ReadStoredInteger(const TVRegistry& reg, const char* name) {
  if (reg.GetDataType(name) != rdInteger) return std::nullopt;
  return reg.ReadInteger(name);
}

// The preselected path is used only when it names an existing folder; otherwise browsing starts in
// the home folder. Only the first selected path is returned.
QString BrowseForFolder(QWidget* parent, const QString& caption, const QString& preselect) {
  QFileDialog browser(parent, caption);
  browser.setObjectName(QStringLiteral("FolderBrowser"));
  browser.setFileMode(QFileDialog::Directory);
  browser.setOption(QFileDialog::ShowDirsOnly, true);
  browser.setDirectory(!preselect.isEmpty() && QFileInfo(preselect).isDir() ? preselect : QDir::homePath());
  if (browser.exec() != QDialog::Accepted) return {};
  const QStringList chosen = browser.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.front();
}

TStandexDlg::TStandexDlg(QWidget* parent) : QDialog(parent) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

// FError is cleared before it is rethrown, so a later Execute of the same dialog does not raise
// the old exception again.
int TStandexDlg::Execute() {
  const int result = exec();
  if (FError) {
    std::exception_ptr error = FError;
    FError = nullptr;
    std::rethrow_exception(error);
  }
  return result;
}

// The qualified QDialog::done skips virtual dispatch, so a subclass's own done override
// (TExportPicDlg has one) does not run on the failure path.
void TStandexDlg::Guard(const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (...) {
    FError = std::current_exception();
    QDialog::done(2);
  }
}

// The override cursor needs a GUI application. FSet records whether it was set, so the destructor
// restores only a cursor this object pushed.
TWaitCursor::TWaitCursor() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FSet = true;
  }
}

TWaitCursor::~TWaitCursor() {
  if (FSet) QApplication::restoreOverrideCursor();
}

// ---------------------------------------------------------------------------------------------
// Exports.
// ---------------------------------------------------------------------------------------------

VPI_EXPORT TVPlugInsInfo* GetVarnelPlugInsInfo() { return StandexInfo(); }

// For decoding, p1 is not a window but the size record, p3 the data and p4 its length. Returning 1
// for picFmtDecodeAnyThread tells the host that decodes may run on any thread.
VPI_EXPORT std::intptr_t JPEGFormat(std::intptr_t p1, std::intptr_t command, std::intptr_t p3, std::intptr_t p4) {
  return VPlugInsGuard([&]() -> std::intptr_t {
    switch (command) {
      case picFmtExtensions: return reinterpret_cast<std::intptr_t>(GetJPEGExtensions());
      case picFmtSettings: return reinterpret_cast<std::intptr_t>(LoadJPEGSettings());
      case picFmtDecode:
        return DecodeJPEG(reinterpret_cast<const void*>(p3), p4, reinterpret_cast<TQENZVPIDecodeSize*>(p1));
      case picFmtExif: return reinterpret_cast<std::intptr_t>(ReadJPEGExifXml(reinterpret_cast<char*>(p3), p4));
      case picFmtShowSettings: return ShowJPEGSettings(Owner(p1));
      case picFmtEncode: return EncodeJPEG(p1, reinterpret_cast<const char*>(p3));
      // Every decode has its own decoder state and error record.
      case picFmtDecodeAnyThread: return 1;
      case picAbout: return ShowJPEGAbout(Owner(p1));
      default: return 0;
    }
  });
}

VPI_EXPORT std::intptr_t LocFileImport(std::intptr_t p1, std::intptr_t command, std::intptr_t p3, std::intptr_t) {
  return VPlugInsGuard([&]() -> std::intptr_t {
    switch (command) {
      case picImport: return ImportLocalFiles(Owner(p1), reinterpret_cast<TQENZVPIImportData*>(p3));
      case picCanImport: return CanImportDrop(reinterpret_cast<const TQENZVPIDropData*>(p3));
      case picAbout: return ShowImportAbout(Owner(p1));
      default: return 0;
    }
  });
}

VPI_EXPORT std::intptr_t LocFileExport(std::intptr_t p1, std::intptr_t command, std::intptr_t p3, std::intptr_t) {
  return VPlugInsGuard([&]() -> std::intptr_t {
    switch (command) {
      case picExport: return ExportLocalFiles(Owner(p1), reinterpret_cast<TQENZVPIExportData*>(p3));
      case picAbout: return ShowExportAbout(Owner(p1));
      default: return 0;
    }
  });
}

// The filter keeps no settings block of its own, so its settings size is 0. Commands that are not
// listed answer 0.
VPI_EXPORT std::intptr_t ExportIndex(std::intptr_t p1, std::intptr_t command, std::intptr_t p3, std::intptr_t) {
  return VPlugInsGuard([&]() -> std::intptr_t {
    switch (command) {
      case picFltSettingsSize: return 0;
      case picFltSetting: return ConfigExportIndex();
      case picFltApply: return FillExportIndexLine(reinterpret_cast<TQENZVPIFilterData*>(p3));
      case picAbout: return ShowExportAbout(Owner(p1));
      default: return 0;
    }
  });
}
