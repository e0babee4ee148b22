#include "plugins/Vplugins.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QMessageBox>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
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

// The load marker is text, one line a library: "loading" for a library being called (or still
// running), "passed" for one that ended an earlier load; then the file's size, its modification
// time in nanoseconds and its path, with "\" and line ends escaped. A marker of an earlier
// version holds a bare path: the library being loaded.
constexpr char kLoadingTag[] = "loading";
constexpr char kPassedTag[] = "passed";
// The longest marker read; a longer one is damaged.
constexpr std::size_t kMaxMarkerSize = 1 << 20;

std::string SystemError(int err) { return std::error_code(err, std::generic_category()).message(); }

// The size and modification time of a file; false when it cannot be looked at.
bool FileStamp(const std::string& file, std::int64_t& size, std::int64_t& mtime) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  // A time too far from 1970 for nanoseconds in 64 bits cannot be told apart: not looked at.
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(st.st_mtim.tv_sec), std::int64_t(1000000000), &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(st.st_mtim.tv_nsec), &ns))
    return false;
  size = st.st_size;
  mtime = ns;
  return true;
}

std::string EscapePath(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

bool UnescapePath(const std::string& text, std::string& path) {
  path.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      path += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    if (text[i] == '\\') path += '\\';
    else if (text[i] == 'n') path += '\n';
    else if (text[i] == 'r') path += '\r';
    else return false;
  }
  return !path.empty();
}

bool ParseNumber(const std::string& text, std::int64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Nineteen digits may run past the largest number: such a field is damaged.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) return false;
  }
  return true;
}

// Reads the marker file: not through a link, and never waiting on a special file. False (with a
// log line) when it cannot be read or is not a regular file; whatever is in its place is then
// removed where that can be done (a folder stays).
bool ReadMarkerText(const std::string& markerFile, std::string& text) {
  text.clear();
  const int fd = ::open(markerFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return true;
    Log(markerFile + ": load marker not read (" + SystemError(err) + "): ignored");
    ::unlink(markerFile.c_str());
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    Log(markerFile + ": load marker is not a regular file: ignored");
    ::unlink(markerFile.c_str());
    return false;
  }
  char buf[4096];
  ssize_t n;
  while (text.size() <= kMaxMarkerSize) {
    n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Writes the marker file in place: not through a link, never waiting on a special file, and
// cutting nothing but a regular file. "" when written, else why not.
std::string WriteMarkerText(const std::string& markerFile, const std::string& text) {
  const int fd = ::open(markerFile.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return SystemError(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "not a regular file";
  }
  std::string error;
  if (::ftruncate(fd, 0) != 0) error = SystemError(errno);
  const char* p = text.data();
  size_t left = text.size();
  while (error.empty() && left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? SystemError(errno) : "nothing written";
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  return error;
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
  Hung = !CallInfo(getInfo, Manager ? Manager->InfoTimeout(fileName) : -1, Info);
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

int TVPlugInsManager::InfoTimeout(const std::string&) const { return InfoTimeoutMs; }

int TVPlugInsManager::LoadPlugIns(const std::string& folder) {
  LoadLibraries(folder);
  EndLoading();
  return 0;
}

void TVPlugInsManager::LoadLibraries(const std::string& folder) {
  namespace fs = std::filesystem;
  PassedOver.clear();
  MarkerError.clear();
  StillRunning.clear();
  // A marker left behind names the library whose loading ended the previous run.
  const std::string suspect = ReadLoadMarker();
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(fs::path(folder), ec)) return;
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
    const auto known = std::find_if(KnownCrashes.begin(), KnownCrashes.end(),
                                    [&](const TMarkedFile& f) { return f.File == file; });
    if (known != KnownCrashes.end()) {
      if (file == suspect) {
        PassedOver = file;
        Log(file + ": passed over, the previous start ended while loading it");
      } else {
        Log(file + ": passed over, an earlier start ended while loading it and the file has not changed since");
      }
      continue;
    }
    MarkLoading(file);
    auto* library = new TVPlugInsLibrary(file, this);
    const TVPlugInsInfo* info = library->GetInfo();
    std::string refusal;
    if (!library->GetHandle()) refusal = "not a loadable library: " + library->GetLoadError();
    else if (!library->HasInfoExport()) refusal = "not a plug-in: no " + std::string(VPlugInsInfoExportName);
    else if (library->IsHung())
      refusal = std::string(VPlugInsInfoExportName) + " did not answer within " + std::to_string(InfoTimeout(file)) +
                " ms: passed over";
    else if (!info) refusal = std::string(VPlugInsInfoExportName) + " failed";
    else if (info->InterfaceID != InterfaceID)
      refusal = "interface id " + std::to_string(info->InterfaceID) + ", not " + std::to_string(InterfaceID);
    else if (RegisterLibrary(library) != 0)
      refusal = "damaged info record (" + std::to_string(info->EntryCount) + " entries)";
    if (refusal.empty()) continue;
    Log(file + ": " + refusal);
    if (library->IsHung()) {
      // Code of a library that has not answered may still run: it is never unloaded, and it
      // stays named in the marker until loading is over.
      library->Abandon();
      TMarkedFile running{file};
      FileStamp(file, running.Size, running.MTime);
      StillRunning.push_back(running);
    }
    delete library;
  }
  MarkLoading({});
}

void TVPlugInsManager::EndLoading() {
  StillRunning.clear();
  WriteLoadMarker(nullptr);
}

void TVPlugInsManager::MarkLoading(const std::string& libraryFile) {
  if (LoadMarkerFile.empty()) return;
  if (libraryFile.empty()) {
    WriteLoadMarker(nullptr);
    return;
  }
  TMarkedFile loading{libraryFile};
  FileStamp(libraryFile, loading.Size, loading.MTime);
  WriteLoadMarker(&loading);
}

std::string TVPlugInsManager::ReadLoadMarker() {
  KnownCrashes.clear();
  if (LoadMarkerFile.empty()) return {};
  std::string text;
  ReadMarkerText(LoadMarkerFile, text);
  TMarkedFile blamed;
  std::vector<TMarkedFile> passed;
  bool damaged = text.size() > kMaxMarkerSize;
  if (damaged) {
    text.clear();
  } else if (!text.empty() && text[0] == '/') {
    // A bare path, as an earlier version leaves it: the library is taken as it is now.
    blamed.File = text;
    FileStamp(blamed.File, blamed.Size, blamed.MTime);
  } else {
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      // tag, size, time, path
      std::string fields[3];
      std::size_t from = 0;
      bool ok = true;
      for (std::string& field : fields) {
        const std::size_t blank = line.find(' ', from);
        if (blank == std::string::npos) {
          ok = false;
          break;
        }
        field = line.substr(from, blank - from);
        from = blank + 1;
      }
      TMarkedFile entry;
      ok = ok && ParseNumber(fields[1], entry.Size) && ParseNumber(fields[2], entry.MTime) &&
           UnescapePath(line.substr(std::min(from, line.size())), entry.File);
      if (ok && fields[0] == kLoadingTag) {
        // The first library named is blamed: those named after it were loaded while it still ran.
        if (blamed.File.empty()) blamed = entry;
      } else if (ok && fields[0] == kPassedTag) {
        passed.push_back(entry);
      } else {
        damaged = true;
      }
    }
  }
  if (damaged) Log(LoadMarkerFile + ": load marker damaged: what could not be read is ignored");
  // A library is passed over while its file stays as it was; a changed file is tried again.
  auto unchanged = [](const TMarkedFile& f) {
    std::int64_t size = -1, mtime = 0;
    return FileStamp(f.File, size, mtime) && size == f.Size && mtime == f.MTime;
  };
  auto keep = [this](const TMarkedFile& f) {
    for (const TMarkedFile& k : KnownCrashes)
      if (k.File == f.File) return;
    KnownCrashes.push_back(f);
  };
  std::string suspect;
  if (!blamed.File.empty()) {
    if (unchanged(blamed)) {
      suspect = blamed.File;
      keep(blamed);
    } else {
      Log(blamed.File + ": changed since the previous start ended while loading it: tried again");
    }
  }
  for (const TMarkedFile& f : passed) {
    if (unchanged(f)) keep(f);
    else Log(f.File + ": changed since an earlier start ended while loading it: tried again");
  }
  // From here on the marker holds what this load found.
  WriteLoadMarker(nullptr);
  return suspect;
}

void TVPlugInsManager::WriteLoadMarker(const TMarkedFile* loading) {
  if (LoadMarkerFile.empty()) return;
  std::string text;
  auto line = [&text](const char* tag, const TMarkedFile& f) {
    text += std::string(tag) + " " + std::to_string(std::max<std::int64_t>(f.Size, 0)) + " " +
            std::to_string(std::max<std::int64_t>(f.MTime, 0)) + " " + EscapePath(f.File) + "\n";
  };
  for (const TMarkedFile& f : StillRunning) line(kLoadingTag, f);
  if (loading) line(kLoadingTag, *loading);
  for (const TMarkedFile& f : KnownCrashes) line(kPassedTag, f);
  if (text.empty()) {
    ::unlink(LoadMarkerFile.c_str());
    return;
  }
  const std::string error = WriteMarkerText(LoadMarkerFile, text);
  if (error.empty() || !MarkerError.empty()) return;
  MarkerError = error;
  Log(LoadMarkerFile + ": load marker cannot be written (" + error + "): a library that ends a start is not known at the next");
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
