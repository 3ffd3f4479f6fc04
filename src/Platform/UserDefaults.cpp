#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {

namespace {

// The preferences name the accounts that signed in here: the file is for its
// owner alone. It is made 0600 before the first write (a file there already,
// from an older version, is narrowed to that); each later write replaces it
// by a file that keeps its permissions.
void restrictToOwner(const QString& path) {
    if (path.isEmpty()) return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray name = QFile::encodeName(path);
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               S_IRUSR | S_IWUSR);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0077) != 0)
        ::fchmod(fd, status.st_mode & 0700);
    ::close(fd);
}

}  // namespace

UserDefaults& UserDefaults::standard() {
    // Never destroyed: writes are flushed as they happen, and threads may
    // still read preferences while static objects are torn down.
    static UserDefaults* defaults = new UserDefaults;
    return *defaults;
}

UserDefaults::UserDefaults()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Corvantile"),
                                             QStringLiteral("Corvantile"))) {
    restrictToOwner(m_settings->fileName());
}

UserDefaults::UserDefaults(const QString& iniFilePath)
    : m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat)) {
    restrictToOwner(m_settings->fileName());
}

UserDefaults::~UserDefaults() = default;

QVariant UserDefaults::value(const QString& key, const QVariant& fallback) const {
    std::lock_guard lock(m_mutex);
    return m_settings->value(key, fallback);
}

bool UserDefaults::boolValue(const QString& key, bool fallback) const {
    return value(key, fallback).toBool();
}

QString UserDefaults::stringValue(const QString& key, const QString& fallback) const {
    return value(key, fallback).toString();
}

QByteArray UserDefaults::dataValue(const QString& key) const {
    return value(key).toByteArray();
}

bool UserDefaults::contains(const QString& key) const {
    std::lock_guard lock(m_mutex);
    return m_settings->contains(key);
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(m_mutex);
    m_settings->setValue(key, value);
    m_settings->sync();
}

void UserDefaults::remove(const QString& key) {
    std::lock_guard lock(m_mutex);
    m_settings->remove(key);
    m_settings->sync();
}

}  // namespace corvantile
