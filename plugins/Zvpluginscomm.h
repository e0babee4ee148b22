// The album program's plug-in contract: the four plug-in kinds, their command numbers, the
// records the program hands to a library and the callbacks it places in them.
//
// Records that carry pointers are arrays of word-sized slots: every field, pointer or integer,
// takes one intptr_t-sized slot at (slot index x sizeof(void*)); integers are sign-extended.
// Text is UTF-8, NUL-terminated.
//
// Ownership:
//   - The info record, the extension list (format command 1) and the format settings record
//     (format command 2) belong to the library and stay valid while it is loaded.
//   - The import, export, filter and drop records, the buffers of the decode and EXIF commands
//     and the text of the encode command belong to the program, valid during the command.
//   - A pointer the library writes into a program record (BaseDir, TargetDir, the Item texts)
//     points into library memory, valid until the command that set it returns.
//   - A bitmap returned by the decode command becomes the program's. A bitmap handed to the
//     encode command or to a filter stays the program's; a filter returns either that handle or
//     a new one, which becomes the program's.
//   - The global memory block returned by the encode command becomes the program's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "plugins/Vpluginscomm.h"

// Plug-in kinds.
inline constexpr std::int32_t pikImport = 1;
inline constexpr std::int32_t pikFormat = 2;
inline constexpr std::int32_t pikFilter = 3;
inline constexpr std::int32_t pikExport = 4;

// Import items (kind 1).
inline constexpr std::intptr_t picImport = 1;          // p1 owner, p3 TQENZVPIImportData*
inline constexpr std::intptr_t picCanImport = 2;       // p3 TQENZVPIDropData*
// Format items (kind 2).
inline constexpr std::intptr_t picFmtExtensions = 1;   // -> const char* ".jpg;.jpeg;"
inline constexpr std::intptr_t picFmtSettings = 2;     // -> TQENZVPIFormatSettings*
inline constexpr std::intptr_t picFmtDecode = 3;       // p1 0 or TQENZVPIDecodeSize*, p3 data, p4 size -> bitmap handle
inline constexpr std::intptr_t picFmtExif = 4;         // p3 buffer, p4 size -> const char*
inline constexpr std::intptr_t picFmtShowSettings = 5; // p1 owner
inline constexpr std::intptr_t picFmtEncode = 7;       // p1 bitmap, p3 EXIF text -> global block
// What p1 of picFmtDecode may point at (0: the whole picture is wanted). The caller needs the
// picture no larger than Least pixels a side (a thumbnail): the library may hand it reduced by a
// whole factor, as long as both sides stay at least Least, and writes the picture's own size into
// Width and Height. A library that does not know the record decodes the whole picture and leaves
// the record as it is.
struct TQENZVPIDecodeSize {
  std::int32_t Least;
  std::int32_t Width;
  std::int32_t Height;
};
// -> 1 when picFmtDecode may run on several threads at once (any other answer: one at a time,
// on the thread that loaded the library).
inline constexpr std::intptr_t picFmtDecodeAnyThread = 8;
// Filter items (kind 3).
inline constexpr std::intptr_t picFltSettingsSize = 1; // -> bytes of the settings block
inline constexpr std::intptr_t picFltSetting = 2;      // p1 owner, p3 TQENZVPIFilterData*
inline constexpr std::intptr_t picFltApply = 3;        // p3 TQENZVPIFilterData* -> bitmap handle
// Export items (kind 4).
inline constexpr std::intptr_t picExport = 1;          // p1 owner, p3 TQENZVPIExportData*

// Codes of TQENZVPIPropertyProc.
inline constexpr std::intptr_t pipTitle = 1;     // const char*
inline constexpr std::intptr_t pipDate = 2;      // const double* (days since 1899-12-30)
inline constexpr std::intptr_t pipWidth = 3;
inline constexpr std::intptr_t pipHeight = 4;
inline constexpr std::intptr_t pipFileName = 5;  // const char*

extern "C" {

// Called once per file to import; the argument is the TQENZVPIImportData* the library received.
// Raises "无法打开分类！" when no category can be opened or created.
typedef std::intptr_t (*TQENZVPIImportItemProc)(std::intptr_t importData);
// Called once per photo to export (Current >= 0), or with Current = -1 to show the settings of
// format FormatIndex; the argument is the TQENZVPIExportData* the library received.
typedef std::intptr_t (*TQENZVPIExportItemProc)(std::intptr_t exportData);
// Shows the filter-group editor for the FilterGroup value.
typedef std::intptr_t (*TQENZVPIFilterGroupProc)(std::intptr_t filterGroup);
// Answers a property (pip* code) of the Photo value; a Photo of 0 or an unknown code gives 0.
typedef std::intptr_t (*TQENZVPIPropertyProc)(std::intptr_t photo, std::intptr_t code);

// The file to import; filled by the library before each OnImportItem call.
struct TQENZVPIImportItemData {
  const char* SourcePath;   // full path of the file to import
  const char* FileName;     // file name with extension to give the photo
  const char* Title;        // the photo's title
  const char* Note;         // the photo's note
};

// What a drag and drop from another program carried. The texts are never null ("" for a kind of
// data the drop did not carry).
struct TQENZVPIDropData {
  const char* Text;         // dropped plain text
  const char* URL;          // a dropped "UniformResourceLocator"
  const char* HTML;         // a dropped "HTML Format" text with its header
  const char* FileList;     // dropped file names, each followed by CR LF
  std::intptr_t Bitmap;     // bitmap handle of a dropped picture, 0 when none; the program's
};

// Import command 1.
struct TQENZVPIImportData {
  const char* Filter;                   // open-dialog filter text of all formats, never null
  const char* BaseDir;                  // set by the library before the first OnImportItem
  void* Document;                       // program only
  void* Folder;                         // program only
  TQENZVPIImportItemProc OnImportItem;
  TQENZVPIDropData* DropData;           // the drop that started the import, null from a menu
  TQENZVPIImportItemData Item;          // filled by the library before each OnImportItem
};

// Export command 1.
struct TQENZVPIExportData {
  const char* Formats;                  // descriptions of all formats, each followed by CR LF
  const char* TargetDir;                // set by the library: target folder, no trailing '/'
  std::intptr_t FormatIndex;            // set by the library; -1 = the stored bytes unchanged
  std::intptr_t FilterGroup;            // handed back to OnEditFilterGroup only
  void* Items;                          // program only
  std::intptr_t ItemCount;              // photos to export
  std::intptr_t Current;                // set before each OnExportItem; -1 = format settings
  TQENZVPIExportItemProc OnExportItem;
  TQENZVPIFilterGroupProc OnEditFilterGroup;
};

// Filter commands 2 and 3.
struct TQENZVPIFilterData {
  std::intptr_t Bitmap;                 // the picture to filter (the program's)
  void* Settings;                       // this filter item's settings block, null when none
  std::intptr_t Photo;                  // handed back to OnGetProperty only
  TQENZVPIPropertyProc OnGetProperty;
};

// Format command 2: owned by the library. The program reads only the first byte: non-zero =
// files of this format are stored compressed. A library appends its own settings after it.
struct TQENZVPIFormatSettings {
  std::uint8_t Compress;
  std::uint8_t Reserved[3];
};

}  // extern "C"

// The names of a drop's file list, one per line (CR LF or LF), empty lines left out.
std::vector<std::string> SplitFileList(const std::string& fileList);

// The four texts behind one TQENZVPIImportItemData, in the same order; the record's pointers
// point into them while this object lives and is not refilled.
struct TQENZVPIImportItemDataTemp {
  std::string SourcePath;
  std::string FileName;
  std::string Title;
  std::string Note;
};

#define ZV_SLOT(record, field, index) \
  static_assert(offsetof(record, field) == (index) * sizeof(void*), #record "::" #field)

ZV_SLOT(TQENZVPIImportItemData, SourcePath, 0);
ZV_SLOT(TQENZVPIImportItemData, FileName, 1);
ZV_SLOT(TQENZVPIImportItemData, Title, 2);
ZV_SLOT(TQENZVPIImportItemData, Note, 3);
static_assert(sizeof(TQENZVPIImportItemData) == 4 * sizeof(void*));

ZV_SLOT(TQENZVPIDropData, Text, 0);
ZV_SLOT(TQENZVPIDropData, URL, 1);
ZV_SLOT(TQENZVPIDropData, HTML, 2);
ZV_SLOT(TQENZVPIDropData, FileList, 3);
ZV_SLOT(TQENZVPIDropData, Bitmap, 4);
static_assert(sizeof(TQENZVPIDropData) == 5 * sizeof(void*));

ZV_SLOT(TQENZVPIImportData, Filter, 0);
ZV_SLOT(TQENZVPIImportData, BaseDir, 1);
ZV_SLOT(TQENZVPIImportData, Document, 2);
ZV_SLOT(TQENZVPIImportData, Folder, 3);
ZV_SLOT(TQENZVPIImportData, OnImportItem, 4);
ZV_SLOT(TQENZVPIImportData, DropData, 5);
ZV_SLOT(TQENZVPIImportData, Item, 6);
static_assert(sizeof(TQENZVPIImportData) == 10 * sizeof(void*));

ZV_SLOT(TQENZVPIExportData, Formats, 0);
ZV_SLOT(TQENZVPIExportData, TargetDir, 1);
ZV_SLOT(TQENZVPIExportData, FormatIndex, 2);
ZV_SLOT(TQENZVPIExportData, FilterGroup, 3);
ZV_SLOT(TQENZVPIExportData, Items, 4);
ZV_SLOT(TQENZVPIExportData, ItemCount, 5);
ZV_SLOT(TQENZVPIExportData, Current, 6);
ZV_SLOT(TQENZVPIExportData, OnExportItem, 7);
ZV_SLOT(TQENZVPIExportData, OnEditFilterGroup, 8);
static_assert(sizeof(TQENZVPIExportData) == 9 * sizeof(void*));

ZV_SLOT(TQENZVPIFilterData, Bitmap, 0);
ZV_SLOT(TQENZVPIFilterData, Settings, 1);
ZV_SLOT(TQENZVPIFilterData, Photo, 2);
ZV_SLOT(TQENZVPIFilterData, OnGetProperty, 3);
static_assert(sizeof(TQENZVPIFilterData) == 4 * sizeof(void*));

#undef ZV_SLOT

static_assert(offsetof(TQENZVPIFormatSettings, Compress) == 0);
static_assert(sizeof(TQENZVPIFormatSettings) == 4);
