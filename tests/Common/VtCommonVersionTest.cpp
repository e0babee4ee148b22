/*
 * Checks the number and list helpers, the text form and ordering of TVFileVersion, and
 * GetVersionFromFile. The file tests build small ELF files in memory with MakeElf and write them
 * into a temporary folder. Every damaged file must read as 0,0,0,1, the value for a readable file
 * without a record, while a missing file gives 0,0,0,0. The test program's own record is read
 * through /proc/self/exe.
 */
#include "Common/VersionRecord.h"
#include "Common/VtCommon.h"
#include "tests/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// a to d are compared with Major, Minor, Release and Build, in that order.
struct V {
  std::int32_t a, b, c, d;
};

void ExpectVersion(const TVFileVersion& v, V want) {
  EXPECT_EQ(v.Major, want.a);
  EXPECT_EQ(v.Minor, want.b);
  EXPECT_EQ(v.Release, want.c);
  EXPECT_EQ(v.Build, want.d);
}

}  // namespace

// Leading blanks, a sign, and '$', 'x' or '0X' for hex are accepted, but trailing text is not. Hex
// wraps into 32 bits, so $FFFFFFFF is -1, while decimal above INT32_MAX and hex wider than 32 bits
// give nullopt.
TEST(VStrToInt, ConvertsLikeTheClassicRoutine) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> want;
  } cases[] = {
      {"12", 12},          {" 12", 12},           {"+7", 7},           {"-7", -7},
      {"007", 7},          {"$1F", 31},           {"x1f", 31},         {"0X10", 16},
      {"-$10", -16},       {"$FFFFFFFF", -1},     {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},                 {"2147483648", std::nullopt},
      {"$100000000", std::nullopt},               {"", std::nullopt},  {"-", std::nullopt},
      {"$", std::nullopt}, {"12 ", std::nullopt}, {"1e3", std::nullopt}, {"a", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(VStrToInt(c.text), c.want) << '"' << c.text << '"';
}

// A quoted item ends at its closing quote, with doubled quotes made single. An unclosed quote runs
// to the end, and a NUL ends the whole text.
TEST(DelimitedText, SplitsAndJoinsLikeTheClassicStringList) {
  using L = std::vector<std::string>;
  struct Case {
    std::string text;
    L items;
  } cases[] = {
      {"a,b", {"a", "b"}},
      {"  a , b  ", {"a", "b"}},
      {"a b", {"a", "b"}},                 // a blank ends an unquoted item
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},                   // a comma at the very end adds an empty item
      {"\"x, \"\"y\"\"\",z", {"x, \"y\"", "z"}},
      {"\"open", {"open"}},
      {"", {}},
      {std::string("a\0,b", 4), {"a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(VSplitDelimited(c.text, ','), c.items) << c.text;

  // Items holding a blank, tab, quote or the delimiter are quoted. An empty item among others
  // stays bare, but a list of one empty item becomes a pair of quotes, so it splits back to one
  // item instead of none.
  L items = {"plain", "with blank", "q\"uote", "semi;colon", "", "tab\there"};
  std::string joined = VJoinDelimited(items, ';');
  EXPECT_EQ(joined, "plain;\"with blank\";\"q\"\"uote\";\"semi;colon\";;\"tab\there\"");
  EXPECT_EQ(VSplitDelimited(joined, ';'), items);
  EXPECT_EQ(VJoinDelimited({""}, ';'), "\"\"");
}

// The first item that fails to parse stops the reading and leaves that field and the rest at 0, so
// "1,a,3,4" gives 1,0,0,0 and an overflowing first item gives all zeros. Items past the fourth are
// ignored.
TEST(FileVersion, TextForm) {
  struct Case {
    const char* text;
    V want;
  } cases[] = {
      {"1,2,3,4", {1, 2, 3, 4}},
      {" 1 , 2 ,3,  4 ", {1, 2, 3, 4}},
      {"1,2", {1, 2, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"1,a,3,4", {1, 0, 0, 0}},
      {"1,,3,4", {1, 0, 0, 0}},
      {"1,2,3,4,5", {1, 2, 3, 4}},
      {"$10,x2,\"3\",-4", {16, 2, 3, -4}},
      {"99999999999,1", {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from 9s shows that fields not read are reset to 0, not kept.
    TVFileVersion v(9, 9, 9, 9);
    v.SetVerStr(c.text);
    ExpectVersion(v, c.want);
  }
  // Minor and Build are padded to two digits; Major and Release are not.
  EXPECT_EQ(TVFileVersion(1, 2, 3, 4).GetVerStr(), "1,02,3,04");
  EXPECT_EQ(TVFileVersion(2, 10, 0, 123).GetVerStr(), "2,10,0,123");
  TVFileVersion back;
  back.SetVerStr(TVFileVersion(7, 0, 65535, 9).GetVerStr());
  ExpectVersion(back, {7, 0, 65535, 9});
}

// The cases fit two unsigned keys, Major*65536+Minor and Release*65536+Build. Thus {0,65536}
// equals {1,0}, and a minor of -1 makes 0xFFFFFFFF, above 65535*65536.
TEST(FileVersion, CompareUsesTwoUnsignedKeys) {
  struct Case {
    TVFileVersion a, b;
    int want;
  } cases[] = {
      {{1, 2, 3, 4}, {1, 2, 3, 5}, -1},
      {{1, 2, 3, 4}, {1, 2, 3, 4}, 0},
      {{2, 0, 0, 0}, {1, 65535, 65535, 65535}, 1},
      {{1, 2, 1, 0}, {1, 2, 0, 15}, 1},
      {{0, 0, 0, 1}, {0, 0, 0, 0}, 1},
      {{0, 65536, 0, 0}, {1, 0, 0, 0}, 0},   // a minor above 65535 spills into the major
      {{0, -1, 0, 0}, {65535, 0, 0, 0}, 1},  // a negative number is a large unsigned key
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.Compare(c.b), c.want) << c.a.GetVerStr() << " vs " << c.b.GetVerStr();
    EXPECT_EQ(c.b.Compare(c.a), -c.want);
  }
  TVFileVersion parsed;
  parsed.SetVerStr("0,65536");
  EXPECT_EQ(parsed.Compare(TVFileVersion(1, 0, 0, 0)), 0);
}

// ---------------------------------------------------------------------------------------------
// Reading the version record from a file

namespace {

// A minimal 64-bit little-endian ELF file: header, version record, section-name table and three
// section headers (null, ".zvversion", ".shstrtab"). The knobs break one thing each.
struct ElfKnobs {
  bool badRecordMagic = false;
  std::uint64_t recordOffsetShift = 0;  // moves the record's offset (beyond the file)
  std::uint32_t nameOffsetShift = 0;    // moves the record's name (beyond the name table)
  // The name table is section 2, so 9 points past the three headers.
  std::uint16_t shstrndx = 2;
  std::uint16_t shnum = 3;
  std::uint32_t recordType = 1;         // 8 = no bits in the file
  std::uint64_t recordSize = sizeof(TVVersionRecord);
  std::size_t cutTo = 0;                // truncates the file
};

// Writes v's bytes at offset at, growing b first if it is too short.
template <typename T>
void Put(std::string& b, std::size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

// The layout is the 64-byte header, the record at offset 64, the name table, then the section
// headers at the next multiple of 8. Only the identification bytes and the section-header fields
// are filled.
std::string MakeElf(const ElfKnobs& k) {
  std::string b(64, '\0');
  std::memcpy(b.data(), "\x7f" "ELF\x02\x01\x01", 7);
  TVVersionRecord r{};
  std::memcpy(r.Magic, ZvVersionMagic, sizeof r.Magic);
  if (k.badRecordMagic) r.Magic[0] = 'X';
  r.Size = sizeof r;
  r.FileVersionMS = (7u << 16) | 8u;
  r.FileVersionLS = (9u << 16) | 10u;
  const std::size_t recordAt = 64;
  b.append(reinterpret_cast<const char*>(&r), sizeof r);
  const std::size_t namesAt = b.size();
  const char names[] = "\0.zvversion\0.shstrtab";
  b.append(names, sizeof names);
  // Rounds up to a multiple of 8, e.g. 213 becomes 216.
  const std::size_t shoff = (b.size() + 7) & ~std::size_t(7);
  b.resize(shoff + 3 * 64, '\0');
  // These are the ELF64 header fields e_shoff, e_shentsize, e_shnum and e_shstrndx.
  Put<std::uint64_t>(b, 0x28, shoff);
  Put<std::uint16_t>(b, 0x3A, 64);
  Put<std::uint16_t>(b, 0x3C, k.shnum);
  Put<std::uint16_t>(b, 0x3E, k.shstrndx);
  // Writes sh_name, sh_type, sh_offset and sh_size of one header; section 0 stays the all-zero
  // null header.
  auto section = [&](int index, std::uint32_t name, std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
    std::size_t at = shoff + 64 * index;
    Put(b, at, name);
    Put(b, at + 4, type);
    Put(b, at + 0x18, offset);
    Put(b, at + 0x20, size);
  };
  // In names, offset 1 is ".zvversion" and offset 12 is ".shstrtab"; type 3 marks the string
  // table.
  section(1, 1 + k.nameOffsetShift, k.recordType, recordAt + k.recordOffsetShift, k.recordSize);
  section(2, 12, 3, namesAt, sizeof names);
  // A cutTo of 0 leaves the file whole.
  if (k.cutTo) b.resize(k.cutTo);
  return b;
}

class FileVersionFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  TTempDir tmp_;
  // dir_ binds to tmp_'s path, so it must stay declared after tmp_.
  const fs::path& dir_ = tmp_.Path();
};

}  // namespace

// A missing file, a folder and an empty name give 0,0,0,0. A readable file without a record, even
// an empty one, gives 0,0,0,1.
TEST_F(FileVersionFiles, MissingFileDirectoryAndFileWithoutRecord) {
  TVFileVersion v(5, 5, 5, 5);
  v.GetVersionFromFile((dir_ / "missing.so").string());
  ExpectVersion(v, {0, 0, 0, 0});
  v.GetVersionFromFile(dir_.string());
  ExpectVersion(v, {0, 0, 0, 0});
  v.GetVersionFromFile("");
  ExpectVersion(v, {0, 0, 0, 0});
  v.GetVersionFromFile(Write("text.so", "just some text"));
  ExpectVersion(v, {0, 0, 0, 1});
  v.GetVersionFromFile(Write("empty.so", ""));
  ExpectVersion(v, {0, 0, 0, 1});
}

TEST_F(FileVersionFiles, ReadsTheRecordOfThisProgram) {
  TVFileVersion v;
  v.GetVersionFromFile("/proc/self/exe");
  ExpectVersion(v, {3, 4, 5, 6});
}

TEST_F(FileVersionFiles, DamagedElfFilesCountAsWithoutRecord) {
  TVFileVersion v;
  // The undamaged file unpacks the high and low halves: MS (7<<16)|8 gives 7 and 8, and LS gives 9
  // and 10.
  v.GetVersionFromFile(Write("good.so", MakeElf({})));
  ExpectVersion(v, {7, 8, 9, 10});

  struct Case {
    const char* what;
    ElfKnobs knobs;
  } cases[] = {
      {"record magic", {.badRecordMagic = true}},
      {"record beyond the file", {.recordOffsetShift = 1u << 20}},
      {"record offset wraps", {.recordOffsetShift = ~std::uint64_t(0) - 10}},
      {"name beyond the table", {.nameOffsetShift = 5000}},
      {"name table index out of range", {.shstrndx = 9}},
      {"section count beyond the file", {.shnum = 60000}},
      {"section without bytes", {.recordType = 8}},
      {"section smaller than the record", {.recordSize = 100}},
      {"cut inside the record", {.cutTo = 200}},
      {"cut inside the header", {.cutTo = 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Resetting to 5s each time makes a case that left the fields alone show up.
    v = TVFileVersion(5, 5, 5, 5);
    v.GetVersionFromFile(Write("bad.so", MakeElf(c.knobs)));
    ExpectVersion(v, {0, 0, 0, 1});
  }
}
