#pragma once

#include "Models/ClipboardItem.h"
#include "Models/VisibilityType.h"
#include "Services/PasswordService.h"

#include <QObject>
#include <QString>

#include <optional>
#include <utility>

namespace corvantile {

// The requests that wait for the privacy password on the panel, one prompt
// each (the short reveal, a copy or paste, a delete, the editor, a
// visibility change), and the custom-title sheet of a visibility change.
// Each field has its own change notice, sent only when it changed; the panel
// shows a prompt while its item is set.
class PasswordPrompts final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    const std::optional<ClipboardItem>& pendingTempRevealItem() const { return m_tempReveal; }
    void setPendingTempRevealItem(std::optional<ClipboardItem> item);
    const std::optional<ClipboardItem>& pendingPasswordPasteItem() const { return m_pasteItem; }
    void setPendingPasswordPasteItem(std::optional<ClipboardItem> item);
    PasswordProtectedAction pendingPasswordPasteAction() const { return m_pasteAction; }
    void setPendingPasswordPasteAction(PasswordProtectedAction action);
    const std::optional<ClipboardItem>& pendingPasswordDeleteItem() const { return m_deleteItem; }
    void setPendingPasswordDeleteItem(std::optional<ClipboardItem> item);
    const std::optional<ClipboardItem>& pendingPasswordEditItem() const { return m_editItem; }
    void setPendingPasswordEditItem(std::optional<ClipboardItem> item);
    const std::optional<ClipboardItem>& pendingPasswordVisibilityItem() const {
        return m_visibilityItem;
    }
    void setPendingPasswordVisibilityItem(std::optional<ClipboardItem> item);
    const std::optional<VisibilityType>& pendingPasswordVisibilityChange() const {
        return m_visibilityChange;
    }
    void setPendingPasswordVisibilityChange(std::optional<VisibilityType> visibility);
    const std::optional<QString>& pendingCustomTitleItemId() const { return m_customTitleItemId; }
    void setPendingCustomTitleItemId(std::optional<QString> id);
    const std::optional<VisibilityType>& pendingCustomTitleVisibility() const {
        return m_customTitleVisibility;
    }
    void setPendingCustomTitleVisibility(std::optional<VisibilityType> visibility);
    const QString& customTitleInput() const { return m_customTitleInput; }
    void setCustomTitleInput(const QString& input);

    // Opens the copy prompt for `item`. The action goes first: the prompt
    // reads it once the item appears.
    void askPaste(const ClipboardItem& item, PasswordProtectedAction action);
    // Closes the copy prompt, giving its card and action; none while closed.
    std::optional<std::pair<ClipboardItem, PasswordProtectedAction>> takePaste();
    // Opens the visibility prompt for changing `item` to `visibility`.
    void askVisibility(const ClipboardItem& item, VisibilityType visibility);
    // Closes the visibility prompt, giving its request; none unless both the
    // card and the level were set.
    std::optional<std::pair<ClipboardItem, VisibilityType>> takeVisibility();
    // Closes the custom-title sheet and forgets what was typed.
    void dismissCustomTitle();
    // Closes every prompt (an account switch); the copy action is back at
    // paste.
    void reset();

signals:
    void pendingTempRevealItemChanged();
    void pendingPasswordPasteItemChanged();
    void pendingPasswordPasteActionChanged();
    void pendingPasswordDeleteItemChanged();
    void pendingPasswordEditItemChanged();
    void pendingPasswordVisibilityItemChanged();
    void pendingPasswordVisibilityChangeChanged();
    void pendingCustomTitleItemIdChanged();
    void pendingCustomTitleVisibilityChanged();
    void customTitleInputChanged();

private:
    std::optional<ClipboardItem> m_tempReveal;
    std::optional<ClipboardItem> m_pasteItem;
    PasswordProtectedAction m_pasteAction = PasswordProtectedAction::paste;
    std::optional<ClipboardItem> m_deleteItem;
    std::optional<ClipboardItem> m_editItem;
    std::optional<ClipboardItem> m_visibilityItem;
    std::optional<VisibilityType> m_visibilityChange;
    std::optional<QString> m_customTitleItemId;
    std::optional<VisibilityType> m_customTitleVisibility;
    QString m_customTitleInput;
};

}  // namespace corvantile
