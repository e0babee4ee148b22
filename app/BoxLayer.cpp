#include "app/BoxLayer.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace {

bool StaysOnTop(const QWidget* w) {
  if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return true;
  // A box put on top here carries the hint on its native window only.
  const QWindow* window = w->windowHandle();
  return window && window->flags().testFlag(Qt::WindowStaysOnTopHint);
}

}  // namespace

bool WindowOnTopShown(const QWidget* except) {
  for (const QWidget* w : QApplication::topLevelWidgets()) {
    if (w == except || !w->isVisible() || w->isMinimized() || w->windowType() == Qt::SplashScreen) continue;
    if (StaysOnTop(w)) return true;
  }
  return false;
}

TBoxLayer::TBoxLayer() { qApp->installEventFilter(this); }

TBoxLayer::~TBoxLayer() {
  qApp->removeEventFilter(this);
  for (auto& [box, state] : FBoxes)
    for (const QPointer<QWidget>& w : state.Hidden)
      if (w) w->show();
}

bool TBoxLayer::IsBox(const QWidget* w) {
  return w->isWindow() && (w->windowType() == Qt::Dialog || w->isModal());
}

bool TBoxLayer::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type == QEvent::Show || type == QEvent::Hide) && !event->spontaneous() && watched->isWidgetType()) {
    auto* w = static_cast<QWidget*>(watched);
    if (type == QEvent::Show) {
      if (IsBox(w)) Shown(w);
    } else if (FBoxes.count(w)) {
      Gone(w, w);
    }
  }
  return QObject::eventFilter(watched, event);
}

void TBoxLayer::Shown(QWidget* box) {
  if (FBoxes.count(box)) return;
  TBoxState state;
  // A splash screen stays on top of everything: it makes way for the box and comes back after.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != box && w->windowType() == Qt::SplashScreen && w->isVisible()) {
      w->hide();
      state.Hidden.emplace_back(w);
    }
  // The box joins the windows that stay on top. The hint goes on the native window: changing the
  // widget's flags would make its window anew and hide the box that is being shown. The boxes of
  // the dialog service carry the hint already.
  QWindow* window = box->windowHandle();
  if (window && !StaysOnTop(box) && WindowOnTopShown(box)) {
    window->setFlag(Qt::WindowStaysOnTopHint, true);
    window->raise();
    state.OnTop = true;
  }
  if (!state.OnTop && state.Hidden.empty()) return;
  state.Watch = connect(box, &QObject::destroyed, this, [this](QObject* gone) { Gone(gone, nullptr); });
  FBoxes.emplace(box, std::move(state));
}

void TBoxLayer::Gone(const QObject* box, QWidget* widget) {
  auto it = FBoxes.find(box);
  if (it == FBoxes.end()) return;
  TBoxState state = std::move(it->second);
  FBoxes.erase(it);
  disconnect(state.Watch);
  if (widget) {
    // Shown again later, the box stays on top only when another window does then.
    if (state.OnTop)
      if (QWindow* window = widget->windowHandle()) window->setFlag(Qt::WindowStaysOnTopHint, false);
  }
  for (const QPointer<QWidget>& w : state.Hidden)
    if (w) w->show();
}
