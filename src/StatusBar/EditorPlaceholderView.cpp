/*
 * Builds a form whose fields read from and write back to the model's input strings. At
 * construction it picks once between the edit inputs (the model has a pending edit item) and the
 * new-text inputs. Each keystroke goes to the model as it happens, so confirm and cancel only tell
 * the model to finish or drop the edit, then call the close request if one is set.
 */
#include "StatusBar/EditorPlaceholderView.h"

#include "Models/ContentType.h"
#include "Services/AppModel/CorvantileAppModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvantile {

EditorPlaceholderView::EditorPlaceholderView(CorvantileAppModel& model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_editing(model.pendingEditItem().has_value()),
      m_title(new QLineEdit(this)),
      m_cancel(new QPushButton(QStringLiteral("取消"), this)),
      m_confirm(new QPushButton(QStringLiteral("确认"), this)) {
    // An image being edited gets a title field only: m_content stays null and a stretch keeps the
    // buttons at the bottom.
    const bool imageTitle = m_editing && model.pendingEditItem()->contentType == ContentType::image;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 12);
    layout->addWidget(new QLabel(QStringLiteral("标题"), this));
    m_title->setObjectName(QStringLiteral("titleField"));
    m_title->setText(m_editing ? model.editTitleInput() : model.newTextTitleInput());
    layout->addWidget(m_title);
    // textEdited fires only for user edits, not for the setText above, so loading the title does
    // not echo back into the model.
    connect(m_title, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_editing ? m_model.setEditTitleInput(text) : m_model.setNewTextTitleInput(text);
    });
    if (!imageTitle) {
        m_content = new QPlainTextEdit(this);
        m_content->setObjectName(QStringLiteral("contentField"));
        m_content->setPlainText(m_editing ? model.editContentInput() : model.newTextContentInput());
        layout->addWidget(new QLabel(QStringLiteral("内容"), this));
        layout->addWidget(m_content, 1);
        // Connected after setPlainText, so loading the initial content does not write it back.
        connect(m_content, &QPlainTextEdit::textChanged, this, [this] {
            const QString text = m_content->toPlainText();
            m_editing ? m_model.setEditContentInput(text) : m_model.setNewTextContentInput(text);
        });
    } else {
        layout->addStretch(1);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);
    // Focusing the view puts the caret in the title field.
    setFocusProxy(m_title);

    connect(m_cancel, &QPushButton::clicked, this, &EditorPlaceholderView::cancel);
    connect(m_confirm, &QPushButton::clicked, this, &EditorPlaceholderView::confirm);
}

// m_editing picks which confirm runs; a model without a close request leaves the window open.
void EditorPlaceholderView::confirm() {
    m_editing ? m_model.confirmEditItem() : m_model.confirmNewText();
    if (m_model.requestCloseEditor) m_model.requestCloseEditor();
}

void EditorPlaceholderView::cancel() {
    m_editing ? m_model.cancelEditItem() : m_model.cancelNewText();
    if (m_model.requestCloseEditor) m_model.requestCloseEditor();
}

}  // namespace corvantile
