/*
 * Implements the global hot key in three parts. Shortcut is a key code plus modifier mask that
 * converts to JSON and to display text. RegistrationError's factories build the what() text when
 * the error is made. The manager's start() installs an X11HotKeyGrabber once, routes its activated
 * signal to deliverPress(), then grabs the combination; a failed grab removes the handler again.
 */
#include "Services/GlobalHotKeyManager.h"

#include "Platform/KeyTranslation.h"
#include "Platform/X11HotKeyGrabber.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QTimer>

#include <cmath>

namespace corvantile {

namespace {

using KeyOption = GlobalHotKeyManager::Shortcut::KeyOption;

// Each entry pairs a key code with its label; availableKeys() hands this list out in this order,
// and option() searches it by code.
const QList<KeyOption> kAvailableKeys = {
    {0, QStringLiteral("a")},      {11, QStringLiteral("b")}, {8, QStringLiteral("c")},
    {2, QStringLiteral("d")},      {14, QStringLiteral("e")}, {3, QStringLiteral("f")},
    {5, QStringLiteral("g")},      {4, QStringLiteral("h")},  {34, QStringLiteral("i")},
    {38, QStringLiteral("j")},     {40, QStringLiteral("k")}, {37, QStringLiteral("l")},
    {46, QStringLiteral("m")},     {45, QStringLiteral("n")}, {31, QStringLiteral("o")},
    {35, QStringLiteral("p")},     {12, QStringLiteral("q")}, {15, QStringLiteral("r")},
    {1, QStringLiteral("s")},      {17, QStringLiteral("t")}, {32, QStringLiteral("u")},
    {9, QStringLiteral("v")},      {13, QStringLiteral("w")}, {7, QStringLiteral("x")},
    {16, QStringLiteral("y")},     {6, QStringLiteral("z")},  {29, QStringLiteral("0")},
    {18, QStringLiteral("1")},     {19, QStringLiteral("2")}, {20, QStringLiteral("3")},
    {21, QStringLiteral("4")},     {23, QStringLiteral("5")}, {22, QStringLiteral("6")},
    {26, QStringLiteral("7")},     {28, QStringLiteral("8")}, {25, QStringLiteral("9")},
    {49, QStringLiteral("Space")},
};

// A JSON number that holds an unsigned 32-bit integer exactly.
std::optional<quint32> readUInt32(const QJsonValue& value) {
    // Strings, booleans, null and missing members (undefined) are all refused.
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // NaN and infinities, negatives, fractions and values past 2^32 − 1 are refused: 768 passes,
    // while 3.5, -1 and 4294967296 do not.
    if (!std::isfinite(number) || number < 0 || number > 4294967295.0 ||
        std::trunc(number) != number)
        return std::nullopt;
    return quint32(number);
}

// Keys are shown the way desktop shortcuts write them: a letter as its key cap.
QString keyCapLabel(const QString& label) {
    // "v" becomes "V"; longer labels such as "Space" or "Key 99" stay as they are.
    return label.size() == 1 ? label.toUpper() : label;
}

qint32 statusFor(X11HotKeyGrabber::GrabResult result) {
    using R = X11HotKeyGrabber::GrabResult;
    using E = GlobalHotKeyManager::RegistrationError;
    // start() calls this only after a grab did not succeed, so grabbed lands with failed on the
    // generic server error.
    switch (result) {
        case R::alreadyTaken:
            return E::statusAlreadyTaken;
        case R::keyNotOnKeyboard:
            return E::statusInvalidShortcut;
        case R::notInstalled:
            return E::statusNoKeyboardConnection;
        case R::grabbed:
        case R::failed:
            break;
    }
    return E::statusServerError;
}

}  // namespace

// Shortcut

QString GlobalHotKeyManager::Shortcut::id() const {
    return QString::number(keyCode) + QLatin1Char('-') + QString::number(modifiers);
}

const QList<KeyOption>& GlobalHotKeyManager::Shortcut::availableKeys() {
    return kAvailableKeys;
}

// A linear search over the table; an unknown code such as 99 yields the label "Key 99".
KeyOption GlobalHotKeyManager::Shortcut::option(quint32 keyCode) {
    for (const auto& option : kAvailableKeys) {
        if (option.keyCode == keyCode) return option;
    }
    return KeyOption{keyCode, QStringLiteral("Key ") + QString::number(keyCode)};
}

QString GlobalHotKeyManager::Shortcut::displayString() const {
    // The stored Carbon mask is converted to Qt modifiers before the text is built; the key part
    // is the table label as a key cap.
    return KeyTranslation::comboText(KeyTranslation::modifiersFromCarbon(modifiers),
                                     keyCapLabel(option(keyCode).label));
}

QString GlobalHotKeyManager::Shortcut::modifierDisplayString() const {
    return KeyTranslation::modifierText(KeyTranslation::modifiersFromCarbon(modifiers));
}

QJsonObject GlobalHotKeyManager::Shortcut::toJson() const {
    // Written as JSON numbers (doubles); every quint32 fits a double exactly, so readUInt32 reads
    // the same values back.
    return QJsonObject{{QStringLiteral("keyCode"), double(keyCode)},
                       {QStringLiteral("modifiers"), double(modifiers)}};
}

QByteArray GlobalHotKeyManager::Shortcut::toJsonBytes() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

std::optional<GlobalHotKeyManager::Shortcut> GlobalHotKeyManager::Shortcut::fromJson(
    const QJsonObject& object) {
    const auto keyCode = readUInt32(object.value(QStringLiteral("keyCode")));
    const auto modifiers = readUInt32(object.value(QStringLiteral("modifiers")));
    // Both members are required: {"keyCode": 9} alone gives nothing.
    if (!keyCode || !modifiers) return std::nullopt;
    return Shortcut{*keyCode, *modifiers};
}

std::optional<GlobalHotKeyManager::Shortcut> GlobalHotKeyManager::Shortcut::fromJsonBytes(
    const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Malformed text or a top-level array gives nothing rather than an empty object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return fromJson(document.object());
}

// RegistrationError

GlobalHotKeyManager::RegistrationError::RegistrationError(Kind kind, qint32 status)
    : m_kind(kind), m_status(status) {}

GlobalHotKeyManager::RegistrationError GlobalHotKeyManager::RegistrationError::installHandler(
    qint32 status) {
    // what() returns a pointer into m_what, so the text is built here once, while the error is
    // made, and lives as long as the error.
    RegistrationError error(Kind::installHandler, status);
    error.m_what = error.description().toStdString();
    return error;
}

GlobalHotKeyManager::RegistrationError GlobalHotKeyManager::RegistrationError::registerHotKey(
    qint32 status) {
    RegistrationError error(Kind::registerHotKey, status);
    error.m_what = error.description().toStdString();
    return error;
}

GlobalHotKeyManager::RegistrationError GlobalHotKeyManager::RegistrationError::rollbackFailed(
    const RegistrationError& updateError, const RegistrationError& rollbackError) {
    // The status is 0 here; the two causes are held by shared_ptr, so copies of this error, such
    // as the one made when it is thrown, share them.
    RegistrationError error(Kind::rollbackFailed, 0);
    error.m_update = std::make_shared<const RegistrationError>(updateError);
    error.m_rollback = std::make_shared<const RegistrationError>(rollbackError);
    error.m_what = error.description().toStdString();
    return error;
}

QString GlobalHotKeyManager::RegistrationError::description() const {
    switch (m_kind) {
        case Kind::installHandler:
            return QStringLiteral("installHandler(%1)").arg(m_status);
        case Kind::registerHotKey:
            return QStringLiteral("registerHotKey(%1)").arg(m_status);
        case Kind::rollbackFailed:
            return QStringLiteral("rollbackFailed(updateError: %1, rollbackError: %2)")
                .arg(m_update->description(), m_rollback->description());
    }
    return {};
}

// Manager

GlobalHotKeyManager::GlobalHotKeyManager(const Shortcut& shortcut, QObject* parent)
    : QObject(parent), m_shortcut(shortcut) {}

GlobalHotKeyManager::~GlobalHotKeyManager() {
    release();
}

void GlobalHotKeyManager::start() {
    // A second start() on a registered manager does nothing, so it never grabs twice.
    if (m_hotKeyRegistered) return;

    // The event handler: a native event filter on the X11 connection.
    if (!m_eventHandler) {
        // A handler kept from an earlier start(), e.g. after unregisterHotKey(), is reused; a new
        // one is stored only once installed, so a failed install leaves none behind.
        auto handler = std::make_unique<X11HotKeyGrabber>();
        if (!handler->install())
            throw RegistrationError::installHandler(RegistrationError::statusNoKeyboardConnection);
        connect(handler.get(), &X11HotKeyGrabber::activated, this,
                &GlobalHotKeyManager::deliverPress);
        m_eventHandler = std::move(handler);
    }

    // The hot key. A key code outside the table is refused rather than
    // grabbing some other key.
    const auto keysym = KeyTranslation::keysymForKeyCode(m_shortcut.keyCode);
    // With no keysym for the code the grab is not tried, and the error reports
    // statusInvalidShortcut.
    const auto result =
        keysym ? m_eventHandler->grab(*keysym,
                                      KeyTranslation::modifiersFromCarbon(m_shortcut.modifiers))
               : X11HotKeyGrabber::GrabResult::keyNotOnKeyboard;
    if (result != X11HotKeyGrabber::GrabResult::grabbed) {
        // Also clears m_hotKeyRegistered, so the throw leaves neither handler nor grab.
        removeEventHandler();
        throw RegistrationError::registerHotKey(statusFor(result));
    }
    m_hotKeyRegistered = true;
}

bool GlobalHotKeyManager::hasHotKeyRef() const {
    return m_hotKeyRegistered;
}

bool GlobalHotKeyManager::hasEventHandler() const {
    return m_eventHandler != nullptr;
}

void GlobalHotKeyManager::unregisterHotKey() {
    if (!m_hotKeyRegistered) return;
    // The handler stays installed, so a later start() grabs again with the same handler.
    if (m_eventHandler) m_eventHandler->ungrab();
    m_hotKeyRegistered = false;
}

void GlobalHotKeyManager::removeEventHandler() {
    if (!m_eventHandler) return;
    // Without its handler a grab would only swallow the keys: it goes too.
    m_eventHandler->uninstall();
    m_eventHandler.reset();
    m_hotKeyRegistered = false;
}

// The grab is given back before the handler that owns it is uninstalled.
void GlobalHotKeyManager::release() {
    unregisterHotKey();
    removeEventHandler();
}

void GlobalHotKeyManager::deliverPress() {
    // The filter reports from inside Qt's event dispatch; hand the press to the
    // main thread's queue so the callback runs after that has returned.
    QTimer::singleShot(0, this, [this] {
        if (onHotKeyPressed) onHotKeyPressed();
    });
}

}  // namespace corvantile
