/*
 * Connects an object's property NOTIFY signal, found by name through its meta-object, to a small
 * helper object that runs a stored handler. The helper is parented to the receiver, so the
 * connection ends when the receiver is destroyed.
 */
#include "Views/Settings/ModelPropertyWatch.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QtDebug>

namespace corvantile {

ModelPropertyWatch::ModelPropertyWatch(QObject* receiver, std::function<void()> handler)
    : QObject(receiver), m_handler(std::move(handler)) {}

void ModelPropertyWatch::fire() {
    if (m_handler) m_handler();
}

bool ModelPropertyWatch::watch(QObject& object, const char* property, QObject* receiver,
                               std::function<void()> handler) {
    const QMetaObject* meta = object.metaObject();
    const int index = meta->indexOfProperty(property);
    // An unknown name gives index -1; a property without NOTIFY has no signal to connect.
    if (index < 0 || !meta->property(index).hasNotifySignal()) {
        qWarning() << "ModelPropertyWatch: no change signal for" << property;
        return false;
    }
    auto* watch = new ModelPropertyWatch(receiver, std::move(handler));
    // Connecting by QMetaMethod needs the slot as a meta-method too. The no-argument fire() can
    // take any notify signal, because its arguments are dropped.
    const QMetaMethod slot =
        watch->metaObject()->method(watch->metaObject()->indexOfSlot("fire()"));
    QObject::connect(&object, meta->property(index).notifySignal(), watch, slot);
    return true;
}

}  // namespace corvantile
