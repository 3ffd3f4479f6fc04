#include "Platform/Database/DatabaseMigrator.h"

#include "Platform/Database/DatabaseError.h"
#include "Platform/Database/DatabasePool.h"

#include <sqlite3.h>

namespace corvantile::db {

namespace {

void createBookkeepingTable(Connection& c) {
    c.execute(
        QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations "
                       "(identifier TEXT NOT NULL PRIMARY KEY)"));
}

bool isRecorded(Connection& c, const QString& name) {
    return c
        .queryOne(QStringLiteral("SELECT 1 FROM schema_migrations WHERE identifier = ?1"), {name})
        .has_value();
}

// Foreign keys are not enforced while a step rebuilds tables; the step may
// only commit when the result holds no dangling reference.
void checkForeignKeys(Connection& c, const QString& name) {
    const auto violation = c.queryOne(QStringLiteral("PRAGMA foreign_key_check"));
    if (!violation) return;
    throw DatabaseError(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT_FOREIGNKEY,
                        QStringLiteral("migration %1 leaves a foreign key violation in table %2")
                            .arg(name, violation->value(0).toText()));
}

void rollbackQuietly(Connection& c) noexcept {
    c.resetActiveStatements();
    if (!c.inTransaction()) return;
    try {
        c.execute(QStringLiteral("ROLLBACK"));
    } catch (...) {
    }
}

void enableForeignKeysQuietly(Connection& c) noexcept {
    try {
        c.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    } catch (...) {
    }
}

// One step: its changes and its bookkeeping row commit together or not at all.
// "PRAGMA foreign_keys" has no effect inside a transaction, hence outside.
void applyStep(Connection& c, const QString& name, const DatabaseMigrator::Step& step) {
    c.execute(QStringLiteral("PRAGMA foreign_keys = OFF"));
    try {
        c.execute(QStringLiteral("BEGIN IMMEDIATE"));
        createBookkeepingTable(c);
        // Another process may have applied it since the list was read.
        if (!isRecorded(c, name)) {
            step(c);
            c.resetActiveStatements();
            checkForeignKeys(c, name);
            c.execute(QStringLiteral("INSERT INTO schema_migrations (identifier) VALUES (?1)"),
                      {name});
        }
        c.execute(QStringLiteral("COMMIT"));
    } catch (...) {
        rollbackQuietly(c);
        enableForeignKeysQuietly(c);
        throw;
    }
    c.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
}

}  // namespace

void DatabaseMigrator::registerMigration(const QString& name, Step step) {
    for (const auto& entry : m_steps) {
        if (entry.first == name) {
            throw DatabaseError(SQLITE_MISUSE, SQLITE_MISUSE,
                                QStringLiteral("migration %1 registered twice").arg(name));
        }
    }
    m_steps.emplace_back(name, std::move(step));
}

void DatabaseMigrator::migrate(DatabasePool& pool) const {
    migrate(pool, appliedMigrations(pool));
}

void DatabaseMigrator::migrate(DatabasePool& pool, const QStringList& applied) const {
    // Named, not a structured binding: a lambda may capture a binding only
    // from clang 16 on, and the fuzz build compiles with clang 14.
    for (const auto& named : m_steps) {
        if (applied.contains(named.first)) continue;
        pool.writeWithoutTransaction(
            [&](Connection& c) { applyStep(c, named.first, named.second); });
    }
}

QStringList DatabaseMigrator::appliedMigrations(DatabasePool& pool) const {
    return pool.read([](Connection& c) {
        QStringList names;
        if (!c.tableExists(bookkeepingTable())) return names;
        // Rowid order is the order in which the steps were applied.
        const auto rows =
            c.query(QStringLiteral("SELECT identifier FROM schema_migrations ORDER BY rowid"));
        for (const Row& row : rows) names.push_back(row.text(QStringLiteral("identifier")));
        return names;
    });
}

QStringList DatabaseMigrator::registeredNames() const {
    QStringList names;
    for (const auto& entry : m_steps) names.push_back(entry.first);
    return names;
}

}  // namespace corvantile::db
