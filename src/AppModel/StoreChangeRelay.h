#pragma once

#include <QObject>

namespace corvantile {

// Passes the history store's change notices on to the views that read the
// store through the app model, but only while the panel is on screen. Each
// notice of the store is handled one event-loop turn later: with the panel
// visible it asks for one model notice, with the panel hidden it only
// remembers that something changed, and the next opening of the panel sends
// the one deferred notice (takePendingStoreUpdate()). A hidden panel thus
// costs no redraw however much the store changes.
class StoreChangeRelay final : public QObject {
    Q_OBJECT

public:
    // Listens to every published property of `store`.
    explicit StoreChangeRelay(QObject& store, QObject* parent = nullptr);

    bool isPanelVisible() const { return m_isPanelVisible; }
    void setPanelVisible(bool visible) { m_isPanelVisible = visible; }

    bool hasPendingStoreUpdate() const { return m_hasPendingStoreUpdate; }
    // Whether the store changed while the panel was hidden; forgets it.
    bool takePendingStoreUpdate();

signals:
    // The model should send its change notice.
    void modelNoticeNeeded();

private:
    Q_INVOKABLE void storeDidChange();
    void deliver();

    bool m_isPanelVisible = false;
    bool m_hasPendingStoreUpdate = false;
};

}  // namespace corvantile
