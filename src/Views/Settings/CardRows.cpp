/*
 * Implements the shared card widgets and button factories. Each one keeps its colours right when
 * the palette changes. CardText puts its tone colour into its own palette again, CardSymbol
 * re-renders its pixmap, and CardDot reads its colour on every paint. Bordered buttons with a
 * symbol, destructive buttons and dividers get a PaletteFollower, which re-runs a styling function
 * on palette changes. All tones resolve through cardToneColor at use time rather than being stored
 * as colours.
 */
#include "Views/Settings/CardRows.h"

#include "Services/PasswordService.h"
#include "Views/Settings/SettingsRows.h"

#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>

namespace corvantile {

namespace {

// CardSymbol treats a style change like a palette change and renders again.
bool isPaletteChange(const QEvent* event) {
    return event->type() == QEvent::PaletteChange ||
           event->type() == QEvent::ApplicationPaletteChange ||
           event->type() == QEvent::StyleChange;
}

QString cssColor(const QColor& color) {
    // HexArgb keeps the alpha channel, which the disabled background at 35 % opacity needs.
    return color.name(QColor::HexArgb);
}

// The prominent button's look; its accent does not change with the palette.
QString prominentStyleSheet(bool small) {
    const QColor accent = Color::shelfAccent();
    // The colours are fixed in the stylesheet when the button is made; %2 is the vertical padding
    // (2 small, 4 normal) and %3 the side padding.
    return QStringLiteral(
               "QPushButton { color: white; background: %1; border: none;"
               " border-radius: 5px; padding: %2px %3px; }"
               "QPushButton:pressed { background: %4; }"
               "QPushButton:disabled { background: %5; color: %6; }")
        .arg(cssColor(accent))
        .arg(small ? 2 : 4)
        .arg(small ? prominentSmallSidePadding : prominentSidePadding)
        .arg(cssColor(accent.darker(120)), cssColor(Color::withOpacity(accent, 0.35)),
             cssColor(QColor(255, 255, 255, 190)));
}

// Follows palette changes by re-applying a stylesheet built from the palette.
class PaletteFollower final : public QObject {
public:
    // Parented to the widget, so it is deleted with it; applying once here means the widget starts
    // out styled.
    PaletteFollower(QWidget* widget, std::function<void(QWidget*)> apply)
        : QObject(widget), m_apply(std::move(apply)) {
        widget->installEventFilter(this);
        m_apply(widget);
    }

protected:
    // m_applying stops re-entry: setPalette inside an applier sends a PaletteChange to the same
    // widget synchronously. Returning false lets the widget still handle the event itself.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ApplicationPaletteChange ||
            event->type() == QEvent::PaletteChange) {
            if (!m_applying) {
                m_applying = true;
                m_apply(static_cast<QWidget*>(watched));
                m_applying = false;
            }
        }
        return false;
    }

private:
    std::function<void(QWidget*)> m_apply;
    bool m_applying = false;
};

}  // namespace

QColor cardToneColor(CardTone tone) {
    switch (tone) {
        case CardTone::primary:
            return Color::label();
        case CardTone::secondary:
            return Color::secondaryLabel();
        case CardTone::accent:
            return Color::shelfAccent();
        case CardTone::red:
            return Color::systemRed();
        case CardTone::green:
            return Color::systemGreen();
        case CardTone::orange:
            return Color::systemOrange();
    }
    // Reached only for a value outside the enum's named cases.
    return Color::label();
}

CardText::CardText(const QString& text, qreal pixelSize, CardTone tone, QFont::Weight weight,
                   bool wraps, QWidget* parent)
    : QLabel(text, parent), m_tone(tone) {
    setFont(ViewFont::system(pixelSize, weight));
    // Plain text, so markup in a title is shown literally.
    setTextFormat(Qt::PlainText);
    setWordWrap(wraps);
    // Wrapping labels expand across the row and align top-left, so multi-line text fills the
    // available width.
    if (wraps) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    applyTone();
}

void CardText::setTone(CardTone tone) {
    if (tone == m_tone) return;
    m_tone = tone;
    applyTone();
}

void CardText::applyTone() {
    // Copies the current palette and changes only WindowText, keeping any other roles already set.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, cardToneColor(m_tone));
    setPalette(palette);
}

void CardText::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Only the application-wide change applies the tone again. The PaletteChange sent by this
    // label's own setPalette is not handled here, so there is no loop.
    if (event->type() == QEvent::ApplicationPaletteChange) applyTone();
}

CardSymbol::CardSymbol(QString symbol, qreal pixelSize, CardTone tone, QWidget* parent)
    : QLabel(parent), m_symbol(std::move(symbol)), m_pixelSize(pixelSize), m_tone(tone) {
    // A square of ceil(size)+2 px: 12 gives 14×14, 10.5 gives 13×13.
    setFixedSize(int(std::ceil(pixelSize)) + 2, int(std::ceil(pixelSize)) + 2);
    setAlignment(Qt::AlignCenter);
    render();
}

void CardSymbol::render() {
    // The pixmap is drawn at the widget's device pixel ratio, and the tone colour is read now,
    // which is why changeEvent calls render again.
    setPixmap(
        SymbolIcon::pixmap(m_symbol, m_pixelSize, cardToneColor(m_tone), devicePixelRatioF()));
}

void CardSymbol::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (isPaletteChange(event)) render();
}

CardDot::CardDot(CardTone tone, QWidget* parent) : QWidget(parent), m_tone(tone) {
    setFixedSize(8, 8);
}

void CardDot::setTone(CardTone tone) {
    if (tone == m_tone) return;
    m_tone = tone;
    // Only schedules a repaint; paintEvent reads the colour.
    update();
}

void CardDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(cardToneColor(m_tone));
    // QRectF(rect()) fills the whole 8×8 widget.
    painter.drawEllipse(QRectF(rect()));
}

QWidget* makeCardHeader(const QString& symbol, const QString& title, CardTone tone,
                        QWidget* parent) {
    QWidget* header = sectionHeader(symbol, title, cardToneColor(tone));
    // sectionHeader is created without a parent here, so it is reparented.
    header->setParent(parent);
    return header;
}

QPushButton* makeBorderedButton(const QString& title, const QString& symbol, bool small,
                                QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    // Not auto-default, so Enter in a surrounding dialog does not press it.
    button->setAutoDefault(false);
    button->setFont(
        ViewFont::system(small ? 11 : 13, symbol.isEmpty() ? QFont::Normal : QFont::Medium));
    if (!symbol.isEmpty()) {
        // The symbol is copied into the lambda so the icon can be rebuilt in the current label
        // colour after each palette change.
        new PaletteFollower(button, [symbol](QWidget* widget) {
            auto* self = static_cast<QPushButton*>(widget);
            self->setIcon(SymbolIcon::icon(symbol, Color::label()));
        });
        button->setIconSize(QSize(11, 11));
    }
    return button;
}

QPushButton* makeProminentButton(const QString& title, bool small, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    button->setFont(ViewFont::system(small ? 11 : 13, QFont::Medium));
    button->setStyleSheet(prominentStyleSheet(small));
    return button;
}

QPushButton* makeDestructiveButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    button->setFont(ViewFont::system(13));
    new PaletteFollower(button, [](QWidget* widget) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::ButtonText, Color::systemRed());
        widget->setPalette(palette);
    });
    return button;
}

void overwriteSharedBuffer(const QString& text) {
    // Delegates to PasswordService::wipe.
    PasswordService::wipe(text);
}

QHBoxLayout* makeRow(int spacing) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

QWidget* makeCardDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setFrameShape(QFrame::NoFrame);
    // Auto-fill makes the Window colour paint the 1 px line.
    line->setAutoFillBackground(true);
    new PaletteFollower(line, [](QWidget* widget) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, Color::withOpacity(Color::separator(), 0.5));
        widget->setPalette(palette);
    });
    return line;
}

}  // namespace corvantile
