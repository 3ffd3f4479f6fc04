#pragma once

#include <QString>

class QMessageBox;

namespace corvantile {

// Text that the user typed or that came from another device or the server
// (group names, titles, item text, e-mail addresses, server messages), shown
// exactly as it stands. Qt reads a message box's text that looks like HTML
// as rich text (which may load local files it names), and an '&' in a menu
// entry as the mark of a mnemonic. Labels showing such text are made plain
// with QLabel::setTextFormat(Qt::PlainText); these cover the rest.
class UserText {
public:
    UserText() = delete;

    // A menu entry's text that shows `text` with every '&' as written.
    static QString menuEntry(const QString& text);
    // Sets the headline and the details of `box`, both shown as plain text.
    static void setMessageBoxTexts(QMessageBox& box, const QString& text,
                                   const QString& informativeText);
};

}  // namespace corvantile
