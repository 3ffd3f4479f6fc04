#pragma once

#include "devserver/StateChange.h"

#include <QString>

#include <memory>

namespace corvantile::db {
class DatabasePool;
}

namespace corvantile::server {

// The server's state in one SQLite file, through the project's access layer:
// WAL, one IMMEDIATE transaction per request. A committed transaction is in
// the log before commit() returns, so a server killed afterwards (SIGKILL)
// keeps it; the file and its companions are 0600.
class SqliteStateJournal : public StateJournal {
public:
    // Opens (creating when missing) and migrates the file; throws
    // db::DatabaseError.
    explicit SqliteStateJournal(const QString& path);
    ~SqliteStateJournal() override;

    StateSnapshot load();
    void commit(const std::vector<StateChange>& changes) override;
    std::optional<AccountRecord> findAccount(const QString& emailKey) override;

private:
    // Copies the log into the file and cuts it to nothing.
    void emptyLog();

    std::unique_ptr<db::DatabasePool> m_pool;
};

}  // namespace corvantile::server
