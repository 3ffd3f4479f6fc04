#pragma once

#include <QString>

namespace corvantile {

// Why a sync is wanted. Every accepted trigger runs the same cycle; the kind
// only decides whether it may cut a back-off short (interruptsBackoff()).
enum class SyncTrigger {
    didLogin,              // the engine itself, once per user whose workspace is ready
    didBecomeActive,       // an application became active
    clipboardDidChange,    // local items or groups changed
    networkDidRecover,     // the realtime channel reconnected
    periodic,              // the scheduler's periodic timer
    manualUserRefresh,     // the panel header's sync button
    deviceSettingsChange,  // the computer woke up
    settingsDidChange,     // a synchronised setting was written
};

// The case name, as log lines print it ("periodic").
QString syncTriggerName(SyncTrigger trigger);

// True for the three triggers that a person or a recovered network asks
// for: didLogin, networkDidRecover and manualUserRefresh.
bool interruptsBackoff(SyncTrigger trigger);

}  // namespace corvantile
