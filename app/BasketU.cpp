/*
 * The drop basket's window: a translucent, frameless, always-on-top tool window showing a drawn
 * basket inside a sunken frame. The picture's mouse events pass through the dialog's event filter
 * to the press, move, release and double-click handlers. GrabPoint is set on a left press and
 * cleared on release or show, and it decides whether a move drags the window. A drag moves the
 * window by the pointer's offset from the grab point and snaps it to the work-area edges. Drops on
 * the frame are passed to the main window's photo-list drop handler.
 */
#include "app/BasketU.h"

#include "Common/VOleDragDrop.h"
#include "Common/VtCommon.h"
#include "app/FormFont.h"
#include "app/MainD.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Draws the basket at run time, with no image file: a rounded body plus a half-ellipse handle, on
// a light grey square.
QPixmap BasketPicture() {
  QPixmap pm(52, 52);
  pm.fill(QColor(240, 240, 240));
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(120, 80, 30), 2));
  p.setBrush(QColor(205, 160, 90));
  p.drawRoundedRect(QRectF(8, 22, 36, 22), 4, 4);
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(14, 8, 24, 28), 0, 180 * 16);
  return pm;
}

}  // namespace

TBasketDlg::TBasketDlg(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("BasketDlg"));
  // 192/255 gives about 75% opacity.
  setWindowOpacity(192 / 255.0);
  SetFormFont(this, 12);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1->setLineWidth(1);
  Image1 = new QLabel(Panel1);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setPixmap(BasketPicture());
  Image1->setScaledContents(true);
  // Without this filter the label would keep its mouse events, and the window could not be dragged
  // or closed.
  Image1->installEventFilter(this);
  voddBasket = new TVOleDragDrop(this);
  voddBasket->setObjectName(QStringLiteral("voddBasket"));
  voddBasket->SetDropControl(Panel1);
  voddBasket->OnSimpleDrop = [this](TVOleDragDrop* sender, const QMimeData* data, std::uint32_t keyState, QPoint pt,
                                    std::uint32_t& effect, TVDropTypes kinds) {
    voddBasketSimpleDrop(sender, data, keyState, pt, effect, kinds);
  };
  auto* pl = new QVBoxLayout(Panel1);
  pl->setContentsMargins(1, 1, 1, 1);
  pl->addWidget(Image1);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(Panel1);
  resize(104, 72);
}

void TBasketDlg::showEvent(QShowEvent* event) {
  // Each show fixes the window at 54 by 54, which replaces the 104 by 72 set in the constructor.
  setFixedSize(54, 54);
  // Clears any grab left over from before a hide, so a stray move does not drag the window.
  GrabPoint = QPoint(-1, -1);
  QDialog::showEvent(event);
}

bool TBasketDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Image1) {
    switch (event->type()) {
      case QEvent::MouseButtonDblClick:
        Image1DblClick();
        return true;
      case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        // Positions are relative to Image1. Only differences from GrabPoint are used, so the
        // label's offset inside the dialog cancels out.
        Image1MouseDown(me->button(), me->position().toPoint().x(), me->position().toPoint().y());
        return true;
      }
      case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        Image1MouseMove(me->position().toPoint().x(), me->position().toPoint().y());
        return true;
      }
      case QEvent::MouseButtonRelease:
        Image1MouseUp(static_cast<QMouseEvent*>(event)->button());
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TBasketDlg::voddBasketSimpleDrop(TVOleDragDrop* sender, const QMimeData* data, std::uint32_t keyState,
                                      QPoint pt, std::uint32_t& effect, TVDropTypes kinds) {
  // With no main form or no handler, the drop is ignored and effect is left as the caller passed
  // it.
  if (MainForm && MainForm->voddPhotos->OnSimpleDrop)
    MainForm->voddPhotos->OnSimpleDrop(sender, data, keyState, pt, effect, kinds);
}

void TBasketDlg::Image1DblClick() { reject(); }

void TBasketDlg::Image1MouseDown(Qt::MouseButton button, int x, int y) {
  if (button == Qt::LeftButton) GrabPoint = QPoint(x, y);
}

void TBasketDlg::Image1MouseUp(Qt::MouseButton button) {
  if (button == Qt::LeftButton) GrabPoint = QPoint(-1, -1);
}

QPoint SnapToWorkArea(QPoint p, QSize size, const QRect& r) {
  // The work area's right and bottom are exclusive here, as the window's far side is.
  const int right = r.left() + r.width(), bottom = r.top() + r.height();
  QPoint out = p;
  // With the work area at left 0 and width 1920 and a window 54 wide: x=5 snaps to 0, and x=1860
  // (> 1858) snaps to 1866.
  if (p.x() < r.left() + 8)
    out.setX(r.left());
  else if (p.x() > right - size.width() - 8)
    out.setX(right - size.width());
  if (p.y() < r.top() + 8)
    out.setY(r.top());
  else if (p.y() > bottom - size.height() - 8)
    out.setY(bottom - size.height());
  return out;
}

void TBasketDlg::Image1MouseMove(int x, int y) {
  // A negative coordinate means no left press is in progress.
  if (GrabPoint.x() < 0 || GrabPoint.y() < 0) return;
  const QPoint newPos(pos().x() + x - GrabPoint.x(), pos().y() + y - GrabPoint.y());
  TVRect r;
  GetVisibleRect(r);
  // TVRect holds edges, so Right-Left and Bottom-Top give the width and height.
  move(SnapToWorkArea(newPos, size(), QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top)));
}
