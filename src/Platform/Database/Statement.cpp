#include "Platform/Database/Statement.h"

#include "Platform/Database/DatabaseError.h"

#include <sqlite3.h>

#include <cstring>

namespace corvantile::db {

namespace {

bool isBlankOrSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ';';
}

// True when the text after the first statement holds another statement (or
// something SQLite cannot read); comments and separators alone are fine.
bool hasAnotherStatement(sqlite3* db, const char* tail, const char* end) {
    while (tail < end && isBlankOrSeparator(*tail)) ++tail;
    if (tail >= end) return false;
    sqlite3_stmt* next = nullptr;
    const int rc = sqlite3_prepare_v2(db, tail, int(end - tail), &next, nullptr);
    const bool another = rc != SQLITE_OK || next != nullptr;
    sqlite3_finalize(next);
    return another;
}

// The value of a column that is known to exist, read once in its stored type.
// The sqlite3_value accessors skip the per-call checks of sqlite3_column_*;
// they are safe here because a connection is used by one thread at a time.
SqlValue columnValue(sqlite3_stmt* stmt, int index) {
    sqlite3_value* value = sqlite3_column_value(stmt, index);
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            return SqlValue(qint64(sqlite3_value_int64(value)));
        case SQLITE_FLOAT:
            return SqlValue(sqlite3_value_double(value));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            return SqlValue(QString::fromUtf8(text, sqlite3_value_bytes(value)));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_value_blob(value));
            const int size = sqlite3_value_bytes(value);
            return SqlValue(size > 0 ? QByteArray(data, size) : QByteArray(""));
        }
        default:
            return SqlValue();
    }
}

// Turns into the value where it is constructed, so a row's values are built
// in place instead of being moved in.
struct ColumnReader {
    sqlite3_stmt* stmt;
    int index;
    operator SqlValue() const { return columnValue(stmt, index); }
};

}  // namespace

Statement::Statement(sqlite3* db, const QString& sql) : m_db(db), m_sql(sql) {
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &m_stmt, &tail);
    if (rc != SQLITE_OK) throwError(rc);
    if (!m_stmt) {
        throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE, QStringLiteral("no SQL statement given"),
                            sql);
    }
    if (tail && hasAnotherStatement(db, tail, utf8.constData() + utf8.size())) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE,
                            QStringLiteral("more than one SQL statement given"), sql);
    }
    refreshColumnNames();
}

Statement::~Statement() {
    sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db),
      m_stmt(other.m_stmt),
      m_sql(std::move(other.m_sql)),
      m_columns(std::move(other.m_columns)),
      m_columnNamesUtf8(std::move(other.m_columnNamesUtf8)),
      m_checkColumns(other.m_checkColumns),
      m_stepped(other.m_stepped),
      m_boundBytes(std::move(other.m_boundBytes)) {
    other.m_stmt = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        other.m_stmt = nullptr;
        m_sql = std::move(other.m_sql);
        m_columns = std::move(other.m_columns);
        m_columnNamesUtf8 = std::move(other.m_columnNamesUtf8);
        m_checkColumns = other.m_checkColumns;
        m_stepped = other.m_stepped;
        m_boundBytes = std::move(other.m_boundBytes);
    }
    return *this;
}

Statement& Statement::bind(const Params& params) {
    reset();
    // Every parameter is bound again below, so no old binding survives.
    const int expected = sqlite3_bind_parameter_count(m_stmt);
    if (int(params.size()) != expected) {
        throw DatabaseError(SQLITE_RANGE, SQLITE_RANGE,
                            QStringLiteral("statement takes %1 parameters, %2 given")
                                .arg(expected)
                                .arg(params.size()),
                            m_sql);
    }
    for (int i = 0; i < expected; ++i) bindValue(i + 1, params[size_t(i)]);
    return *this;
}

Statement& Statement::bind(int position, const SqlValue& value) {
    // SQLite refuses to bind while a statement is mid-way (or done but not reset).
    reset();
    bindValue(position, value);
    return *this;
}

void Statement::bindValue(int position, const SqlValue& value) {
    int rc = SQLITE_OK;
    switch (value.type()) {
        case SqlValue::Type::Null:
            rc = sqlite3_bind_null(m_stmt, position);
            break;
        case SqlValue::Type::Integer:
            rc = sqlite3_bind_int64(m_stmt, position, value.toInt64());
            break;
        case SqlValue::Type::Real:
            rc = sqlite3_bind_double(m_stmt, position, value.toDouble());
            break;
        case SqlValue::Type::Text: {
            const QByteArray* given = value.utf8TextData();
            // Given bytes are shared, not copied; a QString is converted.
            QByteArray utf8 = given ? *given : value.textData()->toUtf8();
            // constData() is never null, so an empty text stays '' and not NULL.
            rc = sqlite3_bind_text64(m_stmt, position, utf8.constData(),
                                     sqlite3_uint64(utf8.size()), SQLITE_STATIC, SQLITE_UTF8);
            if (rc == SQLITE_OK) keepAlive(position, std::move(utf8));
            break;
        }
        case SqlValue::Type::Blob: {
            QByteArray bytes = *value.blobData();  // shares the caller's buffer, no copy
            rc = sqlite3_bind_blob64(m_stmt, position, bytes.constData(),
                                     sqlite3_uint64(bytes.size()), SQLITE_STATIC);
            if (rc == SQLITE_OK) keepAlive(position, std::move(bytes));
            break;
        }
    }
    if (rc != SQLITE_OK) throwError(rc);
}

void Statement::keepAlive(int position, QByteArray bytes) {
    if (size_t(position) > m_boundBytes.size()) m_boundBytes.resize(size_t(position));
    m_boundBytes[size_t(position - 1)] = std::move(bytes);
}

bool Statement::step() {
    m_stepped = true;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        if (m_checkColumns) {
            refreshColumnNames();
            m_checkColumns = false;
        }
        return true;
    }
    if (rc == SQLITE_DONE) return false;
    m_checkColumns = true;  // throwError resets the statement
    throwError(rc);
}

Row Statement::row() const {
    const int n = sqlite3_column_count(m_stmt);
    std::vector<SqlValue> values;
    values.reserve(size_t(n));
    for (int i = 0; i < n; ++i) values.emplace_back(ColumnReader{m_stmt, i});
    return Row(m_columns, std::move(values));
}

SqlValue Statement::column(int index) const {
    if (index < 0 || index >= sqlite3_column_count(m_stmt)) {
        throw DatabaseError(SQLITE_RANGE, SQLITE_RANGE,
                            QStringLiteral("column index %1 out of range").arg(index), m_sql);
    }
    return columnValue(m_stmt, index);
}

int Statement::columnCount() const {
    return sqlite3_column_count(m_stmt);
}

void Statement::execute() {
    // A write lets go of what it bound once it ran, also when it failed: a
    // cached statement would otherwise hold the last large value it wrote
    // (a captured or pulled text of tens of megabytes) until its next use.
    struct Release {
        Statement& statement;
        ~Release() { statement.clearBindings(); }
    } release{*this};
    while (step()) {
    }
}

std::vector<Row> Statement::fetchAll() {
    std::vector<Row> rows;
    while (step()) rows.push_back(row());
    reset();
    return rows;
}

std::optional<Row> Statement::fetchOne() {
    std::optional<Row> result;
    if (step()) result = row();
    reset();
    return result;
}

void Statement::reset() {
    // Connection::resetActiveStatements may have reset it already; a second
    // reset is harmless. The result repeats the last step's error, which
    // step() has thrown already.
    if (!m_stepped) return;
    sqlite3_reset(m_stmt);
    m_stepped = false;
    m_checkColumns = true;
}

void Statement::clearBindings() {
    reset();
    sqlite3_clear_bindings(m_stmt);
    m_boundBytes.clear();
}

void Statement::throwError(int rc) const {
    const int extended = sqlite3_extended_errcode(m_db);
    const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
    const int systemErrno = DatabaseError::systemErrnoOf(m_db, rc);
    // A failed statement must not keep its transaction's locks or a read open.
    if (m_stmt) sqlite3_reset(m_stmt);
    throw DatabaseError(rc & 0xff, extended, message, m_sql, systemErrno);
}

void Statement::refreshColumnNames() {
    const int n = sqlite3_column_count(m_stmt);
    bool same = m_columns && int(m_columnNamesUtf8.size()) == n;
    for (int i = 0; same && i < n; ++i) {
        const char* name = sqlite3_column_name(m_stmt, i);
        same = name && std::strcmp(name, m_columnNamesUtf8[size_t(i)].constData()) == 0;
    }
    if (same) return;
    QStringList names;
    m_columnNamesUtf8.clear();
    for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(m_stmt, i);
        m_columnNamesUtf8.emplace_back(name ? name : "");
        names.push_back(QString::fromUtf8(m_columnNamesUtf8.back()));
    }
    m_columns = std::make_shared<const QStringList>(std::move(names));
}

}  // namespace corvantile::db
