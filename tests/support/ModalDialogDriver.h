#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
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

// Saves a picture of `widget` under <build>/artefacts/screenshots for a
// reviewer to look at.
inline void saveScreenshot(QWidget& widget, const QString& name) {
    const QString folder =
        QDir(QCoreApplication::applicationDirPath()).filePath("../artefacts/screenshots");
    QDir().mkpath(folder);
    widget.grab().save(QDir(folder).filePath(name + ".png"));
}

}  // namespace corvantile::test
