// The main window's layout: status panels, the viewer docked into the right-hand panel or
// floating, the options command and minimising to the drop basket. The window runs its real
// start-up with an album open; a plain window stands in for the photo viewer.
#include "AppTestEnv.h"
#include "MainFormAlbum.h"
#include "Common/VListViewEx.h"
#include "app/AlbumDocument.h"
#include "app/BasketU.h"
#include "app/MainD.h"
#include "app/OptionsDlg.h"
#include "app/PViewD.h"
#include "app/StatusPanels.h"
#include "plugins/Zvpluginsu.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "store/ZVDataUConfig.h"

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRubberBand>
#include <QSplitter>
#include <QStatusBar>
#include <QtTest>

namespace {

// An import item that takes nothing; only its names matter here.
class TFakeImport : public TVPlugInsItem<IPlugInsImport> {
 public:
  explicit TFakeImport(const char* name) : TVPlugInsItem<IPlugInsImport>(nullptr, name, name, 1) {}
  bool IsKind(int kind) override { return kind == pikImport; }
  std::intptr_t Import(QWidget*, TQENZVPIImportData*) override { return 0; }
  std::intptr_t CanImport(TQENZVPIDropData*) override { return 0; }
};

// Lays the window's controls out now, without running queued work.
void Layout(QWidget& w) { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); w.layout()->activate(); }

}  // namespace

class TestMainDLayout : public QObject {
  Q_OBJECT
  TAppTestEnv Env;
  TScriptedDlgService*& Dlg = Env.Dlg;  // the running test's script

  // Shows the window with an album open, so that the start choice is over.
  void Start(TMainForm& f) {
    const QString path = Env.Home.filePath(QStringLiteral("a.zvf"));
    if (!QFile::exists(path))
      album::Make(path, [](TVDSFile&, TQENZVIndex& index) { album::Folder(index, nullptr, "相册"); });
    f.resize(900, 500);
    album::Start(f, path);
    QCOMPARE(f.Document->FileName(), path);
    QVERIFY(Config);
  }
  // The list gets listWidth pixels while nothing is docked.
  static void SetListWidth(TMainForm& f, int listWidth) {
    f.resize(f.width() + listWidth - f.lvPhotos->width(), f.height());
    Layout(f);
    QCOMPARE(f.lvPhotos->width(), listWidth);
  }

 private slots:
  void initTestCase() { Env.InitOnce(); }
  void init() { Env.Begin(); }
  void cleanup() { Env.End(); }

  void statusPanelsTakeTheTextsWidth() {
    QCOMPARE(TMainForm::StatusPanelWidth(2, 100), 160);
    QCOMPARE(TMainForm::StatusPanelWidth(0, 100), 125);
    QCOMPARE(TMainForm::StatusPanelWidth(2, 21), 53);  // 28.35 truncated
    TMainForm f;
    const QString text = QStringLiteral("相片标题 title");
    const int w = f.sbMain->fontMetrics().horizontalAdvance(text);
    f.SetStatusPanel(2, text);
    f.SetStatusPanel(0, text);
    f.SetStatusPanel(7, text);  // no such panel
    QCOMPARE(f.sbMainPanels[2]->text(), text);
    QCOMPARE(f.sbMainPanels[2]->width(), w * 135 / 100 + 25);
    QCOMPARE(f.sbMainPanels[0]->width(), w + 25);
    QCOMPARE(f.sbMainPanels[1]->width(), 160);
  }

  // A bar narrower than its panels cuts off the ones on the right; none is drawn over another,
  // and a panel that grows pushes the ones after it along.
  void statusPanelsStaySideBySideInANarrowBar() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new QStatusBar(&window);
    bar->setMinimumWidth(1);
    layout->addWidget(bar);
    const QList<QLabel*> panels = AddStatusPanels(bar);
    window.resize(220, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    panels[1]->setFixedWidth(260);
    const QList<int> widths{160, 260, 100, 120, 50};
    auto sideBySide = [&] {
      for (int i = 1; i < panels.size(); ++i)
        if (panels[i]->x() <= panels[i - 1]->geometry().right()) return false;
      return true;
    };
    QTRY_VERIFY(sideBySide());
    for (int i = 0; i < panels.size(); ++i) QCOMPARE(panels[i]->width(), widths[i]);
    QVERIFY(bar->width() < 400);
  }

  void dockShareIsKeptInRangeAndNeverDividesByZero() {
    struct TCase {
      int list, panel, previous, expected;
    };
    for (const TCase& c : {TCase{300, 300, 7, 50}, TCase{600, 0, 50, 100}, TCase{0, 0, 70, 70},
                           TCase{0, 0, 500, 100}, TCase{0, 0, -3, 1}, TCase{0, 300, 50, 1},
                           TCase{1000, 1, 50, 99}, TCase{2000000000, 2000000000, 50, 50}})
      QCOMPARE(TMainForm::MeasureDockShare(c.list, c.panel, c.previous), c.expected);
    TMainForm f;
    Config = new TConfigInfo;
    for (auto [stored, share] : {std::pair{50, 50}, {70, 70}, {100, 50}, {1000, 50}, {0, 1}, {-5, 1}}) {
      Config->DockW = stored;
      QCOMPARE(f.DockListShare(), share);
    }
    delete Config;
    Config = nullptr;
  }

  void dockingSharesTheWidthAndUndockingMeasuresIt() {
    QWidget viewer;
    viewer.setObjectName(QStringLiteral("viewer"));
    viewer.resize(300, 200);
    viewer.show();
    {
      TMainForm f;
      Start(f);
      f.SetDockClient(&viewer);
      SetListWidth(f, 600);
      Config->DockW = 50;
      f.DockViewer(true);
      Layout(f);
      QVERIFY(f.ViewerDocked());
      QCOMPARE(viewer.parentWidget(), f.pnlRight);
      QCOMPARE(Config->PhtDock, 1);
      QVERIFY(f.pnlRightGrip->isVisible());
      // The list keeps its half; the splitter's 3 pixels come out of the panel's.
      QCOMPARE(f.lvPhotos->width(), 300);
      QCOMPARE(f.pnlRight->width(), 297);

      Config->PhtL = 40;
      Config->PhtT = 30;
      Config->PhtW = 320;
      Config->PhtH = 240;
      f.DockViewer(false);
      Layout(f);
      QVERIFY(viewer.isWindow() && viewer.isVisible() && !f.ViewerDocked());
      QCOMPARE(viewer.geometry(), QRect(40, 30, 320, 240));
      QCOMPARE(Config->PhtDock, 0);
      QCOMPARE(Config->DockW, 50);  // 300 × 100 / 597
      QVERIFY(f.pnlRight->isHidden());
      QCOMPARE(f.lvPhotos->width(), 600);

      // The viewer closed while docked hides the panel; an undock measured then stores 100,
      // and the next docking takes 50 in its place.
      Config->DockW = 80;
      f.DockViewer(true);
      Layout(f);
      QCOMPARE(f.lvPhotos->width(), 480);
      viewer.hide();
      f.ShowDockPanel(f.pnlRight, false, nullptr);
      f.DockViewer(false);
      QCOMPARE(Config->DockW, 100);
      f.DockViewer(true);
      Layout(f);
      QCOMPARE(f.lvPhotos->width(), 300);
      QVERIFY(viewer.isVisible());
    }
  }

  void onlyTheViewerDocksAndThePreviewIsTheListsRightPart() {
    QWidget viewer, other;
    viewer.show();
    other.show();
    TMainForm f;
    Start(f);
    f.SetDockClient(&viewer);
    SetListWidth(f, 1000);
    Config->DockW = 70;
    bool accept = false;
    QRect preview;
    f.pnlRightDockOver(f.pnlRight, &viewer, accept, preview);
    QVERIFY(accept);
    const QPoint origin = f.lvPhotos->mapToGlobal(QPoint(0, 0));
    QCOMPARE(preview, QRect(origin.x() + 700, origin.y(), 300, f.lvPhotos->height()));
    f.pnlRightDockOver(f.pnlRight, &other, accept, preview);
    QVERIFY(!accept);
    bool canDock = true;
    f.pnlRightGetSiteInfo(f.pnlRight, &other, canDock);
    QVERIFY(!canDock);
    // Another window is never taken in.
    f.SetDockClient(&viewer);
    QObject notAPanel;
    try {
      f.pnlDockDrop(&notAPanel, &viewer);
      QFAIL("no error");
    } catch (const std::exception& e) {
      QCOMPARE(QString::fromUtf8(e.what()), QString());
    }
  }

  void draggingTheViewerDocksAndFloatsIt() {
    QWidget viewer;
    viewer.resize(200, 150);
    viewer.move(0, 0);
    viewer.show();
    TMainForm f;
    Start(f);
    f.move(0, 0);
    f.SetDockClient(&viewer);
    SetListWidth(f, 600);
    Config->DockW = 50;
    Config->PhtW = 210;
    Config->PhtH = 160;
    bool accept = false;
    QRect zone;
    f.pnlRightDockOver(f.pnlRight, &viewer, accept, zone);

    // Moved by the program, or while another window is active, it never docks.
    QCursor::setPos(zone.topLeft() - QPoint(50, 0));
    viewer.move(5, 5);
    QCursor::setPos(zone.center());
    viewer.move(6, 6);
    QVERIFY(!f.DockPreview->isVisible());

    // One move that ends over the dock area, as a window manager reports a move only at its end:
    // it docks.
    QApplication::setActiveWindow(&viewer);
    QVERIFY(viewer.isActiveWindow());
    QCursor::setPos(zone.center());
    viewer.move(20, 20);
    QVERIFY(f.DockPreview->isVisible());
    QCOMPARE(f.DockPreview->geometry(), zone);
    QTRY_VERIFY(f.ViewerDocked());
    QVERIFY(!f.DockPreview->isVisible());
    Layout(f);

    // The caption strip dragged out of the panel floats it at the cursor.
    QWidget* grip = f.pnlRightGrip;
    const QPoint away = f.lvPhotos->mapToGlobal(QPoint(20, 20));
    QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(grip, grip->mapFromGlobal(away));
    QVERIFY(f.DockPreview->isVisible());
    QCursor::setPos(away);
    QTest::mouseRelease(grip, Qt::LeftButton, {}, grip->mapFromGlobal(away));
    QVERIFY(!f.ViewerDocked());
    QCOMPARE(viewer.geometry(), QRect(away - QPoint(5, 5), QSize(210, 160)));
    QCOMPARE(Config->PhtDock, 0);
    // It lands over the dock area: the window manager's own moves of it, with the cursor where the
    // drop left it, do not dock it again.
    QApplication::setActiveWindow(&viewer);
    viewer.move(viewer.pos() + QPoint(1, 1));
    QVERIFY(!f.DockPreview->isVisible());
    QTest::qWait(500);
    QVERIFY(!f.ViewerDocked());
    // The user's next move that ends there docks it.
    QCursor::setPos(zone.center());
    viewer.move(viewer.pos() + QPoint(3, 3));
    QVERIFY(f.DockPreview->isVisible());
    QTRY_VERIFY(f.ViewerDocked());
  }

  void theViewerDocksAtStartAndSharesTheStatusPanels() {
    {
      TVRegistry reg;
      reg.OpenKey(kZorvaleKey, true);
      reg.WriteInteger("PhtDock", 1);
      reg.WriteInteger("DockW", 60);
    }
    TPhotoDlg v;
    PhotoDlg = &v;
    int expected = 0;
    {
      TMainForm f;
      MainForm = &f;
      Start(f);
      Layout(f);
      QVERIFY(v.IsDocked() && f.ViewerDocked());
      QVERIFY(v.isVisible());
      QVERIFY(!v.sbMain->isVisible());  // the main window's status bar serves while docked
      const int list = f.lvPhotos->width(), panel = f.pnlRight->width();
      QVERIFY(qAbs(list * 100 / (list + panel) - 60) <= 1);

      const QString text = QStringLiteral("一张相片");
      f.SetStatusPanel(2, text);
      QCOMPARE(v.sbMainPanels[2]->text(), text);
      QCOMPARE(v.sbMainPanels[2]->width(), f.sbMainPanels[2]->width());

      // Options changed while docked take effect on the viewer, and stay when it floats.
      Dlg->Handlers[QStringLiteral("OptDlg")].push_back([](QDialog* d) {
        auto* o = static_cast<TOptDlg*>(d);
        o->chkAlwaysOnTop->setChecked(false);
        o->chkAutowrap->setChecked(false);
        o->Button1->click();
      });
      f.actViewOptions->trigger();
      QCOMPARE(v.mmNote->lineWrapMode(), QPlainTextEdit::NoWrap);
      QVERIFY(v.IsDocked());
      f.DockViewer(false);
      QVERIFY(!v.IsDocked() && v.isVisible());
      QVERIFY(!v.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
      QVERIFY(v.sbMain->isVisible() && v.sbMain->isEnabled());

      Dlg->Handlers[QStringLiteral("OptDlg")].push_back([](QDialog* d) {
        static_cast<TOptDlg*>(d)->chkAlwaysOnTop->setChecked(true);
        static_cast<TOptDlg*>(d)->Button1->click();
      });
      f.actViewOptions->trigger();
      QVERIFY(v.windowFlags().testFlag(Qt::WindowStaysOnTopHint) && v.isVisible());

      // Docked and visible when the window closes: the list's share is stored, and the viewer
      // is given back, not destroyed with the window.
      f.DockViewer(true);
      QVERIFY(v.IsDocked());
      f.VSplitter->setSizes({450, 147});
      Layout(f);
      expected = f.lvPhotos->width() * 100 / (f.lvPhotos->width() + f.pnlRight->width());
      QVERIFY(expected != 60);
      f.close();
      MainForm = nullptr;
    }
    QVERIFY(v.isWindow());
    PhotoDlg = nullptr;
    TVRegistry reg;
    reg.OpenKey(kZorvaleKey, false);
    QCOMPARE(reg.ReadInteger("DockW"), expected);
    QCOMPARE(reg.ReadInteger("PhtDock"), 1);
  }

  void optionsAreStoredOnOkAndApplied() {
    TFakeImport a("A"), b("B"), c("C");
    TMainForm f;
    Start(f);
    TVStringList items;
    for (auto* item : {&a, &b, &c}) items.Add(item->GetDescription(), static_cast<IVPlugInsItem*>(item));
    Config->ImporterOrder->Apply(items);
    Config->MaxRecent = 5;
    Config->BasketOpacity = 100;
    Config->ThumbnailMask = 0;
    Config->AutoUpd = 1;
    Config->MinToBasket = 0;
    Config->ShowHint = 0x7fffffff & ~8;

    // Cancel changes nothing, whatever was typed.
    Dlg->Handlers[QStringLiteral("OptDlg")].push_back([](QDialog* d) {
      auto* o = static_cast<TOptDlg*>(d);
      o->editMaxRecent->setText(QStringLiteral("3"));
      o->chkThumbnailMask->setChecked(true);
      o->Button2->click();
    });
    f.actViewOptions->trigger();
    QCOMPARE(Config->MaxRecent, 5);
    QCOMPARE(Config->ThumbnailMask, 0);

    QStringList shown;
    Dlg->Handlers[QStringLiteral("OptDlg")].push_back([&](QDialog* d) {
      auto* o = static_cast<TOptDlg*>(d);
      shown << o->editMaxRecent->text() << o->editBasOpacity->text();
      for (QCheckBox* box : {o->chkAutoArrange, o->chkThumbnailMask, o->chkAlwaysOnTop, o->chkAutowrap, o->chkAssoc,
                             o->chkUnicode, o->chkAutoUpd, o->chkMinToBasket, o->chkHintImport, o->chkHintValidate,
                             o->chkHintPassword})
        shown << QString::number(box->isChecked());
      for (int i = 0; i < o->lbImporter->count(); ++i) shown << o->lbImporter->item(i)->text();
      o->editMaxRecent->setText(QStringLiteral("12"));
      o->editBasOpacity->setText(QStringLiteral("256"));
      o->chkThumbnailMask->setChecked(true);
      o->chkAutoUpd->setChecked(false);
      o->chkMinToBasket->setChecked(true);
      o->chkAssoc->setChecked(false);
      o->chkHintValidate->setChecked(false);
      o->lbImporter->setCurrentRow(2);
      o->Button3->click();
      o->Button1->click();
    });
    f.actViewOptions->trigger();
    // Associate is 0 in the tests' settings; AutoArrange, AlwaysOnTop and Autowrap default to 1.
    QCOMPARE(shown, (QStringList{"5", "100", "1", "0", "1", "1", "0", "0", "1", "0", "1", "1", "1", "A", "B", "C"}));
    QCOMPARE(Config->MaxRecent, 12);
    QCOMPARE(Config->BasketOpacity, 256);
    QCOMPARE(Config->ThumbnailMask, 1);
    QCOMPARE(Config->AutoUpd, 0);
    QCOMPARE(Config->MinToBasket, 1);
    QCOMPARE(Config->Associate, 0);
    QCOMPARE(Config->ShowHint, 0x7fffffff & ~8 & ~2);  // only its own bit goes
    QVERIFY(f.lvPhotos->MaskSelected);
    QStringList order;
    for (const auto& e : Config->ImporterOrder->Entries()) order << QString::fromStdString(e.Text);
    QCOMPARE(order, (QStringList{"#Internal^C", "#Internal^A", "#Internal^B"}));
    QCOMPARE(Config->ImporterOrder->Item(0), static_cast<IVPlugInsItem*>(&c));
    f.close();  // the settings record goes before the fake items
  }

  void minimisingHandsOverToTheBasket() {
    TMainForm f;
    Start(f);
    struct TCase {
      int opacity;
      double alpha;
    };
    for (const TCase& c : {TCase{192, 192 / 255.0}, TCase{256, 1.0}, TCase{0, 1.0}, TCase{1, 1 / 255.0}}) {
      Config->MinToBasket = 1;
      Config->BasketOpacity = c.opacity;
      Config->BasL = 40;
      Config->BasT = 30;
      bool ran = false, mainVisible = true;
      double alpha = -1;
      QPoint at;
      Dlg->Handlers[QStringLiteral("BasketDlg")].push_back([&](QDialog* d) {
        ran = true;
        mainVisible = f.isVisible();
        alpha = d->windowOpacity();
        at = d->pos();
        d->move(70, 80);  // the user moved it
        static_cast<TBasketDlg*>(d)->Image1DblClick();
      });
      f.setWindowState(Qt::WindowMinimized);
      QTRY_VERIFY(ran);
      QVERIFY(!mainVisible);
      QVERIFY(qAbs(alpha - c.alpha) < 0.01);
      QCOMPARE(at, QPoint(40, 30));
      QTRY_VERIFY(f.isVisible());
      QVERIFY(!f.isMinimized());
      QCOMPARE(Config->BasL, 70);
      QCOMPARE(Config->BasT, 80);
    }
    // A maximised window comes back maximised.
    f.showMaximized();
    Dlg->Handlers[QStringLiteral("BasketDlg")].push_back([](QDialog* d) { d->reject(); });
    f.setWindowState(Qt::WindowMinimized);
    QTRY_VERIFY(f.isVisible() && f.isMaximized());
    f.showNormal();

    // Without the basket the program stays minimised as usual.
    Config->MinToBasket = 0;
    Dlg->Calls.clear();
    f.setWindowState(Qt::WindowMinimized);
    QTest::qWait(20);
    QVERIFY(Dlg->Calls.empty());
    QVERIFY(f.isVisible() && f.isMinimized());
  }
};

QTEST_MAIN(TestMainDLayout)
#include "tst_MainDLayout.moc"
