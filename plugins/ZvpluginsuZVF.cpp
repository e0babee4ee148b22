/*
 * Implements the two built-in album items. Import takes one file name, either from a drop or from
 * the host's open dialog, refuses the open album, opens the file in a fresh TVDSFile and copies
 * each folder root into the target under the host's progress window. Export asks for a save name,
 * finds the start category, refuses the open album and copies that category into a new file. Both
 * talk to the user only through FHost, so each returns 0 while it is null. RegisterZVFPlugIns
 * reuses items the manager already holds, so a repeated call only rebinds the host.
 */
#include "plugins/ZvpluginsuZVF.h"

#include <QString>
#include <memory>

#include "plugins/Zvpluginsu.h"

namespace {

// Tip 1: before an album import.
constexpr int kImportHint = 1;

// Each call gives Import or Export an album of its own, released when they return or when an error
// from Open or CopyNodeFrom propagates.
std::unique_ptr<TVDSFile> NewAlbum() { return std::make_unique<TVDSFile>(new TVDSHeaderBase(), new TQENZVIndex()); }

// Whether name is the open album's file, by its exact name or by file identity.
bool IsOpenAlbum(const std::string& name, const TVDSFile* open) {
  // The empty check means an unsaved open album never matches; the cheap string comparison runs
  // before SameFile.
  return open && !open->FileName().empty() && (name == open->FileName() || SameFile(name, open->FileName()));
}

// Only '/' counts as a separator, so "/a.b/c" gives "" (dot at 3 before slash at 4) and
// "x/Photo.ZVF" gives ".zvf".
std::string LowerExt(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return QString::fromStdString(path.substr(dot)).toLower().toStdString();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ImportZVF

TQENZVPlugInsImportZVF::TQENZVPlugInsImportZVF(IZVFPlugInsHost* host)
    : TVPlugInsItem<IPlugInsImport>(nullptr, "ImportZVF", "从ZVF文件中导入", 1), FHost(host) {}

int TQENZVPlugInsImportZVF::About(QWidget*) { return FHost ? FHost->ShowAbout(ZVFMsg::ImportAbout) : 0; }

std::intptr_t TQENZVPlugInsImportZVF::CanImport(TQENZVPIDropData* drop) {
  if (!drop || !drop->FileList) return 0;
  const std::vector<std::string> lines = SplitFileList(drop->FileList);
  // Two dropped files give 0 even when both end in ".zvf".
  return lines.size() == 1 && LowerExt(lines.front()) == ".zvf" ? 1 : 0;
}

std::intptr_t TQENZVPlugInsImportZVF::Import(QWidget*, TQENZVPIImportData* data) {
  if (!FHost || !data) return 0;
  std::string name;
  // With drop data the dialog is never shown: a drop of anything but one file leaves name empty
  // and Import returns 0.
  if (data->DropData) {
    if (data->DropData->FileList) {
      const std::vector<std::string> lines = SplitFileList(data->DropData->FileList);
      if (lines.size() == 1) name = lines.front();
    }
  } else if (!FHost->ChooseAlbumFile(false, name)) {
    name.clear();
  }
  if (name.empty()) return 0;
  auto* target = static_cast<TVDSFile*>(data->Document);
  if (!target) return 0;
  // -1 instead of 0 lets the caller tell this refusal apart from a cancelled dialog.
  if (IsOpenAlbum(name, target)) {
    FHost->ShowError(ZVFMsg::ImportSame);
    return -1;
  }

  std::unique_ptr<TVDSFile> source = NewAlbum();
  source->Open(name);
  std::int32_t count = 0;
  auto* index = static_cast<TQENZVIndex*>(source->Index());
  if (index->GetCount() > 0) {
    FHost->ShowHint(kImportHint);
    // The roots as they stand: each is copied with its subtree as a new root of the open album,
    // which is saved after each of them.
    const std::vector<TVDSIndexTreeNode*> roots = index->Roots();
    // The maximum fits the host's bar, which starts at 10: 3 roots give 310, so the bar runs 10 to
    // 310 in three stretches of 100. Roots that are not TQENZVFolder are skipped and add nothing
    // to count.
    FHost->RunProgress(target, 100 * static_cast<int>(roots.size()) + 10, [&] {
      for (TVDSIndexTreeNode* root : roots)
        if (dynamic_cast<TQENZVFolder*>(root)) count += target->CopyNodeFrom(root);
    });
  }
  // An album with an empty index returns 0 with no tip and no progress window.
  return count;
}

// ---------------------------------------------------------------------------------------------
// ExportZVF

TQENZVPlugInsExportZVF::TQENZVPlugInsExportZVF(IZVFPlugInsHost* host)
    : TVPlugInsItem<IPlugInsExport>(nullptr, "ExportZVF", "导出为ZVF文件", 1), FHost(host) {}

int TQENZVPlugInsExportZVF::About(QWidget*) { return FHost ? FHost->ShowAbout(ZVFMsg::ExportAbout) : 0; }

TQENZVFolder* TQENZVPlugInsExportZVF::FindStartFolder(const TQENZVExportItems& items) {
  if (items.StartFolder) return items.StartFolder;
  if (items.Photos.empty() || !items.Photos.front().Photo) return nullptr;
  const std::string& path = items.Photos.front().Path;
  // "\Start\Sub\" names two levels below the start: the photo's category is one of them.
  std::size_t levels = 0;
  // Counts the backslashes after the first character: "\Start\Sub\" gives 2, "\" gives 0.
  for (std::size_t i = 1; i < path.size(); ++i)
    if (path[i] == '\\') ++levels;
  TVDSIndexTreeNode* folder = items.Photos.front().Photo->GetFolder();
  // Climbs levels-1 steps: with 2 levels the photo's folder Sub goes up once to Start. With 0 or 1
  // level it stays put, and the climb also stops at a root.
  for (std::size_t i = 1; i < levels && folder && folder->Parent(); ++i) folder = folder->Parent();
  // A node that is not a TQENZVFolder yields null, and Export then returns 0 after the dialog was
  // already shown.
  return dynamic_cast<TQENZVFolder*>(folder);
}

std::intptr_t TQENZVPlugInsExportZVF::Export(QWidget*, TQENZVPIExportData* data) {
  if (!FHost || !data) return 0;
  std::string name;
  if (!FHost->ChooseAlbumFile(true, name) || name.empty()) return 0;
  const auto* items = static_cast<const TQENZVExportItems*>(data->Items);
  TQENZVFolder* folder = items ? FindStartFolder(*items) : nullptr;
  if (!folder) return 0;
  // A folder without an owner compares as no open album, so the name check passes.
  const TVDSFile* open = folder->Owner() ? folder->Owner()->Owner : nullptr;
  if (IsOpenAlbum(name, open)) {
    FHost->ShowError(ZVFMsg::ExportSame);
    return -1;
  }

  std::unique_ptr<TVDSFile> album = NewAlbum();
  album->NewFile(name);
  std::int32_t count = 0;
  // Maximum 0 makes the host show its fixed 10-to-110 bar. The whole subtree is one CopyNodeFrom
  // call, whose result is the count.
  FHost->RunProgress(album.get(), 0, [&] { count = album->CopyNodeFrom(folder); });
  return count;
}

// ---------------------------------------------------------------------------------------------

void RegisterZVFPlugIns(TPIManager& manager, IZVFPlugInsHost* host) {
  TQENZVPlugInsImportZVF* import = nullptr;
  TQENZVPlugInsExportZVF* exportItem = nullptr;
  // Only the first instance of each item type is kept, so duplicates in the manager are left
  // alone.
  for (IVPlugInsItem* item : manager.GetItems()) {
    if (!import) import = dynamic_cast<TQENZVPlugInsImportZVF*>(item);
    if (!exportItem) exportItem = dynamic_cast<TQENZVPlugInsExportZVF*>(item);
  }
  if (import) import->SetHost(host);
  else manager.AddItem(new TQENZVPlugInsImportZVF(host));
  if (exportItem) exportItem->SetHost(host);
  else manager.AddItem(new TQENZVPlugInsExportZVF(host));
}
