#pragma once

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace corvantile {

// A picture of a card that has left its place, drawn while it goes: the
// dissolve of a removed card, or the fly-up of a card moved to another
// group, which travels over the whole panel towards the group's tab. It only
// paints; clicks pass through. The strip animates its progress and deletes
// it at the end.
class CardGhostView final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal progress READ progress WRITE setProgress)

public:
    enum class Kind {
        dissolve,  // CardDissolveModifier at the progress
        flyUp,     // moved by the offset × progress, scaled to 1 − 0.8 × progress, faded out
    };

    // `cardRect` is where the card was, in this view's coordinates.
    CardGhostView(Kind kind, QImage snapshot, QRectF cardRect, QWidget* parent,
                  QSizeF flyOffset = {});

    Kind kind() const { return m_kind; }
    qreal progress() const { return m_progress; }
    void setProgress(qreal progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF flyRect(qreal progress) const;

    Kind m_kind;
    QImage m_snapshot;
    QRectF m_cardRect;
    QSizeF m_flyOffset;
    qreal m_progress = 0;
};

}  // namespace corvantile
