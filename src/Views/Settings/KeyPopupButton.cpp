/*
 * Builds a push button whose drop-down menu lists a fixed table of keys and marks the current one
 * with a check icon. Each menu action carries its key code as data, and picking one hands that
 * code to the pick handler. The check mark is redrawn from the stored current code whenever the
 * menu is about to open, when the current key is set, and when the menu is fetched.
 */
#include "Views/Settings/KeyPopupButton.h"

#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QMenu>

namespace corvantile {

KeyPopupButton::KeyPopupButton(QList<Entry> entries, QWidget* parent)
    : QPushButton(parent), m_entries(std::move(entries)), m_menu(new QMenu(this)) {
    setFont(ViewFont::system(13));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMenu(m_menu);
    // The entries are made once: a pick may change the current key while
    // its own action is still being triggered.
    for (const Entry& entry : m_entries) {
        QAction* action = m_menu->addAction(entry.label);
        // Copied into the lambda, because the loop's entry reference does not outlive the loop.
        const quint32 code = entry.keyCode;
        // refreshCheckMark reads this back with toUInt() to find the entry that matches the
        // current key.
        action->setData(code);
        connect(action, &QAction::triggered, this, [this, code] {
            if (m_onPick) m_onPick(code);
        });
    }
    // Redraws the marks just before the menu opens, so it always matches the last setCurrent.
    connect(m_menu, &QMenu::aboutToShow, this, &KeyPopupButton::refreshCheckMark);
    // m_current starts at 0, so until setCurrent is called, any entry with code 0 gets the mark.
    refreshCheckMark();
}

void KeyPopupButton::setCurrent(quint32 keyCode, const QString& title) {
    m_current = keyCode;
    setText(title);
    refreshCheckMark();
}

QMenu* KeyPopupButton::popupMenu() {
    refreshCheckMark();
    return m_menu;
}

void KeyPopupButton::refreshCheckMark() {
    // The icon is built once per refresh and shared by the matching action; every other action
    // gets an empty icon.
    const QIcon check = SymbolIcon::icon(QStringLiteral("checkmark"), Color::label());
    for (QAction* action : m_menu->actions())
        action->setIcon(action->data().toUInt() == m_current ? check : QIcon());
}

}  // namespace corvantile
