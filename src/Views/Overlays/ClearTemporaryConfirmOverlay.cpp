#include "Views/Overlays/ClearTemporaryConfirmOverlay.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Style/Color.h"
#include "Views/Style/ViewFont.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace corvantile {

ClearTemporaryConfirmOverlay::ClearTemporaryConfirmOverlay(CorvantileAppModel& model,
                                                           QWidget* parent)
    : OverlayCard(parent), m_model(model) {
    auto* card = new QWidget;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(symbolLabel(QStringLiteral("trash.fill"), Color::systemRed(), 28));
    column->addWidget(textLabel(QStringLiteral("确定清空所有临时数据？"),
                                ViewFont::system(14, QFont::DemiBold), Color::label()));
    column->addWidget(
        textLabel(QStringLiteral("此操作不可恢复"), ViewFont::system(11), Color::secondaryLabel()));
    column->addWidget(textLabel(QStringLiteral("回车确认 · Esc 取消"), ViewFont::system(10),
                                Color::tertiaryLabel()));

    m_row = new QWidget;
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_cancel = button(QStringLiteral("取消"), Color::label(), QColor::fromRgbF(1, 1, 1, 0.1f));
    m_confirm =
        button(QStringLiteral("清空"), Qt::white, Color::withOpacity(Color::systemRed(), 0.85));
    for (FilledButton* b : {m_cancel, m_confirm}) {
        b->setMinimumWidth(64);
        row->addWidget(b);
    }
    m_row->setGraphicsEffect(new QGraphicsOpacityEffect(m_row));
    column->addWidget(m_row, 0, Qt::AlignHCenter);
    setContent(card);

    // The buttons check the flag themselves too: a click queued before the
    // clearing started must not act on it.
    connect(m_cancel, &FilledButton::clicked, this, [this] {
        if (!m_model.isClearingTemporary()) m_model.setPendingClearTemporary(false);
    });
    connect(m_confirm, &FilledButton::clicked, this, [this] {
        if (!m_model.isClearingTemporary()) m_model.confirmClearTemporary();
    });
    connect(&model, &CorvantileAppModel::changed, this, &ClearTemporaryConfirmOverlay::updateRow);
    updateRow();
}

qreal ClearTemporaryConfirmOverlay::buttonRowOpacity() const {
    return static_cast<QGraphicsOpacityEffect*>(m_row->graphicsEffect())->opacity();
}

void ClearTemporaryConfirmOverlay::updateRow() {
    const bool clearing = m_model.isClearingTemporary();
    static_cast<QGraphicsOpacityEffect*>(m_row->graphicsEffect())->setOpacity(clearing ? 0.5 : 1);
    // Inert, not disabled: the row keeps its look apart from the opacity.
    m_row->setAttribute(Qt::WA_TransparentForMouseEvents, clearing);
}

}  // namespace corvantile
