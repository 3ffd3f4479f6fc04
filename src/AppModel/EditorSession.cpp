#include "AppModel/EditorSession.h"

#include "AppModel/ChangedValue.h"
#include "Models/ContentType.h"

namespace corvantile {

void EditorSession::setPendingEditItem(std::optional<ClipboardItem> item) {
    if (assignIfChanged(m_editItem, std::move(item))) emit pendingEditItemChanged();
}

void EditorSession::setEditTitleInput(const QString& input) {
    if (assignIfChanged(m_editTitle, input)) emit editTitleInputChanged();
}

void EditorSession::setEditContentInput(const QString& input) {
    if (assignIfChanged(m_editContent, input)) emit editContentInputChanged();
}

void EditorSession::setShowNewTextPanel(bool show) {
    if (assignIfChanged(m_showNewText, show)) emit showNewTextPanelChanged();
}

void EditorSession::setNewTextTitleInput(const QString& input) {
    if (assignIfChanged(m_newTitle, input)) emit newTextTitleInputChanged();
}

void EditorSession::setNewTextContentInput(const QString& input) {
    if (assignIfChanged(m_newContent, input)) emit newTextContentInputChanged();
}

void EditorSession::openEdit(const ClipboardItem& item) {
    // A text's title that only repeats the start of its text is no title of
    // its own: kept in the field, it would stay when the text is replaced,
    // and then show on the hidden card as if the user had given it. The field
    // stays empty instead, and the save takes the title from the new text.
    const std::optional<QString> title =
        item.contentType == ContentType::text ? item.ownTitle() : item.sourceFileName;
    setEditTitleInput(title.value_or(QString()));
    setEditContentInput(item.textContent.value_or(QString()));
    setPendingEditItem(item);
}

void EditorSession::closeEdit() {
    setPendingEditItem(std::nullopt);
    setEditTitleInput(QString());
    setEditContentInput(QString());
}

void EditorSession::startNewText() {
    setNewTextTitleInput(QString());
    setNewTextContentInput(QString());
    setShowNewTextPanel(true);
}

void EditorSession::closeNewText() {
    setShowNewTextPanel(false);
    setNewTextTitleInput(QString());
    setNewTextContentInput(QString());
}

void EditorSession::reset() {
    closeEdit();
    closeNewText();
}

}  // namespace corvantile
