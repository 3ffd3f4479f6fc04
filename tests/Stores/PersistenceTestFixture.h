#pragma once

// Shared pieces of the SQLitePersistence operation tests: a store opened on a
// real file in a temporary folder with an in-memory secret store, items built
// in a few lines, raw SQL against the same file, a recorder of notifications
// and a way to wait for a task that reports its error instead of losing it.

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Platform/Database/Connection.h"
#include "Platform/NotificationCenter.h"
#include "Security/LocalBlobStore.h"
#include "Stores/SQLitePersistence.h"
#include "support/AwaitTask.h"
#include "support/LegacySchemas.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace corvantile::test {

// The ids of `items`, in their order.
inline QStringList idsOf(const std::vector<ClipboardItem>& items) {
    QStringList ids;
    for (const ClipboardItem& item : items) ids << item.id;
    return ids;
}

// Every notification posted under one name while it lives.
class NotificationRecorder {
public:
    explicit NotificationRecorder(const QString& name)
        : m_token(NotificationCenter::defaultCenter().addObserver(
              name, [this](const Notification& n) { m_received.push_back(n); })) {}
    ~NotificationRecorder() { NotificationCenter::defaultCenter().removeObserver(m_token); }
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    int count() const { return int(m_received.size()); }
    const std::vector<Notification>& received() const { return m_received; }

private:
    std::vector<Notification> m_received;
    NotificationCenter::ObserverToken m_token;
};

class PersistenceTest : public ::testing::Test {
protected:
    static inline const QString user = QStringLiteral("user-1");
    static inline const QString otherUser = QStringLiteral("user-2");
    static inline const QString group = QStringLiteral("group-a");
    static inline const QString otherGroup = QStringLiteral("group-b");

    void SetUp() override {
        store = std::make_unique<SQLitePersistence>(env.databasePath, env.blobsRoot);
    }

    static ClipboardItem textItem(const QString& id, const QString& text, qint64 createdAt,
                                  const QString& groupId = group, const QString& userId = user) {
        ClipboardItem item;
        item.id = id;
        item.userId = userId;
        item.contentType = ContentType::text;
        item.textContent = text;
        item.groupId = groupId;
        item.createdAt = createdAt;
        item.lastModifiedAt = createdAt;
        item.duplicateKey = QStringLiteral("text:") + id;
        item.dirty = 1;
        return item;
    }

    static ClipboardItem imageItem(const QString& id, qint64 createdAt,
                                   const QString& groupId = group, const QString& userId = user) {
        ClipboardItem item;
        item.id = id;
        item.userId = userId;
        item.contentType = ContentType::image;
        item.imageData = LegacySchemas::samplePng();
        item.thumbnailData = QByteArray("thumbnail of ") + id.toUtf8();
        item.rtfData = QByteArray("{\\rtf1 ") + id.toUtf8() + "}";
        item.groupId = groupId;
        item.createdAt = createdAt;
        item.lastModifiedAt = createdAt;
        item.duplicateKey = QStringLiteral("image:") + id;
        item.dirty = 1;
        return item;
    }

    // A read-write connection beside the store's own, for arranging and
    // inspecting rows as they are stored.
    db::Connection& raw() {
        if (!m_raw) m_raw = std::make_unique<db::Connection>(env.databasePath, false);
        return *m_raw;
    }

    db::Row rowOf(const QString& table, const QString& id, const QString& userId = user) {
        const auto row = raw().queryOne(
            QStringLiteral("SELECT * FROM %1 WHERE id = ? AND user_id = ?").arg(table),
            {id, userId});
        if (!row) ADD_FAILURE() << "no row " << id.toStdString();
        return row.value_or(db::Row());
    }

    QString blobPath(const QString& id, const QString& userId = user) const {
        return LocalBlobStore(env.blobsRoot).url(userId, id).value_or(QString());
    }

    StoreTestEnvironment env;
    std::unique_ptr<SQLitePersistence> store;

private:
    std::unique_ptr<db::Connection> m_raw;
};

}  // namespace corvantile::test
