#include "Views/Text/UserText.h"

#include <QLabel>
#include <QMessageBox>

namespace corvantile {

QString UserText::menuEntry(const QString& text) {
    QString entry = text;
    entry.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return entry;
}

void UserText::setMessageBoxTexts(QMessageBox& box, const QString& text,
                                  const QString& informativeText) {
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(informativeText);
    // The box offers no format for its details: their label is found by the
    // text it shows.
    if (informativeText.isEmpty()) return;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text() == informativeText) label->setTextFormat(Qt::PlainText);
    }
}

}  // namespace corvantile
