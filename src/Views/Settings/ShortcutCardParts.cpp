/*
 * Builds the rows the shortcut cards share: a key row holding a pop-up button, a combination row
 * ending in a painted chip, and a run of modifier switch rows. Each function only creates widgets
 * and leaves all state to the calling card. The card reaches the chip through the out-parameter
 * and the switches through the returned rows and the per-flag callback.
 */
#include "Views/Settings/ShortcutCardParts.h"

#include "Views/Settings/KeyPopupButton.h"
#include "Views/Settings/ModifierKeyCap.h"
#include "Views/Settings/SettingsRows.h"
#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/ViewFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace corvantile {

namespace {

// The chip: its text on the accent at 12 %, radius 6.
class ShortcutChip final : public QLabel {
public:
    ShortcutChip() {
        setTextFormat(Qt::PlainText);
        setFont(ViewFont::system(13, QFont::DemiBold));
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, Color::shelfAccent());
        setPalette(palette);
        setContentsMargins(10, 4, 10, 4);
        setObjectName(QStringLiteral("shortcutChip"));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The capsule is painted first and the painter ended before QLabel draws the text on top,
        // since a widget may not have two active painters at once.
        painter.fillPath(RoundedShape::path(QRectF(rect()), 6),
                         Color::withOpacity(Color::shelfAccent(), 0.12));
        painter.end();
        QLabel::paintEvent(event);
    }
};

}  // namespace

QWidget* keyRow(const QString& icon, const QString& caption, KeyPopupButton* button) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(settingsSymbol(icon, 12, SettingsTone::secondary));
    layout->addWidget(settingsText(caption, 13));
    layout->addStretch(1);
    layout->addWidget(button);
    return row;
}

QWidget* combinationRow(QLabel** chip) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(
        settingsText(QStringLiteral("当前设置"), 12, QFont::Normal, SettingsTone::secondary));
    layout->addStretch(1);
    auto* label = new ShortcutChip;
    layout->addWidget(label);
    // `chip` may be null when the caller has no use for the label.
    if (chip) *chip = label;
    return row;
}

QList<SettingsToggleRow*> addModifierRows(QVBoxLayout* layout,
                                          const QList<SettingsView::ModifierOption>& options,
                                          const std::function<void(quint64, bool)>& onToggle) {
    // A first pass finds the widest cap among the titles, and every cap gets that width.
    int capWidth = 0;
    for (const auto& option : options)
        capWidth = std::max(capWidth, ModifierKeyCap::naturalWidth(option.title));
    QList<SettingsToggleRow*> rows;
    for (const auto& option : options) {
        if (!rows.isEmpty()) layout->addWidget(settingsDivider());
        const quint64 flag = option.flag;
        auto* row = new SettingsToggleRow(new ModifierKeyCap(option.title, capWidth), option.title);
        // flag and onToggle are captured by value, so each row keeps its own flag and its own copy
        // of the callback after this call returns.
        row->setOnToggle([onToggle, flag](bool on) { onToggle(flag, on); });
        rows.append(row);
        layout->addWidget(row);
    }
    return rows;
}

}  // namespace corvantile
