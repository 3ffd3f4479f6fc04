/*
 * Edits the card-menu modifier combination held by the model. The constructor builds a header, an
 * info row, the chip showing the combination, one switch per modifier option and a reset button.
 * The switches go through setModifier, the reset writes defaultFlags, and each
 * cardMenuShortcutChanged re-runs showShortcut, which repaints the chip and the switches from the
 * model's flags. The card keeps no flags of its own: the model holds the only copy.
 */
#include "Views/Settings/CardMenuShortcutCard.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Settings/SettingsResetButton.h"
#include "Views/Settings/SettingsRows.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/ShortcutCardParts.h"
#include "Views/Style/Color.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvantile {

QString CardMenuShortcutCard::lastModifierRefusal() {
    return QStringLiteral("卡片菜单快捷键至少需要一个修饰键");
}

QString CardMenuShortcutCard::resetTitle() {
    // Built once from defaultFlags, so the title names the default and does not follow later
    // changes.
    return QStringLiteral("恢复默认（") + CardMenuShortcut{defaultFlags}.displayString() +
           QStringLiteral("）");
}

CardMenuShortcutCard::CardMenuShortcutCard(CorvantileAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("cardMenuShortcutCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(sectionHeader(QStringLiteral("list.bullet"), QStringLiteral("卡片菜单快捷键"),
                                    Color::shelfAccent()));
    layout->addWidget(settingsInfoRow(
        QStringLiteral("工作区打开时，按下该修饰键组合会打开当前选中卡片的菜单。")));
    layout->addWidget(settingsDivider());
    layout->addWidget(combinationRow(&m_chip));
    layout->addWidget(settingsDivider());

    m_modifierRows = addModifierRows(layout, SettingsView::groupSwitchModifierOptions(),
                                     [this](quint64 flag, bool on) { setModifier(flag, on); });

    m_reset = new SettingsResetButton(resetTitle());
    connect(m_reset, &QPushButton::clicked, this, [this] {
        // Skips the write when the flags already equal the default.
        if (m_model.cardMenuShortcut().modifierFlags != defaultFlags)
            m_model.setCardMenuShortcut(CardMenuShortcut{defaultFlags});
    });
    layout->addWidget(m_reset, 0, Qt::AlignLeft);

    connect(&m_model, &CorvantileAppModel::cardMenuShortcutChanged, this,
            [this] { showShortcut(); });
    showShortcut();
}

void CardMenuShortcutCard::showShortcut() {
    const quint64 flags = m_model.cardMenuShortcut().modifierFlags;
    m_chip->setText(m_model.cardMenuShortcut().displayString());
    const auto& options = SettingsView::groupSwitchModifierOptions();
    // Relies on m_modifierRows holding one row per option, in the order of that same options list.
    for (qsizetype i = 0; i < options.size(); ++i)
        m_modifierRows[i]->setOn((flags & options[i].flag) != 0);
}

void CardMenuShortcutCard::setModifier(quint64 flag, bool on) {
    const quint64 current = m_model.cardMenuShortcut().modifierFlags;
    // For example, current 0x180000 with flag 0x80000 switched off gives 0x100000.
    const quint64 flags = on ? (current | flag) : (current & ~flag);
    // Refuses any result that has none of the anyModifierFlags bits left.
    if ((flags & anyModifierFlags) == 0) {
        // Nothing changes, so the switch shows on again.
        m_model.showToast(lastModifierRefusal(), 2.0);
        return;
    }
    // Only a real change is written; the model's change signal then refreshes the chip and the
    // switches through showShortcut.
    if (flags != current) m_model.setCardMenuShortcut(CardMenuShortcut{flags});
}

}  // namespace corvantile
