#pragma once

#include <QString>

namespace corvantile {

// Why the server refused to open a sync session.
enum class SyncSessionNotice {
    syncing,   // a sync of this account already runs elsewhere
    cooldown,  // this device is asked to wait before syncing again
};

}  // namespace corvantile
