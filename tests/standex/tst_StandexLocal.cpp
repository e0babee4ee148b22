// The library's local import and export items and its index filter, loaded through the program's
// plug-in manager and driven through their dialogs, with callbacks standing in for the program.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "StandexTestUtil.h"

using namespace standex_test;

namespace {

// ---- import side ----

struct TImported {
  // The path the library passed for the item, used to identify which files reached the program.
  std::string Source;
  std::string FileName;
  // "(null)" when the library gave no base folder, so a missing base can still be compared as
  // text.
  std::string BaseDir;
};
// Each call of ImportCallback appends one entry, in call order; init empties it before every test.
std::vector<TImported> gImported;
// What ImportCallback answers for every recorded item; failedImportsAreNotCounted sets -1 to check
// that a failed item is not counted in the command's result.
std::intptr_t gImportAnswer = 0;

// Stands in for the program's import handler. Any path containing "bad.jpg" throws before anything
// is recorded, so the "one refused" row expects only the other two files both recorded and counted
// (result 2).
std::intptr_t ImportCallback(std::intptr_t p) {
  auto* data = reinterpret_cast<TQENZVPIImportData*>(p);
  const std::string source = data->Item.SourcePath;
  if (source.find("bad.jpg") != std::string::npos) throw std::runtime_error("无法打开分类！");
  // A null BaseDir is stored as "(null)" because a std::string cannot be built from a null
  // pointer.
  gImported.push_back({source, data->Item.FileName, data->BaseDir ? data->BaseDir : "(null)"});
  return gImportAnswer;
}

// A set, so comparisons do not depend on the order the library walks folders; duplicates collapse,
// which is why dropFolder also checks the count.
std::set<std::string> Sources() {
  std::set<std::string> s;
  for (const TImported& i : gImported) s.insert(i.Source);
  return s;
}

// Writes one byte so the file exists with content; a failed QVERIFY here returns from this helper
// only, and the calling test goes on.
void Touch(const QString& path) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// ---- export side ----

struct TExported {
  std::string TargetDir;
  // -1 when the form kept the stored bytes instead of choosing a new format.
  std::intptr_t FormatIndex;
  // Index of the photo being written, from 0; -1 for a call made outside the photo loop.
  std::intptr_t Current;
  // LastLine of gIndexFile at the moment of the call, or empty when no index file is watched.
  std::string LastIndexLine;  // the index file's last line when the photo was written
};
std::vector<TExported> gExported;
std::string gIndexFile;
// When set, ExportCallback runs the index filter on each photo, as the program would for a filter
// group holding it.
bool gFilterInGroup = false;
// When set, ExportCallback throws on the second photo (Current 1), so failureEndsCommand sees
// exactly two calls.
bool gThrowOnSecond = false;
// Every group handed to OnEditFilterGroup, in order.
std::vector<std::intptr_t> gFilterGroups;
// Names with '#', quotes, a space and brackets, to check percent-encoding, escaping and UBB
// bracket removal; photo n uses entry n-1.
const char* gNames[] = {"a#2 \"q\".jpg", "[b].jpg", "c d.jpg"};
const std::intptr_t gWidths[] = {640, 800, 1};
const std::intptr_t gHeights[] = {480, 600, 2};

// Photos are numbered 1 to 3 here (ExportCallback passes Current + 1); any other photo or property
// code gives 0.
std::intptr_t PropertyCallback(std::intptr_t photo, std::intptr_t code) {
  if (photo < 1 || photo > 3) return 0;
  switch (code) {
    case pipFileName: return reinterpret_cast<std::intptr_t>(gNames[photo - 1]);
    case pipWidth: return gWidths[photo - 1];
    case pipHeight: return gHeights[photo - 1];
    default: return 0;
  }
}

// Returns the last non-blank line, trimmed; "(none)" when the file cannot be opened and "" when it
// holds only blank lines.
std::string LastLine(const std::string& file) {
  QFile f(QString::fromStdString(file));
  if (!f.open(QIODevice::ReadOnly)) return "(none)";
  QList<QByteArray> lines = f.readAll().split('\n');
  while (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.pop_back();
  return lines.isEmpty() ? std::string() : lines.back().trimmed().toStdString();
}

// Runs the ExportIndex filter on a fresh 1x1 bitmap. Returns 1 when the filter hands back the same
// bitmap, else its result; the bitmap is freed only after that comparison.
std::intptr_t RunFilter(std::intptr_t photo) {
  TQENZVPIFilterData filter{};
  filter.Bitmap = VBitmapCreate(1, 1);
  filter.Photo = photo;
  filter.OnGetProperty = PropertyCallback;
  const std::intptr_t result = Item<IPlugInsFilter>("ExportIndex")->Apply(&filter);
  const bool same = result == filter.Bitmap;
  VBitmapFree(filter.Bitmap);
  return same ? 1 : result;
}

// Records the call before anything else, so LastIndexLine shows what the index held before the
// filter ran for this photo; exportHtmlWithIndexFilter expects the placeholder line there.
std::intptr_t ExportCallback(std::intptr_t p) {
  auto* data = reinterpret_cast<TQENZVPIExportData*>(p);
  gExported.push_back({data->TargetDir ? data->TargetDir : "(null)", data->FormatIndex, data->Current,
                       gIndexFile.empty() ? std::string() : LastLine(gIndexFile)});
  // A call with Current below 0 carries no photo, so it neither throws nor runs the filter.
  if (data->Current < 0) return 0;
  if (gThrowOnSecond && data->Current == 1) throw std::runtime_error("disk full");
  // Current 0 becomes photo 1, matching PropertyCallback's numbering.
  if (gFilterInGroup) RunFilter(data->Current + 1);
  return 0;
}

std::intptr_t FilterGroupCallback(std::intptr_t group) {
  gFilterGroups.push_back(group);
  return 0;
}

// Splits on "\r\n" and drops the single empty piece a final line break leaves; "(missing)" when
// the file cannot be opened, so an absent index fails comparisons visibly.
QStringList FileLines(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {"(missing)"};
  const QString text = QString::fromUtf8(f.readAll());
  QStringList lines = text.split(QStringLiteral("\r\n"));
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines;
}

// Accepts a file dialog with the path typed as its choice, as a user types a name (the dialog
// lists folders in the background, so a selection in its list may come and go).
void Choose(QFileDialog* fd, const QString& path) {
  fd->setDirectory(QFileInfo(path).absolutePath());
  if (auto* edit = fd->findChild<QLineEdit*>("fileNameEdit")) edit->setText(QFileInfo(path).fileName());
  // The choice is read before done(), and compared after it, so a failing QCOMPARE returns only
  // once the dialog is already closed.
  const QStringList chosen = fd->selectedFiles();
  static_cast<QDialog*>(fd)->done(QDialog::Accepted);
  QCOMPARE(chosen, QStringList{path});
}

// A dialog that should have closed itself is closed, so that the test fails instead of waiting.
void CloseIfOpen(QWidget* dlg) {
  // The check comes first so the test records the failure; the close that follows keeps the modal
  // loop from waiting forever.
  QVERIFY2(!dlg->isVisible(), "the dialog stayed open");
  if (dlg->isVisible()) static_cast<QDialog*>(dlg)->done(2);
}

// The fields of ExportPicDlg that FillExportForm sets; Html false selects UBB.
struct TExportForm {
  QString Path;
  bool Generate = false;
  bool Html = false;
  QString Prefix;
  int Format = -1;  // -1: keep the stored bytes
};

// Every field is set, so values remembered from an earlier export never leak into a case.
void FillExportForm(QWidget* w, const TExportForm& form) {
  w->findChild<QLineEdit*>("editPath")->setText(form.Path);
  w->findChild<QCheckBox*>("chkGenerate")->setChecked(form.Generate);
  w->findChild<QRadioButton*>(form.Html ? "rbHTML" : "rbUBB")->setChecked(true);
  w->findChild<QLineEdit*>("editURLPrefix")->setText(form.Prefix);
  if (form.Format >= 0) {
    w->findChild<QRadioButton*>("rbNewFormat")->setChecked(true);
    w->findChild<QComboBox*>("cbFormats")->setCurrentIndex(form.Format);
  } else {
    w->findChild<QRadioButton*>("rbRawFormat")->setChecked(true);
  }
}

}  // namespace

class TestStandexLocal : public QObject {
  Q_OBJECT

  QTemporaryDir FDir;
  QString FRoot;  // the picture folder
  // Parent window handed to the items' dialogs.
  QWidget FOwner;

  // A null drop makes the import item open ImportPicDlg instead of taking files from a drop.
  TQENZVPIImportData ImportRecord(TQENZVPIDropData* drop) {
    TQENZVPIImportData data{};
    data.Filter = Manager().GetOpenFilter().c_str();
    data.OnImportItem = ImportCallback;
    data.DropData = drop;
    return data;
  }

  // fileList holds "\r\n"-separated paths; the record is copied back after the command so a test
  // can see what the library left in it.
  std::intptr_t Drop(const std::string& fileList, TQENZVPIImportData* record = nullptr) {
    TQENZVPIDropData drop{"", "", "", fileList.c_str(), 0};
    TQENZVPIImportData data = ImportRecord(&drop);
    const std::intptr_t r = Item<IPlugInsImport>("LocFileImport")->Import(&FOwner, &data);
    if (record) *record = data;
    return r;
  }

  // Format list, FormatIndex -1, Current -1 and filter group 4711 mirror what the program passes;
  // 4711 is checked to come back through OnEditFilterGroup. OnModal is armed first because Export
  // blocks in the dialog.
  std::intptr_t Export(std::intptr_t count, const std::function<void(QWidget*)>& act) {
    TQENZVPIExportData data{};
    data.Formats = "JPEG文件格式\r\nBMP 格式文件\r\n";
    data.FormatIndex = -1;
    data.FilterGroup = 4711;
    data.ItemCount = count;
    data.Current = -1;
    data.OnExportItem = ExportCallback;
    data.OnEditFilterGroup = FilterGroupCallback;
    OnModal(Named("ExportPicDlg"), act);
    return Item<IPlugInsExport>("LocFileExport")->Export(&FOwner, &data);
  }

  // mkpath also succeeds when the folder already exists, so a name can be reused.
  QString Target(const QString& name) {
    const QString path = FDir.path() + "/" + name;
    QDir().mkpath(path);
    return path;
  }

 private slots:
  void initTestCase() {
    ConfigDir();
    QVERIFY(Library() != nullptr);
    // root: a.jpg, photo.jp, notes.txt, x/b.JPG, .thumbs/d.jpg, and loop -> root itself.
    FRoot = FDir.path() + "/Trip";
    QVERIFY(QDir().mkpath(FRoot + "/x"));
    QVERIFY(QDir().mkpath(FRoot + "/.thumbs"));
    // bad.jpg lies outside FRoot, so only a drop naming it by path ever reaches it.
    QVERIFY(QDir().mkpath(FDir.path() + "/bad"));
    for (const char* f : {"/a.jpg", "/photo.jp", "/notes.txt", "/x/b.JPG", "/.thumbs/d.jpg"}) Touch(FRoot + f);
    Touch(FDir.path() + "/bad/bad.jpg");
    // A link from inside the folder to the folder itself, so a walk that followed links would
    // never end.
    QCOMPARE(::symlink(FRoot.toUtf8().constData(), (FRoot + "/loop").toUtf8().constData()), 0);
  }

  // Runs before each test: resets every global and the stored settings, so one test's remembered
  // values cannot change the next dialog.
  void init() {
    gImported.clear();
    gImportAnswer = 0;
    gExported.clear();
    gIndexFile.clear();
    gFilterInGroup = false;
    gThrowOnSecond = false;
    gFilterGroups.clear();
    ClearSettings();
  }

  // A dropped folder: its picture files below it, by exact extension, hidden folders and the
  // link back to the folder left out; the folder's parent is the base; the dialog closes itself.
  void dropFolder() {
    TQENZVPIImportData record{};
    // 2 counts a.jpg and x/b.JPG; photo.jp, notes.txt, .thumbs/d.jpg and anything reached through
    // loop are left out.
    QCOMPARE(Drop(FRoot.toStdString() + "\r\n", &record), std::intptr_t(2));
    const std::string root = FRoot.toStdString();
    QCOMPARE(Sources(), (std::set<std::string>{root + "/a.jpg", root + "/x/b.JPG"}));
    QCOMPARE(gImported.size(), std::size_t(2));
    // The dropped folder's parent with a trailing '/', so Trip becomes a category below the
    // target.
    QCOMPARE(gImported[0].BaseDir, FDir.path().toStdString() + "/");
    const auto a = std::find_if(gImported.begin(), gImported.end(), [](auto& i) { return i.Source.ends_with("a.jpg"); });
    QCOMPARE(a->FileName, std::string("a.jpg"));
    // The record keeps no pointer into the library's texts after the command.
    QVERIFY(record.Item.SourcePath == nullptr);
  }

  // "%1" in each list is replaced by FRoot in dropCases.
  void dropCases_data() {
    QTest::addColumn<QString>("fileList");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("calls");
    QTest::newRow("only a text file") << "%1/notes.txt\r\n" << 0 << 0;
    QTest::newRow("no files") << "" << 0 << 0;
    // notes.txt is skipped and the folder x adds b.JPG, so two items.
    QTest::newRow("files and a folder") << "%1/a.jpg\r\n%1/notes.txt\r\n%1/x\r\n" << 2 << 2;
    QTest::newRow("missing path") << "%1/gone.jpg\r\n" << 0 << 0;
    // The program cannot place one file: the others still follow, and only those count.
    QTest::newRow("one refused") << "%1/a.jpg\r\n%1/../bad/bad.jpg\r\n%1/x/b.JPG" << 2 << 2;
  }

  void dropCases() {
    QFETCH(QString, fileList);
    QFETCH(int, result);
    QFETCH(int, calls);
    QCOMPARE(Drop(fileList.replace(QStringLiteral("%1"), FRoot).toStdString()), std::intptr_t(result));
    QCOMPARE(int(gImported.size()), calls);
  }

  void failedImportsAreNotCounted() {
    gImportAnswer = -1;
    // The one call happens, but its -1 answer leaves the result at 0.
    QCOMPARE(Drop(FRoot.toStdString() + "/a.jpg\r\n"), std::intptr_t(0));
    QCOMPARE(gImported.size(), std::size_t(1));
  }

  void dropWithoutFileList() {
    TQENZVPIDropData drop{"text", "", "", nullptr, 0};
    TQENZVPIImportData data = ImportRecord(&drop);
    // Goes through the raw entry; a drop with text but no file list imports nothing and returns 0.
    QCOMPARE(Entry("LocFileImport")(0, picImport, reinterpret_cast<std::intptr_t>(&data), 0), std::intptr_t(0));
    QVERIFY(gImported.empty());
  }

  // From the menu: a chosen folder is remembered (without its "/") and imported below the
  // target category as a sub-category.
  void importFolderFromMenu() {
    bool browsed = false;
    OnModal(Named("ImportPicDlg"), [&](QWidget* dlg) {
      // Armed inside the ImportPicDlg handler and before the click, because the click blocks in
      // the browser's own modal loop.
      OnModal(Named("FolderBrowser"), [&](QWidget* w) {
        auto* fd = static_cast<QFileDialog*>(w);
        Choose(fd, FRoot);
      }, &browsed);
      dlg->findChild<QPushButton*>("btnFromFolder")->click();
      // Runs after the click returns; the dialog should have closed itself once the import ran.
      CloseIfOpen(dlg);
    });
    TQENZVPIImportData data = ImportRecord(nullptr);
    QCOMPARE(Item<IPlugInsImport>("LocFileImport")->Import(&FOwner, &data), std::intptr_t(2));
    QVERIFY(browsed);
    QCOMPARE(gImported.size(), std::size_t(2));
    QCOMPARE(gImported[0].BaseDir, FDir.path().toStdString() + "/");
    TVRegistry reg;
    QVERIFY(reg.OpenKey(SubKey("VarnelLocalImport"), false));
    // Stored as FRoot, which has no trailing '/'.
    QCOMPARE(reg.ReadString("DefPath"), FRoot.toStdString());
  }

  // Picked files are imported whatever their extension, into the target category itself.
  void importFilesFromMenuAndClose() {
    OnModal(Named("ImportPicDlg"), [&](QWidget* dlg) {
      OnModal(Named("odFiles"), [&](QWidget* w) {
        auto* fd = static_cast<QFileDialog*>(w);
        Choose(fd, FRoot + "/notes.txt");
      });
      dlg->findChild<QPushButton*>("btnFromFiles")->click();
      CloseIfOpen(dlg);
    });
    TQENZVPIImportData data = ImportRecord(nullptr);
    QCOMPARE(Item<IPlugInsImport>("LocFileImport")->Import(&FOwner, &data), std::intptr_t(1));
    QCOMPARE(gImported.size(), std::size_t(1));
    QCOMPARE(gImported[0].Source, FRoot.toStdString() + "/notes.txt");
    // Picked files take their own folder as base, so they go into the target category itself.
    QCOMPARE(gImported[0].BaseDir, FRoot.toStdString() + "/");

    OnModal(Named("ImportPicDlg"), [](QWidget* dlg) { dlg->findChild<QPushButton*>("btnCancel")->click(); });
    // The same record is reused; Cancel imports nothing and gives 0.
    QCOMPARE(Item<IPlugInsImport>("LocFileImport")->Import(&FOwner, &data), std::intptr_t(0));
  }

  // HTML index with the index filter in the group: each line complete, names percent-encoded and
  // escaped, a "#2" inside a name left alone; the line is on disk before the photo is written.
  void exportHtmlWithIndexFilter() {
    const QString target = Target("html");
    gIndexFile = (target + "/index.htm").toStdString();
    gFilterInGroup = true;
    const std::intptr_t r = Export(3, [&](QWidget* w) {
      // Prefix with a space, '#' and '&' to check encoding; format index 1 of the two listed.
      FillExportForm(w, {target + "/", true, true, "http://h/p q/#x&", 1});
      w->findChild<QPushButton*>("Button3")->click();
    });
    QCOMPARE(r, std::intptr_t(1));
    QCOMPARE(gExported.size(), std::size_t(3));
    // Space becomes %20, '#' becomes %23 and '&' becomes &amp;.
    const std::string prefix = "http://h/p%20q/%23x&amp;";
    for (std::intptr_t i = 0; i < 3; ++i) {
      QCOMPARE(gExported[i].TargetDir, target.toStdString());
      QCOMPARE(gExported[i].FormatIndex, std::intptr_t(1));
      QCOMPARE(gExported[i].Current, i);
      // The library writes the line with placeholders before asking for the photo; the filter then
      // fills it in.
      QCOMPARE(gExported[i].LastIndexLine, "<img src=\"" + prefix + "#1\" width=#2 height=#3><BR>");
    }
    // The '#' inside "a#2" is encoded to %23 and not taken for the #2 placeholder.
    QCOMPARE(FileLines(target + "/index.htm"),
             (QStringList{QString::fromStdString("<img src=\"" + prefix + "a%232%20%22q%22.jpg\" width=640 height=480><BR>"),
                          QString::fromStdString("<img src=\"" + prefix + "%5Bb%5D.jpg\" width=800 height=600><BR>"),
                          QString::fromStdString("<img src=\"" + prefix + "c%20d.jpg\" width=1 height=2><BR>")}));
    TVRegistry reg;
    QVERIFY(reg.OpenKey(SubKey("VarnelLocalExport"), false));
    QCOMPARE(reg.ReadString("DefPath"), target.toStdString());
    QCOMPARE(reg.ReadInteger("Generate"), 1);
    // 2 is stored for the HTML choice.
    QCOMPARE(reg.ReadInteger("GenType"), 2);
    // The prefix is stored as typed, not encoded.
    QCOMPARE(reg.ReadString("GenURLPrefix"), std::string("http://h/p q/#x&"));

    // Outside an export run the filter touches no file.
    const QStringList before = FileLines(target + "/index.htm");
    // 1 means the filter handed the bitmap back unchanged.
    QCOMPARE(RunFilter(1), std::intptr_t(1));
    QCOMPARE(FileLines(target + "/index.htm"), before);
  }

  // UBB: brackets leave the address; two trailing separators keep one. Without the filter the
  // placeholders stay.
  void exportUbb() {
    const QString target = Target("ubb");
    gIndexFile = (target + "/index.ubb").toStdString();
    gFilterInGroup = true;
    QCOMPARE(Export(2, [&](QWidget* w) {
               // A path ending in "//" is passed on with one '/'; brackets are stripped from
               // "[u]rl/" and from "[b].jpg".
               FillExportForm(w, {target + "//", true, false, "[u]rl/", -1});
               w->findChild<QPushButton*>("Button3")->click();
             }),
             std::intptr_t(1));
    QCOMPARE(gExported[0].TargetDir, target.toStdString() + "/");
    QCOMPARE(gExported[0].FormatIndex, std::intptr_t(-1));
    QCOMPARE(FileLines(target + "/index.ubb"), (QStringList{"[IMG]url/a#2 \"q\".jpg[/IMG]", "[IMG]url/b.jpg[/IMG]"}));

    gFilterInGroup = false;
    gExported.clear();
    QCOMPARE(Export(2, [&](QWidget* w) {
               // The settings of the last export come back.
               QVERIFY(w->findChild<QCheckBox*>("chkGenerate")->isChecked());
               QCOMPARE(w->findChild<QLineEdit*>("editURLPrefix")->text(), QStringLiteral("[u]rl/"));
               QCOMPARE(w->findChild<QLineEdit*>("editPath")->text(), target + "/");
               FillExportForm(w, {target, true, false, "u/", -1});
               w->findChild<QPushButton*>("Button3")->click();
             }),
             std::intptr_t(1));
    // Without the filter no line is filled, so "#1" stays in both lines.
    QCOMPARE(FileLines(target + "/index.ubb"), (QStringList{"[IMG]u/#1[/IMG]", "[IMG]u/#1[/IMG]"}));
  }

  void exportOfNothingLeavesEmptyIndex() {
    const QString target = Target("none");
    QCOMPARE(Export(0, [&](QWidget* w) {
               FillExportForm(w, {target, true, true, "", -1});
               w->findChild<QPushButton*>("Button3")->click();
             }),
             std::intptr_t(1));
    QVERIFY(gExported.empty());
    // With no photos the index file is still created, empty.
    QCOMPARE(QFileInfo(target + "/index.htm").size(), qint64(0));
    QVERIFY(QFileInfo::exists(target + "/index.htm"));
  }

  // An empty or missing target is refused and the dialog stays; cancelling writes nothing.
  void missingTargetThenCancel() {
    for (const QString& path : {QString(), FDir.path() + "/nowhere"}) {
      int warnings = 0;
      const std::intptr_t r = Export(2, [&](QWidget* w) {
        FillExportForm(w, {path, true, false, "", -1});
        // Armed before the click because the warning box is modal and blocks inside it.
        OnModal(Named("TargetMissing"), [&](QWidget* box) {
          ++warnings;
          QCOMPARE(static_cast<QMessageBox*>(box)->text(), QStringLiteral("目标路径不存在！"));
          static_cast<QMessageBox*>(box)->accept();
        });
        w->findChild<QPushButton*>("Button3")->click();
        // The refused target keeps the dialog open; Button4 then cancels, giving 2.
        QVERIFY(w->isVisible());
        w->findChild<QPushButton*>("Button4")->click();
      });
      QCOMPARE(r, std::intptr_t(2));
      QCOMPARE(warnings, 1);
    }
    QVERIFY(gExported.empty());
    TVRegistry reg;
    // Passes when the key is absent or holds no DefPath, as neither case stored anything.
    QVERIFY(!reg.KeyExists(SubKey("VarnelLocalExport")) || !(reg.OpenKey(SubKey("VarnelLocalExport"), false) &&
                                                              reg.ValueExists("DefPath")));
  }

  // A failure of the program while photos are written ends the command with -1; what was written
  // stays, the settings are not stored.
  void failureEndsCommand() {
    const QString target = Target("fail");
    gThrowOnSecond = true;
    QCOMPARE(Export(3, [&](QWidget* w) {
               FillExportForm(w, {target, false, false, "", -1});
               w->findChild<QPushButton*>("Button3")->click();
             }),
             std::intptr_t(-1));
    // Calls for photos 0 and 1; the throw at 1 stops the loop before photo 2.
    QCOMPARE(gExported.size(), std::size_t(2));
    TVRegistry reg;
    QVERIFY(!reg.OpenKey(SubKey("VarnelLocalExport"), false) || !reg.ValueExists("DefPath"));
  }

  // Format settings and the filter group editor are the program's; stored values outside their
  // range change nothing.
  void formatSettingsAndFilterGroup() {
    {
      TVRegistry reg;
      QVERIFY(reg.OpenKey(SubKey("VarnelLocalExport"), true));
      // 3 is outside the stored range, so the form falls back to UBB.
      reg.WriteInteger("GenType", 3);
      reg.WriteInteger("Generate", 1);
      reg.Flush();
    }
    QCOMPARE(Export(1, [&](QWidget* w) {
               QVERIFY(w->findChild<QRadioButton*>("rbUBB")->isChecked());
               QVERIFY(w->findChild<QWidget*>("gbGenerate")->isEnabled());
               // The group editor button stays disabled until the filter group box is checked.
               QVERIFY(!w->findChild<QPushButton*>("btnFGConfig")->isEnabled());
               w->findChild<QCheckBox*>("chkFilterGroup")->setChecked(true);
               w->findChild<QPushButton*>("btnFGConfig")->click();
               w->findChild<QRadioButton*>("rbNewFormat")->setChecked(true);
               w->findChild<QComboBox*>("cbFormats")->setCurrentIndex(1);
               // The settings button makes an OnExportItem call with Current -1 and the chosen
               // format index 1.
               w->findChild<QPushButton*>("btnSettings")->click();
               w->findChild<QPushButton*>("Button4")->click();
             }),
             std::intptr_t(2));
    QCOMPARE(gFilterGroups, std::vector<std::intptr_t>{4711});
    QCOMPARE(gExported.size(), std::size_t(1));
    QCOMPARE(gExported[0].Current, std::intptr_t(-1));
    QCOMPARE(gExported[0].FormatIndex, std::intptr_t(1));
  }
};

int main(int argc, char** argv) {
  // Called before QApplication exists, so the settings folder is in place before anything else
  // runs.
  standex_test::ConfigDir();
  QApplication app(argc, argv);
  TestStandexLocal test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_StandexLocal.moc"
