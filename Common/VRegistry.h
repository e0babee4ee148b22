// The settings store shared by the program and its plug-in libraries.
//
// A small registry of the current user: keys named by paths with "\" between their parts
// ("Software\Varnel Studio\QEN\Zorvale"), sub-keys, and typed values (32-bit integer or string)
// under case-insensitive names. Everything lives in one human-readable file,
// $XDG_CONFIG_HOME/Varnel Studio/registry.ini (default ~/.config), which tests may redirect.
// Without a home folder it lives in the XDG runtime folder when that is private to the user;
// otherwise nothing is stored. Neither the file nor its lock is opened through a symbolic link,
// nor when it is not a regular file (a named pipe, a device).
// Keys nested deeper than 512 parts are refused.
//
// A TVRegistry reads the file when it is made; its changes are kept in memory and written by
// Flush (and by the destructor). Writing re-reads the file under a lock, applies this object's
// changes on top and replaces the file atomically (temporary file, fsync, rename), so two
// objects (for instance the program's and a plug-in library's) never undo each other's changes
// and a crash leaves either the old or the new file. A damaged file is read as far as it can be;
// before it is replaced, it is kept beside it as "registry.ini.bak".
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum TRegDataType { rdUnknown, rdString, rdInteger };

class TVRegistry {
 public:
  TVRegistry();
  ~TVRegistry();  // writes pending changes; a failure is swallowed (call Flush to see it)
  TVRegistry(const TVRegistry&) = delete;
  TVRegistry& operator=(const TVRegistry&) = delete;

  // The settings file, empty when settings are not stored. SetStorageFileName redirects every
  // registry object made afterwards (an empty name restores the default location).
  static std::string StorageFileName();
  static void SetStorageFileName(const std::string& fileName);

  // Opens a key: a path starting with "\" or given while no key is open is taken from the root,
  // otherwise below the open key. With canCreate a missing key (and its parents) is created.
  // False when the key does not exist (and may not be created) or the path is not valid.
  bool OpenKey(const std::string& key, bool canCreate);
  void CloseKey();
  bool HasCurrentKey() const { return FHasCurrent; }
  const std::string& CurrentPath() const { return FCurrentPath; }

  bool KeyExists(const std::string& key) const;
  bool DeleteKey(const std::string& key);        // the key with everything below it
  std::vector<std::string> GetKeyNames() const;  // sub-keys of the open key
  std::vector<std::string> GetValueNames() const;

  // Values of the open key. Reading a missing integer, or a value of the other type, raises
  // ERegistryException; a missing string reads as "".
  bool ValueExists(const std::string& name) const;
  TRegDataType GetDataType(const std::string& name) const;
  std::int32_t ReadInteger(const std::string& name) const;
  bool ReadBool(const std::string& name) const { return ReadInteger(name) != 0; }
  std::string ReadString(const std::string& name) const;
  void WriteInteger(const std::string& name, std::int32_t value);
  void WriteBool(const std::string& name, bool value) { WriteInteger(name, value ? 1 : 0); }
  void WriteString(const std::string& name, const std::string& value);
  bool DeleteValue(const std::string& name);

  // Writes the pending changes; raises ERegistryException when the file cannot be written. A
  // failure is logged and kept for TakeWriteFailure, also one that the destructor swallows.
  void Flush();
  // Why the last failed write of the settings (by any registry object) failed, if one has failed
  // since the previous call, which clears it; empty otherwise. The program reads it after its own
  // writes to tell the user.
  static std::string TakeWriteFailure();

  struct Value {
    std::string Name;
    TRegDataType Type = rdInteger;
    std::int32_t Int = 0;
    std::string Str;
  };
  struct Key {
    std::string Path;             // as first written
    std::vector<Value> Values;    // in the order they were first written
    std::unordered_map<std::string, std::size_t> Index;  // folded name -> position in Values
  };
  using Tree = std::map<std::string, Key>;  // by folded path

 private:
  struct Op {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } Kind;
    std::string Path;
    Value Val;
  };

  const Key* CurrentKey() const;
  const Value* CurrentValue(const std::string& name) const;
  void RequireKey(const std::string& name) const;
  bool ResolvePath(const std::string& key, std::string& path) const;
  void Record(Op op);
  void WritePending();

  std::string FFileName;
  Tree FTree;
  std::vector<Op> FPending;
  bool FHasCurrent = false;
  std::string FCurrentPath;
};

// A list of strings, each with an optional object pointer (not owned); lookups ignore letter case.
class TVStringList {
 public:
  struct Entry {
    std::string Text;
    void* Object = nullptr;
  };

  int Count() const { return static_cast<int>(FEntries.size()); }
  const std::string& Strings(int i) const { return FEntries.at(i).Text; }
  void* Objects(int i) const { return FEntries.at(i).Object; }
  const std::vector<Entry>& Entries() const { return FEntries; }
  int Add(const std::string& text, void* object = nullptr);
  void Delete(int i);
  void Clear() { FEntries.clear(); }
  void Assign(const TVStringList& other) { FEntries = other.FEntries; }
  // Position of the first entry equal to text apart from letter case, -1 when none.
  int IndexOf(const std::string& text) const;

  static bool SameText(const std::string& a, const std::string& b);

 protected:
  std::vector<Entry> FEntries;
};

// A string list stored in one key as string values named by their positions ("0", "1", ...).
class TVRegistryOrderedItems : public TVStringList {
 public:
  int MaxCount = 0;  // the most entries SaveToRegistry writes; 0 or less = all

  // The sub-key: empty = the key the registry object has open; otherwise the object closes its
  // key and opens this path from its root, with creation.
  // Load replaces the entries with the key's string values in the numeric order of their names
  // (names that are not numbers follow, in the order they are listed); a value that is not a
  // string raises ERegistryException.
  void LoadFromRegistry(TVRegistry& reg, const std::string& subKey);
  // Save replaces every value of the key with the entries.
  void SaveToRegistry(TVRegistry& reg, const std::string& subKey) const;
};
