#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace corvantile {

// Starting the program when the user logs in, through an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/corvantile.desktop (~/.config when the variable is
// unset, empty or not an absolute path).
class LaunchAtLogin {
public:
    enum class Status { notRegistered, enabled };

    class Error : public std::runtime_error {
    public:
        explicit Error(const QString& description)
            : std::runtime_error(description.toStdString()), m_description(description) {}
        QString description() const { return m_description; }

    private:
        QString m_description;
    };

    // For the running program (QCoreApplication::applicationFilePath()).
    LaunchAtLogin();
    explicit LaunchAtLogin(const QString& programPath);

    static QString autostartDirectory();
    static QString entryPath();

    // enabled while the entry exists and is not switched off (Hidden=true or
    // X-GNOME-Autostart-enabled=false).
    Status status() const;
    // Writes the entry (atomically). Throws Error.
    void registerEntry() const;
    // Removes the entry; nothing to do when there is none. Throws Error.
    void unregisterEntry() const;

    QByteArray entryContents() const;

    // An Exec value that runs `program` with `arguments` exactly: every
    // argument quoted, with the escapes of the Desktop Entry format (quoting,
    // field codes, then the string escapes of the key file).
    static QString execLine(const QString& program, const QStringList& arguments = {});

private:
    QString m_programPath;
};

}  // namespace corvantile
