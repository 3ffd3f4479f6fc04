/*
 * Builds the global hot-key card and keeps it in step with the app model. The card holds no copy
 * of the shortcut: showShortcut and showError read the model once at construction and again on
 * each of its change signals. Key picks and modifier switches go through apply, which refuses any
 * combination lacking the required modifiers and shows a toast instead. The reset button bypasses
 * that check and hands the default shortcut straight to the model.
 */
#include "Views/Settings/GlobalHotKeyCard.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Settings/KeyPopupButton.h"
#include "Views/Settings/SettingsResetButton.h"
#include "Views/Settings/SettingsRows.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/ShortcutCardParts.h"
#include "Views/Style/Color.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// How long, in seconds, the refusal toast stays up.
constexpr double kRefusalToastSeconds = 2.0;

// Menu entries in the order Shortcut::availableKeys gives them, each key code paired with its
// label.
QList<KeyPopupButton::Entry> hotKeyEntries() {
    QList<KeyPopupButton::Entry> entries;
    for (const auto& option : GlobalHotKeyManager::Shortcut::availableKeys())
        entries.append({option.keyCode, option.label});
    return entries;
}

}  // namespace

QString GlobalHotKeyCard::bareKeyRefusal() {
    return QStringLiteral("工作区调起快捷键至少需要一个修饰键");
}

QString GlobalHotKeyCard::resetTitle() {
    // The title is built from the default shortcut's display string, so it follows whatever the
    // default is.
    return QStringLiteral("恢复默认（") +
           GlobalHotKeyManager::Shortcut::defaultShortcut().displayString() + QStringLiteral("）");
}

GlobalHotKeyCard::GlobalHotKeyCard(CorvantileAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("shortcutCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(sectionHeader(QStringLiteral("command.circle.fill"),
                                    QStringLiteral("工作区调起快捷键"), Color::shelfAccent()));

    m_key = new KeyPopupButton(hotKeyEntries());
    m_key->setObjectName(QStringLiteral("hotKeyMenu"));
    // Only the key changes; the model's current modifiers are kept. Going through apply means a
    // pick is refused whenever those modifiers already lack Ctrl, Alt and Super.
    m_key->setOnPick([this](quint32 keyCode) {
        apply({keyCode, m_model.globalShortcut().modifiers});
    });
    layout->addWidget(keyRow(QStringLiteral("keyboard"), QStringLiteral("按键"), m_key));
    layout->addWidget(settingsDivider());

    // The rows follow the order of SettingsView::modifierOptions. showShortcut relies on that
    // order to index m_modifierRows with the same i. Each callback gets its option's flag as
    // quint64, which is narrowed to the 32-bit mask used here.
    m_modifierRows =
        addModifierRows(layout, SettingsView::modifierOptions(),
                        [this](quint64 flag, bool on) { setModifier(quint32(flag), on); });

    // This row is shown only when showError finds a registration error.
    m_errorRow = new QWidget;
    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(4);
    errorLayout->addWidget(
        settingsSymbol(QStringLiteral("exclamationmark.circle.fill"), 10, SettingsTone::red));
    m_errorText = settingsText({}, 11, QFont::Normal, SettingsTone::red);
    m_errorText->setObjectName(QStringLiteral("hotKeyError"));
    m_errorText->setWordWrap(true);
    errorLayout->addWidget(m_errorText, 1);
    layout->addWidget(m_errorRow);

    m_reset = new SettingsResetButton(resetTitle());
    // The reset skips apply and its modifier check.
    connect(m_reset, &QPushButton::clicked, this, [this] {
        m_model.applyGlobalShortcut(GlobalHotKeyManager::Shortcut::defaultShortcut());
    });
    layout->addWidget(m_reset, 0, Qt::AlignLeft);

    // The card redraws only from these signals. Both lambdas are bound to this, so they go away
    // with the card.
    connect(&m_model, &CorvantileAppModel::globalShortcutChanged, this, [this] { showShortcut(); });
    connect(&m_model, &CorvantileAppModel::globalShortcutRegistrationErrorChanged, this,
            [this] { showError(); });
    // The signals report only later changes, so the current state is painted once here.
    showShortcut();
    showError();
}

void GlobalHotKeyCard::showShortcut() {
    const auto& shortcut = m_model.globalShortcut();
    // The label is looked up from the key code, not kept from the menu pick.
    m_key->setCurrent(shortcut.keyCode,
                      GlobalHotKeyManager::Shortcut::option(shortcut.keyCode).label);
    const auto& options = SettingsView::modifierOptions();
    // A row is on when its option's bit is set in the stored mask.
    for (qsizetype i = 0; i < options.size(); ++i)
        m_modifierRows[i]->setOn((shortcut.modifiers & quint32(options[i].flag)) != 0);
}

void GlobalHotKeyCard::showError() {
    // With no error, the label is emptied and the whole row hidden.
    const std::optional<QString>& error = m_model.globalShortcutRegistrationError();
    m_errorText->setText(error.value_or(QString()));
    m_errorRow->setVisible(error.has_value());
}

void GlobalHotKeyCard::setModifier(quint32 mask, bool on) {
    const auto current = m_model.globalShortcut();
    // Sets or clears only the given bits. For example, 0x300 (Ctrl|Shift) with 0x100 turned off
    // becomes 0x200, which apply then refuses.
    apply({current.keyCode, on ? (current.modifiers | mask) : (current.modifiers & ~mask)});
}

void GlobalHotKeyCard::apply(const GlobalHotKeyManager::Shortcut& shortcut) {
    // requiredModifierMask is 0x1900. A mask of 0x200 ANDs to 0 and is refused; 0x300 ANDs to
    // 0x100 and is passed on.
    if ((shortcut.modifiers & requiredModifierMask) == 0) {
        // Nothing changes, so a switch turned off shows on again.
        m_model.showToast(bareKeyRefusal(), kRefusalToastSeconds);
        return;
    }
    // The outcome reaches the card only through the model signals connected in the constructor.
    m_model.applyGlobalShortcut(shortcut);
}

}  // namespace corvantile
