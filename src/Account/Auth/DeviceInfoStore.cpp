/*
 * Works out the two descriptions of this installation sent to the server. Each public read gathers
 * process-wide inputs (the build constant, the environment variable, the machine-info file, the
 * host name) and hands them to a pure chooser. The chooser takes the first usable source and cuts
 * it by graphemes, so tests can drive the rules without touching the machine.
 */
#include "Account/Auth/DeviceInfoStore.h"

#include "BuildConfig.h"
#include "Models/GraphemeText.h"

#include <QFile>
#include <QSysInfo>

namespace corvantile {

namespace {

constexpr int kMaxAppVersionLength = 32;
constexpr int kMaxDeviceNameLength = 64;

// Where systemd's hostnamed keeps the name the user gave the computer.
const QString kMachineInfoPath = QStringLiteral("/etc/machine-info");

// One value of an environment-style file: KEY=value, KEY="value" or
// KEY='value', with backslash escapes inside double quotes.
QString unquote(const QString& raw) {
    // Single quotes are stripped with no escape handling; the size check keeps a lone quote from
    // counting as both ends.
    if (raw.size() >= 2 && raw.front() == u'\'' && raw.back() == u'\'')
        return raw.mid(1, raw.size() - 2);
    if (raw.size() >= 2 && raw.front() == u'"' && raw.back() == u'"') {
        QString value;
        const QString inner = raw.mid(1, raw.size() - 2);
        for (qsizetype i = 0; i < inner.size(); ++i) {
            // A backslash is dropped and the next character kept as it is, so "a\"b" gives a"b; a
            // trailing backslash stays.
            if (inner.at(i) == u'\\' && i + 1 < inner.size()) ++i;
            value.append(inner.at(i));
        }
        return value;
    }
    return raw;
}

}  // namespace

QString DeviceInfoStore::chooseAppVersion(const QString& builtIn,
                                          const std::optional<QString>& environment) {
    // A whitespace-only version counts as absent, but a non-blank one is returned untrimmed.
    if (!builtIn.trimmed().isEmpty()) return GraphemeText::prefix(builtIn, kMaxAppVersionLength);
    if (environment && !environment->trimmed().isEmpty())
        return GraphemeText::prefix(*environment, kMaxAppVersionLength);
    return QStringLiteral("0");
}

QString DeviceInfoStore::clientAppVersion() {
    std::optional<QString> environment;
    if (qEnvironmentVariableIsSet("CORVANTILE_APP_VERSION"))
        environment = qEnvironmentVariable("CORVANTILE_APP_VERSION");
    return chooseAppVersion(QString::fromUtf8(buildconfig::appVersion), environment);
}

QString DeviceInfoStore::chooseDeviceName(const QString& prettyHostName, const QString& hostName) {
    // Here only an empty name counts as absent; a blank pretty name is still used.
    if (!prettyHostName.isEmpty())
        return GraphemeText::prefix(prettyHostName, kMaxDeviceNameLength);
    if (!hostName.isEmpty()) return GraphemeText::prefix(hostName, kMaxDeviceNameLength);
    return QStringLiteral("Linux");
}

QString DeviceInfoStore::deviceName() {
    return chooseDeviceName(prettyHostName(kMachineInfoPath), QSysInfo::machineHostName());
}

QString DeviceInfoStore::prettyHostName(const QString& machineInfoPath) {
    QFile file(machineInfoPath);
    // A missing or unreadable file gives empty, so deviceName falls back to the host name.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    const QString key = QStringLiteral("PRETTY_HOSTNAME=");
    // The file is a few lines; a bound keeps a broken one from costing much.
    const QByteArray content = file.read(64 * 1024);
    for (const QByteArray& line : content.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        // The first matching line wins; trimming lets the key follow leading spaces.
        if (text.startsWith(key)) return unquote(text.mid(key.size()));
    }
    return {};
}

}  // namespace corvantile
