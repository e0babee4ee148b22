// The main window's real flows: start-up and the start choice, the document commands with their
// questions, the recent files, file properties and the verify, and the close. Albums are made by
// the test; every question is answered by the scripted dialog service.
#include "AppTestEnv.h"
#include "MainFormAlbum.h"
#include "app/AlbumDocument.h"
#include "app/DlgService.h"
#include "app/FPropD.h"
#include "app/HintD.h"
#include "app/MainD.h"
#include "app/WelcomeD.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "store/ZVDataUConfig.h"
#include "tests/store/NearlyFullAlbum.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QProgressBar>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <functional>
#include <utime.h>
#include <memory>

namespace {

// An album on disk: a root category "相册" with photos whose chunks hold a few bytes each.
struct TAlbumContent {
  int goodPhotos = 0;
  bool damagedPhoto = false;   // one more photo whose stored bytes are then spoilt on disk
  bool photoWithoutChunk = false;
  bool lockedPhoto = false;    // one more photo below a locked root category
};

void MakeAlbum(const QString& path, const TAlbumContent& content = {}) {
  auto* index = new TQENZVIndex;
  TVDSFile file(new TVDSHeaderBase, index);
  file.NewFile(path.toStdString());
  file.Save();
  auto* root = new TQENZVFolder(index, nullptr);
  root->SetName("相册");
  index->Add(root);
  auto addPhoto = [&](TQENZVFolder* folder, bool withChunk) {
    auto* photo = new TQENZVPhoto(folder);
    photo->Title = "p";
    if (withChunk) {
      TVDSChunk c(64, nullptr, false);
      std::memset(c.Payload()->Memory(), 0x5a, 64);
      photo->SetChunkPos(file.AddChunk(c, 0));
    }
    index->Add(photo);
    return photo;
  };
  for (int i = 0; i < content.goodPhotos; ++i) addPhoto(root, true);
  std::uint32_t damaged = 0;
  if (content.damagedPhoto) damaged = addPhoto(root, true)->GetChunkPos();
  if (content.photoWithoutChunk) addPhoto(root, false);
  if (content.lockedPhoto) {
    auto* locked = new TQENZVFolder(index, nullptr);
    locked->SetName("私人");
    index->Add(locked);
    addPhoto(locked, true);
    SetFolderPassword(*locked, "", "pw");
  }
  file.Save();
  file.Clear();
  if (damaged) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    f.seek(damaged + 16 + 10);
    f.write("\xff\x00\xff", 3);
  }
}

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestMainFormFlows : public QObject, private album::TWindowTest {
  Q_OBJECT

  void Setting(const char* name, int value) {
    TVRegistry reg;
    reg.OpenKey(kZorvaleKey, true);
    reg.WriteInteger(name, value);
  }
  int StoredSetting(const char* name) {
    TVRegistry reg;
    reg.OpenKey(kZorvaleKey, true);
    return reg.ValueExists(name) ? reg.ReadInteger(name) : -12345;
  }
  void StoreRecent(const QStringList& files) {
    TVRegistry reg;
    reg.OpenKey(std::string(kZorvaleKey) + "\\RecentFiles", true);
    for (int i = 0; i < files.size(); ++i) reg.WriteString(std::to_string(i), files[i].toStdString());
  }
  QStringList StoredRecent() {
    TVRegistry reg;
    TVRegistryOrderedItems items;
    items.LoadFromRegistry(reg, std::string(kZorvaleKey) + "\\RecentFiles");
    QStringList out;
    for (const auto& e : items.Entries()) out << QString::fromStdString(e.Text);
    return out;
  }
  static QStringList Recent() {
    QStringList out;
    for (const auto& e : Config->RecentFiles->Entries()) out << QString::fromStdString(e.Text);
    return out;
  }

  // Answers the welcome window with a choice (and, for the recent choice, its first row).
  void Welcome(int choice) {
    Dlg->Handlers[QStringLiteral("WelcomeDlg")].push_back([choice](QDialog* d) {
      auto* w = static_cast<TWelcomeDlg*>(d);
      w->rgTypeButtons->button(choice)->click();
      w->Button1->click();
    });
  }
  void CancelWelcome() {
    Dlg->Handlers[QStringLiteral("WelcomeDlg")].push_back([](QDialog* d) { d->reject(); });
  }
  // Shows the window and lets the start choice run.
  void Start(TMainForm& f, const QStringList& args = {QStringLiteral("Zorvale")}) {
    f.CommandLine.clear();
    for (const QString& a : args) f.CommandLine << a.toUtf8();
    f.show();
    QTest::qWait(1);
    QCoreApplication::processEvents();
  }
  // Shows the window with album a open (opened from the open dialog at the start choice).
  void StartWith(TMainForm& f, const QString& album) {
    Welcome(2);
    Dlg->Files.push_back(album);
    Start(f);
    QCOMPARE(f.Document->FileName(), album);
  }

 private slots:
  void initTestCase() { Env.InitOnce(); }
  void init() { Begin(); }
  void cleanup() {
    Env.End();
    QVERIFY(!Config);
  }

  void firstStartWithoutLayoutAndCancelledChoice() {
    QRect place;
    {
      TMainForm f;
      CancelWelcome();
      Start(f);
      QVERIFY(f.Closed());
      // The window's own size; its own place (193, 120) runs past the right edge of the test's
      // 800 x 600 screen, so it is moved in.
      place = f.geometry();
      QCOMPARE(place.size(), QSize(696, 480));
      QVERIFY(place.x() < 193);
      QVERIFY(f.screen()->availableGeometry().contains(f.frameGeometry()));
      QVERIFY(f.actViewByDetail->isChecked());
    }
    // Cancelling ends the program, and the settings are still written.
    QCOMPARE(StoredSetting("WinL"), place.x());
    QCOMPARE(StoredSetting("WinW"), 696);
    QCOMPARE(StoredSetting("WinH"), 480);
    QCOMPARE(StoredSetting("WinMax"), 0);
    QCOMPARE(StoredSetting("MaxRecent"), 8);
  }

  void storedLayoutAndViewStyle() {
    const QList<QPair<int, const char*>> styles = {
        {0, "actViewByDetail"}, {1, "actViewByTn"}, {2, "actViewByIcon"}, {3, "actViewBySmall"}, {4, "actViewByList"}, {9, "actViewByList"}};
    for (const auto& [style, action] : styles) {
      Setting("WinL", 10);
      Setting("WinT", 20);
      Setting("WinW", 500);
      Setting("WinH", 300);
      Setting("ViewStyle", style);
      TMainForm f;
      CancelWelcome();
      Start(f);
      QCOMPARE(f.findChild<QAction*>(QLatin1String(action))->isChecked(), true);
      QCOMPARE(f.geometry(), QRect(10, 20, 500, 300));
    }
  }

  void closingMaximisedKeepsTheNormalRectangle() {
    Setting("WinL", 10);
    Setting("WinT", 20);
    Setting("WinW", 500);
    Setting("WinH", 300);
    const QString a = Path("a.zvf");
    MakeAlbum(a);
    {
      TMainForm f;
      StartWith(f, a);
      f.setWindowState(Qt::WindowMaximized);
      f.actFileExit->trigger();
      QVERIFY(f.Closed());
    }
    QCOMPARE(StoredSetting("WinMax"), 1);
    QCOMPARE(StoredSetting("WinW"), 500);
    QCOMPARE(StoredRecent(), QStringList{a});  // the album left at the close tops the list
  }

  void commandLineAlbum() {
    const QString a = Path("my album.zvf");
    MakeAlbum(a);
    TMainForm f;
    // Every argument after the program's name, joined with blanks, names the album.
    Start(f, {QStringLiteral("Zorvale"), Dir + QStringLiteral("/my"), QStringLiteral("album.zvf")});
    QCOMPARE(f.Document->FileName(), a);
    QCOMPARE(f.windowTitle(), QStringLiteral("QEN - Zorvale - ") + a);
    QCOMPARE(DlgService().AppTitle(), QStringLiteral("QEN - Zorvale - ") + a);
    QVERIFY(Dlg->Calls.empty());
    f.close();
  }

  void commandLineAlbumThatFailsToOpen() {
    const QString bad = Path("bad.zvf");
    {
      QFile f(bad);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("this is not an album at all");
    }
    const QByteArray before = Bytes(bad);
    TMainForm f;
    Dlg->Answers.push_back(QMessageBox::Ok);
    CancelWelcome();
    Start(f, {QStringLiteral("Zorvale"), bad});
    // The error is shown, then the start choice follows.
    QVERIFY(Dlg->Calls.size() >= 2);
    QCOMPARE(Dlg->Calls[0].Kind, TScriptedDlgService::TCall::Message);
    QVERIFY(!Dlg->Calls[0].Text.isEmpty());
    QCOMPARE(Dlg->Calls[1].Text, QStringLiteral("WelcomeDlg"));
    QVERIFY(f.Closed());
    QCOMPARE(Bytes(bad), before);  // nothing was written into it
  }

  void welcomeChoices() {
    const QString a = Path("a.zvf"), b = Path("b.zvf"), n = Path("new.zvf");
    MakeAlbum(a);
    MakeAlbum(b);
    // a is older: the welcome window's rows come newest first.
    const time_t old = time(nullptr) - 10 * 86400;
    utimbuf times{old, old};
    QCOMPARE(utime(QFile::encodeName(a).constData(), &times), 0);
    StoreRecent({a});
    {
      // "new", then the save dialog is cancelled: the welcome window comes back; "new" again.
      TMainForm f;
      Welcome(0);
      Dlg->Files.push_back(std::nullopt);
      Welcome(0);
      Dlg->Files.push_back(n);
      Start(f);
      QCOMPARE(f.Document->FileName(), n);
      QCOMPARE(QFileInfo(n).size(), 18);
      QCOMPARE(Dlg->Calls[1].Title, QStringLiteral("未命名.zvf"));  // the name proposed
      f.close();
    }
    QCOMPARE(StoredSetting("Welcome"), 0);
    QCOMPARE(StoredRecent(), (QStringList{n, a}));
    {
      // The recent choice opens the selected row.
      TMainForm f;
      Welcome(1);
      Start(f);
      QCOMPARE(f.Document->FileName(), n);
      f.close();
    }
    QCOMPARE(StoredSetting("Welcome"), 1);
    {
      // "another file" shows the open dialog.
      TMainForm f;
      Welcome(2);
      Dlg->Files.push_back(b);
      Start(f);
      QCOMPARE(f.Document->FileName(), b);
      f.close();
    }
    QCOMPARE(StoredRecent(), (QStringList{b, n, a}));
  }

  void captionMarksAModifiedAlbum() {
    const QString a = Path("a.zvf");
    MakeAlbum(a);
    TMainForm f;
    StartWith(f, a);
    QVERIFY(!f.windowTitle().endsWith('*'));
    auto* folder = new TQENZVFolder(static_cast<TQENZVIndex*>(f.Document->File()->Index()), nullptr);
    f.Document->File()->Index()->Add(folder);
    QVERIFY(f.windowTitle().endsWith('*'));
    QVERIFY(!DlgService().AppTitle().endsWith('*'));
    f.actFileSave->trigger();
    QCOMPARE(f.windowTitle(), QStringLiteral("QEN - Zorvale - ") + a);
    f.close();
  }

  void recentFilesOrderAndMaxRecent() {
    const QString a = Path("a.zvf"), b = Path("b.zvf"), c = Path("c.zvf");
    for (const auto& p : {a, b, c}) MakeAlbum(p);
    TMainForm f;
    StartWith(f, a);
    // Opening B while A is modified: A's save question comes first, A tops the list, B is not in it.
    f.Document->File()->Index()->Add(new TQENZVFolder(static_cast<TQENZVIndex*>(f.Document->File()->Index()), nullptr));
    const qsizetype before = Dlg->Calls.size();
    Dlg->Answers.push_back(QMessageBox::No);
    Dlg->Files.push_back(b);
    f.actFileOpen->trigger();
    QCOMPARE(Dlg->Calls[before].Text, QStringLiteral("文件已经被修改，是否保存？"));
    QCOMPARE(Dlg->Calls[before].Title, QStringLiteral("警告"));
    QCOMPARE(Dlg->Calls[before + 1].Kind, TScriptedDlgService::TCall::File);
    QCOMPARE(f.Document->FileName(), b);
    QCOMPARE(Recent(), QStringList{a});
    Dlg->Files.push_back(c);
    f.actFileOpen->trigger();
    QCOMPARE(Recent(), (QStringList{b, a}));
    QStringList captions;
    for (QAction* item : f.miFileRecent->actions())
      if (item->isVisible()) captions << item->text();
    QCOMPARE(captions, (QStringList{"(&0). " + b, "(&1). " + a}));
    // A recent-file item opens its entry.
    f.miFileRecent->actions()[2]->trigger();
    QCOMPARE(f.Document->FileName(), a);
    QCOMPARE(Recent(), (QStringList{c, b, a}));
    Config->MaxRecent = 1;
    f.RefreshRecentMenu();
    QCOMPARE(Recent(), QStringList{c});
    Config->MaxRecent = 0;
    f.RefreshRecentMenu();
    QVERIFY(Recent().isEmpty());
    QVERIFY(f.miFileRecentEmpty->isVisible());
    f.close();
  }

  void newAlbumOverwritesOnlyAfterTheQuestions() {
    const QString a = Path("a.zvf"), old = Path("未命名.zvf");
    MakeAlbum(a);
    MakeAlbum(old, {.goodPhotos = 2});
    TMainForm f;
    StartWith(f, a);
    f.Document->File()->Index()->Add(new TQENZVFolder(static_cast<TQENZVIndex*>(f.Document->File()->Index()), nullptr));
    const qsizetype before = Dlg->Calls.size();
    Dlg->Answers = {QMessageBox::No, QMessageBox::No};  // not saved; not overwritten
    Dlg->Files.push_back(old);
    f.actFileNew->trigger();
    QCOMPARE(Dlg->Calls[before].Text, QStringLiteral("文件已经被修改，是否保存？"));
    QCOMPARE(Dlg->Calls[before + 2].Text, QStringLiteral("文件已经存在，要覆盖吗？"));
    QCOMPARE(f.Document->FileName(), a);
    QVERIFY(QFileInfo(old).size() > 18);
    Dlg->Answers = {QMessageBox::No, QMessageBox::Yes};
    Dlg->Files.push_back(old);
    f.actFileNew->trigger();
    QCOMPARE(f.Document->FileName(), old);
    QCOMPARE(QFileInfo(old).size(), 18);
    f.close();
  }

  void saveAsRefusesTheOpenAlbumAndCopiesIntoAnother() {
    const QString a = Path("a.zvf"), b = Path("b.zvf");
    MakeAlbum(a, {.goodPhotos = 2});
    const QByteArray original = Bytes(a);
    TMainForm f;
    StartWith(f, a);
    // The open album under another spelling of its name is refused as well.
    for (const QString& same : {a, Dir + QStringLiteral("/./a.zvf")}) {
      const qsizetype before = Dlg->Calls.size();
      Dlg->Files.push_back(same);
      Dlg->Answers = {QMessageBox::Yes, QMessageBox::Ok};
      f.actFileSaveAs->trigger();
      QCOMPARE(Dlg->Calls[before + 1].Text, QStringLiteral("文件已经存在，是否要覆盖？"));
      QCOMPARE(Dlg->Calls[before + 2].Text, QStringLiteral("不可与当前文件同名！"));
      QCOMPARE(Dlg->Calls[before + 2].Title, QStringLiteral("错误"));
      QCOMPARE(Bytes(a), original);
      QCOMPARE(f.Document->FileName(), a);
    }
    // A copy that fails closes the progress window; the error is shown and the album stays open.
    const qsizetype before = Dlg->Calls.size();
    Dlg->Files.push_back(Dir + QStringLiteral("/no such folder/b.zvf"));
    Dlg->Answers.push_back(QMessageBox::Ok);
    f.actFileSaveAs->trigger();
    QCOMPARE(Dlg->Calls.size(), before + 3);  // save dialog, progress window, error
    QCOMPARE(Dlg->Calls[before + 1].Text, QStringLiteral("ProgressDlg"));
    QVERIFY(!Dlg->Calls.back().Text.isEmpty());
    QCOMPARE(f.Document->FileName(), a);

    Dlg->Files.push_back(b);
    f.actFileSaveAs->trigger();
    QCOMPARE(f.Document->FileName(), b);
    QCOMPARE(f.Document->File()->Index()->GetCount(), 3);
    QCOMPARE(Recent(), QStringList{a});
    f.close();
  }

  void saveAsFromAFileChangedElsewhereTellsHowManyPicturesAreLost() {
    const QString a = Path("a.zvf"), b = Path("b.zvf");
    MakeAlbum(a, {.goodPhotos = 3});
    TMainForm f;
    StartWith(f, a);
    // Another program cuts the open album's file behind its second chunk: the third picture and
    // the index are gone from it.
    const std::uint32_t third = static_cast<TQENZVPhoto*>(f.Document->Index()->Roots()[0]->Child(2))->GetChunkPos();
    QVERIFY(QFile::resize(a, third));
    const qsizetype before = Dlg->Calls.size();
    Dlg->Files.push_back(b);
    Dlg->Answers.push_back(QMessageBox::Ok);
    f.actFileSaveAs->trigger();
    QCOMPARE(Dlg->CountMessages(QStringLiteral("有 1 张照片的图片已无法读取，未能复制到新相册中。")), 1);
    const auto& warning = Dlg->Calls[before + 2];  // after the save dialog and the progress window
    QCOMPARE(warning.Title, QStringLiteral("警告"));
    QCOMPARE(warning.Icon, QMessageBox::Warning);
    // The copy, now open, has every photo; the one without its picture is there without data.
    QCOMPARE(f.Document->FileName(), b);
    QCOMPARE(f.Document->Index()->GetCount(), 4);
    QCOMPARE(static_cast<TQENZVPhoto*>(f.Document->Index()->Roots()[0]->Child(2))->GetChunkPos(), 0u);
    // A whole copy says nothing more.
    const std::size_t messages = Dlg->Calls.size();
    Dlg->Files.push_back(Path("c.zvf"));
    f.actFileSaveAs->trigger();
    for (std::size_t i = messages; i < Dlg->Calls.size(); ++i)
      QVERIFY(Dlg->Calls[i].Kind != TScriptedDlgService::TCall::Message);
    f.close();
  }

  // Another program has put another file in the open album's place; the album holds a change.
  // Save As copies what the program holds and opens the copy, without offering to save into the
  // replaced file first (a save there can only fail), whether a failed save has shown the
  // replacement already or not.
  void saveAsAfterTheFileWasReplacedOpensTheCopy_data() {
    QTest::addColumn<bool>("saveTriedFirst");
    QTest::newRow("replacement not noticed yet") << false;
    QTest::newRow("a save has failed on it") << true;
  }
  void saveAsAfterTheFileWasReplacedOpensTheCopy() {
    QFETCH(bool, saveTriedFirst);
    const QString a = Path("a.zvf"), b = Path("b.zvf"), other = Path("other.zvf");
    MakeAlbum(a, {.goodPhotos = 1});
    MakeAlbum(other, {.goodPhotos = 2});
    QFile::remove(b);  // left by the row before
    TMainForm f;
    StartWith(f, a);
    f.Document->File()->Index()->Add(new TQENZVFolder(static_cast<TQENZVIndex*>(f.Document->File()->Index()), nullptr));
    QVERIFY(QFile::copy(other, a + QStringLiteral(".new")));
    QVERIFY(std::rename(QFile::encodeName(a + QStringLiteral(".new")).constData(), QFile::encodeName(a).constData()) == 0);
    const QByteArray replacement = Bytes(a);
    if (saveTriedFirst) {
      Dlg->Answers.push_back(QMessageBox::Ok);
      f.actFileSave->trigger();
      QCOMPARE(Dlg->Calls.back().Text, QString::fromUtf8(VDSMsg::FileReplaced));
    }
    const qsizetype before = Dlg->Calls.size();
    Dlg->Files.push_back(b);
    f.actFileSaveAs->trigger();
    QCOMPARE(Dlg->Calls.size(), before + 2);  // the save dialog and the copy's progress window, nothing more
    QCOMPARE(Dlg->Calls[before + 1].Text, QStringLiteral("ProgressDlg"));
    QCOMPARE(f.Document->FileName(), b);
    QVERIFY(!f.Document->IsModified());
    QCOMPARE(f.tvCategory->topLevelItemCount(), 2);
    QCOMPARE(Bytes(a), replacement);
    QCOMPARE(Recent(), QStringList{a});
    f.close();
  }

  void failedSaveIsShown() {
    const QString a = Path("a.zvf");
    MakeAlbum(a);
    TMainForm f;
    StartWith(f, a);
    // The album's name now leads to a folder: the save cannot write it.
    QVERIFY(QFile::remove(a));
    QVERIFY(QDir().mkdir(a));
    f.Document->File()->Index()->Add(new TQENZVFolder(static_cast<TQENZVIndex*>(f.Document->File()->Index()), nullptr));
    const qsizetype before = Dlg->Calls.size();
    Dlg->Answers.push_back(QMessageBox::Ok);
    f.actFileSave->trigger();
    QCOMPARE(Dlg->Calls.size(), before + 1);
    QVERIFY(!Dlg->Calls.back().Text.isEmpty());
    QVERIFY(f.windowTitle().endsWith('*'));
    // The close still runs: the save question (No) and the settings.
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
    QVERIFY(f.Closed());
  }

  // Memory refused to a save or an open is told in the program's words; the albums on disk stay
  // as they were, and the unsaved changes stay in the window.
  void refusedMemoryIsToldInWords() {
    const QString a = Path("a.zvf"), b = Path("b.zvf");
    MakeAlbum(a, {.goodPhotos = 1});
    MakeAlbum(b, {.goodPhotos = 1});
    const QByteArray originalA = Bytes(a), originalB = Bytes(b);
    TMainForm f;
    StartWith(f, a);
    struct TRefuse {
      TRefuse() { SetIndexBlockMemoryHook([](std::int64_t) { return false; }); }
      ~TRefuse() { SetIndexBlockMemoryHook(nullptr); }
    };
    const QString told = QString::fromUtf8(VDSMsg::OutOfMemory);
    f.Document->File()->Index()->Add(new TQENZVFolder(static_cast<TQENZVIndex*>(f.Document->File()->Index()), nullptr));
    {
      TRefuse refuse;
      Dlg->Answers.push_back(QMessageBox::Ok);
      f.actFileSave->trigger();
    }
    QCOMPARE(Dlg->Calls.back().Text, told);
    QCOMPARE(Bytes(a), originalA);
    QVERIFY(f.windowTitle().endsWith('*'));
    f.actFileSave->trigger();
    QVERIFY(!f.windowTitle().endsWith('*'));
    {
      TRefuse refuse;
      Dlg->Files.push_back(b);
      Dlg->Answers.push_back(QMessageBox::Ok);
      CancelWelcome();
      f.actFileOpen->trigger();
    }
    QCOMPARE(Dlg->CountMessages(told), 2);
    QCOMPARE(Bytes(b), originalB);
  }

  // A read-only album whose changes the user wants saved: the error is shown and another file is
  // offered. Declined, the window (closing) or the album (opening another) stays as it was with
  // its changes; accepted, the copy holds the changes and the command goes on.
  void unsavableAlbumIsKeptAndOfferedUnderAnotherName() {
    const QString a = Path("a.zvf"), b = Path("b.zvf");
    MakeAlbum(a, {.goodPhotos = 1});
    QVERIFY(QFile::setPermissions(a, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const QByteArray original = Bytes(a);
    TMainForm f;
    StartWith(f, a);
    f.Document->File()->Index()->Add(new TQENZVFolder(static_cast<TQENZVIndex*>(f.Document->File()->Index()), nullptr));
    const QStringList questions = {QStringLiteral("文件已经被修改，是否保存？"), QStringLiteral("File is readonly!"),
                                   QStringLiteral("相册没有保存。是否另存为其他文件？")};
    const std::function<void()> commands[] = {[&] { f.close(); }, [&] { f.actFileOpen->trigger(); },
                                              [&] { f.actFileNew->trigger(); }};
    for (const auto& command : commands) {
      const qsizetype before = Dlg->Calls.size();
      Dlg->Answers = {QMessageBox::Yes, QMessageBox::Ok, QMessageBox::No};
      command();
      QCOMPARE(Dlg->Calls.size(), before + 3);  // no file dialog either
      for (int i = 0; i < 3; ++i) QCOMPARE(Dlg->Calls[before + i].Text, questions[i]);
      QVERIFY(!f.Closed() && Config);
      QCOMPARE(f.Document->FileName(), a);
      QVERIFY(f.Document->File()->Modified);
      QCOMPARE(f.tvCategory->topLevelItemCount(), 2);
      QCOMPARE(Bytes(a), original);
    }
    // Another file this time: the copy is made and opened, and the close goes on without asking
    // about the album left behind once more.
    const qsizetype before = Dlg->Calls.size();
    Dlg->Answers = {QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Yes};
    Dlg->Files.push_back(b);
    f.close();
    QVERIFY(f.Closed());
    QCOMPARE(Dlg->CountMessages(questions[0]), 4);
    QCOMPARE(Dlg->Calls.size(), before + 5);  // the three questions, the save dialog, the copy
    QCOMPARE(Bytes(a), original);
    TVDSFile copy(new TVDSHeaderBase, new TQENZVIndex);
    copy.Open(b.toStdString());
    QCOMPARE(copy.Index()->GetCount(), 3);
    QCOMPARE(StoredRecent(), (QStringList{b, a}));
  }

  void filePropertiesAndVerify() {
    const QString n = Path("n.zvf"), a = Path("a.zvf");
    MakeAlbum(a, {.goodPhotos = 2, .damagedPhoto = true, .photoWithoutChunk = true, .lockedPhoto = true});
    {
      TMainForm f;
      Welcome(0);
      Dlg->Files.push_back(n);
      Start(f);
      QStringList figures;
      Dlg->Handlers[QStringLiteral("FilePropDlg")].push_back([&](QDialog* d) {
        auto* p = static_cast<TFilePropDlg*>(d);
        figures = {p->editCategories->text(), p->editPhotos->text(), p->editFileSize->text(), p->editFreeSize->text()};
        d->accept();
      });
      f.actFileProp->trigger();
      QCOMPARE(figures, (QStringList{"0", "0", "18 字节", "0 字节"}));
      f.close();
    }
    const QByteArray before = Bytes(a);
    TMainForm f;
    StartWith(f, a);
    QList<QStringList> runs;
    int maximum = 0;
    // The tip comes before the first verify only: it is switched off there.
    Dlg->Handlers[QStringLiteral("HintDlg")].push_back([](QDialog* d) {
      static_cast<THintDlg*>(d)->chkDontShow->setChecked(true);
      d->accept();
    });
    Dlg->Handlers[QStringLiteral("FilePropDlg")].push_back([&](QDialog* d) {
      auto* p = static_cast<TFilePropDlg*>(d);
      for (int i = 0; i < 2; ++i) {
        p->Button2->click();
        maximum = p->pbCheck->maximum();
        runs << QStringList{p->editCategories->text(), p->editPhotos->text(), p->editBad->text(), p->editSkip->text(),
                            QString::number(p->pbCheck->value())};
      }
      d->accept();
    });
    Dlg->Answers = {QMessageBox::Ok, QMessageBox::Ok};
    f.actFileProp->trigger();
    // Two good photos, one spoilt chunk, one photo without a chunk, one below the locked root.
    const QStringList expected{"2", "5", "2", "1", "0"};
    QCOMPARE(runs, (QList<QStringList>{expected, expected}));
    QCOMPARE(maximum, 7);  // every item of the index, categories too
    QCOMPARE(Dlg->CountMessages(QStringLiteral("校验完成。")), 2);
    int tips = 0;
    for (const auto& c : Dlg->Calls) tips += c.Text == QStringLiteral("HintDlg");
    QCOMPARE(tips, 1);
    QCOMPARE(Config->ShowHint, 0x7fffffff & ~2);
    // The verify only reads.
    QVERIFY(!f.Document->File()->Modified);
    QCOMPARE(Bytes(a), before);

    // Once its category is unlocked, the photo below it is read and found good.
    TVDSIndexBase* index = f.Document->File()->Index();
    for (int i = 0; i < index->GetCount(); ++i)
      if (auto* folder = dynamic_cast<TQENZVFolder*>(index->GetItem(i)); folder && folder->Encrypted()) {
        std::uint8_t key[16];
        DeriveFolderKey("pw", key);
        folder->SetKey(key);
      }
    Dlg->Handlers[QStringLiteral("FilePropDlg")].push_back([&](QDialog* d) {
      auto* p = static_cast<TFilePropDlg*>(d);
      p->Button2->click();
      runs = {{p->editBad->text(), p->editSkip->text()}};
      d->accept();
    });
    Dlg->Answers = {QMessageBox::Ok};
    f.actFileProp->trigger();
    QCOMPARE(runs, (QList<QStringList>{{"2", "0"}}));
    if (f.Document->File()->Modified) Dlg->Answers.push_back(QMessageBox::No);
    f.close();
    QCOMPARE(Bytes(a), before);
  }

  // An album whose pictures lie past 2 GiB (behind free space, a hole of the file) and whose
  // index runs past 4 GiB: the properties give the file's own size, the verify finds every
  // picture good, and Save As (the window's 另存为) copies every picture.
  void propertiesVerifyAndSaveAsOfAnAlbumPast4GiB() {
    const QString a = Path("a.zvf"), b = Path("b.zvf");
    std::uint64_t dataEnd = 0, used = 0;
    {
      TNearlyFullAlbum crafted(false);
      TQENZVFolder* folder = crafted.Album.Folder("远");
      for (std::uint8_t i = 0; i < 3; ++i) crafted.Photo(folder, "p" + std::to_string(i), ::Bytes(2000, i));
      TMemoryStream index;
      crafted.Album.Index->SaveToStream(index);
      crafted.Write(a.toStdString(), -index.GetSize() / 2);
      QVERIFY(crafted.Start > 0x80000000ull);
      dataEnd = crafted.DataEnd;
      used = dataEnd - crafted.Start;
    }
    const auto size = static_cast<quint64>(QFileInfo(a).size());
    QVERIFY(size > 0xFFFFFFFFull);
    const QStringList good{"1", "3", "0", "0"};
    auto properties = [&](TMainForm& f, QStringList& figures, QStringList& verified) {
      Dlg->Handlers[QStringLiteral("HintDlg")].push_back([](QDialog* d) { d->accept(); });
      Dlg->Handlers[QStringLiteral("FilePropDlg")].push_back([&](QDialog* d) {
        auto* p = static_cast<TFilePropDlg*>(d);
        figures = {p->editFileSize->text(), p->editFreeSize->text()};
        p->Button2->click();
        verified = {p->editCategories->text(), p->editPhotos->text(), p->editBad->text(), p->editSkip->text()};
        d->accept();
      });
      Dlg->Answers.push_back(QMessageBox::Ok);
      f.actFileProp->trigger();
    };
    TMainForm f;
    StartWith(f, a);
    QStringList figures, verified;
    properties(f, figures, verified);
    QCOMPARE(figures, (QStringList{FormatByteCount(size), FormatByteCount(dataEnd - 12 - used)}));
    QCOMPARE(verified, good);

    Dlg->Files.push_back(b);
    const std::size_t messages = Dlg->Calls.size();
    f.actFileSaveAs->trigger();
    QCOMPARE(f.Document->FileName(), b);
    for (std::size_t i = messages; i < Dlg->Calls.size(); ++i)
      QVERIFY(Dlg->Calls[i].Kind != TScriptedDlgService::TCall::Message);
    properties(f, figures, verified);
    QCOMPARE(verified, good);
    QCOMPARE(figures.last(), FormatByteCount(0));  // the copy is packed
    TVDSIndexBase* index = f.Document->File()->Index();
    for (int i = 0; i < index->GetCount(); ++i)
      if (auto* p = dynamic_cast<TQENZVPhoto*>(index->GetItem(i))) {
        TVDSChunk c(0, nullptr, false);
        f.Document->File()->ReadChunk(p->GetChunkPos(), c);
        QCOMPARE(std::vector<std::uint8_t>(c.Payload()->Memory(), c.Payload()->Memory() + c.Payload()->GetSize()),
                 ::Bytes(2000, static_cast<std::uint8_t>(p->Title.back() - '0')));
      }
    f.close();
  }

  void closeRunsOnce() {
    const QString a = Path("a.zvf");
    MakeAlbum(a);
    TMainForm f;
    StartWith(f, a);
    // A close asked for while a modal window is up waits until it has gone.
    bool stillThere = false;
    Dlg->Handlers[QStringLiteral("FilePropDlg")].push_back([&](QDialog* d) {
      f.close();
      stillThere = !f.Closed() && f.Document->File() && Config;
      d->accept();
    });
    f.actFileProp->trigger();
    QVERIFY(stillThere);
    QTRY_VERIFY(f.Closed());
    f.close();
    f.FormCloseQuery();
    f.close();
    QVERIFY(!f.Document->File() && !Config);
    QCOMPARE(StoredRecent(), QStringList{a});
  }
};

QTEST_MAIN(TestMainFormFlows)
#include "tst_MainFormFlows.moc"
