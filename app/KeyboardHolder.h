// Which program has the keyboard, in the window system's own word. Qt cannot say: it holds no
// active window both while another program has the keyboard and while the program has lost
// track of its own active window, and it learns of a change only once its events are handled
// (not while a long piece of work holds the window's thread).
#pragma once

#include <optional>

enum class TKeyboardHolder {
  Unknown,       // the window system does not say (not X)
  Nobody,        // no window has the keyboard (none, the screen's root, the window manager's own)
  Program,       // a window of this program, or the frame the window manager put around one
  OtherProgram,  // a window of another program
};

// Asks the window system now; under X a round trip to the server, so meant for the moments when
// the program would hand the keyboard on, not for every event.
TKeyboardHolder WindowSystemKeyboardHolder();

// For tests: the answer the window system is taken to give from now on (none: it is asked).
void SetKeyboardHolderForTests(std::optional<TKeyboardHolder> answer);
