#pragma once

#include "Platform/NotificationCenter.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Names of the notifications that subsystems post to each other on
// NotificationCenter::defaultCenter(). Each text is part of how the parts of
// the program find each other, so it never changes.
namespace corvantile::NotificationName {

inline const QString userDidLogin = QStringLiteral("com.corvantile.userDidLogin");
inline const QString userDidLogout = QStringLiteral("com.corvantile.userDidLogout");
inline const QString accountDisabled = QStringLiteral("com.corvantile.accountDisabled");
inline const QString syncNetworkUnavailable =
    QStringLiteral("com.corvantile.syncNetworkUnavailable");
inline const QString syncNetworkReachable = QStringLiteral("com.corvantile.syncNetworkReachable");
inline const QString accountEnabled = QStringLiteral("com.corvantile.accountEnabled");
inline const QString syncDidApplyRemoteChanges =
    QStringLiteral("com.corvantile.syncDidApplyRemoteChanges");
inline const QString syncCycleDidSucceed = QStringLiteral("com.corvantile.syncCycleDidSucceed");
inline const QString localSettingDidChange = QStringLiteral("com.corvantile.localSettingDidChange");
inline const QString localClipboardDidChange =
    QStringLiteral("com.corvantile.localClipboardDidChange");
inline const QString realtimeDidReconnect = QStringLiteral("com.corvantile.realtimeDidReconnect");
inline const QString realtimeUserNotification =
    QStringLiteral("com.corvantile.realtimeUserNotification");
inline const QString bootstrapKeychainFailed =
    QStringLiteral("com.corvantile.auth.bootstrapKeychainFailed");
inline const QString workspaceDidBecomeReady =
    QStringLiteral("com.corvantile.workspaceDidBecomeReady");

}  // namespace corvantile::NotificationName

// Typed forms of the notifications above, for NotificationCenter's typed
// post() and observe(): each names its notification and carries its user
// information as fields, so the keys of the map are written only here.
//   center.post(LocalSettingDidChange{userId, key});
//   center.observe<UserDidLogin>([](const UserDidLogin& n) { ... }, context);
namespace corvantile {

namespace detail {
// The text under `key`, or nothing when it is missing or no text.
inline std::optional<QString> userInfoText(const QVariantMap& userInfo, const QString& key) {
    const QVariant value = userInfo.value(key);
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}
}  // namespace detail

// A user signed in; "userId" is the account's user id.
struct UserDidLogin {
    QString userId;

    static QString name() { return NotificationName::userDidLogin; }
    QVariantMap userInfo() const { return {{QStringLiteral("userId"), userId}}; }
    static std::optional<UserDidLogin> fromUserInfo(const QVariantMap& userInfo) {
        const auto userId = detail::userInfoText(userInfo, QStringLiteral("userId"));
        if (!userId) return std::nullopt;
        return UserDidLogin{*userId};
    }
};

// A local change of an item or group waits to be pushed.
struct LocalClipboardDidChange {
    static QString name() { return NotificationName::localClipboardDidChange; }
    QVariantMap userInfo() const { return {}; }
    static std::optional<LocalClipboardDidChange> fromUserInfo(const QVariantMap&) {
        return LocalClipboardDidChange{};
    }
};

// A synchronised setting `key` of `userId` was written locally.
struct LocalSettingDidChange {
    QString userId;
    QString key;

    static QString name() { return NotificationName::localSettingDidChange; }
    QVariantMap userInfo() const {
        return {{QStringLiteral("userId"), userId}, {QStringLiteral("key"), key}};
    }
    static std::optional<LocalSettingDidChange> fromUserInfo(const QVariantMap& userInfo) {
        const auto userId = detail::userInfoText(userInfo, QStringLiteral("userId"));
        const auto key = detail::userInfoText(userInfo, QStringLiteral("key"));
        if (!userId || !key) return std::nullopt;
        return LocalSettingDidChange{*userId, *key};
    }
};

// A pull applied rows of `resource` ("items", "groups", "settings") for
// `userId`.
struct SyncDidApplyRemoteChanges {
    QString userId;
    QString resource;

    static QString name() { return NotificationName::syncDidApplyRemoteChanges; }
    QVariantMap userInfo() const {
        return {{QStringLiteral("userId"), userId}, {QStringLiteral("resource"), resource}};
    }
    static std::optional<SyncDidApplyRemoteChanges> fromUserInfo(const QVariantMap& userInfo) {
        const auto userId = detail::userInfoText(userInfo, QStringLiteral("userId"));
        const auto resource = detail::userInfoText(userInfo, QStringLiteral("resource"));
        if (!userId || !resource) return std::nullopt;
        return SyncDidApplyRemoteChanges{*userId, *resource};
    }
};

// A notice of the server for the user: "title" (never empty), "body",
// "link", "type" (the notice's kind) and "version", each "" when the notice
// had none.
struct RealtimeUserNotification {
    QString title;
    QString body;
    QString link;
    QString type;
    QString version;

    static QString name() { return NotificationName::realtimeUserNotification; }
    QVariantMap userInfo() const {
        return {{QStringLiteral("title"), title},
                {QStringLiteral("body"), body},
                {QStringLiteral("link"), link},
                {QStringLiteral("type"), type},
                {QStringLiteral("version"), version}};
    }
    static std::optional<RealtimeUserNotification> fromUserInfo(const QVariantMap& userInfo) {
        const auto title = detail::userInfoText(userInfo, QStringLiteral("title"));
        const auto body = detail::userInfoText(userInfo, QStringLiteral("body"));
        const auto link = detail::userInfoText(userInfo, QStringLiteral("link"));
        const auto type = detail::userInfoText(userInfo, QStringLiteral("type"));
        const auto version = detail::userInfoText(userInfo, QStringLiteral("version"));
        if (!title || !body || !link || !type || !version) return std::nullopt;
        return RealtimeUserNotification{*title, *body, *link, *type, *version};
    }
};

}  // namespace corvantile
