// The main window's category tree: nodes and their images kept in step with the index, the
// password question for locked categories, the category commands and the Del key. Albums are
// made by the test; every question is answered by the scripted dialog service.
#include "MainFormAlbum.h"
#include "RealBoxes.h"
#include "app/AlbumDocument.h"
#include "app/BoxLayer.h"
#include "app/MainD.h"
#include "app/PassD.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include <functional>
#include <optional>

using namespace album;

namespace {

// Runs a function for every event that reaches any object of the application while it lives.
class TEventHook : public QObject {
 public:
  TEventHook(QObject* app, std::function<void(QObject*, QEvent*)> fn) : FApp(app), FFn(std::move(fn)) {
    app->installEventFilter(this);
  }
  ~TEventHook() override { FApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    FFn(watched, event);
    return false;
  }

 private:
  QObject* FApp;
  std::function<void(QObject*, QEvent*)> FFn;
};

}  // namespace

class TestMainFormTree : public QObject {
  Q_OBJECT
  TWindowTest W;
  TScriptedDlgService*& Dlg = W.Dlg;

  QString Path(const char* name) const { return W.Path(name); }

  // Answers the next password question: a password to unlock with, or a refusal (nullptr).
  void Password(const char* password, bool* asked = nullptr) {
    Dlg->Handlers[QStringLiteral("PasswordDlg")].push_back([password, asked](QDialog* d) {
      auto* p = static_cast<TPasswordDlg*>(d);
      if (asked) *asked = p->editNewPass->isHidden() && p->editConfirm->isHidden();  // the unlock dialog
      if (!password) {
        d->reject();
        return;
      }
      p->editPassword->setText(QString::fromUtf8(password));
      p->Button1->click();
    });
  }
  int Asked() const {
    int n = 0;
    for (const auto& c : Dlg->Calls) n += c.Kind == TScriptedDlgService::TCall::Modal && c.Text == "PasswordDlg";
    return n;
  }
  // Plain root 甲 with sub-category 乙, root 丙 with two photos, locked root 锁 with one photo and
  // sub-category 子.
  QString MakeMixed() {
    const QString a = Path("a.zvf");
    Make(a, [](TVDSFile& file, TQENZVIndex& index) {
      TQENZVFolder* jia = Folder(index, nullptr, "甲");
      Folder(index, jia, "乙");
      TQENZVFolder* bing = Folder(index, nullptr, "丙");
      Photo(file, index, bing, "一");
      Photo(file, index, bing, "二");
      TQENZVFolder* lock = Folder(index, nullptr, "锁");
      Photo(file, index, lock, "秘");
      Folder(index, lock, "子");
      SetFolderPassword(*lock, "", "pw");
    });
    return a;
  }
  // The last question asked (an empty one when none was).
  TScriptedDlgService::TCall Last() const { return Dlg->Calls.empty() ? TScriptedDlgService::TCall{} : Dlg->Calls.back(); }
  // Return in the label editor; the editor hands its text over once the key has been handled.
  static void Commit(QLineEdit* editor) {
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
  }
  // The main window on album, active so that keys reach it, with the focus in the tree.
  static bool StartForKeys(TMainForm& f, const QString& album) {
    Start(f, album);
    f.activateWindow();
    if (!QTest::qWaitForWindowActive(&f)) return false;
    f.tvCategory->setFocus();
    return true;
  }
  static QLineEdit* Editor(TMainForm& f) {
    for (QLineEdit* e : f.tvCategory->viewport()->findChildren<QLineEdit*>())
      if (e->isVisible()) return e;
    return nullptr;
  }

  // An album whose first category, "a", is locked (password "pw"); below it "b" holds two photos
  // and "c" none. With subCategory, "a" has the sub-category "a1".
  QString MakeLockedFirst(bool subCategory = false) {
    const QString a = Path("a.zvf");
    Make(a, [subCategory](TVDSFile& file, TQENZVIndex& index) {
      TQENZVFolder* locked = Folder(index, nullptr, "a");
      Photo(file, index, locked, "p0");
      if (subCategory) Folder(index, locked, "a1");
      SetFolderPassword(*locked, "", "pw");
      TQENZVFolder* b = Folder(index, nullptr, "b");
      Photo(file, index, b, "p1");
      Photo(file, index, b, "p2");
      Folder(index, nullptr, "c");
    });
    return a;
  }

 private slots:
  void initTestCase() { W.Env.InitOnce(); }
  void init() { W.Begin(); }
  void cleanup() { W.Env.End(); }

  void nodesAndImagesFollowTheIndex() {
    const QString a = MakeMixed();
    TMainForm f;
    Start(f, a);
    QCOMPARE(f.tvCategory->topLevelItemCount(), 3);
    QCOMPARE(Images(Node(f, "甲")), qMakePair(0, 1));
    QCOMPARE(Images(Node(f, "乙")), qMakePair(0, 1));
    QCOMPARE(Images(Node(f, "锁")), qMakePair(2, 3));
    QCOMPARE(Images(Node(f, "子")), qMakePair(0, 1));
    QCOMPARE(Node(f, "乙")->parent(), Node(f, "甲"));
    // Node and category point at each other.
    auto* jia = TMainForm::NodeFolder(Node(f, "甲"));
    QCOMPARE(QString::fromStdString(jia->Name()), QStringLiteral("甲"));
    QCOMPARE(jia->Data, static_cast<void*>(Node(f, "甲")));
    // No album selection yet: the category commands wait for one.
    QVERIFY(!f.actCatRen->isEnabled() && !f.actCatDel->isEnabled() && !f.actCatPass->isEnabled());
    QVERIFY(!f.actPhotoAdd->isEnabled() && !f.miCatImport->menuAction()->isEnabled());
    QCOMPARE(Panel(f, 0), QStringLiteral("共 0 张"));

    f.tvCategory->setCurrentItem(Node(f, "丙"));
    QCOMPARE(Panel(f, 0), QStringLiteral("共 2 张"));
    QVERIFY(f.actCatRen->isEnabled() && f.actCatDel->isEnabled() && f.actCatPass->isEnabled() && f.actPhotoAdd->isEnabled());
    QVERIFY(f.pmiCatExport->menuAction()->isEnabled());
    f.tvCategory->setCurrentItem(Node(f, "乙"));
    QVERIFY(!f.actCatPass->isEnabled());  // a sub-category has no password of its own
    QCOMPARE(Panel(f, 0), QStringLiteral("共 0 张"));

    // Categories added to and deleted from the index come and go in the tree.
    auto* index = static_cast<TQENZVIndex*>(f.Document->File()->Index());
    auto* added = new TQENZVFolder(index, jia);
    added->SetName("新");
    index->Add(added);
    QCOMPARE(Node(f, "新")->parent(), Node(f, "甲"));
    index->Delete(added);
    QVERIFY(!Node(f, "新"));
    // Deleting the selected category leaves the handlers in step with the tree.
    index->Delete(TMainForm::NodeFolder(Node(f, "乙")));
    QVERIFY(!Node(f, "乙"));
    QCOMPARE(f.SelectedFolder(), TMainForm::NodeFolder(f.SelectedNode()));
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
  }

  void selectingALockedCategoryAsks() {
    const QString a = MakeMixed();
    TMainForm f;
    Start(f, a);
    f.tvCategory->setCurrentItem(Node(f, "丙"));
    // Refused while another category is selected: nothing stays selected, the list empties.
    bool unlockMode = false;
    Password(nullptr, &unlockMode);
    f.tvCategory->setCurrentItem(Node(f, "锁"));
    QCOMPARE(Asked(), 1);
    QVERIFY(unlockMode);
    QVERIFY(f.tvCategory->selectedItems().isEmpty());
    QCOMPARE(Panel(f, 0), QStringLiteral("共 0 张"));
    QVERIFY(!f.actCatDel->isEnabled());
    QCOMPARE(f.DragStart, QPoint(-1, -1));  // the press that asked starts no drag

    // Refused while nothing is selected: the tree stops asking and undoes its own selections ...
    // (a later selection: within the one that was refused, the refused category is not asked for
    // again).
    QCoreApplication::processEvents();
    Password(nullptr);
    f.tvCategory->setCurrentItem(Node(f, "锁"));
    QCOMPARE(Asked(), 2);
    QVERIFY(f.tvCategory->selectedItems().isEmpty());
    f.tvCategory->setCurrentItem(Node(f, "丙"));
    QVERIFY(f.tvCategory->selectedItems().isEmpty());
    QCOMPARE(Panel(f, 0), QStringLiteral("共 0 张"));
    f.tvCategory->setCurrentItem(Node(f, "锁"));
    QCOMPARE(Asked(), 2);
    QVERIFY(f.tvCategory->selectedItems().isEmpty());

    // ... until a click, which selects the clicked category and asks again.
    Password("pw");
    const QPoint at = f.tvCategory->visualItemRect(Node(f, "锁")).center();
    QTest::mouseClick(f.tvCategory->viewport(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    QCOMPARE(Asked(), 3);
    QCOMPARE(f.SelectedNode(), Node(f, "锁"));
    QCOMPARE(Images(Node(f, "锁")), qMakePair(3, 3));
    QCOMPARE(Panel(f, 0), QStringLiteral("共 1 张"));
    QVERIFY(f.actCatPass->isEnabled());
    f.close();
  }

  void expandingALockedCategoryAsks() {
    const QString a = MakeMixed();
    TMainForm f;
    Start(f, a);
    Password(nullptr);
    Node(f, "锁")->setExpanded(true);
    QCOMPARE(Asked(), 1);
    QVERIFY(!Node(f, "锁")->isExpanded());
    QVERIFY(f.tvCategory->selectedItems().isEmpty());
    Password("pw");
    Node(f, "锁")->setExpanded(true);
    QCOMPARE(Asked(), 2);
    QVERIFY(Node(f, "锁")->isExpanded());
    QCOMPARE(Images(Node(f, "锁")), qMakePair(3, 3));
    // Unlocked: its sub-category is selected without asking.
    f.tvCategory->setCurrentItem(Node(f, "子"));
    QCOMPARE(Asked(), 2);
    QCOMPARE(f.SelectedNode(), Node(f, "子"));
    f.close();
  }

  // Category names and photo titles follow the user's locale's order, not character codes; a
  // renamed category moves to its place.
  void namesAndTitlesSortInTheLocalesOrder() {
    struct TCase {
      QLocale Locale;
      QStringList Names;
      QStringList Expected;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), {"Banana", "apple", "Cherry", "10", "9"},
         {"10", "9", "apple", "Banana", "Cherry"}},  // digits compare one by one
        {QLocale(QLocale::Chinese, QLocale::China), {"中", "安", "北"}, {"安", "北", "中"}},  // pinyin
    };
    const QLocale saved;
    for (const TCase& c : cases) {
      QLocale::setDefault(c.Locale);
      const QString a = Path("a.zvf");
      QFile::remove(a);
      Make(a, [&](TVDSFile& file, TQENZVIndex& index) {
        TQENZVFolder* first = nullptr;
        for (const QString& n : c.Names) {
          TQENZVFolder* folder = Folder(index, nullptr, n.toUtf8().constData());
          if (!first) first = folder;
        }
        for (const QString& n : c.Names) Photo(file, index, first, n.toUtf8().constData());
      });
      TMainForm f;
      Start(f, a);
      QStringList roots;
      for (int i = 0; i < f.tvCategory->topLevelItemCount(); ++i) roots << f.tvCategory->topLevelItem(i)->text(0);
      QCOMPARE(roots, c.Expected);
      f.tvCategory->setCurrentItem(Node(f, c.Names.first().toUtf8().constData()));
      QStringList titles;
      for (int r = 0; r < f.lvPhotos->Items()->rowCount(); ++r) titles << f.lvPhotos->Items()->item(r, 0)->text();
      QCOMPARE(titles, c.Expected);
      // The first category renamed to a name after every other goes last.
      QTreeWidgetItem* node = f.tvCategory->topLevelItem(0);
      f.tvCategory->setCurrentItem(node);
      f.actCatRen->trigger();
      QLineEdit* editor = Editor(f);
      QVERIFY(editor);
      editor->setText(QStringLiteral("左"));
      Commit(editor);
      QCOMPARE(f.tvCategory->indexOfTopLevelItem(node), c.Names.size() - 1);
      Dlg->Answers.push_back(QMessageBox::No);
      f.close();
    }
    QLocale::setDefault(saved);
  }

  void newRenameAndDeleteCategories() {
    const QString a = MakeMixed();
    const QByteArray saved = Bytes(a);
    TMainForm f;
    Start(f, a);
    // Nothing selected: a new root, its label open for editing.
    f.actCatNew->trigger();
    QTreeWidgetItem* made = Node(f, "新分类");
    QVERIFY(made && !made->parent());
    QLineEdit* editor = Editor(f);
    QVERIFY(editor);
    // A forbidden character: the message, and the old name comes back.
    editor->setText(QStringLiteral("相册/2"));
    Dlg->Answers.push_back(QMessageBox::Ok);
    Commit(editor);
    QCOMPARE(Last().Text, QStringLiteral("分类名中不可以使用下列字符：\\ / : * ? \" < > |"));
    QCOMPARE(Last().Title, QStringLiteral("错误"));
    QCOMPARE(Last().Icon, QMessageBox::Warning);
    QCOMPARE(made->text(0), QStringLiteral("新分类"));
    QCOMPARE(TMainForm::NodeFolder(made)->Name(), std::string("新分类"));

    // Rename: a name whose characters end in the bytes of "\" and "|" in the album's coding
    // passes, for the test is on characters.
    f.tvCategory->setCurrentItem(made);
    const qsizetype calls = Dlg->Calls.size();
    f.actCatRen->trigger();
    editor = Editor(f);
    QVERIFY(editor);
    editor->setText(QStringLiteral("億乗亅"));
    Commit(editor);
    QCOMPARE(Dlg->Calls.size(), calls);
    QCOMPARE(TMainForm::NodeFolder(made)->Name(), std::string("億乗亅"));
    QVERIFY(TMainForm::ContainsAnyChar(QStringLiteral("a|b"), QStringLiteral("\\/:*?\"<>|")));
    QVERIFY(!TMainForm::ContainsAnyChar(QStringLiteral("億乗亅"), QStringLiteral("\\/:*?\"<>|")));

    // New below the selected category: the parent opens.
    f.tvCategory->setCurrentItem(Node(f, "丙"));
    f.actCatNew->trigger();
    QTreeWidgetItem* child = Node(f, "新分类");
    QVERIFY(child);
    QCOMPARE(child->parent(), Node(f, "丙"));
    QVERIFY(Node(f, "丙")->isExpanded());
    QVERIFY(Editor(f));
    QTest::keyClick(Editor(f), Qt::Key_Escape);
    QCoreApplication::processEvents();
    QCOMPARE(f.SelectedNode(), child);  // the new category is selected, named or not

    // Delete asks first, and only then refuses a category that still holds something.
    f.tvCategory->setCurrentItem(Node(f, "丙"));
    Dlg->Answers.push_back(QMessageBox::No);
    f.actCatDel->trigger();
    QCOMPARE(Last().Text, QStringLiteral("你确定要删除此分类吗？"));
    QCOMPARE(Last().Buttons, QMessageBox::Yes | QMessageBox::No);
    Dlg->Answers = {QMessageBox::Yes, QMessageBox::Ok};
    f.actCatDel->trigger();
    QCOMPARE(Last().Text, QStringLiteral("此分类下还有子分类或照片，请先删除其所有子分类及照片再删除此分类！"));
    QCOMPARE(Last().Icon, QMessageBox::NoIcon);
    QVERIFY(Node(f, "丙"));
    f.tvCategory->setCurrentItem(child);
    Dlg->Answers.push_back(QMessageBox::Yes);
    f.actCatDel->trigger();
    QVERIFY(!Node(f, "新分类"));
    QCOMPARE(f.Document->File()->Index()->GetCount(), 9);

    // Nothing was saved: declining to save leaves the album as it was.
    QVERIFY(f.windowTitle().endsWith('*'));
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
    QCOMPARE(Bytes(a), saved);
  }

  // Real keys as the user types them: a new album (Ctrl+N), a new category from the menu
  // (Alt+C, N) named with Enter, and Ins opens the add-photos dialog for it at once. One named
  // below a sibling whose name it then sorts before stays selected as the tree re-sorts, and the
  // photos added go into it.
  void aNewCategoryStaysSelectedOnceNamed() {
    Make(Path("a.zvf"), [](TVDSFile&, TQENZVIndex&) {});
    TMainForm f;
    Start(f, Path("a.zvf"));
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    Dlg->Files.push_back(Path("new.zvf"));
    QTest::keyClick(&f, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(f.Document->FileName(), Path("new.zvf"));
    QVERIFY(!f.actPhotoAdd->isEnabled());
    // 分类(&C), 新增(&N); the editor of the new category's name.
    auto newFromMenu = [&]() -> QLineEdit* {
      QTest::keyClick(&f, Qt::Key_C, Qt::AltModifier);
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return nullptr;
      QTest::keyClick(menu, Qt::Key_N);
      // The offscreen platform makes a menu that pops up the active window and leaves it so.
      f.activateWindow();
      return QTest::qWaitForWindowActive(&f) ? Editor(f) : nullptr;
    };
    // Names a new category and returns its node.
    auto named = [&](const char* name) -> QTreeWidgetItem* {
      QLineEdit* editor = newFromMenu();
      if (!editor) return nullptr;
      QTest::keyClicks(editor, QString::fromLatin1(name));
      Commit(editor);
      return Node(f, name);
    };
    auto isCurrent = [&](QTreeWidgetItem* node) {
      QCOMPARE(f.tvCategory->selectedItems(), QList<QTreeWidgetItem*>{node});
      QCOMPARE(f.tvCategory->currentItem(), node);
      QCOMPARE(f.Document->Category(), TMainForm::NodeFolder(node));
      QVERIFY(f.actPhotoAdd->isEnabled() && f.actCatRen->isEnabled() && f.actCatDel->isEnabled());
    };

    QTreeWidgetItem* b = named("b");
    QVERIFY(b && !b->parent());
    isCurrent(b);
    QVERIFY(f.actCatPass->isEnabled());
    const qsizetype calls = Dlg->Calls.size();
    Dlg->Files.push_back(std::nullopt);  // the add-photos dialog, cancelled
    QTest::keyClick(f.tvCategory, Qt::Key_Insert);
    QCOMPARE(Dlg->Calls.size(), calls + 1);
    QCOMPARE(Last().Kind, TScriptedDlgService::TCall::File);

    // Below b: "m", then one that goes before it once named.
    QTreeWidgetItem* m = named("m");
    QVERIFY(m && m->parent() == b);
    isCurrent(m);
    QVERIFY(!f.actCatPass->isEnabled());
    QTest::keyClick(f.tvCategory, Qt::Key_Up);
    isCurrent(b);
    QLineEdit* editor = newFromMenu();
    QVERIFY(editor);
    QTreeWidgetItem* made = Node(f, "新分类");
    QVERIFY(made && made->parent() == b);
    isCurrent(made);
    QCOMPARE(b->indexOfChild(made), 1);
    QTest::keyClicks(editor, QStringLiteral("a"));
    Commit(editor);
    QCOMPARE(made->text(0), QStringLiteral("a"));
    QCOMPARE(b->indexOfChild(made), 0);
    isCurrent(made);
    Dlg->Files.push_back(Bmp(Path("p.bmp")));
    QTest::keyClick(f.tvCategory, Qt::Key_Insert);
    QCOMPARE(f.lvPhotos->Items()->rowCount(), 1);
    QCOMPARE(TMainForm::ItemPhoto(f.lvPhotos->Items()->item(0, 0))->GetFolder(), TMainForm::NodeFolder(made));
    QVERIFY(TMainForm::NodeFolder(m)->Children().empty());
    f.close();
  }

  void passwordCommandSavesAndSetsTheImages() {
    const QString a = MakeMixed();
    TMainForm f;
    Start(f, a);
    f.tvCategory->setCurrentItem(Node(f, "丙"));
    Dlg->Handlers[QStringLiteral("HintDlg")].push_back([](QDialog* d) { d->accept(); });
    QWindow* standsWith = nullptr;  // the window the box is a window of, for the window manager
    Dlg->Handlers[QStringLiteral("PasswordDlg")].push_back([&standsWith](QDialog* d) {
      auto* p = static_cast<TPasswordDlg*>(d);
      standsWith = d->parentWidget() || !d->windowHandle() ? nullptr : d->windowHandle()->transientParent();
      QVERIFY(!p->editNewPass->isHidden());  // the set mode
      p->editNewPass->setText("x");
      p->editConfirm->setText("x");
      p->Button1->click();
    });
    f.actCatPass->trigger();
    QCOMPARE(standsWith, f.windowHandle());
    QCOMPARE(Images(Node(f, "丙")), qMakePair(3, 3));
    QVERIFY(!f.windowTitle().endsWith('*'));
    // Cancelled: still saved, and the image follows the category's state.
    f.Document->File()->Index()->Add(new TQENZVFolder(static_cast<TQENZVIndex*>(f.Document->File()->Index()), nullptr));
    Dlg->Handlers[QStringLiteral("HintDlg")].push_back([](QDialog* d) { d->accept(); });
    Password(nullptr);
    f.actCatPass->trigger();
    QVERIFY(!f.windowTitle().endsWith('*'));
    QCOMPARE(Images(Node(f, "丙")), qMakePair(3, 3));
    f.close();
    TVDSFile check(new TVDSHeaderBase, new TQENZVIndex);
    check.Open(a.toStdString());
    QCOMPARE(check.Index()->GetCount(), 9);
  }

  // The tip before the password dialog, closed by the window manager (a taskbar's close) while
  // the user types in another program: the password dialog that follows comes without taking the
  // keyboard, which stays with that program; its window takes the keyboard once it is on the
  // screen, when the user comes back and clicks it. The tip closed in the program (Enter): the
  // dialog takes the keyboard as it comes.
  void thePasswordDialogAfterATipClosedFromOutsideLeavesTheKeyboard_data() {
    QTest::addColumn<bool>("outside");
    QTest::newRow("tip closed from outside while another program has the keyboard") << true;
    QTest::newRow("tip closed with Enter") << false;
  }
  void thePasswordDialogAfterATipClosedFromOutsideLeavesTheKeyboard() {
    QFETCH(bool, outside);
    TBoxLayer layer;
    TMainForm f;
    QVERIFY(StartForKeys(f, MakeMixed()));
    f.tvCategory->setCurrentItem(Node(f, "丙"));
    Dlg->Handlers[QStringLiteral("HintDlg")].push_back([outside](QDialog* d) {
      if (!outside) {
        QTest::keyClick(d, Qt::Key_Return);
        return;
      }
      QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(nullptr);
      QVERIFY(QGuiApplication::applicationState() == Qt::ApplicationInactive);
      QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(d->windowHandle());
    });
    // What the password dialog's window tells the window manager as it comes on the screen, and
    // once it is up.
    std::optional<bool> takesKeysAsMapped;
    bool takesKeysOnceUp = false;
    TEventHook mapped(qApp, [&](QObject* o, QEvent* e) {
      if (e->type() != QEvent::Show || o->objectName() != QLatin1String("PasswordDlg")) return;
      // The other program has kept the keyboard since the tip went (the platform of the tests
      // hands it to a window of the program's as the tip goes). This hook sees the event before
      // the program's box layer.
      if (outside)
        QWindowSystemInterface::handleApplicationStateChanged<QWindowSystemInterface::SynchronousDelivery>(
            Qt::ApplicationInactive);
      QWindow* w = static_cast<QWidget*>(o)->windowHandle();
      QObject::connect(w, &QWindow::visibleChanged, w, [&, w](bool visible) {
        if (visible && !takesKeysAsMapped)
          takesKeysAsMapped = !w->flags().testFlag(Qt::WindowDoesNotAcceptFocus) &&
                              !w->property("_q_showWithoutActivating").toBool();
      });
    });
    Dlg->Handlers[QStringLiteral("PasswordDlg")].push_back([&](QDialog* d) {
      QWindow* w = d->windowHandle();
      auto takesKeys = [w] {
        return !w->flags().testFlag(Qt::WindowDoesNotAcceptFocus) && !w->property("_q_showWithoutActivating").toBool();
      };
      QTRY_VERIFY_WITH_TIMEOUT(takesKeys(), 60000);
      takesKeysOnceUp = true;
      d->reject();
    });
    f.actCatPass->trigger();
    QVERIFY(Dlg->Handlers[QStringLiteral("PasswordDlg")].empty());
    QVERIFY(takesKeysAsMapped.has_value());
    QCOMPARE(*takesKeysAsMapped, !outside);
    QVERIFY(takesKeysOnceUp);
    f.close();
  }

  // The password set with keys: the command from the menu, the tip and the dialog with Enter. The
  // window manager's activation and deactivation reach the program in any order around the end of
  // the dialog and of the progress window that rewrites the album: the next keys, Alt+C and P, go
  // to the main window's menu, and the focus is back on the tree. When the user has gone to
  // another program while the album is rewritten, the end of the progress window takes nothing
  // from it; once the user is back, the keys reach the menu as well.
  void keysReachTheMenuAfterThePasswordDialog_data() {
    QTest::addColumn<int>("order");
    QTest::newRow("activation taken by the progress window, which is deactivated as it goes") << 0;
    QTest::newRow("no activation after the windows have gone") << 1;
    QTest::newRow("deactivation and activation after the windows have gone") << 2;
    QTest::newRow("another program takes the keyboard while the album is rewritten") << 3;
  }
  void keysReachTheMenuAfterThePasswordDialog() {
    QFETCH(int, order);
    TBoxLayer layer;  // the program's box layer, as the program entry keeps it
    TMainForm f;
    Start(f, MakeMixed());
    f.tvCategory->setCurrentItem(Node(f, "丙"));
    f.tvCategory->setFocus();
    QTRY_COMPARE(QApplication::activeWindow(), &f);

    // What the window manager does around the progress window (installed after the layer, it sees
    // each event first).
    struct TWm : QObject {
      int Order = 0;
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched->objectName() != QLatin1String("ProgressDlg")) return false;
        if (Order == 3 && event->type() == QEvent::Hide) {
          // Another program took the keyboard while the album was rewritten: Qt is told so, as its
          // X plug-in tells it, once the work lets events through.
          QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(nullptr);
          return false;
        }
        if (Order != 0) return false;
        if (event->type() == QEvent::Show) {
          // The main window's activation came while the box stood in the way: the box has it.
          QApplication::setActiveWindow(static_cast<QWidget*>(watched));
        } else if (event->type() == QEvent::Hide) {
          QApplication::setActiveWindow(nullptr);  // the box loses it as it goes
        }
        return false;
      }
    } wm;
    wm.Order = order;
    qApp->installEventFilter(&wm);

    // A real key to the window that the system says has the keyboard, as a user presses it.
    auto key = [](Qt::Key k, Qt::KeyboardModifiers mods = {}) {
      QWindow* target = QGuiApplication::focusWindow();
      QVERIFY(target);
      QTest::keyClick(target, k, mods);
    };
    auto catMenu = [] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      return menu && menu->title() == QStringLiteral("分类(&C)");
    };
    int hints = 0;
    auto tip = [this, &hints] {
      Dlg->Handlers[QStringLiteral("HintDlg")].push_back([&hints](QDialog* d) {
        ++hints;
        QTest::keyClick(d, Qt::Key_Return);
      });
    };
    tip();
    Dlg->Handlers[QStringLiteral("PasswordDlg")].push_back([](QDialog* d) {
      auto* p = static_cast<TPasswordDlg*>(d);
      QTest::keyClicks(p->editNewPass, QStringLiteral("x"));
      QTest::keyClick(p->editNewPass, Qt::Key_Tab);
      QTest::keyClicks(p->editConfirm, QStringLiteral("x"));
      QTest::keyClick(p->editConfirm, Qt::Key_Return);
    });
    key(Qt::Key_C, Qt::AltModifier);
    QVERIFY(catMenu());
    key(Qt::Key_P);
    QCOMPARE(hints, 1);
    QCOMPARE(Images(Node(f, "丙")), qMakePair(3, 3));  // the password was set
    qApp->removeEventFilter(&wm);
    if (order == 2) {
      // The window manager's word comes only now: the closed box's deactivation, then the main
      // window's activation.
      QApplication::setActiveWindow(nullptr);
      f.windowHandle()->requestActivate();
    }
    QCoreApplication::processEvents();
    if (order == 3) {
      QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationInactive);
      QCOMPARE(QGuiApplication::focusWindow(), nullptr);  // no activation asked for
      QCOMPARE(QApplication::activeWindow(), nullptr);
      QCOMPARE(f.focusWidget(), f.tvCategory);
      f.activateWindow();  // the user comes back
      QTRY_COMPARE(QApplication::activeWindow(), &f);
    }
    if (order != 2) {  // else the program learns it from the next key
      QCOMPARE(QApplication::activeWindow(), &f);
      QCOMPARE(QApplication::focusWidget(), f.tvCategory);
    }
    // The next keys: the menu, the command, its tip; the dialog is cancelled.
    tip();
    Password(nullptr);
    key(Qt::Key_C, Qt::AltModifier);
    QVERIFY(catMenu());
    key(Qt::Key_P);
    QCOMPARE(hints, 2);
    QCOMPARE(Asked(), 2);
    QCOMPARE(QApplication::activeWindow(), &f);
    QCOMPARE(QApplication::focusWidget(), f.tvCategory);
    f.close();
  }

  void theFirstKeyStartsAtTheTop_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("first");  // the category the first key selects
    QTest::addColumn<int>("next");       // a key after it, which moves one on
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("noCurrent");  // the tree had the focus before it was filled
    QTest::newRow("Down") << int(Qt::Key_Down) << "a" << int(Qt::Key_Down) << "b" << false;
    QTest::newRow("Up") << int(Qt::Key_Up) << "a" << int(Qt::Key_Down) << "b" << false;
    QTest::newRow("Home") << int(Qt::Key_Home) << "a" << int(Qt::Key_Down) << "b" << false;
    QTest::newRow("PageDown") << int(Qt::Key_PageDown) << "a" << int(Qt::Key_Down) << "b" << false;
    QTest::newRow("End") << int(Qt::Key_End) << "c" << int(Qt::Key_Up) << "b" << false;
    QTest::newRow("Space") << int(Qt::Key_Space) << "a" << int(Qt::Key_Down) << "b" << false;
    QTest::newRow("Down, none current") << int(Qt::Key_Down) << "a" << int(Qt::Key_Down) << "b" << true;
    QTest::newRow("Space, none current") << int(Qt::Key_Space) << "a" << int(Qt::Key_Down) << "b" << true;
  }
  // Real keys after an album opens: nothing is selected, and the tree has made its first
  // category current, unselected, on getting the focus (or has no current category, when it had
  // the focus before it was filled). The first key selects the first category (End the last one
  // shown) and fills the list; the next key moves one on from there.
  void theFirstKeyStartsAtTheTop() {
    QFETCH(int, key);
    QFETCH(QString, first);
    QFETCH(int, next);
    QFETCH(QString, second);
    QFETCH(bool, noCurrent);
    const QString a = Path("a.zvf");
    Make(a, [](TVDSFile& file, TQENZVIndex& index) {
      TQENZVFolder* fa = Folder(index, nullptr, "a");
      Photo(file, index, fa, "p1");
      Photo(file, index, fa, "p2");
      Folder(index, Folder(index, nullptr, "b"), "b1");
      Folder(index, nullptr, "c");
    });
    TMainForm f;
    QVERIFY(StartForKeys(f, a));
    if (noCurrent) {
      f.tvCategory->setCurrentItem(nullptr);
      QCOMPARE(f.tvCategory->currentItem(), nullptr);
    }
    QVERIFY(f.tvCategory->selectedItems().isEmpty());
    QCOMPARE(f.Document->Category(), nullptr);
    auto selected = [&] {
      const QList<QTreeWidgetItem*> nodes = f.tvCategory->selectedItems();
      return nodes.size() == 1 ? nodes.first()->text(0) : QStringLiteral("%1 selected").arg(nodes.size());
    };
    QTest::keyClick(f.tvCategory, Qt::Key(key));
    QCOMPARE(selected(), first);
    QVERIFY(f.Document->Category());
    QCOMPARE(QString::fromStdString(f.Document->Category()->Name()), first);
    QCOMPARE(Panel(f, 0), first == "a" ? QStringLiteral("共 2 张") : QStringLiteral("共 0 张"));
    QTest::keyClick(f.tvCategory, Qt::Key(next));
    QCOMPARE(selected(), second);
    f.close();
  }

  // The first key after an album opens reaches a locked first category and asks for its
  // password; Escape at the question. The keys after it move on from that category as from any
  // other, without asking again: Down to the next one, PageDown and End to the last one; so do
  // they after a click beside the categories. Up stays where it is and does not ask either.
  void keysMoveOnPastARefusedPassword_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("click");
    QTest::addColumn<QString>("reached");  // the category selected then; none: ""
    QTest::newRow("Down") << int(Qt::Key_Down) << false << "b";
    QTest::newRow("PageDown") << int(Qt::Key_PageDown) << false << "c";
    QTest::newRow("End") << int(Qt::Key_End) << false << "c";
    QTest::newRow("Up") << int(Qt::Key_Up) << false << "";
    QTest::newRow("a click beside the categories, Down") << int(Qt::Key_Down) << true << "b";
  }
  void keysMoveOnPastARefusedPassword() {
    QFETCH(int, key);
    QFETCH(bool, click);
    QFETCH(QString, reached);
    const QString a = MakeLockedFirst();
    TMainForm f;
    QVERIFY(StartForKeys(f, a));
    Dlg->Handlers[QStringLiteral("PasswordDlg")].push_back([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    QTest::keyClick(f.tvCategory, Qt::Key_Down);
    QCOMPARE(Asked(), 1);
    QVERIFY(f.tvCategory->selectedItems().isEmpty());
    QCOMPARE(f.tvCategory->currentItem(), Node(f, "a"));
    if (click) {
      QWidget* viewport = f.tvCategory->viewport();
      QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() / 2, viewport->height() - 3));
      QCoreApplication::processEvents();
      QVERIFY(f.tvCategory->selectedItems().isEmpty());
    }
    QTest::keyClick(f.tvCategory, Qt::Key(key));
    QCOMPARE(Asked(), 1);
    const QList<QTreeWidgetItem*> nodes = f.tvCategory->selectedItems();
    QCOMPARE(nodes.isEmpty() ? QString() : nodes.first()->text(0), reached);
    QCOMPARE(f.Document->Category() ? QString::fromStdString(f.Document->Category()->Name()) : QString(), reached);
    QCOMPARE(Panel(f, 0), reached == "b" ? QStringLiteral("共 2 张") : QStringLiteral("共 0 张"));
    f.close();
  }

  // However a category's rename in place ends (Return, Escape, a click on another category, or a
  // menu taking the keys: Alt+P or Alt+F, then Escape once or twice), the keys are the tree's
  // again: Del asks to delete the selected category (the real question, answered No with
  // Escape), and Down moves on from it. Real keys, each to the window that has the keyboard.
  void theKeysComeBackToTheTreeWhenARenameEnds_data() {
    EditEndRows("a click on another category");
  }
  void theKeysComeBackToTheTreeWhenARenameEnds() {
    QFETCH(QString, end);
    TBoxLayer layer;  // the program's box layer, as the program entry keeps it
    const QString a = Path("a.zvf");
    Make(a, [](TVDSFile&, TQENZVIndex& index) {
      for (const char* name : {"a", "b", "c"}) Folder(index, nullptr, name);
    });
    TMainForm f;
    QVERIFY(StartForKeys(f, a));
    f.tvCategory->setCurrentItem(Node(f, "b"));
    auto key = [](Qt::Key k) { KeyToActive(k); };
    key(Qt::Key_F2);
    QLineEdit* editor = Editor(f);
    QVERIFY(editor && editor->hasFocus());
    QString current = QStringLiteral("b");
    if (end == "a click on another category") {
      QTest::mouseClick(f.tvCategory->viewport(), Qt::LeftButton, {}, f.tvCategory->visualItemRect(Node(f, "a")).center());
      QCoreApplication::processEvents();
      current = QStringLiteral("a");
    } else {
      EndEditWithKeys(end);
    }
    QVERIFY(!Editor(f));
    QCOMPARE(f.SelectedNode(), Node(f, current.toUtf8().constData()));
    QCOMPARE(QuestionsRefusedWithEscape(Dlg, [&] { key(Qt::Key_Delete); }), QStringList{QStringLiteral("你确定要删除此分类吗？")});
    QCOMPARE(QApplication::focusWidget(), f.tvCategory);
    key(Qt::Key_Down);
    QCOMPARE(f.SelectedNode(), Node(f, current == "a" ? "b" : "c"));
    f.close();
  }

  // The keys from the category below a locked first one onto it: Up, Home or PageUp asks for its
  // password once, and one Escape (or the window manager's close) ends the question. The locked
  // category stays current, unselected, without asking again; Down moves on to the next one, and
  // the keys onto it anew ask anew.
  void oneRefusalEndsTheQuestionAtALockedFirstCategory_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("byTheWindowManager");
    for (const auto& [name, key] : {std::pair{"Up", Qt::Key_Up}, {"Home", Qt::Key_Home}, {"PageUp", Qt::Key_PageUp}}) {
      QTest::addRow("%s, Escape", name) << int(key) << false;
      QTest::addRow("%s, closed by the window manager", name) << int(key) << true;
    }
  }
  void oneRefusalEndsTheQuestionAtALockedFirstCategory() {
    QFETCH(int, key);
    QFETCH(bool, byTheWindowManager);
    const QString a = MakeLockedFirst();
    TMainForm f;
    QVERIFY(StartForKeys(f, a));
    const QPoint at = f.tvCategory->visualItemRect(Node(f, "b")).center();
    QTest::mouseClick(f.tvCategory->viewport(), Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    QCOMPARE(f.SelectedNode(), Node(f, "b"));
    // Every question that comes is refused, as the row says.
    for (int i = 0; i < 4; ++i)
      Dlg->Handlers[QStringLiteral("PasswordDlg")].push_back([byTheWindowManager](QDialog* d) {
        if (byTheWindowManager)
          QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(d->windowHandle());
        else
          QTest::keyClick(d, Qt::Key_Escape);
      });
    QTest::keyClick(f.tvCategory, Qt::Key(key));
    QCoreApplication::processEvents();
    QCOMPARE(Asked(), 1);
    QVERIFY(f.tvCategory->selectedItems().isEmpty());
    QCOMPARE(f.tvCategory->currentItem(), Node(f, "a"));
    QCOMPARE(Panel(f, 0), QStringLiteral("共 0 张"));
    QTest::keyClick(f.tvCategory, Qt::Key_Down);
    QCOMPARE(f.SelectedNode(), Node(f, "b"));
    QTest::keyClick(f.tvCategory, Qt::Key(key));
    QCoreApplication::processEvents();
    QCOMPARE(Asked(), 2);
    QCOMPARE(f.tvCategory->currentItem(), Node(f, "a"));
    Dlg->Handlers[QStringLiteral("PasswordDlg")].clear();
    f.close();
  }

  // The keys that open the current category (Right, +) or its whole branch (*) ask a locked
  // category's password once. The right one opens it, and * opens the branch down to the
  // sub-categories; Escape keeps it closed, sub-categories and all, with its photos unshown. So
  // they do at a category whose password Down has just been refused for, and * as the first key,
  // at the first category, which the tree made current by itself. The key once more asks anew.
  void expandingKeysAskOnceAtALockedCategory_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("downFirst");
    QTest::addColumn<bool>("unlock");
    for (const auto& [name, key] : {std::pair{"*", Qt::Key_Asterisk}, {"Right", Qt::Key_Right}, {"+", Qt::Key_Plus}})
      for (bool downFirst : {true, false})
        for (bool unlock : {false, true})
          if (downFirst || key == Qt::Key_Asterisk)
            QTest::addRow("%s, %s, %s", name, downFirst ? "Down refused before" : "the first key",
                          unlock ? "password" : "Escape")
                << int(key) << downFirst << unlock;
  }
  void expandingKeysAskOnceAtALockedCategory() {
    QFETCH(int, key);
    QFETCH(bool, downFirst);
    QFETCH(bool, unlock);
    TMainForm f;
    QVERIFY(StartForKeys(f, downFirst ? MakeMixed() : MakeLockedFirst(true)));
    QTreeWidgetItem* root = Node(f, downFirst ? "锁" : "a");
    QTreeWidgetItem* sub = Node(f, downFirst ? "子" : "a1");
    QVERIFY(root && sub && sub->parent() == root);
    auto& handlers = Dlg->Handlers[QStringLiteral("PasswordDlg")];
    auto escape = [&handlers] { handlers.push_back([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }); };
    auto click = [&f](QTreeWidgetItem* node) {
      QTest::mouseClick(f.tvCategory->viewport(), Qt::LeftButton, {}, f.tvCategory->visualItemRect(node).center());
      QCoreApplication::processEvents();
    };
    if (downFirst) {
      // From the category above the locked one.
      click(Node(f, "甲"));
      QCOMPARE(f.SelectedNode(), Node(f, "甲"));
      escape();
      QTest::keyClick(f.tvCategory, Qt::Key_Down);
      QCoreApplication::processEvents();
      QCOMPARE(Asked(), 1);
    }
    QCOMPARE(f.tvCategory->currentItem(), root);
    QVERIFY(f.tvCategory->selectedItems().isEmpty());
    const int before = Asked();
    // Every question that comes is answered as the row says.
    for (int i = 0; i < 3; ++i) unlock ? Password("pw") : escape();
    QTest::keyClick(f.tvCategory, Qt::Key(key));
    QCoreApplication::processEvents();
    QCOMPARE(Asked(), before + 1);
    QCOMPARE(root->isExpanded(), unlock);
    QCOMPARE(sub->isExpanded(), unlock && key == Qt::Key_Asterisk);
    QCOMPARE(Images(root), unlock ? qMakePair(3, 3) : qMakePair(2, 3));
    QVERIFY(f.tvCategory->selectedItems().isEmpty());
    QCOMPARE(f.Document->Category(), nullptr);
    QCOMPARE(Panel(f, 0), QStringLiteral("共 0 张"));
    if (unlock) {
      // The sub-category is shown and is selected without asking.
      click(sub);
      QCOMPARE(f.SelectedNode(), sub);
      QCOMPARE(Asked(), before + 1);
    } else {
      QTest::keyClick(f.tvCategory, Qt::Key(key));
      QCoreApplication::processEvents();
      QCOMPARE(Asked(), before + 2);
      QVERIFY(!root->isExpanded() && !sub->isExpanded());
      QCOMPARE(Panel(f, 0), QStringLiteral("共 0 张"));
    }
    handlers.clear();
    f.close();
  }

  void delKeyMovesBetweenTreeAndList() {
    const QString a = MakeMixed();
    TMainForm f;
    QVERIFY(StartForKeys(f, a));
    const QKeySequence del(Qt::Key_Delete);
    f.tvCategory->setCurrentItem(Node(f, "丙"));
    QCOMPARE(f.actCatDel->shortcut(), del);
    QCOMPARE(f.actPhotoDel->shortcut(), QKeySequence());
    Dlg->Answers.push_back(QMessageBox::No);
    QTest::keyClick(f.tvCategory, Qt::Key_Delete);
    QCOMPARE(Last().Text, QStringLiteral("你确定要删除此分类吗？"));
    // The menu bar opened with the keyboard and closed again leaves Del with the tree: one Escape
    // closes the menu and leaves the keys with the menu bar for a while, a second gives them back.
    for (int escapes : {2, 1}) {
      const qsizetype asked = Dlg->Calls.size();
      QTest::keyClick(f.windowHandle(), Qt::Key_P, Qt::AltModifier);
      QVERIFY(QApplication::activePopupWidget());
      for (int i = 0; i < escapes; ++i) QTest::keyClick(f.windowHandle(), Qt::Key_Escape);
      QVERIFY(!QApplication::activePopupWidget());
      Dlg->Answers.push_back(QMessageBox::No);
      QTest::keyClick(f.windowHandle(), Qt::Key_Delete);
      QCOMPARE(Dlg->Calls.size(), asked + 1);
      QCOMPARE(Last().Text, QStringLiteral("你确定要删除此分类吗？"));
    }
    QTest::keyClick(f.windowHandle(), Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), f.tvCategory);

    // Inside the label editor Del deletes characters.
    const qsizetype calls = Dlg->Calls.size();
    f.actCatRen->trigger();
    QLineEdit* editor = Editor(f);
    QVERIFY(editor);
    QCOMPARE(f.actCatDel->shortcut(), QKeySequence());
    editor->setFocus();
    editor->setText(QStringLiteral("丙丙"));
    editor->setCursorPosition(0);
    QTest::keyClick(editor, Qt::Key_Delete);
    QCOMPARE(editor->text(), QStringLiteral("丙"));
    Commit(editor);
    QCOMPARE(Dlg->Calls.size(), calls);
    QCOMPARE(f.actCatDel->shortcut(), del);

    // In the list: a single selection gives Del to the photos.
    QAbstractItemView* view = f.lvPhotos->ActiveView();
    view->setFocus();
    QCOMPARE(f.actCatDel->shortcut(), QKeySequence());
    f.lvPhotos->Selection()->setCurrentIndex(f.lvPhotos->Items()->index(0, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(f.actPhotoDel->shortcut(), del);
    Dlg->Answers.push_back(QMessageBox::No);
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(Last().Text, QStringLiteral("你确定要删除这些照片吗？"));
    // In the tree Del is the categories'; back in the list with the photo still selected, it is
    // the photos' again.
    f.tvCategory->setFocus();
    QCOMPARE(f.actCatDel->shortcut(), del);
    QCOMPARE(f.actPhotoDel->shortcut(), QKeySequence());
    view->setFocus();
    QCOMPARE(f.actPhotoDel->shortcut(), del);
    QCOMPARE(f.actCatDel->shortcut(), QKeySequence());
    f.close();
  }
};

QTEST_MAIN(TestMainFormTree)
#include "tst_MainFormTree.moc"
