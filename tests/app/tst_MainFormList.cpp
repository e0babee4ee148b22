// The main window's photo list: rows and their texts, the details in the status bar, the
// selection across refills, adding photos through the progress window (up to a full album),
// deleting them, the view styles, the thumbnail view of pictures without thumbnails, and title
// editing. Albums and picture files are made by the test.
#include "MainFormAlbum.h"
#include "RealBoxes.h"
#include "Common/VListViewEx.h"
#include "Common/VOleDragDrop.h"
#include "app/AlbumDocument.h"
#include "app/BoxLayer.h"
#include "app/MainD.h"
#include "store/ZVDataUConfig.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QStandardItemModel>
#include <QTreeView>
#include <QScopeGuard>
#include <QTreeWidget>
#include <QtTest>

#include <cstring>
#include <functional>

#include "tests/DecodeGate.h"
#include "tests/store/NearlyFullAlbum.h"

using namespace album;

class TestMainFormList : public QObject {
  Q_OBJECT
  TWindowTest W;
  TScriptedDlgService*& Dlg = W.Dlg;

  QString Path(const char* name) const { return W.Path(name); }
  static QStringList Row(TMainForm& f, int r) {
    QStringList out;
    for (int c = 0; c < f.lvPhotos->Items()->columnCount(); ++c) out << f.lvPhotos->Items()->item(r, c)->text();
    return out;
  }
  static QStringList Titles(TMainForm& f) {
    QStringList out;
    for (int r = 0; r < f.lvPhotos->Items()->rowCount(); ++r) out << f.lvPhotos->Items()->item(r, 0)->text();
    return out;
  }
  static QList<int> SelectedRows(TMainForm& f) {
    QList<int> out;
    for (QStandardItem* item : f.lvPhotos->SelectedItems()) out << item->row();
    return out;
  }
  static void SelectRows(TMainForm& f, const QList<int>& rows) {
    f.lvPhotos->Selection()->clearSelection();
    for (int r : rows)
      f.lvPhotos->Selection()->select(f.lvPhotos->Items()->index(r, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Root 甲 with photos titled by the list, and an empty root 乙.
  QString MakeTitled(const QStringList& titles) {
    const QString a = Path("a.zvf");
    Make(a, [&](TVDSFile& file, TQENZVIndex& index) {
      TQENZVFolder* jia = Folder(index, nullptr, "甲");
      for (const QString& t : titles) Photo(file, index, jia, t.toUtf8().constData());
      Folder(index, nullptr, "乙");
    });
    return a;
  }
  // The main window on such an album with 甲 selected, active so that keys reach it; the report
  // view of its photos, or null when the window did not become active.
  static QTreeView* ShowTitledForKeys(TMainForm& f, const QString& album) {
    Start(f, album);
    f.tvCategory->setCurrentItem(Node(f, "甲"));
    f.activateWindow();
    return QTest::qWaitForWindowActive(&f) ? f.lvPhotos->ReportView() : nullptr;
  }

 private slots:
  void initTestCase() { W.Env.InitOnce(); }
  void init() { W.Begin(); }
  void cleanup() { W.Env.End(); }

  void sizeTexts_data() {
    QTest::addColumn<quint32>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0u << "0B";
    QTest::newRow("1024") << 1024u << "1024B";
    QTest::newRow("1025") << 1025u << "1KB";
    QTest::newRow("1536") << 1536u << "1.5KB";
    QTest::newRow("1048576") << 1048576u << "1024KB";
    QTest::newRow("1048577") << 1048577u << "1MB";
    QTest::newRow("3M") << 3u * 1048576u << "3MB";
    QTest::newRow("thousands") << 2000u * 1048576u + 524288u << "2,000.5MB";
  }
  void sizeTexts() {
    QFETCH(quint32, bytes);
    QFETCH(QString, text);
    QCOMPARE(TMainForm::PhotoSizeText(bytes), text);
  }

  void rowsColumnsAndDetails() {
    const QString a = Path("a.zvf");
    Make(a, [](TVDSFile& file, TQENZVIndex& index) {
      TQENZVFolder* jia = Folder(index, nullptr, "甲");
      Photo(file, index, jia, "乙照", 64, "b.jpg");
      Folder(index, jia, "子");
      Photo(file, index, jia, "甲照", 0, "noext");
    });
    TMainForm f;
    Start(f, a);
    QCOMPARE(f.lvPhotos->Items()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("标题"));
    QCOMPARE(f.lvPhotos->Items()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("时间"));
    QCOMPARE(f.lvPhotos->ReportView()->columnWidth(0), 100);
    QCOMPARE(f.lvPhotos->ReportView()->columnWidth(1), 80);
    QCOMPARE(f.lvPhotos->ReportView()->columnWidth(3), 120);
    f.tvCategory->setCurrentItem(Node(f, "甲"));
    // Only the photos, in the list's text order.
    QCOMPARE(f.lvPhotos->Items()->rowCount(), 2);
    QCOMPARE(Row(f, 0), (QStringList{"乙照", "640x480", ".JPG", "2023-03-15 12:00:00"}));
    QCOMPARE(Row(f, 1), (QStringList{"甲照", "640x480", "", "2023-03-15 12:00:00"}));
    // Every column shows its texts whole.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 2; ++r)
        QVERIFY2(f.lvPhotos->ReportView()->columnWidth(c) >=
                     f.lvPhotos->ReportView()->fontMetrics().horizontalAdvance(Row(f, r)[c]),
                 qPrintable(Row(f, r)[c]));
    QCOMPARE(Panel(f, 0), QStringLiteral("共 2 张"));
    SelectRows(f, {0});
    QCOMPARE(Panel(f, 1), QStringLiteral("80B, 2023-03-15 12:00"));  // the chunk with its header
    QCOMPARE(Panel(f, 2), QStringLiteral("乙照"));
    QCOMPARE(Panel(f, 3), QStringLiteral("640x480 .jpg"));
    QVERIFY(f.actPhotoDel->isEnabled() && f.actPhotoProp->isEnabled());
    SelectRows(f, {1});
    QCOMPARE(Panel(f, 1), QStringLiteral("0B, 2023-03-15 12:00"));
    QCOMPARE(Panel(f, 3), QStringLiteral("640x480 "));

    // A single selection outlives a refill; several do not.
    f.FillPhotoList();
    QCOMPARE(SelectedRows(f), QList<int>{1});
    SelectRows(f, {0, 1});
    f.FillPhotoList();
    QVERIFY(SelectedRows(f).isEmpty());
    QVERIFY(!f.actPhotoDel->isEnabled() && !f.actPhotoProp->isEnabled());
    QCOMPARE(Panel(f, 1), QString());

    f.tvCategory->setCurrentItem(Node(f, "子"));
    QCOMPARE(Panel(f, 0), QStringLiteral("共 0 张"));
    f.close();
  }

  void addingPhotosReportsEachFileAndSavesOnce() {
    const QString a = MakeTitled({});
    const QStringList files{Bmp(Path("一.bmp")), Bmp(Path("二.bmp")), Bmp(Path("三.bmp"), 40, 30)};
    const QByteArray before = Bytes(a);
    TMainForm f;
    Start(f, a);
    f.tvCategory->setCurrentItem(Node(f, "甲"));
    QList<QPair<int, QString>> reports;
    bool savedEarly = false;
    f.Document->File()->OnProgress = [&](TVDSFile*, std::int32_t percent, const std::string& text) {
      reports << qMakePair(int(percent), QString::fromStdString(text));
      savedEarly |= Bytes(a).left(12) != before.left(12);  // the header changes with each save
    };
    QStringList tooLarge;
    TQENZVPhoto* last = f.Document->ImportFilesStep(*f.SelectedFolder(), files, tooLarge);
    f.Document->File()->OnProgress = nullptr;
    QVERIFY(tooLarge.isEmpty());
    QCOMPARE(reports, (QList<QPair<int, QString>>{{0, "正在导入文件：一.bmp"}, {33, "正在导入文件：二.bmp"}, {66, "正在导入文件：三.bmp"}}));
    QVERIFY(!savedEarly);
    QVERIFY(Bytes(a).left(12) != before.left(12));
    QCOMPARE(QString::fromStdString(last->Title), QStringLiteral("三"));

    // The command: the open dialog, the progress window, then the list with the last photo
    // selected, and thumbnails for the thumbnail view.
    Dlg->Files.push_back(files.join('\n'));
    f.actPhotoAdd->trigger();
    QCOMPARE(Dlg->Calls.back().Text, QStringLiteral("ProgressDlg"));
    QCOMPARE(f.lvPhotos->Items()->rowCount(), 6);
    QCOMPARE(Panel(f, 0), QStringLiteral("共 6 张"));
    QCOMPARE(f.lvPhotos->SelectedItems().size(), 1);
    QCOMPARE(f.lvPhotos->SelectedItems().first()->text(), QStringLiteral("三"));
    QCOMPARE(TMainForm::ItemPhoto(f.lvPhotos->SelectedItems().first()), f.SelectedFolder()->Children().back());
    QVERIFY(!f.windowTitle().endsWith('*'));
    QImage thumb;
    f.lvPhotosItemThumbnail(f.lvPhotos->Items()->item(0, 0), thumb);
    QCOMPARE(thumb.size(), QSize(100, 100));
    f.close();
    TVDSFile check(new TVDSHeaderBase, new TQENZVIndex);
    check.Open(a.toStdString());
    QCOMPARE(check.Index()->GetCount(), 8);
  }

  void aFailingFileKeepsTheEarlierPhotosUnsaved() {
    const QString a = MakeTitled({"旧"});
    const QString bad = Path("坏.bmp");
    {
      QFile out(bad);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write("BM this is no picture at all");
    }
    const QByteArray before = Bytes(a);
    TMainForm f;
    Start(f, a);
    f.tvCategory->setCurrentItem(Node(f, "甲"));
    Dlg->Files.push_back(QStringList{Bmp(Path("一.bmp")), Bmp(Path("二.bmp")), bad}.join('\n'));
    Dlg->Answers.push_back(QMessageBox::Ok);
    f.actPhotoAdd->trigger();
    QCOMPARE(Dlg->Calls.back().Kind, TScriptedDlgService::TCall::Message);
    QVERIFY(!Dlg->Calls.back().Text.isEmpty());
    QCOMPARE(Titles(f), (QStringList{"一", "二", "旧"}));
    QVERIFY(f.windowTitle().endsWith('*'));
    // Declining to save at the close leaves the album as it was: the new photos' data went past
    // the saved album's end, where nothing of it reaches.
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
    QVERIFY(Bytes(a).startsWith(before));
    TVDSFile check(new TVDSHeaderBase, new TQENZVIndex);
    check.Open(a.toStdString());
    QCOMPARE(check.Index()->GetCount(), 3);
  }

  // An album whose file is near its 4 GiB limit (a sparse file): the progress window runs, the
  // file that does not fit is told in the program's words, the photos added before it stay in
  // the list, unsaved, and the next save keeps them.
  void aFullAlbumSaysSoAndKeepsTheEarlierPhotos() {
    const QString a = Path("full.zvf");
    {
      TNearlyFullAlbum crafted;
      crafted.Photo(crafted.Album.Folder("甲"), "旧", std::vector<std::uint8_t>(500, 7));
      crafted.Write(a.toStdString(), 1 << 20);
    }
    // A picture of noise does not shrink when stored: it is larger than the room left.
    QImage noise(700, 600, QImage::Format_RGB32);
    std::uint32_t seed = 1;
    for (int y = 0; y < noise.height(); ++y)
      for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, seed = seed * 1664525u + 1013904223u);
    QVERIFY(noise.save(Path("大.bmp"), "BMP"));
    TMainForm f;
    Start(f, a);
    f.tvCategory->setCurrentItem(Node(f, "甲"));
    Dlg->Files.push_back(QStringList{Bmp(Path("一.bmp")), Bmp(Path("二.bmp")), Path("大.bmp")}.join('\n'));
    Dlg->Answers.push_back(QMessageBox::Ok);
    const std::size_t before = Dlg->Calls.size();
    f.actPhotoAdd->trigger();
    QCOMPARE(Dlg->Calls.size(), before + 3);
    QCOMPARE(Dlg->Calls[before + 1].Text, QStringLiteral("ProgressDlg"));
    QCOMPARE(Dlg->Calls.back().Kind, TScriptedDlgService::TCall::Message);
    QCOMPARE(Dlg->Calls.back().Text, QString::fromUtf8(VDSMsg::AlbumFull));
    QCOMPARE(Dlg->Calls.back().Icon, QMessageBox::Critical);
    QCOMPARE(Titles(f), (QStringList{"一", "二", "旧"}));
    QVERIFY(f.windowTitle().endsWith('*'));
    f.actFileSave->trigger();
    QVERIFY(!f.windowTitle().endsWith('*'));
    f.close();
    QVERIFY(DiskUse(a.toStdString()) < (16u << 20));
    TTestAlbum check;
    check.File->Open(a.toStdString());
    QCOMPARE(check.Index->GetCount(), 6);
    TQENZVFolder* jia = check.Root(1);
    QCOMPARE(jia->ChildCount(), 3);
    for (auto* c : jia->Children()) {
      auto* p = static_cast<TQENZVPhoto*>(c);
      QCOMPARE(ErrorOf([&] { check.Read(p); }), std::string());
    }
  }

  void theFirstKeyStartsAtTheTop_data() {
    QTest::addColumn<QString>("style");  // the view command
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("first");  // the row the first key selects
    QTest::addColumn<int>("next");   // a key after it, which moves one on
    QTest::addColumn<int>("second");
    for (const char* style : {"actViewByDetail", "actViewByIcon"}) {
      // The icons stand in one line: the arrows across it move one on.
      const bool icons = QByteArray(style) == "actViewByIcon";
      const int onward = icons ? Qt::Key_Right : Qt::Key_Down, back = icons ? Qt::Key_Left : Qt::Key_Up;
      QList<int> keys{Qt::Key_Down, Qt::Key_Up, Qt::Key_Home, Qt::Key_PageDown};
      if (icons) keys << Qt::Key_Right;
      for (int key : keys)
        QTest::addRow("%s, %s", style, qPrintable(QKeySequence(key).toString())) << style << key << 0 << onward << 1;
      QTest::addRow("%s, End", style) << style << int(Qt::Key_End) << 2 << back << 1;
    }
  }
  // Real keys in the photo list of the category just selected: nothing is selected, and the view
  // has made its first row current, unselected, on getting the focus. The first key selects the
  // first photo (End the last one) and shows it; the next key moves one on from there. After a
  // refill that keeps no selection, the first key starts at the top again.
  void theFirstKeyStartsAtTheTop() {
    QFETCH(QString, style);
    QFETCH(int, key);
    QFETCH(int, first);
    QFETCH(int, next);
    QFETCH(int, second);
    TMainForm f;
    QVERIFY(ShowTitledForKeys(f, MakeTitled({"a", "b", "c"})));
    f.findChild<QAction*>(style)->trigger();
    QAbstractItemView* view = f.lvPhotos->ActiveView();
    view->setFocus();
    QVERIFY(SelectedRows(f).isEmpty());
    QTest::keyClick(view, Qt::Key(key));
    QCOMPARE(SelectedRows(f), QList<int>{first});
    QCOMPARE(Panel(f, 2), Titles(f)[first]);
    QTest::keyClick(view, Qt::Key(next));
    QCOMPARE(SelectedRows(f), QList<int>{second});
    QCOMPARE(Panel(f, 2), Titles(f)[second]);

    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(SelectedRows(f), (QList<int>{0, 1, 2}));
    f.FillPhotoList();
    QVERIFY(SelectedRows(f).isEmpty());
    QTest::keyClick(view, Qt::Key(key));
    QCOMPARE(SelectedRows(f), QList<int>{first});
    f.close();
  }

  void deletingRowsSelectsTheNextOne() {
    const QString a = MakeTitled({"1", "2", "3", "4", "5"});
    TMainForm f;
    Start(f, a);
    f.tvCategory->setCurrentItem(Node(f, "甲"));
    SelectRows(f, {3, 4});
    Dlg->Answers.push_back(QMessageBox::No);
    f.actPhotoDel->trigger();
    QCOMPARE(Dlg->Calls.back().Text, QStringLiteral("你确定要删除这些照片吗？"));
    QCOMPARE(Titles(f).size(), 5);
    // The two last go: the new last row is selected.
    Dlg->Answers.push_back(QMessageBox::Yes);
    f.actPhotoDel->trigger();
    QCOMPARE(Titles(f), (QStringList{"1", "2", "3"}));
    QCOMPARE(SelectedRows(f), QList<int>{2});
    QCOMPARE(Panel(f, 2), QStringLiteral("3"));
    // One in the middle: the row that takes its place.
    SelectRows(f, {1});
    Dlg->Answers.push_back(QMessageBox::Yes);
    f.actPhotoDel->trigger();
    QCOMPARE(Titles(f), (QStringList{"1", "3"}));
    QCOMPARE(SelectedRows(f), QList<int>{1});
    // All: nothing is left selected and the details are empty.
    f.pmiSelAll->trigger();
    Dlg->Answers.push_back(QMessageBox::Yes);
    f.actPhotoDel->trigger();
    QVERIFY(Titles(f).isEmpty());
    QVERIFY(SelectedRows(f).isEmpty());
    for (int i = 1; i <= 3; ++i) QCOMPARE(Panel(f, i), QString());
    QCOMPARE(Panel(f, 0), QStringLiteral("共 0 张"));
    QCOMPARE(TMainForm::NodeFolder(Node(f, "甲"))->ChildCount(), 0);
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
  }

  void viewStyles() {
    const QString a = MakeTitled({"1"});
    TMainForm f;
    Start(f, a);
    struct TCase {
      QAction* action;
      TVViewStyle style;
      bool hide;
      int code;
    };
    const TCase cases[] = {{f.actViewByTn, vvsThumbnail, true, 1},   {f.actViewByIcon, vvsIcon, false, 2},
                           {f.actViewBySmall, vvsSmallIcon, false, 3}, {f.actViewByList, vvsList, false, 4},
                           {f.actViewByDetail, vvsReport, false, 0}};
    for (const TCase& c : cases) {
      c.action->trigger();
      QCOMPARE(f.lvPhotos->ViewStyle(), c.style);
      QCOMPARE(f.lvPhotos->HideSelection(), c.hide);
      QVERIFY(c.action->isChecked());
      QCOMPARE(Config->ViewStyle, c.code);
      // The drop target is back on the list and its views.
      QCOMPARE(f.voddPhotos->DropControl(), f.lvPhotos);
      QVERIFY(f.lvPhotos->ActiveView()->viewport()->acceptDrops());
    }
    f.close();
  }

  // An album of pictures without thumbnail pictures of their own, in the thumbnail view: each
  // picture is decoded once however often the view is painted and its category chosen again,
  // and one that does not decode is tried once; a large one shows scaled into the box.
  void thumbnailViewDecodesEachPictureOnce() {
    const QString a = Path("a.zvf");
    const QByteArray bmp = Bytes(Bmp(Path("large.bmp"), 1600, 1200));
    const QStringList titles{"damaged", "large 1", "large 2", "large 3", "large 4", "large 5"};
    Make(a, [&](TVDSFile& file, TQENZVIndex& index) {
      TQENZVFolder* jia = Folder(index, nullptr, "甲");
      for (const QString& title : titles) {
        const QByteArray bytes = title == "damaged" ? QByteArray(5000, 'x') : bmp;
        TQENZVPhoto* photo = Photo(file, index, jia, title.toUtf8().constData(), 0, "p.bmp");
        TVDSChunk chunk(static_cast<std::uint32_t>(bytes.size()), nullptr, true);
        std::memcpy(chunk.Payload()->Memory(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
        photo->SetChunkPos(file.AddChunk(chunk, 0));
        photo->ThumbPlain = true;
        QVERIFY(SetThumbnail(*photo, "", nullptr));
      }
      Folder(index, nullptr, "乙");
    });
    QMap<QString, int> decoded;
    SetPhotoImageLoader([&](TQENZVPhoto& P, QImage& Img) {
      ++decoded[QString::fromStdString(P.Title)];
      LoadPhotoPreview(P, Img);
    });
    const auto standardLoader = qScopeGuard([] { UsePhotoImageLoader(); });
    TMainForm f;
    Start(f, a);
    f.resize(1000, 800);
    f.tvCategory->setCurrentItem(Node(f, "甲"));
    f.actViewByTn->trigger();
    QWidget* viewport = f.lvPhotos->ListView()->viewport();
    auto paintUntilDone = [&] {
      for (int paint = 0; paint < 3; ++paint) {
        viewport->grab();
        FinishPictureThumbnails();
        QCoreApplication::processEvents();
      }
    };
    paintUntilDone();
    f.tvCategory->setCurrentItem(Node(f, "乙"));
    f.tvCategory->setCurrentItem(Node(f, "甲"));
    paintUntilDone();
    QCOMPARE(decoded.keys(), titles);  // every photo of the view was drawn
    for (const QString& title : titles) QVERIFY2(decoded[title] == 1, qPrintable(title));

    // A picture larger than the box shows scaled into it.
    QImage thumb;
    f.lvPhotosItemThumbnail(f.lvPhotos->Items()->item(1, 0), thumb);
    QCOMPARE(thumb.size(), QSize(100, 100));
    QCOMPARE(thumb.pixelColor(50, 50), QColor(30, 120, 200));
    QCOMPARE(thumb.pixelColor(50, 5), QColor(Qt::white));
    QCOMPARE(decoded["large 1"], 1);
    f.close();
  }

  // The photos shown change while their pictures wait to be decoded (another category, another
  // view style, the list scrolled): what waits for photos no longer shown is dropped, the decodes
  // under way go on, and the next decodes are those of the photos shown now.
  void decodesWaitOnlyForThePhotosShown() {
    const QString a = Path("a.zvf");
    QStringList titles;
    for (int i = 0; i < 60; ++i) titles << QStringLiteral("a%1").arg(i, 2, 10, QLatin1Char('0'));
    const QStringList others{"b0", "b1", "b2"};
    Make(a, [&](TVDSFile& file, TQENZVIndex& index) {
      for (const auto& [name, photos] : {std::pair{"甲", titles}, std::pair{"乙", others}}) {
        TQENZVFolder* folder = Folder(index, nullptr, name);
        for (const QString& title : photos) PhotoWithoutThumbnail(file, index, folder, title.toUtf8().constData());
      }
    });
    TGatedPictures gate;
    TMainForm f;
    Start(f, a);
    f.resize(1000, 800);
    QListView* list = f.lvPhotos->ListView();
    const int running = static_cast<int>(WorkerThreads(4, 1, TCoreShare::ThreeQuarters));
    // The titles of the photos the thumbnail view shows now.
    auto shown = [&] {
      QSet<QString> out;
      if (f.lvPhotos->ViewStyle() != vvsThumbnail) return out;
      for (int r = 0; r < f.lvPhotos->Items()->rowCount(); ++r) {
        const QModelIndex at = f.lvPhotos->Items()->index(r, 0);
        if (list->visualRect(at).intersects(list->viewport()->rect())) out << at.data().toString();
      }
      return out;
    };
    auto started = [&] {
      QMap<QString, int> out;
      for (const QStringList& photos : {titles, others})
        for (const QString& title : photos) out[title] = gate.Started(title.toStdString());
      return out;
    };
    const struct {
      const char* Name;
      std::function<void()> Change;
    } cases[] = {
        {"another category", [&] { f.tvCategory->setCurrentItem(Node(f, "乙")); }},
        {"another view style", [&] { f.actViewByDetail->trigger(); }},
        {"scrolled", [&] { list->scrollToBottom(); }},
    };
    for (const auto& c : cases) {
      gate.Shut();
      RedrawPictureThumbnails();  // every picture is decoded anew
      f.tvCategory->setCurrentItem(Node(f, "甲"));
      f.actViewByTn->trigger();
      list->scrollToTop();
      const QMap<QString, int> before = started();
      list->viewport()->repaint();
      QVERIFY2(shown().size() > running, c.Name);  // some wait
      QCoreApplication::processEvents();  // the window takes Ready: the first decodes start
      int all = 0;
      for (int n : before) all += n;
      gate.WaitStartedInAll(all + running);
      const QMap<QString, int> atChange = started();
      c.Change();
      list->viewport()->repaint();
      const QSet<QString> after = shown();
      gate.Open();
      FinishPictureThumbnails();
      const QMap<QString, int> done = started();
      for (auto it = done.begin(); it != done.end(); ++it) {
        const bool ran = atChange[it.key()] > before[it.key()];
        // Under way at the change: ended, not begun again; else begun only when shown after it.
        const int expected = ran ? 0 : after.contains(it.key()) ? 1 : 0;
        const QString what = QStringLiteral("%1: %2").arg(QString::fromUtf8(c.Name), it.key());
        QVERIFY2(it.value() - atChange[it.key()] == expected, qPrintable(what));
      }
    }
    f.close();
  }

  // Pictures are decoded in the background: while every decode waits, the thumbnail view paints
  // (the empty thumbnail, not the cross of a picture that cannot be drawn) and the menus answer.
  // A photo deleted, its category given a password (its pictures re-keyed) or its album closed
  // while its picture is decoded is safe; the result is dropped, never shown under the new key.
  void thumbnailViewAnswersWhilePicturesAreDecoded() {
    const QString a = Path("a.zvf");
    Make(a, [&](TVDSFile& file, TQENZVIndex& index) {
      TQENZVFolder* jia = Folder(index, nullptr, "甲");
      for (const char* title : {"deleted", "kept", "no memory"}) PhotoWithoutThumbnail(file, index, jia, title);
    });
    TGatedPictures gate;
    TMainForm f;
    Start(f, a);
    f.resize(1000, 800);
    f.tvCategory->setCurrentItem(Node(f, "甲"));
    f.actViewByTn->trigger();
    QListView* list = f.lvPhotos->ListView();
    // The red pixels painted in each photo's cell (the cross of a picture not drawn).
    auto crosses = [&] {
      const QImage painted = list->viewport()->grab().toImage();
      QMap<QString, int> out;
      for (int r = 0; r < f.lvPhotos->Items()->rowCount(); ++r) {
        const QModelIndex at = f.lvPhotos->Items()->index(r, 0);
        const QRect cell = list->visualRect(at) & painted.rect();
        int red = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
          for (int x = cell.left(); x <= cell.right(); ++x) red += painted.pixelColor(x, y) == QColor(Qt::red);
        out[at.data().toString()] = red;
      }
      return out;
    };
    // The centre of the photo's thumbnail as the view gets it now; invalid when there is none.
    auto thumb = [&](const char* title) {
      const QList<QStandardItem*> found = f.lvPhotos->Items()->findItems(QString::fromUtf8(title));
      QImage image;
      if (!found.isEmpty()) f.lvPhotosItemThumbnail(found[0], image);
      return image.isNull() ? QColor() : image.pixelColor(50, 50);
    };
    const QColor white(Qt::white), blue(Qt::blue);
    QCOMPARE(crosses(), (QMap<QString, int>{{"deleted", 0}, {"kept", 0}, {"no memory", 0}}));
    QCoreApplication::processEvents();  // the decodes start
    gate.WaitStarted("deleted");
    f.pmList->popup(list->mapToGlobal(QPoint(10, 10)));
    QCoreApplication::processEvents();
    QVERIFY(f.pmList->isVisible());
    f.pmList->close();
    f.actViewByDetail->trigger();
    f.actViewByTn->trigger();
    QCOMPARE(f.lvPhotos->ViewStyle(), vvsThumbnail);
    QCOMPARE(thumb("kept"), white);

    f.lvPhotos->Selection()->select(f.lvPhotos->Items()->index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    Dlg->Answers.push_back(QMessageBox::Yes);
    f.actPhotoDel->trigger();
    QCOMPARE(Titles(f), (QStringList{"kept", "no memory"}));
    auto* jia = static_cast<TQENZVFolder*>(static_cast<TQENZVIndex*>(f.Document->File()->Index())->Roots()[0]);
    SetFolderPassword(*jia, "", "密码");
    gate.Open();
    FinishPictureThumbnails();
    // What was read under no key is not shown under the new one: it is decoded again, under it.
    QCOMPARE(thumb("kept"), white);
    QCOMPARE(thumb("no memory"), white);
    FinishPictureThumbnails();
    QCoreApplication::processEvents();
    QCOMPARE(thumb("kept"), blue);
    QCOMPARE(thumb("no memory"), QColor());  // out of memory: a picture that cannot be drawn
    QVERIFY(crosses()["no memory"] > 0);
    QCOMPARE(gate.Started("deleted"), 1);
    QVERIFY(gate.Started("kept") <= 2);  // perhaps dropped before its turn came

    // The album closed while a picture is decoded.
    gate.Shut();
    const int before = gate.Started("kept");
    SetFolderPassword(*jia, "密码", "");
    QCOMPARE(thumb("kept"), white);
    QCoreApplication::processEvents();
    gate.WaitStarted("kept", before + 1);
    f.Document->New(Path("b.zvf"));
    gate.Open();
    QVERIFY(!FinishPictureThumbnails());
    QCoreApplication::processEvents();
    QCOMPARE(f.lvPhotos->Items()->rowCount(), 0);
    f.close();
  }

  // Del deletes photos again once the title editor has closed, whether the title was changed,
  // confirmed unchanged or the edit given up; a changed title takes its place in the order.
  void delAfterTitleEdits() {
    const QString a = MakeTitled({"b", "c", "e", "f"});
    TMainForm f;
    QTreeView* view = ShowTitledForKeys(f, a);
    QVERIFY(view);
    struct TStep {
      const char* Typed;  // nullptr: the text is left as it is
      Qt::Key Key;
      QStringList Edited;  // the titles after the edit
      int Selected;        // the edited photo's row then
      QStringList Deleted;
    } steps[] = {
        {nullptr, Qt::Key_Return, {"b", "c", "e", "f"}, 0, {"c", "e", "f"}},
        {"x", Qt::Key_Escape, {"c", "e", "f"}, 0, {"e", "f"}},
        {"g", Qt::Key_Return, {"f", "g"}, 1, {"f"}},
    };
    for (const TStep& step : steps) {
      view->setFocus();
      f.lvPhotos->Selection()->setCurrentIndex(f.lvPhotos->Items()->index(0, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      QTest::keyClick(view, Qt::Key_F2);
      QLineEdit* editor = nullptr;  // the editor of an earlier edit may still wait to be deleted
      for (QLineEdit* e : view->viewport()->findChildren<QLineEdit*>())
        if (e->isVisible()) editor = e;
      QVERIFY(editor);
      if (step.Typed) {
        editor->selectAll();
        QTest::keyClicks(editor, QString::fromUtf8(step.Typed));
      }
      QTest::keyClick(editor, step.Key);
      QCoreApplication::processEvents();
      QCOMPARE(Titles(f), step.Edited);
      QCOMPARE(SelectedRows(f), QList<int>{step.Selected});
      Dlg->Answers.push_back(QMessageBox::Yes);
      QTest::keyClick(view, Qt::Key_Delete);
      QCOMPARE(Dlg->CountMessages(QStringLiteral("你确定要删除这些照片吗？")), int(&step - steps) + 1);
      QCOMPARE(Titles(f), step.Deleted);
    }
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
  }

  // Del asks to delete the selected photo whenever the list has the focus: after a menu opened
  // and closed with the keyboard (one Escape closes the menu and leaves the menu bar holding the
  // keys, a second one gives them back), and after a box opened from a menu and closed, in the
  // detail and the thumbnail view. While a title is edited, Del is the editor's; once the edit is
  // given up, it asks again. Real keys, each to the window that has the keyboard.
  void delAsksAfterMenusAndBoxes_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("way");
    for (const char* style : {"actViewByDetail", "actViewByTn"}) {
      QTest::addRow("%s, 相片 opened with Alt+P, Escape", style) << style << 0;
      QTest::addRow("%s, 相片 opened with Alt+P, Escape, Escape", style) << style << 1;
      QTest::addRow("%s, 文件 → 文件属性 with Alt+F P, the box closed with Escape", style) << style << 2;
      QTest::addRow("%s, a title edited, the edit given up", style) << style << 3;
    }
  }
  void delAsksAfterMenusAndBoxes() {
    QFETCH(QString, style);
    QFETCH(int, way);
    TBoxLayer layer;  // the program's box layer, as the program entry keeps it
    TMainForm f;
    QVERIFY(ShowTitledForKeys(f, MakeTitled({"a", "b", "c"})));
    f.findChild<QAction*>(style)->trigger();
    QAbstractItemView* view = f.lvPhotos->ActiveView();
    view->setFocus();
    // To the window that Qt holds active; while a menu is open, Qt hands the key to the menu.
    auto key = [](Qt::Key k, Qt::KeyboardModifiers mods = {}) {
      QWidget* active = QApplication::activeWindow();
      QVERIFY(active);
      QTest::keyClick(active->windowHandle(), k, mods);
    };
    auto menuOpen = [](const char* title) {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      return menu && menu->title() == QString::fromUtf8(title);
    };
    const QString question = QStringLiteral("你确定要删除这些照片吗？");
    key(Qt::Key_Down);  // the first photo
    QCOMPARE(SelectedRows(f), QList<int>{0});
    if (way <= 1) {
      key(Qt::Key_P, Qt::AltModifier);
      QVERIFY(menuOpen("相片(&P)"));
      key(Qt::Key_Escape);
      QVERIFY(!QApplication::activePopupWidget());
      if (way == 1) {
        key(Qt::Key_Escape);
        QCOMPARE(QApplication::focusWidget(), view);
      }
    } else if (way == 2) {
      int boxes = 0;
      Dlg->Handlers[QStringLiteral("FilePropDlg")].push_back([&boxes](QDialog* d) {
        ++boxes;
        QTest::keyClick(d, Qt::Key_Escape);
      });
      key(Qt::Key_F, Qt::AltModifier);
      QVERIFY(menuOpen("文件(&F)"));
      key(Qt::Key_P);
      QCOMPARE(boxes, 1);
      QCOMPARE(QApplication::focusWidget(), view);
    } else {
      key(Qt::Key_F2);
      auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
      QVERIFY(editor && view->isAncestorOf(editor));
      editor->setCursorPosition(0);
      key(Qt::Key_Delete);
      QCOMPARE(editor->text(), QString());  // the title's one letter
      QCOMPARE(Dlg->CountMessages(question), 0);
      key(Qt::Key_Escape);
      QCoreApplication::processEvents();
      QCOMPARE(Titles(f), (QStringList{"a", "b", "c"}));
      QCOMPARE(QApplication::focusWidget(), view);
    }
    // The real question, answered No with Escape: the keys are back on the list, also when the
    // menu bar held them as the question came.
    QCOMPARE(QuestionsRefusedWithEscape(Dlg, [&] { key(Qt::Key_Delete); }), QStringList{question});
    QCOMPARE(QApplication::focusWidget(), view);
    Dlg->Answers.push_back(QMessageBox::Yes);
    key(Qt::Key_Delete);
    QCOMPARE(Dlg->CountMessages(question), 1);
    QCOMPARE(Titles(f), (QStringList{"b", "c"}));
    Dlg->Answers.push_back(QMessageBox::No);  // not saved
    f.close();
  }

  // However a photo's title edit ends (Return, Escape, a click on another photo, or a menu taking
  // the keys: Alt+P or Alt+F, then Escape once or twice), the keys are the list's again: Del asks
  // to delete the selected photo (the real question, answered No with Escape), and Down moves on
  // from it. Real keys, each to the window that has the keyboard.
  void theKeysComeBackToTheListWhenATitleEditEnds_data() {
    EditEndRows("a click on another photo");
  }
  void theKeysComeBackToTheListWhenATitleEditEnds() {
    QFETCH(QString, end);
    TBoxLayer layer;  // the program's box layer, as the program entry keeps it
    TMainForm f;
    QTreeView* view = ShowTitledForKeys(f, MakeTitled({"a", "b", "c"}));
    QVERIFY(view);
    view->setFocus();
    auto key = [](Qt::Key k) { KeyToActive(k); };
    key(Qt::Key_Down);
    key(Qt::Key_Down);  // b
    QCOMPARE(SelectedRows(f), QList<int>{1});
    key(Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor && view->isAncestorOf(editor));
    int current = 1;
    if (end == "a click on another photo") {
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(f.lvPhotos->Items()->index(0, 0)).center());
      QCoreApplication::processEvents();
      current = 0;
    } else {
      EndEditWithKeys(end);
    }
    QVERIFY(view->viewport()->findChildren<QLineEdit*>().isEmpty());
    QCOMPARE(SelectedRows(f), QList<int>{current});
    QCOMPARE(QuestionsRefusedWithEscape(Dlg, [&] { key(Qt::Key_Delete); }), QStringList{QStringLiteral("你确定要删除这些照片吗？")});
    QCOMPARE(QApplication::focusWidget(), view);
    key(Qt::Key_Down);
    QCOMPARE(SelectedRows(f), QList<int>{current + 1});
    QCOMPARE(Titles(f), (QStringList{"a", "b", "c"}));
    f.close();
  }

  void editingATitle() {
    const QString a = MakeTitled({"旧名"});
    TMainForm f;
    QTreeView* view = ShowTitledForKeys(f, a);
    QVERIFY(view);
    view->setFocus();
    SelectRows(f, {0});
    QCOMPARE(f.actPhotoDel->shortcut(), QKeySequence(Qt::Key_Delete));
    view->edit(f.lvPhotos->Items()->index(0, 0));
    auto* editor = view->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    QCOMPARE(f.actPhotoDel->shortcut(), QKeySequence());
    editor->setText(QStringLiteral("新名"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    TQENZVPhoto* photo = TMainForm::ItemPhoto(f.lvPhotos->Items()->item(0, 0));
    QCOMPARE(QString::fromStdString(photo->Title), QStringLiteral("新名"));
    QVERIFY(f.windowTitle().endsWith('*'));
    QCOMPARE(f.actPhotoDel->shortcut(), QKeySequence(Qt::Key_Delete));
    Dlg->Answers.push_back(QMessageBox::Yes);
    f.close();
    TVDSFile check(new TVDSHeaderBase, new TQENZVIndex);
    check.Open(a.toStdString());
    QCOMPARE(static_cast<TQENZVPhoto*>(check.Index()->GetItem(1))->Title, std::string("新名"));
  }
};

QTEST_MAIN(TestMainFormList)
#include "tst_MainFormList.moc"
