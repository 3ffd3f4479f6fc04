#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace corvantile {

struct Notification {
    QString name;
    QVariantMap userInfo;
    // Who posted it, when the poster names itself; observers only compare it
    // with objects they know (it may be gone by a queued delivery), never
    // dereference it.
    const QObject* sender = nullptr;
};

// Named notifications with a user-info map. post() delivers synchronously on
// the poster's thread, in the order observers were added. An observer given a
// context object is delivered on that object's thread instead (queued when the
// poster is on another thread) and is dropped once the context is destroyed.
class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using ObserverToken = quint64;

    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // `name` empty observes every notification.
    ObserverToken addObserver(const QString& name, Handler handler, QObject* context = nullptr);
    // Safe during delivery: a removed observer that has not been called yet in
    // the current post is not called.
    void removeObserver(ObserverToken token);

    void post(const QString& name, const QVariantMap& userInfo = {},
              const QObject* sender = nullptr);

private:
    struct Entry;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Entry>> m_entries;
    ObserverToken m_nextToken = 1;
};

}  // namespace corvantile
