/*
 * Builds and drives the sign-in form widget. The constructor creates the children, colours them
 * and binds them both ways to a LoginForm, which holds the entered values, errors, busy state and
 * recent addresses. Field edits go into the form, and its signals update the fields, error box,
 * button and recent-address popover. layoutContent computes every rectangle from fixed metrics and
 * the current error, and paintEvent draws the backdrop, card, row frames, error box and button
 * glow behind the children. Particles animate only while the view has appeared, its window is
 * visible and auth is not logged in, through a chain of one-shot clock timers.
 */
#include "Views/Auth/LoginView.h"

#include "Account/Auth/AuthService.h"
#include "Account/Auth/RecentLoginsStore.h"
#include "Account/Network/APIClient.h"
#include "Views/Auth/LoginSubmitButton.h"
#include "Views/Auth/LoginWindowVisibility.h"
#include "Views/Auth/RecentAccountsPopover.h"
#include "Views/Controls/AppIconMark.h"
#include "Views/Controls/FilledButton.h"
#include "Views/Controls/SymbolButton.h"
#include "Views/Style/Color.h"
#include "Views/Style/RoundedShape.h"
#include "Views/Style/SoftShadow.h"
#include "Views/Style/SymbolIcon.h"
#include "Views/Style/ViewFont.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace corvantile {

namespace {

constexpr qreal kInset = 24;
constexpr qreal kHeaderSpacing = 18;
constexpr qreal kIconSide = 44;
constexpr qreal kCardPadding = 14;
constexpr qreal kCardSpacing = 12;
constexpr qreal kCardRadius = 14;
constexpr qreal kRowHeight = 38;
constexpr qreal kRowSpacing = 10;
constexpr qreal kRowRadius = 8;
constexpr qreal kRowPadding = 10;
constexpr qreal kRowIconWidth = 18;
constexpr qreal kButtonHeight = 34;
constexpr qreal kErrorPaddingH = 10;
constexpr qreal kErrorPaddingV = 8;
constexpr qreal kErrorIcon = 12;
// Sets WindowText, which labels read, and Text, so the colour holds whichever role the widget
// uses.
void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

// Frameless and transparent, because paintInputRow draws the rounded row behind each field.
QLineEdit* makeField(const QString& placeholder, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFrame(false);
    field->setFont(ViewFont::system(13));
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // No predictive text or spelling help for an address or a password.
    field->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                               Qt::ImhSensitiveData);
    return field;
}

// Turns a FilledButton into a text link: accent text, no fill, no corners, no padding.
FilledButton::Style linkStyle() {
    FilledButton::Style style;
    style.font = ViewFont::system(12);
    style.textColor = Color::systemAccent();
    style.fillColor = Qt::transparent;
    style.cornerRadius = 0;
    style.padding = QMarginsF(0, 0, 0, 0);
    return style;
}

}  // namespace

// The clock is kept in m_clock for the particle frames and the paint time, and is also passed to
// the form along with the defaults and uptime.
LoginView::LoginView(AuthService& auth, RecentLoginsStore& recentLogins,
                     LoginWindowVisibility& windowVisibility, Environment environment,
                     std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent),
      m_auth(auth),
      m_windowVisibility(windowVisibility),
      m_clock(environment.clock),
      m_form(auth, recentLogins,
             LoginForm::Environment{environment.defaults, environment.clock,
                                    std::move(environment.uptime)}),
      m_onDismiss(std::move(onDismiss)) {
    setFixedSize(formSize);
    // Order matters: applyAppearance and bindForm dereference the widgets created here.
    buildChildren();
    applyAppearance();
    bindForm();

    connect(m_emailField, &QLineEdit::returnPressed, this, &LoginView::submit);
    connect(m_passwordField, &QLineEdit::returnPressed, this, &LoginView::submit);
    connect(m_submitButton, &QAbstractButton::clicked, this, &LoginView::submit);
    // The eye button toggles the form directly; the view reacts through isPasswordVisibleChanged.
    connect(m_eyeButton, &QAbstractButton::clicked, &m_form, &LoginForm::togglePasswordVisibility);
    connect(m_recentButton, &QAbstractButton::clicked, this, &LoginView::toggleRecentPicker);
    connect(m_forgotLink, &QAbstractButton::clicked, this,
            [this] { openSitePage(QStringLiteral("/forgot-password.html")); });
    connect(m_registerLink, &QAbstractButton::clicked, this,
            [this] { openSitePage(QStringLiteral("/register.html")); });
    // Both signals feed updateParticleActivity, which recomputes from all its inputs on each call.
    connect(&m_windowVisibility, &LoginWindowVisibility::isVisibleChanged, this,
            &LoginView::updateParticleActivity);
    connect(&m_auth, &AuthService::stateChanged, this, &LoginView::updateParticleActivity);

    // Brings the button and the chevron in line with the form's starting state, then lays out
    // once.
    refreshControls();
    layoutContent();
}

// Cancels any pending frame callback first. The popover was created with window() as its parent,
// so the view deletes it itself.
LoginView::~LoginView() {
    stopParticleFrames();
    delete m_popover;
}

void LoginView::buildChildren() {
    m_icon = new AppIconMark(this);
    m_icon->resize(int(kIconSide), int(kIconSide));

    m_title = new QLabel(QStringLiteral("登录 Corvantile"), this);
    m_title->setFont(ViewFont::system(18, QFont::Bold));
    m_subtitle =
        new QLabel(QStringLiteral("登录后使用好看又好用的多功能剪切板和数据同步功能"), this);
    m_subtitle->setFont(ViewFont::system(12));

    m_emailField = makeField(QStringLiteral("邮箱"), this);
    m_passwordField = makeField(QStringLiteral("密码"), this);
    m_passwordField->setEchoMode(QLineEdit::Password);

    m_recentButton = new SymbolButton(
        QStringLiteral("chevron.down"), 10, [] { return Color::secondaryLabel(); },
        QMarginsF(4, 2, 4, 2), this);
    m_recentButton->setToolTip(QStringLiteral("切换到最近登录过的账号"));
    m_eyeButton = new SymbolButton(
        QStringLiteral("eye.fill"), 12, [] { return Color::secondaryLabel(); },
        QMarginsF(4, 2, 4, 2), this);
    m_eyeButton->setToolTip(QStringLiteral("显示密码"));

    m_errorLabel = new QLabel(this);
    m_errorLabel->setFont(ViewFont::system(12));
    m_errorLabel->setWordWrap(true);
    // Plain text, so error messages are never read as markup.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Stays hidden until the form reports an inline error; showInlineError toggles it.
    m_errorLabel->hide();

    m_submitButton = new LoginSubmitButton(this);

    m_forgotLink = new FilledButton(QStringLiteral("忘记密码?"), linkStyle(), this);
    m_noAccountLabel = new QLabel(QStringLiteral("没有账号?"), this);
    m_noAccountLabel->setFont(ViewFont::system(12));
    m_registerLink = new FilledButton(QStringLiteral("注册账号"), linkStyle(), this);
}

// The fields write into the form; the form's changes reach the fields, the
// error box, the button and the popover.
void LoginView::bindForm() {
    connect(m_emailField, &QLineEdit::textChanged, &m_form, &LoginForm::setEmail);
    connect(m_passwordField, &QLineEdit::textChanged, &m_form, &LoginForm::setPassword);
    // The comparison stops the echo: setText emits textChanged, which would call setEmail again.
    connect(&m_form, &LoginForm::emailChanged, this, [this](const QString& email) {
        if (m_emailField->text() != email) m_emailField->setText(email);
    });
    connect(&m_form, &LoginForm::passwordChanged, this, [this](const QString& password) {
        if (m_passwordField->text() != password) m_passwordField->setText(password);
    });
    connect(&m_form, &LoginForm::inlineErrorChanged, this, &LoginView::showInlineError);
    connect(&m_form, &LoginForm::submitStateChanged, this, &LoginView::refreshControls);
    connect(&m_form, &LoginForm::isPasswordVisibleChanged, this,
            &LoginView::showPasswordVisibility);
    connect(&m_form, &LoginForm::focusRequested, this, &LoginView::focusField);
    // Keeps an open popover in step with the list, closes it once the list is empty, and lets
    // refreshControls show or hide the chevron.
    connect(&m_form, &LoginForm::recentEmailsChanged, this, [this] {
        const QStringList recent = m_form.recentEmails();
        if (m_popover) m_popover->setEmails(recent);
        if (recent.isEmpty()) closeRecentPicker();
        refreshControls();
    });
    // m_onDismiss may be empty, so it is called only when set.
    connect(&m_form, &LoginForm::signedIn, this, [this] {
        if (m_onDismiss) m_onDismiss();
    });
}

void LoginView::applyAppearance() {
    setTextColor(*m_title, Color::label());
    setTextColor(*m_subtitle, Color::secondaryLabel());
    setTextColor(*m_noAccountLabel, Color::secondaryLabel());
    setTextColor(*m_errorLabel, Color::systemRed());
    for (QLineEdit* field : {m_emailField, m_passwordField}) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::Text, Color::label());
        palette.setColor(QPalette::PlaceholderText, Color::tertiaryLabel());
        field->setPalette(palette);
    }
    // Styles are rebuilt because linkStyle reads the accent colour at call time; this runs at
    // construction and on each application palette change.
    m_forgotLink->setStyle(linkStyle());
    m_registerLink->setStyle(linkStyle());
    update();
}

void LoginView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange) applyAppearance();
}

// ---------------------------------------------------------------- state

bool LoginView::showsRecentPicker() const {
    return m_popover && m_popover->isVisible();
}

void LoginView::refreshControls() {
    // Each button property is read from the form, so one call brings the button fully in line
    // after any form change.
    m_submitButton->setEnabled(m_form.canSubmit());
    m_submitButton->setDimmed(m_form.isSubmitDimmed());
    m_submitButton->setShowsSpinner(m_form.isBusy());
    m_submitButton->setText(m_form.submitTitle());
    const bool offersRecent = !m_form.recentEmails().isEmpty();
    // isVisibleTo(this) reads the button's own flag even while the view is hidden. Layout reruns
    // only when the chevron appears or disappears, since placeRow narrows the email field around
    // it.
    if (m_recentButton->isVisibleTo(this) != offersRecent) {
        m_recentButton->setVisible(offersRecent);
        layoutContent();
    }
    // The button's glow depends on the same state.
    update(m_buttonRect.adjusted(-16, -16, 16, 20).toAlignedRect());
}

// The layout reruns because the error box adds height to the card and moves the button and links
// down.
void LoginView::showInlineError() {
    const std::optional<QString>& error = m_form.inlineError();
    m_errorLabel->setText(error.value_or(QString()));
    m_errorLabel->setVisible(error.has_value());
    layoutContent();
    update();
}

void LoginView::showPasswordVisibility() {
    const bool visible = m_form.isPasswordVisible();
    m_passwordField->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    m_eyeButton->setSymbol(visible ? QStringLiteral("eye.slash.fill") : QStringLiteral("eye.fill"));
    m_eyeButton->setToolTip(visible ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码"));
    // Deferred, so the password field gets focus after the eye button's click has been handled.
    focusFieldLater(LoginFocusField::password);
}

void LoginView::focusField(LoginFocusField field) {
    // Any value other than email selects the password field.
    QLineEdit* target = field == LoginFocusField::email ? m_emailField : m_passwordField;
    target->setFocus(Qt::OtherFocusReason);
}

void LoginView::focusFieldLater(LoginFocusField field) {
    // With this as context, the zero-delay call is dropped if the view is destroyed before it
    // runs.
    QTimer::singleShot(0, this, [this, field] { focusField(field); });
}

// ---------------------------------------------------------------- actions

void LoginView::submit() {
    m_form.submit();
}

void LoginView::toggleRecentPicker() {
    if (showsRecentPicker()) {
        closeRecentPicker();
        return;
    }
    // With no recent addresses there is nothing to show.
    if (m_form.recentEmails().isEmpty()) return;
    // Created on first use and reused afterwards, so its signals are connected only once.
    if (!m_popover) {
        m_popover = new RecentAccountsPopover(window());
        connect(m_popover, &RecentAccountsPopover::emailChosen, this, &LoginView::chooseRecent);
        connect(m_popover, &RecentAccountsPopover::emailRemoved, this, &LoginView::removeRecent);
    }
    // The list is refreshed on each opening, since it may have changed while the popover was
    // closed.
    m_popover->setEmails(m_form.recentEmails());
    m_popover->popUp(*m_recentButton);
}

void LoginView::chooseRecent(const QString& email) {
    m_form.chooseRecentEmail(email);
    closeRecentPicker();
    // After an address is picked, the cursor moves to the password, deferred like the eye toggle.
    focusFieldLater(LoginFocusField::password);
}

void LoginView::removeRecent(const QString& email) {
    m_form.removeRecentEmail(email);
    // Removing the last address closes the picker.
    if (m_form.recentEmails().isEmpty()) closeRecentPicker();
}

void LoginView::closeRecentPicker() {
    if (m_popover && m_popover->isVisible()) m_popover->hide();
}

void LoginView::openSitePage(const QString& pagePath) {
    // When sitePageURL gives no URL, nothing opens.
    const std::optional<QUrl> page = APIClient::sitePageURL(pagePath);
    if (page) QDesktopServices::openUrl(*page);
}

// ---------------------------------------------------------------- appearance

void LoginView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Together with window visibility and auth state, this flag gates the particles.
    m_hasAppeared = true;
    // When the call reports true, focus goes to the password; otherwise it goes to the address.
    if (m_form.fillNewestRecentEmail()) {
        focusField(LoginFocusField::password);
    } else {
        focusField(LoginFocusField::email);
    }
    updateParticleActivity();
}

void LoginView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_hasAppeared = false;
    // The form drops the password each time the view hides, and any open picker closes.
    m_form.forgetPassword();
    closeRecentPicker();
    updateParticleActivity();
}

// ---------------------------------------------------------------- particles

void LoginView::updateParticleActivity() {
    // All three conditions are needed: for example, logging in while the window shows stops the
    // animation.
    const bool active = m_hasAppeared && m_windowVisibility.isVisible() &&
                        m_auth.state().kind() != AuthServiceState::Kind::loggedIn;
    // Only transitions act, so repeated signals with no change neither restart the timer nor
    // repaint.
    if (active == m_particlesActive) return;
    m_particlesActive = active;
    if (active)
        scheduleParticleFrame();
    else
        stopParticleFrames();
    // Repaints so the backdrop appears with or without dots, and tells listeners the new state.
    update();
    emit particlesActiveChanged(active);
}

void LoginView::scheduleParticleFrame() {
    // At most one frame is pending: a second call while one is queued does nothing.
    if (m_particleTimer) return;
    m_particleTimer = m_clock.singleShot(LoginParticleBackground::frameIntervalMs, this, [this] {
        // Cleared first, so the scheduleParticleFrame call below is not refused by its guard.
        m_particleTimer.reset();
        // Counts every wake-up, including one that arrives after the particles stop.
        ++m_particleWakeUps;
        // If the particles stopped before the timer fired, the chain ends here without a repaint.
        if (!m_particlesActive) return;
        update();
        scheduleParticleFrame();
    });
}

void LoginView::stopParticleFrames() {
    if (!m_particleTimer) return;
    m_clock.cancel(*m_particleTimer);
    m_particleTimer.reset();
}

// ---------------------------------------------------------------- layout

void LoginView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent();
}

void LoginView::layoutContent() {
    // Example: a width of 400 gives contentWidth 352 and innerWidth 324.
    const qreal contentWidth = width() - 2 * kInset;
    const qreal innerWidth = contentWidth - 2 * kCardPadding;

    const QFontMetricsF titleMetrics(m_title->font());
    const QFontMetricsF subtitleMetrics(m_subtitle->font());
    const qreal titleHeight = std::ceil(titleMetrics.height());
    const qreal subtitleHeight = std::ceil(subtitleMetrics.height());
    // The header is as tall as the larger of the 44-point icon and the two text lines with 3
    // points between them.
    const qreal headerHeight = qMax(kIconSide, titleHeight + 3 + subtitleHeight);

    qreal errorHeight = 0;
    // Room left after the side padding, the 12-point icon and an 8-point gap: 324 - 20 - 12 - 8 =
    // 284 for innerWidth 324.
    const qreal errorTextWidth = innerWidth - 2 * kErrorPaddingH - kErrorIcon - 8;
    const bool showsError = m_form.inlineError().has_value();
    if (showsError) {
        // The wrapped label's height at that width, at least the icon's height, plus 16 points of
        // vertical padding.
        errorHeight = qMax(kErrorIcon, qreal(m_errorLabel->heightForWidth(int(errorTextWidth)))) +
                      2 * kErrorPaddingV;
    }
    const qreal linkHeight = std::ceil(QFontMetricsF(ViewFont::system(12)).height());
    // Without an error: 28 + 76 + 10 + 12 + 34 + 12 = 172 points plus the link line.
    const qreal cardHeight = 2 * kCardPadding + 2 * kRowHeight + kRowSpacing + kCardSpacing +
                             (showsError ? errorHeight + kCardSpacing : 0) + kButtonHeight +
                             kCardSpacing + linkHeight;
    const qreal total = headerHeight + kHeaderSpacing + cardHeight;
    // The column sits in the middle of the form, as a stack centres in its frame.
    const qreal top = std::round((height() - total) / 2);

    m_iconRect = QRectF(kInset, top + (headerHeight - kIconSide) / 2, kIconSide, kIconSide);
    m_icon->move(m_iconRect.topLeft().toPoint());
    const qreal textX = kInset + kIconSide + 12;
    // The title and subtitle block is centred vertically in the header.
    const qreal textTop = top + (headerHeight - (titleHeight + 3 + subtitleHeight)) / 2;
    m_title->setGeometry(
        QRectF(textX, textTop, contentWidth - kIconSide - 12, titleHeight).toAlignedRect());
    m_subtitle->setGeometry(
        QRectF(textX, textTop + titleHeight + 3, contentWidth - kIconSide - 12, subtitleHeight)
            .toAlignedRect());

    m_cardRect = QRectF(kInset, top + headerHeight + kHeaderSpacing, contentWidth, cardHeight);
    const qreal x = m_cardRect.left() + kCardPadding;
    qreal y = m_cardRect.top() + kCardPadding;

    m_emailRow = QRectF(x, y, innerWidth, kRowHeight);
    m_passwordRow = QRectF(x, y + kRowHeight + kRowSpacing, innerWidth, kRowHeight);
    // The trailing button is right-aligned inside the row padding, with a 10-point gap before it.
    // The field runs from past the icon column to that gap, inset 4 points top and bottom.
    const auto placeRow = [](const QRectF& row, QLineEdit* field, QWidget* trailing) {
        qreal fieldRight = row.right() - kRowPadding;
        // A hidden trailing button gives its width back to the field.
        if (trailing && trailing->isVisibleTo(trailing->parentWidget())) {
            const QSize size = trailing->sizeHint();
            trailing->setGeometry(int(std::round(fieldRight - size.width())),
                                  int(std::round(row.center().y() - size.height() / 2.0)),
                                  size.width(), size.height());
            fieldRight -= size.width() + 10;
        }
        const qreal fieldLeft = row.left() + kRowPadding + kRowIconWidth + 10;
        field->setGeometry(
            QRectF(fieldLeft, row.top() + 4, fieldRight - fieldLeft, row.height() - 8)
                .toAlignedRect());
    };
    placeRow(m_emailRow, m_emailField, m_recentButton);
    placeRow(m_passwordRow, m_passwordField, m_eyeButton);
    y = m_passwordRow.bottom() + kCardSpacing;

    if (showsError) {
        m_errorRect = QRectF(x, y, innerWidth, errorHeight);
        m_errorLabel->setGeometry(QRectF(x + kErrorPaddingH + kErrorIcon + 8, y + kErrorPaddingV,
                                         errorTextWidth, errorHeight - 2 * kErrorPaddingV)
                                      .toAlignedRect());
        y += errorHeight + kCardSpacing;
    } else {
        // No error, no box rectangle, so no stale box is left behind.
        m_errorRect = QRectF();
    }

    m_buttonRect = QRectF(x, y, innerWidth, kButtonHeight);
    m_submitButton->setGeometry(m_buttonRect.toAlignedRect());
    y += kButtonHeight + kCardSpacing;

    const QSize forgot = m_forgotLink->sizeHint();
    const QSize reg = m_registerLink->sizeHint();
    const qreal noAccountWidth = std::ceil(
        QFontMetricsF(m_noAccountLabel->font()).horizontalAdvance(m_noAccountLabel->text()));
    m_forgotLink->setGeometry(int(x), int(y + (linkHeight - forgot.height()) / 2), forgot.width(),
                              forgot.height());
    // The forgot link sits at the left; the register link is right-aligned, with the label ending
    // 4 points before it.
    const qreal regX = x + innerWidth - reg.width();
    m_registerLink->setGeometry(int(std::round(regX)), int(y + (linkHeight - reg.height()) / 2),
                                reg.width(), reg.height());
    m_noAccountLabel->setGeometry(
        QRectF(regX - 4 - noAccountWidth, y, noAccountWidth, linkHeight).toAlignedRect());
}

// ---------------------------------------------------------------- painting

void LoginView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Every layer of this frame uses the same t, so the sharp and blurred dots line up.
    const double t = LoginParticleBackground::referenceSeconds(m_clock.nowMs());
    // Counts frames painted while the particles run.
    if (m_particlesActive) ++m_particleFrames;
    paintBackdrop(painter, t);
    paintCard(painter, t);
    paintInputRow(painter, m_emailRow, QStringLiteral("envelope.fill"));
    paintInputRow(painter, m_passwordRow, QStringLiteral("lock.fill"));
    if (m_form.inlineError()) paintErrorBox(painter);
    // The button's glow, beneath the button itself.
    const bool glows = isSubmitEnabled() && !isEmailLocked();
    if (glows) {
        SoftShadow::paint(painter, m_buttonRect, CornerRadii::all(kRowRadius),
                          Color::withOpacity(Color::shelfAccent(), 0.28), 8, QPointF(0, 3));
    }
}

void LoginView::paintBackdrop(QPainter& painter, double t) {
    const QRectF bounds(rect());
    painter.fillRect(bounds, Color::withOpacity(Color::controlBackground(), 0.72));
    // A default field uses the whole view as canvas, with no origin shift and scale 1.
    if (m_particlesActive) LoginParticleBackground().paint(painter, t, bounds.size());
    painter.fillRect(QRectF(0, 0, bounds.width(), 1), Color::withOpacity(Qt::white, 0.16));
    painter.fillRect(QRectF(0, bounds.height() - 1, bounds.width(), 1),
                     Color::withOpacity(Qt::black, 0.04));
    // Corner radius 0.22 * 44 = 9.68.
    SoftShadow::paint(painter, m_iconRect, CornerRadii::all(0.22 * kIconSide),
                      Color::withOpacity(Qt::black, 0.14), 8, QPointF(0, 3));
}

void LoginView::paintCard(QPainter& painter, double t) {
    const CornerRadii radii = CornerRadii::all(kCardRadius);
    const QPainterPath shape = RoundedShape::path(m_cardRect, radii);
    // The card is see-through: its shadow falls only around it.
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    painter.save();
    painter.setClipPath(outside.subtracted(shape));
    SoftShadow::paint(painter, m_cardRect, radii, Color::withOpacity(Qt::black, 0.08), 14,
                      QPointF(0, 7));
    painter.restore();
    painter.save();
    painter.setClipPath(shape);
    if (m_particlesActive) {
        // With the view as canvas and the card's corner as origin, a dot at view point (120, 200)
        // and a card at (24, 150) lands at (96, 50) in the card image, which is drawn back at
        // (120, 200).
        LoginParticleBackground blurred;
        blurred.canvasSize = QSizeF(size());
        blurred.origin = m_cardRect.topLeft();
        blurred.scale = 1.8;
        blurred.blurRadius = 18;
        blurred.opacity = 0.95;
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The third-size image is stretched over the card, and SmoothPixmapTransform softens the
        // upscale.
        painter.drawImage(m_cardRect, blurred.renderBlurred(t, m_cardRect.size()));
    }
    painter.fillRect(m_cardRect, Color::withOpacity(Qt::white, 0.1));
    painter.fillRect(QRectF(m_cardRect.left(), m_cardRect.top(), m_cardRect.width(), 1),
                     Color::withOpacity(Qt::white, 0.3));
    painter.fillRect(QRectF(m_cardRect.left(), m_cardRect.bottom() - 1, m_cardRect.width(), 1),
                     Color::withOpacity(Qt::black, 0.06));
    painter.restore();
    painter.setPen(QPen(Color::withOpacity(Qt::white, 0.42), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-point inset puts the 1-point stroke on whole pixels; the radius shrinks by the same
    // half point.
    painter.drawPath(RoundedShape::path(m_cardRect.adjusted(0.5, 0.5, -0.5, -0.5),
                                        CornerRadii::all(kCardRadius - 0.5)));
}

void LoginView::paintInputRow(QPainter& painter, const QRectF& row, const QString& symbol) {
    painter.fillPath(RoundedShape::path(row, kRowRadius),
                     Color::withOpacity(Color::windowBackground(), 0.72));
    painter.setPen(QPen(Color::withOpacity(Color::label(), 0.08), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(RoundedShape::path(row.adjusted(0.5, 0.5, -0.5, -0.5), kRowRadius - 0.5));
    const qreal iconSize = 12;
    // Centres the 12-point icon in the 18-point icon column.
    const QRectF icon(row.left() + kRowPadding + (kRowIconWidth - iconSize) / 2,
                      row.center().y() - iconSize / 2, iconSize, iconSize);
    SymbolIcon::paint(painter, icon, symbol, Color::shelfAccent());
}

void LoginView::paintErrorBox(QPainter& painter) {
    const QColor red = Color::systemRed();
    painter.fillPath(RoundedShape::path(m_errorRect, kRowRadius), Color::withOpacity(red, 0.1));
    painter.setPen(QPen(Color::withOpacity(red, 0.18), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(
        RoundedShape::path(m_errorRect.adjusted(0.5, 0.5, -0.5, -0.5), kRowRadius - 0.5));
    // Level with the first line of the message.
    const qreal lineHeight = QFontMetricsF(m_errorLabel->font()).height();
    // Example: a 16-point line puts the icon at 8 + 2 = 10 points below the box's top.
    const QRectF icon(m_errorRect.left() + kErrorPaddingH,
                      m_errorRect.top() + kErrorPaddingV + (lineHeight - kErrorIcon) / 2,
                      kErrorIcon, kErrorIcon);
    SymbolIcon::paint(painter, icon, QStringLiteral("exclamationmark.circle.fill"), red);
}

}  // namespace corvantile
