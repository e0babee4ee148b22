// The binary interface between the program and a plug-in library: the one export every library
// has, its info record, the form of every entry point, and the two kinds of handle that cross
// the boundary (bitmaps and global memory blocks).
//
// Both the program and every plug-in library compile this header. It needs nothing of the
// program: only the C++ standard library.
//
// Layout rules (64-bit):
//   - Entry points and callbacks are extern "C" functions taking and returning intptr_t.
//   - Records that carry pointers are arrays of word-sized slots (see Zvpluginscomm.h).
//   - Records without pointers (the info record, the format settings record) keep their byte
//     layout; every offset is checked below.
//   - No exception ever crosses the boundary: an entry point catches everything and returns -1
//     (VPlugInsGuard does that for a library); a failure for want of memory also sets errno to
//     ENOMEM.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>

// Exports of a plug-in library: C linkage, default visibility.
#define VPI_EXPORT extern "C" __attribute__((visibility("default")))

// The interface id that program and library must share. A library copies it into its info
// record during its own static initialisation.
inline constexpr std::int32_t PlugInsInterfaceID = 1;

// The name of the export every plug-in library has.
inline constexpr char VPlugInsInfoExportName[] = "GetVarnelPlugInsInfo";

// Command number every entry point understands: show the item's about box (p1 = owner window).
inline constexpr std::intptr_t picAbout = 100001;

// Most entries a library may announce; a record claiming more is taken as damaged.
inline constexpr std::int32_t VPlugInsMaxEntries = 256;

extern "C" {

// One item a library offers (64 bytes).
struct TVPlugInsInfoEntry {
  char ExportName[24];    // NUL-terminated export name (at most 23 characters), case-sensitive
  std::int32_t Kind;      // plug-in kind, 1 to 4
  std::int32_t Version;   // below 1: the entry is ignored
  char Description[32];   // NUL-terminated text shown in menus (at most 31 bytes)
};

// Head of the record GetVarnelPlugInsInfo returns (32 bytes); EntryCount entries follow it
// directly. A library declares its record as TVPlugInsInfoRecord<N>.
struct TVPlugInsInfo {
  std::int32_t EntryCount;
  std::int32_t InterfaceID;
  char Vendor[24];        // NUL-terminated within the field (at most 23 bytes of text)
};

// Every entry point: p1 = owner window (QWidget*) or the bitmap to encode, p3 = a record or
// buffer, p4 = a size. A command the entry does not serve returns 0; -1 = it caught an exception.
typedef std::intptr_t (*TVPlugInsEntryProc)(std::intptr_t p1, std::intptr_t command,
                                            std::intptr_t p3, std::intptr_t p4);

// The export every library has: no arguments, returns its info record.
typedef TVPlugInsInfo* (*TVGetPlugInsInfoProc)(void);

}  // extern "C"

// A library's static info record with its N entries.
template <std::size_t N>
struct TVPlugInsInfoRecord {
  std::int32_t EntryCount;
  std::int32_t InterfaceID;
  char Vendor[24];
  TVPlugInsInfoEntry Entries[N];

  TVPlugInsInfo* Head() { return reinterpret_cast<TVPlugInsInfo*>(this); }
};

static_assert(offsetof(TVPlugInsInfoEntry, ExportName) == 0);
static_assert(offsetof(TVPlugInsInfoEntry, Kind) == 24);
static_assert(offsetof(TVPlugInsInfoEntry, Version) == 28);
static_assert(offsetof(TVPlugInsInfoEntry, Description) == 32);
static_assert(sizeof(TVPlugInsInfoEntry) == 64);
static_assert(offsetof(TVPlugInsInfo, EntryCount) == 0);
static_assert(offsetof(TVPlugInsInfo, InterfaceID) == 4);
static_assert(offsetof(TVPlugInsInfo, Vendor) == 8);
static_assert(sizeof(TVPlugInsInfo) == 32);
static_assert(offsetof(TVPlugInsInfoRecord<4>, Entries) == 32);
static_assert(sizeof(TVPlugInsInfoRecord<4>) == 288);
static_assert(sizeof(TVPlugInsInfoRecord<1>) == 96);

// Runs one command of an entry point and turns any exception into -1. A command that failed for
// want of memory (std::bad_alloc) leaves errno at ENOMEM, which the program reads after -1 to
// say so; any other failure leaves errno as the command left it.
template <class F>
inline std::intptr_t VPlugInsGuard(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  } catch (...) {
    return -1;
  }
}

// ----------------------------------------------------------------------------------------------
// Bitmap handles.
//
// A bitmap handle is a pointer to a TVPIBitmap, made by VBitmapCreate and released by
// VBitmapFree, so that either side can free what the other made. Pixels are 32-bit 0xAARRGGBB
// words (native byte order), rows top-down with no padding. 0 means no bitmap; -1 is never a
// handle. Whoever holds a handle owns it as the contract says (see Zvpluginscomm.h).
// ----------------------------------------------------------------------------------------------

inline constexpr std::uint32_t VBitmapMagic = 0x50424D5A;  // "ZMBP"

// The largest picture the program and its plug-ins decode, show and write: 320 Mi pixels
// (1.25 GiB of 32-bit pixels, a 20480 x 16384 picture) and at most 65500 pixels a side, the
// JPEG limit. A larger picture is refused with a message before any pixel memory is taken.
inline constexpr std::int64_t VBitmapMaxPixels = 320ll << 20;
inline constexpr std::int32_t VBitmapMaxSide = 65500;
// The pixel memory of the largest picture.
inline constexpr std::int64_t VBitmapMaxBytes = VBitmapMaxPixels * 4;

// Whether a picture of width x height is over the limits above.
inline constexpr bool VPictureTooLarge(std::int64_t width, std::int64_t height) {
  return width > VBitmapMaxSide || height > VBitmapMaxSide || width * height > VBitmapMaxPixels;
}

extern "C" {
struct TVPIBitmap {
  std::uint32_t Magic;      // VBitmapMagic while the bitmap is alive
  std::int32_t Width;       // at least 1
  std::int32_t Height;      // at least 1
  std::int32_t HasAlpha;    // 0: every pixel opaque (alpha byte 255); 1: alpha is meaningful
  std::uint32_t* Bits;      // Width * Height pixels, top-down
};
}  // extern "C"

static_assert(offsetof(TVPIBitmap, Magic) == 0);
static_assert(offsetof(TVPIBitmap, Width) == 4);
static_assert(offsetof(TVPIBitmap, Height) == 8);
static_assert(offsetof(TVPIBitmap, HasAlpha) == 12);
static_assert(offsetof(TVPIBitmap, Bits) == 16);
static_assert(sizeof(TVPIBitmap) == 16 + sizeof(void*));

// A new bitmap of width x height, pixels zero (transparent black); 0 when the size is not
// positive, too large, or memory is short.
// A large picture is written once from end to end right after it is made: ask the kernel for
// large pages there, which saves most of the page faults. Only advice; nothing depends on it.
inline void VAdviseLargeBlock(void* block, std::size_t bytes) {
  constexpr std::size_t large = std::size_t(2) << 20;
  if (bytes < 4 * large) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(block) + large - 1) & ~(large - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(large - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

inline std::intptr_t VBitmapCreate(std::int32_t width, std::int32_t height, bool hasAlpha = false) {
  if (width < 1 || height < 1 || VPictureTooLarge(width, height)) return 0;
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  const std::size_t bytes = sizeof(TVPIBitmap) + static_cast<std::size_t>(pixels) * 4;
  void* block = std::calloc(1, bytes);
  if (!block) return 0;
  VAdviseLargeBlock(block, bytes);
  auto* bmp = static_cast<TVPIBitmap*>(block);
  bmp->Magic = VBitmapMagic;
  bmp->Width = width;
  bmp->Height = height;
  bmp->HasAlpha = hasAlpha ? 1 : 0;
  bmp->Bits = reinterpret_cast<std::uint32_t*>(static_cast<unsigned char*>(block) + sizeof(TVPIBitmap));
  return reinterpret_cast<std::intptr_t>(bmp);
}

// The bitmap behind a handle; null for 0, -1 and anything that is not a live bitmap.
inline TVPIBitmap* VBitmapFromHandle(std::intptr_t handle) {
  if (handle == 0 || handle == -1) return nullptr;
  auto* bmp = reinterpret_cast<TVPIBitmap*>(handle);
  if (bmp->Magic != VBitmapMagic || bmp->Width < 1 || bmp->Height < 1) return nullptr;
  return bmp;
}

// Releases a bitmap; 0, -1 and values that are not bitmaps are left alone.
inline void VBitmapFree(std::intptr_t handle) {
  TVPIBitmap* bmp = VBitmapFromHandle(handle);
  if (!bmp) return;
  bmp->Magic = 0;
  std::free(bmp);
}

// ----------------------------------------------------------------------------------------------
// Global memory blocks: a block that knows its exact size. An encoder returns one; the caller
// locks it, copies VGlobalSize bytes, unlocks and frees it. 0 means none.
// ----------------------------------------------------------------------------------------------

inline constexpr std::uint64_t VGlobalMagic = 0x4B4C424C424F4C47ull;  // "GLOBLBLK"

extern "C" {
struct TVPIGlobalBlock {
  std::uint64_t Magic;
  std::uint64_t Size;       // bytes of data that follow the head
};
}  // extern "C"

static_assert(sizeof(TVPIGlobalBlock) == 16);

// A zero-filled block of size bytes (size 0 allowed); 0 when memory is short.
inline std::intptr_t VGlobalAlloc(std::size_t size) {
  if (size > SIZE_MAX - sizeof(TVPIGlobalBlock)) return 0;
  void* block = std::calloc(1, sizeof(TVPIGlobalBlock) + size);
  if (!block) return 0;
  auto* head = static_cast<TVPIGlobalBlock*>(block);
  head->Magic = VGlobalMagic;
  head->Size = size;
  return reinterpret_cast<std::intptr_t>(head);
}

inline TVPIGlobalBlock* VGlobalFromHandle(std::intptr_t handle) {
  if (handle == 0 || handle == -1) return nullptr;
  auto* head = reinterpret_cast<TVPIGlobalBlock*>(handle);
  return head->Magic == VGlobalMagic ? head : nullptr;
}

// The block's data; null for a value that is not a block.
inline void* VGlobalLock(std::intptr_t handle) {
  TVPIGlobalBlock* head = VGlobalFromHandle(handle);
  return head ? static_cast<void*>(head + 1) : nullptr;
}

inline void VGlobalUnlock(std::intptr_t) {}

// The block's exact size in bytes; 0 for a value that is not a block.
inline std::size_t VGlobalSize(std::intptr_t handle) {
  TVPIGlobalBlock* head = VGlobalFromHandle(handle);
  return head ? static_cast<std::size_t>(head->Size) : 0;
}

inline void VGlobalFree(std::intptr_t handle) {
  TVPIGlobalBlock* head = VGlobalFromHandle(handle);
  if (!head) return;
  head->Magic = 0;
  std::free(head);
}

// ----------------------------------------------------------------------------------------------
// Helpers compiled into both sides (Vpluginscomm.cpp).
// ----------------------------------------------------------------------------------------------

class QImage;

// The text of a fixed-width field: up to its first NUL, never past width bytes.
std::string VPlugInsFieldText(const char* field, std::size_t width);

// A bitmap handle holding a copy of the image (0 for a null image or when memory is short).
std::intptr_t VImageToBitmap(const QImage& image);

// A copy of the bitmap behind a handle as an image (RGB32, or ARGB32 when it has alpha); a
// null image for 0, -1 or a value that is not a bitmap. The handle stays the caller's.
QImage VBitmapToImage(std::intptr_t handle);

// Takes the bitmap behind a handle over as an image without copying its pixels: the image owns
// the bitmap and frees it when its last copy goes. Pixels of a bitmap without alpha are made
// opaque in place. For a value that is not a bitmap the result is a null image; a bitmap that
// cannot become an image is freed.
QImage VAdoptBitmap(std::intptr_t handle);
