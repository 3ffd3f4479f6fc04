#pragma once

namespace corvantile {

class ClipboardPersisting;
class UserDefaults;

// Earlier versions kept some preferences in the user defaults. The first
// start of this version moves them into the settings table (user "local")
// once; the marker "user_defaults_migration_v1_done" = "1" records that the
// move ran, whatever it found.
class LegacyDefaultsMigration {
public:
    LegacyDefaultsMigration() = delete;

    // A failed row write is ignored and the legacy key is removed all the
    // same; a shortcut whose bytes are not UTF-8 stays in the user defaults
    // (and, the marker being written, is never moved).
    static void run(ClipboardPersisting& persistence, UserDefaults& defaults);
};

}  // namespace corvantile
