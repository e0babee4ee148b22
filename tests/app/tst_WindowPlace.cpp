// Where the windows go on the screen: layouts from crafted settings, the viewer floated out of the
// dock or back from maximised, and the first start's welcome window beside the viewer. The test
// runs on two screens of known size (1920 x 1080 with a 1280 x 1024 one to its right).
#include "AppTestEnv.h"
#include "MainFormAlbum.h"
#include "app/MainD.h"
#include "app/PViewD.h"
#include "app/WelcomeD.h"
#include "app/WindowPlace.h"
#include "store/ZVDataUConfig.h"
#include "WindowPlaceTestUtil.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QtTest>

#include <climits>

using placetest::Outer;
using placetest::WriteSettings;

namespace {

// True only when the whole rectangle lies in the available area of a single screen, so a window
// straddling the border between the two screens counts as off the screen even though their union
// covers it.
bool InsideSomeScreen(const QRect& r) {
  for (QScreen* s : QGuiApplication::screens())
    if (s->availableGeometry().contains(r)) return true;
  return false;
}

}  // namespace

class TestWindowPlace : public QObject {
  Q_OBJECT
  TAppTestEnv Env;
  // A reference to Env's pointer rather than a copy of it, so whatever script Env holds at the
  // time of use is the one handlers are added to.
  TScriptedDlgService*& Dlg = Env.Dlg;  // the running test's script

  QString Album() { return placetest::Album(Env); }

 private slots:
  void initTestCase() {
    Env.InitOnce();
    // The placement cases below depend on the second screen to the right; with any other count
    // their expectations do not hold.
    QCOMPARE(QGuiApplication::screens().size(), 2);
  }
  void init() { Env.Begin(); }
  void cleanup() { Env.End(); }

  void anyRectangleIsFittedIntoTheArea_data() {
    QTest::addColumn<qint64>("left");
    QTest::addColumn<qint64>("top");
    QTest::addColumn<qint64>("width");
    QTest::addColumn<qint64>("height");
    QTest::addColumn<QRect>("expected");
    const qint64 big = INT_MAX, small = INT_MIN;
    QTest::newRow("inside stays") << qint64(100) << qint64(200) << qint64(300) << qint64(400) << QRect(100, 200, 300, 400);
    // The largest client rectangle is the area less the frame: 1000 - 10 - 10 = 980 wide and 800 -
    // 30 - 10 = 760 high, with its corner at (10, 30) inside the frame.
    QTest::newRow("every value at the top") << big << big << big << big << QRect(10, 30, 980, 760);
    // Sizes below the minimum rise to 200 x 150, and the position is pulled in to the frame's
    // inner corner.
    QTest::newRow("every value at the bottom") << small << small << small << small << QRect(10, 30, 200, 150);
    // 900 + 300 + 10 overruns 1000, so left becomes 1000 - 10 - 300 = 690; likewise top becomes
    // 800 - 10 - 200 = 590.
    QTest::newRow("past the far corner") << qint64(900) << qint64(700) << qint64(300) << qint64(200) << QRect(690, 590, 300, 200);
    // Only the title bar's 30 pixels matter here: a top of 5 would hide it, so the top moves down
    // to 30 and the left stays.
    QTest::newRow("title bar above the top") << qint64(50) << qint64(5) << qint64(300) << qint64(200) << QRect(50, 30, 300, 200);
  }
  void anyRectangleIsFittedIntoTheArea() {
    QFETCH(qint64, left);
    QFETCH(qint64, top);
    QFETCH(qint64, width);
    QFETCH(qint64, height);
    QFETCH(QRect, expected);
    // An area of 1000 x 800 at (0, 0), a frame of 10 pixels with a 30 pixel title bar.
    QCOMPARE(FitIntoArea(left, top, width, height, QMargins(10, 30, 10, 10), QRect(0, 0, 1000, 800), QSize(200, 150)),
             expected);
  }

  void besideKeepsClearAndShrinksOnlyWhenItMust() {
    const QRect area(0, 0, 1920, 1080), welcome(724, 378, 472, 323);
    // The welcome window spans 724 to 1196 horizontally, so the viewer goes flush to its right at
    // 1196 with the same top and its full preferred size.
    QCOMPARE(PlaceBeside(area, welcome, QSize(360, 400), QSize(245, 254)), QRect(1196, 378, 360, 400));
    // Room of 276 pixels each side: narrower, still clear.
    const QRect small(0, 0, 1024, 768), centred(276, 222, 472, 323);
    // The welcome window spans 276 to 748, leaving 276 on each side: less than the preferred 360
    // but above the 245 minimum, so the width drops to 276 at x = 748.
    QCOMPARE(PlaceBeside(small, centred, QSize(360, 400), QSize(245, 254)), QRect(748, 222, 276, 400));
    // No room on any side: full size, covering as little as it can.
    const QRect tiny(0, 0, 800, 600), middle(164, 138, 472, 323);
    const QRect r = PlaceBeside(tiny, middle, QSize(360, 400), QSize(245, 254));
    QCOMPARE(r.size(), QSize(360, 400));
    QVERIFY(tiny.contains(r));
    // The welcome window spans 164 to 636, so any 360-wide rectangle inside 800 covers at least
    // 196 of its width (at x = 0 or x = 440), together with all 323 of its height.
    QCOMPARE(r.intersected(middle).width() * r.intersected(middle).height(), 196 * 323);
  }

  void layoutsFromSettingsStayOnTheScreen_data() {
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("size");
    QTest::newRow("every integer at the top") << INT_MAX << INT_MAX << INT_MAX;
    QTest::newRow("every integer at the bottom") << INT_MIN << INT_MIN << INT_MIN;
    QTest::newRow("far off to the left and above") << -5000 << -5000 << 500;
    QTest::newRow("below the second screen") << 2500 << 3000 << 500;
  }
  void layoutsFromSettingsStayOnTheScreen() {
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(int, size);
    WriteSettings({{"WinL", left}, {"WinT", top}, {"WinW", size == INT_MIN ? 1 : size}, {"WinH", size},
                   {"TreeW", size}, {"PhtL", left}, {"PhtT", top}, {"PhtW", size}, {"PhtH", size}});
    // The viewer is declared before the form and so outlives it; the form is destroyed at the end
    // of the inner block before PhotoDlg is cleared.
    TPhotoDlg v;
    PhotoDlg = &v;
    {
      TMainForm f;
      MainForm = &f;
      album::Start(f, Album());
      // A non-null Config shows that the album really opened, so the layout checks run after the
      // settings were applied.
      QVERIFY(Config);
      QVERIFY2(InsideSomeScreen(Outer(f)), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height())));
      QVERIFY(InsideSomeScreen(Outer(v)));
      // The stored tree width is as extreme as the window's, and must not leave the tree wider
      // than the window that holds it.
      QVERIFY(f.tvCategory->width() <= f.width());
      f.close();
      MainForm = nullptr;
    }
    PhotoDlg = nullptr;
  }

  void aGoodLayoutIsKeptAsItIs() {
    // Left 2000 lies on the right screen (1920 to 3200), and 2000 + 900 ends well inside it, so
    // nothing needs moving.
    WriteSettings({{"WinL", 2000}, {"WinT", 100}, {"WinW", 900}, {"WinH", 700},
                   {"PhtL", 300}, {"PhtT", 200}, {"PhtW", 400}, {"PhtH", 450}});
    TPhotoDlg v;
    PhotoDlg = &v;
    {
      TMainForm f;
      MainForm = &f;
      album::Start(f, Album());
      QCOMPARE(f.geometry(), QRect(2000, 100, 900, 700));
      QCOMPARE(v.geometry(), QRect(300, 200, 400, 450));
      f.close();
      MainForm = nullptr;
    }
    PhotoDlg = nullptr;
  }

  void theViewerComesOutOfTheDockAndBackFromMaximisedOnTheScreen() {
    WriteSettings({{"WinL", 100}, {"WinT", 100}, {"WinW", 1000}, {"WinH", 800}, {"PhtDock", 1},
                   {"PhtL", 100}, {"PhtT", 100}, {"PhtW", 500}, {"PhtH", 600}});
    TPhotoDlg v;
    PhotoDlg = &v;
    TMainForm f;
    MainForm = &f;
    album::Start(f, Album());
    // PhtDock = 1 makes the viewer start inside the main window.
    QVERIFY(f.ViewerDocked());
    // The caption strip dragged out near the bottom of the screen.
    QWidget* grip = f.pnlRightGrip;
    // Only 10 pixels above the bottom of the left screen, so a window put with its top at this
    // point would run off the screen.
    const QPoint low(500, 1070);
    QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(grip, grip->mapFromGlobal(low));
    // Already during the drag, the preview of where the viewer will land must be on one screen.
    QVERIFY(InsideSomeScreen(f.DockPreview->geometry()));
    QTest::mouseRelease(grip, Qt::LeftButton, {}, grip->mapFromGlobal(low));
    QVERIFY(!f.ViewerDocked());
    QVERIFY(InsideSomeScreen(Outer(v)));
    // Undocking keeps the stored 500 x 600 size; only the position is adjusted.
    QCOMPARE(v.size(), QSize(500, 600));

    // The user leaves it half off the screen; maximise and restore bring it back on.
    v.move(1700, 900);
    v.showMaximized();
    // Maximising and restoring complete asynchronously, hence the waiting checks.
    QTRY_VERIFY(v.isMaximized());
    v.showNormal();
    QTRY_VERIFY(InsideSomeScreen(Outer(v)));
    f.close();
    MainForm = nullptr;
    PhotoDlg = nullptr;
  }

  // Without WriteSettings, this start places everything from nothing stored.
  void atTheFirstStartTheViewerLeavesTheWelcomeWindowClear() {
    TPhotoDlg v;
    PhotoDlg = &v;
    TMainForm f;
    MainForm = &f;
    QRect welcome, viewer;
    bool onTop = false;
    // The handler records the geometries at the moment the welcome dialog runs, then rejects it so
    // the start can go on.
    Dlg->Handlers[QStringLiteral("WelcomeDlg")].push_back([&](QDialog* d) {
      welcome = d->frameGeometry();
      viewer = v.frameGeometry();
      onTop = d->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
      d->reject();
    });
    f.CommandLine = {QByteArrayLiteral("Zorvale")};
    f.show();
    QTRY_VERIFY(!welcome.isNull());
    QVERIFY(v.isVisible() && v.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(onTop);
    const QRect area = f.screen()->availableGeometry();
    // A tolerance of one pixel allows for rounding when an odd difference is halved.
    QVERIFY(qAbs(welcome.center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(welcome.center().y() - area.center().y()) <= 1);
    QVERIFY(area.contains(viewer));
    QVERIFY(!viewer.intersects(welcome));
    MainForm = nullptr;
    PhotoDlg = nullptr;
  }
};

int main(int argc, char* argv[]) {
  // Two screens side by side.
  return placetest::RunOnScreens<TestWindowPlace>(argc, argv, R"({"screens": [
    {"name": "left", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "right", "x": 1920, "y": 0, "width": 1280, "height": 1024, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}
  ]})");
}

#include "tst_WindowPlace.moc"
