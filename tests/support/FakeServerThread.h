#pragma once

#include "support/FakeServer.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <memory>

namespace corvantile::test {

// A fake server on a thread of its own, for benchmarks: its TLS work is then
// not counted as the client's GUI-thread time. The server is made, used and
// destroyed on that thread only.
class FakeServerThread {
public:
    FakeServerThread() {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        run([this] { m_server = std::make_unique<FakeServer>(); });
    }
    ~FakeServerThread() {
        run([this] { m_server.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    FakeServerThread(const FakeServerThread&) = delete;
    FakeServerThread& operator=(const FakeServerThread&) = delete;

    // Runs `work` with the server on its thread and waits for it.
    template <typename Work>
    void withServer(Work work) {
        run([this, &work] { work(*m_server); });
    }

    // Safe from any thread: set once at construction.
    const FakeServer& server() const { return *m_server; }

private:
    template <typename Work>
    void run(Work work) {
        QMetaObject::invokeMethod(&m_anchor, work, Qt::BlockingQueuedConnection);
    }

    QThread m_thread;
    QObject m_anchor;
    std::unique_ptr<FakeServer> m_server;
};

}  // namespace corvantile::test
