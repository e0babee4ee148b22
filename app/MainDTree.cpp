// The category tree: one node per category of the open album, kept in step with the index
// through its node event; the password question for locked categories; the category commands
// (new, rename, delete, password) and the Del key shared with the photo list.
#include "app/MainD.h"

#include "app/AlbumDocument.h"
#include "app/BoxLayer.h"
#include "app/HintD.h"
#include "app/PassD.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QCollator>
#include <QEvent>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Runs a function for every event of the object it watches.
class TEventHook : public QObject {
 public:
  TEventHook(QObject* target, std::function<bool(QEvent*)> fn) : QObject(target), FFn(std::move(fn)) {
    target->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override { return FFn(event); }

 private:
  std::function<bool(QEvent*)> FFn;
};

// A 16 x 16 folder; open when selected; a lock in front for the encrypted roots (shut or open).
QPixmap FolderImage(bool open, int lock) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(150, 110, 20));
  p.setBrush(QColor(240, 200, 80));
  p.drawRect(QRectF(1.5, 3.5, 6, 3));
  if (open) {
    p.drawRect(QRectF(1.5, 5.5, 12, 8));
    QPainterPath front;
    front.addPolygon(QPolygonF({QPointF(3.5, 8.5), QPointF(15.5, 8.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
    p.setBrush(QColor(255, 225, 120));
    p.drawPath(front);
  } else {
    p.drawRect(QRectF(1.5, 5.5, 13, 8));
  }
  if (lock) {
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(Qt::NoBrush);
    if (lock == 1)
      p.drawArc(QRectF(8.5, 5.5, 5, 6), 0, 180 * 16);
    else
      p.drawArc(QRectF(10.5, 4.5, 5, 6), 0, 180 * 16);
    p.setPen(QColor(60, 60, 60));
    p.setBrush(lock == 1 ? QColor(200, 40, 40) : QColor(40, 160, 40));
    p.drawRect(QRectF(7.5, 8.5, 7, 6));
  }
  return pm;
}

const char kForbiddenNameChars[] = "\\/:*?\"<>|";

// A category's node: siblings sort by the locale's text order.
class TCategoryNode : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return TMainForm::TextLess(text(column), other.text(column));
  }
};

}  // namespace

const QCollator& TMainForm::TextCollator() {
  // One collator, made again when the locale in force has changed (the GUI thread only).
  static QCollator collator{QLocale()};
  if (collator.locale() != QLocale()) collator = QCollator(QLocale());
  return collator;
}

bool TMainForm::TextLess(const QString& a, const QString& b) {
  const int order = TextCollator().compare(a, b);
  return order != 0 ? order < 0 : a < b;
}

void TMainForm::HookEvents(QObject* target, std::function<bool(QEvent*)> fn) {
  new TEventHook(target, std::move(fn));
}

void TMainForm::BindAction(QAction* action, void (TMainForm::*handler)(QObject*)) {
  connect(action, &QAction::triggered, this, [this, action, handler] { GuardHandler([&] { (this->*handler)(action); }); });
}

void TMainForm::SetupTree() {
  ilTree = {FolderImage(false, 0), FolderImage(true, 0), FolderImage(false, 1), FolderImage(false, 2)};
  tvCategory->setIconSize(QSize(16, 16));
  tvCategory->setIndentation(19);
  tvCategory->setSelectionMode(QAbstractItemView::SingleSelection);
  tvCategory->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  tvCategory->setSortingEnabled(true);
  tvCategory->sortByColumn(0, Qt::AscendingOrder);
  tvCategory->setContextMenuPolicy(Qt::CustomContextMenu);

  BindAction(actCatNew, &TMainForm::actCatNewExecute);
  BindAction(actCatRen, &TMainForm::actCatRenExecute);
  BindAction(actCatDel, &TMainForm::actCatDelExecute);
  BindAction(actCatPass, &TMainForm::actCatPassExecute);
  connect(tvCategory, &QTreeWidget::itemSelectionChanged, this, [this] { GuardHandler([this] { TreeSelectionChanged(); }); });
  // A move from one node to another is the user's or the program's; the node that the tree makes
  // current by itself when it gets the focus with none is neither.
  connect(tvCategory->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex& previous) {
            if (!current.isValid())
              FTreeCurrentChosen = false;
            else if (previous.isValid())
              FTreeCurrentChosen = true;
          });
  connect(tvCategory, &QTreeWidget::itemExpanded, this,
          [this](QTreeWidgetItem* node) { GuardHandler([&] { TreeExpanded(node); }); });
  connect(tvCategory, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* node, int column) {
    if (!FTreeEditing || column != 0) return;
    GuardHandler([&] {
      QString text = node->text(0);
      tvCategoryEdited(node, text);
      if (text != node->text(0)) {
        const QSignalBlocker blocker(tvCategory);
        node->setText(0, text);
      }
    });
  });
  connect(tvCategory->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
    FTreeEditing = false;
    KeysBackAfterEdit(tvCategory);
  });
  connect(tvCategory, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    GuardHandler([&] { pmTreePopup(pos); });
    pmTree->popup(tvCategory->viewport()->mapToGlobal(pos));
  });
  // The in-place editor is a new child of the viewport: label editing has begun.
  HookEvents(tvCategory->viewport(), [this](QEvent* event) {
    if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType()) {
      FTreeEditing = true;
      tvCategoryEditing(tvCategory->currentItem());
    } else if (event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
      QTimer::singleShot(0, this, [this, pos] { GuardHandler([&] { tvCategoryClick(pos); }); });
    }
    return false;
  });
  // Entering and leaving the tree (see FocusGoesForAWhile). The first navigation key.
  HookEvents(tvCategory, [this](QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      bool used = false;
      GuardHandler([&] { used = tvCategoryKeyDown(key->key(), key->modifiers()); });
      return used;
    }
    if (event->type() == QEvent::FocusIn) {
      if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) tvCategoryEnter();
    } else if (event->type() == QEvent::FocusOut) {
      if (!FocusGoesForAWhile(static_cast<QFocusEvent*>(event)->reason())) tvCategoryExit();
    }
    return false;
  });
}

TQENZVFolder* TMainForm::NodeFolder(const QTreeWidgetItem* node) {
  return node ? static_cast<TQENZVFolder*>(node->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

void TMainForm::SetNodeImages(QTreeWidgetItem* node, int image, int selectedImage) {
  node->setData(0, NodeImageRole, image);
  node->setData(0, NodeSelectedImageRole, selectedImage);
  QIcon icon(ilTree.value(image));
  icon.addPixmap(ilTree.value(selectedImage), QIcon::Selected);
  node->setIcon(0, icon);
}

QTreeWidgetItem* TMainForm::SelectedNode() const { return tvCategory->selectedItems().value(0); }

TQENZVFolder* TMainForm::SelectedFolder() const { return NodeFolder(SelectedNode()); }

bool TMainForm::FolderLocked(const TQENZVFolder* folder) {
  return folder && IsFolderEncrypted(folder) && !GetFolderKey(folder);
}

void TMainForm::OnIndexNodeEvent(TQENZVFolder* folder, int action) {
  if (!folder) {
    tvCategoryChange(nullptr);
  } else if (action == vnaAdded) {
    auto* parentNode = folder->Parent() ? static_cast<QTreeWidgetItem*>(folder->Parent()->Data) : nullptr;
    auto* item = new TCategoryNode(QStringList{QString::fromStdString(folder->Name())});
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(folder)));
    folder->Data = item;
    if (parentNode)
      parentNode->addChild(item);
    else
      tvCategory->addTopLevelItem(item);
    if (!folder->Parent() && folder->Encrypted())
      SetNodeImages(item, 2, 3);
    else
      SetNodeImages(item, 0, 1);
  } else if (action == vnaDeleted) {
    auto* item = static_cast<QTreeWidgetItem*>(folder->Data);
    folder->Data = nullptr;
    if (!item) return;
    item->setData(0, Qt::UserRole, QVariant());
    delete item;
    // Whatever the tree selects now goes through the handlers like any selection.
    TreeSelectionChanged();
  }
}

void TMainForm::TreeSelectionChanged() {
  const QModelIndex now = tvCategory->selectionModel()->selectedIndexes().value(0);
  // A node selected, even one whose password is then refused, is one the tree has gone to.
  if (now.isValid()) FTreeCurrentChosen = true;
  if (now == FTreeSelected) return;
  // A key of the tree selects the category it moves to, makes it current and selects it once
  // more: a category whose password was refused while that key is being handled is let go of
  // again without asking.
  if (now.isValid() && now == FTreeRefused) {
    const QSignalBlocker blocker(tvCategory);
    tvCategory->clearSelection();
    return;
  }
  QTreeWidgetItem* node = SelectedNode();
  bool allow = true;
  if (FTreeChangingAttached) tvCategoryChanging(node, allow);
  if (!allow) {
    FTreeRefused = now;
    QMetaObject::invokeMethod(this, [this] { FTreeRefused = QPersistentModelIndex(); }, Qt::QueuedConnection);
    return;
  }
  FTreeSelected = now;
  tvCategoryChange(node);
}

void TMainForm::TreeExpanded(QTreeWidgetItem* node) {
  // The * key opens a branch one category after another. A locked category below one whose
  // password was refused while the present event is handled is kept closed without asking again.
  bool refusedAbove = false;
  for (const QTreeWidgetItem* p = node->parent(); p && !refusedAbove; p = p->parent()) {
    const QModelIndex above = tvCategory->indexFromItem(p);
    refusedAbove = above == FTreeExpandRefused || above == FTreeRefused;
  }
  bool allow = true;
  if (refusedAbove) {
    allow = !FolderLocked(NodeFolder(node));
  } else {
    tvCategoryExpanding(node, allow);
    if (!allow) {
      FTreeExpandRefused = tvCategory->indexFromItem(node);
      QMetaObject::invokeMethod(this, [this] { FTreeExpandRefused = QPersistentModelIndex(); }, Qt::QueuedConnection);
    }
  }
  if (!allow) {
    const QSignalBlocker blocker(tvCategory);
    node->setExpanded(false);
  }
}

void TMainForm::tvCategoryChanging(QTreeWidgetItem* node, bool& allow) {
  if (!node) return;
  TQENZVFolder* folder = NodeFolder(node);
  allow = !FolderLocked(folder);
  if (allow) return;
  allow = AskFolderPassword(folder);
  if (allow) {
    SetNodeImages(node, 3, 3);
    return;
  }
  // Refused: the tree lets go of its selection; with none to let go of, it stops asking until
  // the next click.
  const QSignalBlocker blocker(tvCategory);
  tvCategory->clearSelection();
  if (FTreeSelected.isValid()) {
    FTreeSelected = QPersistentModelIndex();
    tvCategoryChange(nullptr);
  } else {
    FTreeChangingAttached = false;
  }
}

void TMainForm::tvCategoryExpanding(QTreeWidgetItem* node, bool& allow) {
  if (!node) return;
  TQENZVFolder* folder = NodeFolder(node);
  if (!FolderLocked(folder)) return;
  allow = AskFolderPassword(folder);
  if (allow) SetNodeImages(node, 3, 3);
}

void TMainForm::tvCategoryChange(QTreeWidgetItem* node) {
  if (!FTreeChangingAttached) {
    node = nullptr;
    const QSignalBlocker blocker(tvCategory);
    tvCategory->clearSelection();
    FTreeSelected = QPersistentModelIndex();
  }
  const bool any = node != nullptr;
  actCatRen->setEnabled(any);
  actCatDel->setEnabled(any);
  for (QMenu* m : {miCatImport, miCatExport, pmiCatImport, pmiCatExport}) m->menuAction()->setEnabled(any);
  const TQENZVFolder* folder = NodeFolder(node);
  actCatPass->setEnabled(any && folder && !folder->Parent());
  actPhotoAdd->setEnabled(SelectedNode() != nullptr);
  Document->SetCategory(SelectedFolder());
}

void TMainForm::tvCategoryClick(const QPoint& pos) {
  QTreeWidgetItem* node = tvCategory->itemAt(pos);
  FTreeChangingAttached = true;
  if (node && node != SelectedNode()) tvCategory->setCurrentItem(node);
}

void TMainForm::pmTreePopup(const QPoint& pos) {
  if (QTreeWidgetItem* node = tvCategory->itemAt(pos))
    tvCategory->setCurrentItem(node);
  else
    tvCategory->clearSelection();
}

bool TMainForm::AskFolderPassword(TQENZVFolder* folder) {
  auto dlg = std::make_unique<TPasswordDlg>(nullptr);
  StandWith(dlg.get(), this);
  dlg->FFolder = folder;
  dlg->FDocument = Document;
  for (QWidget* w : std::initializer_list<QWidget*>{dlg->labNewPass, dlg->editNewPass, dlg->labConfirm, dlg->editConfirm})
    w->hide();
  DragStart = QPoint(-1, -1);
  return DlgService().ExecModal(dlg.get()) == QDialog::Accepted;
}

bool TMainForm::ContainsAnyChar(const QString& text, const QString& set) {
  for (const QChar c : set)
    if (text.contains(c)) return true;
  return false;
}

void TMainForm::actCatNewExecute(QObject*) {
  auto* node = static_cast<QTreeWidgetItem*>(Document->NewCategory(SelectedFolder(), "新分类")->Data);
  if (!node) return;
  if (node->parent()) node->parent()->setExpanded(true);
  // The category being named is the selected one, as after a click on it: the current category
  // and the commands follow it, and the selection stays with it when its name sorts it elsewhere.
  FTreeChangingAttached = true;
  tvCategory->setCurrentItem(node);
  tvCategory->scrollToItem(node);
  tvCategory->editItem(node);
}

void TMainForm::actCatRenExecute(QObject*) {
  if (QTreeWidgetItem* node = SelectedNode()) tvCategory->editItem(node);
}

void TMainForm::tvCategoryEditing(QTreeWidgetItem*) { SetDelShortcut(actCatDel, false); }

void TMainForm::tvCategoryEdited(QTreeWidgetItem* node, QString& text) {
  TQENZVFolder* folder = NodeFolder(node);
  if (ContainsAnyChar(text, QString::fromLatin1(kForbiddenNameChars))) {
    DlgService().Message(this, QStringLiteral("分类名中不可以使用下列字符：\\ / : * ? \" < > |"),
                         QStringLiteral("错误"), QMessageBox::Ok, QMessageBox::Warning);
    if (folder) text = QString::fromStdString(folder->Name());
  } else if (folder) {
    folder->SetName(text.toStdString());
  }
  SetDelShortcut(actCatDel, true);
}

bool TMainForm::FocusGoesForAWhile(Qt::FocusReason reason) {
  // A pop-up menu, the menu bar opened with the keyboard (Alt and a menu's letter, then Escape
  // leaves the menu bar holding the keys until a second Escape) and another window give the
  // focus back to the control they took it from.
  return reason == Qt::PopupFocusReason || reason == Qt::MenuBarFocusReason || reason == Qt::ActiveWindowFocusReason;
}

void TMainForm::KeysBackAfterEdit(QAbstractItemView* view) {
  // Return and Escape leave the keys with the view, and a click elsewhere puts them where the
  // user clicked. A menu opened with the keyboard (Alt and a menu's letter) takes them from the
  // editor, which the view then deletes: the menu bar would hand them back to nothing, and the
  // window would have no control with the keys. Once the menu bar's own handling is done, the
  // view takes them, and the menu bar gives them back to it.
  QMetaObject::invokeMethod(
      this,
      [this, view = QPointer<QAbstractItemView>(view)] {
        if (!view || !view->isVisible() || !view->isEnabled()) return;
        QWidget* holder = QApplication::focusWidget();
        const bool nowhere = !holder || !holder->isVisible();
        const bool menuBar = holder == MainMenu1 && holder->window() == view->window();
        if (nowhere || menuBar) view->setFocus(Qt::OtherFocusReason);
      },
      Qt::QueuedConnection);
}

void TMainForm::tvCategoryEnter() { SetDelShortcut(actCatDel, true); }

void TMainForm::tvCategoryExit() { SetDelShortcut(actCatDel, false); }

bool TMainForm::tvCategoryKeyDown(int key, Qt::KeyboardModifiers shift) {
  if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End &&
      key != Qt::Key_PageUp && key != Qt::Key_PageDown && key != Qt::Key_Left && key != Qt::Key_Right &&
      key != Qt::Key_Space)
    return false;
  if (shift & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) return false;
  if (tvCategory->topLevelItemCount() == 0 || tvCategory->indexWidget(tvCategory->currentIndex())) return false;
  // The user's key in the tree is a new choice, as a click is: a locked category that the keys
  // reach asks for its password, also after one was refused with nothing selected.
  FTreeChangingAttached = true;
  if (key == Qt::Key_Left || key == Qt::Key_Right || SelectedNode()) return false;
  // The first key with no category current starts at the top. The tree makes its first node
  // current, unselected, when it gets the focus with none: that node counts as none, or the first
  // Down would pass over the first category. Once the user or the program has gone to a node,
  // the keys move on from it, also from a locked one whose password was not given. Space selects
  // the current node; when the tree had the focus before it was filled, there is none, and Space
  // takes the first.
  QTreeWidgetItem* current = tvCategory->currentItem();
  if (current && (FTreeCurrentChosen || key == Qt::Key_Space)) return false;
  QTreeWidgetItem* target = tvCategory->topLevelItem(key == Qt::Key_End ? tvCategory->topLevelItemCount() - 1 : 0);
  if (key == Qt::Key_End)
    while (target->isExpanded() && target->childCount() > 0) target = target->child(target->childCount() - 1);
  // Selected as any other key selects: a locked category asks for its password.
  tvCategory->setCurrentItem(target);
  tvCategory->scrollToItem(target);
  return true;
}

void TMainForm::SetDelShortcut(QAction* action, bool on) {
  (action == actCatDel ? FCatDelKey : FPhotoDelKey) = on;
  // Qt fires neither of two actions that share a key: while the tree holds Del, the category
  // command has it alone.
  const QKeySequence del(Qt::Key_Delete);
  actCatDel->setShortcut(FCatDelKey ? del : QKeySequence());
  actPhotoDel->setShortcut(FPhotoDelKey && !FCatDelKey ? del : QKeySequence());
}

void TMainForm::actCatDelExecute(QObject*) {
  TQENZVFolder* folder = SelectedFolder();
  if (!folder) return;
  if (DlgService().Message(this, QStringLiteral("你确定要删除此分类吗？"), QStringLiteral("警告"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning) != QMessageBox::Yes)
    return;
  if (folder->ChildCount() > 0) {
    DlgService().Message(this, QStringLiteral("此分类下还有子分类或照片，请先删除其所有子分类及照片再删除此分类！"),
                         QStringLiteral("错误"), QMessageBox::Ok, QMessageBox::NoIcon);
    return;
  }
  Document->DeleteCategory(folder);
}

void TMainForm::actCatPassExecute(QObject*) {
  QTreeWidgetItem* node = SelectedNode();
  TQENZVFolder* folder = NodeFolder(node);
  if (!folder) return;
  ShowHintDlg(4);
  auto dlg = std::make_unique<TPasswordDlg>(nullptr);
  StandWith(dlg.get(), this);
  dlg->FFolder = folder;
  dlg->FDocument = Document;
  DlgService().ExecModal(dlg.get());
  // Saved whatever the dialog did: a changed password has rewritten the photos' data.
  Document->Save();
  if (IsFolderEncrypted(folder))
    SetNodeImages(node, 3, 3);
  else
    SetNodeImages(node, 0, 1);
}
