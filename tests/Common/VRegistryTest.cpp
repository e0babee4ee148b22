/*
 * Tests the settings store TVRegistry, which keeps keys and typed values in one ini-like text
 * file, and TVRegistryOrderedItems, which loads and saves a numbered list under one key. Each
 * fixture test points the store at a file inside a fresh temporary folder through the static
 * SetStorageFileName, then creates one or more TVRegistry objects, opens keys by
 * backslash-separated path, reads and writes, and flushes. Checks cover the file text itself,
 * merging between instances, damaged, crafted, linked and pipe-backed files, and how a failed
 * write reaches the caller: through ERegistryException, the log, and the reason returned by
 * TakeWriteFailure. The last tests cover where the file lives when no home folder is set, and
 * case-insensitive lookup in TVStringList.
 */
#include "Common/VRegistry.h"

#include <gtest/gtest.h>

#include "Common/VtCommon.h"
#include "tests/FifoWatch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <optional>

namespace {

// Gives each test its own empty temporary folder and sets the storage name before any TVRegistry
// is created. TearDown passes an empty name so the setting made here does not outlast the folder,
// which QTemporaryDir deletes along with the fixture.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    // The settings file sits two folders down, and SetUp does not create those folders, so either
    // WriteFileText or the store's own write has to make them.
    FFile = FDir.filePath("cfg/Varnel Studio/registry.ini").toStdString();
    TVRegistry::SetStorageFileName(FFile);
  }
  void TearDown() override { TVRegistry::SetStorageFileName({}); }

  // Returns "" when the file is missing or cannot be opened, so a find() on the result simply
  // fails instead of erroring.
  std::string FileText() const {
    QFile f(QString::fromStdString(FFile));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  }
  void WriteFileText(const std::string& text) {
    // Creates the parent folder, which is everything before the last '/', because SetUp does not
    // create it. An ASSERT failure here only returns from this helper.
    QDir().mkpath(QString::fromStdString(FFile.substr(0, FFile.rfind('/'))));
    QFile f(QString::fromStdString(FFile));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
  }

  QTemporaryDir FDir;
  std::string FFile;
};

// The key most tests use. Backslashes separate the levels, and a leading backslash (used further
// down) makes a path start from the root.
constexpr char kKey[] = "Software\\Varnel Studio\\QEN\\Zorvale";

// The process's log file, named on the first call, in a folder of its own for the whole run.
const QString& LogFile() {
  // Both statics are built on the first call, so VLoggerInit runs once for the whole process and
  // every call returns the same name. Tests that read the log call LogFile() first, so logging is
  // on before the registry writes anything.
  static QTemporaryDir dir;
  static const QString name = [] {
    const QString n = dir.filePath("VRegistryTest.log");
    VLoggerInit(n.toStdString());
    return n;
  }();
  return name;
}

std::string LogText() {
  QFile f(LogFile());
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

bool IsFifo(const std::string& name) {
  struct stat st;
  // lstat checks the directory entry itself, so a link that points at a pipe does not count as a
  // pipe.
  return ::lstat(name.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

TEST_F(RegistryTest, ValuesSurviveInAReadableFileAndNamesIgnoreCase) {
  // Mixes a newline, quotes, a backslash, a tab, '=', ';', brackets and non-ASCII text, all of
  // which must survive the file format and read back unchanged.
  const std::string tricky = "line1\nline2 \"quoted\" back\\slash\t=;[x] 中文";
  {
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("WinL", -5);
    reg.WriteInteger("ShowHint", 2147483647);
    reg.WriteString("Note", tricky);
    // An empty value name is a value of its own, read back below with ReadString("").
    reg.WriteString("", "default value");
    reg.Flush();
  }
  const std::string text = FileText();
  EXPECT_NE(text.find("[Software\\Varnel Studio\\QEN\\Zorvale]"), std::string::npos);
  // -5 is stored as its 32-bit two's complement, written as eight lower-case hex digits.
  EXPECT_NE(text.find("\"WinL\"=dword:fffffffb"), std::string::npos);

  TVRegistry reg;
  ASSERT_FALSE(reg.OpenKey("Software\\Nothing", false));
  // Key paths and value names both match regardless of case.
  ASSERT_TRUE(reg.OpenKey("software\\varnel studio\\qen\\ZORVALE", false));
  EXPECT_EQ(reg.ReadInteger("winl"), -5);
  EXPECT_EQ(reg.ReadInteger("ShowHint"), 2147483647);
  EXPECT_EQ(reg.ReadString("NOTE"), tricky);
  EXPECT_EQ(reg.ReadString(""), "default value");
  EXPECT_EQ(reg.GetDataType("Note"), rdString);
  EXPECT_EQ(reg.GetDataType("missing"), rdUnknown);
  // Parents exist as keys; the open key is listed below its parent.
  ASSERT_TRUE(reg.OpenKey("\\Software\\Varnel Studio\\QEN", false));
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Zorvale"});
  // No temporary files are left beside the settings.
  QDir dir(QString::fromStdString(FFile.substr(0, FFile.rfind('/'))));
  // After a write, only the settings file and its lock file remain in the folder.
  EXPECT_EQ(dir.entryList(QDir::Files), (QStringList{"registry.ini", "registry.ini.lock"}));
}

TEST_F(RegistryTest, WrongTypeAndMissingValues) {
  TVRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString("ViewStyle", "2");
  reg.WriteInteger("Count", 3);
  // A value stored as the other type throws; "2" is not converted to an integer.
  EXPECT_THROW(reg.ReadInteger("ViewStyle"), ERegistryException);
  EXPECT_THROW(reg.ReadString("Count"), ERegistryException);
  // A missing integer throws, but a missing string reads as "".
  EXPECT_THROW(reg.ReadInteger("Absent"), ERegistryException);
  EXPECT_EQ(reg.ReadString("Absent"), "");
  EXPECT_TRUE(reg.DeleteValue("count"));
  EXPECT_FALSE(reg.ValueExists("Count"));
  reg.CloseKey();
  // After CloseKey there is no current key, so a write throws.
  EXPECT_THROW(reg.WriteInteger("x", 1), ERegistryException);
}

// a and b open different keys, and b flushes before a. Afterwards both values are found, so a's
// flush does not drop what b wrote.
TEST_F(RegistryTest, TwoWritersKeepEachOthersChanges) {
  TVRegistry a, b;
  ASSERT_TRUE(a.OpenKey(kKey, true));
  ASSERT_TRUE(b.OpenKey("Software\\Varnel Studio\\QEN\\Plug-ins\\VarnelJPEGFormat", true));
  a.WriteInteger("WinW", 800);
  b.WriteInteger("CompRate", 85);
  b.Flush();
  a.Flush();
  TVRegistry c;
  ASSERT_TRUE(c.OpenKey(kKey, false));
  EXPECT_EQ(c.ReadInteger("WinW"), 800);
  ASSERT_TRUE(c.OpenKey("\\Software\\Varnel Studio\\QEN\\Plug-ins\\VarnelJPEGFormat", false));
  EXPECT_EQ(c.ReadInteger("CompRate"), 85);
}

TEST_F(RegistryTest, DamagedFileIsReadAsFarAsPossibleAndKept) {
  // Holds lines before any section, a bad dword, an unclosed quote, a CRLF line end, and an
  // unclosed section header.
  const std::string damaged =
      "garbage line\n"
      "\"orphan\"=dword:1\n"
      "[Software\\Varnel Studio\\QEN\\Zorvale]\n"
      "\"WinL\"=dword:0000000a\n"
      "\"Bad\"=dword:xyz\n"
      "\"Open=\"never closed\n"
      "\"TreeW\"=dword:00000020\r\n"
      "[unterminated\n";
  WriteFileText(damaged);
  {
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    // Good lines around the bad ones still load. The trailing CR is not part of the TreeW value:
    // 0x20 reads as 32.
    EXPECT_EQ(reg.ReadInteger("WinL"), 10);
    EXPECT_EQ(reg.ReadInteger("TreeW"), 32);
    EXPECT_FALSE(reg.ValueExists("Bad"));
    reg.WriteInteger("WinT", 4);
    reg.Flush();
  }
  // Once the file is rewritten, the damaged original is kept in .bak byte for byte.
  QFile bak(QString::fromStdString(FFile + ".bak"));
  ASSERT_TRUE(bak.open(QIODevice::ReadOnly));
  EXPECT_EQ(bak.readAll().toStdString(), damaged);
  TVRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.ReadInteger("WinL"), 10);
  EXPECT_EQ(reg.ReadInteger("WinT"), 4);
}

TEST_F(RegistryTest, DeleteKeyRemovesItsSubKeys) {
  TVRegistry reg;
  ASSERT_TRUE(reg.OpenKey("A\\B\\C", true));
  reg.WriteInteger("x", 1);
  // Deleting an ancestor of the open key leaves no current key, removes the deeper keys, and keeps
  // the parent A.
  EXPECT_TRUE(reg.DeleteKey("\\A\\B"));
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_FALSE(reg.KeyExists("A\\B\\C"));
  EXPECT_TRUE(reg.KeyExists("A"));
}

TEST_F(RegistryTest, OrderedItemsLoadInNumericOrder) {
  {
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey("List", true));
    // Written out of order, with a stray name.
    for (int i : {11, 3, 10, 0, 1, 2, 9, 4, 5, 6, 7, 8}) reg.WriteString(std::to_string(i), "f" + std::to_string(i));
    reg.WriteString("zz", "stray");
  }
  TVRegistry reg;
  TVRegistryOrderedItems list;
  // An item already in the list is dropped by the load: the count of 13 is the 12 numbered names
  // plus the stray one, with no "old".
  list.Add("old");
  list.LoadFromRegistry(reg, "List");
  ASSERT_EQ(list.Count(), 13);
  // Names load in numeric order, so "10" comes after "9" and not after "1"; the non-numeric name
  // goes last.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(list.Strings(i), "f" + std::to_string(i));
  EXPECT_EQ(list.Strings(12), "stray");

  // A value of the wrong type raises.
  reg.WriteInteger("12", 1);
  // LoadFromRegistry leaves reg on the List key, so WriteInteger has a key to write to. An empty
  // key name then reads that same key and finds an integer where a string belongs.
  EXPECT_THROW(list.LoadFromRegistry(reg, ""), ERegistryException);
}

TEST_F(RegistryTest, OrderedItemsSaveReplacesTheKey) {
  struct Case {
    int Entries, MaxCount;
    std::vector<std::string> Expected;
  };
  // Each case fills the key with five strings and an integer, then saves. Only names 0 to n-1
  // remain, where n is Entries capped by MaxCount when MaxCount is above 0; for example, 5 entries
  // with MaxCount 2 leave "0" and "1". The integer "other" is gone too, so the key is replaced,
  // not merged.
  for (const Case& c : {Case{3, 0, {"0", "1", "2"}}, Case{5, 2, {"0", "1"}}, Case{5, 0, {"0", "1", "2", "3", "4"}},
                        Case{0, 0, {}}}) {
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Saved", true));
    for (int i = 0; i < 5; ++i) reg.WriteString(std::to_string(i), "old");
    reg.WriteInteger("other", 1);
    TVRegistryOrderedItems list;
    list.MaxCount = c.MaxCount;
    for (int i = 0; i < c.Entries; ++i) list.Add("new" + std::to_string(i));
    list.SaveToRegistry(reg, "Saved");
    EXPECT_EQ(reg.GetValueNames(), c.Expected) << c.Entries << " entries, MaxCount " << c.MaxCount;
    if (!c.Expected.empty()) {
      EXPECT_EQ(reg.ReadString("0"), "new0");
    }
  }
}

TEST_F(RegistryTest, GoodFileWrittenByTheProgramIsRewrittenByteForByte) {
  {
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("WinL", 3);
    // A name without a leading backslash opens below the current key.
    ASSERT_TRUE(reg.OpenKey("RecentFiles", true));
    reg.WriteString("0", "/a.zvf");
    ASSERT_TRUE(reg.OpenKey("\\Software\\Other", true));
  }
  const std::string before = FileText();
  {
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    reg.WriteInteger("WinL", 3);
  }
  // Writing an unchanged value leaves the whole file identical, byte for byte.
  EXPECT_EQ(FileText(), before);
}

TEST_F(RegistryTest, KeysImpliedByADeeperKeyExistButAreNotWrittenOut) {
  // The file lists only deeper keys, in mixed case; Top, Top\Mid and the others exist only as
  // their parents.
  const std::string text =
      "[Top\\Mid\\Leaf]\n\"v\"=dword:00000001\n"
      "[top\\b!x]\n"
      "[TOP\\mid\\Other\\Deep]\n"
      "[Top\\a]\n";
  WriteFileText(text);
  TVRegistry reg;
  EXPECT_TRUE(reg.KeyExists("top"));
  EXPECT_TRUE(reg.KeyExists("TOP\\MID\\other"));
  // A prefix of a key name is not a key.
  EXPECT_FALSE(reg.KeyExists("Top\\Mi"));
  ASSERT_TRUE(reg.OpenKey("top", false));
  // CurrentPath gives the spelling found in the file, not the one passed in.
  EXPECT_EQ(reg.CurrentPath(), "Top");
  // Each child once, in folded order, spelt as the file first spells it.
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"a", "b!x", "Mid"}));
  ASSERT_TRUE(reg.OpenKey("Mid", false));
  EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Leaf", "Other"}));
  // An implied key has no values of its own.
  EXPECT_TRUE(reg.GetValueNames().empty());
  ASSERT_TRUE(reg.OpenKey("leaf", false));
  EXPECT_EQ(reg.ReadInteger("V"), 1);

  EXPECT_TRUE(reg.DeleteKey("\\Top\\Mid\\Other"));
  EXPECT_FALSE(reg.KeyExists("\\top\\mid\\other\\deep"));
  EXPECT_TRUE(reg.KeyExists("\\top\\mid"));
  reg.Flush();
  const std::string after = FileText();
  // Implied keys are still not written out as sections of their own.
  EXPECT_EQ(after.find("[Top]"), std::string::npos);
  EXPECT_EQ(after.find("Other"), std::string::npos);
  EXPECT_NE(after.find("[Top\\Mid\\Leaf]"), std::string::npos);

  // A value written under an implied key stores it and the keys above it, spelt as before.
  TVRegistry writer;
  ASSERT_TRUE(writer.OpenKey("TOP\\MID", false));
  writer.WriteInteger("w", 2);
  writer.Flush();
  // Once a value is written under the implied key, Top and Top\Mid appear as sections spelt as the
  // file first spelt them, although the writer used upper case.
  EXPECT_NE(FileText().find("\n[Top]\n"), std::string::npos) << FileText();
  EXPECT_NE(FileText().find("\n[Top\\Mid]\n\"w\"=dword:00000002"), std::string::npos) << FileText();
}

// Crafted settings files: each is read in one pass, refused where it must be, and never makes
// the file grow when it is written back.
TEST_F(RegistryTest, CraftedNestingIsRefusedAndNeverGrowsTheFile) {
  struct Case {
    int Levels;
    bool Accepted;
  } cases[] = {{40000, false}, {513, false}, {512, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Levels);
    std::string deep = "x";
    // Builds "x\x\...\x" with Levels parts.
    for (int i = 1; i < c.Levels; ++i) deep += "\\x";
    const std::string text = "[" + deep + "]\n\"v\"=dword:00000007\n[" + std::string(kKey) + "]\n\"WinL\"=dword:00000005\n";
    // Removes the .bak left by the previous case, so the .bak check below reflects this case only.
    QFile::remove(QString::fromStdString(FFile + ".bak"));
    WriteFileText(text);
    {
      TVRegistry reg;
      EXPECT_EQ(reg.KeyExists(deep), c.Accepted);
      // A refused depth cannot be created either.
      EXPECT_EQ(reg.OpenKey(deep, true), c.Accepted) << "nor may the program make it";
      if (c.Accepted) {
        EXPECT_EQ(reg.ReadInteger("v"), 7);
      }
      ASSERT_TRUE(reg.OpenKey("\\" + std::string(kKey), false));
      EXPECT_EQ(reg.ReadInteger("WinL"), 5);
      reg.WriteInteger("WinL", 6);
    }
    // Only the header and the parents of the program's own key come on top.
    EXPECT_LT(FileText().size(), text.size() + 200);
    EXPECT_EQ(QFile::exists(QString::fromStdString(FFile + ".bak")), !c.Accepted) << "a refused key counts as damage";
  }
}

TEST_F(RegistryTest, CraftedHundredThousandValuesReadAndRewriteInOnePass) {
  constexpr int kCount = 100000;
  std::string text = "[" + std::string(kKey) + "\\RecentFiles]\n";
  // Names are written in descending order, so the list can only come out in order if the load
  // sorts them.
  for (int i = kCount - 1; i >= 0; --i) text += "\"" + std::to_string(i) + "\"=\"/albums/" + std::to_string(i) + ".zvf\"\n";
  WriteFileText(text);
  {
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey(std::string(kKey) + "\\RecentFiles", false));
    EXPECT_EQ(reg.GetValueNames().size(), static_cast<size_t>(kCount));
    EXPECT_EQ(reg.ReadString("0"), "/albums/0.zvf");
    TVRegistryOrderedItems list;
    // An empty key name reads the key that is already open.
    list.LoadFromRegistry(reg, "");
    ASSERT_EQ(list.Count(), kCount);
    EXPECT_EQ(list.Strings(kCount - 1), "/albums/99999.zvf");
    list.MaxCount = 8;
    // The cap of 8 keeps the first eight items after sorting, so names 0 to 7.
    list.SaveToRegistry(reg, "");
    EXPECT_EQ(reg.GetValueNames().size(), 8u);
  }
  TVRegistry reg;
  ASSERT_TRUE(reg.OpenKey(std::string(kKey) + "\\RecentFiles", false));
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(reg.ReadString("7"), "/albums/7.zvf");
}

TEST_F(RegistryTest, LinksInPlaceOfTheFileOrItsLockAreNotFollowed) {
  const QString folder = QString::fromStdString(FFile.substr(0, FFile.rfind('/')));
  ASSERT_TRUE(QDir().mkpath(folder));
  const std::string planted = FDir.filePath("planted.ini").toStdString();
  const std::string plantedText = "[" + std::string(kKey) + "]\n\"AutoUpd\"=dword:00000001\n";
  {
    QFile f(QString::fromStdString(planted));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(plantedText.c_str());
  }
  auto plantedNow = [&] {
    QFile f(QString::fromStdString(planted));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  };

  // The lock: writing fails rather than opening the file the link names.
  ASSERT_EQ(::symlink(planted.c_str(), (FFile + ".lock").c_str()), 0);
  {
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("WinL", 1);
    // With a link as the lock, Flush throws and the linked file stays unchanged.
    EXPECT_THROW(reg.Flush(), ERegistryException);
  }
  EXPECT_EQ(plantedNow(), plantedText);
  ::unlink((FFile + ".lock").c_str());

  // The file itself: not read, and replaced by a file of its own on the next write.
  ASSERT_EQ(::symlink(planted.c_str(), FFile.c_str()), 0);
  {
    TVRegistry reg;
    // A link in place of the settings file is not read, so the planted key is not seen.
    EXPECT_FALSE(reg.KeyExists(kKey));
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("WinL", 1);
    reg.Flush();
  }
  EXPECT_EQ(plantedNow(), plantedText);
  struct stat st;
  ASSERT_EQ(::lstat(FFile.c_str(), &st), 0);
  // After the write, the path holds a regular file rather than the link, and the planted file is
  // untouched.
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(FileText().find("AutoUpd"), std::string::npos);
}

// A named pipe in place of the file is read as a damaged file and kept aside on the next write;
// in place of the lock, it makes writing fail. Neither is waited on, and both are logged.
TEST_F(RegistryTest, NamedPipesInPlaceOfTheFileOrItsLockAreNotWaitedOn) {
  // Starts logging before the registry runs, so its messages reach the log file.
  LogFile();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(FFile.substr(0, FFile.rfind('/')))));
  ASSERT_TRUE(MakeFifo(FFile));
  {
    TFifoWatch watch({FFile});
    {
      TVRegistry reg;
      EXPECT_FALSE(reg.KeyExists(kKey));
      ASSERT_TRUE(reg.OpenKey(kKey, true));
      reg.WriteInteger("WinL", 3);
      EXPECT_NO_THROW(reg.Flush());
    }
    EXPECT_FALSE(watch.Stop());
  }
  EXPECT_NE(LogText().find("\"ReadFile\" The settings file " + FFile + " is not a regular file: not read"),
            std::string::npos);
  // The pipe was moved aside to .bak and a regular file was written in its place.
  EXPECT_TRUE(IsFifo(FFile + ".bak"));
  EXPECT_NE(FileText().find("\"WinL\"=dword:00000003"), std::string::npos);

  const std::string lock = FFile + ".lock";
  // Removes the lock file left by the successful flush above, so a pipe can take its place.
  ASSERT_EQ(::unlink(lock.c_str()), 0);
  ASSERT_TRUE(MakeFifo(lock));
  (void)TVRegistry::TakeWriteFailure();
  {
    TFifoWatch watch({lock});
    {
      TVRegistry reg;
      ASSERT_TRUE(reg.OpenKey(kKey, false));
      EXPECT_EQ(reg.ReadInteger("WinL"), 3);
      reg.WriteInteger("WinL", 4);
      try {
        reg.Flush();
        ADD_FAILURE() << "written through a named pipe as the lock";
      } catch (const ERegistryException& e) {
        // The message names both the settings file and the lock path.
        EXPECT_EQ(std::string(e.what()), "无法锁定设置文件 " + FFile + "：" + lock + " 不是普通文件");
      }
    }
    EXPECT_FALSE(watch.Stop());
  }
  EXPECT_NE(LogText().find("\"Flush\" 无法锁定设置文件 " + FFile + "：" + lock + " 不是普通文件"),
            std::string::npos);
  EXPECT_NE(TVRegistry::TakeWriteFailure(), "");
  EXPECT_TRUE(IsFifo(lock));
  // The failed flush wrote nothing, so the file still holds 3.
  EXPECT_NE(FileText().find("\"WinL\"=dword:00000003"), std::string::npos);
}

// Why a write failed is told in the program's language; only a reason from the system stays as the
// system gives it.
TEST_F(RegistryTest, AFailedWriteSaysWhyInTheProgramsLanguage) {
  const std::string folder = FFile.substr(0, FFile.rfind('/'));
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string expected;
  } cases[] = {
      {"a file in place of the folder",
       [&] {
         ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder.substr(0, folder.rfind('/')))));
         // Makes a plain file where the settings folder should be.
         ASSERT_TRUE(QFile(QString::fromStdString(folder)).open(QIODevice::WriteOnly));
       },
       "无法创建设置文件 " + FFile + " 所在的文件夹"},
      {"a damaged file that cannot be kept aside",
       [&] {
         WriteFileText("[unclosed\n");
         // A non-empty directory at the .bak path keeps the damaged file from being moved aside.
         ASSERT_TRUE(QDir().mkpath(QString::fromStdString(FFile + ".bak/full")));
       },
       "无法保留已损坏的设置文件 " + FFile},
      {"a link in place of the lock",
       [&] {
         ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
         ASSERT_EQ(::symlink(FDir.filePath("elsewhere").toStdString().c_str(), (FFile + ".lock").c_str()), 0);
       },
       "无法锁定设置文件 " + FFile + "：" + FFile + ".lock 是符号链接"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the folder between cases, so each case starts only from its own preparation.
    ASSERT_TRUE(QDir(FDir.path()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(FDir.path()));
    c.prepare();
    (void)TVRegistry::TakeWriteFailure();
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("WinL", 1);
    EXPECT_THROW(reg.Flush(), ERegistryException);
    // TakeWriteFailure returns the message of the flush that just failed.
    EXPECT_EQ(TVRegistry::TakeWriteFailure(), c.expected);
  }
}

// A write that fails is logged and its reason kept for the program, also when the destructor
// swallows it; reading the reason clears it, and a write that succeeds leaves none.
TEST_F(RegistryTest, AFailedWriteIsLoggedAndItsReasonKeptOnce) {
  LogFile();
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(FFile.substr(0, FFile.rfind('/')))));
  const std::string lock = FFile + ".lock";
  ASSERT_EQ(::symlink(FDir.filePath("elsewhere").toStdString().c_str(), lock.c_str()), 0);
  (void)TVRegistry::TakeWriteFailure();
  {
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    // No Flush call: the destructor writes, swallows the error, and still records the reason.
    reg.WriteInteger("WinL", 1);
  }
  const std::string why = TVRegistry::TakeWriteFailure();
  EXPECT_EQ(why, "无法锁定设置文件 " + FFile + "：" + lock + " 是符号链接");
  // Reading the reason clears it, so a second call returns "".
  EXPECT_EQ(TVRegistry::TakeWriteFailure(), "");
  EXPECT_NE(LogText().find("VRegistry \"Flush\" " + why), std::string::npos);
  // Nothing is created at the place the link points to.
  EXPECT_FALSE(QFile::exists(FDir.filePath("elsewhere")));

  ASSERT_EQ(::unlink(lock.c_str()), 0);
  {
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("WinL", 1);
    reg.Flush();
  }
  EXPECT_EQ(TVRegistry::TakeWriteFailure(), "");
}

// Without HOME and XDG_CONFIG_HOME the settings go to the runtime folder only when it is the
// user's own; otherwise nothing is stored anywhere.
TEST(RegistryLocation, WithoutAHomeFolderOnlyAPrivateRuntimeFolderIsUsed) {
  // Restores each variable when the scope ends, and unsets any that were not set before.
  struct SavedEnv {
    const char* Name;
    std::optional<std::string> Value;
    explicit SavedEnv(const char* name) : Name(name) {
      if (const char* v = std::getenv(name)) Value = v;
    }
    ~SavedEnv() {
      if (Value) ::setenv(Name, Value->c_str(), 1);
      else ::unsetenv(Name);
    }
  } home("HOME"), config("XDG_CONFIG_HOME"), runtime("XDG_RUNTIME_DIR");
  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string run = dir.path().toStdString();
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);

  struct Case {
    mode_t Mode;
    bool Used;
  } cases[] = {{0700, true}, {0755, false}, {0777, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mode);
    ASSERT_EQ(::chmod(run.c_str(), c.Mode), 0);
    EXPECT_EQ(TVRegistry::StorageFileName(), c.Used ? run + "/Varnel Studio/registry.ini" : std::string());
  }
  ::unsetenv("XDG_RUNTIME_DIR");
  // With no runtime folder either, there is no storage file name.
  EXPECT_EQ(TVRegistry::StorageFileName(), "");

  // Without a place, settings live only as long as the registry object.
  TVRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteInteger("WinL", 9);
  EXPECT_EQ(reg.ReadInteger("WinL"), 9);
  // Flush without a file neither throws nor stores anything.
  EXPECT_NO_THROW(reg.Flush());
  ::chmod(run.c_str(), 0700);
  // Nothing was ever created in the runtime folder.
  EXPECT_TRUE(QDir(dir.path()).isEmpty());
}

TEST(StringList, IndexOfIgnoresCaseBeyondAscii) {
  TVStringList list;
  list.Add("vendor^LocFileImport");
  list.Add("Ärger^X");
  // Matching ignores case, also for non-ASCII letters such as Ä and ä; a name not in the list
  // gives -1.
  EXPECT_EQ(list.IndexOf("VENDOR^locfileimport"), 0);
  EXPECT_EQ(list.IndexOf("ärger^x"), 1);
  EXPECT_EQ(list.IndexOf("missing"), -1);
}

}  // namespace
