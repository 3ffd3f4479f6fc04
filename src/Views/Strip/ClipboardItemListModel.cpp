/*
 * Keeps a copy of the store's visible items and, on each store change, compares it by id with the
 * new list. The items that are gone are removed in runs from the end. Kept items outside a longest
 * increasing run of their new rows are moved. New items are then inserted, and kept ones whose
 * fields changed are replaced, with the matching row signals emitted at each step. m_rows maps
 * each id to its row and is rebuilt after every change. Duplicate ids in the new list, or a new
 * list sharing no id with a non-empty old one, cause a full reset instead.
 */
#include "Views/Strip/ClipboardItemListModel.h"

#include "Views/Card/CardFaceRules.h"

#include <algorithm>

namespace corvantile {

namespace {

// Positions (into `sequence`) of one longest strictly increasing subsequence.
std::vector<size_t> longestIncreasing(const std::vector<int>& sequence) {
    // tails[k] holds the index of the smallest tail value of any increasing run of length k + 1;
    // previous links each element to the one before it in its run.
    std::vector<size_t> tails;  // index into sequence of the tail of each length
    std::vector<long> previous(sequence.size(), -1);
    for (size_t i = 0; i < sequence.size(); ++i) {
        // lower_bound with a strict comparison keeps the run strictly increasing, because an equal
        // value replaces a tail instead of extending it.
        auto it = std::lower_bound(tails.begin(), tails.end(), sequence[i],
                                   [&](size_t tail, int value) { return sequence[tail] < value; });
        if (it != tails.begin()) previous[i] = long(*(it - 1));
        if (it == tails.end()) {
            tails.push_back(i);
        } else {
            *it = i;
        }
    }
    std::vector<size_t> result;
    // Example: for 3, 1, 2, 0, 4 the tails end as indexes 3, 2, 4; following previous from 4 gives
    // 4, 2, 1, which reverses to positions 1, 2, 4 (values 1, 2, 4).
    for (long i = tails.empty() ? -1 : long(tails.back()); i >= 0; i = previous[size_t(i)])
        result.push_back(size_t(i));
    std::reverse(result.begin(), result.end());
    return result;
}

}  // namespace

ClipboardItemListModel::ClipboardItemListModel(ClipboardHistoryStore* store, QObject* parent)
    : QAbstractListModel(parent) {
    // Without a store the model starts empty and changes only through apply.
    if (!store) return;
    m_items = store->visibleItems();
    rebuildIndex();
    // Directly connected: the list animation is only in force while the
    // store announces the change.
    connect(store, &ClipboardHistoryStore::visibleItemsChanged, this,
            [this, store] { apply(store->visibleItems(), store->listAnimation()); });
}

int ClipboardItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant ClipboardItemListModel::data(const QModelIndex& index, int role) const {
    // A row outside the list gives an empty QVariant.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const ClipboardItem& item = m_items[size_t(index.row())];
    switch (role) {
        case ItemIdRole:
            return item.id;
        case Qt::DisplayRole:
        case TitleRole:
            // The list knows no reveal: a protected text is named as its
            // hidden card names it.
            return CardFaceRules::bannerTitle(item,
                                              CardFaceRules::isTextPreviewHidden(item, false));
        default:
            return {};
    }
}

QHash<int, QByteArray> ClipboardItemListModel::roleNames() const {
    return {{ItemIdRole, "itemId"}, {TitleRole, "title"}};
}

int ClipboardItemListModel::rowOf(const QString& itemId) const {
    // An id that is not in the list gives -1.
    return m_rows.value(itemId, -1);
}

void ClipboardItemListModel::rebuildIndex() {
    m_rows.clear();
    m_rows.reserve(qsizetype(m_items.size()));
    for (size_t i = 0; i < m_items.size(); ++i) m_rows.insert(m_items[i].id, int(i));
}

void ClipboardItemListModel::apply(const std::vector<ClipboardItem>& target,
                                   const ClipboardHistoryStore::ListAnimation& animation) {
    Change change;
    change.animation = animation;

    QHash<QString, int> newRows;
    newRows.reserve(qsizetype(target.size()));
    for (size_t i = 0; i < target.size(); ++i) newRows.insert(target[i].id, int(i));
    // Fewer keys than items means some id appears twice, which would make its row ambiguous.
    const bool duplicateIds = size_t(newRows.size()) != target.size();
    bool keepsAny = false;
    for (const ClipboardItem& item : m_items) {
        if (newRows.contains(item.id)) {
            keepsAny = true;
            break;
        }
    }
    // Example: an old list [a, b] and a new list [c] share no id, so a and b are removed and c
    // inserted in one reset; an empty old or new list instead goes through the steps below as
    // plain removals or insertions.
    if (duplicateIds || (!keepsAny && !m_items.empty() && !target.empty())) {
        // Nothing to match (or ids that cannot be matched): start afresh.
        for (const ClipboardItem& item : m_items) change.removed.insert(item.id);
        for (const ClipboardItem& item : target) change.inserted.insert(item.id);
        change.reset = true;
        beginResetModel();
        m_items = target;
        rebuildIndex();
        endResetModel();
        emit listChanged(change);
        return;
    }
    QSet<QString> newIds;
    newIds.reserve(newRows.size());
    for (auto it = newRows.cbegin(); it != newRows.cend(); ++it) newIds.insert(it.key());
    // The order matters: reorderKept expects only kept ids in m_items, and insertNewAndUpdate
    // expects the kept items to be in target order already.
    removeGone(newIds, change);
    reorderKept(newRows, change);
    insertNewAndUpdate(target, change);
    rebuildIndex();
    emit listChanged(change);
}

void ClipboardItemListModel::removeGone(const QSet<QString>& newIds, Change& change) {
    // Scanning from the end keeps the rows of the runs not yet removed valid.
    int row = int(m_items.size()) - 1;
    while (row >= 0) {
        if (newIds.contains(m_items[size_t(row)].id)) {
            --row;
            continue;
        }
        const int last = row;
        while (row >= 0 && !newIds.contains(m_items[size_t(row)].id)) --row;
        const int first = row + 1;
        beginRemoveRows({}, first, last);
        for (int i = first; i <= last; ++i) change.removed.insert(m_items[size_t(i)].id);
        m_items.erase(m_items.begin() + first, m_items.begin() + last + 1);
        endRemoveRows();
    }
}

void ClipboardItemListModel::reorderKept(const QHash<QString, int>& newRows, Change& change) {
    std::vector<int> targetRows;
    targetRows.reserve(m_items.size());
    // After removeGone every remaining id is a key of newRows, so value never falls back to its
    // default here.
    for (const ClipboardItem& item : m_items) targetRows.push_back(newRows.value(item.id));
    // The longest run already in order stays; every other item moves once.
    std::vector<bool> stays(m_items.size(), false);
    for (size_t index : longestIncreasing(targetRows)) stays[index] = true;
    std::vector<int> movers;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (!stays[i]) movers.push_back(targetRows[i]);
    }
    // Movers are placed in ascending target order, so the item just before each one in target
    // order is always placed by the time that mover is handled.
    std::sort(movers.begin(), movers.end());
    for (int moverTarget : movers) {
        int source = -1;
        int predecessor = -1;  // current row of the nearest kept item ordered before the mover
        int predecessorTarget = -1;
        // One pass finds the mover's current row and the row of the item with the largest target
        // below the mover's.
        for (size_t i = 0; i < m_items.size(); ++i) {
            const int rowTarget = newRows.value(m_items[i].id);
            if (rowTarget == moverTarget) {
                source = int(i);
            } else if (rowTarget < moverTarget && rowTarget > predecessorTarget) {
                predecessorTarget = rowTarget;
                predecessor = int(i);
            }
        }
        // Its place once taken out of the list: right after the predecessor.
        int place = predecessor < 0 ? 0 : (predecessor < source ? predecessor + 1 : predecessor);
        if (place == source) continue;
        // beginMoveRows counts the destination before the removal, so a move down the list needs
        // one more than the place.
        const int destination = place > source ? place + 1 : place;
        // If Qt refuses the move, the item stays where it is.
        if (!beginMoveRows({}, source, source, {}, destination)) continue;
        ClipboardItem moving = std::move(m_items[size_t(source)]);
        m_items.erase(m_items.begin() + source);
        m_items.insert(m_items.begin() + place, std::move(moving));
        change.moved.insert(m_items[size_t(place)].id);
        endMoveRows();
    }
}

void ClipboardItemListModel::insertNewAndUpdate(const std::vector<ClipboardItem>& target,
                                                Change& change) {
    size_t row = 0;
    while (row < target.size()) {
        // The same id at the same row is a kept item, replaced in place only when some field
        // differs.
        if (row < m_items.size() && m_items[row].id == target[row].id) {
            if (!(m_items[row] == target[row])) {
                m_items[row] = target[row];
                change.updated.insert(target[row].id);
                const QModelIndex at = index(int(row));
                emit dataChanged(at, at);
            }
            ++row;
            continue;
        }
        // Kept items are in order now, so everything up to the next kept
        // item is new.
        size_t end = row;
        // The run of new items ends where target reaches the next kept item's id.
        const QString nextKept = row < m_items.size() ? m_items[row].id : QString();
        while (end < target.size() && target[end].id != nextKept) ++end;
        beginInsertRows({}, int(row), int(end) - 1);
        for (size_t i = row; i < end; ++i) change.inserted.insert(target[i].id);
        // New items are copied from target as one block, matching the single beginInsertRows.
        m_items.insert(m_items.begin() + qsizetype(row), target.begin() + qsizetype(row),
                       target.begin() + qsizetype(end));
        endInsertRows();
        row = end;
    }
}

}  // namespace corvantile
