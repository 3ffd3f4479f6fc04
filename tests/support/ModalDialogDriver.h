#pragma once

#include "support/Screenshots.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace corvantile::test {

// Acts on the next modal dialog once it is on screen: `act` receives it
// (null when none came up within `timeoutMs`) and closes it as the user
// would; a dialog still open afterwards (a failed assertion left early) is
// closed, so the test goes on. Call before the code that runs the dialog's
// own event loop.
inline void whenModalDialogShows(std::function<void(QWidget*)> act, int timeoutMs = 5000) {
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act = std::move(act), elapsed, timeoutMs, weakPoll = std::weak_ptr(poll)] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog && dialog->isVisible()) {
            act(dialog);
            QTimer::singleShot(0, [left = QPointer<QWidget>(dialog)] {
                if (left && left->isVisible()) left->close();
            });
            return;
        }
        if (elapsed->elapsed() > timeoutMs) {
            act(nullptr);
            return;
        }
        if (auto again = weakPoll.lock()) QTimer::singleShot(10, [again] { (*again)(); });
    };
    QTimer::singleShot(0, [poll] { (*poll)(); });
}

}  // namespace corvantile::test
