#pragma once

#include <QPointer>
#include <QWidget>

namespace corvantile {

// A top-level window around one content view (the settings view, the
// editor), reporting when it closes so that its owner can finish up and drop
// it.
class ContentWindow final : public QWidget {
    Q_OBJECT

public:
    // The window owns `content`.
    ContentWindow(QWidget* content, Qt::WindowFlags flags);

    QWidget* content() const { return m_content; }
    // Whether Escape closes the window (when no field takes the key first),
    // as a panel's standard cancel does. Off by default.
    void setClosesOnEscape(bool closes) { m_closesOnEscape = closes; }

signals:
    // The window closed (its close button, or close()).
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QWidget> m_content;
    bool m_closesOnEscape = false;
};

}  // namespace corvantile
