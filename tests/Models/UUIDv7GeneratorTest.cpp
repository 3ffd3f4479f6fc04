/*
 * Checks UUIDv7Generator's name-based version-5 ids against fixed expected values, including the
 * id ClipboardGroup uses for its system temporary group. It also checks time-ordered version-7
 * ids. These must match the canonical lowercase layout with version digit 7 and a variant digit
 * from 8 to b, carry the given millisecond time in their first 48 bits, sort as strings in time
 * order, and still differ when two share a millisecond.
 */
#include "Models/ClipboardGroup.h"
#include "Models/UUIDv7Generator.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace corvantile;

TEST(UUIDv7GeneratorTest, Version5OfTheTemporaryGroupMatchesTheFixedId) {
    const QUuid ns(QStringLiteral("6c0d5e2a-8d4f-4f7c-b1a5-8c3d2e1f0a99"));
    EXPECT_EQ(UUIDv7Generator::uuidv5(ns, QStringLiteral("system_temporary")),
              QStringLiteral("937e8e03-8e2d-5986-9902-0c5e5803224a"));
    // The fixed id must equal the value computed from the namespace and name, so the two stay in
    // agreement.
    EXPECT_EQ(ClipboardGroup::systemTemporaryId(),
              QStringLiteral("937e8e03-8e2d-5986-9902-0c5e5803224a"));
}

TEST(UUIDv7GeneratorTest, Version5MatchesTheRfcExampleForDnsNamespace) {
    // Python's uuid.uuid5(uuid.NAMESPACE_DNS, "python.org"), a widely published value.
    const QUuid dns(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    EXPECT_EQ(UUIDv7Generator::uuidv5(dns, QStringLiteral("python.org")),
              QStringLiteral("886313e1-3b8a-5372-9b90-0c9aee199e5d"));
}

TEST(UUIDv7GeneratorTest, Version7CarriesVersionVariantAndTime) {
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    for (int i = 0; i < 200; ++i) {
        const QString id = UUIDv7Generator::generate();
        ASSERT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
    }
    // 0x0123456789ab ms: the first 48 bits, big-endian.
    EXPECT_TRUE(
        UUIDv7Generator::generate(0x0123456789abULL).startsWith(QStringLiteral("01234567-89ab-7")));
}

TEST(UUIDv7GeneratorTest, IdsSortByTimeAndShareThePrefixWithinAMillisecond) {
    const quint64 t = 1'700'000'000'000ULL;
    QString previous = UUIDv7Generator::generate(t);
    // The steps cross byte boundaries (255 to 256, 65,536) and span a whole day, so carries reach
    // higher hex digits.
    for (quint64 step : {1ULL, 2ULL, 255ULL, 256ULL, 65'536ULL, 86'400'000ULL}) {
        const QString next = UUIDv7Generator::generate(t + step);
        EXPECT_LT(previous, next) << step;
        previous = next;
    }
    const QString a = UUIDv7Generator::generate(t);
    const QString b = UUIDv7Generator::generate(t);
    // The first 13 characters hold the 48-bit timestamp and its hyphen, so they match within one
    // millisecond while the rest differs.
    EXPECT_EQ(a.left(13), b.left(13));
    EXPECT_NE(a, b);
}
