#pragma once

#include <QString>
#include <QtGlobal>

namespace corvantile {

// What the sync engine is doing. Two states are equal when they are the same
// case with equal payloads.
class SyncServiceState {
public:
    enum class Kind {
        pushing,     // resource(): sending local changes
        pulling,     // resource(): fetching remote changes
        backingOff,  // retryCount(), nextRetryAtMs(): waiting after a failure
        idle,
    };

    SyncServiceState() = default;  // idle
    static SyncServiceState pushing(QString resource) {
        return SyncServiceState(Kind::pushing, std::move(resource), 0, 0);
    }
    static SyncServiceState pulling(QString resource) {
        return SyncServiceState(Kind::pulling, std::move(resource), 0, 0);
    }
    // `retryCount`: failures counted so far (1 to 3); `nextRetryAtMs`: the
    // wall-clock time at which the wait ends, in milliseconds since 1970.
    static SyncServiceState backingOff(int retryCount, qint64 nextRetryAtMs) {
        return SyncServiceState(Kind::backingOff, {}, retryCount, nextRetryAtMs);
    }
    static SyncServiceState idle() { return {}; }

    Kind kind() const { return m_kind; }
    bool isBackingOff() const { return m_kind == Kind::backingOff; }
    // Only for pushing and pulling.
    const QString& resource() const { return m_resource; }
    // Only for backingOff.
    int retryCount() const { return m_retryCount; }
    qint64 nextRetryAtMs() const { return m_nextRetryAtMs; }

    bool operator==(const SyncServiceState& other) const = default;

    // The form of log lines: `idle`, `pushing(resource: "items")`,
    // `backingOff(retryCount: 2, nextRetryAtMs: 1700000030000)`.
    QString description() const;

private:
    SyncServiceState(Kind kind, QString resource, int retryCount, qint64 nextRetryAtMs)
        : m_kind(kind),
          m_resource(std::move(resource)),
          m_retryCount(retryCount),
          m_nextRetryAtMs(nextRetryAtMs) {}

    Kind m_kind = Kind::idle;
    QString m_resource;
    int m_retryCount = 0;
    qint64 m_nextRetryAtMs = 0;
};

}  // namespace corvantile
