#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace corvantile {

// The duplicate keys of the captures being stored, so that the same copy
// arriving twice before the first is written is stored once. A claim belongs
// to the account it was made in: clear() (an account switch) frees every key
// at once, and a release of an older claim then leaves the new account's
// keys alone. Main thread only.
class InFlightDuplicateKeys {
public:
    struct Claim {
        QString key;
        quint64 epoch = 0;
    };

    // Holds the key; none when it is held already.
    std::optional<Claim> claim(const QString& key);
    // Frees the key of a claim made since the last clear().
    void release(const Claim& claim);
    // Frees every key; older claims no longer release anything.
    void clear();
    bool contains(const QString& key) const { return m_keys.contains(key); }

private:
    QSet<QString> m_keys;
    quint64 m_epoch = 0;
};

}  // namespace corvantile
