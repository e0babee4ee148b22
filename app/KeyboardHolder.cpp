#include "app/KeyboardHolder.h"

#include "app/KeysTrace.h"

#include <QGuiApplication>
#include <QWindow>

#if defined(ZV_HAVE_XCB) && QT_CONFIG(xcb)
#define ZV_ASK_X 1
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>
#endif

#ifdef ZV_ASK_X
namespace {

// A reply of the X server, freed as xcb wants.
template <typename T>
std::unique_ptr<T, void (*)(void*)> Reply(T* reply) {
  return {reply, &std::free};
}

// The window that the window manager names as its own on that root; some window managers put
// the input focus there when no window is to have it.
xcb_window_t WindowManagerWindow(xcb_connection_t* c, xcb_window_t root) {
  static constexpr char kName[] = "_NET_SUPPORTING_WM_CHECK";
  const auto atom = Reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kName - 1, kName), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return XCB_WINDOW_NONE;
  const auto value =
      Reply(xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (!value || value->format != 32 || xcb_get_property_value_length(value.get()) < 4) return XCB_WINDOW_NONE;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(value.get()));
}

// Whether holder is one of the windows that stand around window up to the root (the window
// manager's frame): when a window goes, the server may hand its input focus to its parent.
bool AroundWindow(xcb_connection_t* c, xcb_window_t window, xcb_window_t holder) {
  for (int depth = 0; depth < 8; ++depth) {
    const auto tree = Reply(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree || tree->parent == XCB_WINDOW_NONE || tree->parent == tree->root) return false;
    if (tree->parent == holder) return true;
    window = tree->parent;
  }
  return false;
}

}  // namespace
#endif

namespace {

std::optional<TKeyboardHolder> GTestAnswer;

}  // namespace

void SetKeyboardHolderForTests(std::optional<TKeyboardHolder> answer) { GTestAnswer = answer; }

TKeyboardHolder WindowSystemKeyboardHolder() {
  if (GTestAnswer) return *GTestAnswer;
#ifdef ZV_ASK_X
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return TKeyboardHolder::Unknown;
  const auto focus = Reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!focus) return TKeyboardHolder::Unknown;
  const xcb_window_t holder = focus->focus;
  if (holder == XCB_NONE || holder == XCB_INPUT_FOCUS_POINTER_ROOT) return TKeyboardHolder::Nobody;
  std::vector<xcb_window_t> tops;
  for (QWindow* window : QGuiApplication::allWindows()) {
    if (!window->handle()) continue;  // no window on the server
    const auto id = static_cast<xcb_window_t>(window->winId());
    if (id == holder) return TKeyboardHolder::Program;
    if (window->isTopLevel()) tops.push_back(id);
  }
  if (std::any_of(tops.begin(), tops.end(), [&](xcb_window_t top) { return AroundWindow(c, top, holder); }))
    return TKeyboardHolder::Program;
  for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(c)); screen.rem; xcb_screen_next(&screen))
    if (holder == screen.data->root || holder == WindowManagerWindow(c, screen.data->root))
      return TKeyboardHolder::Nobody;
  if (lcKeys().isDebugEnabled()) {
    const auto tree = Reply(xcb_query_tree_reply(c, xcb_query_tree(c, holder), nullptr));
    qCDebug(lcKeys).nospace() << "the window system has the keys at window " << holder << " (in "
                              << (tree ? tree->parent : 0) << "), no window of the program's";
  }
  return TKeyboardHolder::OtherProgram;
#else
  return TKeyboardHolder::Unknown;
#endif
}
