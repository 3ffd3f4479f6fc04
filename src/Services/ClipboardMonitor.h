#pragma once

#include "Platform/Clock.h"
#include "Services/ClipboardMonitoring.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace corvantile {

class Pasteboard;
class PasteboardServicing;

// Notices each new copy and hands it, as a new item, to onNewItem on the GUI
// thread. Polls the clipboard's change count while started; each new count
// leads to one read on a worker thread, whose item counts only when the
// monitor is still in the same started period when it comes back. The
// program's own writes pass uncaptured: the writer names the duplicate key of
// what it is about to write, and the next capture with that key is dropped.
//
// Used on the GUI thread only.
class ClipboardMonitor final : public QObject, public ClipboardMonitoring {
    Q_OBJECT

public:
    static constexpr qint64 pollIntervalMs = 750;
    static constexpr qint64 suppressionWindowMs = 65000;

    // `pasteboard` is where each tick reads the change count; the items come
    // from `pasteboardService`. `clock` must outlive the monitor.
    ClipboardMonitor(std::shared_ptr<PasteboardServicing> pasteboardService,
                     std::shared_ptr<Pasteboard> pasteboard, qint64 initialChangeCount,
                     Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~ClipboardMonitor() override;

    NewItemHandler onNewItem() const override { return m_onNewItem; }
    void setOnNewItem(NewItemHandler handler) override { m_onNewItem = std::move(handler); }

    void start() override;
    void stop() override;

    // Starts a read when `changeCount` is new.
    void captureIfNeeded(qint64 changeCount);
    // The next capture with this key within 65 seconds is dropped.
    void suppressNextCapture(const QString& duplicateKey);

    bool isStarted() const { return m_isStarted; }
    quint64 lifecycleGeneration() const { return m_lifecycleGeneration; }
    qint64 lastChangeCount() const { return m_lastChangeCount; }

signals:
    // A read came back to the GUI thread: its item was handed to onNewItem
    // (`delivered`), or it found nothing, was swallowed by the suppression or
    // was dropped as stale.
    void captureFinished(bool delivered);

private:
    struct SuppressedCapture {
        QString duplicateKey;
        qint64 expiresAt;
    };

    void scheduleTick();
    void tick();
    QCoro::Task<void> readAndDeliver(quint64 generation);
    bool processCapturedItem(const ClipboardItem& item);

    NewItemHandler m_onNewItem;
    std::shared_ptr<PasteboardServicing> m_pasteboardService;
    std::shared_ptr<Pasteboard> m_pasteboard;
    Clock& m_clock;
    std::optional<Clock::TimerId> m_timer;
    qint64 m_lastChangeCount;
    bool m_isStarted = false;
    quint64 m_lifecycleGeneration = 0;
    std::optional<SuppressedCapture> m_suppressedCapture;
};

}  // namespace corvantile
