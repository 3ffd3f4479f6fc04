#pragma once

#include "Platform/Pasteboard.h"

#include <atomic>
#include <functional>

class QMimeData;

namespace corvantile {

// The toolkit's clipboard (QClipboard). Used where no X server is in reach
// (other display servers, the offscreen platform of the tests).
//
// QClipboard lives on the GUI thread, so a read from a worker is carried out
// there; the worker waits for it at most readTimeoutMs and then gives up. On
// display servers where the toolkit itself waits for the owner, that wait
// happens on the GUI thread: X11 therefore uses X11Clipboard instead.
class SystemClipboard final : public Pasteboard {
    Q_OBJECT

public:
    explicit SystemClipboard(qint64 readTimeoutMs = 2000, QObject* parent = nullptr);

    qint64 changeCount() const override;
    QStringList types() override;
    std::optional<QByteArray> data(const QString& type) override;
    std::optional<QString> string() override;
    bool write(const QList<Representation>& representations) override;
    void clear() override;

    // The representations as the toolkit puts them on the clipboard.
    static QMimeData* makeMimeData(const QList<Representation>& representations);
    // Strict UTF-8: nothing for bytes that are not valid UTF-8.
    static std::optional<QString> decodeUtf8(const QByteArray& bytes);

private:
    void onDataChanged();
    // Runs this program's own change of the clipboard and counts it once.
    void countedOnce(const std::function<void()>& change);
    template <typename T>
    std::optional<T> onGuiThread(std::function<std::optional<T>()> read);

    const qint64 m_readTimeoutMs;
    std::atomic<qint64> m_changeCount{0};
    bool m_writing = false;
    bool m_changedDuringWrite = false;
};

}  // namespace corvantile
