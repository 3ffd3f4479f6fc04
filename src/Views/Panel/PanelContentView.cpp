#include "Views/Panel/PanelContentView.h"

#include "AppModel/CorvantileAppModel.h"
#include "Platform/AccessibilityTrust.h"
#include "Services/History/ClipboardHistoryStore.h"
#include "Views/Header/AddGroupSheet.h"
#include "Views/Header/HistoryPopoverHeaderView.h"
#include "Views/Overlays/AddGroupSheetContainer.h"
#include "Views/Panel/HistoryMenuView.h"
#include "Views/Style/Color.h"
#include "Views/Style/HistoryMenuStyle.h"
#include "Views/Style/NamedCoordinateSpace.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SoftShadow.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

namespace corvantile {

namespace {

constexpr qreal kEdgeWidth = 0.75;
constexpr qreal kShadowBlur = 12;

}  // namespace

PanelContentView::PanelContentView(CorvantileAppModel& model, std::function<void()> onLeftArrow,
                                   std::function<void()> onRightArrow,
                                   std::function<void()> onReturn, PanelViewEnvironment environment,
                                   QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_onLeftArrow(std::move(onLeftArrow)),
      m_onRightArrow(std::move(onRightArrow)),
      m_onReturn(std::move(onReturn)),
      m_previousCount(model.store().visibleItems().size()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    NamedCoordinateSpace::declare(*this, NamedCoordinateSpace::cardMenu);
    const bool trusted = environment.isProcessTrusted ? environment.isProcessTrusted()
                                                      : AccessibilityTrust::isProcessTrusted();
    Clock& clock = environment.clock;
    m_menu = new HistoryMenuView(model, trusted, std::move(environment), this);
    m_header = new HistoryPopoverHeaderView(model, clock);
    connect(m_header, &HistoryPopoverHeaderView::groupTabFramesChanged, m_menu,
            &HistoryMenuView::reportGroupTabFrames);
    m_menu->setHeaderView(m_header);
    m_menu->addGroupSheetContainer().setSheet(new AddGroupSheet(model, clock));
    // Queued: the store announces a removal from inside the model's delete,
    // before the model has placed the selection on the card that takes the
    // removed one's place; the guard must see where the model put it.
    connect(&model.store(), &ClipboardHistoryStore::visibleItemsChanged, this,
            &PanelContentView::guardSelection, Qt::QueuedConnection);
}

QPainterPath PanelContentView::sheetPath(const QSizeF& size) {
    return RoundedShape::path(QRectF(QPointF(), size),
                              CornerRadii::top(HistoryMenuStyle::bottomSheetCornerRadius));
}

void PanelContentView::resizeEvent(QResizeEvent*) {
    m_menu->setGeometry(rect().adjusted(sideInset, sideInset, -sideInset, -bottomInset));
}

void PanelContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    installCopyCompleteHook();
}

void PanelContentView::installCopyCompleteHook() {
    QPointer<CorvantileAppModel> model(&m_model);
    m_model.onCopyComplete = [model] {
        if (model && model->requestClosePanel) model->requestClosePanel();
    };
}

void PanelContentView::guardSelection() {
    // The store announces every assignment; only a new count matters.
    const size_t count = m_model.store().visibleItems().size();
    if (count == m_previousCount) return;
    m_previousCount = count;
    if (count >= 1 && m_model.selectedIndex() >= qint64(count)) m_model.setSelectedIndex(0);
}

void PanelContentView::paintEvent(QPaintEvent* event) {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (m_sheet.size() != pixels || m_sheet.devicePixelRatio() != dpr ||
        m_sheetAppearance != int(Color::currentAppearance())) {
        m_sheet = renderSheet(size(), dpr);
        m_sheetAppearance = int(Color::currentAppearance());
    }
    // The sheet is drawn once per size; a repaint (a scrolling strip
    // repaints its area at every step) copies the part it needs.
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect area = event->rect();
    painter.drawPixmap(area, m_sheet,
                       QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr));
}

QPixmap PanelContentView::renderSheet(const QSize& size, qreal dpr) {
    QPixmap pixmap((QSizeF(size) * dpr).toSize());
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds{QPointF(), QSizeF(size)};
    const QPainterPath sheet = sheetPath(bounds.size());
    const CornerRadii corners = CornerRadii::top(HistoryMenuStyle::bottomSheetCornerRadius);

    // Only the sheet casts the shadow; within the panel it shows in the
    // rounded corners.
    SoftShadow::paint(painter, bounds, corners, QColor::fromRgbF(0, 0, 0, 0.18f), kShadowBlur);
    painter.fillPath(sheet, Color::popoverMaterial());

    QPen edge(QColor::fromRgbF(1, 1, 1, 0.16f), kEdgeWidth, Qt::SolidLine, Qt::FlatCap,
              Qt::MiterJoin);
    edge.setMiterLimit(10);
    painter.setPen(edge);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(sheet);

    // The one-pixel highlight along the top edge, kept inside the sheet.
    QLinearGradient highlight(0, 0, 0, 1);
    highlight.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.2f));
    highlight.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    QPainterPath strip;
    strip.addRect(QRectF(0, 0, bounds.width(), 1));
    painter.fillPath(strip.intersected(sheet), highlight);
    return pixmap;
}

}  // namespace corvantile
