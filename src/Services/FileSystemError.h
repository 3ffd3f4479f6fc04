#pragma once

#include <QString>

#include <exception>
#include <string>

namespace corvantile {

// A folder of the export or import that could not be read or made. Its
// description names the folder and, where the system said why, the reason,
// in Chinese: the import and export show it to the user as it is.
class FileSystemError : public std::exception {
public:
    enum class Kind { folderUnreadable, folderNotCreated };

    // `systemError` is the errno value of the failure, or 0 when unknown.
    static FileSystemError folderUnreadable(const QString& path, int systemError);
    static FileSystemError folderNotCreated(const QString& path, int systemError);

    Kind kind() const { return m_kind; }
    const QString& path() const { return m_path; }

    // e.g. "无法创建文件夹“/media/u/导出”：没有权限".
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    FileSystemError(Kind kind, QString path, int systemError);

    Kind m_kind;
    QString m_path;
    int m_systemError;
    std::string m_what;
};

}  // namespace corvantile
