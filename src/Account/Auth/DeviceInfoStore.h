#pragma once

#include <QString>

#include <optional>

namespace corvantile {

// The two descriptions of this installation that go to the server, worked out
// anew at every read from process-wide values (any thread).
class DeviceInfoStore {
public:
    DeviceInfoStore() = delete;

    // The build's version, else CORVANTILE_APP_VERSION, else "0"; a source
    // counts when it is not blank, and its value is used as it stands, cut to
    // 32 characters.
    static QString clientAppVersion();
    // The computer's pretty name, else its host name, else "Linux"; cut to 64
    // characters.
    static QString deviceName();

    // The rules on their own, for tests.
    static QString chooseAppVersion(const QString& builtIn,
                                    const std::optional<QString>& environment);
    static QString chooseDeviceName(const QString& prettyHostName, const QString& hostName);
    // PRETTY_HOSTNAME of a machine-info file (empty when there is none).
    static QString prettyHostName(const QString& machineInfoPath);
};

}  // namespace corvantile
