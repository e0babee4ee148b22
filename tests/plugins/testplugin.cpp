// Plug-in libraries for the host tests, one source built as several variants (TP_VARIANT):
//   1 alpha:   vendor "vendor.a"; import ImpA, format FmtA (.jpg;.jpeg;), filter FltA (8-byte
//              settings, returns a new picture), export ExpA, plus a kind 5 entry and a version 0
//              format entry (whose commands count their calls) that must give no item
//   2 beta:    vendor "vendor.b"; import ImpB, import ImpC, format FmtB (.jpg;.png;), format
//              FmtUpper (.TIF;), format FmtZero (answers 0), format FmtThrow (throws)
//   3 badid:   interface id 2
//   4 noinfo:  no info export
//   5 missing: a vendor text filling its whole field (no NUL); an entry naming an export that
//              does not exist, then import ImpM
//   6 throws:  the info export throws
//   7 huge:    EntryCount far beyond any real record
//   8 empty:   EntryCount 0
//   9 crash:   the info export kills the process (SIGSEGV)
//  10 hang:    the info export never returns
//  11 late:    the info export waits until TpLateRelease is called, then kills the process
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "plugins/Zvpluginscomm.h"

namespace {

[[maybe_unused]] TVPlugInsInfoEntry MakeEntry(const char* name, int kind, int version, const char* description) {
  TVPlugInsInfoEntry e{};
  std::strncpy(e.ExportName, name, sizeof e.ExportName - 1);
  e.Kind = kind;
  e.Version = version;
  std::strncpy(e.Description, description, sizeof e.Description - 1);
  return e;
}

template <std::size_t N>
TVPlugInsInfoRecord<N> MakeInfo(const char* vendor, std::int32_t id, const TVPlugInsInfoEntry (&entries)[N]) {
  TVPlugInsInfoRecord<N> r{};
  r.EntryCount = static_cast<std::int32_t>(N);
  r.InterfaceID = id;
  std::memcpy(r.Vendor, vendor, std::strlen(vendor) < sizeof r.Vendor ? std::strlen(vendor) : sizeof r.Vendor);
  for (std::size_t i = 0; i < N; ++i) r.Entries[i] = entries[i];
  return r;
}

// Import: CanImport answers the first byte of the drop's Text compared with a letter.
[[maybe_unused]] std::intptr_t ImportEntry(char accept, std::intptr_t p1, std::intptr_t command, std::intptr_t p3) {
  return VPlugInsGuard([&]() -> std::intptr_t {
    if (command == picCanImport) {
      auto* drop = reinterpret_cast<TQENZVPIDropData*>(p3);
      if (drop->Text[0] == '!') throw std::runtime_error("refuses loudly");
      return drop->Text[0] == accept || drop->Text[0] == '*' ? 1 : 0;
    }
    if (command == picImport) {
      auto* data = reinterpret_cast<TQENZVPIImportData*>(p3);
      data->BaseDir = "/base";
      data->Item = {"/base/a.jpg", "a.jpg", "a", ""};
      data->OnImportItem(p3);
      return 1;
    }
    return 0;
  });
}

// A format whose decoded picture is 2 x 1 pixels: (size, first byte of the data).
[[maybe_unused]] std::intptr_t FormatEntry(const char* extensions, std::intptr_t p1, std::intptr_t command, std::intptr_t p3,
                          std::intptr_t p4) {
  static TQENZVPIFormatSettings settings = {1, {0, 0, 0}};
  return VPlugInsGuard([&]() -> std::intptr_t {
    switch (command) {
      case picFmtExtensions: return reinterpret_cast<std::intptr_t>(extensions);
      case picFmtSettings: return reinterpret_cast<std::intptr_t>(&settings);
      case picFmtDecode: {
        const std::intptr_t h = VBitmapCreate(2, 1);
        VBitmapFromHandle(h)->Bits[0] = static_cast<std::uint32_t>(p4);
        VBitmapFromHandle(h)->Bits[1] = reinterpret_cast<const unsigned char*>(p3)[0];
        return h;
      }
      case picFmtExif: {
        // Writes over the program's buffer when the text fits, as the JPEG format does.
        const char text[] = "<ExifAPP1/>";
        if (static_cast<std::size_t>(p4) < sizeof text) return reinterpret_cast<std::intptr_t>("");
        std::memcpy(reinterpret_cast<char*>(p3), text, sizeof text);
        return p3;
      }
      case picFmtEncode: {
        const TVPIBitmap* bmp = VBitmapFromHandle(p1);
        if (!bmp) return 0;
        const char* exif = reinterpret_cast<const char*>(p3);
        const std::size_t n = 4 + std::strlen(exif);
        const std::intptr_t block = VGlobalAlloc(n);
        char* dst = static_cast<char*>(VGlobalLock(block));
        std::memcpy(dst, "ENC:", 4);
        std::memcpy(dst + 4, exif, n - 4);
        VGlobalUnlock(block);
        return block;
      }
    }
    return 0;
  });
}

}  // namespace

#if TP_VARIANT == 1

int gOldFmtCalls = 0;

VPI_EXPORT int TpOldFmtCalls() { return gOldFmtCalls; }

static TVPlugInsInfoRecord<6> gInfo = MakeInfo("vendor.a", 0,
    {MakeEntry("ImpA", pikImport, 1, "Import A"), MakeEntry("FmtA", pikFormat, 1, "Format A"),
     MakeEntry("FltA", pikFilter, 1, "Filter A"), MakeEntry("ExpA", pikExport, 2, "Export A"),
     MakeEntry("Kind5", 5, 1, "Kind five"), MakeEntry("OldFmt", pikFormat, 0, "Old format")});

// Static initialisation copies the interface id, as a real library does.
static const bool gIdSet = (gInfo.InterfaceID = PlugInsInterfaceID, true);

VPI_EXPORT TVPlugInsInfo* GetVarnelPlugInsInfo() { return gInfo.Head(); }
VPI_EXPORT std::intptr_t ImpA(std::intptr_t p1, std::intptr_t c, std::intptr_t p3, std::intptr_t) {
  return ImportEntry('A', p1, c, p3);
}
VPI_EXPORT std::intptr_t FmtA(std::intptr_t p1, std::intptr_t c, std::intptr_t p3, std::intptr_t p4) {
  return FormatEntry(".jpg;.jpeg;", p1, c, p3, p4);
}
VPI_EXPORT std::intptr_t OldFmt(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) {
  ++gOldFmtCalls;
  return 0;
}
VPI_EXPORT std::intptr_t Kind5(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return 0; }
// Filter: 8 settings bytes; apply counts its runs in the first settings byte and returns a new
// picture whose first pixel is one more than the input's.
VPI_EXPORT std::intptr_t FltA(std::intptr_t, std::intptr_t c, std::intptr_t p3, std::intptr_t) {
  return VPlugInsGuard([&]() -> std::intptr_t {
    if (c == picFltSettingsSize) return 8;
    if (c != picFltApply) return 0;
    auto* data = reinterpret_cast<TQENZVPIFilterData*>(p3);
    if (data->Settings) ++static_cast<unsigned char*>(data->Settings)[0];
    const TVPIBitmap* in = VBitmapFromHandle(data->Bitmap);
    const std::intptr_t out = VBitmapCreate(in->Width, in->Height);
    VBitmapFromHandle(out)->Bits[0] = in->Bits[0] + 1;
    return out;
  });
}
VPI_EXPORT std::intptr_t ExpA(std::intptr_t, std::intptr_t c, std::intptr_t p3, std::intptr_t) {
  return VPlugInsGuard([&]() -> std::intptr_t {
    if (c == picAbout) return 42;
    if (c != picExport) return 0;
    auto* data = reinterpret_cast<TQENZVPIExportData*>(p3);
    return data->ItemCount;
  });
}

#elif TP_VARIANT == 2

static TVPlugInsInfoRecord<6> gInfo = MakeInfo("vendor.b", PlugInsInterfaceID,
    {MakeEntry("ImpB", pikImport, 1, "Import B"), MakeEntry("FmtB", pikFormat, 1, "Format B"),
     MakeEntry("FmtUpper", pikFormat, 1, "Upper"), MakeEntry("FmtZero", pikFormat, 1, "Zero"),
     MakeEntry("FmtThrow", pikFormat, 1, "Throw"), MakeEntry("ImpC", pikImport, 1, "Import C")});

VPI_EXPORT TVPlugInsInfo* GetVarnelPlugInsInfo() { return gInfo.Head(); }
VPI_EXPORT std::intptr_t ImpB(std::intptr_t p1, std::intptr_t c, std::intptr_t p3, std::intptr_t) {
  return ImportEntry('B', p1, c, p3);
}
VPI_EXPORT std::intptr_t ImpC(std::intptr_t p1, std::intptr_t c, std::intptr_t p3, std::intptr_t) {
  return ImportEntry('C', p1, c, p3);
}
VPI_EXPORT std::intptr_t FmtB(std::intptr_t p1, std::intptr_t c, std::intptr_t p3, std::intptr_t p4) {
  return FormatEntry(".jpg;.png;", p1, c, p3, p4);
}
VPI_EXPORT std::intptr_t FmtUpper(std::intptr_t p1, std::intptr_t c, std::intptr_t p3, std::intptr_t p4) {
  return FormatEntry(".TIF;", p1, c, p3, p4);
}
VPI_EXPORT std::intptr_t FmtZero(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return 0; }
VPI_EXPORT std::intptr_t FmtThrow(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) {
  throw std::runtime_error("a library that lets an exception out");
}

#elif TP_VARIANT == 3

static TVPlugInsInfoRecord<1> gInfo = MakeInfo("vendor.bad", 2, {MakeEntry("ImpX", pikImport, 1, "X")});
VPI_EXPORT TVPlugInsInfo* GetVarnelPlugInsInfo() { return gInfo.Head(); }
VPI_EXPORT std::intptr_t ImpX(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return 0; }

#elif TP_VARIANT == 4

VPI_EXPORT std::intptr_t ImpX(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return 0; }

#elif TP_VARIANT == 5

static TVPlugInsInfoRecord<2> gInfo = MakeInfo("vendor.m-0123456789abcdef", PlugInsInterfaceID,
    {MakeEntry("NotThere", pikFormat, 1, "Missing"), MakeEntry("ImpM", pikImport, 1, "Import M")});
VPI_EXPORT TVPlugInsInfo* GetVarnelPlugInsInfo() { return gInfo.Head(); }
VPI_EXPORT std::intptr_t ImpM(std::intptr_t p1, std::intptr_t c, std::intptr_t p3, std::intptr_t) {
  return ImportEntry('M', p1, c, p3);
}

#elif TP_VARIANT == 6

VPI_EXPORT TVPlugInsInfo* GetVarnelPlugInsInfo() { throw std::runtime_error("no info today"); }

#elif TP_VARIANT == 7

static TVPlugInsInfoRecord<1> gInfo = MakeInfo("vendor.huge", PlugInsInterfaceID, {MakeEntry("ImpH", pikImport, 1, "H")});
static const bool gCountSet = (gInfo.EntryCount = 0x7FFFFFFF, true);
VPI_EXPORT TVPlugInsInfo* GetVarnelPlugInsInfo() { return gInfo.Head(); }
VPI_EXPORT std::intptr_t ImpH(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) { return 0; }

#elif TP_VARIANT == 8

static TVPlugInsInfo gInfo = {0, PlugInsInterfaceID, {'e', 'm', 'p', 't', 'y'}};
VPI_EXPORT TVPlugInsInfo* GetVarnelPlugInsInfo() { return &gInfo; }

#elif TP_VARIANT == 9

VPI_EXPORT TVPlugInsInfo* GetVarnelPlugInsInfo() {
  std::raise(SIGSEGV);
  return nullptr;
}

#elif TP_VARIANT == 10

VPI_EXPORT TVPlugInsInfo* GetVarnelPlugInsInfo() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

#elif TP_VARIANT == 11

std::mutex gLateMutex;
std::condition_variable gLateGo;
bool gLateReleased = false;

VPI_EXPORT void TpLateRelease() {
  std::lock_guard lock(gLateMutex);
  gLateReleased = true;
  gLateGo.notify_all();
}

VPI_EXPORT TVPlugInsInfo* GetVarnelPlugInsInfo() {
  {
    std::unique_lock lock(gLateMutex);
    gLateGo.wait(lock, [] { return gLateReleased; });
  }
  std::raise(SIGSEGV);
  return nullptr;
}

#endif
