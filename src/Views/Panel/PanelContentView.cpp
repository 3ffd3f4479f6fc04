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
#include "Views/Style/PictureDrawing.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SoftShadow.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

#include <cmath>
#include <cstring>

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
    const QImage& image = sheet();
    const qreal dpr = image.devicePixelRatio();
    // A repaint (a scrolling strip repaints its area at every step) copies
    // the part of the sheet it needs.
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect area = event->rect();
    painter.drawImage(area, image,
                      QRectF(QPointF(area.topLeft()) * dpr, QSizeF(area.size()) * dpr));
}

const QImage& PanelContentView::sheet() {
    const qreal dpr = devicePixelRatioF();
    const int appearance = int(Color::currentAppearance());
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    if (!m_sheet.isNull() && m_sheet.size() == pixels && m_sheet.devicePixelRatio() == dpr &&
        m_sheetAppearance == appearance)
        return m_sheet;
    // A new height (the panel follows the height setting while it is
    // dragged) is made from the short sheet of the same width; a new width,
    // ratio or appearance draws that short sheet anew.
    const QSize shortSize = sheetTemplateSize(width());
    if (m_sheetAppearance != appearance || m_shortSheet.devicePixelRatio() != dpr ||
        m_shortSheet.size() != (QSizeF(shortSize) * dpr).toSize()) {
        m_shortSheet = QImage();
        m_composedRows = 0;
    }
    m_sheetAppearance = appearance;
    m_sheet = QImage();
    if (height() < shortSize.height() || dpr != std::floor(dpr) || dpr < 1) {
        m_sheet = drawSheet(size(), dpr);
        return m_sheet;
    }
    if (m_shortSheet.isNull()) m_shortSheet = drawSheet(shortSize, dpr);
    if (m_sheetRows.width() != pixels.width() || m_sheetRows.height() < pixels.height() ||
        m_sheetRows.format() != m_shortSheet.format()) {
        // Room for the screen's height (or a quarter more): a drag upwards
        // grows the sheet step by step, and rows never reached take no memory.
        const int screenRows = screen() ? int(screen()->geometry().height() * dpr) : 0;
        m_sheetRows =
            QImage(pixels.width(), std::max(pixels.height() + pixels.height() / 4, screenRows),
                   m_shortSheet.format());
        m_composedRows = 0;
    }
    // Rows above the old bottom band are already the top band and middle.
    const int band = sheetBand * int(dpr);
    const int from = m_composedRows == 0 ? 0 : std::min(m_composedRows, pixels.height()) - band;
    composeRows(m_shortSheet, m_sheetRows.bits(), m_sheetRows.bytesPerLine(), pixels.height(),
                std::max(from, 0));
    m_composedRows = pixels.height();
    // A view of the kept rows, not a copy.
    m_sheet = QImage(m_sheetRows.bits(), pixels.width(), pixels.height(),
                     m_sheetRows.bytesPerLine(), m_sheetRows.format());
    m_sheet.setDevicePixelRatio(dpr);
    return m_sheet;
}

QSize PanelContentView::sheetTemplateSize(int width) {
    return QSize(width, 2 * sheetBand + 1);
}

QImage PanelContentView::composeSheet(const QImage& shortSheet, const QSize& size) {
    const qreal dpr = shortSheet.devicePixelRatio();
    const int ratio = int(dpr);
    const QSize shortSize = sheetTemplateSize(size.width());
    if (ratio < 1 || ratio != dpr || shortSheet.size() != shortSize * ratio ||
        size.height() < shortSize.height())
        return {};
    QImage sheet(size * ratio, shortSheet.format());
    sheet.setDevicePixelRatio(dpr);
    composeRows(shortSheet, sheet.bits(), sheet.bytesPerLine(), sheet.height(), 0);
    return sheet;
}

void PanelContentView::composeRows(const QImage& shortSheet, uchar* bits, qsizetype bytesPerLine,
                                   int rows, int from) {
    const size_t rowBytes = size_t(shortSheet.width()) * size_t(shortSheet.depth()) / 8;
    const int band = sheetBand * int(shortSheet.devicePixelRatio());
    const int shortRows = shortSheet.height();
    for (int y = from; y < rows; ++y) {
        const int source = bandedSourceLine(y, rows, band, shortRows);
        std::memcpy(bits + y * bytesPerLine, shortSheet.constScanLine(source), rowBytes);
    }
}

QImage PanelContentView::drawSheet(const QSize& size, qreal dpr) {
    QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter painter(&image);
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
    painter.end();
    return image;
}

}  // namespace corvantile
