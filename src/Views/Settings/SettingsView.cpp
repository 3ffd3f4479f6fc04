/*
 * Builds the settings window: a scroll area holding a column of hidden entry slots, a separate
 * scroll indicator that mirrors the column's bar, then the toast and the overlay stack as children
 * of the view itself, so neither scrolls. The constructor fills the missing environment hooks,
 * builds these layers, puts in the view's own cards and the account and data cards, then binds the
 * model's signals. From then on, refreshEntryVisibility and refreshOverlays work out from the
 * model and the trust flag which slots show, and setEntry is how any card reaches the column.
 */
#include "Views/Settings/SettingsView.h"

#include "AppModel/CorvantileAppModel.h"
#include "Platform/AccessibilityTrust.h"
#include "Views/Controls/ValueWheelGuard.h"
#include "Views/Overlays/OverlayStack.h"
#include "Views/Overlays/ToastView.h"
#include "Views/Settings/CardMenuShortcutCard.h"
#include "Views/Settings/GeneralSettingsCard.h"
#include "Views/Settings/GlobalHotKeyCard.h"
#include "Views/Settings/GroupSwitchShortcutCard.h"
#include "Views/Settings/KeyPopupButton.h"
#include "Views/Settings/PanelHeightCard.h"
#include "Views/Settings/RenderingCard.h"
#include "Views/Settings/RetentionShortenConfirmOverlay.h"
#include "Views/Settings/SegmentedPicker.h"
#include "Views/Settings/SettingsAccountAndDataCards.h"
#include "Views/Settings/SettingsCard.h"
#include "Views/Settings/SettingsStepper.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace corvantile {

namespace {

// The retention confirmation is the top slot; each fades over 0.18 s.
constexpr int overlaySlotCount = int(SettingsOverlaySlot::retentionShorten);

// The same message serves as the box's window title and its main text.
const QString accessibilityAlertMessage = QStringLiteral("Corvantile 需要辅助功能权限");
const QString accessibilityAlertInformative = QStringLiteral(
    "请先点击下方的「请求授权」按钮，在系统弹窗中允许 Corvantile 后，再点击「刷新状态」。");
const QString accessibilityAlertButton = QStringLiteral("知道了");

// The box is parented to `window`, deleted once it closes and application-modal while up; open()
// returns at once rather than running a nested loop as exec() would.
void presentDefaultAccessibilityAlert(QWidget* window) {
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(accessibilityAlertMessage);
    box->setText(accessibilityAlertMessage);
    box->setInformativeText(accessibilityAlertInformative);
    box->addButton(accessibilityAlertButton, QMessageBox::AcceptRole);
    box->setWindowModality(Qt::ApplicationModal);
    // The answer is not used, so nothing waits for it.
    box->open();
}

// Every control in `entry` whose value a wheel could change: the wheel
// never does, focused or not, so a wheel over the column scrolls it.
void guardValueControls(QWidget* entry) {
    // findChildren searches recursively, so controls nested deep in a card are found; controls
    // added to the card after this call get no guard.
    for (QWidget* widget : entry->findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractSlider*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
            qobject_cast<QComboBox*>(widget) || qobject_cast<SettingsStepper*>(widget) ||
            qobject_cast<SegmentedPicker*>(widget) || qobject_cast<KeyPopupButton*>(widget))
            ValueWheelGuard::install(widget);
    }
}

}  // namespace

// Built once on first use and returned by reference; each entry pairs the stored name with the
// title shown on this desktop.
const QList<SettingsView::ModifierOption>& SettingsView::modifierOptions() {
    static const QList<ModifierOption> options{
        {QStringLiteral("Command"), QStringLiteral("Ctrl"), 0x100},
        {QStringLiteral("Shift"), QStringLiteral("Shift"), 0x200},
        {QStringLiteral("Option"), QStringLiteral("Alt"), 0x800},
        {QStringLiteral("Control"), QStringLiteral("Super"), 0x1000},
    };
    return options;
}

// The same four names and titles in the same order with their own flags; callers pick the list
// that matches the shortcut's stored form.
const QList<SettingsView::ModifierOption>& SettingsView::groupSwitchModifierOptions() {
    static const QList<ModifierOption> options{
        {QStringLiteral("Command"), QStringLiteral("Ctrl"), 0x100000},
        {QStringLiteral("Shift"), QStringLiteral("Shift"), 0x20000},
        {QStringLiteral("Option"), QStringLiteral("Alt"), 0x80000},
        {QStringLiteral("Control"), QStringLiteral("Super"), 0x40000},
    };
    return options;
}

SettingsView::SettingsView(CorvantileAppModel& model, SettingsViewEnvironment environment,
                           QWidget* parent)
    : QWidget(parent), m_model(model), m_environment(std::move(environment)) {
    // Only empty hooks are filled and a caller's own are kept; the remaining hooks are left to the
    // cards that use them.
    if (!m_environment.isProcessTrusted)
        m_environment.isProcessTrusted = [] { return AccessibilityTrust::isProcessTrusted(); };
    if (!m_environment.presentAccessibilityAlert)
        m_environment.presentAccessibilityAlert = presentDefaultAccessibilityAlert;
    if (!m_environment.restartApp)
        m_environment.restartApp = [] { CorvantileAppModel::restartApp(); };
    // Read once here; afterwards only setAccessibilityTrusted changes it, and each show decides on
    // the alert from this cached value.
    m_accessibilityTrusted = m_environment.isProcessTrusted();
    m_gpuRendering = CorvantileAppModel::gpuRenderingEnabled(m_model.defaults());

    setMinimumSize(420, 500);
    setMaximumSize(700, 1600);
    buildColumn();
    m_toast = new ToastView(ToastView::Style::settingsWindow(), this);
    // Made after the toast, so every overlay lies above it.
    m_overlays = new OverlayStack(*this, QStringLiteral("settingsOverlaySlot"),
                                  std::vector<OverlayStack::Row>(overlaySlotCount), this);
    // buildOwnCards must follow the overlay stack, because it hands the retention overlay to
    // m_overlays.
    buildOwnCards();
    installAccountAndDataCards(*this);
    bindModel();
    // The bindings report only later changes, so the toast, the slots and the overlays are brought
    // up to the model's present state here.
    m_toast->setMessage(m_model.toastMessage());
    refreshEntryVisibility();
    refreshOverlays();
}

SettingsView::~SettingsView() = default;

void SettingsView::buildColumn() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The indicator floats over the column's right inset instead of taking
    // its width, so every card spans the window less the two insets.
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scrollArea);

    m_column = new QWidget;
    m_column->setObjectName(QStringLiteral("settingsColumn"));
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setSpacing(columnSpacing);
    m_columnLayout->setContentsMargins(columnInset, columnInset, columnInset, columnInset);
    // One hidden slot per entry, each with a zero-margin layout so a card fills it; names count
    // from 1 (settingsEntry1) to match the entry numbering.
    for (size_t i = 0; i < m_entrySlots.size(); ++i) {
        auto* slot = new QWidget(m_column);
        slot->setObjectName(QStringLiteral("settingsEntry%1").arg(i + 1));
        auto* layout = new QVBoxLayout(slot);
        layout->setContentsMargins(0, 0, 0, 0);
        slot->hide();
        m_entrySlots[i] = slot;
        m_columnLayout->addWidget(slot);
    }
    // The trailing stretch keeps the entries packed at the top when the column is shorter than the
    // viewport.
    m_columnLayout->addStretch(1);
    m_scrollArea->setWidget(m_column);

    // A child of the view rather than of the scroll area, so resizeEvent can place it over the
    // inset. It and the inner bar copy each other's value, and setValue emits nothing for an
    // unchanged value, so the two connections do not loop.
    m_indicator = new QScrollBar(Qt::Vertical, this);
    m_indicator->setObjectName(QStringLiteral("settingsScrollIndicator"));
    QScrollBar* inner = m_scrollArea->verticalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, m_indicator, [this](int minimum, int maximum) {
        m_indicator->setRange(minimum, maximum);
        m_indicator->setPageStep(m_scrollArea->verticalScrollBar()->pageStep());
        // Shown only when there is something to scroll: a range of 0 to 0 hides it; it stays
        // hidden until the first rangeChanged.
        m_indicator->setVisible(maximum > minimum);
    });
    connect(inner, &QScrollBar::valueChanged, m_indicator, &QScrollBar::setValue);
    connect(m_indicator, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    m_indicator->hide();
    // The column's background is the window's.
    m_scrollArea->viewport()->setAutoFillBackground(false);
    m_column->setAutoFillBackground(false);
}

void SettingsView::buildOwnCards() {
    setEntry(SettingsEntry::generalCard,
             settingsCard(
                 new GeneralSettingsCard(m_model, m_environment.clock, m_environment.workerPool)));
    setEntry(SettingsEntry::appearanceCard, settingsCard(new PanelHeightCard(m_model)));
    setEntry(SettingsEntry::renderingCard, settingsCard(new RenderingCard(*this)));
    setEntry(SettingsEntry::shortcutCard, settingsCard(new GlobalHotKeyCard(m_model)));
    setEntry(SettingsEntry::cardMenuShortcutCard, settingsCard(new CardMenuShortcutCard(m_model)));
    setEntry(SettingsEntry::groupSwitchShortcutCard,
             settingsCard(new GroupSwitchShortcutCard(m_model)));

    m_retentionOverlay = new RetentionShortenConfirmOverlay([this] { confirmRetentionShorten(); },
                                                            [this] { cancelRetentionShorten(); });
    m_overlays->setContent(SettingsOverlaySlot::retentionShorten, m_retentionOverlay);
}

void SettingsView::setEntry(SettingsEntry entry, QWidget* widget) {
    const size_t i = indexOf(entry);
    // Without this return, setting the same widget again would delete it below and store a
    // dangling pointer.
    if (m_entries[i] == widget) return;
    // Deleting null does nothing, so a first fill takes the same path; passing null empties the
    // slot, which refreshEntryVisibility then hides.
    delete m_entries[i];
    m_entries[i] = widget;
    if (widget) {
        // Adding to the slot's layout reparents the widget into the slot, which then owns it.
        m_entrySlots[i]->layout()->addWidget(widget);
        guardValueControls(widget);
    }
    refreshEntryVisibility();
}

QWidget* SettingsView::entry(SettingsEntry entry) const {
    return m_entries[indexOf(entry)];
}

bool SettingsView::isEntryShown(SettingsEntry entry) const {
    return !m_entrySlots[indexOf(entry)]->isHidden();
}

bool SettingsView::entryCondition(SettingsEntry entry) const {
    switch (entry) {
        // The Accessibility card shows only while the process is untrusted, and the banner only
        // while system notifications are off and not dismissed; every other entry shows once it
        // has a widget.
        case SettingsEntry::accessibilityCard:
            return !m_accessibilityTrusted;
        case SettingsEntry::notificationSuggestBanner:
            return !m_model.systemNotificationsEnabled() && !m_model.systemNotifBannerDismissed();
        default:
            return true;
    }
}

void SettingsView::refreshEntryVisibility() {
    // Entries are numbered from 1 and indexOf subtracts 1, so SettingsEntry(1) uses index 0.
    for (int n = 1; n <= settingsEntryCount; ++n) {
        const auto entry = SettingsEntry(n);
        const size_t i = indexOf(entry);
        m_entrySlots[i]->setVisible(m_entries[i] != nullptr && entryCondition(entry));
    }
}

void SettingsView::refreshOverlays() {
    using Kind = ImportPhase::Kind;
    // Import and export each show the one slot matching their phase, or none for any other phase;
    // the retention slot is independent and can be up alongside them.
    const Kind import = m_model.importPhase().kind;
    const ExportPhase exportPhase = m_model.exportPhase();
    m_overlays->setShown(SettingsOverlaySlot::importInstruction, import == Kind::instruction);
    m_overlays->setShown(SettingsOverlaySlot::importReady, import == Kind::folderReady);
    m_overlays->setShown(SettingsOverlaySlot::importProgress, import == Kind::importing);
    m_overlays->setShown(SettingsOverlaySlot::exportInstruction,
                         exportPhase == ExportPhase::instruction);
    m_overlays->setShown(SettingsOverlaySlot::exportPlaintextConfirm,
                         exportPhase == ExportPhase::plaintextConfirm);
    m_overlays->setShown(SettingsOverlaySlot::exportProgress,
                         exportPhase == ExportPhase::exporting);
    m_overlays->setShown(SettingsOverlaySlot::retentionShorten,
                         m_model.pendingRetentionShorten().has_value());
}

void SettingsView::bindModel() {
    connect(&m_model, &CorvantileAppModel::toastMessageChanged, this,
            [this] { m_toast->setMessage(m_model.toastMessage()); });
    connect(&m_model, &CorvantileAppModel::systemNotificationsEnabledChanged, this,
            &SettingsView::refreshEntryVisibility);
    connect(&m_model, &CorvantileAppModel::systemNotifBannerDismissedChanged, this,
            &SettingsView::refreshEntryVisibility);
    connect(&m_model, &CorvantileAppModel::importPhaseChanged, this,
            &SettingsView::refreshOverlays);
    connect(&m_model, &CorvantileAppModel::exportPhaseChanged, this,
            &SettingsView::refreshOverlays);
    connect(&m_model, &CorvantileAppModel::pendingRetentionShortenChanged, this, [this] {
        // The request is handed over before the slot is shown, so the overlay appears with its
        // data; a cleared request gives the overlay nothing new.
        if (const auto& request = m_model.pendingRetentionShorten())
            m_retentionOverlay->setRequest(*request);
        refreshOverlays();
    });
}

void SettingsView::setAccessibilityTrusted(bool trusted) {
    // Returning on no change means accessibilityTrustedChanged fires only on a real change.
    if (m_accessibilityTrusted == trusted) return;
    m_accessibilityTrusted = trusted;
    refreshEntryVisibility();
    emit accessibilityTrustedChanged(trusted);
}

void SettingsView::confirmRetentionShorten() {
    // A local copy, so newLevel stays readable after the pending request is cleared below.
    const std::optional<RetentionShortenRequest> request = m_model.pendingRetentionShorten();
    if (!request) return;
    // The overlay goes first, so it is gone when the level's change runs.
    m_model.setPendingRetentionShorten(std::nullopt);
    m_model.setTemporaryRetentionLevel(request->newLevel);
}

void SettingsView::cancelRetentionShorten() {
    // The temporary retention level is left untouched.
    m_model.setPendingRetentionShorten(std::nullopt);
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous shows, such as the system restoring the window, neither emit appeared nor bring
    // the alert back.
    if (event->spontaneous()) return;
    emit appeared();
    if (!m_accessibilityTrusted) scheduleAccessibilityAlert();
}

void SettingsView::scheduleAccessibilityAlert() {
    // After the current update, as the window finishes coming up.
    QTimer::singleShot(0, this, [this] { m_environment.presentAccessibilityAlert(window()); });
}

void SettingsView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int indicatorWidth = 10;
    // A 10-px bar inset 4 from the right, the top and the bottom: a 480 × 700 view puts it at x
    // 466, y 4, sized 10 × 692.
    m_indicator->setGeometry(width() - indicatorWidth - 4, 4, indicatorWidth, height() - 8);
    // The inner bar's page step follows the viewport's height, which a resize changes without any
    // range change.
    m_indicator->setPageStep(m_scrollArea->verticalScrollBar()->pageStep());
    m_toast->setGeometry(rect());
    // The overlays are raised again after the toast is resized, so the stack stays over the toast
    // and the indicator.
    m_overlays->raiseAll();
}

}  // namespace corvantile
