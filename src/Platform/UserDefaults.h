#pragma once

#include <QString>
#include <QVariant>

#include <memory>
#include <mutex>

class QSettings;

namespace corvantile {

// Small per-user preferences outside the database (QSettings, native format,
// organisation and application "Corvantile"). Thread-safe. Every change is
// written to disk at once, so nothing depends on a running event loop or on
// the object being destroyed before the process ends.
class UserDefaults {
public:
    static UserDefaults& standard();

    // A store on its own file (tests).
    explicit UserDefaults(const QString& iniFilePath);
    ~UserDefaults();

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    bool boolValue(const QString& key, bool fallback = false) const;
    QString stringValue(const QString& key, const QString& fallback = {}) const;
    QByteArray dataValue(const QString& key) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

private:
    UserDefaults();
    mutable std::mutex m_mutex;  // one QSettings object is not safe to share across threads
    std::unique_ptr<QSettings> m_settings;
};

}  // namespace corvantile
