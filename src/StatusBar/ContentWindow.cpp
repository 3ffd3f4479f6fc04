/*
 * A top-level window that lays out one content widget edge to edge, emits closed() when a close is
 * accepted, and can close on a plain Escape.
 */
#include "StatusBar/ContentWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace corvantile {

ContentWindow::ContentWindow(QWidget* content, Qt::WindowFlags flags)
    : QWidget(nullptr, flags), m_content(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) layout->addWidget(content);
}

void ContentWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // Ignored closes emit nothing.
    if (event->isAccepted()) emit closed();
}

void ContentWindow::keyPressEvent(QKeyEvent* event) {
    // Escape with any modifier falls through to QWidget's handling.
    if (m_closesOnEscape && event->key() == Qt::Key_Escape &&
        event->modifiers() == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace corvantile
