#pragma once

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace corvantile {

class CorvantileAppModel;

// The editor window's content until the text editor view takes its place:
// a title field and (unless an image's title is edited) a content field,
// bound to the model's edit inputs while an item is edited and to the
// new-text inputs otherwise, with cancel and confirm. Both end the edit in
// the model and ask for the window to close.
class EditorPlaceholderView final : public QWidget {
    Q_OBJECT

public:
    explicit EditorPlaceholderView(CorvantileAppModel& model, QWidget* parent = nullptr);

    QLineEdit* titleField() const { return m_title; }
    // Null for an image's title.
    QPlainTextEdit* contentField() const { return m_content; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }

private:
    void confirm();
    void cancel();

    CorvantileAppModel& m_model;
    bool m_editing;
    QLineEdit* m_title;
    QPlainTextEdit* m_content = nullptr;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
};

}  // namespace corvantile
