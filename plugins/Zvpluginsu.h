// The album program's plug-in manager: the item factory and the wrappers that turn interface
// operations into entry-point commands, the built-in BMP format and the placeholder format for
// files no plug-in reads, the lookup of a format by file extension, the open-dialog filter text,
// and the user's order of import items.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Common/VRegistry.h"
#include "plugins/Vplugins.h"
#include "store/VDSCommon.h"

class QImage;

// A picture its format library could not decode. A picture over the size limit carries its
// size, read from the file's header, and says so in its message.
class EPictureUnreadable : public EQENZV {
 public:
  EPictureUnreadable();
  EPictureUnreadable(int width, int height);
  bool TooLarge() const { return Width > 0; }
  int Width = 0;
  int Height = 0;
};

// Raises EPictureUnreadable for picture data that did not decode: too large when the header
// names a size over the limit, else unreadable.
[[noreturn]] void RaisePictureUnreadable(const void* data, std::size_t size);
// The size the picture data's header names (a JPEG frame header, else what Qt's reader finds in
// the header), read without decoding; false when none is found.
bool PictureHeaderSize(const void* data, std::size_t size, int& width, int& height);
// The memory a decode of the picture data for a picture of at least least pixels a side takes
// at most, in bytes, from its header: for a JPEG its coefficient buffers (the whole picture's for
// a progressive stream, by its components and their sampling), the output (reduced as the JPEG
// format reduces it) and the data; for another format its 32-bit pixels and the data; the data's
// size alone when no header is found.
std::uint64_t PictureDecodeCost(const void* data, std::size_t size, int least);

// ---------------------------------------------------------------------------------------------
// Wrappers of library items.
// ---------------------------------------------------------------------------------------------

class TQENZVPlugInsImportComm : public TVPlugInsItem<IPlugInsImport> {
 public:
  using TVPlugInsItem<IPlugInsImport>::TVPlugInsItem;
  bool IsKind(int kind) override { return kind == pikImport; }
  std::intptr_t Import(QWidget* owner, TQENZVPIImportData* data) override;
  std::intptr_t CanImport(TQENZVPIDropData* drop) override;
};

class TQENZVPlugInsExportComm : public TVPlugInsItem<IPlugInsExport> {
 public:
  using TVPlugInsItem<IPlugInsExport>::TVPlugInsItem;
  bool IsKind(int kind) override { return kind == pikExport; }
  std::intptr_t Export(QWidget* owner, TQENZVPIExportData* data) override;
};

class TQENZVPlugInsFilterComm : public TVPlugInsItem<IPlugInsFilter> {
 public:
  using TVPlugInsItem<IPlugInsFilter>::TVPlugInsItem;
  bool IsKind(int kind) override { return kind == pikFilter; }
  std::intptr_t GetSettingsSize() override;
  std::intptr_t Setting(QWidget* owner, TQENZVPIFilterData* data) override;
  std::intptr_t Apply(TQENZVPIFilterData* data) override;
};

class TQENZVPlugInsFormatComm : public TVPlugInsItem<IPlugInsFormat> {
 public:
  // Asks the library once for the extension list and the settings record. A library answering
  // 0 or -1 leaves the list empty and the settings "not compressed".
  TQENZVPlugInsFormatComm(TVPlugInsLibrary* library, const std::string& name, const std::string& description,
                          int version);
  bool IsKind(int kind) override { return kind == pikFormat; }
  std::string GetExtensions() override { return Extensions; }
  bool SupportsExt(const std::string& ext) override;
  // Raises EPictureUnreadable when the library cannot decode the data; the bitmap then stays.
  void LoadFromStream(TStream& stream, QImage& bitmap) override;
  // As LoadFromStream, reduced where the library can; a picture whose header names a size over
  // the limit is refused (EPictureUnreadable with its size) before the library is called.
  void LoadPreviewFromStream(TStream& stream, QImage& bitmap, int least, int& width, int& height) override;
  void LoadFromFile(const std::string& fileName, QImage& bitmap) override;
  std::string GetExif(TStream& stream) override;
  void ShowSettings(QWidget* owner) override;
  std::int64_t SaveToStream(TStream& stream, const QImage& bitmap, const std::string& exif) override;
  const TQENZVPIFormatSettings* GetSettings() override;
  // What the library answers to picFmtDecodeAnyThread (asked once, on first use).
  bool DecodesOnAnyThread() override;

 private:
  // Decodes through the library; size, when given, asks for a reduced picture (see
  // TQENZVPIDecodeSize).
  void Decode(TStream& stream, QImage& bitmap, TQENZVPIDecodeSize* size);

 protected:
  std::string Extensions;                          // copied from library memory once
  const TQENZVPIFormatSettings* Settings = nullptr;  // library memory; null when it gave none
  int AnyThread = -1;                              // -1 until asked
};

class TQENZVPlugInsItemFactory : public TVPlugInsItemFactory {
 public:
  // Null for a missing library, a version below 1, an unknown kind, or an export the library
  // does not have.
  IVPlugInsItem* Create(const TVPlugInsInfoEntry* entry, TVPlugInsLibrary* library) override;
};

// ---------------------------------------------------------------------------------------------
// Built-in formats.
// ---------------------------------------------------------------------------------------------

// Windows bitmap files (.bmp, .dib); imported files are stored compressed.
class TQENZVPlugInsFormatBMP : public TVPlugInsItem<IPlugInsFormat> {
 public:
  TQENZVPlugInsFormatBMP();
  bool IsKind(int kind) override { return kind == pikFormat; }
  std::string GetExtensions() override { return ".bmp;.dib;"; }
  bool SupportsExt(const std::string& ext) override { return ext == ".bmp" || ext == ".dib"; }
  // Decodes from the stream's position; raises EInvalidGraphic for data that is not a bitmap.
  void LoadFromStream(TStream& stream, QImage& bitmap) override;
  void LoadFromFile(const std::string& fileName, QImage& bitmap) override;
  std::string GetExif(TStream&) override { return {}; }
  void ShowSettings(QWidget*) override {}
  std::int64_t SaveToStream(TStream& stream, const QImage& bitmap, const std::string& exif) override;
  const TQENZVPIFormatSettings* GetSettings() override;
  bool DecodesOnAnyThread() override { return true; }
};

// The item for every extension no format claims: draws the "Unsupported" picture, encodes nothing.
class TQENZVPlugInsFormatInv : public TVPlugInsItem<IPlugInsFormat> {
 public:
  TQENZVPlugInsFormatInv();
  bool IsKind(int kind) override { return kind == pikFormat; }
  std::string GetExtensions() override { return {}; }
  bool SupportsExt(const std::string&) override { return false; }
  void LoadFromStream(TStream& stream, QImage& bitmap) override;
  void LoadFromFile(const std::string& fileName, QImage& bitmap) override;
  std::string GetExif(TStream&) override { return {}; }
  void ShowSettings(QWidget*) override {}
  std::int64_t SaveToStream(TStream&, const QImage&, const std::string&) override { return 0; }
  const TQENZVPIFormatSettings* GetSettings() override;
};

// The picture of a photo that cannot be decoded: 100 x 100, "Unsupported" in red at its centre.
// Needs a QGuiApplication (fonts).
void DrawUnsupported(QImage& bitmap);

// ---------------------------------------------------------------------------------------------
// The program's manager.
// ---------------------------------------------------------------------------------------------

class TPIManager : public TVPlugInsManager {
 public:
  TPIManager();
  ~TPIManager() override;

  // Loads the libraries of the folder, adds the built-in BMP format after them, and builds the
  // open-dialog filter and the extension map (once).
  int LoadPlugIns(const std::string& folder) override;
  // Empties the list, then one entry per item of that kind: its description, the item as object.
  void GetNames(int kind, TVStringList& list) const;
  // The format for an extension with its dot (".jpg") or "" (lower-cased before the lookup);
  // never null: a miss gives the placeholder format.
  IPlugInsFormat* FindFormatByExt(const std::string& ext) const;
  const std::string& GetOpenFilter() const { return OpenFilter; }
  IPlugInsFormat* GetInvalidFormat() const { return InvalidFormat; }

 protected:
  TQENZVPlugInsFormatInv* InvalidFormat;
  std::map<std::string, IPlugInsFormat*> ExtMap;
  std::string OpenFilter;
};

// The process-wide manager, created on first call and never destroyed.
TPIManager* GetPIManager();

// ---------------------------------------------------------------------------------------------
// The user's order of import items: full names, each with its import item once matched.
// ---------------------------------------------------------------------------------------------

class TPIImporterOrder : public TVRegistryOrderedItems {
 public:
  // Empties dest, then for each entry of source (whose object is an item) adds the item's full
  // name with the item as object.
  static void GetFullNames(TVStringList& dest, const TVStringList& source);
  // Saved names first in their order (matched ignoring letter case), then the items not named,
  // in their order; names of items no longer loaded disappear.
  void Apply(const TVStringList& items);
  // Empties dest, then each entry's description with its item; returns the count.
  int GetDescriptions(TVStringList& dest) const;
  // Takes the order of the list's objects.
  void SetOrder(const TVStringList& list);
  // The first item in this order that accepts the drop; null when none does.
  IPlugInsImport* FindImporter(TQENZVPIDropData* drop) const;
  IVPlugInsItem* Item(int i) const { return static_cast<IVPlugInsItem*>(Objects(i)); }
};
