#include "Platform/NotificationCenter.h"

#include <QThread>

#include <algorithm>
#include <atomic>

namespace corvantile {

// Carries a notification to an observer that has a context object. The signal
// is connected to the context with an automatic connection, so Qt delivers it
// directly when the poster runs on the context's thread, queues it otherwise,
// and drops it (including calls already queued) once the context is destroyed,
// without a race against that destruction on the context's thread.
class NotificationRelay : public QObject {
    Q_OBJECT
signals:
    void deliver(const corvantile::Notification& notification);
};

struct NotificationCenter::Entry {
    ObserverToken token = 0;
    QString name;
    Handler handler;
    bool hasContext = false;
    QPointer<QObject> context;
    std::atomic<bool> removed{false};
    NotificationRelay* relay = nullptr;

    ~Entry() {
        if (!relay) return;
        // The relay may be sending a queued call right now on another thread;
        // only its own thread may delete it at once.
        if (relay->thread() == QThread::currentThread())
            delete relay;
        else
            relay->deleteLater();
    }

    bool isDead() const { return removed.load() || (hasContext && context.isNull()); }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers and posters may outlive static destruction order.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() {
    std::lock_guard lock(m_mutex);
    for (auto& entry : m_entries) entry->removed = true;
    m_entries.clear();
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(const QString& name,
                                                                  Handler handler,
                                                                  QObject* context) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->handler = std::move(handler);
    if (context) {
        entry->hasContext = true;
        entry->context = context;
        entry->relay = new NotificationRelay;
        std::weak_ptr<Entry> weak = entry;
        QObject::connect(entry->relay, &NotificationRelay::deliver, context,
                         [weak](const Notification& notification) {
                             // A queued call may arrive after the observer was removed.
                             auto current = weak.lock();
                             if (current && !current->removed.load())
                                 current->handler(notification);
                         });
    }

    std::lock_guard lock(m_mutex);
    entry->token = m_nextToken++;
    m_entries.push_back(entry);
    return entry->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::shared_ptr<Entry> removed;  // released after the lock, never inside it
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_entries.begin(), m_entries.end(),
                           [token](const auto& entry) { return entry->token == token; });
    if (it == m_entries.end()) return;
    (*it)->removed = true;
    removed = *it;
    m_entries.erase(it);
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo,
                              const QObject* sender) {
    const Notification notification{name, userInfo, sender};
    std::vector<std::shared_ptr<Entry>> targets;
    std::vector<std::shared_ptr<Entry>> dead;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_entries) {
            if (entry->isDead())
                dead.push_back(entry);
            else if (entry->name.isEmpty() || entry->name == name)
                targets.push_back(entry);
        }
        std::erase_if(m_entries, [](const auto& entry) { return entry->isDead(); });
    }

    // No lock while handlers run: they may post, add or remove observers.
    for (const auto& entry : targets) {
        if (entry->removed.load()) continue;
        if (entry->relay)
            emit entry->relay->deliver(notification);
        else
            entry->handler(notification);
    }
}

}  // namespace corvantile

#include "NotificationCenter.moc"
