/*
 * Builds the strip from a scroll view that holds the content view, and reports the strip's height
 * and page size to the app model: once on first show, then on every resize that changes them, and
 * on every panel height change. The coordinator is owned here and passed by reference to the
 * content view.
 */
#include "Views/Strip/ClipboardHistoryListView.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Strip/CardListScrollCoordinator.h"
#include "Views/Strip/CardListScrollView.h"
#include "Views/Style/HistoryMenuStyle.h"

#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

namespace corvantile {

ClipboardHistoryListView::ClipboardHistoryListView(CorvantileAppModel& model,
                                                   ClipboardHistoryStore& store,
                                                   Environment environment, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_coordinator(std::make_unique<CardListScrollCoordinator>(environment.clock.get())) {
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scrollView = new CardListScrollView(this);
    layout->addWidget(m_scrollView);
    m_content = new CardListContentView(model, store, *m_coordinator, *m_scrollView,
                                        std::move(environment));
    connect(&model, &CorvantileAppModel::panelHeightChanged, this,
            &ClipboardHistoryListView::onPanelHeightChanged);
}

ClipboardHistoryListView::~ClipboardHistoryListView() {
    // The content refers to the coordinator: it goes first.
    delete m_scrollView;
}

qint64 ClipboardHistoryListView::pageSize(qreal width, qreal cardSide) {
    // Example: width 500 and card side 110 give (500 − 28 + 10) ÷ 120 ≈ 4.02, so 4 cards; one
    // spacing is added back because the last card has none after it.
    const qreal fits =
        (width - 2 * HistoryMenuStyle::railHorizontalInset + HistoryMenuStyle::cardSpacing) /
        (cardSide + HistoryMenuStyle::cardSpacing);
    // A strip narrower than one card still reports one.
    return std::max<qint64>(qint64(std::floor(fits)), 1);
}

qint64 ClipboardHistoryListView::pageSize(qreal width) const {
    return pageSize(width, m_content->side());
}

void ClipboardHistoryListView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show measures; later shows rely on the values that resize events keep up to
    // date.
    if (m_measured) return;
    // The height first, so the page size computed next uses its card side.
    m_measured = true;
    m_model.setListAvailableHeight(height());
    m_model.setPageSize(pageSize(width()));
    m_content->refresh();
}

void ClipboardHistoryListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Resizes before the first show are ignored, because showEvent measures then.
    if (!m_measured) return;
    if (event->size().height() != event->oldSize().height())
        m_model.setListAvailableHeight(event->size().height());
    if (event->size().width() != event->oldSize().width()) m_model.setPageSize(pageSize(width()));
    // The content is refreshed on every resize after the first show, even when only one dimension
    // changed.
    m_content->refresh();
}

void ClipboardHistoryListView::onPanelHeightChanged() {
    // The card side follows the height, and with it how many cards fit.
    if (m_measured) m_model.setPageSize(pageSize(width()));
}

}  // namespace corvantile
