/*
 * Keeps the clipboard content as an ordered list of type and byte pairs behind one mutex, with a
 * change count that replace() raises once for each change, including clears and failed writes.
 * data() and string() log each requested type and can run a one-shot action after taking their
 * bytes. write(), clear(), setContent() and setText() all go through replace(), which emits
 * changed() after releasing the lock.
 */
#include "support/FakePasteboard.h"

#include "Platform/SystemClipboard.h"

namespace corvantile::test {

qint64 FakePasteboard::changeCount() const {
    std::lock_guard lock(m_mutex);
    return m_changeCount;
}

QStringList FakePasteboard::types() {
    std::lock_guard lock(m_mutex);
    // Counts calls even when the clipboard is empty.
    ++m_typesCalls;
    QStringList result;
    for (const Representation& representation : m_content) result.append(representation.type);
    return result;
}

std::optional<QByteArray> FakePasteboard::data(const QString& type) {
    std::optional<QByteArray> found;
    std::function<void()> after;
    {
        std::lock_guard lock(m_mutex);
        m_readLog.append(type);
        for (const Representation& representation : m_content) {
            // When several representations share a type, the first one wins.
            if (representation.type == type) {
                found = representation.data;
                break;
            }
        }
        // std::exchange takes the action and clears it under the lock, so it runs at most once;
        // running it after unlocking lets it call setContent without deadlocking on m_mutex.
        after = std::exchange(m_afterNextRead, nullptr);
    }
    if (after) after();
    // The bytes taken before the action ran are returned, so the caller sees the content from
    // before the simulated copy.
    return found;
}

void FakePasteboard::afterNextRead(std::function<void()> action) {
    std::lock_guard lock(m_mutex);
    m_afterNextRead = std::move(action);
}

std::optional<QString> FakePasteboard::string() {
    auto bytes = data(plainTextType());
    if (!bytes) return std::nullopt;
    // Missing plain text gives std::nullopt; otherwise the result of SystemClipboard::decodeUtf8
    // is returned as it stands.
    return SystemClipboard::decodeUtf8(*bytes);
}

bool FakePasteboard::write(const QList<Representation>& representations) {
    bool fail;
    {
        std::lock_guard lock(m_mutex);
        // Every write is counted, failed ones included.
        ++m_writes;
        fail = m_failWrites;
    }
    // A failing or empty write still empties the clipboard and raises the count: with a count of 3
    // it becomes 4, and false is returned.
    if (fail || representations.isEmpty()) {
        replace({});
        return false;
    }
    replace(representations);
    return true;
}

void FakePasteboard::clear() {
    replace({});
}

void FakePasteboard::setContent(const QList<Representation>& representations) {
    replace(representations);
}

void FakePasteboard::setText(const QString& text) {
    replace({{plainTextType(), text.toUtf8()}});
}

void FakePasteboard::replace(const QList<Representation>& representations) {
    {
        std::lock_guard lock(m_mutex);
        m_content = representations;
        ++m_changeCount;
    }
    // Emitting outside the lock lets connected slots read the clipboard again without deadlocking.
    emit changed();
}

QList<Pasteboard::Representation> FakePasteboard::content() const {
    std::lock_guard lock(m_mutex);
    return m_content;
}

std::optional<QByteArray> FakePasteboard::contentOf(const QString& type) const {
    std::lock_guard lock(m_mutex);
    for (const Representation& representation : m_content) {
        if (representation.type == type) return representation.data;
    }
    return std::nullopt;
}

QStringList FakePasteboard::contentTypes() const {
    std::lock_guard lock(m_mutex);
    QStringList result;
    for (const Representation& representation : m_content) result.append(representation.type);
    return result;
}

QStringList FakePasteboard::readLog() const {
    std::lock_guard lock(m_mutex);
    return m_readLog;
}

int FakePasteboard::typesCallCount() const {
    std::lock_guard lock(m_mutex);
    return m_typesCalls;
}

void FakePasteboard::resetLogs() {
    std::lock_guard lock(m_mutex);
    // The write count and the failure flag are kept.
    m_readLog.clear();
    m_typesCalls = 0;
}

void FakePasteboard::setFailWrites(bool fail) {
    std::lock_guard lock(m_mutex);
    m_failWrites = fail;
}

int FakePasteboard::writeCount() const {
    std::lock_guard lock(m_mutex);
    return m_writes;
}

}  // namespace corvantile::test
