#pragma once

#include <QObject>

namespace corvantile {

// Whether the sign-in panel is on screen as its owner sees it; the sign-in
// form runs its animated background only while this holds. GUI thread.
class LoginWindowVisibility final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isVisible READ isVisible WRITE setVisible NOTIFY isVisibleChanged)

public:
    explicit LoginWindowVisibility(QObject* parent = nullptr) : QObject(parent) {}

    bool isVisible() const { return m_isVisible; }
    // Signals only a change.
    void setVisible(bool visible);

signals:
    void isVisibleChanged(bool isVisible);

private:
    bool m_isVisible = false;
};

}  // namespace corvantile
