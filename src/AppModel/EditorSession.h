#pragma once

#include "Models/ClipboardItem.h"

#include <QObject>
#include <QString>

#include <optional>

namespace corvantile {

// What the text editor window works on: either the edit of one card (its
// record and the title and text typed so far) or a new text (shown, with its
// typed title and text). Each field has its own change notice, sent only when
// it changed; the inputs are filled before the card or the panel appears, so
// a window that opens on that notice finds them ready.
class EditorSession final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<ClipboardItem>& pendingEditItem() const { return m_editItem; }
    void setPendingEditItem(std::optional<ClipboardItem> item);
    const QString& editTitleInput() const { return m_editTitle; }
    void setEditTitleInput(const QString& input);
    const QString& editContentInput() const { return m_editContent; }
    void setEditContentInput(const QString& input);
    bool showNewTextPanel() const { return m_showNewText; }
    void setShowNewTextPanel(bool show);
    const QString& newTextTitleInput() const { return m_newTitle; }
    void setNewTextTitleInput(const QString& input);
    const QString& newTextContentInput() const { return m_newContent; }
    void setNewTextContentInput(const QString& input);

    // Starts editing `item`: its title as the title (images are renamed
    // only) — for a text only a title of its own, not one that repeats the
    // start of the text — and its text as the content.
    void openEdit(const ClipboardItem& item);
    // Ends the edit and forgets what was typed.
    void closeEdit();
    // Shows the new-text panel with empty fields.
    void startNewText();
    // Hides it and forgets what was typed.
    void closeNewText();
    // Both at once (an account switch).
    void reset();

signals:
    void pendingEditItemChanged();
    void editTitleInputChanged();
    void editContentInputChanged();
    void showNewTextPanelChanged();
    void newTextTitleInputChanged();
    void newTextContentInputChanged();

private:
    std::optional<ClipboardItem> m_editItem;
    QString m_editTitle;
    QString m_editContent;
    bool m_showNewText = false;
    QString m_newTitle;
    QString m_newContent;
};

}  // namespace corvantile
