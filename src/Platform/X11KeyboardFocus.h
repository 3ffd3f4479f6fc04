#pragma once

#include <QtGlobal>

namespace corvantile {

// Gives the keyboard to a window of ours while the window of another
// application stays the active one, as the bottom-sheet panel needs: it takes
// the keys, yet the application in front keeps the focus and receives the
// paste afterwards (see docs/paste-into-front-window.md).
//
// On X11 the window takes an active keyboard grab: the window manager's
// record of the active window (_NET_ACTIVE_WINDOW) and the input focus stay
// where they were. Only when no grab can be had (another client holds the
// keyboard) does the window get the input focus instead. All of it goes
// through the toolkit's own connection, so the toolkit sees the focus change
// that matches and routes the keys to the window's focused widget.
//
// Main thread; without an X11 connection nothing is taken.
class X11KeyboardFocus {
public:
    X11KeyboardFocus() = delete;

    enum class Taken {
        grab,   // the keyboard is grabbed for the window
        focus,  // the window has the input focus
        none,   // no X11, or the window is not viewable
    };

    // `window` must be a mapped top-level window of this program.
    static Taken take(quint64 window);
    // Ends a grab taken by take(); the focus needs no ending.
    static void release();
    // The window holding the grab of take(); 0 when none.
    static quint64 grabWindow();
    // The window with the input focus; 0 when there is none, it follows the
    // pointer, it is the root window (nobody's), or there is no X11.
    static quint64 inputFocus();
};

}  // namespace corvantile
