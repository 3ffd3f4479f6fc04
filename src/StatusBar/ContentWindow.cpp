#include "StatusBar/ContentWindow.h"

#include <QCloseEvent>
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
    if (event->isAccepted()) emit closed();
}

}  // namespace corvantile
