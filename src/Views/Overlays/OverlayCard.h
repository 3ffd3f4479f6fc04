#pragma once

#include "Views/Controls/FilledButton.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace corvantile {

// The frame of the panel's modal overlays: a black backdrop over the whole
// area, which takes clicks without acting on them, and, centred on it, a
// card with 14-pixel continuous corners, a hairline inside its edge and a
// deep shadow (black 0.4, blur 24, 8 pixels down). The card's content is
// put in with setContent(); the card takes the content's preferred size.
// The new-group sheet, the confirmations and the password prompts use it.
class OverlayCard : public QWidget {
    Q_OBJECT

public:
    struct Style {
        qreal backdropOpacity = 0.45;
        // Window colour at 0.97 when invalid.
        QColor fill;
        QColor border = QColor::fromRgbF(1, 1, 1, 0.12f);
    };

    explicit OverlayCard(QWidget* parent = nullptr) : OverlayCard(Style(), parent) {}
    explicit OverlayCard(Style style, QWidget* parent = nullptr);

    const Style& style() const { return m_style; }

    // Takes `content` as the card's content; a previous content is deleted.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    // The card's frame in this view (empty without content).
    QRect cardRect() const;

    static constexpr qreal cornerRadius = 14;

    // The parts the overlays' cards are made of: a symbol in a colour at a
    // font size, a centred line of text, a filled button.
    static QLabel* symbolLabel(const QString& name, const QColor& color, qreal size);
    static QLabel* textLabel(const QString& text, const QFont& font, const QColor& color);
    static FilledButton* button(const QString& text, const QColor& textColor, const QColor& fill);

    // The card of a confirmation: the red bin, the question, the notes below
    // it, and a row of "取消" and the destructive button (each at least 64
    // wide). The row is a widget of its own, for effects on both buttons.
    struct Note {
        QString text;
        QFont font;
        QColor color;
    };
    struct Confirmation {
        QWidget* card = nullptr;
        QWidget* buttonRow = nullptr;
        FilledButton* cancel = nullptr;
        FilledButton* confirm = nullptr;
    };
    static Confirmation confirmation(const QString& question, const QList<Note>& notes,
                                     const QString& confirmText);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeContent();

    Style m_style;
    QPointer<QWidget> m_content;
};

}  // namespace corvantile
