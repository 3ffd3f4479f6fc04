#pragma once

#include <QSet>
#include <QString>

namespace corvantile {

// The setting keys that travel with the account; every other key stays on
// the device.
class SyncableSettingKeys {
public:
    SyncableSettingKeys() = delete;

    static const QSet<QString>& whitelist();
    // Exact, case-sensitive match of the whole key.
    static bool contains(const QString& key) { return whitelist().contains(key); }
};

}  // namespace corvantile
