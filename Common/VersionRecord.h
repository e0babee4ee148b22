// The version record that each deliverable carries in its binary.
//
// The build generates one record per deliverable (see cmake/ZvVersion.cmake) and places it in
// the ELF section ".zvversion", so that it can be read from the running module (through the
// symbol) and from a file on disk (by finding the section). The layout is fixed: it holds no
// pointers, and every text is UTF-8, NUL-terminated and NUL-padded.
#pragma once

#include <cstddef>
#include <cstdint>

#define ZV_VERSION_SECTION ".zvversion"

extern "C" {

struct TVVersionRecord {
  char Magic[8];            // "ZVVERS1\0"
  std::uint32_t Size;       // sizeof(TVVersionRecord)
  std::uint32_t FileVersionMS;  // major << 16 | minor
  std::uint32_t FileVersionLS;  // release << 16 | build
  std::uint32_t Reserved;
  char ProductName[64];
  char CompanyName[128];
  char Author[128];
  char FileDescription[128];
};

}  // extern "C"

static_assert(offsetof(TVVersionRecord, Size) == 8);
static_assert(offsetof(TVVersionRecord, FileVersionMS) == 12);
static_assert(offsetof(TVVersionRecord, FileVersionLS) == 16);
static_assert(offsetof(TVVersionRecord, ProductName) == 24);
static_assert(offsetof(TVVersionRecord, CompanyName) == 88);
static_assert(offsetof(TVVersionRecord, Author) == 216);
static_assert(offsetof(TVVersionRecord, FileDescription) == 344);
static_assert(sizeof(TVVersionRecord) == 472);

inline constexpr char ZvVersionMagic[8] = {'Z', 'V', 'V', 'E', 'R', 'S', '1', '\0'};

// The record of the module (program or plug-in library) that this code is linked into. Each
// deliverable links its own generated definition; the symbol has hidden visibility, so a plug-in
// library loaded into the program still sees its own record.
extern "C" const TVVersionRecord zvModuleVersionRecord;
