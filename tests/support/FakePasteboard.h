#pragma once

#include "Platform/Pasteboard.h"

#include <QMap>

#include <functional>

#include <mutex>

namespace corvantile::test {

// An in-memory clipboard. The test puts content on it as another program
// would (setContent); the code under test reads and writes it through the
// Pasteboard interface from any thread. Every change raises the count by one.
class FakePasteboard final : public Pasteboard {
    Q_OBJECT

public:
    explicit FakePasteboard(QObject* parent = nullptr) : Pasteboard(parent) {}

    qint64 changeCount() const override;
    QStringList types() override;
    std::optional<QByteArray> data(const QString& type) override;
    // "text/plain" decoded as strict UTF-8.
    std::optional<QString> string() override;
    bool write(const QList<Representation>& representations) override;
    void clear() override;

    // Another program's copy: replaces the content, raises the count.
    void setContent(const QList<Representation>& representations);
    void setText(const QString& text);
    QList<Representation> content() const;
    std::optional<QByteArray> contentOf(const QString& type) const;
    QStringList contentTypes() const;

    // Every type read through data() or string(), in order.
    QStringList readLog() const;
    int typesCallCount() const;
    void resetLogs();
    // Runs `action` once, on the reading thread, right after the next read
    // took its bytes: another program copying while the caller reads.
    void afterNextRead(std::function<void()> action);
    // Writes report failure and leave the clipboard empty.
    void setFailWrites(bool fail);
    int writeCount() const;

private:
    void replace(const QList<Representation>& representations);

    mutable std::mutex m_mutex;
    QList<Representation> m_content;
    qint64 m_changeCount = 0;
    QStringList m_readLog;
    int m_typesCalls = 0;
    int m_writes = 0;
    bool m_failWrites = false;
    std::function<void()> m_afterNextRead;
};

}  // namespace corvantile::test
