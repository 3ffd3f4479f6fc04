#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace corvantile {

// The small pieces the settings cards are made of, each of which follows the
// light and dark palettes by itself: a text in one of the cards' colours, a
// symbol, a status dot, and the cards' two button looks.
enum class CardTone { primary, secondary, accent, red, green, orange };

QColor cardToneColor(CardTone tone);

// A text of the cards, at a pixel size and weight, in a tone; wraps when asked.
class CardText final : public QLabel {
    Q_OBJECT

public:
    CardText(const QString& text, qreal pixelSize, CardTone tone,
             QFont::Weight weight = QFont::Normal, bool wraps = false, QWidget* parent = nullptr);

    CardTone tone() const { return m_tone; }
    void setTone(CardTone tone);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTone();
    CardTone m_tone;
};

// One symbol of the project's set at a pixel size in a tone.
class CardSymbol final : public QLabel {
    Q_OBJECT

public:
    CardSymbol(QString symbol, qreal pixelSize, CardTone tone, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    QString m_symbol;
    qreal m_pixelSize;
    CardTone m_tone;
};

// A filled circle of 8 by 8 in a tone (the status rows' dot).
class CardDot final : public QWidget {
    Q_OBJECT

public:
    explicit CardDot(CardTone tone, QWidget* parent = nullptr);

    void setTone(CardTone tone);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CardTone m_tone;
};

// A card's title row: the symbol at 12 semibold in `color`, the title at 13
// semibold, 6 apart, with 2 of space below.
QWidget* makeCardHeader(const QString& symbol, const QString& title, CardTone tone,
                        QWidget* parent = nullptr);

// A bordered button, optionally with a symbol before its title; `small`
// stands for the small control size.
QPushButton* makeBorderedButton(const QString& title, const QString& symbol = {},
                                bool small = false, QWidget* parent = nullptr);
// The prominent form: accent fill, white title, `prominentSidePadding`
// (small: `prominentSmallSidePadding`) left and right of the title.
QPushButton* makeProminentButton(const QString& title, bool small = false,
                                 QWidget* parent = nullptr);
inline constexpr int prominentSidePadding = 14;
inline constexpr int prominentSmallSidePadding = 10;
// A button whose title is drawn in red (the destructive actions).
QPushButton* makeDestructiveButton(const QString& title, QWidget* parent = nullptr);

// A horizontal row with the given spacing and no margins.
QHBoxLayout* makeRow(int spacing);

// Overwrites the characters of `text`'s buffer in place, without the
// copy-on-write detach: every string sharing that buffer (a widget's own
// included) then holds zeros. Literals, which live in read-only memory, are
// left alone.
void overwriteSharedBuffer(const QString& text);

// A divider at 50 % opacity across the card.
QWidget* makeCardDivider(QWidget* parent = nullptr);

}  // namespace corvantile
