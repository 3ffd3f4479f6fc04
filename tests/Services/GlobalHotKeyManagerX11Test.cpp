// The global hot key against a real X server: presses made with xdotool (the
// XTest extension, like a keyboard), grabs held by another X client (a forked
// child with its own connection), lock keys and keyboard mapping changes.

#include "Platform/X11HotKeyGrabber.h"
#include "Services/GlobalHotKeyManager.h"
#include "support/KeyPressesSeen.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using corvantile::GlobalHotKeyManager;
using corvantile::X11HotKeyGrabber;
using Shortcut = GlobalHotKeyManager::Shortcut;
using RegistrationError = GlobalHotKeyManager::RegistrationError;

namespace {

// Upper bound in milliseconds for every wait on the server and on the child's answers.
constexpr int kDeadlineMs = 5000;

// Qt's own Xlib connection, or null when Qt is not running on X11.
Display* qtDisplay() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// Runs xdotool to completion; true only when it exits with status 0.
bool xdotool(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// Finds which of the 8 core modifier bits Num_Lock is mapped to by scanning the modifier map, an 8
// × max_keypermod array of key codes; 0 when Num_Lock has no key code or sits on no modifier.
unsigned numLockMask(Display* display) {
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    unsigned mask = 0;
    for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            // Checking numLock != 0 keeps the empty slots of the map, which hold 0, from matching.
            if (numLock != 0 && map->modifiermap[mod * map->max_keypermod + i] == numLock)
                mask = 1u << mod;
        }
    }
    XFreeModifiermap(map);
    return mask;
}

// The modifier bits XKB currently reports as locked, for example LockMask while Caps Lock is on.
unsigned lockedModifiers(Display* display) {
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);
    return state.locked_mods;
}

// Turns a lock key on for its lifetime (and off again afterwards), checking
// with the server that the lock really is on.
class LockKeyOn {
public:
    LockKeyOn(const char* keyName, unsigned mask)
        : m_key(QString::fromLatin1(keyName)), m_mask(mask) {
        // Presses the key only when the lock is off, since each press toggles it.
        if (!(lockedModifiers(qtDisplay()) & m_mask)) xdotool({QStringLiteral("key"), m_key});
        // Waits for the server to report the lock; isOn() lets the test assert on the outcome.
        m_on = QTest::qWaitFor([&] { return (lockedModifiers(qtDisplay()) & m_mask) != 0; },
                               kDeadlineMs);
    }
    ~LockKeyOn() {
        // Toggles the lock off only if it is still on, then waits without failing the test.
        if (lockedModifiers(qtDisplay()) & m_mask) xdotool({QStringLiteral("key"), m_key});
        [[maybe_unused]] const bool off = QTest::qWaitFor(
            [&] { return (lockedModifiers(qtDisplay()) & m_mask) == 0; }, kDeadlineMs);
    }
    bool isOn() const { return m_on; }

private:
    QString m_key;
    unsigned m_mask;
    bool m_on = false;
};

// Another X client: a forked child with its own connection that tries to grab
// Ctrl+Shift+V (and its lock variants) on the root window when told to.
class OtherClient {
public:
    // One pipe carries command bytes to the child and the other carries one-byte answers back; if
    // a pipe cannot be made, m_pid stays -1 and no child is started.
    OtherClient() {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        m_pid = ::fork();
        // In the child, childMain never returns, so the parent's code below runs only in the
        // parent.
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            childMain(toChild[0], fromChild[1]);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_to = toChild[1];
        m_from = fromChild[0];
    }
    // Sends 'q' so the child closes its display, which drops its grabs, and exits; waitpid then
    // reaps it.
    ~OtherClient() {
        if (m_pid <= 0) return;
        ask('q');
        ::close(m_to);
        ::close(m_from);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    // Grabs the plain combination; true when the server granted it.
    bool grabPlain() { return ask('p') == '1'; }
    // Grabs the Caps Lock, Num Lock and both-locks variants.
    bool grabLockVariants() { return ask('l') == '1'; }
    // The answer is read and ignored; it only confirms the child has ungrabbed before the test
    // goes on.
    void ungrabAll() { ask('u'); }

private:
    // Sends one command byte and waits up to kDeadlineMs for one answer byte; any failure gives 0,
    // which grabPlain() and grabLockVariants() read as not granted.
    char ask(char command) {
        if (::write(m_to, &command, 1) != 1) return 0;
        pollfd fd{m_from, POLLIN, 0};
        char answer = 0;
        if (::poll(&fd, 1, kDeadlineMs) != 1 || ::read(m_from, &answer, 1) != 1) return 0;
        return answer;
    }

    // Set by the X error handler; reset before each batch of grabs.
    static inline bool s_failed = false;
    // Records the error and returns instead of letting Xlib's default handler end the process.
    static int recordError(Display*, XErrorEvent*) {
        s_failed = true;
        return 0;
    }

    // Runs in the forked child with its own Display connection, so its grabs come from a different
    // X client than the test.
    [[noreturn]] static void childMain(int in, int out) {
        Display* display = XOpenDisplay(nullptr);
        if (!display) ::_exit(1);
        XSetErrorHandler(&OtherClient::recordError);
        const Window root = DefaultRootWindow(display);
        const int keycode = XKeysymToKeycode(display, XK_v);
        const unsigned base = ControlMask | ShiftMask;
        const unsigned num = numLockMask(display);
        const std::vector<unsigned> plain{base};
        // A grab matches one exact modifier state, so Caps Lock, Num Lock and both locks each need
        // a grab of their own.
        const std::vector<unsigned> locks{base | LockMask, base | num, base | LockMask | num};
        auto grab = [&](const std::vector<unsigned>& masks) {
            s_failed = false;
            for (unsigned mask : masks)
                XGrabKey(display, keycode, mask, root, False, GrabModeAsync, GrabModeAsync);
            // XSync makes the server process the grabs and report any refusal before s_failed is
            // read.
            XSync(display, False);
            return !s_failed;
        };
        char command = 0;
        while (::read(in, &command, 1) == 1 && command != 'q') {
            // Commands other than 'p' and 'l' answer '1'.
            char answer = '1';
            if (command == 'p') answer = grab(plain) ? '1' : '0';
            if (command == 'l') answer = grab(locks) ? '1' : '0';
            if (command == 'u') {
                XUngrabKey(display, AnyKey, AnyModifier, root);
                XSync(display, False);
            }
            if (::write(out, &answer, 1) != 1) break;
        }
        // Answers 'q' as well, so the parent's ask('q') gets its byte instead of waiting out the
        // deadline.
        char bye = '1';
        [[maybe_unused]] auto written = ::write(out, &bye, 1);
        XCloseDisplay(display);
        ::_exit(0);
    }

    // -1 until the fork succeeds; the destructor does nothing while it is not positive.
    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
};

class GlobalHotKeyManagerX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // The whole fixture needs both an X11 session and Qt's X connection.
        if (!X11HotKeyGrabber::isX11() || !qtDisplay()) GTEST_SKIP() << "needs an X server";
    }

    // Presses `chords` with xdotool, then Ctrl+Shift+B, and waits until the
    // Ctrl+Shift+B hot key has fired: every earlier press has been delivered.
    static void pressThenFlush(const int& sentinelCount, const QStringList& chords) {
        // The count is read by reference, so the wait below sees the sentinel's handler increment
        // it; with no chords it only flushes earlier events.
        const int before = sentinelCount;
        ASSERT_TRUE(xdotool(QStringList{QStringLiteral("key")} + chords +
                            QStringList{QStringLiteral("ctrl+shift+b")}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return sentinelCount == before + 1; }, kDeadlineMs));
    }

    // count is captured by reference, so it must outlive the returned manager; start() throws
    // RegistrationError on failure.
    static std::unique_ptr<GlobalHotKeyManager> startCounting(const Shortcut& shortcut,
                                                              int& count) {
        auto manager = std::make_unique<GlobalHotKeyManager>(shortcut);
        manager->onHotKeyPressed = [&count] { ++count; };
        manager->start();
        return manager;
    }

    // Both use the 0x100 | 0x200 Ctrl+Shift mask; the sentinel on key code 11 marks when earlier
    // presses have all been delivered.
    static constexpr Shortcut kCtrlShiftV{9, 0x100 | 0x200};
    static constexpr Shortcut kCtrlShiftB{11, 0x100 | 0x200};
};

TEST_F(GlobalHotKeyManagerX11, onePressFiresOnceAfterTheEventIsHandled) {
    int count = 0, sentinelCount = 0;
    auto manager = startCounting(kCtrlShiftV, count);
    auto sentinel = startCounting(kCtrlShiftB, sentinelCount);
    EXPECT_TRUE(manager->hasHotKeyRef());
    EXPECT_TRUE(manager->hasEventHandler());

    pressThenFlush(sentinelCount, {QStringLiteral("ctrl+shift+v")});
    EXPECT_EQ(count, 1);

    // Other modifiers on the same key are not the hot key.
    pressThenFlush(sentinelCount, {QStringLiteral("ctrl+v"), QStringLiteral("ctrl+alt+shift+v")});
    EXPECT_EQ(count, 1);

    // Two presses of the combination fire twice, taking the count from 1 to 3.
    pressThenFlush(sentinelCount, {QStringLiteral("ctrl+shift+v"), QStringLiteral("ctrl+shift+v")});
    EXPECT_EQ(count, 3);
}

TEST_F(GlobalHotKeyManagerX11, secondStartNeitherThrowsNorRegistersAgain) {
    int count = 0, sentinelCount = 0;
    auto manager = startCounting(kCtrlShiftV, count);
    auto sentinel = startCounting(kCtrlShiftB, sentinelCount);
    // A second start() on a running manager must not grab again, so one press still fires exactly
    // once.
    EXPECT_NO_THROW(manager->start());
    pressThenFlush(sentinelCount, {QStringLiteral("ctrl+shift+v")});
    EXPECT_EQ(count, 1);
}

TEST_F(GlobalHotKeyManagerX11, firesWithCapsLockNumLockOrBothOn) {
    const unsigned num = numLockMask(qtDisplay());
    ASSERT_NE(num, 0u) << "the test keyboard has no Num Lock modifier";
    // Each case turns on one lock or both; the LockKeyOn objects are destroyed at the end of each
    // iteration, switching the locks off again.
    const std::vector<std::vector<std::pair<const char*, unsigned>>> cases = {
        {{"Caps_Lock", LockMask}},
        {{"Num_Lock", num}},
        {{"Caps_Lock", LockMask}, {"Num_Lock", num}},
    };
    int count = 0, sentinelCount = 0;
    auto manager = startCounting(kCtrlShiftV, count);
    auto sentinel = startCounting(kCtrlShiftB, sentinelCount);
    for (const auto& locks : cases) {
        SCOPED_TRACE(locks.size() == 2 ? "both" : locks[0].first);
        std::vector<std::unique_ptr<LockKeyOn>> on;
        for (const auto& [key, mask] : locks) {
            on.push_back(std::make_unique<LockKeyOn>(key, mask));
            ASSERT_TRUE(on.back()->isOn());
        }
        const int before = count;
        pressThenFlush(sentinelCount, {QStringLiteral("ctrl+shift+v")});
        EXPECT_EQ(count, before + 1);
    }
    // Every lock switched on during the test is off again afterwards.
    EXPECT_EQ(lockedModifiers(qtDisplay()) & (LockMask | num), 0u);
}

TEST_F(GlobalHotKeyManagerX11, aCombinationHeldByAnotherClientFailsWithoutPartialGrabs) {
    OtherClient other;
    // The other client holds plain Ctrl+Shift+V before the manager tries.
    ASSERT_TRUE(other.grabPlain());

    GlobalHotKeyManager manager(kCtrlShiftV);
    int count = 0;
    manager.onHotKeyPressed = [&count] { ++count; };
    try {
        manager.start();
        FAIL() << "start() succeeded on a taken combination";
    } catch (const RegistrationError& error) {
        EXPECT_EQ(error.kind(), RegistrationError::Kind::registerHotKey);
        EXPECT_EQ(error.status(), RegistrationError::statusAlreadyTaken);
    }
    EXPECT_FALSE(manager.hasHotKeyRef());
    EXPECT_FALSE(manager.hasEventHandler());

    // The lock variants were grabbed together with the plain one; none of
    // them may have stayed ours.
    EXPECT_TRUE(other.grabLockVariants());

    // The press goes to the other client, not to us.
    int sentinelCount = 0;
    auto sentinel = startCounting(kCtrlShiftB, sentinelCount);
    // The press reaches the other client's grab, so the manager's count stays 0.
    pressThenFlush(sentinelCount, {QStringLiteral("ctrl+shift+v")});
    EXPECT_EQ(count, 0);
}

TEST_F(GlobalHotKeyManagerX11, releasingFreesTheCombinationForOtherClients) {
    OtherClient other;
    {
        GlobalHotKeyManager manager(kCtrlShiftV);
        manager.start();
        // While the manager runs, the other client can take neither the plain combination nor its
        // lock variants.
        EXPECT_FALSE(other.grabPlain());
        EXPECT_FALSE(other.grabLockVariants());

        manager.release();
        EXPECT_FALSE(manager.hasHotKeyRef());
        EXPECT_FALSE(manager.hasEventHandler());
        EXPECT_TRUE(other.grabPlain());
        EXPECT_TRUE(other.grabLockVariants());
        // Frees the combination again so the next manager can grab it.
        other.ungrabAll();

        // Registered again, then destroyed without an explicit release.
        GlobalHotKeyManager again(kCtrlShiftV);
        again.start();
        EXPECT_FALSE(other.grabPlain());
    }
    // Leaving the scope destroys the manager without release(), which must still free the
    // combination.
    EXPECT_TRUE(other.grabPlain());
}

TEST_F(GlobalHotKeyManagerX11, anUnknownKeyCodeIsARegistrationError) {
    // Both key codes make start() fail with an invalid-shortcut status and leave nothing
    // registered.
    for (quint32 keyCode : {200u, 10u}) {
        SCOPED_TRACE(keyCode);
        GlobalHotKeyManager manager(Shortcut{keyCode, 0x100 | 0x200});
        try {
            manager.start();
            FAIL() << "an unknown key code was registered";
        } catch (const RegistrationError& error) {
            EXPECT_EQ(error.kind(), RegistrationError::Kind::registerHotKey);
            EXPECT_EQ(error.status(), RegistrationError::statusInvalidShortcut);
        }
        EXPECT_FALSE(manager.hasHotKeyRef());
        EXPECT_FALSE(manager.hasEventHandler());
    }
}

// Feeds key events straight into the filter: X delivers a held key either as
// repeated presses (detectable auto-repeat) or as release/press pairs with one
// time stamp; neither may fire again.
TEST_F(GlobalHotKeyManagerX11, autoRepeatDoesNotFireAgain) {
    // Drives the grabber directly, without a manager, so the test can feed it events by hand.
    X11HotKeyGrabber grabber;
    ASSERT_TRUE(grabber.install());
    ASSERT_EQ(grabber.grab(XK_v, Qt::ControlModifier | Qt::ShiftModifier),
              X11HotKeyGrabber::GrabResult::grabbed);
    int fired = 0;
    QObject::connect(&grabber, &X11HotKeyGrabber::activated, [&fired] { ++fired; });

    const Window root = DefaultRootWindow(qtDisplay());
    // Builds a key event on the grabbed key code with the grabbed mask plus extraState and passes
    // it to the filter; the return value says whether the filter took the event.
    auto send = [&](uint8_t type, quint32 time, unsigned extraState = 0) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = xcb_keycode_t(grabber.grabbedKeyCode());
        event.root = event.event = xcb_window_t(root);
        event.state = uint16_t(grabber.grabbedModifierMask() | extraState);
        event.time = time;
        return grabber.nativeEventFilter("xcb_generic_event_t", &event, nullptr);
    };
    // The first press fires; the presses at 1500 and 1533 come with no release in between and do
    // not.
    EXPECT_TRUE(send(XCB_KEY_PRESS, 1000));
    EXPECT_TRUE(send(XCB_KEY_PRESS, 1500));  // held: presses without releases
    EXPECT_TRUE(send(XCB_KEY_PRESS, 1533));
    EXPECT_TRUE(send(XCB_KEY_RELEASE, 1566));
    EXPECT_EQ(fired, 1);

    EXPECT_TRUE(send(XCB_KEY_PRESS, 2000));
    // A release followed by a press with the same time stamp counts as a repeat, so only the press
    // at 2000 fires.
    EXPECT_TRUE(send(XCB_KEY_RELEASE, 2500));  // held: release/press pairs
    EXPECT_TRUE(send(XCB_KEY_PRESS, 2500));
    EXPECT_TRUE(send(XCB_KEY_RELEASE, 2533));
    EXPECT_TRUE(send(XCB_KEY_PRESS, 2533));
    EXPECT_TRUE(send(XCB_KEY_RELEASE, 2600));
    EXPECT_EQ(fired, 2);

    // The Lock bit does not stop a match, and 2601 differs from the last release at 2600, so this
    // fires.
    EXPECT_TRUE(send(XCB_KEY_PRESS, 2601, LockMask));  // a new press, Caps Lock on
    EXPECT_TRUE(send(XCB_KEY_RELEASE, 2700));
    EXPECT_EQ(fired, 3);

    // A press whose release went elsewhere long ago is a new press.
    EXPECT_TRUE(send(XCB_KEY_PRESS, 3000));
    EXPECT_TRUE(send(XCB_KEY_PRESS, 20000));
    EXPECT_EQ(fired, 5);

    // Another modifier combination on the same key is not ours.
    EXPECT_FALSE(send(XCB_KEY_PRESS, 30000, Mod1Mask));
    EXPECT_EQ(fired, 5);
}

// The real thing: a key held down repeats on the server; the hot key fires once.
TEST_F(GlobalHotKeyManagerX11, holdingTheCombinationFiresOnce) {
    Display* display = qtDisplay();
    unsigned delay = 0, interval = 0;
    // Saves the current repeat delay and interval so Restore can put them back.
    ASSERT_TRUE(XkbGetAutoRepeatRate(display, XkbUseCoreKbd, &delay, &interval));
    XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 50, 20);  // repeat soon, so the test stays short
    XSync(display, False);
    // The destructor releases the keys and restores the rate even when an ASSERT returns early.
    struct Restore {
        Display* display;
        unsigned delay, interval;
        ~Restore() {
            xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+shift+v")});
            XkbSetAutoRepeatRate(display, XkbUseCoreKbd, delay, interval);
            XSync(display, False);
        }
    } restore{display, delay, interval};

    int count = 0, sentinelCount = 0;
    auto manager = startCounting(kCtrlShiftV, count);
    auto sentinel = startCounting(kCtrlShiftB, sentinelCount);
    corvantile::test::KeyPressesSeen presses(XKeysymToKeycode(display, XK_v));

    ASSERT_TRUE(xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl+shift+v")}));
    // At least 4 presses of the v key code means the server has repeated the held key.
    ASSERT_TRUE(QTest::qWaitFor([&] { return presses.count >= 4; }, kDeadlineMs))
        << "the server did not repeat";
    ASSERT_TRUE(xdotool({QStringLiteral("keyup"), QStringLiteral("ctrl+shift+v")}));
    // An empty chord list only flushes, so every repeat has been handled before the count is
    // checked.
    pressThenFlush(sentinelCount, {});
    EXPECT_EQ(count, 1);
}

// The hot key follows the keysym: when the keyboard mapping moves "v" to
// another key, the grab moves with it.
TEST_F(GlobalHotKeyManagerX11, aKeyboardMappingChangeMovesTheGrab) {
    Display* display = qtDisplay();
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    const KeyCode original = XKeysymToKeycode(display, XK_v);
    ASSERT_NE(original, 0);
    int per = 0;
    KeySym* map =
        XGetKeyboardMapping(display, KeyCode(minKeycode), maxKeycode - minKeycode + 1, &per);
    int spare = 0;
    // Searches downward from the highest key code for one with NoSymbol at every level; 0 means
    // none was found.
    for (int keycode = maxKeycode; keycode >= minKeycode && spare == 0; --keycode) {
        bool empty = true;
        for (int level = 0; level < per; ++level)
            empty &= map[(keycode - minKeycode) * per + level] == NoSymbol;
        if (empty) spare = keycode;
    }
    // Copies the key's keysyms before XFree releases the mapping array.
    std::vector<KeySym> originalSyms(map + (original - minKeycode) * per,
                                     map + (original - minKeycode + 1) * per);
    XFree(map);
    ASSERT_NE(spare, 0) << "no unused key code to move v to";

    X11HotKeyGrabber grabber;
    ASSERT_TRUE(grabber.install());
    ASSERT_EQ(grabber.grab(XK_v, Qt::ControlModifier | Qt::ShiftModifier),
              X11HotKeyGrabber::GrabResult::grabbed);
    ASSERT_EQ(grabber.grabbedKeyCode(), original);
    int fired = 0;
    QObject::connect(&grabber, &X11HotKeyGrabber::activated, [&fired] { ++fired; });

    auto setSyms = [&](int keycode, std::vector<KeySym> syms) {
        XChangeKeyboardMapping(display, keycode, per, syms.data(), 1);
        XSync(display, False);
    };
    const std::vector<KeySym> none(size_t(per), NoSymbol);
    // Moves v's keysyms to the spare key code and clears the original one.
    setSyms(spare, originalSyms);
    setSyms(original, none);
    // Restores the mapping on early exit too; the manual run below then replaces it with a no-op
    // so the destructor does not repeat it.
    struct Restore {
        std::function<void()> run;
        ~Restore() { run(); }
    } restore{[&] {
        setSyms(original, originalSyms);
        setSyms(spare, none);
    }};

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return grabber.grabbedKeyCode() == unsigned(spare); }, kDeadlineMs));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+v")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 1; }, kDeadlineMs));

    restore.run();
    restore.run = [] {};
    // After the mapping is restored the grab moves back, and a press fires once more.
    EXPECT_TRUE(QTest::qWaitFor([&] { return grabber.grabbedKeyCode() == original; }, kDeadlineMs));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+v")}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fired == 2; }, kDeadlineMs));
}

}  // namespace
