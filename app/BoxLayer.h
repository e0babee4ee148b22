// Keeps every box of the program clear of its other windows, also those that do not go through
// the dialog service: the About box and the windows that plug-in libraries open themselves. A box
// shown while another window of the program stays on top (the floating viewer, the progress
// window, the drop basket) stays on top as well, and a splash screen makes way for it. Once a box
// has gone, the keyboard goes back to the window it came from, to the control that had the focus,
// while the program is the active one; and a window that the system gives a key to is the active
// one also when the program has lost track of which window is.
#pragma once

#include <QObject>
#include <QPointer>

#include <map>
#include <optional>
#include <vector>

class QWidget;
class QWindow;

// Whether a window of the program other than except stands on the screen and stays on top of the
// others.
bool WindowOnTopShown(const QWidget* except = nullptr);

// Whether the program is the active one: a window of its own has the keyboard, or had it last.
// The window system's word where it gives one (see KeyboardHolder); else whether the user's last
// key or click went to a window of the program since Qt last said that another program had the
// keyboard (while no TBoxLayer watches: Qt's application state alone).
bool ProgramIsActive();

// Gives window the keyboard, with the focus on focus (a control inside it; none: the control that
// had it last). While the program is the active one, the window manager is asked to activate the
// window; and when the program holds no window that has the keyboard (none, a hidden one or one
// that is no window any more, as when the window manager's activation went to a box that was
// closing), the program takes window as the active one at once, so that the next key is not lost.
// While another program has the keyboard, nothing is taken from it: the focus only goes to the
// control inside the window, where the user finds it on coming back. Another window of the
// program that is active and on the screen keeps the keyboard. Nothing happens when window is
// not on the screen.
void GiveKeyboardTo(QWidget* window, QWidget* focus);

// For the window manager, box (a window of its own without a parent, as the boxes that the
// application owns) is a window of window's: it stands with it, and when the box goes, the window
// manager hands the keyboard back to window by itself where it can. The box keeps no parent.
void StandWith(QWidget* box, QWidget* window);

// While it lives, it watches every window of the application as it is shown; the program keeps
// one for its whole run.
class TBoxLayer : public QObject {
  Q_OBJECT
 public:
  TBoxLayer();
  ~TBoxLayer() override;
  TBoxLayer(const TBoxLayer&) = delete;
  TBoxLayer& operator=(const TBoxLayer&) = delete;

  // Whether w is a box: a window of its own that is a dialog or modal.
  static bool IsBox(const QWidget* w);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What was done for a box that is up, undone when it goes.
  struct TBoxState {
    QPointer<QWidget> Box;
    bool OnTop = false;                      // the box's window was put on top
    std::vector<QPointer<QWidget>> Hidden;  // splash screens to show again
    QMetaObject::Connection Watch;          // the box's end
    // For the window manager, a modal box stands with the uppermost of the program's windows
    // that it keeps waiting (the floating viewer rather than the main window that the viewer
    // stands with): a click on one of those raises the box with it. The relation it had before,
    // given back when it goes.
    bool Restood = false;
    QPointer<QWindow> StoodWith;
    bool NoKeys = false;  // shown while another program had the keyboard: takes none yet
    QPointer<QWidget> From;                  // the window that had the keyboard before the box
    QPointer<QWidget> FromFocus;             // and its control with the focus
    quint64 Order = 0;                       // when it came, to know the latest box
    // Whether the program was the active one when the window system asked the box to close (its
    // close button, a taskbar): by the time the box has gone, the window manager may have given
    // the keyboard to another program. Kept while that request is being handled.
    std::optional<bool> ActiveAtClose;
  };
  void Shown(QWidget* box);
  // Makes a modal box stand with the uppermost window of the chain it stands with (see TBoxState).
  static void StandAbove(QWidget* box, TBoxState& state);
  // A box that came without taking the keyboard takes it from now on when given.
  static void TakesKeysAgain(QWidget* box, TBoxState& state);
  void Gone(const QObject* box, QWidget* widget);
  // A key from the system has come to a control of window.
  void KeyArrived(QWidget* window);
  // Where a key that reached the window of a menu that has gone goes on to; none for a window that
  // was no menu's.
  static QWindow* KeysWindowAfterMenu(const QWindow* gone);
  friend bool ProgramIsActive();
  // The window the box comes from: the active one, else the one that was active last, else the
  // latest box still up, else the box's owner.
  QWidget* CameFrom(const QWidget* box) const;

  std::map<const QObject*, TBoxState> FBoxes;
  QPointer<QWidget> FLastActive;  // the last window of the program that had the keyboard
  QPointer<QWidget> FMenuBarFrom;  // the control that the menu bar last took the keys from
  QPointer<QWidget> FInputWindow;  // the window of the user's key or click being handled
  quint64 FShown = 0;
  bool FActive = false;  // the user's last key or click went to the program (see ProgramIsActive)
};
