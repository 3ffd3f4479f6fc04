// Adding, deleting, renaming, colouring and reordering the user's groups.
#include "Services/History/ClipboardHistoryStore.h"

#include "Models/UUIDv7Generator.h"
#include "Services/History/ClipboardHistoryStoreGroupBuilding.h"

#include <QRandomGenerator>

#include <algorithm>
#include <iterator>

namespace corvantile {

// --- Building a new group ----------------------------------------------------------

QSet<QString> usedGroupColors(const std::vector<ClipboardGroup>& groups) {
    QSet<QString> used;
    for (const auto& group : groups) {
        if (group.color) {
            used.insert(*group.color);
        }
    }
    return used;
}

QString pickFreeGroupColor(const QSet<QString>& usedColors) {
    const QStringList& palette = ClipboardGroup::availableColors();
    QStringList candidates;
    for (const auto& color : palette) {
        if (!usedColors.contains(color)) {
            candidates.append(color);
        }
    }
    if (candidates.isEmpty()) {
        candidates = palette;
    }
    return candidates[QRandomGenerator::system()->bounded(int(candidates.size()))];
}

ClipboardGroup buildNewGroup(const QString& userId, const QString& name, const QString& color,
                             qint64 sortOrder, qint64 createdAt) {
    ClipboardGroup group;
    group.id = UUIDv7Generator::generate();
    group.userId = userId;
    group.name = name;
    group.isSystem = false;
    group.sortOrder = sortOrder;
    group.createdAt = createdAt;
    group.color = color;
    group.lastModifiedAt = std::nullopt;
    group.lastModifiedDeviceId = std::nullopt;
    group.dirty = 1;
    group.isDeleted = 0;
    group.deletedAt = std::nullopt;
    group.remoteVersion = 0;
    return group;
}

namespace {

// The entry of `groups` that a rename or recolour may change: one of the
// user's own custom groups.
std::optional<ClipboardGroup> editableGroup(const std::vector<ClipboardGroup>& groups,
                                            const QString& id, const QString& userId) {
    const auto found = std::find_if(groups.begin(), groups.end(),
                                    [&](const ClipboardGroup& group) { return group.id == id; });
    if (found == groups.end() || found->userId != userId || found->isSystem) {
        return std::nullopt;
    }
    return *found;
}

// The tab selected when the group at `id` goes: the one before it, else the
// temporary group.
QString fallbackTabId(const std::vector<ClipboardGroup>& groups, const QString& id) {
    const auto found = std::find_if(groups.begin(), groups.end(),
                                    [&](const ClipboardGroup& group) { return group.id == id; });
    if (found == groups.end() || found == groups.begin()) {
        return ClipboardGroup::systemTemporaryId();
    }
    return std::prev(found)->id;
}

}  // namespace

// --- Operations ----------------------------------------------------------------------

bool ClipboardHistoryStore::addGroup(const QString& name) {
    // The temporary group counts too.
    qint64 count = 0;
    try {
        count = m_persistence->countGroups(m_userId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("addGroup"), error);
        return false;
    }
    if (count >= maxGroupCount) {
        return false;
    }
    // The name as given: the views decide about empty or repeated names.
    const QString color = pickFreeGroupColor(usedGroupColors(m_groups));
    const ClipboardGroup group = buildNewGroup(m_userId, name, color, count, nowMs());
    try {
        m_persistence->insertGroup(group);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("addGroup"), error);
        return false;
    }
    // The new tab is selected and shows its empty page.
    loadGroups();
    resetGroupPageCache();
    switchGroup(group.id);
    return true;
}

void ClipboardHistoryStore::deleteGroup(const QString& id) {
    // Only an empty group goes.
    qint64 itemCount = 0;
    try {
        itemCount = m_persistence->countItems(id, m_userId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("deleteGroup"), error);
        return;
    }
    if (itemCount != 0) {
        return;
    }
    // Taken while the group is still in the list.
    const QString fallback = fallbackTabId(m_groups, id);
    // The local store leaves system groups alone.
    try {
        m_persistence->softDeleteGroup(id, m_userId);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("deleteGroup"), error);
        return;
    }
    loadGroups();
    resetGroupPageCache();
    if (m_currentGroupId == id) {
        switchGroup(fallback);
    }
}

void ClipboardHistoryStore::renameGroup(const QString& id, const QString& name) {
    auto group = editableGroup(m_groups, id, m_userId);
    if (!group) {
        return;
    }
    group->name = name;
    applyGroupChangeStamp(*group, nowMs());
    try {
        m_persistence->updateGroup(*group);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("renameGroup"), error);
        return;
    }
    loadGroups();
}

void ClipboardHistoryStore::updateGroupColor(const QString& id,
                                             const std::optional<QString>& color) {
    auto group = editableGroup(m_groups, id, m_userId);
    if (!group) {
        return;
    }
    // Any text, also one outside the palette (a colour set on another device).
    group->color = color;
    applyGroupChangeStamp(*group, nowMs());
    try {
        m_persistence->updateGroup(*group);
    } catch (const std::exception& error) {
        logFailure(QStringLiteral("updateGroupColor"), error);
        return;
    }
    loadGroups();
}

void ClipboardHistoryStore::reorderGroups(const std::vector<ClipboardGroup>& ordered) {
    // One time for the whole order.
    const qint64 now = nowMs();
    // Every group of the user is written, so that the whole order is
    // pushed; other users' groups keep their place in the numbering.
    for (size_t index = 0; index < ordered.size(); ++index) {
        if (ordered[index].userId != m_userId) {
            continue;
        }
        ClipboardGroup group = ordered[index];
        group.sortOrder = qint64(index);
        applyGroupChangeStamp(group, now);
        try {
            m_persistence->updateGroup(group);
        } catch (const std::exception& error) {
            logFailure(QStringLiteral("reorderGroups"), error);
            return;
        }
    }
    loadGroups();
    resetGroupPageCache();
}

}  // namespace corvantile
