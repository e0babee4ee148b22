// The photo list: the photos of the selected category with their texts and thumbnails, the
// selection and the details in the status bar, title editing, adding and deleting photos, and
// the view styles.
#include "app/MainD.h"

#include "Common/VListViewEx.h"
#include "Common/ScopeGuard.h"
#include "Common/VOleDragDrop.h"
#include "app/AlbumDocument.h"
#include "plugins/Vpluginscomm.h"
#include "plugins/Zvpluginscomm.h"
#include "store/VDSCommon.h"
#include "store/ZVDataU.h"
#include "store/ZVDataUConfig.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QCollator>
#include <QActionGroup>
#include <QApplication>
#include <QDate>
#include <QTime>
#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>

#include <cmath>
#include <utility>

namespace {

// A picture for the rows of the icon styles: a framed landscape.
QPixmap PhotoImage(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  const qreal s = size / 16.0;
  p.scale(s, s);
  p.setPen(QColor(90, 90, 90));
  p.setBrush(QColor(200, 230, 255));
  p.drawRect(QRectF(1.5, 2.5, 13, 11));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(70, 150, 60));
  p.drawPolygon(QPolygonF({QPointF(2, 13), QPointF(6, 7), QPointF(9, 11), QPointF(11, 9), QPointF(14, 13)}));
  p.setBrush(QColor(250, 200, 40));
  p.drawEllipse(QPointF(11, 5.5), 1.5, 1.5);
  return pm;
}

// A day count since 1899-12-30 (fraction: time of day) as "yyyy-mm-dd hh:nn" with ":ss" when
// asked; "" when the count is out of reach. Wall-clock time: no time zone is involved.
QString FormatDays(double days, bool seconds) {
  if (!std::isfinite(days) || std::fabs(days) > 3.0e6) return QString();
  double whole = std::trunc(days);
  qint64 ms = std::llround(std::fabs(days - whole) * 86400000.0);
  if (ms >= 86400000) {
    ms -= 86400000;
    whole += days < 0 ? -1 : 1;
  }
  const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(whole));
  const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
  return date.toString(QStringLiteral("yyyy-MM-dd ")) + time.toString(seconds ? QStringLiteral("hh:mm:ss") : QStringLiteral("hh:mm"));
}

// The extension of a stored file name with its dot; "" when it has none.
QString FileExt(const std::string& fileName) {
  const QString name = QString::fromStdString(fileName);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const qsizetype sep = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  return dot > sep ? name.mid(dot) : QString();
}

// A number with at most one decimal and, when asked, thousands separators ("0.#", "#,##0.#").
QString FormatOneDecimal(double value, bool thousands) {
  QString text = QString::number(value, 'f', 1);
  if (text.endsWith(QLatin1String(".0"))) text.chop(2);
  if (thousands) {
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    for (qsizetype i = (dot < 0 ? text.size() : dot) - 3; i > 0; i -= 3) text.insert(i, QLatin1Char(','));
  }
  return text;
}

// Takes the list's drop target away while the list may build its views again, and gives it back.
struct TTempSaveOleDragDropControl {
  TVOleDragDrop* Target;
  QWidget* Saved;
  explicit TTempSaveOleDragDropControl(TVOleDragDrop* target) : Target(target), Saved(target->DropControl()) {
    Target->SetDropControl(nullptr);
  }
  ~TTempSaveOleDragDropControl() { Target->SetDropControl(Saved); }
  TTempSaveOleDragDropControl(const TTempSaveOleDragDropControl&) = delete;
  TTempSaveOleDragDropControl& operator=(const TTempSaveOleDragDropControl&) = delete;
};

}  // namespace

QString TMainForm::PhotoSizeText(quint32 bytes) {
  if (bytes <= 1024) return QString::number(bytes) + QStringLiteral("B");
  if (bytes <= 1048576) return FormatOneDecimal(bytes / 1024.0, false) + QStringLiteral("KB");
  return FormatOneDecimal(bytes / 1048576.0, true) + QStringLiteral("MB");
}

void TMainForm::SetupList() {
  ilPhotoL = new TVImageList(32, 32);
  ilPhotoL->Add(PhotoImage(32));
  ilPhotoS = new TVImageList(16, 16);
  ilPhotoS->Add(PhotoImage(16));
  lvPhotos->SetLargeImages(ilPhotoL);
  lvPhotos->SetSmallImages(ilPhotoS);
  connect(lvPhotos, &QObject::destroyed, [large = ilPhotoL, small = ilPhotoS] {
    delete large;
    delete small;
  });
  lvPhotos->SetColumns({{QStringLiteral("标题"), FListTitleWidth},
                        {QStringLiteral("尺寸"), 80},
                        {QStringLiteral("格式"), lvPhotos->ReportView()->header()->defaultSectionSize()},
                        {QStringLiteral("时间"), 120}});
  lvPhotos->ReportView()->header()->setStretchLastSection(false);
  // Fitting the columns looks at the rows in view and a hundred more: the texts of a column
  // are alike in width, and a long list refills fast.
  lvPhotos->ReportView()->header()->setResizeContentsPrecision(100);
  lvPhotos->SetHideSelection(false);
  lvPhotos->OnItemThumbnail = [this](TVListViewEx*, QStandardItem* item, QImage& picture) {
    lvPhotosItemThumbnail(item, picture);
  };
  // Thumbnails drawn from pictures are made in the background; those ready are taken here, on
  // the window's thread, and shown.
  AddPictureThumbnailsReady(this, [this] {
    QMetaObject::invokeMethod(
        this, [this] { if (CollectPictureThumbnails()) lvPhotos->ListView()->viewport()->update(); },
        Qt::QueuedConnection);
  });
  // Only the photos shown are waited for: when the list is scrolled (as when it is filled anew
  // or shown in another style) the decodes not started yet are dropped, and the view asks again
  // for the photos it paints. Those under way go on.
  for (QScrollBar* bar : {lvPhotos->ListView()->verticalScrollBar(), lvPhotos->ListView()->horizontalScrollBar()})
    connect(bar, &QScrollBar::valueChanged, this, [] { DropWaitingPictureThumbnails(); });
  connect(lvPhotos->Selection(), &QItemSelectionModel::selectionChanged, this, &TMainForm::ListSelectionChanged);
  for (auto changed : {&QStandardItemModel::rowsInserted, &QStandardItemModel::rowsRemoved})
    connect(lvPhotos->Items(), changed, this, [this] {
      if (!FListFilling) ShowPhotoCount();
    });
  connect(lvPhotos->Items(), &QStandardItemModel::modelReset, this, &TMainForm::ShowPhotoCount);
  connect(lvPhotos->Items(), &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
    if (FListEditing && item->column() == 0) GuardHandler([&] { lvPhotosEdited(item, item->text()); });
  });
  for (QAbstractItemView* view : PhotoViews()) {
    // The editor has closed, whatever its text: Qt reports no change for a title confirmed
    // unchanged or an edit given up, so Del comes back here; a changed title takes its place in
    // the list's order.
    connect(view->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this, view] {
      if (!FListEditing) return;
      FListEditing = false;
      SetDelShortcut(actPhotoDel, true);
      KeysBackAfterEdit(view);
      if (std::exchange(FListTitleChanged, false)) GuardHandler([this] { FillPhotoList(); });
    });
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
      GuardHandler([this] { pmListPopup(); });
      pmList->popup(view->viewport()->mapToGlobal(pos));
    });
    HookEvents(view->viewport(), [this](QEvent* event) {
      if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child()->isWidgetType()) {
        FListEditing = true;
        lvPhotosEditing(nullptr);
      }
      return false;
    });
    // Entering and leaving the list. A pop-up menu, the menu bar opened with the keyboard or
    // another window taking the focus for a while is no leaving: the focus comes back here.
    HookEvents(view, [this](QEvent* event) {
      if (event->type() == QEvent::FocusIn) {
        lvPhotosEnter();
      } else if (event->type() == QEvent::FocusOut) {
        if (!FocusGoesForAWhile(static_cast<QFocusEvent*>(event)->reason())) lvPhotosExit();
      }
      return false;
    });
  }
  HookEvents(lvPhotos, [this](QEvent* event) {
    if (event->type() == QEvent::Resize) lvPhotosResize();
    return false;
  });
  pmiSelAll->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  lvPhotos->addAction(pmiSelAll);
  connect(pmiSelAll, &QAction::triggered, this, [this] { GuardHandler([this] { pmiSelAllClick(); }); });

  BindAction(actPhotoAdd, &TMainForm::actPhotoAddExecute);
  BindAction(actPhotoDel, &TMainForm::actPhotoDelExecute);
  for (QAction* action : actViewGroup->actions())
    connect(action, &QAction::triggered, this, [this, action] { GuardHandler([&] { SetListViewStyle(action); }); });
}

QList<QAbstractItemView*> TMainForm::PhotoViews() const { return {lvPhotos->ListView(), lvPhotos->ReportView()}; }

TQENZVPhoto* TMainForm::ItemPhoto(const QStandardItem* item) {
  return static_cast<TQENZVPhoto*>(TVListViewEx::ItemData(item));
}


void TMainForm::FillPhotoList() {
  DropWaitingPictureThumbnails();
  TQENZVPhoto* keep = nullptr;
  if (const QList<QStandardItem*> selected = lvPhotos->SelectedItems(); selected.size() == 1)
    keep = ItemPhoto(selected.first());
  for (QAbstractItemView* view : PhotoViews()) {
    view->horizontalScrollBar()->setValue(0);
    view->verticalScrollBar()->setValue(0);
  }
  QStandardItemModel* model = lvPhotos->Items();
  lvPhotos->setUpdatesEnabled(false);
  {
    FListFilling = true;
    const TScopeGuard filled([this] { FListFilling = false; });
    const QSignalBlocker selectEvents(lvPhotos->Selection());
    model->removeRows(0, model->rowCount());
    // The photos in the list's text order (stable: children order among equal titles).
    // Each title's sort key is made once: comparing keys is far cheaper than comparing texts.
    struct TRow {
      QCollatorSortKey Key;
      QString Title;
      TQENZVPhoto* Photo;
    };
    std::vector<TRow> photos;
    if (TQENZVFolder* folder = Document->Category()) {
      const QCollator& collator = TextCollator();
      photos.reserve(folder->Children().size());
      for (TVDSIndexTreeNode* child : folder->Children())
        if (auto* photo = dynamic_cast<TQENZVPhoto*>(child)) {
          QString title = QString::fromStdString(photo->Title);
          photos.push_back({collator.sortKey(title), std::move(title), photo});
        }
    }
    std::stable_sort(photos.begin(), photos.end(), [](const TRow& a, const TRow& b) {
      const int order = a.Key.compare(b.Key);
      return order != 0 ? order < 0 : a.Title < b.Title;
    });
    try {
      for (const auto& [key, title, photo] : photos) {
        auto* caption = new QStandardItem(title);
        caption->setData(0, TVListViewEx::ImageIndexRole);
        caption->setData(QVariant::fromValue(static_cast<void*>(photo)), TVListViewEx::DataRole);
        QList<QStandardItem*> row{caption,
                                  new QStandardItem(QStringLiteral("%1x%2").arg(photo->Width).arg(photo->Height)),
                                  new QStandardItem(FileExt(photo->FileName).toUpper()),
                                  new QStandardItem(FormatDays(photo->Date, true))};
        for (qsizetype i = 1; i < row.size(); ++i) row[i]->setEditable(false);
        model->appendRow(row);
      }
    } catch (...) {
      // the rows added so far stay
    }
  }
  lvPhotosSelectItem(nullptr, false);
  FitListColumns();
  lvPhotos->setUpdatesEnabled(true);
  if (Config && Config->AutoArrange == 1) lvPhotos->Arrange();
  ShowPhotoCount();
  if (keep) SelectPhotoItem(keep);
}

void TMainForm::ShowPhotoCount() {
  SetStatusPanel(0, QStringLiteral("共 %1 张").arg(lvPhotos->Items()->rowCount()));
}

void TMainForm::FitListColumns() {
  // A column is widened until its caption and its texts show whole; what the user widened stays.
  // The title column grows to half the list at most: long titles are cut there.
  QTreeView* report = lvPhotos->ReportView();
  QHeaderView* header = report->header();
  for (int c = 0; c < header->count(); ++c) {
    const int had = header->sectionSize(c);
    report->resizeColumnToContents(c);
    int need = header->sectionSize(c);
    if (c == 0) need = std::min(need, std::max(FListTitleWidth, report->viewport()->width() / 2));
    report->setColumnWidth(c, std::max(had, need));
  }
}

void TMainForm::SelectPhotoItem(TQENZVPhoto* photo) {
  if (!photo || !photo->GetFolder() || photo->GetFolder()->Data != SelectedNode() || !SelectedNode()) return;
  QStandardItemModel* model = lvPhotos->Items();
  for (int r = 0; r < model->rowCount(); ++r) {
    if (ItemPhoto(model->item(r, 0)) != photo) continue;
    const QModelIndex index = model->index(r, 0);
    lvPhotos->Selection()->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    lvPhotos->ActiveView()->scrollTo(index);
    return;
  }
}

void TMainForm::ListSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  const QItemSelection& changed = selected.isEmpty() ? deselected : selected;
  QStandardItem* item = changed.isEmpty() ? nullptr : lvPhotos->Items()->item(changed.first().top(), 0);
  lvPhotosSelectItem(item, !selected.isEmpty());
}

void TMainForm::lvPhotosSelectItem(QStandardItem*, bool selected) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    const QList<QStandardItem*> rows = lvPhotos->SelectedItems();
    if (rows.size() == 1) {
      if (selected) {
        actPhotoDel->setEnabled(true);
        actPhotoProp->setEnabled(true);
        SetDelShortcut(actPhotoDel, true);
      }
      ShowPhotoDetails(ItemPhoto(rows.first()));
    } else if (rows.isEmpty()) {
      actPhotoDel->setEnabled(false);
      actPhotoProp->setEnabled(false);
      SetDelShortcut(actPhotoDel, false);
      ShowPhotoDetails(nullptr);
    }
  } catch (...) {
    // a photo that cannot be shown leaves the details as they are
  }
  QApplication::restoreOverrideCursor();
}

void TMainForm::ShowPhotoDetails(TQENZVPhoto* photo) {
  if (!photo) {
    for (int i = 1; i <= 3; ++i)
      if (QLabel* panel = sbMainPanels.value(i)) panel->setText(QString());
    ShowViewerPhoto(nullptr);
    return;
  }
  const quint32 size = Document->File() ? Document->File()->GetChunkSize(photo->GetChunkPos()) : 0;
  SetStatusPanel(1, PhotoSizeText(size) + QStringLiteral(", ") + FormatDays(photo->Date, false));
  SetStatusPanel(2, QString::fromStdString(photo->Title));
  SetStatusPanel(3, QStringLiteral("%1x%2 ").arg(photo->Width).arg(photo->Height) + FileExt(photo->FileName));
  ShowViewerPhoto(photo);
}

void TMainForm::lvPhotosItemThumbnail(QStandardItem* item, QImage& picture) {
  if (TQENZVPhoto* photo = ItemPhoto(item)) {
    std::string note;
    // A picture still being decoded shows the empty thumbnail until it is ready.
    GetThumbnailSoon(*photo, note, picture);
  }
}

void TMainForm::lvPhotosEditing(QStandardItem*) { SetDelShortcut(actPhotoDel, false); }

void TMainForm::lvPhotosEdited(QStandardItem* item, const QString& text) {
  if (TQENZVPhoto* photo = ItemPhoto(item)) {
    const std::string title = text.toStdString();
    if (title != photo->Title) {
      photo->Title = title;
      photo->Changed();
      FListTitleChanged = true;
    }
  }
  SetDelShortcut(actPhotoDel, true);
}

void TMainForm::lvPhotosEnter() {
  // Back in the list with a photo selected, Del deletes photos again; a title being edited keeps
  // it for its text.
  if (!FListEditing && !lvPhotos->SelectedItems().isEmpty()) SetDelShortcut(actPhotoDel, true);
}

void TMainForm::lvPhotosExit() { SetDelShortcut(actPhotoDel, false); }

void TMainForm::lvPhotosResize() {
  if (Config && Config->AutoArrange == 1) lvPhotos->Arrange();
}

void TMainForm::pmiSelAllClick() { lvPhotos->ActiveView()->selectAll(); }

void TMainForm::pmListPopup() {
  pmiPhotoExport->menuAction()->setEnabled(!lvPhotos->SelectedItems().isEmpty());
}

void TMainForm::actPhotoAddExecute(QObject*) {
  TQENZVFolder* folder = SelectedFolder();
  if (!folder) return;
  odPhoto.Files.clear();
  if (!DlgService().FileDialog(this, odPhoto) || odPhoto.Files.isEmpty()) return;
  QStringList tooLarge;
  // Also when a file fails: the pictures imported before it stay in the category.
  const TScopeGuard named([&] { ShowPicturesTooLarge(tooLarge); });
  SelectPhotoItem(Document->AddFiles(*folder, odPhoto.Files, tooLarge));
}

void TMainForm::actPhotoDelExecute(QObject*) {
  const QList<QStandardItem*> selected = lvPhotos->SelectedItems();
  if (selected.isEmpty()) return;
  if (DlgService().Message(this, QStringLiteral("你确定要删除这些照片吗？"), QStringLiteral("警告"),
                           QMessageBox::Yes | QMessageBox::No, QMessageBox::Warning) != QMessageBox::Yes)
    return;
  // The row to select afterwards: where the first deleted row stood, or the new last row.
  int k = selected.first()->row();
  int count = lvPhotos->Items()->rowCount();
  QList<TQENZVPhoto*> photos;
  for (qsizetype i = selected.size() - 1; i >= 0; --i) {
    const int row = selected[i]->row();
    if (TQENZVPhoto* photo = ItemPhoto(selected[i])) photos.append(photo);
    --count;
    if (k > row || k == count) --k;
  }
  ShowPhotoDetails(nullptr);
  {
    // The rows go before their photos, so that nothing reaches a deleted photo through them.
    const QSignalBlocker selectEvents(lvPhotos->Selection());
    for (qsizetype i = selected.size() - 1; i >= 0; --i) lvPhotos->Items()->removeRow(selected[i]->row());
  }
  Document->DeletePhotos(photos);
  if (k >= 0 && k < lvPhotos->Items()->rowCount())
    lvPhotos->Selection()->setCurrentIndex(lvPhotos->Items()->index(k, 0),
                                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TMainForm::SetListViewStyle(QAction* action) {
  struct TStyle {
    QAction* Action;
    TVViewStyle Style;
    int Code;
  };
  const TStyle styles[] = {{actViewByIcon, vvsIcon, 2},
                           {actViewBySmall, vvsSmallIcon, 3},
                           {actViewByList, vvsList, 4},
                           {actViewByDetail, vvsReport, 0},
                           {actViewByTn, vvsThumbnail, 1}};
  for (const TStyle& s : styles) {
    if (s.Action != action) continue;
    DropWaitingPictureThumbnails();
    const TTempSaveOleDragDropControl keepDrops(voddPhotos);
    lvPhotos->SetHideSelection(s.Style == vvsThumbnail);
    lvPhotos->SetViewStyleEx(s.Style);
    action->setChecked(true);
    if (Config) Config->ViewStyle = s.Code;
  }
}
