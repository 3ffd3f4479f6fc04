#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace corvantile::test {

// A folder nothing may write into while this lives, whoever runs the test.
// For root, whom file modes do not stop, the folder is mounted over itself
// read-only, so it behaves as on a file system mounted read-only (EROFS);
// for an ordinary user, the folder and its files lose their write
// permission (EACCES). applied() is false when neither could be done, with
// why() saying so.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(QString path) : m_path(std::move(path)) {
        if (::geteuid() == 0) {
            mountReadOnly();
        } else {
            setModes(0555, 0444);
            m_applied = true;
            m_expectedErrno = EACCES;
        }
    }
    ~ReadOnlyFolder() {
        if (!m_applied) return;
        if (m_mounted) {
            ::umount2(native().constData(), MNT_DETACH);
        } else {
            setModes(0700, 0600);
        }
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool applied() const { return m_applied; }
    const std::string& why() const { return m_why; }
    // The system's error for a write into the folder: EROFS or EACCES.
    int expectedErrno() const { return m_expectedErrno; }

private:
    QByteArray native() const { return QFile::encodeName(m_path); }

    void mountReadOnly() {
        if (::mount(native().constData(), native().constData(), nullptr, MS_BIND, nullptr) != 0) {
            m_why = std::string("cannot bind-mount the folder: ") + std::strerror(errno);
            return;
        }
        if (::mount(nullptr, native().constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                    nullptr) != 0) {
            m_why = std::string("cannot mount the folder read-only: ") + std::strerror(errno);
            ::umount2(native().constData(), MNT_DETACH);
            return;
        }
        m_applied = true;
        m_mounted = true;
        m_expectedErrno = EROFS;
    }

    void setModes(mode_t folder, mode_t files) {
        const QStringList names = QDir(m_path).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : names)
            ::chmod(QFile::encodeName(QDir(m_path).filePath(name)).constData(), files);
        ::chmod(native().constData(), folder);
    }

    QString m_path;
    bool m_applied = false;
    bool m_mounted = false;
    int m_expectedErrno = 0;
    std::string m_why;
};

}  // namespace corvantile::test
