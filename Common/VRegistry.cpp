#include "Common/VRegistry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "Common/VtCommon.h"

namespace {

constexpr char kHeader[] = "; Zorvale settings (Varnel Studio registry)\n";
constexpr long long kMaxFileSize = 16ll << 20;
// The deepest key accepted, in parts, as in the registry this store stands in for.
constexpr int kMaxKeyDepth = 512;

std::mutex gStorageMutex;
std::string gStorageOverride;
std::string gWriteFailure;  // why the last write failed, until TakeWriteFailure

std::string Fold(const std::string& text) {
  // Plain ASCII folds to lower case; only other text needs the full folding.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out = text;
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toStdString();
}

void Log(const char* function, const std::string& message) { TVLogger("VRegistry").WriteLog(0, function, message); }

int Depth(const std::string& path) {
  return path.empty() ? 0 : static_cast<int>(std::count(path.begin(), path.end(), '\\')) + 1;
}

// Splits a key path at "\" and joins its non-empty parts; false when a part holds a control
// character.
bool NormalizePath(const std::string& path, std::string& out) {
  out.clear();
  std::string part;
  auto flush = [&]() {
    if (part.empty()) return;
    if (!out.empty()) out += '\\';
    out += part;
    part.clear();
  };
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '\\') flush();
    else part += static_cast<char>(c);
  }
  flush();
  return true;
}

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text starting at line[pos] == '"'; pos ends after the closing quote.
bool Unquote(const std::string& line, size_t& pos, std::string& out) {
  out.clear();
  if (pos >= line.size() || line[pos] != '"') return false;
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++pos >= line.size()) return false;
    switch (line[pos]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        if (pos + 2 >= line.size()) return false;
        int h = HexDigit(line[pos + 1]), l = HexDigit(line[pos + 2]);
        if (h < 0 || l < 0) return false;
        out += static_cast<char>(h * 16 + l);
        pos += 2;
        break;
      }
      default: return false;
    }
  }
  return false;
}

// Keys are stored by folded path. A key that holds no values and was only implied by a key
// below it (a file naming "[A\B\C]" alone) is not stored: it exists while a stored key lies below
// it. The program's own writes store every parent, as the file it writes names each of them.

bool IsBelow(const std::string& folded, const std::string& ancestor) {
  return folded.size() > ancestor.size() && folded[ancestor.size()] == '\\' &&
         folded.compare(0, ancestor.size(), ancestor) == 0;
}

// The first stored key below folded, or end().
TVRegistry::Tree::const_iterator FirstBelow(const TVRegistry::Tree& tree, const std::string& folded) {
  auto it = tree.lower_bound(folded + "\\");
  return it != tree.end() && IsBelow(it->first, folded) ? it : tree.end();
}

bool KeyIn(const TVRegistry::Tree& tree, const std::string& folded) {
  return tree.count(folded) > 0 || FirstBelow(tree, folded) != tree.end();
}

// The first `parts` parts of path.
std::string LeadingParts(const std::string& path, int parts) {
  size_t pos = std::string::npos;
  for (int i = 0; i < parts; ++i) {
    pos = path.find('\\', pos == std::string::npos ? 0 : pos + 1);
    if (pos == std::string::npos) return path;
  }
  return path.substr(0, pos);
}

// The key's path as first written; for an implied key, taken from the stored key below it.
std::string KeyPath(const TVRegistry::Tree& tree, const std::string& folded, const std::string& fallback) {
  if (auto it = tree.find(folded); it != tree.end()) return it->second.Path;
  if (auto it = FirstBelow(tree, folded); it != tree.end()) return LeadingParts(it->second.Path, Depth(folded));
  return fallback;
}

// Stores the key named by a section of the file, and nothing above it.
TVRegistry::Key& StoreKey(TVRegistry::Tree& tree, const std::string& path) {
  auto [it, added] = tree.try_emplace(Fold(path));
  if (added) it->second.Path = path;
  return it->second;
}

// Stores the key and every key above it.
TVRegistry::Key& EnsureKey(TVRegistry::Tree& tree, const std::string& path) {
  std::string folded, prefix;
  TVRegistry::Key* key = nullptr;
  size_t start = 0;
  for (;;) {
    const size_t end = std::min(path.find('\\', start), path.size());
    const std::string part = path.substr(start, end - start);
    if (!folded.empty()) {
      folded += '\\';
      prefix += '\\';
    }
    folded += Fold(part);
    prefix += part;
    auto it = tree.find(folded);
    if (it == tree.end()) {
      const std::string written = KeyPath(tree, folded, prefix);
      it = tree.emplace(folded, TVRegistry::Key{}).first;
      it->second.Path = written;
    }
    key = &it->second;
    if (end >= path.size()) return *key;
    start = end + 1;
  }
}

TVRegistry::Value* FindValue(TVRegistry::Key& key, const std::string& folded) {
  auto it = key.Index.find(folded);
  return it == key.Index.end() ? nullptr : &key.Values[it->second];
}

void EraseValue(TVRegistry::Key& key, const std::string& folded) {
  auto it = key.Index.find(folded);
  if (it == key.Index.end()) return;
  const size_t pos = it->second;
  key.Index.erase(it);
  key.Values.erase(key.Values.begin() + static_cast<std::ptrdiff_t>(pos));
  // Erasing the last value (as a list rewritten from its end does) moves nothing.
  if (pos == key.Values.size()) return;
  for (auto& [name, index] : key.Index)
    if (index > pos) --index;
}

void SetValue(TVRegistry::Key& key, const TVRegistry::Value& value, bool keepName) {
  std::string folded = Fold(value.Name);
  if (TVRegistry::Value* old = FindValue(key, folded)) {
    const std::string name = old->Name;
    *old = value;
    if (keepName) old->Name = name;
    return;
  }
  key.Index.emplace(std::move(folded), key.Values.size());
  key.Values.push_back(value);
}

struct ParseResult {
  int Errors = 0;     // lines that could not be read
  int TooDeep = 0;    // of them, keys nested deeper than kMaxKeyDepth
};

// Parses the file's text; one pass, each key stored once.
ParseResult Parse(const std::string& text, TVRegistry::Tree& tree) {
  ParseResult result;
  int& errors = result.Errors;
  TVRegistry::Key* key = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] == ';' || line[b] == '#') continue;
    line.erase(0, b);
    if (line[0] == '[') {
      const auto close = line.rfind(']');
      std::string path;
      if (close == std::string::npos || !NormalizePath(line.substr(1, close - 1), path) || path.empty()) {
        ++errors;
        key = nullptr;
        continue;
      }
      if (Depth(path) > kMaxKeyDepth) {
        ++errors;
        ++result.TooDeep;
        key = nullptr;
        continue;
      }
      key = &StoreKey(tree, path);
      continue;
    }
    TVRegistry::Value v;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (!Unquote(line, pos, v.Name)) {
      ++errors;
      continue;
    }
    if (!key || pos >= line.size() || line[pos] != '=') {
      ++errors;
      continue;
    }
    ++pos;
    bool ok = false;
    if (line.compare(pos, 6, "dword:") == 0) {
      std::string digits = line.substr(pos + 6);
      if (!digits.empty() && digits.size() <= 8 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return HexDigit(c) >= 0; })) {
        v.Type = rdInteger;
        v.Int = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16)));
        ok = true;
      }
    } else if (pos < line.size() && line[pos] == '"') {
      v.Type = rdString;
      ok = Unquote(line, pos, v.Str) && pos == line.size();
    }
    if (!ok) {
      ++errors;
      continue;
    }
    SetValue(*key, v, false);
  }
  return result;
}

void LogTooDeep(const char* function, const std::string& fileName, const ParseResult& result) {
  if (result.TooDeep > 0)
    Log(function, std::to_string(result.TooDeep) + " key(s) nested deeper than " + std::to_string(kMaxKeyDepth) +
                      " levels refused in " + fileName);
}

std::string Serialize(const TVRegistry::Tree& tree) {
  std::string out = kHeader;
  // Keys in path order, parents before children, compared without letter case.
  std::vector<const TVRegistry::Key*> keys;
  for (const auto& [folded, key] : tree) keys.push_back(&key);
  for (const TVRegistry::Key* key : keys) {
    out += "\n[" + key->Path + "]\n";
    for (const auto& v : key->Values) {
      out += v.Name.empty() ? std::string("@") : Quote(v.Name);
      if (v.Type == rdInteger) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "=dword:%08x\n", static_cast<std::uint32_t>(v.Int));
        out += buf;
      } else {
        out += "=" + Quote(v.Str) + "\n";
      }
    }
  }
  return out;
}

// Opens the settings file or its lock without following a symbolic link in its place and
// without waiting on anything that is not a regular file (a named pipe would hold the program
// up). -1 when it cannot be opened: with special set when something other than a regular file is
// there, otherwise with errno set.
int OpenRegular(const std::string& fileName, int flags, bool& special) {
  special = false;
  const int fd = ::open(fileName.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    special = true;
    ::close(fd);
    return -1;
  }
  // Reads and writes wait as usual.
  if (const int fl = ::fcntl(fd, F_GETFL); fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Reads the file; a missing file is empty. Returns false when it exists but cannot be read.
bool ReadFile(const std::string& fileName, std::string& text) {
  text.clear();
  // A symbolic link, a named pipe or a device in its place is not read: it is kept as a damaged
  // file.
  bool special = false;
  const int fd = OpenRegular(fileName, O_RDONLY, special);
  if (fd < 0) {
    const int err = errno;
    if (special) {
      Log("ReadFile", "The settings file " + fileName + " is not a regular file: not read");
      return false;
    }
    if (err == ELOOP) Log("ReadFile", "The settings file " + fileName + " is a symbolic link: not read");
    return err == ENOENT;
  }
  FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    return false;
  }
  char buf[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    if (static_cast<long long>(text.size() + n) > kMaxFileSize) {
      ok = false;
      break;
    }
    text.append(buf, n);
  }
  if (std::ferror(f)) ok = false;
  std::fclose(f);
  return ok;
}

bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return true;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(dir.substr(0, slash))) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes text to fileName through a temporary file in the same folder and a rename.
void WriteFileAtomic(const std::string& fileName, const std::string& text) {
  std::string tmp = fileName + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw ERegistryException("无法写入设置文件 " + fileName + "：" + std::strerror(errno));
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), fileName.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    throw ERegistryException("无法写入设置文件 " + fileName + "：" + std::strerror(err));
  }
  const auto slash = fileName.find_last_of('/');
  if (slash != std::string::npos) {
    int dfd = ::open(fileName.substr(0, slash + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
}

class FileLock {
 public:
  explicit FileLock(const std::string& fileName) {
    // Like the file itself, a lock that is a symbolic link, a named pipe or a device is not used.
    const std::string lockName = fileName + ".lock";
    bool special = false;
    FFd = OpenRegular(lockName, O_RDWR | O_CREAT, special);
    if (FFd < 0) {
      const int err = errno;
      const std::string why = special        ? lockName + " 不是普通文件"
                              : err == ELOOP ? lockName + " 是符号链接"
                                             : std::string(std::strerror(err));
      throw ERegistryException("无法锁定设置文件 " + fileName + "：" + why);
    }
    while (::flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() {
    ::flock(FFd, LOCK_UN);
    ::close(FFd);
  }

 private:
  int FFd = -1;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

namespace {

// A folder that only this user can reach: owned by the user, mode 0700, as the XDG runtime folder
// must be.
bool PrivateFolder(const char* dir) {
  struct stat st;
  return dir && dir[0] == '/' && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0777) == 0700;
}

std::string DefaultStorageFileName() {
  constexpr char kName[] = "/Varnel Studio/registry.ini";
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg + std::string(kName);
  if (const char* home = std::getenv("HOME"); home && home[0]) return home + std::string("/.config") + kName;
  // No home folder: never a shared temporary folder, where another user may have planted the file.
  static std::once_flag said;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (PrivateFolder(runtime)) {
    std::call_once(said, [&] {
      Log("StorageFileName", std::string("No home folder: settings are kept in the runtime folder ") + runtime);
    });
    return runtime + std::string(kName);
  }
  std::call_once(said, [] {
    Log("StorageFileName", "No home folder and no private runtime folder: settings are not stored");
  });
  return {};
}

}  // namespace

std::string TVRegistry::StorageFileName() {
  {
    std::lock_guard<std::mutex> lock(gStorageMutex);
    if (!gStorageOverride.empty()) return gStorageOverride;
  }
  return DefaultStorageFileName();
}

void TVRegistry::SetStorageFileName(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(gStorageMutex);
  gStorageOverride = fileName;
}

TVRegistry::TVRegistry() : FFileName(StorageFileName()) {
  std::string text;
  if (!FFileName.empty() && ReadFile(FFileName, text)) LogTooDeep("TVRegistry", FFileName, Parse(text, FTree));
}

TVRegistry::~TVRegistry() {
  try {
    Flush();
  } catch (...) {
  }
}

bool TVRegistry::ResolvePath(const std::string& key, std::string& path) const {
  std::string rel;
  if (!NormalizePath(key, rel)) return false;
  const bool absolute = !key.empty() && key[0] == '\\';
  if (absolute || !FHasCurrent || FCurrentPath.empty()) path = rel;
  else path = rel.empty() ? FCurrentPath : FCurrentPath + "\\" + rel;
  return Depth(path) <= kMaxKeyDepth;
}

void TVRegistry::Record(Op op) {
  switch (op.Kind) {
    case Op::CreateKey: EnsureKey(FTree, op.Path); break;
    case Op::DeleteKey: {
      const std::string folded = Fold(op.Path);
      FTree.erase(folded);
      for (auto it = FirstBelow(FTree, folded); it != FTree.end() && IsBelow(it->first, folded);)
        it = FTree.erase(it);
      break;
    }
    case Op::SetValue: SetValue(EnsureKey(FTree, op.Path), op.Val, true); break;
    case Op::DeleteValue: {
      auto it = FTree.find(Fold(op.Path));
      if (it != FTree.end()) EraseValue(it->second, Fold(op.Val.Name));
      break;
    }
  }
  FPending.push_back(std::move(op));
}

bool TVRegistry::OpenKey(const std::string& key, bool canCreate) {
  std::string path;
  if (!ResolvePath(key, path)) return false;
  if (path.empty()) {
    // The root itself holds no values.
    return false;
  }
  const std::string folded = Fold(path);
  if (!KeyIn(FTree, folded)) {
    if (!canCreate) return false;
    Record(Op{Op::CreateKey, path, {}});
  }
  FHasCurrent = true;
  FCurrentPath = KeyPath(FTree, folded, path);
  return true;
}

void TVRegistry::CloseKey() {
  FHasCurrent = false;
  FCurrentPath.clear();
}

bool TVRegistry::KeyExists(const std::string& key) const {
  std::string path;
  return ResolvePath(key, path) && !path.empty() && KeyIn(FTree, Fold(path));
}

bool TVRegistry::DeleteKey(const std::string& key) {
  std::string path;
  if (!ResolvePath(key, path) || path.empty() || !KeyIn(FTree, Fold(path))) return false;
  if (FHasCurrent) {
    const std::string cur = Fold(FCurrentPath), del = Fold(path);
    if (cur == del || IsBelow(cur, del)) CloseKey();
  }
  Record(Op{Op::DeleteKey, path, {}});
  return true;
}

const TVRegistry::Key* TVRegistry::CurrentKey() const {
  if (!FHasCurrent) return nullptr;
  auto it = FTree.find(Fold(FCurrentPath));
  return it == FTree.end() ? nullptr : &it->second;
}

std::vector<std::string> TVRegistry::GetKeyNames() const {
  std::vector<std::string> names;
  if (!FHasCurrent) return names;
  const std::string folded = Fold(FCurrentPath);
  const int depth = Depth(folded);
  // Each child once, by folded name, whether it is stored or only implied by a key below it;
  // a stored child comes first in the tree's order, so its own spelling wins.
  std::map<std::string, std::string> children;
  for (auto it = FirstBelow(FTree, folded); it != FTree.end() && IsBelow(it->first, folded); ++it) {
    const size_t begin = folded.size() + 1;
    const std::string child = it->first.substr(begin, it->first.find('\\', begin) - begin);
    if (children.count(child)) continue;
    const std::string path = LeadingParts(it->second.Path, depth + 1);
    children.emplace(child, path.substr(path.rfind('\\') + 1));
  }
  for (auto& [child, name] : children) names.push_back(std::move(name));
  return names;
}

std::vector<std::string> TVRegistry::GetValueNames() const {
  std::vector<std::string> names;
  if (const Key* key = CurrentKey())
    for (const auto& v : key->Values) names.push_back(v.Name);
  return names;
}

bool TVRegistry::ValueExists(const std::string& name) const { return GetDataType(name) != rdUnknown; }

const TVRegistry::Value* TVRegistry::CurrentValue(const std::string& name) const {
  const Key* key = CurrentKey();
  if (!key) return nullptr;
  auto it = key->Index.find(Fold(name));
  return it == key->Index.end() ? nullptr : &key->Values[it->second];
}

TRegDataType TVRegistry::GetDataType(const std::string& name) const {
  const Value* v = CurrentValue(name);
  return v ? v->Type : rdUnknown;
}

std::int32_t TVRegistry::ReadInteger(const std::string& name) const {
  const Value* v = CurrentValue(name);
  if (!v) throw ERegistryException("Failed to get data for '" + name + "'");
  if (v->Type != rdInteger) throw ERegistryException("Invalid data type for '" + name + "'");
  return v->Int;
}

std::string TVRegistry::ReadString(const std::string& name) const {
  const Value* v = CurrentValue(name);
  if (!v) return {};
  if (v->Type != rdString) throw ERegistryException("Invalid data type for '" + name + "'");
  return v->Str;
}

void TVRegistry::RequireKey(const std::string& name) const {
  if (!FHasCurrent) throw ERegistryException("Failed to set data for '" + name + "'");
}

void TVRegistry::WriteInteger(const std::string& name, std::int32_t value) {
  RequireKey(name);
  Value v;
  v.Name = name;
  v.Type = rdInteger;
  v.Int = value;
  Record(Op{Op::SetValue, FCurrentPath, v});
}

void TVRegistry::WriteString(const std::string& name, const std::string& value) {
  RequireKey(name);
  Value v;
  v.Name = name;
  v.Type = rdString;
  v.Str = value;
  Record(Op{Op::SetValue, FCurrentPath, v});
}

bool TVRegistry::DeleteValue(const std::string& name) {
  if (!ValueExists(name)) return false;
  Value v;
  v.Name = name;
  Record(Op{Op::DeleteValue, FCurrentPath, v});
  return true;
}

std::string TVRegistry::TakeWriteFailure() {
  std::lock_guard<std::mutex> lock(gStorageMutex);
  return std::exchange(gWriteFailure, std::string());
}

void TVRegistry::Flush() {
  if (FPending.empty()) return;
  if (FFileName.empty()) {
    // Running without stored settings: the changes live as long as this object.
    FPending.clear();
    return;
  }
  try {
    WritePending();
  } catch (const std::exception& e) {
    Log("Flush", e.what());
    std::lock_guard<std::mutex> lock(gStorageMutex);
    gWriteFailure = e.what();
    throw;
  }
}

void TVRegistry::WritePending() {
  const auto slash = FFileName.find_last_of('/');
  if (slash != std::string::npos && !MakeDirs(FFileName.substr(0, slash)))
    throw ERegistryException("无法创建设置文件 " + FFileName + " 所在的文件夹");
  FileLock lock(FFileName);
  // Start again from what is on disk now, so that other writers' changes survive.
  std::string text;
  Tree fresh;
  const bool readable = ReadFile(FFileName, text);
  ParseResult parsed;
  if (readable) parsed = Parse(text, fresh);
  else parsed.Errors = 1;
  LogTooDeep("Flush", FFileName, parsed);
  struct stat st;
  if (parsed.Errors > 0 && ::lstat(FFileName.c_str(), &st) == 0) {
    // Keep the damaged file beside the new one: the rewrite holds only what could be read.
    if (std::rename(FFileName.c_str(), (FFileName + ".bak").c_str()) != 0)
      throw ERegistryException("无法保留已损坏的设置文件 " + FFileName);
  }
  std::vector<Op> pending;
  pending.swap(FPending);
  FTree.swap(fresh);
  for (auto& op : pending) Record(op);
  FPending.clear();
  try {
    WriteFileAtomic(FFileName, Serialize(FTree));
  } catch (...) {
    FPending = std::move(pending);
    throw;
  }
}

// ---------------------------------------------------------------------------------------------

bool TVStringList::SameText(const std::string& a, const std::string& b) {
  return QString::compare(QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size())),
                          QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

int TVStringList::Add(const std::string& text, void* object) {
  FEntries.push_back(Entry{text, object});
  return Count() - 1;
}

void TVStringList::Delete(int i) { FEntries.erase(FEntries.begin() + i); }

int TVStringList::IndexOf(const std::string& text) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(FEntries[i].Text, text)) return i;
  return -1;
}

namespace {

// True when a value name spells a decimal number; digits holds it without leading zeros.
bool NumericName(const std::string& name, std::string& digits) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const auto first = name.find_first_not_of('0');
  digits = first == std::string::npos ? std::string() : name.substr(first);
  return true;
}

void OpenSubKey(TVRegistry& reg, const std::string& subKey) {
  if (subKey.empty()) {
    if (!reg.HasCurrentKey()) throw ERegistryException("No registry key is open");
    return;
  }
  reg.CloseKey();
  if (!reg.OpenKey(subKey, true)) throw ERegistryException("Failed to create key " + subKey);
}

}  // namespace

void TVRegistryOrderedItems::LoadFromRegistry(TVRegistry& reg, const std::string& subKey) {
  OpenSubKey(reg, subKey);
  struct Named {
    std::string Name;
    bool Numeric;
    std::string Digits;
  };
  std::vector<Named> names;
  for (const auto& n : reg.GetValueNames()) {
    Named e{n, false, {}};
    e.Numeric = NumericName(n, e.Digits);
    names.push_back(e);
  }
  std::stable_sort(names.begin(), names.end(), [](const Named& a, const Named& b) {
    if (a.Numeric != b.Numeric) return a.Numeric;
    if (!a.Numeric) return false;
    if (a.Digits.size() != b.Digits.size()) return a.Digits.size() < b.Digits.size();
    return a.Digits < b.Digits;
  });
  std::vector<Entry> loaded;
  for (const auto& n : names) loaded.push_back(Entry{reg.ReadString(n.Name), nullptr});
  FEntries = std::move(loaded);
}

void TVRegistryOrderedItems::SaveToRegistry(TVRegistry& reg, const std::string& subKey) const {
  OpenSubKey(reg, subKey);
  // From the last value back, so that each removal moves nothing.
  const std::vector<std::string> old = reg.GetValueNames();
  for (auto it = old.rbegin(); it != old.rend(); ++it) reg.DeleteValue(*it);
  int n = Count();
  if (MaxCount > 0 && MaxCount < n) n = MaxCount;
  for (int i = 0; i < n; ++i) reg.WriteString(std::to_string(i), FEntries[static_cast<size_t>(i)].Text);
}
