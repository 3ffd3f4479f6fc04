#include "Views/Text/SecretMarkedTextEdit.h"

#include "Platform/Pasteboard.h"

#include <QMimeData>
#include <QTextDocumentFragment>

namespace corvantile {

SecretMarkedTextEdit::SecretMarkedTextEdit(QWidget* parent) : QPlainTextEdit(parent) {}

QMimeData* SecretMarkedTextEdit::createMimeDataFromSelection() const {
    // The base field's data lists its own formats only, so a mark added to
    // it would never be offered: a secret copy is built afresh.
    if (!m_markedSecret) return QPlainTextEdit::createMimeDataFromSelection();
    return copiedData(textCursor().selection().toPlainText());
}

QMimeData* SecretMarkedTextEdit::copiedData(const QString& text) const {
    auto* data = new QMimeData;
    data->setText(text);
    if (m_markedSecret)
        data->setData(Pasteboard::passwordManagerHintType(), Pasteboard::secretHint());
    return data;
}

}  // namespace corvantile
