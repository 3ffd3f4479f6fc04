#include "Platform/X11ApplicationActivationWatcher.h"

#include "Platform/FrontApplication.h"
#include "Platform/X11ActiveWindowWatcher.h"

namespace corvantile {

X11ApplicationActivationWatcher::X11ApplicationActivationWatcher(
    std::shared_ptr<FrontApplication> frontApplication, QObject* parent)
    : ApplicationActivationSource(parent),
      m_frontApplication(frontApplication ? std::move(frontApplication)
                                          : FrontApplication::shared()),
      m_windowWatcher(new X11ActiveWindowWatcher(this)) {
    connect(m_windowWatcher, &X11ActiveWindowWatcher::activeWindowChanged, this,
            &X11ApplicationActivationWatcher::onActiveWindowChanged);
}

X11ApplicationActivationWatcher::~X11ApplicationActivationWatcher() = default;

bool X11ApplicationActivationWatcher::start() {
    if (m_windowWatcher->isWatching()) return true;
    if (!m_windowWatcher->start()) return false;
    // The application in front now is the one later changes compare with.
    m_lastApplication = activeApplication();
    return true;
}

std::optional<QString> X11ApplicationActivationWatcher::activeApplication() const {
    if (!m_frontApplication || m_frontApplication->activeWindow() == 0) return std::nullopt;
    // This program's own windows, and windows without a class, have no class
    // name here; all of them count as one application.
    return m_frontApplication->bundleIdentifier().value_or(QString());
}

void X11ApplicationActivationWatcher::onActiveWindowChanged() {
    const std::optional<QString> application = activeApplication();
    if (!application || application == m_lastApplication) return;
    m_lastApplication = application;
    emit applicationActivated();
}

}  // namespace corvantile
