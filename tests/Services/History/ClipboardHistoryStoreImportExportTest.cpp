// Groups for an import, the capacity check, storing imported items, the
// export read and the retention preview.
#include "ClipboardHistoryStoreTestFixture.h"

#include <algorithm>

namespace corvantile::test {
namespace {

// Fixture for the import, export and retention-preview tests on HistoryStoreTest.
class ClipboardHistoryStoreImportExportTest : public HistoryStoreTest {
protected:
    // Builds an image item in the given group. With bytes set to nullopt, it stands for an image
    // whose bytes are not held locally.
    ClipboardItem imageItem(const QString& groupId, const std::optional<QByteArray>& bytes) {
        ClipboardItem item;
        item.id = UUIDv7Generator::generate();
        item.userId = userA;
        item.contentType = ContentType::image;
        item.imageData = bytes;
        item.groupId = groupId;
        item.createdAt = clock.nowMs();
        item.lastModifiedAt = item.createdAt;
        // The duplicate key is computed from the same bytes, so it matches what the store would
        // derive.
        item.duplicateKey =
            ClipboardItem::computeDuplicateKey(ContentType::image, std::nullopt, bytes, {});
        item.dirty = 1;
        // Each built item advances the clock by 1 ms, so createdAt values differ.
        clock.advance(1);
        return item;
    }

    std::vector<ClipboardGroup> storedGroups() { return persistence->real().fetchAllGroups(userA); }

    // As the import stores its items: one batch, then the one reload.
    static ClipboardHistoryStore::ImportResult runImport(ClipboardHistoryStore& s,
                                                         std::vector<ClipboardItem> items) {
        // Blocks on the import task, then calls finishImport once, in that order, as the import
        // does after its single batch.
        const ClipboardHistoryStore::ImportResult result =
            awaitTask(s.storeImportedItems(std::move(items)));
        s.finishImport();
        return result;
    }
};

// --- createGroupsForImport ---------------------------------------------------------

TEST_F(ClipboardHistoryStoreImportExportTest, ImportGroupsStayWithinTwentyCountingTheTemporary) {
    // 17 custom groups plus the temporary group make 18. Three more would make 21, which is over
    // the limit of 20; two more make exactly 20.
    for (int i = 1; i <= 17; ++i) {
        seedGroup(QStringLiteral("G%1").arg(i), i);
    }
    auto& s = makeStore();
    SystemLog::Capture log;

    // A refusal at the limit gives nullopt, inserts nothing and logs nothing. No group of the
    // batch is created.
    EXPECT_EQ(s.createGroupsForImport({"一", "二", "三"}), std::nullopt);
    EXPECT_EQ(persistence->calls("insertGroup"), 0);
    EXPECT_EQ(storedGroups().size(), 18u);
    EXPECT_TRUE(log.lines().isEmpty());

    const auto created = s.createGroupsForImport({"一", "二"});
    ASSERT_TRUE(created);
    // The result maps each name to the id of its new group; created->value(name) below relies on
    // this.
    EXPECT_EQ(created->size(), 2);
    EXPECT_EQ(storedGroups().size(), 20u);
    // The cached list is refreshed to match the database.
    EXPECT_EQ(s.groups(), storedGroups());
}

TEST_F(ClipboardHistoryStoreImportExportTest, NoNamesCreateNothingAndReadNothing) {
    auto& s = makeStore();
    const int countsBefore = persistence->calls("countGroups");

    // An empty name list gives an empty map, not nullopt, and the group count is never read.
    const auto created = s.createGroupsForImport({});

    ASSERT_TRUE(created);
    EXPECT_TRUE(created->isEmpty());
    EXPECT_EQ(persistence->calls("countGroups"), countsBefore);
    EXPECT_EQ(persistence->calls("insertGroup"), 0);
}

TEST_F(ClipboardHistoryStoreImportExportTest, GroupsOfOneImportGetDifferentFreeColours) {
    const QStringList& palette = ClipboardGroup::availableColors();
    for (int i = 0; i < 3; ++i) {
        seedColouredGroup(QStringLiteral("G%1").arg(i), i + 1, palette[i]);
    }
    auto& s = makeStore();
    const auto revisionBefore = s.groupPageCacheRevision();
    // The clock is not advanced during the call, so every new group carries this same createdAt.
    const qint64 now = clock.nowMs();
    const QStringList names{"甲", "乙", "丙", "丁", "戊", "己"};

    const auto created = s.createGroupsForImport(names);

    ASSERT_TRUE(created);
    ASSERT_EQ(created->size(), names.size());
    QSet<QString> colours;
    // sortOrder continues at 4 and rises by one per name, in the order the names were given, so it
    // runs from 4 to 9.
    qint64 expectedSortOrder = 4;  // after the temporary group and three custom groups
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const auto found = std::find_if(s.groups().begin(), s.groups().end(), [&](const auto& g) {
            return g.id == created->value(name);
        });
        ASSERT_NE(found, s.groups().end());
        EXPECT_EQ(found->name, name);
        EXPECT_EQ(found->sortOrder, expectedSortOrder++);
        EXPECT_EQ(found->createdAt, now);
        EXPECT_FALSE(found->isSystem);
        EXPECT_EQ(found->dirty, 1);
        EXPECT_EQ(found->lastModifiedAt, std::nullopt);
        ASSERT_TRUE(found->color);
        colours.insert(*found->color);
    }
    // The six colours no group had, each once.
    EXPECT_EQ(colours, QSet<QString>(palette.begin() + 3, palette.end()));
    // Creating groups for an import bumps the cache revision.
    EXPECT_GT(s.groupPageCacheRevision(), revisionBefore);
}

TEST_F(ClipboardHistoryStoreImportExportTest, ImportGroupFailuresGiveNoneAndAreLogged) {
    struct Case {
        const char* failing;
        const char* logged;
    };
    const Case cases[] = {
        {"countGroups", "ClipboardHistoryStore: createGroupsForImport count failed — "},
        {"insertGroup", "ClipboardHistoryStore: createGroupsForImport insert failed — "},
    };
    // One store serves both cases. heal() below restores the failed method, so the second case
    // fails only on its own method.
    auto& s = makeStore();
    const auto groupsBefore = s.groups();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        persistence->fail(c.failing);
        SystemLog::Capture log;

        EXPECT_EQ(s.createGroupsForImport({"甲"}), std::nullopt);

        EXPECT_EQ(log.count(QString::fromUtf8(c.logged)), 1);
        EXPECT_EQ(s.groups(), groupsBefore);
        // Only the temporary group remains, so nothing was stored.
        EXPECT_EQ(storedGroups().size(), 1u);
        persistence->heal(c.failing);
    }
}

// --- validateImportCapacity --------------------------------------------------------

TEST_F(ClipboardHistoryStoreImportExportTest, CapacityChecksTemporaryGroupFirstThenCustomGroups) {
    // The expected message when the temporary group is full, with its limit of 50. The next line
    // is the message for custom groups, with their limit of 1000.
    const QString temporaryFull = "临时分组已达上限（50 条），请调整上限或清理后重试";
    const QString customFull = "自定义分组已达上限（1000 条），请清理后重试";
    struct Case {
        int incomingTemporary;
        int incomingCustom;
        // A failed count is read as 0, so the import passes that check.
        const char* failingCount;  // read as 0
        std::optional<QString> expected;
        bool countsCustomGroups;
    };
    // With 45 temporary items and a limit of 50, 5 more fit (50) but 6 do not (51). With 990
    // custom items and a limit of 1000, 10 more fit but 11 do not. {6, 11} fails on the temporary
    // group before custom items are counted at all. In {6, 0, "countItems"}, the count reads 0, so
    // 0 + 6 fits.
    const Case cases[] = {
        {6, 0, nullptr, temporaryFull, false},
        {5, 0, nullptr, std::nullopt, false},
        {6, 11, nullptr, temporaryFull, false},
        {0, 10, nullptr, std::nullopt, true},
        {0, 11, nullptr, customFull, true},
        {5, 11, nullptr, customFull, true},
        {6, 0, "countItems", std::nullopt, false},
        {0, 11, "countCustomGroupItems", std::nullopt, true},
    };
    const auto custom = seedGroup(QStringLiteral("自定义"), 1);
    seedItems(45, temp());
    seedItems(990, custom.id);
    auto& s = makeStore();
    // Sets the limit of 50 used for the temporary group.
    s.setMaximumHistoryCount(50);

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.incomingTemporary << " temporary + " << c.incomingCustom
                     << " custom, failing " << (c.failingCount ? c.failingCount : "none"));
        if (c.failingCount) {
            persistence->fail(c.failingCount);
        }
        // Used to tell whether this check read the custom count at all.
        const int customCountsBefore = persistence->calls("countCustomGroupItems");

        EXPECT_EQ(s.validateImportCapacity(c.incomingTemporary, c.incomingCustom), c.expected);

        EXPECT_EQ(persistence->calls("countCustomGroupItems") > customCountsBefore,
                  c.countsCustomGroups);
        if (c.failingCount) {
            persistence->heal(c.failingCount);
        }
    }
}

// --- storeImportedItems and finishImport ---------------------------------------------

TEST_F(ClipboardHistoryStoreImportExportTest, EachGroupIsStoredWholeOrNotAtAll) {
    const auto g1 = seedGroup(QStringLiteral("G1"), 1);
    const auto g2 = seedGroup(QStringLiteral("G2"), 2);
    // This item's id is reused below to make a row clash.
    const auto existing = seedItems(1, temp()).front();
    auto& s = makeStore();
    // The first page is loaded so the list is populated before listVersion is recorded.
    s.loadFirstPage();
    ASSERT_TRUE(waitForAsyncReads());
    const auto listVersionBefore = s.listVersion();
    const auto revisionBefore = s.groupPageCacheRevision();

    auto clash = textItem(QStringLiteral("同 id"), g2.id);
    clash.id = existing.id;  // the database refuses this row, and with it G2's batch
    // The batches are: G1 gets two items, the first of which is given userB and stored as userA.
    // G2 gets three items, including the clash, so its whole batch is refused. The temporary group
    // gets one item.
    std::vector<ClipboardItem> incoming{
        textItem(QStringLiteral("g1 a"), g1.id, userB),  // stored as the store's user
        textItem(QStringLiteral("g2 a"), g2.id),        textItem(QStringLiteral("g1 b"), g1.id),
        textItem(QStringLiteral("g2 b"), g2.id),        clash,
        textItem(QStringLiteral("临时"), temp()),
    };
    const auto result = runImport(s, incoming);

    // Imported 2 from G1 plus 1 from the temporary group; skipped all 3 items of G2.
    EXPECT_EQ(result.imported, 3);
    EXPECT_EQ(result.skipped, 3);
    ASSERT_EQ(result.errors.size(), 1);
    // The error names the refused group's id, followed by some non-empty reason.
    const QString prefix = QStringLiteral("分组 ") + g2.id + QStringLiteral(": ");
    EXPECT_TRUE(result.errors[0].startsWith(prefix)) << result.errors[0].toStdString();
    EXPECT_GT(result.errors[0].size(), prefix.size());

    auto& db = persistence->real();
    EXPECT_EQ(db.countItems(g1.id, userA), 2);
    EXPECT_EQ(db.countItems(g2.id, userA), 0);
    // The existing item plus the one imported item.
    EXPECT_EQ(db.countItems(temp(), userA), 2);
    EXPECT_EQ(db.countItems(g1.id, userB), 0);
    // The clashing row did not overwrite the existing one.
    EXPECT_EQ(db.fetchItem(existing.id, userA)->textContent, existing.textContent);

    // The list shows the import once.
    EXPECT_EQ(s.visibleItems().size(), 2u);
    EXPECT_EQ(s.totalFilteredCount(), 2);
    // finishImport reloads, so the list moves by a fixed amount, whatever the number of batches.
    EXPECT_EQ(s.listVersion(), listVersionBefore + 2);
    EXPECT_GT(s.groupPageCacheRevision(), revisionBefore);
    ASSERT_TRUE(waitForAsyncReads());
}

TEST_F(ClipboardHistoryStoreImportExportTest, ImportIntoOneFailingGroupSkipsEveryItem) {
    const auto group = seedGroup(QStringLiteral("G"), 1);
    auto& s = makeStore();
    // Every batch write fails, so no item can be stored.
    persistence->fail("insertItems");

    const auto result =
        runImport(s, {textItem("a", group.id), textItem("b", group.id), textItem("c", group.id)});

    EXPECT_EQ(result.imported, 0);
    EXPECT_EQ(result.skipped, 3);
    ASSERT_EQ(result.errors.size(), 1);
    EXPECT_TRUE(result.errors[0].startsWith(QStringLiteral("分组 ") + group.id + ": "));
    EXPECT_EQ(persistence->real().countItems(group.id, userA), 0);
    // Drains the reads that finishImport started before the fixture ends.
    ASSERT_TRUE(waitForAsyncReads());
}

// --- Export ----------------------------------------------------------------------------

TEST_F(ClipboardHistoryStoreImportExportTest, ExportListsEveryGroupAndReadsImagesFromTheirFiles) {
    const auto empty = seedGroup(QStringLiteral("空"), 1);
    const auto full = seedGroup(QStringLiteral("满"), 2);
    const QByteArray pixels("not-really-a-png-but-bytes", 26);
    auto local = imageItem(full.id, pixels);
    // Has only blob metadata and no local bytes.
    auto remote = imageItem(full.id, std::nullopt);  // from another device, never downloaded
    remote.blobSize = 1234;
    remote.blobSha256 = QString(64, QLatin1Char('a'));
    remote.blobStatus = QStringLiteral("uploaded");
    persistence->real().insertItems({local, remote});
    const auto text = seedItems(1, full.id).front();
    seedItems(2, temp());
    auto& s = makeStore();

    // The list read leaves the image in its file.
    for (const auto& item : persistence->real().fetchAllItems(full.id, userA)) {
        if (item.id == local.id) {
            ASSERT_TRUE(!item.imageData || item.imageData->isEmpty());
        }
    }

    const auto exported = s.fetchAllItemsForExport();

    // One entry per group in tab order: the temporary group, the empty group, and the full group.
    ASSERT_EQ(exported.size(), 3u);
    EXPECT_EQ(exported[0].group.id, temp());
    EXPECT_EQ(exported[0].items.size(), 2u);
    // Empty groups are still exported, with their full cached record.
    EXPECT_EQ(exported[1].group, s.groups()[1]);
    EXPECT_TRUE(exported[1].items.empty());
    EXPECT_EQ(exported[2].group.id, full.id);
    QHash<QString, ClipboardItem> byId;
    for (const auto& item : exported[2].items) {
        byId.insert(item.id, item);
    }
    ASSERT_EQ(byId.size(), 3);
    // The local image's bytes come back in full. The remote image stays empty, because it has no
    // local bytes to read.
    EXPECT_EQ(byId[local.id].imageData, pixels);
    EXPECT_TRUE(!byId[remote.id].imageData || byId[remote.id].imageData->isEmpty());
    EXPECT_EQ(byId[text.id].textContent, text.textContent);
}

TEST_F(ClipboardHistoryStoreImportExportTest, ExportKeepsGroupsWhoseReadFails) {
    seedGroup(QStringLiteral("A"), 1);
    seedItems(2, temp());
    auto& s = makeStore();
    // Every item read fails.
    persistence->fail("fetchAllItems");

    const auto exported = s.fetchAllItemsForExport();

    // Each group is still exported, in order, with no items.
    ASSERT_EQ(exported.size(), 2u);
    for (size_t i = 0; i < exported.size(); ++i) {
        EXPECT_EQ(exported[i].group, s.groups()[i]);
        EXPECT_TRUE(exported[i].items.empty());
    }
}

TEST_F(ClipboardHistoryStoreImportExportTest, ProtectedItemsAreFoundInAnyGroup) {
    struct Case {
        VisibilityType visibility;
        const char* failing;
        bool expected;
    };
    // Private and semi-private items both count, in any group. A failed read for a group is
    // treated as having none.
    const Case cases[] = {
        {VisibilityType::public_, nullptr, false},
        {VisibilityType::private_, nullptr, true},
        {VisibilityType::semiPrivate, nullptr, true},
        {VisibilityType::private_, "hasPrivateItems", false},  // unreadable groups are skipped
    };
    int caseNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.visibility) << " " << (c.failing ? c.failing : ""));
        // A user of its own per case: the same database, no leftovers.
        const QString user = QStringLiteral("user-%1").arg(++caseNumber);
        ClipboardGroup group = seedGroup(QStringLiteral("A"), 1, user);
        auto item = textItem(QStringLiteral("秘密"), group.id, user);
        item.visibilityType = c.visibility;
        // A public item in the temporary group, beside the item under test in group A.
        persistence->real().insertItems({textItem("公开", temp(), user), item});
        auto& s = makeStore(user);
        if (c.failing) {
            persistence->fail(c.failing);
        }

        // True only when a readable group holds a private or semi-private item.
        EXPECT_EQ(s.hasPrivateOrSemiPrivateItems(), c.expected);

        if (c.failing) {
            persistence->heal(c.failing);
        }
    }
}

// --- previewRetentionDeletion ------------------------------------------------------------

TEST_F(ClipboardHistoryStoreImportExportTest, RetentionPreviewCountsOldTemporaryItems) {
    const auto custom = seedGroup(QStringLiteral("A"), 1);
    seedItems(3, temp());
    // Only the temporary group is trimmed by age, so this item is never counted.
    seedItems(1, custom.id);  // custom groups are never trimmed by age
    // The three items seeded before this point are two days old when the store is made. The two
    // seeded after are new.
    clock.advance(2 * 24 * 3600 * 1000LL);
    seedItems(2, temp());
    auto& s = makeStore();

    // One day catches the 3 old items. One week catches none.
    EXPECT_EQ(s.previewRetentionDeletion(TemporaryRetentionLevel::day(1)), 3);
    EXPECT_EQ(s.previewRetentionDeletion(TemporaryRetentionLevel::week(1)), 0);
    EXPECT_EQ(persistence->real().countItems(temp(), userA), 5);  // only counted
}

TEST_F(ClipboardHistoryStoreImportExportTest, RetentionPreviewForeverReadsNothing) {
    seedItems(3, temp());
    // Even 400 days on, the "forever" level gives 0.
    clock.advance(400LL * 24 * 3600 * 1000);
    auto& s = makeStore();

    EXPECT_EQ(s.previewRetentionDeletion(TemporaryRetentionLevel::forever_()), 0);
    // The count is never read at all.
    EXPECT_EQ(persistence->calls("countItemsOlderThan"), 0);
}

TEST_F(ClipboardHistoryStoreImportExportTest, RetentionPreviewFailureGivesZero) {
    seedItems(3, temp());
    clock.advance(2 * 24 * 3600 * 1000LL);
    auto& s = makeStore();
    persistence->fail("countItemsOlderThan");
    SystemLog::Capture log;

    // A failed count gives 0 and logs once.
    EXPECT_EQ(s.previewRetentionDeletion(TemporaryRetentionLevel::day(1)), 0);
    EXPECT_EQ(
        log.count(QStringLiteral("ClipboardHistoryStore: previewRetentionDeletion failed — ")), 1);
}

}  // namespace
}  // namespace corvantile::test
