/*
 * Manages an XDG autostart entry for the program. status() reads the file and checks its
 * switch-off keys with a small line parser. registerEntry() writes the text built by
 * entryContents() through an atomic save, and unregisterEntry() deletes the entry. The Exec value
 * is built in two layers: each argument is quoted and its percent signs are doubled, then the
 * key-file string escapes are applied to the whole line.
 */
#include "Platform/LaunchAtLogin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace corvantile {

namespace {

const QString kEntryFileName = QStringLiteral("corvantile.desktop");

// Inside double quotes the Exec rules keep four characters special.
QString quoteArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        // Example: the argument a"b% becomes "a\"b%" here, and "a\"b%%" after the percent
        // replacement below.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
        quoted += c;
    }
    quoted += u'"';
    // A literal percent sign must not read as a field code.
    quoted.replace(u'%', QStringLiteral("%%"));
    return quoted;
}

// The string escapes of the key file, applied after the quoting.
QString escapeValue(const QString& value) {
    QString escaped;
    for (const QChar c : value) {
        // Backslashes added by the quoting are doubled here, so "a\"b%%" is stored as "a\\"b%%". A
        // reader undoes this before it splits the quoted arguments.
        if (c == u'\\')
            escaped += QStringLiteral("\\\\");
        else if (c == u'\n')
            escaped += QStringLiteral("\\n");
        else if (c == u'\t')
            escaped += QStringLiteral("\\t");
        else if (c == u'\r')
            escaped += QStringLiteral("\\r");
        else
            escaped += c;
    }
    return escaped;
}

// The value of `key` in the [Desktop Entry] group, if present.
QString entryValue(const QByteArray& contents, const QByteArray& key) {
    // Header lines switch groups, so keys under any other group, or before the first header, are
    // ignored. The first matching line wins.
    bool inMainGroup = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || line.startsWith('#')) continue;
        const qsizetype equals = line.indexOf('=');
        // equals > 0 rejects lines that have no key. The exact key comparison means a localised
        // form such as Hidden[de] does not count.
        if (equals > 0 && line.left(equals).trimmed() == key)
            return QString::fromUtf8(line.mid(equals + 1).trimmed());
    }
    // A missing key yields an empty string, which status() treats as neither true nor false.
    return {};
}

}  // namespace

LaunchAtLogin::LaunchAtLogin() : LaunchAtLogin(QCoreApplication::applicationFilePath()) {}

LaunchAtLogin::LaunchAtLogin(const QString& programPath) : m_programPath(programPath) {}

QString LaunchAtLogin::autostartDirectory() {
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString base = QDir::isAbsolutePath(configHome)
                             ? configHome
                             : QDir::homePath() + QStringLiteral("/.config");
    // cleanPath collapses a trailing or doubled slash, so a base of /cfg/ gives /cfg/autostart.
    return QDir::cleanPath(base + QStringLiteral("/autostart"));
}

QString LaunchAtLogin::entryPath() {
    return autostartDirectory() + u'/' + kEntryFileName;
}

LaunchAtLogin::Status LaunchAtLogin::status() const {
    QFile file(entryPath());
    // An absent or unreadable file counts as not registered rather than as an error.
    if (!file.open(QIODevice::ReadOnly)) return Status::notRegistered;
    const QByteArray contents = file.readAll();
    // Only the exact lowercase values switch the entry off, so Hidden=True still reads as enabled.
    if (entryValue(contents, "Hidden") == QStringLiteral("true")) return Status::notRegistered;
    if (entryValue(contents, "X-GNOME-Autostart-enabled") == QStringLiteral("false"))
        return Status::notRegistered;
    return Status::enabled;
}

void LaunchAtLogin::registerEntry() const {
    const QString directory = autostartDirectory();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(directory))
        throw Error(QStringLiteral("Cannot create the folder %1").arg(directory));
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the previous entry in place.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly)) throw Error(file.errorString());
    file.write(entryContents());
    if (!file.commit()) throw Error(file.errorString());
}

void LaunchAtLogin::unregisterEntry() const {
    QFile file(entryPath());
    // QFileInfo::exists follows symbolic links, so a link whose target is gone looks absent. The
    // isSymLink test makes sure such a link is still removed.
    if (!QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isSymLink()) return;
    if (!file.remove()) throw Error(file.errorString());
}

QByteArray LaunchAtLogin::entryContents() const {
    QString text = QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Corvantile\n"
        "Comment=剪贴板工作台\n"
        "Icon=corvantile\n"
        "Terminal=false\n"
        "StartupNotify=false\n"
        "X-GNOME-Autostart-enabled=true\n");
    // Exec comes last and carries the program path with no arguments.
    text += QStringLiteral("Exec=") + execLine(m_programPath) + u'\n';
    return text.toUtf8();
}

QString LaunchAtLogin::execLine(const QString& program, const QStringList& arguments) {
    QStringList quoted{quoteArgument(program)};
    for (const QString& argument : arguments) quoted << quoteArgument(argument);
    // The string escapes are applied after joining, so the spaces between quoted arguments stay
    // plain.
    return escapeValue(quoted.join(u' '));
}

}  // namespace corvantile
