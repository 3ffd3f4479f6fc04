#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace corvantile {

// The one way the program writes to the system log (syslog; stderr too in debug
// builds). Lines are written as given: callers never put tokens, passwords, keys
// or raw server messages into them.
class SystemLog {
public:
    static void log(const QString& line);
    // Whether log() also writes each line to standard error (debug builds,
    // or CORVANTILE_LOG_STDERR=1), so a caller that must reach the terminal
    // does not write the line a second time.
    static bool echoesToStandardError();

    // Collects every line logged while it lives (any thread), for tests.
    // Captures nest; each sees the lines logged during its own lifetime.
    class Capture {
    public:
        Capture();
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;

        QStringList lines() const;
        bool contains(const QString& fragment) const;
        int count(const QString& fragment) const;

    private:
        int m_id;
    };
};

}  // namespace corvantile
