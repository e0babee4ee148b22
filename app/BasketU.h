// The drop basket: a small always-on-top picture that stands in for the minimised main window.
// It can be dragged around and snaps to the edges of the work area; a double click closes it.
#pragma once

#include "Common/VOleDragDrop.h"

#include <QDialog>
#include <QPoint>
#include <QRect>

#include <cstdint>

class QFrame;
class QLabel;

class TBasketDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TBasketDlg(QWidget* owner);

  QFrame* Panel1;
  QLabel* Image1;
  TVOleDragDrop* voddBasket;

  // Where the left button went down in Image1; (-1, -1) while not dragging.
  QPoint GrabPoint{-1, -1};

  // A drop on the basket is a drop on the main window's photo list.
  void voddBasketSimpleDrop(TVOleDragDrop* sender, const QMimeData* data, std::uint32_t keyState, QPoint pt,
                            std::uint32_t& effect, TVDropTypes kinds);
  void Image1DblClick();
  void Image1MouseDown(Qt::MouseButton button, int x, int y);
  void Image1MouseMove(int x, int y);
  void Image1MouseUp(Qt::MouseButton button);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Where a window of the given size moved to newPos stands: within 8 pixels of an edge of the
// work area it snaps onto that edge.
QPoint SnapToWorkArea(QPoint newPos, QSize size, const QRect& workArea);
