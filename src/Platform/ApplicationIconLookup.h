#pragma once

#include <QHash>
#include <QIcon>
#include <QString>

#include <mutex>
#include <optional>

namespace corvantile {

// Icons of installed applications by window class (the class part of
// WM_CLASS, our stand-in for an application identifier). An application is
// found through its XDG desktop entry — "StartupWMClass" equal to the class,
// else a file name equal to it (ignoring case) — and its icon through that
// entry's "Icon" (a path or an icon-theme name). Found icons are cached per
// key for the life of the process; misses are not, so an application
// installed later is found.
class ApplicationIconLookup {
public:
    static ApplicationIconLookup& shared();

    std::optional<QIcon> icon(const QString& windowClass, std::optional<double> size,
                              const QString& cacheKey);

    // The "Icon" value of the desktop entry for the class, or nothing.
    static std::optional<QString> desktopEntryIconName(const QString& windowClass);

private:
    static std::optional<QIcon> lookUp(const QString& windowClass);
    static QIcon sized(const QIcon& icon, std::optional<double> size);

    std::mutex m_mutex;
    QHash<QString, QIcon> m_cache;
};

}  // namespace corvantile
