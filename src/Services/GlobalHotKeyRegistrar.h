#pragma once

#include "Services/GlobalHotKeyManager.h"

#include <QObject>

#include <functional>
#include <memory>

namespace corvantile {

// Owns the GlobalHotKeyManager of the current global hot key for the life of
// the program: registers it at launch, moves it to a new shortcut when the
// user changes it, and releases it at quit. Every manager it makes reports
// presses through onHotKeyPressed.
//
// A change that cannot be registered leaves the previous hot key working: the
// previous shortcut is registered again before the error goes to the caller.
//
// Used on the main thread only.
class GlobalHotKeyRegistrar : public QObject {
    Q_OBJECT
public:
    using Shortcut = GlobalHotKeyManager::Shortcut;
    using RegistrationError = GlobalHotKeyManager::RegistrationError;

    explicit GlobalHotKeyRegistrar(QObject* parent = nullptr);
    // Releases the hot key, so the combination is free for other programs.
    ~GlobalHotKeyRegistrar() override;

    // Called on the main thread for each press of the current hot key.
    std::function<void()> onHotKeyPressed;

    // Makes the manager for `shortcut` and registers it. The manager becomes
    // the current one whether or not that succeeds; a failure is thrown
    // (RegistrationError) after that, and the program then runs without a hot
    // key until a change succeeds. Replaces (and releases) any earlier one.
    void registerAtLaunch(const Shortcut& shortcut);

    // The re-registration behind the app model's onGlobalShortcutChangeRequested.
    // Before registerAtLaunch() it does nothing. Otherwise it releases the
    // current hot key and registers `shortcut` with a new manager, which then
    // becomes the current one. When that fails, the previous shortcut (when it
    // was registered) is registered again and the failure is thrown; when
    // that fails too, RegistrationError::rollbackFailed with both errors. The
    // previous manager stays the current one in both cases.
    void changeShortcut(const Shortcut& shortcut);

    // A callable for onGlobalShortcutChangeRequested: changeShortcut() while
    // this registrar exists, nothing afterwards.
    std::function<void(const Shortcut&)> changeHandler();

    // Gives the combination back at quit; the manager stays, unregistered.
    void releaseAtTermination();

    // The current manager; null before registerAtLaunch().
    GlobalHotKeyManager* hotKeyManager() const { return m_manager.get(); }

private:
    std::unique_ptr<GlobalHotKeyManager> makeManager(const Shortcut& shortcut);

    std::unique_ptr<GlobalHotKeyManager> m_manager;
};

}  // namespace corvantile
