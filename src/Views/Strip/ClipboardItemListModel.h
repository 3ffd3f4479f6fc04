#pragma once

#include "Models/ClipboardItem.h"
#include "Services/History/ClipboardHistoryStore.h"

#include <QAbstractListModel>
#include <QHash>
#include <QSet>

#include <vector>

namespace corvantile {

// The history store's visible items as a list model, for the views that show
// them. Each change of the store's list becomes the row removals, moves,
// insertions and data changes that turn the old list into the new one,
// matched by item id, so a view never compares whole lists itself and a card
// keeps its identity when its position changes. A change that keeps no item
// is a model reset.
//
// After the row signals of one change, listChanged() sums it up together with
// the store's list animation in force when the store published it (read in
// the store's own change handler, as the store asks).
class ClipboardItemListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { ItemIdRole = Qt::UserRole + 1, TitleRole };

    // One change of the list.
    struct Change {
        QSet<QString> inserted;
        QSet<QString> removed;
        QSet<QString> moved;    // kept items whose place among the kept ones changed
        QSet<QString> updated;  // kept items whose fields changed
        bool reset = false;     // no item was kept
        ClipboardHistoryStore::ListAnimation animation;
    };

    // Follows `store` (none: lists are handed in through apply()).
    explicit ClipboardItemListModel(ClipboardHistoryStore* store, QObject* parent = nullptr);

    // Turns the list into `target`, announcing the rows that changed, under
    // `animation`. The store's change notice calls it with its visible items.
    void apply(const std::vector<ClipboardItem>& target,
               const ClipboardHistoryStore::ListAnimation& animation);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<ClipboardItem>& items() const { return m_items; }
    const ClipboardItem& item(int row) const { return m_items[size_t(row)]; }
    // The row of an item id; -1 when it is not in the list.
    int rowOf(const QString& itemId) const;

signals:
    void listChanged(const corvantile::ClipboardItemListModel::Change& change);

private:
    void removeGone(const QSet<QString>& newIds, Change& change);
    void reorderKept(const QHash<QString, int>& newRows, Change& change);
    void insertNewAndUpdate(const std::vector<ClipboardItem>& target, Change& change);
    void rebuildIndex();

    std::vector<ClipboardItem> m_items;
    QHash<QString, int> m_rows;
};

}  // namespace corvantile
