/*
 * Builds the errors thrown when a folder cannot be read or created and their message for the user:
 * a head naming the failed action, the path in quotation marks, and a reason after a colon for the
 * errnos the user can act on.
 */
#include "Services/FileSystemError.h"

#include <cerrno>
#include <utility>

namespace corvantile {

namespace {

// The reasons a user can act on; any other stays unsaid.
QString reasonText(int systemError) {
    switch (systemError) {
        case EACCES:
        case EPERM:
            return QStringLiteral("没有权限");
        case ENOENT:
            return QStringLiteral("文件夹不存在");
        case ENOTDIR:
            return QStringLiteral("不是文件夹");
        case ENOSPC:
        case EDQUOT:
            return QStringLiteral("磁盘空间不足");
        case EROFS:
            return QStringLiteral("磁盘只读");
        case ENAMETOOLONG:
            return QStringLiteral("名称过长");
        case EEXIST:
        // makeChildFolder answers EEXIST when the name is a file or a link, and listFolder without
        // following answers ELOOP for a link: both mean a non-folder holds the name.
        case ELOOP:
            return QStringLiteral("同名项目已存在且不是文件夹");
        default:
            return {};
    }
}

}  // namespace

FileSystemError::FileSystemError(Kind kind, QString path, int systemError)
    : m_kind(kind), m_path(std::move(path)), m_systemError(systemError) {
    // The message is rendered once, as UTF-8, when the error is made.
    m_what = description().toStdString();
}

FileSystemError FileSystemError::folderUnreadable(const QString& path, int systemError) {
    return FileSystemError(Kind::folderUnreadable, path, systemError);
}

FileSystemError FileSystemError::folderNotCreated(const QString& path, int systemError) {
    return FileSystemError(Kind::folderNotCreated, path, systemError);
}

QString FileSystemError::description() const {
    const QString head = m_kind == Kind::folderUnreadable ? QStringLiteral("无法读取文件夹")
                                                          : QStringLiteral("无法创建文件夹");
    QString text = head + QStringLiteral("“") + m_path + QStringLiteral("”");
    const QString reason = reasonText(m_systemError);
    // An errno without a reason leaves the message ending after the path.
    if (!reason.isEmpty()) text += QStringLiteral("：") + reason;
    return text;
}

}  // namespace corvantile
