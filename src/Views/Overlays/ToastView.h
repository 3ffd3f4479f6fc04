#pragma once

#include <QColor>
#include <QPointF>
#include <QString>
#include <QWidget>

#include <optional>

namespace corvantile {

// A window's toast: the message in white 12-px semibold on a dark capsule,
// centred a little below the top of the widget, which covers the window (or
// the part of it the toast belongs to). It only paints, so clicks pass
// through. The text stays while the toast leaves after the message was
// cleared; another message replaces the text in place.
//
// The two windows draw it differently (Style): the panel's sits in an
// overlay slot that fades it, the settings window's comes and goes by
// itself, sliding in from the top edge while it fades in and leaving the
// same way.
class ToastView final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal presence READ presence WRITE setPresence)

public:
    struct Shadow {
        QColor color;
        qreal blurRadius = 0;
        QPointF offset;
    };

    struct Style {
        qreal top = 0;
        qreal horizontalPadding = 0;
        qreal verticalPadding = 0;
        // The capsule keeps this far from either side of the widget.
        qreal sideMargin = 0;
        QColor fill;
        std::optional<Shadow> shadow;
        // Whether the toast shows, hides and slides by itself (over
        // slideMs); otherwise whoever holds it fades it.
        bool slides = false;

        // 15 below the top, padded 14 and 8, black at 48 % with a soft
        // shadow; faded by its overlay slot.
        static Style panel();
        // 16 below the top, padded 16 and 10, at most the window less 16 on
        // each side, black at 75 % without a shadow; slides by itself.
        static Style settingsWindow();
    };

    static constexpr int slideMs = 200;

    explicit ToastView(Style style, QWidget* parent = nullptr);

    const Style& style() const { return m_style; }

    // What the app model's toastMessage holds.
    void setMessage(const std::optional<QString>& message);
    // The text drawn (kept while the toast leaves).
    const QString& text() const { return m_text; }
    // Whether a message is set.
    bool isPresented() const { return m_presented; }

    // 0 (above the top edge, transparent) to 1 (in place, opaque); stays 1
    // for a toast that does not slide.
    qreal presence() const { return m_presence; }
    void setPresence(qreal presence);

    // The capsule's frame within this widget at full presence.
    QRectF capsuleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style;
    QString m_text;
    bool m_presented = false;
    qreal m_presence = 1;
};

}  // namespace corvantile
