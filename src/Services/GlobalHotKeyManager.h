#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvantile {

class X11HotKeyGrabber;

// The system-wide hot key that opens and closes the panel. One manager holds
// one registration of one shortcut; a new shortcut gets a new manager. On this
// desktop the registration is an X11 key grab (X11HotKeyGrabber); the stored
// shortcut keeps its original key code and modifier mask.
//
// Used on the main thread only.
class GlobalHotKeyManager : public QObject {
    Q_OBJECT
public:
    // A key code and a Carbon modifier mask: Command 0x100, Shift 0x200,
    // Option 0x800, Control 0x1000 (shown and grabbed as Ctrl, Shift, Alt,
    // Super).
    struct Shortcut {
        struct KeyOption {
            quint32 keyCode = 0;
            QString label;

            quint32 id() const { return keyCode; }
            friend bool operator==(const KeyOption&, const KeyOption&) = default;
        };

        quint32 keyCode = 9;
        quint32 modifiers = 768;

        // Command-Shift-V.
        static Shortcut defaultShortcut() { return Shortcut{9, 768}; }

        // The key code in decimal, "-", the mask in decimal ("9-768").
        QString id() const;
        friend bool operator==(const Shortcut&, const Shortcut&) = default;

        // The keys the settings window offers, in its order (37 entries).
        static const QList<KeyOption>& availableKeys();
        // The table entry for `keyCode`; otherwise "Key " and the code.
        static KeyOption option(quint32 keyCode);

        // e.g. "Ctrl+Shift+V"; the key alone without modifiers.
        QString displayString() const;
        // e.g. "Ctrl+Shift"; empty without modifiers.
        QString modifierDisplayString() const;

        // {"keyCode": …, "modifiers": …}. Decoding needs both members, each an
        // unsigned 32-bit integer; other members are ignored.
        QJsonObject toJson() const;
        QByteArray toJsonBytes() const;
        static std::optional<Shortcut> fromJson(const QJsonObject& object);
        static std::optional<Shortcut> fromJsonBytes(const QByteArray& json);
    };

    class RegistrationError : public std::exception {
    public:
        enum class Kind { installHandler, registerHotKey, rollbackFailed };

        // Status values of this platform.
        static constexpr qint32 statusNoKeyboardConnection = -9868;  // no X11 display
        static constexpr qint32 statusAlreadyTaken = -9878;          // another client grabbed it
        static constexpr qint32 statusInvalidShortcut =
            -9879;                                          // unknown key, or not on the keyboard
        static constexpr qint32 statusServerError = -9870;  // any other X error

        static RegistrationError installHandler(qint32 status);
        static RegistrationError registerHotKey(qint32 status);
        static RegistrationError rollbackFailed(const RegistrationError& updateError,
                                                const RegistrationError& rollbackError);

        Kind kind() const { return m_kind; }
        qint32 status() const { return m_status; }
        const RegistrationError* updateError() const { return m_update.get(); }
        const RegistrationError* rollbackError() const { return m_rollback.get(); }

        // e.g. "registerHotKey(-9878)"; used in the start-up log line.
        QString description() const;
        const char* what() const noexcept override { return m_what.c_str(); }

    private:
        RegistrationError(Kind kind, qint32 status);

        Kind m_kind;
        qint32 m_status = 0;
        std::shared_ptr<const RegistrationError> m_update;
        std::shared_ptr<const RegistrationError> m_rollback;
        std::string m_what;
    };

    // The identity every registration uses.
    static constexpr char hotKeySignature[] = "ZRTQ";
    static constexpr quint32 hotKeyId = 1;

    explicit GlobalHotKeyManager(const Shortcut& shortcut, QObject* parent = nullptr);
    // Releases whatever is still registered, so the combination is free.
    ~GlobalHotKeyManager() override;

    // Called on the main thread, after the event that caused it has been
    // handled, once per press of the combination.
    std::function<void()> onHotKeyPressed;

    // Installs the event handler and grabs the combination. Does nothing when
    // already registered. Throws RegistrationError; after a failure neither a
    // handler nor a grab is left.
    void start();

    bool hasHotKeyRef() const;
    bool hasEventHandler() const;
    // Gives the combination back to other clients.
    void unregisterHotKey();
    void removeEventHandler();
    // Both of the above, in that order.
    void release();

    const Shortcut& shortcut() const { return m_shortcut; }

private:
    void deliverPress();

    std::unique_ptr<X11HotKeyGrabber> m_eventHandler;
    bool m_hotKeyRegistered = false;
    Shortcut m_shortcut;
};

}  // namespace corvantile
