/*
 * Unit tests for TVListViewEx that paint into plain images and compare single pixels against fixed
 * colours. The static helpers are checked directly: shrinking a picture into a thumbnail cell,
 * centring it, and drawing the placeholder. Item drawing and the selection mask are driven through
 * the OnItemThumbnail handler. The view-style tests walk the widget through icon, list, report and
 * thumbnail styles in a set order, because several checks depend on which style was active when a
 * setter ran.
 */
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

#include <set>

#include "Common/VListViewEx.h"

namespace {

// Every expected colour is a fully opaque qRgb value, so pixels read through At can be compared
// with these constants directly.
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kSilver = qRgb(0xC0, 0xC0, 0xC0);
const QRgb kHighlight = qRgb(0x20, 0x40, 0xF0);

QImage Filled(int w, int h, QRgb colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

// Forces the alpha byte to 255 so a pixel compares equal to an opaque qRgb constant whatever alpha
// the image stores.
QRgb At(const QImage& image, int x, int y) { return image.pixel(x, y) | 0xFF000000u; }

// Sets a known highlight colour so the selection fill and the mask tint can be matched exactly.
void UseHighlight(TVListViewEx& list) {
  QPalette palette = list.palette();
  palette.setColor(QPalette::Highlight, QColor(kHighlight));
  list.setPalette(palette);
}

}  // namespace

class TestListViewEx : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives a picture larger than the cell and the rectangle, inclusive at both corners,
  // that must come out red. Example for "wide, halved": 200 x 100 scaled by 0.5 is 100 x 50,
  // centred in a height of 110 at (110 - 50) / 2 = 30, so rows 30 to 79 are red.
  void fitsLargePicturesIntoTheCell_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("cell");
    QTest::addColumn<QRect>("drawn");  // where the picture lands; the rest stays white
    QTest::newRow("wide, halved") << QSize(200, 100) << QSize(100, 110)
                                  << QRect(QPoint(0, 30), QPoint(99, 79));
    // 50 x 300 scaled to a height of 110 gives a width of about 18, centred at (100 - 18) / 2 =
    // 41, so columns 41 to 58.
    QTest::newRow("tall") << QSize(50, 300) << QSize(100, 110)
                          << QRect(QPoint(41, 0), QPoint(58, 109));
    // Half a pixel goes to the even neighbour: 25.5 gives 26, 26.5 gives 26.
    QTest::newRow("half up to even") << QSize(200, 100) << QSize(100, 101)
                                     << QRect(QPoint(0, 26), QPoint(99, 75));
    // (103 - 50) / 2 = 26.5, which also rounds to 26, so both rows land on the same rectangle.
    QTest::newRow("half down to even") << QSize(200, 100) << QSize(100, 103)
                                       << QRect(QPoint(0, 26), QPoint(99, 75));
  }

  // FitToThumbnail must replace the picture with a white image of exactly the cell size holding
  // the scaled picture; every pixel of the cell is checked.
  void fitsLargePicturesIntoTheCell() {
    QFETCH(QSize, picture);
    QFETCH(QSize, cell);
    QFETCH(QRect, drawn);
    QImage image = Filled(picture.width(), picture.height(), kRed);
    TVListViewEx::FitToThumbnail(image, cell.width(), cell.height());
    QCOMPARE(image.size(), cell);
    for (int y = 0; y < cell.height(); ++y)
      for (int x = 0; x < cell.width(); ++x)
        QCOMPARE(At(image, x, y), drawn.contains(x, y) ? kRed : kWhite);
  }

  // Pictures no larger than 100 x 110 in either direction, including a 1-pixel-wide one, must keep
  // their size.
  void keepsPicturesThatFit() {
    for (QSize size : {QSize(50, 50), QSize(100, 110), QSize(1, 110)}) {
      QImage image = Filled(size.width(), size.height(), kRed);
      TVListViewEx::FitToThumbnail(image, 100, 110);
      QCOMPARE(image.size(), size);
    }
    // (100 - 50) / 2 = 25 and (110 - 50) / 2 = 30, offset from the rect's corner.
    QCOMPARE(TVListViewEx::CenterInRect(QRect(0, 0, 100, 110), Filled(50, 50, kRed)),
             QPoint(25, 30));
    // A picture 10 pixels taller than the rect must start at the rect's own corner rather than 5
    // pixels above it.
    QCOMPARE(TVListViewEx::CenterInRect(QRect(10, 20, 100, 110), Filled(100, 120, kRed)),
             QPoint(10, 20));
  }

  // The placeholder is a white cell with a two-pixel frame and a red cross from corner to corner.
  void drawsThePlaceholder() {
    const QImage p = TVListViewEx::MakePlaceholder(100, 110);
    QCOMPARE(p.size(), QSize(100, 110));
    // Frame of width 2: black top and left, silver bottom and right.
    for (int i : {0, 1}) {
      QCOMPARE(At(p, 50, i), kBlack);
      QCOMPARE(At(p, i, 50), kBlack);
      QCOMPARE(At(p, 50, 109 - i), kSilver);
      QCOMPARE(At(p, 99 - i, 50), kSilver);
    }
    // d = 10, pen width 5: (10,10)-(90,100) and (10,100)-(90,10), crossing at (50,55).
    QCOMPARE(At(p, 50, 55), kRed);
    // On the line from (10,10) to (90,100) the slope is 90 / 80, so at x = 30 the line is at y =
    // 32.5.
    QCOMPARE(At(p, 30, 32), kRed);
    // The other diagonal at x = 70 is at y = 100 - 60 * 1.125 = 32.5.
    QCOMPARE(At(p, 70, 32), kRed);
    QCOMPARE(At(p, 30, 77), kRed);
    // At x = 50 both lines are at y = 55, so y = 20 is well clear of the cross.
    QCOMPARE(At(p, 50, 20), kWhite);
    QCOMPARE(At(p, 20, 55), kWhite);
    // Inside the frame but outside the cross the placeholder stays white.
    QCOMPARE(At(p, 5, 5), kWhite);
  }

  // The handler supplies a 50 x 50 white picture, drawn onto a red canvas so that anything not
  // painted stays red.
  void drawsItemsWithFramesAndMask() {
    TVListViewEx list;
    UseHighlight(list);
    list.SetThumbnailWidth(100);
    list.SetThumbnailHeight(110);
    QStandardItem* item = list.AddItem("a");
    QStandardItem* asked = nullptr;
    // The handler must receive the list itself and the item being drawn; it fills the picture
    // through the reference.
    list.OnItemThumbnail = [&](TVListViewEx* sender, QStandardItem* it, QImage& picture) {
      QCOMPARE(sender, &list);
      asked = it;
      picture = Filled(50, 50, kWhite);
    };
    const QRect iconRect(0, 0, 100, 110);

    // The painter sits in its own block so it has finished before the canvas pixels are read.
    QImage canvas = Filled(100, 110, kRed);
    {
      QPainter painter(&canvas);
      list.DrawThumbnailItem(&painter, item, iconRect, false);
    }
    QCOMPARE(asked, item);
    QCOMPARE(At(canvas, 0, 50), kSilver);   // not selected: silver top and left
    QCOMPARE(At(canvas, 99, 50), kBlack);   // black bottom and right
    QCOMPARE(At(canvas, 25, 30), kWhite);   // the picture, 25 right and 30 down
    QCOMPARE(At(canvas, 24, 30), kRed);     // the background is left alone
    // The last pixel of the picture: 25 + 49 and 30 + 49.
    QCOMPARE(At(canvas, 74, 79), kWhite);

    // With MaskSelected on, a selected item gets the highlight fill, and every other pixel of the
    // picture is tinted in a checkerboard.
    list.MaskSelected = true;
    canvas = Filled(100, 110, kRed);
    {
      QPainter painter(&canvas);
      list.DrawThumbnailItem(&painter, item, iconRect, true);
    }
    QCOMPARE(At(canvas, 0, 50), kBlack);  // selected: black top and left
    QCOMPARE(At(canvas, 99, 50), kSilver);
    QCOMPARE(At(canvas, 10, 10), kHighlight);  // icon rectangle filled with the highlight
    QCOMPARE(At(canvas, 25, 30), kWhite);      // x + y even: unchanged
    QCOMPARE(At(canvas, 26, 30), kHighlight);  // x + y odd: tinted
    QCOMPARE(At(canvas, 25, 31), kHighlight);

    // With the mask off, a selected picture is drawn untinted even at an odd x + y.
    list.MaskSelected = false;
    canvas = Filled(100, 110, kRed);
    {
      QPainter painter(&canvas);
      list.DrawThumbnailItem(&painter, item, iconRect, true);
    }
    QCOMPARE(At(canvas, 26, 30), kWhite);

    // A handler that leaves the picture empty, or fails, gives the placeholder.
    for (bool fail : {false, true}) {
      // A throwing handler must not escape DrawThumbnailItem; the red cross at the centre shows
      // the placeholder was drawn instead.
      list.OnItemThumbnail = [fail](auto*, auto*, QImage&) {
        if (fail) throw std::runtime_error("damaged thumbnail");
      };
      canvas = Filled(100, 110, kWhite);
      QPainter painter(&canvas);
      list.DrawThumbnailItem(&painter, item, iconRect, false);
      // The painter is ended by hand because it lives in the loop body and the canvas is read
      // before the next pass.
      painter.end();
      QCOMPARE(At(canvas, 50, 55), kRed);
      QCOMPARE(At(canvas, 50, 20), kWhite);
    }
  }

  // The mask has the thumbnail's size and alternates white and highlight, starting white at (0,0).
  void maskAlternatesHighlightAndWhite() {
    TVListViewEx list;
    UseHighlight(list);
    list.SetThumbnailWidth(4);
    list.SetThumbnailHeight(3);
    const QImage& mask = list.Mask();
    QCOMPARE(mask.size(), QSize(4, 3));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) QCOMPARE(At(mask, x, y), (x + y) % 2 ? kHighlight : kWhite);
  }

  // The steps run in a fixed order, because the thumbnail style only takes hold when a handler is
  // set and image lists set while thumbnails are shown are only applied later.
  void viewStylesAndImageLists() {
    TVListViewEx list;
    // Defaults: icon style and a thumbnail width of 16.
    QCOMPARE(list.ViewStyle(), vvsIcon);
    QCOMPARE(list.ThumbnailWidth(), 16);
    list.SetThumbnailWidth(100);
    list.SetThumbnailHeight(110);
    TVImageList large(32, 32), later(48, 48);
    list.SetLargeImages(&large);

    // Without a handler the thumbnail style is the plain icon style.
    list.SetViewStyleEx(vvsReport);
    QCOMPARE(list.ActiveView(), static_cast<QAbstractItemView*>(list.ReportView()));
    // With no OnItemThumbnail handler, asking for thumbnails falls back to the icon style.
    list.SetViewStyleEx(vvsThumbnail);
    QCOMPARE(list.ViewStyle(), vvsIcon);
    QVERIFY(!list.ThumbnailMode());
    QCOMPARE(list.ListView()->viewMode(), QListView::IconMode);

    // Any handler, even one that does nothing, lets the thumbnail style take effect; the detour
    // through the list style shows the switch works from a style other than icon.
    list.OnItemThumbnail = [](auto...) {};
    list.SetViewStyleEx(vvsList);
    list.SetViewStyleEx(vvsThumbnail);
    QCOMPARE(list.ViewStyle(), vvsThumbnail);
    QCOMPARE(list.ActiveView(), static_cast<QAbstractItemView*>(list.ListView()));
    // In thumbnail mode the list view's icon size is the thumbnail cell, 100 x 110.
    QCOMPARE(list.ListView()->iconSize(), QSize(100, 110));
    // The cell size cannot change while thumbnails are shown, and reads the same in every style.
    list.SetThumbnailWidth(60);
    QCOMPARE(list.ThumbnailWidth(), 100);
    QCOMPARE(list.ThumbnailHeight(), 110);
    // Large images set now take effect when the style changes back.
    QCOMPARE(list.LargeImages(), &large);
    // LargeImages reports the new list at once, but the icon size stays the thumbnail cell until
    // the style changes.
    list.SetLargeImages(&later);
    QCOMPARE(list.LargeImages(), &later);
    QCOMPARE(list.ListView()->iconSize(), QSize(100, 110));
    list.SetViewStyleEx(vvsIcon);
    QCOMPARE(list.ViewStyle(), vvsIcon);
    QCOMPARE(list.LargeImages(), &later);
    // Back in icon style the icon size comes from the later list's 48 x 48.
    QCOMPARE(list.ListView()->iconSize(), QSize(48, 48));
    QCOMPARE(list.ThumbnailWidth(), 100);
    // Outside thumbnail mode the width can change again, and the mask follows it.
    list.SetThumbnailWidth(60);
    QCOMPARE(list.ThumbnailWidth(), 60);
    QCOMPARE(list.Mask().width(), 60);

    // The test ends with the widget in thumbnail mode so that destruction in that state is
    // exercised.
    list.SetViewStyleEx(vvsThumbnail);  // destroyed in thumbnail mode: the lists swap back
  }

  // With 300 items and a 260 x 200 window, only the items painted while the window is exposed are
  // passed to the handler, so fewer than 20 are asked for.
  void asksOnlyForVisibleItems() {
    TVListViewEx list;
    list.resize(260, 200);
    list.SetThumbnailWidth(100);
    list.SetThumbnailHeight(110);
    std::set<int> asked;
    list.OnItemThumbnail = [&](auto*, QStandardItem* item, QImage& picture) {
      asked.insert(item->row());
      picture = Filled(200, 100, kRed);
    };
    // The last argument is item data; ItemData must hand back the same pointer.
    for (int i = 0; i < 300; ++i) list.AddItem(QString::number(i), {}, 0, &asked);
    QCOMPARE(TVListViewEx::ItemData(list.Items()->item(7)), static_cast<void*>(&asked));
    list.SetViewStyleEx(vvsThumbnail);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Grabbing the widget paints it, which is what triggers the handler calls.
    const QImage shot = list.grab().toImage();
    QVERIFY(!asked.empty());
    QVERIFY(asked.size() < 20);
    QVERIFY(asked.count(0));
    // The first picture is drawn shrunk (200 x 100 into 100 x 110) with white above it.
    const QRect first = list.ListView()->visualRect(list.Items()->index(0, 0));
    const QPoint origin = list.ListView()->viewport()->mapTo(&list, first.topLeft());
    // The 100-pixel icon is centred across the item's visual rect; its top is taken as 2 pixels
    // below the item's top.
    const int left = origin.x() + (first.width() - 100) / 2;
    const int top = origin.y() + 2;
    // The 200 x 100 picture shrinks to 100 x 50 and sits 30 pixels down the 110-high cell, so y +
    // 20 is white and y + 55 is red.
    QCOMPARE(At(shot, left + 50, top + 20), kWhite);
    QCOMPARE(At(shot, left + 50, top + 55), kRed);

    // Report style: columns from the model, no thumbnails asked.
    list.SetColumns({{"标题", 100}, {"文件名", 120}});
    list.SetViewStyleEx(vvsReport);
    // The handler is cleared of earlier calls, then a repaint in report style must not ask for any
    // picture.
    asked.clear();
    list.grab();
    QVERIFY(asked.empty());
    QCOMPARE(list.ReportView()->model()->headerData(1, Qt::Horizontal).toString(),
             QStringLiteral("文件名"));
  }

  // Rows are selected out of order, 3 then 1, and SelectedItems must return them sorted by row.
  void selectedItemsInRowOrder() {
    TVListViewEx list;
    list.SetColumns({{"a", 50}, {"b", 50}});
    for (int i = 0; i < 4; ++i) list.AddItem(QString::number(i), {"sub"});
    list.SetViewStyleEx(vvsReport);
    // Selects both columns of a row, as a full-row selection in the report view would.
    const auto rows = [&](int row) {
      return QItemSelection(list.Items()->index(row, 0), list.Items()->index(row, 1));
    };
    list.Selection()->select(rows(3), QItemSelectionModel::Select);
    list.Selection()->select(rows(1), QItemSelectionModel::Select);
    QCOMPARE(list.SelectedItems(),
             (QList<QStandardItem*>{list.Items()->item(1), list.Items()->item(3)}));
  }
};

QTEST_MAIN(TestListViewEx)
#include "tst_VListViewEx.moc"
