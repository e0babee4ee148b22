// The photo viewer: the fit and one-to-one arithmetic, panning, the keys and the wheel that page
// through the main window's list, note and date editing, pictures that cannot be shown, and the
// viewer's part of the main window (the note written back before the album is saved).
#include "AppTestEnv.h"
#include "Common/VListViewEx.h"
#include "app/AlbumDocument.h"
#include "app/DlgService.h"
#include "app/MainD.h"
#include "app/PViewD.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "store/ZVDataUConfig.h"
#include "tests/store/AlbumFixture.h"
#include "tests/store/FormatFixture.h"

#include <QAction>
#include <QDateEdit>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QtTest>

#include <memory>

namespace {

std::string Note(TQENZVPhoto* p) {
  std::string note;
  GetThumbnail(*p, note, nullptr);
  return note;
}

}  // namespace

class TestPViewD : public QObject {
  Q_OBJECT
  TAppTestEnv Env;
  TScriptedDlgService*& Dlg = Env.Dlg;  // the running test's script
  std::unique_ptr<TTempDir> Temp;

  // A viewer whose picture area is w x h with a picture of bw x bh, in the given zoom mode.
  static void Arrange(TPhotoDlg& v, int bw, int bh, int w, int h, bool fit) {
    (fit ? v.actZoomFit : v.actZoomNor)->trigger();
    v.FBitmap = QImage(bw, bh, QImage::Format_RGB32);
    v.FBitmap.fill(Qt::darkGreen);
    v.Panel1->resize(w, h);  // the resize handler lays the picture out
    v.UpdateLayout();
  }
  // The rows of the main window's list whose items are selected.
  static QList<int> SelectedRows(TMainForm& f) {
    QList<int> rows;
    for (auto* item : f.lvPhotos->SelectedItems()) rows << item->row();
    return rows;
  }
  static void Select(TMainForm& f, QList<int> rows) {
    f.lvPhotos->Selection()->clearSelection();
    for (int r : rows)
      f.lvPhotos->Selection()->select(f.lvPhotos->Items()->index(r, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

 private slots:
  void initTestCase() {
    Env.InitOnce();
    TestFormats();
  }
  void init() {
    Env.Begin();
    Temp = std::make_unique<TTempDir>();
    Config = new TConfigInfo();
  }
  void cleanup() {
    delete Config;
    Config = nullptr;
    Temp.reset();
    Env.End();
  }

  void fitAndOneToOneArithmetic_data() {
    QTest::addColumn<bool>("fit");
    QTest::addColumn<QList<int>>("sizes");  // picture w, h; panel w, h
    QTest::addColumn<QList<int>>("shown");  // shown w, h; left, top
    QTest::newRow("fit shrinks by the larger ratio") << true << QList<int>{1000, 500, 400, 400}
                                                     << QList<int>{400, 200, 0, 100};
    QTest::newRow("fit never enlarges") << true << QList<int>{300, 200, 401, 400} << QList<int>{300, 200, 50, 100};
    QTest::newRow("fit, tall picture") << true << QList<int>{300, 900, 400, 300} << QList<int>{100, 300, 150, 0};
    QTest::newRow("one to one, larger") << false << QList<int>{800, 600, 400, 400} << QList<int>{800, 600, 0, 0};
    QTest::newRow("one to one, smaller") << false << QList<int>{100, 50, 401, 400}
                                         << QList<int>{100, 50, 150, 175};
  }
  void fitAndOneToOneArithmetic() {
    QFETCH(bool, fit);
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, shown);
    TPhotoDlg v;
    Arrange(v, sizes[0], sizes[1], sizes[2], sizes[3], fit);
    QCOMPARE((QList<int>{v.FShownWidth, v.FShownHeight, v.FLeft, v.FTop}), shown);
    if (QTest::currentDataTag() == QByteArray("fit shrinks by the larger ratio")) QCOMPARE(v.FZoom, 2.5);
    QCOMPARE(Config->PZoom, fit ? 1 : 0);
  }

  void panningClampsAndNeedsTheHand() {
    TPhotoDlg v;
    Arrange(v, 800, 600, 400, 400, false);
    // The hand shows only with no button and no modifier held.
    v.PaintBox1MouseMove(Qt::NoButton, Qt::ShiftModifier, 10, 10);
    QCOMPARE(v.PaintBox1->cursor().shape(), Qt::ArrowCursor);
    // Through the paint box's own events: a move shows the hand, a press starts panning.
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 200), QPointF(200, 200), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(v.PaintBox1, &move);
    QCOMPARE(v.PaintBox1->cursor().shape(), Qt::PointingHandCursor);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(200, 200), QPointF(200, 200), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(v.PaintBox1, &press);
    QCOMPARE((QList<int>{v.FAnchorX, v.FAnchorY}), (QList<int>{200, 200}));
    v.PaintBox1MouseMove(Qt::LeftButton, Qt::NoModifier, 250, 200);  // 50 right: already at the edge
    QCOMPARE((QList<int>{v.FLeft, v.FTop}), (QList<int>{0, 0}));
    QCOMPARE(v.PaintBox1->cursor().shape(), Qt::ArrowCursor);  // no hand while a button is held
    v.PaintBox1MouseMove(Qt::LeftButton, Qt::NoModifier, -250, 100);  // 500 left, 100 up
    QCOMPARE((QList<int>{v.FLeft, v.FTop}), (QList<int>{-400, -100}));
    v.PaintBox1MouseMove(Qt::LeftButton, Qt::NoModifier, -250, -500);  // far beyond the bottom
    QCOMPARE(v.FTop, -200);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(0, 0), QPointF(0, 0), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(v.PaintBox1, &release);
    QCOMPARE((QList<int>{v.FAnchorX, v.FAnchorY}), (QList<int>{-1, -1}));

    // A picture that fits: no hand, and a press starts nothing.
    Arrange(v, 300, 200, 400, 400, false);
    v.PaintBox1MouseMove(Qt::NoButton, Qt::NoModifier, 10, 10);
    QCOMPARE(v.PaintBox1->cursor().shape(), Qt::ArrowCursor);
    v.PaintBox1MouseDown(Qt::LeftButton, Qt::NoModifier, 10, 10);
    QCOMPARE(v.FAnchorX, -1);
    // Fit mode never shows the hand.
    Arrange(v, 800, 600, 400, 400, true);
    v.PaintBox1MouseMove(Qt::NoButton, Qt::NoModifier, 10, 10);
    QCOMPARE(v.PaintBox1->cursor().shape(), Qt::ArrowCursor);
  }

  void keysAndWheelPageThroughTheList() {
    TTestAlbum album(Temp->File("a.zvf"));
    TQENZVPhoto* photo = album.Photo(album.Folder("相册"), "a");
    TMainForm f;
    MainForm = &f;
    TPhotoDlg v;
    PhotoDlg = &v;
    for (int i = 0; i < 4; ++i) f.lvPhotos->AddItem(QStringLiteral("p%1").arg(i));
    auto key = [&](QWidget* w, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(w, k, m); };
    Select(f, {1});
    key(v.PaintBox1, Qt::Key_PageDown);
    QCOMPARE(SelectedRows(f), QList<int>{2});
    key(&v, Qt::Key_End);
    QCOMPARE(SelectedRows(f), QList<int>{3});
    key(v.PaintBox1, Qt::Key_PageDown);  // nothing after the last
    QCOMPARE(SelectedRows(f), QList<int>{3});
    key(v.PageControl1->tabBar(), Qt::Key_Home);
    QCOMPARE(SelectedRows(f), QList<int>{0});
    key(v.PaintBox1, Qt::Key_PageUp);  // nothing before the first
    QCOMPARE(SelectedRows(f), QList<int>{0});
    key(v.PaintBox1, Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(SelectedRows(f), QList<int>{0});
    // A key the picture does not take goes up through its parents and still counts once.
    Select(f, {1});
    key(v.PaintBox1, Qt::Key_PageDown);
    QCOMPARE(SelectedRows(f), QList<int>{2});
    Select(f, {1, 2});
    key(v.PaintBox1, Qt::Key_PageDown);
    QCOMPARE(SelectedRows(f), (QList<int>{1, 2}));
    // Keys typed into the note or a date picker are theirs: no paging.
    Select(f, {1});
    for (QWidget* editor : {static_cast<QWidget*>(v.mmNote), static_cast<QWidget*>(v.dtpDate),
                            static_cast<QWidget*>(v.dtpTime), static_cast<QWidget*>(v.editDateTime)})
      for (Qt::Key k : {Qt::Key_PageDown, Qt::Key_PageUp, Qt::Key_Home, Qt::Key_End}) {
        key(editor, k);
        QCOMPARE(SelectedRows(f), QList<int>{1});
      }

    // The wheel pages on the view page and is left to the controls on the other.
    Select(f, {1});
    auto wheel = [&](int delta) {
      QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
      QApplication::sendEvent(v.PaintBox1, &e);
    };
    wheel(-120);
    QCOMPARE(SelectedRows(f), QList<int>{2});
    wheel(120);
    wheel(120);
    QCOMPARE(SelectedRows(f), QList<int>{0});
    v.PageControl1->setCurrentIndex(1);
    wheel(-120);
    QCOMPARE(SelectedRows(f), QList<int>{0});
    v.PageControl1->setCurrentIndex(0);

    // Enter toggles the viewer between maximised and normal.
    v.show();
    key(v.PaintBox1, Qt::Key_Return);
    QVERIFY(v.isMaximized());
    key(v.PaintBox1, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(!v.isMaximized());

    // "8" and "*" fit, "/" shows the picture at its own size; typed into the note they are text.
    key(v.PaintBox1, Qt::Key_8);
    QVERIFY(v.actZoomFit->isChecked());
    key(v.PaintBox1, Qt::Key_Slash);
    QVERIFY(v.actZoomNor->isChecked());
    v.ShowPhoto(photo);  // the note takes typing while a photo is shown
    QTest::keyClicks(v.mmNote, QStringLiteral("8*"));
    QVERIFY(v.actZoomNor->isChecked());
    QCOMPARE(v.mmNote->toPlainText(), QStringLiteral("8*"));
    key(v.mmNote, Qt::Key_Return);
    QVERIFY(!v.isMaximized());
    key(v.PaintBox1, Qt::Key_Asterisk, Qt::KeypadModifier);
    QVERIFY(v.actZoomFit->isChecked());
    key(v.PaintBox1, Qt::Key_Slash, Qt::KeypadModifier);
    QVERIFY(v.actZoomNor->isChecked());
    key(v.PaintBox1, Qt::Key_8, Qt::KeypadModifier);  // the pad's 8 is not the 8 key
    QVERIFY(v.actZoomNor->isChecked());
    v.close();
    PhotoDlg = nullptr;
    MainForm = nullptr;
  }

  void dateEditsOfUnderAMinuteAreDropped() {
    TTestAlbum album(Temp->File("a.zvf"));
    TQENZVFolder* root = album.Folder("相册");
    TQENZVPhoto* a = album.Photo(root, "a");
    TQENZVPhoto* b = album.Photo(root, "b");
    const QDateTime t0(QDate(2026, 3, 4), QTime(12, 34, 56));
    const double d0 = QDate(1899, 12, 30).daysTo(t0.date()) + t0.time().msecsSinceStartOfDay() / 86400000.0;
    a->Date = d0;
    b->Date = d0;
    album.File->Save();
    TPhotoDlg v;
    v.ShowPhoto(a);
    QCOMPARE(v.editDateTime->text(), QStringLiteral("2026-03-04 12:34"));
    QVERIFY(!album.File->Modified);

    v.labModDateClick();  // open the pickers
    QVERIFY(v.editDateTime->isHidden() && !v.dtpDate->isHidden() && !v.dtpTime->isHidden());
    QCOMPARE(v.labModDate->text(), QStringLiteral("完成"));
    v.dtpTime->setTime(v.dtpTime->time().addSecs(50));
    v.labModDateClick();  // under a minute: dropped
    QCOMPARE(a->Date, d0);
    QVERIFY(!album.File->Modified);
    QCOMPARE(v.labModDate->text(), QStringLiteral("修改"));

    v.ShowPhoto(a);  // the pickers take the photo's date again
    v.labModDateClick();
    v.dtpTime->setCurrentSection(QDateTimeEdit::MinuteSection);
    v.dtpTime->stepBy(1);  // what the user's arrow key does: one minute
    v.labModDateClick();
    QCOMPARE(qRound64((a->Date - d0) * 86400.0), qint64(60));
    QVERIFY(album.File->Modified);
    QCOMPARE(v.editDateTime->text(), QStringLiteral("2026-03-04 12:35"));

    // Another photo while the pickers are open: the picked date is gone.
    const double da = a->Date;
    v.labModDateClick();
    v.dtpDate->setDate(QDate(2000, 1, 1));
    v.ShowPhoto(b);
    QCOMPARE(a->Date, da);
    QVERIFY(!v.editDateTime->isHidden() && v.dtpDate->isHidden());
    QCOMPARE(v.labModDate->text(), QStringLiteral("修改"));
    QCOMPARE(v.dtpDate->date(), QDate(2026, 3, 4));

    // Nothing shown: no date to edit.
    v.ShowPhoto(nullptr);
    QVERIFY(v.labModDate->isHidden() && !v.dtpDate->isEnabled());
    QVERIFY(v.editDateTime->text().isEmpty());
  }

  void picturesThatCannotBeShown() {
    TTestAlbum album(Temp->File("a.zvf"));
    TQENZVFolder* root = album.Folder("相册");
    TQENZVPhoto* none = album.Photo(root, "none");  // no chunk
    TQENZVPhoto* junk = album.Photo(root, "junk", Bytes(300, 1));  // not a JPEG
    std::vector<std::uint8_t> jpeg;
    QVERIFY(EncodeJpeg(TestPicture(64, 48), 90, jpeg));
    TQENZVPhoto* good = album.Photo(root, "good", jpeg);
    SetThumbnail(*none, "still a note", nullptr);
    album.File->Save();
    const std::uint32_t junkChunk = junk->GetChunkPos();

    TPhotoDlg v;
    v.resize(400, 400);
    v.Panel1->resize(300, 200);
    v.ShowPhoto(none);
    QVERIFY(!v.labError->isHidden());
    QCOMPARE(v.labError->text(), QStringLiteral("此图片已经损坏！"));
    QCOMPARE(v.labError->x(), (300 - v.labError->width()) / 2);
    QCOMPARE(v.labError->y(), (200 - v.labError->height()) / 2);
    // The note and the date stay usable.
    QCOMPARE(v.mmNote->toPlainText(), QStringLiteral("still a note"));
    QVERIFY(!v.labModDate->isHidden());

    v.ShowPhoto(junk);
    QVERIFY(!v.labError->isHidden());
    QVERIFY(v.labError->text() != QStringLiteral("此图片已经损坏！"));
    // Not marked damaged: the stored data stays as it is.
    QCOMPARE(junk->GetChunkPos(), junkChunk);
    QVERIFY(!album.File->Modified);

    v.ShowPhoto(good);
    QVERIFY(v.labError->isHidden());
    QCOMPARE(v.FBitmap.size(), QSize(64, 48));
    // The picture is decoded once for each photo shown.
    const qint64 key = v.FBitmap.cacheKey();
    v.ShowPhoto(good);
    QCOMPARE(v.FBitmap.cacheKey(), key);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
  }

  void paintsThePictureWhereTheLayoutPutsIt() {
    TTestAlbum album(Temp->File("a.zvf"));
    std::vector<std::uint8_t> jpeg;
    QImage picture(800, 600, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 30));
    QVERIFY(EncodeJpeg(picture, 95, jpeg));
    TQENZVPhoto* photo = album.Photo(album.Folder("相册"), "red", jpeg);
    TPhotoDlg v;
    v.resize(420, 480);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.actZoomFit->trigger();
    v.ShowPhoto(photo);
    QVERIFY(v.FShownWidth < 800 && v.FShownWidth == v.Panel1->width());
    const QImage shot = v.PaintBox1->grab().toImage();
    const QColor inside = shot.pixelColor(v.FLeft + v.FShownWidth / 2, v.FTop + v.FShownHeight / 2);
    QVERIFY2(qAbs(inside.red() - 200) < 12 && inside.green() < 50, qPrintable(inside.name()));
    // Above the fitted picture the panel's own colour shows.
    if (v.FTop > 1) QCOMPARE(shot.pixelColor(2, v.FTop / 2), v.palette().color(QPalette::Button));
  }

  void theNoteGoesBackBeforeAnotherPhotoOrAClose() {
    TTestAlbum album(Temp->File("a.zvf"));
    TQENZVFolder* root = album.Folder("相册");
    TQENZVPhoto* a = album.Photo(root, "a");
    TQENZVPhoto* b = album.Photo(root, "b");
    SetThumbnail(*a, "old", nullptr);
    album.File->Save();
    TPhotoDlg v;
    v.ShowPhoto(a);
    QCOMPARE(v.mmNote->toPlainText(), QStringLiteral("old"));
    v.mmNote->setPlainText(QStringLiteral("新的说明"));
    v.ShowPhoto(b);
    QCOMPARE(Note(a), std::string("新的说明"));
    QVERIFY(album.File->Modified);
    QVERIFY(v.mmNote->toPlainText().isEmpty());
    v.show();
    v.mmNote->setPlainText(QStringLiteral("b's"));
    v.close();  // hidden: the note goes back now
    QCOMPARE(Note(b), std::string("b's"));
    // Letting go writes nothing.
    v.ShowPhoto(a);
    v.mmNote->setPlainText(QStringLiteral("dropped"));
    v.labModDateClick();
    v.ForgetPhoto();
    QCOMPARE(v.FPhoto, nullptr);
    QVERIFY(!v.editDateTime->isHidden() && v.dtpDate->isHidden());
    QCOMPARE(Note(a), std::string("新的说明"));
  }

  void showAndCloseFollowTheSettingsAndTheViewCommand() {
    TMainForm f;
    MainForm = &f;
    TPhotoDlg v;
    Config->PZoom = 1;
    f.actViewPhoto->setChecked(false);
    v.show();
    QVERIFY(f.actViewPhoto->isChecked());
    QVERIFY(v.actZoomFit->isChecked());
    QVERIFY(!v.sbMain->isHidden());  // floating: its own status bar
    v.actZoomNor->trigger();
    QCOMPARE(Config->PZoom, 0);
    v.close();
    QVERIFY(!f.actViewPhoto->isChecked());
    QVERIFY(!v.isVisible());
    MainForm = nullptr;
  }

  void aTypedNoteIsInTheSavedAlbum() {
    const std::string path = Temp->File("a.zvf");
    {
      TTestAlbum album(path);
      TQENZVFolder* root = album.Folder("相册");
      album.Photo(root, "a");
      album.File->Save();
    }
    TPhotoDlg v;
    PhotoDlg = &v;
    {
      TMainForm f;
      MainForm = &f;
      f.Document->File()->Open(path);
      auto* photo =
          static_cast<TQENZVPhoto*>(static_cast<TQENZVIndex*>(f.Document->File()->Index())->Roots().front()->Children().front());
      v.ShowPhoto(photo);
      v.mmNote->setPlainText(QStringLiteral("typed, then saved"));
      f.actFileSave->trigger();
      QVERIFY(!f.Document->File()->Modified);
      // Clearing the views lets go of the photo, after writing the note back.
      v.mmNote->setPlainText(QStringLiteral("before the clear"));
      f.Document->Clear();
      QCOMPARE(v.FPhoto, nullptr);
      QCOMPARE(Note(photo), std::string("before the clear"));
      QVERIFY(f.Document->File()->Modified);
      MainForm = nullptr;
    }
    PhotoDlg = nullptr;
    TTestAlbum reread;
    reread.File->Open(path);
    auto* p = static_cast<TQENZVPhoto*>(reread.Index->Roots().front()->Children().front());
    QCOMPARE(Note(p), std::string("typed, then saved"));
  }
};

QTEST_MAIN(TestPViewD)
#include "tst_PViewD.moc"
