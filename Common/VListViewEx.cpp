/*
 * Shows one QStandardItemModel through a QListView for the icon, small-icon, list and thumbnail
 * styles and a QTreeView for the report style, stacked so that only the active one is visible;
 * both share one selection model, so switching styles keeps items and selection. In thumbnail mode
 * a delegate draws each list cell itself, taking the picture from OnItemThumbnail, or a
 * placeholder, shrinking it to the cell and tinting it with a checker mask when selected. Entering
 * thumbnail mode swaps the large image list with the thumbnail list, so that while the mode lasts
 * FLargeImages holds the thumbnail list and FThumbnailField the caller's large images; the getters
 * and setters undo this for callers. An event filter on both views selects the first or last row
 * for navigation keys when nothing is selected.
 */
#include "Common/VListViewEx.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QStackedLayout>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <algorithm>
#include <cmath>

// ---- image list ------------------------------------------------------------------------------

void TVImageList::SetWidth(int width) {
  // Resizing empties the list, since stored pictures no longer match the size.
  if (width == FWidth) return;
  FWidth = width;
  FImages.clear();
}

void TVImageList::SetHeight(int height) {
  if (height == FHeight) return;
  FHeight = height;
  FImages.clear();
}

int TVImageList::Add(const QPixmap& picture) {
  FImages.append(picture);
  // The index of the new picture, for use as an item's image index.
  return int(FImages.size()) - 1;
}

QPixmap TVImageList::Image(int index) const {
  // An index out of range, negative included, gives a null pixmap, which the delegate treats as
  // having no image.
  return index >= 0 && index < FImages.size() ? FImages[index] : QPixmap();
}

// ---- item delegate ---------------------------------------------------------------------------

class TVListViewExDelegate : public QStyledItemDelegate {
 public:
  // The view becomes the delegate's parent and so deletes it.
  TVListViewExDelegate(TVListViewEx* owner, QAbstractItemView* view)
      : QStyledItemDelegate(view), FOwner(owner), FView(view) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (!Thumbnails()) return QStyledItemDelegate::sizeHint(option, index);
    const int text = option.fontMetrics.height();
    // Picture plus a pad on each side, and below it a pad, a text line and two more pads: 96 x 72
    // with a 16-pixel font gives 100 x 94.
    return QSize(FOwner->GetThumbnailWidth() + 2 * kPad,
                 FOwner->GetThumbnailHeight() + 3 * kPad + text);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    if (!Thumbnails()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    const int w = FOwner->GetThumbnailWidth(), h = FOwner->GetThumbnailHeight();
    const QRect cell = option.rect;
    // The picture area is centred horizontally in the cell and kept a pad below its top.
    const QRect iconRect(cell.x() + (cell.width() - w) / 2, cell.y() + kPad, w, h);
    const bool selected = IsSelected(option);
    // The picture belongs to the row's first item, whatever column is painted.
    QStandardItem* item = FOwner->FModel->itemFromIndex(index.siblingAtColumn(0));
    // Saving and restoring keeps the owner's drawing from changing the painter state for the
    // caption.
    painter->save();
    FOwner->DrawThumbnailItem(painter, item, iconRect, selected);
    painter->restore();

    // The caption below the picture.
    const QRect textRect(cell.x(), iconRect.bottom() + 1 + kPad, cell.width(),
                         option.fontMetrics.height());
    const QString caption = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                          Qt::ElideRight, textRect.width());
    painter->save();
    if (selected) {
      painter->fillRect(textRect, option.palette.color(QPalette::Highlight));
      painter->setPen(option.palette.color(QPalette::HighlightedText));
    } else {
      painter->setPen(option.palette.color(QPalette::Text));
    }
    painter->drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter, caption);
    painter->restore();
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Dropping the selected state while the view has no focus is how FHideSelection hides the
    // selection in the styled painting.
    if (FOwner->FHideSelection && !FView->hasFocus()) option->state &= ~QStyle::State_Selected;
    if (index.column() != 0) return;
    const QVariant imageIndex = index.data(TVListViewEx::ImageIndexRole);
    // The report view always uses the small images; the list view picks its list by style.
    TVImageList* list = FView == FOwner->FReportView ? FOwner->FSmallImages
                                                    : FOwner->IconListForStyle();
    // Items without an image index, or without a list, are drawn without decoration.
    if (!list || !imageIndex.isValid()) return;
    const QPixmap picture = list->Image(imageIndex.toInt());
    if (picture.isNull()) return;
    option->icon = QIcon(picture);
    option->decorationSize = QSize(list->Width(), list->Height());
    option->features |= QStyleOptionViewItem::HasDecoration;
  }

 private:
  static constexpr int kPad = 2;

  bool Thumbnails() const { return FOwner->FThumbnailMode && FView == FOwner->FListView; }
  // The thumbnail path does not call initStyleOption, so the hide-selection rule is applied here
  // as well.
  bool IsSelected(const QStyleOptionViewItem& option) const {
    if (!(option.state & QStyle::State_Selected)) return false;
    return !(FOwner->FHideSelection && !FView->hasFocus());
  }

  TVListViewEx* FOwner;
  QAbstractItemView* FView;
};

// ---- list view -------------------------------------------------------------------------------

TVListViewEx::TVListViewEx(QWidget* parent)
    : QWidget(parent),
      FModel(new QStandardItemModel(this)),
      FSelection(new QItemSelectionModel(FModel, this)),
      FListView(new QListView(this)),
      FReportView(new QTreeView(this)),
      FStack(new QStackedLayout(this)),
      FThumbnailOwned(std::make_unique<TVImageList>()),
      FThumbnailField(FThumbnailOwned.get()) {
  // Both views share the model and the selection model, each gets its own delegate, and the widget
  // filters their key presses.
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(FListView),
                                  static_cast<QAbstractItemView*>(FReportView)}) {
    view->setModel(FModel);
    view->setSelectionModel(FSelection);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setItemDelegate(new TVListViewExDelegate(this, view));
    // Editing starts only by the edit key or by clicking an item already selected.
    view->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    view->installEventFilter(this);
  }
  // Items are laid out again whenever the view is resized.
  FListView->setResizeMode(QListView::Adjust);
  FListView->setUniformItemSizes(true);
  FReportView->setRootIsDecorated(false);
  FReportView->setItemsExpandable(false);
  FReportView->setUniformRowHeights(true);
  FReportView->setAllColumnsShowFocus(true);
  FReportView->setSelectionBehavior(QAbstractItemView::SelectRows);
  FStack->setContentsMargins(0, 0, 0, 0);
  FStack->addWidget(FListView);
  FStack->addWidget(FReportView);
  // The mask is built before the first style is set.
  InitMask();
  SetOwnStyle(vvsIcon);
}

TVListViewEx::~TVListViewEx() {
  // Leaves thumbnail mode, putting the image lists back in their own fields, before the members
  // are destroyed.
  if (FThumbnailMode) SwapLargeImages();
}

QStandardItem* TVListViewEx::AddItem(const QString& caption, const QStringList& subItems,
                                     int imageIndex, void* data) {
  QList<QStandardItem*> row;
  auto* item = new QStandardItem(caption);
  // A negative image index stores nothing, so the item has no picture.
  if (imageIndex >= 0) item->setData(imageIndex, ImageIndexRole);
  // The pointer is only stored; the list never frees it.
  item->setData(QVariant::fromValue(data), DataRole);
  row << item;
  for (const QString& text : subItems) {
    auto* sub = new QStandardItem(text);
    // Only the caption stays editable; the sub-items are read-only.
    sub->setEditable(false);
    row << sub;
  }
  FModel->appendRow(row);
  return item;
}

void* TVListViewEx::ItemData(const QStandardItem* item) {
  // Null items give null data.
  return item ? item->data(DataRole).value<void*>() : nullptr;
}

void TVListViewEx::SetColumns(const QList<std::pair<QString, int>>& columns) {
  // At least one column is kept, even for an empty column list.
  FModel->setColumnCount(std::max<qsizetype>(columns.size(), 1));
  for (int i = 0; i < columns.size(); ++i) {
    FModel->setHeaderData(i, Qt::Horizontal, columns[i].first);
    // Widths apply to the report view only.
    FReportView->setColumnWidth(i, columns[i].second);
  }
}

QList<QStandardItem*> TVListViewEx::SelectedItems() const {
  QList<QStandardItem*> items;
  // selectedIndexes gives one index per selected cell, so a selected row with three columns
  // appears three times.
  QModelIndexList rows = FSelection->selectedIndexes();
  // Sorting by row puts the cells of a row together, so skipping repeats yields each row once, in
  // row order, as its first-column item.
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  int last = -1;
  for (const QModelIndex& index : rows) {
    if (index.row() == last) continue;
    last = index.row();
    items << FModel->item(index.row(), 0);
  }
  return items;
}

QAbstractItemView* TVListViewEx::ActiveView() const {
  // Thumbnail mode always uses the list view, even when the report style was last set.
  return FOwnStyle == vvsReport && !FThumbnailMode ? static_cast<QAbstractItemView*>(FReportView)
                                                   : FListView;
}

// ---- styles and image lists -------------------------------------------------------------------

TVViewStyle TVListViewEx::GetViewStyleEx() const {
  // Thumbnail mode is reported as its own style, whatever style the list view uses below it.
  return FThumbnailMode ? vvsThumbnail : FOwnStyle;
}

void TVListViewEx::SetViewStyleEx(TVViewStyle style) {
  // Setting the current style again, or a value past vvsThumbnail, changes nothing.
  if (GetViewStyleEx() == style || style > vvsThumbnail) return;
  if (style == vvsThumbnail) {
    // Without an OnItemThumbnail handler thumbnail mode is not entered, and the result is the
    // plain icon style.
    if (OnItemThumbnail) SwapLargeImages();
    // Passing through the list style makes the icon style be set anew when it is already current.
    if (FOwnStyle == vvsIcon) SetOwnStyle(vvsList);
    SetOwnStyle(vvsIcon);
  } else {
    if (FThumbnailMode) {
      // Leaving thumbnail mode puts the caller's large images back before the new style is set.
      SwapLargeImages();
      if (style == vvsIcon) SetOwnStyle(vvsList);
    }
    SetOwnStyle(style);
  }
  // The widget is repainted and the items laid out anew for the new style.
  update();
  Arrange();
}

void TVListViewEx::SwapLargeImages() {
  // Swapping the two fields is what enters or leaves thumbnail mode; calling it twice restores the
  // original state.
  std::swap(FThumbnailField, FLargeImages);
  FThumbnailMode = !FThumbnailMode;
  ApplyIconSizes();
}

TVImageList* TVListViewEx::GetLargeImagesEx() const {
  // In thumbnail mode the caller's list waits in FThumbnailField, so the caller always gets back
  // the list they set.
  return FThumbnailMode ? FThumbnailField : FLargeImages;
}

void TVListViewEx::SetLargeImagesEx(TVImageList* images) {
  if (FThumbnailMode) {
    // In thumbnail mode the list is only parked; the views keep their sizes until the mode is
    // left.
    FThumbnailField = images;
  } else if (images != FLargeImages) {
    FLargeImages = images;
    ApplyIconSizes();
  }
}

void TVListViewEx::SetSmallImages(TVImageList* images) {
  // Null is accepted; the views then fall back to default icon sizes.
  FSmallImages = images;
  ApplyIconSizes();
}

int TVListViewEx::GetThumbnailWidth() const {
  // The thumbnail list lives in FLargeImages while thumbnail mode is on.
  return FThumbnailMode ? FLargeImages->Width() : FThumbnailField->Width();
}

int TVListViewEx::GetThumbnailHeight() const {
  return FThumbnailMode ? FLargeImages->Height() : FThumbnailField->Height();
}

void TVListViewEx::SetThumbnailWidth(int width) {
  // Size changes are refused in thumbnail mode and for zero or negative values; a change empties
  // the thumbnail list.
  if (FThumbnailMode || width <= 0 || width == FThumbnailField->Width()) return;
  FThumbnailField->SetWidth(width);
  // The mask is built at the thumbnail size, so it is rebuilt with it.
  InitMask();
}

void TVListViewEx::SetThumbnailHeight(int height) {
  if (FThumbnailMode || height <= 0 || height == FThumbnailField->Height()) return;
  FThumbnailField->SetHeight(height);
  InitMask();
}

void TVListViewEx::SetHideSelection(bool hide) {
  FHideSelection = hide;
  // Only a repaint is needed; the selection itself is unchanged.
  FListView->viewport()->update();
  FReportView->viewport()->update();
}

// The mask is a checkerboard of highlight and white pixels; ANDed with a picture, the white ones
// keep the picture's pixel and the highlight ones tint it.
void TVListViewEx::InitMask() {
  const int w = FThumbnailField->Width(), h = FThumbnailField->Height();
  FMask = QImage(w, h, QImage::Format_RGB32);
  const QRgb highlight = palette().color(QPalette::Highlight).rgb();
  const QRgb white = qRgb(255, 255, 255);
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(FMask.scanLine(y));
    // Pixel (0,0) is white, (1,0) highlight, (1,1) white.
    for (int x = 0; x < w; ++x) line[x] = (x + y) % 2 ? highlight : white;
  }
}

bool TVListViewEx::NavigationKey(QAbstractItemView* view, int key, Qt::KeyboardModifiers modifiers) {
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      break;
    case Qt::Key_Left:
    case Qt::Key_Right:
      // The icon and list styles lay the rows out in lines and columns; the report style scrolls.
      if (view != FListView) return false;
      break;
    default:
      return false;
  }
  // Keys with a modifier and keys that go up from an open editor are the view's own.
  if (modifiers & ~Qt::KeyboardModifiers(Qt::KeypadModifier)) return false;
  // With no rows, or while an editor is open on the current item, the view handles the key.
  if (FModel->rowCount() == 0 || view->indexWidget(view->currentIndex())) return false;
  const QList<QStandardItem*> selected = SelectedItems();
  if (selected.isEmpty()) {
    // End selects the last row and every other key the first, so Down with nothing selected
    // selects row 0 instead of moving from a hidden current index.
    const QModelIndex target = FModel->index(key == Qt::Key_End ? FModel->rowCount() - 1 : 0, 0);
    FSelection->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    view->scrollTo(target);
    return true;
  }
  // With one selected row that is not the current one, such as a selection set in code, the
  // current index moves to it without changing the selection, so that the view's own move starts
  // from the selected item.
  if (selected.size() == 1 && FSelection->currentIndex().row() != selected.first()->row())
    FSelection->setCurrentIndex(FModel->index(selected.first()->row(), 0), QItemSelectionModel::NoUpdate);
  // False passes the key on to the view's normal handling.
  return false;
}

bool TVListViewEx::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == FListView || watched == FReportView)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Returning true consumes the key, so the view does not move a second time.
    if (NavigationKey(static_cast<QAbstractItemView*>(watched), key->key(), key->modifiers())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TVListViewEx::changeEvent(QEvent* event) {
  // The mask holds the highlight colour, so a palette change rebuilds it.
  if (event->type() == QEvent::PaletteChange) InitMask();
  QWidget::changeEvent(event);
}

TVImageList* TVListViewEx::IconListForStyle() const {
  // The icon style uses the large images and the small-icon and list styles the small ones; the
  // report view takes the small ones separately.
  return FOwnStyle == vvsIcon ? FLargeImages : FSmallImages;
}

void TVListViewEx::ApplyIconSizes() {
  if (TVImageList* list = IconListForStyle())
    FListView->setIconSize(QSize(list->Width(), list->Height()));
  else
    FListView->setIconSize(FOwnStyle == vvsIcon ? QSize(32, 32) : QSize(16, 16));
  if (FSmallImages) FReportView->setIconSize(QSize(FSmallImages->Width(), FSmallImages->Height()));
  if (FThumbnailMode) {
    // One cell per picture, with room for the caption below it.
    const int text = FListView->fontMetrics().height();
    // 96 x 72 thumbnails with a 16-pixel font give a 108 x 102 grid.
    FListView->setGridSize(QSize(GetThumbnailWidth() + 12, GetThumbnailHeight() + text + 14));
  } else {
    // The icon grid is at least 80 pixels wide (64 + 16) and leaves room for two caption lines;
    // the other styles use no grid, signalled by an empty size.
    FListView->setGridSize(FOwnStyle == vvsIcon ? QSize(std::max(FListView->iconSize().width(), 64) + 16,
                                                        FListView->iconSize().height() +
                                                            2 * FListView->fontMetrics().height() + 12)
                                                : QSize());
  }
}

void TVListViewEx::SetOwnStyle(TVViewStyle style) {
  FOwnStyle = style;
  switch (style) {
    case vvsIcon:
      // The static movement keeps users from dragging icons out of the grid.
      FListView->setViewMode(QListView::IconMode);
      FListView->setMovement(QListView::Static);
      FListView->setWrapping(true);
      FListView->setFlow(QListView::LeftToRight);
      break;
    case vvsSmallIcon:
      FListView->setViewMode(QListView::ListMode);
      FListView->setWrapping(true);
      FListView->setFlow(QListView::LeftToRight);
      break;
    case vvsList:
      FListView->setViewMode(QListView::ListMode);
      FListView->setWrapping(true);
      FListView->setFlow(QListView::TopToBottom);
      break;
    // The report style changes only which view is shown.
    default:
      break;
  }
  ApplyIconSizes();
  // The stack shows the report view only for the report style outside thumbnail mode.
  FStack->setCurrentWidget(ActiveView());
}

void TVListViewEx::Arrange() {
  // Forces the list view to lay out its items again, for example after the grid size changed.
  FListView->doItemsLayout();
  FListView->viewport()->update();
}

// ---- thumbnail drawing -----------------------------------------------------------------------

namespace {

// The light frame colour, used opposite black in the thumbnail frames.
const QColor kSilver(0xC0, 0xC0, 0xC0);

// Nearest integer, a half going to the even neighbour.
int RoundEven(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace

void TVListViewEx::Frame3D(QPainter* painter, const QRect& rect, const QColor& topLeft,
                           const QColor& bottomRight) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  QRect r = rect;
  // Two rings, each one pixel inside the last; the loop stops early if the rectangle collapses.
  for (int i = 0; i < 2 && r.width() > 0 && r.height() > 0; ++i) {
    painter->fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
    painter->fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
    // The bottom and right lines are drawn last, so the top-right and bottom-left corners take the
    // bottom-right colour.
    painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
    painter->fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
    r.adjust(1, 1, -1, -1);
  }
  painter->restore();
}

QImage TVListViewEx::MakePlaceholder(int width, int height) {
  // A zero or negative size still gives a 1 x 1 picture.
  QImage picture(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  Frame3D(&painter, picture.rect(), Qt::black, kSilver);
  // For 96 x 72 the margin is 8 and the pen 4 pixels wide, crossing from (8,8) to (88,64); below
  // 40 pixels in width plus height the margin is 0 and the pen is a cosmetic one-pixel pen.
  const int d = (width + height) / 20;
  QPen pen(Qt::red);
  pen.setWidth(d / 2);
  painter.setPen(pen);
  painter.drawLine(QPoint(d, d), QPoint(width - d, height - d));
  painter.drawLine(QPoint(d, height - d), QPoint(width - d, d));
  return picture;
}

void TVListViewEx::FitToThumbnail(QImage& picture, int cellWidth, int cellHeight) {
  const int w = picture.width(), h = picture.height();
  // Pictures are only shrunk; a smaller one stays as it is and is centred later.
  if (w <= cellWidth && h <= cellHeight) return;
  const QImage original = picture;
  // The cell is white, so the margins around a shrunk picture of another shape stay white.
  picture = QImage(cellWidth, cellHeight, QImage::Format_RGB32);
  picture.fill(Qt::white);
  double ratio = double(cellWidth) / w;
  // The ratio that fits the width is kept unless the height then overflows: 400 x 300 into 96 x 72
  // fills the cell at 0.24, while 300 x 400 falls back to 0.18, giving 54 x 72 at left 21.
  if (h * ratio > cellHeight) ratio = double(cellHeight) / h;
  const int left = RoundEven((cellWidth - w * ratio) / 2);
  const int top = RoundEven((cellHeight - h * ratio) / 2);
  const QRect target(left, top, RoundEven(w * ratio), RoundEven(h * ratio));
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, original);
}

QPoint TVListViewEx::CenterInRect(const QRect& rect, const QImage& picture) {
  int x = rect.left(), y = rect.top();
  const int dx = rect.width() - picture.width(), dy = rect.height() - picture.height();
  // A picture larger than the rectangle is aligned to its top-left corner instead of being
  // centred.
  if (dx > 0) x += dx / 2;
  if (dy > 0) y += dy / 2;
  return QPoint(x, y);
}

void TVListViewEx::DrawThumbnailItem(QPainter* painter, QStandardItem* item,
                                     const QRect& iconRect, bool selected) {
  const int w = GetThumbnailWidth(), h = GetThumbnailHeight();
  QImage picture;
  if (OnItemThumbnail) {
    try {
      // Any exception from the handler is swallowed, and the placeholder is drawn instead.
      OnItemThumbnail(this, item, picture);
    } catch (...) {
      picture = QImage();  // a picture that cannot be made shows the placeholder
    }
  }
  if (picture.isNull()) {
    // Drawn once per cell size; every item without a picture shares it.
    if (FPlaceholder.size() != QSize(std::max(w, 1), std::max(h, 1))) FPlaceholder = MakePlaceholder(w, h);
    picture = FPlaceholder;
  }
  FitToThumbnail(picture, w, h);
  const QPoint at = CenterInRect(iconRect, picture);
  if (selected) {
    // The highlight fills the whole picture area, so the margin around a smaller picture shows the
    // selection.
    painter->fillRect(iconRect, palette().color(QPalette::Highlight));
    if (MaskSelected) {
      // The mask's highlight pixels (x + y odd) tint the picture.
      picture = picture.convertToFormat(QImage::Format_RGB32);
      // Only the area covered by both the picture and the mask is tinted.
      const int mw = std::min(picture.width(), FMask.width());
      const int mh = std::min(picture.height(), FMask.height());
      for (int y = 0; y < mh; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        const auto* mask = reinterpret_cast<const QRgb*>(FMask.constScanLine(y));
        // Alpha is forced to opaque after the AND.
        for (int x = 0; x < mw; ++x) line[x] = (line[x] & mask[x]) | 0xFF000000u;
      }
    }
  }
  painter->drawImage(at, picture);
  // Selected items get black on the top and left, unselected ones silver, so the frame's shading
  // flips with the selection.
  if (selected)
    Frame3D(painter, iconRect, Qt::black, kSilver);
  else
    Frame3D(painter, iconRect, kSilver, Qt::black);
}
