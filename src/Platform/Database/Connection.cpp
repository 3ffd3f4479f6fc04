#include "Platform/Database/Connection.h"

#include "Platform/Database/BufferedLogVfs.h"
#include "Platform/Database/DatabaseError.h"

#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace corvantile::db {

namespace {

// The defaults of PoolConfiguration, for a connection opened on its own.
constexpr int kDefaultReaderBusyTimeoutMs = 10'000;
constexpr int kDefaultWriterBusyTimeoutMs = 100;

// See open(): measured, a mapping cost far more memory than it saved time.
constexpr qint64 kMmapSizeBytes = 0;

// Creates a missing database file readable by its owner only. O_EXCL makes
// sure an existing file is left exactly as it is.
void createPrivateFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const int error = errno;
    if (error == EEXIST) return;
    // The system's error travels as such (the description names it once),
    // so a read-only file system or a folder without permission is told as
    // what it is.
    throw DatabaseError(SQLITE_CANTOPEN, SQLITE_CANTOPEN, QStringLiteral("cannot create the file"),
                        QString(), error);
}

// The database and its companions hold clipboard history: owner only. A file
// that is a symbolic link is left alone (its target is not ours to change).
void restrictPermissions(const QString& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QByteArray native = QFile::encodeName(path + QLatin1String(suffix));
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if ((info.st_mode & 0777) != 0600) ::chmod(native.constData(), 0600);
    }
}

// Settings of the library as a whole, which SQLite takes only before it
// initialises, so before the first connection opens. Without the memory
// statistics, each of SQLite's allocations no longer takes a process-wide
// lock to count itself: a pulled page makes hundreds of thousands of them.
// When something else initialised the library first, it keeps its defaults.
void configureLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_initialize();
    });
}

// Why the file at `path` cannot be opened for writing, as the system says it
// (a read-only file system, no permission), or 0 when it can be now.
int writeRefusal(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return 0;
    }
    return errno;
}

DatabaseError errorOf(sqlite3* db, int rc) {
    if (!db) return DatabaseError(rc & 0xff, rc, QString::fromUtf8(sqlite3_errstr(rc)));
    return DatabaseError(rc & 0xff, sqlite3_extended_errcode(db),
                         QString::fromUtf8(sqlite3_errmsg(db)), QString(),
                         DatabaseError::systemErrnoOf(db, rc));
}

}  // namespace

Connection::Connection(const QString& path, bool readOnly)
    : Connection(path, readOnly,
                 readOnly ? kDefaultReaderBusyTimeoutMs : kDefaultWriterBusyTimeoutMs) {}

Connection::Connection(const QString& path, bool readOnly, int busyTimeoutMs) : m_path(path) {
    try {
        open(readOnly, busyTimeoutMs);
    } catch (const DatabaseError& error) {
        close();
        throw DatabaseError(
            error.resultCode(), error.extendedResultCode(),
            QStringLiteral("cannot open the database \"%1\": %2").arg(path, error.message()),
            error.sql(), error.systemErrno());
    }
}

Connection::~Connection() {
    close();
}

void Connection::open(bool readOnly, int busyTimeoutMs) {
    configureLibrary();
    if (!readOnly) createPrivateFile(m_path);
    // No SQLITE_OPEN_CREATE (the writer made the file above) and no URI
    // parsing, so the path is only ever a path. NOMUTEX: the pool hands a
    // connection to one thread at a time.
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    // A connection that writes gathers its log writes (see BufferedLogVfs.h).
    const int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db, flags,
                                   readOnly ? nullptr : bufferedLogVfsName());
    if (rc != SQLITE_OK) throw errorOf(m_db, rc);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);

    // A file SQLite could open for reading only (a read-only file system, a
    // file without write permission or with the immutable attribute) is told
    // as such before the first read: that read would go on to the
    // write-ahead log beside it, which cannot be created there either, and
    // fail as a file that does not exist.
    if (!readOnly && sqlite3_db_readonly(m_db, "main") == 1) {
        const int reason = writeRefusal(m_path);
        throw DatabaseError(SQLITE_READONLY, SQLITE_READONLY,
                            QStringLiteral("the file cannot be written"), QString(), reason);
    }

    // Read before anything writes: a file that is not a database (or of a newer
    // format, or locked) fails here with its bytes untouched.
    queryValue(QStringLiteral("PRAGMA schema_version"));
    queryValue(QStringLiteral("SELECT count(*) FROM sqlite_master"));

    if (!readOnly) {
        // A file of a newer write format shows as read-only only once read.
        if (sqlite3_db_readonly(m_db, "main") == 1) {
            throw DatabaseError(SQLITE_READONLY, SQLITE_READONLY,
                                QStringLiteral("the file cannot be written"));
        }
        restrictPermissions(m_path);
        const QString mode =
            queryValue(QStringLiteral("PRAGMA journal_mode = WAL")).value_or(SqlValue()).toText();
        if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            throw DatabaseError(
                SQLITE_ERROR, SQLITE_ERROR,
                QStringLiteral("write-ahead logging unavailable (journal mode %1)").arg(mode));
        }
    }
    execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
    execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    // Pages are read with a read call into each connection's own small page
    // cache, not through a mapping of the file: every page a mapping ever
    // touched stays counted in the process's resident memory, and one pass
    // over a long history touched nearly the whole file. The counts no longer
    // walk the history, so the mapping saved little time for that memory.
    queryValue(QStringLiteral("PRAGMA mmap_size = %1").arg(kMmapSizeBytes));
    if (!readOnly) restrictPermissions(m_path);
}

void Connection::close() noexcept {
    m_cache.clear();
    // close_v2 waits for statements that callers still hold before it frees.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void Connection::executeScript(const QString& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return;
    const QString text = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    throw DatabaseError(rc & 0xff, sqlite3_extended_errcode(m_db), text, sql,
                        DatabaseError::systemErrnoOf(m_db, rc));
}

void Connection::execute(const QString& sql, const Params& params) {
    Statement statement(m_db, sql);
    statement.bind(params).execute();
}

std::vector<Row> Connection::query(const QString& sql, const Params& params) {
    Statement statement(m_db, sql);
    return statement.bind(params).fetchAll();
}

std::optional<Row> Connection::queryOne(const QString& sql, const Params& params) {
    Statement statement(m_db, sql);
    return statement.bind(params).fetchOne();
}

std::optional<SqlValue> Connection::queryValue(const QString& sql, const Params& params) {
    Statement statement(m_db, sql);
    statement.bind(params);
    std::optional<SqlValue> value;
    if (statement.step() && statement.columnCount() > 0) value = statement.column(0);
    statement.reset();
    return value;
}

Statement& Connection::cached(const QString& sql) {
    auto it = m_cache.find(sql);
    if (it == m_cache.end()) it = m_cache.insert(sql, std::make_shared<Statement>(m_db, sql));
    Statement& statement = **it;
    statement.reset();
    return statement;
}

Statement Connection::prepare(const QString& sql) {
    return Statement(m_db, sql);
}

void Connection::resetActiveStatements() noexcept {
    for (sqlite3_stmt* s = sqlite3_next_stmt(m_db, nullptr); s; s = sqlite3_next_stmt(m_db, s)) {
        if (sqlite3_stmt_busy(s)) sqlite3_reset(s);
    }
}

qint64 Connection::changes() const {
    return sqlite3_changes64(m_db);
}

qint64 Connection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

bool Connection::inTransaction() const {
    return sqlite3_get_autocommit(m_db) == 0;
}

bool Connection::tableExists(const QString& table) {
    return queryOne(QStringLiteral("SELECT 1 FROM sqlite_master "
                                   "WHERE type = 'table' AND name = ?1 COLLATE NOCASE"),
                    {table})
        .has_value();
}

bool Connection::columnExists(const QString& table, const QString& column) {
    return queryOne(QStringLiteral("SELECT 1 FROM pragma_table_info(?1) "
                                   "WHERE name = ?2 COLLATE NOCASE"),
                    {table, column})
        .has_value();
}

std::vector<ColumnInfo> Connection::tableInfo(const QString& table) {
    const auto rows = query(QStringLiteral("SELECT cid, name, type, \"notnull\", dflt_value, pk "
                                           "FROM pragma_table_info(?1) ORDER BY cid"),
                            {table});
    std::vector<ColumnInfo> columns;
    columns.reserve(rows.size());
    for (const Row& row : rows) {
        columns.push_back(ColumnInfo{
            int(row.integer(QStringLiteral("cid"))), row.text(QStringLiteral("name")),
            row.text(QStringLiteral("type")), row.integer(QStringLiteral("notnull")) != 0,
            row.optionalText(QStringLiteral("dflt_value")),
            int(row.integer(QStringLiteral("pk")))});
    }
    return columns;
}

}  // namespace corvantile::db
