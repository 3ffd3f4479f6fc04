/*
 * Shows the model's sync scheduler in a header button and turns clicks into manual refresh
 * requests. bindScheduler runs at construction and on every syncSchedulerChanged. It rebinds the
 * account service and the scheduler, and resets spin and hover when the scheduler changes. Every
 * state signal ends in stateChanged, which starts or stops the repaint timer and refreshes the
 * tool tip. symbol, symbolColor and toolTipText rank the states as busy, then keyring warning,
 * then last outcome, then idle. The angle is worked out from the Clock at each paint, not stored,
 * and the manual spin ends through a Clock single shot.
 */
#include "Views/Header/HeaderSyncButton.h"

#include "Account/Auth/AuthService.h"
#include "AppModel/CorvantileAppModel.h"
#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SymbolIcon.h"

#include <QEnterEvent>
#include <QPainter>

namespace corvantile {

namespace {

constexpr qreal kCornerRadius = 6;
constexpr qreal kSymbolSize = 13;
// One full turn of the symbol takes 1000 ms.
constexpr qint64 kTurnMs = 1000;

using Kind = SyncScheduling::SyncOutcome::Kind;

}  // namespace

HeaderSyncButton::HeaderSyncButton(CorvantileAppModel& model, Clock& clock, QWidget* parent)
    : QAbstractButton(parent), m_model(model), m_clock(clock) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(side, side);
    setAttribute(Qt::WA_Hover);
    m_repaint.setInterval(repaintIntervalMs);
    m_repaint.setTimerType(Qt::PreciseTimer);
    connect(&m_repaint, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::clicked, this, &HeaderSyncButton::onClicked);
    connect(&model, &CorvantileAppModel::syncSchedulerChanged, this,
            &HeaderSyncButton::bindScheduler);
    bindScheduler();
}

// The account service itself, which the model holds by its interface; the
// delegate hands it over before the scheduler.
void HeaderSyncButton::bindAuth() {
    // dynamic_cast yields null when there is no service or it is not an AuthService; the button
    // then never shows the keyring warning.
    auto* auth = dynamic_cast<AuthService*>(m_model.authService().get());
    // The same service keeps its connection instead of being connected twice.
    if (auth == m_auth) return;
    // disconnect(this) drops every connection from the old service to this button.
    if (m_auth) m_auth->disconnect(this);
    m_auth = auth;
    if (auth)
        connect(auth, &AuthService::sessionKeepingChanged, this, &HeaderSyncButton::stateChanged);
}

void HeaderSyncButton::bindScheduler() {
    // Auth is rebound first, so the stateChanged call at the end already sees the current session
    // keeping.
    bindAuth();
    SyncScheduling* scheduler = m_model.syncScheduler().get();
    // m_bound lets the first call go through even when the scheduler is null, which equals the
    // empty initial m_scheduler, so a button without a scheduler is hidden from the start.
    if (m_bound && scheduler == m_scheduler) return;
    m_bound = true;
    if (m_scheduler) m_scheduler->disconnect(this);
    m_scheduler = scheduler;
    // A new scheduler starts a fresh button: not spinning, not hovered.
    if (m_spinReset) m_clock.cancel(*m_spinReset);
    m_spinReset.reset();
    m_manuallySpinning = false;
    m_isHovering = false;
    if (scheduler) {
        connect(scheduler, &SyncScheduling::isSyncingChanged, this,
                &HeaderSyncButton::stateChanged);
        connect(scheduler, &SyncScheduling::lastOutcomeChanged, this,
                &HeaderSyncButton::onOutcomeChanged);
    }
    if (!scheduler) {
        hide();
    } else if (parentWidget()) {
        // A button not yet placed stays as it is: the place shows it.
        show();
    }
    // Runs even when only the binding changed, to set the tool tip and the repaint timer for the
    // new state.
    stateChanged();
}

bool HeaderSyncButton::isBusy() const {
    // Busy comes from the click's own timed spin or from the scheduler; a destroyed scheduler
    // reads as null through the QPointer.
    return m_manuallySpinning || (m_scheduler && m_scheduler->isSyncing());
}

std::optional<HeaderSyncButton::SyncOutcome> HeaderSyncButton::shownOutcome() const {
    // No outcome while busy, so the turning arrows take precedence over any stored outcome.
    if (isBusy() || !m_scheduler) return std::nullopt;
    return m_scheduler->lastOutcome();
}

bool HeaderSyncButton::showsKeyringWarning() const {
    // The warning needs idle, no outcome, and session keeping only in memory; after a success
    // outcome, for example, the checkmark shows instead.
    return !isBusy() && !shownOutcome() && m_auth &&
           m_auth->sessionKeeping() == AuthService::SessionKeeping::onlyInMemory;
}

QString HeaderSyncButton::symbol() const {
    if (showsKeyringWarning()) return QStringLiteral("exclamationmark.triangle");
    const auto outcome = shownOutcome();
    if (!outcome) return QStringLiteral("arrow.triangle.2.circlepath");
    switch (outcome->kind) {
        case Kind::success:
            return QStringLiteral("checkmark");
        case Kind::syncing:
            return QStringLiteral("arrow.triangle.2.circlepath");
        case Kind::cooldown:
            return QStringLiteral("clock");
        case Kind::failure:
            return QStringLiteral("exclamationmark.triangle");
    }
    return QStringLiteral("arrow.triangle.2.circlepath");
}

QColor HeaderSyncButton::symbolColor() const {
    // Busy is checked first here because symbol() has no busy case: while busy it falls through to
    // the idle arrows, which are drawn in the secondary colour.
    if (isBusy()) return Color::secondaryLabel();
    if (showsKeyringWarning()) return Color::systemOrange();
    const auto outcome = shownOutcome();
    if (!outcome) return Color::label();
    switch (outcome->kind) {
        case Kind::success:
            return Color::systemGreen();
        case Kind::syncing:
        case Kind::cooldown:
            return Color::secondaryLabel();
        case Kind::failure:
            return Color::systemOrange();
    }
    return Color::label();
}

QString HeaderSyncButton::toolTipText() const {
    if (isBusy()) return QStringLiteral("正在同步…");
    if (showsKeyringWarning()) {
        // m_auth is non-null here because showsKeyringWarning checked it.
        const AuthService::SessionKeeping keeping = m_auth->sessionKeeping();
        return AuthService::sessionKeepingTitle(keeping) + QLatin1Char('\n') +
               AuthService::sessionKeepingDetail(keeping);
    }
    const auto outcome = shownOutcome();
    if (!outcome) return QStringLiteral("立即同步");
    switch (outcome->kind) {
        case Kind::success:
            return QStringLiteral("同步完成");
        case Kind::syncing:
            return QStringLiteral("同步正在进行中");
        case Kind::cooldown:
            return QStringLiteral("刚刚同步过，请稍后再试");
        case Kind::failure:
            return QStringLiteral("同步失败，稍后自动重试");
    }
    return QStringLiteral("立即同步");
}

qreal HeaderSyncButton::angle() const {
    if (!isBusy()) return 0;
    // Seconds since 2001 differ from those since 1970 by whole seconds, so
    // the fraction of the second is the clock's own.
    qint64 fraction = m_clock.nowMs() % kTurnMs;
    // % keeps the sign of a negative time, so a negative remainder is shifted into 0 to 999.
    if (fraction < 0) fraction += kTurnMs;
    // For example, 250 ms into the second gives 250 / 1000 × 360 = 90 degrees.
    return qreal(fraction) / kTurnMs * 360.0;
}

std::pair<QString, double> HeaderSyncButton::toastFor(const SyncOutcome& outcome) {
    switch (outcome.kind) {
        case Kind::success:
            return {QStringLiteral("同步完成"), 1};
        case Kind::syncing:
            return {QStringLiteral("同步正在进行中"), 2};
        case Kind::cooldown:
            return {QStringLiteral("刚刚同步过，请稍后再试"), 2};
        case Kind::failure:
            // A failure with a message shows that message after the prefix; every failure toast
            // stays 5 seconds.
            if (outcome.message) return {QStringLiteral("同步失败: ") + *outcome.message, 5};
            return {QStringLiteral("同步失败，稍后自动重试"), 5};
    }
    // Reached only for a kind outside the four cases: an empty toast of 0 seconds.
    return {QString(), 0};
}

void HeaderSyncButton::onClicked() {
    // Clicks while busy or without a scheduler are dropped, so each spin sends at most one manual
    // request.
    if (isBusy() || !m_scheduler) return;
    // The spin is set before the request, so the button is already busy if the scheduler signals
    // during the call.
    setManuallySpinning(true);
    m_scheduler->notifyManualUserRefresh();
    // The click always shows a turn of at least a second, however fast the
    // scheduler answers.
    m_spinReset = m_clock.singleShot(manualSpinMs, this, [this] {
        // The id is cleared first, so it never names a timer that has already fired.
        m_spinReset.reset();
        setManuallySpinning(false);
    });
}

void HeaderSyncButton::onOutcomeChanged() {
    const std::optional<SyncOutcome> outcome =
        m_scheduler ? m_scheduler->lastOutcome() : std::nullopt;
    // The scheduler announces only a new outcome (and its clearing).
    if (outcome) {
        const auto [message, seconds] = toastFor(*outcome);
        m_model.showToast(message, seconds);
    }
    stateChanged();
}

void HeaderSyncButton::setManuallySpinning(bool spinning) {
    if (m_manuallySpinning == spinning) return;
    m_manuallySpinning = spinning;
    stateChanged();
}

void HeaderSyncButton::stateChanged() {
    const bool busy = isBusy();
    // The timer runs only while the symbol turns; when idle, repaints come only from state and
    // hover changes.
    if (busy && !m_repaint.isActive()) {
        m_repaint.start();
    } else if (!busy && m_repaint.isActive()) {
        m_repaint.stop();
    }
    setToolTip(toolTipText());
    update();
}

void HeaderSyncButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    m_isHovering = true;
    update();
}

void HeaderSyncButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    m_isHovering = false;
    update();
}

void HeaderSyncButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    // isHoverFillShown is false while busy, so a turning button shows no hover fill.
    if (isHoverFillShown())
        painter.fillPath(RoundedShape::path(bounds, kCornerRadius),
                         Color::withOpacity(Color::label(), 0.08));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Translating to the centre before rotating turns the symbol about its own middle, which is
    // why the symbol rectangle is centred on the origin.
    painter.translate(bounds.center());
    painter.rotate(angle());
    const QRectF symbolRect(-kSymbolSize / 2, -kSymbolSize / 2, kSymbolSize, kSymbolSize);
    SymbolIcon::paint(painter, symbolRect, symbol(), symbolColor());
}

}  // namespace corvantile
