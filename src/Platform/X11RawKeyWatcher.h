#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

class QSocketNotifier;

namespace corvantile {

class X11RawEventConnection;

// Follows whether one key is physically down, through the X Input
// extension's raw key events (X11RawEventConnection). They come for every
// press and release of the keyboard, whichever window holds the keyboard or
// has the focus, and never for the server's auto-repeat: a press the hot key
// sees with no raw press since the one before is a repeat of a key held down.
// Only the one key's state is kept; the others' events are read and dropped.
//
// Main thread; without an X server offering XInput 2.1 start() fails and
// every answer is `unknown`.
class X11RawKeyWatcher final : public QObject {
    Q_OBJECT

public:
    explicit X11RawKeyWatcher(QObject* parent = nullptr);
    ~X11RawKeyWatcher() override;

    // `displayName` is the server to watch ("" for DISPLAY).
    bool start(const QByteArray& displayName = {});
    void stop();

    // The key to follow (an X key code; 0 for none). What was known of the
    // previous key is forgotten.
    void follow(unsigned keycode);

    enum class SinceLastPress {
        pressedAgain,  // the key went down (again) since the last call
        heldDown,      // the key has stayed down since the last call
        unknown,       // the key is up: the press in hand came from no key
    };
    // For a press of the key that just arrived on another connection: what
    // the key did since the previous call. When no press is known yet, first
    // takes in everything the server sent before that press (one round trip).
    SinceLastPress takeSinceLastPress();

private:
    void readEvents();

    std::unique_ptr<X11RawEventConnection> m_events;
    QSocketNotifier* m_notifier = nullptr;
    unsigned m_keycode = 0;
    bool m_down = false;
    bool m_pressedSinceTaken = false;
};

}  // namespace corvantile
