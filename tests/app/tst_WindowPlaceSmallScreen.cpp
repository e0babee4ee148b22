// Where the windows go on a screen smaller than the main window's own place (800 x 600, where
// its design rectangle runs past the right edge): the first start, with no layout stored, puts the
// main window inside the screen as a restored layout is put there.
#include "AppTestEnv.h"
#include "MainFormAlbum.h"
#include "app/MainD.h"
#include "app/PViewD.h"
#include "app/WindowPlace.h"
#include "store/ZVDataUConfig.h"
#include "WindowPlaceTestUtil.h"

#include <QApplication>
#include <QScreen>
#include <QtTest>

using placetest::Outer;
using placetest::WriteSettings;

class TestWindowPlaceSmallScreen : public QObject {
  Q_OBJECT
  TAppTestEnv Env;
  TScriptedDlgService*& Dlg = Env.Dlg;  // the running test's script

  QString Album() { return placetest::Album(Env); }
  // The main window's rectangle once started with the album, with the settings as they are.
  QRect StartedRect() {
    TPhotoDlg v;
    PhotoDlg = &v;
    TMainForm f;
    MainForm = &f;
    album::Start(f, Album());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    [&] {
      QVERIFY2(area.contains(Outer(f)), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height())));
      QVERIFY(area.contains(f.frameGeometry()));
    }();
    const QRect r = f.geometry();
    f.close();
    MainForm = nullptr;
    PhotoDlg = nullptr;
    return r;
  }

 private slots:
  void initTestCase() {
    Env.InitOnce();
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 600));
  }
  void init() { Env.Begin(); }
  void cleanup() { Env.End(); }

  // The first start, and a start whose stored layout is the design rectangle: the same place.
  void theFirstStartIsPlacedAsARestoredOne() {
    const TMainForm design;
    const QRect own = design.geometry();
    QVERIFY(own.right() >= 800);  // the design place does not fit this screen
    const QRect first = StartedRect();
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(first.size(), own.size());  // it fits in size: only moved
    QVERIFY(first.x() < own.x());
    WriteSettings({{"WinL", own.x()}, {"WinT", own.y()}, {"WinW", own.width()}, {"WinH", own.height()}});
    QCOMPARE(StartedRect(), first);
  }

  // The first start with the start choice: the main window inside the screen, the welcome window
  // centred, and the viewer, placed beside the welcome window where it can be, inside as well.
  void theFirstStartWithTheWelcomeWindow() {
    TPhotoDlg v;
    PhotoDlg = &v;
    TMainForm f;
    MainForm = &f;
    QRect main, welcome, viewer;
    Dlg->Handlers[QStringLiteral("WelcomeDlg")].push_back([&](QDialog* d) {
      main = f.frameGeometry();
      welcome = d->frameGeometry();
      viewer = v.frameGeometry();
      d->reject();
    });
    f.CommandLine = {QByteArrayLiteral("Zorvale")};
    f.show();
    QTRY_VERIFY(!welcome.isNull());
    const QRect area = f.screen()->availableGeometry();
    QVERIFY(area.contains(main));
    QVERIFY(area.contains(welcome));
    QVERIFY(qAbs(welcome.center().x() - area.center().x()) <= 1);
    QVERIFY(area.contains(viewer));
    MainForm = nullptr;
    PhotoDlg = nullptr;
  }
};

int main(int argc, char* argv[]) {
  // One screen of 800 x 600.
  return placetest::RunOnScreens<TestWindowPlaceSmallScreen>(argc, argv, R"({"screens": [
    {"name": "small", "x": 0, "y": 0, "width": 800, "height": 600, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
  ]})");
}

#include "tst_WindowPlaceSmallScreen.moc"
