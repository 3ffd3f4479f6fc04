#include "Services/GlobalHotKeyRegistrar.h"

#include <QPointer>

#include <utility>

namespace corvantile {

GlobalHotKeyRegistrar::GlobalHotKeyRegistrar(QObject* parent) : QObject(parent) {}

GlobalHotKeyRegistrar::~GlobalHotKeyRegistrar() {
    releaseAtTermination();
}

std::unique_ptr<GlobalHotKeyManager> GlobalHotKeyRegistrar::makeManager(const Shortcut& shortcut) {
    auto manager = std::make_unique<GlobalHotKeyManager>(shortcut);
    // The managers live inside this registrar, so a press never outlives it.
    manager->onHotKeyPressed = [this] {
        if (onHotKeyPressed) onHotKeyPressed();
    };
    return manager;
}

void GlobalHotKeyRegistrar::registerAtLaunch(const Shortcut& shortcut) {
    if (m_manager) m_manager->release();
    m_manager = makeManager(shortcut);
    m_manager->start();
}

void GlobalHotKeyRegistrar::changeShortcut(const Shortcut& shortcut) {
    if (!m_manager) return;
    const bool previousWasRegistered = m_manager->hasHotKeyRef();
    // The new combination may be the old one on another key, and a grab of
    // our own would refuse it: the old grab goes first.
    m_manager->release();
    auto next = makeManager(shortcut);
    try {
        next->start();
    } catch (const RegistrationError& updateError) {
        // Without the previous registration there is nothing to restore.
        if (!previousWasRegistered) throw;
        try {
            m_manager->start();
        } catch (const RegistrationError& rollbackError) {
            throw RegistrationError::rollbackFailed(updateError, rollbackError);
        }
        throw;
    }
    m_manager = std::move(next);
}

std::function<void(const GlobalHotKeyRegistrar::Shortcut&)> GlobalHotKeyRegistrar::changeHandler() {
    return [self = QPointer<GlobalHotKeyRegistrar>(this)](const Shortcut& shortcut) {
        if (self) self->changeShortcut(shortcut);
    };
}

void GlobalHotKeyRegistrar::releaseAtTermination() {
    if (m_manager) m_manager->release();
}

}  // namespace corvantile
