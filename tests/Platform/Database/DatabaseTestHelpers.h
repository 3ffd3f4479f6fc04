#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "support/FileContents.h"

namespace corvantile::test {

// A one-shot signal between threads whose wait gives up after a bound, so
// that a fault fails the test instead of hanging it.
class BoundedSignal {
public:
    void raise() { m_promise.set_value(); }
    // False when the signal was not raised within the bound.
    bool wait(std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        return m_raised.wait_for(bound) == std::future_status::ready;
    }

private:
    std::promise<void> m_promise;
    std::shared_future<void> m_raised = m_promise.get_future().share();
};

inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

inline void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
}

// A plain sqlite3 connection, standing in for another program on the same file.
class RawConnection {
public:
    explicit RawConnection(const QString& path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open raw connection");
    }
    ~RawConnection() { sqlite3_close_v2(m_db); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message ? message : "?";
            sqlite3_free(message);
            throw std::runtime_error(text);
        }
    }
    sqlite3* handle() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

}  // namespace corvantile::test
