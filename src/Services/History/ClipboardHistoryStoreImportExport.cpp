// What the folder import and export and the retention setting need of the
// history store: groups for the import's folders, the capacity check, the
// storing of imported items group by group, every group with its items for an
// export, and the number of items a shorter retention would delete.
#include "Services/History/ClipboardHistoryStore.h"

#include "Platform/WorkerTask.h"
#include "Services/History/ClipboardHistoryStoreGroupBuilding.h"

#include <QDateTime>

#include <utility>

namespace corvantile {

namespace {

// The custom groups share this many live items.
constexpr qint64 customGroupItemCapacity = 1000;

using DescribeError = QString (*)(const std::exception&);
using GroupBatch = std::pair<QString, std::vector<ClipboardItem>>;

// The items of each group, the groups in the order they first appear.
std::vector<GroupBatch> batchesByGroup(std::vector<ClipboardItem> items) {
    std::vector<GroupBatch> batches;
    QHash<QString, size_t> indexOfGroup;
    for (auto& item : items) {
        auto found = indexOfGroup.constFind(item.groupId);
        if (found == indexOfGroup.cend()) {
            found = indexOfGroup.insert(item.groupId, batches.size());
            batches.push_back({item.groupId, {}});
        }
        batches[*found].second.push_back(std::move(item));
    }
    return batches;
}

// Worker side. One write per group: a group's items are stored together or
// not at all, and a failed group does not hold back the others.
ClipboardHistoryStore::ImportResult storeImportBatches(ClipboardPersisting& persistence,
                                                       std::vector<ClipboardItem> items,
                                                       DescribeError describe) {
    ClipboardHistoryStore::ImportResult result;
    for (auto& [groupId, batch] : batchesByGroup(std::move(items))) {
        try {
            persistence.insertItems(batch);
            result.imported += qint64(batch.size());
        } catch (const std::exception& error) {
            result.skipped += qint64(batch.size());
            result.errors.append(QStringLiteral("分组 ") + groupId + QStringLiteral(": ") +
                                 describe(error));
        }
        // Each group's items go as soon as they are written.
        std::vector<ClipboardItem>().swap(batch);
    }
    return result;
}

// Writes one new group per name, each with a colour that the others (and the
// existing groups) do not have while free ones remain. Throws the first
// failed write; the groups written before it stay.
QHash<QString, QString> insertImportGroups(ClipboardPersisting& persistence,
                                           const QStringList& names, const QString& userId,
                                           QSet<QString> usedColors, qint64 sortOrder,
                                           qint64 createdAt) {
    QHash<QString, QString> idsByName;
    for (const auto& name : names) {
        const QString color = pickFreeGroupColor(usedColors);
        usedColors.insert(color);
        const ClipboardGroup group = buildNewGroup(userId, name, color, sortOrder, createdAt);
        persistence.insertGroup(group);
        idsByName.insert(name, group.id);
        ++sortOrder;
    }
    return idsByName;
}

// A count that cannot be read does not keep the user from importing: the
// check only spares the user an import that would overflow.
template <typename Count>
qint64 countOrZero(Count count) {
    try {
        return count();
    } catch (const std::exception&) {
        return 0;
    }
}

// An image kept in the item's image file is not part of a list read.
void attachFullImage(ClipboardPersisting& persistence, ClipboardItem& item, const QString& userId) {
    if (item.contentType != ContentType::image || (item.imageData && !item.imageData->isEmpty())) {
        return;
    }
    try {
        // Nothing read leaves the item without image data, as it was.
        item.imageData = persistence.fetchFullImageData(item.id, userId).imageData;
    } catch (const std::exception&) {
        // The export counts the item as failed.
    }
}

}  // namespace

std::optional<QHash<QString, QString>> ClipboardHistoryStore::createGroupsForImport(
    const QStringList& names) {
    if (names.isEmpty()) {
        return QHash<QString, QString>{};
    }
    // The temporary group counts too.
    qint64 count = 0;
    try {
        count = m_persistence->countGroups(m_userId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("createGroupsForImport count"), error);
        return std::nullopt;
    }
    if (count + qint64(names.size()) > maxGroupCount) {
        return std::nullopt;
    }
    // New tabs go after the existing ones, all created at one time.
    std::optional<QHash<QString, QString>> idsByName;
    try {
        idsByName = insertImportGroups(*m_persistence, names, m_userId, usedGroupColors(m_groups),
                                       qint64(m_groups.size()), nowMs());
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("createGroupsForImport insert"), error);
        return std::nullopt;
    }
    loadGroups();
    resetGroupPageCache();
    return idsByName;
}

std::optional<QString> ClipboardHistoryStore::validateImportCapacity(qint64 incomingTemporary,
                                                                     qint64 incomingCustom) {
    const QString& temporaryId = ClipboardGroup::systemTemporaryId();
    // First: when the temporary group overflows, the custom groups are
    // not counted.
    if (incomingTemporary > 0) {
        const qint64 existing =
            countOrZero([&] { return m_persistence->countItems(temporaryId, m_userId); });
        if (existing + incomingTemporary > m_maximumHistoryCount) {
            return QStringLiteral("临时分组已达上限（%1 条），请调整上限或清理后重试")
                .arg(m_maximumHistoryCount);
        }
    }
    if (incomingCustom >= 1) {
        const qint64 existing = countOrZero(
            [&] { return m_persistence->countCustomGroupItems(temporaryId, m_userId); });
        if (existing + incomingCustom > customGroupItemCapacity) {
            return QStringLiteral("自定义分组已达上限（%1 条），请清理后重试")
                .arg(customGroupItemCapacity);
        }
    }
    return std::nullopt;
}

QCoro::Task<ClipboardHistoryStore::ImportResult> ClipboardHistoryStore::storeImportedItems(
    std::vector<ClipboardItem> items, QThreadPool& pool) {
    // Stored under the signed-in user, whoever the caller put there.
    for (auto& item : items) {
        item.userId = m_userId;
    }
    // The worker touches nothing of the store but its persistence.
    auto work = [persistence = m_persistence, items = std::move(items),
                 describe = &describeError]() mutable {
        return storeImportBatches(*persistence, std::move(items), describe);
    };
    auto storing = runOnWorker<ImportResult>(pool, std::move(work));
    co_return co_await std::move(storing);
}

void ClipboardHistoryStore::finishImport() {
    // One cache reset and one reload for the whole import.
    resetGroupPageCache();
    loadFirstPage();
    bumpListVersion();
}

std::vector<ClipboardHistoryStore::GroupExport> ClipboardHistoryStore::fetchAllItemsForExport() {
    return fetchAllItemsForExport(*m_persistence, m_groups, m_userId);
}

std::vector<ClipboardHistoryStore::GroupExport> ClipboardHistoryStore::fetchAllItemsForExport(
    ClipboardPersisting& persistence, const std::vector<ClipboardGroup>& groups,
    const QString& userId) {
    std::vector<GroupExport> exports;
    exports.reserve(groups.size());
    for (const auto& group : groups) {
        std::vector<ClipboardItem> items;
        try {
            items = persistence.fetchAllItems(group.id, userId);
        } catch (const std::exception&) {
            // The group is still listed, with no items.
            items.clear();
        }
        for (auto& item : items) {
            attachFullImage(persistence, item, userId);
        }
        exports.push_back({group, std::move(items)});
    }
    return exports;
}

// Asks the store per group instead of opening every item: only the flag matters.
bool ClipboardHistoryStore::hasPrivateOrSemiPrivateItems() {
    for (const auto& group : m_groups) {
        try {
            if (m_persistence->hasPrivateItems(group.id, m_userId)) {
                return true;
            }
        } catch (const std::exception&) {
            // An unreadable group is skipped.
        }
    }
    return false;
}

qint64 ClipboardHistoryStore::previewRetentionDeletion(const TemporaryRetentionLevel& level) {
    // "Forever" deletes nothing; the database is not read.
    const auto cutoff = level.thresholdMillis(QDateTime::fromMSecsSinceEpoch(nowMs()));
    if (!cutoff) {
        return 0;
    }
    // What enforceTemporaryRetention would tombstone now.
    try {
        return m_persistence->countItemsOlderThan(ClipboardGroup::systemTemporaryId(), m_userId,
                                                  *cutoff);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("previewRetentionDeletion"), error);
        return 0;
    }
}

}  // namespace corvantile
