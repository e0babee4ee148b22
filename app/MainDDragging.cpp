// Moving categories and photos inside the main window by dragging: a category node onto another
// category, the selected photos onto a category of the tree. The drag starts once the mouse has
// moved more than 2 pixels from where the left button went down; it carries a private MIME type,
// so that the drop targets for other programs never take it.
#include "app/MainD.h"

#include "Common/ScopeGuard.h"
#include "Common/VListViewEx.h"
#include "app/AlbumDocument.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <cmath>

const QString TMainForm::DragMimeType = QStringLiteral("application/x-zorvale-move");

void TMainForm::SetupDragging() {
  StartDrag = [this](QWidget* source) { DoStartDrag(source); };

  HookEvents(tvCategory->viewport(), [this](QEvent* event) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        tvCategoryMouseDown(mouse->button(), mouse->position().toPoint());
        return false;
      }
      case QEvent::MouseMove: {
        // The tree does not sweep its selection along with a pressed button.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!(mouse->buttons() & Qt::LeftButton)) return false;
        if (FTreeMoveArmed) tvCategoryMouseMove(mouse->position().toPoint());
        return true;
      }
      case QEvent::MouseButtonRelease:
        tvCategoryMouseUp();
        return false;
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->source() || !drop->mimeData() || !drop->mimeData()->hasFormat(DragMimeType)) return false;
        QObject* source = drop->source();
        if (source == tvCategory->viewport()) source = tvCategory;
        const QPoint pos = drop->position().toPoint();
        // The entry is always taken, so that the moves that follow reach the tree (a drag that
        // starts on a category enters over a place it may not be dropped); each move answers for
        // its own place.
        bool accept = event->type() == QEvent::DragEnter;
        if (!accept) GuardHandler([&] { tvCategoryDragOver(source, pos, accept); });
        if (accept && event->type() == QEvent::Drop) {
          // An error of the move is shown once the drop is over, outside the drag's own loop.
          try {
            tvCategoryDragDrop(source, pos);
          } catch (...) {
            QTimer::singleShot(0, this, [error = std::current_exception()] { DlgService().ShowException(error); });
          }
        }
        if (accept) {
          drop->setDropAction(Qt::MoveAction);
          drop->accept();
        } else {
          drop->ignore();
        }
        return true;
      }
      default:
        return false;
    }
  });

  for (QAbstractItemView* view : PhotoViews()) {
    HookEvents(view->viewport(), [this](QEvent* event) {
      switch (event->type()) {
        case QEvent::MouseButtonPress: {
          auto* mouse = static_cast<QMouseEvent*>(event);
          lvPhotosMouseDown(mouse->button(), mouse->position().toPoint());
          return false;
        }
        case QEvent::MouseMove: {
          // A press on a photo drags it: the list does not sweep its selection along meanwhile,
          // which would drop the other selected photos before the drag starts.
          if (!FListMoveArmed) return false;
          lvPhotosMouseMove(static_cast<QMouseEvent*>(event)->position().toPoint());
          return true;
        }
        case QEvent::MouseButtonRelease:
          lvPhotosMouseUp();
          return false;
        default:
          return false;
      }
    });
  }
}

void TMainForm::DoStartDrag(QWidget* source) {
  auto* data = new QMimeData;
  data->setData(DragMimeType, source == tvCategory ? QByteArrayLiteral("category") : QByteArrayLiteral("photos"));
  auto* drag = new QDrag(source);
  drag->setMimeData(data);
  drag->exec(Qt::MoveAction);
  // The button has come up inside the drag.
  DragStart = QPoint(0, 0);
}

int TMainForm::PointDistance(const QPoint& p, const QPoint& q) {
  const qint64 dx = p.x() - q.x(), dy = p.y() - q.y();
  return static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

void TMainForm::tvCategoryMouseDown(Qt::MouseButton button, const QPoint& pos) {
  if (button != Qt::LeftButton || !tvCategory->itemAt(pos)) return;
  if (DragStart == QPoint(-1, -1)) {
    DragStart = QPoint(0, 0);
    return;
  }
  DragStart = pos;
  FTreeMoveArmed = true;
}

void TMainForm::lvPhotosMouseDown(Qt::MouseButton button, const QPoint& pos) {
  // A press on a photo arms a drag whether the photo was selected or not: the list goes on to
  // select it (alone, or kept with the others when it is one of the selected photos), and the
  // drag carries the selection. A press on empty space leaves the list to draw its selection
  // rectangle.
  if (button != Qt::LeftButton || !lvPhotos->ActiveView()->indexAt(pos).isValid()) return;
  DragStart = pos;
  FListMoveArmed = true;
}

void TMainForm::tvCategoryMouseMove(const QPoint& pos) {
  if (DragStart.x() <= 0 || DragStart.y() <= 0 || PointDistance(DragStart, pos) <= 2) return;
  FTreeMoveArmed = false;
  StartDrag(tvCategory);
}

void TMainForm::lvPhotosMouseMove(const QPoint& pos) {
  if (DragStart.x() <= 0 || DragStart.y() <= 0 || PointDistance(DragStart, pos) <= 2) return;
  FListMoveArmed = false;
  StartDrag(lvPhotos);
}

void TMainForm::tvCategoryMouseUp() {
  DragStart = QPoint(0, 0);
  FTreeMoveArmed = false;
}

void TMainForm::lvPhotosMouseUp() {
  DragStart = QPoint(0, 0);
  FListMoveArmed = false;
}

void TMainForm::tvCategoryDragOver(QObject* source, const QPoint& pos, bool& accept) {
  accept = false;
  TQENZVPhoto* photo = nullptr;
  if (source == lvPhotos) {
    const QList<QStandardItem*> rows = lvPhotos->SelectedItems();
    if (!rows.isEmpty()) photo = ItemPhoto(rows.first());
  }
  TQENZVFolder* dragged = SelectedFolder();
  QTreeWidgetItem* target = tvCategory->itemAt(pos);
  TQENZVFolder* folder = NodeFolder(target);
  if (!folder || FolderLocked(folder)) return;
  if (!photo && dragged && (folder == dragged || IsInSubtree(folder->Parent(), dragged))) return;
  if (photo && folder == dragged) return;

  // Hovering over the expand button opens the category.
  if (!target->isExpanded() && target->childCount() > 0) {
    const QRect r = tvCategory->visualItemRect(target);
    if (pos.x() < r.left() && pos.x() >= r.left() - tvCategory->indentation()) target->setExpanded(true);
  }
  // Near the top or the bottom edge the tree scrolls by one row.
  if (QTreeWidgetItem* top = tvCategory->itemAt(QPoint(0, 0))) {
    if (pos.y() < 8) {
      if (QTreeWidgetItem* above = tvCategory->itemAbove(top))
        tvCategory->scrollToItem(above, QAbstractItemView::PositionAtTop);
    }
    if (pos.y() > tvCategory->height() - 32) {
      if (QTreeWidgetItem* below = tvCategory->itemBelow(top))
        tvCategory->scrollToItem(below, QAbstractItemView::PositionAtTop);
    }
  }
  accept = true;
}

void TMainForm::tvCategoryDragDrop(QObject* source, const QPoint& pos) {
  QTreeWidgetItem* target = tvCategory->itemAt(pos);
  if (source == tvCategory) {
    QTreeWidgetItem* node = SelectedNode();
    if (!node) return;
    TQENZVFolder* folder = NodeFolder(node);
    MoveNodeTo(target, folder);
    // The node follows its category only where the category went (nowhere, below a locked one).
    if (folder && folder->Parent() == NodeFolder(target)) {
      // The node goes below its new parent without the selection handlers seeing it go.
      const QSignalBlocker blocker(tvCategory);
      // The view forgets what was open below a node it takes out: note it and open it again.
      QList<QTreeWidgetItem*> open;
      std::function<void(QTreeWidgetItem*)> noteOpen = [&](QTreeWidgetItem* item) {
        if (item->isExpanded()) open << item;
        for (int i = 0; i < item->childCount(); ++i) noteOpen(item->child(i));
      };
      noteOpen(node);
      if (QTreeWidgetItem* parent = node->parent())
        parent->removeChild(node);
      else
        tvCategory->takeTopLevelItem(tvCategory->indexOfTopLevelItem(node));
      if (target)
        target->addChild(node);
      else
        tvCategory->addTopLevelItem(node);
      for (QTreeWidgetItem* item : open) item->setExpanded(true);
      tvCategory->setCurrentItem(node);
      FTreeSelected = tvCategory->selectionModel()->selectedIndexes().value(0);
    }
    FTreeChangingAttached = true;
  } else if (source == lvPhotos) {
    const QList<QStandardItem*> rows = lvPhotos->SelectedItems();
    QList<TQENZVPhoto*> photos;
    for (QStandardItem* row : rows)
      if (TQENZVPhoto* photo = ItemPhoto(row)) photos.append(photo);
    {
      QApplication::setOverrideCursor(Qt::WaitCursor);
      const TScopeGuard restore([] { QApplication::restoreOverrideCursor(); });
      Document->MovePhotos(NodeFolder(target), photos);
    }
    // The rows of the photos that went are taken out; the list keeps its place.
    {
      const QSignalBlocker selectEvents(lvPhotos->Selection());
      for (qsizetype i = rows.size() - 1; i >= 0; --i) {
        const TQENZVPhoto* photo = ItemPhoto(rows[i]);
        if (!photo || photo->GetFolder() != SelectedFolder()) lvPhotos->Items()->removeRow(rows[i]->row());
      }
    }
    lvPhotosSelectItem(nullptr, false);
    lvPhotos->Arrange();
  }
}

void TMainForm::MoveNodeTo(QTreeWidgetItem* target, TVDSIndexTreeNode* item) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const TScopeGuard restore([] { QApplication::restoreOverrideCursor(); });
  Document->Move(NodeFolder(target), item);
}
