// The two plug-in items built into the program: merging another album file into the open one
// (ImportZVF) and writing a category into an album file of its own (ExportZVF). They appear in
// the plug-in menus like library items and copy through TVDSFile::CopyNodeFrom; what they show
// (album dialogs, message box, tip, progress window, About box) comes from the program.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "plugins/Vplugins.h"
#include "store/ZVDataU.h"

class TPIManager;

// The program's list of photos behind TQENZVPIExportData::Items: each photo with its folder
// relative to the category the export started from ("\Start\Sub\", or "\" for photos written
// straight into the target folder), and that category when the program knows it.
struct TQENZVExportItems {
  TPhotoList Photos;
  TQENZVFolder* StartFolder = nullptr;
};

// What the built-in album items need of the program.
class IZVFPlugInsHost {
 public:
  virtual ~IZVFPlugInsHost() = default;
  // The album open dialog (save false) or save dialog (save true); false when cancelled.
  virtual bool ChooseAlbumFile(bool save, std::string& fileName) = 0;
  // An error box: caption "错误", an OK button and the stop icon.
  virtual void ShowError(const std::string& text) = 0;
  // Shows tip id before an operation, unless the user has switched it off.
  virtual void ShowHint(int id) = 0;
  // Runs work inside the progress window fed by the file's progress: maximum 0 gives one bar of
  // 10 to 110, else a bar of 10 to maximum on which each report of 0 to 100 is one stretch of
  // 100. What the work raises is raised again here.
  virtual void RunProgress(TVDSFile* file, int maximum, const std::function<void()>& work) = 0;
  // The program's About box with its licence text replaced by one line; the box's result.
  virtual int ShowAbout(const std::string& line) = 0;
};

namespace ZVFMsg {
inline constexpr const char* ImportSame = "导入文件与当前打开文件相同！";
inline constexpr const char* ExportSame = "导出文件与当前打开文件相同！";
inline constexpr const char* ImportAbout = "系统内部插件，用于从ZVF文件中导入（即合并ZVF文件）";
inline constexpr const char* ExportAbout = "系统内部插件，用于将分类导出为单独的ZVF文件";
}  // namespace ZVFMsg

// Merges another album: each of its root categories becomes a new root category of the open
// album (the record's Document), chunks copied byte for byte. Import returns the number of
// categories and photos copied, 0 when nothing was chosen, -1 when the chosen file is the open
// album. Errors of opening or copying reach the caller.
class TQENZVPlugInsImportZVF : public TVPlugInsItem<IPlugInsImport> {
 public:
  explicit TQENZVPlugInsImportZVF(IZVFPlugInsHost* host);
  bool IsKind(int kind) override { return kind == pikImport; }
  int About(QWidget* owner) override;
  std::intptr_t Import(QWidget* owner, TQENZVPIImportData* data) override;
  // 1 when the drop is exactly one file whose extension is ".zvf" in any letter case.
  std::intptr_t CanImport(TQENZVPIDropData* drop) override;
  void SetHost(IZVFPlugInsHost* host) { FHost = host; }

 private:
  IZVFPlugInsHost* FHost;
};

// Writes the category an export started from, with everything below it, as the only root
// category of a new album file. Export returns the number of categories and photos copied, 0 when
// cancelled or when no category was found, -1 when the chosen file is the open album.
class TQENZVPlugInsExportZVF : public TVPlugInsItem<IPlugInsExport> {
 public:
  explicit TQENZVPlugInsExportZVF(IZVFPlugInsHost* host);
  bool IsKind(int kind) override { return kind == pikExport; }
  int About(QWidget* owner) override;
  std::intptr_t Export(QWidget* owner, TQENZVPIExportData* data) override;
  void SetHost(IZVFPlugInsHost* host) { FHost = host; }

  // The category the export started from: the list's StartFolder, else the first photo's
  // category moved up as many levels as its relative folder names below the start.
  static TQENZVFolder* FindStartFolder(const TQENZVExportItems& items);

 private:
  IZVFPlugInsHost* FHost;
};

// Appends the two items to the manager, after every item it holds, once per process; a later
// call only hands them the new host (null: they do nothing until a host is given again).
void RegisterZVFPlugIns(TPIManager& manager, IZVFPlugInsHost* host);
