#pragma once

#include <QObject>

#include <functional>

namespace corvantile {

// Runs a handler whenever an object announces a change of one of its
// properties, through that property's own NOTIFY signal as its meta-object
// names it. The watch belongs to `receiver` and ends with it.
class ModelPropertyWatch final : public QObject {
    Q_OBJECT

public:
    // False (and a warning) when the property or its NOTIFY signal does not
    // exist.
    static bool watch(QObject& object, const char* property, QObject* receiver,
                      std::function<void()> handler);

private:
    ModelPropertyWatch(QObject* receiver, std::function<void()> handler);

private slots:
    void fire();

private:
    std::function<void()> m_handler;
};

}  // namespace corvantile
