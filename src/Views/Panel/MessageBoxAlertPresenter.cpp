#include "Views/Panel/MessageBoxAlertPresenter.h"

#include "Views/Text/UserText.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

namespace corvantile {

void MessageBoxAlertPresenter::presentAlert(const ModalAlert& alert) {
    QMessageBox box(QApplication::activeWindow());
    configure(box, alert);
    box.exec();
}

void MessageBoxAlertPresenter::configure(QMessageBox& box, const ModalAlert& alert) {
    box.setIcon(alert.style == ModalAlert::Style::warning ? QMessageBox::Warning
                                                          : QMessageBox::Information);
    box.setWindowTitle(alert.messageText);
    // The details may hold folder names and error texts from outside.
    UserText::setMessageBoxTexts(box, alert.messageText, alert.informativeText);
    QPushButton* confirm = box.addButton(ModalAlert::buttonTitle, QMessageBox::AcceptRole);
    box.setDefaultButton(confirm);
    box.setEscapeButton(confirm);
    // A message box is as narrow as its headline; the details (a summary
    // with counts, an error) would wrap after a few words.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(minimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

}  // namespace corvantile
