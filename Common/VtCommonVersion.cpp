// Four-part file versions, their text form, and the version record of ELF files; also the
// classic integer conversion and delimited-text rules that the text forms use.
#include "Common/VtCommon.h"

#include "Common/VersionRecord.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

// ---------------------------------------------------------------------------------------------
// Text helpers

std::optional<std::int32_t> VStrToInt(std::string_view text) {
  // Only spaces are skipped before an optional sign. The hex prefixes "$", "x", "X" and "0x" are
  // accepted. Digits must run to the end of the text, so a trailing space makes it fail.
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with no digits after it, like "-" or "$", is not a number.
  if (i >= n) return std::nullopt;
  std::uint64_t value = 0;
  // Decimal must stay in the int32 range, with 2147483648 allowed only when negative. Hex may use
  // all 32 bits and wraps, so "$FFFFFFFF" gives -1.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  for (; i < n; ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
    // Checking after every digit keeps value far below 2^64.
    if (value > limit) return std::nullopt;
  }
  auto bits = static_cast<std::uint32_t>(value);
  // The negation is done on the unsigned value, so -2147483648 needs no signed overflow. For
  // example, "-$10" becomes 0xFFFFFFF0, which is -16.
  if (negative) bits = 0u - bits;
  return static_cast<std::int32_t>(bits);
}

namespace {
bool IsBlank(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= ' ';
}
}  // namespace

// Items are separated by the delimiter and also by blanks, so "a b" gives two items. A quoted item
// keeps its blanks, and a doubled quote inside it stands for one quote. For example, `a;;"b
// ""c"""` gives {"a", "", `b "c"`}. Empty or all-blank text gives no items.
std::vector<std::string> VSplitDelimited(std::string_view text, char delimiter) {
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> items;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n && IsBlank(text[i])) ++i;
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          ++i;
          if (i < n && text[i] == '"') {
            item += '"';
            ++i;
            continue;
          }
          break;
        }
        item += text[i++];
      }
    } else {
      std::size_t begin = i;
      while (i < n && static_cast<unsigned char>(text[i]) > ' ' && text[i] != delimiter) ++i;
      item.assign(text.substr(begin, i - begin));
    }
    items.push_back(std::move(item));
    while (i < n && IsBlank(text[i])) ++i;
    if (i < n && text[i] == delimiter) {
      // A delimiter as the last byte ends the loop without another pass, so the empty last item is
      // added here.
      if (i + 1 == n) items.emplace_back();
      do {
        ++i;
      } while (i < n && IsBlank(text[i]));
    }
  }
  return items;
}

std::string VJoinDelimited(const std::vector<std::string>& items, char delimiter) {
  // A lone empty item must be written as "" because empty text splits into no items. Empty items
  // among others round-trip as plain adjacent delimiters.
  if (items.size() == 1 && items[0].empty()) return "\"\"";
  std::string out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const std::string& item = items[k];
    bool quote = false;
    for (char c : item) {
      // This quotes exactly the items that VSplitDelimited would otherwise cut or change.
      if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == delimiter) {
        quote = true;
        break;
      }
    }
    if (k > 0) out += delimiter;
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Version record of an ELF file

namespace {

// These caps bound how much memory header values from the file can make the reader allocate.
constexpr std::uint64_t MaxSectionHeaderBytes = 64ull << 20;
constexpr std::uint64_t MaxNameTableBytes = 16ull << 20;

class FileReader {
 public:
  explicit FileReader(const std::string& name) : In_(name, std::ios::binary) {
    if (In_) {
      In_.seekg(0, std::ios::end);
      auto end = In_.tellg();
      if (end >= 0) Size_ = static_cast<std::uint64_t>(end);
    }
  }
  bool ok() const { return static_cast<bool>(In_); }
  std::uint64_t size() const { return Size_; }
  // Reads exactly count bytes at offset, which must lie inside the file.
  bool Read(std::uint64_t offset, std::uint64_t count, std::string& out) {
    // Writing the check this way keeps a huge offset plus count from overflowing.
    if (offset > Size_ || count > Size_ - offset) return false;
    out.resize(count);
    // This clears the failure flags left by an earlier short read, because seekg would otherwise
    // do nothing.
    In_.clear();
    In_.seekg(static_cast<std::streamoff>(offset));
    In_.read(out.data(), static_cast<std::streamsize>(count));
    return In_.gcount() == static_cast<std::streamsize>(count);
  }

 private:
  std::ifstream In_;
  std::uint64_t Size_ = 0;
};

// Reads a little-endian unsigned value of width bytes. The caller must make sure those bytes lie
// inside b.
std::uint64_t Le(const std::string& b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < width; ++k) v |= std::uint64_t(static_cast<unsigned char>(b[at + k])) << (8 * k);
  return v;
}

struct SectionHeader {
  std::uint32_t name;
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint32_t link;
};

std::optional<TVVersionRecord> ReadElfVersionRecord(const std::string& fileName) {
  FileReader f(fileName);
  if (!f.ok()) return std::nullopt;
  std::string ident;
  // A 64-byte read fails on files shorter than that. The 52-byte ELF32 header is then tried, so
  // small 32-bit files still work.
  if (!f.Read(0, 64, ident) && !f.Read(0, 52, ident)) return std::nullopt;
  if (ident.compare(0, 4, "\x7f" "ELF") != 0) return std::nullopt;
  // Under the ELF standard, byte 4 is the class (1 for 32-bit, 2 for 64-bit) and byte 5 is the
  // data encoding (1 for little-endian).
  const bool is64 = ident[4] == 2;
  if (!(ident[4] == 1 || is64) || ident[5] != 1) return std::nullopt;  // little-endian only
  if (is64 && ident.size() < 64) return std::nullopt;

  const std::uint64_t shoff = is64 ? Le(ident, 0x28, 8) : Le(ident, 0x20, 4);
  const std::uint64_t shentsize = Le(ident, is64 ? 0x3A : 0x2E, 2);
  std::uint64_t shnum = Le(ident, is64 ? 0x3C : 0x30, 2);
  std::uint64_t shstrndx = Le(ident, is64 ? 0x3E : 0x32, 2);
  const std::uint64_t minEntry = is64 ? 64 : 40;
  // A zero offset means the file has no section header table. A smaller entry size would let parse
  // read past the end of each entry.
  if (shoff == 0 || shentsize < minEntry) return std::nullopt;

  auto parse = [&](const std::string& b, std::size_t at) {
    SectionHeader h{};
    h.name = static_cast<std::uint32_t>(Le(b, at, 4));
    h.type = static_cast<std::uint32_t>(Le(b, at + 4, 4));
    h.offset = is64 ? Le(b, at + 0x18, 8) : Le(b, at + 0x10, 4);
    h.size = is64 ? Le(b, at + 0x20, 8) : Le(b, at + 0x14, 4);
    h.link = static_cast<std::uint32_t>(Le(b, at + (is64 ? 0x28 : 0x18), 4));
    return h;
  };

  // Section 0 holds the real count and name-table index when they do not fit the header.
  std::string first;
  if (!f.Read(shoff, shentsize, first)) return std::nullopt;
  SectionHeader zero = parse(first, 0);
  if (shnum == 0) shnum = zero.size;
  // These are ELF's extended numbering rules: a zero count, or a name index of 0xFFFF, means the
  // real value is stored in section 0.
  if (shstrndx == 0xFFFF) shstrndx = zero.link;
  if (shnum == 0 || shstrndx >= shnum) return std::nullopt;
  // Comparing by division avoids overflowing shnum * shentsize. With 64-byte entries, at most
  // 1048576 sections are read.
  if (shnum > MaxSectionHeaderBytes / shentsize) return std::nullopt;

  std::string table;
  if (!f.Read(shoff, shnum * shentsize, table)) return std::nullopt;
  SectionHeader names = parse(table, static_cast<std::size_t>(shstrndx * shentsize));
  if (names.size == 0 || names.size > MaxNameTableBytes) return std::nullopt;
  std::string strtab;
  if (!f.Read(names.offset, names.size, strtab)) return std::nullopt;

  // Sections of type 8 (SHT_NOBITS) take no space in the file, so their offset has nothing to
  // read.
  constexpr std::uint32_t NoBits = 8;
  const std::string_view wanted = ZV_VERSION_SECTION;
  for (std::uint64_t k = 1; k < shnum; ++k) {
    SectionHeader h = parse(table, static_cast<std::size_t>(k * shentsize));
    if (h.name >= strtab.size()) continue;
    const char* name = strtab.data() + h.name;
    // strnlen stops at the end of the table, so a name with no terminator cannot run past it.
    std::size_t len = strnlen(name, strtab.size() - h.name);
    if (std::string_view(name, len) != wanted || h.type == NoBits) continue;
    // Only the first section with the wanted name counts. If it is too small, nothing else is
    // searched.
    if (h.size < sizeof(TVVersionRecord)) return std::nullopt;
    std::string bytes;
    if (!f.Read(h.offset, sizeof(TVVersionRecord), bytes)) return std::nullopt;
    TVVersionRecord record;
    std::memcpy(&record, bytes.data(), sizeof record);
    if (std::memcmp(record.Magic, ZvVersionMagic, sizeof record.Magic) != 0) return std::nullopt;
    // The record's own size field must be at least as large as the record read here.
    if (record.Size < sizeof(TVVersionRecord)) return std::nullopt;
    return record;
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TVFileVersion

void TVFileVersion::GetVersionFromFile(const std::string& fileName) {
  Major = Minor = Release = Build = 0;
  struct stat st {};
  if (fileName.empty() || ::stat(fileName.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
  Build = 1;
  try {
    if (auto record = ReadElfVersionRecord(fileName)) {
      // Each 32-bit half holds two 16-bit fields. For example, MS 0x00020005 and LS 0x0003000A
      // give 2.5.3.10.
      Major = static_cast<std::int32_t>(record->FileVersionMS >> 16);
      Minor = static_cast<std::int32_t>(record->FileVersionMS & 0xFFFF);
      Release = static_cast<std::int32_t>(record->FileVersionLS >> 16);
      Build = static_cast<std::int32_t>(record->FileVersionLS & 0xFFFF);
    }
  } catch (...) {
    // An unreadable file counts as one without version record.
  }
}

std::int32_t TVFileVersion::Compare(const TVFileVersion& other) const {
  // The four fields are packed into two 32-bit keys, so the comparison goes by Major, Minor,
  // Release, then Build as long as each field fits in 16 bits. For example, 1.2 against 1.10
  // compares 0x10002 with 0x1000A and gives -1.
  auto key = [](std::int32_t high, std::int32_t low) {
    return (static_cast<std::uint32_t>(high) << 16) | static_cast<std::uint32_t>(low);
  };
  const std::uint32_t mine1 = key(Major, Minor), theirs1 = key(other.Major, other.Minor);
  if (mine1 != theirs1) return mine1 > theirs1 ? 1 : -1;
  const std::uint32_t mine2 = key(Release, Build), theirs2 = key(other.Release, other.Build);
  if (mine2 != theirs2) return mine2 > theirs2 ? 1 : -1;
  return 0;
}

std::string TVFileVersion::GetVerStr() const {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%d,%.02d,%d,%.02d", Major, Minor, Release, Build);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The text form from GetVerStr reads back correctly, since "05" parses as 5. Parsing stops at the
// first item that is not a number. That item and the fields after it stay 0, so "1,2,x,4" gives
// 1.2.0.0.
void TVFileVersion::SetVerStr(const std::string& text) {
  Major = Minor = Release = Build = 0;
  std::vector<std::string> items = VSplitDelimited(text, ',');
  std::int32_t* fields[] = {&Major, &Minor, &Release, &Build};
  for (std::size_t k = 0; k < 4 && k < items.size(); ++k) {
    std::optional<std::int32_t> value = VStrToInt(items[k]);
    if (!value) return;
    *fields[k] = *value;
  }
}
