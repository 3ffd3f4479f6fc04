/*
 * Checks the Query builder in two ways: the SQL text and parameter list it builds, and then the
 * rows that fetchAll, fetchOne, count and deleteAll touch through a Connection on a file in a
 * temporary directory. The run fixture seeds ten items, so each expected id list can be traced by
 * hand. Each variant is built from Query(u1) rather than chained onto the const base, so the base
 * keeps only its filter.
 */
#include "Platform/Database/Connection.h"
#include "Platform/Database/Query.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace corvantile::db;
using corvantile::test::TempDir;

namespace {

// Each case pins the exact string. Every condition sits in its own parentheses and they are joined
// by AND. orderBy clauses are joined by commas in call order. The table name is double-quoted.
TEST(DatabaseQueryTest, BuildsTheSqlItRuns) {
    struct Case {
        const char* name;
        Query query;
        QString sql;
        Params params;
    };
    // The offset-only case shows that an offset alone forces LIMIT -1, since SQLite accepts OFFSET
    // only after a LIMIT and a negative limit means no limit. The odd-name case shows a quote
    // inside the table name being doubled.
    const std::vector<Case> cases = {
        {"plain", Query(QStringLiteral("items")), QStringLiteral("SELECT * FROM \"items\""), {}},
        {"full",
         Query(QStringLiteral("items"))
             .select({QStringLiteral("id"), QStringLiteral("body")})
             .where(QStringLiteral("user_id = ?"), {QStringLiteral("u")})
             .where(QStringLiteral("is_deleted = 0"))
             .orderBy(QStringLiteral("sort_order ASC"))
             .orderBy(QStringLiteral("created_at DESC"))
             .limit(100)
             .offset(200),
         QStringLiteral("SELECT id, body FROM \"items\" WHERE (user_id = ?) AND (is_deleted = 0) "
                        "ORDER BY sort_order ASC, created_at DESC LIMIT 100 OFFSET 200"),
         {QStringLiteral("u")}},
        {"offset without limit",
         Query(QStringLiteral("items")).offset(5),
         QStringLiteral("SELECT * FROM \"items\" LIMIT -1 OFFSET 5"),
         {}},
        {"odd table name",
         Query(QStringLiteral("a\"b")),
         QStringLiteral("SELECT * FROM \"a\"\"b\""),
         {}},
    };
    // SCOPED_TRACE tags any failure with the case name. Parameters are compared too: only a where
    // call given values adds to them, so "full" carries just "u".
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.query.selectSql(), k.sql);
        EXPECT_EQ(k.query.parameters(), k.params);
    }
}

class DatabaseQueryRunTest : public ::testing::Test {
protected:
    // Seeds ten rows. Ids 1 to 6 belong to u1 and 7 to 10 to u2. Odd ids have kind odd and even
    // ids have kind even. n is id * 10, so id 6 has the largest n among u1.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        c = std::make_unique<Connection>(dir.filePath(QStringLiteral("q.db")), false);
        c->execute(QStringLiteral(
            "CREATE TABLE items (id INTEGER PRIMARY KEY, user_id TEXT, kind TEXT, n INTEGER)"));
        for (int i = 1; i <= 10; ++i) {
            c->execute(
                QStringLiteral("INSERT INTO items (id, user_id, kind, n) VALUES (?, ?, ?, ?)"),
                {i, i <= 6 ? QStringLiteral("u1") : QStringLiteral("u2"),
                 i % 2 ? QStringLiteral("odd") : QStringLiteral("even"), i * 10});
        }
    }

    // Reduces rows to their id column, in the order the query returned them, so results compare as
    // plain lists.
    static QList<qint64> ids(const std::vector<Row>& rows) {
        QList<qint64> out;
        for (const Row& r : rows) out.push_back(r.integer(QStringLiteral("id")));
        return out;
    }

    TempDir dir;
    std::unique_ptr<Connection> c;
};

// u1 holds ids 1..6. Ordered by id DESC that is 6,5,4,3,2,1, so limit 2 offset 1 skips 6 and
// yields 5,4. Ordering by n DESC puts id 6 (n = 60) first.
TEST_F(DatabaseQueryRunTest, FetchesCountsAndDeletesTheMatchingRows) {
    const Query u1 =
        Query(QStringLiteral("items")).where(QStringLiteral("user_id = ?"), {QStringLiteral("u1")});
    EXPECT_EQ(ids(Query(u1).orderBy(QStringLiteral("id DESC")).limit(2).offset(1).fetchAll(*c)),
              (QList<qint64>{5, 4}));
    EXPECT_EQ(
        Query(u1).orderBy(QStringLiteral("n DESC")).fetchOne(*c)->integer(QStringLiteral("id")), 6);
    EXPECT_EQ(Query(u1).limit(3).count(*c), 6);  // count ignores the page

    // Conditions stay grouped: (kind = even OR n = 10) AND user_id = u1.
    const Query mixed =
        Query(u1).where(QStringLiteral("kind = ? OR n = ?"), {QStringLiteral("even"), 10});
    // Among u1 rows, the even ids 2, 4 and 6 match on kind, and id 1 matches through n = 10.
    // Ordered by id, that gives 1,2,4,6.
    EXPECT_EQ(ids(Query(mixed).orderBy(QStringLiteral("id")).fetchAll(*c)),
              (QList<qint64>{1, 2, 4, 6}));
    // deleteAll returns the number of rows removed, here the four matched, leaving 6 of the 10. Id
    // 2 is among those gone, so fetchOne for it yields an empty result.
    EXPECT_EQ(mixed.deleteAll(*c), 4);
    EXPECT_EQ(Query(QStringLiteral("items")).count(*c), 6);
    EXPECT_FALSE(Query(QStringLiteral("items")).where(QStringLiteral("id = ?"), {2}).fetchOne(*c));
}

// The value contains quotes that would widen the filter if pasted into the SQL. Bound as a
// parameter, it is compared as one literal user_id that no row has. Nothing is counted or deleted,
// and all ten rows remain.
TEST_F(DatabaseQueryRunTest, ValuesAreBoundNeverPasted) {
    const QString hostile = QStringLiteral("u1' OR '1'='1");
    const Query q = Query(QStringLiteral("items")).where(QStringLiteral("user_id = ?"), {hostile});
    EXPECT_EQ(q.count(*c), 0);
    EXPECT_EQ(q.deleteAll(*c), 0);
    EXPECT_EQ(Query(QStringLiteral("items")).count(*c), 10);
}

}  // namespace
