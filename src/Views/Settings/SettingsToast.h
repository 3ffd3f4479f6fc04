#pragma once

#include <QString>
#include <QWidget>

#include <optional>

namespace corvantile {

// The settings window's toast: the message in white 12-px semibold, padded
// 16 at the sides and 10 above and below, on a capsule of black at 75 %,
// 16 px below the top of the window and centred. It is a child of the
// window that does not scroll with the column; it only paints, so clicks
// pass through. A message arriving slides the capsule in from the top edge
// while it fades in; another message replaces the text in place; none
// slides it out the same way (0.2 s, ease in and out).
class SettingsToast final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal presence READ presence WRITE setPresence)

public:
    static constexpr qreal topInset = 16;
    static constexpr int slideMs = 200;

    explicit SettingsToast(QWidget* parent = nullptr);

    // What the app model's toastMessage holds.
    void setMessage(const std::optional<QString>& message);
    // The text drawn (kept while the capsule slides out).
    const QString& text() const { return m_text; }
    bool isPresented() const { return m_presented; }

    // 0 (above the top edge, transparent) to 1 (in place, opaque).
    qreal presence() const { return m_presence; }
    void setPresence(qreal presence);

    // The capsule's frame within this widget at full presence.
    QRectF capsuleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    bool m_presented = false;
    qreal m_presence = 0;
};

}  // namespace corvantile
