#pragma once

#include <QList>
#include <QPushButton>
#include <QString>

#include <functional>

class QMenu;

namespace corvantile {

// A pop-up button that picks one key of a table: its title is the label of
// the current key, and its menu lists the table in order with a check mark
// before the entry of the current key (none when the table lacks it). It
// shows the key it is given and reports the key the user picks.
class KeyPopupButton final : public QPushButton {
    Q_OBJECT

public:
    struct Entry {
        quint32 keyCode = 0;
        QString label;
    };

    explicit KeyPopupButton(QList<Entry> entries, QWidget* parent = nullptr);

    // The current key and the title to show for it ("Key 99" for a code the
    // table lacks).
    void setCurrent(quint32 keyCode, const QString& title);
    void setOnPick(std::function<void(quint32 keyCode)> handler) { m_onPick = std::move(handler); }

    // The menu as it would open now (with the check mark in place).
    QMenu* popupMenu();

private:
    void refreshCheckMark();

    QList<Entry> m_entries;
    quint32 m_current = 0;
    QMenu* m_menu;
    std::function<void(quint32)> m_onPick;
};

}  // namespace corvantile
