#pragma once

#include <QString>

namespace corvantile {

// The application's private data folder and the permissions its files keep:
// folders 0700, files 0600.
class AppDataFolder {
public:
    // GenericDataLocation + "/Corvantile", created 0700 when missing. Without a
    // data location: a private per-user folder under the temporary directory
    // ("corvantile-<uid>", 0700, owner checked). Throws std::runtime_error when
    // the folder cannot be made or is not safely ours.
    static QString path();

    // Overrides path() (tests); the folder is created and made private like the
    // default one. An empty string restores the default.
    static void setOverride(const QString& path);

    // Creates `dir` (and parents) and makes it 0700. Refuses a symlink or a
    // folder owned by another user. Throws std::runtime_error on failure.
    static void ensurePrivateDirectory(const QString& dir);

    // chmod 0600; returns false when the file does not exist or cannot be changed.
    static bool restrictFile(const QString& file);
};

}  // namespace corvantile
