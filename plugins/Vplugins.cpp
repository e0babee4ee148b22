#include "plugins/Vplugins.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <QImage>
#include <QMessageBox>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "Common/VtCommon.h"

namespace {

TVPlugInsMessageBox& MessageBoxHandler() {
  static TVPlugInsMessageBox handler;
  return handler;
}

void Log(const std::string& message) { TVLogger("Vplugins").WriteLog(0, "LoadPlugIns", message); }

// Calls the info entry on a thread of its own and waits at most timeoutMs (below 0: no limit).
// False when it has not answered by then: the thread is left to it, and so is the module.
bool CallInfo(TVGetPlugInsInfoProc getInfo, int timeoutMs, const TVPlugInsInfo*& info) {
  info = nullptr;
  if (timeoutMs < 0) {
    try {
      info = getInfo();
    } catch (...) {
    }
    return true;
  }
  struct Answer {
    std::mutex Mutex;
    std::condition_variable Done;
    bool Answered = false;
    const TVPlugInsInfo* Info = nullptr;
  };
  auto answer = std::make_shared<Answer>();
  try {
    std::thread([answer, getInfo] {
      const TVPlugInsInfo* result = nullptr;
      try {
        result = getInfo();
      } catch (...) {
      }
      std::lock_guard lock(answer->Mutex);
      answer->Info = result;
      answer->Answered = true;
      answer->Done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: ask directly.
    return CallInfo(getInfo, -1, info);
  }
  std::unique_lock lock(answer->Mutex);
  if (!answer->Done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return answer->Answered; }))
    return false;
  info = answer->Info;
  return true;
}

// Reads the library file name left in the marker file by a load that did not finish, and
// removes the file.
std::string TakeLoadMarker(const std::string& markerFile) {
  if (markerFile.empty()) return {};
  std::string name;
  const int fd = ::open(markerFile.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0 && name.size() < 65536) name.append(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  ::unlink(markerFile.c_str());
  return name;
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
  HasInfoProc = true;
  Hung = !CallInfo(getInfo, Manager ? Manager->InfoTimeoutMs : -1, Info);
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
  // A marker left behind names the library whose loading ended the previous run.
  const std::string suspect = TakeLoadMarker(LoadMarkerFile);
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
    if (!suspect.empty() && file == suspect) {
      PassedOver = file;
      Log(file + ": passed over, the previous start ended while loading it");
      continue;
    }
    MarkLoading(file);
    auto* library = new TVPlugInsLibrary(file, this);
    const TVPlugInsInfo* info = library->GetInfo();
    std::string refusal;
    if (!library->GetHandle()) refusal = "not a loadable library: " + library->GetLoadError();
    else if (!library->HasInfoExport()) refusal = "not a plug-in: no " + std::string(VPlugInsInfoExportName);
    else if (library->IsHung())
      refusal = std::string(VPlugInsInfoExportName) + " did not answer within " + std::to_string(InfoTimeoutMs) +
                " ms: passed over";
    else if (!info) refusal = std::string(VPlugInsInfoExportName) + " failed";
    else if (info->InterfaceID != InterfaceID)
      refusal = "interface id " + std::to_string(info->InterfaceID) + ", not " + std::to_string(InterfaceID);
    else if (RegisterLibrary(library) != 0)
      refusal = "damaged info record (" + std::to_string(info->EntryCount) + " entries)";
    if (refusal.empty()) continue;
    Log(file + ": " + refusal);
    // Code of a library that has not answered may still run: it is never unloaded.
    if (library->IsHung()) library->Abandon();
    delete library;
  }
  ClearLoadingMark();
  return 0;
}

void TVPlugInsManager::MarkLoading(const std::string& libraryFile) const {
  if (LoadMarkerFile.empty()) return;
  const int fd = ::open(LoadMarkerFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* p = libraryFile.data();
  size_t left = libraryFile.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

void TVPlugInsManager::ClearLoadingMark() const {
  if (!LoadMarkerFile.empty()) ::unlink(LoadMarkerFile.c_str());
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
