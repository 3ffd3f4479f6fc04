/*
 * Builds the sign-in window around a given form. The form is reparented as its content at the
 * origin, and a close button is laid over the top-right corner. A press on the background starts a
 * system move, and closing hides the window and reports it.
 */
#include "Views/Auth/LoginPanelWindow.h"

#include "Views/Auth/LoginView.h"
#include "Views/Controls/SymbolButton.h"
#include "Views/Style/Color.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QWindow>

namespace corvantile {

LoginPanelWindow::LoginPanelWindow(LoginView* form, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_form(form) {
    setWindowTitle(QStringLiteral("登录 Corvantile"));
    // Without delete-on-close, the close button's close() hides the window instead of destroying
    // it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(LoginView::formSize);
    m_form->setParent(this);
    m_form->move(0, 0);
    m_form->show();
    m_closeButton = new SymbolButton(
        QStringLiteral("xmark"), 10, [] { return Color::secondaryLabel(); }, QMarginsF(5, 5, 5, 5),
        this);
    m_closeButton->setToolTip(QStringLiteral("关闭"));
    // Placed 8 pixels in from the top and right edges, then raised above the form that was added
    // before it.
    m_closeButton->move(width() - m_closeButton->width() - 8, 8);
    m_closeButton->raise();
    connect(m_closeButton, &QAbstractButton::clicked, this, &QWidget::close);
}

void LoginPanelWindow::mousePressEvent(QMouseEvent* event) {
    // Only presses that no control took arrive here: the background.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void LoginPanelWindow::closeEvent(QCloseEvent* event) {
    // Hidden, never destroyed: the same window and form serve the next showing.
    QWidget::closeEvent(event);
    if (event->isAccepted()) emit closedByUser();
}

}  // namespace corvantile
