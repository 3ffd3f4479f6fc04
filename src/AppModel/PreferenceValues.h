#pragma once

#include "AppModel/CardMenuShortcut.h"
#include "AppModel/GroupSwitchShortcut.h"
#include "Models/AppAppearanceMode.h"
#include "Models/TemporaryRetentionLevel.h"
#include "Services/GlobalHotKeyManager.h"

#include <QString>

namespace corvantile {

class ClipboardPersisting;

// The value of every stored preference, as the app model publishes it. A
// fresh set holds the defaults of PreferenceTable; load() reads each row
// with the reading rule of its form.
struct PreferenceValues {
    qint64 maximumHistoryCount;
    bool ignoresDuplicateEntries;
    TemporaryRetentionLevel temporaryRetentionLevel;
    bool confirmBeforeDelete;
    bool groupSwitchWrapsAround;
    AppAppearanceMode appearanceMode;
    bool launchAtLoginInitialized;
    GlobalHotKeyManager::Shortcut globalShortcut;
    GroupSwitchShortcut groupSwitchShortcut;
    CardMenuShortcut cardMenuShortcut;
    double panelHeight;
    bool hideMenuBarIcon;
    bool systemNotificationsEnabled;
    bool systemNotifBannerDismissed;
    QString lastForceUpdateNotifiedVersion;

    // The defaults of the table.
    PreferenceValues();

    // Reads every row of user "local"; reads only, writes nothing.
    static PreferenceValues load(ClipboardPersisting& persistence);
};

}  // namespace corvantile
