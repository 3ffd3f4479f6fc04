#pragma once

#include "Views/Settings/RecoveryCodeClipboard.h"

#include <QDialog>

#include <optional>

class QPushButton;

namespace corvantile {

class CardText;
class RecoveryCodeBox;

// "数据加密密钥恢复码": shows the recovery code (or why there is none) with a
// button that copies it through RecoveryCodeClipboard, and three hints. A
// sheet of the settings window, 480 to 520 wide, deleted when it closes.
//
// The code lives only here. Every way the dialog ends wipes it: "关闭",
// Escape, the title bar's close, the settings window closing (the dialog is
// its child), the user signing out, the program quitting.
class RecoveryCodeDialog final : public QDialog {
    Q_OBJECT

public:
    static inline const QString errorPrefix = QStringLiteral("无法读取密钥:");

    // With `code`, the code box and the copy button; with `error` instead,
    // the red line errorPrefix + error.
    RecoveryCodeDialog(std::optional<QString> code, std::optional<QString> error,
                       RecoveryCodeClipboard::Parts clipboard, QWidget* parent = nullptr);
    ~RecoveryCodeDialog() override;

    // "复制到剪贴板".
    void copyCode();

    // For tests and screenshots.
    RecoveryCodeBox* codeBox() const { return m_box; }
    CardText* errorText() const { return m_error; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* closeButton() const { return m_close; }

public slots:
    void done(int result) override;

private:
    void copy(const QString& text);

    RecoveryCodeClipboard::Parts m_clipboard;
    RecoveryCodeBox* m_box = nullptr;
    CardText* m_error = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_close = nullptr;
    quint64 m_logoutObserver = 0;
};

}  // namespace corvantile
