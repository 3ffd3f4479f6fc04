#pragma once

#include "AppModel/CardMenuShortcut.h"
#include "AppModel/GroupSwitchShortcut.h"
#include "Models/AppAppearanceMode.h"
#include "Models/TemporaryRetentionLevel.h"
#include "Services/GlobalHotKeyManager.h"

#include <QList>
#include <QString>

#include <type_traits>

namespace corvantile {

// Every preference the app model keeps, as one table: its key in
// "app_settings" (user "local"), the model property it backs, how the value
// is stored, its default, whether it synchronises with the account, and when
// a change takes effect. Loading, the row writes and the effects of a change
// all go through these rows; LocalSettings holds the reading rules of each
// stored form.
class PreferenceTable {
public:
    PreferenceTable() = delete;

    enum class Form {
        boolean,         // "1" / "0"
        integer,         // signed 64-bit decimal
        retentionLevel,  // TemporaryRetentionLevel::storageValue()
        appearance,      // "system", "light", "dark"
        jsonRecord,      // one compact JSON object
        text,            // stored unchanged
    };

    // The stored form of a value type. A floating-point preference (the panel
    // height) is kept as an integer.
    template <typename T>
    static constexpr Form formOf() {
        if constexpr (std::is_same_v<T, bool>)
            return Form::boolean;
        else if constexpr (std::is_same_v<T, qint64> || std::is_same_v<T, double>)
            return Form::integer;
        else if constexpr (std::is_same_v<T, TemporaryRetentionLevel>)
            return Form::retentionLevel;
        else if constexpr (std::is_same_v<T, AppAppearanceMode>)
            return Form::appearance;
        else if constexpr (std::is_same_v<T, QString>)
            return Form::text;
        else
            return Form::jsonRecord;
    }

    template <typename T>
    struct Row {
        QString key;
        // The model property; empty for a marker that backs none.
        QString property;
        T defaultValue;
        bool whitelisted = false;
        // The effects of an assignment (the row write included) run only when
        // the value changed; otherwise on every assignment, also of an equal
        // value.
        bool onlyWhenChanged = false;
        // An assignment to the property writes the row. False where the
        // operation that changes the value stores it itself.
        bool writtenOnAssignment = true;

        static constexpr Form form() { return formOf<T>(); }
    };

    static const Row<qint64>& maximumHistoryCount();
    static const Row<bool>& ignoresDuplicateEntries();
    static const Row<TemporaryRetentionLevel>& temporaryRetentionLevel();
    static const Row<bool>& confirmBeforeDelete();
    static const Row<bool>& groupSwitchWrapsAround();
    static const Row<AppAppearanceMode>& appearanceMode();
    static const Row<GlobalHotKeyManager::Shortcut>& globalShortcut();
    static const Row<GroupSwitchShortcut>& groupSwitchShortcut();
    static const Row<CardMenuShortcut>& cardMenuShortcut();
    static const Row<double>& panelHeight();
    static const Row<bool>& hideMenuBarIcon();
    static const Row<bool>& systemNotificationsEnabled();
    static const Row<bool>& systemNotifBannerDismissed();
    static const Row<QString>& lastForceUpdateNotifiedVersion();
    // Written once the first launch has registered the login item.
    static const Row<bool>& launchAtLoginInitialized();
    // "1" once the legacy user defaults were moved into the table.
    static const Row<QString>& userDefaultsMigrationDone();
};

}  // namespace corvantile
