/*
 * Builds a frameless tool-tip window with a symbol on the left and a title above the reason on the
 * right, 220 px wide and as tall as the wrapped reason needs. It deletes itself when closed, so
 * whoever holds it must watch it through a guarded pointer or drop it on close. showAbove places
 * it 4 px above an anchor rectangle and clamps it into the available area of the anchor's screen.
 * paintEvent fills the window background and draws a one-pixel border in the separator colour.
 */
#include "Views/Card/SyncFailDetailPopup.h"

#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace corvantile {

namespace {

constexpr int kWidth = 220;

}  // namespace

SyncFailDetailPopup::SyncFailDetailPopup(const QString& reason, QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint) {
    // Shown this way, the window leaves the active window and its focus where they were.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(SymbolIcon::pixmap(QStringLiteral("exclamationmark.icloud.fill"), 16,
                                         Color::systemRed(), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignTop);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("同步失败"), this);
    title->setFont(ViewFont::system(12, QFont::Bold));
    m_reason = new QLabel(reason, this);
    // The reason may be the server's words: shown as written.
    m_reason->setTextFormat(Qt::PlainText);
    m_reason->setFont(ViewFont::system(11));
    m_reason->setWordWrap(true);
    QPalette secondary = m_reason->palette();
    secondary.setColor(QPalette::WindowText, Color::secondaryLabel());
    m_reason->setPalette(secondary);
    column->addWidget(title);
    column->addWidget(m_reason);
    row->addLayout(column, 1);
    setFixedWidth(kWidth);
    // The reason label wraps, so the height depends on the width: heightForWidth gives it for 220
    // px, and when the layout reports no such height (zero or less) the size hint's height is
    // used.
    setFixedHeight(heightForWidth(kWidth) > 0 ? heightForWidth(kWidth) : sizeHint().height());
}

QString SyncFailDetailPopup::reasonText() const {
    return m_reason->text();
}

void SyncFailDetailPopup::showAbove(const QRect& anchor) {
    QRect frame(QPoint(), size());
    // Centred on the anchor first, then its bottom set 4 px above the anchor's top; moveBottom
    // keeps the size.
    frame.moveCenter(anchor.center());
    frame.moveBottom(anchor.top() - 4);
    // With no screen under the anchor's centre, the frame is used as computed, unclamped.
    if (QScreen* screen = QGuiApplication::screenAt(anchor.center())) {
        const QRect room = screen->availableGeometry();
        // QRect::right() is left + width − 1, hence the +1. Example: a room from 0 to 1919 and a
        // width of 220 keep the left edge within [0, 1700], so the window ends at 1919.
        frame.moveLeft(std::clamp(frame.left(), room.left(), room.right() - frame.width() + 1));
        frame.moveTop(std::clamp(frame.top(), room.top(), room.bottom() - frame.height() + 1));
    }
    move(frame.topLeft());
    show();
}

void SyncFailDetailPopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::windowBackground());
    painter.setPen(Color::separator());
    // The half-pixel inset keeps the 1-px border inside the window's edges.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace corvantile
