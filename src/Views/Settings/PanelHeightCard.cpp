/*
 * Builds the appearance card: a slider for the workspace panel height, the current height as text,
 * a note, and a reset button. The slider works in whole steps, and each value change writes steps
 * × step to the model. The model's panelHeightChanged signal updates the text and slider through
 * showHeight. Pressing the slider asks the model to show the panel preview, and releasing it asks
 * to hide it.
 */
#include "Views/Settings/PanelHeightCard.h"

#include "AppModel/CorvantileAppModel.h"
#include "Views/Settings/SettingsResetButton.h"
#include "Views/Settings/SettingsRows.h"
#include "Views/Style/Color.h"
#include "Views/Style/HistoryMenuStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace corvantile {

PanelHeightCard::PanelHeightCard(CorvantileAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("appearanceCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(sectionHeader(QStringLiteral("rectangle.bottomhalf.inset.filled"),
                                    QStringLiteral("外观"), Color::shelfAccent()));

    auto* block = new QWidget;
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(
        settingsSymbol(QStringLiteral("arrow.up.and.down"), 12, SettingsTone::secondary, 16));
    row->addWidget(settingsText(QStringLiteral("工作区高度"), 13));
    row->addStretch(1);
    m_heightText = settingsText({}, 12, QFont::Normal, SettingsTone::secondary);
    m_heightText->setObjectName(QStringLiteral("panelHeightText"));
    row->addWidget(m_heightText);
    blockLayout->addLayout(row);
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("panelHeightSlider"));
    // The slider holds step counts rather than heights. Integer division cuts any part of the
    // bounds that is not a whole step.
    m_slider->setRange(minimumHeight / step, maximumHeight / step);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    blockLayout->addWidget(m_slider);
    layout->addWidget(block);

    QWidget* note =
        settingsInfoRow(QStringLiteral("实际高度不超过当前屏幕高度的 65%，以适配不同分辨率屏幕。"));
    note->setContentsMargins(0, 2, 0, 0);
    layout->addWidget(note);
    m_reset = new SettingsResetButton(resetTitle());
    layout->addWidget(m_reset, 0, Qt::AlignLeft);

    // The preview callbacks may be empty, so each is checked. Keyboard changes emit valueChanged
    // but not pressed or released, so they set the height without showing a preview.
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        if (m_model.requestShowPanelPreview) m_model.requestShowPanelPreview();
    });
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int steps) { m_model.setPanelHeight(double(steps * step)); });
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        if (m_model.requestHidePanelPreview) m_model.requestHidePanelPreview();
    });
    connect(m_reset, &QPushButton::clicked, this,
            [this] { m_model.setPanelHeight(HistoryMenuStyle::bottomSheetHeight); });
    connect(&m_model, &CorvantileAppModel::panelHeightChanged, this, [this] { showHeight(); });
    showHeight();
}

QString PanelHeightCard::resetTitle() {
    // The title shows the default rounded to whole points.
    return QStringLiteral("恢复默认（%1 pt）").arg(qRound(HistoryMenuStyle::bottomSheetHeight));
}

void PanelHeightCard::showHeight() {
    const double height = m_model.panelHeight();
    m_heightText->setText(QStringLiteral("%1 pt").arg(qRound(height)));
    // Showing the model's value is not a change of it.
    const QSignalBlocker blocker(m_slider);
    m_slider->setValue(qRound(height / step));
}

}  // namespace corvantile
