#pragma once

// What the store benchmarks share: one scratch folder for the whole run, a
// data key held in memory, so no keyring is needed, and the items they store.

#include "Models/ClipboardGroup.h"
#include "Models/ClipboardItem.h"
#include "Platform/AppDataFolder.h"
#include "Platform/SecretStore.h"
#include "Security/EncryptionKeyStore.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>

namespace corvantile::bench {

inline QTemporaryDir& workDir() {
    static QTemporaryDir dir;
    return dir;
}

inline void installTestKey() {
    static bool done = false;
    if (done) return;
    SecretStore::setShared(std::make_shared<InMemorySecretStore>());
    AppDataFolder::setOverride(QDir(workDir().path()).filePath(QStringLiteral("data")));
    EncryptionKeyStore::setShared(std::make_shared<EncryptionKeyStore>(
        nullptr, EncryptionKeyStore::defaultService(), EncryptionKeyStore::defaultAccount()));
    done = true;
}

inline const QString& benchUser() {
    static const QString user = QStringLiteral("bench-user");
    return user;
}

// A stored item as the panel shows it: texts, and every tenth an image with
// its thumbnail (its full image elsewhere).
inline ClipboardItem historyItem(const QString& id, int i, qint64 createdAt) {
    ClipboardItem item;
    item.id = id;
    item.userId = benchUser();
    item.groupId = ClipboardGroup::systemTemporaryId();
    item.createdAt = createdAt;
    item.lastModifiedAt = createdAt;
    if (i % 10 == 0) {
        item.contentType = ContentType::image;
        item.thumbnailData = QByteArray(6 * 1024, char('a' + i % 26));
        item.duplicateKey = QStringLiteral("image:%1").arg(id);
    } else {
        item.contentType = ContentType::text;
        item.textContent =
            QStringLiteral("第 %1 条 copied text with some words ").arg(i).repeated(4);
        item.duplicateKey = QStringLiteral("text:%1").arg(id);
    }
    return item;
}

}  // namespace corvantile::bench
