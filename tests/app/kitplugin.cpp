// A plug-in library for the main window's plug-in tests: an import item, an export item and a
// filter, each doing what the test has set through the library's Kit* exports, and recording what
// the program handed it.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/Zvpluginscomm.h"

namespace {

TVPlugInsInfoEntry Entry(const char* name, int kind, const char* description) {
  TVPlugInsInfoEntry e{};
  std::strncpy(e.ExportName, name, sizeof e.ExportName - 1);
  e.Kind = kind;
  e.Version = 1;
  std::strncpy(e.Description, description, sizeof e.Description - 1);
  return e;
}

TVPlugInsInfoRecord<3> MakeInfo() {
  TVPlugInsInfoRecord<3> r{};
  r.EntryCount = 3;
  r.InterfaceID = PlugInsInterfaceID;
  std::strncpy(r.Vendor, "kit.test", sizeof r.Vendor - 1);
  r.Entries[0] = Entry("KitImport", pikImport, "Kit import");
  r.Entries[1] = Entry("KitExport", pikExport, "Kit export");
  r.Entries[2] = Entry("KitFilter", pikFilter, "Kit filter");
  return r;
}

TVPlugInsInfoRecord<3> gInfo = MakeInfo();

// Import: what CanImport answers, the folder and files Import hands over (the drop's file list
// when none are set) and what it returns (-2: the number of files the program took).
std::intptr_t gCanImport = 0;
std::string gBaseDir;
std::vector<std::string> gFiles;
std::intptr_t gImportResult = -2;
std::vector<std::string> gLastDrop(5);  // Text, URL, HTML, FileList, "bitmap" or ""
int gImports = 0;

// Export: where to, which format, whether to open the filter group or a format's settings first,
// and what each photo's callback answered.
std::string gTarget;
std::intptr_t gFormatIndex = -1;
bool gEditGroup = false;
bool gShowSettings = false;
bool gExportThrows = false;
std::string gFormats;
std::vector<std::intptr_t> gExportResults;

int gFilterCalls = 0;

}  // namespace

VPI_EXPORT TVPlugInsInfo* GetVarnelPlugInsInfo() { return gInfo.Head(); }

VPI_EXPORT void KitSetImport(std::intptr_t canImport, const char* baseDir, const char* files, std::intptr_t result) {
  gCanImport = canImport;
  gBaseDir = baseDir;
  gFiles = SplitFileList(files);
  gImportResult = result;
}
VPI_EXPORT const char* KitLastDrop(int field) { return gLastDrop.at(static_cast<std::size_t>(field)).c_str(); }
VPI_EXPORT int KitImports() { return gImports; }

VPI_EXPORT void KitSetExport(const char* target, std::intptr_t formatIndex, int editGroup, int showSettings,
                             int throws) {
  gTarget = target;
  gFormatIndex = formatIndex;
  gEditGroup = editGroup != 0;
  gShowSettings = showSettings != 0;
  gExportThrows = throws != 0;
  gExportResults.clear();
}
VPI_EXPORT const char* KitFormats() { return gFormats.c_str(); }
VPI_EXPORT int KitExportCount() { return static_cast<int>(gExportResults.size()); }
VPI_EXPORT std::intptr_t KitExportResult(int i) { return gExportResults.at(static_cast<std::size_t>(i)); }
VPI_EXPORT int KitFilterCalls() { return gFilterCalls; }

VPI_EXPORT std::intptr_t KitImport(std::intptr_t, std::intptr_t command, std::intptr_t p3, std::intptr_t) {
  return VPlugInsGuard([&]() -> std::intptr_t {
    if (command == picCanImport) {
      auto* drop = reinterpret_cast<TQENZVPIDropData*>(p3);
      gLastDrop = {drop->Text, drop->URL, drop->HTML, drop->FileList, drop->Bitmap ? "bitmap" : ""};
      return gCanImport;
    }
    if (command != picImport) return 0;
    ++gImports;
    auto* data = reinterpret_cast<TQENZVPIImportData*>(p3);
    std::vector<std::string> files = gFiles;
    if (files.empty() && data->DropData) files = SplitFileList(data->DropData->FileList);
    data->BaseDir = gBaseDir.c_str();
    std::intptr_t taken = 0;
    for (const std::string& file : files) {
      const std::string name = file.substr(file.rfind('/') + 1);
      const std::string title = name.substr(0, name.rfind('.'));
      data->Item = {file.c_str(), name.c_str(), title.c_str(), ""};
      // The program answers a file it cannot take with -1 and never throws; go on with the next.
      if (data->OnImportItem(p3) >= 0) ++taken;
    }
    data->Item = {};
    return gImportResult == -2 ? taken : gImportResult;
  });
}

VPI_EXPORT std::intptr_t KitExport(std::intptr_t, std::intptr_t command, std::intptr_t p3, std::intptr_t) {
  return VPlugInsGuard([&]() -> std::intptr_t {
    if (command != picExport) return 0;
    auto* data = reinterpret_cast<TQENZVPIExportData*>(p3);
    gFormats = data->Formats;
    if (gEditGroup) data->OnEditFilterGroup(data->FilterGroup);
    data->FormatIndex = gFormatIndex;
    if (gShowSettings) {
      data->Current = -1;
      data->OnExportItem(p3);
    }
    data->TargetDir = gTarget.c_str();
    for (std::intptr_t i = 0; i < data->ItemCount; ++i) {
      data->Current = i;
      gExportResults.push_back(data->OnExportItem(p3));
      if (gExportThrows) throw std::runtime_error("the kit gives up");
    }
    return 1;
  });
}

VPI_EXPORT std::intptr_t KitFilter(std::intptr_t, std::intptr_t command, std::intptr_t p3, std::intptr_t) {
  return VPlugInsGuard([&]() -> std::intptr_t {
    if (command != picFltApply) return 0;
    ++gFilterCalls;
    return reinterpret_cast<TQENZVPIFilterData*>(p3)->Bitmap;
  });
}
