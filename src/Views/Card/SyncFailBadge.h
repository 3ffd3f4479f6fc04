#pragma once

#include <QPointer>
#include <QWidget>

namespace corvantile {

class SyncFailDetailPopup;

// The red cloud badge of an image card whose full image did not reach the
// cloud. Hovering it opens the reason above it (SyncFailDetailPopup);
// leaving closes it. Its accessible name carries the reason.
class SyncFailBadge final : public QWidget {
    Q_OBJECT

public:
    explicit SyncFailBadge(QWidget* parent = nullptr);
    ~SyncFailBadge() override;

    void setReason(const QString& reason);
    const QString& reason() const { return m_reason; }
    // The open detail (showSyncFailDetail), or null.
    SyncFailDetailPopup* detail() const;
    void setShowSyncFailDetail(bool shown);

    // The badge's side: the circle and its shadow's room.
    static constexpr int circleDiameter = 24;
    static constexpr int margin = 3;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QString m_reason;
    QPointer<SyncFailDetailPopup> m_detail;
};

}  // namespace corvantile
