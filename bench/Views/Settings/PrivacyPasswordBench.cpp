// The privacy password's three slow paths as the settings window runs them:
// setting a first password, changing it (the current one checked, then a
// new hash), and exporting the recovery code after the re-entry. Each key
// derivation runs on a worker; printed are the longest stretch the GUI
// thread spent on one event (goal: under 16 ms) and one derivation's time.
//
//   build/bench/PrivacyPasswordBench
#include "Platform/SecretStore.h"
#include "Security/EncryptionKeyStore.h"
#include "Security/PrivacyPasswordHash.h"
#include "Services/PasswordService.h"
#include "Stores/SQLitePersistence.h"
#include "Views/Settings/EncryptionKeyCard.h"
#include "Views/Settings/PasswordReentryDialog.h"
#include "Views/Settings/PrivacyPasswordCard.h"
#include "Views/Settings/RecoveryCodeDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace corvantile;

namespace {

// Reads this thread's own CPU clock, so time spent descheduled or waiting on a worker is not
// counted; 2 s and 5,000,000 ns give 2,005,000,000 ns.
qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Times every outermost event of the GUI thread and keeps the longest.
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    // Called before each phase so the reported maxima cover only that phase's events.
    void resetLongest() { m_wallNs = m_cpuNs = 0; }
    double longestWallMs() const { return double(m_wallNs) / 1e6; }
    double longestCpuMs() const { return double(m_cpuNs) / 1e6; }

    bool notify(QObject* receiver, QEvent* event) override {
        // Events of other threads, and events sent while another is being handled, pass through
        // untimed: a nested event's time is already inside the outer one.
        if (QThread::currentThread() != thread() || m_depth > 0)
            return QApplication::notify(receiver, event);
        // Raised before dispatch so that notify calls made during this dispatch take the early
        // path above.
        ++m_depth;
        QElapsedTimer wall;
        wall.start();
        const qint64 cpu = threadCpuNs();
        const bool handled = QApplication::notify(receiver, event);
        // The two maxima are kept apart, so the longest CPU stretch and the longest wall stretch
        // may come from different events.
        m_cpuNs = std::max(m_cpuNs, threadCpuNs() - cpu);
        m_wallNs = std::max(m_wallNs, wall.nsecsElapsed());
        --m_depth;
        return handled;
    }

private:
    int m_depth = 0;
    qint64 m_wallNs = 0;
    qint64 m_cpuNs = 0;
};

// Pumps events in slices of at most 5 ms until done holds, returning false after timeoutMs; with a
// done that never holds it is a plain timed pump.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 60'000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void report(TimedApplication& app, const char* what, qint64 totalMs) {
    std::printf("%-34s total %6lld ms   longest GUI event %6.2f ms wall, %6.2f ms CPU%s\n", what,
                static_cast<long long>(totalMs), app.longestWallMs(), app.longestCpuMs(),
                app.longestWallMs() < 16 ? "" : "   (over 16 ms)");
}

// Answers the re-entry dialog with `password`.
void answer(PasswordReentryDialog* dialog, const QString& password) {
    // A Return key press sent straight to the field confirms as a user would; sendEvent goes
    // through notify, so the handling is timed.
    dialog->field()->setText(password);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog->field(), &press);
}

}  // namespace

int main(int argc, char** argv) {
    // Must run before the application object exists, since the platform is chosen then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    QTemporaryDir dir;
    auto store = std::make_shared<SQLitePersistence>(dir.filePath("corvantile.db"),
                                                     dir.filePath("local_blobs"));
    PasswordService service(*store);
    auto secrets = std::make_shared<InMemorySecretStore>();
    EncryptionKeyStore keys(secrets, EncryptionKeyStore::defaultService(),
                            EncryptionKeyStore::defaultAccount(), dir.filePath(".key"));

    // One derivation timed on this thread before any window exists; its hash is discarded and only
    // the time is printed at the end.
    QElapsedTimer derivation;
    derivation.start();
    (void)PrivacyPasswordHash::make(QStringLiteral("warm-up"));
    const qint64 derivationMs = derivation.elapsed();

    QWidget window;
    auto* card = new PrivacyPasswordCard(service, store, Clock::system(), &window);
    auto* keyCard = new EncryptionKeyCard(service, keys, {}, &window);
    keyCard->move(0, 200);
    window.resize(480, 400);
    window.show();
    // A 200 ms pump lets the window show and paint before the first phase, so that work is not
    // counted in it.
    waitUntil([] { return false; }, 200);

    QElapsedTimer total;
    app.resetLongest();
    total.start();
    card->field()->setText(QStringLiteral("bench-pass-1"));
    card->saveButton()->click();
    // Done once the card is idle and the service reports a password; the run exits with 1 after 60
    // s otherwise.
    if (!waitUntil([&] { return !card->isBusy() && service.isPasswordSet(); })) return 1;
    report(app, "set a first password", total.elapsed());

    app.resetLongest();
    total.restart();
    card->field()->setText(QStringLiteral("bench-pass-2"));
    card->saveButton()->click();
    // Changing a set password must open the re-entry dialog; without it the current password went
    // unchecked and the run fails.
    if (!card->reentryDialog()) {
        std::printf("no check of the current password\n");
        return 1;
    }
    answer(card->reentryDialog(), QStringLiteral("bench-pass-1"));
    if (!waitUntil([&] {
            // The change is over when the dialog is gone, the card is idle and the field has been
            // cleared.
            return !card->reentryDialog() && !card->isBusy() && card->field()->text().isEmpty();
        }))
        return 1;
    report(app, "change it (verify + new hash)", total.elapsed());

    app.resetLongest();
    total.restart();
    keyCard->exportButton()->click();
    if (!keyCard->reentryDialog()) return 1;
    // Answered with the password set in the previous phase, so the phases must run in this order.
    answer(keyCard->reentryDialog(), QStringLiteral("bench-pass-2"));
    if (!waitUntil([&] { return keyCard->codeDialog() != nullptr; })) return 1;
    report(app, "export the recovery code", total.elapsed());
    keyCard->codeDialog()->close();

    std::printf("one derivation (600000 rounds), as the worker runs it: %lld ms\n",
                static_cast<long long>(derivationMs));
    return 0;
}
