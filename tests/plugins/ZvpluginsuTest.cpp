#include "plugins/Zvpluginsu.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include "Common/VtCommon.h"
#include "plugins/ZvFilterGroup.h"
#include "store/VDSStream.h"

namespace {

const std::string kFixture = std::string(ZV_TEST_PLUGIN_DIR) + "/";

void EnsureGuiApp() {
  static int argc = 1;
  static char name[] = "ZvpluginsuTest";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) new QGuiApplication(argc, argv);
}

void Fill(TMemoryStream& stream, const QByteArray& bytes) {
  stream.SetSize(0);
  stream.WriteBuffer(bytes.constData(), bytes.size());
  stream.SetPosition(0);
}

QByteArray Bytes(TMemoryStream& stream) {
  return QByteArray(reinterpret_cast<const char*>(stream.Memory()), static_cast<qsizetype>(stream.GetSize()));
}

std::vector<std::string> Names(const TIVPlugInsItems& items) {
  std::vector<std::string> names;
  for (IVPlugInsItem* item : items) names.push_back(item->GetName());
  return names;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FManager.OnLoading = [this](TVPlugInsManager* sender, const std::string& text) {
      EXPECT_EQ(sender, &FManager);
      FLoading.push_back(text);
    };
    // No limit on the info entries' wait: no result hangs on how soon their threads run.
    FManager.InfoTimeoutMs = std::numeric_limits<int>::max();
    EXPECT_EQ(FManager.LoadPlugIns(kFixture), 0);
  }

  IVPlugInsItem* Item(const std::string& name) {
    for (IVPlugInsItem* item : FManager.GetItems())
      if (item->GetName() == name) return item;
    return nullptr;
  }
  template <class I>
  I* As(const std::string& name) {
    auto* item = dynamic_cast<I*>(Item(name));
    EXPECT_NE(item, nullptr) << name;
    return item;
  }

  TPIManager FManager;
  std::vector<std::string> FLoading;
};

TEST_F(ManagerTest, LoadsGoodLibrariesInNameOrderAndRefusesBrokenOnes) {
  std::vector<std::string> libraries;
  for (TVPlugInsLibrary* library : FManager.GetLibraries())
    libraries.push_back(library->GetFileName().substr(library->GetFileName().rfind('/') + 1));
  // Not a library, wrong interface id, no info export, a throwing info export and an absurd
  // entry count are all unloaded; the empty record registers with no items.
  EXPECT_EQ(libraries, (std::vector<std::string>{"5_alpha.so", "6_empty.so", "7_beta.so", "8_missing.so"}));
  // Library items in loading and entry order, then the built-in BMP format. The kind 5 entry,
  // the version 0 entry and the entry naming a missing export give no item.
  EXPECT_EQ(Names(FManager.GetItems()),
            (std::vector<std::string>{"ImpA", "FmtA", "FltA", "ExpA", "ImpB", "FmtB", "FmtUpper", "FmtZero",
                                      "FmtThrow", "ImpC", "ImpM", ""}));
  ASSERT_EQ(FLoading.size(), 11u);
  EXPECT_EQ(FLoading[0], "正在装入插件：ImpA...");
  EXPECT_EQ(Item("ExpA")->GetVersion(), 2);
  EXPECT_EQ(Item("FmtA")->GetDescription(), "Format A");

  // The version 0 format entry's commands were never called.
  auto calls = reinterpret_cast<int (*)()>(FManager.GetLibraries()[0]->GetProc("TpOldFmtCalls"));
  ASSERT_NE(calls, nullptr);
  EXPECT_EQ(calls(), 0);
}

TEST(Manager, MissingOrEmptyFolderLoadsOnlyTheBuiltInFormat) {
  QTemporaryDir empty;
  for (const std::string& folder : {std::string("/nonexistent/zorvale/"), empty.path().toStdString() + "/"}) {
    TPIManager manager;
    EXPECT_EQ(manager.LoadPlugIns(folder), 0);
    EXPECT_TRUE(manager.GetLibraries().empty());
    EXPECT_EQ(Names(manager.GetItems()), std::vector<std::string>{""});
    EXPECT_EQ(manager.GetOpenFilter(), " 格式文件( *.bmp;*.dib )|*.bmp;*.dib|所有支持的格式文件( *.bmp;*.dib )|*.bmp;*.dib");
    EXPECT_EQ(manager.FindFormatByExt(".jpg"), manager.GetInvalidFormat());
    EXPECT_EQ(manager.FindFormatByExt(""), manager.FindFormatByExt(".BMP"));
    EXPECT_NE(manager.FindFormatByExt(".dib"), manager.GetInvalidFormat());
  }
}

TEST_F(ManagerTest, SelectByKindAppends) {
  TIVPlugInsItems items;
  EXPECT_EQ(FManager.SelectByKind(7, items), 0);
  EXPECT_EQ(FManager.SelectByKind(pikImport, items), 4);
  EXPECT_EQ(FManager.SelectByKind(pikImport, items), 4);
  EXPECT_EQ(Names(items), (std::vector<std::string>{"ImpA", "ImpB", "ImpC", "ImpM", "ImpA", "ImpB", "ImpC", "ImpM"}));
  items.clear();
  EXPECT_EQ(FManager.SelectByKind(pikFilter, items), 1);
  EXPECT_EQ(FManager.SelectByKind(pikExport, items), 1);
}

TEST_F(ManagerTest, ExtensionLookup) {
  IPlugInsFormat* fmtA = As<IPlugInsFormat>("FmtA");
  IPlugInsFormat* fmtB = As<IPlugInsFormat>("FmtB");
  IPlugInsFormat* bmp = As<IPlugInsFormat>("");
  IPlugInsFormat* inv = FManager.GetInvalidFormat();
  struct Case {
    const char* Ext;
    IPlugInsFormat* Expected;
  } cases[] = {
      {".jpg", fmtA},  // both libraries list it: the first loaded wins
      {".JPG", fmtA},  // the query is lower-cased
      {".jpeg", fmtA}, {".png", fmtB}, {".bmp", bmp}, {".dib", bmp},
      {".TIF", inv},   // keys are not lower-cased, so an upper-case list is never found
      {".tif", inv},   {".xyz", inv},
      {"", fmtA},      // every list ends with ";": the first format owns the empty extension
  };
  for (const Case& c : cases) EXPECT_EQ(FManager.FindFormatByExt(c.Ext), c.Expected) << c.Ext;

  EXPECT_TRUE(fmtA->SupportsExt(".jpeg"));
  EXPECT_TRUE(fmtA->SupportsExt("peg"));    // any text followed by ";" in the list
  EXPECT_FALSE(fmtA->SupportsExt(".JPG"));
  EXPECT_TRUE(bmp->SupportsExt(".dib"));
  EXPECT_FALSE(bmp->SupportsExt(".BMP"));
}

TEST_F(ManagerTest, OpenFilterListsEveryFormatThenAll) {
  EXPECT_EQ(FManager.GetOpenFilter(),
            "FmtA 格式文件( *.jpg;*.jpeg )|*.jpg;*.jpeg|"
            "FmtB 格式文件( *.jpg;*.png )|*.jpg;*.png|"
            "FmtUpper 格式文件( *.TIF )|*.TIF|"
            "FmtZero 格式文件(  )||"
            "FmtThrow 格式文件(  )||"
            " 格式文件( *.bmp;*.dib )|*.bmp;*.dib|"
            "所有支持的格式文件( *.jpg;*.jpeg;*.jpg;*.png;*.TIF;*.bmp;*.dib )|*.jpg;*.jpeg;*.jpg;*.png;*.TIF;*.bmp;*.dib");
  TVStringList names;
  names.Add("stale");
  FManager.GetNames(pikFormat, names);
  std::vector<std::string> texts;
  for (const auto& e : names.Entries()) texts.push_back(e.Text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Format A", "Format B", "Upper", "Zero", "Throw", "BMP 格式文件"}));
  EXPECT_EQ(names.Objects(0), Item("FmtA"));
}

// The manager splits a format's extension list with the shared delimited-text routine.
TEST(ExtensionList, FollowsTheDelimitedTextRules) {
  using V = std::vector<std::string>;
  EXPECT_EQ(VSplitDelimited(".bmp;.dib;", ';'), (V{".bmp", ".dib", ""}));
  EXPECT_EQ(VSplitDelimited("", ';'), V{});
  EXPECT_EQ(VSplitDelimited("a;;b", ';'), (V{"a", "", "b"}));
  EXPECT_EQ(VSplitDelimited(" .a .b;", ';'), (V{".a", ".b", ""}));
  EXPECT_EQ(VSplitDelimited("\"x;y\";z", ';'), (V{"x;y", "z"}));
}

TEST_F(ManagerTest, FullNamesReadTheVendorWithinItsField) {
  EXPECT_EQ(Item("ImpA")->GetFullName(), "vendor.a^ImpA");
  EXPECT_EQ(Item("ImpM")->GetFullName(), "vendor.m-0123456789abcde^ImpM");  // 24 bytes, no NUL
  EXPECT_EQ(Item("")->GetFullName(), "#Internal^");
  EXPECT_EQ(Item("ImpA")->GetLibrary(), FManager.GetLibraries()[0]);
  EXPECT_EQ(Item("")->GetLibrary(), nullptr);
}

TEST_F(ManagerTest, AboutGoesToTheLibraryOrShowsTheBuiltInText) {
  EXPECT_EQ(Item("ExpA")->About(nullptr), 42);
  EXPECT_EQ(Item("FmtThrow")->About(nullptr), -1);
  std::string text, caption;
  SetPlugInsMessageBox([&](QWidget*, const std::string& t, const std::string& c) {
    text = t;
    caption = c;
    return 1024;
  });
  EXPECT_EQ(Item("")->About(nullptr), 1024);
  SetPlugInsMessageBox({});
  EXPECT_EQ(text, "系统内部插件");
  EXPECT_EQ(caption, "关于此插件...");
}

TEST_F(ManagerTest, FormatWrappersNeverUseZeroOrMinusOneAsAPicture) {
  auto* fmtA = As<IPlugInsFormat>("FmtA");
  auto* zero = As<IPlugInsFormat>("FmtZero");
  auto* thrower = As<IPlugInsFormat>("FmtThrow");
  QImage keep(3, 3, QImage::Format_RGB32);
  keep.fill(Qt::blue);

  const QByteArray bytes("hello, a file long enough for the EXIF text");
  TMemoryStream buffer;
  Fill(buffer, bytes);
  QImage image = keep;
  fmtA->LoadFromStream(buffer, image);
  ASSERT_EQ(image.size(), QSize(2, 1));
  EXPECT_EQ(image.pixel(0, 0), 0xFF000000u | static_cast<unsigned>(bytes.size()));  // the whole stream
  EXPECT_EQ(image.pixel(1, 0), 0xFF000000u | 'h');
  EXPECT_EQ(fmtA->GetExif(buffer), "<ExifAPP1/>");
  EXPECT_EQ(Bytes(buffer), bytes);  // only a copy is written over

  // A library that does not know the reduced decode gives the whole picture and its size.
  int width = 0, height = 0;
  fmtA->LoadPreviewFromStream(buffer, image, 100, width, height);
  EXPECT_EQ(QSize(width, height), QSize(2, 1));

  image = keep;
  EXPECT_THROW(thrower->LoadFromStream(buffer, image), EPictureUnreadable);  // -1: raised, the picture stays
  EXPECT_EQ(image, keep);
  zero->LoadFromStream(buffer, image);     // 0: nothing decoded
  EXPECT_TRUE(image.isNull());
  EXPECT_EQ(zero->GetExif(buffer), "");
  EXPECT_EQ(thrower->GetExif(buffer), "");
  TMemoryStream tinyBuffer;
  Fill(tinyBuffer, "ab");
  EXPECT_EQ(fmtA->GetExif(tinyBuffer), "");  // the text does not fit: the plug-in gives ""

  // Format commands 1 and 2 answering 0 or -1 give an empty list and "not compressed".
  EXPECT_EQ(fmtA->GetExtensions(), ".jpg;.jpeg;");
  EXPECT_EQ(fmtA->GetSettings()->Compress, 1);
  EXPECT_EQ(zero->GetExtensions(), "");
  EXPECT_EQ(zero->GetSettings()->Compress, 0);
  EXPECT_EQ(thrower->GetSettings()->Compress, 0);

  // Encoding: the whole block is written at the position; a failing encoder writes nothing.
  TMemoryStream outBuffer;
  Fill(outBuffer, "head");
  outBuffer.SetPosition(4);
  EXPECT_EQ(fmtA->SaveToStream(outBuffer, keep, "X"), 9);
  EXPECT_EQ(Bytes(outBuffer), QByteArray("headENC:X"));
  EXPECT_EQ(zero->SaveToStream(outBuffer, keep, "X"), 0);
  EXPECT_EQ(thrower->SaveToStream(outBuffer, keep, ""), 0);
  EXPECT_EQ(Bytes(outBuffer), QByteArray("headENC:X"));

  // An empty file is not decoded at all; a missing one raises.
  QTemporaryFile emptyFile;
  ASSERT_TRUE(emptyFile.open());
  image = keep;
  thrower->LoadFromFile(emptyFile.fileName().toStdString(), image);
  zero->LoadFromFile(emptyFile.fileName().toStdString(), image);
  EXPECT_EQ(image, keep);
  EXPECT_THROW(fmtA->LoadFromFile("/nonexistent/x.jpg", image), EFOpenError);
}

TEST_F(ManagerTest, ImportAndExportWrappersPassTheRecords) {
  static int imported = 0;
  imported = 0;
  TQENZVPIImportData data{};
  data.Filter = "";
  data.OnImportItem = [](std::intptr_t p) -> std::intptr_t {
    auto* d = reinterpret_cast<TQENZVPIImportData*>(p);
    if (std::string(d->Item.FileName) == "a.jpg" && std::string(d->BaseDir) == "/base") ++imported;
    return 0;
  };
  EXPECT_EQ(As<IPlugInsImport>("ImpA")->Import(nullptr, &data), 1);
  EXPECT_EQ(imported, 1);

  TQENZVPIExportData exp{};
  exp.ItemCount = 3;
  exp.FormatIndex = -1;
  exp.Current = -1;
  EXPECT_EQ(As<IPlugInsExport>("ExpA")->Export(nullptr, &exp), 3);
}

TEST_F(ManagerTest, ImporterOrder) {
  TVStringList importers;
  FManager.GetNames(pikImport, importers);
  ASSERT_EQ(importers.Count(), 4);
  auto order = [](const TPIImporterOrder& o) {
    std::vector<std::string> names;
    for (const auto& e : o.Entries()) names.push_back(e.Text);
    return names;
  };
  using V = std::vector<std::string>;
  struct Case {
    V Saved, Expected;
  } cases[] = {
      {{}, {"vendor.a^ImpA", "vendor.b^ImpB", "vendor.b^ImpC", "vendor.m-0123456789abcde^ImpM"}},
      // Saved B, A with A, B, C loaded gives B, A, C; letter case follows the loaded item; names
      // of items no longer loaded and a name saved twice disappear.
      {{"VENDOR.B^impb", "gone^Old", "vendor.a^ImpA", "vendor.b^ImpB"},
       {"vendor.b^ImpB", "vendor.a^ImpA", "vendor.b^ImpC", "vendor.m-0123456789abcde^ImpM"}},
  };
  for (const Case& c : cases) {
    TPIImporterOrder o;
    for (const auto& s : c.Saved) o.Add(s);
    EXPECT_EQ(o.FindImporter(nullptr), nullptr);  // before Apply no entry has an item
    o.Apply(importers);
    EXPECT_EQ(order(o), c.Expected);
    EXPECT_EQ(importers.Count(), 4);  // the given list is left as it was
  }

  TPIImporterOrder o;
  o.Add("vendor.b^ImpB");
  o.Apply(importers);
  auto drop = [](const char* text) {
    static TQENZVPIDropData d;
    d = {text, "", "", "", 0};
    return &d;
  };
  EXPECT_EQ(o.FindImporter(drop("C")), As<IPlugInsImport>("ImpC"));  // B and A reject it
  EXPECT_EQ(o.FindImporter(drop("A")), As<IPlugInsImport>("ImpA"));
  EXPECT_EQ(o.FindImporter(drop("!")), As<IPlugInsImport>("ImpB"));  // -1 counts as accepting
  EXPECT_EQ(o.FindImporter(drop("q")), nullptr);

  TVStringList descriptions;
  EXPECT_EQ(o.GetDescriptions(descriptions), 4);
  EXPECT_EQ(descriptions.Strings(0), "Import B");
  // The options dialog hands back the descriptions in the user's new order.
  TVStringList reordered;
  reordered.Add(descriptions.Strings(3), descriptions.Objects(3));
  reordered.Add(descriptions.Strings(0), descriptions.Objects(0));
  o.SetOrder(reordered);
  EXPECT_EQ(order(o), (V{"vendor.m-0123456789abcde^ImpM", "vendor.b^ImpB"}));
}

TEST_F(ManagerTest, FilterGroupWithTwoCopiesOfOneFilter) {
  auto* filter = As<IPlugInsFilter>("FltA");
  TQENZVFilterGroup group;
  AddFilterItem(group, filter);
  AddFilterItem(group, filter);
  ASSERT_EQ(group.Items.size(), 2u);
  ASSERT_EQ(group.Items[0]->SettingsSize, 8u);
  EXPECT_NE(group.Items[0]->Settings.get(), group.Items[1]->Settings.get());

  const std::intptr_t original = VBitmapCreate(4, 4);
  VBitmapFromHandle(original)->Bits[0] = 10;
  TQENZVPIFilterData data{original, nullptr, 0, nullptr};
  ApplyFilterGroup(group.Items, &data);
  // Each copy ran once with its own block; the first copy's picture was released by the group.
  EXPECT_EQ(group.Items[0]->Settings[0], 1);
  EXPECT_EQ(group.Items[1]->Settings[0], 1);
  ASSERT_NE(data.Bitmap, original);
  EXPECT_EQ(VBitmapFromHandle(data.Bitmap)->Bits[0], 12u);
  EXPECT_EQ(VBitmapFromHandle(original)->Bits[0], 10u);
  VBitmapFree(data.Bitmap);
  VBitmapFree(original);
  ClearFilterGroup(group.Items);
  for (const auto& item : group.Items) EXPECT_EQ(item, nullptr);
}

TEST(BuiltInFormats, PlaceholderDrawsUnsupportedAndStoresAsIs) {
  EnsureGuiApp();
  TPIManager manager;
  IPlugInsFormat* inv = manager.GetInvalidFormat();
  EXPECT_EQ(inv->GetSettings()->Compress, 0);
  EXPECT_EQ(inv->GetVersion(), 0);
  EXPECT_EQ(inv->GetDescription(), "不支持的文件格式");
  EXPECT_EQ(inv->GetExtensions(), "");
  TMemoryStream buffer;
  Fill(buffer, "anything");
  QImage image;
  inv->LoadFromStream(buffer, image);
  ASSERT_EQ(image.size(), QSize(100, 100));
  int red = 0, redOutside = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) {
      const QRgb c = image.pixel(x, y);
      if (qRed(c) > 200 && qGreen(c) < 100 && qBlue(c) < 100) {
        ++red;
        if (y < 25 || y > 75) ++redOutside;
      }
    }
  EXPECT_GT(red, 20);
  EXPECT_EQ(redOutside, 0);
  QImage fromFile;
  inv->LoadFromFile("/nonexistent", fromFile);
  EXPECT_EQ(fromFile, image);
  EXPECT_EQ(inv->SaveToStream(buffer, image, ""), 0);
  EXPECT_EQ(Bytes(buffer), QByteArray("anything"));

  manager.LoadPlugIns("/nonexistent/");
  EXPECT_EQ(manager.FindFormatByExt(".bmp")->GetSettings()->Compress, 1);
}

TEST(GetPIManager, OneManagerPerProcess) {
  TPIManager* manager = GetPIManager();
  EXPECT_EQ(GetPIManager(), manager);
  // Before loading, every lookup gives the placeholder.
  EXPECT_EQ(manager->FindFormatByExt(".bmp"), manager->GetInvalidFormat());
}

// ---------------------------------------------------------------------------------------------
// Libraries that are not plug-ins, that kill the process or that hang.
// ---------------------------------------------------------------------------------------------

namespace fs = std::filesystem;

const std::string kCrafted = std::string(ZV_CRAFTED_PLUGIN_DIR) + "/";

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The process's log: named once, by the first test that needs it.
const fs::path& LogFile() {
  static const fs::path file = [] {
    fs::path f = fs::temp_directory_path() / ("zv_plugins_log_" + std::to_string(::getpid()) + ".log");
    fs::remove(f);
    VLoggerInit(f.string());
    return f;
  }();
  return file;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

std::vector<std::string> LibraryNames(const TVPlugInsManager& manager) {
  std::vector<std::string> names;
  for (TVPlugInsLibrary* library : manager.GetLibraries()) names.push_back(fs::path(library->GetFileName()).filename());
  return names;
}

// A plug-in folder holding the crafted libraries under their own names and a good one after
// them, and the place of a load marker beside it.
struct CraftedFolder {
  explicit CraftedFolder(std::initializer_list<const char*> crafted) {
    EXPECT_TRUE(Dir.isValid());
    Folder = fs::path(Dir.path().toStdString()) / "Plug-ins";
    fs::create_directories(Folder);
    for (const char* name : crafted) fs::copy_file(kCrafted + name, Folder / name);
    fs::copy_file(kFixture + "5_alpha.so", Folder / "z_alpha.so");
    Marker = fs::path(Dir.path().toStdString()) / "plugin-loading";
  }
  std::string Path() const { return Folder.string() + "/"; }
  QTemporaryDir Dir;
  fs::path Folder, Marker;
};

// A manager whose wait for each info entry the test decides, so that no result hangs on how
// soon a thread runs: the libraries named here get a short wait, which they never answer in;
// every other library is waited for without a limit (still on a thread of its own).
class TTestManager : public TPIManager {
 public:
  explicit TTestManager(const fs::path& marker, std::vector<std::string> unanswered = {})
      : Unanswered(std::move(unanswered)) {
    LoadMarkerFile = marker.string();
  }
  int InfoTimeout(const std::string& libraryFile) const override {
    for (const std::string& name : Unanswered)
      if (fs::path(libraryFile).filename() == name) return 200;
    return std::numeric_limits<int>::max();
  }
  std::vector<std::string> Unanswered;
};

// What a load came to: the library it told of as having ended the previous load ("-" for none),
// the libraries it loaded, and whether the marker could be written.
std::string Outcome(const TVPlugInsManager& manager) {
  std::string text = "told " +
                      (manager.GetPassedOver().empty() ? std::string("-")
                                                       : fs::path(manager.GetPassedOver()).filename().string()) +
                      "; loaded";
  for (const std::string& name : LibraryNames(manager)) text += " " + name;
  if (!manager.GetMarkerError().empty()) text += "; marker not written";
  return text;
}

// Runs a load in a child process, since the load may end it: "died" when it did, "hung" when it
// was still running after two minutes (the child's own alarm, which only turns a hang into a
// failure), else what the child handed back.
std::string InChild(const std::function<std::string()>& load) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(pipeFds[0]);
    ::alarm(120);
    const std::string result = load();
    for (size_t done = 0; done < result.size();) {
      const ssize_t n = ::write(pipeFds[1], result.data() + done, result.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string result;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    result.append(buf, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "hung";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "died";
  return result;
}

TEST(ManagerRefusals, EveryFileThatIsNotAPlugInGetsOneLogLine) {
  LogFile();
  TPIManager manager;
  manager.InfoTimeoutMs = std::numeric_limits<int>::max();
  manager.LoadPlugIns(kFixture);
  const std::string log = ReadText(LogFile());
  for (const char* line : {"0_notalib.so: not a loadable library", "1_badid.so: interface id 2, not 1",
                           "2_noinfo.so: not a plug-in: no GetVarnelPlugInsInfo",
                           "3_throws.so: GetVarnelPlugInsInfo failed", "4_huge.so: damaged info record"})
    EXPECT_EQ(Count(log, line), 1) << line << "\n" << log;
  for (const char* good : {"5_alpha.so", "6_empty.so", "7_beta.so", "8_missing.so", "9_folder.so"})
    EXPECT_EQ(Count(log, good), 0) << good;
}

TEST(ManagerRefusals, InfoEntryThatHangsIsPassedOverAndStaysNamedUntilLoadingEnds) {
  LogFile();
  CraftedFolder dir({"hang.so"});
  TTestManager manager(dir.Marker, {"hang.so"});
  // What the marker holds while the next library's items are made.
  std::vector<std::string> markers;
  manager.OnLoading = [&](TVPlugInsManager*, const std::string&) { markers.push_back(ReadText(dir.Marker)); };
  EXPECT_EQ(manager.LoadPlugIns(dir.Path()), 0);
  EXPECT_EQ(LibraryNames(manager), std::vector<std::string>{"z_alpha.so"});
  EXPECT_EQ(Count(ReadText(LogFile()), "hang.so: GetVarnelPlugInsInfo did not answer within 200 ms"), 1);
  EXPECT_TRUE(manager.GetPassedOver().empty());
  // Its thread may still run: a crash now is laid to it, the first library named.
  const std::string hang = (dir.Folder / "hang.so").string(), alpha = (dir.Folder / "z_alpha.so").string();
  ASSERT_FALSE(markers.empty());
  for (const std::string& marker : markers) {
    ASSERT_NE(marker.find(hang), std::string::npos) << marker;
    EXPECT_LT(marker.find(hang), marker.find(alpha)) << marker;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Marker))) << "loading is over and nothing is to be passed over";
}

TEST(ManagerRefusals, LibraryThatKilledTheLoadIsPassedOverUntilItsFileChanges) {
  LogFile();
  CraftedFolder dir({"crash.so"});
  const fs::path crash = dir.Folder / "crash.so";
  auto load = [&] {
    return InChild([&] {
      TTestManager manager(dir.Marker);
      manager.LoadPlugIns(dir.Path());
      return Outcome(manager);
    });
  };
  EXPECT_EQ(load(), "died");
  EXPECT_EQ(load(), "told crash.so; loaded z_alpha.so");
  EXPECT_EQ(load(), "told -; loaded z_alpha.so");
  EXPECT_EQ(load(), "told -; loaded z_alpha.so");
  // Touched, the library is tried again: it ends that load too, and the next load tells of it.
  fs::last_write_time(crash, fs::last_write_time(crash) - std::chrono::hours(1));
  EXPECT_EQ(load(), "died");
  EXPECT_EQ(load(), "told crash.so; loaded z_alpha.so");
  // Replaced by a library that works, it loads, and nothing is left to pass over.
  fs::remove(crash);
  fs::copy_file(kFixture + "6_empty.so", crash);
  EXPECT_EQ(load(), "told -; loaded crash.so z_alpha.so");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Marker)));
  const std::string log = ReadText(LogFile());
  EXPECT_EQ(Count(log, crash.string() + ": passed over, the previous start ended while loading it"), 2);
  EXPECT_EQ(Count(log, crash.string() + ": passed over, an earlier start ended while loading it"), 2);
  EXPECT_EQ(Count(log, crash.string() + ": changed since an earlier start ended while loading it: tried again"), 2);
}

TEST(ManagerRefusals, CrashFromTheThreadOfALibraryThatDidNotAnswerIsLaidToIt) {
  LogFile();
  CraftedFolder dir({"late.so"});
  const std::string late = (dir.Folder / "late.so").string();
  // late.so is passed over for not answering; while the next library loads, its info entry is let
  // go on, and kills the process.
  EXPECT_EQ(InChild([&]() -> std::string {
              TTestManager manager(dir.Marker, {"late.so"});
              manager.OnLoading = [&](TVPlugInsManager*, const std::string&) {
                void* module = dlopen(late.c_str(), RTLD_NOW | RTLD_NOLOAD);
                auto release = module ? reinterpret_cast<void (*)()>(dlsym(module, "TpLateRelease")) : nullptr;
                if (!release) {
                  const char text[] = "late.so is not loaded";
                  [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
                  ::_exit(0);
                }
                release();
                for (;;) ::pause();
              };
              manager.LoadPlugIns(dir.Path());
              return "the load ended: " + Outcome(manager);
            }),
            "died");
  // The next load lays it to late.so, not to the library that was loading when it happened.
  EXPECT_EQ(InChild([&] {
              TTestManager manager(dir.Marker, {"late.so"});
              manager.LoadPlugIns(dir.Path());
              return Outcome(manager);
            }),
            "told late.so; loaded z_alpha.so");
}

TEST(ManagerRefusals, MarkerThatIsNotARegularFileNeverStopsTheLoad) {
  LogFile();
  struct Case {
    const char* What;
    std::function<void(const fs::path& marker)> Make;
    const char* Logged;
    const char* Outcome;
  } cases[] = {
      {"folder", [](const fs::path& m) { fs::create_directory(m); }, "load marker is not a regular file: ignored",
       "told -; loaded z_alpha.so; marker not written"},
      {"fifo", [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); },
       "load marker is not a regular file: ignored", "told -; loaded z_alpha.so"},
      {"link", [](const fs::path& m) {
         std::ofstream(m.parent_path() / "victim") << (m.parent_path() / "Plug-ins" / "z_alpha.so").string();
         fs::create_symlink(m.parent_path() / "victim", m);
       },
       "load marker not read", "told -; loaded z_alpha.so"},
      {"damaged", [](const fs::path& m) { std::ofstream(m) << "loading twelve 3 /x\npassed\n"; },
       "load marker damaged", "told -; loaded z_alpha.so"},
      {"number past 64 bits", [](const fs::path& m) { std::ofstream(m) << "passed 9999999999999999999 0 /x.so\n"; },
       "load marker damaged", "told -; loaded z_alpha.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    CraftedFolder dir({});
    c.Make(dir.Marker);
    EXPECT_EQ(InChild([&] {
                TTestManager manager(dir.Marker);
                manager.LoadPlugIns(dir.Path());
                return Outcome(manager);
              }),
              c.Outcome);
    const std::string log = ReadText(LogFile());
    EXPECT_EQ(Count(log, dir.Marker.string() + ": " + c.Logged), 1);
    // However often it is tried, a marker that cannot be written is logged once.
    EXPECT_EQ(Count(log, dir.Marker.string() + ": load marker cannot be written"), c.What == std::string("folder"));
    if (c.What == std::string("folder")) {
      EXPECT_TRUE(fs::is_directory(dir.Marker));
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Marker))) << "removed, and not made again";
    }
    // The link was neither followed (z_alpha.so loaded) nor written through.
    if (c.What == std::string("link")) {
      EXPECT_EQ(ReadText(dir.Marker.parent_path() / "victim"), (dir.Folder / "z_alpha.so").string());
    }
  }
}

}  // namespace
