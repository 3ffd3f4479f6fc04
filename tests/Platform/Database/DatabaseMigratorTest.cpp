/*
 * Checks the schema migrator against real files in a temporary directory. Each test builds a
 * migrator of three named SQL steps, or registers its own, runs migrate on a pool, and then
 * inspects the applied list, the tables, the writer's state and how often each step ran. The step
 * closures fill the fixture's runs map, so counts carry across migrators and pools within one
 * test; that is how a test tells whether a step ran again. The tests expect each step to commit or
 * roll back on its own, an up-to-date file to migrate without the write lock, and foreign keys to
 * be checked as a step ends.
 */
#include "Platform/Database/DatabaseError.h"
#include "Platform/Database/DatabaseMigrator.h"
#include "Platform/Database/DatabasePool.h"
#include "Platform/Database/DatabaseTestHelpers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>

using namespace corvantile::db;
using corvantile::test::RawConnection;
using corvantile::test::TempDir;

namespace {

class DatabaseMigratorTest : public ::testing::Test {
protected:
    // If the temporary directory could not be made, path points nowhere; asserting here stops the
    // test before any pool opens.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // A migrator whose steps count their runs; the step named `failing`
    // makes a change and then throws.
    DatabaseMigrator migrator(const QString& failing = {}) {
        DatabaseMigrator m;
        // The order matters because v2 alters the table v1 creates, and the tests compare
        // appliedMigrations with registeredNames as ordered lists.
        const std::vector<std::pair<QString, QString>> steps = {
            {QStringLiteral("v1_create_notes"),
             QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")},
            {QStringLiteral("v2_add_title"),
             QStringLiteral("ALTER TABLE notes ADD COLUMN title TEXT")},
            {QStringLiteral("v3_create_tags"), QStringLiteral("CREATE TABLE tags (name TEXT)")},
        };
        for (const auto& [name, sql] : steps) {
            // name, sql and failing are captured by value because the loop variables and the
            // argument are gone when migrate runs; only runs is reached through this, so the
            // fixture must outlive the migrator.
            m.registerMigration(name, [this, name, sql, failing](Connection& c) {
                // The count is taken before the SQL runs, so a step that throws still counts. In
                // the failing test, v2 ends at 2 runs.
                ++runs[name];
                c.execute(sql);
                // The throw comes after execute, so a real schema change sits inside the step when
                // it fails, and the test can see that it was undone (no title column).
                if (name == failing) throw std::runtime_error("step failed");
            });
        }
        return m;
    }

    // Sorting by name makes the result independent of creation order; the bookkeeping table
    // schema_migrations appears beside the user tables.
    QStringList tables(DatabasePool& pool) {
        return pool.read([](Connection& c) {
            QStringList names;
            for (const Row& r : c.query(QStringLiteral(
                     "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")))
                names.push_back(r.text(QStringLiteral("name")));
            return names;
        });
    }

    TempDir dir;
    QString path = dir.filePath(QStringLiteral("migrations.db"));
    std::map<QString, int> runs;
};

TEST_F(DatabaseMigratorTest, AnEmptyFileGetsEveryStepOnceAndASecondOpenRunsNone) {
    const DatabaseMigrator m = migrator();
    {
        DatabasePool pool(path);
        m.migrate(pool);
        EXPECT_EQ(m.appliedMigrations(pool), m.registeredNames());
        EXPECT_TRUE(pool.read([](Connection& c) {
            return c.columnExists(QStringLiteral("notes"), QStringLiteral("title"));
        }));
    }
    // A fresh pool must learn what was applied from the file itself; every count staying at 1
    // shows that nothing ran twice.
    DatabasePool reopened(path);
    m.migrate(reopened);
    for (const QString& name : m.registeredNames()) EXPECT_EQ(runs[name], 1) << name.toStdString();
    EXPECT_EQ(tables(reopened),
              (QStringList{QStringLiteral("notes"), QStringLiteral("schema_migrations"),
                           QStringLiteral("tags")}));
}

// Opening an up-to-date file happens on every start: it must not need the
// write lock, which another program may be holding at that moment.
TEST_F(DatabaseMigratorTest, AnUpToDateFileNeedsNoWriteLock) {
    const DatabaseMigrator m = migrator();
    {
        DatabasePool pool(path);
        m.migrate(pool);
    }
    RawConnection other(path);
    // BEGIN IMMEDIATE holds the write lock on the other connection until the ROLLBACK below, so
    // any attempt by migrate to begin a write would fail.
    other.exec("BEGIN IMMEDIATE");
    DatabasePool pool(path);
    EXPECT_NO_THROW(m.migrate(pool));
    // The overload that takes the already applied names must also need no lock.
    EXPECT_NO_THROW(m.migrate(pool, m.appliedMigrations(pool)));
    other.exec("ROLLBACK");
    for (const QString& name : m.registeredNames()) EXPECT_EQ(runs[name], 1) << name.toStdString();
}

TEST_F(DatabaseMigratorTest, AFailingStepRollsBackAloneAndTheNextRunResumesThere) {
    DatabasePool pool(path);
    const DatabaseMigrator broken = migrator(QStringLiteral("v2_add_title"));
    // v1 commits, v2 throws after its ALTER, and v3 never runs, so the applied list holds only v1.
    EXPECT_THROW(broken.migrate(pool), std::runtime_error);
    EXPECT_EQ(broken.appliedMigrations(pool), QStringList{QStringLiteral("v1_create_notes")});
    EXPECT_FALSE(pool.read([](Connection& c) {
        return c.columnExists(QStringLiteral("notes"), QStringLiteral("title"));
    }));
    EXPECT_EQ(runs[QStringLiteral("v3_create_tags")], 0);
    // The writer is back to normal: enforcement on, no transaction left open.
    pool.writeWithoutTransaction([](Connection& c) {
        EXPECT_FALSE(c.inTransaction());
        EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA foreign_keys"))->toInt64(), 1);
    });

    const DatabaseMigrator fixed = migrator();
    // The fixed migrator skips v1, which the file records as applied, and runs v2 again from the
    // start.
    fixed.migrate(pool);
    EXPECT_EQ(fixed.appliedMigrations(pool), fixed.registeredNames());
    EXPECT_EQ(runs[QStringLiteral("v1_create_notes")], 1);
    EXPECT_EQ(runs[QStringLiteral("v2_add_title")], 2);
    EXPECT_EQ(runs[QStringLiteral("v3_create_tags")], 1);
}

TEST_F(DatabaseMigratorTest, ForeignKeysAreCheckedAtTheEndOfEachStep) {
    DatabasePool pool(path);
    pool.write([](Connection& c) {
        c.executeScript(QStringLiteral(
            "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
            "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id));"
            "INSERT INTO parent VALUES (1); INSERT INTO child VALUES (10, 1);"));
    });
    DatabaseMigrator m;
    // A rebuild drops the referenced table for a moment: allowed, since the
    // references are whole again before the step ends.
    m.registerMigration(QStringLiteral("rebuild_parent"), [](Connection& c) {
        c.executeScript(
            QStringLiteral("CREATE TABLE parent_new (id INTEGER PRIMARY KEY, label TEXT);"
                           "INSERT INTO parent_new (id) SELECT id FROM parent;"
                           "DROP TABLE parent; ALTER TABLE parent_new RENAME TO parent;"));
    });
    m.registerMigration(QStringLiteral("orphan_child"), [](Connection& c) {
        // There is no parent 99, so the check at the end of this step must reject it; the error
        // carries SQLITE_CONSTRAINT and names the step.
        c.execute(QStringLiteral("INSERT INTO child VALUES (11, 99)"));
    });
    try {
        m.migrate(pool);
        FAIL() << "a dangling reference was committed";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.resultCode(), SQLITE_CONSTRAINT);
        EXPECT_TRUE(e.description().contains(QStringLiteral("orphan_child")));
    }
    // rebuild_parent stays committed, and child keeps only its original row.
    EXPECT_EQ(m.appliedMigrations(pool), QStringList{QStringLiteral("rebuild_parent")});
    EXPECT_EQ(pool.read([](Connection& c) {
        return c.queryValue(QStringLiteral("SELECT COUNT(*) FROM child"))->toInt64();
    }),
              1);
    pool.writeWithoutTransaction([](Connection& c) {
        EXPECT_EQ(c.queryValue(QStringLiteral("PRAGMA foreign_keys"))->toInt64(), 1);
    });
}

TEST_F(DatabaseMigratorTest, ANameRegisteredTwiceIsRefused) {
    DatabaseMigrator m;
    m.registerMigration(QStringLiteral("v1"), [](Connection&) {});
    // The duplicate is refused at registration, as a DatabaseError, not later when migrate runs.
    EXPECT_THROW(m.registerMigration(QStringLiteral("v1"), [](Connection&) {}), DatabaseError);
}

}  // namespace
