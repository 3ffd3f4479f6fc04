/*
 * Builds the card shown while the temporary group is being cleared: a spinner and two centred
 * lines of text in a padded column. It sits on an OverlayCard whose style differs from the default
 * only in a darker backdrop.
 */
#include "Views/Overlays/ClearTemporaryProgressOverlay.h"

#include "Views/Controls/ProgressSpinner.h"
#include "Views/Style/Color.h"
#include "Views/Style/ViewFont.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvantile {

namespace {

OverlayCard::Style progressStyle() {
    OverlayCard::Style style;
    // Only the backdrop changes. The fill stays invalid, so the card paints the window colour at
    // 0.97, and the border keeps its default.
    style.backdropOpacity = 0.55;
    return style;
}

}  // namespace

ClearTemporaryProgressOverlay::ClearTemporaryProgressOverlay(QWidget* parent)
    : OverlayCard(progressStyle(), parent) {
    auto* card = new QWidget;
    // The card and its children let mouse events through to the OverlayCard, which accepts them
    // and does nothing.
    card->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    m_spinner = new ProgressSpinner;
    column->addWidget(m_spinner, 0, Qt::AlignHCenter);
    column->addWidget(textLabel(QStringLiteral("正在清空临时数据…"),
                                ViewFont::system(13, QFont::DemiBold), Color::label()));
    column->addWidget(textLabel(QStringLiteral("数据较多时请稍候"), ViewFont::system(11),
                                Color::secondaryLabel()));
    setContent(card);
}

}  // namespace corvantile
