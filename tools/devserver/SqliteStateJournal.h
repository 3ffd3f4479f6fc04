#pragma once

#include "devserver/PictureFolder.h"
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
// keeps it; the file and its companions are 0600. Pictures are files of a
// folder beside it (PictureFolder), each on disk before the record that
// names it is written; a file that no record names any more goes once the
// record is gone (one that cannot is named in the log, and the next start
// tries it again).
class SqliteStateJournal : public StateJournal {
public:
    // Opens (creating when missing) and migrates the file; throws
    // db::DatabaseError (or StateFolderError for the picture folder).
    SqliteStateJournal(const QString& path, const QString& picturesPath);
    ~SqliteStateJournal() override;

    // The state as the file holds it. The one server of the folder calls it
    // at its start: picture files that no record names (a write whose
    // record never made it) go then.
    StateSnapshot load();
    void commit(const std::vector<StateChange>& changes) override;
    std::optional<AccountRecord> findAccount(const QString& emailKey) override;
    PictureFolder& pictures() override { return m_pictures; }

private:
    // Copies the log into the file and cuts it to nothing.
    void emptyLog();

    PictureFolder m_pictures;
    std::unique_ptr<db::DatabasePool> m_pool;
};

}  // namespace corvantile::server
