#pragma once

// Shared by the tests of the app model's actions: a whole model over a real
// store whose clipboard writes go, recorded, through the real pasteboard
// service onto an in-memory clipboard that the model's own clipboard
// monitor watches; a fake account service; a fake keystroke poster; and the
// privacy password in each of its three states.

#include "AppModel/AppModelTestSupport.h"
#include "Services/ClipboardMonitor.h"
#include "Services/PasteboardService.h"
#include "support/FakeAuthService.h"
#include "support/FakeFrontApplication.h"
#include "support/FakeKeystrokePoster.h"
#include "support/RecordingPasteboardService.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>

namespace corvantile::test {

// Keeps every thread of a pool (the global one unless told otherwise) busy
// while it lives, so that work handed to a worker of that pool (the full
// image read of a copy, the files of an import) waits until it ends.
class WorkerPoolHold {
public:
    explicit WorkerPoolHold(QThreadPool& pool = *QThreadPool::globalInstance())
        : m_count(pool.maxThreadCount()) {
        // Shared with the tasks: a woken thread may still be inside its
        // semaphore when this object is gone.
        auto semaphores = m_semaphores;
        for (int i = 0; i < m_count; ++i) {
            pool.start([semaphores] {
                semaphores->started.release();
                semaphores->release.acquire();
            });
        }
        m_semaphores->started.acquire(m_count);
    }
    ~WorkerPoolHold() { m_semaphores->release.release(m_count); }
    WorkerPoolHold(const WorkerPoolHold&) = delete;
    WorkerPoolHold& operator=(const WorkerPoolHold&) = delete;

private:
    struct Semaphores {
        QSemaphore started;
        QSemaphore release;
    };
    int m_count;
    std::shared_ptr<Semaphores> m_semaphores = std::make_shared<Semaphores>();
};

// The privacy password "hunter2" as stored (PBKDF2-SHA256, 600000 rounds).
inline const QString kHunter2Hash = QStringLiteral(
    "pbkdf2-sha256$v1$600000$AAECAwQFBgcICQoLDA0ODw==$DLXc8p3g+YckaHRcQh4U8q/"
    "mKKZKG7s9iuMf1yo8U8c=");

enum class Password { none, locked, unlocked };

inline const char* describe(Password password) {
    switch (password) {
        case Password::none:
            return "no password";
        case Password::locked:
            return "locked";
        case Password::unlocked:
            return "unlocked";
    }
    return "";
}

inline const char* describe(VisibilityType visibility) {
    switch (visibility) {
        case VisibilityType::public_:
            return "public";
        case VisibilityType::semiPrivate:
            return "semi-private";
        case VisibilityType::private_:
            return "private";
    }
    return "";
}

class AppModelActionsFixture : public AppModelFixture {
protected:
    // A model of user A, signed in, with the recording clipboard; the shell
    // takes pastes and reports completions into the log.
    CorvantileAppModel& makeActionModel() {
        model.reset();
        CorvantileAppModel::Environment env = environment();
        env.keystrokePoster = poster;
        model = CorvantileAppModel::create(persistence, nullptr, recording, *defaults, userA, env);
        EXPECT_NE(model, nullptr);
        settleLaunch();
        model->setAuthService(auth);
        model->onPerformPaste = [this] { log->append("paste"); };
        model->onCopyComplete = [this] { log->append("complete"); };
        return *model;
    }

    void setPassword(Password password) {
        setRow("privacy_password_hash",
               password == Password::none ? std::nullopt : std::optional<QString>(kHunter2Hash));
        model->passwordService().lock();
        if (password == Password::unlocked) {
            ASSERT_TRUE(model->passwordService().verify("hunter2", true));
        }
    }

    // A stored card of user A, shown when it is in the group on screen.
    ClipboardItem storedItem(const QString& text, VisibilityType visibility,
                             const QString& groupId = temp()) {
        ClipboardItem item = textItem(text, groupId);
        item.visibilityType = visibility;
        persistence->real().insertItem(item);
        return item;
    }

    // The list as stored now, with the first card selected.
    void reload() {
        model->store().loadFirstPage();
        model->setSelectedIndex(0);
    }

    bool isDeleted(const QString& id) {
        const std::optional<ClipboardItem> stored = persistence->real().fetchItem(id, userA);
        return stored && stored->isDeleted == 1;
    }

    // Lets the toast and the keystroke timers run out.
    void settleTimers() { clock.advance(10'000); }

    // Lets a copy finish that reads its card's rich text or full image on a
    // worker before it writes (the panel's rows carry neither).
    bool copyFinished() {
        return waitFor([this] { return !model->isCopyWaitingForImage(); });
    }

    // Starts capturing, lets the next poll read the clipboard and waits for
    // the result: true when the capture became a card.
    bool nextCaptureDelivered() {
        ClipboardMonitor& monitor = *model->clipboardMonitor();
        QSignalSpy finished(&monitor, &ClipboardMonitor::captureFinished);
        monitor.start();
        clock.advance(ClipboardMonitor::pollIntervalMs);
        const bool came = waitFor([&] { return finished.count() > 0; });
        monitor.stop();
        EXPECT_TRUE(came) << "no capture read";
        drainEvents();
        return came && finished.front().front().toBool();
    }

    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    std::shared_ptr<FakeFrontApplication> front = std::make_shared<FakeFrontApplication>();
    std::shared_ptr<RecordingPasteboardService> recording =
        std::make_shared<RecordingPasteboardService>(
            log, std::make_shared<PasteboardService>(pasteboard, EncryptionKeyStore::shared(),
                                                     clock, front));
    std::shared_ptr<FakeKeystrokePoster> poster = std::make_shared<FakeKeystrokePoster>();
    std::shared_ptr<FakeAuthService> auth = std::make_shared<FakeAuthService>(userA);
};

}  // namespace corvantile::test
