#include "Views/Overlays/DeleteConfirmOverlay.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Style/Color.h"
#include "Views/Style/ViewFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace corvantile {

DeleteConfirmOverlay::DeleteConfirmOverlay(CorvantileAppModel& model, QWidget* parent)
    : OverlayCard(parent), m_model(model) {
    auto* card = new QWidget;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(symbolLabel(QStringLiteral("trash.fill"), Color::systemRed(), 28));
    column->addWidget(textLabel(QStringLiteral("确定删除这条记录？"),
                                ViewFont::system(14, QFont::DemiBold), Color::label()));
    column->addWidget(textLabel(QStringLiteral("回车确认 · Esc 取消"), ViewFont::system(11),
                                Color::secondaryLabel()));

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_cancel = button(QStringLiteral("取消"), Color::label(), QColor::fromRgbF(1, 1, 1, 0.1f));
    m_confirm =
        button(QStringLiteral("删除"), Qt::white, Color::withOpacity(Color::systemRed(), 0.85));
    for (FilledButton* b : {m_cancel, m_confirm}) {
        b->setMinimumWidth(64);
        row->addWidget(b);
    }
    column->addLayout(row);
    column->setAlignment(row, Qt::AlignHCenter);
    setContent(card);

    connect(m_cancel, &FilledButton::clicked, this,
            [this] { m_model.setPendingDeleteId(std::nullopt); });
    connect(m_confirm, &FilledButton::clicked, this, [this] { m_model.confirmPendingDelete(); });
}

}  // namespace corvantile
