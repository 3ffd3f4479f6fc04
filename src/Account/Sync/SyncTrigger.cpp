/*
 * Gives each sync trigger its printable case name, and decides which triggers may cut a back-off
 * short.
 */
#include "Account/Sync/SyncTrigger.h"

namespace corvantile {

QString syncTriggerName(SyncTrigger trigger) {
    switch (trigger) {
        case SyncTrigger::didLogin:
            return QStringLiteral("didLogin");
        case SyncTrigger::didBecomeActive:
            return QStringLiteral("didBecomeActive");
        case SyncTrigger::clipboardDidChange:
            return QStringLiteral("clipboardDidChange");
        case SyncTrigger::networkDidRecover:
            return QStringLiteral("networkDidRecover");
        case SyncTrigger::periodic:
            return QStringLiteral("periodic");
        case SyncTrigger::manualUserRefresh:
            return QStringLiteral("manualUserRefresh");
        case SyncTrigger::deviceSettingsChange:
            return QStringLiteral("deviceSettingsChange");
        case SyncTrigger::settingsDidChange:
            return QStringLiteral("settingsDidChange");
    }
    // Reached only for a value cast from outside the enumerators, since every case above returns.
    return QStringLiteral("unknown");
}

// Activation, clipboard, periodic, wake-up and settings triggers return false here, so none of
// them can shorten a back-off.
bool interruptsBackoff(SyncTrigger trigger) {
    return trigger == SyncTrigger::didLogin || trigger == SyncTrigger::networkDidRecover ||
           trigger == SyncTrigger::manualUserRefresh;
}

}  // namespace corvantile
