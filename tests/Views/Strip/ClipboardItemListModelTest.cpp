/*
 * Checks that the list model turns each wholesale replacement of the item list into the row
 * signals a view needs, matching items by id. A helper replays every insert, remove, move and
 * reset on a plain string of ids and counts them. A table of before and after lists can then check
 * both the final rows and how many signals it took. It also checks the listChanged summary of
 * inserted, removed and moved ids, with the animation passed to apply. Further tests cover an
 * edited item becoming a data change and how protected items are titled.
 */
#include "Views/Strip/ClipboardItemListModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace corvantile;

namespace {

using Animation = ClipboardHistoryStore::ListAnimation;

// Each character of the string becomes one item whose id is that character, so "abc" yields three
// items.
std::vector<ClipboardItem> itemsOf(const QString& ids) {
    std::vector<ClipboardItem> items;
    for (const QChar id : ids) {
        ClipboardItem item;
        item.id = QString(id);
        item.textContent = QStringLiteral("text ") + id;
        items.push_back(item);
    }
    return items;
}

QString idsOf(const ClipboardItemListModel& model) {
    QString ids;
    for (const auto& item : model.items()) ids += item.id;
    return ids;
}

// The rows a view would hold if it applied every row signal as announced.
class MirroredRows {
public:
    // Starts from the model's current rows, so only signals sent after construction are replayed.
    explicit MirroredRows(ClipboardItemListModel& model) : m_model(model) {
        m_rows = idsOf(model);
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                         [this](const QModelIndex&, int first, int last) {
                             // The ids are read from the model because rowsInserted arrives after
                             // the rows already exist there.
                             for (int r = first; r <= last; ++r)
                                 m_rows.insert(r, m_model.item(r).id);
                             ++signals_;
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                         [this](const QModelIndex&, int first, int last) {
                             m_rows.remove(first, last - first + 1);
                             ++signals_;
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model,
                         [this](const QModelIndex&, int start, int, const QModelIndex&, int dest) {
                             // Only the first moved row is taken, so this mirror handles
                             // single-row moves. The destination is the index before the move,
                             // hence dest - 1 when moving down: moving a out of abcde gives dest
                             // 5, and after removal it lands at 4, giving bcdea.
                             const QChar id = m_rows.at(start);
                             m_rows.remove(start, 1);
                             m_rows.insert(dest > start ? dest - 1 : dest, id);
                             ++signals_;
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] {
            m_rows = idsOf(m_model);
            ++signals_;
        });
    }
    QString rows() const { return m_rows; }
    int signalCount() const { return signals_; }

private:
    ClipboardItemListModel& m_model;
    QString m_rows;
    int signals_ = 0;
};

// One table row holds the id strings before and after apply, the ids expected in each summary set,
// the expected count of mirrored row signals and whether the change must be a reset.
struct ChangeCase {
    const char* name;
    const char* before;
    const char* after;
    const char* inserted;
    const char* removed;
    const char* moved;
    int rowSignals;  // removal runs, moves and insertion runs, or 1 for a reset
    bool reset;
};

TEST(ClipboardItemListModel, TurnsEachListChangeIntoRowChangesMatchedById) {
    // Worked case: abcdef to fzacd removes b and e as two separate runs, moves f and inserts z,
    // four signals in all. When no id survives, one reset replaces everything, while emptying or
    // filling a list is a single removal or insertion run.
    const ChangeCase cases[] = {
        {"capture at the front", "abcd", "xabcd", "x", "", "", 1, false},
        {"page appended", "abc", "abcdef", "def", "", "", 1, false},
        {"one deleted", "abcde", "abde", "", "c", "", 1, false},
        {"two runs deleted", "abcdefg", "adeg", "", "bcf", "", 2, false},
        {"duplicate promoted to the front", "abcde", "dabce", "", "", "d", 1, false},
        {"first moved to the end", "abcde", "bcdea", "", "", "a", 1, false},
        {"neighbours swapped", "abcd", "acbd", "", "", "b", 1, false},
        {"move, delete and insert together", "abcdef", "fzacd", "z", "be", "f", 4, false},
        {"group switch keeps nothing", "abc", "xyz", "xyz", "abc", "", 1, true},
        {"emptied", "abc", "", "", "abc", "", 1, false},
        {"filled", "", "abc", "abc", "", "", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClipboardItemListModel model(nullptr);
        // The initial fill happens before the mirror and the spies are attached, so it is not
        // counted.
        model.apply(itemsOf(QString::fromLatin1(c.before)), Animation{});
        MirroredRows mirror(model);
        QSignalSpy summaries(&model, &ClipboardItemListModel::listChanged);
        std::optional<ClipboardItemListModel::Change> change;
        QObject::connect(&model, &ClipboardItemListModel::listChanged, &model,
                         [&](const ClipboardItemListModel::Change& c) { change = c; });

        // A non-default animation checks that apply forwards it unchanged into the summary.
        model.apply(itemsOf(QString::fromLatin1(c.after)), Animation::easeInOut(450));

        EXPECT_EQ(idsOf(model), QString::fromLatin1(c.after));
        EXPECT_EQ(mirror.rows(), QString::fromLatin1(c.after));
        EXPECT_EQ(mirror.signalCount(), c.rowSignals);
        ASSERT_EQ(summaries.count(), 1);
        auto asSet = [](const char* ids) {
            QSet<QString> set;
            for (const QChar id : QString::fromLatin1(ids)) set.insert(QString(id));
            return set;
        };
        EXPECT_EQ(change->inserted, asSet(c.inserted));
        EXPECT_EQ(change->removed, asSet(c.removed));
        // The moved set is compared only when the change is not a reset.
        if (!c.reset) {
            EXPECT_EQ(change->moved, asSet(c.moved));
        }
        EXPECT_EQ(change->reset, c.reset);
        EXPECT_EQ(change->animation.kind, Animation::Kind::easeInOut);
        EXPECT_EQ(change->animation.durationMs, 450);
        // rowOf must agree with the row order after every kind of change.
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(model.rowOf(model.item(row).id), row);
    }
}

TEST(ClipboardItemListModel, AnEditedItemIsADataChangeOfItsRow) {
    ClipboardItemListModel model(nullptr);
    auto items = itemsOf(QStringLiteral("abc"));
    model.apply(items, Animation{});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    items[1].textContent = QStringLiteral("edited");
    // The same ids in the same order with one changed field give only a dataChanged for row 1,
    // with no row insertion.
    model.apply(items, Animation{});
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(model.item(1).textContent, QStringLiteral("edited"));
    // ItemIdRole still exposes the id after the edit.
    EXPECT_EQ(model.data(model.index(1), ClipboardItemListModel::ItemIdRole).toString(), "b");
}

// A row's title is what the card shows: a protected text's own title, or
// none, never the start of the text it hides.
TEST(ClipboardItemListModel, AProtectedTextIsTitledAsItsHiddenCard) {
    ClipboardItemListModel model(nullptr);
    auto items = itemsOf(QStringLiteral("abc"));
    for (ClipboardItem& item : items) {
        item.textContent = QStringLiteral("secret 9931\nmore");
        // Every item gets the title extracted from its text. Row 2 keeps its default visibility,
        // and the test expects that title to be the first line.
        item.sourceFileName = ClipboardItem::extractTitle(*item.textContent);
    }
    // Row 0 is private_ and is titled with the fixed hidden-content text, ignoring its stored
    // title. Row 1 is semiPrivate and shows its own stored title.
    items[0].visibilityType = VisibilityType::private_;
    items[1].visibilityType = VisibilityType::semiPrivate;
    items[1].sourceFileName = QStringLiteral("银行卡");
    model.apply(items, Animation{});
    const auto title = [&](int row, int role) { return model.data(model.index(row), role); };
    // The display role and the title role must give the same answer.
    for (int role : {int(Qt::DisplayRole), int(ClipboardItemListModel::TitleRole)}) {
        EXPECT_EQ(title(0, role).toString(), QStringLiteral("内容已隐藏"));
        EXPECT_EQ(title(1, role).toString(), QStringLiteral("银行卡"));
        EXPECT_EQ(title(2, role).toString(), QStringLiteral("secret 9931"));
    }
}

}  // namespace
