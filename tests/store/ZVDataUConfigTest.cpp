/*
 * Tests the settings object and the file type association, each run against a registry file and
 * XDG folders inside a fresh temporary directory. Constructing TConfigInfo reads the settings and
 * both lists from the registry and, while Associate is set, writes the desktop and MIME files.
 * What it holds is saved by the time it leaves scope, so tests make one object in an inner scope
 * and then a second one to see what was kept. Other cases prepare the registry or its file by hand
 * first, to see how reading copes with wrong types, damage, a blocked data folder and named pipes.
 */
#include "store/ZVDataUConfig.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>

#include "tests/FifoWatch.h"

namespace {

// SetUp points the registry's storage file and both XDG variables into FDir. Nothing outside the
// temporary directory is touched, and each test starts with no settings at all.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDir.isValid());
    TVRegistry::SetStorageFileName(FDir.filePath("config/Varnel Studio/registry.ini").toStdString());
    // setenv with overwrite 1 replaces any value inherited from the environment. The desktop and
    // MIME files land under data, and the registry file lands under config.
    setenv("XDG_DATA_HOME", FDir.filePath("data").toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", FDir.filePath("config").toUtf8().constData(), 1);
  }
  // Clears the storage file name set in SetUp, since FDir and the file inside it are removed with
  // the fixture.
  void TearDown() override { TVRegistry::SetStorageFileName({}); }

  QString DesktopFile() const { return FDir.filePath("data/applications/zorvale.desktop"); }
  QString MimeFile() const { return FDir.filePath("data/mime/packages/zorvale.xml"); }
  // A missing or unreadable file reads as an empty string, so the find checks below fail instead
  // of stopping the test.
  static std::string Read(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  }

  QTemporaryDir FDir;
};

TEST_F(ConfigTest, EmptyRegistryGivesDefaultsCreatesTheKeysAndAssociates) {
  {
    TConfigInfo config;
    // Defaults in the order of actual below: DockW 50, MaxRecent 8, ShowHint 2147483647,
    // BasketOpacity 192, and 1 for AutoArrange, AlwaysOnTop, Autowrap, Associate and MinToBasket.
    // Every other setting is 0.
    const std::int32_t expected[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50, 0, 0, 0, 0, 0, 8, 1, 0, 1, 1, 1, 0, 0,
                                     2147483647, 1, 192};
    const std::int32_t actual[] = {config.WinL, config.WinT, config.WinW, config.WinH, config.WinMax, config.PhtL,
                                   config.PhtT, config.PhtW, config.PhtH, config.PhtMax, config.BasL, config.BasT,
                                   config.PhtDock, config.DockW, config.TreeW, config.Welcome, config.ViewStyle,
                                   config.PZoom, config.PPage, config.MaxRecent, config.AutoArrange,
                                   config.ThumbnailMask, config.AlwaysOnTop, config.Autowrap, config.Associate,
                                   config.Unicode, config.AutoUpd, config.ShowHint, config.MinToBasket,
                                   config.BasketOpacity};
    for (int i = 0; i < 30; ++i) EXPECT_EQ(actual[i], expected[i]) << "setting " << i;
    EXPECT_EQ(config.RecentFiles->Count(), 0);
    EXPECT_EQ(config.ImporterOrder->Count(), 0);
    EXPECT_EQ(config.RecentFiles->MaxCount, 0);
  }
  // Opened after the config object is gone, so these checks see what it left behind: both list
  // keys, and one value for each of the 30 settings.
  TVRegistry reg;
  EXPECT_TRUE(reg.KeyExists("Software\\Varnel Studio\\QEN\\Zorvale\\RecentFiles"));
  EXPECT_TRUE(reg.KeyExists("Software\\Varnel Studio\\QEN\\Zorvale\\ImpoterOrder"));
  ASSERT_TRUE(reg.OpenKey(ZvSettingsKey, false));
  EXPECT_EQ(reg.GetValueNames().size(), 30u);
  EXPECT_EQ(reg.ReadInteger("ShowHint"), 2147483647);

  const std::string desktop = Read(DesktopFile());
  EXPECT_NE(desktop.find("MimeType=application/x-zorvale;\n"), std::string::npos);
  // Associate defaults to 1, so the first start writes an Exec line naming the running test binary
  // by its canonical path, quoted, then %f.
  EXPECT_NE(desktop.find("Exec=\"" + QFileInfo("/proc/self/exe").canonicalFilePath().toStdString() + "\" %f\n"),
            std::string::npos);
  const std::string mime = Read(MimeFile());
  EXPECT_NE(mime.find("<mime-type type=\"application/x-zorvale\">"), std::string::npos);
  EXPECT_NE(mime.find("<comment>QEN - Zorvale file</comment>"), std::string::npos);
  EXPECT_NE(mime.find("<glob pattern=\"*.zvf\"/>"), std::string::npos);
}

TEST_F(ConfigTest, SettingsAndListsSurviveARun) {
  {
    TConfigInfo config;
    config.WinW = 800;
    config.TreeW = 170;
    config.DockW = 64;
    // 256 is stored and read back unchanged, so the load does not keep it within a byte.
    config.BasketOpacity = 256;
    config.Associate = 0;
    // Twelve entries are added although MaxRecent defaults to 8, and all twelve are expected back.
    for (int i = 0; i < 12; ++i) config.RecentFiles->Add("/albums/" + std::to_string(i) + ".zvf");
    config.ImporterOrder->Add("vendor.b^ImpB");
    config.ImporterOrder->Add("#Internal^ImportZVF");
  }
  // Removing the file lets the last check show that the second start, with Associate at 0, does
  // not write it again.
  ASSERT_TRUE(QFile::remove(DesktopFile()));  // written at the first start, while Associate was on
  TConfigInfo config;
  EXPECT_EQ(config.WinW, 800);
  EXPECT_EQ(config.TreeW, 170);
  EXPECT_EQ(config.DockW, 64);
  EXPECT_EQ(config.BasketOpacity, 256);
  EXPECT_EQ(config.Associate, 0);
  ASSERT_EQ(config.RecentFiles->Count(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(config.RecentFiles->Strings(i), "/albums/" + std::to_string(i) + ".zvf");
  ASSERT_EQ(config.ImporterOrder->Count(), 2);
  EXPECT_EQ(config.ImporterOrder->Strings(0), "vendor.b^ImpB");
  EXPECT_EQ(config.ImporterOrder->Item(0), nullptr);  // matched only once plug-ins are loaded
  // With Associate cleared nothing is associated.
  EXPECT_FALSE(QFile::exists(DesktopFile()));
}

// ViewStyle holds a string where an integer is read, and the checks expect reading to stop there.
// WinL keeps 11, while PZoom, TreeW and the RecentFiles list keep their defaults, and no desktop
// file is written.
TEST_F(ConfigTest, AValueOfTheWrongTypeStopsTheReading) {
  {
    TVRegistry reg;
    ASSERT_TRUE(reg.OpenKey(ZvSettingsKey, true));
    reg.WriteInteger("WinL", 11);        // read before ViewStyle
    reg.WriteString("ViewStyle", "1");   // wrong type
    reg.WriteInteger("PZoom", 1);        // read after it
    reg.WriteInteger("TreeW", 99);
    ASSERT_TRUE(reg.OpenKey("RecentFiles", true));
    reg.WriteString("0", "/a.zvf");
  }
  TConfigInfo config;
  EXPECT_EQ(config.WinL, 11);
  EXPECT_EQ(config.ViewStyle, 0);
  EXPECT_EQ(config.PZoom, 0);
  EXPECT_EQ(config.TreeW, 0);
  EXPECT_EQ(config.RecentFiles->Count(), 0);
  EXPECT_FALSE(QFile::exists(DesktopFile()));  // the association step was not reached
}

TEST_F(ConfigTest, ADamagedSettingsFileNeverStopsTheProgram) {
  QDir().mkpath(FDir.filePath("config/Varnel Studio"));
  QFile f(FDir.filePath("config/Varnel Studio/registry.ini"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Junk bytes and a broken entry come first, then one sound entry. WinH, written as hex 258, is
  // read as 600, while WinW, from the broken line, stays 0.
  f.write("\x01\x02 [[[ \"WinW\"=dword:\n[Software\\Varnel Studio\\QEN\\Zorvale]\n\"WinH\"=dword:00000258\n\"bad\n");
  f.close();
  TConfigInfo config;
  EXPECT_EQ(config.WinH, 600);
  EXPECT_EQ(config.WinW, 0);
}

// RegisterFileType throws ERegistryException when it cannot make its folder, yet settings saved
// after that are read back on the next start.
TEST_F(ConfigTest, AFailingAssociationKeepsTheSettings) {
  // XDG_DATA_HOME names a file, so no folder can be made below it.
  QFile blocker(FDir.filePath("data"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  EXPECT_THROW(RegisterFileType("/opt/zorvale/Zorvale"), ERegistryException);
  {
    TConfigInfo config;
    config.WinW = 1024;
  }
  TConfigInfo config;
  EXPECT_EQ(config.WinW, 1024);
}

TEST_F(ConfigTest, AssociationQuotesTheProgramAndRewritesOnlyChanges) {
  struct Case {
    const char* Path;
    const char* Exec;
  } cases[] = {
      {"/opt/zorvale/Zorvale", "\"/opt/zorvale/Zorvale\" %f"},
      {"/home/u/My Programs/Zorvale", "\"/home/u/My Programs/Zorvale\" %f"},
      {"/odd/a\"b$c`d\\e%f", "\"/odd/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\" %f"},
  };
  // DesktopExecLine quotes the path and escapes inside the quotes by Desktop Entry rules. A double
  // quote, dollar sign, backtick or backslash gets two backslashes before it, so a backslash
  // becomes four, and a percent sign is doubled. A space needs only the quotes.
  for (const Case& c : cases) EXPECT_EQ(DesktopExecLine(c.Path), c.Exec) << c.Path;

  RegisterFileType("/opt/zorvale/Zorvale");
  // The modification time is the witness: an equal time after the second call shows the same
  // content was not written again, while a new program path does rewrite the Exec line.
  const QDateTime first = QFileInfo(DesktopFile()).lastModified();
  RegisterFileType("/opt/zorvale/Zorvale");  // an unchanged file is not rewritten
  EXPECT_EQ(QFileInfo(DesktopFile()).lastModified(), first);
  RegisterFileType("/opt/other/Zorvale");
  EXPECT_NE(Read(DesktopFile()).find("Exec=\"/opt/other/Zorvale\" %f"), std::string::npos);
}

}  // namespace

// Named pipes in place of the settings file and its lock hold nothing up: the settings are the
// defaults, and the saves fail (they are logged and reported by the registry).
TEST_F(ConfigTest, NamedPipesInPlaceOfTheSettingsAndTheirLockGiveTheDefaults) {
  // The lock file is the storage file name with .lock appended. Both are made as named pipes in
  // the folder the registry uses.
  const std::string settings = TVRegistry::StorageFileName(), lock = settings + ".lock";
  ASSERT_TRUE(QDir().mkpath(FDir.filePath("config/Varnel Studio")));
  ASSERT_TRUE(MakeFifo(settings) && MakeFifo(lock));
  (void)TVRegistry::TakeWriteFailure();
  TFifoWatch watch({settings, lock});
  {
    // Reading through the pipes yields no stored values, so the defaults appear. The change to
    // WinW is only there to drive a save, which fails.
    TConfigInfo config;
    EXPECT_EQ(config.WinW, 0);
    EXPECT_EQ(config.MaxRecent, 8);
    EXPECT_EQ(config.ShowHint, 2147483647);
    EXPECT_EQ(config.RecentFiles->Count(), 0);
    config.WinW = 640;
  }
  EXPECT_FALSE(watch.Stop());
  // A failed save leaves a message that TakeWriteFailure returns. The call made before the run
  // takes any message left over from earlier, so the one seen here comes from this object.
  EXPECT_NE(TVRegistry::TakeWriteFailure(), "");
}
