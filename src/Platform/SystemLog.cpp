/*
 * Sends every line to syslog under the ident "corvantile" and, when enabled, to stderr as well.
 * Capture objects register a line list in shared state, and log() appends each line to every
 * registered list.
 */
#include "Platform/SystemLog.h"

#include <QByteArray>

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace corvantile {

namespace {

// The single state shared by log(), echoesToStandardError() and every Capture, guarded by its
// mutex.
struct LogState {
    std::mutex mutex;
    std::map<int, QStringList> captures;
    int nextCaptureId = 1;
    bool alsoStderr = false;
};

LogState& state() {
    // Never destroyed: threads may still log while static objects are torn down.
    static LogState* s = [] {
        auto* st = new LogState;
#ifndef NDEBUG
        st->alsoStderr = true;
#endif
        // The variable can only turn the echo on; it never turns it off in a debug build.
        if (qgetenv("CORVANTILE_LOG_STDERR") == "1") st->alsoStderr = true;
        openlog("corvantile", LOG_PID, LOG_USER);
        return st;
    }();
    return *s;
}

}  // namespace

void SystemLog::log(const QString& line) {
    LogState& st = state();
    const QByteArray utf8 = line.toUtf8();
    // "%s" keeps a '%' in the line from being read as a format directive.
    syslog(LOG_INFO, "%s", utf8.constData());

    // The stderr write and the capture appends happen under the mutex, so lines from different
    // threads do not interleave.
    std::lock_guard lock(st.mutex);
    if (st.alsoStderr) {
        const QByteArray out = utf8 + '\n';
        std::fwrite(out.constData(), 1, size_t(out.size()), stderr);
        std::fflush(stderr);
    }
    for (auto& [id, lines] : st.captures) lines.append(line);
}

bool SystemLog::echoesToStandardError() {
    LogState& st = state();
    std::lock_guard lock(st.mutex);
    return st.alsoStderr;
}

SystemLog::Capture::Capture() {
    LogState& st = state();
    std::lock_guard lock(st.mutex);
    // Each Capture gets its own id, so nested captures each hold their own list.
    m_id = st.nextCaptureId++;
    st.captures.emplace(m_id, QStringList{});
}

SystemLog::Capture::~Capture() {
    LogState& st = state();
    std::lock_guard lock(st.mutex);
    st.captures.erase(m_id);
}

QStringList SystemLog::Capture::lines() const {
    LogState& st = state();
    std::lock_guard lock(st.mutex);
    // The entry exists for as long as this Capture lives.
    return st.captures.at(m_id);
}

bool SystemLog::Capture::contains(const QString& fragment) const {
    return count(fragment) > 0;
}

// Counts lines, not occurrences: a line that holds the fragment twice counts once.
int SystemLog::Capture::count(const QString& fragment) const {
    int n = 0;
    for (const QString& line : lines()) {
        if (line.contains(fragment)) ++n;
    }
    return n;
}

}  // namespace corvantile
