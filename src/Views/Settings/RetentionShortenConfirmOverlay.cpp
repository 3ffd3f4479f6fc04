/*
 * Draws a full-window dim layer with a centred confirmation panel and turns the panel's buttons
 * and clicks on the dim into the two callbacks passed in. setRequest puts the request's count into
 * the question and re-places the panel. placePanel sizes the panel from the overlay's width and
 * from the layout's height at that width, and runs again on resize and on layout requests. The
 * panel widget holds the labels and buttons, while the overlay's own paintEvent draws the dim, the
 * shadow and the panel's rounded background beneath them.
 */
#include "Views/Settings/RetentionShortenConfirmOverlay.h"

#include "Views/Controls/FilledButton.h"
#include "Views/Settings/SettingsRows.h"
#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SoftShadow.h"
#include "Views/Style/ViewFont.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// Used both as the least gap between the panel and the overlay's sides and as the panel's inner
// padding.
constexpr int kMargin = 20;

FilledButton* overlayButton(const QString& text, const QColor& textColor, const QColor& fill) {
    FilledButton::Style style;
    style.font = ViewFont::system(12, QFont::DemiBold);
    style.textColor = textColor;
    style.fillColor = fill;
    style.cornerRadius = 8;
    style.padding = QMarginsF(14, 8, 14, 8);
    auto* button = new FilledButton(text, style);
    button->setMinimumWidth(64);
    return button;
}

QLabel* centred(QLabel* label) {
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

RetentionShortenConfirmOverlay::RetentionShortenConfirmOverlay(std::function<void()> onConfirm,
                                                               std::function<void()> onCancel,
                                                               QWidget* parent)
    : QWidget(parent),
      m_onConfirm(std::move(onConfirm)),
      m_onCancel(std::move(onCancel)),
      m_panel(new QWidget(this)) {
    setObjectName(QStringLiteral("retentionShortenConfirmOverlay"));
    m_panel->setObjectName(QStringLiteral("retentionShortenPanel"));
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(14);

    QLabel* symbol =
        settingsSymbol(QStringLiteral("clock.badge.exclamationmark.fill"), 28, SettingsTone::red);
    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    layout->addWidget(centred(
        settingsText(QStringLiteral("您有比新的保留期限更旧的临时条目"), 14, QFont::DemiBold)));
    m_question = centred(settingsText({}, 12, QFont::Normal, SettingsTone::secondary));
    m_question->setObjectName(QStringLiteral("retentionQuestion"));
    layout->addWidget(m_question);
    layout->addWidget(centred(settingsText(QStringLiteral("此操作无法撤销"), 11, QFont::Normal,
                                           SettingsTone::secondary)));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_cancel =
        overlayButton(QStringLiteral("取消"), Color::label(), QColor::fromRgbF(1, 1, 1, 0.1f));
    m_confirm = overlayButton(QStringLiteral("删除"), Qt::white, Color::systemRed());
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // Either callback may be empty; a click then does nothing.
    connect(m_cancel, &QAbstractButton::clicked, this, [this] {
        if (m_onCancel) m_onCancel();
    });
    connect(m_confirm, &QAbstractButton::clicked, this, [this] {
        if (m_onConfirm) m_onConfirm();
    });
    // A default request gives the question a text and the panel a place before the first real
    // request arrives.
    setRequest({});
}

QString RetentionShortenConfirmOverlay::questionText(qint64 count) {
    return QStringLiteral("是否删除 %1 条较旧的条目并应用新的保留期限？").arg(count);
}

void RetentionShortenConfirmOverlay::setRequest(const RetentionShortenRequest& request) {
    m_question->setText(questionText(request.pendingDeletionCount));
    placePanel();
}

QString RetentionShortenConfirmOverlay::question() const {
    return m_question->text();
}

void RetentionShortenConfirmOverlay::placePanel() {
    // Example: an overlay 300 wide gives min(320, 260) = 260. One 500 wide gives 320, placed at x
    // = 90. Any width under 40 gives 0.
    const int width = std::min(panelMaximumWidth, std::max(0, this->width() - 2 * kMargin));
    // The word-wrapped labels make the height depend on the width, so heightForWidth is used when
    // the layout offers it.
    const int height = m_panel->layout()->hasHeightForWidth()
                           ? m_panel->layout()->heightForWidth(width)
                           : m_panel->sizeHint().height();
    m_panel->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
    update();
}

void RetentionShortenConfirmOverlay::resizeEvent(QResizeEvent*) {
    placePanel();
}

bool RetentionShortenConfirmOverlay::event(QEvent* event) {
    // Qt posts LayoutRequest here when a child's size hint changes, for example after a longer
    // question, so the panel is re-placed without a resize.
    if (event->type() == QEvent::LayoutRequest) placePanel();
    return QWidget::event(event);
}

// The dim layer takes every click; one that begins and ends on it cancels.
void RetentionShortenConfirmOverlay::mousePressEvent(QMouseEvent* event) {
    // Records whether the press began outside the panel; accepting it keeps the press from
    // reaching the parent.
    m_pressOnDim = !m_panel->geometry().contains(event->position().toPoint());
    event->accept();
}

void RetentionShortenConfirmOverlay::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const bool onDim = !m_panel->geometry().contains(event->position().toPoint());
    // Cancels only when both the press and the release are on the dim, so a drag that starts
    // inside the panel and ends outside it does not cancel.
    if (m_pressOnDim && onDim && m_onCancel) m_onCancel();
    m_pressOnDim = false;
}

void RetentionShortenConfirmOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted in order: the dim over everything, then the shadow, then the panel background; the
    // panel's child widgets draw on top of this.
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.45f));
    const QRectF panel(m_panel->geometry());
    SoftShadow::paint(painter, panel, CornerRadii::all(panelRadius),
                      QColor::fromRgbF(0, 0, 0, 0.3f), 12, QPointF(0, 4));
    painter.fillPath(RoundedShape::path(panel, panelRadius),
                     Color::withOpacity(Color::windowBackground(), 0.97));
}

}  // namespace corvantile
