// Adding, deleting, renaming, colouring and reordering groups.
#include "ClipboardHistoryStoreTestFixture.h"

#include "Models/DeviceInfo.h"

#include <algorithm>

namespace corvantile::test {
namespace {

// Fixture for the group tests, built on HistoryStoreTest. Its helpers write and read rows through
// persistence->real(), the SQLite layer under the scripted wrapper, rather than through the store,
// so a test can compare the store's cached list with what the database holds.
class ClipboardHistoryStoreGroupsTest : public HistoryStoreTest {
protected:
    // Replaces the test's database with an empty one, so that each row of a
    // table of cases starts from the same state.
    void useFreshDatabase(const QString& name) {
        // The old store is released before its persistence is replaced, so no store is left
        // pointing at the previous database.
        store.reset();
        // Each name gets its own database file and blob folder in the test directory; for example,
        // useFreshDatabase("countGroups") opens countGroups.db and countGroups_blobs, keeping
        // every case's rows apart.
        auto real = std::make_shared<SQLitePersistence>(dir.filePath(name + ".db"),
                                                        dir.filePath(name + "_blobs"));
        // The scripted wrapper lets tests count calls and make named methods fail. A new wrapper
        // per case also means a failure set with fail() in one case cannot carry into the next.
        persistence = std::make_shared<ScriptedPersistence>(std::move(real));
    }

    // A custom group as the last sync left it: clean and stamped long ago.
    ClipboardGroup seedCleanGroup(const QString& name, qint64 sortOrder) {
        ClipboardGroup group;
        group.id = UUIDv7Generator::generate();
        group.userId = userA;
        group.name = name;
        group.sortOrder = sortOrder;
        // createdAt is set 100000 ms before now and lastModifiedAt matches it, so any later change
        // stamped with clock.nowMs() is clearly newer.
        group.createdAt = clock.nowMs() - 100000;
        group.lastModifiedAt = group.createdAt;
        // Seeded with dirty 0, so a dirty value of 1 after an edit can only have come from the
        // store.
        group.dirty = 0;
        persistence->real().insertGroup(group);
        return group;
    }

    // Reads the database, not the store's cached groups().
    std::vector<ClipboardGroup> storedGroups() { return persistence->real().fetchAllGroups(userA); }

    // Linear search by id. It returns nullopt when no row with that id is returned, which the
    // deletion tests use to show that a group is gone.
    std::optional<ClipboardGroup> storedGroup(const QString& id) {
        for (const auto& group : storedGroups()) {
            if (group.id == id) {
                return group;
            }
        }
        return std::nullopt;
    }

    static QStringList groupIds(const std::vector<ClipboardGroup>& groups) {
        QStringList list;
        for (const auto& group : groups) {
            list.append(group.id);
        }
        return list;
    }

    // Returns the first group with that name. Names may repeat, so a test that relies on this
    // needs a unique name.
    static std::optional<ClipboardGroup> find(const std::vector<ClipboardGroup>& groups,
                                              const QString& name) {
        const auto found = std::find_if(groups.begin(), groups.end(),
                                        [&](const ClipboardGroup& g) { return g.name == name; });
        return found == groups.end() ? std::nullopt : std::optional<ClipboardGroup>(*found);
    }
};

// --- addGroup ----------------------------------------------------------------------

TEST_F(ClipboardHistoryStoreGroupsTest, LimitOfTwentyCountsTheTemporaryGroup) {
    // 18 custom groups plus the temporary group make 19 groups, one below the limit of 20.
    for (int i = 1; i <= 18; ++i) {
        seedGroup(QStringLiteral("G%1").arg(i), i);
    }
    auto& s = makeStore();

    ASSERT_TRUE(s.addGroup(QStringLiteral("第十九")));
    const auto created = find(s.groups(), QStringLiteral("第十九"));
    ASSERT_TRUE(created);
    // The new group is numbered after the highest seeded sortOrder: 18 + 1 = 19.
    EXPECT_EQ(created->sortOrder, 19);
    // Adding a group also selects it and filters the list to it, and the new group has no items.
    EXPECT_EQ(s.currentGroupId(), created->id);
    EXPECT_EQ(s.currentFilter(), ClipboardHistoryStore::ListFilter::group(created->id));
    EXPECT_TRUE(s.visibleItems().empty());
    EXPECT_EQ(s.groups().size(), 20u);

    // Temporary group + 19 custom groups: the limit.
    SystemLog::Capture log;
    // A snapshot taken before the refused add, to show that the refusal touches neither the cache,
    // the selection, nor the cache revision.
    const auto groupsBefore = s.groups();
    const auto revisionBefore = s.groupPageCacheRevision();
    const int insertsBefore = persistence->calls("insertGroup");
    EXPECT_FALSE(s.addGroup(QStringLiteral("第二十")));
    EXPECT_EQ(persistence->calls("insertGroup"), insertsBefore);
    EXPECT_EQ(storedGroups().size(), 20u);
    EXPECT_EQ(s.groups(), groupsBefore);
    EXPECT_EQ(s.currentGroupId(), created->id);
    EXPECT_EQ(s.groupPageCacheRevision(), revisionBefore);
    // Being refused at the limit is not treated as an error, so nothing is logged.
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(ClipboardHistoryStoreGroupsTest, NewGroupIsALiveDirtyCustomGroupNamedAsPassed) {
    // A group with the same name already exists, and the add must still succeed.
    seedGroup(QStringLiteral("工作"), 1);
    auto& s = makeStore();
    const auto revisionBefore = s.groupPageCacheRevision();

    ASSERT_TRUE(s.addGroup(QStringLiteral("工作")));

    const auto stored = storedGroup(s.currentGroupId());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, QStringLiteral("工作"));  // a second group of that name
    EXPECT_EQ(stored->userId, userA);
    EXPECT_FALSE(stored->isSystem);
    // sortOrder is the seeded maximum 1 plus 1.
    EXPECT_EQ(stored->sortOrder, 2);
    EXPECT_EQ(stored->createdAt, clock.nowMs());
    EXPECT_TRUE(stored->color && ClipboardGroup::availableColors().contains(*stored->color));
    // A new group carries no modification stamp or device. Only later edits set these fields.
    EXPECT_EQ(stored->lastModifiedAt, std::nullopt);
    EXPECT_EQ(stored->lastModifiedDeviceId, std::nullopt);
    // dirty 1 marks the group for sync, and remoteVersion 0 means no server version is known yet.
    EXPECT_EQ(stored->dirty, 1);
    EXPECT_EQ(stored->isDeleted, 0);
    EXPECT_EQ(stored->remoteVersion, 0);
    // A canonical UUID string is 36 characters with hyphens. Index 14 holds the version digit,
    // which is '7' for UUIDv7.
    ASSERT_EQ(stored->id.size(), 36);
    EXPECT_EQ(stored->id[14], QLatin1Char('7'));  // UUID version 7
    EXPECT_GT(s.groupPageCacheRevision(), revisionBefore);
}

TEST_F(ClipboardHistoryStoreGroupsTest, NewGroupsTakeFreeColoursThenAnyOfTheNine) {
    // palette[8] is used below, so the palette has at least nine entries.
    const QStringList& palette = ClipboardGroup::availableColors();
    // The first six palette colours are taken by seeded groups.
    for (int i = 0; i < 6; ++i) {
        seedColouredGroup(QStringLiteral("G%1").arg(i), i + 1, palette[i]);
    }
    auto& s = makeStore();

    QSet<QString> picked;
    // Three adds must take exactly the three remaining colours, each once. A QSet is used because
    // the order in which they are picked is not checked.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(s.addGroup(QStringLiteral("N%1").arg(i)));
        picked.insert(*storedGroup(s.currentGroupId())->color);
    }
    EXPECT_EQ(picked, (QSet<QString>{palette[6], palette[7], palette[8]}));

    // Every colour is taken now.
    ASSERT_TRUE(s.addGroup(QStringLiteral("满")));
    // With every colour in use, a new group still gets some palette colour rather than none.
    const auto color = storedGroup(s.currentGroupId())->color;
    ASSERT_TRUE(color);
    EXPECT_TRUE(palette.contains(*color)) << color->toStdString();
}

TEST_F(ClipboardHistoryStoreGroupsTest, AddFailureReturnsFalseAndChangesNothing) {
    // Each failure point runs on its own database and its own scripted wrapper.
    for (const char* failing : {"countGroups", "insertGroup"}) {
        SCOPED_TRACE(failing);
        useFreshDatabase(failing);
        auto& s = makeStore();
        const auto groupsBefore = s.groups();
        const auto revisionBefore = s.groupPageCacheRevision();
        // The failure is set after makeStore, so the store's initial load is not affected.
        persistence->fail(failing);
        SystemLog::Capture log;

        EXPECT_FALSE(s.addGroup(QStringLiteral("新分组")));

        // Exactly one log line starts with this prefix. The error text after the dash is not
        // checked.
        EXPECT_EQ(log.count(QStringLiteral("ClipboardHistoryStore: addGroup failed — ")), 1);
        EXPECT_EQ(s.groups(), groupsBefore);
        // Only the temporary group is stored, so nothing was inserted.
        EXPECT_EQ(storedGroups().size(), 1u);
        EXPECT_EQ(s.currentGroupId(), temp());
        EXPECT_EQ(s.groupPageCacheRevision(), revisionBefore);
    }
}

// --- deleteGroup -------------------------------------------------------------------

TEST_F(ClipboardHistoryStoreGroupsTest, DeletingTheSelectedTabSelectsTheOneBeforeIt) {
    struct Case {
        const char* name;
        // With -1, A sorts before the temporary group, which gives the tab order A, T, B.
        qint64 sortOrderOfA;  // the temporary group has 0; B has 2
        const char* selected;
        const char* deleted;
        const char* expectedSelection;
    };
    // Traces: with order T, A, B, deleting the selected B selects A. Deleting the selected A
    // selects T. With order A, T, B, the selected A has no tab before it, so the selection falls
    // back to T. Deleting an unselected B leaves A selected.
    const Case cases[] = {
        {"last tab goes to the one before", 1, "B", "B", "A"},
        {"tab after the temporary group goes to it", 1, "A", "A", "T"},
        {"first tab goes to the temporary group", -1, "A", "A", "T"},
        {"a tab that is not selected leaves the selection", 1, "A", "B", "A"},
    };
    // The counter gives each row a distinct database name.
    int caseNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        useFreshDatabase(QStringLiteral("case%1").arg(++caseNumber));
        // Letters map to ids. T resolves to the fixture's temporary group id.
        QHash<QString, QString> ids{{"T", temp()}};
        ids["A"] = seedGroup(QStringLiteral("A"), c.sortOrderOfA).id;
        ids["B"] = seedGroup(QStringLiteral("B"), 2).id;
        auto& s = makeStore();
        s.switchGroup(ids[c.selected]);
        // Waits for the reads started by switchGroup, so they finish before the deletion is
        // measured.
        ASSERT_TRUE(waitForAsyncReads());
        const auto revisionBefore = s.groupPageCacheRevision();

        s.deleteGroup(ids[c.deleted]);

        // The selection falls to the tab before the deleted one, or to the temporary group.
        EXPECT_EQ(s.currentGroupId(), ids[c.expectedSelection]);
        EXPECT_FALSE(groupIds(s.groups()).contains(ids[c.deleted]));
        EXPECT_FALSE(storedGroup(ids[c.deleted]));
        EXPECT_GT(s.groupPageCacheRevision(), revisionBefore);
        // Drains any reads the deletion started before the next row drops this store.
        ASSERT_TRUE(waitForAsyncReads());
    }
}

// A group that still holds a live item is refused silently: no soft delete, no log line, and no
// change to the cache or the selection.
TEST_F(ClipboardHistoryStoreGroupsTest, GroupWithALiveItemIsNotDeleted) {
    const auto group = seedGroup(QStringLiteral("A"), 1);
    seedItems(1, group.id);
    auto& s = makeStore();
    s.switchGroup(group.id);
    ASSERT_TRUE(waitForAsyncReads());
    const auto groupsBefore = s.groups();
    const auto revisionBefore = s.groupPageCacheRevision();
    SystemLog::Capture log;

    s.deleteGroup(group.id);

    EXPECT_EQ(persistence->calls("softDeleteGroup"), 0);
    EXPECT_TRUE(storedGroup(group.id));
    EXPECT_EQ(s.groups(), groupsBefore);
    EXPECT_EQ(s.currentGroupId(), group.id);
    EXPECT_EQ(s.groupPageCacheRevision(), revisionBefore);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('\n').toStdString();
}

TEST_F(ClipboardHistoryStoreGroupsTest, DeletingTheEmptyTemporaryGroupOnlyReloads) {
    auto& s = makeStore();
    // Calls to fetchAllGroups are counted from here, so the store's own load is excluded.
    const int readsBefore = persistence->calls("fetchAllGroups");
    const auto revisionBefore = s.groupPageCacheRevision();

    // The temporary group is empty here, and deleting it keeps its row.
    s.deleteGroup(temp());

    EXPECT_TRUE(storedGroup(temp()));
    EXPECT_EQ(groupIds(s.groups()), QStringList{temp()});
    // Exactly one extra group read happens: the reload that the deletion triggers.
    EXPECT_EQ(persistence->calls("fetchAllGroups"), readsBefore + 1);
    EXPECT_GT(s.groupPageCacheRevision(), revisionBefore);
    EXPECT_EQ(s.currentGroupId(), temp());
}

TEST_F(ClipboardHistoryStoreGroupsTest, DeleteFailureChangesNothing) {
    // countItems is the check for live items and softDeleteGroup is the write. Either failure is
    // logged once and leaves everything as it was.
    for (const char* failing : {"countItems", "softDeleteGroup"}) {
        SCOPED_TRACE(failing);
        useFreshDatabase(failing);
        const auto group = seedGroup(QStringLiteral("A"), 1);
        auto& s = makeStore();
        s.switchGroup(group.id);
        ASSERT_TRUE(waitForAsyncReads());
        const auto groupsBefore = s.groups();
        const auto revisionBefore = s.groupPageCacheRevision();
        persistence->fail(failing);
        SystemLog::Capture log;

        s.deleteGroup(group.id);

        EXPECT_EQ(log.count(QStringLiteral("ClipboardHistoryStore: deleteGroup failed — ")), 1);
        EXPECT_TRUE(storedGroup(group.id));
        EXPECT_EQ(s.groups(), groupsBefore);
        EXPECT_EQ(s.currentGroupId(), group.id);
        EXPECT_EQ(s.groupPageCacheRevision(), revisionBefore);
    }
}

// --- renameGroup and updateGroupColor ------------------------------------------------

TEST_F(ClipboardHistoryStoreGroupsTest, RenameAndRecolourStampTheGroupAndKeepCacheAndTab) {
    // A clean, old group, so the new stamps and the dirty flag are clearly set by the edits.
    const auto group = seedCleanGroup(QStringLiteral("旧名"), 1);
    auto& s = makeStore();
    s.switchGroup(group.id);
    ASSERT_TRUE(waitForAsyncReads());
    const auto revisionBefore = s.groupPageCacheRevision();

    // The clock is advanced so the stamp differs from createdAt.
    clock.advance(5000);
    // Leading and trailing spaces are kept as given; the name is not trimmed.
    s.renameGroup(group.id, QStringLiteral(" 新名 "));
    auto stored = storedGroup(group.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, QStringLiteral(" 新名 "));
    EXPECT_EQ(stored->lastModifiedAt, clock.nowMs());
    EXPECT_EQ(stored->lastModifiedDeviceId, DeviceInfo::deviceId());
    EXPECT_EQ(stored->dirty, 1);
    // The cached list shows the new name without any change to the cache revision.
    EXPECT_TRUE(find(s.groups(), QStringLiteral(" 新名 ")));

    // Any colour text is kept, also one outside the palette; none removes it.
    clock.advance(5000);
    // The colour is not checked against the palette.
    s.updateGroupColor(group.id, QStringLiteral("#123456"));
    stored = storedGroup(group.id);
    EXPECT_EQ(stored->color, QStringLiteral("#123456"));
    EXPECT_EQ(stored->name, QStringLiteral(" 新名 "));
    EXPECT_EQ(stored->lastModifiedAt, clock.nowMs());
    // Passing nullopt clears the colour, both in the database and in the cache.
    s.updateGroupColor(group.id, std::nullopt);
    EXPECT_EQ(storedGroup(group.id)->color, std::nullopt);
    EXPECT_EQ(find(s.groups(), QStringLiteral(" 新名 "))->color, std::nullopt);

    // Unlike add, delete and reorder, renaming and recolouring leave the cache revision and the
    // selected tab alone.
    EXPECT_EQ(s.groupPageCacheRevision(), revisionBefore);
    EXPECT_EQ(s.currentGroupId(), group.id);
}

// Serves a fixed group list; counts writes and group reads.
class FixedGroupsPersistence final : public StubPersistence {
public:
    // Serves the same list for every fetchAllGroups call, whatever user is passed.
    explicit FixedGroupsPersistence(std::vector<ClipboardGroup> groups)
        : m_groups(std::move(groups)) {}
    // A no-op, so building the store adds no temporary group to the fixed list.
    void ensureSystemTemporaryGroup(const QString&) override {}
    // Every group read is counted, so a test can show that an edit did not reload.
    std::vector<ClipboardGroup> fetchAllGroups(const QString&) override {
        ++groupReads;
        return m_groups;
    }
    // Only counts, so any attempt to write a group shows up in groupWrites.
    void updateGroup(const ClipboardGroup&) override { ++groupWrites; }

    int groupReads = 0;
    int groupWrites = 0;

private:
    std::vector<ClipboardGroup> m_groups;
};

TEST_F(ClipboardHistoryStoreGroupsTest, RenameAndRecolourLeaveTemporaryUnknownAndForeignGroups) {
    ClipboardGroup temporary;
    temporary.id = temp();
    temporary.userId = userA;
    temporary.name = QStringLiteral("临时");
    // isSystem marks this as the temporary group, which cannot be renamed or recoloured.
    temporary.isSystem = true;
    ClipboardGroup foreign;
    foreign.id = QStringLiteral("foreign-group");
    foreign.userId = userB;  // a list left from another account
    foreign.name = QStringLiteral("别人的");
    auto stub =
        std::make_shared<FixedGroupsPersistence>(std::vector<ClipboardGroup>{temporary, foreign});
    // Built straight over the stub rather than through makeStore.
    ClipboardHistoryStore s(stub, userA, 50, true, TemporaryRetentionLevel::forever_(), thumbnails,
                            clock);
    // Counted after construction, so the store's own initial reads are excluded.
    const int readsBefore = stub->groupReads;

    // Each id is tried with both edits: the temporary group, an id that is not in the list, and a
    // group of another user.
    for (const QString& id : {temp(), QStringLiteral("missing"), foreign.id}) {
        SCOPED_TRACE(id.toStdString());
        s.renameGroup(id, QStringLiteral("改名"));
        s.updateGroupColor(id, QStringLiteral("#FF3B30"));
    }

    // No writes and no reads: every one of these cases is turned away using the cached list alone.
    EXPECT_EQ(stub->groupWrites, 0);
    EXPECT_EQ(stub->groupReads, readsBefore);
}

TEST_F(ClipboardHistoryStoreGroupsTest, RenameOrRecolourFailureIsLoggedAndChangesNothing) {
    struct Case {
        const char* operation;
        std::function<void(ClipboardHistoryStore&, const QString&)> change;
    };
    const Case cases[] = {
        {"renameGroup", [](auto& s, const QString& id) { s.renameGroup(id, "新名"); }},
        {"updateGroupColor", [](auto& s, const QString& id) { s.updateGroupColor(id, "#FF3B30"); }},
    };
    // Seeded with sortOrder 1, so it sits at index 1, after the temporary group at 0.
    const auto group = seedCleanGroup(QStringLiteral("旧名"), 1);
    auto& s = makeStore();
    const auto groupsBefore = s.groups();
    // Set once, so updateGroup fails for both cases.
    persistence->fail("updateGroup");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        SystemLog::Capture log;
        c.change(s, group.id);
        // The expected prefix is built from the operation name, for example
        // "ClipboardHistoryStore: renameGroup failed — ".
        EXPECT_EQ(log.count(QStringLiteral("ClipboardHistoryStore: %1 failed — ")
                                .arg(QString::fromUtf8(c.operation))),
                  1);
        EXPECT_EQ(s.groups(), groupsBefore);
        // The stored row still equals the cached copy, so the failed write changed nothing.
        EXPECT_EQ(storedGroup(group.id), groupsBefore[1]);
    }
}

// --- reorderGroups -----------------------------------------------------------------

TEST_F(ClipboardHistoryStoreGroupsTest, ReorderRewritesEveryGroupAlsoInAnUnchangedOrder) {
    const auto a = seedCleanGroup(QStringLiteral("A"), 1);
    const auto b = seedCleanGroup(QStringLiteral("B"), 2);
    auto& s = makeStore();
    s.switchGroup(b.id);
    ASSERT_TRUE(waitForAsyncReads());
    const auto revisionBefore = s.groupPageCacheRevision();
    clock.advance(5000);

    // The list is passed back in the order it already has.
    s.reorderGroups(s.groups());

    // Three writes, one for each of temp, A and B, even though no position changed.
    EXPECT_EQ(persistence->calls("updateGroup"), 3);
    const auto stored = storedGroups();
    ASSERT_EQ(groupIds(stored), (QStringList{temp(), a.id, b.id}));
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(stored[i].name.toStdString());
        // sortOrder is renumbered as the position 0, 1, 2. Since the values were already 0, 1, 2,
        // the stamps and the dirty flag show that every row was rewritten.
        EXPECT_EQ(stored[i].sortOrder, qint64(i));
        EXPECT_EQ(stored[i].lastModifiedAt, clock.nowMs());
        EXPECT_EQ(stored[i].lastModifiedDeviceId, DeviceInfo::deviceId());
        EXPECT_EQ(stored[i].dirty, 1);
    }
    // After the reorder, the cache matches the database exactly.
    EXPECT_EQ(s.groups(), stored);
    EXPECT_GT(s.groupPageCacheRevision(), revisionBefore);
    // The selected tab is kept.
    EXPECT_EQ(s.currentGroupId(), b.id);
}

TEST_F(ClipboardHistoryStoreGroupsTest, ReorderNumbersByPositionAndSkipsOtherUsersGroups) {
    const auto a = seedGroup(QStringLiteral("A"), 1);
    const auto b = seedGroup(QStringLiteral("B"), 2);
    // A group that belongs to userB, with a sortOrder of its own.
    const auto foreign = seedGroup(QStringLiteral("F"), 7, userB);
    auto& s = makeStore();
    const auto temporary = s.groups()[0];

    // The foreign group is skipped, but it still uses up its position. This gives b = 0, temp = 2
    // and a = 3, with index 1 left unused.
    s.reorderGroups({b, foreign, temporary, a});

    // Three writes, not four: the foreign group is never written.
    EXPECT_EQ(persistence->calls("updateGroup"), 3);
    const auto stored = storedGroups();
    EXPECT_EQ(groupIds(stored), (QStringList{b.id, temp(), a.id}));
    EXPECT_EQ(stored[0].sortOrder, 0);
    EXPECT_EQ(stored[1].sortOrder, 2);
    EXPECT_EQ(stored[2].sortOrder, 3);
    EXPECT_EQ(groupIds(s.groups()), groupIds(stored));
    const auto foreignStored = persistence->real().fetchAllGroups(userB);
    ASSERT_EQ(foreignStored.size(), 1u);
    // The foreign row is exactly as it was seeded.
    EXPECT_EQ(foreignStored[0], foreign);
}

TEST_F(ClipboardHistoryStoreGroupsTest, ReorderStopsAtTheFirstFailedWrite) {
    const auto a = seedGroup(QStringLiteral("A"), 1);
    const auto b = seedGroup(QStringLiteral("B"), 2);
    auto& s = makeStore();
    const auto groupsBefore = s.groups();
    const auto revisionBefore = s.groupPageCacheRevision();
    const int readsBefore = persistence->calls("fetchAllGroups");
    persistence->fail("updateGroup");
    SystemLog::Capture log;

    // b is the first write and fails. No later write is attempted, there is no reload, and the
    // cache and the revision stay as they were.
    s.reorderGroups({b, a, groupsBefore[0]});

    EXPECT_EQ(persistence->calls("updateGroup"), 1);
    EXPECT_EQ(log.count(QStringLiteral("ClipboardHistoryStore: reorderGroups failed — ")), 1);
    EXPECT_EQ(persistence->calls("fetchAllGroups"), readsBefore);
    EXPECT_EQ(s.groups(), groupsBefore);
    EXPECT_EQ(s.groupPageCacheRevision(), revisionBefore);
}

}  // namespace
}  // namespace corvantile::test
