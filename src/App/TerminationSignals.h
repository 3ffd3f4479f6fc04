#pragma once

#include <QObject>

class QSocketNotifier;

namespace corvantile {

// Turns SIGTERM and SIGINT into the same orderly quit as the tray's "退出"
// item. The signal handler only writes one byte into a socket pair; the event
// loop reads it and emits `terminationRequested`, so nothing but that write
// runs inside the handler. One per process, on the main thread.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    // Once per signal received, on the main thread.
    void terminationRequested(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace corvantile
