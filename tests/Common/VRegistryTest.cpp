#include "Common/VRegistry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    FFile = FDir.filePath("cfg/Varnel Studio/registry.ini").toStdString();
    TVRegistry::SetStorageFileName(FFile);
  }
  void TearDown() override { TVRegistry::SetStorageFileName({}); }

  std::string FileText() const {
    QFile f(QString::fromStdString(FFile));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  }
  void WriteFileText(const std::string& text) {
    QDir().mkpath(QString::fromStdString(FFile.substr(0, FFile.rfind('/'))));
    QFile f(QString::fromStdString(FFile));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
  }

  QTemporaryDir FDir;
  std::string FFile;
};

constexpr char kKey[] = "Software\\Varnel Studio\\QEN\\Zorvale";

TEST_F(RegistryTest, ValuesSurviveInAReadableFileAndNamesIgnoreCase) {
  const std::string tricky = "line1\nline2 \"quoted\" back\\slash\t=;[x] 中文";
  {
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteInteger("WinL", -5);
    reg.WriteInteger("ShowHint", 2147483647);
    reg.WriteString("Note", tricky);
    reg.WriteString("", "default value");
    reg.Flush();
  }
  const std::string text = FileText();
  EXPECT_NE(text.find("[Software\\Varnel Studio\\QEN\\Zorvale]"), std::string::npos);
  EXPECT_NE(text.find("\"WinL\"=dword:fffffffb"), std::string::npos);

  TVRegistry reg;
  ASSERT_FALSE(reg.OpenKey("Software\\Nothing", false));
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
  EXPECT_EQ(dir.entryList(QDir::Files), (QStringList{"registry.ini", "registry.ini.lock"}));
}

TEST_F(RegistryTest, WrongTypeAndMissingValues) {
  TVRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  reg.WriteString("ViewStyle", "2");
  reg.WriteInteger("Count", 3);
  EXPECT_THROW(reg.ReadInteger("ViewStyle"), ERegistryException);
  EXPECT_THROW(reg.ReadString("Count"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Absent"), ERegistryException);
  EXPECT_EQ(reg.ReadString("Absent"), "");
  EXPECT_TRUE(reg.DeleteValue("count"));
  EXPECT_FALSE(reg.ValueExists("Count"));
  reg.CloseKey();
  EXPECT_THROW(reg.WriteInteger("x", 1), ERegistryException);
}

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
    EXPECT_EQ(reg.ReadInteger("WinL"), 10);
    EXPECT_EQ(reg.ReadInteger("TreeW"), 32);
    EXPECT_FALSE(reg.ValueExists("Bad"));
    reg.WriteInteger("WinT", 4);
    reg.Flush();
  }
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
  list.Add("old");
  list.LoadFromRegistry(reg, "List");
  ASSERT_EQ(list.Count(), 13);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(list.Strings(i), "f" + std::to_string(i));
  EXPECT_EQ(list.Strings(12), "stray");

  // A value of the wrong type raises.
  reg.WriteInteger("12", 1);
  EXPECT_THROW(list.LoadFromRegistry(reg, ""), ERegistryException);
}

TEST_F(RegistryTest, OrderedItemsSaveReplacesTheKey) {
  struct Case {
    int Entries, MaxCount;
    std::vector<std::string> Expected;
  };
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

TEST(StringList, IndexOfIgnoresCaseBeyondAscii) {
  TVStringList list;
  list.Add("vendor^LocFileImport");
  list.Add("Ärger^X");
  EXPECT_EQ(list.IndexOf("VENDOR^locfileimport"), 0);
  EXPECT_EQ(list.IndexOf("ärger^x"), 1);
  EXPECT_EQ(list.IndexOf("missing"), -1);
}

}  // namespace
