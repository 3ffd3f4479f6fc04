/*
 * Builds three settings widgets that read and write the app model's hot key and notification
 * properties. The hint banner shows the global shortcut in a tinted chip and updates on
 * globalShortcutChanged. The suggest banner turns notifications on or records a dismissal, and on
 * each related change signal reports whether it should be shown; showing or hiding it is left to
 * whoever listens. The card mirrors the enabled state in a switch, shows a warning only when
 * notifications are on but permission is denied, and asks the service to re-read the permission
 * when the app shows it.
 */
#include "Views/Settings/NotificationCards.h"

#include "AppModel/CorvantileAppModel.h"
#include "AppModel/SystemNotificationControlling.h"
#include "Views/Settings/CardRows.h"
#include "Views/Settings/SettingsRows.h"
#include "Views/Settings/SettingsToggleRow.h"
#include "Views/Style/Color.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// A chip tinted with the shelf accent at 12% opacity, with accent-coloured text. The padding takes
// the vertical value first, as CSS does, so chipStyleSheet(10, 5) gives "padding: 5px 10px".
QString chipStyleSheet(qreal horizontal, qreal vertical) {
    const QColor accent = Color::shelfAccent();
    return QStringLiteral(
               "background: %1; color: %2; border: none; border-radius: 6px;"
               " padding: %3px %4px;")
        .arg(Color::withOpacity(accent, 0.12).name(QColor::HexArgb), accent.name(QColor::HexArgb))
        .arg(vertical)
        .arg(horizontal);
}

}  // namespace

ShortcutHintBanner::ShortcutHintBanner(CorvantileAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    auto* row = makeRow(8);
    setLayout(row);
    row->addWidget(new CardSymbol(QStringLiteral("keyboard"), 12, CardTone::accent, this));
    row->addWidget(new CardText(QStringLiteral("当前调用快捷键"), 12, CardTone::secondary,
                                QFont::Normal, false, this));
    row->addStretch(1);
    m_chip = new CardText(QString(), 13, CardTone::accent, QFont::DemiBold, false, this);
    m_chip->setStyleSheet(chipStyleSheet(10, 5));
    row->addWidget(m_chip);
    connect(&model, &CorvantileAppModel::globalShortcutChanged, this, &ShortcutHintBanner::refresh);
    // Fills the chip right away, since the change signal only covers later changes.
    refresh();
}

void ShortcutHintBanner::refresh() {
    m_chip->setText(m_model.globalShortcut().displayString());
}

// Unlike the other two widgets, this constructor does not call refresh, so it emits nothing at
// start. The first visibility has to come from shouldShow.
NotificationSuggestBanner::NotificationSuggestBanner(CorvantileAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    auto* row = makeRow(8);
    setLayout(row);
    row->addWidget(new CardSymbol(QStringLiteral("bell.badge"), 12, CardTone::accent, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new CardText(QStringLiteral("建议开启系统通知"), 12, CardTone::primary,
                                  QFont::DemiBold, false, this));
    texts->addWidget(
        new CardText(QStringLiteral("工单回复、系统消息与需要更新的新版本会通过系统通知提醒"), 11,
                     CardTone::secondary, QFont::Normal, true, this));
    row->addLayout(texts, 1);

    m_enable = new QPushButton(QStringLiteral("开启"), this);
    m_enable->setFont(ViewFont::system(12, QFont::DemiBold));
    m_enable->setCursor(Qt::PointingHandCursor);
    // Wrapped in a QPushButton selector so the chip style applies to the button itself.
    m_enable->setStyleSheet(QStringLiteral("QPushButton {") + chipStyleSheet(12, 5) +
                            QStringLiteral("}"));
    connect(m_enable, &QPushButton::clicked, this,
            [this] { m_model.setSystemNotificationsEnabled(true); });
    row->addWidget(m_enable);

    m_dismiss = new QPushButton(this);
    m_dismiss->setFlat(true);
    m_dismiss->setCursor(Qt::PointingHandCursor);
    m_dismiss->setToolTip(QStringLiteral("不再提示"));
    m_dismiss->setIcon(SymbolIcon::icon(QStringLiteral("xmark"), Color::secondaryLabel()));
    m_dismiss->setIconSize(QSize(10, 10));
    m_dismiss->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px; }"));
    connect(m_dismiss, &QPushButton::clicked, this,
            [this] { m_model.setSystemNotifBannerDismissed(true); });
    row->addWidget(m_dismiss);

    connect(&model, &CorvantileAppModel::systemNotificationsEnabledChanged, this,
            &NotificationSuggestBanner::refresh);
    connect(&model, &CorvantileAppModel::systemNotifBannerDismissedChanged, this,
            &NotificationSuggestBanner::refresh);
}

bool NotificationSuggestBanner::shouldShow(const CorvantileAppModel& model) {
    // Shown only while notifications are off and the banner has not been dismissed. Either one
    // being true hides it.
    return !model.systemNotificationsEnabled() && !model.systemNotifBannerDismissed();
}

void NotificationSuggestBanner::refresh() {
    // Emits on every change signal from either property, even if the result is the same as before.
    emit wantedChanged(shouldShow(m_model));
}

NotificationsCard::NotificationsCard(CorvantileAppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeCardHeader(QStringLiteral("bell.badge"), QStringLiteral("通知"),
                                     CardTone::accent, this));

    // The toggle's callback only writes to the model. The switch's own state is set again in
    // refresh when the model reports the change.
    m_switch = settingsToggle(QStringLiteral("bell"), QStringLiteral("系统通知"),
                              model.systemNotificationsEnabled(),
                              [this](bool on) { m_model.setSystemNotificationsEnabled(on); });
    column->addWidget(m_switch);

    column->addWidget(new CardText(QStringLiteral("开启后，工单回复、系统消息与需要更新的新版本会"
                                                  "通过系统通知提醒，点击通知可打开对应页面。"),
                                   11, CardTone::secondary, QFont::Normal, true, this));

    m_warning = new QWidget(this);
    auto* warning = makeRow(6);
    m_warning->setLayout(warning);
    warning->addWidget(new CardSymbol(QStringLiteral("exclamationmark.triangle.fill"), 11,
                                      CardTone::orange, m_warning));
    warning->addWidget(
        new CardText(QStringLiteral("通知权限被拒绝，请在系统设置中允许 Corvantile 发送通知"), 11,
                     CardTone::orange, QFont::Normal, true, m_warning),
        1);
    column->addWidget(m_warning);

    connect(&model, &CorvantileAppModel::systemNotificationsEnabledChanged, this,
            &NotificationsCard::refresh);
    connect(&model, &CorvantileAppModel::systemNotifPermissionDeniedChanged, this,
            &NotificationsCard::refresh);
    refresh();
}

void NotificationsCard::refresh() {
    m_switch->setOn(m_model.systemNotificationsEnabled());
    // The warning needs both conditions. A denied permission stays hidden while notifications are
    // off.
    m_warning->setVisible(m_model.systemNotificationsEnabled() &&
                          m_model.systemNotifPermissionDenied());
}

void NotificationsCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when the window is
    // restored. Only shows made by the app itself trigger a permission re-read.
    if (event->spontaneous()) return;
    // The service can be absent. In that case nothing is refreshed, and the warning keeps the
    // model's last value.
    if (m_model.systemNotificationsEnabled() && m_model.systemNotificationService())
        m_model.systemNotificationService()->refreshPermission();
}

}  // namespace corvantile
