/*
 * Checks the store that remembers recently used sign-in addresses in UserDefaults. Each test
 * builds a store over a defaults file in a fresh temporary directory, records or removes
 * addresses, and compares the live list with what a second store over the same defaults reads
 * back. Together the tests pin down four behaviours: recording trims, lower-cases and moves an
 * address to the front, with a limit; removal matches exactly; loading accepts only one stored
 * shape; and a store's own key and limit replace the defaults.
 */
#include "Account/Auth/RecentLoginsStore.h"
#include "Platform/UserDefaults.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

using namespace corvantile;
using corvantile::test::TempDir;

namespace {

// The key a store built with defaults alone writes under; tests seed and inspect the defaults at
// this key directly.
const QString kRecentLoginsKey = RecentLoginsStore::defaultStorageKey;

class RecentLoginsStoreTest : public ::testing::Test {
protected:
    // The list as the next launch reads it.
    QStringList reloaded() { return RecentLoginsStore(defaults).recentEmails(); }

    // Declared before defaults so that the directory exists when UserDefaults is built on a file
    // inside it, since members are built in declaration order.
    TempDir dir;
    UserDefaults defaults{dir.filePath("defaults.ini")};
};

TEST_F(RecentLoginsStoreTest, RecordingPutsTheAddressFirstOnceAndKeepsTheTenNewest) {
    RecentLoginsStore store(defaults);
    EXPECT_TRUE(store.recentEmails().isEmpty());
    QSignalSpy published(&store, &RecentLoginsStore::recentEmailsChanged);

    store.record(" Alice@Example.COM ");
    store.record("bob@example.com");
    store.record("alice@example.com");  // the same address in another letter case
    EXPECT_EQ(store.recentEmails(), (QStringList{"alice@example.com", "bob@example.com"}));
    // Three records give three signals: the third only moves the existing entry to the front, and
    // it still publishes.
    EXPECT_EQ(published.count(), 3);

    // Eleven more addresses pass the default limit of ten: alice, bob and user0 drop off, and
    // user10 ends up first.
    for (int i = 0; i < 11; ++i) store.record(QStringLiteral("user%1@example.com").arg(i));
    QStringList newest;
    for (int i = 10; i >= 1; --i) newest << QStringLiteral("user%1@example.com").arg(i);
    EXPECT_EQ(store.recentEmails(), newest);
    // Stored whole after each change; a list of one survives too.
    EXPECT_EQ(reloaded(), newest);
}

TEST_F(RecentLoginsStoreTest, BlankAddressesAreNotRecorded) {
    RecentLoginsStore store(defaults);
    QSignalSpy published(&store, &RecentLoginsStore::recentEmailsChanged);
    store.record(" \n\t ");
    store.record("");
    EXPECT_TRUE(store.recentEmails().isEmpty());
    EXPECT_EQ(published.count(), 0);
    // Nothing was written at all: the key is absent rather than holding an empty list.
    EXPECT_FALSE(defaults.contains(kRecentLoginsKey));
}

TEST_F(RecentLoginsStoreTest, RemovalMatchesLetterCaseExactly) {
    RecentLoginsStore store(defaults);
    store.record("a@example.com");
    store.record("b@example.com");

    // The letter case differs, so nothing is removed, and the newest-first order from recording
    // stands.
    store.remove("A@example.com");
    EXPECT_EQ(store.recentEmails(), (QStringList{"b@example.com", "a@example.com"}));
    store.remove(" a@example.com");  // not trimmed either
    EXPECT_EQ(store.recentEmails().size(), 2);
    store.remove("a@example.com");
    EXPECT_EQ(store.recentEmails(), QStringList{"b@example.com"});
    EXPECT_EQ(reloaded(), QStringList{"b@example.com"});
}

// Loading keeps a JSON array of strings exactly as stored, with no trimming and no limit of ten
// applied. Any other stored value, including an array with one non-string, loads as an empty list
// rather than a partial one.
TEST_F(RecentLoginsStoreTest, OnlyAStoredListOfTextsIsRead) {
    struct Case {
        const char* label;
        QVariant stored;
        QStringList expected;
    };
    // Wraps the array's compact JSON bytes in a QVariant so that the case can store them as the
    // raw value.
    const auto json = [](const QJsonArray& array) {
        return QVariant(QJsonDocument(array).toJson(QJsonDocument::Compact));
    };
    const Case cases[] = {
        {"texts, as stored, unlimited and untrimmed",
         json(QJsonArray{" X@example.com", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}),
         {" X@example.com", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
        {"a number among them", json(QJsonArray{"a@example.com", 1}), {}},
        {"an object", QVariant(QByteArray("{\"a\":1}")), {}},
        {"broken JSON", QVariant(QByteArray("[\"a\"")), {}},
        {"a plain text", QVariant(QStringLiteral("a@example.com")), {}},
        {"nothing", QVariant(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case clears the key first, so the invalid-variant case leaves it absent instead of
        // inheriting the previous value.
        defaults.remove(kRecentLoginsKey);
        if (c.stored.isValid()) defaults.setValue(kRecentLoginsKey, c.stored);
        EXPECT_EQ(reloaded(), c.expected);
    }
}

TEST_F(RecentLoginsStoreTest, StorageKeyAndLimitAreTheStoresOwn) {
    // Key "other.key" with limit 2: the third record drops the oldest entry, "a".
    RecentLoginsStore store(defaults, "other.key", 2);
    store.record("a@example.com");
    store.record("b@example.com");
    store.record("c@example.com");
    EXPECT_EQ(store.recentEmails(), (QStringList{"c@example.com", "b@example.com"}));
    EXPECT_FALSE(defaults.contains(kRecentLoginsKey));
    // A second store with the same key and limit reads back the same two entries.
    EXPECT_EQ(RecentLoginsStore(defaults, "other.key", 2).recentEmails(), store.recentEmails());
}

}  // namespace
