/*
 * Computes window rectangles in 64-bit arithmetic, so stored or dragged values of any size cannot
 * overflow. AvailableAreaNear picks the screen, WindowFrame supplies the frame around the client
 * area, and FitIntoArea shrinks and moves the client rectangle until it and its frame lie inside;
 * FitWindowRect and KeepWindowOnScreen chain these for one window. PlaceBeside tries each side of
 * a rectangle in turn, shrinking along that side, and otherwise takes the full-size place covering
 * least of it.
 */
#include "app/WindowPlace.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <limits>

namespace {

// Manhattan distance, 0 inside; right() is left + width - 1, so from a rectangle at 0 with width
// 1920 the point x = 2000 lies 81 away.
qint64 DistanceToRect(qint64 x, qint64 y, const QRect& r) {
  const qint64 dx = x < r.left() ? r.left() - x : (x > r.right() ? x - r.right() : 0);
  const qint64 dy = y < r.top() ? r.top() - y : (y > r.bottom() ? y - r.bottom() : 0);
  return dx + dy;
}

// Puts a stretch of length len at pos inside [low, low + room); a stretch longer than the room
// starts at low.
qint64 FitSpan(qint64 pos, qint64 len, qint64 low, qint64 room) {
  if (len >= room) return low;
  // Example: low 0, room 1000, len 300 and pos 900 clamp to 700, so the stretch ends at the room's
  // end.
  return std::clamp(pos, low, low + room - len);
}

}  // namespace

QRect AvailableAreaNear(qint64 x, qint64 y) {
  QRect best;
  qint64 bestDistance = std::numeric_limits<qint64>::max();
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect area = screen->availableGeometry();
    // The distance is to the whole screen, the result its available part; on a tie the earlier
    // screen in Qt's list stays chosen.
    const qint64 d = DistanceToRect(x, y, screen->geometry());
    if (d < bestDistance) {
      bestDistance = d;
      best = area;
    }
  }
  // No screen, or an empty available area: the primary screen's is used, and without a primary
  // screen the empty rectangle is returned.
  if (best.isEmpty())
    if (QScreen* primary = QGuiApplication::primaryScreen()) best = primary->availableGeometry();
  return best;
}

QRect FitIntoArea(qint64 left, qint64 top, qint64 width, qint64 height, const QMargins& frame,
                  const QRect& area, const QSize& minimum) {
  // Example: area 0, 0, 1920 by 1040 and frame 1, 30, 1, 1 give room 1918 by 1009; a width of 2500
  // becomes 1918 at x 1, and a height of 600 asked at top 800 moves to y 439, whose bottom 1039
  // plus the frame's 1 meets the area's edge.
  const qint64 roomW = std::max<qint64>(qint64(area.width()) - frame.left() - frame.right(), 1);
  const qint64 roomH = std::max<qint64>(qint64(area.height()) - frame.top() - frame.bottom(), 1);
  // The minimum wins over the room, so a window larger than the area keeps its minimum and FitSpan
  // pins it to the area's start.
  const qint64 w = std::max<qint64>(std::min(width, roomW), std::max(minimum.width(), 1));
  const qint64 h = std::max<qint64>(std::min(height, roomH), std::max(minimum.height(), 1));
  const qint64 x = FitSpan(left, w, qint64(area.left()) + frame.left(), roomW);
  const qint64 y = FitSpan(top, h, qint64(area.top()) + frame.top(), roomH);
  // Every value is now within the area's own range, or a minimum size: all fit an int.
  return QRect(int(x), int(y), int(w), int(h));
}

QMargins WindowFrame(const QWidget* window) {
  if (window->windowFlags().testFlag(Qt::FramelessWindowHint)) return {};
  // An all-zero frame is taken as not known yet and falls through to the estimates.
  if (window->isVisible() && window->windowHandle()) {
    const QMargins own = window->windowHandle()->frameMargins();
    if (!own.isNull()) return own;
  }
  // Not shown yet: the frame of another shown window of the program, else a title bar's height.
  for (QWidget* other : QApplication::topLevelWidgets()) {
    if (other == window || !other->isVisible() || !other->windowHandle() ||
        other->windowFlags().testFlag(Qt::FramelessWindowHint))
      continue;
    const QMargins m = other->windowHandle()->frameMargins();
    if (!m.isNull()) return m;
  }
  return QMargins(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window), 0, 0);
}

QRect FitWindowRect(const QWidget* window, qint64 left, qint64 top, qint64 width, qint64 height) {
  if (width < 1) width = window->width();
  if (height < 1) height = window->height();
  const QRect area = AvailableAreaNear(left + width / 2, top + height / 2);
  return FitIntoArea(left, top, width, height, WindowFrame(window), area, window->minimumSize());
}

void KeepWindowOnScreen(QWidget* window) {
  if (!window || !window->isWindow() || !window->isVisible() || window->windowState() != Qt::WindowNoState) return;
  const QRect r = window->geometry();
  const QRect fitted = FitWindowRect(window, r.x(), r.y(), r.width(), r.height());
  if (fitted != r) window->setGeometry(fitted);
}

QRect PlaceBeside(const QRect& area, const QRect& keepClear, const QSize& size, const QSize& minimum) {
  struct TSide {
    qint64 Room;  // free pixels on that side, across it
    bool Across;  // the room is a width (left, right), else a height
    qint64 X, Y;  // the corner next to keepClear, for a window of the width or height w
  };
  const qint64 areaRight = qint64(area.left()) + area.width(), areaBottom = qint64(area.top()) + area.height();
  const qint64 clearRight = qint64(keepClear.left()) + keepClear.width();
  const qint64 clearBottom = qint64(keepClear.top()) + keepClear.height();
  auto tryPlace = [&](qint64 room, bool across, auto corner) -> QRect {
    const qint64 want = across ? size.width() : size.height();
    const qint64 least = across ? minimum.width() : minimum.height();
    // A side is refused with no room, or with room below the smaller of the wanted and least
    // sizes; otherwise the window takes the wanted size or all of the room.
    if (room < std::min(want, least) || room <= 0) return {};
    const qint64 len = std::min(want, room);
    const QPoint at = corner(len);
    const qint64 w = across ? len : size.width(), h = across ? size.height() : len;
    return FitIntoArea(at.x(), at.y(), w, h, {}, area, QSize(int(std::min<qint64>(w, area.width())),
                                                           int(std::min<qint64>(h, area.height()))));
  };
  // Example: area 0, 0, 1920 by 1080, keepClear 100, 100, 1200 by 800, size 800 by 600, minimum
  // 400 by 300: the right side has 620 pixels, giving 1300, 100, 620 by 600.
  const QRect sides[] = {
      tryPlace(areaRight - clearRight, true, [&](qint64) { return QPoint(int(clearRight), keepClear.top()); }),
      tryPlace(qint64(keepClear.left()) - area.left(), true,
               [&](qint64 len) { return QPoint(int(keepClear.left() - len), keepClear.top()); }),
      tryPlace(areaBottom - clearBottom, false, [&](qint64) { return QPoint(keepClear.left(), int(clearBottom)); }),
      tryPlace(qint64(keepClear.top()) - area.top(), false,
               [&](qint64 len) { return QPoint(keepClear.left(), int(keepClear.top() - len)); }),
  };
  for (const QRect& r : sides)
    if (!r.isEmpty() && !r.intersects(keepClear)) return r;

  // No room anywhere: full size, covering as little as can be.
  const QPoint candidates[] = {
      {int(clearRight), keepClear.top()},
      {keepClear.left() - size.width(), keepClear.top()},
      {keepClear.left(), int(clearBottom)},
      {keepClear.left(), keepClear.top() - size.height()},
  };
  QRect best;
  qint64 bestCover = std::numeric_limits<qint64>::max();
  for (const QPoint& c : candidates) {
    // The minimum is the full size, so only the position changes; on equal cover the earlier
    // candidate (right, left, below, above) is kept.
    const QRect r = FitIntoArea(c.x(), c.y(), size.width(), size.height(), {}, area, size);
    const QRect covered = r.intersected(keepClear);
    const qint64 cover = covered.isEmpty() ? 0 : qint64(covered.width()) * covered.height();
    if (cover < bestCover) {
      bestCover = cover;
      best = r;
    }
  }
  return best;
}
