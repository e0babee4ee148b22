// Moving categories and photos inside the main window by dragging: when a drag starts, where a
// drop is refused, what a drop moves, and an unlocked encrypted root moved below another
// category. The drag itself is stood in for: the test records its start and drives the drop.
#include "MainFormAlbum.h"
#include "Common/VListViewEx.h"
#include "app/MainD.h"
#include "app/PassD.h"

#include <QAction>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

using namespace album;

class TestMainFormDragging : public QObject {
  Q_OBJECT
  TWindowTest W;
  TScriptedDlgService*& Dlg = W.Dlg;
  QList<QWidget*> Drags;  // where each drag started

  QString Path(const char* name) const { return W.Path(name); }

  static void Mouse(QWidget* w, QEvent::Type type, const QPoint& pos) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  static QPoint At(TMainForm& f, const char* name) { return f.tvCategory->visualItemRect(Node(f, name)).center(); }
  void Unlock(const char* password) {
    Dlg->Handlers[QStringLiteral("PasswordDlg")].push_back([password](QDialog* d) {
      if (!password) {
        d->reject();
        return;
      }
      auto* p = static_cast<TPasswordDlg*>(d);
      p->editPassword->setText(QString::fromUtf8(password));
      p->Button1->click();
    });
  }
  bool Accepts(TMainForm& f, QObject* source, const char* target) {
    bool accept = true;
    f.tvCategoryDragOver(source, At(f, target), accept);
    return accept;
  }
  // 甲 > 乙 > 丙; 丁 with photos 一 and 二; locked root 锁 with photos 秘 and 密.
  QString MakeTree() {
    const QString a = Path("a.zvf");
    Make(a, [](TVDSFile& file, TQENZVIndex& index) {
      Folder(index, Folder(index, Folder(index, nullptr, "甲"), "乙"), "丙");
      TQENZVFolder* ding = Folder(index, nullptr, "丁");
      Photo(file, index, ding, "一");
      Photo(file, index, ding, "二");
      TQENZVFolder* lock = Folder(index, nullptr, "锁");
      Photo(file, index, lock, "秘");
      Photo(file, index, lock, "密");
      SetFolderPassword(*lock, "", "pw");
    });
    return a;
  }
  void StartTree(TMainForm& f, const QString& a) {
    Start(f, a);
    Node(f, "甲")->setExpanded(true);
    Node(f, "乙")->setExpanded(true);
    f.StartDrag = [this](QWidget* source) { Drags << source; };
  }

 private slots:
  void initTestCase() { W.Env.InitOnce(); }
  void init() {
    W.Begin();
    Drags.clear();
  }
  void cleanup() { W.Env.End(); }

  void pointDistance() {
    QCOMPARE(TMainForm::PointDistance({10, 10}, {12, 12}), 2);
    QCOMPARE(TMainForm::PointDistance({10, 10}, {12, 13}), 3);
    QCOMPARE(TMainForm::PointDistance({10, 10}, {7, 10}), 3);
  }

  void aDragStartsPastTwoPixels() {
    TMainForm f;
    StartTree(f, MakeTree());
    QWidget* vp = f.tvCategory->viewport();
    const QPoint p = At(f, "丁");
    // (2, 2) away is a distance of 2: no drag; (2, 3) is 3: the drag starts, once.
    Mouse(vp, QEvent::MouseButtonPress, p);
    Mouse(vp, QEvent::MouseMove, p + QPoint(2, 2));
    QVERIFY(Drags.isEmpty());
    Mouse(vp, QEvent::MouseMove, p + QPoint(2, 3));
    Mouse(vp, QEvent::MouseMove, p + QPoint(9, 9));
    QCOMPARE(Drags, QList<QWidget*>{f.tvCategory});
    QCOMPARE(f.SelectedNode(), Node(f, "丁"));  // the tree did not sweep its selection along
    Mouse(vp, QEvent::MouseButtonRelease, p + QPoint(9, 9));
    QCOMPARE(f.DragStart, QPoint(0, 0));
    // A press on empty space arms nothing.
    const QPoint empty(5, vp->height() - 3);
    QVERIFY(!f.tvCategory->itemAt(empty));
    Mouse(vp, QEvent::MouseButtonPress, empty);
    Mouse(vp, QEvent::MouseMove, empty + QPoint(0, -20));
    Mouse(vp, QEvent::MouseButtonRelease, empty + QPoint(0, -20));
    QCOMPARE(Drags.size(), 1);
    // The press that asked for a password starts no drag; the next press arms nothing either.
    Unlock(nullptr);
    Mouse(vp, QEvent::MouseButtonPress, At(f, "锁"));
    Mouse(vp, QEvent::MouseMove, At(f, "锁") + QPoint(0, 5));
    QCOMPARE(f.DragStart, QPoint(-1, -1));
    Mouse(vp, QEvent::MouseButtonPress, p);
    QCOMPARE(f.DragStart, QPoint(0, 0));
    Mouse(vp, QEvent::MouseMove, p + QPoint(0, 5));
    Mouse(vp, QEvent::MouseButtonRelease, p + QPoint(0, 5));
    QCOMPARE(Drags.size(), 1);

    // The list: a press on a photo starts a drag past two pixels, also the press that selects
    // it; a press on empty space arms nothing (the list draws its selection rectangle there).
    f.tvCategory->setCurrentItem(Node(f, "丁"));
    QWidget* lv = f.lvPhotos->ActiveView()->viewport();
    const QPoint row = f.lvPhotos->ActiveView()->visualRect(f.lvPhotos->Items()->index(0, 0)).center();
    QVERIFY(f.lvPhotos->SelectedItems().isEmpty());
    Mouse(lv, QEvent::MouseButtonPress, row);
    QCOMPARE(f.lvPhotos->SelectedItems().size(), 1);
    Mouse(lv, QEvent::MouseMove, row + QPoint(2, 2));
    QCOMPARE(Drags.size(), 1);
    Mouse(lv, QEvent::MouseMove, row + QPoint(0, 5));
    QCOMPARE(Drags.size(), 2);
    QCOMPARE(Drags.last(), static_cast<QWidget*>(f.lvPhotos));
    Mouse(lv, QEvent::MouseButtonRelease, row + QPoint(0, 5));
    const QPoint below(row.x(), lv->height() - 3);
    QVERIFY(!f.lvPhotos->ActiveView()->indexAt(below).isValid());
    Mouse(lv, QEvent::MouseButtonPress, below);
    Mouse(lv, QEvent::MouseMove, below + QPoint(0, -20));
    Mouse(lv, QEvent::MouseButtonRelease, below + QPoint(0, -20));
    QCOMPARE(Drags.size(), 2);
    Dlg->Answers.push_back(QMessageBox::No);  // the unlock refused above left nothing to save
    f.close();
  }

  // A press on a photo and a drag onto a category moves the photo in every view of the list:
  // alone when it was not selected, with the others when it is one of the selected photos. The
  // count in the status bar follows at once.
  void aPressedPhotoIsDraggedOntoACategory_data() {
    QTest::addColumn<QString>("view");
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QStringList>("moved");
    const QList<std::pair<const char*, QStringList>> cases{{"nothing selected", {}},
                                                         {"another one selected", {"一"}},
                                                         {"one of the selected", {"一", "二"}}};
    for (const char* view : {"actViewByIcon", "actViewBySmall", "actViewByList", "actViewByDetail", "actViewByTn"})
      for (const auto& [name, selected] : cases)
        QTest::addRow("%s, %s", view, name) << view << selected
                                            << (selected.contains("二") ? selected : QStringList{"二"});
  }
  void aPressedPhotoIsDraggedOntoACategory() {
    QFETCH(QString, view);
    QFETCH(QStringList, selected);
    QFETCH(QStringList, moved);
    TMainForm f;
    StartTree(f, MakeTree());
    f.findChild<QAction*>(view)->trigger();
    f.tvCategory->setCurrentItem(Node(f, "丁"));
    QCOMPARE(Panel(f, 0), QStringLiteral("共 2 张"));
    auto rowOf = [&](const QString& title) {
      const auto found = f.lvPhotos->Items()->findItems(title);
      return found.isEmpty() ? QModelIndex() : found.first()->index();
    };
    for (const QString& title : selected)
      f.lvPhotos->Selection()->select(rowOf(title), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The drag's own loop is stood in for: the tree is asked and takes the drop over 丙.
    f.StartDrag = [&](QWidget* source) {
      Drags << source;
      bool accept = false;
      f.tvCategoryDragOver(source, At(f, "丙"), accept);
      if (accept) f.tvCategoryDragDrop(source, At(f, "丙"));
    };
    QAbstractItemView* list = f.lvPhotos->ActiveView();
    const QPoint p = list->visualRect(rowOf("二")).center();
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, p);
    QTest::mouseMove(list->viewport(), p + QPoint(1, 1));
    QVERIFY(Drags.isEmpty());
    QTest::mouseMove(list->viewport(), p + QPoint(0, 6));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, p + QPoint(0, 6));
    QCOMPARE(Drags, QList<QWidget*>{f.lvPhotos});

    QStringList there;
    for (TVDSIndexTreeNode* child : TMainForm::NodeFolder(Node(f, "丙"))->Children())
      there << QString::fromStdString(static_cast<TQENZVPhoto*>(child)->Title);
    there.sort();
    QCOMPARE(there, moved);
    QCOMPARE(f.lvPhotos->Items()->rowCount(), 2 - moved.size());
    QCOMPARE(Panel(f, 0), QStringLiteral("共 %1 张").arg(2 - moved.size()));
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
  }

  void dropsAreRefusedOnItselfBelowItselfAndOnLockedCategories() {
    TMainForm f;
    StartTree(f, MakeTree());
    f.tvCategory->setCurrentItem(Node(f, "甲"));
    QVERIFY(!Accepts(f, f.tvCategory, "甲"));
    QVERIFY(!Accepts(f, f.tvCategory, "乙"));
    QVERIFY(!Accepts(f, f.tvCategory, "丙"));
    QVERIFY(!Accepts(f, f.tvCategory, "锁"));
    QVERIFY(Accepts(f, f.tvCategory, "丁"));
    f.tvCategory->setCurrentItem(Node(f, "乙"));
    QVERIFY(Accepts(f, f.tvCategory, "甲"));  // its own parent: accepted, changes nothing
    bool accept = true;
    f.tvCategoryDragOver(f.tvCategory, QPoint(5, f.tvCategory->viewport()->height() - 3), accept);
    QVERIFY(!accept);  // no category there
    // Photos: not onto the category they lie in, nor onto a locked one.
    f.tvCategory->setCurrentItem(Node(f, "丁"));
    f.lvPhotos->Selection()->select(f.lvPhotos->Items()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QVERIFY(!Accepts(f, f.lvPhotos, "丁"));
    QVERIFY(!Accepts(f, f.lvPhotos, "锁"));
    QVERIFY(Accepts(f, f.lvPhotos, "丙"));
    // Moving into a locked category does nothing, even when asked directly.
    TQENZVPhoto* photo = TMainForm::ItemPhoto(f.lvPhotos->Items()->item(0, 0));
    f.MoveNodeTo(Node(f, "锁"), photo);
    QCOMPARE(photo->GetFolder(), TMainForm::NodeFolder(Node(f, "丁")));
    f.close();
  }

  void dragOverOpensCategoriesAndScrolls() {
    const QString a = Path("a.zvf");
    Make(a, [](TVDSFile&, TQENZVIndex& index) {
      Folder(index, Folder(index, nullptr, "甲"), "乙");
      for (int i = 0; i < 60; ++i) Folder(index, nullptr, QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')).toUtf8().constData());
    });
    TMainForm f;
    Start(f, a);
    f.tvCategory->setCurrentItem(Node(f, "r59"));
    f.tvCategory->scrollToTop();
    // Over the expand button of a collapsed category: it opens.
    QTreeWidgetItem* jia = Node(f, "甲");
    QVERIFY(!jia->isExpanded());
    const QRect r = f.tvCategory->visualItemRect(jia);
    bool accept = false;
    f.tvCategoryDragOver(f.tvCategory, QPoint(r.left() - f.tvCategory->indentation() / 2, r.center().y()), accept);
    QVERIFY(accept);
    QVERIFY(jia->isExpanded());
    // Near the bottom edge the tree scrolls down a row per move, near the top edge up again.
    QTreeWidgetItem* top = f.tvCategory->itemAt(QPoint(0, 0));
    const int bottom = f.tvCategory->viewport()->height() - 10;
    f.tvCategoryDragOver(f.tvCategory, QPoint(r.center().x(), bottom), accept);
    QCOMPARE(f.tvCategory->itemAt(QPoint(0, 0)), f.tvCategory->itemBelow(top));
    f.tvCategoryDragOver(f.tvCategory, QPoint(r.center().x(), 3), accept);
    QCOMPARE(f.tvCategory->itemAt(QPoint(0, 0)), top);
    f.close();
  }

  void dropsMoveCategoriesAndPhotos() {
    TMainForm f;
    StartTree(f, MakeTree());
    // A category goes below the target, in the index and in the tree, and stays selected.
    f.tvCategory->setCurrentItem(Node(f, "乙"));
    f.tvCategoryDragDrop(f.tvCategory, At(f, "丁"));
    QCOMPARE(TMainForm::NodeFolder(Node(f, "乙"))->Parent(), TMainForm::NodeFolder(Node(f, "丁")));
    QCOMPARE(Node(f, "乙")->parent(), Node(f, "丁"));
    QCOMPARE(Node(f, "丙")->parent(), Node(f, "乙"));
    QCOMPARE(f.SelectedNode(), Node(f, "乙"));
    QVERIFY(Node(f, "乙")->isExpanded());  // what was open below it stays open
    Node(f, "丁")->setExpanded(true);
    f.tvCategory->setCurrentItem(Node(f, "甲"));  // the handlers still follow the selection
    QVERIFY(f.actCatPass->isEnabled());
    // Photos go to the target and leave the list.
    f.tvCategory->setCurrentItem(Node(f, "丁"));
    QCOMPARE(f.lvPhotos->Items()->rowCount(), 2);
    f.pmiSelAll->trigger();
    f.tvCategoryDragDrop(f.lvPhotos, At(f, "丙"));
    QCOMPARE(f.lvPhotos->Items()->rowCount(), 0);
    QCOMPARE(TMainForm::NodeFolder(Node(f, "丙"))->ChildCount(), 2);
    QVERIFY(f.windowTitle().endsWith('*'));
    f.tvCategory->setCurrentItem(Node(f, "丙"));
    QCOMPARE(Panel(f, 0), QStringLiteral("共 2 张"));
    Dlg->Answers.push_back(QMessageBox::No);
    f.close();
  }

  void anUnlockedRootMovedBelowACategoryIsDecrypted() {
    const QString a = MakeTree();
    {
      TMainForm f;
      StartTree(f, a);
      Unlock("pw");
      f.tvCategory->setCurrentItem(Node(f, "锁"));
      QCOMPARE(f.SelectedNode(), Node(f, "锁"));
      bool accept = false;
      f.tvCategoryDragOver(f.tvCategory, At(f, "丁"), accept);
      QVERIFY(accept);
      f.tvCategoryDragDrop(f.tvCategory, At(f, "丁"));
      TQENZVFolder* moved = TMainForm::NodeFolder(Node(f, "锁"));
      QVERIFY(!IsFolderEncrypted(moved));
      QCOMPARE(Images(Node(f, "锁")), qMakePair(3, 3));  // kept until the album is opened again
      f.actFileSave->trigger();
      f.close();
    }
    // Opened again: a plain sub-category whose photos read back without a key.
    TVDSFile check(new TVDSHeaderBase, new TQENZVIndex);
    check.Open(a.toStdString());
    int photos = 0;
    for (int i = 0; i < check.Index()->GetCount(); ++i) {
      auto* photo = dynamic_cast<TQENZVPhoto*>(check.Index()->GetItem(i));
      if (!photo) continue;
      ++photos;
      QVERIFY(!IsFolderEncrypted(photo->GetFolder()));
      TVDSChunk chunk(0, nullptr, false);
      check.ReadChunk(photo->GetChunkPos(), chunk);
      QCOMPARE(chunk.Payload()->GetSize(), 64);
      QCOMPARE(int(chunk.Payload()->Memory()[63]), 0x5a);
    }
    QCOMPARE(photos, 4);
    auto* lock = dynamic_cast<TQENZVFolder*>(check.Index()->GetItem(6));
    QVERIFY(lock);
    QCOMPARE(lock->Name(), std::string("锁"));
    QCOMPARE(QString::fromStdString(static_cast<TQENZVFolder*>(lock->Parent())->Name()), QStringLiteral("丁"));
  }
};

QTEST_MAIN(TestMainFormDragging)
#include "tst_MainFormDragging.moc"
