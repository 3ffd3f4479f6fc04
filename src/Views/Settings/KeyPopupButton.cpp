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
    connect(m_menu, &QMenu::aboutToShow, this, &KeyPopupButton::rebuildMenu);
    rebuildMenu();
}

void KeyPopupButton::setCurrent(quint32 keyCode, const QString& title) {
    m_current = keyCode;
    setText(title);
    rebuildMenu();
}

QMenu* KeyPopupButton::popupMenu() {
    rebuildMenu();
    return m_menu;
}

void KeyPopupButton::rebuildMenu() {
    m_menu->clear();
    const QIcon check = SymbolIcon::icon(QStringLiteral("checkmark"), Color::label());
    for (const Entry& entry : m_entries) {
        QAction* action = m_menu->addAction(entry.label);
        const quint32 code = entry.keyCode;
        action->setData(code);
        if (code == m_current) action->setIcon(check);
        connect(action, &QAction::triggered, this, [this, code] {
            if (m_onPick) m_onPick(code);
        });
    }
}

}  // namespace corvantile
