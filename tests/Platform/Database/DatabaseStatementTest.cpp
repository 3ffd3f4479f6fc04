/*
 * Exercises Statement, Row, SqlValue and DatabaseError through a Connection on a file holding
 * table v, whose column x has no declared type. The tests round-trip every kind of value and show
 * that UTF-8 bytes marked as text behave as text. They pin when cached statements keep or drop
 * bindings, and that rows are read strictly by name and position. They also cover moving values
 * out of rows and converting values the way SQLite casts them. Misuse and constraint failures must
 * throw DatabaseError carrying codes and SQL, but no bound value.
 */
#include "Platform/Database/Connection.h"
#include "Platform/Database/DatabaseError.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <limits>

using namespace corvantile::db;
using corvantile::test::TempDir;

namespace {

class DatabaseStatementTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        c = std::make_unique<Connection>(dir.filePath(QStringLiteral("s.db")), false);
        // x has no declared type, so SQLite keeps each bound value's own storage class, and a read
        // returns the same kind that was bound.
        c->execute(QStringLiteral("CREATE TABLE v (id INTEGER PRIMARY KEY, x)"));
    }

    TempDir dir;
    std::unique_ptr<Connection> c;
};

// Each case empties v, inserts one value and reads it back both by name and by index. SqlValue
// equality compares the value's kind as well as its content.
TEST_F(DatabaseStatementTest, EveryKindOfValueComesBackAsItWasBound) {
    // The length is given explicitly so the zero bytes stay inside the array; a length taken from
    // the C string would stop at the first zero.
    QByteArray withZeros("a\0b\0", 4);
    const std::vector<std::pair<const char*, SqlValue>> cases = {
        {"null", SqlValue()},
        {"optional without value", SqlValue(std::optional<QString>())},
        {"largest integer", SqlValue(std::numeric_limits<qint64>::max())},
        {"smallest integer", SqlValue(std::numeric_limits<qint64>::min())},
        {"bool", SqlValue(true)},
        {"real", SqlValue(-2.5e-300)},
        {"text", SqlValue(QStringLiteral("剪贴板 😀 'quoted' \"x\""))},
        {"empty text", SqlValue(QString())},
        {"blob with zero bytes", SqlValue(withZeros)},
        {"empty blob", SqlValue(QByteArray())},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        c->execute(QStringLiteral("DELETE FROM v"));
        c->execute(QStringLiteral("INSERT INTO v (x) VALUES (?)"), {value});
        const Row row = *c->queryOne(QStringLiteral("SELECT x, typeof(x) AS t FROM v"));
        EXPECT_EQ(row.value(QStringLiteral("x")), value);
        EXPECT_EQ(row.value(0), value);
    }
    // An empty text or blob is a value, not NULL.
    c->execute(QStringLiteral("DELETE FROM v"));
    // This inserts one row with an empty QString and one with an empty QByteArray. Neither reads
    // as NULL, so the count is 0.
    c->execute(QStringLiteral("INSERT INTO v (x) VALUES (?), (?)"), {QString(), QByteArray()});
    EXPECT_EQ(c->queryValue(QStringLiteral("SELECT COUNT(*) FROM v WHERE x IS NULL"))->toInt64(),
              0);
}

// A text given as its UTF-8 bytes is bound as they are, and is the same
// TEXT as the string it encodes: stored, read and compared alike.
TEST_F(DatabaseStatementTest, ATextGivenAsItsUtf8BytesIsThatText) {
    // The empty string is included as a case: its UTF-8 form is empty, yet it must still be text.
    for (const QString& text : {QStringLiteral("剪贴板 😀 'quoted'"), QString()}) {
        SCOPED_TRACE(text.toStdString());
        // utf8Text marks the bytes as text. The result compares equal to the QString in both
        // directions, but not to a blob holding the same bytes.
        const SqlValue bytes = SqlValue::utf8Text(text.toUtf8());
        EXPECT_EQ(bytes.type(), SqlValue::Type::Text);
        EXPECT_EQ(bytes, SqlValue(text));
        EXPECT_EQ(SqlValue(text), bytes);
        EXPECT_NE(bytes, SqlValue(text.toUtf8())) << "a blob of the same bytes is no text";
        EXPECT_NE(bytes, SqlValue(text + u'!'));
        EXPECT_EQ(bytes.toText(), text);
        EXPECT_EQ(bytes.toBlob(), text.toUtf8());

        c->execute(QStringLiteral("DELETE FROM v"));
        c->execute(QStringLiteral("INSERT INTO v (x) VALUES (?)"), {bytes});
        const Row row = *c->queryOne(QStringLiteral("SELECT x, typeof(x) AS t FROM v"));
        EXPECT_EQ(row.text(QStringLiteral("t")), QStringLiteral("text"));
        EXPECT_EQ(row.text(QStringLiteral("x")), text);
    }
    // Text made by utf8Text converts by the same rules as QString text. The integer reading stops
    // at the '.', giving -3, while the real reading applies the exponent, giving -350.
    EXPECT_EQ(SqlValue::utf8Text("-3.5e2").toInt64(), -3);
    EXPECT_DOUBLE_EQ(SqlValue::utf8Text("-3.5e2").toDouble(), -350.0);
}

// A cached statement keeps what it binds until it is bound again, unless its
// bindings are cleared: then they read as NULL.
TEST_F(DatabaseStatementTest, ClearedBindingsReadAsNull) {
    // cached returns a reference owned by the connection, and ?1 and ?2 are numbered parameters.
    // Two fetchOne calls in a row each rerun the select with the same bindings, because a read
    // keeps them.
    Statement& select = c->cached(QStringLiteral("SELECT ?1 AS a, ?2 AS b"));
    select.bind({SqlValue::utf8Text("text"), QByteArray("bytes")});
    EXPECT_EQ(select.fetchOne()->text(QStringLiteral("a")), QStringLiteral("text"));
    EXPECT_EQ(select.fetchOne()->blob(QStringLiteral("b")), QByteArray("bytes"));
    // After clearBindings, every parameter is unbound, which SQLite reads as NULL.
    select.clearBindings();
    const Row row = *select.fetchOne();
    EXPECT_TRUE(row.value(0).isNull());
    EXPECT_TRUE(row.value(1).isNull());
}

// A cached write keeps nothing of what it wrote once it ran, also when it
// failed; a read keeps its bindings for the next run.
TEST_F(DatabaseStatementTest, AWriteLetsGoOfWhatItBoundOnceItRan) {
    // The first execute stores row 1 and then drops its bindings. The next execute therefore
    // inserts NULL for id too, which the INTEGER PRIMARY KEY turns into the next rowid, here 2.
    Statement& insert = c->cached(QStringLiteral("INSERT INTO v (id, x) VALUES (?, ?)"));
    insert.bind({qint64(1), SqlValue::utf8Text("a long text")}).execute();
    insert.execute();  // nothing bound any more: a new row of NULLs
    const std::vector<Row> rows = c->query(QStringLiteral("SELECT id, x FROM v ORDER BY id"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text(QStringLiteral("x")), QStringLiteral("a long text"));
    EXPECT_TRUE(rows[1].value(1).isNull());

    // Reusing id 1 breaks the key and throws, yet the bindings are still dropped. The following
    // execute therefore inserts another all-NULL row instead of failing again, and the last row's
    // x is NULL.
    EXPECT_THROW(insert.bind({qint64(1), QByteArray("bytes")}).execute(), DatabaseError);
    insert.execute();
    EXPECT_TRUE(c->queryOne(QStringLiteral("SELECT x FROM v ORDER BY id DESC"))->value(0).isNull());
}

// Column names are those of the result, so the alias replaces x. Lookups are exact, so a trailing
// space or an empty name throws, as does an index outside 0..1 or any lookup on a default-built
// Row. The optional readers return nullopt for NULL, but still throw on an unknown name.
TEST_F(DatabaseStatementTest, RowsAreReadStrictlyByNameAndPosition) {
    c->execute(QStringLiteral("INSERT INTO v (id, x) VALUES (7, NULL)"));
    const Row row = *c->queryOne(QStringLiteral("SELECT id, x AS maybe FROM v"));
    EXPECT_EQ(row.columnNames(), (QStringList{QStringLiteral("id"), QStringLiteral("maybe")}));
    EXPECT_EQ(row.integer(QStringLiteral("id")), 7);
    EXPECT_EQ(row.optionalText(QStringLiteral("maybe")), std::nullopt);
    EXPECT_EQ(row.optionalInteger(QStringLiteral("maybe")), std::nullopt);
    EXPECT_EQ(row.optionalBlob(QStringLiteral("maybe")), std::nullopt);
    EXPECT_TRUE(row.hasColumn(QStringLiteral("maybe")));
    EXPECT_FALSE(row.hasColumn(QStringLiteral("x")));

    for (const QString& missing : {QStringLiteral("x"), QStringLiteral("ID "), QString()}) {
        EXPECT_THROW(row.value(missing), DatabaseError) << missing.toStdString();
        EXPECT_THROW(row.integer(missing), DatabaseError);
        EXPECT_THROW(row.optionalText(missing), DatabaseError);
    }
    EXPECT_THROW(row.value(2), DatabaseError);
    EXPECT_THROW(row.value(-1), DatabaseError);
    EXPECT_THROW(Row().value(QStringLiteral("id")), DatabaseError);
}

// A take moves the value out and leaves NULL in its place, so a second take of b finds nothing.
// Taking text from the integer column returns a converted copy and leaves the integer where it
// was.
TEST_F(DatabaseStatementTest, TakingAValueMovesItOutOfTheRow) {
    c->execute(QStringLiteral("INSERT INTO v (id, x) VALUES (1, 'text')"));
    Row row =
        *c->queryOne(QStringLiteral("SELECT x, CAST(x AS BLOB) AS b, id, NULL AS empty FROM v"));
    EXPECT_EQ(row.takeText(QStringLiteral("x")), QStringLiteral("text"));
    EXPECT_TRUE(row.value(QStringLiteral("x")).isNull());
    EXPECT_EQ(row.takeBlob(QStringLiteral("b")), QByteArray("text"));
    EXPECT_EQ(row.takeOptionalBlob(QStringLiteral("b")), std::nullopt);  // taken already
    EXPECT_EQ(row.takeText(QStringLiteral("id")), QStringLiteral("1"));  // converted
    EXPECT_EQ(row.integer(QStringLiteral("id")), 1);  // a conversion takes nothing
    EXPECT_EQ(row.takeOptionalText(QStringLiteral("empty")), std::nullopt);
    EXPECT_THROW(row.takeText(QStringLiteral("missing")), DatabaseError);
}

// Each case lists a value with its expected integer, real and text readings. The integer reading
// of text skips leading spaces and takes the leading digits, so ' 12abc' gives 12. A real is cut
// toward zero, so 2.75 gives 2. Text that is no number, such as 'nan', gives 0, and overflow caps
// at the largest qint64. A blob holding '7' reads as 7.
TEST_F(DatabaseStatementTest, ValuesConvertAsSqliteConvertsThem) {
    struct Case {
        SqlValue value;
        qint64 integer;
        double real;
        QString text;
    };
    const std::vector<Case> cases = {
        {SqlValue(), 0, 0.0, QString()},
        {SqlValue(42), 42, 42.0, QStringLiteral("42")},
        {SqlValue(2.75), 2, 2.75, QStringLiteral("2.75")},
        {SqlValue(QStringLiteral(" 12abc")), 12, 12.0, QStringLiteral(" 12abc")},
        {SqlValue(QStringLiteral("-3.5e2")), -3, -350.0, QStringLiteral("-3.5e2")},
        {SqlValue(QStringLiteral("nan")), 0, 0.0, QStringLiteral("nan")},
        {SqlValue(QStringLiteral("99999999999999999999")), std::numeric_limits<qint64>::max(), 1e20,
         QStringLiteral("99999999999999999999")},
        {SqlValue(QByteArray("7")), 7, 7.0, QStringLiteral("7")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text.toStdString());
        EXPECT_EQ(k.value.toInt64(), k.integer);
        EXPECT_DOUBLE_EQ(k.value.toDouble(), k.real);
        EXPECT_EQ(k.value.toText(), k.text);
        // SQLite agrees on the numeric readings.
        const Row row = *c->queryOne(
            QStringLiteral("SELECT CAST(?1 AS INTEGER) AS i, CAST(?1 AS REAL) AS r"), {k.value});
        // NULL is skipped because CAST of NULL stays NULL rather than becoming 0, so there is no
        // numeric reading for SQLite to agree with.
        if (!k.value.isNull()) {
            EXPECT_EQ(row.integer(QStringLiteral("i")), k.integer);
            EXPECT_DOUBLE_EQ(row.real(QStringLiteral("r")), k.real);
        }
    }
}

// Each of these calls is rejected instead of run: a placeholder with no value, more values than
// placeholders, a second statement after the first, text with no statement, and a syntax error.
// Trailing comments and empty statements after the single statement are accepted. The final count
// shows the DELETE never ran.
TEST_F(DatabaseStatementTest, MisuseIsReportedInsteadOfGuessed) {
    EXPECT_THROW(c->execute(QStringLiteral("INSERT INTO v (x) VALUES (?)")), DatabaseError);
    EXPECT_THROW(c->execute(QStringLiteral("INSERT INTO v (x) VALUES (?)"), {1, 2}), DatabaseError);
    EXPECT_THROW(c->prepare(QStringLiteral("SELECT 1; DELETE FROM v")), DatabaseError);
    EXPECT_THROW(c->prepare(QStringLiteral("  -- nothing")), DatabaseError);
    EXPECT_THROW(c->prepare(QStringLiteral("SELEC 1")), DatabaseError);
    EXPECT_NO_THROW(c->prepare(QStringLiteral("SELECT 1; -- trailing comment\n ;")));
    EXPECT_EQ(c->queryValue(QStringLiteral("SELECT COUNT(*) FROM v"))->toInt64(), 0);
}

// The second insert repeats id 1. The error carries the primary result code, the extended
// primary-key code, a description holding SQLite's message, and the SQL with its placeholder.
// Neither the description nor what() contains the bound text.
TEST_F(DatabaseStatementTest, ErrorsCarryCodesButNoBoundValue) {
    const QString secret = QStringLiteral("secret clipboard text");
    c->execute(QStringLiteral("INSERT INTO v (id, x) VALUES (1, ?)"), {secret});
    try {
        c->execute(QStringLiteral("INSERT INTO v (id, x) VALUES (1, ?)"), {secret});
        FAIL() << "duplicate key accepted";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.resultCode(), SQLITE_CONSTRAINT);
        EXPECT_EQ(e.extendedResultCode(), SQLITE_CONSTRAINT_PRIMARYKEY);
        EXPECT_EQ(e.description(),
                  QStringLiteral("SQLite error 19: UNIQUE constraint failed: v.id"));
        EXPECT_EQ(e.sql(), QStringLiteral("INSERT INTO v (id, x) VALUES (1, ?)"));
        EXPECT_FALSE(e.description().contains(secret));
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(secret));
    }
}

// cached returns the same object for the same SQL text. After ALTER TABLE adds a column, the
// cached SELECT * returns that column with its default on its next run. The third row's x holds 2,
// the last value bound in the loop.
TEST_F(DatabaseStatementTest, CachedStatementsAreReusedAndFollowSchemaChanges) {
    Statement& insert = c->cached(QStringLiteral("INSERT INTO v (x) VALUES (?)"));
    EXPECT_EQ(&insert, &c->cached(QStringLiteral("INSERT INTO v (x) VALUES (?)")));
    for (int i = 0; i < 3; ++i) insert.bind({i}).execute();

    Statement& all = c->cached(QStringLiteral("SELECT * FROM v ORDER BY id"));
    EXPECT_EQ(all.fetchAll().size(), 3u);
    c->execute(QStringLiteral("ALTER TABLE v ADD COLUMN added TEXT DEFAULT 'd'"));
    const auto rows = c->cached(QStringLiteral("SELECT * FROM v ORDER BY id")).fetchAll();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].text(QStringLiteral("added")), QStringLiteral("d"));
    EXPECT_EQ(rows[2].integer(QStringLiteral("x")), 2);
}

// step advances one row at a time, returns false past the end, and column reads the current row.
// After parameter 1 is rebound to b, a rerun returns c. Binding a parameter index beyond the
// statement's single placeholder throws.
TEST_F(DatabaseStatementTest, AStatementStepsOneRowAtATime) {
    c->execute(QStringLiteral("INSERT INTO v (x) VALUES ('a'), ('b'), ('c')"));
    Statement s = c->prepare(QStringLiteral("SELECT x FROM v WHERE x > ? ORDER BY x"));
    s.bind({QStringLiteral("a")});
    QStringList seen;
    while (s.step()) seen.push_back(s.column(0).toText());
    EXPECT_EQ(seen, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
    s.bind(1, SqlValue(QStringLiteral("b")));
    ASSERT_TRUE(s.fetchOne().has_value());
    EXPECT_EQ(s.fetchOne()->text(QStringLiteral("x")), QStringLiteral("c"));
    EXPECT_THROW(s.bind(2, SqlValue(1)), DatabaseError);
}

}  // namespace
