// The category password window: its three layouts, the checks before the run, the run's
// failures and results, and no password left in the window once it has closed.
#include "AppTestEnv.h"
#include "app/DlgService.h"
#include "app/PassD.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "tests/store/NearlyFullAlbum.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// An album on disk with one root category holding photos with a few stored bytes and a note each.
struct TAlbum {
  // The album file lives in this directory and goes when the fixture goes.
  QTemporaryDir Dir;
  // Index is declared before File because File's initializer takes it, and members are built in
  // declaration order.
  TQENZVIndex* Index = new TQENZVIndex;
  TVDSFile File{new TVDSHeaderBase, Index};
  TQENZVFolder* Root = nullptr;

  // Creates and saves the album file, then adds the root category and photos; the second Save
  // writes the photos and notes to disk.
  explicit TAlbum(int photos) {
    File.NewFile(Path().toStdString());
    File.Save();
    Root = new TQENZVFolder(Index, nullptr);
    Root->SetName("相册");
    Index->Add(Root);
    for (int i = 0; i < photos; ++i) {
      auto* photo = new TQENZVPhoto(Root);
      TVDSChunk c(64, nullptr, false);
      // Each photo's bytes differ: photo i holds 0x5a + i, so photo 0 holds 0x5a, which
      // changeModeChangesOrRemovesThePassword reads back after removing the password.
      std::memset(c.Payload()->Memory(), 0x5a + i, 64);
      photo->SetChunkPos(File.AddChunk(c, 0));
      Index->Add(photo);
      SetThumbnail(*photo, "note", nullptr);  // what proves a password on unlocking
    }
    File.Save();
  }
  QString Path() const { return Dir.filePath("a.zvf"); }
  // Locked as after opening the album again: encrypted, no key held.
  void Lock(const std::string& password) {
    SetFolderPassword(*Root, "", password);
    Root->SetKey(nullptr);
  }
};

struct TRow {
  bool visible;
  int labelTop, editTop;
};

}  // namespace

// Each test builds an album, runs the password window through the scripted dialog service with a
// handler that acts while the window is up, and then checks the category, the messages shown and
// how many progress runs started.
class TestPassD : public QObject {
  Q_OBJECT
  TAppTestEnv Env;
  TScriptedDlgService*& Dlg = Env.Dlg;  // the running test's script

  // Runs the window for folder; each handler step gets the window while it is up.
  int Run(TQENZVFolder* folder, bool unlock, const std::function<void(TPasswordDlg*)>& steps) {
    auto dlg = std::make_unique<TPasswordDlg>();
    dlg->FFolder = folder;
    if (unlock)
      for (QWidget* w : {static_cast<QWidget*>(dlg->labNewPass), static_cast<QWidget*>(dlg->editNewPass),
                         static_cast<QWidget*>(dlg->labConfirm), static_cast<QWidget*>(dlg->editConfirm)})
        w->hide();
    // The handler takes steps by reference; this holds because ExecModal returns only after the
    // window has closed.
    Dlg->Handlers["PasswordDlg"].push_back([&](QDialog* d) { steps(static_cast<TPasswordDlg*>(d)); });
    const int result = DlgService().ExecModal(dlg.get());
    // QVERIFY cannot be used in a function returning int, so a password left in any edit is
    // recorded with QTest::qFail and the result is still returned.
    for (QLineEdit* e : {dlg->editPassword, dlg->editNewPass, dlg->editConfirm})
      if (!e->text().isEmpty()) QTest::qFail("a password stayed in the window", __FILE__, __LINE__);
    return result;
  }

  static void Type(TPasswordDlg* d, const QString& old, const QString& now, const QString& again) {
    d->editPassword->setText(old);
    d->editNewPass->setText(now);
    d->editConfirm->setText(again);
  }
  // Counts started runs: each password run shows one modal ProgressDlg, so 0 means the window
  // refused before changing anything.
  int Progresses() const {
    int n = 0;
    for (const auto& c : Dlg->Calls)
      if (c.Kind == TScriptedDlgService::TCall::Modal && c.Text == QLatin1String("ProgressDlg")) ++n;
    return n;
  }

 private slots:
  void initTestCase() { Env.InitOnce(); }
  void init() { Env.Begin(); }
  void cleanup() { Env.End(); }

  void layoutFollowsTheMode_data() {
    // Each row gives nine numbers, three per row: visible, label top, edit top. In set mode the
    // old-password row is hidden and the other two sit at 55 and 87; change mode shows all three
    // and moves them down 20.
    QTest::addColumn<int>("mode");  // 0 set, 1 change, 2 unlock
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QList<int>>("rows");  // visible, label top, edit top for each of the three rows
    QTest::newRow("set") << 0 << QStringLiteral("原密码：") << QList<int>{0, 35, 32, 1, 55, 52, 1, 87, 84};
    QTest::newRow("change") << 1 << QStringLiteral("原密码：") << QList<int>{1, 35, 32, 1, 75, 72, 1, 107, 104};
    QTest::newRow("unlock") << 2 << QStringLiteral("密  码：") << QList<int>{1, 75, 72, 0, 75, 72, 0, 107, 104};
  }
  void layoutFollowsTheMode() {
    QFETCH(int, mode);
    QFETCH(QString, caption);
    QFETCH(QList<int>, rows);
    TAlbum album(1);
    // Mode 1 needs a category that already has a password, and mode 2 needs one locked without a
    // key.
    if (mode == 1) SetFolderPassword(*album.Root, "", "pw");
    if (mode == 2) album.Lock("pw");
    Run(album.Root, mode == 2, [&](TPasswordDlg* d) {
      const QList<std::pair<QLabel*, QLineEdit*>> r{
          {d->labPassword, d->editPassword}, {d->labNewPass, d->editNewPass}, {d->labConfirm, d->editConfirm}};
      QList<int> got;
      // A row counts as visible only when both its label and its edit are shown.
      for (auto [l, e] : r) got << int(!e->isHidden() && !l->isHidden()) << l->y() << e->y();
      QCOMPARE(got, rows);
      QCOMPARE(d->labPassword->text(), caption);
      d->reject();
    });
    QCOMPARE(Progresses(), 0);  // a cancel tests and changes nothing
  }

  // A mismatched confirmation is refused with a message while the window stays up; the corrected
  // text then runs once and locks the category.
  void setModeChecksTheRepetitionThenLocks() {
    TAlbum album(2);
    const int r = Run(album.Root, false, [&](TPasswordDlg* d) {
      // The answer is queued before the click so the scripted message box can close on Ok.
      Dlg->Answers.push_back(QMessageBox::Ok);
      Type(d, {}, QStringLiteral("秘密"), QStringLiteral("秘密x"));
      d->Button1->click();
      QVERIFY(d->isVisible());
      QCOMPARE(Dlg->CountMessages(QStringLiteral("新密码不相同！")), 1);
      QVERIFY(!album.Root->Encrypted());
      QCOMPARE(Progresses(), 0);
      d->editConfirm->setText(QStringLiteral("秘密"));
      d->Button1->click();
    });
    QCOMPARE(r, int(QDialog::Accepted));
    QVERIFY(album.Root->Encrypted());
    QVERIFY(TestFolderPassword(*album.Root, "秘密"));
    QCOMPARE(Progresses(), 1);
  }

  // The old password is checked before any run: no progress appears and the category keeps "pw".
  void changeModeRefusesAWrongOldPasswordBeforeAnyRun() {
    TAlbum album(1);
    SetFolderPassword(*album.Root, "", "pw");
    Run(album.Root, false, [&](TPasswordDlg* d) {
      Dlg->Answers.push_back(QMessageBox::Ok);
      Type(d, QStringLiteral("nope"), QStringLiteral("x"), QStringLiteral("x"));
      d->Button1->click();
      QVERIFY(d->isVisible());
      QCOMPARE(Dlg->Calls.back().Text, QStringLiteral("原密码不正确！"));
      QCOMPARE(Dlg->Calls.back().Title, DlgService().AppTitle());
      d->reject();
    });
    QCOMPARE(Progresses(), 0);
    QVERIFY(TestFolderPassword(*album.Root, "pw"));
  }

  void changeModeChangesOrRemovesThePassword() {
    TAlbum album(2);
    SetFolderPassword(*album.Root, "", "pw");
    Run(album.Root, false, [&](TPasswordDlg* d) {
      Type(d, QStringLiteral("pw"), QStringLiteral("new"), QStringLiteral("new"));
      d->Button1->click();
    });
    QVERIFY(TestFolderPassword(*album.Root, "new"));
    // Empty new texts remove it; the photos are readable without a key.
    Run(album.Root, false, [&](TPasswordDlg* d) {
      Type(d, QStringLiteral("new"), {}, {});
      d->Button1->click();
    });
    QVERIFY(!album.Root->Encrypted());
    QVERIFY(!album.Root->Key());
    auto* photo = static_cast<TQENZVPhoto*>(album.Root->Children().front());
    TVDSChunk c(0, nullptr, false);
    album.File.ReadChunk(photo->GetChunkPos(), c);
    QCOMPARE(static_cast<const unsigned char*>(c.Payload()->Memory())[0], 0x5a);
  }

  void unlockReportsTheRunsMessageAndThenUnlocks() {
    TAlbum album(1);
    album.Lock("pw");
    const int r = Run(album.Root, true, [&](TPasswordDlg* d) {
      Dlg->Answers.push_back(QMessageBox::Ok);
      d->editPassword->setText(QStringLiteral("wrong"));
      d->Button1->click();
      QVERIFY(d->isVisible());
      QCOMPARE(Dlg->Calls.back().Text, QStringLiteral("错误的密码或文件已损坏！解密失败！"));
      QCOMPARE(Dlg->Calls.back().Title, QStringLiteral("错误"));
      QCOMPARE(Dlg->Calls.back().Icon, QMessageBox::Warning);
      QVERIFY(album.Root->Encrypted() && !album.Root->Key());
      d->editPassword->setText(QStringLiteral("pw"));
      d->Button1->click();
    });
    QCOMPARE(r, int(QDialog::Accepted));
    QCOMPARE(Progresses(), 2);  // the run itself tests an unlock password
    QVERIFY(album.Root->Encrypted() && album.Root->Key());
  }

  // A category marked encrypted but holding no photos has nothing to test a password against;
  // unlocking clears the mark and warns.
  void unlockingACategoryWithoutPhotosDropsItsPassword() {
    TAlbum album(0);
    album.Root->SetEncrypted(true);  // as read from an album whose photos have all been deleted
    Dlg->Answers.push_back(QMessageBox::Ok);
    const int r = Run(album.Root, true, [&](TPasswordDlg* d) {
      d->editPassword->setText(QStringLiteral("any"));
      d->Button1->click();
    });
    QCOMPARE(r, int(QDialog::Accepted));
    QCOMPARE(Dlg->CountMessages(QStringLiteral("此目录下没有照片，密码已经被取消！")), 1);
    QCOMPARE(Dlg->Calls.back().Title, QStringLiteral("警告"));
    QVERIFY(!album.Root->Encrypted());
  }

  void aFailedRunKeepsTheCategoryAsItWas() {
    // The reason, the model's or the store's, comes first, then the mode's text.
    TAlbum empty(0);
    Run(empty.Root, false, [&](TPasswordDlg* d) {
      Dlg->Answers.push_back(QMessageBox::Ok);
      Type(d, {}, QStringLiteral("pw"), QStringLiteral("pw"));
      d->Button1->click();
      QCOMPARE(Dlg->Calls.back().Text, QStringLiteral("没有照片，加密无效！加密失败！"));
      d->reject();
    });
    TAlbum album(2);
    // Chunk positions taken now show afterwards that no photo's chunk was written again.
    const auto before = album.Root->Children();
    std::vector<std::uint32_t> chunks;
    for (auto* n : before) chunks.push_back(static_cast<TQENZVPhoto*>(n)->GetChunkPos());
    // The album can no longer be written.
    QVERIFY(QFile::setPermissions(album.Path(), QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    Run(album.Root, false, [&](TPasswordDlg* d) {
      Dlg->Answers.push_back(QMessageBox::Ok);
      Type(d, {}, QStringLiteral("pw"), QStringLiteral("pw"));
      d->Button1->click();
      // The full text is the store's read-only message followed by the set mode's failure text.
      QCOMPARE(Dlg->Calls.back().Text, QString::fromUtf8(VDSMsg::FileReadOnly) + QStringLiteral("加密失败！"));
      QVERIFY(d->isVisible());
      d->reject();
    });
    QVERIFY(!album.Root->Encrypted());
    QVERIFY(!album.Root->Key());
    for (std::size_t i = 0; i < before.size(); ++i)
      QCOMPARE(static_cast<TQENZVPhoto*>(before[i])->GetChunkPos(), chunks[i]);
  }

  // An album whose chunks leave no room for more: setting, changing or removing a password would
  // write every photo's chunk again. The window says the album is full, and nothing changes.
  void aFullAlbumIsNamedAsTheReason_data() {
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("failure");
    QTest::newRow("set") << "Plain" << "pw" << "加密失败！";
    QTest::newRow("change") << "Locked" << "new" << "修改密码失败！";
    QTest::newRow("remove") << "Locked" << "" << "修改密码失败！";
  }
  void aFullAlbumIsNamedAsTheReason() {
    QFETCH(QString, category);
    QFETCH(QString, now);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    const std::string name = dir.filePath("full.zvf").toStdString();
    // The key derived from "pw" encrypts the Locked category's photo while the album is crafted.
    std::uint8_t key[16];
    DeriveFolderKey("pw", key);
    {
      TNearlyFullAlbum crafted;
      crafted.Photo(crafted.Album.Folder("Plain"), "p", std::vector<std::uint8_t>(500, 1));
      TQENZVFolder* locked = crafted.Album.Folder("Locked");
      locked->SetEncrypted(true);
      locked->SetKey(key);
      crafted.Photo(locked, "l", std::vector<std::uint8_t>(500, 2), key);
      crafted.Write(name, 0);
    }
    TVDSFile file(new TVDSHeaderBase, new TQENZVIndex);
    file.Open(name);
    TQENZVFolder* folder = nullptr;
    for (auto* r : static_cast<TQENZVIndex*>(file.Index())->Roots())
      if (auto* f = static_cast<TQENZVFolder*>(r); QString::fromStdString(f->Name()) == category) folder = f;
    QVERIFY(folder);
    // The reopened Locked category has no key until it is unlocked here; re-setting "pw" to "pw"
    // gives it the key.
    if (folder->Encrypted()) SetFolderPassword(*folder, "pw", "pw");  // unlocked in this run
    // The first photo's chunk position is taken so the test can show the failed run wrote nothing.
    const std::uint32_t chunk = static_cast<TQENZVPhoto*>(folder->Child(0))->GetChunkPos();
    const bool encrypted = folder->Encrypted();
    Run(folder, false, [&](TPasswordDlg* d) {
      Dlg->Answers.push_back(QMessageBox::Ok);
      // Only the Locked category needs its old password; an empty new text in the "remove" row
      // asks for removal.
      Type(d, encrypted ? QStringLiteral("pw") : QString(), now, now);
      d->Button1->click();
      QCOMPARE(Dlg->Calls.back().Text, QString::fromUtf8(VDSMsg::AlbumFull) + failure);
      QVERIFY(d->isVisible());
      d->reject();
    });
    QCOMPARE(folder->Encrypted(), encrypted);
    QCOMPARE(static_cast<TQENZVPhoto*>(folder->Child(0))->GetChunkPos(), chunk);
    // A plain category passes with the empty password, and a locked one still takes "pw", so the
    // password is as it was.
    QVERIFY(TestFolderPassword(*folder, encrypted ? "pw" : ""));
  }
};

QTEST_MAIN(TestPassD)
#include "tst_PassD.moc"
