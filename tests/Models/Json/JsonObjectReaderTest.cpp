/*
 * Tests JsonObjectReader, which parses bytes into exactly one JSON object and reads typed fields
 * strictly, and JsonObjectWriter, which builds objects and compact text. A required field that is
 * missing, null or of the wrong type throws JsonDecodingError; the optional readers give nullopt
 * for absent or null but still throw on a wrong type. Nested readers carry their place, so an
 * error reports a dotted path with array indices. Meta is a small nested record whose fromJson and
 * toJson plug into the array and record templates of both classes. Most checks are tables run
 * under SCOPED_TRACE so the failing row is named.
 */
#include "Models/Json/JsonDecodingError.h"
#include "Models/Json/JsonObjectReader.h"
#include "Models/Json/JsonObjectWriter.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using corvantile::JsonDecodingError;
using corvantile::JsonObjectReader;
using corvantile::JsonObjectWriter;

namespace {

JsonObjectReader parse(const char* json) {
    return JsonObjectReader::parse(QByteArray(json));
}

// A nested record for the array and record rules.
struct Meta {
    qint64 size = 0;
    QString etag;

    // Any throw here propagates out of array<Meta> or optionalRecord<Meta>, which is how one bad
    // element fails the whole read.
    static Meta fromJson(const QJsonValue& value) {
        const JsonObjectReader reader(value);
        return {reader.int64("size"), reader.string("etag")};
    }
    QJsonObject toJson() const {
        return JsonObjectWriter().int64("size", size).string("etag", etag).object();
    }
};

// 2^53 + 1 read back exactly shows integers are not routed through a double; 2.0 is whole and
// accepted as 2, while 1.5, values past the qint64 range, 1e300, strings, booleans, null and an
// absent key all throw.
TEST(JsonObjectReaderTest, IntegersAreExactAndWholeOrTheyFail) {
    struct Case {
        const char* json;
        // nullopt means the row expects int64 to throw.
        std::optional<qint64> expected;  // none: the read fails
    };
    const Case cases[] = {
        {R"({"n":9007199254740993})", 9007199254740993LL},  // 2^53 + 1, lost by a double
        {R"({"n":9223372036854775807})", 9223372036854775807LL},
        {R"({"n":-9223372036854775808})", std::numeric_limits<qint64>::min()},
        {R"({"n":-42})", -42},
        {R"({"n":2.0})", 2},
        {R"({"n":1.5})", std::nullopt},
        {R"({"n":9223372036854775808})", std::nullopt},  // one past the range
        {R"({"n":1e300})", std::nullopt},
        {R"({"n":"7"})", std::nullopt},
        {R"({"n":true})", std::nullopt},
        {R"({"n":null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.expected) {
            EXPECT_EQ(parse(c.json).int64("n"), *c.expected);
        } else {
            EXPECT_THROW(parse(c.json).int64("n"), JsonDecodingError);
        }
    }
}

TEST(JsonObjectReaderTest, BooleansAreOnlyTrueAndFalse) {
    EXPECT_TRUE(parse(R"({"b":true})").boolean("b"));
    EXPECT_FALSE(parse(R"({"b":false})").boolean("b"));
    // Numbers, the string "true" and null are all rejected; only JSON true and false read.
    for (const char* json : {R"({"b":1})", R"({"b":0})", R"({"b":"true"})", R"({"b":null})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(parse(json).boolean("b"), JsonDecodingError);
    }
}

TEST(JsonObjectReaderTest, OptionalKeysAbsentOrNullGiveNoneButAWrongTypeFails) {
    // The "extra" key with nested data is never read and does not affect the other reads.
    const JsonObjectReader reader =
        parse(R"({"s":null,"n":5,"bad":5,"o":null,"extra":{"ignored":[1,2]}})");
    EXPECT_EQ(reader.optionalString("s"), std::nullopt);
    EXPECT_EQ(reader.optionalString("missing"), std::nullopt);
    EXPECT_EQ(reader.optionalInt64("n"), 5);
    EXPECT_EQ(reader.optionalBoolean("missing"), std::nullopt);
    EXPECT_FALSE(reader.optionalObject("o").has_value());
    EXPECT_THROW(reader.optionalString("bad"), JsonDecodingError);
    // For a required read, null is treated like an absent key and throws.
    EXPECT_THROW(reader.string("s"), JsonDecodingError);  // required: null is missing
}

TEST(JsonObjectReaderTest, OneBadNestedValueFailsTheWholeReadAndNamesItsPlace) {
    const JsonObjectReader good =
        parse(R"({"metas":[{"size":1,"etag":"a"},{"size":2,"etag":"b"}]})");
    const QList<Meta> metas = good.array<Meta>("metas");
    ASSERT_EQ(metas.size(), 2);
    EXPECT_EQ(metas[1].etag, "b");

    try {
        // object("data") returns a reader that remembers its place, so the missing etag in the
        // second element is reported as data.metas[1].etag.
        parse(R"({"data":{"metas":[{"size":1,"etag":"a"},{"size":2}]}})")
            .object("data")
            .array<Meta>("metas");
        FAIL() << "expected a failure";
    } catch (const JsonDecodingError& error) {
        EXPECT_EQ(error.path(), "data.metas[1].etag");
        // The message must not quote the values it saw, such as the first element's "a".
        EXPECT_FALSE(QString::fromUtf8(error.what()).contains("\"a\""));  // no values in the text
    }
    // An optional array that is null gives nullopt; an object where an array is expected, or a
    // string where a record is expected, throws even through the optional reader.
    EXPECT_EQ(parse(R"({"metas":null})").optionalArray<Meta>("metas"), std::nullopt);
    EXPECT_THROW(parse(R"({"metas":{}})").array<Meta>("metas"), JsonDecodingError);
    EXPECT_THROW(parse(R"({"meta":"x"})").optionalRecord<Meta>("meta"), JsonDecodingError);
}

TEST(JsonObjectReaderTest, ParseAcceptsOnlyOneObject) {
    // Rejected: empty input, a top-level array or number, a truncated object, non-JSON text, and
    // trailing text after a complete object.
    for (const char* text : {"", "[]", "7", "{\"a\":1", "<html></html>", "{\"a\":1} x"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(JsonObjectReader::parse(QByteArray(text)), JsonDecodingError);
    }
}

// Optional values given as nullopt are left out entirely rather than written as null, an empty
// array is still written as [], and the 64-bit integer survives both writing and reading back.
TEST(JsonObjectWriterTest, LeavesOutAbsentOptionalsAndKeepsIntegersExact) {
    const QJsonObject object = JsonObjectWriter()
                                   .string("s", "x")
                                   .int64("big", 9007199254740993LL)
                                   .boolean("b", false)
                                   .optionalString("none", std::nullopt)
                                   .optionalInt64("n", 3)
                                   .optionalRecord<Meta>("meta", std::nullopt)
                                   .array<Meta>("list", {})
                                   .object();
    const QByteArray text = JsonObjectWriter::compact(object);
    EXPECT_FALSE(text.contains("null"));
    EXPECT_FALSE(text.contains("none"));
    EXPECT_FALSE(text.contains("meta"));
    EXPECT_TRUE(text.contains("\"big\":9007199254740993"));
    EXPECT_TRUE(text.contains("\"list\":[]"));
    // Compact output has no spaces anywhere.
    EXPECT_FALSE(text.contains(' '));
    EXPECT_EQ(JsonObjectReader::parse(text).int64("big"), 9007199254740993LL);
}

}  // namespace
