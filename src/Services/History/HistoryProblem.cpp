/*
 * Turns an exception from the database, the encryption layer or record decoding into a Cause plus
 * the error's own description. From that it builds user texts for three situations: the panel's
 * unreadable state, the notice of unsaved copies and a start that failed. Each text begins from
 * reason() and appends an action chosen by cause. Where the file itself is at fault, the text adds
 * a line naming the data folder. The three key causes share keyAction() across all the texts.
 */
#include "Services/History/HistoryProblem.h"

#include "Models/RecordDecodingError.h"
#include "Platform/AppDataFolder.h"
#include "Platform/Database/DatabaseError.h"
#include "Security/EncryptionError.h"
#include "Services/History/HistoryStoreFailure.h"

#include <QDir>
#include <QStandardPaths>

#include <sqlite3.h>

#include <cerrno>
#include <utility>

namespace corvantile {

namespace {

using Cause = HistoryProblem::Cause;

Cause causeOfDatabaseError(const db::DatabaseError& error) {
    // The system errno is checked first, so a full disk or a denied write still gets its own cause
    // when the database reports it through another result code. The SQLite result code decides
    // only when errno matches none of these.
    switch (error.systemErrno()) {
        case ENOSPC:
        case EDQUOT:
            return Cause::diskFull;
        case EROFS:
        case EACCES:
        case EPERM:
            return Cause::readOnly;
        default:
            break;
    }
    // A busy database maps to fileBusy, and any result code not listed here falls to other.
    switch (error.resultCode()) {
        case SQLITE_FULL:
            return Cause::diskFull;
        case SQLITE_READONLY:
        case SQLITE_PERM:
            return Cause::readOnly;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return Cause::damaged;
        case SQLITE_BUSY:
            return Cause::fileBusy;
        default:
            return Cause::other;
    }
}

// A keychain failure and a failed keychain verification both mean the keyring cannot be used right
// now. A corrupt key file is treated like a key that does not match.
Cause causeOfEncryptionError(const EncryptionError& error) {
    switch (error.kind()) {
        case EncryptionError::Kind::dataKeyMissing:
            return Cause::keyMissing;
        case EncryptionError::Kind::dataKeyMismatch:
        case EncryptionError::Kind::corruptKeyFile:
            return Cause::keyMismatch;
        case EncryptionError::Kind::keychainFailure:
        case EncryptionError::Kind::keychainVerificationFailed:
            return Cause::keyringUnavailable;
        // One value, sealed under another key or altered: the file around it
        // reads, so moving the file away would lose the history for nothing.
        case EncryptionError::Kind::decryptionFailed:
            return Cause::valueUnreadable;
        default:
            return Cause::other;
    }
}

// In each text builder these three causes are tested before the switch, so they share one branch.
bool isKeyCause(Cause cause) {
    return cause == Cause::keyMissing || cause == Cause::keyMismatch ||
           cause == Cause::keyringUnavailable;
}

// What to do about a key that cannot be had, or a value it does not open.
QString keyAction(Cause cause) {
    // Mismatch and an unreadable value ask the user to restore the original keyring, an
    // unavailable keyring asks them to unlock it, and keyMissing along with any other cause asks
    // for either.
    switch (cause) {
        case Cause::keyMismatch:
        case Cause::valueUnreadable:
            return QStringLiteral("请恢复原来存放数据密钥的系统密钥环");
        case Cause::keyringUnavailable:
            return QStringLiteral("请解锁系统密钥环");
        default:
            return QStringLiteral("请解锁或恢复存放数据密钥的系统密钥环");
    }
}

QString closeOtherPrograms() {
    return QStringLiteral("请关闭正在使用 corvantile.db 的其他程序（如备份或数据库工具）");
}

// The path is shown with the platform's own separators, for example backslashes on Windows.
QString folderLine(const QString& dataFolder) {
    return QStringLiteral("数据文件夹：") + QDir::toNativeSeparators(dataFolder);
}

}  // namespace

HistoryProblem::HistoryProblem(Cause cause, QString detail)
    : m_cause(cause), m_detail(std::move(detail)) {}

HistoryProblem HistoryProblem::of(const std::exception& error) {
    // The description is taken once, before the type tests, so every cause keeps the error's own
    // words.
    const QString detail = HistoryStoreFailure::describe(error);
    // The types are tried in order: database error, encryption error, record decoding error. An
    // exception of none of these types becomes other.
    if (const auto* e = dynamic_cast<const db::DatabaseError*>(&error))
        return {causeOfDatabaseError(*e), detail};
    if (const auto* e = dynamic_cast<const EncryptionError*>(&error))
        return {causeOfEncryptionError(*e), detail};
    // A row whose values make no record was damaged in the file.
    if (dynamic_cast<const RecordDecodingError*>(&error)) return {Cause::damaged, detail};
    return {Cause::other, detail};
}

QString HistoryProblem::dataFolder() {
    // AppDataFolder::path() may throw. The fallback joins the generic data location with the
    // application folder, which keeps the promise that this never throws.
    try {
        return AppDataFolder::path();
    } catch (const std::exception&) {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
            .filePath(QStringLiteral("Corvantile"));
    }
}

QString HistoryProblem::reason() const {
    switch (m_cause) {
        case Cause::keyMissing:
            return QStringLiteral("系统密钥环中找不到加密历史记录的数据密钥。");
        case Cause::keyMismatch:
            return QStringLiteral("系统密钥环中的数据密钥不是加密这些历史记录的那一把。");
        case Cause::keyringUnavailable:
            return QStringLiteral("系统密钥环无法使用，可能已锁定。");
        case Cause::damaged:
            return QStringLiteral("数据库文件已损坏。");
        case Cause::valueUnreadable:
            return QStringLiteral(
                "有内容无法用本机的数据密钥解密：它可能是用另一把密钥加密的，或已损坏；"
                "数据库文件本身可以读取。");
        case Cause::diskFull:
            return QStringLiteral("磁盘已满。");
        case Cause::readOnly:
            return QStringLiteral("数据文件无法写入（只读或没有权限）。");
        case Cause::fileBusy:
            return QStringLiteral("数据库文件正被另一个程序占用。");
        case Cause::other:
            break;
    }
    // Cause::other breaks out of the switch, and it, like any value outside the enum, gets the
    // generic sentence carrying m_detail.
    return QStringLiteral("出现错误：%1。").arg(m_detail);
}

QString HistoryProblem::unreadableTitle() {
    return QStringLiteral("无法读取剪贴板历史");
}

QString HistoryProblem::unreadableHint(const QString& dataFolder) const {
    if (isKeyCause(m_cause)) {
        // keyringUnavailable leaves out the extra sentence about new copies and untouched history;
        // keyMissing and keyMismatch add it.
        QString hint = reason() + keyAction(m_cause) + QStringLiteral("，然后重新打开面板。");
        if (m_cause != Cause::keyringUnavailable)
            hint += QStringLiteral("在此之前新复制的内容不会保存，历史记录不会改动。");
        return hint;
    }
    // Only the file-level causes and the default append the folder line; valueUnreadable does not,
    // because the file itself reads.
    switch (m_cause) {
        case Cause::damaged:
            return reason() +
                   QStringLiteral(
                       "请退出 Corvantile，用备份替换数据文件夹中的 corvantile.db；"
                       "没有备份时，把它移到别处后重新启动，将从空的历史记录开始。") +
                   folderLine(dataFolder);
        case Cause::valueUnreadable:
            return reason() + keyAction(m_cause) +
                   QStringLiteral("，然后重新打开面板。无法解密的内容不会被改动。");
        case Cause::diskFull:
            return reason() + QStringLiteral("请清理磁盘空间，然后重新打开面板。") +
                   folderLine(dataFolder);
        case Cause::readOnly:
            return reason() + QStringLiteral("请检查数据文件夹及其中文件的权限。") +
                   folderLine(dataFolder);
        case Cause::fileBusy:
            return reason() + closeOtherPrograms() + QStringLiteral("，然后重新打开面板。") +
                   folderLine(dataFolder);
        default:
            return QStringLiteral("读取历史记录时出错：%1。").arg(m_detail) +
                   folderLine(dataFolder);
    }
}

QString HistoryProblem::captureTitle() const {
    return QStringLiteral("刚才复制的内容没有保存");
}

QString HistoryProblem::captureHint(const QString& dataFolder) const {
    // Key causes give only the reason and the action, ending with a full stop and no folder line.
    if (isKeyCause(m_cause)) return reason() + keyAction(m_cause) + QStringLiteral("。");
    switch (m_cause) {
        case Cause::damaged:
            return reason() + QStringLiteral("请用备份替换数据文件夹中的 corvantile.db。") +
                   folderLine(dataFolder);
        case Cause::valueUnreadable:
            return reason() + keyAction(m_cause) + QStringLiteral("。");
        case Cause::diskFull:
            return reason() + QStringLiteral("请清理磁盘空间。") + folderLine(dataFolder);
        case Cause::readOnly:
            return reason() + QStringLiteral("请检查数据文件夹的权限。") + folderLine(dataFolder);
        case Cause::fileBusy:
            return reason() + closeOtherPrograms() + QStringLiteral("，然后再复制一次。") +
                   folderLine(dataFolder);
        default:
            // Unlike the unreadable hint's default, this default names no data folder.
            return QStringLiteral("保存时出错：%1。").arg(m_detail);
    }
}

QString HistoryProblem::openFailureText(const QString& dataFolder) const {
    QString action;
    // A failed start can only be retried by restarting, so every action here ends with a restart
    // instead of reopening the panel.
    if (isKeyCause(m_cause)) {
        action = keyAction(m_cause) + QStringLiteral("，然后重新启动 Corvantile。");
    } else {
        switch (m_cause) {
            case Cause::damaged:
                action = QStringLiteral(
                    "请用备份替换数据文件夹中的 corvantile.db；没有备份时，把它移到别处后"
                    "重新启动，将从空的历史记录开始。");
                break;
            case Cause::valueUnreadable:
                action = keyAction(m_cause) + QStringLiteral("，然后重新启动 Corvantile。");
                break;
            case Cause::diskFull:
                action = QStringLiteral("请清理磁盘空间，然后重新启动 Corvantile。");
                break;
            case Cause::readOnly:
                action = QStringLiteral(
                    "请确认数据文件夹和其中的 corvantile.db 可以写入（不是只读、没有不可更改"
                    "属性），然后重新启动 Corvantile。");
                break;
            case Cause::fileBusy:
                action = closeOtherPrograms() + QStringLiteral("，然后重新启动 Corvantile。");
                break;
            default:
                action = QStringLiteral("请检查数据文件夹，然后重新启动 Corvantile。");
                break;
        }
    }
    // The error's own words come once, under the details: a cause without
    // words of its own says only that an error came.
    const QString what = m_cause == Cause::other ? QStringLiteral("出现错误。") : reason();
    // Layout: sentence and action, a fixed note that the file is untouched and the program will
    // exit, a blank line, the folder line, then the detail on its own line.
    return what + action + QStringLiteral("数据库文件没有被改动，Corvantile 将会退出。\n\n") +
           folderLine(dataFolder) + QStringLiteral("\n详细信息：") + m_detail;
}

QString HistoryProblem::openFailureTitle() {
    return QStringLiteral("Corvantile 无法打开剪贴板历史");
}

}  // namespace corvantile
