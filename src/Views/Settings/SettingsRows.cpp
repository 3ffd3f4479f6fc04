/*
 * Builds the rows of the settings cards. Each builder returns a new widget with no parent; the
 * tone overloads give labels that take their colour again from settingsToneColor when the palette
 * changes, while the colour overloads fix the colour when the label is built. The section header,
 * info row and toggle row arrange these labels in horizontal layouts, and the divider paints a
 * hairline at each repaint.
 */
#include "Views/Settings/SettingsRows.h"

#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// A hairline that paints itself, so it follows the palette when repainted.
class SettingsDividerLine final : public QWidget {
public:
    SettingsDividerLine() {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Color::withOpacity(Color::separator(), 0.5));
    }
};

// A label whose colour (text or symbol) is a tone, taken again from the
// palette whenever the application's palette changes.
class ToneLabel final : public QLabel {
public:
    ToneLabel(SettingsTone tone, std::function<void(QLabel&, const QColor&)> apply)
        : m_applied(settingsToneColor(tone)), m_tone(tone), m_apply(std::move(apply)) {
        m_apply(*this, m_applied);
    }

protected:
    // A new application palette reaches a child as a change of its own
    // resolved palette; the tone is applied again then, once.
    bool event(QEvent* event) override {
        const auto type = event->type();
        if ((type == QEvent::ApplicationPaletteChange || type == QEvent::PaletteChange) &&
            !m_applying) {
            const QColor color = settingsToneColor(m_tone);
            // Comparing with the colour last applied skips the work when the palette changed in
            // ways this tone does not follow.
            if (color != m_applied) {
                m_applying = true;
                m_apply(*this, color);
                m_applied = color;
                m_applying = false;
            }
        }
        return QLabel::event(event);
    }

private:
    bool m_applying = false;
    QColor m_applied;
    SettingsTone m_tone;
    std::function<void(QLabel&, const QColor&)> m_apply;
};

void setTextColor(QLabel& label, const QColor& color) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

void setSymbol(QLabel& label, const QString& icon, qreal size, const QColor& color) {
    // Renders at the application's pixel ratio, or 1 when there is no GUI application, so the
    // pixmap matches high-density screens.
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    label.setPixmap(SymbolIcon::pixmap(icon, size, color, ratio));
}

}  // namespace

QColor settingsToneColor(SettingsTone tone) {
    switch (tone) {
        case SettingsTone::label:
            return Color::label();
        case SettingsTone::secondary:
            return Color::secondaryLabel();
        case SettingsTone::accent:
            return Color::shelfAccent();
        case SettingsTone::red:
            return Color::systemRed();
    }
    // Reached only by a value outside the four named tones.
    return Color::label();
}

QLabel* settingsSymbol(const QString& icon, qreal size, SettingsTone tone, int frameWidth) {
    auto* label = new ToneLabel(
        tone, [icon, size](QLabel& l, const QColor& color) { setSymbol(l, icon, size, color); });
    label->setAlignment(Qt::AlignCenter);
    // The frame height is the size rounded up: a 12.5-px symbol gets 13 px, so a frameWidth of 0
    // makes the frame 13 × 13 and a frameWidth of 20 makes it 20 × 13.
    const int side = int(std::ceil(size));
    label->setFixedSize(frameWidth > 0 ? frameWidth : side, side);
    label->setObjectName(QStringLiteral("symbol:") + icon);
    return label;
}

QLabel* settingsText(const QString& text, qreal pixelSize, QFont::Weight weight,
                     SettingsTone tone) {
    auto* label = new ToneLabel(tone, setTextColor);
    // What a row shows may come from outside (a server's message): never markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(ViewFont::system(pixelSize, weight));
    return label;
}

QLabel* settingsSymbol(const QString& icon, qreal size, const QColor& color, int frameWidth) {
    auto* label = new QLabel;
    const qreal ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pixmap = SymbolIcon::pixmap(icon, size, color, ratio);
    label->setPixmap(pixmap);
    label->setAlignment(Qt::AlignCenter);
    const int side = int(std::ceil(size));
    label->setFixedSize(frameWidth > 0 ? frameWidth : side, side);
    label->setObjectName(QStringLiteral("symbol:") + icon);
    return label;
}

QLabel* settingsText(const QString& text, qreal pixelSize, QFont::Weight weight,
                     const QColor& color) {
    // An invalid colour falls back to the toned label, so the default text follows palette
    // changes.
    if (!color.isValid()) return settingsText(text, pixelSize, weight, SettingsTone::label);
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ViewFont::system(pixelSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color.isValid() ? color : Color::label());
    label->setPalette(palette);
    return label;
}

namespace {

QWidget* headerRow(QLabel* symbol, const QString& title) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->setSpacing(6);
    layout->addWidget(symbol);
    QLabel* text = settingsText(title, 13, QFont::DemiBold);
    text->setObjectName(QStringLiteral("sectionTitle"));
    layout->addWidget(text);
    // The stretch keeps the symbol and the title together at the leading edge.
    layout->addStretch(1);
    return row;
}

}  // namespace

QWidget* sectionHeader(const QString& icon, const QString& title, const QColor& color) {
    return headerRow(settingsSymbol(icon, 12, color), title);
}

QWidget* sectionHeader(const QString& icon, const QString& title, SettingsTone tone) {
    return headerRow(settingsSymbol(icon, 12, tone), title);
}

SettingsToggleRow* settingsToggle(const QString& icon, const QString& title, bool isOn,
                                  std::function<void(bool on)> onToggle) {
    auto* row = new SettingsToggleRow(icon, title);
    row->setOn(isOn);
    row->setOnToggle(std::move(onToggle));
    return row;
}

QWidget* settingsDivider() {
    return new SettingsDividerLine;
}

QWidget* settingsInfoRow(const QString& text, int indent) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(indent, 0, 0, 0);
    layout->setSpacing(6);
    // Top-aligned, so the symbol stays beside the first line when the text wraps.
    layout->addWidget(settingsSymbol(QStringLiteral("info.circle"), 10, SettingsTone::secondary), 0,
                      Qt::AlignTop);
    QLabel* label = settingsText(text, 11, QFont::Normal, SettingsTone::secondary);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("infoText"));
    // Stretch 1 gives the text the rest of the row's width to wrap within.
    layout->addWidget(label, 1);
    return row;
}

}  // namespace corvantile
