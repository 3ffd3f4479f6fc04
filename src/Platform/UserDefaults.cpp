#include "Platform/UserDefaults.h"

#include <QSettings>

namespace corvantile {

UserDefaults& UserDefaults::standard() {
    // Never destroyed: writes are flushed as they happen, and threads may
    // still read preferences while static objects are torn down.
    static UserDefaults* defaults = new UserDefaults;
    return *defaults;
}

UserDefaults::UserDefaults()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Corvantile"),
                                             QStringLiteral("Corvantile"))) {}

UserDefaults::UserDefaults(const QString& iniFilePath)
    : m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat)) {}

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

void UserDefaults::sync() {
    std::lock_guard lock(m_mutex);
    m_settings->sync();
}

}  // namespace corvantile
