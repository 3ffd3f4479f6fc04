#pragma once

#include <QObject>

namespace corvantile {

// What the sign-in panel tells the sync scheduler: while the sign-in page is
// on screen, automatic sync triggers are dropped. The sync scheduler
// implements it; the panel holds it weakly. GUI thread.
class LoginPageVisibilityTracking : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void setLoginPageVisible(bool visible) = 0;
};

}  // namespace corvantile
