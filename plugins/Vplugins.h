// The generic plug-in host: loading plug-in libraries from a folder, reading their info records,
// turning every entry into an item through a factory, and the interfaces through which the
// program uses items, whether they come from a library or are built in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugins/Vpluginscomm.h"
#include "plugins/Zvpluginscomm.h"

class TStream;
class QImage;
class QWidget;
class TVPlugInsLibrary;
class TVPlugInsManager;

// ---------------------------------------------------------------------------------------------
// Item interfaces.
// ---------------------------------------------------------------------------------------------

class IVPlugInsItem {
 public:
  virtual bool IsKind(int kind) = 0;
  virtual int About(QWidget* owner) = 0;
  virtual TVPlugInsLibrary* GetLibrary() = 0;  // null for a built-in item
  virtual std::string GetName() = 0;
  virtual int GetVersion() = 0;
  virtual std::string GetDescription() = 0;
  // The name under which the importer order is stored: vendor + "^" + name, or "#Internal^" +
  // name for a built-in item.
  virtual std::string GetFullName() = 0;
  virtual ~IVPlugInsItem() = default;
};

class IPlugInsImport : public IVPlugInsItem {
 public:
  // Number of files handed to the import callback; 0 = nothing imported; -1 = the item failed.
  virtual std::intptr_t Import(QWidget* owner, TQENZVPIImportData* data) = 0;
  // Non-zero (-1 included) = this item takes the drop.
  virtual std::intptr_t CanImport(TQENZVPIDropData* drop) = 0;
};

class IPlugInsExport : public IVPlugInsItem {
 public:
  virtual std::intptr_t Export(QWidget* owner, TQENZVPIExportData* data) = 0;
};

class IPlugInsFilter : public IVPlugInsItem {
 public:
  // Bytes of the filter's settings block; below 1 = none.
  virtual std::intptr_t GetSettingsSize() = 0;
  virtual std::intptr_t Setting(QWidget* owner, TQENZVPIFilterData* data) = 0;
  // The bitmap handle of the result (the one in data when filtered in place); 0 or -1 = failed.
  virtual std::intptr_t Apply(TQENZVPIFilterData* data) = 0;
};

// Streams are the store's streams (store/VDSStream.h), bitmaps QImage; the caller owns both.
class IPlugInsFormat : public IVPlugInsItem {
 public:
  virtual std::string GetExtensions() = 0;                 // ".jpg;.jpeg;"
  virtual bool SupportsExt(const std::string& ext) = 0;
  // Decodes the whole stream into the bitmap.
  virtual void LoadFromStream(TStream& stream, QImage& bitmap) = 0;
  // Decodes the stream for a picture of at most least pixels a side (a thumbnail): the bitmap may
  // come reduced where the format can do that cheaply; width and height get the picture's own
  // size.
  virtual void LoadPreviewFromStream(TStream& stream, QImage& bitmap, int least, int& width, int& height);
  virtual void LoadFromFile(const std::string& fileName, QImage& bitmap) = 0;
  // The EXIF XML document text of the stream, "" when none.
  virtual std::string GetExif(TStream& stream) = 0;
  virtual void ShowSettings(QWidget* owner) = 0;
  // Encodes the bitmap at the stream's position; the stream's size afterwards, 0 when nothing
  // was encoded (then nothing is left written).
  virtual std::int64_t SaveToStream(TStream& stream, const QImage& bitmap, const std::string& exif) = 0;
  // The format's settings record; never null.
  virtual const TQENZVPIFormatSettings* GetSettings() = 0;
  // True when LoadFromStream may run on several threads at once, also off the GUI thread.
  virtual bool DecodesOnAnyThread() { return false; }
};

using TIVPlugInsItems = std::vector<IVPlugInsItem*>;

// ---------------------------------------------------------------------------------------------
// The item template: an item's identity, and About and GetFullName for library and built-in
// items. Subclasses supply IsKind and the kind's own operations.
// ---------------------------------------------------------------------------------------------

// Shows the built-in items' about text; returns the message box's result. The program may route
// it through its own message service (tests script it there).
using TVPlugInsMessageBox = std::function<int(QWidget* owner, const std::string& text, const std::string& caption)>;
void SetPlugInsMessageBox(TVPlugInsMessageBox handler);  // empty = a QMessageBox
int PlugInsMessageBox(QWidget* owner, const std::string& text, const std::string& caption);

// Calls an entry point; an exception that escapes it counts as -1. A null entry answers 0.
std::intptr_t VCallEntry(TVPlugInsEntryProc entry, std::intptr_t p1, std::intptr_t command, std::intptr_t p3,
                         std::intptr_t p4) noexcept;

template <class I>
class TVPlugInsItem : public I {
 public:
  TVPlugInsItem(TVPlugInsLibrary* library, const std::string& name, const std::string& description, int version);

  int About(QWidget* owner) override;
  TVPlugInsLibrary* GetLibrary() override { return Library; }
  std::string GetName() override { return Name; }
  int GetVersion() override { return Version; }
  std::string GetDescription() override { return Description; }
  std::string GetFullName() override;

 protected:
  std::intptr_t Call(std::intptr_t p1, std::intptr_t command, std::intptr_t p3, std::intptr_t p4) {
    return VCallEntry(Entry, p1, command, p3, p4);
  }

  TVPlugInsLibrary* Library;
  std::string Name;
  int Version;
  std::string Description;
  TVPlugInsEntryProc Entry = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Libraries and the manager.
// ---------------------------------------------------------------------------------------------

// One dynamically loaded library (dlopen with RTLD_NOW | RTLD_LOCAL).
class TVCDLL {
 public:
  explicit TVCDLL(const std::string& fileName);
  virtual ~TVCDLL();
  TVCDLL(const TVCDLL&) = delete;
  TVCDLL& operator=(const TVCDLL&) = delete;

  void* GetProc(const std::string& name) const;  // null when there is no such export
  const std::string& GetFileName() const { return FileName; }
  // Leaves the module loaded for good (code of it may still be running): the destructor then
  // does not unload it.
  void Abandon() { Handle = nullptr; }
  void* GetHandle() const { return Handle; }
  const std::string& GetLoadError() const { return LoadError; }

 protected:
  std::string FileName;
  void* Handle = nullptr;
  std::string LoadError;
};

class TVPlugInsLibrary : public TVCDLL {
 public:
  // Asks the library for its info record, waiting at most the manager's InfoTimeout for it (no
  // manager: no limit). A library that has not answered by then has no Info and is Hung.
  TVPlugInsLibrary(const std::string& fileName, TVPlugInsManager* manager);
  ~TVPlugInsLibrary() override;

  TVPlugInsEntryProc GetEntry(const std::string& name) const;
  std::string GetVendor() const;  // the Vendor field, never read past its 24 bytes
  bool HasInfoExport() const { return HasInfoProc; }
  bool IsHung() const { return Hung; }
  TVPlugInsManager* GetManager() const { return Manager; }
  const TVPlugInsInfo* GetInfo() const { return Info; }
  // Entry i of the info record (the caller checks i against EntryCount).
  TVPlugInsInfoEntry GetInfoEntry(int i) const;

 protected:
  TVPlugInsManager* Manager;
  const TVPlugInsInfo* Info = nullptr;
  bool HasInfoProc = false;
  bool Hung = false;
};

class TVPlugInsItemFactory {
 public:
  virtual ~TVPlugInsItemFactory() = default;
  // An item for one info entry of the library, or null when the entry gives none.
  virtual IVPlugInsItem* Create(const TVPlugInsInfoEntry* entry, TVPlugInsLibrary* library) = 0;
};

class TVPlugInsManager {
 public:
  // Fired once per item created while libraries are registered.
  using TLoadingEvent = std::function<void(TVPlugInsManager* sender, const std::string& text)>;

  TVPlugInsManager(std::int32_t interfaceID, TVPlugInsItemFactory* factory);  // owns the factory
  virtual ~TVPlugInsManager();
  TVPlugInsManager(const TVPlugInsManager&) = delete;
  TVPlugInsManager& operator=(const TVPlugInsManager&) = delete;

  // Loads every regular "*.so" file of the folder, in byte order of their names; returns 0.
  // A library that does not load or fails a check is unloaded with one log line, and the next
  // one still loads. With a LoadMarkerFile, a library that ended an earlier load is passed over
  // (see LoadMarkerFile); GetPassedOver names it at the first load after.
  virtual int LoadPlugIns(const std::string& folder);
  // 0 when registered (the manager owns the library from then on), -1 when refused.
  int RegisterLibrary(TVPlugInsLibrary* library);
  // Appends every item of that kind, in item order; returns how many were appended.
  int SelectByKind(int kind, TIVPlugInsItems& items) const;
  // Appends an item (built-in items); the manager owns it from then on.
  void AddItem(IVPlugInsItem* item);
  void Clear();

  // The load marker (empty = none). While libraries are loaded and their entries first called,
  // it names the library being called, after every library whose info entry did not answer in
  // time (its thread may still run, so a crash is laid to the first one named). It also keeps
  // the libraries that ended an earlier load, each with its file's size and modification time:
  // such a library is passed over at every load until its file changes. Once loading is over it
  // keeps only those, and is removed when there are none. It is never opened through a link
  // nor waited on; anything but a regular file in its place is logged and not read.
  std::string LoadMarkerFile;
  // How long a library's info entry may take before the library is passed over (below 0: no
  // limit).
  int InfoTimeoutMs = 5000;
  // The wait for one library's info entry: InfoTimeoutMs (tests give each library its own).
  virtual int InfoTimeout(const std::string& libraryFile) const;
  // The library passed over because it ended the previous load; empty when none. Set only at the
  // first load after: later loads pass it over without naming it here.
  const std::string& GetPassedOver() const { return PassedOver; }
  // Why the load marker could not be written during the last load ("" when it could); logged once.
  const std::string& GetMarkerError() const { return MarkerError; }

  std::int32_t GetInterfaceID() const { return InterfaceID; }
  const TIVPlugInsItems& GetItems() const { return Items; }
  const std::vector<TVPlugInsLibrary*>& GetLibraries() const { return Libraries; }

  TLoadingEvent OnLoading;

 protected:
  // A library's file as the marker notes it.
  struct TMarkedFile {
    std::string File;
    std::int64_t Size = -1;
    std::int64_t MTime = 0;  // nanoseconds
  };

  // Loading in two steps, so that a subclass may call into the libraries before it ends:
  // LoadLibraries reads the marker and loads the folder's libraries; EndLoading leaves in the
  // marker only the libraries to pass over, and forgets the ones still running.
  void LoadLibraries(const std::string& folder);
  void EndLoading();
  // Notes in the marker that the library's entries are about to be called ("" = none is).
  void MarkLoading(const std::string& libraryFile);

  std::int32_t InterfaceID;
  TVPlugInsItemFactory* Factory;
  std::vector<TVPlugInsLibrary*> Libraries;
  TIVPlugInsItems Items;
  std::string PassedOver;
  std::string MarkerError;
  std::vector<TMarkedFile> StillRunning;  // passed over for not answering, in loading order
  std::vector<TMarkedFile> KnownCrashes;  // libraries that ended an earlier load

 private:
  // Reads the marker left by the previous load; returns the library it blames ("" = none).
  std::string ReadLoadMarker();
  void WriteLoadMarker(const TMarkedFile* loading);
};

// ---------------------------------------------------------------------------------------------

template <class I>
TVPlugInsItem<I>::TVPlugInsItem(TVPlugInsLibrary* library, const std::string& name, const std::string& description,
                                int version)
    : Library(library), Name(name), Version(version), Description(description) {
  if (Library) Entry = Library->GetEntry(Name);
}

template <class I>
int TVPlugInsItem<I>::About(QWidget* owner) {
  if (Library) return static_cast<int>(Call(reinterpret_cast<std::intptr_t>(owner), picAbout, 0, 0));
  return PlugInsMessageBox(owner, "系统内部插件", "关于此插件...");
}

template <class I>
std::string TVPlugInsItem<I>::GetFullName() {
  return Library ? Library->GetVendor() + "^" + Name : "#Internal^" + Name;
}
