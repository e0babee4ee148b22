#include "plugins/Vplugins.h"

#include <dlfcn.h>

#include <QImage>
#include <QMessageBox>
#include <QString>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

TVPlugInsMessageBox& MessageBoxHandler() {
  static TVPlugInsMessageBox handler;
  return handler;
}

}  // namespace

void SetPlugInsMessageBox(TVPlugInsMessageBox handler) { MessageBoxHandler() = std::move(handler); }

int PlugInsMessageBox(QWidget* owner, const std::string& text, const std::string& caption) {
  if (MessageBoxHandler()) return MessageBoxHandler()(owner, text, caption);
  return QMessageBox::information(owner, QString::fromStdString(caption), QString::fromStdString(text),
                                  QMessageBox::Ok);
}

std::intptr_t VCallEntry(TVPlugInsEntryProc entry, std::intptr_t p1, std::intptr_t command, std::intptr_t p3,
                         std::intptr_t p4) noexcept {
  if (!entry) return 0;
  try {
    return entry(p1, command, p3, p4);
  } catch (...) {
    return -1;
  }
}

// ---------------------------------------------------------------------------------------------

TVCDLL::TVCDLL(const std::string& fileName) : FileName(fileName) {
  dlerror();
  Handle = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!Handle) {
    const char* err = dlerror();
    LoadError = err ? err : "cannot load " + FileName;
  }
}

TVCDLL::~TVCDLL() {
  if (Handle) dlclose(Handle);
}

void* TVCDLL::GetProc(const std::string& name) const {
  if (!Handle) return nullptr;
  return dlsym(Handle, name.c_str());
}

// ---------------------------------------------------------------------------------------------

TVPlugInsLibrary::TVPlugInsLibrary(const std::string& fileName, TVPlugInsManager* manager)
    : TVCDLL(fileName), Manager(manager) {
  if (!Handle) return;
  auto getInfo = reinterpret_cast<TVGetPlugInsInfoProc>(GetProc(VPlugInsInfoExportName));
  if (!getInfo) return;
  try {
    Info = getInfo();
  } catch (...) {
    Info = nullptr;
  }
}

TVPlugInsLibrary::~TVPlugInsLibrary() { Info = nullptr; }

TVPlugInsEntryProc TVPlugInsLibrary::GetEntry(const std::string& name) const {
  return reinterpret_cast<TVPlugInsEntryProc>(GetProc(name));
}

std::string TVPlugInsLibrary::GetVendor() const {
  return Info ? VPlugInsFieldText(Info->Vendor, sizeof Info->Vendor) : std::string();
}

TVPlugInsInfoEntry TVPlugInsLibrary::GetInfoEntry(int i) const {
  TVPlugInsInfoEntry entry;
  std::memcpy(&entry, reinterpret_cast<const char*>(Info) + sizeof(TVPlugInsInfo) + sizeof(TVPlugInsInfoEntry) * i,
              sizeof entry);
  return entry;
}

// ---------------------------------------------------------------------------------------------

TVPlugInsManager::TVPlugInsManager(std::int32_t interfaceID, TVPlugInsItemFactory* factory)
    : InterfaceID(interfaceID), Factory(factory) {}

TVPlugInsManager::~TVPlugInsManager() {
  Clear();
  delete Factory;
}

int TVPlugInsManager::LoadPlugIns(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(fs::path(folder), ec)) return 0;
  std::vector<std::string> files;
  for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (name.size() <= 3 || name.compare(name.size() - 3, 3, ".so") != 0) continue;
    std::error_code fec;
    if (!fs::is_regular_file(p, fec)) continue;
    // dlopen needs an absolute path, else it searches the library path.
    files.push_back(fs::absolute(p, fec).string());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    auto* library = new TVPlugInsLibrary(file, this);
    if (!library->GetInfo() || RegisterLibrary(library) != 0) delete library;
  }
  return 0;
}

int TVPlugInsManager::RegisterLibrary(TVPlugInsLibrary* library) {
  const TVPlugInsInfo* info = library ? library->GetInfo() : nullptr;
  if (!info || info->InterfaceID != InterfaceID) return -1;
  // A count beyond any sensible record means a damaged record: reading it would run off the end.
  if (info->EntryCount > VPlugInsMaxEntries) return -1;
  for (std::int32_t i = 0; i < info->EntryCount; ++i) {
    const TVPlugInsInfoEntry entry = library->GetInfoEntry(i);
    IVPlugInsItem* item = Factory ? Factory->Create(&entry, library) : nullptr;
    if (!item) continue;
    if (OnLoading) OnLoading(this, "正在装入插件：" + item->GetName() + "...");
    Items.push_back(item);
  }
  Libraries.push_back(library);
  return 0;
}

int TVPlugInsManager::SelectByKind(int kind, TIVPlugInsItems& items) const {
  int n = 0;
  for (IVPlugInsItem* item : Items) {
    if (item && item->IsKind(kind)) {
      items.push_back(item);
      ++n;
    }
  }
  return n;
}

void TVPlugInsManager::AddItem(IVPlugInsItem* item) {
  if (item) Items.push_back(item);
}

void TVPlugInsManager::Clear() {
  for (IVPlugInsItem*& item : Items) {
    delete item;
    item = nullptr;
  }
  for (TVPlugInsLibrary*& library : Libraries) {
    delete library;
    library = nullptr;
  }
  Items.clear();
  Libraries.clear();
}

void IPlugInsFormat::LoadPreviewFromStream(TStream& stream, QImage& bitmap, int, int& width, int& height) {
  LoadFromStream(stream, bitmap);
  width = bitmap.width();
  height = bitmap.height();
}
