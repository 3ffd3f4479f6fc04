/*
 * Finds an application's icon from its window class. desktopEntryIconName scans every .desktop
 * file under the XDG applications locations, reading only the "[Desktop Entry]" group. An exact,
 * case-sensitive StartupWMClass match wins at once; otherwise it uses the first case-insensitive
 * file-name match. lookUp turns the Icon value into a QIcon, using a generic theme icon when that
 * fails, or this process's window icon when no entry matches and the class is its own. icon() adds
 * sizing and a mutex-guarded cache of hits.
 */
#include "Platform/ApplicationIconLookup.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QStandardPaths>

#include <cmath>

namespace corvantile {

namespace {

struct DesktopEntry {
    QString icon;
    QString startupWMClass;
};

// The keys of the "[Desktop Entry]" group that matter here.
std::optional<DesktopEntry> readDesktopEntry(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
    DesktopEntry entry;
    bool inMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Any later group header, such as a desktop action group, ends the main group, so its
            // Icon keys are ignored.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Skips lines without '=' and lines whose key would be empty.
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Icon"))
            entry.icon = value;
        else if (key == QLatin1String("StartupWMClass"))
            entry.startupWMClass = value;
    }
    // A readable file with neither key still yields an entry, with empty strings.
    return entry;
}

QIcon iconFromName(const QString& name) {
    if (name.isEmpty()) return {};
    // A missing absolute path gives a null icon, which lookUp replaces with the generic one.
    if (QFileInfo(name).isAbsolute()) return QFileInfo::exists(name) ? QIcon(name) : QIcon();
    return QIcon::fromTheme(name);
}

bool isOwnApplication(const QString& windowClass) {
    const QString own = QGuiApplication::desktopFileName().isEmpty()
                            ? QCoreApplication::applicationName()
                            : QGuiApplication::desktopFileName();
    return !own.isEmpty() && own.compare(windowClass, Qt::CaseInsensitive) == 0;
}

}  // namespace

ApplicationIconLookup& ApplicationIconLookup::shared() {
    // A function-local static is constructed once, even with concurrent first calls.
    static ApplicationIconLookup lookup;
    return lookup;
}

std::optional<QString> ApplicationIconLookup::desktopEntryIconName(const QString& windowClass) {
    std::optional<QString> byFileName;
    const QStringList dirs =
        QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString& dir : dirs) {
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const std::optional<DesktopEntry> entry = readDesktopEntry(path);
            if (!entry) continue;
            if (entry->startupWMClass == windowClass) return entry->icon;
            // completeBaseName drops only the last suffix, so "org.foo.App.desktop" compares as
            // "org.foo.App".
            if (!byFileName &&
                QFileInfo(path).completeBaseName().compare(windowClass, Qt::CaseInsensitive) == 0)
                byFileName = entry->icon;
        }
    }
    return byFileName;
}

std::optional<QIcon> ApplicationIconLookup::lookUp(const QString& windowClass) {
    if (const std::optional<QString> name = desktopEntryIconName(windowClass)) {
        QIcon icon = iconFromName(*name);
        // The application exists but its icon is not installed: a generic one.
        if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
        if (!icon.isNull()) return icon;
        // Reached only when even the generic theme icon is missing; icon() does not cache this
        // miss.
        return std::nullopt;
    }
    if (isOwnApplication(windowClass) && !QGuiApplication::windowIcon().isNull())
        return QGuiApplication::windowIcon();
    return std::nullopt;
}

QIcon ApplicationIconLookup::sized(const QIcon& icon, std::optional<double> size) {
    if (!size) return icon;
    // Rounds and clamps the edge, so 23.6 gives 24 and 0.3 gives 1.
    const int edge = std::max(1, int(std::lround(*size)));
    QPixmap pixmap = icon.pixmap(QSize(edge, edge));
    if (pixmap.isNull()) return icon;
    if (pixmap.size() != QSize(edge, edge))
        pixmap = pixmap.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return QIcon(pixmap);
}

std::optional<QIcon> ApplicationIconLookup::icon(const QString& windowClass,
                                                 std::optional<double> size,
                                                 const QString& cacheKey) {
    {
        std::lock_guard lock(m_mutex);
        const auto cached = m_cache.constFind(cacheKey);
        // A hit returns whatever is stored under cacheKey, whatever windowClass or size are passed
        // now.
        if (cached != m_cache.cend()) return *cached;
    }
    // The lock is released during the slow directory scan, so two threads may both look up one
    // key; the later insert wins.
    const std::optional<QIcon> found = lookUp(windowClass);
    if (!found) return std::nullopt;
    const QIcon result = sized(*found, size);
    std::lock_guard lock(m_mutex);
    m_cache.insert(cacheKey, result);
    return result;
}

}  // namespace corvantile
