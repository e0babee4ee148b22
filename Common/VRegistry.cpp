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
#include <mutex>

namespace {

constexpr char kHeader[] = "; Zorvale settings (Varnel Studio registry)\n";
constexpr long long kMaxFileSize = 16ll << 20;

std::mutex gStorageMutex;
std::string gStorageOverride;

std::string Fold(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toCaseFolded().toStdString();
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

std::string ParentOf(const std::string& path) {
  const auto p = path.rfind('\\');
  return p == std::string::npos ? std::string() : path.substr(0, p);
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

TVRegistry::Key& EnsureKey(TVRegistry::Tree& tree, const std::string& path) {
  std::string parent = ParentOf(path);
  if (!parent.empty()) EnsureKey(tree, parent);
  auto [it, added] = tree.try_emplace(Fold(path));
  if (added) it->second.Path = path;
  return it->second;
}

TVRegistry::Value* FindValue(TVRegistry::Key& key, const std::string& name) {
  const std::string folded = Fold(name);
  for (auto& v : key.Values)
    if (Fold(v.Name) == folded) return &v;
  return nullptr;
}

// Parses the file's text; returns the number of lines that could not be read.
int Parse(const std::string& text, TVRegistry::Tree& tree) {
  int errors = 0;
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
      key = &EnsureKey(tree, path);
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
    if (TVRegistry::Value* old = FindValue(*key, v.Name)) *old = v;
    else key->Values.push_back(v);
  }
  return errors;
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

// Reads the file; a missing file is empty. Returns false when it exists but cannot be read.
bool ReadFile(const std::string& fileName, std::string& text) {
  text.clear();
  FILE* f = std::fopen(fileName.c_str(), "rb");
  if (!f) return errno == ENOENT;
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
  if (fd < 0) throw ERegistryException("Failed to write the settings file " + fileName + ": " + std::strerror(errno));
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), fileName.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    throw ERegistryException("Failed to write the settings file " + fileName + ": " + std::strerror(err));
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
    FFd = ::open((fileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (FFd < 0) throw ERegistryException("Failed to lock the settings file " + fileName + ": " + std::strerror(errno));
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

std::string TVRegistry::StorageFileName() {
  {
    std::lock_guard<std::mutex> lock(gStorageMutex);
    if (!gStorageOverride.empty()) return gStorageOverride;
  }
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') base = xdg;
  else if (const char* home = std::getenv("HOME"); home && home[0]) base = std::string(home) + "/.config";
  else base = "/tmp";
  return base + "/Varnel Studio/registry.ini";
}

void TVRegistry::SetStorageFileName(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(gStorageMutex);
  gStorageOverride = fileName;
}

TVRegistry::TVRegistry() : FFileName(StorageFileName()) {
  std::string text;
  if (ReadFile(FFileName, text)) Parse(text, FTree);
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
  return true;
}

void TVRegistry::Record(Op op) {
  switch (op.Kind) {
    case Op::CreateKey: EnsureKey(FTree, op.Path); break;
    case Op::DeleteKey: {
      const std::string folded = Fold(op.Path);
      for (auto it = FTree.begin(); it != FTree.end();) {
        if (it->first == folded || it->first.compare(0, folded.size() + 1, folded + "\\") == 0)
          it = FTree.erase(it);
        else
          ++it;
      }
      break;
    }
    case Op::SetValue: {
      Key& key = EnsureKey(FTree, op.Path);
      if (Value* v = FindValue(key, op.Val.Name)) {
        const std::string name = v->Name;
        *v = op.Val;
        v->Name = name;
      } else {
        key.Values.push_back(op.Val);
      }
      break;
    }
    case Op::DeleteValue: {
      auto it = FTree.find(Fold(op.Path));
      if (it == FTree.end()) break;
      const std::string folded = Fold(op.Val.Name);
      auto& vals = it->second.Values;
      vals.erase(std::remove_if(vals.begin(), vals.end(), [&](const Value& v) { return Fold(v.Name) == folded; }),
                 vals.end());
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
  if (FTree.find(Fold(path)) == FTree.end()) {
    if (!canCreate) return false;
    Record(Op{Op::CreateKey, path, {}});
  }
  FHasCurrent = true;
  FCurrentPath = FTree.at(Fold(path)).Path;
  return true;
}

void TVRegistry::CloseKey() {
  FHasCurrent = false;
  FCurrentPath.clear();
}

bool TVRegistry::KeyExists(const std::string& key) const {
  std::string path;
  return ResolvePath(key, path) && !path.empty() && FTree.count(Fold(path)) > 0;
}

bool TVRegistry::DeleteKey(const std::string& key) {
  std::string path;
  if (!ResolvePath(key, path) || path.empty() || FTree.count(Fold(path)) == 0) return false;
  if (FHasCurrent) {
    const std::string cur = Fold(FCurrentPath), del = Fold(path);
    if (cur == del || cur.compare(0, del.size() + 1, del + "\\") == 0) CloseKey();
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
  const std::string prefix = Fold(FCurrentPath) + "\\";
  for (const auto& [folded, key] : FTree) {
    if (folded.compare(0, prefix.size(), prefix) == 0 && folded.find('\\', prefix.size()) == std::string::npos)
      names.push_back(key.Path.substr(key.Path.rfind('\\') + 1));
  }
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
  const std::string folded = Fold(name);
  for (const auto& v : key->Values)
    if (Fold(v.Name) == folded) return &v;
  return nullptr;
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

void TVRegistry::Flush() {
  if (FPending.empty()) return;
  const auto slash = FFileName.find_last_of('/');
  if (slash != std::string::npos && !MakeDirs(FFileName.substr(0, slash)))
    throw ERegistryException("Failed to create the settings folder for " + FFileName);
  FileLock lock(FFileName);
  // Start again from what is on disk now, so that other writers' changes survive.
  std::string text;
  Tree fresh;
  const bool readable = ReadFile(FFileName, text);
  const int errors = readable ? Parse(text, fresh) : 1;
  if (errors > 0 && ::access(FFileName.c_str(), F_OK) == 0) {
    // Keep the damaged file beside the new one: the rewrite holds only what could be read.
    if (std::rename(FFileName.c_str(), (FFileName + ".bak").c_str()) != 0)
      throw ERegistryException("Failed to keep the damaged settings file " + FFileName);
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
  for (const auto& name : reg.GetValueNames()) reg.DeleteValue(name);
  int n = Count();
  if (MaxCount > 0 && MaxCount < n) n = MaxCount;
  for (int i = 0; i < n; ++i) reg.WriteString(std::to_string(i), FEntries[static_cast<size_t>(i)].Text);
}
