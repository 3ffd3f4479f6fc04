#pragma once

#include "Platform/Clock.h"
#include "Views/Text/SecretMarkedTextEdit.h"

#include <QString>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace corvantile {

class CorvantileAppModel;
class EditorButton;
class EditorFieldFrame;

// The content of the editor window, for three cases: editing a text item
// (its title and text), changing an image item's title, and writing a new
// text. It keeps no data of its own: the title and content fields follow the
// model's edit inputs while an item is pending, the new-text inputs
// otherwise, and write every change back. Confirm and cancel call the
// model's actions and then ask the window to close.
//
// Confirming empty content (blanks and line breaks only) saves nothing and
// keeps the window open; "内容不能为空" and a red border show for 2 seconds
// from each such confirm, through the injected clock. While on screen the
// view counts as one open text field of the model (activeInputCount), and
// the title field takes the focus 0.1 seconds after it appears. It handles
// no key itself: Escape and the window's close button cancel through the
// window, and the fields keep their own editing keys and input methods.
// Main thread.
class TextEditorPanelView final : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 focusDelayMs = 100;
    static constexpr qint64 contentRequiredMs = 2000;
    // Logged when the title field takes the focus after the view appears.
    static inline const QString titleFocusedLogLine =
        QStringLiteral("TextEditorPanelView: title field focused");

    // `clock` must outlive the view.
    TextEditorPanelView(CorvantileAppModel& model, Clock& clock, QWidget* parent = nullptr);
    ~TextEditorPanelView() override;

    // Validates, confirms through the model and asks the window to close.
    void confirmAction();
    // Cancels through the model and asks the window to close.
    void cancelAction();

    // --- Derived state ---
    bool isEditing() const;
    bool isImageEdit() const;
    // The current group's name, or "临时" when none of the loaded groups has it.
    QString currentGroupName() const;
    bool showContentRequired() const { return m_showContentRequired; }

    // --- Parts, for tests ---
    QLineEdit& titleField() const { return *m_title; }
    SecretMarkedTextEdit& contentField() const { return *m_content; }
    QLabel& headerTitle() const { return *m_headerTitle; }
    QWidget& groupChip() const;
    QLabel& countLabel() const { return *m_count; }
    QLabel& contentRequiredLabel() const { return *m_required; }
    QWidget& contentSection() const { return *m_contentSection; }
    QAbstractButton& cancelButton() const;
    QAbstractButton& confirmButton() const;
    // The content field's frame: red-bordered while the warning shows.
    bool contentBorderIsAlert() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildHeader(QVBoxLayout* column);
    void buildTitleSection(QVBoxLayout* column);
    void buildContentSection(QVBoxLayout* column);
    void buildBottomBar(QVBoxLayout* column);

    void refresh();
    void refreshCount();
    void onTitleEdited(const QString& text);
    void onContentChanged();
    const QString& modelTitle() const;
    const QString& modelContent() const;
    void setShowContentRequired(bool shown);
    void leaveInputCount();

    CorvantileAppModel& m_model;
    Clock& m_clock;
    bool m_showContentRequired = false;
    bool m_countingInput = false;
    // The content as last exchanged with the model, so that the field's own
    // changes are not written back into it.
    QString m_shownContent;
    bool m_updatingFields = false;

    QLabel* m_headerIcon = nullptr;
    QLabel* m_headerTitle = nullptr;
    QWidget* m_chip = nullptr;
    QLabel* m_chipText = nullptr;
    QLineEdit* m_title = nullptr;
    QWidget* m_contentSection = nullptr;
    QWidget* m_imageSpacer = nullptr;
    EditorFieldFrame* m_contentFrame = nullptr;
    SecretMarkedTextEdit* m_content = nullptr;
    QLabel* m_required = nullptr;
    QLabel* m_count = nullptr;
    EditorButton* m_cancel = nullptr;
    EditorButton* m_confirm = nullptr;
};

}  // namespace corvantile
