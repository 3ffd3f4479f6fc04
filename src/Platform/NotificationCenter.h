#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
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

// A notification with typed user information (NotificationNames.h lists the
// program's): its name, and the conversion of its fields to and from the
// user-info map, written once instead of at every poster and observer.
template <typename T>
concept NotificationPayload = requires(const T& payload, const QVariantMap& userInfo) {
    { T::name() } -> std::convertible_to<QString>;
    { payload.userInfo() } -> std::convertible_to<QVariantMap>;
    { T::fromUserInfo(userInfo) } -> std::same_as<std::optional<T>>;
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

    // The typed forms. An observer is called only for a notification whose
    // user information converts (a poster that wrote a wrong map is ignored).
    template <NotificationPayload Payload>
    void post(const Payload& payload) {
        post(Payload::name(), payload.userInfo());
    }
    template <NotificationPayload Payload, typename Callback>
    ObserverToken observe(Callback callback, QObject* context = nullptr) {
        return addObserver(
            Payload::name(),
            [callback = std::move(callback)](const Notification& notification) {
                if (const std::optional<Payload> payload =
                        Payload::fromUserInfo(notification.userInfo))
                    callback(*payload);
            },
            context);
    }

private:
    struct Entry;
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Entry>> m_entries;
    ObserverToken m_nextToken = 1;
};

}  // namespace corvantile
