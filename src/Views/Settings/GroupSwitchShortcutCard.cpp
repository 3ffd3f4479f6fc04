/*
 * Builds the group-switch shortcut card and mirrors the model's group-switch settings. Each
 * control calls updateGroupSwitchShortcut with three optional parts: modifiers, previous key and
 * next key. It passes nullopt for the parts it leaves alone, so a control changes only its own
 * part. The reset passes all three defaults in a single call. Unlike the hot-key card, nothing
 * here refuses a combination. The wrap switch and the shortcut controls redraw from the model's
 * two change signals, and showShortcut also runs once at construction.
 */
#include "Views/Settings/GroupSwitchShortcutCard.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Settings/KeyPopupButton.h"
#include "Views/Settings/SettingsResetButton.h"
#include "Views/Settings/SettingsRows.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/ShortcutCardParts.h"
#include "Views/Style/Color.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// Both key menus are filled from this list, in NavigationKeyOption::all order, each getting its
// own copy.
QList<KeyPopupButton::Entry> navigationEntries() {
    QList<KeyPopupButton::Entry> entries;
    for (const auto& option : NavigationKeyOption::all())
        entries.append({option.keyCode, option.label});
    return entries;
}

}  // namespace

// Joins the two keys' combination strings with " 和 ", previous key first. The reset title and the
// chip share this text.
QString GroupSwitchShortcutCard::combinationText(const GroupSwitchShortcut& shortcut) {
    return shortcut.comboString(shortcut.previousKeyCode) + QStringLiteral(" 和 ") +
           shortcut.comboString(shortcut.nextKeyCode);
}

QString GroupSwitchShortcutCard::resetTitle() {
    return QStringLiteral("恢复默认（") + combinationText(GroupSwitchShortcut::defaultShortcut()) +
           QStringLiteral("）");
}

GroupSwitchShortcutCard::GroupSwitchShortcutCard(CorvantileAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("groupSwitchShortcutCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(sectionHeader(QStringLiteral("rectangle.stack.fill"),
                                    QStringLiteral("分组切换快捷键"), Color::shelfAccent()));
    layout->addWidget(
        settingsInfoRow(QStringLiteral("在面板打开时使用，用于在分组标签之间快速切换。")));
    layout->addWidget(settingsDivider());
    // The switch starts from the model's value. Its callback only writes the model; the
    // groupSwitchWrapsAroundChanged connection below sets it back from the model.
    m_wrap = settingsToggle(QStringLiteral("arrow.triangle.2.circlepath"),
                            QStringLiteral("循环切换分组"), m_model.groupSwitchWrapsAround(),
                            [this](bool on) { m_model.setGroupSwitchWrapsAround(on); });
    layout->addWidget(m_wrap);
    layout->addWidget(settingsInfoRow(
        QStringLiteral("开启后使用快捷键切换分组时，可在第一个和最后一个之间循环。")));
    layout->addWidget(settingsDivider());
    // combinationRow hands back the chip label through m_chip; showShortcut sets its text.
    layout->addWidget(combinationRow(&m_chip));
    layout->addWidget(settingsDivider());

    m_previous = new KeyPopupButton(navigationEntries());
    m_previous->setObjectName(QStringLiteral("previousGroupKey"));
    // The picked code is narrowed to 16 bits, and only the previous key is updated.
    m_previous->setOnPick([this](quint32 code) {
        m_model.updateGroupSwitchShortcut(std::nullopt, quint16(code), std::nullopt);
    });
    layout->addWidget(
        keyRow(QStringLiteral("arrow.left.square"), QStringLiteral("上一个分组"), m_previous));
    layout->addWidget(settingsDivider());
    m_next = new KeyPopupButton(navigationEntries());
    m_next->setObjectName(QStringLiteral("nextGroupKey"));
    // Mirror of the previous-key menu: only the next key is updated.
    m_next->setOnPick([this](quint32 code) {
        m_model.updateGroupSwitchShortcut(std::nullopt, std::nullopt, quint16(code));
    });
    layout->addWidget(
        keyRow(QStringLiteral("arrow.right.square"), QStringLiteral("下一个分组"), m_next));
    layout->addWidget(settingsDivider());

    // Group-switch flags are 64-bit, so the flag is passed through unchanged. Row order follows
    // groupSwitchModifierOptions, which showShortcut indexes the same way.
    m_modifierRows = addModifierRows(layout, SettingsView::groupSwitchModifierOptions(),
                                     [this](quint64 flag, bool on) { setModifier(flag, on); });

    m_reset = new SettingsResetButton(resetTitle());
    connect(m_reset, &QPushButton::clicked, this, [this] {
        // One call sets modifiers and both keys together, instead of three separate updates.
        const GroupSwitchShortcut defaults = GroupSwitchShortcut::defaultShortcut();
        m_model.updateGroupSwitchShortcut(defaults.modifierFlags, defaults.previousKeyCode,
                                          defaults.nextKeyCode);
    });
    layout->addWidget(m_reset, 0, Qt::AlignLeft);

    connect(&m_model, &CorvantileAppModel::groupSwitchShortcutChanged, this,
            [this] { showShortcut(); });
    connect(&m_model, &CorvantileAppModel::groupSwitchWrapsAroundChanged, this,
            [this] { m_wrap->setOn(m_model.groupSwitchWrapsAround()); });
    showShortcut();
}

// Redraws the chip, both key menus and every modifier row from the model. The menus get labels
// looked up by key code.
void GroupSwitchShortcutCard::showShortcut() {
    const GroupSwitchShortcut& shortcut = m_model.groupSwitchShortcut();
    m_chip->setText(combinationText(shortcut));
    m_previous->setCurrent(shortcut.previousKeyCode,
                           NavigationKeyOption::option(shortcut.previousKeyCode).label);
    m_next->setCurrent(shortcut.nextKeyCode,
                       NavigationKeyOption::option(shortcut.nextKeyCode).label);
    const auto& options = SettingsView::groupSwitchModifierOptions();
    // Row i shows whether option i's flag bit is set in the stored flags.
    for (qsizetype i = 0; i < options.size(); ++i)
        m_modifierRows[i]->setOn((shortcut.modifierFlags & options[i].flag) != 0);
}

void GroupSwitchShortcutCard::setModifier(quint64 flag, bool on) {
    const quint64 current = m_model.groupSwitchShortcut().modifierFlags;
    // Only the given flag changes. For example, flags 0b011 with 0b010 turned off become 0b001. An
    // empty mask is passed on like any other.
    m_model.updateGroupSwitchShortcut(on ? (current | flag) : (current & ~flag), std::nullopt,
                                      std::nullopt);
}

}  // namespace corvantile
