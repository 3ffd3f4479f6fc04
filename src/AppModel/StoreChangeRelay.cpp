#include "AppModel/StoreChangeRelay.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>

namespace corvantile {

StoreChangeRelay::StoreChangeRelay(QObject& store, QObject* parent) : QObject(parent) {
    const QMetaObject* meta = store.metaObject();
    const QMetaMethod relay = metaObject()->method(metaObject()->indexOfMethod("storeDidChange()"));
    // From the first property the store declares: QObject's own objectName
    // is not part of what the panel shows.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.hasNotifySignal()) connect(&store, property.notifySignal(), this, relay);
    }
}

bool StoreChangeRelay::takePendingStoreUpdate() {
    return std::exchange(m_hasPendingStoreUpdate, false);
}

void StoreChangeRelay::storeDidChange() {
    // Queued with this object as the context: a turn later, and never after
    // the relay (and with it the model) is gone.
    QMetaObject::invokeMethod(this, &StoreChangeRelay::deliver, Qt::QueuedConnection);
}

void StoreChangeRelay::deliver() {
    if (m_isPanelVisible) {
        emit modelNoticeNeeded();
    } else {
        m_hasPendingStoreUpdate = true;
    }
}

}  // namespace corvantile
