#pragma once

#include <QtGlobal>

#include <optional>

namespace corvantile {

// The symbols of the keyboard's keys on X11, as the server maps them now.
class X11KeyboardLayout {
public:
    X11KeyboardLayout() = delete;

    // The unshifted symbol (first group, first level) of the key with X key
    // code `keycode`, which is what key events carry as their native scan
    // code; nothing without X11 or for a key without a symbol. Asks the
    // server each time, so a changed keyboard layout counts at once. Main
    // thread.
    static std::optional<quint32> levelZeroKeysym(quint32 keycode);
};

}  // namespace corvantile
