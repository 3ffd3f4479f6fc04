#pragma once

#include <QWidget>

class QLabel;

namespace corvantile {

// The sync-failure badge's detail: a 220-px window above the badge with the
// symbol, "同步失败" and the reason, wrapped onto as many lines as it needs.
// It never takes the focus.
class SyncFailDetailPopup final : public QWidget {
    Q_OBJECT

public:
    explicit SyncFailDetailPopup(const QString& reason, QWidget* parent = nullptr);

    QString reasonText() const;
    // Shows it centred above `anchor` (global coordinates), kept on the
    // anchor's screen.
    void showAbove(const QRect& anchor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_reason = nullptr;
};

}  // namespace corvantile
