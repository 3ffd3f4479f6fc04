// A start whose store cannot be opened: one log line with the real cause,
// then the modal message that names it, what to do and the data folder,
// shown by the program's own message box; the file stays as it was.
#include "App/StoreOpenFailure.h"
#include "Platform/SystemLog.h"
#include "Services/History/HistoryProblem.h"
#include "Stores/SQLitePersistence.h"
#include "Views/Panel/MessageBoxAlertPresenter.h"
#include "support/FullDisk.h"
#include "support/LegacySchemas.h"
#include "support/ModalDialogDriver.h"
#include "support/Screenshots.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include <functional>

using namespace corvantile;
using namespace corvantile::test;

namespace {

QByteArray digestOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

class StoreOpenFailureTest : public ::testing::Test {
protected:
    void SetUp() override { useViewFonts(); }

    // Opens the store as the program does; reports what stopped it through
    // the program's message box, and returns what the box said.
    struct Shown {
        QString title;
        QString text;
        QString details;
        int logLines = 0;
    };
    Shown openAndReport(const QString& screenshot) {
        Shown shown;
        SystemLog::Capture capture;
        try {
            SQLitePersistence store(env.databasePath, env.blobsRoot);
            ADD_FAILURE() << "the store opened";
            return shown;
        } catch (const std::exception& error) {
            whenModalDialogShows([&](QWidget* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                ASSERT_NE(box, nullptr) << "no message box came up";
                shown.title = box->windowTitle();
                shown.text = box->text();
                shown.details = box->informativeText();
                saveScreenshot(*box, screenshot);
                box->accept();
            });
            MessageBoxAlertPresenter alerts;
            StoreOpenFailure::report(error, alerts);
        }
        shown.logLines =
            capture.count(QStringLiteral("Corvantile: Failed to initialize SQLite database — "));
        return shown;
    }

    void seed() {
        SQLitePersistence store(env.databasePath, env.blobsRoot);
        ClipboardItem item;
        item.id = QStringLiteral("kept");
        item.userId = QStringLiteral("user");
        item.textContent = QStringLiteral("kept as it was");
        item.groupId = QStringLiteral("group");
        item.duplicateKey = QStringLiteral("text:kept");
        store.insertItem(item);
    }

    StoreTestEnvironment env;
};

// A full disk, a file cut short, a folder where the file belongs: each says
// its cause in the user's words and the data folder, logs its line once, and
// leaves the file untouched.
TEST_F(StoreOpenFailureTest, TheMessageNamesTheCauseAndTheDataFolderAndTheLogLineComesOnce) {
    seed();
    const struct {
        const char* name;
        std::function<void()> damage;
        QString words;
    } cases[] = {
        {"full disk", [] {}, QStringLiteral("磁盘已满")},
        {"cut short",
         [&] {
             QFile file(env.databasePath);
             ASSERT_TRUE(file.resize(4096 + 100));
         },
         QStringLiteral("已损坏")},
        {"not a file",
         [&] {
             ASSERT_TRUE(QFile::remove(env.databasePath));
             ASSERT_TRUE(QDir().mkpath(env.databasePath));
         },
         QStringLiteral("请检查数据文件夹")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        const QByteArray before = digestOf(env.databasePath);
        Shown shown;
        if (std::string(c.name) == "full disk") {
            FullDiskForSQLite full;
            shown = openAndReport(QStringLiteral("store-open-failure-disk-full"));
        } else {
            shown = openAndReport(QStringLiteral("store-open-failure-%1")
                                      .arg(QString::fromLatin1(c.name).replace(' ', '-')));
        }
        EXPECT_EQ(shown.logLines, 1);
        EXPECT_EQ(shown.title, HistoryProblem::openFailureTitle());
        EXPECT_EQ(shown.text, HistoryProblem::openFailureTitle());
        EXPECT_TRUE(shown.details.contains(c.words)) << shown.details.toStdString();
        EXPECT_TRUE(shown.details.contains(QDir::toNativeSeparators(env.dataFolder)))
            << shown.details.toStdString();
        EXPECT_TRUE(shown.details.contains(QStringLiteral("数据库文件没有被改动")));
        EXPECT_EQ(digestOf(env.databasePath), before);
    }
}

}  // namespace
