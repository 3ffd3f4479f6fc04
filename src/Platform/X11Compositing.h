#pragma once

namespace corvantile {

// Whether a compositing manager draws the screen (it owns the selection
// _NET_WM_CM_S<screen>). Without one, the translucent parts of a window show
// as black: windows with rounded or soft outlines then cut themselves to
// their drawn outline instead. Main thread; without X11 (offscreen, tests)
// translucency is assumed to work.
class X11Compositing {
public:
    X11Compositing() = delete;

    static bool isManaged();
};

}  // namespace corvantile
