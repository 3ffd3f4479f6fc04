#pragma once

#include <QString>

// Names of the notifications that subsystems post to each other on
// NotificationCenter::defaultCenter(). Each text is part of how the pieces of
// the program find each other, so it never changes.
namespace corvantile::NotificationName {

inline const QString userDidLogin = QStringLiteral("com.corvantile.userDidLogin");
inline const QString userDidLogout = QStringLiteral("com.corvantile.userDidLogout");
inline const QString accountDisabled = QStringLiteral("com.corvantile.accountDisabled");
inline const QString syncNetworkUnavailable = QStringLiteral("com.corvantile.syncNetworkUnavailable");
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
