/*
 * Builds sample clipboard items and server answers for item sync tests, and runs an
 * ItemSyncCoordinator over a real SQLite store and the shared fake server. The item helpers make
 * dirty rows owned by the fixture's user in group "g". insertTexts also writes them to the store,
 * and page and itemRecord shape the JSON a pull gets back. The last three members are built in
 * declaration order: the environment's paths open the store, and the coordinator then takes the
 * store, client and clock.
 */
#pragma once

#include "Account/Sync/ItemSyncCoordinator.h"
#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Stores/SQLitePersistence.h"

#include "support/LegacySchemas.h"
#include "support/SyncServerFixture.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace corvantile::test {

// The coordinator over a real SQLite file and the fake server.
class ItemSyncTest : public ::testing::Test, public SyncServerFixture {
protected:
    // The item is created and changed at the same `modifiedAt`. Its duplicate key is "text:" plus
    // the id, so items with different ids get different keys.
    ClipboardItem textItem(const QString& id, const QString& text, qint64 modifiedAt = 1000) const {
        ClipboardItem item;
        item.id = id;
        item.userId = userId;
        item.contentType = ContentType::text;
        item.textContent = text;
        item.groupId = QStringLiteral("g");
        item.createdAt = item.lastModifiedAt = modifiedAt;
        item.duplicateKey = QStringLiteral("text:") + id;
        item.dirty = 1;
        return item;
    }
    ClipboardItem imageItem(const QString& id, qint64 modifiedAt = 1000) const {
        // Starts from a text item so owner, group, times and dirty flag match. It then swaps in
        // image content: the text is cleared, the sample PNG and a "thumb-<id>" thumbnail are
        // attached, and the blob is marked "local".
        ClipboardItem item = textItem(id, QString(), modifiedAt);
        item.contentType = ContentType::image;
        item.textContent.reset();
        item.imageData = LegacySchemas::samplePng();
        item.thumbnailData = QByteArray("thumb-") + id.toUtf8();
        item.duplicateKey = QStringLiteral("image:") + id;
        item.blobStatus = QStringLiteral("local");
        return item;
    }
    // Reads this user's stored item back; `.value()` expects the row to be there.
    ClipboardItem row(const QString& id) { return store.fetchItem(id, userId).value(); }
    // Stores `count` dirty texts "<prefix>000", "<prefix>001", … changed in
    // that order from `firstModifiedAt` on, and answers them.
    std::vector<ClipboardItem> insertTexts(int count, const QString& prefix,
                                           qint64 firstModifiedAt = 1000) {
        std::vector<ClipboardItem> items;
        // Ids are zero-padded to three digits. With prefix "p", count 3 and the default start,
        // this gives "p000", "p001" and "p002", changed at 1000, 1001 and 1002.
        for (int i = 0; i < count; ++i)
            items.push_back(textItem(prefix + QStringLiteral("%1").arg(i, 3, 10, QChar('0')),
                                     "text", firstModifiedAt + i));
        store.insertItems(items);
        return items;
    }
    // A group of this user, made at 10 and changed at `modifiedAt`, waiting
    // to be pushed (not yet stored).
    ClipboardGroup dirtyGroup(const QString& id, qint64 modifiedAt) const {
        ClipboardGroup group;
        group.id = id;
        group.userId = userId;
        group.name = id;
        group.createdAt = 10;
        group.lastModifiedAt = modifiedAt;
        group.dirty = 1;
        return group;
    }

    // {"resource":"items", "items":[…], "next_cursor", "has_more"} as data.
    static FakeServer::Answer page(const QJsonArray& items, qint64 nextCursor, bool hasMore,
                                   const QString& resource = QStringLiteral("items")) {
        // The resource name is both the "resource" value and the key of the list, so the answer
        // comes back with envelope code 0 and message "ok".
        return FakeServer::Answer::envelope(0, "ok",
                                            QJsonObject{{"resource", resource},
                                                        {resource, items},
                                                        {"next_cursor", nextCursor},
                                                        {"has_more", hasMore}});
    }
    QJsonObject itemRecord(const QString& id, const QString& text, qint64 version) const {
        // A server-side text record in group "g" with a fixed change time of 5000; only id, text
        // and version vary.
        return QJsonObject{{"item_id", id},        {"user_id", userId},
                           {"group_id", "g"},      {"content_type", "text"},
                           {"text_content", text}, {"visibility_type", 0},
                           {"sort_order", 1},      {"last_modified_at", 5000},
                           {"is_deleted", false},  {"version", version}};
    }

    StoreTestEnvironment env;
    SQLitePersistence store{env.databasePath, env.blobsRoot};
    ItemSyncCoordinator coordinator{store, *client, clock};
};

}  // namespace corvantile::test
