// A list view with a fifth view style, vvsThumbnail: every item is drawn as a picture that the
// owner supplies through OnItemThumbnail, shrunk to fit a cell of ThumbnailWidth x
// ThumbnailHeight pixels, centred and framed; an empty picture gives a placeholder with a red
// cross. The four other styles are the usual ones: icon, small icon and list show the items in a
// QListView, report shows them with their columns in a QTreeView. Both views share one model
// and one selection.
#pragma once

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class QAbstractItemView;
class QItemSelectionModel;
class QListView;
class QPainter;
class QStackedLayout;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

enum TVViewStyle : std::uint8_t {
  vvsIcon = 0,
  vvsSmallIcon = 1,
  vvsList = 2,
  vvsReport = 3,
  vvsThumbnail = 4,
};

// Pictures of one size, addressed by index (the image list of an item's image index).
class TVImageList {
 public:
  explicit TVImageList(int width = 16, int height = 16) : FWidth(width), FHeight(height) {}

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Changing the size empties the list.
  void SetWidth(int width);
  void SetHeight(int height);

  int Add(const QPixmap& picture);
  int Count() const { return int(FImages.size()); }
  QPixmap Image(int index) const;
  void Clear() { FImages.clear(); }

 private:
  int FWidth;
  int FHeight;
  QList<QPixmap> FImages;
};

class TVListViewEx : public QWidget {
  Q_OBJECT

 public:
  // Roles of an item (the model's column-0 item): its image index and the owner's data.
  static constexpr int ImageIndexRole = Qt::UserRole + 1;
  static constexpr int DataRole = Qt::UserRole + 2;

  // The handler puts the item's picture into the thumbnail, or leaves it empty.
  using TVLVItemThumbnailEvent =
      std::function<void(TVListViewEx* sender, QStandardItem* item, QImage& thumbnail)>;

  explicit TVListViewEx(QWidget* parent = nullptr);
  ~TVListViewEx() override;

  // ---- items and columns
  QStandardItemModel* Items() const { return FModel; }
  QItemSelectionModel* Selection() const { return FSelection; }
  // Adds a row: caption, sub-item texts (columns 1, 2 ...), image index and owner's data.
  QStandardItem* AddItem(const QString& caption, const QStringList& subItems = {},
                         int imageIndex = -1, void* data = nullptr);
  static void* ItemData(const QStandardItem* item);
  // The column captions and widths of the report style.
  void SetColumns(const QList<std::pair<QString, int>>& columns);
  // Selected rows' items (column 0), in row order.
  QList<QStandardItem*> SelectedItems() const;

  // ---- views
  QListView* ListView() const { return FListView; }
  QTreeView* ReportView() const { return FReportView; }
  // The view that shows the items in the current style.
  QAbstractItemView* ActiveView() const;

  // ---- properties
  TVViewStyle ViewStyle() const { return GetViewStyleEx(); }
  void SetViewStyle(TVViewStyle style) { SetViewStyleEx(style); }
  TVViewStyle GetViewStyleEx() const;
  void SetViewStyleEx(TVViewStyle style);

  TVImageList* GetLargeImagesEx() const;
  void SetLargeImagesEx(TVImageList* images);
  TVImageList* LargeImages() const { return GetLargeImagesEx(); }
  void SetLargeImages(TVImageList* images) { SetLargeImagesEx(images); }
  TVImageList* SmallImages() const { return FSmallImages; }
  void SetSmallImages(TVImageList* images);

  int GetThumbnailWidth() const;
  int GetThumbnailHeight() const;
  void SetThumbnailWidth(int width);
  void SetThumbnailHeight(int height);
  int ThumbnailWidth() const { return GetThumbnailWidth(); }
  int ThumbnailHeight() const { return GetThumbnailHeight(); }

  bool MaskSelected = false;
  // Hide the selection while the list does not have the focus.
  bool HideSelection() const { return FHideSelection; }
  void SetHideSelection(bool hide);

  TVLVItemThumbnailEvent OnItemThumbnail;

  bool ThumbnailMode() const { return FThumbnailMode; }
  const QImage& Mask() const { return FMask; }

  // Lays the icons out again with the default arrangement.
  void Arrange();

  // ---- drawing in the thumbnail style
  // Draws one item into its icon rectangle: the picture from OnItemThumbnail (or the
  // placeholder), fitted, centred, highlighted when selected, and framed.
  void DrawThumbnailItem(QPainter* painter, QStandardItem* item, const QRect& iconRect,
                         bool selected);
  // The placeholder for an item without a picture: frame and red cross on white.
  static QImage MakePlaceholder(int width, int height);
  // Shrinks a picture larger than the cell onto a white cell, keeping its proportions; a
  // picture that fits is left as it is.
  static void FitToThumbnail(QImage& picture, int cellWidth, int cellHeight);
  // Where a picture goes to stand centred in a rectangle.
  static QPoint CenterInRect(const QRect& rect, const QImage& picture);
  // A 3-D frame of width 2 inside the rectangle.
  static void Frame3D(QPainter* painter, const QRect& rect, const QColor& topLeft,
                      const QColor& bottomRight);

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class TVListViewExDelegate;
  // A navigation key pressed in one of the views goes from what the list shows selected: with no
  // row selected, the key selects the first row (End the last one) instead of moving on from a
  // row that the view made current by itself when it got the focus; with one row selected that
  // is not the current row, the key moves on from the selected row. True when the key was used
  // up here.
  bool NavigationKey(QAbstractItemView* view, int key, Qt::KeyboardModifiers modifiers);
  void SwapLargeImages();
  void InitMask();
  void SetOwnStyle(TVViewStyle style);
  void ApplyIconSizes();
  TVImageList* IconListForStyle() const;

  QStandardItemModel* FModel;
  QItemSelectionModel* FSelection;
  QListView* FListView;
  QTreeView* FReportView;
  QStackedLayout* FStack;
  TVViewStyle FOwnStyle = vvsIcon;  // the list's own style (icon, small icon, list, report)
  bool FThumbnailMode = false;
  std::unique_ptr<TVImageList> FThumbnailOwned;
  TVImageList* FThumbnailField;  // the thumbnail list, or the user's large images while swapped
  TVImageList* FLargeImages = nullptr;  // the list's large images (the thumbnails while swapped)
  TVImageList* FSmallImages = nullptr;
  QImage FMask;
  QImage FPlaceholder;  // the last placeholder made, for the cell size it has
  bool FHideSelection = true;
};
