// Where the program's windows go on the screen: rectangles from the settings or from a drag are
// kept inside the available area (the screen without its panels) of the screen they land on,
// title bar included, and a window that must not be covered gets a place beside another.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// The available area of the screen nearest to a point (any 64-bit point, on a screen or not).
QRect AvailableAreaNear(qint64 x, qint64 y);

// A window's client rectangle (left, top, width, height, as stored, any values) kept inside area
// together with its frame: the size is cut to what the area holds, never below minimum, then the
// rectangle is moved in. Where even the minimum does not fit, the top left corner stays in.
QRect FitIntoArea(qint64 left, qint64 top, qint64 width, qint64 height, const QMargins& frame,
                  const QRect& area, const QSize& minimum);

// The frame a top-level window has, or an estimate while it has not been shown with one.
QMargins WindowFrame(const QWidget* window);

// FitIntoArea for the window w on the screen the rectangle's centre is nearest to. A width or a
// height below 1 keeps the window's present one.
QRect FitWindowRect(const QWidget* window, qint64 left, qint64 top, qint64 width, qint64 height);

// Brings a shown window in its normal state back inside the available area when any of it,
// title bar included, has gone out.
void KeepWindowOnScreen(QWidget* window);

// A place for a window of size (frame included) inside area beside keepClear: right of it, left of
// it, below or above, the first side with room for it, made smaller down to minimum where the room
// asks for it; where no side has room, the place of full size that covers least of keepClear.
QRect PlaceBeside(const QRect& area, const QRect& keepClear, const QSize& size, const QSize& minimum);
