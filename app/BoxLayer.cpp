#include "app/BoxLayer.h"

#include "app/KeyboardHolder.h"
#include "app/KeysTrace.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>
#include <QWindow>

#include <memory>

namespace {

bool StaysOnTop(const QWidget* w) {
  if (w->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) return true;
  // A box put on top here carries the hint on its native window only.
  const QWindow* window = w->windowHandle();
  return window && window->flags().testFlag(Qt::WindowStaysOnTopHint);
}

// A window that can be given the keyboard.
bool OnScreen(const QWidget* w) { return w && w->isWindow() && w->isVisible() && !w->isMinimized(); }

// The program's watch, while one lives.
TBoxLayer* GLayer = nullptr;

}  // namespace

bool ProgramIsActive() {
  switch (WindowSystemKeyboardHolder()) {
    case TKeyboardHolder::Program:
      return true;
    case TKeyboardHolder::OtherProgram:
      return false;
    case TKeyboardHolder::Nobody:
    case TKeyboardHolder::Unknown:
      break;
  }
  return GLayer ? GLayer->FActive : QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool WindowOnTopShown(const QWidget* except) {
  for (const QWidget* w : QApplication::topLevelWidgets()) {
    if (w == except || !w->isVisible() || w->isMinimized() || w->windowType() == Qt::SplashScreen) continue;
    if (StaysOnTop(w)) return true;
  }
  return false;
}

namespace {

// Asks the window manager to activate window. Qt takes a window whose transient window has the
// keyboard to hold it already, and under X sets the input focus on it directly, past the window
// manager. When that transient window is a box that has just gone, the window manager hands the
// keyboard on by itself as it goes, to the program used before, after the focus was set; asked to
// activate the window, it does so after that. For the request, the gone box stands on its own.
void AskToActivate(QWidget* window) {
  QWindow* handle = window->windowHandle();
  QWindow* gone = QGuiApplication::focusWindow();
  QPointer<QWindow> parent;
  if (handle && gone && gone != handle && !gone->isVisible() && handle->isAncestorOf(gone)) {
    parent = gone->transientParent();
    gone->setTransientParent(nullptr);
  }
  window->activateWindow();
  if (parent) gone->setTransientParent(parent);
}

// GiveKeyboardTo, with whether the program is the active one known already (none: asked now).
void HandKeyboardTo(QWidget* window, QWidget* focus, std::optional<bool> programActive) {
  if (!OnScreen(window)) {
    qCDebug(lcKeys).noquote() << "keys back to" << TKeysTrace::Describe(window) << "- not on the screen";
    return;
  }
  // A modal window other than this one holds the keyboard; its own end gives it on.
  if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window) {
    qCDebug(lcKeys).noquote() << "keys back to" << TKeysTrace::Describe(window) << "- held by" << TKeysTrace::Describe(modal);
    return;
  }
  const QWidget* active = QApplication::activeWindow();
  if (active && active != window && OnScreen(active)) {
    qCDebug(lcKeys).noquote() << "keys back to" << TKeysTrace::Describe(window) << "- kept by" << TKeysTrace::Describe(active);
    return;
  }
  if (!focus || focus->window() != window || !focus->isVisible() || !focus->isEnabled()) focus = window->focusWidget();
  if (!(programActive ? *programActive : ProgramIsActive())) {
    // Another program has the keyboard (the box was closed from outside, or went by itself while
    // the user was elsewhere): it keeps it. Inside the window the focus goes back to the control,
    // where the user finds it once the window is activated again.
    qCDebug(lcKeys).noquote() << "keys back to" << TKeysTrace::Describe(window) << "- another program has them";
    if (focus && focus->isVisible() && window->focusWidget() != focus) focus->setFocus(Qt::ActiveWindowFocusReason);
    return;
  }
  qCDebug(lcKeys).noquote() << "keys back to" << TKeysTrace::Describe(window) << "- asked of the window manager";
  // The window manager's activation may have come while a box still stood in the way (the box was
  // then activated in its place) and will not come again: the program takes the window as the
  // active one now, and the window manager is asked for it too.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
  if (active != window) QApplication::setActiveWindow(window);
QT_WARNING_POP
  AskToActivate(window);
  if (focus && focus->isVisible() && QApplication::focusWidget() != focus) focus->setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace

void GiveKeyboardTo(QWidget* window, QWidget* focus) { HandKeyboardTo(window, focus, std::nullopt); }

void StandWith(QWidget* box, QWidget* window) {
  if (!box || !window || box->parentWidget()) return;
  // The window manager reads the relation as the box's window is mapped: it is set on the native
  // window, made now, before the box is shown.
  box->winId();
  window->winId();
  if (QWindow* handle = box->windowHandle()) handle->setTransientParent(window->windowHandle());
}

TBoxLayer::TBoxLayer() : FActive(QGuiApplication::applicationState() == Qt::ApplicationActive) {
  qApp->installEventFilter(this);
  // Qt says the program is inactive once another program has the keyboard (under X, a moment
  // after the focus has left the program's windows for good), and active again when a window of
  // its own gets it.
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) { FActive = state == Qt::ApplicationActive; });
  GLayer = this;
}

TBoxLayer::~TBoxLayer() {
  if (GLayer == this) GLayer = nullptr;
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
  // An activation that comes late, for a box that has gone already (the window manager focused
  // it twice and the program was behind), does not make it the window used last: it would leave
  // the program without one once the box is deleted.
  if (type == QEvent::WindowActivate && watched->isWidgetType() && OnScreen(static_cast<QWidget*>(watched)))
    FLastActive = static_cast<QWidget*>(watched);
  // A key or a click of the user's reached the program: it is the active one, whatever Qt says.
  if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride || type == QEvent::MouseButtonPress) &&
      event->spontaneous())
    FActive = true;
  // While it is handled, a box that it ends gives the keys back whatever the window system says
  // meanwhile (the window manager may be busy with the box's window just then).
  if ((type == QEvent::KeyPress || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
      event->spontaneous() && watched->isWidgetType()) {
    const bool pending = FInputWindow;
    FInputWindow = static_cast<QWidget*>(watched)->window();
    if (!pending) QMetaObject::invokeMethod(this, [this] { FInputWindow = nullptr; }, Qt::QueuedConnection);
  }
  // While a menu is open it holds the keyboard, and the window system sends it every key typed.
  // When the program is behind the user, a key typed after the one that ended the menu reaches
  // the menu's window once the menu has gone (Tab right after a menu command): it goes on to
  // the window that has the keyboard now, where the user typed it.
  // Other lists that pop up (a line's completions) hand such keys on to their line themselves.
  if ((type == QEvent::KeyPress || type == QEvent::KeyRelease) && event->spontaneous() && watched->isWindowType()) {
    auto* gone = static_cast<QWindow*>(watched);
    if (gone->type() == Qt::Popup && !gone->isVisible())
      if (QWindow* now = KeysWindowAfterMenu(gone)) {
        const std::unique_ptr<QEvent> key(event->clone());
        QCoreApplication::sendEvent(now, key.get());
        return true;
      }
  }
  // The menu bar opened with the keyboard holds the keys until it hands them back to the control
  // it took them from.
  if (type == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() == Qt::MenuBarFocusReason &&
      watched->isWidgetType() && !qobject_cast<QMenuBar*>(watched))
    FMenuBarFrom = static_cast<QWidget*>(watched);
  // A key from the system comes to the window that has the keyboard; its shortcut is looked up
  // after this event, against the window the program holds as the active one.
  if (type == QEvent::ShortcutOverride && event->spontaneous() && watched->isWidgetType())
    KeyArrived(static_cast<QWidget*>(watched)->window());
  // The window system asks a box to close (its close button, a taskbar). The user's click on the
  // close button went to the window manager, not to the program, and once the box has gone the
  // window manager may hand the keyboard to the program used before: what counts is who had it
  // now, as the request comes. The answer holds while the request is handled (a box that refuses
  // to close forgets it).
  if (type == QEvent::Close && event->spontaneous())
    if (auto it = FBoxes.find(watched); it != FBoxes.end() && !it->second.ActiveAtClose) {
      it->second.ActiveAtClose = ProgramIsActive();
      QMetaObject::invokeMethod(
          this,
          [this, box = watched, order = it->second.Order] {
            if (auto now = FBoxes.find(box); now != FBoxes.end() && now->second.Order == order)
              now->second.ActiveAtClose.reset();
          },
          Qt::QueuedConnection);
    }
  // A box that came without the keyboard is on the screen (see Shown): Qt's request to activate
  // it has gone out; from the next turn on it takes the keyboard when the user gives it.
  if (type == QEvent::Expose && watched->isWindowType())
    for (auto& [key, state] : FBoxes)
      if (state.NoKeys && state.Box && state.Box->windowHandle() == watched) {
        QMetaObject::invokeMethod(
            this,
            [this, box = key, order = state.Order] {
              if (auto it = FBoxes.find(box); it != FBoxes.end() && it->second.Order == order && it->second.Box)
                TakesKeysAgain(it->second.Box, it->second);
            },
            Qt::QueuedConnection);
        break;
      }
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

QWindow* TBoxLayer::KeysWindowAfterMenu(const QWindow* gone) {
  const QWidget* menu = nullptr;
  for (const QWidget* w : QApplication::topLevelWidgets())
    if (w->windowHandle() == gone) menu = w;
  if (!qobject_cast<const QMenu*>(menu)) return nullptr;
  // The window with the keyboard as the program holds it; failing that, the one the menu belongs to.
  const QWidget* owner = menu->parentWidget() ? menu->parentWidget()->window() : nullptr;
  for (QWindow* now : {QGuiApplication::focusWindow(),
                       QApplication::activeWindow() ? QApplication::activeWindow()->windowHandle() : nullptr,
                       owner ? owner->windowHandle() : nullptr})
    if (now && now != gone && now->isVisible() && now->type() != Qt::Popup) return now;
  return nullptr;
}

void TBoxLayer::KeyArrived(QWidget* window) {
  if (!OnScreen(window)) return;
  const QWidget* active = QApplication::activeWindow();
  if (active == window || OnScreen(active)) return;
  // The program holds no window on the screen as the active one (the window manager's activation
  // went to a box that has gone since, or is still on its way), yet the system gives this window
  // the keys: it is the active one.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
  QApplication::setActiveWindow(window);
QT_WARNING_POP
}

QWidget* TBoxLayer::CameFrom(const QWidget* box) const {
  auto usable = [box](QWidget* w) { return w && w != box && OnScreen(w); };
  if (QWidget* active = QApplication::activeWindow(); usable(active)) return active;
  if (usable(FLastActive)) return FLastActive;
  // No window has the keyboard just now (the window manager has not told which yet).
  const TBoxState* latest = nullptr;
  for (const auto& [key, state] : FBoxes)
    if (usable(state.Box) && (!latest || state.Order > latest->Order)) latest = &state;
  if (latest) return latest->Box;
  QWidget* owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
  return usable(owner) ? owner : nullptr;
}

void TBoxLayer::Shown(QWidget* box) {
  if (FBoxes.count(box)) return;
  TBoxState state;
  state.Box = box;
  state.Order = ++FShown;
  state.From = CameFrom(box);
  if (state.From) {
    state.FromFocus = state.From->focusWidget();
    // A box that comes while the menu bar holds the keys (Del after Alt and a menu's letter, then
    // Escape) ends the menu bar's hold: the keys go back to the control it took them from.
    if (qobject_cast<QMenuBar*>(state.FromFocus) && FMenuBarFrom && FMenuBarFrom->window() == state.From)
      state.FromFocus = FMenuBarFrom;
  }
  StandAbove(box, state);
  // A box that comes while another program has the keyboard (the end of a long piece of work,
  // a box that follows one closed from outside) leaves it there: the user types on where they
  // are typing and finds the box when they come back. Qt asks the window manager to activate a
  // modal window as it is mapped, with the time of the program's latest event from the server,
  // which the window manager can take for the user's own request. Until the box is on the
  // screen, its window takes no keyboard; the user's click on it then hands it over.
  if (QWindow* window = box->windowHandle(); window && !window->isVisible() && !ProgramIsActive()) {
    window->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    window->setProperty("_q_showWithoutActivating", true);
    state.NoKeys = true;
  }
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
  state.Watch = connect(box, &QObject::destroyed, this, [this](QObject* gone) { Gone(gone, nullptr); });
  FBoxes.emplace(box, std::move(state));
}

void TBoxLayer::StandAbove(QWidget* box, TBoxState& state) {
  // A window that waits for nobody (the floating viewer) can be raised above a box that it does
  // not stand with, as a click on it does, and would then hide the box that the whole program
  // waits for.
  if (!box->isModal()) return;
  QWindow* handle = box->windowHandle();
  if (!handle) return;
  // The box stands with its owner; a box without one, with the window it came from.
  QWindow* top = handle->transientParent();
  if (!top && state.From) top = state.From->windowHandle();
  if (!top) return;
  // On down the windows that stand with it, while one of them is on the screen.
  for (int depth = 0; depth < 8; ++depth) {
    QWindow* next = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w == box || !OnScreen(w) || w->isModal()) continue;
      const Qt::WindowType type = w->windowType();
      if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool) continue;
      QWindow* window = w->windowHandle();
      if (window && window != handle && window->transientParent() == top) {
        next = window;
        break;
      }
    }
    if (!next) break;
    top = next;
  }
  if (top == handle->transientParent() || top == handle) return;
  state.Restood = true;
  state.StoodWith = handle->transientParent();
  // The window manager reads the relation as the box is mapped, which follows this event.
  handle->setTransientParent(top);
}

void TBoxLayer::TakesKeysAgain(QWidget* box, TBoxState& state) {
  if (!state.NoKeys) return;
  state.NoKeys = false;
  if (QWindow* window = box->windowHandle()) {
    window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    window->setProperty("_q_showWithoutActivating", QVariant());
  }
}

void TBoxLayer::Gone(const QObject* box, QWidget* widget) {
  auto it = FBoxes.find(box);
  if (it == FBoxes.end()) return;
  TBoxState state = std::move(it->second);
  FBoxes.erase(it);
  disconnect(state.Watch);
  if (widget) {
    // Shown again later, the box stays on top only when another window does then, and stands
    // with the windows that are on the screen then; it takes the keyboard as any window does.
    TakesKeysAgain(widget, state);
    if (QWindow* window = widget->windowHandle()) {
      if (state.OnTop) window->setFlag(Qt::WindowStaysOnTopHint, false);
      if (state.Restood) window->setTransientParent(state.StoodWith);
    }
  }
  for (const QPointer<QWidget>& w : state.Hidden)
    if (w) w->show();
  // The window the box came from is the one used last again, also when the keyboard stays with
  // another program now: a box that follows this one comes from there.
  if (!FLastActive || FLastActive == widget) FLastActive = state.From;
  // The keyboard goes back where it was before the box came.
  std::optional<bool> programActive = state.ActiveAtClose;
  if (!programActive && FInputWindow && FInputWindow == widget) programActive = true;
  HandKeyboardTo(state.From, state.FromFocus, programActive);
}
