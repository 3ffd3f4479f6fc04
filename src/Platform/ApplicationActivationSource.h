#pragma once

#include <QObject>

namespace corvantile {

// Something that tells when an application (any one, this one included)
// becomes the active one. The desktop's (X11ApplicationActivationWatcher)
// follows the window manager; tests emit the signal themselves. Main thread.
class ApplicationActivationSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Begins reporting; false when activations cannot be seen here (then the
    // source stays silent). Calling it again changes nothing.
    virtual bool start() = 0;

signals:
    // Once per change of the active application.
    void applicationActivated();
};

}  // namespace corvantile
