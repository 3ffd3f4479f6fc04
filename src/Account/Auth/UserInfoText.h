#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace corvantile {

// Reads a notification's user info the way every observer of the account
// notifications does: a value counts only when it is text.
class UserInfoText {
public:
    UserInfoText() = delete;

    // The text under `key`; nothing for a missing key or a value of any
    // other type.
    static std::optional<QString> value(const QVariantMap& userInfo, const QString& key) {
        const auto it = userInfo.find(key);
        if (it == userInfo.end() || it->typeId() != QMetaType::QString) return std::nullopt;
        return it->toString();
    }
};

}  // namespace corvantile
