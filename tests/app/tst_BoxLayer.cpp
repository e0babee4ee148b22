// Boxes that do not go through the dialog service, as a plug-in library opens them: above the
// program's windows that stay on top while one is up, and the splash out of their way.
#include "app/BoxLayer.h"
#include "app/KeyboardHolder.h"
#include "app/ProgressD.h"
#include "app/SplashD.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include <memory>

namespace {

bool HandleOnTop(const QWidget* w) {
  return w->windowHandle() && w->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
}

// Runs dlg modally; check runs inside its loop, once it is on the screen, and then ends it.
void ExecAndCheck(QDialog& dlg, const std::function<void()>& check) {
  QTimer::singleShot(0, &dlg, [&] {
    check();
    dlg.reject();
  });
  dlg.exec();
}

// A window of the program's with two controls, shown, the second one focused.
struct TOwner {
  QWidget Window;
  QLineEdit* First = new QLineEdit(&Window);
  QLineEdit* Second = new QLineEdit(&Window);
  TOwner() {
    Second->move(0, 40);
    Window.show();
    Second->setFocus();
  }
};

// Another program takes the keyboard, as Qt's X plug-in tells Qt once the focus has gone to a
// window of another program's: Qt holds no focus window, and the application is inactive.
void AnotherProgramTakesTheKeyboard() {
  QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(nullptr);
  QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationInactive);
}

}  // namespace

class TestBoxLayer : public QObject {
  Q_OBJECT

 private slots:
  // A plug-in's dialog and the box it opens from it, while a window of the program stays on top:
  // both come on top, and a window that is no box stays as it is. Once the dialog is gone, and
  // when no window stays on top, it is shown as it was made.
  void aPlugInsDialogAndItsBoxComeAboveAWindowOnTop() {
    TBoxLayer layer;
    QWidget viewer(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    viewer.show();
    QWidget owner;
    owner.show();
    QDialog dlg(&owner);
    bool dlgOnTop = false, boxOnTop = false;
    ExecAndCheck(dlg, [&] {
      dlgOnTop = HandleOnTop(&dlg);
      QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("目标路径不存在！"), QMessageBox::Ok,
                      &dlg);
      ExecAndCheck(box, [&] { boxOnTop = HandleOnTop(&box); });
    });
    QVERIFY(dlgOnTop);
    QVERIFY(boxOnTop);
    QVERIFY(!dlg.windowFlags().testFlag(Qt::WindowStaysOnTopHint));  // the widget is not made anew
    QVERIFY(!HandleOnTop(&dlg));
    QVERIFY(!HandleOnTop(&owner));
    QWidget plain(nullptr, Qt::Window);
    plain.show();
    QVERIFY(!HandleOnTop(&plain));

    viewer.hide();
    ExecAndCheck(dlg, [&] { dlgOnTop = HandleOnTop(&dlg); });
    QVERIFY(!dlgOnTop);
  }

  // Without the watch, nothing changes (the program's watch is what lifts the box).
  void noWatchNoChange() {
    QWidget viewer(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
    viewer.show();
    QDialog dlg;
    dlg.show();
    QVERIFY(!HandleOnTop(&dlg));
  }

  // A box that a library shows while the program starts: the splash makes way for it and comes
  // back after it, also when the box is deleted while up.
  void theSplashMakesWayForABox_data() {
    QTest::addColumn<bool>("deleted");
    QTest::newRow("closed") << false;
    QTest::newRow("deleted while shown") << true;
  }
  void theSplashMakesWayForABox() {
    QFETCH(bool, deleted);
    TBoxLayer layer;
    QPointer<TSplashDlg> splash = new TSplashDlg;
    splash->show();
    auto* dlg = new QDialog;
    dlg->show();
    QVERIFY(!splash->isVisible());
    // A window that is no box leaves the splash alone.
    QWidget plain(nullptr, Qt::Window);
    plain.show();
    QVERIFY(!splash->isVisible());
    if (deleted)
      delete dlg;
    else
      dlg->hide();
    QVERIFY(splash->isVisible());
    // A splash that went meanwhile, as it does once the main window is up, is left gone.
    if (!deleted) {
      dlg->show();
      delete splash;
      delete dlg;
    }
    delete splash;
  }

  // A box that a library opens from a window, and a box it opens in turn: each one closed gives
  // the keyboard back to the window it came from, on the control that had the focus, also when
  // the program has meanwhile lost track of the active window (the window manager's activation
  // went to the box as it was closing). A key the system then gives to a window makes it the
  // active one.
  void theKeyboardGoesBackWhereTheBoxCameFrom() {
    TBoxLayer layer;
    TOwner o;
    QTRY_COMPARE(QApplication::activeWindow(), &o.Window);
    QDialog dlg(&o.Window);
    auto* edit = new QLineEdit(&dlg);
    QWidget* activeAfterBox = nullptr;
    QWidget* focusAfterBox = nullptr;
    ExecAndCheck(dlg, [&] {
      QTRY_COMPARE(QApplication::activeWindow(), &dlg);
      edit->setFocus();
      QMessageBox box(QMessageBox::Warning, QStringLiteral("警告"), QStringLiteral("目标路径不存在！"), QMessageBox::Ok, &dlg);
      ExecAndCheck(box, [&] { QApplication::setActiveWindow(&box); });
      activeAfterBox = QApplication::activeWindow();
      focusAfterBox = QApplication::focusWidget();
      QApplication::setActiveWindow(nullptr);  // lost as the dialog goes
    });
    QCOMPARE(activeAfterBox, &dlg);
    QCOMPARE(focusAfterBox, edit);
    QCOMPARE(QApplication::activeWindow(), &o.Window);
    QCOMPARE(QApplication::focusWidget(), o.Second);

    // Lost with no box in between: the next key from the system puts it right.
    QApplication::setActiveWindow(nullptr);
    QTest::keyClick(o.Window.windowHandle(), Qt::Key_A);
    QCOMPARE(QApplication::activeWindow(), &o.Window);
    QCOMPARE(o.Second->text(), QStringLiteral("a"));
  }

  // The user types in another program, then activates a window of the program's (a click on its
  // title: the window manager activates it) and closes it with its close button (the window
  // manager's close request). The window manager hands the keyboard to the other program as
  // the window goes, as openbox does; the keys come back to the window it came from, on the
  // control that had the focus. A box without a parent of its own (as the properties and the
  // password dialog) stands with that window for the window manager; a window like the floating
  // viewer has its owner for a parent.
  void theKeysComeBackAfterTheCloseButton_data() {
    QTest::addColumn<bool>("modal");
    QTest::newRow("a modal box without a parent") << true;
    QTest::newRow("a window of the owner's, shown") << false;
  }
  void theKeysComeBackAfterTheCloseButton() {
    QFETCH(bool, modal);
    TBoxLayer layer;
    TOwner o;
    QTRY_COMPARE(QApplication::activeWindow(), &o.Window);
    QDialog dlg(modal ? nullptr : &o.Window);
    if (modal) StandWith(&dlg, &o.Window);
    // The window manager, as openbox: the keyboard goes to the program used before once the
    // window has gone (installed after the layer, it sees each event first).
    struct TWm : QObject {
      QDialog* Box = nullptr;
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == Box && event->type() == QEvent::Hide)
          QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(nullptr);
        return false;
      }
    } wm;
    wm.Box = &dlg;
    auto closeButton = [&] {
      QCOMPARE(dlg.windowHandle()->transientParent(), o.Window.windowHandle());
      AnotherProgramTakesTheKeyboard();
      QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(dlg.windowHandle());
      QCOMPARE(QApplication::activeWindow(), &dlg);
      qApp->installEventFilter(&wm);
      QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(dlg.windowHandle());
      qApp->removeEventFilter(&wm);
    };
    if (modal) {
      QTimer::singleShot(0, &dlg, closeButton);
      dlg.exec();
    } else {
      dlg.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dlg));
      closeButton();
    }
    QVERIFY(!dlg.isVisible());
    QCoreApplication::processEvents();
    QCOMPARE(QApplication::activeWindow(), &o.Window);
    QCOMPARE(QApplication::focusWidget(), o.Second);
    QTest::keyClick(o.Window.windowHandle(), Qt::Key_B);
    QCOMPARE(o.Second->text(), QStringLiteral("b"));
  }

  // A box goes while another program has the keyboard, without the user's doing it here: the
  // window manager closes it (as a taskbar does), or the progress window ends with its work. The
  // other program keeps the keyboard: no window of the program is made the active one nor asked
  // for; inside the window the focus is back on its control, where the user finds it on coming
  // back. A click of the user's in the box since makes the program the active one again, and
  // the box closed with the keyboard gives it back as always.
  void anotherProgramKeepsTheKeyboard_data() {
    QTest::addColumn<int>("end");
    QTest::newRow("closed by the window manager") << 0;
    QTest::newRow("the progress window at the end of its work") << 1;
    QTest::newRow("the user came back with a click and pressed Escape") << 2;
  }
  void anotherProgramKeepsTheKeyboard() {
    QFETCH(int, end);
    TBoxLayer layer;
    TOwner o;
    QTRY_COMPARE(QApplication::activeWindow(), &o.Window);
    QVERIFY(ProgramIsActive());
    if (end == 1) {
      RunProgressWith(&o.Window, 100, nullptr, nullptr, [](QObject*) { AnotherProgramTakesTheKeyboard(); });
    } else {
      QDialog dlg(&o.Window);
      auto* edit = new QLineEdit(&dlg);
      QTimer::singleShot(0, &dlg, [&] {
        QTRY_COMPARE(QApplication::activeWindow(), &dlg);
        edit->setFocus();
        AnotherProgramTakesTheKeyboard();
        if (end == 0) {
          QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(dlg.windowHandle());
        } else {
          // The window manager's activation is lost: the click and the key alone tell.
          QTest::mouseClick(edit, Qt::LeftButton);
          QTest::keyClick(edit, Qt::Key_Escape);
        }
      });
      dlg.exec();
      QVERIFY(!dlg.isVisible());
    }
    QCoreApplication::processEvents();  // an activation asked for would arrive here
    if (end == 2) {
      QCOMPARE(QApplication::activeWindow(), &o.Window);
      QCOMPARE(QApplication::focusWidget(), o.Second);
      return;
    }
    QCOMPARE(QGuiApplication::focusWindow(), nullptr);
    QCOMPARE(QApplication::activeWindow(), nullptr);
    QCOMPARE(QGuiApplication::applicationState(), Qt::ApplicationInactive);
    QVERIFY(!ProgramIsActive());
    QCOMPARE(o.Window.focusWidget(), o.Second);
    // The user comes back: the keys go where they were.
    o.Window.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &o.Window);
    QTest::keyClick(o.Window.windowHandle(), Qt::Key_B);
    QCOMPARE(o.Second->text(), QStringLiteral("b"));
    QVERIFY(o.First->text().isEmpty());
  }

  // A menu holds the keyboard while it is open, and the window system sends it the keys typed
  // meanwhile. The program behind the user handles the menu's command, which ends the menu, and
  // then the keys typed after it, which still come to the menu's window: they reach the window
  // that has the keyboard, its control with the focus (Tab moves on, a letter is typed there).
  // While the menu is open, its keys stay its own.
  void keysTypedAfterAMenuCommandReachTheWindow() {
    TBoxLayer layer;
    TOwner o;
    QTRY_COMPARE(QApplication::activeWindow(), &o.Window);
    o.First->setFocus();
    QMenu menu(&o.Window);
    QAction* command = menu.addAction(QStringLiteral("命令(&X)"));
    bool done = false;
    connect(command, &QAction::triggered, &menu, [&done] { done = true; });
    menu.popup(o.Window.mapToGlobal(QPoint(10, 10)));
    QTRY_VERIFY(menu.isVisible() && menu.windowHandle() && menu.windowHandle()->isVisible());
    QWindow* menuWindow = menu.windowHandle();
    QTest::keyClick(menuWindow, Qt::Key_B);  // no letter of the menu's: it stays open
    QVERIFY(menu.isVisible());
    QVERIFY(o.First->text().isEmpty());
    QTest::keyClick(menuWindow, Qt::Key_X);  // the command, which ends the menu
    QVERIFY(done);
    QTRY_VERIFY(!menuWindow->isVisible());
    QTest::keyClick(menuWindow, Qt::Key_A);
    QTest::keyClick(menuWindow, Qt::Key_Tab);
    QTest::keyClick(menuWindow, Qt::Key_C);
    QCOMPARE(o.First->text(), QStringLiteral("a"));
    QCOMPARE(o.Second->text(), QStringLiteral("c"));
  }

  // A list of completions (the file dialog's names) closes while the user types on; keys that the
  // window system still sends to its window reach the line, as Qt delivers them, also when the
  // list had been taken for the active window.
  void keysTypedAfterACompletionListClosedReachTheLine() {
    TBoxLayer layer;
    QDialog dlg;
    auto* line = new QLineEdit(&dlg);
    auto* completer = new QCompleter(QStringList{QStringLiteral("/tmp/albums"), QStringLiteral("/tmp/alpha")}, &dlg);
    line->setCompleter(completer);
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    QTRY_COMPARE(QApplication::activeWindow(), &dlg);
    line->setFocus();
    QTest::keyClicks(line, QStringLiteral("/tmp/a"));
    QWidget* list = completer->popup();
    QTRY_VERIFY(list->isVisible() && list->windowHandle());
    QWindow* listWindow = list->windowHandle();
    QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(listWindow);
    QTest::keyClick(listWindow, Qt::Key_B);  // no completion starts so: the list closes
    QTRY_VERIFY(!listWindow->isVisible());
    QTest::keyClick(listWindow, Qt::Key_U);
    QTest::keyClick(listWindow, Qt::Key_M);
    QCOMPARE(line->text(), QStringLiteral("/tmp/abum"));
  }

  // A box the user ends with a key gives the keys back to the window it came from, also when the
  // window system names no window of the program's just then (the window manager, behind, still
  // busy with the box's window).
  void aBoxEndedByAKeyGivesTheKeysBackWhateverTheWindowSystemSays() {
    TBoxLayer layer;
    TOwner o;
    QTRY_COMPARE(QApplication::activeWindow(), &o.Window);
    QDialog box(&o.Window);
    ExecAndCheck(box, [&] {
      QApplication::setActiveWindow(&box);
      SetKeyboardHolderForTests(TKeyboardHolder::OtherProgram);
      QTest::keyClick(box.windowHandle(), Qt::Key_Escape);
    });
    SetKeyboardHolderForTests(std::nullopt);
    QCOMPARE(QApplication::activeWindow(), &o.Window);
    QCOMPARE(QApplication::focusWidget(), o.Second);
  }

  // The window manager's activation of a tip comes late, after the tip has gone (the program was
  // behind), and the tip is then deleted; the box that follows it (the password dialog, without
  // an owner of its own) still came from the main window, and Escape gives the keys back there,
  // not to the floating viewer beside it.
  void aLateActivationOfAGoneBoxLeavesTheWindowItCameFrom() {
    TBoxLayer layer;
    TOwner o;
    QDialog viewer(&o.Window);  // floating, waits for nobody
    viewer.show();
    QTRY_VERIFY(viewer.windowHandle() && viewer.windowHandle()->isExposed());
    QApplication::setActiveWindow(&o.Window);
    QTRY_COMPARE(QApplication::activeWindow(), &o.Window);
    auto tip = std::make_unique<QDialog>(nullptr);
    tip->setWindowTitle(QStringLiteral("小提示"));
    ExecAndCheck(*tip, [&] { QApplication::setActiveWindow(tip.get()); });
    QCOMPARE(QApplication::activeWindow(), &o.Window);
    QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(tip->windowHandle());
    tip.reset();
    QDialog password(nullptr);
    password.setWindowTitle(QStringLiteral("分类密码"));
    password.setModal(true);
    password.winId();
    password.windowHandle()->setTransientParent(o.Window.windowHandle());
    ExecAndCheck(password, [&] {
      QApplication::setActiveWindow(&password);
      QTest::keyClick(password.windowHandle(), Qt::Key_Escape);
    });
    QCOMPARE(QApplication::activeWindow(), &o.Window);
    QCOMPARE(QApplication::focusWidget(), o.Second);
  }
};

QTEST_MAIN(TestBoxLayer)
#include "tst_BoxLayer.moc"
