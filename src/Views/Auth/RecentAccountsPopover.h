#pragma once

#include <QStringList>
#include <QWidget>

#include <vector>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace corvantile {

// The list of recently used addresses under the sign-in form's chevron: a
// heading, then one row per address (choose it, or remove it from the list).
// A popup window 280 wide; it closes when the user clicks elsewhere.
class RecentAccountsPopover final : public QWidget {
    Q_OBJECT

public:
    static constexpr int popoverWidth = 280;

    explicit RecentAccountsPopover(QWidget* parent = nullptr);

    void setEmails(const QStringList& emails);
    // Shows the popover below `anchor`, centred on it, kept on its screen.
    void popUp(const QWidget& anchor);

    // For tests: the choose and remove buttons of the row of `email`.
    QAbstractButton* chooseButton(const QString& email) const;
    QAbstractButton* removeButton(const QString& email) const;

signals:
    void emailChosen(const QString& email);
    void emailRemoved(const QString& email);
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Row {
        QString email;
        QWidget* widget;
        QAbstractButton* choose;
        QAbstractButton* remove;
    };

    void rebuildRows();
    void applyAppearance();

    QStringList m_emails;
    QLabel* m_heading = nullptr;
    QVBoxLayout* m_rows = nullptr;
    std::vector<Row> m_rowWidgets;
};

}  // namespace corvantile
