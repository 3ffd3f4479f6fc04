// What the history says about each failure of its file or data key: the
// cause it is told as, and what the panel, the notice of copies not saved and
// the message of a start that cannot open the file say to do. Only a file
// the database itself reports damaged is to be replaced or moved away; the
// error's own words come once.
#include "Models/RecordDecodingError.h"
#include "Platform/Database/DatabaseError.h"
#include "Security/EncryptionError.h"
#include "Services/History/HistoryProblem.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

using namespace corvantile;

namespace {

using Cause = HistoryProblem::Cause;

const QString kFolder = QStringLiteral("/home/someone/.local/share/Corvantile");
// The advice that gives the history up: only for a file that is damaged.
const QString kMoveAway = QStringLiteral("移到别处");
const QString kReplace = QStringLiteral("用备份替换");

HistoryProblem problemOf(const std::function<void()>& fail) {
    try {
        fail();
    } catch (const std::exception& error) {
        return HistoryProblem::of(error);
    }
    ADD_FAILURE() << "nothing thrown";
    return {Cause::other, {}};
}

TEST(HistoryProblemTest, EachFailureIsToldAsItsCauseWithWhatToDo) {
    using db::DatabaseError;
    const struct {
        const char* name;
        std::function<void()> fail;
        Cause cause;
        QString words;  // in every text of the cause
    } cases[] = {
        {"damaged pages",
         [] {
             throw DatabaseError(SQLITE_CORRUPT, SQLITE_CORRUPT,
                                 "database disk image is malformed");
         },
         Cause::damaged, QStringLiteral("已损坏")},
        {"not a database",
         [] { throw DatabaseError(SQLITE_NOTADB, SQLITE_NOTADB, "file is not a database"); },
         Cause::damaged, QStringLiteral("已损坏")},
        {"a row that makes no record",
         [] {
             throw RecordDecodingError(QStringLiteral("ClipboardItem"),
                                       QStringLiteral("content_type"), QStringLiteral("unknown"));
         },
         Cause::damaged, QStringLiteral("已损坏")},
        {"a value that does not open", [] { throw EncryptionError::decryptionFailed(); },
         Cause::valueUnreadable, QStringLiteral("密钥环")},
        {"key missing", [] { throw EncryptionError::dataKeyMissing(); }, Cause::keyMissing,
         QStringLiteral("密钥环")},
        {"another key", [] { throw EncryptionError::dataKeyMismatch(); }, Cause::keyMismatch,
         QStringLiteral("密钥环")},
        {"keyring fails", [] { throw EncryptionError::keychainFailure(-1); },
         Cause::keyringUnavailable, QStringLiteral("密钥环")},
        {"full disk",
         [] {
             throw DatabaseError(SQLITE_IOERR, SQLITE_IOERR_WRITE, "disk I/O error", {}, ENOSPC);
         },
         Cause::diskFull, QStringLiteral("磁盘已满")},
        {"read-only file system",
         [] {
             throw DatabaseError(SQLITE_READONLY, SQLITE_READONLY, "the file cannot be written", {},
                                 EROFS);
         },
         Cause::readOnly, QStringLiteral("只读")},
        {"a file that cannot be created there",
         [] {
             throw DatabaseError(SQLITE_CANTOPEN, SQLITE_CANTOPEN, "cannot create the file", {},
                                 EROFS);
         },
         Cause::readOnly, QStringLiteral("只读")},
        {"another program holds the file",
         [] { throw DatabaseError(SQLITE_BUSY, SQLITE_BUSY, "database is locked"); },
         Cause::fileBusy, QStringLiteral("另一个程序")},
        {"something else", [] { throw std::runtime_error("a folder where the file belongs"); },
         Cause::other, QStringLiteral("a folder where the file belongs")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryProblem problem = problemOf(c.fail);
        EXPECT_EQ(problem.cause(), c.cause);
        const QString panel = problem.unreadableHint(kFolder);
        const QString notice = problem.captureHint(kFolder);
        const QString opening = problem.openFailureText(kFolder);
        for (const QString& text : {panel, notice, opening})
            EXPECT_TRUE(text.contains(c.words)) << text.toStdString();
        const bool givesTheFileUp = c.cause == Cause::damaged;
        EXPECT_EQ(panel.contains(kMoveAway), givesTheFileUp) << panel.toStdString();
        EXPECT_EQ(opening.contains(kMoveAway), givesTheFileUp) << opening.toStdString();
        EXPECT_EQ(notice.contains(kReplace), givesTheFileUp) << notice.toStdString();
        // The message of a start names the detail once, under its heading.
        EXPECT_EQ(opening.count(problem.detail()), 1) << opening.toStdString();
        EXPECT_TRUE(opening.contains(QStringLiteral("详细信息：") + problem.detail()));
    }
}

}  // namespace
