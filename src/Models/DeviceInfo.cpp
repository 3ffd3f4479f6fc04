/*
 * Derives the device id from the first source that gives one: the hashed machine-id file, else a
 * hashed MAC address, else a random UUID read from or saved through the store's settings. The
 * sources sit in one mutex-guarded object that the setters change and computeDeviceId copies out,
 * so no lock is held while files, interfaces or store callbacks run. deviceId caches its first
 * result for the process, so setters change it only if they run before that first read.
 */
#include "Models/DeviceInfo.h"

#include <QFile>
#include <QNetworkInterface>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <mutex>

namespace corvantile {

namespace {

// Makes the device id our own: the same machine gives other programs other
// ids, and the machine id itself never leaves the computer.
constexpr char kApplicationKey[] = "corvantile.device-id.v1";

struct Sources {
    std::mutex mutex;
    QString machineIdPath = QStringLiteral("/etc/machine-id");
    // An empty function means the real network interfaces are scanned.
    std::function<std::optional<QString>()> macAddress;
    DeviceInfo::GetSetting getSetting;
    DeviceInfo::SetSetting setSetting;
};

Sources& sources() {
    static Sources s;
    return s;
}

std::optional<QString> firstHardwareAddress() {
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        // Loopback, empty and all-zero addresses are skipped. The first remaining interface, in
        // the order Qt lists them, wins.
        if (iface.flags().testFlag(QNetworkInterface::IsLoopBack)) continue;
        const QString mac = iface.hardwareAddress().toLower();
        if (mac.isEmpty() || mac == QLatin1String("00:00:00:00:00:00")) continue;
        return mac;
    }
    return std::nullopt;
}

std::optional<QString> machineId(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Reads at most 256 bytes and trims the trailing newline, so only the start of an oversized
    // file is hashed.
    const QByteArray id = file.read(256).trimmed();
    // systemd writes "uninitialized" until the first boot completes.
    if (id.isEmpty() || id == "uninitialized") return std::nullopt;
    return DeviceInfo::hashedIdentifier(id);
}

QString newUppercaseUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString persistedFallbackId(const DeviceInfo::GetSetting& get, const DeviceInfo::SetSetting& set) {
    const QString key = QStringLiteral("device_id");
    const QString user = QStringLiteral("local");
    // Without both callbacks each call makes a fresh UUID; only deviceId's cache keeps it stable
    // within the process.
    if (!get || !set) return newUppercaseUuid();
    try {
        if (std::optional<QString> stored = get(key, user)) return *stored;
    } catch (...) {
        // A failed read counts as no value.
    }
    const QString id = newUppercaseUuid();
    try {
        set(key, id, user);
    } catch (...) {
        // The new id still serves this process.
    }
    return id;
}

}  // namespace

QString DeviceInfo::hashedIdentifier(const QByteArray& value) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), kApplicationKey, int(sizeof(kApplicationKey) - 1),
         reinterpret_cast<const unsigned char*>(value.constData()), size_t(value.size()), mac,
         &length);
    // Shown as a UUID: version 8 (custom), variant 10.
    mac[6] = 0x80 | (mac[6] & 0x0F);
    mac[8] = 0x80 | (mac[8] & 0x3F);
    const QByteArray hex = QByteArray(reinterpret_cast<const char*>(mac), 16).toHex().toUpper();
    // The 32 hex digits are split 8-4-4-4-12.
    return QString::fromLatin1(hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' +
                               hex.mid(16, 4) + '-' + hex.mid(20, 12));
}

QString DeviceInfo::deviceId() {
    // A function-local static is initialised once even when threads race, so the first caller
    // computes the id.
    static const QString id = computeDeviceId();
    return id;
}

QString DeviceInfo::computeDeviceId() {
    QString path;
    std::function<std::optional<QString>()> macSource;
    GetSetting get;
    SetSetting set;
    {
        // Copies the sources under the lock and releases it before any of them runs.
        std::lock_guard lock(sources().mutex);
        path = sources().machineIdPath;
        macSource = sources().macAddress;
        get = sources().getSetting;
        set = sources().setSetting;
    }
    if (std::optional<QString> id = machineId(path)) return *id;
    const std::optional<QString> mac = macSource ? macSource() : firstHardwareAddress();
    // The MAC text is hashed as UTF-8; the default source gives lowercase, colon-separated text.
    if (mac && !mac->isEmpty()) return hashedIdentifier(mac->toUtf8());
    return persistedFallbackId(get, set);
}

void DeviceInfo::setPersistence(GetSetting get, SetSetting set) {
    std::lock_guard lock(sources().mutex);
    sources().getSetting = std::move(get);
    sources().setSetting = std::move(set);
}

void DeviceInfo::setMachineIdPath(const QString& path) {
    std::lock_guard lock(sources().mutex);
    sources().machineIdPath = path;
}

void DeviceInfo::setMacAddressSource(std::function<std::optional<QString>()> source) {
    std::lock_guard lock(sources().mutex);
    sources().macAddress = std::move(source);
}

}  // namespace corvantile
