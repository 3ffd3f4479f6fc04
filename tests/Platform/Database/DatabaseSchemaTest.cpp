/*
 * Checks the schema lookups of Connection against a groups table built in SetUp, which has a
 * two-column primary key, defaults and two indexes. The tests cover finding tables and columns by
 * name, and show that a name carrying SQL text is only ever read as a name. They also check the
 * per-column details that tableInfo reports.
 */
#include "Platform/Database/Connection.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace corvantile::db;
using corvantile::test::TempDir;

namespace {

class DatabaseSchemaTest : public ::testing::Test {
protected:
    // executeScript runs several statements in one call. The indexes are created alongside the
    // table so that an index name can be checked not to count as a table.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        c = std::make_unique<Connection>(dir.filePath(QStringLiteral("schema.db")), false);
        c->executeScript(QStringLiteral(
            "CREATE TABLE groups (id TEXT NOT NULL, user_id TEXT NOT NULL DEFAULT 'local', "
            "  name TEXT, sort_order INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (user_id, id));"
            "CREATE INDEX idx_groups_sort ON groups(user_id, sort_order DESC);"
            "CREATE UNIQUE INDEX idx_groups_name ON groups(lower(name)) WHERE name IS NOT NULL;"));
    }

    TempDir dir;
    std::unique_ptr<Connection> c;
};

TEST_F(DatabaseSchemaTest, TablesAndColumnsAreFoundByName) {
    EXPECT_TRUE(c->tableExists(QStringLiteral("groups")));
    EXPECT_TRUE(c->tableExists(QStringLiteral("GROUPS")));  // as SQLite resolves names
    EXPECT_FALSE(c->tableExists(QStringLiteral("group")));
    EXPECT_FALSE(c->tableExists(QStringLiteral("idx_groups_sort")));  // an index is no table
    EXPECT_TRUE(c->columnExists(QStringLiteral("groups"), QStringLiteral("sort_order")));
    // A name spelled differently from the schema is not found. A missing table simply has no
    // columns, rather than raising an error.
    EXPECT_FALSE(c->columnExists(QStringLiteral("groups"), QStringLiteral("sortOrder")));
    EXPECT_FALSE(c->columnExists(QStringLiteral("missing"), QStringLiteral("id")));
}

// The name closes a quote and appends a DROP. Every lookup treats it as one unknown name and
// returns false or an empty list, and the final check shows groups still exists.
TEST_F(DatabaseSchemaTest, ANameCanNeverChangeTheSql) {
    const QString hostile = QStringLiteral("groups'); DROP TABLE groups; --");
    EXPECT_FALSE(c->tableExists(hostile));
    EXPECT_FALSE(c->columnExists(hostile, QStringLiteral("id")));
    EXPECT_TRUE(c->tableInfo(hostile).empty());
    EXPECT_TRUE(c->tableExists(QStringLiteral("groups")));
}

// primaryKey is the column's 1-based position in the key, or 0 when the column is not part of it:
// PRIMARY KEY (user_id, id) makes user_id 1 and id 2. defaultValue holds the default's SQL text
// with its quotes, and is empty when no default is declared.
TEST_F(DatabaseSchemaTest, TableInfoDescribesEachColumn) {
    const auto columns = c->tableInfo(QStringLiteral("groups"));
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_EQ(columns[0].name, QStringLiteral("id"));
    EXPECT_EQ(columns[0].primaryKey, 2);
    EXPECT_TRUE(columns[0].notNull);
    EXPECT_EQ(columns[1].defaultValue, QStringLiteral("'local'"));
    EXPECT_EQ(columns[1].primaryKey, 1);
    EXPECT_EQ(columns[2].type, QStringLiteral("TEXT"));
    EXPECT_FALSE(columns[2].notNull);
    EXPECT_EQ(columns[2].defaultValue, std::nullopt);
    EXPECT_EQ(columns[3].cid, 3);
    EXPECT_EQ(columns[3].defaultValue, QStringLiteral("0"));
}

}  // namespace
