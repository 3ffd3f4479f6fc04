#pragma once

#include "Platform/Database/Connection.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace corvantile::db {

class DatabasePool;

// Named migrations applied once each, in registration order. Applied names are
// kept in the table "schema_migrations" (identifier TEXT PRIMARY KEY) of the
// same file. Each step runs in its own IMMEDIATE transaction together with the
// row that records it, with foreign-key enforcement off and a
// "PRAGMA foreign_key_check" before the commit; a step that throws rolls back
// alone, the steps before it stay applied and the next migrate() resumes at it.
class DatabaseMigrator {
public:
    using Step = std::function<void(Connection&)>;

    void registerMigration(const QString& name, Step step);

    // Applies the missing steps; throws the failing step's error. Nothing is
    // written, and the write lock is not taken, when no step is missing.
    void migrate(DatabasePool& pool) const;
    // The same with the names appliedMigrations() returned just before; each
    // step still checks its own name under the write lock before it runs.
    void migrate(DatabasePool& pool, const QStringList& applied) const;

    QStringList appliedMigrations(DatabasePool& pool) const;
    QStringList registeredNames() const;

    static QString bookkeepingTable() { return QStringLiteral("schema_migrations"); }

private:
    std::vector<std::pair<QString, Step>> m_steps;
};

}  // namespace corvantile::db
