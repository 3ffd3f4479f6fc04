#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace corvantile {

// The identifier of this computer, stamped on every row it creates or changes
// and sent to the server. Never the raw machine id or MAC address: each is
// HMAC-SHA256'd under a fixed application key and shown as an uppercase UUID.
// Without either, a random uppercase UUID kept in the setting "device_id" of
// user "local" (or, before the store is handed in, for this process only).
class DeviceInfo {
public:
    DeviceInfo() = delete;

    // Reads and writes of a setting row; either may throw (the failure is
    // dropped). Installed by the app model once the store is open.
    using GetSetting =
        std::function<std::optional<QString>(const QString& key, const QString& userId)>;
    using SetSetting =
        std::function<void(const QString& key, const QString& value, const QString& userId)>;

    // Computed once per process on first read (thread-safe); never changes.
    static QString deviceId();

    // Hands in the store's setting operations (empty functions remove them).
    static void setPersistence(GetSetting get, SetSetting set);

    // The stamp of the operating system on items and at sign-in.
    static QString deviceOS() { return QStringLiteral("Linux"); }

    // --- For tests ---
    // Where the machine id is read (default "/etc/machine-id"; empty: none).
    static void setMachineIdPath(const QString& path);
    // Where the MAC address comes from (default: the first non-loopback
    // interface with a hardware address, lowercase colon-separated).
    static void setMacAddressSource(std::function<std::optional<QString>()> source);
    // Runs the computation again, without the once-per-process cache.
    static QString computeDeviceId();

    // HMAC-SHA256(application key, value) as an uppercase UUID text.
    static QString hashedIdentifier(const QByteArray& value);
};

}  // namespace corvantile
