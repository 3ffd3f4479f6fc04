/*
 * Keeps a line edit and the model's search text in step both ways and paints a sheet behind it.
 * User edits go straight to the model. Each model change compares the two and rewrites the field
 * only when they differ. The constructor also installs the model's copy-complete callback.
 */
#include "StatusBar/PanelPlaceholderView.h"

#include "Services/AppModel/CorvantileAppModel.h"
#include "Views/HistoryMenuStyle.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace corvantile {

PanelPlaceholderView::PanelPlaceholderView(CorvantileAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_searchField(new QLineEdit(this)) {
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setText(model.searchText());
    auto* layout = new QVBoxLayout(this);
    const int padding = int(HistoryMenuStyle::outerPadding);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(int(HistoryMenuStyle::sectionSpacing));
    layout->addWidget(m_searchField);
    layout->addStretch();
    setFocusProxy(m_searchField);

    connect(m_searchField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_model.setSearchText(text); });
    // setText does not emit textEdited, so this cannot loop back into the model. The comparison
    // keeps the cursor from jumping on unrelated model changes.
    connect(&model, &CorvantileAppModel::changed, this, [this] {
        if (m_searchField->text() != m_model.searchText())
            m_searchField->setText(m_model.searchText());
    });

    // The callback holds a QPointer and does not capture the view, so it does nothing once the
    // model is destroyed.
    QPointer<CorvantileAppModel> weakModel = &model;
    model.onCopyComplete = [weakModel] {
        if (weakModel && weakModel->requestClosePanel) weakModel->requestClosePanel();
    };
}

QColor PanelPlaceholderView::sheetColor() const {
    return palette().color(QPalette::Window);
}

void PanelPlaceholderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = HistoryMenuStyle::bottomSheetCornerRadius;
    const QRectF area = rect();
    // Rounded at the top only: the sheet runs on past the screen's bottom edge.
    QPainterPath sheet;
    // The path is radius taller than the widget, so its rounded bottom corners fall outside and
    // are clipped, leaving square bottom edges.
    sheet.addRoundedRect(area.adjusted(0, 0, 0, radius), radius, radius);
    painter.fillPath(sheet, sheetColor());
}

}  // namespace corvantile
