// The main window: its actions and menus, and the real start-up, document and close flows run
// against albums made by the test, with every question answered by the scripted dialog service.
#include "AppTestEnv.h"
#include "app/DlgService.h"
#include "app/HintD.h"
#include "app/MainD.h"
#include "app/SplashD.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QtTest>

// Checks the main window's actions, menus, plug-in submenus and update prompt against fixed
// expected captions, shortcuts and states. Each slot builds its own TMainForm inside the
// environment that init() begins and cleanup() ends, so no window outlives a test. Questions the
// window asks go to the scripted service Dlg: answers are queued before the call that asks, and
// the recorded calls are checked afterwards. Captions flattens a menu into one comparable list, so
// layout, separators and placeholder visibility are checked in a single comparison.
class TestMainForm : public QObject {
  Q_OBJECT
  TAppTestEnv Env;
  TScriptedDlgService*& Dlg = Env.Dlg;  // the running test's script

  // Separators become "-" and invisible actions get a "[hidden]" suffix, so a hidden placeholder
  // still shows up in the list and can be told apart from a visible one.
  static QStringList Captions(QMenu* m) {
    QStringList out;
    for (QAction* a : m->actions())
      out << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isVisible() ? "" : "[hidden]"));
    return out;
  }

 private slots:
  void initTestCase() { Env.InitOnce(); }
  void init() { Env.Begin(); }
  void cleanup() { Env.End(); }

  void actionsAndMenusAsDesigned() {
    TMainForm f;
    struct TRow {
      const char* name;
      const char* caption;
      QKeySequence key;
    };
    // An empty key means the action must have no shortcut, since it is compared with an empty
    // QKeySequence.
    const TRow rows[] = {
        {"actFileNew", "新建(&N)", QKeySequence(Qt::CTRL | Qt::Key_N)},
        {"actFileOpen", "打开(&O)", QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"actFileSave", "保存(&S)", QKeySequence(Qt::CTRL | Qt::Key_S)},
        {"actFileSaveAs", "另存为(&a)", {}},
        {"actFileProp", "文件属性(&P)", {}},
        {"actFileExit", "退出(&x)", {}},
        {"actPhotoAdd", "添加(&A)", QKeySequence(Qt::Key_Insert)},
        {"actPhotoDel", "删除(&D)", QKeySequence(Qt::Key_Delete)},
        {"actPhotoProp", "属性(&P)", {}},
        {"actViewByIcon", "大图标(&G)", {}},
        {"actViewBySmall", "小图标(&M)", {}},
        {"actViewByList", "列表(&L)", {}},
        {"actViewByDetail", "详细资料(&D)", {}},
        {"actViewByTn", "缩略图(&H)", {}},
        {"actViewPhoto", "相片视窗(&P)", {}},
        {"actViewOptions", "选项(&O)", {}},
        {"actHelpAbout", "关于(&A)", {}},
    };
    for (const auto& r : rows) {
      auto* a = f.findChild<QAction*>(QLatin1String(r.name));
      QVERIFY2(a, r.name);
      QVERIFY(f.ActionList1.contains(a));
      QCOMPARE(a->text(), QString::fromUtf8(r.caption));
      QCOMPARE(a->shortcut(), r.key);
    }
    QVERIFY(!f.actPhotoProp->isEnabled());
    QVERIFY(f.actViewByDetail->isChecked() && f.actViewPhoto->isChecked());
    // The view actions are exclusive, so triggering the thumbnail view must uncheck the detail
    // view that starts checked.
    QVERIFY(f.actViewGroup->isExclusive());
    f.actViewByTn->trigger();
    QVERIFY(f.actViewByTn->isChecked() && !f.actViewByDetail->isChecked());

    QStringList top;
    for (QAction* a : f.MainMenu1->actions()) top << a->text();
    QCOMPARE(top, (QStringList{"文件(&F)", "分类(&C)", "相片(&P)", "查看(&V)", "帮助(&H)"}));
    // Index 0 is the File menu and index 4 the Help menu, whose plug-in submenus come after a
    // leading separator.
    QCOMPARE(Captions(f.MainMenu1->actions()[0]->menu()),
             (QStringList{"新建(&N)", "打开(&O)", "保存(&S)", "另存为(&a)", "-", "文件属性(&P)", "-",
                          "最近的文件(&R)", "-", "退出(&x)"}));
    QCOMPARE(Captions(f.MainMenu1->actions()[4]->menu()),
             (QStringList{"-", "导入插件(&I)", "导出插件(&X)", "格式插件(&M)", "滤镜插件(&F)", "-", "关于(&A)"}));
    // An empty submenu keeps only its placeholder, visible but disabled.
    for (QMenu* m : {f.miFileRecent, f.miAboutImport, f.miAboutExport, f.miAboutFormat, f.miAboutFilter}) {
      QCOMPARE(Captions(m), QStringList{"无(&Z)"});
      QVERIFY(!m->actions().first()->isEnabled());
    }
    QCOMPARE(f.odZVFile.Filter, QStringLiteral("相册文件(*.zvf)|*.zvf|所有文件(*.*)|*.*"));
    QCOMPARE(f.sdZVFile.Filter, QStringLiteral("相册文件(*.zvf)|*.zvf"));
  }

  void fillSubMenuNumbersEntriesAndKeepsThePlaceholder() {
    TMainForm f;
    // An invalid QVariant takes the entry's index as its data (the first entry gets 0), while the
    // second keeps 42; the placeholder is hidden but stays first.
    f.FillSubMenu(f.miAboutFormat, {"BMP 格式文件", "JPEG"}, {QVariant(), QVariant(42)});
    QCOMPARE(Captions(f.miAboutFormat), (QStringList{"无(&Z)[hidden]", "(&0). BMP 格式文件", "(&1). JPEG"}));
    QCOMPARE(f.miAboutFormat->actions()[1]->data(), QVariant(0));
    QCOMPARE(f.miAboutFormat->actions()[2]->data(), QVariant(42));
    f.FillSubMenu(f.miAboutFormat, {"A"});
    QCOMPARE(Captions(f.miAboutFormat), (QStringList{"无(&Z)[hidden]", "(&0). A"}));
    // Filling with nothing shows the placeholder again.
    f.FillSubMenu(f.miAboutFormat, {});
    QCOMPARE(Captions(f.miAboutFormat), QStringList{"无(&Z)"});
  }

  // The first show clears the global splash pointer, which must already be set for the check to
  // mean anything.
  void firstShowFillsThePlugInMenusAndEndsTheSplash() {
    SplashDlg = new TSplashDlg();
    SplashDlg->show();
    TMainForm f;
    f.show();
    QVERIFY(!SplashDlg);
    // No plug-in library beside the tests: only the built-in format.
    QCOMPARE(Captions(f.miAboutFormat), (QStringList{"无(&Z)[hidden]", "(&0). BMP 格式文件"}));
    QCOMPARE(Captions(f.miAboutFilter), QStringList{"无(&Z)"});
    QVERIFY(!f.odPhoto.Filter.isEmpty());
  }

  void updatePromptWaitsForModalWindows() {
    TMainForm f;
    int showHint = 2;
    bool promptedWhileUp = true;
    // The update check finishes while the hint dialog is still modal, so the prompt must not
    // appear until the dialog is accepted.
    Dlg->Handlers[QStringLiteral("HintDlg")].push_back([&](QDialog* d) {
      f.VUpdateChecker1CheckDone();
      promptedWhileUp = Dlg->CountMessages(QStringLiteral("发现更新版本的程序，是否现在更新？")) > 0;
      d->accept();
    });
    ShowHintDlg(2, showHint);
    QVERIFY(!promptedWhileUp);
    // The answer is queued before the deferred prompt arrives, which QTRY_COMPARE waits for; No
    // leaves the window open.
    Dlg->Answers.push_back(QMessageBox::No);
    QTRY_COMPARE(Dlg->CountMessages(QStringLiteral("发现更新版本的程序，是否现在更新？")), 1);
    QCOMPARE(Dlg->Calls.back().Title, QStringLiteral("新版本检查"));
    QCOMPARE(Dlg->Calls.back().Icon, QMessageBox::Information);
    QVERIFY(!f.Closed());

    // Yes closes the window the normal way.
    f.show();
    // Here no modal window is up, so the prompt comes at once, and Yes closes the window through
    // its normal close path.
    Dlg->Answers.push_back(QMessageBox::Yes);
    f.VUpdateChecker1CheckDone();
    QVERIFY(f.Closed());
    QVERIFY(!f.isVisible());
  }
};

QTEST_MAIN(TestMainForm)
#include "tst_MainForm.moc"
