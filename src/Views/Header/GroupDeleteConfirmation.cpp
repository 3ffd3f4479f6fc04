/*
 * Builds the delete question as one column: a gap reserved at the top that paintEvent fills with
 * the bin, the centred plain-text message, and a centred row holding the cancel and delete
 * buttons. The message is built once from the name during construction. Each button's click runs
 * its action only when one was given.
 */
#include "Views/Header/GroupDeleteConfirmation.h"

#include "Views/Controls/FilledButton.h"
#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace corvantile {

namespace {
constexpr int kSymbolSize = 20;

}  // namespace

QString GroupDeleteConfirmation::messageFor(const QString& groupName) {
    // For the name "工作" the message reads "确定删除「工作」？".
    return QStringLiteral("确定删除「") + groupName + QStringLiteral("」？");
}

GroupDeleteConfirmation::GroupDeleteConfirmation(const QString& groupName,
                                                 std::function<void()> onCancel,
                                                 std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), m_message(messageFor(groupName)) {
    setFocusPolicy(Qt::NoFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // Room for the bin, which paintEvent draws.
    column->addSpacing(kSymbolSize + column->spacing());

    auto* text = new QLabel(m_message, this);
    // The name may come from another device: shown as written, never as HTML.
    text->setTextFormat(Qt::PlainText);
    text->setFont(ViewFont::system(13, QFont::DemiBold));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Cancel uses the plain control background with label ink, and delete below uses red with
    // white text.
    m_cancel = new FilledButton(QStringLiteral("取消"),
                                FilledButton::styleFor(FilledButton::Size::small,
                                                       Color::controlBackground(), Color::label()),
                                this);
    m_delete = new FilledButton(
        QStringLiteral("删除"),
        FilledButton::styleFor(FilledButton::Size::small, Color::systemRed(), QColor(Qt::white)),
        this);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_delete);
    column->addLayout(buttons);
    column->setAlignment(buttons, Qt::AlignHCenter);

    // The actions are moved into the lambdas. The connections are tied to this widget, so they go
    // away with it.
    connect(m_cancel, &QAbstractButton::clicked, this, [onCancel = std::move(onCancel)] {
        if (onCancel) onCancel();
    });
    connect(m_delete, &QAbstractButton::clicked, this, [onDelete = std::move(onDelete)] {
        if (onDelete) onDelete();
    });
}

void GroupDeleteConfirmation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred horizontally at y = 16, the column's top margin, so the bin sits in the space
    // reserved above the message.
    const QRectF box((width() - kSymbolSize) / 2.0, 16, kSymbolSize, kSymbolSize);
    SymbolIcon::paint(painter, box, QStringLiteral("trash.fill"),
                      Color::withOpacity(Color::systemRed(), 0.8));
}

}  // namespace corvantile
