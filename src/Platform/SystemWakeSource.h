#pragma once

#include <QObject>

namespace corvantile {

// Something that tells when the computer woke from suspend. The system's
// (SystemWakeWatcher) listens to logind; tests emit the signal themselves.
// Main thread.
class SystemWakeSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether wakes can be reported at all (a source without a system bus
    // never reports one).
    virtual bool isWatching() const = 0;

signals:
    // On this object's thread, once per wake.
    void didWake();
};

}  // namespace corvantile
