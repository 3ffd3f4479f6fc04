/*
 * Builds the delete confirmation card from OverlayCard's confirmation parts, with a single note
 * under the question, and connects its buttons to the model. Cancel clears the pending delete id,
 * and confirm asks the model to carry out the pending delete.
 */
#include "Views/Overlays/DeleteConfirmOverlay.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Style/Color.h"
#include "Views/Style/ViewFont.h"

namespace corvantile {

DeleteConfirmOverlay::DeleteConfirmOverlay(CorvantileAppModel& model, QWidget* parent)
    : OverlayCard(parent), m_model(model) {
    const Confirmation parts = confirmation(
        QStringLiteral("确定删除这条记录？"),
        {{QStringLiteral("回车确认 · Esc 取消"), ViewFont::system(11), Color::secondaryLabel()}},
        QStringLiteral("删除"));
    m_cancel = parts.cancel;
    m_confirm = parts.confirm;
    setContent(parts.card);

    connect(m_cancel, &FilledButton::clicked, this,
            [this] { m_model.setPendingDeleteId(std::nullopt); });
    connect(m_confirm, &FilledButton::clicked, this, [this] { m_model.confirmPendingDelete(); });
}

}  // namespace corvantile
