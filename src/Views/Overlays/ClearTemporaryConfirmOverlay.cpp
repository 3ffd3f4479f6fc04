/*
 * Builds the clear-temporary confirmation card from OverlayCard's confirmation parts and ties its
 * two buttons to the app model. The button row carries a graphics opacity effect that updateRow
 * sets from the model's clearing flag. updateRow runs once in the constructor and again on every
 * isClearingTemporaryChanged, so the row dims and stops taking clicks while a clearing runs.
 */
#include "Views/Overlays/ClearTemporaryConfirmOverlay.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Style/Color.h"
#include "Views/Style/ViewFont.h"

#include <QGraphicsOpacityEffect>

namespace corvantile {

ClearTemporaryConfirmOverlay::ClearTemporaryConfirmOverlay(CorvantileAppModel& model,
                                                           QWidget* parent)
    : OverlayCard(parent), m_model(model) {
    const Confirmation parts = confirmation(
        QStringLiteral("确定清空所有临时数据？"),
        {{QStringLiteral("此操作不可恢复"), ViewFont::system(11), Color::secondaryLabel()},
         {QStringLiteral("回车确认 · Esc 取消"), ViewFont::system(10), Color::tertiaryLabel()}},
        QStringLiteral("清空"));
    m_cancel = parts.cancel;
    m_confirm = parts.confirm;
    m_row = parts.buttonRow;
    // buttonRowOpacity and updateRow cast graphicsEffect() to QGraphicsOpacityEffect, so the row
    // must keep this effect; it is parented to the row.
    m_row->setGraphicsEffect(new QGraphicsOpacityEffect(m_row));
    setContent(parts.card);

    // The buttons check the flag themselves too: a click queued before the
    // clearing started must not act on it.
    connect(m_cancel, &FilledButton::clicked, this, [this] {
        if (!m_model.isClearingTemporary()) m_model.setPendingClearTemporary(false);
    });
    connect(m_confirm, &FilledButton::clicked, this, [this] {
        if (!m_model.isClearingTemporary()) m_model.confirmClearTemporary();
    });
    connect(&model, &CorvantileAppModel::isClearingTemporaryChanged, this,
            &ClearTemporaryConfirmOverlay::updateRow);
    // Brings the row in line with a clearing that may already be running when the overlay is
    // built.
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
